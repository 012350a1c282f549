// PPM/PGM and the predictive "Q6"/"Q7" images.
#include <cstdio>

#include "common/common.h"
#include "image/image.h"

namespace {

// Used both to skip header blanks and to check the single byte that must end a binary header.
bool is_white(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// A cursor over a header: skips white space and "#" comment lines, reads
// decimal numbers.
struct Cursor {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;

    bool at_end() const { return pos >= size; }
    void skip_white() {
        while (pos < size && is_white(data[pos])) pos++;
    }
    // Alternates two steps: skip blanks, then if a '#' follows, skip to the newline, which the
    // next pass eats. This lets comments sit between any two header tokens.
    void skip_white_and_comments() {
        for (;;) {
            skip_white();
            if (pos >= size || data[pos] != '#') return;
            while (pos < size && data[pos] != '\n') pos++;
        }
    }
    // A non-negative decimal number up to limit; false when there is none or
    // it is larger.
    bool number(long limit, long& out) {
        if (pos >= size || data[pos] < '0' || data[pos] > '9') return false;
        long v = 0;
        while (pos < size && data[pos] >= '0' && data[pos] <= '9') {
            v = v * 10 + (data[pos++] - '0');
            // Checked on every digit, so v never runs far past limit. With limit 65535, the
            // largest value reached is 655359.
            if (v > limit) return false;
        }
        out = v;
        return true;
    }
};

// Each side is checked against max_side before the product is formed, so the product fits in
// size_t. With the defaults, 8192 x 8192 RGB at 8 bits is 192 MiB and passes; at 16 bits it is 384
// MiB and is refused.
bool size_allowed(long w, long h, int channels, int bytes_per_sample) {
    const ImageLimits& lim = image_limits();
    if (w < 1 || h < 1 || w > lim.max_side || h > lim.max_side) return false;
    return static_cast<size_t>(w) * h * channels * bytes_per_sample <= lim.max_bytes;
}

// Only the buffer matching depth is filled with zeros; the other stays empty, as image_sample
// expects. Callers pass size_allowed first, so the int casts hold.
void set_size(Image& img, long w, long h, int channels, int depth) {
    img.width = static_cast<int>(w);
    img.height = static_cast<int>(h);
    img.channels = channels;
    img.bit_depth = depth;
    size_t n = static_cast<size_t>(w) * h * channels;
    if (depth == 16) img.pixels16.assign(n, 0);
    else img.pixels.assign(n, 0);
}

// The first sample predicts 0, the first row predicts the left neighbour, and the first column
// predicts the one above. Every other sample predicts left + up - up-left, clamped to 0..255. For
// example, left 200, up 100, up-left 50 gives 250, while 10, 20, 200 gives 0. Only earlier samples
// in row order are read, so the decoder can predict from pixels it has already written.
int predict(const uint8_t* px, int x, int y, int w, int c, int channels) {
    size_t stride = static_cast<size_t>(w) * channels;
    const uint8_t* p = px + (static_cast<size_t>(y) * w + x) * channels + c;
    if (x == 0 && y == 0) return 0;
    if (y == 0) return p[-channels];
    if (x == 0) return p[-static_cast<std::ptrdiff_t>(stride)];
    int v = p[-channels] + p[-static_cast<std::ptrdiff_t>(stride)] - p[-static_cast<std::ptrdiff_t>(stride) - channels];
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

}  // namespace

bool decode_pnm(const uint8_t* data, size_t size, Image& out) {
    // Cleared first so that every early return leaves an empty image.
    out = Image{};
    Cursor cur{data, size};
    cur.skip_white();
    // Only P2, P3, P5 and P6 pass; P1 and P4 are refused.
    if (cur.pos + 2 > size || data[cur.pos] != 'P' || data[cur.pos + 1] < '2' || data[cur.pos + 1] > '6' ||
        data[cur.pos + 1] == '4') {
        con_printf("Can't parse PPM header\n");
        return false;
    }
    char kind = static_cast<char>(data[cur.pos + 1]);
    cur.pos += 2;
    bool grey = kind == '2' || kind == '5';
    bool binary = kind == '5' || kind == '6';
    int channels = grey ? 1 : 3;
    long w = 0, h = 0, maxval = 0;
    bool ok = true;
    // Width, height and maximum value are read in that order. Once one fails, the && skips the
    // later number() calls.
    for (long* v : {&w, &h, &maxval}) {
        cur.skip_white_and_comments();
        ok = ok && cur.number(65535, *v);
    }
    if (!ok || w < 1 || h < 1 || maxval < 1) {
        con_printf(grey ? "Can't get PGM dimensions\n" : "Can't get PPM dimensions\n");
        return false;
    }
    // For example, a maxval of 1023 gives 16-bit samples; binary files then hold two bytes per
    // sample.
    int depth = maxval > 255 ? 16 : 8;
    if (!size_allowed(w, h, channels, depth / 8)) return false;
    size_t samples = static_cast<size_t>(w) * h * channels;
    if (binary) {
        // Exactly one white space byte ends the header.
        if (cur.at_end() || !is_white(data[cur.pos])) return false;
        cur.pos++;
        size_t bytes = samples * (depth / 8);
        // cur.pos is at most size here, so the subtraction cannot wrap.
        if (size - cur.pos < bytes) return false;
        set_size(out, w, h, channels, depth);
        const uint8_t* p = data + cur.pos;
        for (size_t k = 0; k < samples; k++) {
            // 16-bit samples are big-endian: bytes 0x01 0x02 give 258.
            int v = depth == 16 ? (p[2 * k] << 8 | p[2 * k + 1]) : p[k];
            // Samples above maxval are clamped to it rather than refused.
            if (v > maxval) v = static_cast<int>(maxval);
            if (depth == 16) out.pixels16[k] = static_cast<uint16_t>(v);
            else out.pixels[k] = static_cast<uint8_t>(v);
        }
        return true;
    }
    // Text samples take at least two bytes each: refuse what cannot be there
    // before allocating.
    if (samples > (size - cur.pos + 1) / 2) return false;
    set_size(out, w, h, channels, depth);
    for (size_t k = 0; k < samples; k++) {
        long v;
        cur.skip_white_and_comments();
        if (!cur.number(1L << 30, v)) {
            // set_size has already allocated, so the image is cleared again here.
            out = Image{};
            return false;
        }
        if (v > maxval) v = maxval;
        if (depth == 16) out.pixels16[k] = static_cast<uint16_t>(v);
        else out.pixels[k] = static_cast<uint8_t>(v);
    }
    return true;
}

bool decode_q_image(const uint8_t* data, size_t size, Image& out, size_t* consumed) {
    out = Image{};
    Cursor cur{data, size};
    cur.skip_white();
    if (cur.pos + 2 > size || data[cur.pos] != 'Q' || (data[cur.pos + 1] != '6' && data[cur.pos + 1] != '7'))
        return false;
    int channels = data[cur.pos + 1] == '7' ? 4 : 3;
    cur.pos += 2;
    if (!cur.at_end() && !is_white(data[cur.pos])) return false;
    long w = 0, h = 0;
    for (long* v : {&w, &h}) {
        cur.skip_white_and_comments();
        // Q sides may reach 2^30 here; size_allowed then applies the run-wide limits.
        if (!cur.number(1L << 30, *v)) return false;
    }
    // After the height comes exactly one separator byte of any value, and the pixel data follows
    // it.
    if (cur.at_end()) return false;
    cur.pos++;  // the one separator byte
    if (!size_allowed(w, h, channels, 1)) return false;
    size_t bytes = static_cast<size_t>(w) * h * channels;
    if (size - cur.pos < bytes) return false;
    set_size(out, w, h, channels, 8);
    const uint8_t* src = data + cur.pos;
    uint8_t* px = out.pixels.data();
    for (int y = 0; y < out.height; y++)
        for (int x = 0; x < out.width; x++)
            for (int c = 0; c < channels; c++) {
                size_t k = (static_cast<size_t>(y) * out.width + x) * channels + c;
                // Residual and prediction are added modulo 256: 250 + 10 gives 4.
                px[k] = static_cast<uint8_t>(src[k] + predict(px, x, y, out.width, c, channels));
            }
    // Counted from the start of data, including leading blanks and the header, so the next
    // embedded image starts at data + *consumed.
    if (consumed) *consumed = cur.pos + bytes;
    return true;
}

bool encode_pnm(const uint8_t* pixels, int width, int height, int channels, std::string& out) {
    out.clear();
    if (!pixels || width <= 0 || height <= 0 || (channels != 1 && channels != 3)) {
        con_printf("Can't write PPM: bad image (%dx%d, %d channels)\n", width, height, channels);
        return false;
    }
    char head[64];
    // For example "P6\n640 480\n255\n". With a maximum of 255, the samples are copied unchanged.
    std::snprintf(head, sizeof head, "%s\n%d %d\n255\n", channels == 1 ? "P5" : "P6", width, height);
    out = head;
    out.append(reinterpret_cast<const char*>(pixels), static_cast<size_t>(width) * height * channels);
    return true;
}

bool encode_q_image(const uint8_t* pixels, int width, int height, int channels, std::string& out) {
    out.clear();
    if (!pixels || width <= 0 || height <= 0 || (channels != 3 && channels != 4)) {
        con_printf("Can't write Q image: bad image (%dx%d, %d channels)\n", width, height, channels);
        return false;
    }
    char head[64];
    // The newline ends the header and is the separator byte decode_q_image skips.
    std::snprintf(head, sizeof head, "%s %d %d\n", channels == 4 ? "Q7" : "Q6", width, height);
    out = head;
    size_t base = out.size();
    out.resize(base + static_cast<size_t>(width) * height * channels);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            for (int c = 0; c < channels; c++) {
                size_t k = (static_cast<size_t>(y) * width + x) * channels + c;
                // The prediction is taken from the original pixels and subtracted modulo 256. The
                // decoder's decoded pixels equal these originals, so both sides predict the same
                // values.
                out[base + k] = static_cast<char>(pixels[k] - predict(pixels, x, y, width, c, channels));
            }
    return true;
}
