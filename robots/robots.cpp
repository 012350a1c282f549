#include "robots/robots.h"

const std::array<Personality, PERSONALITY_COUNT> PERSONALITIES = {{
    {"empty", 0, 0, 0, 0, 0},
    {"pello", 0, 0, 1, 0.2f, 0.4f},
    {"quorin", 2, 1, 10, 0.2f, 0.4f},
    {"dazel", 1, 0, 10, 0, 0.1f},
    {"tester", 3, 3, 1, 0.2f, 0.4f},
}};

void create_line_sets(RobotLines& lines, const TimingGates& timing) {
    lines.sets.clear();
    lines.first_sets = lines.normal_sets = 0;
    lines.line_id_counter = 0;
    for (auto& row : lines.best_lap_lines) row.clear();
    if (!timing_present(timing)) return;
    lines.first_sets = timing.first_counted;
    lines.normal_sets = timing.normal_counted;
    lines.sets.resize(size_t(lines.first_sets + lines.normal_sets));
    for (auto& row : lines.best_lap_lines) row.assign(lines.sets.size(), 0);
}
bool have_line_sets(const RobotLines& lines) { return !lines.sets.empty(); }
int line_set_of_section(const RobotLines& lines, int section) {
    if (!have_line_sets(lines) || section < 0) return -1;
    if (section < lines.first_sets) return section;
    return lines.first_sets + (section - lines.first_sets) % lines.normal_sets;
}
int section_of_position(const TimingGates&, int) { return 0; }
void empty_line(RobotLine& line) { line = RobotLine{}; }
int line_cost(const RobotLine&, int) { return NO_DATA_COST; }
bool lines_connect(const RobotLine&, const RobotLine&) { return false; }
std::array<float, LINE_SLOTS> line_scores(const RobotLines&, int, int) {
    std::array<float, LINE_SLOTS> s;
    s.fill(1);
    return s;
}
const RobotLine* pick_line(RobotLines&, const LineRace&, const RobotState&, const Bike&, int) { return nullptr; }
int selection_mode(const LineRace&, const RobotState& robot, int) {
    return PERSONALITIES[size_t(robot.personality)].mode;
}
float path_position(const RobotState& robot, const Bike&) { return float(robot.cursor); }
void plan_best_laps(RobotLines&) {}
void prune_lines(RobotLines&) {}
int choose_eviction(const LineSet&) { return -1; }
void prepare_lines(RobotLines& lines) {
    prune_lines(lines);
    plan_best_laps(lines);
}
std::string line_file_name(const std::string& track_dir, int skill) {
    static const char* const names[3] = {"lines_novice", "lines_amateur", "lines_expert"};
    return "@" + track_dir + "/" + names[skill < 0 ? 0 : skill > 2 ? 2 : skill];
}
bool parse_lines(RobotLines&, const std::string&) { return false; }
std::string format_lines(const RobotLines&) { return {}; }
bool read_lines(RobotLines&, const std::string&, int) { return false; }
bool write_lines(RobotLines&, const std::string&, int) { return false; }
void empty_lines(RobotLines& lines) {
    for (LineSet& set : lines.sets)
        for (RobotLine& l : set) empty_line(l);
}
void sample_path(RobotState&, const Bike&, const TimingGates&, const RiderRace&) {}
void note_rider_down(RobotLines&, const LineRace&, RobotState&, Bike&, const RiderRace&) {}
void note_crossing(RobotLines&, const LineRace&, RobotState&, const Bike&, const RiderRace&, int, bool) {}
void blame_line(RobotLines&, const TimingGates&, RobotState&, int) {}
