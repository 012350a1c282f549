// The camera keyframe list and its file.
#include "ui/layout/ui_layout.h"

#include <algorithm>
#include <cmath>

void add_keyframe(KeyframeList& keys, const Keyframe& k) {
    // The list stays sorted by tic: a keyframe at an existing tic replaces it, otherwise it goes
    // before the first later keyframe.
    auto at = std::find_if(keys.begin(), keys.end(), [&](const Keyframe& e) { return e.tic >= k.tic; });
    if (at != keys.end() && at->tic == k.tic) {
        *at = k;
        return;
    }
    keys.insert(at, k);
}

void delete_keyframe(KeyframeList& keys, int tic) {
    // With fewer than two keyframes the list is emptied whatever the tic.
    if (keys.size() < 2) {
        keys.clear();
        return;
    }
    auto at = std::find_if(keys.begin(), keys.end(), [&](const Keyframe& e) { return e.tic > tic; });
    // This removes the first keyframe after tic, or the last one if none is later. For example,
    // with tics 0, 50 and 100, tic 50 removes 100.
    keys.erase(at == keys.end() ? keys.end() - 1 : at);
}

std::string format_keyframes(const KeyframeList& keys) {
    std::string out;
    for (const Keyframe& k : keys) {
        char line[512];
        // The nine fields are written in the order parse_keyframes reads them back.
        std::snprintf(line, sizeof line, "%.4f %.4f %.4f %.4f %.4f %.4f %.4f %.2f %d\n", k.position.x, k.position.y,
                      k.position.z, k.rotation.w, k.rotation.x, k.rotation.y, k.rotation.z, k.fov, k.tic);
        out += line;
    }
    return out;
}

std::optional<KeyframeList> parse_keyframes(const std::string& text) {
    KeyframeList keys;
    DataFile* f = open_memory_data_file(text.data(), text.size());
    if (!f) return std::nullopt;
    char line[1024];
    bool ok = true;
    while (ok && read_data_line(f, line, sizeof line)) {
        std::string s = line;
        // Blank lines are skipped and are not an error.
        if (s.find_first_not_of(" \t\r\n") == std::string::npos) continue;
        // Each line is opened as its own memory file so the scan cannot read into the next line.
        DataFile* l = open_memory_data_file(s.data(), s.size());
        Keyframe k;
        int n = l ? scan_data_file(l, "%f %f %f %f %f %f %f %f %d", &k.position.x, &k.position.y, &k.position.z,
                                   &k.rotation.w, &k.rotation.x, &k.rotation.y, &k.rotation.z, &k.fov, &k.tic)
                  : 0;
        if (l) close_data_file(l);
        float v[8] = {k.position.x, k.position.y, k.position.z, k.rotation.w, k.rotation.x, k.rotation.y, k.rotation.z,
                      k.fov};
        // All nine fields must scan and the eight floats must be finite. The first bad line ends
        // the loop, and the whole parse returns nullopt.
        ok = n == 9 && std::all_of(v, v + 8, [](float x) { return std::isfinite(x); });
        if (ok) keys.push_back(k);
    }
    close_data_file(f);
    if (!ok) return std::nullopt;
    // A stable sort keeps keyframes with equal tics in file order.
    std::stable_sort(keys.begin(), keys.end(), [](const Keyframe& a, const Keyframe& b) { return a.tic < b.tic; });
    return keys;
}

namespace {
struct Pose {
    float v[7];  // position, then the quaternion (w, x, y, z)
};
Pose pose_of(const Keyframe& k) {
    return {{k.position.x, k.position.y, k.position.z, k.rotation.w, k.rotation.x, k.rotation.y, k.rotation.z}};
}
// Keyframe i brought into the quaternion hemisphere of `near`.
Pose pose_near(const Keyframe& k, const Pose& near) {
    Pose p = pose_of(k);
    float d = 0;
    // The sign of the dot product tells whether the two quaternions lie in opposite hemispheres. q
    // and −q are the same rotation, so flipping makes the blend take the shorter way.
    for (int c = 3; c < 7; c++) d += p.v[c] * near.v[c];
    if (d < 0)
        for (int c = 3; c < 7; c++) p.v[c] = -p.v[c];
    return p;
}
// The tangent at keyframe i for a segment lasting `span` tics: the mean of
// its neighbouring segments, each rescaled to that duration; a segment of no
// duration counts as missing.
void tangent(const KeyframeList& keys, size_t i, const Pose& at, double span, float out[7]) {
    int n = 0;
    for (int c = 0; c < 7; c++) out[c] = 0;
    auto add = [&](size_t a, size_t b) {  // the segment from keyframe a to b
        double d = double(keys[b].tic) - double(keys[a].tic);
        if (!(d > 0)) return;
        // Keyframe i uses the caller's pose as given, so its own hemisphere choice is kept.
        Pose pa = a == i ? at : pose_near(keys[a], at), pb = b == i ? at : pose_near(keys[b], at);
        // Each segment's change is scaled from d tics to span tics.
        for (int c = 0; c < 7; c++) out[c] += float(double(pb.v[c] - pa.v[c]) * span / d);
        n++;
    };
    if (i > 0) add(i - 1, i);
    if (i + 1 < keys.size()) add(i, i + 1);
    // With no usable neighbour the tangent stays zero.
    if (n > 1)
        for (int c = 0; c < 7; c++) out[c] /= float(n);
}
Camera camera_of(const float v[7], float fov) {
    // The quaternion is normalised because blending its components leaves it off unit length.
    Quat q = quat_normalize({v[3], v[4], v[5], v[6]});
    Camera c;
    c.position = {v[0], v[1], v[2]};
    c.right = quat_rotate(q, {1, 0, 0});
    c.up = quat_rotate(q, {0, 1, 0});
    c.back = quat_rotate(q, {0, 0, 1});
    c.fov = fov;
    return c;
}
}  // namespace

Camera keyframe_camera(const KeyframeList& keys, double tic) {
    if (keys.empty()) return Camera{};
    size_t k = 0;
    while (k < keys.size() && !(double(keys[k].tic) > tic)) k++;
    // Before the first keyframe or at and after the last one, the camera holds that keyframe's
    // pose.
    if (k == 0 || k == keys.size()) {
        const Keyframe& at = keys[k == 0 ? 0 : keys.size() - 1];
        return camera_of(pose_of(at).v, at.fov);
    }
    const Keyframe &a = keys[k - 1], &b = keys[k];
    double span = double(b.tic) - double(a.tic);
    float f = span > 0 ? float(std::clamp((tic - double(a.tic)) / span, 0.0, 1.0)) : 1.0f;
    // p1 is put in p0's hemisphere so the blend turns the short way.
    Pose p0 = pose_of(a), p1 = pose_near(b, p0);
    float m0[7], m1[7];
    tangent(keys, k - 1, p0, span, m0);
    tangent(keys, k, p1, span, m1);
    float f2 = f * f, f3 = f2 * f;
    // These are the cubic Hermite basis weights. For example, tics 0 and 100 at tic 25 give f =
    // 0.25, h00 = 0.84375 and h01 = 0.15625.
    float h00 = 2 * f3 - 3 * f2 + 1, h10 = f3 - 2 * f2 + f, h01 = -2 * f3 + 3 * f2, h11 = f3 - f2;
    float v[7];
    for (int c = 0; c < 7; c++) v[c] = h00 * p0.v[c] + h10 * m0[c] + h01 * p1.v[c] + h11 * m1[c];
    // The field of view is blended linearly.
    return camera_of(v, a.fov + (b.fov - a.fov) * f);
}
