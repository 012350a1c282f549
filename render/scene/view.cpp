// Camera and lighting maths: the projection's half-extents, the "lighting"
// and "cameras" files, and where the rider, chase and track cameras stand.
#include "render/scene/scene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace {
constexpr float PI_F = 3.14159265358979323846f;

bool finite3(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Reads "[x y z]" with any spacing. sscanf's %f also accepts inf and nan, which finite3 refuses;
// out is left untouched on failure.
bool scan_vec(const char* value, Vec3& out) {
    Vec3 v;
    if (std::sscanf(value, " [ %f %f %f ]", &v.x, &v.y, &v.z) != 3 || !finite3(v)) return false;
    out = v;
    return true;
}

// Leading blanks skipped, keyword to the next blank, value after blanks with
// trailing whitespace removed.
void split_line(const std::string& line, std::string& key, std::string& value) {
    // A blank line gives an empty key, which parse_lighting skips.
    size_t a = line.find_first_not_of(" \t");
    if (a == std::string::npos) {
        key.clear();
        value.clear();
        return;
    }
    size_t b = line.find_first_of(" \t", a);
    key = line.substr(a, b == std::string::npos ? std::string::npos : b - a);
    value.clear();
    if (b != std::string::npos) {
        size_t c = line.find_first_not_of(" \t", b);
        if (c != std::string::npos) value = line.substr(c);
    }
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
    while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.pop_back();
}
}  // namespace

// Gives the half extents of the view at distance 1, with t = tan(fov / 2). Up to 4:3 the
// horizontal extent is t; wider screens keep the 4:3 vertical extent and widen. For example, fov
// 90 at 1920 x 1080 gives 0.75 high and 1.333 wide, the same height as 800 x 600.
Projection projection_extents(int width, int height, float fov) {
    if (!std::isfinite(fov)) fov = 90;
    fov = clampf(fov, 1, 179);
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    float t = std::tan(fov * PI_F / 360);
    float aspect = float(width) / float(height);
    Projection p;
    if (aspect > 4.0f / 3.0f) {
        p.half_height = 0.75f * t;
        p.half_width = aspect * 0.75f * t;
    } else {
        p.half_width = t;
        p.half_height = t * float(height) / float(width);
    }
    return p;
}

// Reads the text line by line, and present is set even for empty text. An unknown keyword is
// logged and ends the reading, keeping what was read so far; the clamps at the end still run.
Lighting parse_lighting(const std::string& text) {
    Lighting l;
    l.present = true;
    Vec3 sun = l.sun_vector;
    std::istringstream in(text);
    std::string line, key, value;
    Flare pending;
    // Values that do not read, or are not finite numbers, keep their
    // defaults; they are counted and said once.
    int refused = 0;
    std::string first;
    // Counts each refused value and keeps the first refused line for the single message.
    auto took = [&](bool ok) {
        if (!ok && refused++ == 0) first = line;
        return ok;
    };
    while (std::getline(in, line)) {
        if (line.size() > 1023) line.resize(1023);
        split_line(line, key, value);
        if (key.empty()) continue;
        const char* v = value.c_str();
        Vec3 vec;
        float f;
        if (key == "sun_vector") {
            // A zero or unusable direction keeps the default sun.
            if (took(scan_vec(v, vec) && length_squared(vec) > 0)) sun = vec;
        } else if (key == "sun_color") {
            if (took(scan_vec(v, vec))) l.sun_color = vec;
        } else if (key == "ambient") {
            if (took(scan_vec(v, vec))) l.ambient = vec;
        } else if (key == "global_ambient") {
            if (took(scan_vec(v, vec))) l.global_ambient = vec;
        } else if (key.size() == 5 && key.compare(0, 4, "sky_") == 0 && std::strchr("neswu", key[4])) {
            static const char faces[] = "neswu";
            l.sky[size_t(std::strchr(faces, key[4]) - faces)] = value;
        } else if (key == "sky_env") {
            l.sky_env = value;
        } else if (key == "fog") {
            if (took(std::sscanf(v, " [ %f %f %f ] %f", &vec.x, &vec.y, &vec.z, &f) == 4 && finite3(vec) &&
                     std::isfinite(f))) {
                l.fog_color = vec;
                l.fog_density = f;
            }
        } else if (key == "flare_element") {
            float u, w, r, g, b, size;
            char tex[1024];
            bool read = std::sscanf(v, " [ %f %f ] [ %f %f %f ] %f %1023s", &u, &w, &r, &g, &b, &size, tex) == 7;
            bool finite = read && std::isfinite(u) && std::isfinite(w) && std::isfinite(r) && std::isfinite(g) &&
                          std::isfinite(b) && std::isfinite(size);
            if (took(finite) && pending.elements.size() < FLARE_ELEMENTS)
                pending.elements.push_back({u, w, {r, g, b}, size, tex});
        } else if (key == "flare_point" || key == "flare_vector") {
            // A vector is a direction and is normalised; a point is a position. pending is reset
            // even when the line is refused or 64 flares already exist, so its elements are then
            // lost.
            pending.at_infinity = key == "flare_vector";
            if (took(scan_vec(v, vec)) && l.flares.size() < 64) {
                pending.source = pending.at_infinity ? normalize(vec) : vec;
                l.flares.push_back(std::move(pending));
            }
            pending = Flare{};
        } else if (key == "dynamic_lighting") {
            l.dynamic_lighting = std::atoi(v);
        } else if (key == "near_plane") {
            if (took(std::sscanf(v, "%f", &f) == 1 && std::isfinite(f))) l.near_plane = f;
        } else if (key == "far_plane") {
            if (took(std::sscanf(v, "%f", &f) == 1 && std::isfinite(f))) l.far_plane = f;
        } else {
            con_printf("Error reading lighting: Unknown identifier '%.950s'\n", key.c_str());
            break;
        }
    }
    if (refused > 0)
        con_printf("lighting: %d value(s) do not read or are not finite numbers; their defaults are kept (first: "
                   "'%.200s')\n",
                   refused, first.c_str());
    // Near is held to 1/1024 through 0.875. Far is at least twice near, at least 2 and at most
    // 1048576: near 0.5 with far 1 gives far 2.
    l.near_plane = clampf(l.near_plane, 0.0009765625f, 0.875f);
    // A far plane at the near plane leaves no depth range at all.
    l.far_plane = clampf(std::fmax(l.far_plane, std::fmax(2 * l.near_plane, 2.0f)), 2, 1048576);
    l.sun_vector = normalize(sun);
    // A negative or NaN density becomes 0, which FOG's exp2 turns into a factor of 1, meaning no
    // fog.
    if (!(l.fog_density > 0)) l.fog_density = 0;
    return l;
}

// Builds an orthonormal frame: back runs from target to eye, right = world up x back, and up =
// back x right. An eye on the target falls back to back = +z, and looking straight up or down
// falls back to right = +x.
Camera look_at(Vec3 eye, Vec3 target, float fov) {
    Camera c;
    c.position = eye;
    c.fov = fov;
    Vec3 back = normalize(eye - target);
    if (length_squared(back) == 0) back = {0, 0, 1};
    Vec3 right = normalize(cross(Vec3{0, 1, 0}, back));
    if (length_squared(right) == 0) right = {1, 0, 0};
    c.back = back;
    c.right = right;
    c.up = cross(back, right);
    return c;
}

// r is three rows of four, and column k gives axis k (right, up, back). The eye sits 0.558383 h +
// 0.5 up and 0.79336953 h + 0.4 forward of p, so h = 0 gives 0.5 up and 0.4 forward. Roll turns
// right and up first, then the pitch turns up and back.
Camera person_view(Vec3 p, const float r[12], float h, float angle_degrees, float fov, float roll) {
    auto col = [&](int k) { return Vec3{r[k], r[4 + k], r[8 + k]}; };
    Vec3 local{0, 0.558383f * h + 0.5f, -0.79336953f * h - 0.4f};
    Camera c;
    c.fov = fov;
    c.position = p + col(0) * local.x + col(1) * local.y + col(2) * local.z;
    c.right = col(0);
    c.up = col(1);
    c.back = col(2);
    if (roll != 0 && std::isfinite(roll)) {
        // Turning the right axis up by `roll` lifts a dipped right side.
        Vec3 right = c.right * std::cos(roll) + c.up * std::sin(roll);
        c.up = c.up * std::cos(roll) - c.right * std::sin(roll);
        c.right = right;
    }
    float a = angle_degrees * PI_F / 180;
    if (a != 0) {
        // Pitching down turns the backward axis towards up.
        Vec3 up = c.up * std::cos(a) - c.back * std::sin(a);
        Vec3 back = c.back * std::cos(a) + c.up * std::sin(a);
        c.up = up;
        c.back = back;
    }
    return c;
}

// Eases applied toward the roll that would level the right axis, at most 45 degrees, and only when
// gimbal exceeds 0.5. The rate per second is keep cubed times 100 plus 5: gimbal 0 gives 105, 50
// gives 17.5 and 100 gives 5. At 1/60 s with gimbal 50 it closes 29% of the gap, and steps are
// capped at 0.125 s.
float level_person_roll(const float r[12], float gimbal, float seconds, float& applied) {
    Vec3 right{r[0], r[4], r[8]}, forward{-r[2], -r[6], -r[10]};
    // forward x up is horizontal; it nears zero when looking straight up or down, which the 1e-6
    // check catches.
    Vec3 level_right = cross(forward, Vec3{0, 1, 0});
    float wanted = 0;
    if (gimbal > 0.5f && length_squared(level_right) > 1e-6f) {
        // The angle of the right axis below the horizontal, about the view.
        level_right = normalize(level_right);
        float roll = std::atan2(-right.y, dot(right, level_right));
        wanted = std::clamp(roll, -0.7853982f, 0.7853982f);
    }
    if (!std::isfinite(applied)) applied = 0;
    float keep = 1 - std::clamp(gimbal, 0.0f, 100.0f) * 0.01f;
    float rate = keep * keep * keep * 100 + 5;
    float step = std::clamp(std::isfinite(seconds) ? seconds : 0.0f, 0.0f, 0.125f);
    applied += (wanted - applied) * std::fmin(rate * step, 1.0f);
    return applied;
}

Camera chase_view(Vec3 centre, float yaw, const ChaseOrbit& o, const std::function<float(float, float)>& ground,
                  float fov) {
    float a = yaw + o.angle;
    // With yaw plus orbit angle at 0, the eye sits distance along +z from centre and height above
    // it.
    Vec3 eye = centre + Vec3{-std::sin(a) * o.distance, o.height, std::cos(a) * o.distance};
    // When a ground callback is given, the eye is kept at least 5 above the ground beneath it.
    if (ground) eye.y = std::fmax(eye.y, ground(eye.x, eye.z) + 5);
    return look_at(eye, centre, fov);
}

// Gives the depth along backward in 1/1024 units, offset by 2^24 so that values above -16384 stay
// positive: -2 gives 16775168. Zero, negative and NaN keys give 0, and keys past 2^32 - 1
// saturate.
uint32_t sprite_depth_key(Vec3 position, Vec3 backward) {
    double k = std::floor(double(dot(position, backward)) * 1024 + 16777216);
    if (!(k > 0)) return 0;
    return k >= 4294967295.0 ? 4294967295u : uint32_t(k);
}
