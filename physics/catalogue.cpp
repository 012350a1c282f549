// The built-in bike models: one shared chassis, group values by engine
// group, and per-model gearing and torque tables.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "physics/physics_local.h"

namespace {

// Values index GROUPS and GROUP_TELLING directly, so the rows of both tables must follow this
// enum's order.
enum Group { G125, G250F, G250, HEAVY, G50 };

// One built-in model. The name is the lookup key for find_bike_model, the menu and the telling
// rows. engine_class is copied into the spec as text, and the group selects the physical
// constants.
struct ModelRow {
    const char* name;
    const char* engine_class;
    Group group;
    const char* base;     // graphics base name B
    const char* texture;  // null: "@" + B + ".png"
};

// Table order. The class text chooses the engine sound; the group chooses the
// masses, suspension and engine constants.
const ModelRow MODELS[BIKE_MODEL_COUNT] = {
    {"cr125", "125", G125, "cr125", nullptr},
    {"crf250(2007)", "250f", G250F, "crf250", nullptr},
    {"crf250(2008)", "250f", G250F, "crf250", nullptr},
    {"crf250(2009)", "250f", G250F, "crf250", nullptr},
    {"crf250(2013)", "250f", G250F, "crf250v2010", nullptr},
    {"crf250(2016)", "250f", G250F, "crf250v2014", nullptr},
    {"crf250(2017)", "250f", G250F, "crf250v2014", nullptr},
    {"crf250(2018)", "250f", G250F, "crf250v2018", nullptr},
    {"cr250(2007)", "250", G250, "cr250", nullptr},
    {"crf450(2011)", "450f", HEAVY, "crf450", nullptr},
    {"crf450(2013)", "450f", HEAVY, "crf450v2013", nullptr},
    {"crf450(2016)", "450f", HEAVY, "crf450v2013", nullptr},
    {"crf450(2017)", "450f", HEAVY, "crf450v2017", nullptr},
    {"crf450(2018)", "450f", HEAVY, "crf450v2017", nullptr},
    {"kx125", "125", G125, "kx125", nullptr},
    {"kx250f(2007)", "250f", G250F, "kx250f", nullptr},
    {"kx250f(2008)", "250f", G250F, "kx250f", nullptr},
    {"kx250f(2009)", "250f", G250F, "kx250f", nullptr},
    {"kx250f(2013)", "250f", G250F, "kx250fv2013", nullptr},
    {"kx250f(2016)", "250f", G250F, "kx250fv2013", nullptr},
    {"kx250f(2017)", "250f", G250F, "kx250fv2017", nullptr},
    {"kx250f(2018)", "250f", G250F, "kx250fv2017", nullptr},
    {"kx250(2006)", "250", G250, "kx250", nullptr},
    {"kx450f(2011)", "450f", HEAVY, "kx450f", nullptr},
    {"kx450f(2013)", "450f", HEAVY, "kx450f", nullptr},
    {"kx450f(2016)", "450f", HEAVY, "kx450fv2016", nullptr},
    {"kx450f(2017)", "450f", HEAVY, "kx450fv2016", nullptr},
    {"kx450f(2018)", "450f", HEAVY, "kx450fv2016", nullptr},
    {"rm125", "125", G125, "rm125", nullptr},
    {"rmz250(2007)", "250f", G250F, "rmz250", nullptr},
    {"rmz250(2008)", "250f", G250F, "rmz250", nullptr},
    {"rmz250(2009)", "250f", G250F, "rmz250", nullptr},
    {"rmz250(2013)", "250f", G250F, "rmz250v2010", nullptr},
    {"rmz250(2016)", "250f", G250F, "rmz250v2010", nullptr},
    {"rmz250(2017)", "250f", G250F, "rmz250v2010", nullptr},
    {"rmz250(2018)", "250f", G250F, "rmz250v2010", nullptr},
    {"rm250(2008)", "250", G250, "rm250", nullptr},
    {"rmz450(2011)", "450f", HEAVY, "rmz450", nullptr},
    {"rmz450(2013)", "450f", HEAVY, "rmz450", nullptr},
    {"rmz450(2016)", "450f", HEAVY, "rmz450", nullptr},
    {"rmz450(2017)", "450f", HEAVY, "rmz450", nullptr},
    {"rmz450(2018)", "450f", HEAVY, "rmz450v2018", nullptr},
    {"yz125", "125", G125, "yz125", nullptr},
    {"yz250f(2007)", "250f", G250F, "yz250f", nullptr},
    {"yz250f_se(2006)", "250f", G250F, "yz250f", "@yz250f_se.png"},
    {"yz250f(2008)", "250f", G250F, "yz250f", nullptr},
    {"yz250f(2009)", "250f", G250F, "yz250f", nullptr},
    {"yz250f(2013)", "250f", G250F, "yz250fv2010", nullptr},
    {"yz250f(2016)", "250f", G250F, "yz250fv2014", nullptr},
    {"yz250f(2017)", "250f", G250F, "yz250fv2014", nullptr},
    {"yz250f(2018)", "250f", G250F, "yz250fv2014", nullptr},
    {"yz250(2012)", "250", G250, "yz250", nullptr},
    {"yz450f(2011)", "450f", HEAVY, "yz450f", nullptr},
    {"yz450f(2013)", "450f", HEAVY, "yz450f", nullptr},
    {"yz450f(2016)", "450f", HEAVY, "yz450fv2014", nullptr},
    {"yz450f(2017)", "450f", HEAVY, "yz450fv2014", nullptr},
    {"yz450f(2018)", "450f", HEAVY, "yz450fv2014", nullptr},
    {"125sx", "125", G125, "125sx", nullptr},
    {"250sxf(2009)", "250f", G250F, "250sxf", nullptr},
    {"250sxf(2013)", "250f", G250F, "250sxfv2013", nullptr},
    {"250sxf(2016)", "250f", G250F, "250sxfv2016", nullptr},
    {"250sxf(2017)", "250f", G250F, "250sxfv2016", nullptr},
    {"250sxf(2018)", "250f", G250F, "250sxfv2016", nullptr},
    {"250sx(2012)", "250", G250, "250sx", nullptr},
    {"350sxf(2011)", "450f", HEAVY, "350sxf", nullptr},
    {"350sxf(2013)", "250f", HEAVY, "350sxfv2013", nullptr},
    {"350sxf(2017)", "250f", HEAVY, "350sxfv2016", nullptr},
    {"450sxf(2011)", "450f", HEAVY, "450sxf", nullptr},
    {"450sxf(2013)", "450f", HEAVY, "450sxfv2013", nullptr},
    {"450sxf(2016)", "450f", HEAVY, "450sxfv2016", nullptr},
    {"450sxf(2017)", "450f", HEAVY, "450sxfv2016", nullptr},
    {"450sxf(2018)", "450f", HEAVY, "450sxfv2016", nullptr},
    {"fc250(2017)", "250f", G250F, "fc250v2016", nullptr},
    {"fc250(2018)", "250f", G250F, "fc250v2016", nullptr},
    {"fc450(2017)", "450f", HEAVY, "fc450v2016", nullptr},
    {"fc450(2018)", "450f", HEAVY, "fc450v2016", nullptr},
    {"rs50cr", "50", G50, "cr125", nullptr},
    {"rs50kx", "50", G50, "kx125", nullptr},
    {"rs50rm", "50", G50, "rm125", nullptr},
    {"rs50yz", "50", G50, "yz125", nullptr},
};

// Per-group constants. Each spring pair is a minimum and maximum that fill_group copies into the
// fork and shock ranges.
struct GroupRow {
    float frame_mass, fork_mass, swingarm_mass, rider_mass, engine_inertia;
    float drivetrain_stiffness, drivetrain_damping;
    float fork_spring[2], shock_spring[2];
    float downshift, upshift, max_rpm;
};

// Indexed by Group value: G125, G250F, G250, HEAVY, G50, in that order.
const GroupRow GROUPS[5] = {
    {3.65375f, 0.7396875f, 0.541875f, 4.6875f, 0.0048828125f, 7500, 0.75f,
     {322.54514f, 860.12030f}, {1814.3163f, 4502.1919f}, 9400, 12000, 12750},
    {4.24f, 0.703125f, 0.504375f, 4.6875f, 0.0048828125f, 7500, 0.75f,
     {335.98447f, 873.55963f}, {2217.4978f, 4905.3735f}, 8000, 12500, 13250},
    {4.365625f, 0.75375f, 0.589375f, 5.46875f, 0.0068359375f, 7500, 0.75f,
     {322.54514f, 860.12030f}, {2083.1038f, 4770.9800f}, 6000, 9000, 10500},
    {4.735f, 0.703125f, 0.5025f, 5.46875f, 0.00885009765625f, 7500, 0.75f,
     {376.30264f, 913.87775f}, {2486.2854f, 5174.1606f}, 6000, 10500, 12000},
    {3.34125f, 0.7396875f, 0.541875f, 4.6875f, 0.0011935764f, 1200, 1.0f,
     {309.10574f, 846.68085f}, {1814.3163f, 4502.1919f}, 9400, 12000, 12750},
};

// The five models whose gearing and full-throttle tables are given; every
// other model of a group is derived from its group's row (below).
struct TellingRow {
    // Must equal a MODELS name exactly for that model to take this row unchanged in fill_drive.
    const char* name;
    float primary, front, rear;
    // Six slots matching GEAR_SLOTS; -1 in the last slot means the row itself has no sixth gear.
    float gears[6];
    float full[TORQUE_ENTRIES];
};

// Order matches GROUP_TELLING and therefore the Group enum: one row per group.
const TellingRow TELLING[5] = {
    {"cr125", 3.15f, 13, 52, {2.35714f, 1.86667f, 1.57895f, 1.29412f, 1.13333f, -1},
     {5, 5, 5, 5, 5, 5.7f, 6.4f, 7.2f, 7.9f, 8.6f, 9.45f, 10.22f, 10.33f, 10.67f, 11.4f, 12.47f,
      13.26f, 14.15f, 14.76f, 15.81f, 15.97f, 15.91f, 15.76f, 15.12f, 12.74f, 2.1f, 0, 0,
      -1, -1, -2, -2, -3, -3, -4, -4, -5, -5, -6, -6, -7, -7, -8, -8, -9, -9, -10, -10, -11, -11}},
    {"crf250(2007)", 3.16667f, 13, 51, {2.14286f, 1.75f, 1.45f, 1.22727f, 1.04167f, -1},
     {5, 5, 5, 5, 5, 6.3f, 7.7f, 9.1f, 10.5f, 11.8f, 13.2f, 14.6f, 16.0f, 16.8f, 17.6f, 18.6f,
      19.0f, 19.0f, 19.0f, 18.5f, 18.0f, 17.5f, 16.9f, 16.1f, 15.4f, 14.7f, 13.6f, 0,
      -13, -13.5f, -14, -14.5f, -15, -15.5f, -16, -16.5f, -17, -17.5f, -18, -18.5f, -19, -19.5f,
      -20, -20.5f, -21, -21.5f, -22, -22.5f, -23, -23.5f}},
    {"cr250(2007)", 3.0f, 13, 49, {1.8f, 1.47059f, 1.21053f, 1.0f, 0.86957f, -1},
     {5, 5, 5, 5, 7.5f, 12.5f, 17.51f, 20.56f, 22.45f, 21.83f, 25.74f, 28.07f, 28.62f, 30.14f,
      31.59f, 32.84f, 30.79f, 27.87f, 22.99f, 17.03f, 9.4f, 0,
      -10, -10.5f, -11, -11.5f, -12, -12.5f, -13, -13.5f, -14, -14.5f, -15, -15.5f, -16, -16.5f,
      -17, -17.5f, -18, -18.5f, -19, -19.5f, -20, -20.5f, -21, -21.5f, -22, -22.5f, -23, -23.5f}},
    {"crf450(2011)", 2.73913f, 13, 48, {1.8f, 1.47059f, 1.23529f, 1.05f, 0.90909f, -1},
     {5, 5, 5, 5, 5, 8.0f, 11.0f, 14.1f, 22.2f, 22.5f, 28.1f, 32.7f, 33.5f, 34.6f, 34.0f, 33.2f,
      32.2f, 31.1f, 29.3f, 27.3f, 26.2f, 24.7f, 22.0f, 20.0f, 0,
      -10, -11, -12, -13, -14, -15, -16, -17, -18, -19, -20, -21, -22, -23, -24, -25, -26, -27,
      -28, -29, -30, -31, -32, -33, -34}},
    {"rs50cr", 3.71429f, 12, 55, {3.09091f, 2.0f, 1.5f, 1.2f, 1.04545f, 0.95652f},
     {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1.1f, 1.91f, 1.75f, 2.02f, 2.1f, 2.31f, 2.82f, 3.58f, 4.14f,
      4.31f, 3.73f, 3.6f, 3.77f, 3.56f, 2.67f, 1.68f, 0.81f, 0,
      -0.5f, -0.5f, -1, -1, -1.5f, -1.5f, -2, -2, -2.5f, -2.5f, -3, -3, -3.5f, -3.5f, -4, -4,
      -4.5f, -4.5f, -5, -5, -5.5f, -5.5f}},
};

// Which telling row a group derives from.
const int GROUP_TELLING[5] = {0, 1, 2, 3, 4};

// Closed-throttle tables: one for four-strokes, one for two-strokes (the 50s
// use half of every negative two-stroke value).
void closed_table(Group g, float out[TORQUE_ENTRIES]) {
    // The first 22 two-stroke entries; from index 22 on, the table continues as a formula.
    static const float two_stroke_head[22] = {2, 2, 1, 0, -1, -1.2f, -1.4f, -1.6f, -1.8f, -2, -2.25f,
                                              -2.5f, -2.75f, -3, -3.33f, -3.67f, -4, -5, -6, -7, -8, -9};
    // G250F and HEAVY use the four-stroke shape; G125, G250 and G50 use the two-stroke one.
    bool four = g == G250F || g == HEAVY;
    for (int i = 0; i < TORQUE_ENTRIES; i++) {
        float v;
        // Four-stroke trace: i=0 and i=1 give 2, i=2 gives 1, i=3 gives 0. From there values step
        // down by one every two entries through integer division: i=4 and i=5 give -1, i=6 gives
        // -2, and i=49 gives -(47/2) = -23.
        if (four) v = i < 4 ? (i < 2 ? 2.0f : (i == 2 ? 1.0f : 0.0f)) : -static_cast<float>((i - 2) / 2);
        else v = i < 22 ? two_stroke_head[i] : -static_cast<float>(10 + (i - 22) / 2);
        // Two-stroke from i=22: -(10+0) = -10, then i=24 gives -11 and i=49 gives -23. For G50
        // only negative values are halved, so -9 becomes -4.5 while the leading 2, 2, 1 stay.
        out[i] = (g == G50 && v < 0) ? v / 2 : v;
    }
}

// The peak is the first index of the largest value, because the comparison is strict. The result
// is the first entry at or after the peak that is zero or below, or the last index if none is. For
// the cr125 row the peak is index 20 (15.97) and the result is 26.
int first_zero_after_peak(const float t[TORQUE_ENTRIES]) {
    int peak = 0;
    for (int i = 1; i < TORQUE_ENTRIES; i++)
        if (t[i] > t[peak]) peak = i;
    for (int i = peak; i < TORQUE_ENTRIES; i++)
        if (t[i] <= 0) return i;
    return TORQUE_ENTRIES - 1;
}

// Derived full-throttle table: the telling curve's power band stretched so
// that it reaches 0 `shift` entries later and scaled by `f`; the engine
// braking beyond follows the telling curve, moved by the same shift.
void derive_full(const float base[TORQUE_ENTRIES], float f, int shift, float out[TORQUE_ENTRIES]) {
    // z0 is where the base curve ends its power band; z1 is where the derived curve must end it.
    // With shift 0, z1 equals z0 and x equals i, so the band is just scaled by f.
    int z0 = first_zero_after_peak(base), z1 = z0 + shift;
    for (int i = 0; i < TORQUE_ENTRIES; i++) {
        if (i < z1) {
            // Resamples the base at x = i·z0/z1 with linear interpolation. For rm125 (shift 2 on
            // cr125, z0=26, z1=28), i=14 gives x=13.0, which reads base[13]=10.67 before scaling.
            float x = static_cast<float>(i) * static_cast<float>(z0) / static_cast<float>(z1);
            int k = static_cast<int>(x);
            // The upper neighbour is clamped to z0. Since x < z0 here, k stays at or below z0-1;
            // at i=27 that gives k=25, and the value falls from 2.1 toward base[26]=0.
            float a = base[k], b = base[k + 1 < z0 ? k + 1 : z0];
            out[i] = f * (a + (b - a) * (x - static_cast<float>(k)));
        } else {
            // Engine braking is copied shifted and unscaled: for rm125, out[28]=base[26]=0 and
            // out[29]=base[27]=0. The clamp holds the last base value if an index runs past the
            // end.
            int k = i - shift;
            out[i] = base[k < TORQUE_ENTRIES ? k : TORQUE_ENTRIES - 1];
        }
    }
}

// Make number used by fill_drive. An "rs50" prefix is skipped first. Any name containing "sx"
// gives 4, so both "125sx" and "250sxf(2013)" map there. Otherwise the first two letters are
// matched, so "crf", "rmz" and "kx" names map like their two-letter makes. An unmatched name gives
// 0.
int make_of(const char* name) {
    static const char* const makes[] = {"cr", "kx", "rm", "yz", "sx", "fc"};
    const char* n = std::strncmp(name, "rs50", 4) == 0 ? name + 4 : name;
    if (std::strstr(n, "sx")) return 4;
    for (int m = 0; m < 6; m++)
        if (std::strncmp(n, makes[m], 2) == 0) return m;
    return 0;
}

// Reads the number after '(' in names like "kx250f(2016)"; names without parentheses, such as
// "yz125", count as 2006.
int year_of(const char* name) {
    const char* p = std::strchr(name, '(');
    return p ? std::atoi(p + 1) : 2006;
}

// G50 models always qualify. Others qualify only by an exact match against this list.
bool has_sixth_gear(const ModelRow& m) {
    static const char* const six[] = {"kx125", "rm125", "yz125", "125sx", "250sxf(2009)", "250sxf(2013)"};
    if (m.group == G50) return true;
    for (const char* n : six)
        if (std::strcmp(m.name, n) == 0) return true;
    return false;
}

// Rounds to five decimal places, so derived ratios are stored at a fixed precision.
float round5(float v) { return std::round(v * 100000.0f) / 100000.0f; }

// Gearing and full-throttle table of a model. Telling models use their row;
// every other model derives from its group's row, deterministically from its
// make m (cr 0, kx 1, rm 2, yz 3, sx 4, fc 5) and model year y (2006 when
// none), with k = (3m + y) mod 5:
//   primary ratio × (1 + 0.01 (k − 2)); rear sprocket + ((m + y) mod 3) − 1,
//   front sprocket and gears 1–5 as the row; a sixth gear where the model has
//   one and the row has not: gear 5 × gear 5 / gear 4;
//   full-throttle power band × (1 + 0.02 (k − 2)), × 0.85 more for the 350s,
//   and stretched to reach 0 two entries (1000 rpm) later for "rm125" and one
//   entry later for "rs50rm", whose maximum rpm is 1000 higher than the group's.
void fill_drive(const ModelRow& m, BikeSpec& s) {
    // Trace for "crf250(2013)": make 0 and year 2013 give k = 2013 mod 5 = 3. The primary ratio
    // becomes 3.16667×1.01, rounded to 3.19834. The rear sprocket becomes 51 + (2013 mod 3) − 1 =
    // 50. The torque factor f becomes 1.02.
    int t = GROUP_TELLING[m.group];
    const TellingRow& row = TELLING[t];
    bool telling = std::strcmp(row.name, m.name) == 0;
    int make = make_of(m.name), year = year_of(m.name);
    int k = (3 * make + year) % 5;
    s.primary_ratio = telling ? row.primary : round5(row.primary * (1.0f + 0.01f * (k - 2)));
    s.front_sprocket = row.front;
    s.rear_sprocket = telling ? row.rear : row.rear + static_cast<float>((make + year) % 3 - 1);
    // All six slots are copied, including the row's own sixth ratio (-1, or rs50cr's 0.95652).
    for (int g = 0; g < GEAR_SLOTS; g++) s.gear_ratios[g] = row.gears[g];
    // The sixth ratio is synthesized only when the row has none. For kx125 on the cr125 row:
    // 1.13333² / 1.29412 rounds to 0.99252. G50 models keep the row's positive sixth ratio.
    if (!has_sixth_gear(m)) s.gear_ratios[5] = -1;
    else if (s.gear_ratios[5] <= 0) s.gear_ratios[5] = round5(row.gears[4] * row.gears[4] / row.gears[3]);
    if (telling) {
        // Telling models take the row's torque table verbatim, with no factor and no stretch.
        std::memcpy(s.full_torque, row.full, sizeof s.full_torque);
        return;
    }
    float f = 1.0f + 0.02f * static_cast<float>(k - 2);
    // Applies to every "350sxf" entry, on top of the k-based factor.
    if (std::strncmp(m.name, "350", 3) == 0) f *= 0.85f;
    // These two names match the 1000 rpm higher max_rpm that fill_group gives them; every other
    // model keeps its power band's end point.
    int shift = std::strcmp(m.name, "rm125") == 0 ? 2 : (std::strcmp(m.name, "rs50rm") == 0 ? 1 : 0);
    derive_full(row.full, f, shift, s.full_torque);
}

// snprintf truncates to the buffer size and always terminates, so an overlong name is cut rather
// than overflowing.
void copy_text(char* dst, size_t size, const char* src) { std::snprintf(dst, size, "%s", src); }

void fill_part_files(const ModelRow& m, BikeSpec& s) {
    // Builds "@" + base + suffix. For example, base "crf250v2010" gives "@crf250v2010_frame.qm";
    // anything beyond 63 characters is cut.
    auto own = [&](int k, const char* suffix) {
        std::snprintf(s.part_files[k], sizeof s.part_files[k], "@%s%s", m.base, suffix);
    };
    auto shared = [&](int k, const char* name) { copy_text(s.part_files[k], sizeof s.part_files[k], name); };
    own(FILE_FRAME_MODEL, "_frame.qm");
    shared(FILE_FRAME_SHAPE, "@generic_frame.shp");
    // Only yz250f_se has an explicit texture; every other model gets "@" + base + ".png".
    if (m.texture) shared(FILE_BIKE_TEXTURE, m.texture);
    else own(FILE_BIKE_TEXTURE, ".png");
    own(FILE_FORK_UPPER_MODEL, "_fork_upper.qm");
    shared(FILE_FORK_UPPER_SHAPE, "@generic_fork_upper.shp");
    own(FILE_FORK_LOWER_MODEL, "_fork_lower.qm");
    shared(FILE_FORK_LOWER_SHAPE, "@generic_fork_lower.shp");
    own(FILE_SWINGARM_MODEL, "_swingarm.qm");
    shared(FILE_SWINGARM_SHAPE, "@generic_swingarm.shp");
    shared(FILE_FRONT_WHEEL_MODEL, "@front_wheel.qm");
    shared(FILE_FRONT_WHEEL_SHAPE, "@front_wheel.shp");
    shared(FILE_REAR_WHEEL_MODEL, "@rear_wheel.qm");
    shared(FILE_REAR_WHEEL_SHAPE, "@rear_wheel.shp");
    shared(FILE_WHEEL_TEXTURE, "@wheels.png");
    shared(FILE_RIDER_HEAD_MODEL, "@rider_head.qm");
    shared(FILE_RIDER_HEAD_TEXTURE, "@rider_head.png");
    shared(FILE_RIDER_BODY_MODEL, "@rider_body.qm");
    shared(FILE_RIDER_BODY_FP_MODEL, "@rider_body_fp.qm");
    shared(FILE_RIDER_SHAPE, "@generic_rider.shp");
    shared(FILE_RIDER_BODY_TEXTURE, "@rider_body.png");
    own(FILE_SIDE_PLATES_MODEL, "_side_plates.qm");
    own(FILE_FRONT_PLATE_MODEL, "_front_plate.qm");
    shared(FILE_RIDER_PLATE_MODEL, "@rider_plate.qm");
}

// Rider pose: origin, hands, hips, grips, foot pegs, limb lengths, then the
// drawing's pose targets (left/right elbow, knee, shoulder and foot, head).
const float POSE[POSE_FLOATS] = {
    0, 0.80838f, -0.94337f,
    -0.556f, 0.58038f, -0.65451f, 0.556f, 0.58038f, -0.65451f,
    -0.269f, -0.57089f, 0.67061f, 0.269f, -0.57089f, 0.67061f,
    -1.097f, 1.145f, 0.753f, 1.097f, 1.145f, 0.753f,
    -0.6f, -0.557f, 0.584f, 0.6f, -0.557f, 0.584f,
    0.9f, 1.15f, 1.328f, 1.701f,
    -0.9f, 0.2f, -0.3f, 0.9f, 0.2f, -0.3f,
    -0.45f, -0.6f, -0.6f, 0.45f, -0.6f, -0.6f,
    -0.7f, 1.1f, 0.1f, 0.7f, 1.1f, 0.1f,
    -0.6f, -2.0f, 0.6f, 0.6f, -2.0f, 0.6f,
    0, 1.6f, -0.1f,
};

// Geometry, suspension travel ranges, linkage and rider pose identical for every model. Mass,
// spring, damping and engine values come from fill_group afterwards and touch different fields.
void fill_shared(BikeSpec& s) {
    const float third = 0.3333333f;
    // Fields in WheelSpec order: position, ring radius, ring sphere radius, ring mass, hub radius,
    // hub mass.
    s.front_wheel = {{0, 1.09f, 1.11f}, 0.8333333f, third, 0.40625f, 0.5f, 0.15625f};
    s.rear_wheel = {{0, 1.04f, 6.0f}, 0.75f, third, 0.46875f, 0.5f, 0.3125f};
    s.frame_position = {0, 1.98f, 3.6f};
    s.frame_size = {0.8333333f, 1.6666666f, 1.6666666f};
    s.fork_upper_position = {0, 2.9f, 2.16f};
    s.fork_lower_position = {0, 1.77f, 1.59f};
    s.swingarm_position = {0, 1.34f, 4.99f};
    s.swingarm_pivot = {0, 1.6f, 4.08f};
    s.fork_tube_spacing = 0.8333333f;
    s.fork_tube_length = 3.0f;
    s.fork_travel = 1.0f;
    s.fork.preload[0] = 0, s.fork.preload[1] = 0.083333336f;
    s.fork.air_gap[0] = 0.41666666f, s.fork.air_gap[1] = 0.25f;
    s.shock.preload[0] = 0, s.shock.preload[1] = 0.33333334f;
    // Seven values in LinkageIndex order.
    static const float linkage[7] = {0.28365156f, 0.41338584f, 0.53030413f, 0.75f,
                                     0.31503919f, 0.46047905f, 0.60704893f};
    std::memcpy(s.linkage, linkage, sizeof linkage);
    s.rider_position = {0, 4.5f, 4.12f};
    s.rider_travel_direction = {0, 1.0f / 12, 1.0f / 12};
    s.rider_travel_range[0] = -2.0f / 3, s.rider_travel_range[1] = 0.5f;
    std::memcpy(s.rider_pose, POSE, sizeof POSE);
}

// Copies the group row and applies name-based exceptions on top of it.
void fill_group(const ModelRow& m, BikeSpec& s) {
    const GroupRow& g = GROUPS[m.group];
    bool heavy = m.group == HEAVY;
    bool three_fifty = std::strncmp(m.name, "350", 3) == 0;
    s.frame_mass = g.frame_mass;
    s.fork_mass = g.fork_mass;
    s.swingarm_mass = g.swingarm_mass;
    s.rider_mass = g.rider_mass;
    // 350 models take the G250 row's inertia value instead of the HEAVY one.
    s.engine_inertia = three_fifty ? 0.0068359375f : g.engine_inertia;
    s.drivetrain_stiffness = g.drivetrain_stiffness;
    s.drivetrain_damping = g.drivetrain_damping;
    for (int k = 0; k < 2; k++) s.fork.spring_rate[k] = g.fork_spring[k], s.shock.spring_rate[k] = g.shock_spring[k];
    // Values in DampingIndex order. Only the fast-rebound entry differs, and only for HEAVY.
    const float fork_damping[4] = {60, 60, heavy ? 32.0f : 30.0f, 30};
    const float shock_damping[4] = {800, 200, heavy ? 650.0f : 600.0f, 150};
    std::memcpy(s.fork.damping, fork_damping, sizeof fork_damping);
    std::memcpy(s.shock.damping, shock_damping, sizeof shock_damping);
    s.downshift_rpm = g.downshift;
    s.upshift_rpm = g.upshift;
    bool rm = std::strcmp(m.name, "rm125") == 0 || std::strcmp(m.name, "rs50rm") == 0;
    // G125 and G50 have max_rpm 12750, so these two models end up 1000 higher, in step with the
    // stretched torque curve from fill_drive.
    s.max_rpm = rm ? 13750 : g.max_rpm;
    closed_table(m.group, s.closed_torque);
}

// specs follows MODELS order; menu holds pointers to MODELS names in display order. Both point
// into static storage.
struct Catalogue {
    BikeSpec specs[BIKE_MODEL_COUNT];
    const char* menu[BIKE_MODEL_COUNT];
};

// Display order is: 450-class models by year from 2018 down to 2011, the six makes alphabetical
// within each year; then the rest list; then 250f models from 2018 down to 2007; then the tail.
// add appends only names present in MODELS, so year/make pairs with no model, such as
// "fc450(2016)", are skipped. Counted case by case, the lists name all 80 models once.
void build_menu(Catalogue& c) {
    int n = 0;
    auto add = [&](const char* name) {
        for (const ModelRow& m : MODELS)
            if (std::strcmp(m.name, name) == 0 && n < BIKE_MODEL_COUNT) c.menu[n++] = m.name;
    };
    auto by_year = [&](int from, int to, const char* const* makes, int count) {
        char name[32];
        for (int y = from; y >= to; y--)
            for (int k = 0; k < count; k++) {
                std::snprintf(name, sizeof name, "%s(%d)", makes[k], y);
                add(name);
            }
    };
    static const char* const big[] = {"450sxf", "crf450", "fc450", "kx450f", "rmz450", "yz450f"};
    static const char* const small[] = {"250sxf", "crf250", "fc250", "kx250f", "rmz250", "yz250f"};
    static const char* const rest[] = {"350sxf(2017)", "350sxf(2013)", "350sxf(2011)", "250sx(2012)",
                                       "cr250(2007)", "kx250(2006)", "rm250(2008)", "yz250(2012)"};
    static const char* const tail[] = {"yz250f_se(2006)", "125sx", "cr125", "kx125", "rm125",
                                       "yz125", "rs50cr", "rs50kx", "rs50rm", "rs50yz"};
    by_year(2018, 2011, big, 6);
    for (const char* r : rest) add(r);
    by_year(2018, 2007, small, 6);
    for (const char* t : tail) add(t);
}

// Built once, on the first call, through a function-local static; every later call returns the
// same table.
const Catalogue& catalogue() {
    static const Catalogue c = [] {
        Catalogue c{};
        for (int i = 0; i < BIKE_MODEL_COUNT; i++) {
            const ModelRow& m = MODELS[i];
            BikeSpec& s = c.specs[i];
            copy_text(s.name, sizeof s.name, m.name);
            copy_text(s.engine_class, sizeof s.engine_class, m.engine_class);
            fill_shared(s);
            fill_group(m, s);
            fill_drive(m, s);
            // Part files come last and depend only on the model row.
            fill_part_files(m, s);
        }
        build_menu(c);
        return c;
    }();
    return c;
}

}  // namespace

const BikeSpec& bike_spec(int index) {
    // Any out-of-range index falls back to model 0, "cr125".
    if (index < 0 || index >= BIKE_MODEL_COUNT) index = 0;
    return catalogue().specs[index];
}
const char* model_name(int index) { return bike_spec(index).name; }
const char* bike_menu_name(int position) {
    // Unlike bike_spec, an out-of-range position gives an empty string, not a model.
    if (position < 0 || position >= BIKE_MODEL_COUNT) return "";
    return catalogue().menu[position];
}

// A null name is treated as empty.
int find_bike_model(const char* name) {
    if (!name) name = "";
    for (int i = 0; i < BIKE_MODEL_COUNT; i++)
        if (std::strcmp(MODELS[i].name, name) == 0) return i;
    // Fallback: names containing "125" get the first model containing "125", which is "cr125" at
    // index 0. All others get the first model containing "250f", which is "kx250f(2007)" at index
    // 15, because the "crf250" names do not contain that substring.
    const char* key = std::strstr(name, "125") ? "125" : "250f";
    int found = 0;
    for (int i = 0; i < BIKE_MODEL_COUNT; i++)
        if (std::strstr(MODELS[i].name, key)) {
            found = i;
            break;
        }
    // %.20s prints at most 20 characters of each name.
    con_printf("bike info for '%.20s' not found using '%.20s' instead\n", name, MODELS[found].name);
    return found;
}

// Returned pointers are either string literals or the caller's own name, so no storage is
// allocated.
const char* map_legacy_bike_name(const char* name) {
    static const char* const legacy[][2] = {{"crf250", "crf250(2008)"},
                                            {"kx250f", "kx250f(2008)"},
                                            {"rmz250", "rmz250(2008)"},
                                            {"yz250f", "yz250f(2008)"}};
    for (const auto& l : legacy)
        if (std::strcmp(name, l[0]) == 0) return l[1];
    return name;
}
