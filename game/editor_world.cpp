// The track editor over the loaded track: its keys, saving the track's files
// and exporting the scene, and the bikes let down again when it is left.
#include "game/game_local.h"

namespace {

GroundHeight ground_of(Run& w) {
    Terrain& t = w.track.terrain;
    // The lambda holds a reference to the terrain, so it must not be used after the terrain goes
    // away.
    return [&t](float x, float z) { return terrain_height(t, x, z); };
}

// The objects stand on the ground again after it changed under them.
void place_objects_again(Run& w) {
    GroundHeight ground = ground_of(w);
    // Statues are placed by place_statue, and billboards go to the ground height plus their
    // offset.
    for (Statue& s : w.track.objects.statues) place_statue(s, ground);
    for (Billboard& b : w.track.objects.billboards) b.position.y = ground(b.position.x, b.position.z) + b.offset;
}

// The ground is ready once the terrain has vertices.
bool ground_ready(const Run& w) { return w.track.terrain.vertices_per_side > 0; }

Bike* slot_bike(const Run& w, int slot) {
    if (!w.race || slot < 0 || slot >= SLOT_COUNT) return nullptr;
    return w.race->slots[size_t(slot)].bike;
}

}  // namespace

// Read with the track when the editor is on: gradients beside the ground.
void read_track_edinfo(Run& w) {
    std::string text;
    if (read_whole_data_file("@" + w.track.state.dir + "/edinfo", text)) read_edinfo(w.track.editor, text);
}

void world_editor_enter(Run& w) {
    Editor& e = w.track.editor;
    // The editor is entered only once, and only after the terrain exists.
    if (e.started || !ground_ready(w)) return;
    e.started = true;
    const Terrain& t = w.track.terrain;
    // The cursor starts at the centre of the track, then moves to the viewed bike's frame if there
    // is one.
    e.cursor_x = e.cursor_z = t.extent / 2;
    // The rider's place is where the editing starts.
    if (Bike* b = w.race ? slot_bike(w, w.race->viewed_slot) : nullptr) {
        const dReal* p = dBodyGetPosition(b->bodies[FRAME]);
        editor_move_cursor(e, t, float(p[0]) - e.cursor_x, float(p[2]) - e.cursor_z);
    }
    // The starting ground is committed before any edit.
    editor_commit(e, w.track.terrain, true);
}

bool world_editor_key(Run& w, int code) {
    // Codes outside 0..255 return false; every other code is handled and returns true.
    if (!ground_ready(w) || code < 0 || code >= 256) return false;
    Editor& e = w.track.editor;
    Terrain& t = w.track.terrain;
    // Any key enters the editor first.
    world_editor_enter(w);
    switch (code) {
        // Raising or lowering the ground changes the heights under the objects, so they are placed
        // again.
        case '+': case '=': editor_raise(e, t, +1); place_objects_again(w); return true;
        case '-': editor_raise(e, t, -1); place_objects_again(w); return true;
        case 'u': editor_commit(e, t); return true;
        // Code 8 undoes; objects are placed again only when the undo or redo changed something.
        case 8:
            if (editor_undo(e, t)) place_objects_again(w);
            return true;
        case 'r':
            if (editor_redo(e, t)) place_objects_again(w);
            return true;
        case 's': world_editor_save(w); return true;
        case 'p': world_editor_export(w); return true;
        // Unassigned keys only set the status text.
        default: e.status = pressed_key_status(code); return true;
    }
}

void world_editor_tic(Run& w, float dx, float dz) {
    if (!ground_ready(w)) return;
    world_editor_enter(w);
    // A zero move skips the cursor update.
    if (dx != 0 || dz != 0) editor_move_cursor(w.track.editor, w.track.terrain, dx, dz);
}

bool world_editor_save(Run& w) {
    if (!ground_ready(w)) return false;
    Editor& e = w.track.editor;
    Terrain& t = w.track.terrain;
    const std::string& dir = w.track.state.dir;
    // Every file is tried, whatever an earlier one did.
    bool ok = write_billboards(w.track.objects, dir);
    if (!write_timing_gates(("@" + dir + "/timing_gates").c_str(), w.track.timing)) {
        con_printf("Can't open 'timing_gates'\n");
        ok = false;
    }
    // Deleting every decal empties the file (an old one would bring them back).
    ok = save_terrain(t, {{"decals", format_decals(w.track.objects)}}) && ok;
    ok = write_statues(w.track.objects, dir) && ok;
    if (!replace_file_contents(("@" + dir + "/edinfo").c_str(), format_edinfo(e))) {
        con_printf("Can't open 'edinfo'\n");
        ok = false;
    }
    if (!ok) {
        e.status = "Save failed!";
        return false;
    }
    // The unsaved flags are cleared only when every file was written.
    t.unsaved_changes &= ~UNSAVED_SINCE_SAVE;
    e.objects_changed = false;
    e.status = "Saved!";
    return true;
}

bool world_editor_export(Run& w) {
    if (!ground_ready(w)) return false;
    Editor& e = w.track.editor;
    const Terrain& t = w.track.terrain;
    PovScene scene;
    for (const Statue& s : w.track.objects.statues) {
        // Statues added by scripts are left out of the scene.
        if (s.script_added) continue;
        scene.statues.push_back({s.model, s.texture, s.rotation, s.position.x, s.position.y, s.position.z});
    }
    const std::vector<Billboard>& all = w.track.objects.billboards;
    // Billboards before file_billboards are skipped, and so are those added by scripts.
    for (size_t k = w.track.objects.file_billboards; k < all.size(); k++)
        if (!all[k].script_added)
            scene.billboards.push_back({all[k].texture, all[k].position.x, all[k].position.y, all[k].position.z});
    scene.extent = t.extent;
    scene.lowest = t.lowest;
    scene.highest = t.highest;
    const Presentation& g = w.presentation;
    std::string text = format_track_pov(scene, [&g](const std::string& model, std::string& out) {
        // Without a handler, no model text is supplied.
        return g.on_model_pov && g.on_model_pov(model, out);
    });
    if (!replace_file_contents(("@" + w.track.state.dir + "/track.pov").c_str(), text)) {
        con_printf("Can't open 'track.pov'\n");
        e.status = "Export failed!";
        return false;
    }
    // The scene's ground is the picture on disk, not the heights in memory.
    if (t.unsaved_changes & UNSAVED_SINCE_SAVE)
        con_printf("track.pov: the ground is the last saved 'terrain.png'; save (s) to export the edited heights\n");
    e.status = "Pov!";
    return true;
}

void world_editor_leave(Run& w) {
    if (!w.race) return;
    for (int s = 0; s < SLOT_COUNT; s++) {
        Bike* b = slot_bike(w, s);
        if (!b) continue;
        // Each bike is raised 0.125, lifted clear of the ground, then lowered by the same 0.125.
        move_bike(*b, 0, 0.125f, 0);
        lift_bike_clear_of_ground(*b);
        move_bike(*b, 0, -0.125f, 0);
    }
}

bool world_editor_unsaved(const Run& w) {
    // Either edited heights or changed objects count as unsaved.
    return (w.track.terrain.unsaved_changes & UNSAVED_SINCE_SAVE) != 0 || w.track.editor.objects_changed;
}
