// Text, number plates, animated textures, custom frames and the texture
// reader's limits, drawn in an offscreen window and read back. The fonts
// are the generated ones; fixture files live in a temporary home folder.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "files/files.h"
#include "image/image.h"
#include "platform/platform.h"
#include "render/render.h"

namespace fs = std::filesystem;

namespace {

constexpr int W = 200, H = 100;

void write_file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string q7(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255, int w = 2, int h = 2) {
    std::vector<uint8_t> px;
    for (int k = 0; k < w * h; k++) px.insert(px.end(), {r, g, b, a});
    std::string out;
    encode_q_image(px.data(), w, h, 4, out);
    return out;
}

struct TextGl : ::testing::Test {
    static inline ZumiWindow* window = nullptr;
    static inline fs::path home;

    static void SetUpTestSuite() {
        home = fs::temp_directory_path() / ("rutline_text_gl_" + std::to_string(getpid()));
        fs::remove_all(home);
        fs::path root = home / "Rutline" / "fixture";
        write_file(root / "anim.seq", "ANIM1 3 3 4 0\n0 1 2\n" + q7(255, 0, 0) + q7(0, 255, 0) + q7(0, 0, 255));
        write_file(root / "odd.ppm", "P6\n300 200\n255\n" + std::string(300 * 200 * 3, '\x40'));
        // A link chain 20 long, and a 4-wide picture with its own levels
        // (4 + 2 + 1 rows) and one whose rows do not add up.
        for (int k = 0; k < 20; k++) write_file(root / ("link" + std::to_string(k) + ".png"), "LINK @fixture/link" + std::to_string(k + 1) + ".png\n");
        write_file(root / "link20.png", "LINK @fixture/anim.seq\n");
        std::vector<uint8_t> own(4 * 7 * 3, 0), low(4 * 6 * 3, 0x20);
        for (int y = 0; y < 7; y++)
            for (int x = 0; x < 4; x++) own[size_t(y * 4 + x) * 3] = uint8_t(y < 4 ? 10 : y < 6 ? 100 : 200);
        std::string png;
        encode_png(own.data(), 4, 7, 3, 8, png);
        write_file(root / "own.png", png);
        write_file(root / "own.png.info", "[mip_custom]\n");
        encode_png(low.data(), 4, 6, 3, 8, png);
        write_file(root / "short.png", png);
        write_file(root / "short.png.info", "[mip_custom]\n");
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        reset_search_folders();
        window = zumi_open_gl_window("text test", W, H, 0, ZumiGlRequest{24, 0, 24});
        ASSERT_NE(window, nullptr);
        init_gl_extensions();
        set_render_settings(RenderSettings{});
        load_fonts();
    }
    static void TearDownTestSuite() {
        free_fonts();
        delete_all_graphics();
        zumi_close_window(window);
        window = nullptr;
        fs::remove_all(home);
        reset_search_folders();
    }

    // Draws with `draw` in pixel coordinates and reads the frame back
    // (rows from the bottom, RGB).
    template <class Draw>
    std::vector<uint8_t> frame(Draw draw) {
        ZumiRect area;
        EXPECT_TRUE(zumi_begin_frame(window, &area));
        glViewport(0, 0, W, H);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDisable(GL_DEPTH_TEST);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, W, 0, H, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        draw();
        std::vector<uint8_t> px(size_t(W) * H * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, px.data());
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        zumi_end_frame(window);
        return px;
    }
    static const uint8_t* at(const std::vector<uint8_t>& px, int x, int y) {
        return &px[(size_t(y) * W + size_t(x)) * 3];
    }
    // Pixels brighter than `level` in channel c within columns x0..x1.
    static int lit(const std::vector<uint8_t>& px, int x0, int x1, int c = 0, int level = 100) {
        int n = 0;
        for (int y = 0; y < H; y++)
            for (int x = std::max(0, x0); x < std::min(W, x1); x++) n += at(px, x, y)[c] > level;
        return n;
    }
    static std::vector<uint8_t> level_pixels(unsigned id, int level, int& w, int& h) {
        glBindTexture(GL_TEXTURE_2D, id);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &h);
        std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return px;
    }
};

// Text 20 pixels a line from (10, 40).
void at_line(float x, float y, const std::function<void()>& draw) {
    glPushMatrix();
    glTranslatef(x, y, 0);
    glScalef(20, 20, 1);
    draw();
    glPopMatrix();
}

TEST_F(TextGl, TextDrawsInItsColourAndOnlyWithInk) {
    ASSERT_TRUE(text_font(FONT_MAIN).loaded());
    auto red = frame([] { at_line(10, 40, [] { draw_text_colour(1, 0, 0, 1, "HELLO"); }); });
    int width = int(text_width("HELLO") * 20);
    EXPECT_GT(lit(red, 10, 10 + width, 0), 40);
    EXPECT_EQ(lit(red, 10, W, 1, 30), 0);             // no green anywhere
    EXPECT_EQ(lit(red, 12 + width, W, 0, 30), 0);     // nothing right of its width
    // Spaces, tabs and line feeds draw nothing.
    auto blank = frame([] { at_line(10, 40, [] { draw_text_white(" \t \n "); }); });
    EXPECT_EQ(lit(blank, 0, W, 0, 0), 0);
    // A colour escape takes over from the given colour.
    auto green = frame([] { at_line(10, 40, [] { draw_text_colour(1, 0, 0, 1, "\x1b[32mHELLO"); }); });
    EXPECT_GT(lit(green, 10, 10 + width, 1), 40);
    EXPECT_EQ(lit(green, 0, W, 0, 30), 0);
}

// Plates share a page of 8 x 8 cells: each cell holds its plate's own
// picture on every level, with transparent borders, and other plates leave
// it alone; the page goes when its last plate does.
TEST_F(TextGl, NumberPlatesMatchTheirPictureAndHaveClearBorders) {
    PlateColours c;
    c.background = {255, 255, 0};
    c.foreground = {200, 0, 0};
    NumberPlateCell first = make_number_plate("123456", c);
    ASSERT_NE(first.texture, 0u);
    NumberPlateCell second = make_number_plate("7", PlateColours{});
    EXPECT_EQ(second.texture, first.texture);
    EXPECT_NE(second.cell, first.cell);
    NumberPlate expect = paint_number_plate("123456", c, text_font(FONT_NUMBERS), text_font(FONT_NUMBERS_CONDENSED));
    EXPECT_TRUE(expect.condensed);
    int w = 0, h = 0;
    size_t at = 0;  // the level's start in the expected chain
    for (int level = 0, side = NUMBER_PLATE_SIZE; side >= 1; level++, side /= 2) {
        auto page = level_pixels(first.texture, level, w, h);
        ASSERT_EQ(w, 8 * side) << level;
        int x0 = first.cell % 8 * side, y0 = first.cell / 8 * side;
        int inked = 0, differ = 0, opaque_border = 0;
        for (int y = 0; y < side; y++)
            for (int x = 0; x < side; x++) {
                const uint8_t* got = &page[(size_t(y0 + y) * size_t(w) + size_t(x0 + x)) * 4];
                const uint8_t* want = &expect.chain[at + (size_t(y) * size_t(side) + size_t(x)) * 4];
                differ += std::memcmp(got, want, 4) != 0;
                inked += got[3] == 255;
                bool border = x == 0 || y == 0 || x == side - 1 || y == side - 1;
                opaque_border += border && got[3] != 0;
            }
        EXPECT_EQ(differ, 0) << level;
        EXPECT_EQ(opaque_border, 0) << level;
        if (level == 0) {
            EXPECT_GT(inked, 200);
        }
        at += size_t(side) * size_t(side) * 4;
    }
    release_number_plate(first);
    EXPECT_TRUE(glIsTexture(second.texture));
    release_number_plate(second);
    EXPECT_FALSE(glIsTexture(second.texture));
}

TEST_F(TextGl, AnimationsAdvanceRestartAndStop) {
    unsigned id = load_texture("@fixture/anim.seq");
    ASSERT_NE(id, 0u);
    int w = 0, h = 0;
    auto red = [&] { return level_pixels(id, 0, w, h)[0]; };
    auto green = [&] { return level_pixels(id, 0, w, h)[1]; };
    auto blue = [&] { return level_pixels(id, 0, w, h)[2]; };
    EXPECT_EQ(red(), 255);
    advance_animations(4);   // step 1
    EXPECT_EQ(green(), 255);
    advance_animations(100);  // held at the last entry
    EXPECT_EQ(blue(), 255);
    EXPECT_EQ(level_pixels(id, 1, w, h)[2], 255);  // every level replaced
    ASSERT_EQ(restart_animation(id, 100), 1);
    advance_animations(101);
    EXPECT_EQ(red(), 255);
    ASSERT_EQ(stop_animation(id), 1);
    advance_animations(200);
    EXPECT_EQ(red(), 255);
    restart_animation(id, 200);
    advance_animations(204);
    EXPECT_EQ(green(), 255);
    EXPECT_EQ(restart_animation(load_texture("@colors/white.png"), 0), 0);  // not animated

    // A custom frame: the blue frame's right half pasted over nothing.
    ASSERT_EQ(custom_frame_begin(id), 1);
    ASSERT_EQ(custom_frame_paste(id, 2, 0.5, 0, 0.5, 0, 0.5, 1), 1);
    EXPECT_EQ(custom_frame_paste(id, 3, 0, 0, 0, 0, 1, 1), 0);
    ASSERT_EQ(custom_frame_end(id), 1);
    auto px = level_pixels(id, 0, w, h);
    EXPECT_EQ(px[3], 0);            // left: cleared
    EXPECT_EQ(px[4 + 2], 255);      // right: blue
    EXPECT_EQ(px[4 + 3], 255);
}

TEST_F(TextGl, TheLoadingScreenShowsTheStatusCentredAndCut) {
    int pumps = 0, frames = 0;
    std::vector<uint8_t> px(size_t(W) * H * 3);
    LoadingHost host;
    host.pump_events = [&] { pumps++; };
    host.begin_frame = [&](int& w, int& h) {
        ZumiRect area;
        if (!zumi_begin_frame(window, &area)) return false;
        w = W, h = H;
        return true;
    };
    host.end_frame = [&] {
        frames++;
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, px.data());
        zumi_end_frame(window);
    };
    set_loading_host(host);
    // 200 characters are cut to 79: the same picture as the first 79, and
    // another than the first 78.
    std::string digits;
    for (int k = 0; k < 20; k++) digits += "0123456789";
    auto middle = [&](const std::string& text) {
        show_loading_status(text.c_str());
        std::vector<uint8_t> band;
        for (int y = H / 2 - 12; y < H / 2 + 12; y++) band.insert(band.end(), &at(px, 0, y)[0], &at(px, W - 50, y)[0]);
        return band;
    };
    auto cut = middle(digits);
    EXPECT_EQ(pumps, 1);
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(cut, middle(digits.substr(0, 79)));
    EXPECT_NE(cut, middle(digits.substr(0, 78)));
    EXPECT_GT(std::count_if(cut.begin(), cut.end(), [](uint8_t v) { return v > 150; }), 100);
    // The busy tick redraws at most every 1/16 s, but always pumps.
    loading_tick();
    loading_tick();
    EXPECT_EQ(pumps, 5);
    EXPECT_LE(frames, 4);
    set_loading_host(LoadingHost{});
    int before = frames;
    show_loading_status("headless");  // nothing to draw on: no harm
    EXPECT_EQ(frames, before);
}

TEST_F(TextGl, ReaderLimits) {
    console_clear_history();
    // A chain of links ends in the placeholder after 16.
    unsigned chained = load_texture("@fixture/link0.png");
    EXPECT_EQ(chained, load_texture("@colors/white.png"));
    EXPECT_NE(console_last_messages(3).find("Too many links to texture"), std::string::npos);
    // Growing to a power of two past the decoders' limits is refused.
    ImageLimits saved = image_limits(), small = saved;
    small.max_side = 300;
    set_image_limits(small);
    EXPECT_EQ(load_texture("@fixture/odd.ppm"), 0u);
    set_image_limits(saved);
    EXPECT_NE(console_last_messages(1).find("Texture too large for a power of 2"), std::string::npos);
    // Custom levels: used when they add up, else the chain is built.
    unsigned own = load_texture("@fixture/own.png");
    int w = 0, h = 0;
    EXPECT_EQ(level_pixels(own, 0, w, h)[0], 10);
    EXPECT_EQ(h, 4);
    EXPECT_EQ(level_pixels(own, 1, w, h)[0], 100);
    EXPECT_EQ(level_pixels(own, 2, w, h)[0], 200);
    unsigned shorter = load_texture("@fixture/short.png");
    ASSERT_NE(shorter, 0u);
    EXPECT_NE(console_last_messages(3).find("Warning: Invalid height for custom MIP map in '@fixture/short.png'"),
              std::string::npos);
    EXPECT_EQ(level_pixels(shorter, 0, w, h)[0], 0x20);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 8);  // taken whole and grown to a power of two
}

}  // namespace
