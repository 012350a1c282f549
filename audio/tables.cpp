// Sound tables: the two built-in tables by formula, the table file reader and
// the run-wide lists of loaded tables and recordings.
#include <cmath>
#include <cstring>

#include "audio/audio_local.h"
#include "files/files.h"

namespace {

constexpr float PI_F = 3.14159265358979f;
// Each built-in recording has this many samples; the cycle formula is read at i / 1023, so the
// first sample is at t = 0 and the last at t = 1.
constexpr int BUILTIN_SAMPLES = 1024;

// Run-wide: loaded tables (searched by name) and recordings (by file name).
struct SoundLists {
    // Recordings are shared_ptr because each table also keeps every recording its cells point at
    // in its owned list, so one recording can be held by the run list and by several tables at
    // once.
    std::vector<std::unique_ptr<SoundTable>> tables;
    std::vector<std::shared_ptr<Recording>> recordings;
};
// A function-local static, built on first use and kept for the run.
SoundLists& lists() {
    static SoundLists l;
    return l;
}

// One row at 0 rpm, loads 0 and 1; the load-0 cell is the full-load cell × 0.25.
void fill_builtin_table(SoundTable& t, const char* name, float (*full_load)(float t)) {
    // Both recordings end up in t.owned, and the cells keep only raw pointers from get(), which
    // stay valid while the table holds them.
    auto full = std::make_shared<Recording>();
    auto quiet = std::make_shared<Recording>();
    full->name = std::string(name) + " (load 1)";
    quiet->name = std::string(name) + " (load 0)";
    for (int i = 0; i < BUILTIN_SAMPLES; i++) {
        // i / 1023 spans 0 .. 1 inclusive over the 1024 samples; for example, i = 512 gives t ≈
        // 0.5005.
        float s = full_load(float(i) / 1023.0f);
        full->samples.push_back(s);
        quiet->samples.push_back(s * 0.25f);
    }
    t.name = name;
    t.rows = 1;
    t.columns = 2;
    t.row_speed = {0};
    t.column_load = {0, 1};
    // The order quiet, full matches column_load {0, 1}, so column 0 is load 0.
    t.owned = {quiet, full};
    t.cells.resize(2);
    // Cells are row-major: cell (0, 0) is the quiet recording at load 0 and cell (0, 1) the
    // full-load one, each counted as one cycle.
    t.cells[0] = {quiet.get(), 1, {}, 0, 0};
    t.cells[1] = {full.get(), 1, {}, 0, 1};
}

// Amplitude falls linearly from 1 at t = 0 to 0 at t = 0.25, over one sine period; the rest of the
// cycle is silent. For example, t = 0.0625 gives 0.75 × sin(π/2) = 0.75.
float two_stroke_cycle(float t) { return t < 0.25f ? (1 - 4 * t) * std::sin(8 * PI_F * t) : 0.0f; }

float four_stroke_cycle(float t) {
    // The base term is a rectified sine shifted down, spanning -0.25 .. 0.25; the first quarter
    // adds a decaying burst of two sine periods.
    float s = 0.5f * (std::fabs(std::sin(3 * PI_F * t + 0.5246f)) - 0.5f);
    if (t < 0.25f) s += (1 - 4 * t) * std::sin(16 * PI_F * t);
    return s;
}

// A built-in set: torques -torque .. +torque map to loads 0 .. 1; every tap
// has the same gain.
EngineSoundParams builtin_params(const SoundTable& table, float firings_per_rev, float torque,
                                 const int (&delays)[PIPE_TAPS], float gain) {
    EngineSoundParams p;
    p.table = &table;
    p.firings_per_rev = firings_per_rev;
    // The torque range is symmetric about zero: ±2.5 for the four-stroke set and ±3.5 for the
    // two-stroke set.
    p.low_torque = -torque;
    p.high_torque = torque;
    // Every built-in set shares this minimum rpm.
    p.min_rpm = 1000;
    for (int i = 0; i < PIPE_TAPS; i++) p.taps[size_t(i)] = {delays[i], gain};
    return p;
}

// Walks a table text in order: the header, then the cells row by row, each cell resolving its
// recording through recording(). It fills t in place, and on any failure it prints and returns
// false with t half filled, so the caller must drop t. It holds references, so it must not outlive
// the name, the reader or the table.
struct TableReader {
    const std::string& table_name;
    const SoundFileReader& read;
    bool share;
    SoundTable& t;
    DataFile* f;

    // Every failure path ends here, so the last console line always names the table.
    bool fail_table() {
        con_printf("Error reading '%.512s'\n", table_name.c_str());
        return false;
    }
    // Prints two lines: the cell with the recording name, then the table line from fail_table.
    bool fail_cell(int r, int c, const char* recording) {
        con_printf("(%d, %d) Error reading '%.512s'\n", r, c, recording);
        return fail_table();
    }

    // The header is "SOUNDTABLE rows columns", then one speed key per row and one load key per
    // column. The leading space in the format skips whitespace. Zero or negative sizes are
    // refused, as are sizes over MAX_TABLE_SIDE.
    bool read_header() {
        int rows = 0, columns = 0;
        if (scan_data_file(f, " SOUNDTABLE %d %d", &rows, &columns) != 2) return false;
        if (rows < 1 || rows > MAX_TABLE_SIDE || columns < 1 || columns > MAX_TABLE_SIDE) return false;
        t.rows = rows;
        t.columns = columns;
        // Keys are appended to the table's lists. A key that is missing or non-finite (nan, inf)
        // fails the header.
        auto read_keys = [this](int n, std::vector<float>& keys) {
            for (int i = 0; i < n; i++) {
                float v = 0;
                if (scan_data_file(f, "%f", &v) != 1 || !std::isfinite(v)) return false;
                keys.push_back(v);
            }
            return true;
        };
        return read_keys(rows, t.row_speed) && read_keys(columns, t.column_load);
    }

    // The recording from the run's list, else from its file: raw signed
    // 16-bit little-endian samples, a final odd byte ignored.
    const Recording* recording(const std::string& name) {
        // A name this table already holds is reused without another read, so two cells naming one
        // file point at one recording.
        for (const auto& r : t.owned)
            if (r->name == name) return r.get();
        if (share)
            for (const auto& r : lists().recordings)
                if (r->name == name) {
                    t.owned.push_back(r);
                    return r.get();
                }
        std::string bytes;
        // The cap is one byte more than a full recording, so a trailing odd byte still fits. A
        // file of (MAX_RECORDING_SAMPLES + 1) × 2 bytes exceeds the cap and fails.
        if (read(name, size_t(MAX_RECORDING_SAMPLES) * 2 + 1, bytes) != FileRead::OK) return nullptr;
        size_t n = bytes.size() / 2;
        // A one-byte file gives zero samples and fails the cell.
        if (n == 0) return nullptr;
        auto rec = std::make_shared<Recording>();
        rec->name = name;
        rec->samples.resize(n);
        for (size_t i = 0; i < n; i++) {
            auto lo = uint8_t(bytes[2 * i]), hi = uint8_t(bytes[2 * i + 1]);
            // Assembled little-endian and scaled by 1/32768: bytes 0x00 0x40 give 16384 → 0.5, and
            // bytes 0x00 0x80 give -32768 → -1.0.
            rec->samples[i] = float(int16_t(uint16_t(lo | hi << 8))) / 32768.0f;
        }
        // The recording goes into the run list only when sharing. That happens before the cell is
        // checked, so it stays listed even if this table is then dropped.
        if (share) lists().recordings.push_back(rec);
        t.owned.push_back(rec);
        return rec.get();
    }

    // A cell is written as remap integers ended by -1, then a cycle count and a recording name.
    // Speed and load are copied from the row and column keys.
    bool read_cell(int r, int c) {
        // Row-major index: in a 2 × 2 table, cell (1, 0) is cells[2].
        SoundCell& cell = t.cells[size_t(r * t.columns + c)];
        cell.speed = t.row_speed[size_t(r)];
        cell.load = t.column_load[size_t(c)];
        std::vector<int> remap;
        for (;;) {
            int v = 0;
            // Fails on a non-number, or on any non-terminator once MAX_REMAP entries are held, so
            // the list never grows past MAX_REMAP.
            if (scan_data_file(f, "%d", &v) != 1 || (v != -1 && int(remap.size()) == MAX_REMAP)) {
                con_printf("(%d, %d) Bad remap entry\n", r, c);
                return fail_table();
            }
            if (v == -1) break;
            remap.push_back(v);
        }
        float cycles = 0;
        char name[1024] = {};
        // The name is at most 1023 characters. When the scan fails the name stays empty, so the
        // message reads "Error reading ''".
        if (scan_data_file(f, " %f %1023s", &cycles, name) != 2) return fail_cell(r, c, name);
        const Recording* rec = recording(name);
        // The integer part counts the cycles: 1 .. the sample count.
        if (!rec || !(cycles >= 1) || !(double(cycles) < double(rec->samples.size()) + 1)) return fail_cell(r, c, name);
        cell.recording = rec;
        cell.cycles = int(cycles);
        // Wraps each entry into 0 .. cycles - 1, even when negative: with 4 cycles, -3 gives ((-3
        // % 4) + 4) % 4 = 1, and 9 gives 1.
        for (int& v : remap) v = ((v % cell.cycles) + cell.cycles) % cell.cycles;
        cell.remap = std::move(remap);
        return true;
    }

    bool read_table() {
        // Only a header failure prints here; a failing cell has already printed its own lines.
        if (!read_header()) return fail_table();
        // The cells must be sized before read_cell indexes into them.
        t.cells.resize(size_t(t.rows * t.columns));
        for (int r = 0; r < t.rows; r++)
            for (int c = 0; c < t.columns; c++)
                if (!read_cell(r, c)) return false;
        return true;
    }
};

}  // namespace

// Built once, on the first call, through a static local initializer.
const BuiltinSounds& builtin_sounds() {
    static const BuiltinSounds b = [] {
        BuiltinSounds s;
        fill_builtin_table(s.two_stroke, "default_two_stroke", two_stroke_cycle);
        fill_builtin_table(s.four_stroke, "default_four_stroke", four_stroke_cycle);
        static const int four_delays[PIPE_TAPS] = {386, 382, 377, 373, 368, 363, 359, 354,
                                                   349, 345, 340, 335, 330, 325, 320, 315};
        static const int two_delays[PIPE_TAPS] = {135, 133, 132, 130, 129, 127, 126, 124,
                                                  123, 121, 120, 118, 116, 115, 113, 112};
        // The four-stroke set fires every other revolution (0.5 per revolution); the two-stroke
        // set fires every revolution.
        s.params[size_t(EngineKind::FOUR_STROKE)] = builtin_params(s.four_stroke, 0.5f, 2.5f, four_delays, -0.053125f);
        const EngineSoundParams two = builtin_params(s.two_stroke, 1.0f, 3.5f, two_delays, -0.046875f);
        s.params[size_t(EngineKind::TWO_STROKE)] = two;
        // CLASS_50 copies the two-stroke set but reaches full load at torque 1.5 instead of 3.5;
        // low torque stays at -3.5.
        EngineSoundParams& fifty = s.params[size_t(EngineKind::CLASS_50)];
        fifty = two;
        fifty.high_torque = 1.5f;
        return s;
    }();
    return b;
}

// Only "@" data names are opened; any other name returns MISSING without touching the file system.
FileRead read_data_sound_file(const std::string& name, size_t cap, std::string& bytes) {
    bytes.clear();
    if (name.empty() || name[0] != '@') return FileRead::MISSING;
    DataFile* f = open_data_file(name.c_str(), "rb");
    if (!f) return FileRead::MISSING;
    // Reads in 64 KiB blocks and stops once more than cap bytes are held, so at most cap plus one
    // block is ever buffered.
    char block[65536];
    int n;
    while (bytes.size() <= cap && (n = read_data_bytes(f, block, int(sizeof block))) > 0) bytes.append(block, size_t(n));
    close_data_file(f);
    // An over-long file leaves bytes empty, so callers never see a cut file. For example, a
    // 100-byte file read with cap 99 gives TOO_LONG and no bytes.
    if (bytes.size() > cap) {
        bytes.clear();
        return FileRead::TOO_LONG;
    }
    return FileRead::OK;
}

// Parses text through an in-memory data file. The table is returned only if the header and every
// cell read; otherwise the result is nullptr, with the messages already on the console.
std::unique_ptr<SoundTable> parse_sound_table(const std::string& name, const std::string& text,
                                              const SoundFileReader& read, bool share) {
    auto t = std::make_unique<SoundTable>();
    t->name = name;
    DataFile* f = open_memory_data_file(text.data(), text.size());
    TableReader reader{name, read, share, *t, f};
    bool ok = f && reader.read_table();
    close_data_file(f);
    if (!ok) return nullptr;
    return t;
}

// Looks first among the two built-ins by name, then among tables loaded this run, and only then
// reads and parses the file. Parsed tables are kept, so a second lookup reads nothing. A failed
// parse is not kept, so a later lookup reads the file again.
const SoundTable* find_sound_table(const std::string& name, const SoundFileReader& read) {
    for (const SoundTable* b : {&builtin_sounds().two_stroke, &builtin_sounds().four_stroke})
        if (b->name == name) return b;
    for (const auto& t : lists().tables)
        if (t->name == name) return t.get();
    std::string text;
    // A read failure prints one line here; parse failures are printed by the reader.
    if (read(name, MAX_TABLE_FILE, text) != FileRead::OK) {
        con_printf("Error reading '%.512s'\n", name.c_str());
        return nullptr;
    }
    std::unique_ptr<SoundTable> t = parse_sound_table(name, text, read);
    if (!t) return nullptr;
    lists().tables.push_back(std::move(t));
    // The pointer stays valid until clear_sound_tables.
    return lists().tables.back().get();
}

// Afterwards every pointer find_sound_table returned for a loaded table dangles; the two built-ins
// are untouched.
void clear_sound_tables() {
    lists().tables.clear();
    lists().recordings.clear();
}
