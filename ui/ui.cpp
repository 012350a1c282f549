// Draw lists to GL: an orthographic pass over the frame.
#include "ui/ui.h"

#include <GL/gl.h>

#include <set>

#include "render/render.h"

namespace {

// Run-wide: picture names that failed to load.
std::set<std::string>& missing_pictures() {
    static std::set<std::string> names;
    return names;
}

unsigned picture_texture(const std::string& name) {
    if (missing_pictures().count(name)) return 0;
    unsigned id = load_texture(name.c_str());
    if (!id) missing_pictures().insert(name);
    return id;
}

void draw_quad(const DrawQuad& q) {
    // The renderer keeps a cache of the bound texture (text drawing uses
    // it): a picture's binding is undone right after its quad. The binding
    // is read before the picture is first loaded, which binds it too.
    GLint bound = 0;
    if (!q.texture.empty()) glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    unsigned texture = q.texture.empty() ? 0 : picture_texture(q.texture);
    if (!q.texture.empty() && !texture) return;
    if (texture) {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    } else {
        glDisable(GL_TEXTURE_2D);
    }
    glBegin(GL_QUADS);
    for (size_t i = 0; i < 4; i++) {
        glColor4f(q.colour[i].r, q.colour[i].g, q.colour[i].b, q.colour[i].a);
        if (texture) glTexCoord2f(q.u[i], q.v[i]);
        glVertex2f(q.x[i], q.y[i]);
    }
    glEnd();
    if (texture) glBindTexture(GL_TEXTURE_2D, GLuint(bound));
}

void draw_run(const DrawText& t) {
    if (!(t.size > 0)) return;
    glPushMatrix();
    // Text units have y up from the line's bottom: flip into the window's
    // y-down pixels.
    glTranslatef(t.x, t.y + t.size, 0);
    glScalef(t.size, -t.size, 1);
    if (t.shadow) draw_text_shadowed(t.colour.r, t.colour.g, t.colour.b, t.colour.a, t.text.c_str());
    else draw_text_colour(t.colour.r, t.colour.g, t.colour.b, t.colour.a, t.text.c_str());
    glPopMatrix();
}

}  // namespace

void draw_ui(const DrawList& d, int width, int height) {
    if (d.items.empty() || width <= 0 || height <= 0) return;
    // Not the texture binding: the renderer's binding cache must stay true.
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_CURRENT_BIT);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, width, height, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    glDisable(GL_ALPHA_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask(GL_FALSE);
    for (const DrawItem& item : d.items) {
        if (item.kind == DrawItem::QUAD) draw_quad(item.quad);
        else draw_run(item.text);
    }
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopAttrib();
}
