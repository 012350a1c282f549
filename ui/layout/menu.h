// The menu pages: items (buttons, list items with type-ahead, number items
// with a slider bar, text fields, binding rows, paged entries), the pages
// with their items in order, the actions they run through a host record,
// and the layout of a page as a draw list that also records each item's
// rectangle for pointer hits. No GL: ui/ draws the list.
//
// Lifetimes: the menu state is run-wide (items keep their values for the
// whole run; those that are configuration or setup keys live in the
// configuration record and the rider setup). Rectangles are those of the
// page's last drawing and are forgotten when the page changes.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "files/files.h"
#include "game/reset.h"

// The page shown over the game: none (riding or watching), the main menu,
// the console, and the menu pages.
enum MenuPage {
    MENU_NONE = 0, MENU_MAIN = 1, MENU_CONSOLE = 2,
    MENU_QUIT, MENU_NEW_RACE, MENU_PLAYBACK, MENU_SERIES_LIST, MENU_SERIES, MENU_TIME_TRIAL, MENU_BIKE_SETUP,
    MENU_SUSPENSION, MENU_STABILITY, MENU_GRAPHICS, MENU_ADVANCED_GRAPHICS, MENU_CONTROLS, MENU_MULTIPLAYER,
    MENU_CHOOSER,
};

struct DrawList;

// ---------------------------------------------------------------------------
// Keys.

// A pointer movement with the left button held reaches the menu as this
// code: outside the typed characters (0..255), the keys, the mouse buttons
// and the devices, so no typed character is taken for it.
inline constexpr int MENU_MOVE_CODE = 0x2100;

enum MenuKeyKind {
    MKEY_NONE,
    MKEY_UP, MKEY_DOWN, MKEY_LEFT, MKEY_RIGHT,
    MKEY_ENTER, MKEY_KEYPAD_ENTER,
    MKEY_CURSOR_LEFT,            // the left pointer button
    MKEY_PAGE_UP, MKEY_PAGE_DOWN,
    MKEY_MOVE,                   // the pointer moved with the left button held
    MKEY_CHAR,                   // a typed character 0..255 (Backspace 8, Tab 9, Delete 127)
    MKEY_OTHER,                  // any other key (the quit page ends on it)
};
struct MenuInput {
    MenuKeyKind kind = MKEY_NONE;
    int ch = 0;  // MKEY_CHAR only
};

// ---------------------------------------------------------------------------
// Items.

enum MenuItemKind { ITEM_BUTTON, ITEM_LIST, ITEM_NUMBER, ITEM_TEXT, ITEM_BINDING, ITEM_ENTRY };

struct MenuRect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool contains(float x, float y) const { return x1 > x0 && y1 > y0 && x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// A text field: at most `capacity` characters; the cursor 0..text length.
struct TextField {
    int capacity = 0;
    std::string text;
    int cursor = 0;
    bool insert = true;  // typing inserts; else overwrites
};

// Item actions: what activating an item does (ITEM_BUTTON, ITEM_ENTRY) or
// which value it edits (the others).
enum MenuAction {
    ACT_NONE,
    ACT_SHOW_PAGE,           // shows `target`
    ACT_QUIT_PAGE,
    ACT_START_RACE, ACT_START_TIME_TRIAL,
    ACT_PREV_PAGE, ACT_NEXT_PAGE,
    ACT_DEMO_ENTRY, ACT_SERIES_ENTRY, ACT_CHOOSER_ENTRY, ACT_CHOOSER_CANCEL,
    ACT_ENTER_EVENT, ACT_PRACTICE_EVENT, ACT_RESET_POINTS,
    ACT_GRAPHICS_PRESET,     // preset `target`
    ACT_SWITCH_MODE,
    ACT_CONNECT, ACT_REQUEST_RESTART,
    ACT_SETUP,               // a setup item: keys given to it apply the setup
    ACT_SETUP_SILENT,        // a setup item that applies nothing
    ACT_DESCRIPTION,         // marks the rider description changed
    ACT_BIKE,                // the bike list
    ACT_STABILITY,
    ACT_ROOST, ACT_REFLECTIONS,
    ACT_SERVER,
};

// Which list a chooser page chooses for.
enum ChooserKind { CHOOSE_TRACK, CHOOSE_BIKE, CHOOSE_RIDING_GEAR, CHOOSE_HELMET, CHOOSE_BIKE_GRAPHICS,
                   CHOOSE_WHEEL_GRAPHICS, CHOOSER_NONE };

struct MenuItem {
    MenuItemKind kind = ITEM_BUTTON;
    std::string label;
    MenuAction action = ACT_NONE;
    int target = 0;                  // the page shown, the preset, the entry number
    ListItem* list = nullptr;        // ITEM_LIST
    NumberItem* number = nullptr;    // ITEM_NUMBER
    TextField* field = nullptr;      // ITEM_TEXT
    InputBinding* binding = nullptr; // ITEM_BINDING
    ChooserKind chooser = CHOOSER_NONE;  // a list item with a chooser page
    const char* setup_key = nullptr; // the rider-setup key it edits
    bool empty = false;              // an empty entry of a short last page
};

// ---------------------------------------------------------------------------
// Paged lists: 20 entries a page between "Prev Page" and "Next Page".

inline constexpr int MENU_PAGE_ENTRIES = 20;
// (count + 19) div 20, at least one.
int paged_list_pages(int count);

// ---------------------------------------------------------------------------
// What the menus reach outside themselves. Unset functions do nothing and
// answer "none" (no tracks, no demos, not connected).
struct DemoListEntry {
    std::string path;     // e.g. "demos/default.qzdemo"
    std::string display;  // file name without folder and extension
};
// A line of a table under a page's items: its cells in columns (one cell:
// a line of text), every second row shaded, the first cell grey (the
// player's own number in the standings).
struct MenuTableRow {
    std::vector<std::string> cells;
    bool shaded = false;
    bool grey_first = false;
};
struct MenuHost {
    Config* config = nullptr;                 // required
    double now = 0;                           // the real-time clock
    int rotate_lineup = 0;
    bool editor_modified = false;             // --editor with unsaved track changes
    std::vector<std::string> tracks;          // display names
    std::vector<DemoListEntry> demos;
    std::vector<std::string> series;          // series names
    std::function<int()> selected_track;      // index in tracks, -1 none
    std::function<void(int index)> select_track;
    // Skins of a list (0 riding gear, 1 helmet, 2 bike graphics, 3 wheels)
    // for a bike: the files, without the "default" entry.
    std::function<std::vector<std::string>(int which, const std::string& bike)> skins;
    // Action 1: the race from the gate choices (the program rotates the lineup).
    std::function<void()> start_race;
    std::function<void()> start_time_trial;
    // Action 3: the demo file ("@" name), the start list, recording.
    std::function<void(const std::string& file, const StartList& list, bool record)> play_demo;
    // Action 4.
    std::function<bool(int series)> series_in_progress;
    std::function<void(int series, bool practice)> start_series_event;
    std::function<void(int series)> reset_points;
    std::function<std::vector<MenuTableRow>(int series)> series_lines;  // below the buttons
    // Action 5: the setup onto the viewed bike when it is local.
    std::function<void()> apply_setup;
    // The viewed bike is local and moving: the setup pages say that changes
    // wait (unset: never).
    std::function<bool()> setup_waits;
    // Action 7.
    std::function<void(int video_mode)> switch_video_mode;
    std::array<std::string, 3> driver;        // vendor, renderer, version ("NULL" when not given)
    bool framebuffer_objects = true, shaders = true;
    // Action 8.
    std::function<bool()> connected;
    std::function<void(const std::string& address)> connect;
    std::function<void()> disconnect;
    std::function<void()> request_restart;
    // While connected and racing, the riders the server reports (the player
    // and the server's riders) in slot order: slot, ping in milliseconds,
    // number, bike and name; the page shades every second row.
    std::function<std::vector<MenuTableRow>()> server_riders;
    // Customize Controls: a binding row starts a capture.
    std::function<void(int binding)> start_capture;
    std::function<int()> capturing;           // the binding being captured, -1 none
    std::function<void()> quit;               // the quit page's key
};

// ---------------------------------------------------------------------------
// The menu state: run-wide.
struct MenuState {
    int highlight = 0;
    MenuPage shown = MENU_NONE;      // the page the rectangles belong to
    std::vector<MenuRect> rects;     // per position, of the last drawing
    std::vector<std::array<float, 2>> bars;  // number items' bar left and right, per position
    // Type-ahead.
    std::string typed;
    const void* typed_owner = nullptr;
    // Paged lists.
    int playback_page = 0, series_page = 0;
    int series = -1;                 // the series page's series
    // The list chooser.
    ChooserKind chooser = CHOOSER_NONE;
    int chooser_page = 0;
    MenuPage chooser_return = MENU_MAIN;
    // Lists the menus own: the tracks, the rider setup's items, the skins.
    ListItem track;
    std::vector<ListItem> setup_lists;       // per setup key (choices)
    std::vector<NumberItem> setup_numbers;   // per setup key (numbers)
    TextField name{63, "", 0, true}, number{3, "", 0, false}, server{127, "", 0, true};
    int history_browse = -1;                 // server-name history, -1 the field itself
    bool quit_requested = false;
};

// The items of a page in position order (fills the menu's own lists from
// the host and the rider setup first).
std::vector<MenuItem> menu_page_items(MenuState& st, MenuPage page, const MenuHost& h);
// Shows a page (none hides the menu): the highlight returns to 0 and the
// rectangles are forgotten.
void show_menu_page(MenuState& st, MenuPage& page, MenuPage to);
// One key (or the move event, with the pointer in window pixels) on the
// shown page.
void menu_key(MenuState& st, MenuPage& page, const MenuHost& h, MenuInput in, float px, float py);
// The pointer moved with no button held: the item under it is highlighted.
void menu_hover(MenuState& st, MenuPage page, float px, float py);

// Action 3's start list and recording: "Playback Only" an empty list and
// no recording; "Race Against" the first "Human" gate of "New Race" (slot 0
// when none) with the human code, recording as "Record Demo" says except
// for the default demo file. `message` gets the console line, if any.
struct PlaybackPlan {
    StartList list{};
    bool record = false;
    std::string message;
};
PlaybackPlan playback_plan(const Config& c, const std::string& file);
// The list item's text as drawn: with a type-ahead text active, its last
// occurrence (ignoring case) of the text in the choice is replaced by the
// typed text in red.
std::string list_choice_text(const ListItem& l, const std::string& typed);

// The page as drawn over a width x height window; records the rectangles.
DrawList layout_menu(MenuState& st, MenuPage page, const MenuHost& h, int width, int height);
