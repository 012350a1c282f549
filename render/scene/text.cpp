// Bitmap fonts found from marker pixels, the text walk with its escape
// sequences, text measuring, and the number-plate picture.
#include "render/scene/text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/common.h"
#include "image/image.h"

namespace {

// Run-wide fonts.
Font g_fonts[FONT_COUNT];

// The ESC byte: walk_text hands each one to read_escape, and no glyph is drawn for it.
constexpr uint8_t ESCAPE = 27;
// In one sequence, numbers after the 64th are read but dropped.
constexpr int MAX_ESCAPE_NUMBERS = 64;
// Escape numbers saturate here: every code that acts is below it.
constexpr int ESCAPE_NUMBER_LIMIT = 1000000;

// A sequence ends at its first byte in '@'..'~'. Digits, ';' and other bytes before it are
// consumed.
bool is_final_byte(uint8_t c) { return c >= '@' && c <= '~'; }

bool same_pixel(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 4) == 0; }

// The colour state of one walk.
struct Pen {
    TextColour given;
    TextMode mode = TEXT_GIVEN_COLOUR;
    bool bold = false;
    // Stays -1 until a colour code matches the mode, and code 0 sets it back to -1.
    int palette = -1;  // 0..7 once a code chose one

    // The mode picks which codes act. In given-colour mode, 32 sets palette 2 and 42 is ignored.
    // In shadow mode, 42 sets palette 2 and 32 is ignored. Code 0 clears bold and palette but
    // keeps `given` and `mode`.
    void apply(int code) {
        if (code == 0) {
            palette = -1;
            bold = false;
        } else if (code == 1) {
            bold = true;
        } else if (code == 22) {
            bold = false;
        } else if (code >= 30 && code <= 37) {
            if (mode != TEXT_SHADOW) palette = code - 30;
        } else if (code >= 40 && code <= 47) {
            if (mode == TEXT_SHADOW) palette = code - 40;
        }
    }
    // A chosen palette entry moves up 8 when bold, keeping the given alpha: "1;31" gives
    // text_palette(9) = {1, 0, 0, given.a}. With no palette, bold in given-colour mode lifts each
    // channel by 0.25, capped at 1, so 0.9 becomes 1.0. Bold in shadow mode leaves the given
    // colour unchanged.
    TextColour colour() const {
        if (palette >= 0) {
            TextColour c = text_palette(palette + (bold ? 8 : 0));
            c.a = given.a;
            return c;
        }
        if (mode == TEXT_GIVEN_COLOUR && bold)
            return {std::min(given.r + 0.25f, 1.0f), std::min(given.g + 0.25f, 1.0f), std::min(given.b + 0.25f, 1.0f),
                    given.a};
        return given;
    }
};

// Reads the escape sequence whose ESC is at text[i]; returns the index of
// the byte after it. The codes of a "m" sequence go to `pen` (when given).
size_t read_escape(const char* text, size_t i, Pen* pen) {
    const auto* s = reinterpret_cast<const uint8_t*>(text);
    i++;
    // A sequence without '[' is skipped through its final byte. If the text ends first, the index
    // of the terminator is returned, so the walk stops.
    if (s[i] != '[') {
        while (s[i] && !is_final_byte(s[i])) i++;
        return s[i] ? i + 1 : i;
    }
    i++;
    int numbers[MAX_ESCAPE_NUMBERS];
    int count = 0, current = 0;
    for (; s[i] && !is_final_byte(s[i]); i++) {
        if (s[i] >= '0' && s[i] <= '9') {
            // Saturating keeps current * 10 + 9 inside int for digit runs of any length.
            current = std::min(current * 10 + (s[i] - '0'), ESCAPE_NUMBER_LIMIT);
        } else if (s[i] == ';') {
            if (count < MAX_ESCAPE_NUMBERS) numbers[count++] = current;
            // Other bytes in the sequence are skipped without ending the current number.
            current = 0;
        }
    }
    if (!s[i]) return i;  // no final byte: nothing acts
    // The last number is stored even when it is empty, so "ESC[m" applies a single 0 and resets
    // the pen.
    if (count < MAX_ESCAPE_NUMBERS) numbers[count++] = current;
    // Only "m" acts. Other final bytes, or a null pen as in text_width, skip the sequence without
    // effect.
    if (s[i] == 'm' && pen)
        for (int k = 0; k < count; k++) pen->apply(numbers[k]);
    return i + 1;
}

float space_advance(const Font& f) {
    float a = f.advance[' '];
    // The space advance must be positive and finite, not NaN or infinite, or the missing-glyph
    // advance is used.
    return a > 0 && std::isfinite(a) ? a : MISSING_GLYPH_ADVANCE;
}

// The walk shared by layout and measuring: emits nothing when `emit` is
// null. Returns the quads and the widest x in `widest`.
int walk_text(const Font& font, const char* text, Pen* pen, const GlyphEmitter* emit, float& widest) {
    widest = 0;
    if (!text) return 0;
    // Example: with a space of 0.5, a tab stop falls every 4 units.
    const float space = space_advance(font), tab = 8 * space;
    float x = 0, y = 0;
    int quads = 0;
    for (size_t i = 0; text[i];) {
        auto c = static_cast<uint8_t>(text[i]);
        if (c == ESCAPE) {
            i = read_escape(text, i, pen);
            continue;
        }
        i++;
        if (c == ' ') {
            x += space;
        } else if (c == '\r') {
            x = 0;
        } else if (c == '\n') {
            x = 0;
            // Line feed moves one line down, since lines go towards negative y.
            y -= 1;
        } else if (c == '\t') {
            // Always moves forward to the next stop, even from an exact stop: with tab 4, x = 5
            // and x = 4 both go to 8.
            x = (std::floor(x / tab) + 1) * tab;
        } else {
            float advance = font.advance[c];
            const auto& g = font.glyph[c];
            // An all-zero rectangle means the font has no glyph for the byte. The pen still moves
            // by its advance, which is 2/3 by default.
            bool has_glyph = g[0] != 0 || g[1] != 0 || g[2] != 0 || g[3] != 0;
            if (emit && has_glyph) {
                GlyphQuad q;
                q.x0 = x, q.y0 = y, q.x1 = x + advance, q.y1 = y + 1;
                q.u0 = g[0], q.v0 = g[1], q.u1 = g[2], q.v1 = g[3];
                // When emitting, `pen` is dereferenced, and layout_text always passes one.
                q.colour = pen->colour();
                (*emit)(q);
                quads++;
            }
            x += advance;
        }
        // Checked after every byte, so `widest` is the largest x reached on any line, trailing
        // spaces included.
        widest = std::max(widest, x);
    }
    return quads;
}

}  // namespace

const char* font_file(FontId id) {
    static const char* const names[FONT_COUNT] = {"@font.png", "@numbers.png", "@numbers-condensed.png"};
    // `id` must be below FONT_COUNT, since it indexes the table directly.
    return names[id];
}

const char* font_characters(FontId id) {
    static const char* const main_characters =
        "!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";
    // Every id other than FONT_MAIN gets the digits.
    return id == FONT_MAIN ? main_characters : "0123456789";
}

bool layout_font(Font& font, const uint8_t* pixels, int width, int height, int channels, const char* characters) {
    // Resetting first means every false return leaves the font empty.
    font = Font{};
    if (!pixels || width <= 0 || height <= 0 || (channels != 3 && channels != 4) || !characters) return false;
    std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
    for (size_t p = 0; p < size_t(width) * size_t(height); p++) {
        for (int c = 0; c < 3; c++) rgba[4 * p + size_t(c)] = pixels[p * size_t(channels) + size_t(c)];
        // A 3-channel picture gets alpha 255.
        rgba[4 * p + 3] = channels == 4 ? pixels[p * 4 + 3] : 255;
    }
    auto at = [&](int x, int y) { return &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4]; };
    uint8_t marker[4];
    std::memcpy(marker, at(0, 0), 4);

    // Cell rows: row 0 and every row whose first pixel is a marker start one.
    std::vector<int> row_tops{0};
    // Only column 0 is checked for markers that start a row. Each row of cells runs down to the
    // next start, or to the picture's bottom.
    for (int y = 1; y < height; y++)
        if (same_pixel(at(0, y), marker)) row_tops.push_back(y);
    const float fw = float(width), fh = float(height);
    size_t next = 0, count = std::strlen(characters);
    for (size_t r = 0; r < row_tops.size(); r++) {
        int top = row_tops[r], bottom = r + 1 < row_tops.size() ? row_tops[r + 1] : height;
        int left = 0;
        for (int x = 1; x < width; x++) {
            // Each marker pixel on a row's top line closes a cell that starts at the previous
            // marker. Example: markers at x = 10 and 22 in a 20-pixel row give cells [0,10) with
            // advance 0.5 and [10,22) with advance 0.6.
            if (!same_pixel(at(x, top), marker)) continue;
            font.cells++;
            // Cells are still counted after the characters run out; extra characters beyond the
            // cells get no glyph.
            if (next < count) {
                auto c = static_cast<uint8_t>(characters[next++]);
                font.glyph[c] = {float(left) / fw, float(top) / fh, float(x) / fw, float(bottom) / fh};
                font.advance[c] = float(x - left) / float(bottom - top);
            }
            left = x;
        }
    }
    if (font.cells == 0) {
        font = Font{};
        return false;
    }
    // The space takes the width of '-'. The number fonts have no '-', so their space stays at 2/3.
    font.advance[' '] = font.advance['-'];
    // The markers become transparent white so that they never show.
    for (int top : row_tops)
        for (int x = 0; x < width; x++) {
            uint8_t* p = at(x, top);
            // Clearing only after the search keeps every marker comparison against the original
            // pixels. Only the top line of each row is cleared.
            if (same_pixel(p, marker)) p[0] = p[1] = p[2] = 255, p[3] = 0;
        }
    font.width = width;
    font.height = height;
    // The chain is built from the cleared pixels, so lower levels carry no marker colour either.
    font.pixels = build_mip_chain(rgba.data(), width, height, 4, false);
    return true;
}

bool read_font(const char* name, const char* characters, Font& out) {
    out = Font{};
    Image img;
    if (load_image(name, img)) {
        Image rgba = image_to_rgb8(img, 4);
        if (layout_font(out, rgba.pixels.data(), rgba.width, rgba.height, 4, characters)) return true;
    }
    // Printed both when the image cannot be loaded and when the picture has no cells.
    con_printf("Can't open font '%.512s'\n", name);
    return false;
}

const Font& text_font(FontId id) { return g_fonts[id]; }
Font& text_font_mut(FontId id) { return g_fonts[id]; }

bool read_fonts() {
    // All three fonts are read even when one fails, but only the main font decides the result.
    for (int id = 0; id < FONT_COUNT; id++) read_font(font_file(FontId(id)), font_characters(FontId(id)), g_fonts[id]);
    return g_fonts[FONT_MAIN].loaded();
}

TextColour text_palette(int k) {
    // Wraps out-of-range indices: 17 acts as 1.
    k &= 15;
    float level = k >= 8 ? 1.0f : 0.75f;
    if (k == 8) return {0, 0, 0, 1};
    // Example: k = 3 gives {0.75, 0.75, 0, 1}, and k = 15 gives white.
    return {(k & 1) ? level : 0, (k & 2) ? level : 0, (k & 4) ? level : 0, 1};
}

int layout_text(const Font& font, const char* text, TextColour colour, TextMode mode, const GlyphEmitter& emit) {
    Pen pen;
    pen.given = colour;
    pen.mode = mode;
    float widest = 0;
    // An empty emitter becomes null, so nothing is emitted and 0 is returned.
    return walk_text(font, text, &pen, emit ? &emit : nullptr, widest);
}

float text_width(const Font& font, const char* text) {
    float widest = 0;
    // With a null pen, colour codes are parsed and discarded.
    walk_text(font, text, nullptr, nullptr, widest);
    return widest;
}

float text_width(const char* text) { return text_width(text_font(FONT_MAIN), text); }

bool text_has_ink(const char* text) {
    if (!text) return false;
    // The terminator ends the loop before strchr could match its own null.
    for (; *text; text++)
        if (!std::strchr(" \t\n\v\f\r", *text)) return true;
    return false;
}

// ---------------------------------------------------------------------------
// Number plates.

PlateColours number_plate_colours(const std::string& info) {
    PlateColours c;
    auto read = [&info](const char* tag, std::array<uint8_t, 3>& out) {
        // Only the first occurrence of a tag is read.
        size_t at = info.find(tag);
        if (at == std::string::npos) return;
        int r = 0, g = 0, b = 0;
        if (std::sscanf(info.c_str() + at + std::strlen(tag), " %d %d %d", &r, &g, &b) != 3) return;
        // Out-of-range values are clamped, not rejected: " 300 -5 40" gives {255, 0, 40}.
        out = {uint8_t(std::clamp(r, 0, 255)), uint8_t(std::clamp(g, 0, 255)), uint8_t(std::clamp(b, 0, 255))};
    };
    read("[numberbackground:", c.background);
    read("[numberforeground:", c.foreground);
    return c;
}

namespace {

// A glyph's cell in whole pixels of its font.
struct Cell {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
// Texture coordinates are truncated back to pixels. A missing glyph gives an empty cell of width
// 0.
Cell glyph_cell(const Font& f, uint8_t c) {
    const auto& g = f.glyph[c];
    return {int(g[0] * float(f.width)), int(g[1] * float(f.height)), int(g[2] * float(f.width)),
            int(g[3] * float(f.height))};
}

// Pastes a glyph's cell at (x, y) of the plate, clipped to the plate and to
// the font picture, blending the glyph's colour in by its alpha E (the
// plate's alpha becomes old x (1 - E) + E x E).
void paste_glyph(std::vector<uint8_t>& plate, const Font& f, const Cell& cell, int x, int y) {
    const int S = NUMBER_PLATE_SIZE;
    for (int sy = cell.y0; sy < cell.y1; sy++) {
        int py = y + sy - cell.y0;
        if (py < 0 || py >= S || sy < 0 || sy >= f.height) continue;
        for (int sx = cell.x0; sx < cell.x1; sx++) {
            int px = x + sx - cell.x0;
            // Source and target are both clipped per pixel, so a cell partly off the plate is
            // pasted in part.
            if (px < 0 || px >= S || sx < 0 || sx >= f.width) continue;
            const uint8_t* g = &f.pixels[(size_t(sy) * size_t(f.width) + size_t(sx)) * 4];
            uint8_t* o = &plate[(size_t(py) * S + size_t(px)) * 4];
            float e = float(g[3]) / 255;
            for (int k = 0; k < 3; k++) o[k] = uint8_t((float(g[k]) / 255 * e + float(o[k]) / 255 * (1 - e)) * 255);
            o[3] = uint8_t((float(o[3]) / 255 * (1 - e) + e * e) * 255);
        }
    }
}

}  // namespace

NumberPlate paint_number_plate(const char* number, const PlateColours& colours, const Font& numbers,
                               const Font& condensed) {
    const int S = NUMBER_PLATE_SIZE;
    NumberPlate out;
    std::vector<uint8_t> base(size_t(S) * S * 4, 255);
    // The plate starts as transparent white. White ends up as the background after recolouring.
    for (size_t p = 0; p < size_t(S) * S; p++) base[4 * p + 3] = 0;

    std::string text = number ? std::string(number).substr(0, NUMBER_PLATE_MAX_CHARS) : std::string();
    auto measure = [&text](const Font& f, int& height) {
        int sum = 0;
        height = 0;
        for (char ch : text) {
            Cell c = glyph_cell(f, uint8_t(ch));
            sum += c.x1 - c.x0;
            height = std::max(height, c.y1 - c.y0);
        }
        return sum;
    };
    const Font* font = &numbers;
    int height = 0, sum = numbers.loaded() ? measure(numbers, height) : 0;
    // A number wider than 9/8 of the plate, more than 144 pixels, switches to the condensed font
    // when it is loaded. Example: a sum of 150 gives 1200 > 1152.
    if (sum * 8 > S * 9 && condensed.loaded()) {
        font = &condensed;
        sum = measure(condensed, height);
        out.condensed = true;
    }
    // The picture may be dropped after upload, and then the plate stays blank.
    if (font->loaded() && !font->pixels.empty()) {
        // Centred by the total width and tallest cell. Example: sum 100 and height 40 put the
        // first glyph at (14, 44).
        int x = S / 2 - sum / 2, y = S / 2 - height / 2;
        for (char ch : text) {
            Cell c = glyph_cell(*font, uint8_t(ch));
            paste_glyph(base, *font, c, x, y);
            x += c.x1 - c.x0;
        }
    }
    // White is the background colour, black the foreground.
    for (size_t p = 0; p < size_t(S) * S; p++)
        for (int k = 0; k < 3; k++) {
            int fg = colours.foreground[size_t(k)], bg = colours.background[size_t(k)];
            // A channel value v maps linearly from foreground at 0 to background at 255. Example:
            // fg 0, bg 200, v 128 gives 100 with integer division.
            base[4 * p + size_t(k)] = uint8_t(fg + (bg - fg) * base[4 * p + size_t(k)] / 255);
        }
    out.chain = build_mip_chain(base.data(), S, S, 4, false);
    // Transparent white borders on every level, so that clamped sampling
    // never smears digits over the plate's edge.
    size_t at = 0;
    // Steps through the chain as consecutive square levels of side 128, 64, ..., 1.
    for (int side = S;; side /= 2) {
        for (int y = 0; y < side; y++)
            for (int x = 0; x < side; x++) {
                // Only the first and last rows and columns are touched. At sides 2 and 1 that is
                // every pixel.
                if (y != 0 && x != 0 && y != side - 1 && x != side - 1) continue;
                uint8_t* p = &out.chain[at + (size_t(y) * size_t(side) + size_t(x)) * 4];
                p[0] = p[1] = p[2] = 255, p[3] = 0;
            }
        at += size_t(side) * size_t(side) * 4;
        if (side == 1) break;
    }
    return out;
}
