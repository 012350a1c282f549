// Fuzzes the model reader, then skins and maps what it read.
#include <cstdint>

#include "render/scene/scene.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto m = parse_model(reinterpret_cast<const char*>(data), size, "@fuzz.qm");
    if (!m) return 0;
    BonePose pose;
    // The pose covers the most bones a model may have, each turned a quarter turn about the z
    // axis.
    pose.count = MAX_MODEL_BONES;
    for (auto& r : pose.rotation) r = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    for (Mesh& mesh : m->meshes) {
        if (mesh.bones) skin_mesh(mesh, pose);
        // Normals are flat x, y, z triples; the v + 2 bound skips a partial triple at the end.
        for (size_t v = 0; v + 2 < mesh.normals.size(); v += 3) {
            float u, w;
            environment_coordinates(normalize(Vec3{mesh.normals[v], mesh.normals[v + 1], mesh.normals[v + 2]}), u, w);
        }
    }
    choose_model_level(*m, 10, 1, 0);
    return 0;
}
