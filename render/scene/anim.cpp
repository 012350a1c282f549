// The ".seq" animation reader, the frame shown at a tic, and custom frames.
#include "render/scene/anim.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/common.h"
#include "image/image.h"
#include "render/scene/scene.h"

namespace {

// Matches the six characters C's isspace takes in the "C" locale, so tokens split the way a
// scanf-style reader would split them.
bool white(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// A cursor over bytes that need not end in a NUL: at only grows and every loop stops at size, so
// at never passes size and left() cannot wrap.
struct Reader {
    const uint8_t* data;
    size_t size, at = 0;

    void skip_white() {
        while (at < size && white(data[at])) at++;
    }
    size_t left() const { return size - at; }
    // A decimal int as "%d" reads it; false at the end, on no digits or
    // outside the int range.
    bool integer(int& v) {
        skip_white();
        size_t p = at;
        // Only '-' negates; a leading '+' is skipped and then counts for nothing.
        bool negative = p < size && data[p] == '-';
        if (p < size && (data[p] == '-' || data[p] == '+')) p++;
        if (p >= size || data[p] < '0' || data[p] > '9') return false;
        int64_t n = 0;
        for (; p < size && data[p] >= '0' && data[p] <= '9'; p++) {
            n = n * 10 + (data[p] - '0');
            // Letting n reach max + 1 admits "-2147483648", whose magnitude is one past int's
            // maximum, while still stopping long digit runs before int64 could overflow;
            // "2147483648" passes here and is refused once the sign is applied.
            if (n > int64_t(std::numeric_limits<int>::max()) + 1) return false;
        }
        n = negative ? -n : n;
        if (n > std::numeric_limits<int>::max()) return false;
        v = int(n);
        // The cursor moves past the digits only on success; on failure just the leading whitespace
        // has been consumed.
        at = p;
        return true;
    }
    // Returns an empty string at the end of the data, which no keyword comparison matches.
    std::string token() {
        skip_white();
        size_t p = at;
        while (at < size && !white(data[at])) at++;
        return std::string(reinterpret_cast<const char*>(data + p), at - p);
    }
    // The next non-empty line, trimmed.
    std::string line() {
        // Skipping whitespace first also passes over blank lines, and the newline that ends this
        // line stays for the next read to skip.
        skip_white();
        size_t p = at;
        while (at < size && data[at] != '\n' && data[at] != '\r') at++;
        size_t e = at;
        while (e > p && white(data[e - 1])) e--;
        return std::string(reinterpret_cast<const char*>(data + p), e - p);
    }
};

// Prints and returns false so a caller can write return fail(...) in one step.
bool fail(const char* message) {
    con_print(message);
    return false;
}

// The smallest bytes a sequence entry ("0 ") and a frame ("PNG a ") take.
constexpr size_t MIN_ENTRY_BYTES = 2, MIN_FRAME_BYTES = 6;

// Reads frame f into `frame` (3 or 4 bytes per pixel, no chain yet).
bool read_frame(Reader& r, int f, const AnimationPngReader& read_png, Image& frame, bool& max_alpha) {
    r.skip_white();
    if (r.left() == 0) return fail("EOF while reading .seq\n");
    // The decoder reads the "Q6"/"Q7" header itself, so it is handed the bytes from the token's
    // start and reports how many it took.
    size_t start = r.at;
    std::string token = r.token();
    max_alpha = false;
    if (token == "Q6" || token == "Q7") {
        Image img;
        size_t used = 0;
        if (!decode_q_image(r.data + start, r.size - start, img, &used)) return fail("EOF while reading .seq\n");
        r.at = start + used;
        frame = image_to_rgb8(img, 4);
        if (token == "Q6")
            for (size_t p = 3; p < frame.pixels.size(); p += 4) frame.pixels[p] = 0;
        return true;
    }
    if (token == "PNG") {
        std::string name = r.line();
        Image img;
        // An empty name, a name safe_data_name refuses, no reader, or a failed read all give the
        // same console message.
        if (name.empty() || !safe_data_name(name) || !read_png || !read_png(name, img)) {
            con_printf("Can't read %.900s\n", name.c_str());
            return false;
        }
        // Frames with alpha (2 or 4 channels) become 4 bytes per pixel, the rest 3.
        frame = image_to_rgb8(img, img.channels == 2 || img.channels == 4 ? 4 : 3);
        // The tag is looked up in the PNG's info text and later handed to build_mip_chain for this
        // frame.
        max_alpha = image_info_has(img.info, "[mip_max_alpha]");
        return true;
    }
    con_printf("Error reading .seq frame %d\n", f);
    return false;
}

}  // namespace

bool parse_animation(const uint8_t* data, size_t size, const std::string& name, const AnimationPngReader& read_png,
                     Animation& out) {
    // Cleared first, so on any refusal the caller holds an empty animation rather than a half-read
    // one.
    out = Animation{};
    Reader r{data, size};
    if (r.token() != "ANIM1") return false;
    int s = 0, f = 0, step = 0, loop = 0;
    // step and loop may be any int; only the sequence and frame counts must be positive.
    if (!r.integer(s) || !r.integer(f) || !r.integer(step) || !r.integer(loop) || s <= 0 || f <= 0)
        return fail("EOF while reading .seq\n");
    // Counts the rest of the file cannot hold are refused before anything
    // is allocated for them.
    if (size_t(s) > r.left() / MIN_ENTRY_BYTES || size_t(f) > r.left() / MIN_FRAME_BYTES ||
        size_t(s) * MIN_ENTRY_BYTES + size_t(f) * MIN_FRAME_BYTES > r.left() + 2)
        return fail("EOF while reading .seq\n");
    Animation a;
    // A zero or negative step becomes 1 tic per entry.
    a.step_tics = std::max(step, 1);
    a.loop = loop != 0;
    a.sequence.resize(size_t(s));
    for (int i = 0; i < s; i++) {
        if (!r.integer(a.sequence[size_t(i)])) return fail("EOF while reading .seq\n");
        // Entries are checked against f before any frame exists; once all f frames load, every
        // entry indexes frames.
        if (a.sequence[size_t(i)] < 0 || a.sequence[size_t(i)] >= f) {
            con_printf("Error reading .seq frame %d\n", a.sequence[size_t(i)]);
            return false;
        }
    }
    // Every frame matches the first frame's size and depth.
    int width = 0, height = 0, channels = 0;
    size_t total = 0;
    for (int k = 0; k < f; k++) {
        Image img;
        bool max_alpha = false;
        if (!read_frame(r, k, read_png, img, max_alpha)) return false;
        if (k == 0) {
            // The first frame fixes the size and depth every later frame is compared with.
            width = img.width, height = img.height, channels = img.channels;
        } else if (img.width != width || img.height != height) {
            return fail("Width/height mismatch reading .seq\n");
        } else if (img.channels != channels) {
            return fail("Depth mismatch reading .seq\n");
        }
        Picture p;
        p.width = img.width, p.height = img.height, p.channels = img.channels;
        p.pixels = std::move(img.pixels);
        // Checked before resampling, so a frame too big to round up to powers of two is refused
        // before that allocation.
        if (!resampled_size_allowed(p)) {
            con_printf("Texture too large for a power of 2: '%.900s'\n", name.c_str());
            return false;
        }
        // A true result from resampling prints the warning, and only for the first frame, since
        // all frames share one size.
        if (resample_power_of_two(p) && k == 0) con_printf("Warning: Non power of 2 texture '%.950s'\n", name.c_str());
        // All frames together stay within what one decoded picture may take.
        total += mip_chain_size(p.width, p.height, p.channels);
        if (total > image_limits().max_bytes) {
            con_printf("Animation too large: '%.900s'\n", name.c_str());
            return false;
        }
        AnimationFrame frame;
        frame.width = p.width, frame.height = p.height, frame.channels = p.channels;
        // The frame records the resampled size, and its chain is built from the resampled pixels.
        frame.chain = build_mip_chain(p.pixels.data(), p.width, p.height, p.channels, max_alpha);
        a.frames.push_back(std::move(frame));
    }
    // Moved out only after every frame succeeded.
    out = std::move(a);
    return true;
}

// The result is a frame index taken from the sequence, or -1 when it is empty. With start_tic 10,
// step_tics 4, sequence {5, 7, 9} and tic 30: step = 20 / 4 = 5, looping gives 5 % 3 = 2 and frame
// 9, and without looping it is held at 2 too; at tic 22 step 3 gives entry 0 when looping and
// entry 2 otherwise. Tics before the start show entry 0.
int animation_frame_at(const Animation& a, int64_t tic) {
    if (a.sequence.empty()) return -1;
    int64_t s = int64_t(a.sequence.size());
    int64_t step = std::max<int64_t>(0, tic - a.start_tic) / std::max(a.step_tics, 1);
    step = a.loop ? step % s : std::min(step, s - 1);
    return a.sequence[size_t(step)];
}

// ---------------------------------------------------------------------------
// Custom frames.

int begin_custom_frame(Animation& a) {
    // Returns 0 with no frames. The buffer is sized for the first frame's full mip chain with
    // every byte zero, alpha included; all frames share that size.
    if (a.frames.empty()) return 0;
    const AnimationFrame& f = a.frames[0];
    a.custom.assign(mip_chain_size(f.width, f.height, f.channels), 0);
    return 1;
}

// a is the source alpha, b the destination alpha.
void blend_custom_pixel(const uint8_t s[4], uint8_t d[4]) {
    const int a = s[3], b = d[3];
    // A transparent source leaves the destination alone, unless that is transparent too, in which
    // case the source colour is copied.
    if (a == 0) {
        if (b == 0) std::copy(s, s + 4, d);
        return;
    }
    if (a == 255 || b == 0) {
        std::copy(s, s + 4, d);
        return;
    }
    // Over an opaque destination this is a straight mix that stays opaque: colour 200 at alpha 128
    // over 100 gives (25600 + 12700) / 255 = 150.
    if (b == 255) {
        for (int c = 0; c < 3; c++) d[c] = uint8_t((s[c] * a + d[c] * (255 - a)) / 255);
        d[3] = 255;
        return;
    }
    // n is at least 255 here since a > 0. With a = b = 128 the new alpha is 128 + 16256 / 255 =
    // 191, and each colour weighs the source by 32640 against the destination's 16256.
    const int n = b * (255 - a) + a * 255;
    for (int c = 0; c < 3; c++) d[c] = uint8_t((s[c] * a * 255 + d[c] * b * (255 - a)) / n);
    d[3] = uint8_t(a + b * (255 - a) / 255);
}

namespace {

// Fractions from scripts: anything not finite or beyond this many frame
// sizes is refused before conversion.
constexpr double MAX_PASTE_FRACTION = 65536;

// Pixel start of a fraction of a side: ceil(v x side - 0.5).
int pixel_of(double v, int side) { return int(std::ceil(v * side - 0.5)); }

// Clips one axis: a negative coordinate shrinks the size and moves the
// other coordinate on by its amount.
void clip_negative(int& coordinate, int& other, int& size) {
    if (coordinate >= 0) return;
    size += coordinate;
    other -= coordinate;
    coordinate = 0;
}

}  // namespace

int paste_custom_frame(Animation& a, int frame, double source_x, double source_y, double destination_x,
                       double destination_y, double width, double height) {
    if (frame < 0 || size_t(frame) >= a.frames.size()) return 0;
    for (double v : {source_x, source_y, destination_x, destination_y, width, height})
        if (!std::isfinite(v) || std::fabs(v) > MAX_PASTE_FRACTION) return 0;
    const AnimationFrame& f = a.frames[size_t(frame)];
    const int W = f.width, H = f.height, c = f.channels;
    // A custom frame not yet begun, or too small for this frame's chain, is begun here and so
    // starts cleared.
    if (a.custom.size() < mip_chain_size(W, H, c)) begin_custom_frame(a);
    int x0 = pixel_of(source_x, W), x1 = pixel_of(destination_x, W);
    int y0 = pixel_of(source_y, H), y1 = pixel_of(destination_y, H);
    // The width is cut toward zero and capped so neither rectangle runs past the right edge. On a
    // 64-pixel side, source 0.5, destination 0.25 and width 0.5 give x0 = 32, x1 = 16 and w =
    // min(32, 32) = 32.
    int w = std::min(int(width * W), W - std::max(x0, x1));
    int h = std::min(int(height * H), H - std::max(y0, y1));
    // Called both ways round, so whichever of source and destination starts left of 0 shifts the
    // other by the same amount.
    clip_negative(x0, x1, w);
    clip_negative(x1, x0, w);
    clip_negative(y0, y1, h);
    clip_negative(y1, y0, h);
    if (x0 >= W || x1 >= W || y0 >= H || y1 >= H || w <= 0 || h <= 0) return 0;
    // Clipping moves the other coordinate on, so the size is capped again against both far edges.
    w = std::min({w, W - x0, W - x1});
    h = std::min({h, H - y0, H - y1});
    for (int y = 0; y < h; y++) {
        // Rows come from the first W x H x c bytes of each chain, the full-size level.
        const uint8_t* s = &f.chain[(size_t(y0 + y) * size_t(W) + size_t(x0)) * size_t(c)];
        uint8_t* d = &a.custom[(size_t(y1 + y) * size_t(W) + size_t(x1)) * size_t(c)];
        // Three-channel rows are copied whole; four-channel pixels go through blend_custom_pixel.
        if (c == 3) {
            std::copy(s, s + size_t(w) * 3, d);
            continue;
        }
        for (int x = 0; x < w; x++) blend_custom_pixel(s + 4 * x, d + 4 * x);
    }
    return 1;
}

// Returns 0 with no frames; otherwise the chain is built from the full-size level at the first
// frame's size, with max_alpha off, and replaces the custom buffer.
int end_custom_frame(Animation& a) {
    if (a.frames.empty()) return 0;
    const AnimationFrame& f = a.frames[0];
    if (a.custom.size() < mip_chain_size(f.width, f.height, f.channels)) begin_custom_frame(a);
    std::vector<uint8_t> chain = build_mip_chain(a.custom.data(), f.width, f.height, f.channels, false);
    a.custom = std::move(chain);
    return 1;
}
