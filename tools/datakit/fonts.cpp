// The bitmap fonts, rendered from the system's DejaVu fonts through FreeType
// into grids of glyph cells. Each cell row starts with a marker line: the
// top-left pixel gives the marker colour, a marker pixel in column 0 starts
// a cell row, and the marker pixels of a row's top line divide it into
// cells (the last marker only ends the last cell).
//
// "font.png": the 94 printable characters, white ink with coverage alpha,
// 32 pixels a line. "numbers.png" and "numbers-condensed.png": the digits in
// black ink for the number plates, 64 pixels a line; the condensed digits
// are squeezed so that six of them fit a 128-pixel plate.
#include "tools/datakit/datakit_local.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <string>

#ifndef DATAKIT_FONT_DIR
#define DATAKIT_FONT_DIR "/usr/share/fonts/truetype/dejavu"
#endif

namespace datakit {
namespace {

const uint8_t MARKER[4] = {255, 0, 255, 255};

struct FontStyle {
    const char* file;        // in DATAKIT_FONT_DIR
    int pixel_size;          // em size in pixels
    double squeeze;          // horizontal scale (1: none)
    int line;                // cell row height, marker line included
    int baseline;            // row of the baseline within a cell row
    bool black_ink;          // digits for plates: black ink; text: white
    const char* characters;
};

struct Glyph {
    int advance = 0;         // cell width in pixels
    int left = 0, top = 0;   // bitmap offset from the pen and the baseline
    int width = 0, rows = 0;
    std::vector<uint8_t> coverage;
};

bool render_glyphs(const FontStyle& s, std::vector<Glyph>& out) {
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib)) return false;
    FT_Face face = nullptr;
    std::string path = std::string(DATAKIT_FONT_DIR) + "/" + s.file;
    bool ok = FT_New_Face(lib, path.c_str(), 0, &face) == 0 && FT_Set_Pixel_Sizes(face, 0, FT_UInt(s.pixel_size)) == 0;
    if (ok && s.squeeze != 1) {
        FT_Matrix m{FT_Fixed(s.squeeze * 65536), 0, 0, 0x10000};
        FT_Set_Transform(face, &m, nullptr);
    }
    for (const char* c = s.characters; ok && *c; c++) {
        if (FT_Load_Char(face, FT_ULong(uint8_t(*c)), FT_LOAD_RENDER)) {
            ok = false;
            break;
        }
        FT_GlyphSlot g = face->glyph;
        Glyph glyph;
        glyph.advance = std::max(1, int((g->advance.x + 32) >> 6));
        glyph.left = g->bitmap_left, glyph.top = g->bitmap_top;
        glyph.width = int(g->bitmap.width), glyph.rows = int(g->bitmap.rows);
        for (int y = 0; y < glyph.rows; y++)
            for (int x = 0; x < glyph.width; x++) glyph.coverage.push_back(g->bitmap.buffer[y * g->bitmap.pitch + x]);
        out.push_back(std::move(glyph));
    }
    if (!ok) std::fprintf(stderr, "datakit: can't render the font %s\n", path.c_str());
    if (face) FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return ok;
}

int power_of_two_at_least(int v) {
    int p = 1;
    while (p < v) p <<= 1;
    return p;
}

// Lays the glyphs out in cell rows of the picture's width.
bool font_picture(const FontStyle& s, int width, Picture& pic) {
    std::vector<Glyph> glyphs;
    if (!render_glyphs(s, glyphs)) return false;
    // Rows: the x of each cell's start; a row holds cells while its last
    // marker still fits inside the picture.
    std::vector<std::vector<int>> rows(1);
    int x = 0;
    for (const Glyph& g : glyphs) {
        if (x + g.advance > width - 1) {
            rows.emplace_back();
            x = 0;
        }
        rows.back().push_back(x);
        x += g.advance;
    }
    int used = int(rows.size()) * s.line;
    int height = power_of_two_at_least(used);
    pic = Picture(width, height, 4);
    const uint8_t ink = s.black_ink ? 0 : 255;
    for (size_t p = 0; p < pic.pixels.size(); p += 4) pic.pixels[p] = pic.pixels[p + 1] = pic.pixels[p + 2] = 255;
    auto mark = [&pic](int px, int py) { std::copy(MARKER, MARKER + 4, pic.at(px, py)); };
    size_t next = 0;
    for (size_t r = 0; r < rows.size(); r++) {
        int top = int(r) * s.line;
        mark(0, top);
        for (int cx : rows[r]) {
            const Glyph& g = glyphs[next++];
            mark(cx + g.advance, top);
            for (int gy = 0; gy < g.rows; gy++) {
                int py = top + s.baseline - g.top + gy;
                if (py <= top || py >= top + s.line) continue;
                for (int gx = 0; gx < g.width; gx++) {
                    int px = cx + g.left + gx;
                    if (px < cx || px >= cx + g.advance) continue;
                    uint8_t a = g.coverage[size_t(gy) * size_t(g.width) + size_t(gx)];
                    if (!a) continue;
                    uint8_t* o = pic.at(px, py);
                    o[0] = o[1] = o[2] = ink;
                    o[3] = std::max(o[3], a);
                }
            }
        }
    }
    if (used < height) mark(0, used);  // ends the last cell row
    return true;
}

const char* const PRINTABLE =
    "!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";

}  // namespace

void add_fonts(FileTree& tree) {
    // Text: 26-pixel type on 32-pixel lines (ascent 24 below the marker line).
    const FontStyle text{"DejaVuSans.ttf", 26, 1.0, 32, 25, false, PRINTABLE};
    // Plate digits: 60-pixel bold type, digits 44 pixels tall centred in
    // 64-pixel cells; the condensed digits are 21 pixels wide.
    const FontStyle numbers{"DejaVuSans-Bold.ttf", 60, 1.0, 64, 54, true, "0123456789"};
    const FontStyle condensed{"DejaVuSansCondensed-Bold.ttf", 60, 0.56, 64, 54, true, "0123456789"};
    Picture pic;
    if (font_picture(text, 512, pic)) tree["font.png"] = png_file(pic);
    if (font_picture(numbers, 512, pic)) tree["numbers.png"] = png_file(pic);
    if (font_picture(condensed, 256, pic)) tree["numbers-condensed.png"] = png_file(pic);
}

}  // namespace datakit
