// The camera keyframe list and its file.
#include "ui/layout/ui_layout.h"

#include <algorithm>
#include <cmath>

void add_keyframe(KeyframeList& keys, const Keyframe& k) {
    auto at = std::find_if(keys.begin(), keys.end(), [&](const Keyframe& e) { return e.tic >= k.tic; });
    if (at != keys.end() && at->tic == k.tic) {
        *at = k;
        return;
    }
    keys.insert(at, k);
}

void delete_keyframe(KeyframeList& keys, int tic) {
    if (keys.size() < 2) {
        keys.clear();
        return;
    }
    auto at = std::find_if(keys.begin(), keys.end(), [&](const Keyframe& e) { return e.tic > tic; });
    keys.erase(at == keys.end() ? keys.end() - 1 : at);
}

std::string format_keyframes(const KeyframeList& keys) {
    std::string out;
    for (const Keyframe& k : keys) {
        char line[512];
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
        if (s.find_first_not_of(" \t\r\n") == std::string::npos) continue;
        DataFile* l = open_memory_data_file(s.data(), s.size());
        Keyframe k;
        int n = l ? scan_data_file(l, "%f %f %f %f %f %f %f %f %d", &k.position.x, &k.position.y, &k.position.z,
                                   &k.rotation.w, &k.rotation.x, &k.rotation.y, &k.rotation.z, &k.fov, &k.tic)
                  : 0;
        if (l) close_data_file(l);
        float v[8] = {k.position.x, k.position.y, k.position.z, k.rotation.w, k.rotation.x, k.rotation.y, k.rotation.z,
                      k.fov};
        ok = n == 9 && std::all_of(v, v + 8, [](float x) { return std::isfinite(x); });
        if (ok) keys.push_back(k);
    }
    close_data_file(f);
    if (!ok) return std::nullopt;
    std::stable_sort(keys.begin(), keys.end(), [](const Keyframe& a, const Keyframe& b) { return a.tic < b.tic; });
    return keys;
}
