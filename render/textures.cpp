// The texture and model caches: names to GL textures (formats, repetition
// from the name, power-of-two resampling, reduction, the mip chain, wrap and
// filter rules, the memory counter) and names to parsed models with their
// levels of detail; both cleaned up by load generation.
#include "render/render_local.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <strings.h>

#include "game/world.h"
#include "files/files.h"
#include "image/image.h"
#include "platform/platform.h"

namespace {

// One cached texture: name is the lookup key after alias resolution, generation is the load
// generation in which it was last loaded or found, memory is the byte count added to
// g_texture_memory for it, and info is the image's info text.
struct TextureRecord {
    GLuint id = 0;
    int generation = 0;
    unsigned long memory = 0;
    std::string info, name;
};
// Owns its parsed model; erasing the record frees the model after its lists are deleted.
struct ModelRecord {
    std::unique_ptr<ModelData> model;
    int generation = 0;
};

// Run-wide caches.
std::vector<TextureRecord> g_textures;
// Alias pairs from link files, scanned in order; the scan keeps comparing against the replaced
// name, so an alias added later can continue a chain begun by an earlier one.
std::vector<std::pair<std::string, std::string>> g_aliases;
std::vector<ModelRecord> g_models;
// Model names that failed to load, so they are not read again until delete_all_graphics clears the
// set.
std::set<std::string> g_failed_models;
std::vector<unsigned> g_alpha_ids;  // textures with an alpha channel
// Records stamped with generation 0 are never removed by delete_unused_graphics; others survive
// only if stamped with the current generation.
int g_generation = 0;
// Sum of every cached record's memory; deletions subtract with a clamp so it cannot wrap below
// zero.
unsigned long g_texture_memory = 0;

// Matches the tag anywhere in the name, so both 'wall-repeat.png' and a tag in the middle of a
// path count.
bool ends_with_tag(const std::string& name, const char* tag) { return name.find(tag) != std::string::npos; }

// Exact match first, then one ignoring case with a warning.
template <class Records, class NameOf>
int find_by_name(const Records& list, const std::string& name, NameOf name_of) {
    // The exact pass runs over the whole list first, so an exact match always wins over an earlier
    // entry that only differs in case.
    for (size_t i = 0; i < list.size(); i++)
        if (name_of(list[i]) == name) return int(i);
    for (size_t i = 0; i < list.size(); i++)
        if (strcasecmp(name_of(list[i]).c_str(), name.c_str()) == 0) {
            con_printf("Warning: case mismatch on '%.900s'\n", name.c_str());
            return int(i);
        }
    return -1;
}

// Builds the full level chain from the base picture, honouring the [mip_max_alpha] flag in the
// info, then uploads it.
GLuint upload(const Picture& base, const std::string& name, const std::string& info, unsigned long& memory) {
    std::vector<uint8_t> chain =
        build_mip_chain(base.pixels.data(), base.width, base.height, base.channels, image_info_has(info, "[mip_max_alpha]"));
    return upload_chain(chain.data(), base.width, base.height, base.channels, name, info, memory);
}

// Reads and uploads one texture file; 0 on failure.
GLuint read_texture(const std::string& name, bool reduce, TextureRecord& rec) {
    std::string bytes;
    // A missing file is reported only in verbose mode; the caller sees 0 either way.
    if (!read_data(name, bytes)) {
        if (render_settings().verbose) con_printf("Can't open texture \"%.900s\"\n", name.c_str());
        return 0;
    }
    ImageFormat fmt = image_format_of(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    // Animations take their own upload path and skip conversion, custom levels, resampling and
    // reduction.
    if (fmt == IMAGE_ANIM) return upload_animation(name, bytes, rec.memory);
    Image img;
    if (!load_image(name.c_str(), img)) return 0;
    // Pictures with 2 or 4 channels become RGBA, all others RGB.
    Image rgb = image_to_rgb8(img, img.channels == 2 || img.channels == 4 ? 4 : 3);
    Picture p;
    p.width = rgb.width, p.height = rgb.height, p.channels = rgb.channels;
    p.pixels = std::move(rgb.pixels);
    rec.info = img.info;
    if (image_info_has(img.info, "[mip_custom]")) {
        int base_height = 0;
        std::vector<uint8_t> chain;
        // When the rows add up, as for a 4x7 picture holding 4 + 2 + 1 rows, base_height becomes 4
        // and the given levels are uploaded as they are.
        if (custom_mip_chain(p, base_height, chain))
            return upload_chain(chain.data(), p.width, base_height, p.channels, name, img.info, rec.memory);
        // Without its levels the picture is taken whole, with a chain built here.
        con_printf("Warning: Invalid height for custom MIP map in '%.950s'\n", name.c_str());
    }
    // Checked before resampling so a picture whose power-of-two size would exceed the decoder
    // limits is refused rather than grown.
    if (!resampled_size_allowed(p)) {
        con_printf("Texture too large for a power of 2: '%.900s'\n", name.c_str());
        return 0;
    }
    if (resample_power_of_two(p)) con_printf("Warning: Non power of 2 texture '%.950s'\n", name.c_str());
    // Reduction applies only to names without the '!' prefix.
    int steps = reduce ? reduction_steps(p.width, p.height, render_settings().model_texture_reduction) : 0;
    if (steps > 0) {
        int ow = p.width, oh = p.height;
        halve_picture(p, steps);
        con_printf("%.64s reduced to %dx%d (originally %dx%d)\n", name.c_str(), p.width, p.height, ow, oh);
    }
    return upload(p, name, img.info, rec.memory);
}

}  // namespace

// The chain holds every level back to back, each half the previous size with sides clamped to 1,
// down to 1x1; a 4x2 RGBA chain is 32 + 8 + 4 = 44 bytes.
GLuint upload_chain(const uint8_t* chain, int width, int height, int channels, const std::string& name,
                    const std::string& info, unsigned long& memory) {
    GLuint id = 0;
    // Rows are tightly packed, so a 3-channel level with an odd width must not be read with padded
    // rows.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    frame_stats().texture_changes++;
    bool rs = ends_with_tag(name, "-repeat.") || ends_with_tag(name, "-hrepeat.");
    bool rt = ends_with_tag(name, "-repeat.") || ends_with_tag(name, "-vrepeat.");
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, rs ? GL_REPEAT : GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, rt ? GL_REPEAT : GL_CLAMP);
    // Errors left over from the GL_CLAMP settings are drained so the check below sees only whether
    // GL_CLAMP_TO_EDGE was refused.
    while (glGetError() != GL_NO_ERROR) {
    }
    if (!rs) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    if (!rt) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    bool refused = glGetError() != GL_NO_ERROR;
    bool single = width == 1 && height == 1;
    // When edge clamping was refused, nearest filtering is used; a 1x1 texture gets a filter with
    // no mipmap lookup.
    GLint min = refused ? (single ? GL_NEAREST : GL_NEAREST_MIPMAP_NEAREST) : (single ? GL_LINEAR : GL_LINEAR_MIPMAP_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Compression is asked for by a [compress] info tag or setting value 2, and used only on GL
    // major version 2 or later.
    bool asked = image_info_has(info, "[compress]") || render_settings().texture_compress == 2;
    bool compress = asked && gl_caps().major >= 2;
    GLenum format = channels == 4 ? GL_RGBA : GL_RGB;
    GLint internal = compress ? (channels == 4 ? GL_COMPRESSED_RGBA : GL_COMPRESSED_RGB) : GLint(format);
    int w = width, h = height, level = 0;
    size_t at = 0;
    for (;;) {
        glTexImage2D(GL_TEXTURE_2D, level, internal, w, h, 0, format, GL_UNSIGNED_BYTE, chain + at);
        size_t bytes = size_t(w) * size_t(h) * size_t(channels);
        GLint stored = 0;
        if (compress) glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &stored);
        // Memory counts the driver's compressed size when it reports one, else the raw level size;
        // the read offset always advances by the raw size because the chain itself is
        // uncompressed.
        memory += stored > 0 ? size_t(stored) : bytes;
        at += bytes;
        // A non-square chain keeps halving until both sides reach 1: 8x2 gives 8x2, 4x1, 2x1, 1x1.
        if (w == 1 && h == 1) break;
        w = std::max(1, w / 2), h = std::max(1, h / 2), level++;
    }
    if (channels == 4) g_alpha_ids.push_back(id);
    return id;
}

// Only the GL texture and its alpha entry go; any cache record and the memory counter are left as
// they are.
void delete_texture_id(unsigned id) {
    if (!id) return;
    g_alpha_ids.erase(std::remove(g_alpha_ids.begin(), g_alpha_ids.end(), id), g_alpha_ids.end());
    GLuint gl_id = id;
    glDeleteTextures(1, &gl_id);
}

bool read_data(const std::string& name, std::string& bytes) { return read_whole_data_file(name, bytes); }

// A hit restamps the record with the current generation so the next delete_unused_graphics keeps
// it.
unsigned find_texture(const char* name) {
    int i = find_by_name(g_textures, name ? name : "", [](const TextureRecord& r) -> const std::string& { return r.name; });
    if (i < 0) return 0;
    g_textures[size_t(i)].generation = g_generation;
    return g_textures[size_t(i)].id;
}

namespace {

// Alias files may name further alias files; past this many the chain ends
// in the placeholder.
constexpr int MAX_LINK_DEPTH = 16;
const char* const PLACEHOLDER = "@colors/white.png";

// A leading '!' turns off reduction and is not part of the cached name.
unsigned load_texture_linked(const char* raw, int depth) {
    if (!raw || !*raw) return 0;
    bool reduce = raw[0] != '!';
    std::string name = reduce ? raw : raw + 1;
    for (const auto& a : g_aliases)
        if (a.first == name) name = a.second;
    if (unsigned id = find_texture(name.c_str())) return id;
    // The name check comes after the alias and cache lookups, so only names that would be read
    // from disk are checked.
    if (!safe_data_name(name)) {
        con_printf("Refused texture name '%.900s'\n", name.c_str());
        return 0;
    }
    std::string bytes;
    if (read_data(name, bytes) && image_format_of(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) == IMAGE_LINK) {
        size_t token = bytes.find("LINK");
        // The target is the text after the first "LINK", at most 1023 characters, trimmed of
        // spaces, tabs and line ends.
        std::string target = bytes.substr(token + 4, 1023);
        size_t a = target.find_first_not_of(" \t\r\n"), b = target.find_last_not_of(" \t\r\n");
        target = a == std::string::npos ? "" : target.substr(a, b - a + 1);
        size_t alias = g_aliases.size();
        // The alias points at the placeholder while the target loads, so a link that leads back to
        // this name resolves to the placeholder instead of recursing again.
        g_aliases.emplace_back(name, PLACEHOLDER);
        if (target.empty() || target == name) return 0;
        // With link0 through link20, link16 is met at depth 16: it logs the message and loads the
        // placeholder instead of following link17.
        if (depth >= MAX_LINK_DEPTH) {
            con_printf("Too many links to texture '%.900s'\n", name.c_str());
            return name == PLACEHOLDER ? 0 : load_texture_linked(PLACEHOLDER, depth + 1);
        }
        unsigned id = load_texture_linked(target.c_str(), depth + 1);
        // Once the target has been followed the alias is pointed at it, so later loads of this
        // name go straight there.
        g_aliases[alias].second = target;
        return id;
    }
    // A record is cached only on success; failed reads are not remembered and will be tried again.
    TextureRecord rec;
    rec.name = name;
    rec.generation = g_generation;
    rec.id = read_texture(name, reduce, rec);
    if (!rec.id) return 0;
    g_texture_memory += rec.memory;
    g_textures.push_back(rec);
    return rec.id;
}

}  // namespace

unsigned load_texture(const char* raw) { return load_texture_linked(raw, 0); }

unsigned long texture_memory_used() { return g_texture_memory; }

// Linear scan of the cache; an id that is not cached gives an empty string.
std::string texture_info(unsigned id) {
    for (const TextureRecord& r : g_textures)
        if (r.id == id) return r.info;
    return {};
}

bool texture_has_alpha(unsigned id) {
    return std::find(g_alpha_ids.begin(), g_alpha_ids.end(), id) != g_alpha_ids.end();
}

void advance_load_generation() { g_generation++; }

namespace {
void delete_textures(bool all) {
    // Walks backwards so erasing an entry never skips the one after it.
    for (size_t i = g_textures.size(); i-- > 0;) {
        TextureRecord& r = g_textures[i];
        if (!all && (r.generation == 0 || r.generation == g_generation)) continue;
        if (render_settings().verbose) zumi_log("deleting tid %u (%.900s)\n", r.id, r.name.c_str());
        g_alpha_ids.erase(std::remove(g_alpha_ids.begin(), g_alpha_ids.end(), r.id), g_alpha_ids.end());
        forget_animation(r.id);
        glDeleteTextures(1, &r.id);
        g_texture_memory -= std::min(g_texture_memory, r.memory);
        g_textures.erase(g_textures.begin() + long(i));
    }
}
void delete_models(bool all) {
    for (size_t i = g_models.size(); i-- > 0;) {
        // Same keep rule as textures: generation 0 or the current generation survives unless all
        // is set.
        if (!all && (g_models[i].generation == 0 || g_models[i].generation == g_generation)) continue;
        if (render_settings().verbose) zumi_log("deleting model %.900s\n", g_models[i].model->name.c_str());
        delete_model_lists(*g_models[i].model);
        g_models.erase(g_models.begin() + long(i));
    }
}
}  // namespace

void delete_unused_graphics() {
    delete_textures(false);
    delete_models(false);
}

// Clearing the aliases and the failed-model set as well means every name is looked up afresh
// afterwards.
void delete_all_graphics() {
    free_frame_pacing();
    delete_number_plates();
    delete_textures(true);
    delete_models(true);
    g_aliases.clear();
    g_failed_models.clear();
}

const ModelData* load_model(const char* raw) {
    if (!raw || !*raw) return nullptr;
    std::string name = raw;
    int i = find_by_name(g_models, name, [](const ModelRecord& r) -> const std::string& { return r.model->name; });
    if (i >= 0) {
        g_models[size_t(i)].generation = g_generation;
        return g_models[size_t(i)].model.get();
    }
    // A name that failed before returns null at once, without a warning.
    if (g_failed_models.count(name)) return nullptr;
    std::string text;
    std::unique_ptr<ModelData> m;
    if (safe_data_name(name) && read_data(name, text)) m = parse_model(text.data(), text.size(), name);
    if (!m) {
        con_printf("Warning: Can't load %.900s\n", name.c_str());
        g_failed_models.insert(name);
        return nullptr;
    }
    // For names starting with '@', each file index entry that model_level_number maps to this
    // model is read and added as a level of detail under that number.
    if (name[0] == '@') {
        for (int e = 0; e < file_index_size(); e++) {
            const FileIndexEntry* entry = file_index_entry(e);
            int number = entry ? model_level_number(name, entry->name) : -1;
            if (number < 0) continue;
            std::string level_name = "@" + entry->name;
            // A trailing ".gz" is dropped from the index name before the level is read.
            if (level_name.size() > 3 && level_name.compare(level_name.size() - 3, 3, ".gz") == 0)
                level_name.resize(level_name.size() - 3);
            std::string level_text;
            if (!read_data(level_name, level_text)) continue;
            auto level = parse_model(level_text.data(), level_text.size(), level_name);
            if (level) add_model_level(*m, std::move(level), number);
        }
    }
    g_models.push_back({std::move(m), g_generation});
    return g_models.back().model.get();
}
