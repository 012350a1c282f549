// Bitmap fonts, text layout and number plates (stubs until the layout lands).
#include "render/scene/text.h"

const char* font_file(FontId id) {
    static const char* const names[FONT_COUNT] = {"@font.png", "@numbers.png", "@numbers-condensed.png"};
    return names[id];
}
const char* font_characters(FontId id) {
    return id == FONT_MAIN ? "!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~"
                           : "0123456789";
}
bool layout_font(Font&, const uint8_t*, int, int, int, const char*) { return false; }
bool read_font(const char*, const char*, Font&) { return false; }
namespace {
Font g_fonts[FONT_COUNT];
}
const Font& text_font(FontId id) { return g_fonts[id]; }
Font& text_font_mut(FontId id) { return g_fonts[id]; }
bool read_fonts() { return false; }
TextColour text_palette(int) { return {}; }
int layout_text(const Font&, const char*, TextColour, TextMode, const GlyphEmitter&) { return 0; }
float text_width(const Font&, const char*) { return 0; }
float text_width(const char* text) { return text_width(text_font(FONT_MAIN), text); }
bool text_has_ink(const char*) { return false; }
PlateColours number_plate_colours(const std::string&) { return {}; }
NumberPlate paint_number_plate(const char*, const PlateColours&, const Font&, const Font&) { return {}; }
