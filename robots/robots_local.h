// Shared inside the robots module: the end circle of a polyline and the
// path-cost table over consecutive sections.
#pragma once

#include "robots/robots.h"

#include <cstdint>
#include <vector>

// A circle in the x–z plane (ft).
struct EndCircle {
    double cx = 0, cz = 0, r = 0;
};
// The circle through the last three points of a polyline in x–z; nearly
// collinear points give a centre 1000000 ft out on the perpendicular
// bisector. Repeated points are skipped back to the last distinct ones;
// false when every point is the same (no direction at all).
bool end_circle(const LinePoint* points, int count, EndCircle& out);
double xz_distance(const EndCircle& c, const LinePoint& p);
// A line of the next section continues a line ending on circle c at
// end_speed: its start lies on the circle (within 2.5 ft), runs along it
// (its second point within 2 ft of the same radius) and is at most 15 ft/s
// slower.
bool line_continues(const EndCircle& c, float end_speed, const RobotLine& next);

// Path costs from each line m of the first set to each line j of the set
// after the last: cost[m * LINE_SLOTS + j]. With choices kept, choice[t]
// gives the line of set t (t >= 1) on the cheapest path for each (m, j).
struct PathTable {
    std::vector<int64_t> cost;
    std::vector<std::vector<uint8_t>> choice;
};
PathTable run_path_table(const RobotLines& lines, int first_section, int steps, int mode, bool keep_choices);

// A slot's cost as eviction and the too-slow test see it (tics, 64-bit).
int64_t slot_cost(const RobotLine& line);
