// Extension detection: the driver's description, capability flags whose
// entry points all exist, and the texture-unit count.
#include "render/render_local.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {
// Filled only by init_gl_extensions, which resets it first; read through gl_caps() and
// has_gl_extension().
GlCaps g_caps;
GlProcs g_procs;

// A null result from glGetString is stored as the text "NULL". For GL_VERSION that text fails the
// "%d.%d" parse below, so major and minor both become 0.
std::string gl_text(GLenum name) {
    const GLubyte* s = glGetString(name);
    return s ? reinterpret_cast<const char*>(s) : "NULL";
}

// Fetches every named entry point; the capability holds only when all exist.
bool fetch_all(std::initializer_list<const char*> names) {
    bool all = true;
    // The lookup sits before the &&, so every name is fetched even after an earlier one is
    // missing; the result is true only if all of them resolve.
    for (const char* n : names) all = zumi_gl_proc(n) != nullptr && all;
    return all;
}
}  // namespace

// Searches the extension string captured by the last init_gl_extensions call, not the live driver.
bool has_gl_extension(const char* name) { return extension_listed(g_caps.extensions, name); }

void init_gl_extensions() {
    // Resetting both structs means a repeated call cannot keep a capability or entry point from
    // the previous context.
    g_caps = GlCaps{};
    g_procs = GlProcs{};
    g_caps.vendor = gl_text(GL_VENDOR);
    g_caps.renderer = gl_text(GL_RENDERER);
    g_caps.version = gl_text(GL_VERSION);
    g_caps.extensions = gl_text(GL_EXTENSIONS);
    // For example, "2.1 ..." gives major 2 and minor 1. A string without two leading numbers sets
    // both to 0.
    if (std::sscanf(g_caps.version.c_str(), "%d.%d", &g_caps.major, &g_caps.minor) != 2) g_caps.major = g_caps.minor = 0;
    g_caps.generate_mipmap = has_gl_extension("GL_SGIS_generate_mipmap");
    g_caps.multitexture = has_gl_extension("GL_ARB_multitexture") &&
                          fetch_all({"glActiveTextureARB", "glClientActiveTextureARB", "glMultiTexCoord3fvARB",
                                     "glMultiTexCoord4fvARB", "glMultiTexCoord4ivARB"});
    g_caps.framebuffer_object =
        has_gl_extension("GL_EXT_framebuffer_object") &&
        fetch_all({"glBindFramebufferEXT", "glDeleteFramebuffersEXT", "glGenFramebuffersEXT",
                   "glCheckFramebufferStatusEXT", "glFramebufferTexture2DEXT", "glGenerateMipmapEXT"});
    // Both shader capabilities need this shared set of object entry points.
    bool objects = fetch_all({"glCreateShaderObjectARB", "glShaderSourceARB", "glCompileShaderARB",
                              "glCreateProgramObjectARB", "glAttachObjectARB", "glLinkProgramARB",
                              "glUseProgramObjectARB", "glDetachObjectARB", "glDeleteObjectARB",
                              "glGetObjectParameterivARB", "glGetInfoLogARB", "glGetUniformLocationARB",
                              "glUniform1iARB", "glUniform3fvARB", "glUniformMatrix3fvARB"});
    g_caps.fragment_shader = has_gl_extension("GL_ARB_fragment_shader") && objects;
    g_caps.vertex_shader = has_gl_extension("GL_ARB_vertex_shader") && objects;
    if (g_caps.multitexture) {
        g_procs.active_texture = reinterpret_cast<PFNGLACTIVETEXTUREARBPROC>(zumi_gl_proc("glActiveTextureARB"));
        g_procs.client_active_texture =
            reinterpret_cast<PFNGLCLIENTACTIVETEXTUREARBPROC>(zumi_gl_proc("glClientActiveTextureARB"));
        // If the query writes nothing, the count stays 1. Without multitexture, texture_units
        // keeps GlCaps' default.
        GLint units = 1;
        glGetIntegerv(GL_MAX_TEXTURE_UNITS_ARB, &units);
        g_caps.texture_units = units;
        zumi_log("%d texture units\n", units);
    }
    // Without the framebuffer capability, generate_mipmap keeps GlProcs' default, so callers must
    // check framebuffer_object first.
    if (g_caps.framebuffer_object)
        g_procs.generate_mipmap = reinterpret_cast<PFNGLGENERATEMIPMAPEXTPROC>(zumi_gl_proc("glGenerateMipmapEXT"));
}

const GlCaps& gl_caps() { return g_caps; }
const GlProcs& gl_procs() { return g_procs; }
