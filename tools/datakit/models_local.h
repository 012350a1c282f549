// What the kit's bike and rider models and their pictures share: the
// layout of each picture (where a part finds its colour), the liveries, and
// the rider's skeleton.
#pragma once

#include "tools/datakit/datakit_local.h"
#include "tools/datakit/mesh.h"

#include "physics/catalogue.h"

#include <string>
#include <vector>

namespace datakit {

// ---------------------------------------------------------------------------
// Bike picture, 256 x 256: the top 160 rows are a side view of the bike
// (the livery is painted in bike coordinates), below them colour swatches.
inline constexpr double LIVERY_Z0 = 0.0, LIVERY_Z1 = 7.2;  // feet, left to right
inline constexpr double LIVERY_Y0 = 0.8, LIVERY_Y1 = 4.0;  // feet, bottom to top
inline constexpr int LIVERY_ROWS = 160;
inline Uv livery_uv() { return side_view(0, 0, 256, LIVERY_ROWS, LIVERY_Z0, LIVERY_Z1, LIVERY_Y0, LIVERY_Y1); }

// Swatches: 32 x 32 squares, eight to a row from row 160.
enum BikeSwatch {
    SW_BLACK, SW_FRAME, SW_ENGINE, SW_CHROME, SW_FORK, SW_SEAT, SW_MAIN, SW_SECOND,
    SW_PLATE, SW_RADIATOR, SW_SILVER, SW_SPRING, SW_RUBBER, SW_GUARD, SW_DARK_METAL, SW_ACCENT,
    BIKE_SWATCH_COUNT
};
inline double swatch_x(int s) { return 16 + 32 * (s % 8); }
inline double swatch_y(int s) { return LIVERY_ROWS + 16 + 32 * (s / 8); }
inline Uv bike_swatch(BikeSwatch s) { return swatch(swatch_x(s), swatch_y(s)); }

// Side number plates on the panels under the seat (bike coordinates; the
// right one at +x, the left one mirrored).
struct SidePanel {
    double x, y, z, half_z, half_y;
};
inline constexpr SidePanel SIDE_PANEL{0.43, 2.88, 4.95, 0.34, 0.27};

// Wheel picture, 128 x 128: 32 x 32 swatches, four to a row.
enum WheelSwatch { WS_TREAD, WS_SIDEWALL, WS_RIM, WS_SPOKE, WS_HUB, WS_DISC, WS_SPROCKET, WS_AXLE };
inline Uv wheel_swatch(WheelSwatch s) { return swatch(16 + 32 * (s % 4), 16 + 32 * (s / 4), 128); }

// Rider gear picture, 256 x 256: rectangles wrapped around the parts
// (u around, v along), and swatches.
struct Rect {
    double x0, y0, x1, y1;
};
inline constexpr Rect GEAR_JERSEY{0, 0, 128, 128}, GEAR_SLEEVE{128, 0, 256, 64}, GEAR_GLOVE{128, 64, 192, 128},
    GEAR_PANTS{0, 128, 128, 192}, GEAR_BOOT{128, 128, 256, 192};
inline constexpr double GEAR_COLLAR_X = 224, GEAR_COLLAR_Y = 96;  // swatch
inline constexpr double GEAR_SOLE_X = 32, GEAR_SOLE_Y = 224;
inline constexpr double GEAR_KNEE_X = 96, GEAR_KNEE_Y = 224;

// Helmet picture, 256 x 256: a side view of the helmet in its top 192 rows
// (u follows z from HELMET_SPAN ahead of the head's centre to as far
// behind it, v follows y likewise), swatches in the last row.
inline constexpr double HELMET_SPAN = 0.6;
inline constexpr int HELMET_ROWS = 192;
inline constexpr double HELMET_LENS_X = 32, HELMET_STRAP_X = 96, HELMET_VISOR_X = 160, HELMET_SWATCH_Y = 224;

// ---------------------------------------------------------------------------
// Liveries.
struct Rgb8 {
    int r, g, b;
};
struct Livery {
    Rgb8 main, second, accent, frame, seat, plate, number, fork, spring;
    uint32_t seed;   // graphics of the model year
    bool two_stroke;
};
// Graphics bases of the catalogue in table order of first use, with the
// livery of each, and the extra bike pictures that name a base's models
// (their file name without ".png").
struct GraphicsBase {
    std::string name;
    Livery livery;
};
std::vector<GraphicsBase> graphics_bases();
struct ExtraLivery {
    std::string texture;  // file name
    Livery livery;
};
std::vector<ExtraLivery> extra_liveries();

// ---------------------------------------------------------------------------
// The rider's skeleton (the physics' rest skeleton, in the kit's numbers).
struct RiderJoints {
    V3 head;
    V3 shoulder[2], elbow[2], hand[2];  // left, right
    V3 hip[2], knee[2], foot[2];        // foot: the ball of the foot on the peg
};
RiderJoints rider_rest_joints(const BikeSpec& spec);

V3 v3(const Vec3& v);
V3 pose_point(const BikeSpec& spec, int index);

// Model builders (detail level 0 full, 1 and 2 coarser).
Model bike_frame_model(const BikeSpec& spec, const Livery& livery, int lod);
Model fork_upper_model(const BikeSpec& spec, int lod);
Model fork_lower_model(const BikeSpec& spec, int lod);
Model swingarm_model(const BikeSpec& spec, int lod);
Model wheel_model(const BikeSpec& spec, bool front, int lod);
Model side_plates_model(const BikeSpec& spec);
Model front_plate_model(const BikeSpec& spec);
Model rider_body_model(const BikeSpec& spec, bool first_person, int lod);
Model rider_head_model(const BikeSpec& spec, int lod);
Model rider_plate_model(const BikeSpec& spec);
Model starting_gate_model(int lod);

// The levels of detail written beside each full model: file suffix number
// (used from 2^n feet) for levels 1 and 2.
inline constexpr int LOD_NUMBERS[2] = {5, 7};

}  // namespace datakit
