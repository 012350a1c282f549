// A small race and track behind a ScriptHost for the script tests: two
// riders (slots 5 and 7), a 15 + 13 position timing list, one file statue
// and one billboard, a texture with four frames, a connection. Every call
// is recorded, and the script's console messages are collected.
#pragma once

#include <climits>
#include <string>
#include <vector>

#include "script/script.h"

// Holds the state that every host member reads or writes, so a test can inspect it after a script
// has run. The lambdas built by host() capture `this`, so that ScriptHost must not be used after
// its FakeTrack is gone.
struct FakeTrack {
    // In call order: messages collects h.message text, sent collects send_script_message text, and
    // opened collects each file name passed to add_sound or read_texture.
    std::vector<std::string> messages, sent, opened;
    // Each index that any sound member was called with, after the native converted it.
    // IndicesConvertToInt32 reads the conversions from here.
    std::vector<int> sound_indices;
    struct Statue {
        std::string model, texture;
        Vec3 at;
        float angle = 0;
        int bones = 0;
        std::vector<float> centers, rotations;
    };
    // Statue 0 exists before any script runs. So find_statue('', '', 0) answers 0, pose and move
    // calls on index 0 succeed, and the first statue a script adds gets index 1.
    std::vector<Statue> statues{{"@models/cone.qm", "@textures/cone.png", {}, 0, 0, {}, {}}};
    struct Billboard {
        Vec3 at;
        float size = 1, rgba[4] = {1, 1, 1, 1};
        bool absolute = false;
    };
    // One default billboard: white, size 1, not absolute. It gives find_billboard('', 0) its 0,
    // and a script's first added billboard gets index 1.
    std::vector<Billboard> billboards{{}};
    std::vector<int> timing_list;
    // The value h.clock returns; it never advances by itself. Tests set it forward to let the
    // message flood limit refill.
    double now = 0;
    bool connected = true;
    int host_calls = 0;  // calls to members that touch the track's objects or files

    FakeTrack() {
        // 28 entries, the 15-entry first lap and then the 13-entry normal lap, with entry k
        // holding k.
        for (int k = 0; k < 28; k++) timing_list.push_back(k);
        // The gate conversion has to strip this mark: script_test expects
        // gate_from_timing_position(1) to give 3.
        timing_list[0] = 100003;  // a gate number with the 100000 mark
    }

    ScriptHost host() {
        ScriptHost h;
        // Two riders. Index 0 is slot 5 at position 10 with 1280 tics; any other index answers
        // slot 7 at position 3 with 2560 tics. At 128 tics a second those are the 10 s and 20 s
        // that get_running_order reports. The lambdas answer for any index, so the -1 that
        // script_test expects for index 2 or -1 comes from the natives' own bounds check against
        // running_count.
        h.running_count = [] { return 2; };
        h.running_order_slot = [](int i) { return i == 0 ? 5 : 7; };
        h.running_order_position = [](int i) { return i == 0 ? 10 : 3; };
        h.running_order_time = [](int i) { return i == 0 ? 1280 : 2560; };
        h.first_lap_length = [] { return 15; };
        h.normal_lap_length = [] { return 13; };
        h.timing_list_size = [this] { return int(timing_list.size()); };
        h.timing_list_entry = [this](int k) { return timing_list.at(size_t(k)); };
        h.has_bike = [](int s) { return s == 5 || s == 7; };
        h.timing_position = [](int s) { return s == 5 ? 12 : 3; };
        // Slot 5 has tics for positions below 12, and slot 7 for positions below 3. Position p
        // holds 128·(p+1) tics, so get_timing(5, 0) is 128/128 = 1 s. Position 20 of slot 5
        // answers -1, which the native shows as -1/128 = -0.0078125.
        h.timing_tic = [](int s, int p) { return p < (s == 5 ? 12 : 3) ? 128 * (p + 1) : -1; };
        // Only slot 7 is down, so get_rider_down(7) is 1 and get_rider_down(5) is 0.
        h.rider_down = [](int s) { return s == 7; };
        h.rider_number = [](int) { return std::string("12"); };
        h.rider_name = [](int) { return std::string("Ann"); };
        h.bike_model = [](int) { return std::string("250f"); };
        h.bike_position = [](int, Vec3& v) { v = {1, 2, 3}; return true; };
        h.bike_velocity = [](int, Vec3& v) { v = {4, 5, 6}; return true; };
        // Only the front wheel is in contact: depth 0.25, then position, slip and velocity. The
        // rear answers false, so every rear contact getter in script_test gives 0.
        h.contact = [](int, bool rear, ScriptContact& c) {
            if (rear) return false;
            c = {0.25f, {1, 0, 2}, {0.5f, 0, 0}, {0, 0, 3}};
            return true;
        };
        h.finish_laps = [] { return 3; };
        h.finish_time = [] { return 0.0; };
        h.gate_drop_time = [] { return 2.5; };
        h.player_slot = [] { return 5; };
        // Elevation x + 2z, so (1, 2) gives 5. Non-finite or huge inputs give 0 in script_test, so
        // the native must turn those away before this is called.
        h.elevation = [](float x, float z) { return x + 2 * z; };
        h.tile_number = [](float, float) { return 7; };
        // An empty model or texture matches any statue; the search starts at `start`. A negative
        // start becomes a huge size_t, so the loop never runs and the answer is -1.
        h.find_statue = [this](const char* model, const char* texture, int start) {
            host_calls++;
            for (size_t k = size_t(start); k < statues.size(); k++)
                if ((!*model || statues[k].model == model) && (!*texture || statues[k].texture == texture)) return int(k);
            return -1;
        };
        // Appends the statue and returns its index. Because statue 0 already exists, a script's
        // first add returns 1.
        h.add_statue = [this](Vec3 at, float angle, const char* model, const char* texture) {
            host_calls++;
            statues.push_back({model, texture, at, angle, 0, {}, {}});
            return int(statues.size()) - 1;
        };
        // Reads the bone count without counting as a host call; an index outside the list answers
        // -1.
        h.statue_bones = [this](int s) { return s >= 0 && s < int(statues.size()) ? statues[size_t(s)].bones : -1; };
        // Copies 3 floats per bone of centers and 9 per bone of rotations; the rest centers are
        // ignored. The index goes through at(), so it must be one the native has already checked.
        h.pose_statue = [this](int s, int bones, const float*, const float* centers, const float* rotations) {
            host_calls++;
            Statue& t = statues.at(size_t(s));
            t.bones = bones;
            t.centers.assign(centers, centers + 3 * bones);
            t.rotations.assign(rotations, rotations + 9 * bones);
            return true;
        };
        h.move_statue = [this](int s, Vec3 at, float angle) {
            host_calls++;
            // An index past the end answers false, as in the other move, size and colour members
            // below.
            if (s >= int(statues.size())) return false;
            statues[size_t(s)].at = at;
            statues[size_t(s)].angle = angle;
            return true;
        };
        h.move_statue_absolute = [this](int s, Vec3 at, const float*) {
            host_calls++;
            if (s >= int(statues.size())) return false;
            statues[size_t(s)].at = at;
            return true;
        };
        // Ignores the name: any start inside the list is its own answer, otherwise -1.
        h.find_billboard = [this](const char*, int start) { return start < int(billboards.size()) ? start : -1; };
        // The height becomes the billboard's size; colour starts white and placement relative.
        h.add_billboard = [this](Vec3 at, float height, float, const char*) {
            host_calls++;
            billboards.push_back({at, height, {1, 1, 1, 1}, false});
            return int(billboards.size()) - 1;
        };
        h.move_billboard = [this](int b, Vec3 at, bool absolute) {
            host_calls++;
            if (b >= int(billboards.size())) return false;
            billboards[size_t(b)].at = at;
            billboards[size_t(b)].absolute = absolute;
            return true;
        };
        h.size_billboard = [this](int b, float size) {
            host_calls++;
            if (b >= int(billboards.size())) return false;
            billboards[size_t(b)].size = size;
            return true;
        };
        h.color_billboard = [this](int b, float r, float g, float bl, float a) {
            host_calls++;
            if (b >= int(billboards.size())) return false;
            float* c = billboards[size_t(b)].rgba;
            c[0] = r, c[1] = g, c[2] = bl, c[3] = a;
            return true;
        };
        // Records the name and always answers sound 3, the index the sound rows in script_test go
        // on to use.
        h.add_sound = [this](const char* file) {
            host_calls++;
            opened.push_back(file);
            return 3;
        };
        // Shared by every sound member. It records the index asked for, and only sound 3 succeeds,
        // answering 1.
        auto sound = [this](int i) {
            sound_indices.push_back(i);
            return i == 3 ? 1 : 0;
        };
        h.start_sound = sound;
        h.stop_sound = sound;
        // These adapters drop the extra arguments (loop flag, frequency or volume, vector), so
        // each sound call is judged by its index alone.
        h.set_sound_loop = [sound](int i, bool) { return sound(i); };
        h.set_sound_freq = h.set_sound_vol = [sound](int i, float) { return sound(i); };
        h.set_sound_pos = h.set_sound_vel = [sound](int i, Vec3) { return sound(i); };
        // Records the name and always answers texture 42.
        h.read_texture = [this](const char* file) {
            host_calls++;
            opened.push_back(file);
            return 42;
        };
        // Texture 42 has frames 0 to 3; any other texture has none. So pasting into frame 4, or
        // beginning or ending texture 41, fails.
        h.texture_frames = [](int t) { return t == 42 ? 4 : 0; };
        h.begin_custom_frame = h.end_custom_frame = [](int t) { return t == 42; };
        h.paste_custom_frame = [](int t, int, const float*) { return t == 42; };
        // Camera position (1, 2, 3) and axes 1 to 9 in order, the values get_camera_location
        // copies into the script's arrays.
        h.camera = [](Vec3& p, float axes[9]) {
            p = {1, 2, 3};
            for (int k = 0; k < 9; k++) axes[k] = float(k + 1);
        };
        h.message = [this](const char* text) { messages.push_back(text); };
        h.connected = [this] { return connected; };
        h.send_script_message = [this](const char* text) { sent.push_back(text); };
        // Returns `now` unchanged. Within one test the flood limit therefore only refills when the
        // test moves `now`.
        h.clock = [this] { return now; };
        return h;
    }
};

// Collects what scripts say through qz.message on an otherwise empty host,
// with the flood limit kept out of the way by a clock that runs ahead.
inline ScriptHost quiet_host(ScriptHost h, std::vector<std::string>& said, double& clock) {
    h.message = [&said](const char* text) { said.push_back(text); };
    // Each reading advances the clock by a whole second. The flood limit is refilled at least once
    // per call, so long runs of qz.message lines all arrive.
    h.clock = [&clock] { return clock += 1; };
    return h;
}
