// Loading a track's terrain from its files and saving it back.
//
// Track files: "terrain.hf" (header, then inline ":" samples or none, in which
// case "terrain.png" holds them), "shadingx2.ppm" or "shading.ppm",
// "shadows.pgm" (optional), "tileinfo" or "texturelist", "tilemap".
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "files/files.h"
#include "image/image.h"
#include "terrain/terrain_local.h"

namespace {

void loading_step(const char* label) {
    if (auto hook = terrain_hooks().loading_step) hook(label);
}

// Writes nothing unless the log hook is set and the verbose level reaches `level`; the formatted
// text is cut to 1023 characters by vsnprintf.
[[gnu::format(printf, 2, 3)]] void log_at(int level, const char* fmt, ...) {
    const TerrainHooks& h = terrain_hooks();
    if (!h.log || h.verbose < level) return;
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    h.log(buf);
}

// Reports at verbose level 1 only, and only when the texture memory hook is set; `when` fills the
// "before" or "after" slot of the message.
void log_texture_memory(const char* when) {
    if (auto mem = terrain_hooks().texture_memory)
        log_at(1, "%lu bytes texture memory used %s ground tiles loaded\n", mem(), when);
}

// The four numbers of "terrain.hf" as parsed; `end` is where inline samples, if any, begin.
struct HfHeader {
    int e = 0;
    float s = 0, lowest = 0, highest = 0;
    size_t end = 0;  // first byte after the header and the white space after it
};

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// "%d %f %f %f ": four numbers, then all white space after them.
bool parse_hf_header(const std::string& hf, HfHeader& h) {
    // A null-terminated copy of at most 512 bytes, so the number scans stop inside the header even
    // when binary samples follow it.
    std::string head = hf.substr(0, 512);
    const char* p = head.c_str();
    char* end = nullptr;
    long e = std::strtol(p, &end, 10);
    if (end == p) return false;
    p = end;
    float v[3];
    for (float& f : v) {
        f = std::strtof(p, &end);
        if (end == p) return false;
        p = end;
    }
    // Clamping keeps the long within int range (5000 becomes 1000); terrain_grid_usable in the
    // caller rejects exponents that are still unusable.
    h.e = static_cast<int>(e < -1 ? -1 : (e > 1000 ? 1000 : e));
    h.s = v[0];
    h.lowest = v[1];
    h.highest = v[2];
    // The offset is valid in `hf` too because `head` is its prefix; the white-space skip runs over
    // `hf` itself, so it may pass byte 512.
    size_t pos = static_cast<size_t>(p - head.c_str());
    while (pos < hf.size() && is_white(hf[pos])) pos++;
    h.end = pos;
    return true;
}

// Samples 0..65535 for every vertex, from inline bytes or from "terrain.png".
void read_samples(const Terrain& t, const std::string& folder, const TrackFileReader& read, const std::string& hf,
                  const HfHeader& h, std::vector<uint16_t>& q) {
    int n = t.vertices_per_side;
    size_t count = static_cast<size_t>(n) * n;
    q.assign(count, 0);
    // Inline samples follow a ':' as two bytes each, low byte first; an odd trailing byte is
    // ignored (11 bytes after ':' give 5 samples).
    if (h.end < hf.size() && hf[h.end] == ':') {
        size_t have = (hf.size() - h.end - 1) / 2;
        if (have < count)
            con_printf("Height field has %zu of %zu samples: the rest are at the lowest height\n", have, count);
        const auto* b = reinterpret_cast<const uint8_t*>(hf.data()) + h.end + 1;
        // Samples the file lacks keep 0, which maps to the lowest height.
        for (size_t k = 0; k < count && k < have; k++) q[k] = static_cast<uint16_t>(b[2 * k] | b[2 * k + 1] << 8);
        return;
    }
    std::string png;
    Image img;
    if (!read("terrain.png", png) || !decode_png(reinterpret_cast<const uint8_t*>(png.data()), png.size(), img)) {
        con_printf("Can't read '%.900s/terrain.png': the ground is flat at the lowest height\n", folder.c_str());
        return;
    }
    // A smaller image repeats its last column and row; a larger one is cropped.
    // Grey (or the first channel) is used; 8-bit samples are spread to 16 bits.
    for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++) {
            // Indices past the image are clamped: a 3 x 3 image on a 5 x 5 grid gives columns 3
            // and 4 the values of column 2.
            int v = image_sample(img, i < img.width ? i : img.width - 1, j < img.height ? j : img.height - 1, 0);
            q[static_cast<size_t>(i) + static_cast<size_t>(n) * j] =
                static_cast<uint16_t>(img.bit_depth == 16 ? v : v * 257);
        }
}

// The height field's header, checked before anything is allocated for it.
bool read_heights_header(const std::string& folder, const TrackFileReader& read, std::string& hf, HfHeader& h) {
    loading_step("Loading terrain");
    if (!read("terrain.hf", hf)) {
        con_printf("Can't open '%.950s'\n", (folder + "/terrain.hf").c_str());
        return false;
    }
    // Both range ends must be finite and the grid usable before the caller allocates anything for
    // it.
    if (!parse_hf_header(hf, h) || !std::isfinite(h.lowest) || !std::isfinite(h.highest) ||
        !terrain_grid_usable(h.e, h.s)) {
        con_printf("Bad height field parameters\n");
        con_printf("Error reading heights\n");
        return false;
    }
    return true;
}

void fill_heights(Terrain& t, const std::string& folder, const TrackFileReader& read, const std::string& hf,
                  const HfHeader& h) {
    loading_step("Loading heights");
    std::vector<uint16_t> q;
    read_samples(t, folder, read, hf, h, q);
    // The digest covers the 16-bit samples, low byte first, in index order, so inline and PNG
    // sources of the same samples give the same digest.
    Ripemd160 digest;
    ripemd160_init(digest);
    for (size_t k = 0; k < q.size(); k++) {
        uint8_t b[2] = {static_cast<uint8_t>(q[k] & 255), static_cast<uint8_t>(q[k] >> 8)};
        ripemd160_update(digest, b, 2);
        // Sample 0 gives `lowest` and 65535 gives `highest`; with range 0..100, sample 32768 gives
        // about 50.0008.
        t.heights[k] = h.lowest + (h.highest - h.lowest) * static_cast<float>(q[k]) / 65535.0f;
    }
    t.digest = ripemd160_final(digest);
    log_at(2, "%s\n", digest_hex(t.digest).c_str());
    // Copied before any digging so dig depth is measured against the heights as loaded.
    t.base_heights = t.heights;
    update_height_range(t);
}

// The shading image, which must be n x n: read before the grid's arrays are
// allocated, so a header declaring a huge grid costs nothing without it.
bool read_shading(const std::string& folder, const TrackFileReader& read, int n, Image& img, bool& halve) {
    // "shadingx2.ppm" stores the values as kept in memory; "shading.ppm" stores them doubled, so
    // its values are halved on reading (200 becomes 100).
    loading_step("Loading shading");
    std::string bytes;
    halve = false;
    if (!read("shadingx2.ppm", bytes)) {
        if (!read("shading.ppm", bytes)) {
            con_printf("Can't open '%.950s'\n", (folder + "/shading.ppm").c_str());
            return false;
        }
        halve = true;
    }
    if (!decode_pnm(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), img) || img.channels != 3 ||
        img.bit_depth != 8) {
        con_printf("Error reading shading\n");
        return false;
    }
    if (img.width != n || img.height != n) {
        con_printf("Bad shading dimensions (%dx%d)\n", img.width, img.height);
        return false;
    }
    return true;
}

bool load_heights_and_shading(Terrain& t, const std::string& folder, const TrackFileReader& read,
                              int requested_method) {
    std::string hf;
    HfHeader h;
    Image shading;
    bool halve = false;
    // Header and shading are checked before setup_terrain_grid allocates; (2 << e) + 1 is 2^(e+1)
    // + 1, e.g. 17 for e = 3.
    if (!read_heights_header(folder, read, hf, h) || !read_shading(folder, read, (2 << h.e) + 1, shading, halve) ||
        !setup_terrain_grid(t, h.e, h.s))
        return false;
    fill_heights(t, folder, read, hf, h);
    // Swapping with an empty string releases the file's bytes before rendering setup.
    std::string().swap(hf);
    // Without the hook the shader path stays off, as when headless.
    if (auto hook = terrain_hooks().setup_rendering) t.shader_path = hook(t, requested_method);
    // The shading image and t.shading both hold 3 bytes per vertex in the same index order, so
    // they copy byte for byte.
    for (size_t k = 0; k < t.shading.size(); k++)
        t.shading[k] = halve ? static_cast<uint8_t>(shading.pixels[k] >> 1) : shading.pixels[k];
    return true;
}

bool load_shadows(Terrain& t, const TrackFileReader& read) {
    loading_step("Loading shadows");
    std::string bytes;
    // A missing shadow file is no error; the shadow bytes are left as the grid setup made them.
    if (!read("shadows.pgm", bytes)) return true;  // every vertex fully lit
    Image img;
    if (!decode_pnm(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), img) || img.channels != 1 ||
        img.bit_depth != 8) {
        con_printf("Error reading shadows\n");
        return false;
    }
    if (img.width != t.vertices_per_side || img.height != t.vertices_per_side) {
        con_printf("Bad shadow dimensions (%dx%d)\n", img.width, img.height);
        return false;
    }
    // Stored inverted: a fully lit pixel of 255 becomes 0, a black pixel becomes 255.
    for (size_t k = 0; k < t.shadow.size(); k++) t.shadow[k] = static_cast<uint8_t>(255 - img.pixels[k]);
    return true;
}

bool load_tiles(Terrain& t, const std::string& folder, const TrackFileReader& read) {
    loading_step("Loading tileinfo");
    log_texture_memory("before");
    std::string text;
    // "tileinfo" takes precedence; when neither file exists, the message names "texturelist".
    if (read("tileinfo", text)) {
        read_tileinfo(t, text);
    } else if (read("texturelist", text)) {
        read_texturelist(t, text);
    } else {
        con_printf("Can't open '%.950s'\n", (folder + "/texturelist").c_str());
        return false;
    }
    log_texture_memory("after");
    loading_step("Loading tilemap");
    std::string map;
    if (!read("tilemap", map)) {
        con_printf("Can't open '%.950s'\n", (folder + "/tilemap").c_str());
        return false;
    }
    // Bytes a short map lacks are left as set up; bytes past the map's size are ignored.
    if (map.size() < t.tile_map.size())
        con_printf("tilemap has %zu of %zu bytes: the rest are tile 0\n", map.size(), t.tile_map.size());
    for (size_t k = 0; k < t.tile_map.size() && k < map.size(); k++) t.tile_map[k] = static_cast<uint8_t>(map[k]);
    check_tiles(t);
    return true;
}

}  // namespace

int load_terrain_from(Terrain& t, const std::string& folder, const TrackFileReader& read, int requested_method) {
    // Starting empty means any failure below leaves an empty terrain, as the loaders' contract
    // says.
    free_terrain(t);
    try {
        // Short-circuit order: shadows and tiles are read only after heights and shading succeed.
        if (load_heights_and_shading(t, folder, read, requested_method) && load_shadows(t, read) && load_tiles(t, folder, read)) {
            // Vertex normals are built only for the shader path, after shadows are in, because
            // their middle byte carries the light fraction.
            if (t.shader_path) {
                loading_step("Creating terrain normals");
                fill_terrain_vertex_normals(t);
            }
            // The folder is recorded only on success; save_terrain writes back to it.
            t.folder = folder;
            return 1;
        }
    } catch (const std::bad_alloc&) {
        // A grid too large for this machine: the track is refused, not the game.
        free_terrain(t);
        con_printf("Out of memory loading the terrain of '%.900s'\n", folder.c_str());
        return 0;
    }
    free_terrain(t);
    return 0;
}

int load_terrain(Terrain& t, const std::string& folder, int requested_method) {
    // Each short name is read relative to the track folder.
    TrackFileReader read = [&](const char* name, std::string& bytes) {
        return read_whole_data_file(folder + "/" + name, bytes);
    };
    return load_terrain_from(t, folder, read, requested_method);
}

int save_terrain_to(Terrain& t, const TrackFileWriter& write) {
    int n = t.vertices_per_side;
    if (n == 0) {
        con_printf("No terrain to save\n");
        return 0;
    }
    // The range is refreshed first so every sample fits between the header's lowest and highest.
    update_height_range(t);
    // Same "%d %f %f %f" layout parse_hf_header reads; no ':' follows, so a loader takes the
    // samples from "terrain.png".
    char head[160];
    std::snprintf(head, sizeof head, "%d %f %f %f\n", t.size_exponent, static_cast<double>(t.cell_size),
                  static_cast<double>(t.lowest), static_cast<double>(t.highest));
    if (!write("terrain.hf", head)) {
        con_printf("Can't open 'terrain.hf'\n");
        return 0;
    }
    // A flat field has no range: every sample is 0 (the lowest height).
    std::vector<uint16_t> q(static_cast<size_t>(n) * n, 0);
    double range = static_cast<double>(t.highest) - t.lowest;
    if (range > 0)
        for (size_t k = 0; k < q.size(); k++) {
            // Rounded to the nearest step and clamped: with range 0..100, height 50 gives
            // floor(32767.5 + 0.5) = 32768.
            double v = std::floor((t.heights[k] - static_cast<double>(t.lowest)) / range * 65535.0 + 0.5);
            q[k] = static_cast<uint16_t>(v >= 0 ? (v <= 65535 ? v : 65535) : 0);
        }
    std::string png;
    if (!encode_png(q.data(), n, n, 1, 16, png) || !write("terrain.png", png)) {
        con_printf("Can't open 'terrain.png'\n");
        return 0;
    }
    // Stale shading is recomputed through the hook before it is written.
    if (auto hook = terrain_hooks().update_shading) hook(t);
    std::vector<uint8_t> doubled(t.shading.size());
    for (size_t k = 0; k < doubled.size(); k++)
        doubled[k] = t.shading[k] >= 128 ? 255 : static_cast<uint8_t>(t.shading[k] << 1);
    std::string ppm;
    if (!encode_pnm(doubled.data(), n, n, 3, ppm) || !write("shading.ppm", ppm)) {
        con_printf("Can't open 'shading.ppm'\n");
        return 0;
    }
    // "shadingx2.ppm" keeps the in-memory values unchanged, so it reloads without loss.
    if (!encode_pnm(t.shading.data(), n, n, 3, ppm) || !write("shadingx2.ppm", ppm)) {
        con_printf("Can't open 'shadingx2.ppm'\n");
        return 0;
    }
    // One raw byte per tile, in tile-map index order.
    if (!write("tilemap", std::string(t.tile_map.begin(), t.tile_map.end()))) {
        con_printf("Can't open 'tilemap'\n");
        return 0;
    }
    return 1;
}

int save_terrain(Terrain& t, const std::vector<std::pair<std::string, std::string>>& also) {
    // The set goes back where it was loaded from (an "@" folder name lands
    // in the home folder, a path in place), staged whole: "terrain.hf" holds
    // the range the samples of "terrain.png" are scaled to, so it is renamed
    // last, and nothing is renamed unless every file was written.
    std::vector<std::pair<std::string, std::string>> set, header;
    // The staging writer keeps every file in memory and never fails, setting the header aside so
    // it can be placed last.
    TrackFileWriter stage = [&](const char* name, const std::string& bytes) {
        (std::strcmp(name, "terrain.hf") == 0 ? header : set).push_back({name, bytes});
        return true;
    };
    if (!save_terrain_to(t, stage)) return 0;
    for (const auto& file : also) set.push_back(file);
    // Putting the header last means it is renamed after the PNG whose scaling it describes.
    set.insert(set.end(), header.begin(), header.end());
    for (auto& file : set) file.first = t.folder + "/" + file.first;
    std::string failed;
    if (replace_file_set(set, failed)) return 1;
    // Only the short file name is printed, matching the messages save_terrain_to gives.
    size_t slash = failed.rfind('/');
    con_printf("Can't open '%s'\n", failed.substr(slash == std::string::npos ? 0 : slash + 1).c_str());
    return 0;
}
