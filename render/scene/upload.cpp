// Texture upload preparation: power-of-two resampling, reduction by halving,
// the initial ground checkerboard greys, and the rule for names read from
// track data.
#include "render/scene/scene.h"

#include <algorithm>
#include <cstring>

#include "image/image.h"

// v & (v - 1) clears the lowest set bit, so it is zero only when v has a single bit set; v > 0
// keeps out 0 and negatives.
bool is_power_of_two(int v) { return v > 0 && (v & (v - 1)) == 0; }

// 300 gives 512, and a v of 1 or less gives 1; the 1 << 24 cap keeps p from overflowing, so any
// larger v gets 16777216.
int next_power_of_two(int v) {
    int p = 1;
    while (p < v && p < (1 << 24)) p <<= 1;
    return p;
}

// Pictures with no size or channels pass here and are then refused by resample_power_of_two. For
// example, 300 x 200 with 3 channels is checked as 512 x 256 x 3 = 393216 bytes, in 64 bits.
bool resampled_size_allowed(const Picture& p) {
    if (p.width <= 0 || p.height <= 0 || p.channels <= 0) return true;
    const ImageLimits& lim = image_limits();
    int64_t w = next_power_of_two(p.width), h = next_power_of_two(p.height);
    if (w > lim.max_side || h > lim.max_side) return false;
    return uint64_t(w) * uint64_t(h) * uint64_t(p.channels) <= lim.max_bytes;
}

// Stretches by nearest neighbour and returns true only when the pixels were replaced. A height of
// 3 stretched to 4 reads source rows 0, 0, 1, 2.
bool resample_power_of_two(Picture& p) {
    if (p.width <= 0 || p.height <= 0 || p.channels <= 0) return false;
    if (!resampled_size_allowed(p)) return false;
    if (is_power_of_two(p.width) && is_power_of_two(p.height)) return false;
    int w = next_power_of_two(p.width), h = next_power_of_two(p.height), c = p.channels;
    std::vector<uint8_t> out(size_t(w) * size_t(h) * size_t(c));
    for (int y = 0; y < h; y++) {
        int sy = int(int64_t(y) * p.height / h);
        for (int x = 0; x < w; x++) {
            int sx = int(int64_t(x) * p.width / w);
            const uint8_t* s = &p.pixels[(size_t(sy) * size_t(p.width) + size_t(sx)) * size_t(c)];
            std::copy(s, s + c, &out[(size_t(y) * size_t(w) + size_t(x)) * size_t(c)]);
        }
    }
    p.width = w;
    p.height = h;
    p.pixels = std::move(out);
    return true;
}

// The levels are stacked top to bottom, each one halved on both sides (never below 1), down to 1 x
// 1. Width 4 and height 7 give H = 4, since 4 + 2 + 1 = 7. chain and base_height change only on
// success.
bool custom_mip_chain(const Picture& file, int& base_height, std::vector<uint8_t>& chain) {
    const int W = file.width, T = file.height, c = file.channels;
    if (W <= 0 || T <= 0 || c <= 0 || !is_power_of_two(W)) return false;
    // The base height H whose halving levels (down to 1 x 1 with the width)
    // stack up to the file's height exactly.
    auto stacked = [W](int64_t H) {
        int64_t sum = 0;
        for (int64_t w = W, h = H;; w = std::max<int64_t>(1, w / 2), h = std::max<int64_t>(1, h / 2)) {
            sum += h;
            if (w == 1 && h == 1) return sum;
        }
    };
    int H = 0;
    for (int64_t h = 1; h <= T; h *= 2)
        if (stacked(h) == T) H = int(h);
    if (H == 0) return false;
    chain.clear();
    int row = 0;
    for (int w = W, h = H;; w = std::max(1, w / 2), h = std::max(1, h / 2)) {
        for (int y = 0; y < h; y++) {
            // In the file each row is W wide; only the first w pixels of each row go into chain,
            // so the levels end up packed back to back.
            const uint8_t* src = &file.pixels[size_t(row + y) * size_t(W) * size_t(c)];
            chain.insert(chain.end(), src, src + size_t(w) * size_t(c));
        }
        row += h;
        if (w == 1 && h == 1) break;
    }
    base_height = H;
    return true;
}

// 1024 x 256 with reduction 3 gives 1, because a second halving would make 256 x 64, which is
// below 128.
int reduction_steps(int width, int height, int reduction) {
    int steps = 0;
    while (steps < reduction && (width >> (steps + 1)) >= 128 && (height >> (steps + 1)) >= 128) steps++;
    return steps;
}

// Averages each 2 x 2 block per channel, rounding down, and an odd side drops its last row or
// column. A side of 1 stays 1 and its missing neighbour is skipped, so 3 x 1 becomes the mean of
// pixels 0 and 1.
void halve_picture(Picture& p, int steps) {
    int c = p.channels;
    for (int s = 0; s < steps && (p.width > 1 || p.height > 1); s++) {
        int w = std::max(1, p.width / 2), h = std::max(1, p.height / 2);
        std::vector<uint8_t> out(size_t(w) * size_t(h) * size_t(c));
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                for (int k = 0; k < c; k++) {
                    int sum = 0, count = 0;
                    for (int dy = 0; dy < 2; dy++)
                        for (int dx = 0; dx < 2; dx++) {
                            int sx = std::min(2 * x + dx, p.width - 1), sy = std::min(2 * y + dy, p.height - 1);
                            if ((dx && p.width == 1) || (dy && p.height == 1)) continue;
                            sum += p.pixels[(size_t(sy) * size_t(p.width) + size_t(sx)) * size_t(c) + size_t(k)];
                            count++;
                        }
                    out[(size_t(y) * size_t(w) + size_t(x)) * size_t(c) + size_t(k)] = uint8_t(sum / count);
                }
        p.width = w;
        p.height = h;
        p.pixels = std::move(out);
    }
}

// Ring 0 gives 255, 1 gives 212, 2 gives 170 and 6 gives 0; integer division truncates.
int checkerboard_grey(int ring_level) { return (1530 - 255 * ring_level) / 6; }

// After one leading '@' is dropped, a name is refused when it is empty, starts with a slash or
// backslash, has ':' as its second character, or has any component that is exactly "..". So
// "a/../b" fails and "a/..b" passes.
bool safe_data_name(const std::string& name) {
    std::string n = name;
    if (!n.empty() && n[0] == '@') n.erase(0, 1);
    if (n.empty() || n[0] == '/' || n[0] == '\\') return false;
    if (n.size() > 1 && n[1] == ':') return false;
    size_t at = 0;
    while (at <= n.size()) {
        size_t end = n.find_first_of("/\\", at);
        if (end == std::string::npos) end = n.size();
        if (n.compare(at, end - at, "..") == 0 && end - at == 2) return false;
        at = end + 1;
    }
    return true;
}

// Matches whole words in a space-separated list: "pg" inside "png jpg" is rejected because no
// space comes before it. A null, empty or spaced name never matches.
bool extension_listed(const std::string& list, const char* name) {
    size_t len = name ? std::strlen(name) : 0;
    if (!len || std::strchr(name, ' ')) return false;
    for (size_t at = list.find(name); at != std::string::npos; at = list.find(name, at + 1)) {
        bool starts = at == 0 || list[at - 1] == ' ';
        bool ends = at + len == list.size() || list[at + len] == ' ';
        if (starts && ends) return true;
    }
    return false;
}
