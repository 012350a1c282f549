// Every model the bike catalogue and the starting gate name, with their
// coarser levels, from one set of builders over the catalogue's geometry.
#include "tools/datakit/models_local.h"

#include <cstring>
#include <set>
#include <string_view>

namespace datakit {
namespace {

// Each byte is xored in and the sum multiplied, wrapping modulo 2^32. The uint8_t cast keeps bytes
// above 127 from depending on whether char is signed, so a name gives the same seed on every
// platform.
uint32_t name_hash(std::string_view s) {
    uint32_t h = 2166136261u;
    for (char c : s) h = (h ^ uint8_t(c)) * 16777619u;
    return h;
}

// Colours of a make, told by the base name.
Livery make_livery(std::string_view base) {
    // has matches anywhere in the name, while the branches below test only the prefix. Because
    // "sx" is checked first, any base that contains it takes orange whatever its prefix.
    auto has = [&](const char* s) { return base.find(s) != std::string_view::npos; };
    Livery l{};
    if (has("sx")) {  // orange
        l = {{245, 110, 10}, {25, 25, 25}, {245, 245, 245}, {235, 95, 15}, {28, 28, 28},
             {245, 245, 245}, {20, 20, 20}, {225, 115, 25}, {240, 110, 20}, 0, false};
    } else if (base.starts_with("fc")) {  // white, blue and yellow
        l = {{240, 240, 240}, {25, 45, 115}, {250, 205, 0}, {35, 70, 160}, {25, 35, 80},
             {245, 245, 245}, {20, 20, 20}, {60, 60, 66}, {250, 205, 0}, 0, false};
    } else if (base.starts_with("kx")) {  // green
        l = {{105, 190, 35}, {25, 25, 25}, {245, 245, 245}, {125, 130, 135}, {28, 28, 28},
             {105, 190, 35}, {15, 15, 15}, {200, 165, 60}, {105, 190, 35}, 0, false};
    } else if (base.starts_with("rm")) {  // yellow and blue
        l = {{245, 205, 0}, {20, 50, 150}, {25, 25, 25}, {190, 190, 195}, {25, 45, 120},
             {245, 205, 0}, {15, 15, 15}, {60, 60, 66}, {245, 205, 0}, 0, false};
    } else if (base.starts_with("yz")) {  // blue and white
        l = {{15, 55, 175}, {245, 245, 245}, {25, 25, 25}, {185, 188, 195}, {20, 30, 70},
             {15, 55, 175}, {245, 245, 245}, {200, 165, 60}, {20, 70, 190}, 0, false};
    } else {  // red
        // Any base that matches none of the tests above gets red.
        l = {{212, 22, 30}, {245, 245, 245}, {25, 25, 25}, {190, 190, 195}, {25, 25, 25},
             {245, 245, 245}, {20, 20, 20}, {60, 60, 66}, {212, 22, 30}, 0, false};
    }
    // Newer model years of the four-strokes wear the make's colour on the frame too.
    if (has("v2014") && base.starts_with("yz")) l.frame = {30, 60, 160};
    // Hashing the base name gives each base its own graphics seed.
    l.seed = name_hash(base);
    return l;
}

// Drops the first character and the "_frame.qm" suffix. For example, "xab_frame.qm" (12
// characters) gives substr(1, 12 - 1 - 9 = 2), which is "ab".
std::string base_of(const BikeSpec& s) {
    std::string frame = s.part_files[FILE_FRAME_MODEL];
    return frame.substr(1, frame.size() - 1 - std::strlen("_frame.qm"));
}

bool is_two_stroke(const BikeSpec& s) {
    return std::strcmp(s.engine_class, "125") == 0 || std::strcmp(s.engine_class, "250") == 0 ||
           std::strcmp(s.engine_class, "50") == 0;
}

// The coarser levels are seen small and far: meshes of one material become
// one, so each costs one draw and one material change.
Model one_mesh_per_material(const Model& in) {
    // The bone count is copied and vertex weights pass through unchanged, so a skinned model stays
    // skinned.
    Model out;
    out.bones = in.bones;
    for (const Mesh& m : in.meshes) {
        Mesh* into = nullptr;
        // Meshes merge only when all five material fields are exactly equal. Because of that, out
        // never holds two meshes with the same material, and at most one matches here.
        for (Mesh& o : out.meshes)
            if (o.shininess == m.shininess && o.strength == m.strength && o.r == m.r && o.g == m.g && o.b == m.b)
                into = &o;
        if (!into) {
            // The first mesh of each material keeps its place in the output order.
            out.meshes.push_back(m);
            continue;
        }
        int base = int(into->vertices.size());
        into->vertices.insert(into->vertices.end(), m.vertices.begin(), m.vertices.end());
        // Indices are offset past the vertices already there. If into held 40 vertices, {0, 1, 2}
        // becomes {40, 41, 42}.
        for (const auto& t : m.triangles) into->triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
    }
    return out;
}

// build runs once per level. Levels 1 and 2 are merged by material and named by LOD_NUMBERS,
// giving name_lod5.qm and name_lod7.qm.
void add_model(FileTree& tree, const std::string& name, const std::function<Model(int lod)>& build,
               bool with_levels = true) {
    tree[name + ".qm"] = qm_text(build(0));
    if (!with_levels) return;
    for (int level = 1; level <= 2; ++level)
        tree[name + "_lod" + std::to_string(LOD_NUMBERS[level - 1]) + ".qm"] = qm_text(one_mesh_per_material(build(level)));
}

}  // namespace

std::vector<GraphicsBase> graphics_bases() {
    std::vector<GraphicsBase> out;
    std::set<std::string> seen;
    for (int i = 0; i < BIKE_MODEL_COUNT; ++i) {
        const BikeSpec& s = bike_spec(i);
        std::string base = base_of(s);
        // insert reports false for a base already seen. The output keeps first-use order, and
        // two_stroke comes from the first spec that uses the base.
        if (!seen.insert(base).second) continue;
        Livery l = make_livery(base);
        l.two_stroke = is_two_stroke(s);
        out.push_back({base, l});
    }
    return out;
}

std::vector<ExtraLivery> extra_liveries() {
    std::vector<ExtraLivery> out;
    for (int i = 0; i < BIKE_MODEL_COUNT; ++i) {
        const BikeSpec& s = bike_spec(i);
        // The texture file name without its first character, compared against the base's own
        // picture name.
        std::string texture = std::string(s.part_files[FILE_BIKE_TEXTURE]).substr(1);
        std::string base = base_of(s);
        if (texture == base + ".png") continue;
        // A special edition: the make's colours turned round, white first.
        Livery l = make_livery(base);
        l.two_stroke = is_two_stroke(s);
        l.second = l.main;
        l.main = {242, 242, 242};
        l.seat = {20, 20, 20};
        // The seed comes from the texture name rather than the base, so a special edition's
        // graphics differ from its base's.
        l.seed = name_hash(texture);
        out.push_back({texture, l});
    }
    return out;
}

void add_bike_models(FileTree& tree) {
    // Only the frame takes the base's livery. The other per-base parts are built from the same
    // spec and do not depend on the base.
    const BikeSpec& spec = bike_spec(0);  // every model shares the chassis geometry
    for (const GraphicsBase& b : graphics_bases()) {
        add_model(tree, b.name + "_frame", [&](int lod) { return bike_frame_model(spec, b.livery, lod); });
        add_model(tree, b.name + "_fork_upper", [&](int lod) { return fork_upper_model(spec, lod); });
        add_model(tree, b.name + "_fork_lower", [&](int lod) { return fork_lower_model(spec, lod); });
        add_model(tree, b.name + "_swingarm", [&](int lod) { return swingarm_model(spec, lod); });
        // Plates, the first-person body and the rider plate have no coarser levels. The wheels,
        // rider and gate are written once for all bases.
        add_model(tree, b.name + "_side_plates", [&](int) { return side_plates_model(spec); }, false);
        add_model(tree, b.name + "_front_plate", [&](int) { return front_plate_model(spec); }, false);
    }
    add_model(tree, "front_wheel", [&](int lod) { return wheel_model(spec, true, lod); });
    add_model(tree, "rear_wheel", [&](int lod) { return wheel_model(spec, false, lod); });
    add_model(tree, "rider_body", [&](int lod) { return rider_body_model(spec, false, lod); });
    add_model(tree, "rider_body_fp", [&](int) { return rider_body_model(spec, true, 0); }, false);
    add_model(tree, "rider_head", [&](int lod) { return rider_head_model(spec, lod); });
    add_model(tree, "rider_plate", [&](int) { return rider_plate_model(spec); }, false);
    add_model(tree, "startgate", [&](int lod) { return starting_gate_model(lod); });
}

}  // namespace datakit
