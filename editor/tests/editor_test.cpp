// The editor's undo ring, redo, the "edinfo" file, the height brush and the
// scene export's text.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "editor/editor.h"

namespace {

// A 9 x 9 field (e = 2), cell 2 ft, flat at 10 ft.
Terrain flat_field() {
    Terrain t;
    EXPECT_TRUE(make_terrain(t, 2, 2.0f, std::vector<float>(81, 10.0f)));
    return t;
}

// An edit as the editor makes it: one vertex to a height, then a commit.
void edit(Editor& e, Terrain& t, int i, int j, float h) {
    set_terrain_vertex_height(t, i, j, h);
    editor_commit(e, t);
}

TEST(EditorUndo, TwoCommitsThenBackspaceRestoresTheFirst) {
    Terrain t = flat_field();
    Editor e;
    edit(e, t, 4, 4, 12);
    const std::vector<float> first = t.heights;
    edit(e, t, 4, 4, 15);
    const Vec3 steep = terrain_vertex_normal(t, 3, 4);  // cached beside the higher bump
    EXPECT_TRUE(editor_undo(e, t));
    EXPECT_EQ(e.status, "Undo!");
    EXPECT_EQ(t.heights, first);
    EXPECT_EQ(e.reference, first);
    // The ground's caches follow the restored heights: the range, and the
    // normals beside the bump are those of a field made with its heights.
    EXPECT_FLOAT_EQ(t.highest, 12.0f);
    EXPECT_FLOAT_EQ(t.lowest, 10.0f);
    Terrain fresh;
    ASSERT_TRUE(make_terrain(fresh, 2, 2.0f, first));
    const Vec3 want = terrain_vertex_normal(fresh, 3, 4), got = terrain_vertex_normal(t, 3, 4);
    EXPECT_GT(std::fabs(want.x - steep.x), 0.05f);
    EXPECT_NEAR(got.x, want.x, 1e-6f);
    EXPECT_NEAR(got.y, want.y, 1e-6f);
    EXPECT_FALSE(editor_undo(e, t));
    EXPECT_EQ(e.status, "No more undo levels!");
    EXPECT_EQ(t.heights, first);
}

TEST(EditorUndo, NineCommitsKeepTheLastEight) {
    Terrain t = flat_field();
    Editor e;
    for (int k = 1; k <= 9; k++) edit(e, t, 1, 1, 10.0f + float(k));
    EXPECT_EQ(e.ring.levels, 8);
    int undone = 0;
    while (editor_undo(e, t)) undone++;
    EXPECT_EQ(undone, 7);
    // The oldest kept is the second commit: the first was overwritten.
    EXPECT_FLOAT_EQ(terrain_vertex_height(t, 1, 1), 12.0f);
}

TEST(EditorUndo, ACommitWithoutAChangeTakesNoLevel) {
    Terrain t = flat_field();
    Editor e;
    edit(e, t, 2, 2, 11);
    editor_commit(e, t);  // "u" with nothing changed
    editor_commit(e, t);
    EXPECT_EQ(e.ring.levels, 1);
    EXPECT_EQ(e.status, "OK");
    EXPECT_EQ(t.unsaved_changes & UNSAVED_SINCE_COMMIT, 0);
    EXPECT_NE(t.unsaved_changes & UNSAVED_SINCE_SAVE, 0);  // still to be saved
}

TEST(EditorUndo, RedoReappliesWhatUndoSteppedOverUntilTheNextChange) {
    Terrain t = flat_field();
    Editor e;
    edit(e, t, 3, 3, 11);
    edit(e, t, 3, 3, 12);
    edit(e, t, 3, 3, 13);
    ASSERT_TRUE(editor_undo(e, t));
    ASSERT_TRUE(editor_undo(e, t));
    EXPECT_FLOAT_EQ(terrain_vertex_height(t, 3, 3), 11.0f);
    EXPECT_TRUE(editor_redo(e, t));
    EXPECT_EQ(e.status, "Redo!");
    EXPECT_FLOAT_EQ(terrain_vertex_height(t, 3, 3), 12.0f);
    EXPECT_TRUE(editor_redo(e, t));
    EXPECT_FLOAT_EQ(terrain_vertex_height(t, 3, 3), 13.0f);
    EXPECT_FALSE(editor_redo(e, t));
    EXPECT_EQ(e.status, "Nothing to redo!");
    // An edit after an undo ends what redo may bring back.
    ASSERT_TRUE(editor_undo(e, t));
    edit(e, t, 5, 5, 9);
    EXPECT_FALSE(editor_redo(e, t));
    EXPECT_FLOAT_EQ(terrain_vertex_height(t, 3, 3), 12.0f);
    EXPECT_FLOAT_EQ(terrain_vertex_height(t, 5, 5), 9.0f);
}

// Snapshots are taken at commits, as far as the memory goes: a ring that
// can hold three keeps three levels and says so once.
TEST(EditorUndo, FewerLevelsWhenTheMemoryRunsOut) {
    Terrain t = flat_field();
    Editor e;
    const size_t one = t.heights.size() * sizeof(float) + t.shading.size();
    e.ring.memory_cap = 3 * one + one / 2;
    for (int k = 1; k <= 5; k++) edit(e, t, 1, 1, 10.0f + float(k));
    EXPECT_EQ(e.ring.capacity, 3);
    EXPECT_EQ(e.ring.levels, 3);
    int undone = 0;
    while (editor_undo(e, t)) undone++;
    EXPECT_EQ(undone, 2);
    EXPECT_FLOAT_EQ(terrain_vertex_height(t, 1, 1), 13.0f);  // commits 3, 4, 5 kept
    // No memory at all: editing goes on without undo.
    Editor none;
    none.ring.memory_cap = one / 2;
    edit(none, t, 2, 2, 20);
    EXPECT_EQ(none.ring.levels, 0);
    EXPECT_FALSE(editor_undo(none, t));
    EXPECT_FLOAT_EQ(terrain_vertex_height(t, 2, 2), 20.0f);
}

TEST(EditorBrush, RaisesTheVerticesWithinFourFeetByHalfAFoot) {
    Terrain t = flat_field();
    Editor e;
    e.cursor_x = 8, e.cursor_z = 8;  // vertex (4, 4)
    editor_raise(e, t, +1);
    // Cell 2 ft: vertices up to 2 cells away along an axis, and (±1, ±1).
    int raised = 0;
    for (int j = 0; j < 9; j++)
        for (int i = 0; i < 9; i++) {
            float d2 = float((i - 4) * (i - 4) + (j - 4) * (j - 4)) * 4.0f;
            float want = d2 <= 16.0f ? 10.5f : 10.0f;
            EXPECT_FLOAT_EQ(terrain_vertex_height(t, i, j), want) << i << "," << j;
            raised += d2 <= 16.0f;
        }
    EXPECT_EQ(raised, 13);
    EXPECT_EQ(e.ring.levels, 1);  // committed
    editor_raise(e, t, -1);
    EXPECT_FLOAT_EQ(terrain_vertex_height(t, 4, 4), 10.0f);
    // The cursor stays on the field, whatever it is asked.
    editor_move_cursor(e, t, -100, NAN);
    EXPECT_EQ(e.cursor_x, 0.0f);
    EXPECT_EQ(e.cursor_z, 0.0f);
    editor_move_cursor(e, t, 1e30f, 3);
    EXPECT_EQ(e.cursor_x, 16.0f);
}

TEST(EditorStatus, PressedKeys) {
    EXPECT_EQ(pressed_key_status('q'), "Pressed 0x71 ('q')");
    EXPECT_EQ(pressed_key_status(9), "Pressed 0x09");
    EXPECT_EQ(pressed_key_status(0xe9), "Pressed 0xe9");
}

TEST(EditorInfo, ReadsGradientsAndPointsAndWritesThemBack) {
    Editor e;
    read_edinfo(e,
                "add_point 1 2 3\n"          // before any gradient: left out
                "add_gradient 0 0 50 0\n"
                "  add_point 1 10.5 20\n"
                "add_point 0 nan 3\n"        // not a number: left out
                "add_point 0 1e39 3\n"       // past a float: left out
                "add_pointx 0 1 1\n"         // not the keyword
                "add_point 0 4\n"            // does not scan
                "add_gradient 1 2 3 4\n"
                "add_point 0 -1 -2");
    ASSERT_EQ(e.gradients.size(), 2u);
    EXPECT_EQ(e.current_gradient, 1);
    ASSERT_EQ(e.gradients[0].points.size(), 1u);
    EXPECT_FLOAT_EQ(e.gradients[0].points[0].first, 10.5f);
    EXPECT_EQ(e.gradients[0].switches[0], 1);
    EXPECT_EQ(format_edinfo(e),
              "add_gradient 0.000000 0.000000 50.000000 0.000000\n"
              "add_point 1 10.500000 20.000000\n"
              "add_gradient 1.000000 2.000000 3.000000 4.000000\n"
              "add_point 0 -1.000000 -2.000000\n");
}

TEST(ScenePov, Identifiers) {
    const std::pair<const char*, const char*> cases[] = {
        {"@models/2 hay bales.qm", "_2_hay_bales"},
        {"2fast.qm", "_2fast"},
        {"@tree.png", "tree"},
        {"@a.b/c-d.e.ppm", "_c_d_e"},  // the last "/" becomes "_"
        {"noext", "noext"},
    };
    for (const auto& [name, id] : cases) EXPECT_EQ(pov_identifier(name), id) << name;
}

PovStatue statue(const std::string& model, const std::string& texture, float x) {
    PovStatue s;
    s.model = model;
    s.texture = texture;
    s.rotation = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    s.x = x, s.y = 2, s.z = 3;
    return s;
}

TEST(ScenePov, TheWholeScene) {
    PovScene scene;
    scene.statues = {statue("@models/rock.qm", "@rock.ppm", 1), statue("@models/rock.qm", "", 5)};
    scene.statues[1].rotation = {0, 0, 1, 0, 1, 0, -1, 0, 0};  // turned a quarter about y
    scene.billboards = {{"tree.png", 7, 8, 9}, {"", 1, 1, 1}};
    scene.extent = 512, scene.lowest = -2, scene.highest = 30;
    int asked = 0;
    std::string text = format_track_pov(scene, [&asked](const std::string& model, std::string& mesh) {
        asked++;
        mesh = "mesh2 { /* " + model + " */ }\n";
        return true;
    });
    EXPECT_EQ(asked, 1);  // each model once
    EXPECT_EQ(text,
              "#declare _rock = mesh2 { /* @models/rock.qm */ }\n"
              "#declare statues = union {\n"
              "\tobject {\n\t\t_rock\n"
              "\t\ttexture { uv_mapping pigment { image_map { ppm \"rock.ppm\"} } scale <1,-1,1> }\n"
              "\t\tmatrix <1.000000,0.000000,0.000000,0.000000,1.000000,0.000000,0.000000,0.000000,1.000000,0,0,0>\n"
              "\t\ttranslate <1.000000,2.000000,3.000000>\n"
              "\t}\n"
              "\tobject {\n\t\t_rock\n"
              "\t\tmatrix <0.000000,0.000000,-1.000000,0.000000,1.000000,0.000000,1.000000,0.000000,0.000000,0,0,0>\n"
              "\t\ttranslate <5.000000,2.000000,3.000000>\n"
              "\t}\n"
              "}\n"
              "#declare billboards = union {\n"
              "object {\n\ttree()\n\ttranslate <7.000000,8.000000,9.000000>\n}\n"
              "}\n"
              "#declare ground = height_field {\n\tpng \"terrain.png\"\n"
              "\tscale <1, 1, -1>\n\ttranslate <0, 0, 1>\n\tscale <512.000000,32.000000,512.000000>\n"
              "\ttranslate <0,-2.000000,0>\n}\n");
}

// Names that would end the scene file's strings or identifiers are left
// out; distinct names with one identifier get "_2", "_3"; statues without a
// model (none named, or none that loads) are left out.
TEST(ScenePov, HostileCollidingAndMissingNames) {
    PovScene scene;
    scene.statues = {statue("@a/hay.qm", "", 0),          statue("@b/hay.qm", "", 0), statue("hay.qm", "", 0),
                     statue("evil\".qm", "", 0),          statue("back\\slash.qm", "", 0),
                     statue("line\nfeed.qm", "", 0),      statue("", "", 0),
                     statue("missing.qm", "", 0),         statue("@c/hay.qm", "x\"} } #system", 0),
                     statue("statues.qm", "", 0)};
    scene.billboards = {{"hay.png", 0, 0, 0}, {"bad\x01.png", 0, 0, 0}};
    std::string text = format_track_pov(scene, [](const std::string& model, std::string& mesh) {
        mesh = "mesh2 {}\n";
        return model != "missing.qm";
    });
    for (const char* declared : {"#declare _hay = ", "#declare _hay_2 = ", "#declare hay = ", "#declare _hay_3 = ",
                                 "#declare statues_2 = "})
        EXPECT_NE(text.find(declared), std::string::npos) << declared;
    for (const char* absent : {"evil", "back", "feed", "missing", "#system", "bad"})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    EXPECT_NE(text.find("\thay_2()\n"), std::string::npos);  // the billboard's picture is a name of its own
    int objects = 0;
    for (size_t at = 0; (at = text.find("\tobject {", at)) != std::string::npos; at++) objects++;
    EXPECT_EQ(objects, 5);
}

}  // namespace
