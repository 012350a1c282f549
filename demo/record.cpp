// The 39-byte rider-state record (and the 26-byte one of version-4 files):
// encoding, decoding and blending. Multi-byte fields are little-endian.
#include "demo/demo.h"

#include <algorithm>
#include <cmath>

namespace {

// The top of a 24-bit field; positions are stored as fractions of it.
constexpr double U24 = 16777215.0;
constexpr double PI = M_PI;
// Decoding divides a stored 16-bit offset by this and subtracts 16, so 0 reads as -16 ft, 65535 as
// +16 ft and 32768 as about +0.0002 ft.
constexpr double OFFSET_SCALE = 65535.0 / 32.0;  // rider offsets over -16 .. 16 ft

// Byte offsets of the 39-byte layout.
enum {
    // Three 3-byte positions, two quaternions of four 16-bit parts (8 bytes each), single bytes
    // for angles and status, three 16-bit rider offsets and a 16-bit engine speed; together they
    // fill bytes 0 to 38.
    AT_X = 0, AT_Y = 3, AT_Z = 6, AT_FRAME_Q = 9, AT_STEER = 17, AT_SWINGARM = 18, AT_FORK = 19,
    AT_OFFSET = 20, AT_RIDER_Q = 26, AT_FRONT = 34, AT_REAR = 35, AT_STATUS = 36, AT_RPM = 37,
};
// The version-4 layout from byte 20 on.
enum { OLD_TRAVEL = 20, OLD_FRONT = 21, OLD_REAR = 22, OLD_STATUS = 23, OLD_RPM = 24 };

// nearest(v) = floor(v + 0.5) of v already inside 0 .. top; a value that is
// not a number takes the lower end.
uint32_t nearest(double v, double top) {
    // The negated test also catches NaN, which fails every comparison.
    if (!(v >= 0)) return 0;
    if (v > top) v = top;
    return uint32_t(std::floor(v + 0.5));
}
// Fraction of a range: lo .. hi onto 0 .. 1, clamped; 0 for an empty range.
double fraction(double v, double lo, double hi) {
    if (!(hi > lo) || !(v >= lo)) return 0;  // also NaN
    return v >= hi ? 1 : (v - lo) / (hi - lo);
}

void put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put24(uint8_t* p, uint32_t v) {
    put16(p, v);
    p[2] = uint8_t(v >> 16);
}
uint32_t get16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t get24(const uint8_t* p) { return get16(p) | uint32_t(p[2]) << 16; }

void put_quat(uint8_t* p, Quat q) {
    const float c[4] = {q.w, q.x, q.y, q.z};
    // Each part, w first, maps from -1 .. 1 onto 0 .. 65535: 0 gives 0.5 * 65535 = 32767.5, stored
    // as 32768.
    for (int i = 0; i < 4; i++) put16(p + 2 * i, nearest(fraction(c[i], -1, 1) * 65535, 65535));
}
Quat get_quat(const uint8_t* p) {
    float c[4];
    for (int i = 0; i < 4; i++) c[i] = float(double(get16(p + 2 * i)) / 65535 * 2 - 1);
    // Rounding each part leaves the length a little off 1, so it is normalised again.
    return quat_normalize({c[0], c[1], c[2], c[3]});
}

// Maps -half .. half onto 0 .. 255: a steering of 0 with half = PI/4 gives 127.5, stored as 128.
uint8_t angle_byte(float a, double half) { return uint8_t(nearest(fraction(a, -half, half) * 255, 255)); }
float byte_angle(uint8_t b, double half) { return float(double(b) / 255 * 2 * half - half); }

uint8_t status_byte(const RecordedState& s) {
    // Low three bits hold the gear (0 to 6) or 7 for a crash; bit 3 is dab; the high nibble is the
    // throttle level, or the crash level when crashed.
    if (s.crashed) return uint8_t(7 | std::clamp(s.crash_level, 0, 15) << 4);
    int gear = std::clamp(s.gear, 0, 6);
    return uint8_t(gear | (s.dab ? 8 : 0) | std::clamp(s.throttle_level, 0, 15) << 4);
}
// On a crash the gear, dab and throttle fields are left as they were in s.
void read_status(uint8_t b, RecordedState& s) {
    s.crashed = (b & 7) == 7;
    if (s.crashed) {
        s.crash_level = b >> 4;
        return;
    }
    s.gear = b & 7;
    s.dab = (b & 8) != 0;
    s.throttle_level = b >> 4;
}

float decode_rpm(const uint8_t* p) { return float(double(get16(p)) / 65535 * 32768); }

// Bytes 0-8 (positions), 20-25 (rider offsets) and 37-38 (engine speed) are
// linear in their normalised values.
void blend_linear(const uint8_t* a, const uint8_t* b, double f, uint8_t* out, int at, int width) {
    // Width 3 is a 24-bit field, any other width a 16-bit one; the result is clamped to the
    // field's range, so an f outside 0 .. 1 cannot overflow it.
    double top = width == 3 ? U24 : 65535;
    double va = width == 3 ? get24(a + at) : get16(a + at);
    double vb = width == 3 ? get24(b + at) : get16(b + at);
    double v = std::clamp((va + (vb - va) * f) / top, 0.0, 1.0);
    uint32_t q = nearest(v * top, top);
    width == 3 ? put24(out + at, q) : put16(out + at, q);
}

// Wheel angles as fractions of a turn, the forward way round unless that is
// more than 7/8 of a turn.
uint8_t blend_wheel(uint8_t a, uint8_t b, double f) {
    double fa = a / 255.0, fb = b / 255.0;
    // With a = 250 and b = 5 (about 0.98 and 0.02 of a turn), a becomes -0.02, so a half blend
    // gives 0 and the wheel goes forward across the wrap.
    if (fa - 0.125 > fb) fa -= 1;
    // With a = 5 and b = 250, b becomes -0.02 and the blend goes back the short way.
    if (fb > fa + 0.875) fb -= 1;
    double v = fa + (fb - fa) * f;
    v -= std::floor(v);
    // floor wraps v into 0 .. 1; NaN takes 0.
    if (!(v >= 0 && v < 1)) v = 0;
    return uint8_t(nearest(v * 255, 255));
}

// Raw parts without normalising, since blend_quat normalises after mixing.
Quat quat_at(const uint8_t* p) {
    return {float(get16(p)) / 65535 * 2 - 1, float(get16(p + 2)) / 65535 * 2 - 1, float(get16(p + 4)) / 65535 * 2 - 1,
            float(get16(p + 6)) / 65535 * 2 - 1};
}
void blend_quat(const uint8_t* a, const uint8_t* b, float f, uint8_t* out) {
    Quat qa = quat_at(a), qb = quat_at(b);
    // q and -q are the same rotation; flipping one when the dot is negative blends along the
    // shorter arc.
    if (quat_dot(qa, qb) < 0) qa = {-qa.w, -qa.x, -qa.y, -qa.z};
    Quat q{qa.w + (qb.w - qa.w) * f, qa.x + (qb.x - qa.x) * f, qa.y + (qb.y - qa.y) * f, qa.z + (qb.z - qa.z) * f};
    put_quat(out, quat_normalize(q));
}

}  // namespace

int record_bytes(int version) { return version == 4 ? OLD_RECORD_BYTES : STATE_RECORD_BYTES; }

void encode_state(const RecordedState& s, const BikeSpec& spec, const RecordFrame& f, uint8_t out[STATE_RECORD_BYTES]) {
    double e = f.extent;
    // x and z are fractions of 0 .. extent, y of lowest .. lowest + extent; values outside clamp
    // to the ends.
    put24(out + AT_X, nearest(fraction(s.frame_position.x, 0, e) * U24, U24));
    put24(out + AT_Y, nearest(fraction(s.frame_position.y, f.lowest, f.lowest + e) * U24, U24));
    put24(out + AT_Z, nearest(fraction(s.frame_position.z, 0, e) * U24, U24));
    put_quat(out + AT_FRAME_Q, s.frame_orientation);
    out[AT_STEER] = angle_byte(s.steering, PI / 4);
    double m = spec.linkage[LINK_MAX_ANGLE], t = spec.fork_travel;
    // The low bit of the swingarm and fork bytes is cleared here and masked again on decoding and
    // blending.
    out[AT_SWINGARM] = uint8_t(nearest(fraction(s.swingarm, -m, 0) * 255, 255)) & 0xfe;
    out[AT_FORK] = uint8_t(nearest(fraction(s.fork, -t, 0) * 255, 255)) & 0xfe;
    const float d[3] = {s.rider_offset.x, s.rider_offset.y, s.rider_offset.z};
    for (int i = 0; i < 3; i++) put16(out + AT_OFFSET + 2 * i, nearest(fraction(d[i], -16, 16) * 65535, 65535));
    put_quat(out + AT_RIDER_Q, s.rider_orientation);
    out[AT_FRONT] = angle_byte(s.front_wheel, PI);
    out[AT_REAR] = angle_byte(s.rear_wheel, PI);
    out[AT_STATUS] = status_byte(s);
    put16(out + AT_RPM, nearest(fraction(s.rpm, 0, 32768) * 65535, 65535));
}

RecordedState decode_state(const uint8_t* p, int version, const BikeSpec& spec, const RecordFrame& f) {
    RecordedState s;
    double e = f.extent;
    s.frame_position = {float(get24(p + AT_X) / U24 * e), float(f.lowest + get24(p + AT_Y) / U24 * e),
                        float(get24(p + AT_Z) / U24 * e)};
    s.frame_orientation = get_quat(p + AT_FRAME_Q);
    s.steering = byte_angle(p[AT_STEER], PI / 4);
    double m = spec.linkage[LINK_MAX_ANGLE], t = spec.fork_travel;
    s.swingarm = float((p[AT_SWINGARM] & 0xfe) / 255.0 * m - m);
    s.fork = float((p[AT_FORK] & 0xfe) / 255.0 * t - t);
    // Version 4 records carry rider travel instead of offsets and a rider orientation, so the
    // rider takes the frame's orientation and the offset is not set.
    if (version == 4) {
        s.rider_on_travel = true;
        s.rider_travel = p[OLD_TRAVEL] / 255.0f;
        s.rider_orientation = s.frame_orientation;
        s.front_wheel = byte_angle(p[OLD_FRONT], PI);
        s.rear_wheel = byte_angle(p[OLD_REAR], PI);
        read_status(p[OLD_STATUS], s);
        s.rpm = decode_rpm(p + OLD_RPM);
        return s;
    }
    for (int i = 0; i < 3; i++) {
        float v = float(get16(p + AT_OFFSET + 2 * i) / OFFSET_SCALE - 16);
        (i == 0 ? s.rider_offset.x : i == 1 ? s.rider_offset.y : s.rider_offset.z) = v;
    }
    s.rider_orientation = get_quat(p + AT_RIDER_Q);
    s.front_wheel = byte_angle(p[AT_FRONT], PI);
    s.rear_wheel = byte_angle(p[AT_REAR], PI);
    read_status(p[AT_STATUS], s);
    s.rpm = decode_rpm(p + AT_RPM);
    return s;
}

void blend_states(const uint8_t* a, const uint8_t* b, float f, uint8_t out[STATE_RECORD_BYTES]) {
    // A non-finite factor is taken as 0, giving a's values.
    double fd = std::isfinite(f) ? f : 0;
    for (int at : {AT_X, AT_Y, AT_Z}) blend_linear(a, b, fd, out, at, 3);
    for (int i = 0; i < 3; i++) blend_linear(a, b, fd, out, AT_OFFSET + 2 * i, 2);
    blend_linear(a, b, fd, out, AT_RPM, 2);
    blend_quat(a + AT_FRAME_Q, b + AT_FRAME_Q, float(fd), out + AT_FRAME_Q);
    blend_quat(a + AT_RIDER_Q, b + AT_RIDER_Q, float(fd), out + AT_RIDER_Q);
    for (int at : {AT_STEER, AT_SWINGARM, AT_FORK}) {
        // These three are blended on their stored bytes, with no wrap: a steering byte goes
        // straight from one value to the other.
        double v = a[at] + (double(b[at]) - a[at]) * fd;
        out[at] = uint8_t(nearest(v, 255));
    }
    out[AT_SWINGARM] &= 0xfe;
    out[AT_FORK] &= 0xfe;
    out[AT_FRONT] = blend_wheel(a[AT_FRONT], b[AT_FRONT], fd);
    out[AT_REAR] = blend_wheel(a[AT_REAR], b[AT_REAR], fd);
    // Status bits have no midpoint, so the blend keeps a's byte.
    out[AT_STATUS] = a[AT_STATUS];
}
