// The riders' number plates, kept together in pages of 8 x 8 plates so that
// all the plates of a frame cost one texture bind (a page holds 64 riders;
// more riders open another page). A plate is picked by the texture matrix.
#include "render/render_local.h"

#include <algorithm>
#include <bitset>
#include <vector>

namespace {

constexpr int CELLS_ACROSS = 8;                              // plates per page side
constexpr int CELLS = CELLS_ACROSS * CELLS_ACROSS;
constexpr int PAGE_SIZE = CELLS_ACROSS * NUMBER_PLATE_SIZE;  // texels per page side

struct Page {
    unsigned texture = 0;
    std::bitset<CELLS> used;
};
std::vector<Page> g_pages;

// A new page, every texel transparent white on every level: the colour of
// a plate's own border, so what filtering reads across a cell's edge is what
// a plate alone gives there.
unsigned new_page() {
    size_t texels = 0;
    for (int side = PAGE_SIZE; side >= 1; side /= 2) texels += size_t(side) * size_t(side);
    std::vector<uint8_t> chain(texels * 4, 255);
    for (size_t k = 3; k < chain.size(); k += 4) chain[k] = 0;
    unsigned long memory = 0;
    return upload_chain(chain.data(), PAGE_SIZE, PAGE_SIZE, 4, "number plates", "", memory);
}

// A plate's mip chain (128 x 128 down to 1 x 1) into its cell of every level.
void upload_cell(unsigned page, int cell, const std::vector<uint8_t>& chain) {
    glBindTexture(GL_TEXTURE_2D, page);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    int col = cell % CELLS_ACROSS, row = cell / CELLS_ACROSS;
    size_t at = 0;
    for (int level = 0, side = NUMBER_PLATE_SIZE; side >= 1; level++, side /= 2) {
        glTexSubImage2D(GL_TEXTURE_2D, level, col * side, row * side, side, side, GL_RGBA, GL_UNSIGNED_BYTE,
                        chain.data() + at);
        at += size_t(side) * size_t(side) * 4;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

}  // namespace

NumberPlateCell make_number_plate(const char* number, const PlateColours& colours) {
    auto page = std::find_if(g_pages.begin(), g_pages.end(), [](const Page& p) { return !p.used.all(); });
    if (page == g_pages.end()) {
        unsigned id = new_page();
        if (!id) return {};
        g_pages.push_back({id, {}});
        page = g_pages.end() - 1;
    }
    int cell = 0;
    while (page->used.test(size_t(cell))) cell++;
    NumberPlate plate =
        paint_number_plate(number, colours, text_font(FONT_NUMBERS), text_font(FONT_NUMBERS_CONDENSED));
    upload_cell(page->texture, cell, plate.chain);
    page->used.set(size_t(cell));
    return {page->texture, cell};
}

void release_number_plate(const NumberPlateCell& plate) {
    auto page = std::find_if(g_pages.begin(), g_pages.end(), [&](const Page& p) { return p.texture == plate.texture; });
    if (page == g_pages.end() || plate.cell < 0 || plate.cell >= CELLS) return;
    page->used.reset(size_t(plate.cell));
    if (page->used.none()) {
        delete_texture_id(page->texture);
        g_pages.erase(page);
    }
}

void delete_number_plates() {
    for (const Page& p : g_pages) delete_texture_id(p.texture);
    g_pages.clear();
}

void select_number_plate(int cell) {
    GLfloat m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    if (cell >= 0 && cell < CELLS) {
        const float scale = 1.0f / CELLS_ACROSS;
        m[0] = m[5] = scale;
        m[12] = float(cell % CELLS_ACROSS) * scale;
        m[13] = float(cell / CELLS_ACROSS) * scale;
    }
    glMatrixMode(GL_TEXTURE);
    glLoadMatrixf(m);
    glMatrixMode(GL_MODELVIEW);
}
