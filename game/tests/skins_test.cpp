// Skin lists over a list of names and over the generated data: what each
// list offers, the player's choices turned into files, the rider setup
// keeping only listed names, and the robots' skins being real files.
#include "game/game_local.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

namespace {
namespace fs = std::filesystem;

TEST(SkinLists, PicturesWithThePrefixOnly) {
    const std::vector<std::string> index = {
        "rider_body-blue.png.info", "rider_body-red.png", "rider_body-red_norm.png", "rider_body-red_spec.png",
        "gear/rider_body-green.png", "rider_body-.png", "rider_body.png", "my_rider_body-x.png",
        "rider_body-old.ppm", "rider_head-red.png"};
    SkinList list = make_skin_list(index, "rider_body-");
    EXPECT_EQ(list.names, (std::vector<std::string>{"default", "red", "green"}));
    EXPECT_EQ(list.files, (std::vector<std::string>{"", "@rider_body-red.png", "@gear/rider_body-green.png"}));
    // A bike without graphics skins (or an unknown one) offers only its own.
    EXPECT_EQ(make_skin_list(index, "").names, std::vector<std::string>{"default"});
}

TEST(SkinLists, TheBikeGraphicsPrefixIsTheModelsOwnPicture) {
    const std::pair<const char*, const char*> cases[] = {
        {"kx125", "kx125-"},
        {"crf250(2008)", "crf250-"},
        {"crf250(2013)", "crf250v2010-"},  // a base shared by several years
        {"yz250f_se(2006)", "yz250f_se-"},  // its own picture, not its base's
        {"nosuch", ""},
    };
    for (const auto& [model, prefix] : cases) EXPECT_EQ(bike_skin_prefix(model), prefix) << model;
}

// The generated data through the program's own calls: the lists the
// start-up collects, the player's setup names turned into files at a reset,
// a setup file naming a skin the lists lack, and the robots' skins.
class GeneratedSkins : public ::testing::Test {
protected:
    fs::path home;
    void SetUp() override {
        ASSERT_NE(std::getenv("QZ_HOME"), nullptr);
        home = fs::temp_directory_path() / ("skins_test_" + std::to_string(::getpid()));
        fs::create_directories(home / "Rutline" / "setups");
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        reset_search_folders();
        reset_rider_setup();
    }
    void TearDown() override {
        free_skin_lists();
        reset_rider_setup();
        reset_search_folders();
        fs::remove_all(home);
    }
};

bool listed(const SkinList& list, const char* name) {
    return std::find(list.names.begin(), list.names.end(), name) != list.names.end();
}

TEST_F(GeneratedSkins, TheListsDressThePlayerAndTheSetupKeepsListedNames) {
    collect_skin_lists("kx125");
    for (const char* n : {"red", "black", "green"}) EXPECT_TRUE(listed(skin_list(SKIN_RIDER_BODY, "kx125"), n)) << n;
    EXPECT_TRUE(listed(skin_list(SKIN_RIDER_HEAD, "kx125"), "yellow"));
    EXPECT_TRUE(listed(skin_list(SKIN_WHEELS, "kx125"), "gold"));
    EXPECT_TRUE(listed(skin_list(SKIN_BIKE, "kx125"), "white"));
    // Another bike's list is made for that bike.
    EXPECT_FALSE(listed(skin_list(SKIN_BIKE, "crf450(2011)"), "white"));
    EXPECT_EQ(skin_list(SKIN_RIDER_BODY, "kx125").names.front(), "default");

    read_setup_line("bike", "kx125");
    read_setup_line("rider_texture", "red");
    read_setup_line("bike_texture", "white");
    PlanInputs in = player_plan_inputs(false);
    EXPECT_EQ(in.player_skins[SKIN_RIDER_BODY], "@rider_body-red.png");
    EXPECT_EQ(in.player_skins[SKIN_BIKE], "@kx125-white.png");
    EXPECT_EQ(in.player_skins[SKIN_RIDER_HEAD], "");  // "default": the model's own

    // A setup naming skins the lists lack keeps the earlier choices; a
    // listed one is taken.
    std::ofstream(home / "Rutline" / "setups" / "mine") << "rider_texture=plaid\nhead_texture=black\nbike_texture=pink\n";
    ASSERT_TRUE(read_setup_file("mine"));
    EXPECT_EQ(setup_text("rider_texture"), "red");
    EXPECT_EQ(setup_text("head_texture"), "black");
    EXPECT_EQ(setup_text("bike_texture"), "white");
    // Changing bike: its list has no "white", so the player rides its own.
    read_setup_line("bike", "crf450(2011)");
    EXPECT_EQ(player_plan_inputs(false).player_skins[SKIN_BIKE], "");
}

// Every skin a robot wears is a generated picture, and a field of robots
// next to each other wears many different combinations.
TEST_F(GeneratedSkins, TheRobotsWearGeneratedSkinsInManyCombinations) {
    build_file_index();
    std::set<std::string> outfits;
    for (int i = 0; i < ROSTER_SIZE; i++) {
        const RosterEntry& e = roster_entry(i);
        std::string outfit;
        for (int k = 0; k < SKIN_COUNT; k++) {
            if (e.skins[k]) {
                EXPECT_GE(find_in_file_index(e.skins[k] + 1), 0) << e.skins[k];
            }
            outfit += std::string(e.skins[k] ? e.skins[k] : "-") + "|";
        }
        outfits.insert(outfit);
        if (i < 10) {
            EXPECT_GT(outfits.size(), size_t(i)) << "the first ten all differ";
        }
    }
    EXPECT_GT(outfits.size(), 60u);
}

}  // namespace
