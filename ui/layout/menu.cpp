// The menu pages as a state machine: the items of every page, how each kind
// of item answers keys and the pointer, and the page actions through the
// host record.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "demo/demo.h"
#include "physics/bike.h"
#include "physics/catalogue.h"
#include "physics/ride.h"
#include "ui/layout/ui_layout.h"

namespace {

// ---------------------------------------------------------------------------
// Building pages.

MenuItem button(const std::string& label, MenuAction a, int target = 0) {
    // target's meaning depends on the action: a page for ACT_SHOW_PAGE, a preset index for
    // ACT_GRAPHICS_PRESET.
    MenuItem m;
    m.kind = ITEM_BUTTON;
    m.label = label;
    m.action = a;
    m.target = target;
    return m;
}
MenuItem show(const std::string& label, MenuPage page) { return button(label, ACT_SHOW_PAGE, page); }
// The item points at the ListItem itself, so keys change the Config or MenuState field directly;
// that field must outlive the item.
MenuItem list_item(ListItem& l, MenuAction a = ACT_NONE, const char* label = nullptr) {
    MenuItem m;
    m.kind = ITEM_LIST;
    m.label = label ? label : l.label;
    m.list = &l;
    m.action = a;
    return m;
}
MenuItem number_item(NumberItem& n, MenuAction a = ACT_NONE, const char* label = nullptr) {
    MenuItem m;
    m.kind = ITEM_NUMBER;
    m.label = label ? label : n.label;
    m.number = &n;
    m.action = a;
    return m;
}
MenuItem text_item(TextField& f, const char* label, MenuAction a) {
    MenuItem m;
    m.kind = ITEM_TEXT;
    m.label = label;
    m.field = &f;
    m.action = a;
    return m;
}

// The rider-setup keys the pages edit.
const char* const SUSPENSION_KEYS[] = {
    "fork_compression_adjustment", "fork_slow_compression_adjustment", "fork_rebound_adjustment",
    "fork_slow_rebound_adjustment", "fork_spring_rate_adjustment", "fork_preload_adjustment",
    "fork_oil_level_adjustment", "shock_compression_adjustment", "shock_slow_compression_adjustment",
    "shock_rebound_adjustment", "shock_slow_rebound_adjustment", "shock_spring_rate_adjustment",
    "shock_preload_adjustment", "front_sprocket_adjustment", "rear_sprocket_adjustment", "rider_yspring",
    "rider_ydamping", "rider_zspring", "rider_zdamping", "rider_mass_distribution",
};
// These keys are edited on the Advanced Stability page.
const char* const STABILITY_KEYS[] = {
    "leveling", "roll_damping", "roll_limit_angle", "roll_limit_factor", "steering_damping", "steering_strength",
    "max_steering_force", "direct_steering", "slow_damping_speed", "slow_damping_factor", "land_damping_rampup",
    "land_damping_falloff", "land_damping_factor", "full_lock_speed", "restricted_lock_speed", "restricted_lock",
};
// This order matches the ChooserKind offsets from CHOOSE_RIDING_GEAR and the which index passed to
// h.skins.
const char* const SKIN_SETUP_KEYS[4] = {"rider_texture", "head_texture", "bike_texture", "wheel_texture"};
const char* const BIKE_NUMBER_KEYS[] = {"stability", "auto_clutch_rpms", "brake_torque", "rear_brake_torque",
                                        "max_dab_speed"};
// These lists use ACT_SETUP, which calls h.apply_setup after each change; the next ones use
// ACT_SETUP_SILENT, which does not.
const char* const BIKE_APPLY_LISTS[] = {"arcade", "front_brake", "rear_brake", "stop_wheelies", "auto_shift",
                                        "auto_dab", "auto_align"};
const char* const BIKE_SILENT_LISTS[] = {"sticky_dab", "reverse_steering", "lean_indicator"};
// These labels are indexed by binding number, the same index start_capture receives.
const char* const BINDING_LABELS[BINDING_COUNT] = {
    "Throttle", "Front Brake", "Rear Brake", "Left", "Right", "Clutch", "Upshift", "Downshift", "Sit/Dab", "Back up",
    "Lean Forward", "Lean Backward", "Pause", "Step", "Rewind", "Skip", "Previous Bike", "Next Bike", "Chat",
    "Screenshot"};

// Callers index the setup vectors with this result directly, so each key passed must be a setup
// key.
int key_index(const char* key) { return find_setup_key(key); }

// The menu's own copies of the rider setup's items, refreshed from the setup.
void load_setup_items(MenuState& st, const MenuHost& h) {
    const int n = setup_key_count();
    // The vectors are sized to the setup key count so that key indices address them.
    st.setup_lists.resize(size_t(n));
    st.setup_numbers.resize(size_t(n));
    for (int i = 0; i < n; i++) {
        const SetupKey& k = setup_key(i);
        if (k.kind == SETUP_NUMBER) {
            st.setup_numbers[size_t(i)] = NumberItem{k.label, setup_number(k.key), k.step, k.min, k.max};
        } else if (k.kind == SETUP_CHOICE) {
            ListItem& l = st.setup_lists[size_t(i)];
            l.label = k.label;
            // Choices are filled only while empty, so later calls refresh only the selection. A
            // key without a choices array lists the catalogue's bikes.
            if (l.choices.empty()) {
                if (k.choices)
                    for (int c = 0; k.choices[c]; c++) l.choices.push_back(k.choices[c]);
                else  // the bikes in the catalogue's menu order
                    for (int c = 0; c < BIKE_MODEL_COUNT; c++) l.choices.push_back(bike_menu_name(c));
            }
            // A negative setup choice becomes 0. For the bike, the selection is found by matching
            // its stored text, and no match gives 0.
            l.selected = std::max(setup_choice(k.key), 0);
            if (!k.choices) {
                auto at = std::find(l.choices.begin(), l.choices.end(), setup_text(k.key));
                l.selected = at == l.choices.end() ? 0 : int(at - l.choices.begin());
            }
        }
    }
    const std::string bike = setup_text("bike");
    // The skin lists are rebuilt on every call because they depend on the current bike. "default"
    // is always first and is selected when the stored text matches no choice.
    for (int which = 0; which < 4; which++) {
        ListItem& l = st.setup_lists[size_t(key_index(SKIN_SETUP_KEYS[which]))];
        l.label = setup_key(key_index(SKIN_SETUP_KEYS[which])).label;
        l.choices = {"default"};
        if (h.skins)
            for (const std::string& s : h.skins(which, bike)) l.choices.push_back(s);
        std::string chosen = setup_text(SKIN_SETUP_KEYS[which]);
        l.selected = 0;
        for (size_t c = 0; c < l.choices.size(); c++)
            if (l.choices[c] == chosen) l.selected = int(c);
    }
    st.name.text = setup_text("name");
    st.number.text = setup_text("number");
    // The server name is cut to the field's capacity.
    if (h.config) st.server.text = h.config->server_name.substr(0, size_t(st.server.capacity));
}

void load_track_list(MenuState& st, const MenuHost& h) {
    st.track.label = "Track";
    st.track.choices = h.tracks;
    int s = h.selected_track ? h.selected_track() : -1;
    // The selection is clamped into the track list; an empty list or no callback gives 0.
    st.track.selected = std::clamp(s, 0, std::max(int(h.tracks.size()) - 1, 0));
}

MenuItem setup_list(MenuState& st, const char* key, MenuAction a) {
    MenuItem m = list_item(st.setup_lists[size_t(key_index(key))], a);
    m.setup_key = key;
    return m;
}
MenuItem setup_number_item(MenuState& st, const char* key, MenuAction a) {
    MenuItem m = number_item(st.setup_numbers[size_t(key_index(key))], a);
    m.setup_key = key;
    return m;
}

// Prev Page, the page's entries (missing ones empty) and Next Page.
void add_paged(std::vector<MenuItem>& items, const std::vector<std::string>& names, int page, MenuAction entry) {
    items.push_back(button("Prev Page", ACT_PREV_PAGE));
    for (int e = 0; e < MENU_PAGE_ENTRIES; e++) {
        // Entry e on page p stands for name e + MENU_PAGE_ENTRIES × p. Positions past the end are
        // marked empty and carry no label.
        int index = e + MENU_PAGE_ENTRIES * page;
        MenuItem m;
        m.kind = ITEM_ENTRY;
        m.action = entry;
        m.target = index;
        m.empty = index < 0 || index >= int(names.size());
        if (!m.empty) m.label = names[size_t(index)];
        items.push_back(m);
    }
    items.push_back(button("Next Page", ACT_NEXT_PAGE));
}

ListItem* chooser_list(MenuState& st, ChooserKind k) {
    switch (k) {
        case CHOOSE_TRACK: return &st.track;
        case CHOOSE_BIKE: return &st.setup_lists[size_t(key_index("bike"))];
        case CHOOSE_RIDING_GEAR:
        case CHOOSE_HELMET:
        case CHOOSE_BIKE_GRAPHICS:
        case CHOOSE_WHEEL_GRAPHICS:
            // The skin kinds index SKIN_SETUP_KEYS by their offset from CHOOSE_RIDING_GEAR, so the
            // enum order must follow that array.
            return &st.setup_lists[size_t(key_index(SKIN_SETUP_KEYS[k - CHOOSE_RIDING_GEAR]))];
        default: return nullptr;
    }
}

// The race pages' first positions: back, "Start" and the track list with
// its chooser.
std::vector<MenuItem> start_and_track(MenuState& st, MenuAction start) {
    MenuItem track = list_item(st.track, ACT_NONE, "Track");
    track.chooser = CHOOSE_TRACK;
    return {show("Back to Main Menu", MENU_MAIN), button("Start", start), track};
}

std::vector<std::string> demo_names(const MenuHost& h) {
    std::vector<std::string> out;
    for (const DemoListEntry& d : h.demos) out.push_back(d.display);
    return out;
}

}  // namespace

// This is a rounded-up division with at least one page. For example, at 10 entries a page, 25
// entries give 3 pages and 0 give 1.
int paged_list_pages(int count) { return std::max((count + MENU_PAGE_ENTRIES - 1) / MENU_PAGE_ENTRIES, 1); }

std::vector<MenuItem> menu_page_items(MenuState& st, MenuPage page, const MenuHost& h) {
    std::vector<MenuItem> items;
    // Setup and track items are reloaded on every call, so each page shows current values. The
    // items hold pointers into st and the config, not copies.
    load_setup_items(st, h);
    load_track_list(st, h);
    Config* c = h.config;
    // Without a config no page has items, which menu_key takes as nothing to do.
    if (!c) return items;
    switch (page) {
        case MENU_MAIN:
            items = {show("New Race", MENU_NEW_RACE),         show("Playback Race", MENU_PLAYBACK),
                     show("Points Series", MENU_SERIES_LIST),  show("Time Trial", MENU_TIME_TRIAL),
                     show("Multiplayer", MENU_MULTIPLAYER),    show("Bike Setup", MENU_BIKE_SETUP),
                     show("Graphics/Sound Setup", MENU_GRAPHICS), show("Customize Controls", MENU_CONTROLS),
                     show("Quit", MENU_QUIT)};
            break;
        case MENU_NEW_RACE: {
            items = start_and_track(st, ACT_START_RACE);
            items.push_back(list_item(c->record));
            items.push_back(list_item(c->skill));
            items.push_back(number_item(c->minutes));
            items.push_back(number_item(c->laps));
            // There is one list per start slot in c->slots.
            for (ListItem& g : c->slots) items.push_back(list_item(g));
            break;
        }
        case MENU_PLAYBACK:
            items = {show("Back to Main Menu", MENU_MAIN), list_item(c->playback_mode)};
            add_paged(items, demo_names(h), st.playback_page, ACT_DEMO_ENTRY);
            break;
        case MENU_SERIES_LIST:
            items = {show("Back to Main Menu", MENU_MAIN)};
            add_paged(items, h.series, st.series_page, ACT_SERIES_ENTRY);
            break;
        case MENU_SERIES:
            items = {show("Back to Points Series List", MENU_SERIES_LIST), button("Enter Next Event", ACT_ENTER_EVENT),
                     button("Practice Next Event", ACT_PRACTICE_EVENT), button("Reset Points", ACT_RESET_POINTS)};
            break;
        case MENU_TIME_TRIAL: {
            items = start_and_track(st, ACT_START_TIME_TRIAL);
            items.push_back(number_item(c->ghost_fade_distance));
            items.push_back(list_item(c->time_trial_abort));
            break;
        }
        case MENU_BIKE_SETUP: {
            items = {show("Back to Main Menu", MENU_MAIN), show("Suspension and Gearing", MENU_SUSPENSION),
                     show("Advanced Stability Setup", MENU_STABILITY)};
            MenuItem bike = setup_list(st, "bike", ACT_BIKE);
            bike.chooser = CHOOSE_BIKE;
            items.push_back(bike);
            items.push_back(text_item(st.name, "Name", ACT_DESCRIPTION));
            items.push_back(text_item(st.number, "Number", ACT_DESCRIPTION));
            for (int which = 0; which < 4; which++) {
                MenuItem skin = setup_list(st, SKIN_SETUP_KEYS[which], ACT_DESCRIPTION);
                skin.chooser = ChooserKind(CHOOSE_RIDING_GEAR + which);
                items.push_back(skin);
            }
            for (const char* k : BIKE_NUMBER_KEYS)
                items.push_back(setup_number_item(st, k, std::string(k) == "stability" ? ACT_STABILITY : ACT_SETUP));
            for (const char* k : BIKE_APPLY_LISTS) items.push_back(setup_list(st, k, ACT_SETUP));
            for (const char* k : BIKE_SILENT_LISTS) items.push_back(setup_list(st, k, ACT_SETUP_SILENT));
            break;
        }
        case MENU_SUSPENSION:
            items = {show("Back to Bike Setup Menu", MENU_BIKE_SETUP)};
            for (const char* k : SUSPENSION_KEYS) items.push_back(setup_number_item(st, k, ACT_SETUP));
            break;
        case MENU_STABILITY:
            items = {show("Back to Bike Setup Menu", MENU_BIKE_SETUP)};
            for (const char* k : STABILITY_KEYS) items.push_back(setup_number_item(st, k, ACT_SETUP));
            break;
        case MENU_GRAPHICS:
            items = {show("Back to Main Menu", MENU_MAIN), show("Advanced Graphics Setup", MENU_ADVANCED_GRAPHICS),
                     button("Use Compatibility Settings", ACT_GRAPHICS_PRESET, 0),
                     button("Use High FPS Settings", ACT_GRAPHICS_PRESET, 1),
                     button("Use Normal Settings", ACT_GRAPHICS_PRESET, 2),
                     button("Use High Detail Settings", ACT_GRAPHICS_PRESET, 3), list_item(c->video_mode),
                     button("Switch To Selected Mode Now", ACT_SWITCH_MODE), list_item(c->hide_rider),
                     list_item(c->rigid_camera), number_item(c->fov), number_item(c->first_person_height),
                     number_item(c->first_person_angle), number_item(c->first_person_gimbal),
                     number_item(c->third_person_height), number_item(c->third_person_distance),
                     number_item(c->volume), number_item(c->comp_volume)};
            break;
        case MENU_ADVANCED_GRAPHICS:
            items = {show("Back to Graphics/Sound Menu", MENU_GRAPHICS), number_item(c->ground_detail),
                     number_item(c->ground_texture_detail), list_item(c->ground_texture_dim),
                     list_item(c->ground_mipmaps), list_item(c->texture_compress), list_item(c->render_texture),
                     list_item(c->use_shader), number_item(c->model_detail), number_item(c->model_texture_detail),
                     number_item(c->roost_density), number_item(c->reshade_delay), list_item(c->lens_flare),
                     list_item(c->reflections)};
            break;
        case MENU_CONTROLS:
            items = {show("Back to Main Menu", MENU_MAIN)};
            for (int b = 0; b < BINDING_COUNT; b++) {
                MenuItem m;
                m.kind = ITEM_BINDING;
                m.label = BINDING_LABELS[b];
                m.binding = &c->bindings[size_t(b)];
                m.target = b;
                items.push_back(m);
            }
            break;
        case MENU_MULTIPLAYER:
            // The label depends on the connection state when the page is built.
            items = {show("Back to Main Menu", MENU_MAIN),
                     button(h.connected && h.connected() ? "Disconnect" : "Connect", ACT_CONNECT),
                     button("Request Restart", ACT_REQUEST_RESTART), text_item(st.server, "Server", ACT_SERVER)};
            break;
        case MENU_CHOOSER: {
            items = {button("Cancel", ACT_CHOOSER_CANCEL)};
            ListItem* l = chooser_list(st, st.chooser);
            // A chooser with no backing list shows a page of empty entries.
            add_paged(items, l ? l->choices : std::vector<std::string>{}, st.chooser_page, ACT_CHOOSER_ENTRY);
            break;
        }
        default: break;
    }
    return items;
}

namespace {

// ---------------------------------------------------------------------------
// Items answering keys.

bool is_printable(int ch) { return ch >= 32 && ch <= 126; }

bool contains_ignoring_case(const std::string& hay, const std::string& needle) {
    // The comparison ignores case. An empty needle matches any non-empty hay but not an empty one,
    // since search then returns begin, which equals end.
    auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end(),
                          [](char a, char b) { return std::tolower((unsigned char)a) == std::tolower((unsigned char)b); });
    return it != hay.end();
}

int choice_count(const ListItem& l) { return int(l.choices.size()); }

// The first choice from `from` on (wrapping) that holds the text, -1 none.
int find_choice_from(const ListItem& l, int from, const std::string& text) {
    const int n = choice_count(l);
    for (int k = 0; k < n; k++) {
        // The double modulo wraps negative starts too. For example, n = 5 and from 7 start at 2.
        int i = ((from + k) % n + n) % n;
        if (contains_ignoring_case(l.choices[size_t(i)], text)) return i;
    }
    return -1;
}

void step_choice(ListItem& l, int by) {
    const int n = choice_count(l);
    if (n == 0) return;  // an empty list has no next choice
    // The selection is clamped before stepping and wraps at both ends. For example, n = 3,
    // selected 0 and by −1 give 2.
    l.selected = ((std::clamp(l.selected, 0, n - 1) + by) % n + n) % n;
}

bool activates(MenuInput in, bool inside) {
    // Enter, keypad Enter and space activate; a pointer press counts only inside the highlighted
    // item's rectangle.
    return in.kind == MKEY_ENTER || in.kind == MKEY_KEYPAD_ENTER || (in.kind == MKEY_CHAR && in.ch == ' ') ||
           (in.kind == MKEY_CURSOR_LEFT && inside);
}

void list_key(MenuState& st, ListItem& l, MenuInput in, bool inside) {
    // The typed search text belongs to one list at a time; typing on another list starts it again.
    const bool mine = st.typed_owner == &l;
    // Code 8 clears the search text. Code 9 steps to the next choice, then on to the next one
    // holding the text. When the text belongs to another list, the empty search matches the first
    // non-empty choice from there.
    if (in.kind == MKEY_CHAR && in.ch == 8) {
        st.typed.clear();
    } else if (in.kind == MKEY_CHAR && in.ch == 9) {
        if (choice_count(l) == 0) return;
        step_choice(l, 1);
        std::string text = mine ? st.typed : "";
        int found = find_choice_from(l, l.selected, text);
        if (found >= 0) l.selected = found;
    } else if (in.kind == MKEY_CHAR && is_printable(in.ch)) {
        if (!mine) {
            st.typed.clear();
            st.typed_owner = &l;
        }
        if (st.typed.size() >= 255 || choice_count(l) == 0) return;
        st.typed.push_back(char(in.ch));
        // A character is kept only if some choice holds the grown text. For example, with Red,
        // Green and Blue on Red, "e" stays on Red and "ee" moves to Green; a further "x" is
        // dropped.
        int found = find_choice_from(l, std::clamp(l.selected, 0, choice_count(l) - 1), st.typed);
        if (found >= 0)
            l.selected = found;
        else
            st.typed.pop_back();
    } else if (in.kind == MKEY_ENTER || in.kind == MKEY_KEYPAD_ENTER || in.kind == MKEY_RIGHT ||
               (in.kind == MKEY_CURSOR_LEFT && inside)) {
        step_choice(l, 1);
        st.typed.clear();
    } else if (in.kind == MKEY_LEFT) {
        step_choice(l, -1);
        st.typed.clear();
    }
}

// A pointer within 15 pixels of either end of the bar still counts.
bool near_bar(const std::array<float, 2>& bar, float x) { return x >= bar[0] - 15 && x <= bar[1] + 15; }

void number_key(NumberItem& n, MenuInput in, bool inside, const std::array<float, 2>& bar, float px) {
    // Arrow keys step only when step is positive.
    if (in.kind == MKEY_LEFT && n.step > 0) n.value -= n.step;
    if (in.kind == MKEY_RIGHT && n.step > 0) n.value += n.step;
    const float width = bar[1] - bar[0];
    if ((in.kind == MKEY_CURSOR_LEFT || in.kind == MKEY_MOVE) && inside && width > 0 && near_bar(bar, px)) {
        // The pointer's place on the bar maps linearly onto min..max and is rounded to a whole
        // step. For example, with min 0, max 10, step 1 and a bar from 100 to 300, px 170 gives f
        // = 3.5 and a value of 4.
        double f = (n.max - n.min) * (px - bar[0]) / width;
        n.value = n.step > 0 ? n.min + std::floor(f / n.step + 0.5) * n.step : n.min + f;
    }
    // The clamp orders its bounds, so a range given as max below min still works.
    n.value = std::clamp(n.value, std::min(n.min, n.max), std::max(n.min, n.max));
}

void text_key(TextField& f, MenuInput in) {
    // The text is first trimmed to capacity; a negative capacity empties it.
    if (int(f.text.size()) > f.capacity) f.text.resize(size_t(std::max(f.capacity, 0)));
    f.cursor = std::clamp(f.cursor, 0, int(f.text.size()));  // the text may have changed from outside
    // at is the cursor before the arrow keys move it, and arrows return before at is used.
    const size_t at = size_t(f.cursor);
    if (in.kind == MKEY_LEFT) f.cursor = std::max(f.cursor - 1, 0);
    if (in.kind == MKEY_RIGHT) f.cursor = std::min(f.cursor + 1, int(f.text.size()));
    if (in.kind != MKEY_CHAR) return;
    // Code 8 erases the character left of the cursor and code 127 the one under it.
    if (in.ch == 8 && at > 0) {
        f.text.erase(at - 1, 1);
        f.cursor--;
    } else if (in.ch == 127 && at < f.text.size()) {
        f.text.erase(at, 1);
    } else if (is_printable(in.ch) && f.cursor < f.capacity) {
        if (f.insert || at >= f.text.size()) {
            f.text.insert(at, 1, char(in.ch));
            if (int(f.text.size()) > f.capacity) f.text.resize(size_t(f.capacity));
        } else {
            f.text[at] = char(in.ch);
        }
        f.cursor++;
    }
}

// "page up" / "page down" on the "Server" field: the server-name history.
void server_history_key(MenuState& st, Config& c, MenuInput in) {
    // history_browse −1 means the field shows the text being typed, and 0 upward index
    // c.server_name_hist.
    auto& hist = c.server_name_hist;
    if (in.kind == MKEY_PAGE_UP) {
        int next = st.history_browse + 1;
        // If the typed text already equals the newest entry, page up skips straight to the one
        // after it.
        if (st.history_browse == -1 && st.server.text == hist[0]) next = 1;
        next = std::min(next, SERVER_HISTORY_COUNT - 1);
        // Page up never moves onto an empty history slot.
        if (!hist[size_t(next)].empty()) {
            st.history_browse = next;
            st.server.text = hist[size_t(next)];
        }
    } else if (in.kind == MKEY_PAGE_DOWN) {
        // Page down from entry 0 returns to typing mode but leaves the text as it is.
        if (st.history_browse == 0) st.history_browse = -1;
        else if (st.history_browse > 0) st.server.text = hist[size_t(--st.history_browse)];
    }
    // The cursor is clamped because the text was swapped underneath it.
    st.server.cursor = std::clamp(st.server.cursor, 0, int(st.server.text.size()));
}

// ---------------------------------------------------------------------------
// Actions.

void hide(MenuState& st, MenuPage& page) { show_menu_page(st, page, MENU_NONE); }

// Only the three paged pages have a page counter; for any other page, Prev and Next do nothing.
int* page_counter(MenuState& st, MenuPage page) {
    switch (page) {
        case MENU_PLAYBACK: return &st.playback_page;
        case MENU_SERIES_LIST: return &st.series_page;
        case MENU_CHOOSER: return &st.chooser_page;
        default: return nullptr;
    }
}

// Any page other than playback or series counts the current chooser's choices.
int paged_count(MenuState& st, MenuPage page, const MenuHost& h) {
    if (page == MENU_PLAYBACK) return int(h.demos.size());
    if (page == MENU_SERIES_LIST) return int(h.series.size());
    ListItem* l = chooser_list(st, st.chooser);
    return l ? int(l->choices.size()) : 0;
}

void open_chooser(MenuState& st, MenuPage& page, ChooserKind k) {
    // The page is saved before the switch because show_menu_page overwrites it; cancelling or
    // choosing returns there.
    MenuPage from = page;
    show_menu_page(st, page, MENU_CHOOSER);
    st.chooser = k;
    st.chooser_page = 0;
    st.chooser_return = from;
}

// What follows a change of the bike: its graphics list starts again at
// "default" and the rider description has changed.
void bike_changed() {
    read_setup_line("bike_texture", "default");
    mark_description_changed();
}

// A menu-owned item written back into the rider setup or the host.
void store_item(MenuState& st, const MenuItem& m, const MenuHost& h) {
    if (m.list == &st.track) {
        // The track goes to the host only when it differs from the host's own selection and the
        // list is not empty.
        if (h.select_track && m.list->selected != (h.selected_track ? h.selected_track() : -1) &&
            !m.list->choices.empty())
            h.select_track(m.list->selected);
        return;
    }
    if (m.field == &st.server) {
        h.config->server_name = st.server.text;
        return;
    }
    if (m.field) {
        read_setup_line(m.field == &st.name ? "name" : "number", m.field->text.c_str());
        return;
    }
    if (!m.setup_key) return;
    if (m.list && !m.list->choices.empty()) {
        // An unchanged value is not written, so read_setup_line and the bike reset run only on a
        // real change.
        const std::string before = setup_text(m.setup_key);
        // The selection is clamped into the choices before it is read.
        const std::string& now = m.list->choices[size_t(std::clamp(m.list->selected, 0, choice_count(*m.list) - 1))];
        if (now == before) return;
        read_setup_line(m.setup_key, now.c_str());
        if (m.action == ACT_BIKE) bike_changed();
    } else if (m.number && m.number->value != setup_number(m.setup_key)) {
        // A stability change rereads the stability defaults for the new
        // whole number (the reader does that for the "stability" key).
        char text[64];
        // The number is written as text because read_setup_line takes a line of text.
        std::snprintf(text, sizeof text, "%.9g", m.number->value);
        read_setup_line(m.setup_key, text);
    }
}

void run_chooser_entry(MenuState& st, MenuPage& page, const MenuHost& h, int index) {
    ListItem* l = chooser_list(st, st.chooser);
    if (!l || index < 0 || index >= choice_count(*l)) return;
    ChooserKind k = st.chooser;
    // The page is restored before storing. For the track chooser the item has no setup key, and
    // store_item reaches the host through m.list being st.track.
    show_menu_page(st, page, st.chooser_return);
    l->selected = index;
    MenuItem m;
    m.list = l;
    // A temporary item carries the setup key so the choice is stored like a key press on the list,
    // including the bike reset.
    if (k == CHOOSE_BIKE) m.action = ACT_BIKE, m.setup_key = "bike";
    if (k >= CHOOSE_RIDING_GEAR && k <= CHOOSE_WHEEL_GRAPHICS) {
        m.setup_key = SKIN_SETUP_KEYS[k - CHOOSE_RIDING_GEAR];
        mark_description_changed();
    }
    store_item(st, m, h);
}

// The series page's buttons, for the series it shows.
void run_series_action(MenuState& st, MenuPage& page, const MenuHost& h, MenuAction a) {
    if (a == ACT_RESET_POINTS) {
        // Resetting points keeps the menu open.
        if (h.reset_points) h.reset_points(st.series);
        return;
    }
    // Entering the event being run already does nothing.
    if (a == ACT_ENTER_EVENT && h.series_in_progress && h.series_in_progress(st.series)) return;
    // The menu closes before the event is started.
    hide(st, page);
    if (h.start_series_event) h.start_series_event(st.series, a == ACT_PRACTICE_EVENT);
}

void run_action(MenuState& st, MenuPage& page, const MenuHost& h, const MenuItem& m) {
    Config& c = *h.config;
    switch (m.action) {
        // A show-page target is the page number stored by show.
        case ACT_SHOW_PAGE: show_menu_page(st, page, MenuPage(m.target)); break;
        case ACT_START_RACE:
            hide(st, page);
            if (h.start_race) h.start_race();
            break;
        case ACT_START_TIME_TRIAL:
            hide(st, page);
            if (h.start_time_trial) h.start_time_trial();
            break;
        case ACT_PREV_PAGE:
        case ACT_NEXT_PAGE:
            if (int* p = page_counter(st, page))
                *p = std::clamp(*p + (m.action == ACT_NEXT_PAGE ? 1 : -1), 0, paged_list_pages(paged_count(st, page, h)) - 1);
            break;
        case ACT_DEMO_ENTRY: {
            if (m.empty || m.target >= int(h.demos.size())) break;
            // The "@" is part of the name handed to both playback_plan and play_demo, so the
            // DEFAULT_DEMO comparison sees it too.
            const std::string file = "@" + h.demos[size_t(m.target)].path;
            PlaybackPlan plan = playback_plan(c, file);
            if (!plan.message.empty()) con_printf("%s", plan.message.c_str());
            hide(st, page);
            if (h.play_demo) h.play_demo(file, plan.list, plan.record);
            break;
        }
        case ACT_SERIES_ENTRY:
            if (m.empty || m.target >= int(h.series.size())) break;
            st.series = m.target;
            show_menu_page(st, page, MENU_SERIES);
            break;
        case ACT_ENTER_EVENT:
        case ACT_PRACTICE_EVENT:
        case ACT_RESET_POINTS:
            // A series index outside the host's list does nothing.
            if (st.series >= 0 && st.series < int(h.series.size())) run_series_action(st, page, h, m.action);
            break;
        case ACT_CHOOSER_ENTRY:
            if (!m.empty) run_chooser_entry(st, page, h, m.target);
            break;
        case ACT_CHOOSER_CANCEL: show_menu_page(st, page, st.chooser_return); break;
        case ACT_GRAPHICS_PRESET: apply_graphics_preset(c, m.target); break;
        case ACT_SWITCH_MODE:
            if (h.switch_video_mode) h.switch_video_mode(c.video_mode.selected);
            break;
        case ACT_CONNECT:
            // While connected the button disconnects and the menu stays open.
            if (h.connected && h.connected()) {
                if (h.disconnect) h.disconnect();
                break;
            }
            // Connecting records the server in the history and ends history browsing.
            push_server_history(c.server_name_hist, st.server.text);
            st.history_browse = -1;
            hide(st, page);
            if (h.connect) h.connect(st.server.text);
            break;
        case ACT_REQUEST_RESTART:
            hide(st, page);
            if (h.request_restart) h.request_restart();
            break;
        default: break;
    }
}

// Moving the highlight: clamped to the positions; empty entries are skipped
// in the direction of travel.
void move_highlight(MenuState& st, const std::vector<MenuItem>& items, int by) {
    const int n = int(items.size());
    // For example, with items A, empty, B and the highlight on A, moving down lands on the empty
    // entry and steps on to B. If the walk ends on an empty entry, the highlight stays where it
    // was.
    int h = std::clamp(st.highlight + by, 0, n - 1);
    while (items[size_t(h)].empty && h + by >= 0 && h + by < n) h += by;
    if (items[size_t(h)].empty) h = std::clamp(st.highlight, 0, n - 1);
    st.highlight = h;
}

void give_key(MenuState& st, MenuPage& page, const MenuHost& h, const MenuItem& m, MenuInput in, float px, float py) {
    const size_t at = size_t(st.highlight);
    // With no rectangle stored for the highlight, pointer presses do not count as inside.
    const bool inside = at < st.rects.size() && st.rects[at].contains(px, py);
    switch (m.kind) {
        case ITEM_BUTTON:
        case ITEM_ENTRY:
            if (activates(in, inside)) run_action(st, page, h, m);
            return;
        case ITEM_BINDING:
            if ((in.kind == MKEY_ENTER || in.kind == MKEY_KEYPAD_ENTER || (in.kind == MKEY_CURSOR_LEFT && inside)) &&
                h.start_capture)
                h.start_capture(m.target);
            return;
        case ITEM_LIST:
            if (m.chooser != CHOOSER_NONE &&
                (in.kind == MKEY_ENTER || in.kind == MKEY_KEYPAD_ENTER || (in.kind == MKEY_CURSOR_LEFT && inside))) {
                open_chooser(st, page, m.chooser);
                return;
            }
            list_key(st, *m.list, in, inside);
            break;
        case ITEM_NUMBER: {
            if (m.action == ACT_STABILITY && in.kind == MKEY_CHAR && in.ch == '*') {
                show_menu_page(st, page, MENU_STABILITY);
                return;
            }
            std::array<float, 2> bar = at < st.bars.size() ? st.bars[at] : std::array<float, 2>{0, 0};
            number_key(*m.number, in, inside, bar, px);
            break;
        }
        case ITEM_TEXT:
            if (m.action == ACT_SERVER && (in.kind == MKEY_PAGE_UP || in.kind == MKEY_PAGE_DOWN))
                server_history_key(st, *h.config, in);
            else
                text_key(*m.field, in);
            break;
    }
    // Buttons, entries, bindings and choosers have returned by here; every edited item is stored
    // after each key.
    store_item(st, m, h);
    if (m.action == ACT_DESCRIPTION) mark_description_changed();
    // Description and setup changes are reported after storing, so they see the new values.
    if ((m.action == ACT_SETUP || m.action == ACT_STABILITY) && h.apply_setup) h.apply_setup();
}

}  // namespace

void show_menu_page(MenuState& st, MenuPage& page, MenuPage to) {
    // The highlight and the stored hit rectangles and bars are reset, since they belonged to the
    // old page.
    page = to;
    st.shown = to;
    st.highlight = 0;
    st.rects.clear();
    st.bars.clear();
}

void menu_key(MenuState& st, MenuPage& page, const MenuHost& h, MenuInput in, float px, float py) {
    // A page changed from outside gets the same reset before the key is handled.
    if (st.shown != page) show_menu_page(st, page, page);
    if (page == MENU_QUIT) {
        // Any key ends the program; a pointer movement is not a key.
        if (in.kind != MKEY_MOVE && in.kind != MKEY_NONE) {
            st.quit_requested = true;
            if (h.quit) h.quit();
        }
        return;
    }
    std::vector<MenuItem> items = menu_page_items(st, page, h);
    if (items.empty()) return;
    if (in.kind == MKEY_DOWN) move_highlight(st, items, 1);
    if (in.kind == MKEY_UP) move_highlight(st, items, -1);
    // The clamp keeps the highlight inside the current item list, whose length can differ from the
    // last one.
    st.highlight = std::clamp(st.highlight, 0, int(items.size()) - 1);
    give_key(st, page, h, items[size_t(st.highlight)], in, px, py);
}

void menu_hover(MenuState& st, MenuPage page, float px, float py) {
    if (st.shown != page) return;
    // When rectangles overlap, the last one under the pointer wins.
    for (size_t i = 0; i < st.rects.size(); i++)
        if (st.rects[i].contains(px, py)) st.highlight = int(i);
}

PlaybackPlan playback_plan(const Config& c, const std::string& file) {
    PlaybackPlan p;
    // Only playback mode 1 fills the plan; otherwise it stays default-constructed.
    if (c.playback_mode.selected != 1) return p;  // "Playback Only"
    int human = 0;
    // The human keeps the first slot set to START_HUMAN, or slot 0 if none is.
    for (int g = 0; g < GATE_COUNT; g++)
        if (c.slots[size_t(g)].selected == START_HUMAN) {
            human = g;
            break;
        }
    p.list[size_t(human)] = START_HUMAN;
    p.record = c.record.selected != 0;
    // Recording is turned off when playing DEFAULT_DEMO, with a console message.
    if (p.record && file == DEFAULT_DEMO) {
        p.record = false;
        p.message = "Can't record and play from same file - recording disabled\n";
    }
    return p;
}

std::string list_choice_text(const ListItem& l, const std::string& typed) {
    if (l.selected < 0 || l.selected >= int(l.choices.size())) return "";
    std::string choice = l.choices[size_t(l.selected)];
    if (typed.empty()) return choice;
    // The search runs from the last possible start downward, so the last match is marked. For
    // example, "Green" with "e" marks index 3. A choice shorter than the typed text is returned
    // plain.
    for (size_t at = choice.size() >= typed.size() ? choice.size() - typed.size() + 1 : 0; at-- > 0;) {
        if (contains_ignoring_case(choice.substr(at, typed.size()), typed))
            return choice.substr(0, at) + "\033[31m" + typed + "\033[0m" + choice.substr(at + typed.size());
    }
    return choice;
}
