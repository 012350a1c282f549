// Line generation: passes planned from the default track's design, ridden by
// the auto pilot on bikes that are not robots (so the learning at the gates
// records them), then a robots-only race on the learned lines for their
// statistics. Deterministic: fixed seeds, fixed plans, the same bytes every run.
#include "tools/sim/sim.h"

#include "physics/bike.h"
#include "physics/body.h"
#include "robots/robots.h"
#include "terrain/terrain.h"
#include "tools/datakit/datakit_local.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

namespace {
constexpr float FRAME_HEIGHT = 2.5f;  // the frame body above the ground, ft
constexpr int CHUTE_GATE_FREE = 300;  // chute arc length where the chute has narrowed (its second checkpoint)
// Lanes: lateral offsets (ft, to the right of the centre line) about which
// passes go round the loop, 2 ft apart on the 26 ft wide loop. Each lane's
// pass takes the turns wide-in-wide within LANE_ROOM of its lane, never
// nearer the loop's edge than 2 ft (EDGE_ROOM), so every lane has 10 ft to
// swing in.
constexpr double LANES[] = {-6, -4, -2, 0, 2, 4, 6};
constexpr double LANE_ROOM = 5, EDGE_ROOM = 11;
// Bumpiness (summed second differences of the ground over 8 ft) above which
// the ground counts as rough and as whoops (12 ft whoops 1.4 ft high give
// about 3.5, 36 ft rollers 2.4 ft high about 1), and how much faster whoops
// are taken.
constexpr double ROUGH_BUMPINESS = 0.5, WHOOPS_BUMPINESS = 2, WHOOPS_PACE = 1.5;
// Start acceleration given up by each further place that shares a lane.
constexpr float START_STAGGER = 0.07f;
// The first lap, where the pack is still close, is ridden at a fixed offset
// (START_SPREAD times the lane's, so the lanes are 3 ft apart), turning at
// the drawn radius; the pass joins its lane's path over the first lap's last
// LAP_MERGE ft.
constexpr double START_SPREAD = 1.5, LAP_MERGE = 200;

// How hard a skill rides: lateral grip used (ft/s²), top speed (ft/s),
// acceleration and braking (ft/s²), and the speed over rough ground
// (ft/s at a unit of bumpiness).
struct SkillPace {
    float lateral, top, accel, brake, rough;
};
const SkillPace PACE[3] = {{13, 58, 9, 10, 18}, {16, 66, 10, 12, 21}, {21, 80, 14, 14, 24}};

struct RoutePoint {
    double x, z;     // world
    double heading_x, heading_z;
    double loop_s;   // arc length on the loop (-1 in the chute)
    int loop_i;      // the loop sample (-1 in the chute)
};

// The centre line from the chute at arc length `from` into `laps` loops.
std::vector<RoutePoint> centre_route(const datakit::TrackDesign& d, double from, int laps) {
    std::vector<RoutePoint> r;
    for (const datakit::CentreSample& c : d.chute)
        if (c.s >= from) r.push_back({c.x, c.z, c.dx, c.dz, -1, -1});
    for (int lap = 0; lap < laps; lap++)
        for (size_t i = 0; i < d.loop.size(); i++) {
            const datakit::CentreSample& c = d.loop[i];
            r.push_back({c.x, c.z, c.dx, c.dz, c.s, int(i)});
        }
    return r;
}

double smoothstep(double t) {
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// A start place's offset (ft, to the right) from the chute's centre line.
double gate_offset(const datakit::TrackDesign& d, double x, double z) {
    const datakit::CentreSample& c = d.chute.front();
    return (z - c.z) * c.dx - (x - c.x) * c.dz;
}

// The lane a start pass from gate place (x, z) rides into: the gate's width
// mapped onto the lanes, so that neighbours at the gate are neighbours on the
// loop.
double start_lane(const datakit::TrackDesign& d, double x, double z, int places) {
    double half = d.gate_spacing * (places - 1) / 2;
    double t = half > 0 ? std::clamp((gate_offset(d, x, z) + half) / (2 * half), 0.0, 1.0) : 0.5;
    return LANES[std::min(std::size(LANES) - 1, size_t(t * double(std::size(LANES))))];
}

struct PlannedPoint {
    double x, z, y;
    double speed;
    bool air;
};

// The speed the bike must leave a lip with to come down `ahead` ft further
// on at height `land` (the lip at height `lip`, its face at `angle`).
double takeoff_speed(double lip, double land, double ahead, double angle) {
    double c = std::cos(angle), drop = lip + ahead * std::tan(angle) - land;
    if (drop <= 0.1) return 60;
    return std::sqrt(32 * ahead * ahead / (2 * c * c * drop));
}

// Whether loop arc length s lies on a jump's stretch: from its run-up (60 ft
// before the lip) to 10 ft beyond its landing.
bool on_jump(const datakit::TrackDesign& d, double s) {
    for (const datakit::Jump& j : d.jumps)
        if (s >= j.lip_s - 60 && s <= j.land_to_s + 10) return true;
    return false;
}

// Bumpiness at sample i (6 … size - 7) of heights 1 ft apart.
double bumpiness(const std::vector<double>& h, size_t i) {
    double bump = 0;
    for (size_t k = i - 4; k <= i + 4; k++) bump += std::fabs(h[k + 2] - 2 * h[k] + h[k - 2]);
    return bump;
}

// Bumpiness of the ground along the centre line at each loop sample.
std::vector<double> centre_bumpiness(const datakit::TrackDesign& d, const Terrain& ground) {
    size_t n = d.loop.size();
    std::vector<double> h(n), bump(n, 0.0);
    for (size_t i = 0; i < n; i++) h[i] = terrain_height(ground, float(d.loop[i].x), float(d.loop[i].z));
    for (size_t i = 8; i + 8 < n; i++) bump[i] = bumpiness(h, i);
    return bump;
}

// The stretches of the loop where a lane's path holds its first-lap offset,
// so that the bikes meet the ground's shapes square and the pack keeps its
// spread where a slip costs most: each jump from its run-up (60 ft before the
// lip) to 10 ft beyond its landing, and rough ground (rollers, whoops) from
// 10 ft before to 10 ft beyond. Per loop sample, whether it is held; gaps of
// 10 ft or less between held samples are held too.
std::vector<bool> level_stretches(const datakit::TrackDesign& d, const Terrain& ground) {
    constexpr double MARGIN = 10;
    size_t n = d.loop.size();
    std::vector<bool> held(n, false);
    for (size_t i = 0; i < n; i++) held[i] = on_jump(d, d.loop[i].s);
    std::vector<double> bump = centre_bumpiness(d, ground);
    for (size_t i = 0; i < n; i++)
        if (bump[i] > ROUGH_BUMPINESS)
            for (size_t k = i >= size_t(MARGIN) ? i - size_t(MARGIN) : 0; k < n && k <= i + size_t(MARGIN); k++) held[k] = true;
    std::vector<bool> level = held;
    size_t last = n;  // the last held sample so far; n for none
    for (size_t i = 0; i < n; i++) {
        if (!held[i]) continue;
        if (last < n && i - last <= size_t(MARGIN)) std::fill(level.begin() + long(last) + 1, level.begin() + long(i), true);
        last = i;
    }
    return level;
}

// Every lane's path, keyed by the lane's offset.
std::map<double, std::vector<double>> lane_paths(const datakit::TrackDesign& d, const Terrain& ground) {
    std::vector<bool> level = level_stretches(d, ground);
    std::map<double, std::vector<double>> paths;
    for (double lane : LANES)
        paths[lane] =
            lane_path(d, level, std::max(-EDGE_ROOM, lane - LANE_ROOM), std::min(EDGE_ROOM, lane + LANE_ROOM),
                      START_SPREAD * lane);
    return paths;
}

// A pass: the route with its lateral offsets, a speed for every foot of it,
// then points every quarter second of riding.
std::vector<LinePoint> plan_pass(const datakit::TrackDesign& d, const Terrain& ground, double start_x, double start_z,
                                 int laps, double first_lap, const std::vector<double>& lane, const SkillPace& pace) {
    std::vector<RoutePoint> route = centre_route(d, std::max(0.0, start_x - d.chute.front().x), laps);
    // Offsets: from the gate place's side to the first lap's offset by the
    // chute's narrowing, held round the first lap and onto the lane's path
    // over its last LAP_MERGE ft; the lane's path from then on.
    if (route.empty() || lane.size() != d.loop.size()) return {};
    double gate_offset = (start_z - route[0].z) * route[0].heading_x - (start_x - route[0].x) * route[0].heading_z;
    std::vector<PlannedPoint> p(route.size());
    double chute_from = start_x - d.chute.front().x;
    double loop_length = d.loop.back().s;
    auto in_chute = [](const RoutePoint& q) { return q.loop_s < 0; };
    size_t first_lap_end = size_t(std::count_if(route.begin(), route.end(), in_chute)) + d.loop.size();
    for (size_t i = 0; i < route.size(); i++) {
        const RoutePoint& r = route[i];
        double off;
        if (r.loop_s < 0) {
            double s = chute_from + double(i);
            off = gate_offset + (first_lap - gate_offset) * smoothstep((s - chute_from) / (CHUTE_GATE_FREE - chute_from));
        } else {
            double join = i < first_lap_end ? smoothstep((r.loop_s - (loop_length - LAP_MERGE)) / LAP_MERGE) : 1;
            off = first_lap + (lane[size_t(r.loop_i)] - first_lap) * join;
        }
        p[i].x = r.x - r.heading_z * off;
        p[i].z = r.z + r.heading_x * off;
        p[i].y = terrain_height(ground, float(p[i].x), float(p[i].z)) + FRAME_HEIGHT;
        p[i].air = false;
    }
    // Speed limits from the path's curvature over ±8 ft.
    std::vector<double> v(p.size(), pace.top);
    for (size_t i = 8; i + 8 < p.size(); i++) {
        double ax = p[i].x - p[i - 8].x, az = p[i].z - p[i - 8].z, bx = p[i + 8].x - p[i].x, bz = p[i + 8].z - p[i].z;
        double turn = std::fabs(std::atan2(ax * bz - az * bx, ax * bx + az * bz));
        double len = 0.5 * (std::hypot(ax, az) + std::hypot(bx, bz));
        double k = len > 0 ? turn / len : 0;
        if (k > 1e-6) v[i] = std::min(v[i], std::sqrt(pace.lateral / k));
    }
    // Jumps: the takeoff speed that lands on the landing, held over the face;
    // the stretch to the landing is in the air.
    for (const datakit::Jump& j : d.jumps)
        for (size_t i = 0; i + 1 < route.size(); i++) {
            if (route[i].loop_s < 0 || std::fabs(route[i].loop_s - j.lip_s) > 0.5) continue;
            double land_s = j.land_from_s + 0.6 * (j.land_to_s - j.land_from_s);
            size_t land = std::min(route.size() - 1, i + size_t(std::max(1.0, land_s - j.lip_s)));
            size_t before = i >= 4 ? i - 4 : 0;
            double angle = std::atan2(p[i].y - p[before].y, double(i - before));
            double need = takeoff_speed(p[i].y, p[land].y, double(land - i), angle);
            for (size_t k = i >= 30 ? i - 30 : 0; k <= i; k++) v[k] = std::min(v[k], need);
            for (size_t k = i + 1; k < land; k++) p[k].air = true;
        }
    // Rough ground (whoops, rollers) away from the jumps: slower, by how much
    // the ground rises and falls within a bike length or two. Whoops, bumps
    // so short and steep that the wheels leave their crests at any useful
    // pace, are skimmed half as fast again rather than rolled through.
    std::vector<double> heights(p.size());
    for (size_t i = 0; i < p.size(); i++) heights[i] = p[i].y;
    for (size_t i = 6; i + 6 < p.size(); i++) {
        if (route[i].loop_s >= 0 && on_jump(d, route[i].loop_s)) continue;
        double bump = bumpiness(heights, i);
        double rough = bump > WHOOPS_BUMPINESS ? WHOOPS_PACE * pace.rough : pace.rough;
        if (bump > ROUGH_BUMPINESS) v[i] = std::min(v[i], rough / std::sqrt(bump));
    }
    // Acceleration from the gate and braking into the limits.
    v[0] = 0;
    for (size_t i = 1; i < v.size(); i++) v[i] = std::min(v[i], std::sqrt(v[i - 1] * v[i - 1] + 2 * pace.accel));
    for (size_t i = v.size() - 1; i-- > 0;) v[i] = std::min(v[i], std::sqrt(v[i + 1] * v[i + 1] + 2 * pace.brake));
    // Points a quarter second apart at the planned speed (at least 2 ft).
    std::vector<LinePoint> out;
    double next = 0;
    for (size_t i = 0; i < p.size(); i++) {
        if (double(i) < next) continue;
        double speed = std::max(v[i], 4.0);
        out.push_back({float(p[i].x), float(p[i].y), float(p[i].z), float(p[i].air ? -speed : speed), 0});
        next = double(i) + std::max(2.0, speed * 0.25);
    }
    return out;
}

// The training's races write their results here, not into the home folder.
std::string scratch_results() {
    return (std::filesystem::temp_directory_path() / ("rutline-train-results-" + std::to_string(::getpid()))).string();
}

// One training race: riders in the given slots (so at those gate places)
// ride their planned passes until each has passed `end_gates` gate positions,
// run out of path or gone 400 s.
struct Pass {
    int slot;
    std::vector<LinePoint> path;
};

void run_passes(SimRace& race, const std::string& folder, RobotLines& kept, std::vector<Pass>& passes, int end_gates,
                uint32_t seed) {
    StartList list{};
    for (const Pass& p : passes) list[size_t(p.slot)] = START_ROBOT;
    race.world.selected_track = folder;
    ResetRequest req;
    req.start_list = &list;
    req.laps = 1000;
    req.seed = seed;
    world_reset(race.world, req);
    Run& w = race.world;
    if (w.track.state.dir.empty()) return;
    w.results_file = scratch_results();
    if (have_line_sets(kept)) w.track.lines = kept;
    for (Pass& p : passes) {
        RobotState& r = w.race->slots[size_t(p.slot)].robot;
        r = RobotState{};  // not a robot: learning records the pass
        r.fixed_path = true;
        r.robot_path = p.path;
        int c = 1;
        while (c < int(r.robot_path.size()) &&
               std::hypot(r.robot_path[size_t(c)].x - r.robot_path[0].x, r.robot_path[size_t(c)].z - r.robot_path[0].z) <= 10)
            c++;
        r.cursor = c;
        r.last_advance_tic = 3840;
    }
    std::vector<int> falls(passes.size(), 0);
    for (int t = 0; t < 400 * TICS_PER_SECOND; t++) {
        for (size_t i = 0; i < passes.size(); i++) {
            const Bike* b = w.race->slots[size_t(passes[i].slot)].bike;
            if (!b || b->ride.crash_count == falls[i]) continue;
            falls[i] = b->ride.crash_count;
            Vec3 at = body_position(b->bodies[FRAME]);
            std::fprintf(stderr, "rutline-sim: the pass from gate place %d fell at (%.0f, %.0f)\n", passes[i].slot, at.x, at.z);
        }
        bool all = true;
        for (const Pass& p : passes) {
            const RiderSlot& s = w.race->slots[size_t(p.slot)];
            if (s.bike && s.race.gates_passed < end_gates && !s.robot.robot_path.empty()) all = false;
        }
        if (all) break;
        run_tic(w);
    }
    kept = w.track.lines;
}

// A robots-only race on the lines learned so far: the robots' successes,
// failures and times go into the lines.
void robots_race(SimRace& race, const std::string& folder, RobotLines& kept, int robots, int laps, int skill,
                 uint32_t seed) {
    if (!start_sim_race(race, folder, 0, seed, laps, 0, robots, skill)) return;
    race.world.results_file = scratch_results();
    race.world.track.lines = kept;
    prepare_lines(race.world.track.lines);
    for (int t = 0; t < 400 * TICS_PER_SECOND && !race.world.race->results_final; t++) sim_race_tic(race);
    kept = race.world.track.lines;
}

// How far (ft) a point lies beyond the riding surface: the chute's or the
// loop's half width plus the berms' lips (4 ft at most).
double off_surface(const datakit::TrackDesign& d, double x, double z) {
    double best = 1e30;
    for (const auto* line : {&d.chute, &d.loop})
        for (const datakit::CentreSample& c : *line) best = std::min(best, std::hypot(x - c.x, z - c.z) - c.half_width - 4);
    return best;
}

// A pass that ran wide off the dirt makes no line for the robots.
void drop_lines_off_surface(const datakit::TrackDesign& d, RobotLines& kept) {
    for (LineSet& set : kept.sets)
        for (RobotLine& l : set)
            for (const LinePoint& p : l.points)
                if (off_surface(d, p.x, p.z) > -0.5) {
                    empty_line(l);
                    break;
                }
}

int lines_held(const RobotLines& l) {
    int n = 0;
    for (const LineSet& set : l.sets)
        for (const RobotLine& line : set) n += !line.points.empty();
    return n;
}
}  // namespace

// The path bends as little as it can within its band, so turns are taken
// wide-in-wide, and holds `hold` over each level stretch. Found by
// Gauss-Seidel sweeps on the summed squared second differences of the path
// every STRIDE ft (the held samples fixed), then joined linearly.
std::vector<double> lane_path(const datakit::TrackDesign& d, const std::vector<bool>& level, double lo, double hi, double hold) {
    constexpr int STRIDE = 4, SWEEPS = 20000;
    const std::vector<datakit::CentreSample>& loop = d.loop;
    int n = int(loop.size()) / STRIDE;
    if (n < 8 || hi <= lo || level.size() != loop.size()) return std::vector<double>(loop.size(), 0.5 * (lo + hi));
    std::vector<double> r(size_t(n), 0.5 * (lo + hi));
    auto wrap = [n](int i) { return size_t(((i % n) + n) % n); };
    auto point = [&](int i, double off) {
        const datakit::CentreSample& c = loop[wrap(i) * STRIDE];
        return std::pair<double, double>{c.x - c.dz * off, c.z + c.dx * off};
    };
    // The strided samples on either side of every level foot hold `hold`,
    // so that the joined path is level all along the stretch.
    std::vector<bool> held(size_t(n), false);
    for (size_t i = 0; i < loop.size(); i++)
        if (level[i])
            for (size_t a : {std::min(i / STRIDE, size_t(n) - 1), (i + STRIDE - 1) / STRIDE % size_t(n)})
                held[a] = true, r[a] = std::clamp(hold, lo, hi);
    const double weight[3] = {1, -2, 1};
    for (int sweep = 0; sweep < SWEEPS; sweep++) {
        for (int i = 0; i < n; i++) {
            if (held[size_t(i)]) continue;
            // Point i's offset that minimises the three second differences
            // that hold it: their parts along its normal with it on the centre line.
            const datakit::CentreSample& c = loop[size_t(i) * STRIDE];
            double along = 0;
            for (int k = -1; k <= 1; k++) {
                double dx = 0, dz = 0;
                for (int m = -1; m <= 1; m++) {
                    int j = i + k + m;
                    auto [x, z] = point(j, j == i ? 0.0 : r[wrap(j)]);
                    dx += weight[m + 1] * x, dz += weight[m + 1] * z;
                }
                along += weight[1 - k] * (-dx * c.dz + dz * c.dx);
            }
            r[size_t(i)] = std::clamp(-along / 6, lo, hi);
        }
    }
    // Sample a * STRIDE holds r[a]; the loop's end joins back to r[0].
    std::vector<double> out(loop.size());
    for (size_t i = 0; i < loop.size(); i++) {
        size_t a = std::min(i / STRIDE, size_t(n) - 1);
        double from = double(a * STRIDE), to = a + 1 < size_t(n) ? from + STRIDE : double(loop.size());
        double t = (double(i) - from) / (to - from);
        out[i] = r[a] * (1 - t) + r[(a + 1) % size_t(n)] * t;
    }
    return out;
}

int train_lines(const std::string& folder, int skill, const std::string& out) {
    SimRace race;
    if (!world_start(race.world)) {
        std::fprintf(stderr, "rutline-sim: the physics library is not usable\n");
        return 1;
    }
    datakit::TrackDesign design = datakit::design_veviredoze();
    const SkillPace& pace = PACE[std::clamp(skill, 0, 2)];
    // Load the track once to learn its timing and its line sets.
    std::vector<Pass> none;
    RobotLines kept;
    run_passes(race, folder, kept, none, 0, 1);
    if (race.world.track.state.dir.empty() || !have_line_sets(race.world.track.lines)) {
        std::fprintf(stderr, "rutline-sim: track '%s' has no timing gates to cut lines by\n", folder.c_str());
        world_shutdown(race.world);
        return 1;
    }
    kept = race.world.track.lines;
    empty_lines(kept);
    std::map<double, std::vector<double>> paths = lane_paths(design, race.world.track.terrain);
    const std::vector<GatePart>& gates = race.world.track.state.gates;
    float extent = race.world.track.state.extent;
    // Lap passes from the middle of the gate, through a first and two normal
    // laps, one in each lane, so that riders side by side keep apart all the
    // way round. Their lines of the first two sections are dropped: those
    // come from the start passes.
    std::vector<double> lap_passes(std::begin(LANES), std::end(LANES));
    const TimingGates& timing = race.world.track.timing;
    int places = int(gates.size());
    int lap_gates = timing.first_lap + timing.normal_lap + 1;
    for (size_t i = 0; i < lap_passes.size(); i++) {
        int k = places / 2 + int(i) - int(lap_passes.size()) / 2;
        StartPlace at = start_place(k, gates, extent);
        std::vector<Pass> passes{{k, plan_pass(design, race.world.track.terrain, at.x, at.z, 3, START_SPREAD * lap_passes[i],
                                                   paths[lap_passes[i]], pace)}};
        run_passes(race, folder, kept, passes, lap_gates, uint32_t(200 + i));
    }
    for (int set = 0; set < 2 && set < int(kept.sets.size()); set++)
        for (RobotLine& l : kept.sets[size_t(set)]) empty_line(l);
    // Start passes, one from every gate place, through the chute into the
    // lane on that side of the track: the first two sections' lines, each
    // place's own. The places that share a lane pull away in turn: the one
    // with the shortest way across to the lane accelerates hardest, each
    // further one a little less, so that they file into the lane instead of
    // meeting side by side where the chute narrows. Each alone on the track.
    std::vector<double> lane(static_cast<size_t>(places)), across(static_cast<size_t>(places));
    for (int k = 0; k < places; k++) {
        StartPlace at = start_place(k, gates, extent);
        lane[size_t(k)] = start_lane(design, at.x, at.z, places);
        across[size_t(k)] = std::fabs(gate_offset(design, at.x, at.z) - START_SPREAD * lane[size_t(k)]);
    }
    for (int k = 0; k < places; k++) {
        int rank = 0;
        for (int j = 0; j < places; j++)
            if (lane[size_t(j)] == lane[size_t(k)] &&
                (across[size_t(j)] < across[size_t(k)] || (across[size_t(j)] == across[size_t(k)] && j < k)))
                rank++;
        SkillPace p = pace;
        p.accel *= 1 - START_STAGGER * float(rank);
        StartPlace at = start_place(k, gates, extent);
        std::vector<Pass> passes{{k, plan_pass(design, race.world.track.terrain, at.x, at.z, 1, START_SPREAD * lane[size_t(k)],
                                                   paths[lane[size_t(k)]], p)}};
        run_passes(race, folder, kept, passes, 3, uint32_t(100 + k));
    }
    drop_lines_off_surface(design, kept);
    std::fprintf(stderr, "rutline-sim: %d lines from the planned passes\n", lines_held(kept));
    // A robots-only race for the statistics.
    robots_race(race, folder, kept, 12, 2, skill, uint32_t(300 + skill));
    std::string text = format_lines(kept);
    bool ok = replace_file_contents(out.c_str(), text);
    if (!ok) std::fprintf(stderr, "rutline-sim: can't write '%s'\n", out.c_str());
    else std::fprintf(stderr, "rutline-sim: %d lines written to %s\n", lines_held(kept), out.c_str());
    world_shutdown(race.world);
    std::filesystem::remove(scratch_results());
    return ok ? 0 : 1;
}
