// Part collision shapes (".shp"): spheres in a body's frame.
#pragma once

#include <ode/ode.h>

#include <cstddef>
#include <vector>

#include "common/common.h"

struct ShapeSphere {
    Vec3 centre;
    float radius = 0;
    float friction = 0;
    float stiffness = 0;  // lbf/ft
    float damping = 0;    // lbf per ft/s
};

struct PartShape {
    std::vector<ShapeSphere> spheres;
    float bounding_radius = 0;  // largest |centre| + radius
    // Per-bike copies only: world centres, refreshed before each test.
    std::vector<Vec3> world_centres;
    // The body and pose (position, rotation rows) the world centres were
    // computed from; a refresh with the same ones reuses them.
    dBodyID centres_body = nullptr;
    dReal centres_pose[15] = {};
};

inline constexpr int MAX_SHAPE_SPHERES = 4096;

// Parses a shape text; false (and `shape` emptied) on any scan failure or a
// count outside 0 … MAX_SHAPE_SPHERES.
bool parse_part_shape(const char* text, size_t size, PartShape& shape);
// A shape by data-file name, read once per name for the run; null when the
// file is missing or bad (the part then has no collisions).
const PartShape* find_part_shape(const char* name);
