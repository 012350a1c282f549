// The border between the headless game and what a player sees and hears.
// The game program fills one Presentation when it starts; the headless
// runner and the benchmarks leave it empty, and every empty member does
// nothing (or gives the value noted).
#pragma once

#include <functional>
#include <string>

struct Bike;

struct Presentation {
    // A loading or status line ("Loading bikes"): shown and logged.
    std::function<void(const char* text)> on_status;
    // A line for the program's log; --debug lines go to on_debug_log.
    std::function<void(const char* line)> on_log;
    std::function<void(const char* line)> on_debug_log;
    // A track's files are about to load from folder `dir` ("@" names below
    // it): the sky and lighting are read, earlier loads' graphics marked old.
    std::function<void(const std::string& dir)> on_track_loading;
    // Every bike of a new race stands at its place: graphics no race uses go.
    std::function<void()> on_bikes_placed;
    // A bike of the race was made: its graphics load from its number text
    // and the four optional skins (rider, head, bike, wheel; null for the
    // model's own). Released again just before the bike goes.
    std::function<void(Bike& bike, const char* number, const char* const skins[4])> on_bike_created;
    std::function<void(Bike& bike)> on_bike_destroyed;
    // A track object's picture by name: its texture handle, 0 when none
    // (empty: 0, so nothing is drawn).
    std::function<unsigned(const std::string& name)> on_load_texture;
    // The ground textures over a region (x0, z0)-(x1, z1) are stale.
    std::function<void(float x0, float z0, float x1, float z1)> on_mark_ground;
    // Whether the shader path is on: statues then look for normal and
    // specular maps (empty: off).
    std::function<bool()> on_shader_path;
    // A statue model's meshes as scene-file text (the track export); false
    // when the model has none (empty: false, so no statue is exported).
    std::function<bool(const std::string& model, std::string& text)> on_model_pov;
};

// The calls of the members that may be empty.
void present_status(const Presentation& p, const char* text);
void present_log(const Presentation& p, const char* line);
void present_debug(const Presentation& p, const char* line);
// Whether --debug lines are wanted (formatting them costs).
inline bool debug_wanted(const Presentation& p) { return static_cast<bool>(p.on_debug_log); }
