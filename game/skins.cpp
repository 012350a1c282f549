// Skin lists: the pictures a rider may choose for the riding gear, the
// helmet, the bike's graphics and the wheels, found in the file index by
// their name's prefix. Run-wide; the bike-graphics list follows the chosen
// bike.
#include "game/game_local.h"

namespace {

struct SkinLists {
    std::array<SkinList, SKIN_COUNT> lists;
    std::string bike;  // the model the bike-graphics list was made for
    bool collected = false;
};

SkinLists& skins() {
    static SkinLists s;
    return s;
}

const char* const FIXED_PREFIXES[SKIN_COUNT] = {"rider_body-", "rider_head-", nullptr, "wheels-"};

void make_bike_list(SkinLists& s, const std::string& bike) {
    s.lists[SKIN_BIKE] = make_skin_list(build_file_index(), bike_skin_prefix(bike));
    s.bike = bike;
}

// Fills the lists on first use, and the bike-graphics list again when the
// bike is another than the one it was made for.
SkinLists& lists_for(const std::string& bike) {
    SkinLists& s = skins();
    if (!s.collected) collect_skin_lists(bike);
    else if (s.bike != bike) make_bike_list(s, bike);
    return s;
}

// The rider setup keeps only names its lists hold.
bool setup_skin_exists(int which, const char* bike, const char* name) {
    return find_skin(which, bike ? bike : "", name ? name : "") >= 0;
}

}  // namespace

SkinList make_skin_list(const std::vector<std::string>& names, const std::string& prefix) {
    SkinList list;
    list.files.emplace_back();
    list.names.emplace_back("default");
    if (prefix.empty()) return list;
    for (const std::string& path : names) {
        if (!ends_with(path, ".png") || ends_with(path, "_norm.png") || ends_with(path, "_spec.png")) continue;
        std::string last = last_path_part(path);
        if (last.compare(0, prefix.size(), prefix) != 0) continue;
        std::string shown = last.substr(prefix.size(), last.size() - prefix.size() - 4);
        if (shown.empty()) continue;  // "default" stands for the model's own picture
        list.files.push_back("@" + path);
        list.names.push_back(shown);
    }
    return list;
}

std::string bike_skin_prefix(const std::string& model) {
    for (int i = 0; i < BIKE_MODEL_COUNT; i++) {
        if (model != model_name(i)) continue;
        // The model's own picture, "@" + base + ".png", names the prefix.
        std::string own = bike_spec(i).part_files[FILE_BIKE_TEXTURE];
        if (own.size() < 5 || own[0] != '@' || !ends_with(own, ".png")) return "";
        size_t slash = own.rfind('/');
        size_t from = slash == std::string::npos ? 1 : slash + 1;
        return own.substr(from, own.size() - 4 - from) + "-";
    }
    return "";
}

void collect_skin_lists(const std::string& bike) {
    SkinLists& s = skins();
    const std::vector<std::string>& names = build_file_index();
    for (int k = 0; k < SKIN_COUNT; k++)
        if (FIXED_PREFIXES[k]) s.lists[size_t(k)] = make_skin_list(names, FIXED_PREFIXES[k]);
    make_bike_list(s, bike);
    s.collected = true;
    set_setup_skin_check(setup_skin_exists);
}

void free_skin_lists() {
    set_setup_skin_check(nullptr);
    skins() = SkinLists{};
}

const SkinList& skin_list(int which, const std::string& bike) {
    return lists_for(bike).lists[size_t(std::clamp(which, 0, SKIN_COUNT - 1))];
}

int find_skin(int which, const std::string& bike, const std::string& name) {
    const SkinList& list = skin_list(which, bike);
    for (size_t i = 0; i < list.names.size(); i++)
        if (list.names[i] == name) return int(i);
    return -1;
}

std::string skin_file(int which, const std::string& bike, const std::string& name) {
    int i = find_skin(which, bike, name);
    return i > 0 ? skin_list(which, bike).files[size_t(i)] : "";
}
