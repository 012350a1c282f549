// The seven GLSL programs' texts (GLSL 1.10 over the fixed-function state:
// light 0 is the sun, its position a direction in eye space; materials,
// fog and the texture matrices are read from the built-in uniforms).
#include "render/render_local.h"

namespace {

// Shared by the model programs 1 to 5: the bone uniforms and skinning.
// Bone indices arrive as texture coordinate set 3 (numbers, truncated) and
// are clamped to the array; a bone at or above nbones counts for nothing,
// as on the processor.
#define MODEL_SKINNING                                                                      \
    "uniform int nbones;\n"                                                                 \
    "uniform vec3 bone_c[MAX_BONE];\n"                                                      \
    "uniform vec3 bone_t[MAX_BONE];\n"                                                      \
    "uniform mat3 bone_r[MAX_BONE];\n"                                                      \
    "void skin(out vec4 position, out vec3 normal, out vec3 tangent) {\n"                   \
    "    position = gl_Vertex;\n"                                                          \
    "    normal = gl_Normal;\n"                                                             \
    "    tangent = gl_MultiTexCoord1.xyz;\n"                                                \
    "    if (nbones <= 0) return;\n"                                                        \
    "    vec3 p = vec3(0.0), n = vec3(0.0), t = vec3(0.0);\n"                               \
    "    for (int i = 0; i < 4; i++) {\n"                                                   \
    "        float w = gl_MultiTexCoord2[i];\n"                                             \
    "        int b = int(clamp(gl_MultiTexCoord3[i], 0.0, float(MAX_BONE - 1)));\n"         \
    "        if (!(w > 0.0) || b >= nbones) continue;\n"                                    \
    "        p += w * (bone_r[b] * (gl_Vertex.xyz - bone_c[b]) + bone_t[b]);\n"             \
    "        n += w * (bone_r[b] * gl_Normal);\n"                                           \
    "        t += w * (bone_r[b] * gl_MultiTexCoord1.xyz);\n"                               \
    "    }\n"                                                                               \
    "    position = vec4(p, 1.0);\n"                                                        \
    "    normal = n;\n"                                                                     \
    "    tangent = t;\n"                                                                    \
    "}\n"

// A vector normalised, or zero when it has no length (no NaN downstream).
#define SAFE_NORMALIZE                                            \
    "vec3 safe_normalize(vec3 v) {\n"                             \
    "    float l = length(v);\n"                                  \
    "    return l > 1e-20 ? v / l : vec3(0.0);\n"                 \
    "}\n"

// The lit programs' vertex stage: the lighting terms, the eye-space viewer,
// normal and tangent. Ambient alpha is held at 1; the fragment's alpha is
// the material's diffuse alpha (a ghost's fade).
#define LIT_VERTEX                                                                                              \
    MODEL_SKINNING SAFE_NORMALIZE                                                                               \
    "varying vec3 N, T, viewer, L;\n"                                                                           \
    "varying vec4 A, D;\n"                                                                                      \
    "void main() {\n"                                                                                           \
    "    vec4 p; vec3 n, t;\n"                                                                                  \
    "    skin(p, n, t);\n"                                                                                      \
    "    N = safe_normalize(gl_NormalMatrix * n);\n"                                                           \
    "    T = safe_normalize(gl_NormalMatrix * t);\n"                                                           \
    "    vec4 eye = gl_ModelViewMatrix * p;\n"                                                                  \
    "    viewer = eye.xyz / eye.w;\n"                                                                           \
    "    L = safe_normalize(gl_LightSource[0].position.xyz);\n"                                                 \
    "    D = gl_FrontMaterial.diffuse * gl_LightSource[0].diffuse;\n"                                           \
    "    A = gl_FrontMaterial.ambient * gl_LightSource[0].ambient + gl_LightModel.ambient * gl_FrontMaterial.ambient;\n" \
    "    A.a = min(A.a, 1.0);\n"                                                                                \
    "    gl_TexCoord[0] = gl_TextureMatrix[0] * gl_MultiTexCoord0;\n"                                           \
    "    gl_Position = gl_ModelViewProjectionMatrix * p;\n"                                                     \
    "}\n"

// The reflective programs' vertex stage: the vertex colour instead of the
// lighting terms.
#define ENV_VERTEX                                          \
    MODEL_SKINNING SAFE_NORMALIZE                           \
    "varying vec3 N, T, viewer;\n"                          \
    "void main() {\n"                                       \
    "    vec4 p; vec3 n, t;\n"                              \
    "    skin(p, n, t);\n"                                  \
    "    N = safe_normalize(gl_NormalMatrix * n);\n"       \
    "    T = safe_normalize(gl_NormalMatrix * t);\n"       \
    "    vec4 eye = gl_ModelViewMatrix * p;\n"              \
    "    viewer = eye.xyz / eye.w;\n"                       \
    "    gl_FrontColor = gl_Color;\n"                       \
    "    gl_TexCoord[0] = gl_MultiTexCoord0;\n"             \
    "    gl_Position = gl_ModelViewProjectionMatrix * p;\n" \
    "}\n"

// The normal from the "nmap" texel in the frame of N and T. A tangent along
// the normal leaves no frame: the normal itself is used.
#define NORMAL_MAPPED                                                      \
    "vec3 mapped_normal(vec3 n, vec3 t, vec3 texel) {\n"                   \
    "    vec3 side = t - n * dot(n, t);\n"                                  \
    "    if (dot(side, side) < 1e-12) return n;\n"                          \
    "    side = normalize(side);\n"                                        \
    "    vec3 b = cross(n, side);\n"                                       \
    "    vec3 m = texel * 2.0 - 1.0;\n"                                    \
    "    return safe_normalize(side * m.x + b * m.y + n * m.z);\n"         \
    "}\n"

// Exponential fog by the window depth over w. The density is always set
// (0 without fog), so a program never keeps an earlier track's fog.
#define FOG                                                                                \
    "vec3 fogged(vec3 c) {\n"                                                              \
    "    float z = gl_FragCoord.z / gl_FragCoord.w;\n"                                     \
    "    float f = clamp(exp2(-1.4426950408889634 * gl_Fog.density * z), 0.0, 1.0);\n"    \
    "    return mix(gl_Fog.color.rgb, c, f);\n"                                            \
    "}\n"

// ndl and rdl of a normal; both 0 facing away from the sun.
#define SUN_TERMS                                                         \
    "void sun_terms(vec3 n, vec3 viewer, vec3 L, out float ndl, out float rdl) {\n" \
    "    ndl = dot(n, L);\n"                                                \
    "    rdl = max(dot(reflect(safe_normalize(viewer), n), L), 0.0);\n"     \
    "    if (ndl < 0.0) { ndl = 0.0; rdl = 0.0; }\n"                        \
    "}\n"

#define LIT_FRAGMENT_HEAD                     \
    SAFE_NORMALIZE FOG SUN_TERMS              \
    "uniform sampler2D tex;\n"                \
    "varying vec3 N, T, viewer, L;\n"         \
    "varying vec4 A, D;\n"

// The lit colour before specular: (A + D ndl) times the texel; alpha from
// the material's diffuse alpha times the texel's.
#define LIT_BASE                                                                          \
    "    float ndl, rdl;\n"                                                               \
    "    sun_terms(n, viewer, L, ndl, rdl);\n"                                            \
    "    vec4 texel = texture2D(tex, gl_TexCoord[0].st);\n"                               \
    "    vec3 colour = (A.rgb + D.rgb * ndl) * texel.rgb;\n"                              \
    "    float alpha = gl_FrontMaterial.diffuse.a * texel.a;\n"

#define PLAIN_SPECULAR                                                                                      \
    "    colour += gl_FrontMaterial.specular.rgb * gl_LightSource[0].specular.rgb * pow(rdl, gl_FrontMaterial.shininess);\n"

const char* const LIT_FRAGMENT = LIT_FRAGMENT_HEAD
    "void main() {\n"
    "    vec3 n = safe_normalize(N);\n"
    LIT_BASE PLAIN_SPECULAR
    "    gl_FragColor = vec4(fogged(colour), alpha);\n"
    "}\n";

const char* const NORM_LIT_FRAGMENT = LIT_FRAGMENT_HEAD NORMAL_MAPPED
    "uniform sampler2D nmap;\n"
    "void main() {\n"
    "    vec3 n = mapped_normal(safe_normalize(N), T, texture2D(nmap, gl_TexCoord[0].st).rgb);\n"
    LIT_BASE PLAIN_SPECULAR
    "    gl_FragColor = vec4(fogged(colour), alpha);\n"
    "}\n";

// Specular from the "smap" texel: strength in RGB, exponent / 128 in alpha
// (alpha 1: the material's shininess).
const char* const NORM_SPEC_LIT_FRAGMENT = LIT_FRAGMENT_HEAD NORMAL_MAPPED
    "uniform sampler2D nmap;\n"
    "uniform sampler2D smap;\n"
    "void main() {\n"
    "    vec3 n = mapped_normal(safe_normalize(N), T, texture2D(nmap, gl_TexCoord[0].st).rgb);\n"
    LIT_BASE
    "    vec4 s = texture2D(smap, gl_TexCoord[0].st);\n"
    "    float e = s.a * 128.0 + 0.125;\n"
    "    if (e >= 127.875) e = gl_FrontMaterial.shininess;\n"
    "    colour += s.rgb * gl_LightSource[0].specular.rgb * pow(rdl, e);\n"
    "    gl_FragColor = vec4(fogged(colour), alpha);\n"
    "}\n";

// The environment map indexed by world direction: up at the centre, the
// horizon at radius 0.25, down on the rim (straight up or down has no
// azimuth: the centre, or the rim's point at u = 1).
#define ENV_LOOKUP                                                                     \
    "uniform mat3 envmat;\n"                                                           \
    "uniform sampler2D tex;\n"                                                         \
    "varying vec3 N, T, viewer;\n"                                                     \
    "vec2 env_coordinates(vec3 v) {\n"                                                 \
    "    float r = length(v.xz);\n"                                                    \
    "    if (!(r > 1e-7)) return v.y >= 0.0 ? vec2(0.5, 0.5) : vec2(1.0, 0.5);\n"     \
    "    return v.xz / r * acos(clamp(v.y, -1.0, 1.0)) * 0.15915494309189535 + 0.5;\n" \
    "}\n"                                                                              \
    "vec4 env_colour(vec3 n) {\n"                                                      \
    "    vec3 v = safe_normalize(envmat * reflect(viewer, n));\n"                      \
    "    return texture2D(tex, env_coordinates(v)) * gl_Color;\n"                      \
    "}\n"

const char* const ENV_FRAGMENT = SAFE_NORMALIZE ENV_LOOKUP
    "void main() {\n"
    "    gl_FragColor = env_colour(safe_normalize(N));\n"
    "}\n";

const char* const NORM_ENV_FRAGMENT = SAFE_NORMALIZE ENV_LOOKUP NORMAL_MAPPED
    "uniform sampler2D nmap;\n"
    "void main() {\n"
    "    gl_FragColor = env_colour(mapped_normal(safe_normalize(N), T, texture2D(nmap, gl_TexCoord[0].st).rgb));\n"
    "}\n";

// Composing ground normals: a tile or decal normal map (unit 0) turned by
// the screen direction of its s coordinate and set on the base normals
// (unit 1, at texture matrix 1's coordinates); green carries the base's
// light factor through.
const char* const TERRAIN_NORMALS_VERTEX =
    "varying vec2 tc;\n"
    "void main() {\n"
    "    gl_TexCoord[0] = gl_MultiTexCoord0;\n"
    "    vec4 b = gl_TextureMatrix[1] * gl_Vertex;\n"
    "    tc = b.xy / b.w;\n"
    "    gl_Position = ftransform();\n"
    "}\n";

const char* const TERRAIN_NORMALS_FRAGMENT = SAFE_NORMALIZE
    "uniform sampler2D tex;\n"
    "uniform sampler2D base;\n"
    "varying vec2 tc;\n"
    "void main() {\n"
    "    vec2 a = vec2(dFdx(gl_TexCoord[0].s), -dFdy(gl_TexCoord[0].s));\n"
    "    a = dot(a, a) > 0.0 ? normalize(a) : vec2(1.0, 0.0);\n"
    "    vec4 c = texture2D(tex, gl_TexCoord[0].st);\n"
    "    vec3 n = vec3(c.r, c.b, c.g) * 2.0 - 1.0;\n"
    "    n.x = -n.x;\n"
    "    n = vec3(n.x * a.x + n.z * a.y, n.y, -n.x * a.y + n.z * a.x);\n"
    "    vec4 b = texture2D(base, tc);\n"
    "    vec3 r1 = b.rgb * 2.0 - 1.0;\n"
    // Decoded bytes can pass length 1 (255 decodes to 1 + 1/255): held at 0.
    "    r1.y = sqrt(max(1.0 - r1.z * r1.z - r1.x * r1.x, 0.0));\n"
    "    float k = b.g;\n"
    "    vec3 r2 = safe_normalize(cross(vec3(1.0, 0.0, 0.0), r1));\n"
    "    vec3 r0 = safe_normalize(cross(r1, r2));\n"
    "    n = safe_normalize(r0 * n.x + r1 * n.y + r2 * n.z);\n"
    "    if (n.x * n.x + n.z * n.z > (126.0 / 128.0) * (126.0 / 128.0)) {\n"
    "        n.y = 0.0;\n"
    "        n = safe_normalize(n) * (126.0 / 128.0);\n"
    "    }\n"
    "    vec3 o = (n + 1.0) * 0.5;\n"
    "    gl_FragColor = vec4(o.r, k, o.b, c.a);\n"
    "}\n";

// The ground: normal texture (x in red, z in blue, light factor k in
// green), specular texture (strength in red, exponent / 128 in green). The
// three share texture coordinates, made from the world position by texture
// matrix 0 as with fixed functions.
const char* const TERRAIN_VERTEX = SAFE_NORMALIZE
    "varying vec3 viewer, L;\n"
    "varying vec4 A, D;\n"
    "void main() {\n"
    "    vec4 eye = gl_ModelViewMatrix * gl_Vertex;\n"
    "    viewer = eye.xyz / eye.w;\n"
    "    L = safe_normalize(gl_LightSource[0].position.xyz);\n"
    "    D = gl_FrontMaterial.diffuse * gl_LightSource[0].diffuse;\n"
    "    A = gl_FrontMaterial.ambient * gl_LightSource[0].ambient;\n"
    "    A.a = min(A.a, 1.0);\n"
    "    gl_TexCoord[0] = gl_TextureMatrix[0] * gl_MultiTexCoord0;\n"
    "    gl_Position = ftransform();\n"
    "}\n";

const char* const TERRAIN_FRAGMENT = SAFE_NORMALIZE FOG SUN_TERMS
    "uniform sampler2D tex;\n"
    "uniform sampler2D nmap;\n"
    "uniform sampler2D smap;\n"
    "varying vec3 viewer, L;\n"
    "varying vec4 A, D;\n"
    "void main() {\n"
    "    vec4 t = texture2D(nmap, gl_TexCoord[0].st);\n"
    "    float x = t.r * 2.0 - 1.0, z = t.b * 2.0 - 1.0, k = t.g;\n"
    "    vec3 n = safe_normalize(gl_NormalMatrix * vec3(x, sqrt(max(1.0 - z * z - x * x, 0.0)), z));\n"
    "    float ndl, rdl;\n"
    "    sun_terms(n, viewer, L, ndl, rdl);\n"
    "    vec4 texel = texture2D(tex, gl_TexCoord[0].st);\n"
    "    vec3 colour = (A.rgb + D.rgb * ndl * k) * texel.rgb;\n"
    "    vec4 s = texture2D(smap, gl_TexCoord[0].st);\n"
    "    colour += s.r * gl_LightSource[0].specular.rgb * pow(rdl, s.g * 128.0 + 0.125) * k;\n"
    "    gl_FragColor = vec4(fogged(colour), texel.a);\n"
    "}\n";

const char* const HEADER = "#define MAX_BONE 32\n";

const std::string LIT_V = std::string(HEADER) + LIT_VERTEX;
const std::string ENV_V = std::string(HEADER) + ENV_VERTEX;

const ProgramSource PROGRAMS[PROGRAM_COUNT] = {
    {"", "", ""},
    {"lit", LIT_V, std::string(HEADER) + LIT_FRAGMENT},
    {"env", ENV_V, std::string(HEADER) + ENV_FRAGMENT},
    {"norm_lit", LIT_V, std::string(HEADER) + NORM_LIT_FRAGMENT},
    {"norm_env", ENV_V, std::string(HEADER) + NORM_ENV_FRAGMENT},
    {"norm_spec_lit", LIT_V, std::string(HEADER) + NORM_SPEC_LIT_FRAGMENT},
    {"terrain_normals", std::string(HEADER) + TERRAIN_NORMALS_VERTEX, std::string(HEADER) + TERRAIN_NORMALS_FRAGMENT},
    {"terrain", std::string(HEADER) + TERRAIN_VERTEX, std::string(HEADER) + TERRAIN_FRAGMENT},
};

}  // namespace

const ProgramSource& program_source(int index) {
    return PROGRAMS[index >= 0 && index < PROGRAM_COUNT ? index : 0];
}
