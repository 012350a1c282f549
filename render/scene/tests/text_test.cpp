// Fonts by marker pixels, the text walk and its escapes, measuring, the
// palette, the generated fonts and number plates.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "image/image.h"
#include "render/scene/scene.h"

namespace {

const uint8_t MARK[4] = {255, 0, 255, 255};

// A font picture with one row of cells of the given widths, `line` pixels
// tall (marker line included); every cell's pixel (1, line / 2) holds `ink`.
struct FontPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    uint8_t* at(int x, int y) { return &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
};
FontPicture font_picture(const std::vector<int>& widths, int line, const uint8_t ink[4]) {
    FontPicture p;
    for (int w : widths) p.width += w;
    p.width += 3;  // room right of the last marker, never used
    p.height = line;
    p.rgba.assign(size_t(p.width) * size_t(p.height) * 4, 0);
    int x = 0;
    std::copy(MARK, MARK + 4, p.at(0, 0));
    for (int w : widths) {
        std::copy(ink, ink + 4, p.at(x + 1, line / 2));
        x += w;
        std::copy(MARK, MARK + 4, p.at(x, 0));
    }
    return p;
}

Font make_font(const std::vector<int>& widths, int line, const char* characters, const uint8_t ink[4]) {
    FontPicture p = font_picture(widths, line, ink);
    Font f;
    EXPECT_TRUE(layout_font(f, p.rgba.data(), p.width, p.height, 4, characters));
    return f;
}

const uint8_t WHITE_INK[4] = {255, 255, 255, 255};

// "-": 4 wide, "A": 6, "B": 8, "a": 2, "b": 3, "c": 5, "d": 7 on 8-pixel lines.
Font walk_font() { return make_font({4, 6, 8, 2, 3, 5, 7}, 8, "-ABabcd", WHITE_INK); }

std::vector<GlyphQuad> walk(const Font& f, const std::string& text, TextMode mode = TEXT_GIVEN_COLOUR,
                            TextColour c = {0.5f, 0.5f, 0.5f, 1}) {
    std::vector<GlyphQuad> quads;
    int n = layout_text(f, text.c_str(), c, mode, [&quads](const GlyphQuad& q) { quads.push_back(q); });
    EXPECT_EQ(n, int(quads.size()));
    return quads;
}

void expect_colour(const TextColour& c, float r, float g, float b, float a, const char* what) {
    EXPECT_FLOAT_EQ(c.r, r) << what;
    EXPECT_FLOAT_EQ(c.g, g) << what;
    EXPECT_FLOAT_EQ(c.b, b) << what;
    EXPECT_FLOAT_EQ(c.a, a) << what;
}

TEST(Font, CellsComeFromMarkerPixels) {
    // Two cell rows: row 0 with markers at 0, 3, 7 (cells a, b; column 8
    // and on unused), a separator at row 4 with markers at 0, 5 (cell c).
    const int W = 10, H = 7;
    std::vector<uint8_t> px(W * H * 4, 0);
    auto put = [&](int x, int y, const uint8_t* c) { std::copy(c, c + 4, &px[(size_t(y) * W + size_t(x)) * 4]); };
    for (int x : {0, 3, 7}) put(x, 0, MARK);
    for (int x : {0, 5}) put(x, 4, MARK);
    const uint8_t ink[4] = {255, 255, 255, 200};
    put(1, 2, ink);
    Font f;
    ASSERT_TRUE(layout_font(f, px.data(), W, H, 4, "abc"));
    EXPECT_EQ(f.cells, 3);
    struct Case {
        char c;
        float left, top, right, bottom, advance;
    } cases[] = {{'a', 0, 0, 3, 4, 3.0f / 4}, {'b', 3, 0, 7, 4, 4.0f / 4}, {'c', 0, 4, 5, 7, 5.0f / 3}};
    for (const Case& k : cases) {
        const auto& g = f.glyph[uint8_t(k.c)];
        EXPECT_FLOAT_EQ(g[0], k.left / W) << k.c;
        EXPECT_FLOAT_EQ(g[1], k.top / H) << k.c;
        EXPECT_FLOAT_EQ(g[2], k.right / W) << k.c;
        EXPECT_FLOAT_EQ(g[3], k.bottom / H) << k.c;
        EXPECT_FLOAT_EQ(f.advance[uint8_t(k.c)], k.advance) << k.c;
    }
    EXPECT_FLOAT_EQ(f.advance['z'], 2.0f / 3);  // not in the font
    EXPECT_EQ(f.glyph['z'][2], 0.0f);
    // Markers became transparent white; the ink stayed.
    for (auto [x, y] : {std::pair{0, 0}, {3, 0}, {7, 0}, {0, 4}, {5, 4}}) {
        const uint8_t* p = &f.pixels[(size_t(y) * W + size_t(x)) * 4];
        EXPECT_EQ(p[0] + p[1] + p[2], 3 * 255) << x << "," << y;
        EXPECT_EQ(p[3], 0) << x << "," << y;
    }
    EXPECT_EQ(f.pixels[(2u * W + 1) * 4 + 3], 200);
    EXPECT_EQ(f.pixels.size(), mip_chain_size(W, H, 4));
    // The space advances like "-" (here: not in the font, so 2/3).
    EXPECT_FLOAT_EQ(f.advance[' '], f.advance['-']);
}

TEST(Font, PicturesWithoutCellsAreRefused) {
    std::vector<uint8_t> px(4 * 4 * 3, 7);  // every pixel the "marker", one column per cell row
    Font f;
    EXPECT_FALSE(layout_font(f, px.data(), 1, 4 * 4, 3, "abc"));
    EXPECT_FALSE(f.loaded());
    EXPECT_FALSE(layout_font(f, nullptr, 4, 4, 4, "abc"));
}

TEST(TextWalk, SpacesTabsAndLines) {
    Font f = walk_font();
    const float space = 4.0f / 8;  // the advance of "-"
    EXPECT_TRUE(walk(f, "  \t \t\t ").empty());

    auto ab = walk(f, "A\tB");
    ASSERT_EQ(ab.size(), 2u);
    EXPECT_FLOAT_EQ(ab[1].x0, 8 * space);
    // A pen at exactly 8 space advances moves on to 16.
    auto tt = walk(f, "\t\tB");
    ASSERT_EQ(tt.size(), 1u);
    EXPECT_FLOAT_EQ(tt[0].x0, 16 * space);

    // Quad geometry: one unit tall, its advance wide, the glyph's top left
    // at the quad's top; a line feed starts the next line one unit down.
    auto lines = walk(f, "AB\rB\nA");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_FLOAT_EQ(lines[0].x1, 6.0f / 8);
    EXPECT_FLOAT_EQ(lines[0].y0, 0);
    EXPECT_FLOAT_EQ(lines[0].y1, 1);
    EXPECT_FLOAT_EQ(lines[1].x0, 6.0f / 8);
    EXPECT_FLOAT_EQ(lines[1].u0, f.glyph['B'][0]);
    EXPECT_FLOAT_EQ(lines[1].v0, f.glyph['B'][1]);
    EXPECT_FLOAT_EQ(lines[2].x0, 0);  // carriage return
    EXPECT_FLOAT_EQ(lines[3].x0, 0);
    EXPECT_FLOAT_EQ(lines[3].y0, -1);

    // Bytes without a glyph draw nothing but advance 2/3.
    auto missing = walk(f, "\x01\xc8" "A");
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_FLOAT_EQ(missing[0].x0, 4.0f / 3);
}

TEST(TextWalk, WidthIsTheWidestLine) {
    Font f = walk_font();
    EXPECT_FLOAT_EQ(text_width(f, "ab\nabcd"), text_width(f, "abcd"));
    EXPECT_FLOAT_EQ(text_width(f, "abcd"), (2 + 3 + 5 + 7) / 8.0f);
    EXPECT_FLOAT_EQ(text_width(f, "abcd\r\x1b[31mab"), (2 + 3 + 5 + 7) / 8.0f);
    EXPECT_FLOAT_EQ(text_width(f, ""), 0);
    EXPECT_FLOAT_EQ(text_width(f, nullptr), 0);
    EXPECT_FLOAT_EQ(text_width(f, "a\t"), 8 * 0.5f);
}

TEST(TextWalk, BeforeAFontLoadsAdvancesAreTwoThirds) {
    Font empty;
    EXPECT_FLOAT_EQ(text_width(empty, "ab"), 4.0f / 3);
    EXPECT_FLOAT_EQ(text_width(empty, "\t"), 16.0f / 3);  // tabs divide by the space advance
    EXPECT_TRUE(walk(empty, "ab\tc").empty());
}

TEST(TextWalk, Escapes) {
    Font f = walk_font();
    const float g = 0.5f;
    struct Case {
        const char* text;
        TextMode mode;
        float r, g, b;
    } cases[] = {
        {"\x1b[31mA", TEXT_GIVEN_COLOUR, 0.75f, 0, 0},
        {"\x1b[1;31mA", TEXT_GIVEN_COLOUR, 1, 0, 0},             // bold: palette entry 9
        {"\x1b[1mA", TEXT_GIVEN_COLOUR, g + 0.25f, g + 0.25f, g + 0.25f},
        {"\x1b[1;22mA", TEXT_GIVEN_COLOUR, g, g, g},
        {"\x1b[31;0mA", TEXT_GIVEN_COLOUR, g, g, g},
        {"\x1b[31m\x1b[mA", TEXT_GIVEN_COLOUR, g, g, g},          // an empty list counts as 0
        {"\x1b[41mA", TEXT_GIVEN_COLOUR, g, g, g},               // shadow codes: shadow pass only
        {"\x1b[31KA", TEXT_GIVEN_COLOUR, g, g, g},               // only "m" acts
        {"\x1b(31mA", TEXT_GIVEN_COLOUR, g, g, g},               // not "[": skipped to "m"
        {"\x1b[99mA", TEXT_GIVEN_COLOUR, g, g, g},
        // The shadow pass: a red code leaves the shadow; a shadow code colours it.
        {"\x1b[31mA", TEXT_SHADOW, g, g, g},
        {"\x1b[41mA", TEXT_SHADOW, 0.75f, 0, 0},
        {"\x1b[41m\x1b[0m\x1b[32mA", TEXT_SHADOW, g, g, g},
        {"\x1b[1mA", TEXT_SHADOW, g, g, g},
    };
    for (const Case& c : cases) {
        auto q = walk(f, c.text, c.mode, {g, g, g, 0.25f});
        ASSERT_EQ(q.size(), 1u) << c.text + 1;
        EXPECT_FLOAT_EQ(q[0].x0, 0) << c.text + 1;
        expect_colour(q[0].colour, c.r, c.g, c.b, 0.25f, c.text + 1);
    }
}

TEST(TextWalk, HostileEscapesSaturateAndStoreAtMost64) {
    Font f = walk_font();
    // 100 digits: the number saturates and acts as no code.
    std::string digits = "\x1b[" + std::string(100, '9') + "mA";
    auto q = walk(f, digits);
    ASSERT_EQ(q.size(), 1u);
    expect_colour(q[0].colour, 0.5f, 0.5f, 0.5f, 1, "100 digits");
    // "31" as the 64th number acts; as the 65th it is dropped.
    std::string sixty_three, sixty_four;
    for (int i = 0; i < 63; i++) sixty_three += "0;";
    sixty_four = sixty_three + "0;";
    auto in = walk(f, "\x1b[" + sixty_three + "31mA");
    auto out = walk(f, "\x1b[" + sixty_four + "31mA");
    ASSERT_EQ(in.size(), 1u);
    ASSERT_EQ(out.size(), 1u);
    expect_colour(in[0].colour, 0.75f, 0, 0, 1, "64th");
    expect_colour(out[0].colour, 0.5f, 0.5f, 0.5f, 1, "65th");
    // An escape cut off by the end of the text draws nothing and does not
    // read past it.
    EXPECT_TRUE(walk(f, "\x1b[31").empty());
    EXPECT_TRUE(walk(f, "\x1b").empty());
    EXPECT_FLOAT_EQ(text_width(f, "A\x1b[31;"), 6.0f / 8);
}

TEST(TextWalk, Palette) {
    struct Case {
        int k;
        float r, g, b;
    } cases[] = {{0, 0, 0, 0},     {1, 0.75f, 0, 0},  {3, 0.75f, 0.75f, 0}, {6, 0, 0.75f, 0.75f},
                 {7, 0.75f, 0.75f, 0.75f}, {8, 0, 0, 0}, {9, 1, 0, 0}, {12, 0, 0, 1}, {15, 1, 1, 1}};
    for (const Case& c : cases) expect_colour(text_palette(c.k), c.r, c.g, c.b, 1, std::to_string(c.k).c_str());
}

TEST(TextWalk, InkIsAnythingButWhiteSpace) {
    EXPECT_FALSE(text_has_ink(" \t\r\n"));
    EXPECT_FALSE(text_has_ink(""));
    EXPECT_FALSE(text_has_ink(nullptr));
    EXPECT_TRUE(text_has_ink("  x"));
}

// ---------------------------------------------------------------------------
// The generated fonts.

std::string data_path(const char* name) {
    const char* home = std::getenv("QZ_HOME");
    return std::string(home ? home : ".") + "/" + name;
}

TEST(GeneratedFonts, LayOutEveryCharacter) {
    struct Case {
        FontId id;
        int cells;
    } cases[] = {{FONT_MAIN, 94}, {FONT_NUMBERS, 10}, {FONT_NUMBERS_CONDENSED, 10}};
    for (const Case& c : cases) {
        Font f;
        ASSERT_TRUE(read_font(data_path(font_file(c.id) + 1).c_str(), font_characters(c.id), f)) << font_file(c.id);
        EXPECT_EQ(f.cells, c.cells) << font_file(c.id);
        for (const char* ch = font_characters(c.id); *ch; ch++) {
            const auto& g = f.glyph[uint8_t(*ch)];
            EXPECT_GT(g[2], g[0]) << *ch;
            EXPECT_GT(g[3], g[1]) << *ch;
            EXPECT_GT(f.advance[uint8_t(*ch)], 0.05f) << *ch;
            EXPECT_LT(f.advance[uint8_t(*ch)], 2.0f) << *ch;
        }
        if (c.id == FONT_MAIN) {
            EXPECT_GT(text_width(f, "W"), text_width(f, "i"));  // proportional
            EXPECT_FLOAT_EQ(f.advance[' '], f.advance['-']);
        }
    }
}

TEST(GeneratedFonts, PlatesTakeTheCondensedFontForSixDigits) {
    Font numbers, condensed;
    ASSERT_TRUE(read_font(data_path("numbers.png").c_str(), "0123456789", numbers));
    ASSERT_TRUE(read_font(data_path("numbers-condensed.png").c_str(), "0123456789", condensed));
    PlateColours colours;
    colours.foreground = {200, 20, 10};
    EXPECT_FALSE(paint_number_plate("999", colours, numbers, condensed).condensed);
    NumberPlate six = paint_number_plate("123456", colours, numbers, condensed);
    EXPECT_TRUE(six.condensed);
    // The digits show in the foreground colour near the plate's middle.
    int inked = 0;
    for (size_t p = 0; p < size_t(NUMBER_PLATE_SIZE) * NUMBER_PLATE_SIZE; p++)
        if (six.chain[4 * p + 3] == 255) {
            EXPECT_EQ(six.chain[4 * p], 200);
            EXPECT_EQ(six.chain[4 * p + 1], 20);
            inked++;
        }
    EXPECT_GT(inked, 300);
}

// ---------------------------------------------------------------------------
// Number plates over a small fixture font: every digit a 10 x 20 cell whose
// pixel (1, 10) is grey 60 at alpha 100.

Font plate_font() {
    const uint8_t ink[4] = {60, 60, 60, 100};
    return make_font(std::vector<int>(10, 10), 20, "0123456789", ink);
}

const uint8_t* plate_pixel(const NumberPlate& p, int x, int y) {
    return &p.chain[(size_t(y) * NUMBER_PLATE_SIZE + size_t(x)) * 4];
}

TEST(NumberPlate, GlyphsBlendCentredAndRecoloured) {
    Font f = plate_font();
    PlateColours c;
    c.background = {255, 255, 255};
    c.foreground = {0, 0, 0};
    NumberPlate p = paint_number_plate("1", c, f, Font{});
    // Sum 10, height 20: the cell's corner goes to (59, 54), its ink to (60, 64).
    // Colour (60 / 255 E + (1 - E)) 255 with E = 100 / 255 is 178.5; alpha
    // E^2 255 = 39.2.
    const uint8_t* ink = plate_pixel(p, 60, 64);
    EXPECT_EQ(ink[0], 178);
    EXPECT_EQ(ink[3], 39);
    EXPECT_EQ(plate_pixel(p, 61, 64)[3], 0);
    // Recolouring: white is the background, black the foreground.
    c.background = {0, 0, 200};
    c.foreground = {100, 0, 0};
    NumberPlate q = paint_number_plate("1", c, f, Font{});
    EXPECT_EQ(plate_pixel(q, 60, 64)[0], 100 + (0 - 100) * 178 / 255);
    EXPECT_EQ(plate_pixel(q, 60, 64)[2], 200 * 178 / 255);
}

TEST(NumberPlate, TextIsCutToSevenAndPastesAreClipped) {
    Font f = plate_font();
    PlateColours c;
    // 20 digits would run far past both edges; the cut leaves 7 (sum 70).
    EXPECT_EQ(paint_number_plate("12345678901234567890", c, f, Font{}).chain,
              paint_number_plate("1234567", c, f, Font{}).chain);
    // A tall cell (200 rows) is clipped to the plate and paints its ink.
    const uint8_t ink[4] = {0, 0, 0, 255};
    Font tall = make_font(std::vector<int>(10, 30), 200, "0123456789", ink);
    NumberPlate p = paint_number_plate("00000", c, tall, Font{});  // sum 150, x from -11
    EXPECT_EQ(plate_pixel(p, 64 - 150 / 2 + 30 + 1, 64 - 100 + 100)[3], 255);
}

TEST(NumberPlate, BordersAreTransparentAtEveryLevel) {
    Font f = make_font(std::vector<int>(10, 40), 140, "0123456789", WHITE_INK);
    PlateColours c;
    c.background = {10, 20, 30};
    NumberPlate p = paint_number_plate("888", c, f, Font{});
    ASSERT_EQ(p.chain.size(), mip_chain_size(NUMBER_PLATE_SIZE, NUMBER_PLATE_SIZE, 4));
    size_t at = 0;
    for (int side = NUMBER_PLATE_SIZE;; side /= 2) {
        for (int y = 0; y < side; y++)
            for (int x = 0; x < side; x++) {
                if (x != 0 && y != 0 && x != side - 1 && y != side - 1) continue;
                const uint8_t* px = &p.chain[at + (size_t(y) * size_t(side) + size_t(x)) * 4];
                ASSERT_EQ(px[3], 0) << side << ": " << x << "," << y;
                ASSERT_EQ(px[0] + px[1] + px[2], 3 * 255) << side << ": " << x << "," << y;
            }
        at += size_t(side) * size_t(side) * 4;
        if (side == 1) break;
    }
}

TEST(NumberPlate, MissingFontsPaintNoDigits) {
    NumberPlate p = paint_number_plate("42", PlateColours{}, Font{}, Font{});
    for (size_t k = 3; k < size_t(NUMBER_PLATE_SIZE) * NUMBER_PLATE_SIZE * 4; k += 4) ASSERT_EQ(p.chain[k], 0);
}

TEST(NumberPlate, ColourTags) {
    PlateColours c = number_plate_colours("x\n[numberbackground: 10 20 30]\n[numberforeground: 200 100 0]\n");
    EXPECT_EQ(c.background, (std::array<uint8_t, 3>{10, 20, 30}));
    EXPECT_EQ(c.foreground, (std::array<uint8_t, 3>{200, 100, 0}));
    PlateColours d = number_plate_colours("[numberbackground: 1 2]\n[numberforeground: 999 -5 7]");
    EXPECT_EQ(d.background, (std::array<uint8_t, 3>{255, 255, 255}));  // unreadable: default
    EXPECT_EQ(d.foreground, (std::array<uint8_t, 3>{255, 0, 7}));       // clamped
    EXPECT_EQ(number_plate_colours("").foreground, (std::array<uint8_t, 3>{0, 0, 0}));
}

}  // namespace
