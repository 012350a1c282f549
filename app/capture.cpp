// Binding capture in the program: the "Customize Controls" rows start it,
// pressed keys feed it, each tic steps it over the window's axes, and what
// it takes becomes the binding.
#include <iterator>
#include <string_view>

#include "app/app.h"

namespace {

// Returns null for a row outside 0..BINDING_COUNT-1 (for example -1 when nothing was taken), so
// take_capture then leaves every binding unchanged.
InputBinding* captured(App& app, const CaptureResult& r) {
    if (r.row < 0 || r.row >= BINDING_COUNT) return nullptr;
    return &app.program.config.bindings[static_cast<size_t>(r.row)];
}

// The binding becomes the key or the axis taken; its previous axis closes.
void take_capture(App& app, const CaptureResult& r) {
    InputBinding* b = captured(app, r);
    // Only a taken key or axis changes the binding; any other result kind, such as a cancel,
    // returns here.
    if (!b || (r.kind != CaptureResult::KEY && r.kind != CaptureResult::AXIS)) return;
    // The old axis is freed unless the capture reused the same handle, which would otherwise be
    // closed under the binding that now holds it.
    if (b->axis_handle >= 0 && b->axis_handle != r.axis_handle && app.capture_devices.free_axis)
        app.capture_devices.free_axis(b->axis_handle);
    b->key_name = r.key_name;
    // Each field is set for both kinds, so a key capture clears any earlier axis (handle -1, range
    // 0..1), and an axis capture clears the key code.
    b->key_code = r.kind == CaptureResult::KEY ? r.key_code : CODE_NONE;
    b->axis_name = r.axis_name;
    b->axis_handle = r.kind == CaptureResult::AXIS ? r.axis_handle : -1;
    b->low = r.kind == CaptureResult::AXIS ? r.low : 0;
    b->high = r.kind == CaptureResult::AXIS ? r.high : 1;
    b->value = 0;
}

}  // namespace

CaptureDevices window_capture_devices(App& app) {
    CaptureDevices d;
    d.axis_names = [&app] { return zumi_axis_names(app.window); };
    d.open_axis = [&app](const std::string& name) { return zumi_open_axis(app.window, name.c_str()); };
    d.read_axis = [&app](int handle) { return zumi_read_axis(app.window, handle); };
    d.free_axis = [&app](int handle) { zumi_free_axis(app.window, handle); };
    // Debug lines reach the log only with a verbose level above 0; otherwise debug_log stays
    // unset.
    if (app.program.options.verbose > 0) d.debug_log = [](const char* line) { zumi_log("%s", line); };
    return d;
}

void start_binding_capture(App& app, int binding) {
    if (binding < 0 || binding >= BINDING_COUNT) return;
    start_capture(app.capture, binding, app.program.timing.real_time, app.capture_devices);
}

int captured_binding(const App& app) { return app.capture.row; }

int menu_key_code(const App& app, const char* name) {
    // Bounded by menu_key_codes too: before open_inputs fills it, the vector is empty and every
    // name gives CODE_NONE.
    for (size_t i = 0; i < std::size(MENU_KEY_NAMES) && i < app.menu_key_codes.size(); i++)
        if (std::string_view(MENU_KEY_NAMES[i]) == name) return app.menu_key_codes[i];
    return CODE_NONE;
}

void capture_key_event(App& app, const ZumiEvent& e) {
    if (!e.pressed) return;
    // A negative event code never counts as Esc, even if "esc" resolved to a negative code.
    bool esc = e.code >= 0 && e.code == menu_key_code(app, "esc");
    std::string name = esc ? "" : zumi_name_for_code(app.window, e.code);
    take_capture(app, capture_key(app.capture, e.code, name, esc, app.program.timing.real_time, app.capture_devices));
}

void capture_step(App& app) {
    // Without an active capture, no axes are read each tic.
    if (!capture_active(app.capture)) return;
    take_capture(app, capture_tic(app.capture, app.program.timing.real_time, app.capture_devices));
}

void end_binding_capture(App& app) { cancel_capture(app.capture, app.capture_devices); }
