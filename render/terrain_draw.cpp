// The terrain on screen: ground textures (six nested rings of 4 x 4 near the
// camera, one far texture per 64 x 64 tiles) composited by one of three
// methods: 1 on the processor and uploaded with glTexSubImage2D, 2 drawn by
// the GPU in the lower-left corner of the back buffer and copied with
// glCopyTexSubImage2D, 3 drawn by the GPU into a framebuffer object. The
// GPU methods multiply in the shading from shading textures, which the main
// loop rebuilds one at a time after ruts. The mesh from the level-of-detail
// selection is drawn as one indexed triangle list per ground texture.
//
// With per-texel lighting (the shader path: methods 2 and 3, shader
// programs, a track with dynamic lighting) every ground texture has two
// companions composited over the same region: a normal texture (the vertex
// normals from the shading textures, decal normal maps turned onto them)
// and a specular texture; the ground is then drawn with the "terrain"
// program, colour on unit 0, normals on 1 and specular on 2, and the
// colour textures carry no shading of their own.
#include "render/render_local.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include "image/image.h"
#include "platform/platform.h"
#include "terrain/terrain.h"

namespace {

constexpr int RING_LEVELS = 6;

struct GroundTexture {
    GLuint id = 0;
    GLuint normal = 0, specular = 0;  // with the shader path; 0 when not made
    int tx = -1, tz = -1;   // the place shown, in textures of its level
    bool ready = false;
    int stale_since = 0;    // frame number; 0 up to date, -1 before anything else
};

// One texture's triangles: 32-bit indices into the frame's vertices, and
// where they start in the index buffer.
struct Batch {
    GLuint texture = 0;
    GLuint normal = 0, specular = 0;  // the texture's companions (shader path)
    float origin_x = 0, origin_z = 0, span = 1;  // cells
    std::vector<uint32_t> indices;
    size_t first = 0;  // indices before this batch's in the index buffer
};

// Buffer object entry points (core since 1.5, or the extension's names).
struct BufferProcs {
    PFNGLGENBUFFERSPROC gen = nullptr;
    PFNGLDELETEBUFFERSPROC remove = nullptr;
    PFNGLBINDBUFFERPROC bind = nullptr;
    PFNGLBUFFERDATAPROC data = nullptr;
};
BufferProcs g_buf;

bool fetch_buffer_procs() {
    const GlCaps& caps = gl_caps();
    bool core = caps.major > 1 || (caps.major == 1 && caps.minor >= 5);
    const char* suffix = core ? "" : has_gl_extension("GL_ARB_vertex_buffer_object") ? "ARB" : nullptr;
    if (!suffix) return false;
    auto proc = [suffix](const char* name) { return zumi_gl_proc((std::string(name) + suffix).c_str()); };
    g_buf.gen = reinterpret_cast<PFNGLGENBUFFERSPROC>(proc("glGenBuffers"));
    g_buf.remove = reinterpret_cast<PFNGLDELETEBUFFERSPROC>(proc("glDeleteBuffers"));
    g_buf.bind = reinterpret_cast<PFNGLBINDBUFFERPROC>(proc("glBindBuffer"));
    g_buf.data = reinterpret_cast<PFNGLBUFFERDATAPROC>(proc("glBufferData"));
    return g_buf.gen && g_buf.remove && g_buf.bind && g_buf.data;
}

// A shading texture: the vertex shading of columns [si.first, si.first +
// si.side) and the same for rows, one texel a vertex (3 bytes, 128 = 1.0).
struct ShadingTexture {
    GLuint id = 0;
    ShadingSpan si, sj;
    bool stale = false;
};

// Framebuffer object entry points (present when the capability is).
struct FramebufferProcs {
    PFNGLGENFRAMEBUFFERSEXTPROC gen = nullptr;
    PFNGLDELETEFRAMEBUFFERSEXTPROC remove = nullptr;
    PFNGLBINDFRAMEBUFFEREXTPROC bind = nullptr;
    PFNGLFRAMEBUFFERTEXTURE2DEXTPROC attach = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSEXTPROC check = nullptr;
    PFNGLGENERATEMIPMAPEXTPROC generate_mipmap = nullptr;
};
FramebufferProcs g_fb;
TerrainRenderHooks g_hooks;

bool fetch_framebuffer_procs() {
    g_fb.gen = reinterpret_cast<PFNGLGENFRAMEBUFFERSEXTPROC>(zumi_gl_proc("glGenFramebuffersEXT"));
    g_fb.remove = reinterpret_cast<PFNGLDELETEFRAMEBUFFERSEXTPROC>(zumi_gl_proc("glDeleteFramebuffersEXT"));
    g_fb.bind = reinterpret_cast<PFNGLBINDFRAMEBUFFEREXTPROC>(zumi_gl_proc("glBindFramebufferEXT"));
    g_fb.attach = reinterpret_cast<PFNGLFRAMEBUFFERTEXTURE2DEXTPROC>(zumi_gl_proc("glFramebufferTexture2DEXT"));
    g_fb.check = reinterpret_cast<PFNGLCHECKFRAMEBUFFERSTATUSEXTPROC>(zumi_gl_proc("glCheckFramebufferStatusEXT"));
    g_fb.generate_mipmap = reinterpret_cast<PFNGLGENERATEMIPMAPEXTPROC>(zumi_gl_proc("glGenerateMipmapEXT"));
    return g_fb.gen && g_fb.remove && g_fb.bind && g_fb.attach && g_fb.check && g_fb.generate_mipmap;
}

// The loaded terrain's render state: from one track load to the next.
struct TerrainRender {
    Terrain* terrain = nullptr;
    bool textures_made = false;
    int method = 1;               // 1 processor, 2 back buffer and copy, 3 framebuffer object
    GLuint framebuffer = 0;       // method 3
    bool shader_path = false;     // per-texel lighting; shading textures hold vertex normals
    GLuint flat_normal = 0, plain_specular = 0;  // 1 x 1 stand-ins for companions not made
    std::vector<ShadingTexture> shading;  // F x F, methods 2 and 3
    int shading_side = 0;                 // F
    size_t next_shading = 0;              // round robin
    int reshade_wait = 0;                 // frames since the last rebuild
    std::set<unsigned> framebuffer_errors;  // statuses already reported
    bool workaround_checked = false, split_decals = false;
    int updated_frame = 0;                // frame whose textures were composited
    int e = 0, D = 64, far_D = 64, finest = 1;
    TerrainLodState lod;
    TerrainSelection selection;
    std::array<std::array<GroundTexture, 16>, RING_LEVELS> near;
    std::vector<GroundTexture> far;
    std::vector<std::vector<Picture>> tile_mips;  // per surface tile, its mip levels
    std::vector<uint8_t> base_shading;             // the shading as loaded, for re-lighting ruts
    int frame = 1;
    std::vector<uint8_t> buffer;
    std::vector<TerrainLeaf> leaves;
    std::vector<Batch> batches;
    std::vector<float> vertices;  // the batches' world positions, 3 floats each
    int polygons = 0;             // triangles in the batches
    // The batches stay in buffer objects while the mesh they were built from
    // stands: the same leaves with the same textures over unchanged heights.
    // `built` holds the key of that mesh (empty: nothing built).
    GLuint vertex_buffer = 0, index_buffer = 0;
    std::vector<int32_t> built, key;
    bool buffers = false;  // the driver has buffer objects
    std::vector<std::array<int, 2>> corners;
    int marks = 0;  // regions marked: each restarts the level-of-detail pass
};
TerrainRender g_tr;

double ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

HeightGrid grid_of(const Terrain& t) {
    HeightGrid g;
    g.exponent = t.size_exponent;
    g.cell = t.cell_size;
    g.heights = t.heights.data();
    g.modification_count = t.modification_count + g_tr.marks;
    return g;
}

void load_tile_pictures(TerrainRender& r) {
    r.tile_mips.assign(r.terrain->tiles.size(), {});
    for (size_t i = 0; i < r.terrain->tiles.size(); i++) {
        Image img;
        const std::string& name = r.terrain->tiles[i].texture_name;
        if (!safe_data_name(name) || !load_image(name.c_str(), img)) continue;
        Image rgb = image_to_rgb8(img, 3);
        Picture p;
        p.width = rgb.width, p.height = rgb.height, p.channels = 3;
        p.pixels = std::move(rgb.pixels);
        r.tile_mips[i].push_back(p);
        while (p.width > 1 && p.height > 1) {
            halve_picture(p, 1);
            r.tile_mips[i].push_back(p);
        }
    }
}

const Picture* tile_picture(const TerrainRender& r, int tile, int texels) {
    if (tile < 0 || size_t(tile) >= r.tile_mips.size() || r.tile_mips[size_t(tile)].empty()) return nullptr;
    const auto& mips = r.tile_mips[size_t(tile)];
    size_t k = 0;
    while (k + 1 < mips.size() && mips[k + 1].width >= texels && mips[k + 1].height >= texels) k++;
    return &mips[k];
}

using Rgb = std::array<uint8_t, 3>;
constexpr Rgb FLAT_NORMAL = {128, 255, 128};  // straight up, fully lit
constexpr Rgb NO_SPECULAR = {0, 255, 255};    // strength 0

// A D x D checkerboard of squares `square` texels wide, colour a first.
GLuint make_texture(int D, Rgb a, Rgb b, int square, bool generate_mipmaps) {
    std::vector<uint8_t> px(size_t(D) * size_t(D) * 3);
    for (int y = 0; y < D; y++)
        for (int x = 0; x < D; x++) {
            const Rgb& c = ((x / square + y / square) & 1) ? b : a;
            uint8_t* o = &px[(size_t(y) * size_t(D) + size_t(x)) * 3];
            o[0] = c[0], o[1] = c[1], o[2] = c[2];
        }
    GLuint id;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    bool mip = render_settings().ground_mipmaps;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mip ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // The copy of method 2 leaves the driver to derive the smaller levels.
    if (mip && generate_mipmaps) glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_TRUE);
    std::vector<uint8_t> chain = mip ? build_mip_chain(px.data(), D, D, 3, false) : px;
    size_t at = 0;
    for (int level = 0, s = D;; level++, s /= 2) {
        glTexImage2D(GL_TEXTURE_2D, level, GL_RGB, s, s, 0, GL_RGB, GL_UNSIGNED_BYTE, chain.data() + at);
        at += size_t(s) * size_t(s) * 3;
        if (!mip || s == 1) break;
    }
    return id;
}

// A companion texture of one colour; 0 when the driver has no room for it
// (the slot stays empty and drawing uses the 1 x 1 stand-in).
GLuint make_companion(int D, Rgb colour, bool generate_mipmaps) {
    if (g_hooks.refuse_companions) return 0;
    for (int k = 0; k < 16 && glGetError() != GL_NO_ERROR; k++) {}  // earlier errors are not this one
    GLuint id = make_texture(D, colour, colour, D, generate_mipmaps);
    if (glGetError() == GL_OUT_OF_MEMORY) {
        glDeleteTextures(1, &id);
        return 0;
    }
    return id;
}

// Texels of shading texture k from the vertex shading (vertices past the grid
// repeat its edge).
// A rut's floor faces the sun as the loaded ground did: a vertex normal's
// light factor (green) is lowered so the texel keeps the share of its light
// the groove darkening gives, as the shading of the other paths does.
void darken_groove(const Terrain& t, size_t at, uint8_t texel[3]) {
    if (at >= t.heights.size() || at >= t.base_heights.size()) return;
    float share = groove_shade(t.base_heights[at] - t.heights[at]);
    if (!(share < 1)) return;
    const Lighting& l = current_lighting();
    Vec3 sun = l.sun_vector;
    float len = length(sun);
    if (!(len > 0)) return;
    // The normal as the program decodes it: x and z from the bytes, y to unit length.
    float x = float(texel[0]) / 255 * 2 - 1, z = float(texel[2]) / 255 * 2 - 1;
    Vec3 n{x, std::sqrt(std::max(0.0f, 1 - x * x - z * z)), z};
    float ndl = std::max(0.0f, dot(n, sun) / len);
    float ambient = (l.ambient.x + l.ambient.y + l.ambient.z) / 3, colour = (l.sun_color.x + l.sun_color.y + l.sun_color.z) / 3;
    float k = groove_light_factor(float(texel[1]) / 255, share, ambient, colour, ndl);
    texel[1] = uint8_t(std::lround(k * 255));
}

// With the shader path the texels are the vertex normals instead (stale
// ones recomputed first), their light factor lowered in ruts.
void fill_shading_texture(TerrainRender& r, ShadingTexture& st) {
    Terrain& t = *r.terrain;
    const int n = t.vertices_per_side;
    if (r.shader_path)
        refresh_terrain_vertex_normals(t, st.si.first, st.si.first + st.si.side - 1, st.sj.first,
                                       st.sj.first + st.sj.side - 1);
    const std::vector<uint8_t>& source = r.shader_path ? t.vertex_normals : t.shading;
    if (source.size() != size_t(n) * size_t(n) * 3) return;
    std::vector<uint8_t> px(size_t(st.si.side) * size_t(st.sj.side) * 3);
    for (int l = 0; l < st.sj.side; l++) {
        int j = std::min(st.sj.first + l, n - 1);
        for (int k = 0; k < st.si.side; k++) {
            int i = std::min(st.si.first + k, n - 1);
            size_t at = size_t(i) + size_t(n) * size_t(j);
            const uint8_t* v = &source[at * 3];
            uint8_t* o = &px[(size_t(l) * size_t(st.si.side) + size_t(k)) * 3];
            o[0] = v[0], o[1] = v[1], o[2] = v[2];
            if (r.shader_path) darken_groove(t, at, o);
        }
    }
    bind_texture(st.id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, st.si.side, st.sj.side, GL_RGB, GL_UNSIGNED_BYTE, px.data());
}

void create_shading_textures(TerrainRender& r) {
    const int n = r.terrain->vertices_per_side, f = shading_texture_count(r.e);
    r.shading_side = f;
    r.shading.assign(size_t(f) * size_t(f), ShadingTexture{});
    if (render_settings().verbose) con_printf("%dx%d low detail textures needed for %dx%d field\n", f, f, n, n);
    for (int v = 0; v < f; v++)
        for (int u = 0; u < f; u++) {
            ShadingTexture& st = r.shading[size_t(u + f * v)];
            st.si = shading_texture_span(u, n), st.sj = shading_texture_span(v, n);
            glGenTextures(1, &st.id);
            bind_texture(st.id);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, st.si.side, st.sj.side, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
            fill_shading_texture(r, st);
        }
}

// The shader path's normal and specular textures beside every ground
// texture, and the vertex normals the shading textures will hold.
void create_companions(TerrainRender& r) {
    Terrain& t = *r.terrain;
    t.shader_path = true;
    if (t.vertex_normals.size() != size_t(t.vertices_per_side) * size_t(t.vertices_per_side) * 3)
        fill_terrain_vertex_normals(t);
    for (int i = r.finest; i < RING_LEVELS; i++)
        for (GroundTexture& g : r.near[size_t(i)]) {
            g.normal = make_companion(r.D, FLAT_NORMAL, r.method == 2);
            g.specular = make_companion(r.D, NO_SPECULAR, r.method == 2);
        }
    for (GroundTexture& f : r.far) {
        f.normal = make_companion(r.far_D, FLAT_NORMAL, r.method == 2);
        f.specular = make_companion(r.far_D, NO_SPECULAR, r.method == 2);
    }
    r.flat_normal = make_texture(1, FLAT_NORMAL, FLAT_NORMAL, 1, false);
    r.plain_specular = make_texture(1, NO_SPECULAR, NO_SPECULAR, 1, false);
}

void create_textures(TerrainRender& r) {
    const RenderSettings& s = render_settings();
    r.e = r.terrain->size_exponent;
    r.D = terrain_texture_size(r.method, s.ground_texture_size);
    r.finest = std::clamp(s.finest_ring_level, 0, 10);
    r.far_D = far_texture_size(r.e, r.D);
    int far_side = far_texture_count(r.e);
    if (s.verbose)
        con_printf("%dx%d far textures needed for %dx%d field\n", far_side, far_side, r.terrain->vertices_per_side,
                   r.terrain->vertices_per_side);
    for (int i = r.finest; i < RING_LEVELS; i++) {
        uint8_t grey = uint8_t(checkerboard_grey(i));
        int square = std::max(1, 64 >> i) * r.D / 64;
        for (GroundTexture& g : r.near[size_t(i)])
            g.id = make_texture(r.D, {0, 0, 0}, {grey, grey, grey}, std::max(square, 1), r.method == 2);
    }
    r.far.assign(size_t(far_side) * size_t(far_side), GroundTexture{});
    for (GroundTexture& f : r.far) {
        f.id = make_texture(r.far_D, {0, 0, 0}, {0, 0, 0}, r.far_D, r.method == 2);
        f.stale_since = -1;
    }
    if (r.shader_path) create_companions(r);
    if (r.method == 1) load_tile_pictures(r);
    else create_shading_textures(r);
    r.base_shading = r.terrain->shading;
    r.buffers = fetch_buffer_procs();
    r.textures_made = true;
}

// Ruts in vertex columns [i0, i1] x rows [j0, j1] re-lit (clamped to the grid).
void relight_vertices(TerrainRender& r, int i0, int i1, int j0, int j1) {
    Terrain& t = *r.terrain;
    const size_t verts = size_t(t.vertices_per_side) * size_t(t.vertices_per_side);
    if (verts == 0 || r.base_shading.size() != verts * 3 || t.shading.size() != verts * 3 ||
        t.heights.size() != verts || t.base_heights.size() != verts || t.shading_stale.size() != verts)
        return;
    ShadingGrid g;
    g.n = t.vertices_per_side, g.cell = t.cell_size > 0 ? t.cell_size : 1;
    g.heights = t.heights.data(), g.base_heights = t.base_heights.data();
    g.base_shading = r.base_shading.data(), g.shading = t.shading.data(), g.stale = t.shading_stale.data();
    refresh_ground_shading(g, current_lighting().sun_vector, i0, i1, j0, j1);
}

// Ruts under a texture's tiles [c0, c0 + n) x [r0, r0 + n) re-lit before it
// is painted: its vertices and the ring around them.
void relight_ruts(TerrainRender& r, int c0, int r0, int n) {
    relight_vertices(r, 2 * c0 - 1, 2 * (c0 + n) + 1, 2 * r0 - 1, 2 * (r0 + n) + 1);
}

// Each surface tile's texture for the GPU methods (0: none, drawn mid grey),
// asked of the texture cache at each composite so a texture it deleted and
// read again between races is found by its new name.
GLuint tile_texture(TerrainRender& r, int tile) {
    const auto& tiles = r.terrain->tiles;
    if (tile < 0 || size_t(tile) >= tiles.size()) return 0;
    const std::string& name = tiles[size_t(tile)].texture_name;
    return safe_data_name(name) ? load_texture(name.c_str()) : 0;
}

// Quads of the region's tiles at depth -1 over the square [-1, 1]^2 (x along
// columns, y along rows), each with the inner 0.0625 … 0.9375 of its texture.
void draw_region_tiles(TerrainRender& r, int c0, int r0, int n) {
    const int tiles = 1 << r.e;
    static std::vector<std::vector<int>> by_tile(256);
    for (auto& b : by_tile) b.clear();
    for (int b = 0; b < n; b++)
        for (int a = 0; a < n; a++) {
            int c = std::clamp(c0 + a, 0, tiles - 1), rr = std::clamp(r0 + b, 0, tiles - 1);
            by_tile[r.terrain->tile_map[size_t(c) + size_t(tiles) * size_t(rr)]].push_back(a + n * b);
        }
    const float step = 2.0f / float(n);
    for (size_t tile = 0; tile < by_tile.size(); tile++) {
        if (by_tile[tile].empty()) continue;
        GLuint id = tile_texture(r, int(tile));
        if (id) {
            glEnable(GL_TEXTURE_2D);
            bind_texture(id);
            glColor4f(1, 1, 1, 1);
        } else {
            glDisable(GL_TEXTURE_2D);
            glColor4f(128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1);
        }
        glBegin(GL_QUADS);
        for (int k : by_tile[tile]) {
            float x0 = -1 + step * float(k % n), y0 = -1 + step * float(k / n);
            glTexCoord2f(0.0625f, 0.0625f), glVertex3f(x0, y0, -1);
            glTexCoord2f(0.9375f, 0.0625f), glVertex3f(x0 + step, y0, -1);
            glTexCoord2f(0.9375f, 0.9375f), glVertex3f(x0 + step, y0 + step, -1);
            glTexCoord2f(0.0625f, 0.9375f), glVertex3f(x0, y0 + step, -1);
        }
        glEnd();
        frame_stats().draw_calls++;
    }
    glEnable(GL_TEXTURE_2D);
}

// The shading texture holding the region's vertices, and the texture
// coordinates (s0, t0, s1, t1) of the region's corners in it (texel centres
// on the vertices); null when there is none.
const ShadingTexture* region_shading(const TerrainRender& r, int c0, int r0, int n, float st_range[4]) {
    int u = shading_texture_holding(2 * c0, 2 * (c0 + n), r.e), v = shading_texture_holding(2 * r0, 2 * (r0 + n), r.e);
    if (u < 0 || v < 0 || r.shading.empty()) return nullptr;
    const ShadingTexture& st = r.shading[size_t(u + r.shading_side * v)];
    st_range[0] = (float(2 * c0 - st.si.first) + 0.5f) / float(st.si.side);
    st_range[1] = (float(2 * r0 - st.sj.first) + 0.5f) / float(st.sj.side);
    st_range[2] = st_range[0] + float(2 * n) / float(st.si.side);
    st_range[3] = st_range[1] + float(2 * n) / float(st.sj.side);
    return &st;
}

// The whole square [-1, 1]^2 at depth -1 with texture coordinates s0..s1, t0..t1.
void square_quad(const float st_range[4]) {
    const float s0 = st_range[0], t0 = st_range[1], s1 = st_range[2], t1 = st_range[3];
    glBegin(GL_QUADS);
    glTexCoord2f(s0, t0), glVertex3f(-1, -1, -1);
    glTexCoord2f(s1, t0), glVertex3f(1, -1, -1);
    glTexCoord2f(s1, t1), glVertex3f(1, 1, -1);
    glTexCoord2f(s0, t1), glVertex3f(-1, 1, -1);
    glEnd();
    frame_stats().draw_calls++;
}

// The shading over the region: 2 x destination x shading, so a shading byte
// of 128 leaves the colour as it is.
void shade_region(TerrainRender& r, int c0, int r0, int n) {
    float range[4];
    const ShadingTexture* st = region_shading(r, c0, r0, n, range);
    if (!st) return;
    bind_texture(st->id);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_DST_COLOR, GL_SRC_COLOR);
    square_quad(range);
}

// A region filled with one colour (no texture, no blending).
void fill_region(Rgb c) {
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glColor4ub(c[0], c[1], c[2], 255);
    const float none[4] = {0, 0, 1, 1};
    square_quad(none);
    glColor4f(1, 1, 1, 1);
    glEnable(GL_TEXTURE_2D);
}

// The region's normal texture: the vertex normals of its shading texture,
// then the decals' normal maps turned onto them by the "terrain_normals"
// program, which reads the base normal at texture matrix 1's coordinates
// of each point of the square.
void compose_normals(TerrainRender& r, int c0, int r0, int n) {
    float range[4];
    const ShadingTexture* st = region_shading(r, c0, r0, n, range);
    if (!st) {
        fill_region(FLAT_NORMAL);
        return;
    }
    glEnable(GL_TEXTURE_2D);
    bind_texture(st->id);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glDisable(GL_BLEND);
    square_quad(range);
    if (!shader_programs_in_use()) return;
    const float hs = (range[2] - range[0]) / 2, ht = (range[3] - range[1]) / 2;
    const GLfloat to_base[16] = {hs, 0, 0, 0, 0, ht, 0, 0, 0, 0, 1, 0, range[0] + hs, range[1] + ht, 0, 1};
    const GlProcs& procs = gl_procs();
    procs.active_texture(GL_TEXTURE1_ARB);
    glMatrixMode(GL_TEXTURE);
    glLoadMatrixf(to_base);
    procs.active_texture(GL_TEXTURE0_ARB);
    bind_unit_texture(1, st->id);
    use_program(PROGRAM_TERRAIN_NORMALS);
    draw_ground_decals(c0, r0, n, 2 * r.terrain->cell_size, r.split_decals, DECAL_NORMALS);
    use_program(0);
    bind_unit_texture(1, 0);
    procs.active_texture(GL_TEXTURE1_ARB);
    glLoadIdentity();
    procs.active_texture(GL_TEXTURE0_ARB);
    glMatrixMode(GL_MODELVIEW);
}

// The region's specular texture: strength 0 (red), exponent 128 (green),
// with the decals' specular maps over it.
void compose_specular(TerrainRender& r, int c0, int r0, int n) {
    fill_region(NO_SPECULAR);
    draw_ground_decals(c0, r0, n, 2 * r.terrain->cell_size, r.split_decals, DECAL_SPECULAR);
}

// Binds the framebuffer object with `target` as its colour; false (reported once
// per status) when the driver does not call it complete.
bool bind_composite_target(TerrainRender& r, GLuint target) {
    g_fb.bind(GL_FRAMEBUFFER_EXT, r.framebuffer);
    g_fb.attach(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, target, 0);
    GLenum status = g_hooks.framebuffer_status ? GLenum(g_hooks.framebuffer_status) : g_fb.check(GL_FRAMEBUFFER_EXT);
    if (status == GL_FRAMEBUFFER_COMPLETE_EXT) return true;
    if (r.framebuffer_errors.insert(status).second) con_printf("Framebuffer error %x\n", status);
    g_fb.attach(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, 0, 0);
    g_fb.bind(GL_FRAMEBUFFER_EXT, 0);
    return false;
}

// The state of one composite drawn into a D x D square (the framebuffer
// object's texture `target`, or the back buffer's lower-left corner); false
// when the framebuffer was refused.
bool begin_composite(TerrainRender& r, GLuint target, int D) {
    if (r.method == 3 && !bind_composite_target(r, target)) return false;
    glPushAttrib(GL_ENABLE_BIT | GL_VIEWPORT_BIT | GL_DEPTH_BUFFER_BIT | GL_COLOR_BUFFER_BIT | GL_CURRENT_BIT);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glFrustum(-0.5, 0.5, -0.5, 0.5, 0.5, 2);
    glMatrixMode(GL_TEXTURE);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    for (GLenum cap : {GL_FOG, GL_LIGHTING, GL_CULL_FACE, GL_ALPHA_TEST, GL_BLEND, GL_SCISSOR_TEST}) glDisable(cap);
    glViewport(0, 0, D, D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    return true;
}

// Puts the state back and brings the picture into `target` (mipmaps made,
// or the back buffer copied).
void end_composite(TerrainRender& r, GLuint target, int D) {
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_TEXTURE);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopAttrib();
    if (r.method == 3) {
        g_fb.attach(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, 0, 0);
        g_fb.bind(GL_FRAMEBUFFER_EXT, 0);
        if (render_settings().ground_mipmaps) {
            bind_texture(target);
            g_fb.generate_mipmap(GL_TEXTURE_2D);
        }
    } else {
        bind_texture(target);
        glReadBuffer(GL_BACK);
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, D, D);
    }
}

// One composite on the GPU: tiles, decals and (without the shader path)
// shading, then with it the normal and specular companions. False when
// the framebuffer was refused: the textures keep their old content.
bool composite_gpu(TerrainRender& r, GroundTexture& g, int c0, int r0, int n, int D) {
    if (g.id) {
        if (!begin_composite(r, g.id, D)) return false;
        draw_region_tiles(r, c0, r0, n);
        frame_stats().decals += draw_ground_decals(c0, r0, n, 2 * r.terrain->cell_size, r.split_decals);
        glDisable(GL_BLEND);
        if (!r.shader_path) shade_region(r, c0, r0, n);
        end_composite(r, g.id, D);
    }
    if (r.shader_path && g.normal) {
        if (!begin_composite(r, g.normal, D)) return false;
        compose_normals(r, c0, r0, n);
        end_composite(r, g.normal, D);
    }
    if (r.shader_path && g.specular) {
        if (!begin_composite(r, g.specular, D)) return false;
        compose_specular(r, c0, r0, n);
        end_composite(r, g.specular, D);
    }
    frame_stats().ground_composites++;
    return true;
}

bool composite(TerrainRender& r, GroundTexture& g, int c0, int r0, int n, int D) {
    if (r.method != 1) return composite_gpu(r, g, c0, r0, n, D);
    relight_ruts(r, c0, r0, n);
    CompositeInput in;
    in.exponent = r.e;
    in.tile_map = r.terrain->tile_map.data();
    in.shading = r.terrain->shading.size() == size_t(r.terrain->vertices_per_side) * size_t(r.terrain->vertices_per_side) * 3
                     ? r.terrain->shading.data()
                     : nullptr;
    in.tile_picture = [&r](int tile, int texels) { return tile_picture(r, tile, texels); };
    paint_ground_decals(in, c0, r0, n, 2 * r.terrain->cell_size);
    r.buffer.resize(size_t(D) * size_t(D) * 3);
    composite_ground(in, c0, r0, n, D, r.buffer.data());
    frame_stats().ground_composites++;
    glBindTexture(GL_TEXTURE_2D, g.id);
    frame_stats().texture_changes++;
    if (render_settings().ground_mipmaps) {
        std::vector<uint8_t> chain = build_mip_chain(r.buffer.data(), D, D, 3, false);
        size_t at = 0;
        for (int level = 0, s = D;; level++, s /= 2) {
            glTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, s, s, GL_RGB, GL_UNSIGNED_BYTE, chain.data() + at);
            at += size_t(s) * size_t(s) * 3;
            if (s == 1) break;
        }
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, D, D, GL_RGB, GL_UNSIGNED_BYTE, r.buffer.data());
    }
    return true;
}

int far_tiles(const TerrainRender& r) { return std::min(64, 1 << r.e); }

// A composite that did not happen leaves the texture not ready (or stale).
void composite_near(TerrainRender& r, int level, GroundTexture& g) {
    int n = 1 << level;
    if (!composite(r, g, g.tx * n, g.tz * n, n, r.D)) return;
    g.ready = true;
    g.stale_since = 0;
}

void composite_far(TerrainRender& r, size_t index) {
    int side = far_texture_count(r.e), n = far_tiles(r);
    GroundTexture& f = r.far[index];
    if (composite(r, f, int(index % size_t(side)) * n, int(index / size_t(side)) * n, n, r.far_D)) f.stale_since = 0;
}

// Moves the ring windows and composites this frame's share of textures.
void update_ground_textures(TerrainRender& r, Vec3 camera) {
    int cells = 2 << r.e;
    int cx = camera_cell(camera.x, r.terrain->cell_size, cells), cz = camera_cell(camera.z, r.terrain->cell_size, cells);
    for (int i = r.finest; i < RING_LEVELS; i++) {
        int ox = ring_window_origin(cx, i, r.e), oz = ring_window_origin(cz, i, r.e), w = ring_window_size(i, r.e);
        for (int tz = oz; tz < oz + w; tz++)
            for (int tx = ox; tx < ox + w; tx++) {
                GroundTexture& g = r.near[size_t(i)][size_t((tx & 3) + 4 * (tz & 3))];
                if (g.tx != tx || g.tz != tz) {
                    g.tx = tx, g.tz = tz;
                    g.ready = false;
                }
            }
    }
    for (size_t k = 0; k < r.far.size(); k++)
        if (r.far[k].stale_since == -1) composite_far(r, k);
    // The first frame after a load composites every ring; later frames one
    // texture per level.
    bool all = r.frame == 1;
    for (int i = RING_LEVELS - 1; i >= r.finest; i--)
        for (GroundTexture& g : r.near[size_t(i)])
            if (g.tx >= 0 && !g.ready) {
                composite_near(r, i, g);
                if (!all) break;
            }
    // The oldest stale texture.
    GroundTexture* oldest = nullptr;
    int level = -1;
    size_t far_index = 0;
    for (int i = r.finest; i < RING_LEVELS; i++)
        for (GroundTexture& g : r.near[size_t(i)])
            if (g.stale_since > 0 && (!oldest || g.stale_since < oldest->stale_since)) oldest = &g, level = i;
    for (size_t k = 0; k < r.far.size(); k++)
        if (r.far[k].stale_since > 0 && (!oldest || r.far[k].stale_since < oldest->stale_since))
            oldest = &r.far[k], level = -1, far_index = k;
    if (oldest && level >= 0) composite_near(r, level, *oldest);
    else if (oldest) composite_far(r, far_index);
}

// The texture of a leaf: the finest ready ring texture holding it, else its
// far texture, with the tiles it covers.
struct LeafTexture {
    GLuint id = 0;
    GLuint normal = 0, specular = 0;  // its companions (shader path)
    int origin_x = 0, origin_z = 0, span = 1;  // tiles
};

LeafTexture texture_of(const TerrainRender& r, const TerrainLeaf& l) {
    int node_tiles = 1 << (r.e - l.level);
    int t0x = l.column * node_tiles, t0z = l.row * node_tiles;
    for (int i = std::max(r.finest, r.e - l.level); i < RING_LEVELS; i++) {
        int tx = t0x >> i, tz = t0z >> i;
        const GroundTexture& g = r.near[size_t(i)][size_t((tx & 3) + 4 * (tz & 3))];
        if (g.ready && g.tx == tx && g.tz == tz) return {g.id, g.normal, g.specular, tx << i, tz << i, 1 << i};
    }
    int n = far_tiles(r), side = far_texture_count(r.e);
    int bx = std::min(t0x / n, side - 1), bz = std::min(t0z / n, side - 1);
    const GroundTexture& f = r.far[size_t(bx + side * bz)];
    return {f.id, f.normal, f.specular, bx * n, bz * n, n};
}

// What the mesh is built from: the heights' modification count, then per
// leaf in drawing order its level and edge midpoints, place and texture.
// A texture shows one place while it is ready, so its id stands for its
// texture space too.
void mesh_key(const TerrainRender& r, const std::vector<LeafTexture>& textures, std::vector<int32_t>& key) {
    key.clear();
    key.push_back(r.terrain->modification_count + r.marks);
    for (size_t k = 0; k < r.leaves.size(); k++) {
        const TerrainLeaf& l = r.leaves[k];
        key.push_back(l.level | l.mid[0] << 8 | l.mid[1] << 9 | l.mid[2] << 10 | l.mid[3] << 11);
        key.push_back(l.column);
        key.push_back(l.row);
        key.push_back(int32_t(textures[k].id));
    }
}

void build_batches(TerrainRender& r, const std::vector<LeafTexture>& textures) {
    const Terrain& t = *r.terrain;
    // Batches are found by texture through a small open table of texture ids.
    static std::vector<int> batch_of_texture;
    std::fill(batch_of_texture.begin(), batch_of_texture.end(), -1);
    r.batches.clear();
    r.vertices.clear();
    r.polygons = 0;
    for (size_t n = 0; n < r.leaves.size(); n++) {
        const LeafTexture& lt = textures[n];
        if (batch_of_texture.size() <= lt.id) batch_of_texture.resize(size_t(lt.id) + 64, -1);
        int& bi = batch_of_texture[lt.id];
        if (bi < 0) {
            bi = int(r.batches.size());
            Batch nb;
            nb.texture = lt.id;
            nb.normal = lt.normal, nb.specular = lt.specular;
            nb.origin_x = float(2 * lt.origin_x), nb.origin_z = float(2 * lt.origin_z), nb.span = float(2 * lt.span);
            r.batches.push_back(std::move(nb));
        }
        Batch& b = r.batches[size_t(bi)];
        r.corners.clear();
        leaf_triangles(r.leaves[n], r.e, r.corners);
        // A fan shares its centre and ring vertices within the leaf.
        uint32_t base = uint32_t(r.vertices.size() / 3);
        std::array<int, 2> seen[9];
        int count = 0;
        for (const auto& c : r.corners) {
            int k = 0;
            while (k < count && seen[k] != c) k++;
            if (k == count) {
                seen[count++] = c;
                r.vertices.insert(r.vertices.end(), {float(c[0]) * t.cell_size, terrain_vertex_height(t, c[0], c[1]),
                                                     float(c[1]) * t.cell_size});
            }
            b.indices.push_back(base + uint32_t(k));
        }
        r.polygons += int(r.corners.size() / 3);
    }
    size_t first = 0;
    for (Batch& b : r.batches) b.first = first, first += b.indices.size();
}

// The batches into the buffer objects (made on first use): the vertices,
// then every batch's indices one after another.
void upload_batches(TerrainRender& r) {
    if (!r.vertex_buffer) g_buf.gen(1, &r.vertex_buffer);
    if (!r.index_buffer) g_buf.gen(1, &r.index_buffer);
    g_buf.bind(GL_ARRAY_BUFFER, r.vertex_buffer);
    g_buf.data(GL_ARRAY_BUFFER, GLsizeiptr(r.vertices.size() * sizeof(float)), r.vertices.data(), GL_DYNAMIC_DRAW);
    g_buf.bind(GL_ARRAY_BUFFER, 0);
    size_t total = r.batches.empty() ? 0 : r.batches.back().first + r.batches.back().indices.size();
    static std::vector<uint32_t> all;
    all.clear();
    all.reserve(total);
    for (const Batch& b : r.batches) all.insert(all.end(), b.indices.begin(), b.indices.end());
    g_buf.bind(GL_ELEMENT_ARRAY_BUFFER, r.index_buffer);
    g_buf.data(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(all.size() * sizeof(uint32_t)), all.data(), GL_DYNAMIC_DRAW);
    g_buf.bind(GL_ELEMENT_ARRAY_BUFFER, 0);
}

// The frame's batches: built again only when the mesh changed since the
// last build. Drawn from buffer objects when the driver has them (and
// vertex arrays are on), else from the processor's copies.
void update_batches(TerrainRender& r, bool buffers) {
    static std::vector<LeafTexture> textures;
    textures.clear();
    for (const TerrainLeaf& l : r.leaves) textures.push_back(texture_of(r, l));
    mesh_key(r, textures, r.key);
    bool reuse = buffers ? r.vertex_buffer && r.key == r.built : false;
    if (!reuse) {
        build_batches(r, textures);
        if (buffers) upload_batches(r);
        r.built.swap(r.key);
        if (!buffers) r.built.clear();  // the buffers hold nothing current
        frame_stats().ground_buffer_builds++;
    }
    frame_stats().polygons += r.polygons;
}

// With the shader path, a ground texture's normal and specular companions
// on units 1 and 2 (the flat stand-ins where one could not be made).
void bind_companions(const TerrainRender& r, GLuint normal, GLuint specular) {
    if (!r.shader_path) return;
    bind_unit_texture(1, normal ? normal : r.flat_normal);
    bind_unit_texture(2, specular ? specular : r.plain_specular);
}

// The "terrain" program for the ground with the shader path: lit per texel
// by the sun with white material (ambient and diffuse), so the light is
// the track's ambient plus its sun colour. False without it.
bool begin_ground_program(const TerrainRender& r) {
    if (!r.shader_path || !shader_programs_in_use()) return false;
    const GLfloat white[4] = {1, 1, 1, 1};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, white);
    use_program(PROGRAM_TERRAIN);
    return true;
}

void draw_batches(TerrainRender& r, bool buffers) {
    const float cell = r.terrain->cell_size;
    bool arrays = render_settings().vertex_arrays;
    const float* vertices = r.vertices.data();
    if (arrays) {
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glDisableClientState(GL_NORMAL_ARRAY);
        glDisableClientState(GL_COLOR_ARRAY);
        if (buffers) {
            g_buf.bind(GL_ARRAY_BUFFER, r.vertex_buffer);
            g_buf.bind(GL_ELEMENT_ARRAY_BUFFER, r.index_buffer);
            vertices = nullptr;  // offsets into the buffer from here
        }
        glVertexPointer(3, GL_FLOAT, 0, vertices);
        glTexCoordPointer(3, GL_FLOAT, 0, vertices);
    }
    glMatrixMode(GL_TEXTURE);
    for (const Batch& b : r.batches) {
        // Texture coordinates come from the world position: (x / cell -
        // origin) / span along s, the same with z along t.
        float k = 1 / (cell * b.span);
        const GLfloat m[16] = {k, 0, 0, 0, 0, 0, 0, 0, 0, k, 0, 0, -b.origin_x / b.span, -b.origin_z / b.span, 0, 1};
        glLoadMatrixf(m);
        bind_texture(b.texture);
        bind_companions(r, b.normal, b.specular);
        if (arrays) {
            const void* at = buffers ? reinterpret_cast<const void*>(b.first * sizeof(uint32_t)) : b.indices.data();
            glDrawElements(GL_TRIANGLES, GLsizei(b.indices.size()), GL_UNSIGNED_INT, at);
        } else {
            glBegin(GL_TRIANGLES);
            for (uint32_t i : b.indices) {
                const float* v = &r.vertices[3 * size_t(i)];
                glTexCoord3fv(v);
                glVertex3fv(v);
            }
            glEnd();
        }
        frame_stats().draw_calls++;
    }
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    if (arrays) {
        if (buffers) {
            g_buf.bind(GL_ARRAY_BUFFER, 0);
            g_buf.bind(GL_ELEMENT_ARRAY_BUFFER, 0);
        }
        glDisableClientState(GL_VERTEX_ARRAY);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
}

// Heights are read clamped to the field, so the ground runs on flat beyond its
// edges: each border vertex is drawn out to SKIRT_LENGTH feet (past any far
// plane a track sets), wearing the border texels of its far texture, which
// clamp to their edge. Without it the sky box, which has no floor, shows
// through under the horizon.
constexpr float SKIRT_LENGTH = 16384;

// The far texture of block (bx, bz) with the texture matrix of draw_batches.
void bind_far_block(TerrainRender& r, int bx, int bz) {
    int n = far_tiles(r), side = far_texture_count(r.e);
    const GroundTexture& f = r.far[size_t(bx + side * bz)];
    bind_texture(f.id);
    bind_companions(r, f.normal, f.specular);
    float span = float(2 * n), k = 1 / (r.terrain->cell_size * span);
    const GLfloat m[16] = {k, 0, 0, 0, 0, 0, 0, 0, 0, k, 0, 0, -float(2 * n * bx) / span, -float(2 * n * bz) / span, 0, 1};
    glMatrixMode(GL_TEXTURE);
    glLoadMatrixf(m);
    glMatrixMode(GL_MODELVIEW);
}

void skirt_vertex(float x, float y, float z) {
    glTexCoord3f(x, y, z);
    glVertex3f(x, y, z);
}

void draw_skirt(TerrainRender& r) {
    const Terrain& t = *r.terrain;
    const int last = t.vertices_per_side - 1, side = far_texture_count(r.e), block = 2 * far_tiles(r);
    const float cell = t.cell_size;
    bool culled = glIsEnabled(GL_CULL_FACE);
    glDisable(GL_CULL_FACE);
    // Along each border: (column, row) of vertex k, and the outward step.
    struct Border {
        int i0, j0, di, dj;
        float ox, oz;
    };
    const Border borders[] = {{0, 0, 1, 0, 0, -1}, {0, last, 1, 0, 0, 1}, {0, 0, 0, 1, -1, 0}, {last, 0, 0, 1, 1, 0}};
    for (const Border& b : borders)
        for (int blk = 0; blk < side; blk++) {
            int k0 = blk * block, k1 = std::min(last, k0 + block);
            int bx = b.di ? blk : std::min(b.i0 / block, side - 1), bz = b.dj ? blk : std::min(b.j0 / block, side - 1);
            bind_far_block(r, bx, bz);
            glBegin(GL_QUAD_STRIP);
            for (int k = k0; k <= k1; k++) {
                int i = b.i0 + b.di * k, j = b.j0 + b.dj * k;
                float x = float(i) * cell, z = float(j) * cell, y = terrain_vertex_height(t, i, j);
                skirt_vertex(x, y, z);
                skirt_vertex(x + b.ox * SKIRT_LENGTH, y, z + b.oz * SKIRT_LENGTH);
            }
            glEnd();
            frame_stats().draw_calls++;
        }
    // The corners: flat at the corner vertex's height, in its texel.
    for (int c = 0; c < 4; c++) {
        int i = (c & 1) ? last : 0, j = (c & 2) ? last : 0;
        float sx = (c & 1) ? 1.0f : -1.0f, sz = (c & 2) ? 1.0f : -1.0f;
        float x = float(i) * cell, z = float(j) * cell, y = terrain_vertex_height(t, i, j);
        bind_far_block(r, (c & 1) ? side - 1 : 0, (c & 2) ? side - 1 : 0);
        glBegin(GL_QUADS);
        skirt_vertex(x, y, z);
        skirt_vertex(x + sx * SKIRT_LENGTH, y, z);
        skirt_vertex(x + sx * SKIRT_LENGTH, y, z + sz * SKIRT_LENGTH);
        skirt_vertex(x, y, z + sz * SKIRT_LENGTH);
        glEnd();
        frame_stats().draw_calls++;
    }
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    if (culled) glEnable(GL_CULL_FACE);
}

// Marks a texture covering tiles [c0, c0 + n) x [r0, r0 + n) stale when it
// overlaps tiles [a0, a1] x [b0, b1].
void mark_if_covering(GroundTexture& g, int c0, int r0, int n, int a0, int a1, int b0, int b1, int frame) {
    if (c0 > a1 || c0 + n <= a0 || r0 > b1 || r0 + n <= b0) return;
    if (g.stale_since == 0) g.stale_since = frame;
}

// Ground textures over tiles [a0, a1] x [b0, b1] become stale.
void mark_ground_textures(TerrainRender& r, int a0, int a1, int b0, int b1) {
    for (int i = r.finest; i < RING_LEVELS; i++)
        for (GroundTexture& g : r.near[size_t(i)])
            if (g.tx >= 0) mark_if_covering(g, g.tx << i, g.tz << i, 1 << i, a0, a1, b0, b1, r.frame);
    int side = far_texture_count(r.e), n = far_tiles(r);
    for (size_t k = 0; k < r.far.size(); k++)
        if (r.far[k].stale_since >= 0)
            mark_if_covering(r.far[k], int(k % size_t(side)) * n, int(k / size_t(side)) * n, n, a0, a1, b0, b1, r.frame);
}

bool spans_overlap(const ShadingSpan& s, int v0, int v1) { return v0 < s.first + s.side && v1 >= s.first; }

}  // namespace

void mark_terrain_region(const Terrain& t, int i0, int i1, int j0, int j1) {
    TerrainRender& r = g_tr;
    if (r.terrain != &t || !r.textures_made || t.vertices_per_side == 0) return;
    int last = t.vertices_per_side - 1;
    i0 = std::clamp(i0, 0, last), i1 = std::clamp(i1, 0, last), j0 = std::clamp(j0, 0, last), j1 = std::clamp(j1, 0, last);
    if (i1 < i0 || j1 < j0) return;
    r.marks++;
    if (r.method != 1) {  // the shading textures first; their rebuild marks the ground
        for (ShadingTexture& st : r.shading)
            if (spans_overlap(st.si, i0, i1) && spans_overlap(st.sj, j0, j1)) st.stale = true;
        return;
    }
    // Shading between vertices blends into the tiles on both sides of one.
    int tiles = 1 << r.e;
    mark_ground_textures(r, std::max(0, (i0 - 1) / 2), std::min(tiles - 1, i1 / 2), std::max(0, (j0 - 1) / 2),
                         std::min(tiles - 1, j1 / 2));
}

void refresh_stale_shading(Terrain& t) {
    TerrainRender& r = g_tr;
    if (r.terrain != &t || !r.textures_made || t.vertices_per_side == 0) return;
    relight_ruts(r, 0, 0, 1 << r.e);
}

bool rebuild_shading_texture(Terrain& t) {
    TerrainRender& r = g_tr;
    if (r.terrain != &t || r.shading.empty()) return false;
    for (size_t k = 0; k < r.shading.size(); k++) {
        size_t at = (r.next_shading + k) % r.shading.size();
        ShadingTexture& st = r.shading[at];
        if (!st.stale) continue;
        st.stale = false;
        r.next_shading = at + 1;
        int i1 = st.si.first + st.si.side - 1, j1 = st.sj.first + st.sj.side - 1;
        if (!r.shader_path) relight_vertices(r, st.si.first, i1, st.sj.first, j1);
        fill_shading_texture(r, st);
        int tiles = 1 << r.e;
        mark_ground_textures(r, std::max(0, (st.si.first - 1) / 2), std::min(tiles - 1, i1 / 2),
                             std::max(0, (st.sj.first - 1) / 2), std::min(tiles - 1, j1 / 2));
        return true;
    }
    return false;
}

int terrain_reshades_pending() {
    int pending = 0;
    for (const ShadingTexture& st : g_tr.shading) pending += st.stale;
    return pending;
}

bool reshade_terrain(Terrain& t, int budget) {
    TerrainRender& r = g_tr;
    if (r.terrain != &t || r.shading.empty()) return false;
    if (++r.reshade_wait <= budget) return false;
    r.reshade_wait = 0;
    return rebuild_shading_texture(t);
}

void set_terrain_render_hooks(const TerrainRenderHooks& h) { g_hooks = h; }

bool setup_terrain_rendering(Terrain& t, int requested_method) {
    free_terrain_rendering(t);
    TerrainRender& r = g_tr;
    r.terrain = &t;
    const RenderSettings& s = render_settings();
    requested_method = s.requested_method;
    bool supported = gl_caps().framebuffer_object && fetch_framebuffer_procs();
    if (requested_method == 3 && supported) g_fb.gen(1, &r.framebuffer);
    r.method = terrain_method(requested_method, supported, r.framebuffer != 0);
    if (requested_method == 3 && supported && r.method != 3)
        con_printf("Something went wrong setting up terrain texture rendering!\n");
    static const char* const lines[] = {"TexSubImage", "CopyTexSubImage", "framebuffer objects"};
    con_printf("Terrain texture rendering with %s\n", lines[r.method - 1]);
    // The shader path: statues and decals find their normal and specular
    // maps, the terrain keeps vertex normals and the ground is lit per texel.
    r.shader_path = terrain_shader_path(s.shader_path_allowed, shader_programs_in_use(),
                                        current_lighting().dynamic_lighting, r.method);
    t.shader_path = r.shader_path;
    return r.shader_path;
}

void free_terrain_rendering(Terrain& t) {
    if (g_tr.terrain != &t && g_tr.terrain) return;
    auto remove = [](GLuint& id) {
        if (id) glDeleteTextures(1, &id);
    };
    for (auto& level : g_tr.near)
        for (GroundTexture& g : level) remove(g.id), remove(g.normal), remove(g.specular);
    for (GroundTexture& f : g_tr.far) remove(f.id), remove(f.normal), remove(f.specular);
    remove(g_tr.flat_normal), remove(g_tr.plain_specular);
    for (ShadingTexture& st : g_tr.shading)
        if (st.id) glDeleteTextures(1, &st.id);
    if (g_tr.framebuffer && g_fb.remove) g_fb.remove(1, &g_tr.framebuffer);
    for (GLuint* b : {&g_tr.vertex_buffer, &g_tr.index_buffer})
        if (*b && g_buf.remove) g_buf.remove(1, b);
    g_tr = TerrainRender{};
}

bool update_terrain_textures(Terrain& t, Vec3 camera, int width, int height) {
    if (t.vertices_per_side == 0 || t.tile_map.empty()) return false;
    if (g_tr.terrain != &t) {  // a terrain built in memory rather than loaded
        if (g_tr.terrain) free_terrain_rendering(*g_tr.terrain);
        g_tr.terrain = &t;
    }
    TerrainRender& r = g_tr;
    if (!r.workaround_checked) {
        r.workaround_checked = true;
        const std::string& renderer = g_hooks.renderer.empty() ? gl_caps().renderer : g_hooks.renderer;
        r.split_decals = renderer.find("ATI Radeon X1270") != std::string::npos;
        if (r.split_decals) con_printf("Working around ATI Radeon X1270 bug\n");
    }
    // Method 2 draws in the back buffer: a window smaller than the textures
    // would cut them, so the processor composites them instead.
    int side = terrain_texture_size(r.method, render_settings().ground_texture_size);
    if (r.method == 2 && (width < side || height < side)) {
        con_printf("The window (%dx%d) is smaller than the ground textures (%d); compositing them on the processor\n",
                   width, height, side);
        r.method = 1;
        if (r.shader_path) {
            // The processor composites lit colour only: everything again.
            r.shader_path = false;
            for (auto& level : r.near)
                for (GroundTexture& g : level) g.ready = false;
            for (GroundTexture& f : r.far) f.stale_since = -1;
        }
        if (r.textures_made) load_tile_pictures(r);
    }
    if (!r.textures_made) create_textures(r);
    r.updated_frame = r.frame;
    int before = frame_stats().ground_composites;
    auto start = std::chrono::steady_clock::now();
    update_ground_textures(r, camera);
    frame_stats().composite_ms += ms_since(start);
    return r.method == 2 && frame_stats().ground_composites > before;
}

void draw_terrain(Terrain& t, Vec3 camera, Vec3 forward) {
    if (t.vertices_per_side == 0 || t.tile_map.empty()) return;
    auto start = std::chrono::steady_clock::now();
    TerrainRender& r = g_tr;
    if (r.terrain != &t || r.updated_frame != r.frame || !r.textures_made) {
        GLint viewport[4] = {0, 0, 0, 0};
        glGetIntegerv(GL_VIEWPORT, viewport);
        update_terrain_textures(t, camera, viewport[2], viewport[3]);
    }
    HeightGrid g = grid_of(t);
    auto phase = std::chrono::steady_clock::now();
    // The first pass runs whole; later passes spread over frames.
    update_terrain_lod(r.lod, g, render_settings().detail_divisor, r.lod.completed_count < 0 ? 2147483647L : 8000L);
    frame_stats().terrain_lod_ms += ms_since(phase);
    phase = std::chrono::steady_clock::now();
    select_terrain(r.selection, r.lod, g, camera);
    terrain_leaves(r.selection, g, t.lowest, t.highest, camera, forward, r.leaves);
    frame_stats().terrain_leaves = int(r.leaves.size());
    frame_stats().terrain_select_ms += ms_since(phase);
    phase = std::chrono::steady_clock::now();
    bool buffers = render_settings().vertex_arrays && r.buffers;
    update_batches(r, buffers);
    frame_stats().terrain_batch_ms += ms_since(phase);
    glColor4f(1, 1, 1, 1);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    bool lit_per_texel = begin_ground_program(r);
    draw_batches(r, buffers);
    draw_skirt(r);
    if (lit_per_texel) shaders_off();  // program 0, units 1 and 2 empty
    r.frame = r.frame == 2147483647 ? 1 : r.frame + 1;
    frame_stats().terrain_cpu_ms += ms_since(start);
}

unsigned far_ground_texture(float x, float z, int layer) {
    const TerrainRender& r = g_tr;
    if (!r.terrain || r.far.empty() || !(r.terrain->cell_size > 0)) return 0;
    int side = far_texture_count(r.e), n = far_tiles(r);
    float feet = 2 * r.terrain->cell_size * float(n);
    int bx = std::clamp(int(std::floor(x / feet)), 0, side - 1), bz = std::clamp(int(std::floor(z / feet)), 0, side - 1);
    const GroundTexture& f = r.far[size_t(bx + side * bz)];
    return layer == 1 ? f.normal : layer == 2 ? f.specular : f.id;
}
