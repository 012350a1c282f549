// The track editor on the generated default track: keys, save, export,
// undo over the objects, the bikes let down when it is left, and saves that
// fail part way.
#include "game/game_local.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {
namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

const char* const SAVED_FILES[] = {"billboards", "timing_gates", "terrain.hf", "terrain.png", "shading.ppm",
                                   "shadingx2.ppm", "tilemap", "decals", "statues", "edinfo"};

class EditorWorldTest : public ::testing::Test {
protected:
    void SetUp() override {
        home = fs::temp_directory_path() / ("editor_world_test_" + std::to_string(::getpid()));
        fs::create_directories(track());
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        reset_search_folders();
        ASSERT_TRUE(world_start(w));
        w.editor_enabled = true;
        console_reset_count();
    }
    void TearDown() override {
        world_shutdown(w);
        reset_search_folders();
        fs::remove_all(home);
    }
    fs::path track() const { return home / "Rutline" / "veviredoze"; }
    void load(bool force = true) {
        static StartList list{};
        list[0] = START_ROSTER + 20;
        w.selected_track = "veviredoze";
        ResetRequest req;
        req.start_list = &list;
        req.laps = 1;
        req.seed = 3;
        req.force_reload = force;
        reset_search_folders();
        world_reset(w, req);
        ASSERT_EQ(w.track.state.dir, "veviredoze") << console_last_messages(5);
    }
    Digest160 ground() const { return terrain_heights_digest(w.track.terrain); }

    fs::path home;
    ::Run w;
};

// "+", "u", Backspace, "r", "s": the saved set read back by the track's own
// readers gives the edited ground within one 16-bit step, and saved again
// is the same bytes.
TEST_F(EditorWorldTest, EditUndoRedoSaveAndReadBack) {
    std::ofstream(track() / "edinfo") << "add_point 1 5 5\nadd_gradient 10 20 60 20\nadd_point 1 11 21\n";
    load();
    ASSERT_EQ(w.track.editor.gradients.size(), 1u);  // read with the track; the leading point left out
    ASSERT_EQ(w.track.editor.gradients[0].points.size(), 1u);
    world_editor_enter(w);
    const Digest160 before = ground();
    Editor& e = w.track.editor;
    const float x = e.cursor_x, z = e.cursor_z, h0 = terrain_height(w.track.terrain, x, z);
    EXPECT_TRUE(world_editor_key(w, '+'));
    EXPECT_NEAR(terrain_height(w.track.terrain, x, z), h0 + 0.5f, 1e-4f);
    EXPECT_TRUE(world_editor_key(w, 'u'));
    EXPECT_TRUE(world_editor_unsaved(w));
    EXPECT_TRUE(world_editor_key(w, 8));
    EXPECT_EQ(e.status, "Undo!");
    EXPECT_EQ(ground(), before);
    EXPECT_TRUE(world_editor_key(w, 'r'));
    EXPECT_EQ(e.status, "Redo!");
    const Digest160 edited = ground();
    EXPECT_NE(edited, before);
    const std::vector<float> heights = w.track.terrain.heights;
    EXPECT_TRUE(world_editor_key(w, 's'));
    EXPECT_EQ(e.status, "Saved!") << console_last_messages(5);
    EXPECT_FALSE(world_editor_unsaved(w));
    std::map<std::string, std::string> first;
    for (const char* f : SAVED_FILES) first[f] = read_file(track() / f);
    EXPECT_EQ(first["edinfo"], "add_gradient 10.000000 20.000000 60.000000 20.000000\nadd_point 1 11.000000 21.000000\n");
    EXPECT_EQ(first["terrain.png"].compare(1, 3, "PNG"), 0);
    // A header line only: the samples come from the picture.
    EXPECT_EQ(std::count(first["terrain.hf"].begin(), first["terrain.hf"].end(), '\n'), 1);

    load();
    const Terrain& t = w.track.terrain;
    ASSERT_EQ(t.heights.size(), heights.size());
    float step = (t.highest - t.lowest) / 65535.0f;
    for (size_t k = 0; k < heights.size(); k += 97) ASSERT_NEAR(t.heights[k], heights[k], step) << k;
    world_editor_enter(w);
    EXPECT_TRUE(world_editor_save(w)) << console_last_messages(5);
    for (const char* f : SAVED_FILES) EXPECT_EQ(read_file(track() / f), first[f]) << f;
}

// Undo puts the objects back on the ground they stood on.
TEST_F(EditorWorldTest, UndoPlacesTheStatuesAgain) {
    load();
    ASSERT_FALSE(w.track.objects.statues.empty());
    Statue& s = w.track.objects.statues[0];
    world_editor_enter(w);
    Editor& e = w.track.editor;
    editor_move_cursor(e, w.track.terrain, s.position.x - e.cursor_x, s.position.z - e.cursor_z);
    const float y0 = s.position.y;
    world_editor_key(w, '+');
    EXPECT_NEAR(s.position.y, y0 + 0.5f, 0.01f);
    world_editor_key(w, 8);
    EXPECT_NEAR(s.position.y, y0, 1e-4f);
}

// A failed file keeps "Saved!" away and the heights unsaved, and the ground's
// set is replaced whole or not at all: the old track still loads as it was.
TEST_F(EditorWorldTest, AFailedSaveLeavesTheOldTrack) {
    load();
    const Digest160 before = ground();
    world_editor_enter(w);
    fs::create_directories(track() / "tilemap");
    world_editor_key(w, '+');
    world_editor_key(w, '+');
    EXPECT_FALSE(world_editor_save(w));
    EXPECT_NE(w.track.editor.status, "Saved!");
    EXPECT_TRUE(world_editor_unsaved(w));
    EXPECT_NE(console_last_messages(8).find("Can't open 'tilemap'"), std::string::npos) << console_last_messages(8);
    for (const char* f : {"terrain.hf", "terrain.png", "shading.ppm", "shadingx2.ppm", "decals"})
        EXPECT_FALSE(fs::exists(track() / f)) << f;
    // The files outside the ground's set were still written.
    EXPECT_TRUE(fs::exists(track() / "statues"));
    fs::remove(track() / "tilemap");
    load();
    EXPECT_EQ(ground(), before);
}

// Deleting every decal saves an empty "decals" (the old one would bring
// them back); objects a script added are neither saved nor exported, and
// one a script moved is saved where the file had it.
TEST_F(EditorWorldTest, DecalsScriptObjectsAndTheExport) {
    load();
    TrackObjects& o = w.track.objects;
    ASSERT_FALSE(o.decals.empty());
    ASSERT_FALSE(o.statues.empty());
    ASSERT_GT(o.billboards.size(), o.file_billboards);
    o.decals.clear();
    for (auto& bucket : o.buckets) bucket.clear();
    Statue moved = o.statues[0];
    const std::string file_line = format_statues(o).substr(0, format_statues(o).find('\n') + 1);
    o.statues[0].position.x += 30;  // a script moved it
    Statue added = moved;
    added.model = "@scriptonly.qm";
    added.script_added = true;
    o.statues.push_back(added);
    Billboard sign = o.billboards.back();
    sign.texture = "scriptsign.png";
    sign.script_added = true;
    o.billboards.push_back(sign);
    world_editor_enter(w);
    ASSERT_TRUE(world_editor_save(w)) << console_last_messages(5);
    EXPECT_EQ(read_file(track() / "decals"), "");
    std::string statues = read_file(track() / "statues");
    EXPECT_EQ(statues.rfind(file_line, 0), 0u) << statues;
    EXPECT_EQ(statues.find("scriptonly"), std::string::npos);
    EXPECT_EQ(read_file(track() / "billboards").find("scriptsign"), std::string::npos);

    world_editor_key(w, '-');
    w.presentation.on_model_pov = [](const std::string& model, std::string& text) {
        text = "mesh2 { /* " + model + " */ }\n";
        return true;
    };
    EXPECT_TRUE(world_editor_key(w, 'p'));
    EXPECT_EQ(w.track.editor.status, "Pov!");
    std::string pov = read_file(track() / "track.pov");
    EXPECT_NE(pov.find("#declare billboards = union {\n"), std::string::npos);
    EXPECT_NE(pov.find(moved.model), std::string::npos);
    EXPECT_EQ(pov.find("scriptonly"), std::string::npos);
    EXPECT_EQ(pov.find("scriptsign"), std::string::npos);
    EXPECT_NE(pov.find("\tpng \"terrain.png\"\n"), std::string::npos);
    // The edit is not saved: the scene's ground is the picture on disk.
    EXPECT_NE(console_last_messages(3).find("last saved 'terrain.png'"), std::string::npos);
    load();
    EXPECT_TRUE(w.track.objects.decals.empty());
}

// Leaving the editor lets the bikes down on the edited ground: raised
// clear of it, never left inside a hill raised under them.
TEST_F(EditorWorldTest, LeavingLiftsTheBikesClearOfRaisedGround) {
    load();
    world_editor_enter(w);
    Editor& e = w.track.editor;
    Vec3 p = world_frame_position(w, 0);
    editor_move_cursor(e, w.track.terrain, p.x - e.cursor_x, p.z - e.cursor_z);
    for (int k = 0; k < 8; k++) world_editor_key(w, '+');
    ASSERT_TRUE(world_bike_touches_ground(w, 0));
    world_editor_leave(w);
    EXPECT_GT(world_frame_position(w, 0).y, p.y + 1.0f);
    // It stands on the hill, less than 0.125 ft into it at most.
    move_bike(*world_bike(w, 0), 0, 0.125f, 0);
    EXPECT_FALSE(world_bike_touches_ground(w, 0));
}

}  // namespace
