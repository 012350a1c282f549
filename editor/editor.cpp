/*
 * Holds the terrain editor's key-status text, undo ring, height brush and cursor, and the text
 * formats it reads and writes. editor_commit copies the ground into the ring's write slot and
 * clears redo; undo and redo move the ring's write index and restore the slot just before it, so
 * the three share the ring's write, levels, redo and capacity. The ring limits its memory to
 * memory_cap and shrinks to the slots it managed to fill. Gradients round-trip through "edinfo"
 * lines, and format_track_pov builds a POV-Ray scene of statues, billboards and the height field,
 * giving each name a unique identifier.
 */
#include "editor/editor.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <set>

std::string pressed_key_status(int c) {
    char line[48];
    // Shows the character only for 33..126; anything else prints as masked hex, so -1 shows as
    // 0xff.
    if (c > 32 && c < 127) std::snprintf(line, sizeof line, "Pressed 0x%02x ('%c')", c, c);
    else std::snprintf(line, sizeof line, "Pressed 0x%02x", c & 0xff);
    return line;
}

// ---------------------------------------------------------------------------
// The undo ring.

namespace {

size_t snapshot_bytes(const Terrain& t) {
    size_t verts = t.heights.size();
    // Heights are counted in bytes; shading and vertex_normals are counted by element.
    return verts * sizeof(float) + t.shading.size() + t.vertex_normals.size();
}

size_t ring_bytes(const UndoRing& r) {
    size_t sum = 0;
    // Counts capacity rather than size, so memory still reserved in a slot is included.
    for (const UndoSnapshot& s : r.slots)
        sum += s.heights.capacity() * sizeof(float) + s.shading.capacity() + s.vertex_normals.capacity();
    return sum;
}

// Makes room in the slot for this terrain's snapshot; false when the memory
// cannot be had (the slot is left empty).
bool allocate_slot(UndoRing& r, UndoSnapshot& s, const Terrain& t) {
    // A slot already sized for this terrain is reused without allocating.
    if (s.heights.size() == t.heights.size() && s.shading.size() == t.shading.size() &&
        s.vertex_normals.size() == t.vertex_normals.size())
        return true;
    // The old slot is emptied first so its memory is not counted in `held`.
    s = UndoSnapshot{};
    size_t need = snapshot_bytes(t), held = ring_bytes(r);
    // The check is written as held > cap - need so that held + need cannot overflow.
    if (need > r.memory_cap || held > r.memory_cap - need) return false;
    try {
        s.heights.resize(t.heights.size());
        s.shading.resize(t.shading.size());
        s.vertex_normals.resize(t.vertex_normals.size());
    } catch (const std::bad_alloc&) {
        s = UndoSnapshot{};
        return false;
    }
    return true;
}

// The ring keeps the slots it could fill; the one being written is the
// oldest of them.
void shrink_ring(UndoRing& r) {
    // Slots 0 .. write - 1 were filled on the first pass, oldest first.
    int kept = r.write;
    r.capacity = kept;
    r.levels = std::min(r.levels, kept);
    r.write = 0;
    // Slots beyond those kept are released.
    for (int k = kept; k < UNDO_LEVELS; k++) r.slots[size_t(k)] = UndoSnapshot{};
}

void store_snapshot(Editor& e, Terrain& t) {
    UndoRing& r = e.ring;
    // Capacity 0 means the ring has shrunk away and stores nothing.
    if (r.capacity == 0) return;
    if (!allocate_slot(r, r.slots[size_t(r.write)], t)) {
        int had = r.capacity;
        shrink_ring(r);
        con_printf("Not enough memory for %d undo levels: keeping %d\n", had, r.capacity);
        if (r.capacity == 0) return;
        if (!allocate_slot(r, r.slots[size_t(r.write)], t)) return;
    }
    UndoSnapshot& s = r.slots[size_t(r.write)];
    std::copy(t.heights.begin(), t.heights.end(), s.heights.begin());
    std::copy(t.shading.begin(), t.shading.end(), s.shading.begin());
    std::copy(t.vertex_normals.begin(), t.vertex_normals.end(), s.vertex_normals.begin());
    // The write index wraps at capacity, and levels saturate there.
    r.write = (r.write + 1) % r.capacity;
    r.levels = std::min(r.levels + 1, r.capacity);
}

// The ground of the snapshot just before the write index.
void restore_snapshot(Editor& e, Terrain& t) {
    UndoRing& r = e.ring;
    // With write 0 and capacity 3, this is slot 2.
    const UndoSnapshot& s = r.slots[size_t((r.write - 1 + r.capacity) % r.capacity)];
    // After the terrain has been resized, the snapshot no longer fits and is ignored.
    if (s.heights.size() != t.heights.size()) return;
    std::copy(s.heights.begin(), s.heights.end(), t.heights.begin());
    // The reference heights follow the restored ground.
    e.reference = s.heights;
    if (s.shading.size() == t.shading.size()) std::copy(s.shading.begin(), s.shading.end(), t.shading.begin());
    if (s.vertex_normals.size() == t.vertex_normals.size())
        std::copy(s.vertex_normals.begin(), s.vertex_normals.end(), t.vertex_normals.begin());
    terrain_heights_restored(t);
    // The ground now differs from the files (but matches the last commit).
    t.unsaved_changes |= UNSAVED_SINCE_SAVE | 1;
}

}  // namespace

void editor_commit(Editor& e, Terrain& t, bool force) {
    e.status = "OK";
    // There is nothing to commit without a terrain grid.
    if (t.vertices_per_side == 0) return;
    if (!force && !(t.unsaved_changes & UNSAVED_SINCE_COMMIT)) return;
    e.reference = t.heights;
    t.unsaved_changes &= ~UNSAVED_SINCE_COMMIT;
    // Shading is refreshed before the snapshot so that the stored shading matches the heights.
    refresh_terrain_shading(t);
    store_snapshot(e, t);
    // A new state cancels anything that could have been redone.
    e.ring.redo = 0;
}

bool editor_undo(Editor& e, Terrain& t) {
    // Pending edits become a snapshot first, so the undo goes back from them.
    editor_commit(e, t);
    UndoRing& r = e.ring;
    // At least two levels are needed: the current state and one before it.
    if (r.levels < 2) {
        e.status = "No more undo levels!";
        return false;
    }
    r.levels--;
    // Moving write back makes restore_snapshot load the previous state. For example, with write 3,
    // the index becomes 2 and slot 1 is restored.
    r.write = (r.write - 1 + r.capacity) % r.capacity;
    r.redo++;
    restore_snapshot(e, t);
    e.status = "Undo!";
    return true;
}

bool editor_redo(Editor& e, Terrain& t) {
    editor_commit(e, t);  // a change since the undo ends what may be redone
    UndoRing& r = e.ring;
    if (r.redo == 0) {
        e.status = "Nothing to redo!";
        return false;
    }
    r.redo--;
    r.levels++;
    // Moving write forward again restores the slot that the matching undo left.
    r.write = (r.write + 1) % r.capacity;
    restore_snapshot(e, t);
    e.status = "Redo!";
    return true;
}

// ---------------------------------------------------------------------------
// The height brush.

void editor_raise(Editor& e, Terrain& t, int sign) {
    int n = t.vertices_per_side;
    // The negated test also rejects a NaN cell size.
    if (n == 0 || !(t.cell_size > 0)) return;
    float s = t.cell_size, r = EDITOR_BRUSH_RADIUS;
    // The range of vertex indices whose x lies within the radius. For cursor 10, radius 3 and cell
    // 2, that is ceil(3.5) = 4 to floor(6.5) = 6, clipped to the grid.
    int i0 = std::max(0, int(std::ceil((e.cursor_x - r) / s))), i1 = std::min(n - 1, int(std::floor((e.cursor_x + r) / s)));
    int j0 = std::max(0, int(std::ceil((e.cursor_z - r) / s))), j1 = std::min(n - 1, int(std::floor((e.cursor_z + r) / s)));
    for (int j = j0; j <= j1; j++)
        for (int i = i0; i <= i1; i++) {
            float dx = float(i) * s - e.cursor_x, dz = float(j) * s - e.cursor_z;
            // Inside the bounding square, only vertices inside the circle are moved.
            if (dx * dx + dz * dz > r * r) continue;
            set_terrain_vertex_height(t, i, j, terrain_vertex_height(t, i, j) + float(sign) * EDITOR_BRUSH_STEP);
        }
    // An empty range, when the brush is off the grid, reports no region.
    if (i1 >= i0 && j1 >= j0) terrain_region_edited(t, i0, i1, j0, j1);
    // Committing after each stroke lets a single call become one undo level.
    editor_commit(e, t);
}

void editor_move_cursor(Editor& e, const Terrain& t, float dx, float dz) {
    float hi = t.extent > 0 ? t.extent : 0;
    // Clamps to 0..extent, treats a negative extent as 0, and sends non-finite values to 0.
    auto keep = [hi](float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, hi) : 0.0f; };
    e.cursor_x = keep(e.cursor_x + dx);
    e.cursor_z = keep(e.cursor_z + dz);
}

// ---------------------------------------------------------------------------
// "edinfo".

namespace {

// The keyword at the start of the line (after blanks), followed by white
// space or the end; the rest after it, or null.
const char* after_keyword(const char* line, const char* word) {
    while (*line == ' ' || *line == '\t' || *line == '\r') line++;
    size_t n = std::strlen(word);
    if (std::strncmp(line, word, n) != 0) return nullptr;
    char c = line[n];
    // This keeps "add_points" from matching "add_point".
    if (c != '\0' && !std::isspace(static_cast<unsigned char>(c))) return nullptr;
    return line + n;
}

bool all_finite(std::initializer_list<float> values) {
    for (float v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

}  // namespace

void read_edinfo(Editor& e, const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        // Each line is read at most 4096 characters long; the last line may lack a newline.
        std::string line = text.substr(at, std::min<size_t>(end - at, 4096));
        at = end + 1;
        float a, b, c, d;
        int flag;
        if (const char* rest = after_keyword(line.c_str(), "add_gradient")) {
            // Lines that are malformed or not finite are skipped without an error.
            if (std::sscanf(rest, "%f %f %f %f", &a, &b, &c, &d) != 4 || !all_finite({a, b, c, d})) continue;
            Gradient g;
            g.x0 = a, g.z0 = b, g.x1 = c, g.z1 = d;
            g.points.reserve(16);
            g.switches.reserve(16);
            e.gradients.push_back(std::move(g));
            // Later add_point lines attach to the newest gradient.
            e.current_gradient = int(e.gradients.size()) - 1;
        } else if (const char* rest = after_keyword(line.c_str(), "add_point")) {
            if (std::sscanf(rest, "%d %f %f", &flag, &a, &b) != 3 || !all_finite({a, b})) continue;
            // A point with no gradient before it is dropped.
            if (e.current_gradient < 0 || e.current_gradient >= int(e.gradients.size())) continue;
            Gradient& g = e.gradients[size_t(e.current_gradient)];
            g.points.push_back({a, b});
            g.switches.push_back(flag ? 1 : 0);
        }
    }
}

// Writes add_gradient and add_point lines that read_edinfo accepts. %f keeps six decimals, so
// values come back rounded to 1e-6.
std::string format_edinfo(const Editor& e) {
    std::string out;
    char line[200];
    for (const Gradient& g : e.gradients) {
        // A number that is not finite could not be read back: the item is left out.
        if (!all_finite({g.x0, g.z0, g.x1, g.z1})) continue;
        std::snprintf(line, sizeof line, "add_gradient %f %f %f %f\n", double(g.x0), double(g.z0), double(g.x1),
                      double(g.z1));
        out += line;
        for (size_t k = 0; k < g.points.size(); k++) {
            if (!all_finite({g.points[k].first, g.points[k].second})) continue;
            // A point without a matching switch entry is written with flag 0.
            int flag = k < g.switches.size() && g.switches[k] ? 1 : 0;
            std::snprintf(line, sizeof line, "add_point %d %f %f\n", flag, double(g.points[k].first),
                          double(g.points[k].second));
            out += line;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// "track.pov".

std::string pov_identifier(const std::string& name) {
    // Traced on "@models/rock.obj": the '@' is dropped, substr(slash) keeps "/rock.obj" including
    // the slash, the extension is cut, and the slash becomes '_', giving "_rock".
    std::string s = !name.empty() && name[0] == '@' ? name.substr(1) : name;
    size_t slash = s.rfind('/');
    if (slash != std::string::npos) s = s.substr(slash);
    size_t dot = s.rfind('.');
    if (dot != std::string::npos) s = s.substr(0, dot);
    std::string out;
    // An identifier that would start with a digit gets a leading '_'.
    if (!s.empty() && std::isdigit(static_cast<unsigned char>(s[0]))) out += '_';
    for (char c : s) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return out;
}

bool pov_name_safe(const std::string& name) {
    // Rejects quotes, backslashes, control codes and DEL, any of which would break the quoted
    // strings written into the scene.
    for (unsigned char c : name)
        if (c == '"' || c == '\\' || c < 0x20 || c == 0x7f) return false;
    return true;
}

namespace {

// Identifiers by name: distinct names whose identifiers collide get "_2",
// "_3", ...; the scene's own names are taken from the start.
struct PovNames {
    std::map<std::string, std::string> by_name;
    std::set<std::string> taken{"statues", "billboards", "ground"};
    // The same name always returns the same identifier. std::map nodes do not move, so the
    // returned reference stays valid.
    const std::string& of(const std::string& name) {
        auto found = by_name.find(name);
        if (found != by_name.end()) return found->second;
        std::string base = pov_identifier(name);
        if (base.empty()) base = "_";
        std::string id = base;
        // "rock.png" and "rock.ppm" both reduce to "rock", so the second becomes "rock_2".
        for (int k = 2; taken.count(id); k++) id = base + "_" + std::to_string(k);
        taken.insert(id);
        return by_name.emplace(name, id).first->second;
    }
};

// At least one character must come before ".ppm".
bool ends_with_ppm(const std::string& s) { return s.size() >= 5 && s.compare(s.size() - 4, 4, ".ppm") == 0; }


}  // namespace

std::string format_track_pov(const PovScene& scene, const PovModelText& model_text) {
    PovNames names;
    std::string out;
    // The statues that go in: a safe model name whose model has a mesh.
    std::map<std::string, bool> has_mesh;
    std::vector<const PovStatue*> shown;
    for (const PovStatue& s : scene.statues) {
        if (s.model.empty() || !pov_name_safe(s.model)) continue;
        // Each model's mesh is looked up once; later statues of the same model reuse the result.
        auto found = has_mesh.find(s.model);
        if (found == has_mesh.end()) {
            std::string mesh;
            bool ok = model_text && model_text(s.model, mesh) && !mesh.empty();
            has_mesh[s.model] = ok;
            // The mesh is declared before the statues union that refers to it.
            if (ok) out += "#declare " + names.of(s.model) + " = " + mesh;
            if (!ok) continue;
        } else if (!found->second) {
            continue;
        }
        shown.push_back(&s);
    }
    if (!shown.empty()) {
        out += "#declare statues = union {\n";
        for (const PovStatue* s : shown) {
            out += "\tobject {\n\t\t" + names.of(s->model) + "\n";
            if (!s->texture.empty() && pov_name_safe(s->texture)) {
                // A leading '@' is stripped from the path, and the image type follows the suffix:
                // ppm, or png otherwise.
                std::string tex = s->texture[0] == '@' ? s->texture.substr(1) : s->texture;
                out += std::string("\t\ttexture { uv_mapping pigment { image_map { ") +
                       (ends_with_ppm(s->texture) ? "ppm" : "png") + " \"" + tex + "\"} } scale <1,-1,1> }\n";
            }
            const std::array<float, 9>& m = s->rotation;
            // Column by column: the images of the statue's x, y and z axes.
            out += string_printf("\t\tmatrix <%f,%f,%f,%f,%f,%f,%f,%f,%f,0,0,0>\n", double(m[0]), double(m[3]),
                                 double(m[6]), double(m[1]), double(m[4]), double(m[7]), double(m[2]), double(m[5]),
                                 double(m[8]));
            out += string_printf("\t\ttranslate <%f,%f,%f>\n", double(s->x), double(s->y), double(s->z));
            out += "\t}\n";
        }
        out += "}\n";
    }
    // The billboards union is written even when it is empty. Each entry calls its texture's
    // identifier with no arguments.
    out += "#declare billboards = union {\n";
    for (const PovBillboard& b : scene.billboards) {
        if (b.texture.empty() || !pov_name_safe(b.texture)) continue;
        out += "object {\n\t" + names.of(b.texture) + "()\n";
        out += string_printf("\ttranslate <%f,%f,%f>\n", double(b.x), double(b.y), double(b.z));
        out += "}\n";
    }
    out += "}\n";
    // The height field spans the unit square. Scaling z by -1 and translating by 1 mirrors it back
    // into 0..1; it is then stretched to the extent and the height range and lifted by the lowest
    // point. For example, with lowest -10, highest 30 and extent 64, heights 0..1 map to -10..30
    // over 64 × 64.
    out += "#declare ground = height_field {\n\tpng \"terrain.png\"\n";
    out += string_printf("\tscale <1, 1, -1>\n\ttranslate <0, 0, 1>\n\tscale <%f,%f,%f>\n", double(scene.extent),
                         double(scene.highest) - double(scene.lowest), double(scene.extent));
    out += string_printf("\ttranslate <0,%f,0>\n}\n", double(scene.lowest));
    return out;
}
