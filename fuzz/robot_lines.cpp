// Fuzzes the robot line file reader over a six-section layout, then plans on
// whatever it read (pruning, best laps, scores and a pick) and writes it back.
#include <cstdint>
#include <string>

#include "robots/robots.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TimingGates t;
    t.checkpoints.resize(6);
    t.sequence = {0, 1, 2, 3, 4, 5};
    t.first_lap = t.normal_lap = 3;
    t.first_counted = t.normal_counted = 3;
    RobotLines lines;
    create_line_sets(lines, t);
    lines.extent = 1024;
    std::string text(reinterpret_cast<const char*>(data), size);
    if (!parse_lines(lines, text)) return 0;
    prepare_lines(lines);
    RobotState robot;
    robot.personality = 1;
    LineRace race;
    race.timing = &t;
    race.tic = 128 * 50;
    for (int k = 0; k < 6; k++) {
        (void)line_scores(lines, k, k % SELECTION_MODES);
        if (const RobotLine* l = pick_line(lines, race, robot, 0, Vec3{500, 0, 500}, k))
            robot.robot_path.insert(robot.robot_path.end(), l->points.begin(), l->points.end());
    }
    RobotLines again;
    create_line_sets(again, t);
    (void)parse_lines(again, format_lines(lines));
    return 0;
}
