// The menu pages headless: key sequences on the state machine, the pointer
// on the rectangles of the last layout, the paged lists and the actions
// through a fake host.
#include <gtest/gtest.h>

#include <cmath>

#include "physics/bike.h"
#include "physics/catalogue.h"
#include "physics/ride.h"
#include "ui/layout/ui_layout.h"

namespace {

struct Menus {
    Config config = default_config();
    MenuState st;
    MenuPage page = MENU_MAIN;
    MenuHost h;
    int races = 0, trials = 0, quits = 0, applied = 0;
    std::vector<std::pair<std::string, StartList>> played;
    Menus() {
        h.config = &config;
        h.start_race = [this] { races++; };
        h.start_time_trial = [this] { trials++; };
        h.play_demo = [this](const std::string& f, const StartList& l, bool) { played.push_back({f, l}); };
        h.quit = [this] { quits++; };
        h.apply_setup = [this] { applied++; };
        reset_rider_setup();
    }
    void key(MenuKeyKind k, int ch = 0, float x = -1, float y = -1) { menu_key(st, page, h, {k, ch}, x, y); }
    void keys(MenuKeyKind k, int times) {
        for (int i = 0; i < times; i++) key(k);
    }
    void type(const std::string& s) {
        for (char c : s) key(MKEY_CHAR, c);
    }
    void go(MenuPage p) { show_menu_page(st, page, p); }
    DrawList draw() { return layout_menu(st, page, h, 640, 480); }
    // A click at the centre of position i's last rectangle.
    void click(size_t i) {
        const MenuRect r = st.rects.at(i);
        float x = (r.x0 + r.x1) / 2, y = (r.y0 + r.y1) / 2;
        menu_hover(st, page, x, y);
        key(MKEY_CURSOR_LEFT, 0, x, y);
    }
};

TEST(MenuKeys, TheHighlightStaysWithinThePage) {
    Menus m;
    m.key(MKEY_UP);
    EXPECT_EQ(m.st.highlight, 0);
    m.keys(MKEY_DOWN, 20);
    EXPECT_EQ(m.st.highlight, 8);  // "Quit", the last of nine
    m.key(MKEY_ENTER);
    EXPECT_EQ(m.page, MENU_QUIT);
    m.go(MENU_MAIN);
    m.keys(MKEY_DOWN, 3);
    m.key(MKEY_CHAR, ' ');  // the space bar activates "Time Trial"
    EXPECT_EQ(m.page, MENU_TIME_TRIAL);
    EXPECT_EQ(m.st.highlight, 0);  // a page shown from another starts at the top
    m.keys(MKEY_DOWN, 1);
    m.key(MKEY_KEYPAD_ENTER);
    EXPECT_EQ(m.trials, 1);
    EXPECT_EQ(m.page, MENU_NONE);
}

TEST(MenuKeys, TypeAheadPicksTheChoiceHoldingTheText) {
    Menus m;
    m.go(MENU_NEW_RACE);
    m.keys(MKEY_DOWN, 4);  // "Robot Skill": Novice, Amateur, Expert
    ASSERT_EQ(m.config.skill.selected, 0);
    m.type("exp");
    EXPECT_EQ(m.config.skill.selected, 2);
    EXPECT_EQ(m.st.typed, "exp");
    m.type("x");  // no choice holds "expx": dropped
    EXPECT_EQ(m.config.skill.selected, 2);
    EXPECT_EQ(m.st.typed, "exp");
    // Drawn with the typed part in red in place of the choice's last match.
    EXPECT_EQ(list_choice_text(m.config.skill, m.st.typed), "\033[31mexp\033[0mert");
    EXPECT_TRUE(m.draw().has_text("\033[31mexp\033[0mert"));
    m.key(MKEY_CHAR, 8);  // Backspace forgets the text
    EXPECT_EQ(m.st.typed, "");
    m.type("a");           // "Expert" has no "a": on to "Amateur", wrapping
    EXPECT_EQ(m.config.skill.selected, 1);
    m.key(MKEY_CHAR, 9);   // Tab: the next choice holding "a" after this one
    EXPECT_EQ(m.config.skill.selected, 1);  // only "Amateur" holds it: round again
    m.key(MKEY_RIGHT);     // a choice step clears the text and wraps
    EXPECT_EQ(m.config.skill.selected, 2);
    EXPECT_EQ(m.st.typed, "");
    m.key(MKEY_RIGHT);
    EXPECT_EQ(m.config.skill.selected, 0);
    m.key(MKEY_LEFT);
    EXPECT_EQ(m.config.skill.selected, 2);
    // The text holds at most 255 characters.
    m.config.skill.choices[2] = std::string(300, 'q');
    m.key(MKEY_CHAR, 8);
    m.type(std::string(300, 'q'));
    EXPECT_EQ(m.st.typed.size(), 255u);
}

TEST(MenuKeys, NumberItemsStepAndFollowTheBar) {
    Menus m;
    m.go(MENU_GRAPHICS);
    m.keys(MKEY_DOWN, 10);  // "Field Of View", 10 .. 170
    ASSERT_EQ(m.config.fov.min, 10);
    ASSERT_EQ(m.config.fov.max, 170);
    // No drawing yet: no bar to click on.
    m.key(MKEY_CURSOR_LEFT, 0, 180, 10);
    EXPECT_EQ(m.config.fov.value, 110);
    // A bar from 100 to 260 in the item's rectangle: 10 + floor(160 * 80 / 160 + 0.5).
    m.st.rects.assign(18, MenuRect{});
    m.st.bars.assign(18, {0, 0});
    m.st.rects[10] = {0, 0, 300, 20};
    m.st.bars[10] = {100, 260};
    m.key(MKEY_CURSOR_LEFT, 0, 180, 10);
    EXPECT_EQ(m.config.fov.value, 90);
    m.key(MKEY_MOVE, 0, 99, 10);  // dragged to the left end (within 15 px)
    EXPECT_EQ(m.config.fov.value, 10);
    m.key(MKEY_MOVE, 0, 80, 10);  // too far from the bar
    EXPECT_EQ(m.config.fov.value, 10);
    m.key(MKEY_LEFT);
    EXPECT_EQ(m.config.fov.value, 10);
    m.key(MKEY_MOVE, 0, 275, 10);
    EXPECT_EQ(m.config.fov.value, 170);
    m.key(MKEY_RIGHT);  // the maximum holds
    EXPECT_EQ(m.config.fov.value, 170);
    m.key(MKEY_LEFT);
    EXPECT_EQ(m.config.fov.value, 169);
    // A step of 0 is continuous; the value stays finite with max = min.
    m.config.fov.step = 0;
    m.key(MKEY_CURSOR_LEFT, 0, 140, 10);
    EXPECT_DOUBLE_EQ(m.config.fov.value, 10 + 160 * 40.0 / 160);
    m.key(MKEY_RIGHT);
    EXPECT_DOUBLE_EQ(m.config.fov.value, 50);
    m.config.fov.step = 1;
    m.config.fov.min = m.config.fov.max = 50;
    m.key(MKEY_CURSOR_LEFT, 0, 200, 10);
    EXPECT_EQ(m.config.fov.value, 50);
    m.draw();  // the bar's fill: 0 at max = min
}

TEST(MenuKeys, TheDrawnBarIsTheOneClicked) {
    Menus m;
    m.go(MENU_GRAPHICS);
    m.draw();
    ASSERT_EQ(m.st.bars.size(), 18u);
    const auto bar = m.st.bars[10];
    const MenuRect r = m.st.rects[10];
    ASSERT_GT(bar[1], bar[0]);
    EXPECT_GE(bar[0], r.x0);
    EXPECT_LE(bar[1], r.x1);
    float y = (r.y0 + r.y1) / 2;
    menu_hover(m.st, m.page, bar[0], y);
    EXPECT_EQ(m.st.highlight, 10);
    m.key(MKEY_CURSOR_LEFT, 0, bar[0], y);
    EXPECT_EQ(m.config.fov.value, 10);  // the left end is the minimum
    m.key(MKEY_CURSOR_LEFT, 0, (bar[0] + bar[1]) / 2, y);
    EXPECT_NEAR(m.config.fov.value, 90, 1);
}

// "Bike Setup" says what the lean indicator draws while its item is
// highlighted, and only then.
TEST(MenuPages, TheLeanIndicatorItemSaysWhatItDraws) {
    Menus m;
    m.go(MENU_BIKE_SETUP);
    const std::string caption = "A shaded wedge at the centre, from the horizontal to the lean of";
    EXPECT_FALSE(m.draw().has_text(caption));
    m.keys(MKEY_DOWN, 40);  // the last item
    std::vector<MenuItem> items = menu_page_items(m.st, m.page, m.h);
    ASSERT_EQ(items.at(size_t(m.st.highlight)).label, "Lean Indicator");
    EXPECT_TRUE(m.draw().has_text(caption));
    m.key(MKEY_UP);
    EXPECT_FALSE(m.draw().has_text(caption));
}

TEST(MenuKeys, TextFieldsInsertOrOverwriteWithinTheirCapacity) {
    Menus m;
    m.go(MENU_BIKE_SETUP);
    m.keys(MKEY_DOWN, 5);  // "Number": 3 characters, overwrite
    read_setup_line("number", "999");
    m.st.number.cursor = 0;
    m.type("1");
    EXPECT_EQ(setup_text("number"), "199");
    m.type("23");
    EXPECT_EQ(setup_text("number"), "123");
    m.type("4");  // the cursor is at the capacity
    EXPECT_EQ(setup_text("number"), "123");
    EXPECT_TRUE(setup_description_changed());

    m.key(MKEY_UP);  // "Name": 63 characters, insert
    read_setup_line("name", "Jo");
    m.st.name.cursor = 40;  // left past the end by a change from outside
    m.key(MKEY_CHAR, 8);    // clamped first: deletes the last character
    EXPECT_EQ(setup_text("name"), "J");
    m.key(MKEY_LEFT);
    m.type("A");
    EXPECT_EQ(setup_text("name"), "AJ");
    m.key(MKEY_CHAR, 127);  // Delete: the character at the cursor
    EXPECT_EQ(setup_text("name"), "A");
    read_setup_line("name", std::string(63, 'n').c_str());
    m.st.name.cursor = 0;
    m.type("X");  // inserting pushes the last character off
    EXPECT_EQ(setup_text("name"), "X" + std::string(62, 'n'));
}

TEST(MenuKeys, PagedListsOfTwentyWithPrevAndNext) {
    EXPECT_EQ(paged_list_pages(0), 1);
    EXPECT_EQ(paged_list_pages(20), 1);
    EXPECT_EQ(paged_list_pages(41), 3);
    Menus m;
    for (int i = 0; i < 41; i++) m.h.demos.push_back({"demos/d" + std::to_string(i) + ".qzdemo", "d" + std::to_string(i)});
    m.go(MENU_PLAYBACK);
    m.draw();
    // Positions: Back, Playback Mode, Prev Page, 20 entries, Next Page.
    ASSERT_EQ(m.st.rects.size(), 24u);
    const MenuRect sixth = m.st.rects[3 + 5];
    for (int i = 0; i < 5; i++) m.click(23);  // Next Page, kept within the 3 pages
    EXPECT_EQ(m.st.playback_page, 2);
    m.draw();
    EXPECT_TRUE(m.draw().has_text("d40"));
    EXPECT_FALSE(m.draw().has_text("d39"));
    // The empty entries have no rectangle: the old place does nothing.
    EXPECT_FALSE(m.st.rects[8].contains((sixth.x0 + sixth.x1) / 2, (sixth.y0 + sixth.y1) / 2));
    m.st.highlight = 8;
    m.key(MKEY_CURSOR_LEFT, 0, (sixth.x0 + sixth.x1) / 2, (sixth.y0 + sixth.y1) / 2);
    m.key(MKEY_ENTER);
    EXPECT_TRUE(m.played.empty());
    // Down from the last entry skips the empty ones to "Next Page".
    m.st.highlight = 3;
    m.key(MKEY_DOWN);
    EXPECT_EQ(m.st.highlight, 23);
    m.key(MKEY_UP);
    EXPECT_EQ(m.st.highlight, 3);
    m.key(MKEY_ENTER);
    ASSERT_EQ(m.played.size(), 1u);
    EXPECT_EQ(m.played[0].first, "@demos/d40.qzdemo");
    EXPECT_EQ(m.page, MENU_NONE);

    EXPECT_FALSE(m.draw().has_text("No demos yet."));
    Menus none;  // no demos: one page, every entry empty, and how to make one
    none.go(MENU_PLAYBACK);
    EXPECT_TRUE(none.draw().has_text("No demos yet."));
    none.keys(MKEY_DOWN, 3);
    EXPECT_EQ(none.st.highlight, 23);
    none.key(MKEY_ENTER);
    EXPECT_EQ(none.st.playback_page, 0);
}

TEST(MenuActions, RaceAgainstPutsThePlayerAtTheFirstHumanGate) {
    Config c = default_config();
    for (ListItem& g : c.slots) g.selected = START_ROBOT;
    c.playback_mode.selected = 1;  // "Race Against"
    c.record.selected = 1;
    PlaybackPlan p = playback_plan(c, "@demos/other.qzdemo");
    StartList expected{};
    expected[0] = START_HUMAN;  // no "Human" gate: slot 0
    EXPECT_EQ(p.list, expected);
    EXPECT_TRUE(p.record);
    c.slots[6].selected = START_HUMAN;
    c.slots[9].selected = START_HUMAN;
    expected = {};
    expected[6] = START_HUMAN;
    EXPECT_EQ(playback_plan(c, "@demos/other.qzdemo").list, expected);
    p = playback_plan(c, "@demos/default.qzdemo");
    EXPECT_FALSE(p.record);
    EXPECT_EQ(p.message, "Can't record and play from same file - recording disabled\n");
    c.playback_mode.selected = 0;  // "Playback Only"
    p = playback_plan(c, "@demos/other.qzdemo");
    EXPECT_EQ(p.list, StartList{});
    EXPECT_FALSE(p.record);
}

TEST(MenuActions, EmptyListsHaveNoNextChoiceAndAnEmptyChooser) {
    Menus m;  // no tracks
    m.go(MENU_NEW_RACE);
    m.keys(MKEY_DOWN, 2);  // "Track"
    m.key(MKEY_RIGHT);
    m.key(MKEY_CHAR, 9);
    m.type("v");
    EXPECT_EQ(m.st.track.selected, 0);
    m.draw();
    m.key(MKEY_ENTER);  // its chooser: Cancel, Prev Page, Next Page only
    ASSERT_EQ(m.page, MENU_CHOOSER);
    DrawList d = m.draw();
    EXPECT_TRUE(d.has_text("Choose Track"));
    for (size_t i = 2; i < 22; i++) EXPECT_FALSE(m.st.rects[i].x1 > m.st.rects[i].x0) << i;
    m.keys(MKEY_DOWN, 5);
    EXPECT_EQ(m.st.highlight, 22);  // Next Page
    m.key(MKEY_UP);
    EXPECT_EQ(m.st.highlight, 1);
    m.key(MKEY_UP);
    m.key(MKEY_ENTER);  // Cancel
    EXPECT_EQ(m.page, MENU_NEW_RACE);
}

TEST(MenuActions, TheTrackChooserPagesThroughTheTracks) {
    Menus m;
    int selected = 0;
    for (int i = 0; i < 25; i++) m.h.tracks.push_back("track " + std::to_string(i));
    m.h.selected_track = [&] { return selected; };
    m.h.select_track = [&](int i) { selected = i; };
    m.go(MENU_TIME_TRIAL);
    m.keys(MKEY_DOWN, 2);
    m.key(MKEY_LEFT);  // before the first comes the last
    EXPECT_EQ(selected, 24);
    m.key(MKEY_ENTER);
    ASSERT_EQ(m.page, MENU_CHOOSER);
    m.draw();
    m.click(22);  // Next Page: tracks 20 to 24
    EXPECT_TRUE(m.draw().has_text("track 21"));
    m.click(3);   // the second entry of the page
    EXPECT_EQ(selected, 21);
    EXPECT_EQ(m.page, MENU_TIME_TRIAL);
}

TEST(MenuActions, TheBikeChooserChangesTheBikeAndItsGraphics) {
    Menus m;
    m.h.skins = [](int which, const std::string& bike) {
        return which == 2 ? std::vector<std::string>{bike + "-red.png"} : std::vector<std::string>{};
    };
    m.go(MENU_BIKE_SETUP);
    m.keys(MKEY_DOWN, 8);  // "Bike Graphics"
    m.key(MKEY_RIGHT);
    EXPECT_EQ(setup_text("bike_texture"), setup_text("bike") + "-red.png");
    setup_description_changed();  // taken: cleared
    m.go(MENU_BIKE_SETUP);
    m.keys(MKEY_DOWN, 3);  // "Bike"
    m.key(MKEY_ENTER);
    ASSERT_EQ(m.page, MENU_CHOOSER);
    EXPECT_TRUE(m.draw().has_text("Choose Bike"));
    m.click(1 + 1 + 2);  // the third bike of the first page
    EXPECT_EQ(m.page, MENU_BIKE_SETUP);
    EXPECT_EQ(setup_text("bike"), bike_menu_name(2));  // the catalogue's menu order
    EXPECT_EQ(setup_text("bike_texture"), "default");
    EXPECT_TRUE(setup_description_changed());
}

TEST(MenuActions, SetupItemsApplyOnEveryKeyAndStabilityLeadsToItsPage) {
    Menus m;
    m.go(MENU_BIKE_SETUP);
    m.keys(MKEY_DOWN, 10);  // "Stability"
    m.applied = 0;
    m.key(MKEY_DOWN);       // onto "Auto Clutch RPMs": the move itself applies
    EXPECT_EQ(m.applied, 1);
    m.key(MKEY_LEFT);
    EXPECT_EQ(setup_number("auto_clutch_rpms"), 4900);
    EXPECT_EQ(m.applied, 2);
    m.key(MKEY_UP);
    read_setup_line("leveling", "77");
    m.key(MKEY_LEFT);  // 100 -> 99: the stability defaults for 99
    EXPECT_EQ(setup_number("stability"), 99);
    EXPECT_NE(setup_number("leveling"), 77);
    m.key(MKEY_CHAR, '*');
    EXPECT_EQ(m.page, MENU_STABILITY);
    EXPECT_EQ(setup_number("stability"), 99);
    // Sticky Sit/Dab applies nothing.
    m.go(MENU_BIKE_SETUP);
    m.keys(MKEY_DOWN, 22);
    m.applied = 0;
    m.key(MKEY_RIGHT);
    EXPECT_EQ(setup_text("sticky_dab"), "Yes");
    EXPECT_EQ(m.applied, 0);
}

TEST(MenuActions, TheServerFieldBrowsesItsHistory) {
    Menus m;
    m.config.server_name_hist[0] = "newest";
    m.config.server_name_hist[1] = "older";
    m.config.server_name = "newest";
    m.go(MENU_MULTIPLAYER);
    m.keys(MKEY_DOWN, 3);
    m.key(MKEY_PAGE_UP);  // the field already holds entry 0: on to entry 1
    EXPECT_EQ(m.config.server_name, "older");
    m.key(MKEY_PAGE_UP);  // entry 2 is empty: stays
    EXPECT_EQ(m.config.server_name, "older");
    m.key(MKEY_PAGE_DOWN);
    EXPECT_EQ(m.config.server_name, "newest");
    m.type("x");
    EXPECT_EQ(m.config.server_name, "xnewest");
    m.type(std::string(200, 'y'));  // at most 127 characters
    EXPECT_EQ(m.config.server_name.size(), 127u);
    std::string connected_to;
    m.h.connect = [&](const std::string& a) { connected_to = a; };
    m.st.highlight = 1;
    m.key(MKEY_ENTER);  // Connect: pushed onto the history, the menu hidden
    EXPECT_EQ(connected_to, m.config.server_name);
    EXPECT_EQ(m.page, MENU_NONE);
}

// While racing on a server the page lists the server's riders under the
// headings, every second row shaded; with none (not racing) no table.
TEST(MenuPages, TheMultiplayerPageListsTheServersRiders) {
    Menus m;
    m.go(MENU_MULTIPLAYER);
    std::vector<MenuTableRow> rows;
    m.h.server_riders = [&] { return rows; };
    auto shaded_rows = [](const DrawList& d) {
        int n = 0;
        for (const DrawItem& i : d.items)
            if (i.kind == DrawItem::QUAD && i.quad.colour[0].a > 0.07f && i.quad.colour[0].a < 0.09f) n++;
        return n;
    };
    DrawList none = m.draw();
    EXPECT_FALSE(none.has_text("Slot"));
    rows = {{{"3", "15", "7", "crf250", "Joe"}, false, false},
            {{"11", "0", "8", "kx125", "Ann"}, false, false},
            {{"12", "250", "9", "yz250f(2017)", "Bo"}, false, false}};
    DrawList d = m.draw();
    for (const char* t : {"Slot", "Ping", "No.", "Bike", "Name", "Joe", "kx125", "250", "Bo"}) EXPECT_TRUE(d.has_text(t)) << t;
    EXPECT_EQ(shaded_rows(d), 1);  // the second rider's row
    // Each column starts right of the one before it, on the heading's line.
    auto at = [&](const std::string& t) {
        for (const DrawItem& i : d.items)
            if (i.kind == DrawItem::TEXT && i.text.text == t) return std::array<float, 2>{i.text.x, i.text.y};
        return std::array<float, 2>{-1, -1};
    };
    EXPECT_LT(at("Slot")[0], at("Ping")[0]);
    EXPECT_LT(at("No.")[0], at("Bike")[0]);
    EXPECT_LT(at("Bike")[0], at("Name")[0]);
    EXPECT_FLOAT_EQ(at("Slot")[1], at("Name")[1]);
    EXPECT_GT(at("Joe")[1], at("Name")[1]);
    EXPECT_FLOAT_EQ(at("Joe")[0], at("Name")[0]);
}

TEST(MenuActions, GraphicsPresetsAndTheVideoModeSwitch) {
    Menus m;
    int switched = -1;
    m.h.switch_video_mode = [&](int mode) { switched = mode; };
    m.config.video_mode.choices.push_back("800x600");
    m.go(MENU_GRAPHICS);
    m.keys(MKEY_DOWN, 5);
    m.key(MKEY_ENTER);  // "Use High Detail Settings"
    EXPECT_EQ(matching_graphics_preset(m.config), 3);
    m.keys(MKEY_UP, 3);
    m.key(MKEY_ENTER);  // "Use Compatibility Settings"
    EXPECT_EQ(matching_graphics_preset(m.config), 0);
    EXPECT_TRUE(m.draw().has_text(graphics_preset_caption(m.config)));
    m.keys(MKEY_DOWN, 4);  // "Video Mode"
    m.key(MKEY_LEFT);      // before the first: the last, "800x600"
    EXPECT_EQ(m.config.video_mode.text(), std::string("800x600"));
    m.key(MKEY_DOWN);
    m.key(MKEY_ENTER);  // "Switch To Selected Mode Now"
    EXPECT_EQ(switched, 2);
}

TEST(MenuPages, TheQuitPageEndsOnKeysButNotOnThePointer) {
    Menus m;
    m.go(MENU_QUIT);
    m.key(MKEY_MOVE, 0, 10, 10);
    EXPECT_EQ(m.quits, 0);
    m.key(MKEY_CHAR, 16);  // a typed Ctrl+P is a key like any other
    EXPECT_EQ(m.quits, 1);
    m.h.editor_modified = true;
    const char* warning = "Track has been modified since last save!  Think about it!!!";
    m.h.now = 10.3;  // 2t = 20.6: shown
    EXPECT_TRUE(m.draw().has_text(warning));
    m.h.now = 10.1;
    EXPECT_FALSE(m.draw().has_text(warning));
    EXPECT_TRUE(m.draw().has_text("Press any key to exit or ESC to keep playing"));
    EXPECT_NE(MENU_MOVE_CODE, 16);
}

TEST(MenuPages, LayoutHitsTheItemsDrawn) {
    Menus m;
    m.go(MENU_NEW_RACE);
    DrawList d = m.draw();
    ASSERT_EQ(m.st.rects.size(), 47u);
    EXPECT_TRUE(d.has_text("New Race"));
    EXPECT_TRUE(d.has_text("Gate 40"));
    // The backdrop covers the window first; the title box is in the top band.
    ASSERT_FALSE(d.items.empty());
    EXPECT_EQ(d.items[0].kind, DrawItem::QUAD);
    EXPECT_EQ(d.items[0].quad.x[0], 0);
    EXPECT_EQ(d.items[0].quad.x[2], 640);
    EXPECT_LT(d.items[0].quad.colour[0].a, 1);
    // Gates in two columns of 20: gate 21 beside gate 1.
    const MenuRect g1 = m.st.rects[7], g21 = m.st.rects[27], g20 = m.st.rects[26];
    EXPECT_EQ(g1.y0, g21.y0);
    EXPECT_LT(g1.x1, g21.x0 + 1);
    EXPECT_GT(g20.y0, g1.y0);
    EXPECT_LE(g20.y1, 480);
    m.click(27);
    EXPECT_EQ(m.st.highlight, 27);
    EXPECT_EQ(m.config.slots[20].selected, (default_config().slots[20].selected + 1) % 5);
    // Main menu: the two lines fade out over the tenth second.
    m.go(MENU_MAIN);
    m.h.now = 9.5;
    d = m.draw();
    bool faded = false;
    for (const DrawItem& i : d.items)
        if (i.kind == DrawItem::TEXT && i.text.text.rfind("Although", 0) == 0) faded = std::fabs(i.text.colour.a - 0.5f) < 1e-6f;
    EXPECT_TRUE(faded);
}

}  // namespace
