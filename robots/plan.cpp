// At every race start: thinning crowded first-lap sets and planning the best
// first and normal laps; choosing which line a new one replaces.
#include "robots/robots_local.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {
constexpr int PRUNE_AT = 44;          // a first-lap set this full is thinned
constexpr int MANY_GOOD_LINES = 22;   // above this, even good lines may be replaced

// The lines of the cheapest path through `steps` sets, ending at line `end`
// of the set after the last, starting from line `start`.
std::vector<int> follow_choices(const PathTable& t, int steps, int start, int end) {
    // Rebuilds the path backwards: slot 0 is `start`, and each earlier step's line is looked up in
    // `choice` under the key (start, line chosen for the following step), beginning from `end`.
    std::vector<int> chosen(size_t(steps), 0);
    chosen[0] = start;
    int j = end;
    for (int step = steps - 1; step >= 1; step--) {
        j = t.choice[size_t(step)][size_t(start * LINE_SLOTS + j)];
        chosen[size_t(step)] = j;
    }
    return chosen;
}

// Each mode gets two plans. The normal lap is a closed loop that must start and end on the same
// line. The first lap must then end on the line where that loop starts, so it flows into it.
void plan_mode(RobotLines& lines, int mode) {
    int fc = lines.first_sets, nc = lines.normal_sets;
    PathTable normal = run_path_table(lines, fc, nc, mode, true);
    // Picks the line whose loop from itself back to itself is cheapest. On ties the strict
    // comparison keeps the lower slot.
    int d = 0;
    for (int m = 1; m < LINE_SLOTS; m++)
        if (normal.cost[size_t(m * LINE_SLOTS + m)] < normal.cost[size_t(d * LINE_SLOTS + d)]) d = m;
    std::vector<int> normal_lines = follow_choices(normal, nc, d, d);
    PathTable first = run_path_table(lines, 0, fc, mode, true);
    // Picks the first-lap start line with the cheapest path ending at `d`, the normal lap's start
    // line.
    int h = 0;
    for (int m = 1; m < LINE_SLOTS; m++)
        if (first.cost[size_t(m * LINE_SLOTS + d)] < first.cost[size_t(h * LINE_SLOTS + d)]) h = m;
    std::vector<int> first_lines = follow_choices(first, fc, h, d);
    std::vector<int>& row = lines.best_lap_lines[size_t(mode)];
    // Every set gets an entry, zero by default, so sets outside both ranges stay 0.
    row.assign(lines.sets.size(), 0);
    auto record = [&](int set, int slot) {
        const RobotLine& l = lines.sets[size_t(set)][size_t(slot)];
        // A line counts as planned only after five successes. Otherwise the set's entry is left at
        // 0.
        row[size_t(set)] = l.successes >= 5 ? l.id : 0;
    };
    for (int s = 0; s < fc; s++) record(s, first_lines[size_t(s)]);
    for (int s = 0; s < nc; s++) record(fc + s, normal_lines[size_t(s)]);
    if (lines.debug_log) {
        char text[96];
        // Costs are in tics, so multiplying by TIC_SECONDS prints seconds.
        std::snprintf(text, sizeof text, "First lap: %f\n", double(first.cost[size_t(h * LINE_SLOTS + d)]) * TIC_SECONDS);
        lines.debug_log(text);
        std::snprintf(text, sizeof text, "Normal lap: %f\n", double(normal.cost[size_t(d * LINE_SLOTS + d)]) * TIC_SECONDS);
        lines.debug_log(text);
    }
}

// This is the z-component of the 2D cross product. Its sign tells which side of vector a the
// vector b lies on.
double cross2(double ax, double az, double bx, double bz) { return ax * bz - az * bx; }

// Segments p1-p2 and q1-q2 cross at a point inside both (x–z).
bool segments_cross(const LinePoint& p1, const LinePoint& p2, const LinePoint& q1, const LinePoint& q2) {
    double rx = double(p2.x) - p1.x, rz = double(p2.z) - p1.z;
    double sx = double(q2.x) - q1.x, sz = double(q2.z) - q1.z;
    double a = cross2(rx, rz, double(q1.x) - p1.x, double(q1.z) - p1.z);
    double b = cross2(rx, rz, double(q2.x) - p1.x, double(q2.z) - p1.z);
    double c = cross2(sx, sz, double(p1.x) - q1.x, double(p1.z) - q1.z);
    double d = cross2(sx, sz, double(p2.x) - q1.x, double(p2.z) - q1.z);
    // Both pairs of signs must be strictly opposite, so touching or collinear segments do not
    // count. For example, p (0,0)-(2,0) and q (1,-1)-(1,1) give a=-2, b=2, c=2, d=-2, so they
    // cross.
    return ((a > 0 && b < 0) || (a < 0 && b > 0)) && ((c > 0 && d < 0) || (c < 0 && d > 0));
}

struct Box {
    float x0, z0, x1, z1;
};
Box box_of(const std::vector<LinePoint>& p) {
    // Seeds the box from the first point, so `p` must not be empty.
    Box b{p[0].x, p[0].z, p[0].x, p[0].z};
    for (const LinePoint& q : p) {
        b.x0 = std::min(b.x0, q.x), b.x1 = std::max(b.x1, q.x);
        b.z0 = std::min(b.z0, q.z), b.z1 = std::max(b.z1, q.z);
    }
    return b;
}
bool boxes_meet(const Box& a, const Box& b) { return a.x0 <= b.x1 && b.x0 <= a.x1 && a.z0 <= b.z1 && b.z0 <= a.z1; }

bool polylines_cross(const std::vector<LinePoint>& a, const std::vector<LinePoint>& b) {
    // The whole-line boxes are checked first, and each segment pair's box is checked before the
    // exact test. This keeps the quadratic scan cheap when lines lie far apart.
    if (!boxes_meet(box_of(a), box_of(b))) return false;
    for (size_t i = 1; i < a.size(); i++) {
        Box sa{std::min(a[i - 1].x, a[i].x), std::min(a[i - 1].z, a[i].z), std::max(a[i - 1].x, a[i].x),
               std::max(a[i - 1].z, a[i].z)};
        for (size_t j = 1; j < b.size(); j++) {
            Box sb{std::min(b[j - 1].x, b[j].x), std::min(b[j - 1].z, b[j].z), std::max(b[j - 1].x, b[j].x),
                   std::max(b[j - 1].z, b[j].z)};
            if (boxes_meet(sa, sb) && segments_cross(a[i - 1], a[i], b[j - 1], b[j])) return true;
        }
    }
    return false;
}

// The later of two equally crossed lines replaces the earlier as the one to
// drop when it looks worse.
bool worse_candidate(const RobotLine& later, const RobotLine& earlier) {
    // Returns true when only the later line has successes, or when both do and the later line's
    // mean time_sum2 is lower (integer division), or when neither does and the later line's
    // ref_time2 is lower.
    if (later.successes > 0 && earlier.successes == 0) return true;
    if (later.successes > 0 && earlier.successes > 0)
        return int64_t(later.time_sum2) / later.successes < int64_t(earlier.time_sum2) / earlier.successes;
    if (later.successes == 0 && earlier.successes == 0) return later.ref_time2 < earlier.ref_time2;
    return false;
}

// The slot of the line that crosses the most others, -1 when none crosses.
int most_crossing_line(const LineSet& set) {
    int chosen = -1, most = 0;
    for (int i = 0; i < LINE_SLOTS; i++) {
        const RobotLine& a = set[size_t(i)];
        // Lines with fewer than two points have no segment and can neither cross nor be crossed.
        if (a.count() < 2) continue;
        int n = 0;
        for (int j = 0; j < LINE_SLOTS; j++)
            if (j != i && set[size_t(j)].count() >= 2 && polylines_cross(a.points, set[size_t(j)].points)) n++;
        if (n == 0) continue;
        // Ties on the crossing count go to the later slot only when worse_candidate says so.
        if (chosen < 0 || n > most || (n == most && worse_candidate(a, set[size_t(chosen)]))) {
            chosen = i;
            most = n;
        }
    }
    return chosen;
}
}  // namespace

int64_t slot_cost(const RobotLine& l) {
    int64_t s = l.successes, f = l.failures;
    // The failure share is scaled to 640 and added to the mean time. For example, 3 successes, 1
    // failure and time_sum2 300 give 160+100=260. An untried line pays a quarter more than its
    // ref_time2, plus 640 if it has ever failed.
    if (s > 0) return 640 * f / (s + f) + int64_t(l.time_sum2) / s;
    return int64_t(l.ref_time2) * 5 / 4 + (f > 0 ? 640 : 0);
}

int choose_eviction(const LineSet& set) {
    std::array<int64_t, LINE_SLOTS> cost{};
    int good = 0;
    for (int i = 0; i < LINE_SLOTS; i++) {
        const RobotLine& l = set[size_t(i)];
        // Counts lines with more successes than failures, empty slots included in the scan.
        good += l.successes > l.failures;
        if (l.count() == 0) continue;
        int64_t c = slot_cost(l);
        const LinePoint& p = l.points[0];
        bool alone = true;
        for (int j = 0; j < LINE_SLOTS && alone; j++) {
            const RobotLine& o = set[size_t(j)];
            if (j == i || o.count() == 0) continue;
            // A line whose first point is more than 2 from every other line's first point is the
            // only one starting there. Its cost is cut by a quarter so it is less likely to go.
            alone = distance(Vec3{p.x, p.y, p.z}, Vec3{o.points[0].x, o.points[0].y, o.points[0].z}) > 2;
        }
        cost[size_t(i)] = alone ? c * 3 / 4 : c;
    }
    int chosen = -1;
    for (int i = 0; i < LINE_SLOTS; i++) {
        const RobotLine& l = set[size_t(i)];
        if (l.count() == 0) continue;
        // While there are at most MANY_GOOD_LINES good lines, lines with more successes than
        // failures are never chosen.
        if (good <= MANY_GOOD_LINES && l.failures < l.successes) continue;
        // The highest cost is evicted. Ties keep the lower slot, and -1 means no line qualified.
        if (chosen < 0 || cost[size_t(i)] > cost[size_t(chosen)]) chosen = i;
    }
    return chosen;
}

void prune_lines(RobotLines& lines) {
    for (int s = 0; s < lines.first_sets && s < int(lines.sets.size()); s++) {
        LineSet& set = lines.sets[size_t(s)];
        // The count is taken once and then lowered by 2 per round. From 47 lines this runs two
        // rounds, emptying up to four lines.
        for (int n = count_lines_with_points(set); n >= PRUNE_AT; n -= 2) {
            int crossing = most_crossing_line(set);
            // The most-crossing line is emptied before choose_eviction runs, so the eviction sees
            // the set without it.
            if (crossing >= 0) empty_line(set[size_t(crossing)]);
            int evicted = choose_eviction(set);
            if (evicted >= 0) empty_line(set[size_t(evicted)]);
        }
    }
}

void plan_best_laps(RobotLines& lines) {
    if (!have_line_sets(lines)) return;
    for (int mode = 0; mode < BEST_LAP_MODES; mode++) plan_mode(lines, mode);
}

void prepare_lines(RobotLines& lines) {
    // Pruning runs first so the plan only picks from lines that survive.
    prune_lines(lines);
    plan_best_laps(lines);
}
