// Binding capture: watching the axes and the keys for the next binding.
#include <cmath>
#include <cstdio>

#include "input/input.h"

namespace {

// Raw -32768..32767 maps to -1..0.99997. Without a read function every axis reads 0.
float axis_value(const CaptureDevices& d, int handle) {
    return d.read_axis ? static_cast<float>(d.read_axis(handle)) / 32768.0f : 0.0f;
}

void debug(const CaptureDevices& d, const char* line) {
    if (d.debug_log) d.debug_log(line);
}

// Closes every axis except the one handed over (-1: none) and forgets the
// capture.
void end_capture(BindingCapture& c, const CaptureDevices& d, int kept_handle) {
    for (const CaptureAxis& a : c.axes)
        if (a.handle != kept_handle && d.free_axis) d.free_axis(a.handle);
    // Resetting sets row to -1, so capture_active is false from here on.
    c = BindingCapture{};
    debug(d, "Done watching pots\n");
}

}  // namespace

void start_capture(BindingCapture& c, int row, double now, const CaptureDevices& d) {
    if (capture_active(c)) end_capture(c, d, -1);
    c.row = row;
    // The quiet time starts counting from the start of the capture.
    c.quiet_since = now;
    debug(d, "Watching pots\n");
    std::vector<std::string> names = d.axis_names ? d.axis_names() : std::vector<std::string>{};
    for (const std::string& name : names) {
        int handle = d.open_axis ? d.open_axis(name) : -1;
        if (d.debug_log) {
            char line[300];
            std::snprintf(line, sizeof line, "\t%.250s %s\n", name.c_str(), handle >= 0 ? "Ok" : "Failed");
            d.debug_log(line);
        }
        // Axes that fail to open are left out of the capture entirely.
        if (handle < 0) continue;  // skipped
        float v = axis_value(d, handle);
        // Start and extreme both begin at the current value.
        c.axes.push_back({name, handle, v, v});
    }
}

CaptureResult capture_key(BindingCapture& c, int code, const std::string& name, bool esc, double now,
                          const CaptureDevices& d) {
    CaptureResult r;
    if (!capture_active(c)) return r;
    if (esc) {
        r.kind = CaptureResult::CANCELLED;
        r.row = c.row;
        end_capture(c, d, -1);
        return r;
    }
    // Only the first key with a name is kept; later keys neither replace it nor restart the quiet
    // time.
    if (!name.empty() && c.candidate_name.empty()) {
        c.candidate_name = name;
        c.candidate_code = code;
        c.quiet_since = now;
    }
    return r;
}

CaptureResult capture_tic(BindingCapture& c, double now, const CaptureDevices& d) {
    CaptureResult r;
    if (!capture_active(c)) return r;
    for (CaptureAxis& a : c.axes) {
        float v = axis_value(d, a.handle);
        // A new extreme restarts the one quiet_since shared by all axes and by the key candidate.
        if (std::fabs(a.start - v) > std::fabs(a.start - a.extreme)) {
            a.extreme = v;
            c.quiet_since = now;
        } else if (now - c.quiet_since > CAPTURE_QUIET_SECONDS && std::fabs(a.start - a.extreme) > CAPTURE_AXIS_TRAVEL) {
            r.kind = CaptureResult::AXIS;
            r.row = c.row;
            r.axis_name = a.name;
            r.axis_handle = a.handle;
            // For example, start 0 and extreme 1 give low 0.0625 and high 0.9375. Start 0 and
            // extreme -0.8 give low -0.05 and high -0.75, with high below low.
            r.low = a.start + CAPTURE_RANGE_LOW * (a.extreme - a.start);
            r.high = a.start + CAPTURE_RANGE_HIGH * (a.extreme - a.start);
            // The taken axis stays open; the caller now owns its handle.
            end_capture(c, d, a.handle);
            return r;
        }
    }
    // A key is reached only when no axis qualified in this tic. Axis motion also delays it,
    // because both share quiet_since.
    if (!c.candidate_name.empty() && now - c.quiet_since > CAPTURE_QUIET_SECONDS) {
        r.kind = CaptureResult::KEY;
        r.row = c.row;
        r.key_name = c.candidate_name;
        r.key_code = c.candidate_code;
        end_capture(c, d, -1);
    }
    return r;
}

void cancel_capture(BindingCapture& c, const CaptureDevices& d) {
    if (capture_active(c)) end_capture(c, d, -1);
}
