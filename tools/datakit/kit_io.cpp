// The kit's generator, noise, picture encoders and the quiet tree writer.
#include "tools/datakit/datakit_local.h"

#include "common/common.h"

#include "image/image.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace datakit {

// Each call advances the state by a fixed step and scrambles the sum with xor-shifts and
// multiplies, so a given starting state always yields the same sequence.
uint64_t Rng::next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Keeps the top 53 bits of next() and scales them by 2^-53, giving an even spread over [0, 1) that
// never reaches 1.
double Rng::uniform() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }

namespace {

// Mixes the seed and both coordinates into one 32-bit value; the same three inputs always give the
// same hash, which is what makes the noise repeatable.
uint32_t hash3(int32_t x, int32_t y, uint32_t seed) {
    uint32_t h = seed * 0x27D4EB2Du ^ uint32_t(x) * 0x85EBCA6Bu ^ uint32_t(y) * 0xC2B2AE35u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

// With a positive period, coordinates wrap into 0..period-1, negatives included: x = -1 with
// period 4 gives (-1 % 4 + 4) % 4 = 3. The low 24 bits of the hash are then scaled to roughly
// -1..1.
double lattice(int32_t x, int32_t y, uint32_t seed, int period) {
    if (period > 0) {
        x = ((x % period) + period) % period;
        y = ((y % period) + period) % period;
    }
    return double(hash3(x, y, seed) & 0xFFFFFF) / double(0x7FFFFF) - 1.0;
}

// Quintic ease: fade(0) = 0 and fade(1) = 1, with flat slope and curvature at both ends, so
// neighbouring cells meet without creases.
double fade(double t) { return t * t * t * (t * (t * 6 - 15) + 10); }

}  // namespace

// The four lattice values around the point are blended with faded weights: for x = 2.5 and cell =
// 1 the corners are i = 2 and 3, weighted by fade(0.5) = 0.5. A positive period repeats the
// pattern every period * cell units.
double value_noise(double x, double y, double cell, uint32_t seed, int period) {
    double u = x / cell, v = y / cell;
    double fu = std::floor(u), fv = std::floor(v);
    int32_t i = int32_t(fu), j = int32_t(fv);
    double a = fade(u - fu), b = fade(v - fv);
    double n00 = lattice(i, j, seed, period), n10 = lattice(i + 1, j, seed, period);
    double n01 = lattice(i, j + 1, seed, period), n11 = lattice(i + 1, j + 1, seed, period);
    double top = n00 + (n10 - n00) * a, bottom = n01 + (n11 - n01) * a;
    return top + (bottom - top) * b;
}

// Each octave halves the amplitude and the cell size and doubles the period, so period * cell
// stays fixed and every octave tiles at the same distance. Dividing by the summed amplitudes keeps
// the result in one octave's range, so at least one octave is needed.
double fractal_noise(double x, double y, double cell, int octaves, uint32_t seed, int period) {
    double sum = 0, amp = 1, norm = 0;
    for (int o = 0; o < octaves; ++o) {
        sum += amp * value_noise(x, y, cell, seed + uint32_t(o) * 101u, period);
        norm += amp;
        amp *= 0.5;
        cell *= 0.5;
        period *= 2;
    }
    return sum / norm;
}

// ---------------------------------------------------------------------------
// Pictures go through the image module's writers.

Picture fit_model_texture_detail(Picture p) {
    // While both sides are at least 256, halves them with a 2 x 2 box average that truncates (sum
    // >> 2): 1024 x 512 becomes 512 x 256, then 256 x 128, and stops there. An odd side drops its
    // last row or column.
    while (p.width >= 256 && p.height >= 256) {
        Picture half(p.width / 2, p.height / 2, p.channels);
        for (int y = 0; y < half.height; ++y)
            for (int x = 0; x < half.width; ++x)
                for (int c = 0; c < p.channels; ++c) {
                    int sum = p.at(2 * x, 2 * y)[c] + p.at(2 * x + 1, 2 * y)[c] + p.at(2 * x, 2 * y + 1)[c] +
                              p.at(2 * x + 1, 2 * y + 1)[c];
                    half.at(x, y)[c] = uint8_t(sum >> 2);
                }
        p = std::move(half);
    }
    return p;
}

std::string png_file(const Picture& p) {
    std::string out;
    encode_png(p.pixels.data(), p.width, p.height, p.channels, 8, out);
    return out;
}

std::string pnm_file(const Picture& p) {
    std::string out;
    encode_pnm(p.pixels.data(), p.width, p.height, p.channels, out);
    return out;
}

// ---------------------------------------------------------------------------

int write_tree(const FileTree& tree, const std::string& root) {
    namespace fs = std::filesystem;
    int written = 0;
    // Files whose bytes already match are skipped and not counted, so the result is the number of
    // files actually changed.
    for (const auto& [name, bytes] : tree) {
        fs::path path = fs::path(root) / name;
        {
            std::ifstream in(path, std::ios::binary);
            if (in) {
                std::ostringstream old;
                old << in.rdbuf();
                if (old.str() == bytes) continue;
            }
        }
        std::error_code ec;
        // The error code is not read; if the folder can't be made, the write below fails and
        // reports it.
        fs::create_directories(path.parent_path(), ec);
        // Write beside the target and rename, so a reader never sees half a file.
        fs::path temp = path;
        temp += ".tmp";
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), std::streamsize(bytes.size()));
            if (!out) {
                con_printf("datakit: can't write '%s'\n", temp.c_str());
                // The first failure ends the run with -1; files written before it stay, and later
                // entries are not tried.
                return -1;
            }
        }
        fs::rename(temp, path, ec);
        if (ec) {
            con_printf("datakit: can't rename '%s': %s\n", temp.c_str(), ec.message().c_str());
            return -1;
        }
        ++written;
    }
    return written;
}

// Every adder fills the one tree that write_tree then stores; a name set by two adders keeps the
// later adder's bytes.
FileTree build_data_tree() {
    FileTree tree;
    add_shared_pictures(tree);
    add_part_shapes(tree);
    add_bike_models(tree);
    add_bike_pictures(tree);
    add_track_veviredoze(tree);
    add_engine_sounds(tree);
    add_series(tree);
    add_hud_pictures(tree);
    add_fonts(tree);
    add_animations(tree);
    add_trackside_objects(tree);
    add_tower_board(tree);
    return tree;
}

}  // namespace datakit
