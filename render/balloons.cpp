// Text balloons: texts at world positions, drawn after the ghosts far to
// near, each a camera-facing outline sized to its text with the text
// inside. The list is filled for one frame and emptied once drawn.
#include "render/render_local.h"

#include <algorithm>
#include <cmath>

namespace {

struct Balloon {
    Vec3 where;
    std::string text;
};
// Run-wide, refilled every frame.
std::vector<Balloon> g_balloons;

constexpr float BALLOON_SCALE = 0.5f;  // feet per text line
constexpr float MARGIN = 0.25f;        // text units around the text

int line_count(const std::string& text) { return 1 + int(std::count(text.begin(), text.end(), '\n')); }

// The shape in text units around a text block of width w and n lines
// whose first line sits on y = 0: a box with a pointer under its middle,
// filled (half-transparent black) or outlined (white).
void balloon_shape(float w, int n, bool fill) {
    float x0 = -MARGIN, x1 = w + MARGIN, y0 = -float(n - 1) - MARGIN, y1 = 1 + MARGIN;
    float mid = w / 2;
    if (fill) {
        glColor4f(0, 0, 0, 0.5f);
        glBegin(GL_QUADS);
        glVertex2f(x0, y0);
        glVertex2f(x1, y0);
        glVertex2f(x1, y1);
        glVertex2f(x0, y1);
        glEnd();
        glBegin(GL_TRIANGLES);
        glVertex2f(mid - 0.3f, y0);
        glVertex2f(mid, y0 - 0.6f);
        glVertex2f(mid + 0.3f, y0);
        glEnd();
        return;
    }
    glColor4f(1, 1, 1, 1);
    glBegin(GL_LINE_LOOP);
    glVertex2f(x0, y1);
    glVertex2f(x0, y0);
    glVertex2f(mid - 0.3f, y0);
    glVertex2f(mid, y0 - 0.6f);
    glVertex2f(mid + 0.3f, y0);
    glVertex2f(x1, y0);
    glVertex2f(x1, y1);
    glEnd();
}

}  // namespace

void add_text_balloon(Vec3 where, const char* text) {
    if (text && *text && std::isfinite(where.x) && std::isfinite(where.y) && std::isfinite(where.z))
        g_balloons.push_back({where, text});
}

void draw_text_balloons(const Camera& cam) {
    if (g_balloons.empty()) return;
    static std::vector<KeyIndex> order;
    order.clear();
    for (size_t i = 0; i < g_balloons.size(); i++) {
        Vec3 d = g_balloons[i].where - cam.position;
        if (dot(d, cam.back) >= 0) continue;  // behind the camera
        order.push_back({sprite_depth_key(d, cam.back), uint32_t(i)});
    }
    radix_sort(order);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    for (const KeyIndex& k : order) {
        const Balloon& b = g_balloons[k.index];
        float w = text_width(b.text.c_str());
        int n = line_count(b.text);
        // Camera-facing: the camera's right and up axes at the balloon,
        // the text block centred over the point.
        const GLfloat m[16] = {cam.right.x, cam.right.y, cam.right.z, 0, cam.up.x, cam.up.y, cam.up.z, 0,
                               cam.back.x,  cam.back.y,  cam.back.z,  0, b.where.x, b.where.y, b.where.z, 1};
        glPushMatrix();
        glMultMatrixf(m);
        glScalef(BALLOON_SCALE, BALLOON_SCALE, BALLOON_SCALE);
        glTranslatef(-w / 2, float(n - 1) + MARGIN + 0.6f, 0);
        glDisable(GL_TEXTURE_2D);
        balloon_shape(w, n, true);
        balloon_shape(w, n, false);
        draw_text_white(b.text.c_str());
        glPopMatrix();
    }
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    g_balloons.clear();
}
