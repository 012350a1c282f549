// Learning from the gate scoring: a human's clean pass through a section
// becomes a line; a robot credits the line it completed and blames the line
// it fell or strayed on.
#include "robots/robots_local.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace {
// Compared against squared distances, so the limit is 4 ft from the line through the nearest path
// segment.
constexpr float STRAY_DISTANCE2 = 16;   // ft²: farther from the path's segment is off the line
// Worked number: where the path's points ask for 30 ft/s, any frame speed above 30 / 0.9375 = 32
// ft/s counts as off the line.
constexpr float SLOW_SHARE = 0.9375f;   // riding faster than the line by more than 1/0.9375 is off it

// Does nothing without a debug_log sink; longer messages are cut to the 255 characters that fit
// the buffer, and the format attribute lets the compiler check the arguments against fmt.
[[gnu::format(printf, 2, 3)]] void debug(const RobotLines& lines, const char* fmt, ...) {
    if (!lines.debug_log) return;
    char text[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    lines.debug_log(text);
}

// The line-dividing position before p, -1 when there is none.
int previous_dividing(const TimingGates& t, int p) {
    // Scans backwards from p - 1, so p itself is never returned.
    for (int q = p - 1; q >= 0; q--)
        if (entry_counted(t, q)) return q;
    return -1;
}

// A from of -1 (no earlier dividing gate) is checked from position 0; crossing() below 0 means the
// rider has no recorded tic for that gate.
bool all_recorded(const RiderRace& r, int from, int to) {
    for (int q = std::max(from, 0); q <= to; q++)
        if (crossing(r, q) < 0) return false;
    return true;
}

// The tics of the three gates that bound the learned section and the next.
struct SectionTimes {
    // Positions stay -1 and times 0 when there is no earlier dividing gate, so such a section is
    // timed from tic 0.
    int p0 = -1, p1 = -1, p2 = -1;
    int t0 = 0, t1 = 0, t2 = 0;
};
// Example: dividing gates at 2, 5 and 9 with p = 9 give p1 = 5 and p0 = 2; t1 - t0 then times the
// section 2..5, and t2 - t0 times the two sections 2..9.
SectionTimes section_times(const TimingGates& t, const RiderRace& r, int p) {
    SectionTimes s;
    s.p2 = p;
    s.p1 = previous_dividing(t, p);
    s.p0 = s.p1 < 0 ? -1 : previous_dividing(t, s.p1);
    s.t0 = s.p0 < 0 ? 0 : crossing(r, s.p0);
    s.t1 = s.p1 < 0 ? 0 : crossing(r, s.p1);
    s.t2 = crossing(r, s.p2);
    return s;
}

// A pick of 0 means no line, so clearing stops any later credit or blame for the sections picked
// so far.
void clear_picks(RobotState& robot) { robot.picks.fill(0); }

RobotLine* line_with_id(LineSet& set, int id) {
    // Id 0 is an empty pick. An emptied slot with a matching id is skipped, and a replaced line
    // has a new id, so an old pick finds nothing.
    if (id == 0) return nullptr;
    for (RobotLine& l : set)
        if (l.id == id && l.count() > 0) return &l;
    return nullptr;
}

// Two passes match only with equal point counts and each point within 1/16 ft (squared limit
// 1/256) and 1/16 ft/s of the other.
bool same_pass(const RobotLine& l, const std::vector<LinePoint>& samples) {
    if (l.count() != int(samples.size())) return false;
    for (size_t i = 0; i < samples.size(); i++) {
        const LinePoint& a = l.points[i];
        const LinePoint& b = samples[i];
        float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
        if (dx * dx + dy * dy + dz * dz > 1.0f / 256 || std::fabs(a.speed - b.speed) > 1.0f / 16) return false;
    }
    return true;
}

// Squared distance from `at` to the infinite line through the path's points
// around index b; repeated points fall back to the last distinct segment.
float distance2_to_path(const std::vector<LinePoint>& path, int b, Vec3 at) {
    Vec3 pb{path[size_t(b)].x, path[size_t(b)].y, path[size_t(b)].z};
    int a = b - 1;
    Vec3 pa = pb;
    // Walks back to the first point more than 1e-6 ft from point b (squared limit 1e-12), skipping
    // stops where the sample repeated.
    for (; a >= 0; a--) {
        pa = Vec3{path[size_t(a)].x, path[size_t(a)].y, path[size_t(a)].z};
        if (length_squared(pb - pa) > 1e-12f) break;
    }
    Vec3 d = pb - pa;
    float len2 = length_squared(d);
    Vec3 off = at - pb;
    // With no distinct earlier point (b is 0 or all earlier points coincide), this is the plain
    // distance to point b.
    if (a < 0 || len2 <= 1e-12f) return length_squared(off);
    // along may fall outside 0..1. Example: path (0,0,0) to (10,0,0) and frame at (20,3,0) give
    // along = 2 and a result of 9, still within the 16 ft² limit.
    float along = dot(off, d) / len2;
    return length_squared(off - d * along);
}

// A robot crossing a line-dividing gate that ends section q (> 0).
void robot_at_gate(RobotLines& lines, const TimingGates& t, RobotState& robot, const Bike& bike,
                   const RiderRace& rider, int p, int q) {
    const std::vector<LinePoint>& path = robot.robot_path;
    // An empty path counts as off the line.
    bool on_line = !path.empty();
    if (on_line) {
        int count = int(path.size());
        // The two path points around the robot's position bound the speed test; clamping keeps
        // them valid past either end.
        int v = int(std::floor(path_position(robot, bike)));
        int ia = std::clamp(v - 1, 0, count - 1), ib = std::clamp(v, 0, count - 1);
        Vec3 frame = body_position(bike.bodies[FRAME]);
        float m = length(body_velocity(bike.bodies[FRAME]));
        bool slow_line = SLOW_SHARE * m > std::fabs(path[size_t(ia)].speed) &&
                         SLOW_SHARE * m > std::fabs(path[size_t(ib)].speed);
        on_line = distance2_to_path(path, ib, frame) <= STRAY_DISTANCE2 && !slow_line;
    }
    if (!on_line) {
        blame_line(lines, t, robot, p);
        clear_picks(robot);
        return;
    }
    SectionTimes s = section_times(t, rider, p);
    // A gate left out inside the credited section blames the line picked there, not the one at p.
    for (int pos = s.p0 + 1; pos <= s.p1; pos++)
        if (crossing(rider, pos) < 0) {
            blame_line(lines, t, robot, pos);
            clear_picks(robot);
            return;
        }
    // Credit needs every gate from p0 through p2 recorded; otherwise the section is neither
    // credited nor blamed.
    if (!all_recorded(rider, s.p0, s.p2)) return;
    int k = line_set_of_section(lines, q - 1);
    // Picks are kept per section modulo 4, the slot append_section writes when it appends the line
    // for that section.
    RobotLine* l = line_with_id(lines.sets[size_t(k)], robot.picks[size_t((q - 1) % 4)]);
    if (!l) return;
    int time1 = s.t1 - s.t0, time2 = s.t2 - s.t0;
    l->successes++;
    // time1 covers the credited section alone, and time2 covers it plus the section just finished.
    // The sums feed the mean times shown when the line is later evicted.
    l->best_time = std::min(l->best_time, time1);
    l->best_time2 = std::min(l->best_time2, time2);
    l->time_sum += time1;
    l->time_sum2 += time2;
}

// A human crossing a line-dividing gate that ends section q (> 0): the pass
// through section q - 1 may become a line.
void human_at_gate(RobotLines& lines, const TimingGates& t, RobotState& robot, const RiderRace& rider, int p,
                   int q) {
    SectionTimes s = section_times(t, rider, p);
    if (!all_recorded(rider, s.p0, s.p2)) return;
    int k = line_set_of_section(lines, q - 1);
    // Samples are double-buffered by section parity, so (q - 1) % 2 holds the pass through the
    // section that ended at p1.
    const std::vector<LinePoint>& samples = robot.path_samples[size_t((q - 1) % 2)];
    // The matching down_sections bit is set when the rider was down in that section or the pass
    // grew past MAX_LINE_POINTS.
    if (samples.empty() || (robot.down_sections & (1 << ((q - 1) % 2)))) {
        debug(lines, "auto pilot: %d canceled\n", k);
        return;
    }
    LineSet& set = lines.sets[size_t(k)];
    for (const RobotLine& l : set)
        if (same_pass(l, samples)) {
            debug(lines, "auto pilot: %d rejected (duplicate)\n", k);
            return;
        }
    int slot = -1;
    // An empty slot is preferred; only when none is left does choose_eviction pick a victim, and a
    // negative answer keeps the set unchanged.
    for (int i = 0; i < LINE_SLOTS && slot < 0; i++)
        if (set[size_t(i)].count() == 0) slot = i;
    if (slot < 0) slot = choose_eviction(set);
    if (slot < 0) return;
    RobotLine& old = set[size_t(slot)];
    // The two-section time is padded by a quarter before it is compared with the slot's cost: 800
    // tics becomes 1000 and is rejected if slot_cost is below 1000. int64_t keeps the product from
    // overflowing.
    int64_t pass = int64_t(s.t2 - s.t0) * 5 / 4;
    if (pass > slot_cost(old)) {
        debug(lines, "auto pilot: %d rejected (too slow)\n", k);
        return;
    }
    // Mean times are in seconds and used only in the log; a line never credited shows 0 instead of
    // dividing by zero.
    double mean1 = old.successes > 0 ? double(old.time_sum) / old.successes * TIC_SECONDS : 0;
    double mean2 = old.successes > 0 ? double(old.time_sum2) / old.successes * TIC_SECONDS : 0;
    debug(lines, "auto pilot: evicting %d (times: %.2f %.2f tested (%d %d): %.2f %.2f repl: %f %f)\n", k,
          old.ref_time * TIC_SECONDS, old.ref_time2 * TIC_SECONDS, old.successes, old.failures, mean1, mean2,
          (s.t1 - s.t0) * TIC_SECONDS, (s.t2 - s.t0) * TIC_SECONDS);
    RobotLine fresh;
    fresh.points = samples;
    fresh.ref_time = s.t1 - s.t0;
    fresh.ref_time2 = s.t2 - s.t0;
    // A new id makes every robot's pick of the evicted line resolve to nothing.
    fresh.id = ++lines.line_id_counter;
    old = std::move(fresh);
}
}  // namespace

void sample_path(const LineRace& race, RobotState& robot, const Bike& bike, const RiderRace& rider) {
    // Only a human rider (personality 0) is sampled, once every SAMPLE_TICS tics and only with
    // timing gates.
    if (robot.personality != 0 || race.tic % SAMPLE_TICS != 0 || !race.timing) return;
    int s = section_of_position(*race.timing, rider.gates_passed);
    std::vector<LinePoint>& samples = robot.path_samples[size_t(s % 2)];
    // A pass too long to keep is marked down, so human_at_gate cancels it instead of storing a
    // cut-off line.
    if (int(samples.size()) >= MAX_LINE_POINTS) {
        robot.down_sections |= 1 << (s % 2);  // too long a pass to keep: canceled
        return;
    }
    dBodyID frame = bike.bodies[FRAME];
    Vec3 at = body_position(frame);
    float speed = length(body_velocity(frame));
    bool airborne = bike.front_tire.depth <= 0 && bike.rear_tire.depth <= 0;
    // Airborne samples store their speed negated; next_jump reads two negative speeds in a row as
    // a jump, and the speed users take fabs.
    samples.push_back({at.x, at.y, at.z, airborne ? -speed : speed, lean_angle(bike)});
}

void blame_line(RobotLines& lines, const TimingGates& t, RobotState& robot, int position) {
    if (position < 0 || !have_line_sets(lines)) return;
    int k = section_of_position(t, position);
    // The pick is cleared before the lookup, so one pick is blamed at most once.
    int& pick = robot.picks[size_t(k % 4)];
    int id = pick;
    pick = 0;
    RobotLine* l = line_with_id(lines.sets[size_t(line_set_of_section(lines, k))], id);
    if (l) l->failures++;
}

void note_rider_down(RobotLines& lines, const LineRace& race, RobotState& robot, Bike& bike,
                     const RiderRace& rider) {
    // Setting 2 marks the fall as handled, so later calls for the same fall return here.
    if (bike.ride.rider_down != 1) return;
    bike.ride.rider_down = 2;
    if (robot.personality == 0 || !race.timing) return;
    int p = rider.gates_passed;
    blame_line(lines, *race.timing, robot, p);
    // A fall just after a gate may be the previous line's fault too.
    int last = p - 1 >= 0 ? crossing(rider, p - 1) : -1;
    // Example: a fall 0.5 s after the last gate blames both the section it is in and the one that
    // ended at that gate.
    if (last >= 0 && (race.tic - last) * TIC_SECONDS < 1) blame_line(lines, *race.timing, robot, p - 1);
    clear_picks(robot);
}

void note_crossing(RobotLines& lines, const LineRace& race, RobotState& robot, const Bike& bike,
                   const RiderRace& rider, int position, bool skipped) {
    if (!race.timing || position < 0) return;
    const TimingGates& t = *race.timing;
    int q = section_of_position(t, position);
    // The parity bit records that the rider was down during section q, which cancels a human's
    // pass through it.
    if (bike.ride.rider_down != 0) robot.down_sections |= 1 << (q % 2);
    if (!entry_counted(t, position)) return;
    if (robot.personality != 0) {
        if (q > 0 && have_line_sets(lines)) robot_at_gate(lines, t, robot, bike, rider, position, q);
        for (auto& s : robot.path_samples) s.clear();
        return;
    }
    // Passing gates out of order discards both sample buffers, so neither partial pass can become
    // a line.
    if (skipped) {
        for (auto& s : robot.path_samples) s.clear();
        return;
    }
    if (q <= 0 || !have_line_sets(lines)) return;
    human_at_gate(lines, t, robot, rider, position, q);
    // (q + 1) % 2 equals (q - 1) % 2, so this clears the buffer just used and its down bit before
    // section q + 1 samples into it.
    robot.path_samples[size_t((q + 1) % 2)].clear();
    robot.down_sections &= ~(1 << ((q + 1) % 2));
}
