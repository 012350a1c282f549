// The line file: "ct03 <sets>", then per set its line count and per line nine
// statistics followed by its points "[x y z] speed lean".
#include "robots/robots_local.h"

#include "files/files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {
// Limits past which bring_into_range halves a line's counts and sums.
constexpr int MAX_COUNT = 65535;
constexpr int MAX_SUM = 100000000;
// Each round halves the counts, so 17 rounds bring any non-negative int count to 65535 or below.
constexpr int SCALING_ROUNDS = 17;
constexpr float MAX_POINT_SPEED = 500;   // ft/s
constexpr float TERRAIN_MARGIN = 1000;   // ft a point may lie outside the terrain
constexpr float FAR_AWAY = 1000000;      // ft: the limit when the terrain size is unknown
constexpr double PI = 3.14159265358979323846;

// Deleter for the unique_ptr, so the data file is closed on every return from parse_lines.
struct FileCloser {
    void operator()(DataFile* f) const { close_data_file(f); }
};
using FileHandle = std::unique_ptr<DataFile, FileCloser>;

// Without a sink the message is dropped.
void say(const std::function<void(const char*)>& sink, const std::string& text) {
    if (sink) sink(text.c_str());
}

// A point the robots can ride towards: finite, on or near the terrain, with a
// plausible speed and lean.
bool point_usable(const RobotLines& lines, const LinePoint& p) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z) || !std::isfinite(p.speed) ||
        !std::isfinite(p.lean))
        return false;
    // A lean beyond π in either direction is outside any angle lean_angle reports.
    if (std::fabs(p.speed) > MAX_POINT_SPEED || std::fabs(p.lean) > PI) return false;
    // Example: with an extent of 2000 ft, x and z must lie in -1000..3000; y is only checked
    // against FAR_AWAY.
    float lo = lines.extent > 0 ? -TERRAIN_MARGIN : -FAR_AWAY;
    float hi = lines.extent > 0 ? lines.extent + TERRAIN_MARGIN : FAR_AWAY;
    return p.x >= lo && p.x <= hi && p.z >= lo && p.z <= hi && std::fabs(p.y) <= FAR_AWAY;
}

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Statistics brought into the ranges the costs assume: negative values would
// divide by zero or take logarithms of nothing; large ones are scaled down
// keeping the mean times.
void bring_into_range(RobotLine& l) {
    l.ref_time = clamp_int(l.ref_time, 0, EMPTY_LINE_TIME);
    l.ref_time2 = clamp_int(l.ref_time2, 0, EMPTY_LINE_TIME);
    l.best_time = clamp_int(l.best_time, 0, EMPTY_LINE_TIME);
    l.best_time2 = clamp_int(l.best_time2, 0, EMPTY_LINE_TIME);
    l.successes = std::max(l.successes, 0);
    l.failures = std::max(l.failures, 0);
    l.time_sum = std::max(l.time_sum, 0);
    l.time_sum2 = std::max(l.time_sum2, 0);
    // Halving keeps the mean times. From 200000 successes and a time_sum of 40000000, one round
    // gives 100000 and 40000000 / 200000 * 100000 = 20000000, still a mean of 200 tics.
    for (int round = 0; round < SCALING_ROUNDS &&
                        (l.successes > MAX_COUNT || l.failures > MAX_COUNT || l.time_sum2 > MAX_SUM);
         round++) {
        l.failures /= 2;
        int64_t old = l.successes, now = old / 2;
        // With 0 or 1 successes only the failures are halved; the sums are left for the caps
        // below.
        if (now == 0) continue;
        l.successes = int(now);
        l.time_sum = int(int64_t(l.time_sum) / old * now);
        l.time_sum2 = int(int64_t(l.time_sum2) / old * now);
    }
    l.successes = std::min(l.successes, MAX_COUNT);
    l.failures = std::min(l.failures, MAX_COUNT);
    l.time_sum = std::min(l.time_sum, MAX_SUM);
    l.time_sum2 = std::min(l.time_sum2, MAX_SUM);
}

// OK stores the line, DROPPED skips it and reads on, STOP ends the file.
enum class LineRead { OK, DROPPED, STOP };

// One line's statistics and points. A line with a bad point is dropped; a
// count outside 1 .. MAX_LINE_POINTS or statistics that do not read end the
// file.
LineRead read_line(DataFile* f, const RobotLines& lines, RobotLine& l) {
    int count = 0;
    if (scan_data_file(f, " %d %d %d %d %d %d %d %d %d ", &count, &l.ref_time, &l.ref_time2, &l.successes,
                       &l.best_time, &l.best_time2, &l.time_sum, &l.time_sum2, &l.failures) != 9)
        return LineRead::STOP;
    if (count < 1 || count > MAX_LINE_POINTS) return LineRead::STOP;
    bool usable = true;
    for (int i = 0; i < count; i++) {
        LinePoint p;
        if (scan_data_file(f, " [ %f %f %f ] %f %f ", &p.x, &p.y, &p.z, &p.speed, &p.lean) != 5) return LineRead::DROPPED;
        // Once a point fails, the line's remaining points are still scanned but none is stored.
        usable = usable && point_usable(lines, p);
        if (usable) l.points.push_back(p);
    }
    if (!usable) return LineRead::DROPPED;
    bring_into_range(l);
    return LineRead::OK;
}
}  // namespace

std::string line_file_name(const std::string& track_dir, int skill) {
    static const char* const names[3] = {"lines_novice", "lines_amateur", "lines_expert"};
    // Skill levels outside 0..2 use the nearest file.
    return "@" + track_dir + "/" + names[std::clamp(skill, 0, 2)];
}

bool parse_lines(RobotLines& lines, const std::string& text) {
    // The sets are emptied first, so a false return leaves no lines from an earlier load.
    empty_lines(lines);
    lines.read_incomplete = false;
    if (!have_line_sets(lines)) return false;
    FileHandle f(open_memory_data_file(text.data(), text.size()));
    if (!f) return false;
    int sets = 0;
    // The set count must equal the current layout's, and any header mismatch returns false with
    // nothing loaded.
    if (scan_data_file(f.get(), "ct03 %d ", &sets) != 1 || sets != int(lines.sets.size())) return false;
    for (int s = 0; s < sets; s++) {
        int n = 0;
        // A missing set count ends the read but keeps the sets already filled, marking the read
        // incomplete.
        if (scan_data_file(f.get(), " %d ", &n) != 1) {
            lines.read_incomplete = true;
            break;
        }
        if (lines.debug_log) {
            char text_line[48];
            std::snprintf(text_line, sizeof text_line, "%d: %d\n", s, n);
            lines.debug_log(text_line);
        }
        LineSet& set = lines.sets[size_t(s)];
        bool stop = false;
        for (int i = 0; i < n && !stop; i++) {
            RobotLine l;
            LineRead r = read_line(f.get(), lines, l);
            if (r == LineRead::STOP) stop = true;
            // read_incomplete makes write_lines back up the file before overwriting it.
            if (r != LineRead::OK) {
                lines.read_incomplete = true;
                continue;
            }
            if (i >= LINE_SLOTS) continue;  // more than a set holds: read and dropped
            // Ids come from the shared counter, so ids from a new load never equal earlier ones.
            l.id = ++lines.line_id_counter;
            set[size_t(i)] = std::move(l);
        }
        if (stop) break;
    }
    // True even when read_incomplete is set; only an unmatched header or an unopened buffer give
    // false.
    return true;
}

std::string format_lines(const RobotLines& lines) {
    std::string out;
    char text[160];
    std::snprintf(text, sizeof text, "ct03 %d\n", int(lines.sets.size()));
    out += text;
    for (const LineSet& set : lines.sets) {
        // Empty slots are left out, so the count written matches the lines that follow it.
        std::snprintf(text, sizeof text, "%d\n", count_lines_with_points(set));
        out += text;
        for (const RobotLine& l : set) {
            if (l.count() == 0) continue;
            std::snprintf(text, sizeof text, "%d %d %d %d %d %d %d %d %d\n", l.count(), l.ref_time, l.ref_time2,
                          l.successes, l.best_time, l.best_time2, l.time_sum, l.time_sum2, l.failures);
            out += text;
            for (const LinePoint& p : l.points) {
                std::snprintf(text, sizeof text, "[%f %f %f] %f %f\n", double(p.x), double(p.y), double(p.z),
                              double(p.speed), double(p.lean));
                out += text;
            }
        }
    }
    return out;
}

bool read_lines(RobotLines& lines, const std::string& track_dir, int skill) {
    empty_lines(lines);
    lines.read_incomplete = false;
    // The source is set before any read, so write_lines writes back to the same name even when
    // this read fails.
    lines.source = line_file_name(track_dir, skill);
    if (!have_line_sets(lines)) return false;
    std::string text;
    if (!read_whole_data_file(lines.source, text)) return false;
    if (parse_lines(lines, text)) return true;
    say(lines.debug_log, "Ignoring '" + lines.source + "': made for another gate layout\n");
    return false;
}

bool write_lines(RobotLines& lines, const std::string& track_dir, int skill) {
    if (!have_line_sets(lines)) return false;
    std::string name = lines.source.empty() ? line_file_name(track_dir, skill) : lines.source;
    if (lines.read_incomplete) {
        // Keep what the damaged file held before it is replaced.
        std::string old;
        // The backup is skipped when the old file cannot be read; only a failed backup write stops
        // the write.
        if (read_whole_data_file(name, old) && !replace_file_contents((name + ".bak").c_str(), old)) {
            say(lines.log, "Can't back up '" + name + "': the learned lines are not written\n");
            return false;
        }
    }
    if (!replace_file_contents(name.c_str(), format_lines(lines))) {
        say(lines.log, "Can't write '" + name + "'\n");
        return false;
    }
    // After a full write the file is whole again, so the next write makes no backup.
    lines.read_incomplete = false;
    return true;
}
