// The shader programs: building the seven from their texts, selecting one
// (counted per frame), the bone and environment uniforms, and binding a
// model's texture with its normal and specular maps.
#include <algorithm>
#include <array>
#include <string>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "render/render_local.h"

namespace {

// The shader-object entry points (present whenever the capability is).
struct ShaderProcs {
    // All are null until fetch_shader_procs runs; free_shader_programs tests use to see whether
    // they were ever fetched.
    PFNGLCREATESHADEROBJECTARBPROC create_shader = nullptr;
    PFNGLSHADERSOURCEARBPROC shader_source = nullptr;
    PFNGLCOMPILESHADERARBPROC compile = nullptr;
    PFNGLCREATEPROGRAMOBJECTARBPROC create_program = nullptr;
    PFNGLATTACHOBJECTARBPROC attach = nullptr;
    PFNGLLINKPROGRAMARBPROC link = nullptr;
    PFNGLUSEPROGRAMOBJECTARBPROC use = nullptr;
    PFNGLDETACHOBJECTARBPROC detach = nullptr;
    PFNGLDELETEOBJECTARBPROC remove = nullptr;
    PFNGLGETOBJECTPARAMETERIVARBPROC parameter = nullptr;
    PFNGLGETINFOLOGARBPROC info_log = nullptr;
    PFNGLGETUNIFORMLOCATIONARBPROC location = nullptr;
    PFNGLUNIFORM1IARBPROC uniform1i = nullptr;
    PFNGLUNIFORM3FVARBPROC uniform3fv = nullptr;
    PFNGLUNIFORMMATRIX3FVARBPROC matrix3fv = nullptr;
};
ShaderProcs g_gl;

// Stores whatever address zumi_gl_proc gives for the name, cast to the pointer type.
template <class T>
void fetch(T& out, const char* name) {
    out = reinterpret_cast<T>(zumi_gl_proc(name));
}

// Succeeds only when every pointer is non-null; on failure, the pointers already fetched stay set.
bool fetch_shader_procs() {
    fetch(g_gl.create_shader, "glCreateShaderObjectARB");
    fetch(g_gl.shader_source, "glShaderSourceARB");
    fetch(g_gl.compile, "glCompileShaderARB");
    fetch(g_gl.create_program, "glCreateProgramObjectARB");
    fetch(g_gl.attach, "glAttachObjectARB");
    fetch(g_gl.link, "glLinkProgramARB");
    fetch(g_gl.use, "glUseProgramObjectARB");
    fetch(g_gl.detach, "glDetachObjectARB");
    fetch(g_gl.remove, "glDeleteObjectARB");
    fetch(g_gl.parameter, "glGetObjectParameterivARB");
    fetch(g_gl.info_log, "glGetInfoLogARB");
    fetch(g_gl.location, "glGetUniformLocationARB");
    fetch(g_gl.uniform1i, "glUniform1iARB");
    fetch(g_gl.uniform3fv, "glUniform3fvARB");
    fetch(g_gl.matrix3fv, "glUniformMatrix3fvARB");
    return g_gl.create_shader && g_gl.shader_source && g_gl.compile && g_gl.create_program && g_gl.attach &&
           g_gl.link && g_gl.use && g_gl.detach && g_gl.remove && g_gl.parameter && g_gl.info_log &&
           g_gl.location && g_gl.uniform1i && g_gl.uniform3fv && g_gl.matrix3fv;
}

// A uniform's location, looked up once per program; -1 once looked up
// means the program has no such uniform.
struct Uniform {
    bool looked_up = false;
    GLint at = -1;
};
struct ProgramSlot {
    // Handles are stored as soon as they are created, so a build that fails midway leaves them for
    // delete_all_programs. The attached flags let it detach only what was attached.
    GLhandleARB vertex = 0, fragment = 0, program = 0;
    bool vertex_attached = false, fragment_attached = false;
    Uniform nbones, bone_c, bone_t, bone_r, envmat;
    bool unposed = false;  // "nbones" holds 0: unposed models need not set it again
};
// Indexed by program number. Slot 0 is never built, and program 0 means no program, i.e. fixed
// function.
std::array<ProgramSlot, PROGRAM_COUNT> g_programs;
// The program last passed to use, so that use_program can skip repeats.
int g_current = 0;
// Set only once every program is built and its samplers are set; each start or build clears it
// first.
bool g_in_use = false;

// Test hook: replacement texts for one program (empty: its own).
struct SourceOverride {
    // The default index 0 never matches a built program, so no override applies until one is set.
    int index = 0;
    std::string vertex, fragment;
};
SourceOverride g_override;

// Driver logs are read into a bounded buffer and always terminated: the
// driver's length may be 0, wrong or huge.
constexpr GLint MAX_INFO_LOG = 16384;

// A length of 0 or 1 means no text, since 1 is just the terminator. A length of 40000 is capped to
// 16384 in a 16385-byte buffer, and written is clamped so the terminator lands inside.
std::string info_log(GLhandleARB object) {
    GLint length = 0;
    g_gl.parameter(object, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
    if (length <= 1) return "";
    GLint cap = std::min(length, MAX_INFO_LOG);
    std::vector<char> text(size_t(cap) + 1, 0);
    GLsizei written = 0;
    g_gl.info_log(object, cap, &written, text.data());
    written = std::clamp(written, 0, cap);
    text[size_t(written)] = 0;
    text[size_t(cap)] = 0;
    return std::string(text.data());
}

// Logs a non-empty driver log ("vertex shader status for lit:" ...) and
// gives the status flag.
bool check(GLhandleARB object, GLenum status_name, const char* what, const char* program) {
    // The log is printed before the status is read, so warnings show even when the step succeeds.
    std::string log = info_log(object);
    if (!log.empty()) zumi_log("%s for %s:\n%s\n", what, program, log.c_str());
    GLint status = 0;
    g_gl.parameter(object, status_name, &status);
    return status != 0;
}

// The handle is returned even when compiling fails, so the caller keeps it for deletion. It is 0
// only when creation fails, and ok is then false.
GLhandleARB compile_shader(GLenum kind, const std::string& text, const char* what, const char* program, bool& ok) {
    GLhandleARB shader = g_gl.create_shader(kind);
    ok = false;
    if (!shader) return 0;
    const GLcharARB* source = text.c_str();
    GLint length = GLint(text.size());
    g_gl.shader_source(shader, 1, &source, &length);
    g_gl.compile(shader);
    ok = check(shader, GL_OBJECT_COMPILE_STATUS_ARB, what, program);
    return shader;
}

// Unbinds first, detaches before deleting, then resets each slot, cached uniform locations and the
// unposed flag included; g_in_use is left to the callers.
void delete_all_programs() {
    g_gl.use(0);
    for (ProgramSlot& p : g_programs) {
        if (p.program && p.vertex_attached) g_gl.detach(p.program, p.vertex);
        if (p.program && p.fragment_attached) g_gl.detach(p.program, p.fragment);
        if (p.vertex) g_gl.remove(p.vertex);
        if (p.fragment) g_gl.remove(p.fragment);
        if (p.program) g_gl.remove(p.program);
        p = ProgramSlot{};
    }
    g_current = 0;
}

// Override texts replace this program's own only when the index matches and the text is non-empty.
// Any failing step returns false and leaves the handles made so far in the slot.
bool build_program(int index) {
    const ProgramSource& src = program_source(index);
    bool replaced = g_override.index == index;
    const std::string& vertex_text = replaced && !g_override.vertex.empty() ? g_override.vertex : src.vertex;
    const std::string& fragment_text = replaced && !g_override.fragment.empty() ? g_override.fragment : src.fragment;
    ProgramSlot& p = g_programs[size_t(index)];
    bool ok = false;
    p.vertex = compile_shader(GL_VERTEX_SHADER_ARB, vertex_text, "vertex shader status", src.name, ok);
    if (!ok) return false;
    p.fragment = compile_shader(GL_FRAGMENT_SHADER_ARB, fragment_text, "fragment shader status", src.name, ok);
    if (!ok) return false;
    p.program = g_gl.create_program();
    if (!p.program) return false;
    g_gl.attach(p.program, p.vertex);
    p.vertex_attached = true;
    g_gl.attach(p.program, p.fragment);
    p.fragment_attached = true;
    g_gl.link(p.program);
    return check(p.program, GL_OBJECT_LINK_STATUS_ARB, "link status", src.name);
}

// The first lookup's result is kept, -1 included, until the slot is reset.
GLint location(int program, Uniform& u, const char* name) {
    if (!u.looked_up) {
        u.at = g_gl.location(g_programs[size_t(program)].program, name);
        u.looked_up = true;
    }
    return u.at;
}

// Sampler uniforms go to the current program, so this makes the program current and then returns
// to none. The local Uniform means nothing is cached.
void set_sampler(int program, const char* name, int unit) {
    use_program(program);
    Uniform u;
    GLint at = location(program, u, name);
    if (at >= 0) g_gl.uniform1i(at, unit);
    use_program(0);
}

// What is bound on units 1 and 2 (normal and specular maps) and whether
// each is enabled, so unchanged maps cost nothing.
std::array<unsigned, 3> g_unit_texture{};
// Index 0 is unused; the entries are for units 1 and 2.
std::array<bool, 3> g_unit_enabled{};

// `force`: set the unit whatever the record says (others may have used it).
void bind_on_unit(int unit, unsigned id, bool force = false) {
    // An id of 0 also disables 2D texturing on the unit.
    bool enable = id != 0;
    if (!force && g_unit_texture[size_t(unit)] == id && g_unit_enabled[size_t(unit)] == enable) return;
    const GlProcs& procs = gl_procs();
    // Switches the active unit and then back to unit 0, so later binds land on unit 0.
    procs.active_texture(GLenum(GL_TEXTURE0_ARB + unit));
    // Only a changed id is rebound and counted; a change of enable alone just toggles
    // GL_TEXTURE_2D.
    if (force || g_unit_texture[size_t(unit)] != id) {
        glBindTexture(GL_TEXTURE_2D, id);
        frame_stats().texture_changes++;
    }
    if (enable) glEnable(GL_TEXTURE_2D);
    else glDisable(GL_TEXTURE_2D);
    procs.active_texture(GL_TEXTURE0_ARB);
    g_unit_texture[size_t(unit)] = id;
    g_unit_enabled[size_t(unit)] = enable;
}

}  // namespace

bool shader_programs_wanted(const GlCaps& caps, bool use_shader) {
    // Requires both shader kinds, multitexture and at least 4 texture units.
    return use_shader && caps.fragment_shader && caps.vertex_shader && caps.multitexture && caps.texture_units >= 4;
}

bool build_shader_programs() {
    // Cleared first so that a failure leaves the programs unused. Unlike start_shader_programs,
    // this does not check multitexture or the unit count.
    g_in_use = false;
    const GlCaps& caps = gl_caps();
    if (!caps.fragment_shader || !caps.vertex_shader || !fetch_shader_procs()) return false;
    delete_all_programs();
    // All or nothing: one failed program deletes every slot.
    for (int index = 1; index < PROGRAM_COUNT; index++)
        if (!build_program(index)) {
            delete_all_programs();
            return false;
        }
    // Samplers other than "tex" (unit 0).
    set_sampler(PROGRAM_NORM_LIT, "nmap", 1);
    set_sampler(PROGRAM_NORM_ENV, "nmap", 1);
    set_sampler(PROGRAM_NORM_SPEC_LIT, "nmap", 1);
    set_sampler(PROGRAM_NORM_SPEC_LIT, "smap", 2);
    set_sampler(PROGRAM_TERRAIN_NORMALS, "base", 1);
    set_sampler(PROGRAM_TERRAIN, "nmap", 1);
    set_sampler(PROGRAM_TERRAIN, "smap", 2);
    g_in_use = true;
    return true;
}

bool start_shader_programs(bool use_shader) {
    g_in_use = false;
    if (!shader_programs_wanted(gl_caps(), use_shader)) return false;
    return build_shader_programs();
}

void free_shader_programs() {
    // g_gl.use is null when the procedures were never fetched, and then there is nothing to
    // delete.
    if (g_gl.use) delete_all_programs();
    g_in_use = false;
}

bool shader_programs_in_use() { return g_in_use; }

int current_program() { return g_current; }

void use_program(int index) {
    // Out-of-range, repeated and unbuilt programs are ignored; 0 turns the programs off.
    if (index < 0 || index >= PROGRAM_COUNT || index == g_current) return;
    if (index > 0 && !g_programs[size_t(index)].program) return;  // not built
    g_gl.use(g_programs[size_t(index)].program);
    g_current = index;
    frame_stats().shader_changes++;
}

// Sets the bones of the current program: three floats per bone for centres and translations, nine
// for rotations. Repeated unposed calls are skipped by the unposed flag, which is set even when
// the program has no nbones uniform.
void set_bone_uniforms(int n, const float* centres, const float* translations, const float* rotations) {
    if (g_current <= 0) return;
    ProgramSlot& p = g_programs[size_t(g_current)];
    // A count the programs cannot hold leaves the mesh unposed.
    if (n < 0 || n > MAX_MODEL_BONES || !centres || !translations || !rotations) n = 0;
    if (n == 0 && p.unposed) return;
    GLint at = location(g_current, p.nbones, "nbones");
    if (at >= 0) g_gl.uniform1i(at, n);
    p.unposed = n == 0;
    // An unposed mesh needs no bone arrays, because the shader skips its loop when nbones is 0.
    if (n < 1) return;
    if ((at = location(g_current, p.bone_c, "bone_c")) >= 0) g_gl.uniform3fv(at, n, centres);
    if ((at = location(g_current, p.bone_t, "bone_t")) >= 0) g_gl.uniform3fv(at, n, translations);
    if ((at = location(g_current, p.bone_r, "bone_r")) >= 0) g_gl.matrix3fv(at, n, GL_FALSE, rotations);
}

// Each environment program is made current to take the matrix, and no program is left current
// afterwards. In the transposition, rotation[1] (row 0, column 1) becomes columns[3].
void set_environment_matrix(const float rotation[9]) {
    if (!g_in_use) return;
    // Stored row by row; GL takes columns.
    const GLfloat columns[9] = {rotation[0], rotation[3], rotation[6], rotation[1], rotation[4],
                                rotation[7], rotation[2], rotation[5], rotation[8]};
    for (int index : {PROGRAM_ENV, PROGRAM_NORM_ENV}) {
        use_program(index);
        GLint at = location(index, g_programs[size_t(index)].envmat, "envmat");
        if (at >= 0) g_gl.matrix3fv(at, 1, GL_FALSE, columns);
    }
    use_program(0);
}

// With no normal map the result is lit, whatever the specular map. With a normal map it is
// norm_spec_lit if there is a specular map, otherwise norm_lit. Without programs it is
// PROGRAM_NONE.
int model_program(unsigned normal_map, unsigned specular_map) {
    if (!g_in_use) return PROGRAM_NONE;
    return !normal_map ? PROGRAM_LIT : specular_map ? PROGRAM_NORM_SPEC_LIT : PROGRAM_NORM_LIT;
}

void bind_model_textures(unsigned texture, unsigned normal_map, unsigned specular_map) {
    if (g_in_use) {
        // Unit 2 gets the specular map only alongside a normal map, matching model_program's
        // choice.
        bind_on_unit(2, normal_map ? specular_map : 0);
        bind_on_unit(1, normal_map);
        use_program(model_program(normal_map, specular_map));
    }
    // The base texture is bound whether or not programs are in use.
    bind_model_texture(texture);
}

void use_reflection_program(unsigned normal_map) {
    if (!g_in_use) return;
    // The environment programs sample no specular map, so unit 2 is emptied.
    bind_on_unit(2, 0);
    bind_on_unit(1, normal_map);
    use_program(normal_map ? PROGRAM_NORM_ENV : PROGRAM_ENV);
}

void bind_unit_texture(int unit, unsigned id) {
    // Acts only on units 1 and 2, and only when the active_texture entry point exists.
    if (unit >= 1 && unit <= 2 && gl_procs().active_texture) bind_on_unit(unit, id);
}

void shaders_off() {
    if (!g_in_use) return;
    use_program(0);
    // Forced because the record may no longer match what these units hold, so both are emptied and
    // disabled outright.
    bind_on_unit(2, 0, true);
    bind_on_unit(1, 0, true);
}

void override_program_source(int index, const std::string& vertex, const std::string& fragment) {
    // Takes effect at the next build_shader_programs.
    g_override = SourceOverride{index, vertex, fragment};
}
