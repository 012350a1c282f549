// Text drawn with the main font: the glyph quads of the pure layout sent in
// batches of at most 256, the shadowed and aligned variants, and number
// plates uploaded as textures.
#include "render/render_local.h"

#include <vector>

namespace {

// Run-wide: the main font's texture (0 until load_fonts).
GLuint g_font_texture = 0;

constexpr int GLYPH_BATCH = 256;

struct TextVertex {
    GLfloat x, y, u, v, r, g, b, a;
};

void flush(std::vector<TextVertex>& batch) {
    if (batch.empty()) return;
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(2, GL_FLOAT, sizeof(TextVertex), &batch[0].x);
    glTexCoordPointer(2, GL_FLOAT, sizeof(TextVertex), &batch[0].u);
    glColorPointer(4, GL_FLOAT, sizeof(TextVertex), &batch[0].r);
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(batch.size()));
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    frame_stats().draw_calls++;
    batch.clear();
}

bool drawable(const char* text) { return g_font_texture != 0 && text_has_ink(text); }

}  // namespace

void load_fonts() {
    read_fonts();
    Font& main = text_font_mut(FONT_MAIN);
    if (!main.loaded()) return;
    unsigned long memory = 0;
    g_font_texture = upload_chain(main.pixels.data(), main.width, main.height, 4, "font", "", memory);
    // The number fonts keep their pixels for the plates; the main font's
    // live in the texture.
    main.pixels.clear();
    main.pixels.shrink_to_fit();
}

void free_fonts() {
    delete_texture_id(g_font_texture);
    g_font_texture = 0;
    for (int id = 0; id < FONT_COUNT; id++) text_font_mut(FontId(id)) = Font{};
}

void draw_text(float r, float g, float b, float a, const char* text, TextMode mode) {
    if (!g_font_texture || !text) return;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    bind_texture(g_font_texture);
    static std::vector<TextVertex> batch;
    batch.clear();
    layout_text(text_font(FONT_MAIN), text, {r, g, b, a}, mode, [](const GlyphQuad& q) {
        const TextColour& c = q.colour;
        // Two triangles; the glyph's top left on the quad's top left.
        const TextVertex tl{q.x0, q.y1, q.u0, q.v0, c.r, c.g, c.b, c.a}, tr{q.x1, q.y1, q.u1, q.v0, c.r, c.g, c.b, c.a},
            br{q.x1, q.y0, q.u1, q.v1, c.r, c.g, c.b, c.a}, bl{q.x0, q.y0, q.u0, q.v1, c.r, c.g, c.b, c.a};
        batch.insert(batch.end(), {bl, br, tr, bl, tr, tl});
        if (batch.size() >= size_t(GLYPH_BATCH) * 6) flush(batch);
    });
    flush(batch);
    glColor4f(1, 1, 1, 1);
}

void draw_text_colour(float r, float g, float b, float a, const char* text) {
    if (drawable(text)) draw_text(r, g, b, a, text);
}

void draw_text_white(const char* text) { draw_text_colour(1, 1, 1, 1, text); }

void draw_text_shadowed(float r, float g, float b, float a, const char* text) {
    if (!drawable(text)) return;
    glPushMatrix();
    glTranslatef(0.0625f, -0.0625f, 0);
    draw_text(0, 0, 0, 0.5f * a, text, TEXT_SHADOW);
    glPopMatrix();
    draw_text(r, g, b, a, text);
}

void draw_text_shadowed(const char* text) { draw_text_shadowed(0.75f, 0.75f, 0.75f, 1, text); }
