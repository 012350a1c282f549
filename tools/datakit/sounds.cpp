// Engine sounds per engine class: a sound definition file ("default125.braap"
// …) with its own pipe, and a sound table of short synthesized recordings, so
// every class has its own voice. Each cell holds four engine cycles recorded
// at its row's speed; the firing pulse rings at the class's exhaust
// resonance, and load brings more of the pulse and more roar.
#include <algorithm>
#include <cmath>

#include "tools/datakit/datakit_local.h"

namespace datakit {

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr int RATE = 44100;
constexpr int CYCLES = 4;

struct EngineClass {
    const char* name;          // the engine class text
    bool four_stroke;
    const char* pipe;          // the "pipe" line's values
    double rows[3];            // rpm of the table rows
    double resonance;          // Hz of the exhaust ring at the middle row
    double decay;              // seconds for the ring to fall by e
    uint64_t seed;
};

const EngineClass CLASSES[] = {
    {"50", false, "1.2 0.2 -0.7 0 15", {3000, 8000, 13000}, 2600, 0.0012, 50},
    {"125", false, "1.75 0.3 -0.75 0 15", {2000, 6500, 11500}, 1900, 0.0016, 125},
    {"250", false, "2.1 0.35 -0.75 0 15", {1800, 5500, 9500}, 1400, 0.0020, 250},
    {"250f", true, "5 0.91820717 -0.85 0 15", {2000, 6500, 12500}, 700, 0.0040, 2500},
    {"450f", true, "5.5 0.9 -0.85 0 15", {1500, 5000, 10000}, 520, 0.0050, 4500},
};

// One cell's recording: four cycles at the row's speed, raw signed 16-bit
// little-endian samples.
std::string cell_recording(const EngineClass& c, int row, double load) {
    const double rpm = c.rows[row];
    const double firings_per_second = (c.four_stroke ? 0.5 : 1.0) * rpm / 60;
    const int per_cycle = std::max(64, int(std::lround(RATE / firings_per_second)));
    // Higher revs ring a little higher.
    const double resonance = c.resonance * (0.85 + 0.15 * rpm / c.rows[1]);
    Rng rng(c.seed * 1000 + uint64_t(row) * 10 + uint64_t(load * 5));
    std::vector<double> s(size_t(per_cycle) * CYCLES, 0.0);
    for (int k = 0; k < CYCLES; k++) {
        const double strength = (0.35 + 0.65 * load) * rng.range(0.88, 1.0);
        const double roar = 0.04 + 0.14 * load;
        for (int i = 0; i < per_cycle; i++) {
            double t = double(i) / RATE;
            double ring = std::exp(-t / (2 * c.decay)) * std::sin(2 * PI * resonance * t);
            // The body of the cycle: the pulse's low half and, for a
            // four-stroke, the second revolution's softer exhaust.
            double phase = double(i) / per_cycle;
            double body = 0.6 * std::exp(-phase * 4) * std::sin(2 * PI * phase * (c.four_stroke ? 2 : 1));
            double noise = roar * std::exp(-phase * 3) * rng.range(-1, 1);
            s[size_t(k * per_cycle + i)] = strength * (ring + body) + noise;
        }
    }
    double peak = 0;
    for (double v : s) peak = std::max(peak, std::fabs(v));
    const double scale = (0.4 + 0.6 * load) / std::max(peak, 1e-9);
    std::string out;
    for (double v : s) {
        auto q = int16_t(std::lround(std::clamp(v * scale, -1.0, 1.0) * 32000));
        out.push_back(char(uint16_t(q) & 0xff));
        out.push_back(char(uint16_t(q) >> 8));
    }
    return out;
}

}  // namespace

void add_engine_sounds(FileTree& tree) {
    for (const EngineClass& c : CLASSES) {
        std::string base = std::string("sounds/class") + c.name;
        std::string table = string_printf("SOUNDTABLE 3 2\n%.0f %.0f %.0f\n0 1\n", c.rows[0], c.rows[1], c.rows[2]);
        for (int r = 0; r < 3; r++)
            for (int l = 0; l < 2; l++) {
                std::string rec = string_printf("%s_%d_%d.raw", base.c_str(), r, l);
                tree[rec] = cell_recording(c, r, l);
                // The cycles in a fixed uneven order, as a real engine never
                // fires twice alike.
                table += string_printf("0 2 1 3 2 0 3 1 -1 %d @%s\n", CYCLES, rec.c_str());
            }
        tree[base + ".table"] = table;
        tree[std::string("default") + c.name + ".braap"] =
            string_printf("# Engine sound of the \"%s\" class\npipe %s\nminrpm 1000\nsoundtable @%s.table\n", c.name, c.pipe,
                base.c_str());
    }
}

}  // namespace datakit
