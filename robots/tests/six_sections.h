// A timing layout of three first-lap and three normal-lap line-dividing
// gates, and empty line sets for it: the fixture of the line tests and the
// line-file fuzz target.
#pragma once

#include "robots/robots.h"

inline TimingGates six_sections() {
    TimingGates t;
    t.checkpoints.resize(6);
    t.sequence = {0, 1, 2, 3, 4, 5};
    t.first_lap = t.normal_lap = 3;
    t.first_counted = t.normal_counted = 3;
    return t;
}

inline RobotLines six_section_lines() {
    RobotLines lines;
    create_line_sets(lines, six_sections());
    return lines;
}
