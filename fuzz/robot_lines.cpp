// Fuzzes the robot line file reader over a six-section layout, then plans on
// whatever it read (pruning, best laps, scores and a pick) and writes it back.
#include <cstdint>
#include <string>

#include "robots/robots.h"
#include "robots/tests/six_sections.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TimingGates t = six_sections();
    RobotLines lines = six_section_lines();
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
    RobotLines again = six_section_lines();
    (void)parse_lines(again, format_lines(lines));
    return 0;
}
