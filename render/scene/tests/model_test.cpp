// The model reader: versions, bone weights, degenerate triangles, levels of
// detail, hostile counts, skinning.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "render/scene/scene.h"

namespace {

// Wraps parse_model with a default name of "@test.qm", which is the name the degenerate-triangle
// message quotes; a refused file gives a null pointer, which the EXPECT_FALSE checks rely on.
std::unique_ptr<ModelData> parse(const std::string& text, const char* name = "@test.qm") {
    return parse_model(text.data(), text.size(), name);
}

// The body of a mesh whose header ends in "3 1": three vertices of position, normal and uv, such
// as (0,0,0) (0,1,0) (0,0), and then one triangle 0 1 2.
const char* TRIANGLE = "0 0 0 0 1 0 0 0  1 0 0 0 1 0 1 0  0 0 1 0 1 0 0 1 0 1 2 ";

TEST(Model, VersionsAndMeshes) {
    console_reset_count();
    auto two = parse(std::string("QM1 5 1 0.5 0.25 1 3 1 ") + TRIANGLE + "-1 0.5 1 1 1 3 1 " + TRIANGLE);
    ASSERT_TRUE(two);
    ASSERT_EQ(two->meshes.size(), 2u);
    EXPECT_TRUE(two->reflective);
    EXPECT_FLOAT_EQ(two->meshes[0].colour[3], 1.0f);
    EXPECT_FLOAT_EQ(two->meshes[1].colour[3], 0.5f);
    // uvs[5] is the third vertex's v: it is written as 1, so 1 - 1 gives 0.
    EXPECT_FLOAT_EQ(two->meshes[0].uvs[5], 0.0f);  // v stored as 1 - v
    EXPECT_EQ(console_message_count(), 0);
    EXPECT_FALSE(parse(std::string("QM3 5 1 1 1 1 3 1 ") + TRIANGLE));
    EXPECT_FALSE(parse("QM2"));  // no bone count and word
    EXPECT_FALSE(parse(std::string("QM2 x 5 1 1 1 1 3 1 ") + TRIANGLE));
    EXPECT_FALSE(parse("QM1"));  // no mesh at all
    // A file without a "QM" tag still reads, and its mesh gets shininess 32 and colour 1.
    auto old = parse(std::string("3 1 ") + TRIANGLE);
    ASSERT_TRUE(old);
    EXPECT_FLOAT_EQ(old->meshes[0].shininess, 32);
    EXPECT_FLOAT_EQ(old->meshes[0].colour[0], 1);
    // A later mesh cut short is dropped; the first stays.
    auto cut = parse(std::string("QM1 5 1 1 1 1 3 1 ") + TRIANGLE + "5 1 1 1 1 3 1 0 0");
    // The second mesh ends after "0 0", so only the complete first mesh is kept and the parse
    // still succeeds.
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->meshes.size(), 1u);
}

TEST(Model, HostileCountsAndBoneCountsAreRefused) {
    // In order: a negative vertex count, huge vertex and triangle counts, a triangle count the
    // data can't back, too many bones, and a negative bone count.
    EXPECT_FALSE(parse("QM1 5 1 1 1 1 -3 1 0 0 0"));
    EXPECT_FALSE(parse("QM1 5 1 1 1 1 2000000000 2000000000 0 0 0"));
    EXPECT_FALSE(parse("QM1 5 1 1 1 1 3 99999999 " + std::string(TRIANGLE)));
    EXPECT_FALSE(parse("QM2 33 bones 5 1 1 1 1 3 1 " + std::string(TRIANGLE)));
    EXPECT_FALSE(parse("QM2 -1 bones 5 1 1 1 1 3 1 " + std::string(TRIANGLE)));
}

TEST(Model, BoneWeightsGoIntoFourSlots) {
    console_clear_history();
    // One vertex with five weights, 0.1 to 0.5, for bones 0 to 4; the mesh header "2 0" means two
    // such vertices and no triangles.
    std::string v = "0 0 0 0 1 0 0 0 0.1 0.2 0.3 0.4 0.5 ";
    auto m = parse("QM2 5 w 5 1 1 1 1 2 0 " + v + v);
    ASSERT_TRUE(m);
    const Mesh& mesh = m->meshes[0];
    // The smallest weight (0.1, bone 0) is dropped and bone 4 takes its slot; the other four are
    // divided by their sum 1.4, so slot 0 is 0.5 / 1.4 ≈ 0.357.
    const float expect_w[4] = {0.5f / 1.4f, 0.2f / 1.4f, 0.3f / 1.4f, 0.4f / 1.4f};
    const int expect_b[4] = {4, 1, 2, 3};
    for (int k = 0; k < 4; k++) {
        EXPECT_NEAR(mesh.weights[size_t(k)], expect_w[k], 1e-6);
        EXPECT_EQ(mesh.bone_index[size_t(k)], expect_b[k]);
    }
    std::string log = console_last_messages(3);
    size_t first = log.find("more than 4 bone influences");
    ASSERT_NE(first, std::string::npos);
    // Both vertices have too many weights, but the warning appears only once.
    EXPECT_EQ(log.find("more than 4 bone influences", first + 1), std::string::npos);  // once per mesh

    // A vertex whose two weights are both 0 ends with 0.25 in each of the four slots.
    auto zero = parse("QM2 2 w 5 1 1 1 1 1 0 0 0 0 0 1 0 0 0 0 0 ");
    ASSERT_TRUE(zero);
    for (int k = 0; k < 4; k++) EXPECT_FLOAT_EQ(zero->meshes[0].weights[size_t(k)], 0.25f);
}

TEST(Model, DegenerateTrianglesAreRemovedAndCounted) {
    console_clear_history();
    // The triangles are 0 0 1 (a repeated index), 0 1 7 (an index past the three vertices) and 0 1
    // 2, so two are removed.
    auto m = parse("QM1 5 1 1 1 1 3 3 0 0 0 0 1 0 0 0  1 0 0 0 1 0 1 0  0 0 1 0 1 0 0 1 0 0 1 0 1 7 0 1 2");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->meshes[0].triangle_count(), 1);
    EXPECT_EQ(m->degenerate_removed, 2);
    EXPECT_NE(console_last_messages(1).find("2 degenerate triangles deleted in @test.qm"), std::string::npos);
}

TEST(Model, TangentsFromTheTextureDirections) {
    auto m = parse(std::string("QM1 5 1 1 1 1 3 1 ") + TRIANGLE);
    ASSERT_TRUE(m);
    // E1 = +x with du 1, E2 = +z with stored dv -1: T = +x, Bt = -z, and
    // (T x Bt) . (E1 x E2) = -1 turns T round.
    EXPECT_NEAR(m->meshes[0].tangents[0], -1, 1e-5);
    EXPECT_NEAR(m->meshes[0].tangents[3], -1, 1e-5);
}

TEST(Model, LevelsOfDetail) {
    // The number comes from the "_lod" digits after the base name, and a trailing ".gz" is
    // allowed; a non-digit or no suffix gives -1.
    EXPECT_EQ(model_level_number("@models/rock.qm", "models/rock_lod3.qm"), 3);
    EXPECT_EQ(model_level_number("@models/rock.qm", "models/rock_lod1.qm.gz"), 1);
    EXPECT_EQ(model_level_number("@models/rock.qm", "models/rock_lodx.qm"), -1);
    EXPECT_EQ(model_level_number("@models/rock.qm", "models/rock.qm"), -1);
    auto m = parse(std::string("QM1 5 1 1 1 1 3 1 ") + TRIANGLE);
    add_model_level(*m, parse(std::string("QM1 5 1 1 1 1 3 1 ") + TRIANGLE, "lod3"), 3);
    add_model_level(*m, parse(std::string("QM1 5 1 1 1 1 3 1 ") + TRIANGLE, "lod1"), 1);
    ASSERT_EQ(m->levels.size(), 2u);
    // The one at level 1 gets distance 2 and the one at level 3 gets distance 8, even though level
    // 3 was added first.
    EXPECT_FLOAT_EQ(m->levels[0]->lod_distance, 2);
    EXPECT_FLOAT_EQ(m->levels[1]->lod_distance, 8);
    // Below 2 the base model itself is returned, from 2 up to 8 it is lod1, and from 8 on it is
    // lod3; a last argument of 50 picks lod3 even at distance 0.
    EXPECT_EQ(&choose_model_level(*m, 1.9f, 1, 0), m.get());
    EXPECT_EQ(choose_model_level(*m, 2, 1, 0).name, "lod1");
    EXPECT_EQ(choose_model_level(*m, 7.9f, 1, 0).name, "lod1");
    EXPECT_EQ(choose_model_level(*m, 8, 1, 0).name, "lod3");
    EXPECT_EQ(choose_model_level(*m, 0, 1, 50).name, "lod3");
}

TEST(Model, SkinningFollowsTheWeightedBones) {
    // Weight 1 on bone 3 in slot 0: the vertex follows bone 3 alone.
    auto m = parse("QM2 4 w 5 1 1 1 1 1 0 1 2 3 1 0 0 0 0 0 0 0 1 ");
    ASSERT_TRUE(m);
    BonePose pose;
    pose.count = 4;
    for (auto& r : pose.rotation) r = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    pose.rotation[3] = {0, 1, 0, -1, 0, 0, 0, 0, 1};  // a quarter turn about z
    pose.centre[3] = {1, 2, 0};
    pose.translation[3] = {10, 0, 0};
    // Bone 0 has zero weight, so its large translation must leave the vertex unchanged.
    pose.translation[0] = {100, 100, 100};
    Mesh& mesh = m->meshes[0];
    // The vertex is (1, 2, 3) with normal (1, 0, 0) and weight 1 on bone 3.
    skin_mesh(mesh, pose);
    // p - c = (0, 0, 3); rotated stays (0, 0, 3); plus t.
    EXPECT_NEAR(mesh.positions[0], 10, 1e-5);
    EXPECT_NEAR(mesh.positions[1], 0, 1e-5);
    EXPECT_NEAR(mesh.positions[2], 3, 1e-5);
    // The normal (1, 0, 0) turns to (0, 1, 0).
    EXPECT_NEAR(mesh.normals[1], 1, 1e-5);
}

// Every model the data kit writes reads back whole and without a message.
TEST(Model, EveryGeneratedModelReadsCleanly) {
    // QZ_HOME must name the directory of generated data, which is searched recursively for ".qm"
    // files.
    const char* data = std::getenv("QZ_HOME");
    ASSERT_NE(data, nullptr);
    int models = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
        if (entry.path().extension() != ".qm") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::string t = text.str();
        // The count is reset for each file, so each check sees only the messages from that file.
        console_reset_count();
        auto m = parse_model(t.data(), t.size(), entry.path().string());
        ASSERT_TRUE(m) << entry.path();
        EXPECT_EQ(console_message_count(), 0) << entry.path() << ": " << console_last_messages(1);
        for (const Mesh& mesh : m->meshes) {
            EXPECT_GT(mesh.triangle_count(), 0) << entry.path();
            EXPECT_LE(mesh.bones, MAX_MODEL_BONES);
        }
        models++;
    }
    // The count is printed because an empty directory would otherwise pass without reading any
    // model.
    std::printf("%d generated models read\n", models);
}

}  // namespace

namespace {
// The scene-file text of the triangle above: v stored as 1 - v.
const char* TRIANGLE_POV =
    "mesh2 {\n"
    "\tvertex_vectors {\n\t\t3\n\t\t<0.000000,0.000000,0.000000>,\n\t\t<1.000000,0.000000,0.000000>,\n"
    "\t\t<0.000000,0.000000,1.000000>\n\t}\n"
    "\tnormal_vectors {\n\t\t3\n\t\t<0.000000,1.000000,0.000000>,\n\t\t<0.000000,1.000000,0.000000>,\n"
    "\t\t<0.000000,1.000000,0.000000>\n\t}\n"
    "\tuv_vectors {\n\t\t3\n\t\t<0.000000,1.000000>,\n\t\t<1.000000,1.000000>,\n\t\t<0.000000,0.000000>\n\t}\n"
    "\tface_indices {\n\t\t1\n\t\t<0,1,2>\n\t}\n"
    "}\n";
}  // namespace

// One mesh is written as a bare mesh2 block, and two meshes are wrapped together in one union
// block.
TEST(Model, SceneFileExportOfOneAndTwoMeshes) {
    auto one = parse(std::string("QM1 5 1 1 1 1 3 1 ") + TRIANGLE);
    ASSERT_TRUE(one);
    EXPECT_EQ(write_model_pov(*one), TRIANGLE_POV);
    auto two = parse(std::string("QM1 5 1 1 1 1 3 1 ") + TRIANGLE + "5 1 1 1 1 3 1 " + TRIANGLE);
    ASSERT_TRUE(two);
    EXPECT_EQ(write_model_pov(*two), std::string("union {\n") + TRIANGLE_POV + TRIANGLE_POV + "}\n");
}
