// Line sets, line costs and connections, the path-cost table, line scores and
// picking a line for the next section.
#include "physics/body.h"
#include "robots/robots_local.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

// Keeps the per-section line sets of the track, prices each recorded line by its statistics and a
// selection mode, and finds which lines run on into which lines of the next set by fitting a
// circle through a line's last points. run_path_table chains those prices section by section into
// a table of cheapest path costs. line_scores turns the table's rows into scores of 0..1.
// pick_line blends those scores with a best-lap bonus, a freshness factor and how well each line
// continues the robot's path or position. The section and picking functions return their empty
// results until create_line_sets has made sets from timing. Each row of the personality table
// below gives a name, the normal and leading selection modes, the lead threshold and the start
// reaction range.
const std::array<Personality, PERSONALITY_COUNT> PERSONALITIES = {{
    {"empty", 0, 0, 0, 0, 0},
    {"pello", 0, 0, 1, 0.2f, 0.4f},
    {"quorin", 2, 1, 10, 0.2f, 0.4f},
    {"dazel", 1, 0, 10, 0, 0.1f},
    {"tester", 3, 3, 1, 0.2f, 0.4f},
}};

namespace {
constexpr int FAILURE_PENALTY = 640;     // tics (5 s) added for a line that always fails
constexpr double FAR_CENTRE = 1000000;   // ft: centre of the "circle" through collinear points
constexpr double COLLINEAR = 1e-6;       // |2 cross| at or below: collinear
constexpr double SAME_POINT = 1e-12;     // ft²: repeated samples

double clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// Compares only x and z: squared distance within SAME_POINT, so samples about 1e-6 ft apart count
// as one point whatever their height.
bool same_xz(const LinePoint& a, const LinePoint& b) {
    double dx = double(a.x) - b.x, dz = double(a.z) - b.z;
    return dx * dx + dz * dz <= SAME_POINT;
}

// Marks a table entry that no candidate has reached yet. It is above any sum, so the first
// candidate always replaces it, and it becomes NO_PATH_COST before the step ends.
int64_t no_path_entry() { return std::numeric_limits<int64_t>::max(); }

// Byte table: 1 where line i of set a continues into line j of set b.
std::vector<uint8_t> connection_table(const LineSet& a, const LineSet& b) {
    // Entry i * LINE_SLOTS + j is line i of a into line j of b. A line with under 3 points, or
    // whose points give no end circle, keeps an all-zero row.
    std::vector<uint8_t> t(size_t(LINE_SLOTS * LINE_SLOTS), 0);
    for (int i = 0; i < LINE_SLOTS; i++) {
        const RobotLine& li = a[size_t(i)];
        if (li.count() < 3) continue;
        EndCircle c;
        if (!end_circle(li.points.data(), li.count(), c)) continue;
        for (int j = 0; j < LINE_SLOTS; j++)
            t[size_t(i * LINE_SLOTS + j)] = line_continues(c, li.points.back().speed, b[size_t(j)]);
    }
    return t;
}

// The difference is taken in 64 bits, so a far-past last_picked such as -1000000 cannot overflow;
// a `then` at or after tic gives 0.
float seconds_since(int tic, int then) { return float(double(tic - int64_t(then) > 0 ? tic - int64_t(then) : 0) * TIC_SECONDS); }

// How well a line continues what the robot rides now: up to 10 for a line
// starting near a robot without a path, else up to 1 for one continuing the
// path's curve at a speed it can reach.
float continuity_match(const RobotState& robot, Vec3 frame, const EndCircle* path_circle, const RobotLine& line) {
    if (line.count() == 0) return 0;
    const LinePoint& p0 = line.points[0];
    // With fewer than 3 path points there is no curve to continue, so only the distance d from the
    // frame to the line's start counts: 10 at d <= 4, 1.25 at d = 52, 0 from 100 ft on.
    if (robot.robot_path.size() < 3) {
        float d = distance(frame, Vec3{p0.x, p0.y, p0.z});
        double l = clamp01((100.0 - d) / 96.0);
        return float(10 * l * l * l);
    }
    if (line.count() < 2 || !path_circle) return 0;
    const LinePoint& r = robot.robot_path.back();
    double d0 = xz_distance(*path_circle, p0), d1 = xz_distance(*path_circle, line.points[1]);
    // The first factor is 1 while the line's first step drifts at most 1 ft across the circle,
    // falling to 0 at 3 ft. The second is 1 while the start lies within 1.5 ft of the radius,
    // falling to 0 at 5 ft.
    double a = clamp01((3 - std::fabs(d1 - d0)) / 2) * clamp01((5 - std::fabs(path_circle->r - d0)) * 2 / 7);
    // Example: robot end speed 40 and line start 28 give (15 + 28 - 40) / 5 = 0.6; the factor is 1
    // while the line starts at most 10 ft/s slower.
    double b = clamp01((15.0 + std::fabs(p0.speed) - std::fabs(r.speed)) / 5);
    return float(a * a * a * b);
}

// The lead of the bike's slot over the second rider of the live order (s),
// at the last position the second has passed; 0 when it cannot be taken.
double lead_seconds(const LineRace& race, int slot) {
    if (!race.order || !race.race_of) return 0;
    const std::vector<OrderEntry>& live = race.order->live;
    if (live.size() < 2 || live[0].slot != slot) return 0;
    const RiderRace* own = race.race_of(slot);
    const RiderRace* second = race.race_of(live[1].slot);
    if (!own || !second) return 0;
    // Both riders are compared at the second's last passed position; a lead counts only when both
    // crossing values are positive and the slot's is the smaller.
    int p = second->gates_passed - 1;
    if (p < 0) return 0;  // the second has passed nothing yet
    int theirs = crossing(*second, p), mine = crossing(*own, p);
    if (theirs <= 0 || mine <= 0 || mine >= theirs) return 0;
    return (theirs - mine) * TIC_SECONDS;
}
}  // namespace

// ---------------------------------------------------------------------------
// Sets and sections.

void create_line_sets(RobotLines& lines, const TimingGates& timing) {
    // Everything is reset first, so a track without timing ends with no sets, no source and the id
    // counter at 0.
    lines.sets.clear();
    lines.first_sets = lines.normal_sets = 0;
    lines.line_id_counter = 0;
    lines.source.clear();
    lines.read_incomplete = false;
    for (auto& row : lines.best_lap_lines) row.clear();
    if (!timing_present(timing)) return;
    lines.first_sets = timing.first_counted;
    lines.normal_sets = timing.normal_counted;
    // One set per counted entry of the first lap, then one per counted entry of a normal lap. Each
    // best-lap plan gets one 0 id per set.
    lines.sets.resize(size_t(lines.first_sets + lines.normal_sets));
    for (auto& row : lines.best_lap_lines) row.assign(lines.sets.size(), 0);
}

// Requiring normal_sets > 0 also keeps the modulo in line_set_of_section from dividing by zero.
bool have_line_sets(const RobotLines& lines) { return !lines.sets.empty() && lines.normal_sets > 0; }

int line_set_of_section(const RobotLines& lines, int section) {
    if (!have_line_sets(lines) || section < 0) return -1;
    if (section < lines.first_sets) return section;
    // Example: Fc = 2, Nc = 4: section 7 uses 2 + (5 mod 4) = 3, the same set as section 3.
    return lines.first_sets + (section - lines.first_sets) % lines.normal_sets;
}

int section_of_position(const TimingGates& t, int position) {
    if (!timing_present(t) || position <= 0) return 0;
    int fc = 0;
    for (int p = 0; p < t.first_lap && p < position; p++) fc += entry_counted(t, p);
    if (position <= t.first_lap) return fc;
    int rest = position - t.first_lap;
    // Example: first_lap = 10, normal_lap = 8, position 29: rest 19, laps 2, part 3, so fc + 2 *
    // normal_counted plus the counted entries among positions 10..12.
    int laps = rest / t.normal_lap, part = rest % t.normal_lap;
    int in_part = 0;
    for (int p = 0; p < part; p++) in_part += entry_counted(t, t.first_lap + p);
    return fc + laps * t.normal_counted + in_part;
}

void empty_line(RobotLine& line) { line = RobotLine{}; }

void empty_lines(RobotLines& lines) {
    for (LineSet& set : lines.sets)
        for (RobotLine& l : set) empty_line(l);
    // The sets keep their number; only their lines and the plan ids go back to empty.
    for (auto& row : lines.best_lap_lines) std::fill(row.begin(), row.end(), 0);
}

int count_lines_with_points(const LineSet& set) {
    int n = 0;
    for (const RobotLine& l : set) n += l.count() > 0;
    return n;
}

// ---------------------------------------------------------------------------
// Costs and connections.

int line_cost(const RobotLine& line, int mode) {
    int s = line.successes, f = line.failures;
    // Mode 3 gives 100000 for more than 5 results with failures over four times the successes, 0
    // for an untried line, and otherwise grows with the log of s + 4f: s = 3, f = 1 gives
    // floor(log2 7) = 2, so 7000.
    if (mode == 3) {
        if (s + int64_t(f) > 5 && f > 4 * int64_t(s)) return 100000;
        if (s == 0 && f == 0) return 0;
        return (int(std::floor(std::log2(double(s) + 4.0 * f))) + 5) * 1000;
    }
    static constexpr double weight[3] = {1.0, 1.1428572, 4.0};
    static constexpr int min_successes[3] = {5, 5, 1};
    // Modes outside 0..3 are priced as mode 0. Modes 0 and 1 need 5 successes before a line has a
    // cost; mode 2 needs 1.
    if (mode < 0 || mode > 2) mode = 0;
    if (s < min_successes[mode]) return NO_DATA_COST;
    double share = double(f) / (double(s) + f);
    // Example, mode 0 with s = 5, f = 5 and time_sum 1000: 0.5 * 640 + 200 = 520. Mode 2's weight
    // 4 reaches the full penalty at a 25% failure share.
    double cost = clamp01(weight[mode] * share) * FAILURE_PENALTY + double(line.time_sum) / s;
    return cost >= NO_PATH_COST ? NO_PATH_COST : int(cost);
}

bool line_continues(const EndCircle& c, float end_speed, const RobotLine& next) {
    if (next.count() < 2) return false;
    double d0 = xz_distance(c, next.points[0]), d1 = xz_distance(c, next.points[1]);
    // Speeds are compared by size, so airborne (negative) samples count by magnitude.
    return std::fabs(end_speed) <= std::fabs(next.points[0].speed) + 15 && std::fabs(d0 - c.r) <= 2.5 &&
           std::fabs(d0 - d1) <= 2;
}

double xz_distance(const EndCircle& c, const LinePoint& p) {
    double dx = double(p.x) - c.cx, dz = double(p.z) - c.cz;
    return std::sqrt(dx * dx + dz * dz);
}

bool end_circle(const LinePoint* pts, int count, EndCircle& out) {
    if (count < 1) return false;
    int ic = count - 1, ib = ic - 1;
    while (ib >= 0 && same_xz(pts[ib], pts[ic])) ib--;
    if (ib < 0) return false;
    int ia = ib - 1;
    while (ia >= 0 && same_xz(pts[ia], pts[ib])) ia--;
    const LinePoint& b = pts[ib];
    const LinePoint& c = pts[ic];
    // Without a third distinct point the path is straight along b -> c.
    const LinePoint& a = ia >= 0 ? pts[ia] : b;
    const LinePoint& a2 = ia >= 0 ? b : c;
    double bx = double(b.x) - a.x, bz = double(b.z) - a.z;
    double cx = double(c.x) - a.x, cz = double(c.z) - a.z;
    // d is twice the cross product of b - a and c - a. It is forced to 0 when there is no third
    // point, so the straight case is taken.
    double d = ia >= 0 ? 2 * (bx * cz - bz * cx) : 0;
    if (std::fabs(d) <= COLLINEAR) {
        double ux = double(a2.x) - a.x, uz = double(a2.z) - a.z;
        double len = std::hypot(ux, uz);
        // For straight paths the centre lies FAR_CENTRE ft from the midpoint of a and a2,
        // perpendicular to a -> a2.
        out.cx = (double(a.x) + a2.x) / 2 - uz / len * FAR_CENTRE;
        out.cz = (double(a.z) + a2.z) / 2 + ux / len * FAR_CENTRE;
    } else {
        double b2 = bx * bx + bz * bz, c2 = cx * cx + cz * cz;
        out.cx = a.x + (cz * b2 - bz * c2) / d;
        out.cz = a.z + (bx * c2 - cx * b2) / d;
    }
    // In both cases the radius is measured to c, the last point.
    out.r = xz_distance(out, c);
    return true;
}

// ---------------------------------------------------------------------------
// The path-cost table: a dynamic programme over consecutive sections.

PathTable run_path_table(const RobotLines& lines, int first_section, int steps, int mode, bool keep_choices) {
    constexpr int N = LINE_SLOTS;
    PathTable t;
    // A table returned early prices every pair as unconnected.
    t.cost.assign(size_t(N * N), NO_PATH_COST);
    if (!have_line_sets(lines) || steps < 1) return t;
    if (keep_choices) t.choice.assign(size_t(steps), {});
    auto set_at = [&](int step) -> const LineSet& {
        return lines.sets[size_t(line_set_of_section(lines, first_section + step))];
    };
    auto costs_of = [&](const LineSet& set) {
        std::array<int64_t, N> c;
        for (int i = 0; i < N; i++) c[size_t(i)] = line_cost(set[size_t(i)], mode);
        return c;
    };
    {
        // Step 0 gives cost[m, j] as line m's own cost wherever m continues into line j of the
        // next set.
        const LineSet& s0 = set_at(0);
        std::array<int64_t, N> lc = costs_of(s0);
        std::vector<uint8_t> conn = connection_table(s0, set_at(1));
        for (int m = 0; m < N; m++)
            for (int j = 0; j < N; j++)
                if (conn[size_t(m * N + j)]) t.cost[size_t(m * N + j)] = lc[size_t(m)];
    }
    std::vector<int64_t> next(size_t(N * N));
    // Each step extends a path m -> q by q's cost and keeps, for each next line j, the cheapest q
    // that continues into j. At the end, cost[m, j] sums the lines of sets 0..steps-1 and excludes
    // j's own cost.
    for (int step = 1; step < steps; step++) {
        const LineSet& here = set_at(step);
        std::array<int64_t, N> lc = costs_of(here);
        std::vector<uint8_t> conn = connection_table(here, set_at(step + 1));
        std::fill(next.begin(), next.end(), no_path_entry());
        std::vector<uint8_t> choice;
        if (keep_choices) choice.assign(size_t(N * N), 0);
        for (int q = 0; q < N; q++)
            for (int j = 0; j < N; j++) {
                if (!conn[size_t(q * N + j)]) continue;
                for (int m = 0; m < N; m++) {
                    int64_t v = t.cost[size_t(m * N + q)] + lc[size_t(q)];
                    int64_t& best = next[size_t(m * N + j)];
                    if (v < best) {
                        best = v;
                        // choice[step] holds the line of set step on the cheapest path; choice[0]
                        // stays empty because set 0's line is m.
                        if (keep_choices) choice[size_t(m * N + j)] = uint8_t(q);
                    }
                }
            }
        for (int64_t& v : next)
            if (v == no_path_entry()) v = NO_PATH_COST;
        t.cost.swap(next);
        if (keep_choices) t.choice[size_t(step)] = std::move(choice);
    }
    return t;
}

std::array<float, LINE_SLOTS> line_scores(const RobotLines& lines, int k, int mode) {
    std::array<float, LINE_SLOTS> score;
    score.fill(1);
    if (!have_line_sets(lines) || k < 0 || k >= int(lines.sets.size())) return score;
    PathTable t = run_path_table(lines, k, SCORE_SECTIONS, mode, false);
    std::array<int64_t, LINE_SLOTS> best;
    for (int m = 0; m < LINE_SLOTS; m++)
        best[size_t(m)] = *std::min_element(t.cost.begin() + m * LINE_SLOTS, t.cost.begin() + (m + 1) * LINE_SLOTS);
    int64_t e = *std::min_element(best.begin(), best.end());
    for (int m = 0; m < LINE_SLOTS; m++)
        score[size_t(m)] = best[size_t(m)] <= 0 ? 1.0f : float(double(e) / double(best[size_t(m)]));
    return score;
}

// ---------------------------------------------------------------------------
// Picking.

int selection_mode(const LineRace& race, const RobotState& robot, int slot) {
    int row = std::clamp(robot.personality, 0, PERSONALITY_COUNT - 1);
    const Personality& p = PERSONALITIES[size_t(row)];
    // Only a lead strictly above the threshold switches to leading_mode; lead_seconds gives 0 when
    // the slot is not leading.
    return lead_seconds(race, slot) > p.lead_threshold ? p.leading_mode : p.mode;
}

const RobotLine* pick_line(RobotLines& lines, const LineRace& race, const RobotState& robot, int slot, Vec3 frame,
                           int k) {
    if (!have_line_sets(lines) || k < 0 || k >= int(lines.sets.size())) return nullptr;
    LineSet& set = lines.sets[size_t(k)];
    // Past this check at least one slot has points, so the loop below always chooses a line.
    if (count_lines_with_points(set) == 0) return nullptr;
    int mode = selection_mode(race, robot, slot);
    std::array<float, LINE_SLOTS> score = line_scores(lines, k, mode);
    if (mode < BEST_LAP_MODES) {
        const std::vector<int>& plan = lines.best_lap_lines[size_t(mode)];
        int best_id = size_t(k) < plan.size() ? plan[size_t(k)] : 0;
        // w is 0 up to 40 s of race time and 1 from 60 s on; at 50 s, w = 0.5 lifts a score of 0.6
        // to 0.8.
        double w = clamp01((race.tic * TIC_SECONDS - 40) * 0.05);
        for (int i = 0; i < LINE_SLOTS; i++)
            if (best_id != 0 && set[size_t(i)].id == best_id)
                score[size_t(i)] = float(score[size_t(i)] + (1 - score[size_t(i)]) * w);
    }
    if (k == 0)
        for (float& s : score) s = s * 0.19999999f + 0.8f;
    EndCircle path_circle;
    bool have_circle = robot.robot_path.size() >= 3 &&
                       end_circle(robot.robot_path.data(), int(robot.robot_path.size()), path_circle);
    int chosen = -1;
    double chosen_total = 0;
    float chosen_match = 0;
    for (int i = 0; i < LINE_SLOTS; i++) {
        const RobotLine& l = set[size_t(i)];
        if (l.count() == 0) continue;
        float match = continuity_match(robot, frame, have_circle ? &path_circle : nullptr, l);
        // fresh grows from 0 to 1 over the 3 s after a line was picked, so a just-picked line
        // competes on match alone. On a tie the lower slot stays chosen.
        double fresh = clamp01(seconds_since(race.tic, l.last_picked) / 3.0);
        double total = fresh * score[size_t(i)] + match;
        if (chosen < 0 || total > chosen_total) {
            chosen = i;
            chosen_total = total;
            chosen_match = match;
        }
    }
    RobotLine& picked = set[size_t(chosen)];
    if (lines.debug_log) {
        char text[160];
        std::snprintf(text, sizeof text, "auto pilot: picking %d score = %f match = %f last_picked = %f\n", chosen,
                      double(score[size_t(chosen)]), double(chosen_match),
                      double(seconds_since(race.tic, picked.last_picked)));
        lines.debug_log(text);
    }
    const LinePoint& end = picked.points.back();
    // Lines ending within 3 ft of the picked end lose their freshness too.
    for (RobotLine& l : set) {
        if (l.count() == 0) continue;
        const LinePoint& e = l.points.back();
        if (distance(Vec3{e.x, e.y, e.z}, Vec3{end.x, end.y, end.z}) <= 3) l.last_picked = race.tic;
    }
    picked.last_picked = race.tic;
    return &picked;
}

// ---------------------------------------------------------------------------
// Where the bike is along its path.

float path_position(const RobotState& robot, const Bike& bike) {
    const std::vector<LinePoint>& path = robot.robot_path;
    int cursor = std::min(robot.cursor, int(path.size()));
    if (cursor <= 0) return 0;
    dBodyID frame = bike.bodies[FRAME];
    Vec3 at = body_position(frame);
    Vec3 back = body_vector_to_world(frame, {0, 0, 1});  // backward: the frame's +z
    // behind(i) is how far point i lies along the frame's backward axis from the frame; a positive
    // value means behind.
    auto behind = [&](int i) { return dot(Vec3{path[size_t(i)].x, path[size_t(i)].y, path[size_t(i)].z} - at, back); };
    if (behind(cursor - 1) > 0) return float(cursor);
    // Scans back for the nearest point i behind the bike; point i+1 is then ahead by g. Example: h
    // = 1, g = 3 gives i + 1.25. With no point behind the result is 0.
    for (int i = cursor - 2; i >= 0; i--) {
        float h = behind(i);
        if (h <= 0) continue;
        float g = -behind(i + 1);
        float f = g + h > 0 ? std::clamp(h / (g + h), 0.0f, 1.0f) : 0.0f;
        return float(i + 1) + f;
    }
    return 0;
}
