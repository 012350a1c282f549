// Bitmap fonts and text layout, pure: the glyph cells of a font picture
// found from its marker pixels, the 16-colour palette of the escape
// sequences, the text walk that turns a string into glyph quads (handed to
// an emitter, so drawing is the caller's business), text measuring, and the
// number-plate picture painted from the number fonts.
//
// Text units: a line is 1 unit high; a glyph's quad is 1 unit high and its
// advance wide, from the pen at the bottom left. Lines go down (y - 1).
//
// Lifetimes: the three fonts are run-wide (read at start-up, freed at
// shutdown).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Fonts.

// Advance of a byte the font has no glyph for, and of every byte before a
// font is read: 2/3 of a line height.
inline constexpr float MISSING_GLYPH_ADVANCE = 2.0f / 3.0f;

struct Font {
    int width = 0, height = 0;          // picture size in pixels; 0 when not read
    std::vector<uint8_t> pixels;        // RGBA with its mip chain (dropped once uploaded)
    // Per byte value: left, top, right, bottom in texture coordinates
    // (all 0 for bytes the font has no glyph for).
    std::array<std::array<float, 4>, 256> glyph{};
    std::array<float, 256> advance;     // glyph width in line heights
    int cells = 0;                      // glyph cells found in the picture
    Font() { advance.fill(MISSING_GLYPH_ADVANCE); }
    bool loaded() const { return width > 0 && height > 0; }
};

enum FontId { FONT_MAIN, FONT_NUMBERS, FONT_NUMBERS_CONDENSED, FONT_COUNT };
// "@font.png", "@numbers.png", "@numbers-condensed.png".
const char* font_file(FontId id);
// The 94 printable characters "!" .. "~" for the main font, "0123456789"
// for the number fonts.
const char* font_characters(FontId id);

// Finds the glyph cells of a picture (3 or 4 bytes per pixel, rows from the
// top) drawn in the marker colour of its top-left pixel and gives them the
// characters in reading order; then clears the marker pixels to transparent
// white and builds the RGBA mip chain. False (font left empty) for a
// picture with no cells.
bool layout_font(Font& font, const uint8_t* pixels, int width, int height, int channels, const char* characters);
// Reads a font picture through the file system; "Can't open font '%.512s'"
// on the console when it cannot be read (the font stays empty).
bool read_font(const char* name, const char* characters, Font& out);

// The run-wide fonts (empty until read_fonts).
const Font& text_font(FontId id);
Font& text_font_mut(FontId id);
// Reads the three fonts into the run-wide slots; false when the main font
// could not be read.
bool read_fonts();

// ---------------------------------------------------------------------------
// Text layout.

struct TextColour {
    float r = 1, g = 1, b = 1, a = 1;
};
// Palette entry k (0..15; colour number + 8 when bold): bits 0, 1, 2 of k
// light red, green, blue at 0.75 (k < 8) or 1.0 (k >= 8); 8 is black like 0.
TextColour text_palette(int k);

enum TextMode {
    TEXT_GIVEN_COLOUR,  // colour codes (30..37) choose the glyph colour
    TEXT_SHADOW,        // the shadow pass: shadow codes (40..47) choose it
};

// One glyph: the quad from (x0, y0) (bottom left) to (x1, y1) (top right)
// in text units, the glyph rectangle (u0, v0) top left .. (u1, v1) bottom
// right in texture coordinates, and its colour.
struct GlyphQuad {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    TextColour colour;
};
using GlyphEmitter = std::function<void(const GlyphQuad&)>;

// Walks a text from the pen at (0, 0): escape sequences (ESC "[" numbers
// ";"-separated, final byte "@".."~"; only "m" acts), space, tab (to the
// next multiple of 8 space advances), carriage return and line feed; every
// other byte emits a quad and advances the pen. Returns the number of quads.
int layout_text(const Font& font, const char* text, TextColour colour, TextMode mode, const GlyphEmitter& emit);
// The widest line of a text in text units (0 for an empty text).
float text_width(const Font& font, const char* text);
// The same with the main font.
float text_width(const char* text);
// Whether a text holds a byte other than white space (the drawing variants
// draw nothing otherwise).
bool text_has_ink(const char* text);

// ---------------------------------------------------------------------------
// Number plates.

inline constexpr int NUMBER_PLATE_SIZE = 128;       // pixels per side
inline constexpr int NUMBER_PLATE_MAX_CHARS = 7;    // longer numbers are cut

struct PlateColours {
    std::array<uint8_t, 3> background{255, 255, 255};
    std::array<uint8_t, 3> foreground{0, 0, 0};
};
// The colours of a bike texture's info text: "[numberbackground: R G B]"
// and "[numberforeground: R G B]" (0..255 each); a tag that is missing or unreadable
// keeps its default (black digits on white).
PlateColours number_plate_colours(const std::string& info);

struct NumberPlate {
    std::vector<uint8_t> chain;   // 128 x 128 RGBA and its mip levels down to 1 x 1
    bool condensed = false;       // painted with the condensed font
};
// Paints a number (cut to 7 characters) centred on a plate with the number
// fonts, recolours it and builds the chain with transparent borders on
// every level.
NumberPlate paint_number_plate(const char* number, const PlateColours& colours, const Font& numbers,
                               const Font& condensed);
