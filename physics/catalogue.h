// The bike model record and the catalogue of built-in models.
//
// Units everywhere in this module: feet, slugs, seconds, pounds-force,
// pound-force-feet, radians. World +y is up, gravity (0, -32, 0). In a bike's
// own frame +y is up, forward is -z and +x points to the rider's right.
#pragma once

#include "common/common.h"

// The bike model record. Every position is in bike coordinates.

struct WheelSpec {
    Vec3 position;
    float ring_radius = 0;         // torus major radius R
    float ring_sphere_radius = 0;  // torus minor radius r
    float ring_mass = 0;
    float hub_radius = 0;
    float hub_mass = 0;
};

// Damping quadruples of fork and shock, in this order.
enum DampingIndex {
    DAMP_FAST_COMPRESSION = 0,  // lbf per ft/s
    DAMP_SLOW_COMPRESSION = 1,  // lbf
    DAMP_FAST_REBOUND = 2,      // lbf per ft/s
    DAMP_SLOW_REBOUND = 3,      // lbf
};

// Linkage curve of the rear shock, in this order.
enum LinkageIndex {
    LINK_TRAVEL_AT_KNOT = 0,
    LINK_TRAVEL_AT_FULL = 1,
    LINK_MAX_ANGLE = 2,  // maximum swingarm angle, rad
    LINK_KNOT = 3,       // knot position, fraction of the angle
    LINK_SLOPE_START = 4,
    LINK_SLOPE_KNOT = 5,
    LINK_SLOPE_FULL = 6,
};

// Names in `part_files`, in this order ("@" data-file names).
enum PartFile {
    FILE_FRAME_MODEL, FILE_FRAME_SHAPE, FILE_BIKE_TEXTURE,
    FILE_FORK_UPPER_MODEL, FILE_FORK_UPPER_SHAPE,
    FILE_FORK_LOWER_MODEL, FILE_FORK_LOWER_SHAPE,
    FILE_SWINGARM_MODEL, FILE_SWINGARM_SHAPE,
    FILE_FRONT_WHEEL_MODEL, FILE_FRONT_WHEEL_SHAPE,
    FILE_REAR_WHEEL_MODEL, FILE_REAR_WHEEL_SHAPE,
    FILE_WHEEL_TEXTURE,
    FILE_RIDER_HEAD_MODEL, FILE_RIDER_HEAD_TEXTURE,
    FILE_RIDER_BODY_MODEL, FILE_RIDER_BODY_FP_MODEL, FILE_RIDER_SHAPE,
    FILE_RIDER_BODY_TEXTURE,
    FILE_SIDE_PLATES_MODEL, FILE_FRONT_PLATE_MODEL, FILE_RIDER_PLATE_MODEL,
    PART_FILE_COUNT
};

inline constexpr int TORQUE_ENTRIES = 50;  // entry i at i × 500 rpm
inline constexpr int GEAR_SLOTS = 6;       // ratio -1 marks a gear the model lacks
inline constexpr int POSE_FLOATS = 58;
// Offsets into `rider_pose`: vec3 points (left then right where paired) and
// four limb lengths, then nine vec3 pose targets of the rider drawing.
enum PoseIndex {
    POSE_ORIGIN = 0,
    POSE_LEFT_HAND = 3, POSE_RIGHT_HAND = 6,    // rider body frame
    POSE_LEFT_HIP = 9, POSE_RIGHT_HIP = 12,     // rider body frame
    POSE_LEFT_GRIP = 15, POSE_RIGHT_GRIP = 18,  // upper fork frame
    POSE_LEFT_PEG = 21, POSE_RIGHT_PEG = 24,    // frame's frame
    POSE_UPPER_ARM = 27, POSE_FOREARM = 28, POSE_THIGH = 29, POSE_SHIN = 30,
    POSE_TARGETS = 31,
};

// One suspension end of a model (fork or rear shock): ranges the rider's
// adjustments choose from, minimum then maximum.
struct SuspensionSpec {
    float spring_rate[2] = {};  // fork lbf/ft; shock lbf per unit of shock travel
    float preload[2] = {};      // ft
    float air_gap[2] = {};      // ft; the fork's only (0 for the shock)
    float damping[4] = {};      // DampingIndex
};

struct BikeSpec {
    char name[16] = {};
    char engine_class[16] = {};  // "125", "250", "250f", "450f" or "50"
    WheelSpec front_wheel, rear_wheel;
    Vec3 frame_position;
    float frame_mass = 0;  // without the rider
    Vec3 frame_size;       // box edges; x also sets the swingarm's arms
    Vec3 fork_upper_position;  // also the steering-head anchor
    Vec3 swingarm_position;
    Vec3 swingarm_pivot;
    Vec3 fork_lower_position;
    float fork_tube_spacing = 0;
    float fork_tube_length = 0;
    float fork_mass = 0;  // each of the two fork bodies
    SuspensionSpec fork;
    float fork_travel = 0;           // ft
    float swingarm_mass = 0;         // each of the two arms
    SuspensionSpec shock;
    float linkage[7] = {};           // LinkageIndex
    float primary_ratio = 0;
    float front_sprocket = 0, rear_sprocket = 0;  // teeth
    float gear_ratios[GEAR_SLOTS] = {};
    float engine_inertia = 0;        // slug ft²
    float drivetrain_stiffness = 0;  // lbf ft per rad
    float drivetrain_damping = 0;    // lbf ft per rad/s
    float closed_torque[TORQUE_ENTRIES] = {};  // lbf ft
    float full_torque[TORQUE_ENTRIES] = {};
    float downshift_rpm = 0, upshift_rpm = 0, max_rpm = 0;
    Vec3 rider_travel_direction;
    Vec3 rider_position;
    float rider_travel_range[2] = {};
    float rider_mass = 0;  // whole rider
    char part_files[PART_FILE_COUNT][64] = {};
    float rider_pose[POSE_FLOATS] = {};
};

// ---------------------------------------------------------------------------
// The catalogue of built-in models (a fixed table for the whole run).

inline constexpr int BIKE_MODEL_COUNT = 80;

const BikeSpec& bike_spec(int index);  // index clamped to the table
const char* model_name(int index);
// Exact name, else the first "125" model for a name holding "125", else the
// first "250f" model, with a console notice. Never fails.
int find_bike_model(const char* name);
// Stored short names ("crf250" …) become the model their callers mean;
// any other name is returned unchanged.
const char* map_legacy_bike_name(const char* name);
const char* bike_menu_name(int position);  // 0 … BIKE_MODEL_COUNT-1, display order
