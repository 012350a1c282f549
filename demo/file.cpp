// Demo files: writing the header, rider blocks and chunks; reading them back
// (versions 4 to 6), walking the chunk chain both ways.
#include "demo/demo.h"

#include "files/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

// Largest payload of each kind: every rider's whole history in one states
// chunk; texts and packets far below it.
constexpr int64_t MAX_STATES_PAYLOAD = int64_t(MAX_DEMO_RIDERS) * HISTORY_LENGTH * STATE_ENTRY_BYTES;
constexpr int64_t MAX_OTHER_PAYLOAD = 1 << 20;
constexpr int HEADER_LINE_CAP = 1024;

// "@" names: the home folder for writing; reading looks through every search
// folder, the home folder first.
std::string writable_path(const std::string& name) {
    if (name.empty() || name[0] != '@') return name;
    if (!data_name_allowed(name.c_str(), "demo")) return "";
    std::string home = home_folder();
    return home.empty() ? "" : home + name.substr(1);
}

std::string readable_path(const std::string& name) {
    if (name.empty() || name[0] != '@') return name;
    if (!data_name_allowed(name.c_str(), "demo")) return "";
    for (int i = 0; const char* folder = search_folder(i); i++) {
        std::string p = std::string(folder) + name.substr(1);
        struct stat st;
        if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return p;
    }
    return "";
}

void put_i32(uint8_t* p, int32_t v) {
    uint32_t u = uint32_t(v);
    for (int i = 0; i < 4; i++) p[i] = uint8_t(u >> (8 * i));
}
int32_t get_i32(const uint8_t* p) {
    uint32_t u = 0;
    for (int i = 0; i < 4; i++) u |= uint32_t(p[i]) << (8 * i);
    return int32_t(u);
}

// A write that failed (a full disk) stops the recording: the temporary goes
// and the target keeps the demo it held.
void stop_recording(DemoWriter& w, int error) {
    con_printf("Can't write demo '%.900s': %s; recording stopped, the earlier demo is kept\n", w.name.c_str(),
               std::strerror(error ? error : EIO));
    if (w.file) std::fclose(w.file);
    w.file = nullptr;
    if (!w.temp_path.empty()) std::remove(w.temp_path.c_str());
    w.failed = true;
}

bool write_bytes(DemoWriter& w, const void* bytes, size_t n) {
    if (!w.file || w.failed) return false;
    if (n > 0 && std::fwrite(bytes, 1, n, w.file) != n) {
        stop_recording(w, errno);
        return false;
    }
    w.bytes += int64_t(n);
    return true;
}

// The bytes so far onto the disk's way: a chunk is only playable once
// flushed, and a full disk shows here first.
bool flush_demo(DemoWriter& w) {
    if (!w.file) return false;
    if (std::fflush(w.file) == 0) return true;
    stop_recording(w, errno);
    return false;
}

// "NAME.recording-XXXXXX.qzdemo" beside the target (NAME without its
// ".qzdemo"), made and opened; "" with errno set when it cannot be.
std::string open_temporary(const std::string& target, FILE*& file) {
    std::string stem = target;
    if (stem.size() > 7 && stem.compare(stem.size() - 7, 7, ".qzdemo") == 0) stem.resize(stem.size() - 7);
    std::string temp = stem + ".recording-XXXXXX.qzdemo";
    int fd = mkstemps(temp.data(), 7);
    if (fd < 0) return "";
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    file = fdopen(fd, "wb");
    if (!file) {
        int error = errno;
        close(fd);
        std::remove(temp.c_str());
        errno = error;
        return "";
    }
    return temp;
}
bool write_text(DemoWriter& w, const std::string& s) { return write_bytes(w, s.data(), s.size()); }

// Keeps a name inside one line of the header.
std::string one_line(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (c == '\n' || c == '\r' || c == '|') c = ' ';
    return out;
}

// --- reading --------------------------------------------------------------

bool read_at(const DemoSource& s, int64_t at, void* out, int64_t n) {
    if (at < 0 || n < 0 || at > s.size || n > s.size - at) return false;
    if (n == 0) return true;
    if (s.in_memory) {
        std::memcpy(out, s.memory.data() + at, size_t(n));
        return true;
    }
    return s.file && fseeko(s.file, off_t(at), SEEK_SET) == 0 && std::fread(out, 1, size_t(n), s.file) == size_t(n);
}

// One header line from `at` (without its line end); false at the end.
bool read_line(const DemoSource& s, int64_t& at, std::string& line) {
    line.clear();
    if (at >= s.size) return false;
    char buf[256];
    while (at < s.size && line.size() < HEADER_LINE_CAP) {
        int64_t n = std::min<int64_t>(sizeof buf, s.size - at);
        if (!read_at(s, at, buf, n)) return false;
        const char* nl = static_cast<const char*>(std::memchr(buf, '\n', size_t(n)));
        if (nl) {
            line.append(buf, size_t(nl - buf));
            at += (nl - buf) + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        line.append(buf, size_t(n));
        at += n;
    }
    if (line.size() > HEADER_LINE_CAP) line.resize(HEADER_LINE_CAP);
    return true;
}

std::vector<std::string> split_bar(const std::string& s) {
    std::vector<std::string> out(1);
    for (char c : s) {
        if (c == '|')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

// The first line's numbers ("QZ%d %d %d %d %d") through the data files'
// scanner, whose numbers saturate: a number past the int range reads as the
// range's end (then clamped), never as a wrapped value.
int scan_header_numbers(const std::string& line, int values[5]) {
    DataFile* f = open_memory_data_file(line.data(), line.size());
    if (!f) return 0;
    int n = scan_data_file(f, "QZ%d %d %d %d %d", &values[0], &values[1], &values[2], &values[3], &values[4]);
    close_data_file(f);
    return n;
}

int64_t payload_cap(int kind) { return kind == CHUNK_STATES ? MAX_STATES_PAYLOAD : MAX_OTHER_PAYLOAD; }

// The chunk at r.position: its header and payload size, checked against the
// bytes left and the kind's cap.
bool chunk_at(const DemoReader& r, ChunkInfo& c) {
    uint8_t head[CHUNK_HEADER_BYTES];
    if (!read_at(r.source, r.position, head, CHUNK_HEADER_BYTES)) return false;
    int64_t size = int64_t(uint32_t(get_i32(head) ^ r.previous_size));
    if (size > INT32_MAX) return false;  // negative as the file's int
    c.position = r.position;
    c.tic = get_i32(head + 4);
    c.kind = head[8];
    c.size = int(size);
    int64_t left = r.source.size - r.position - CHUNK_HEADER_BYTES;
    return size <= left && size <= payload_cap(c.kind);
}

// A header's numbers are added to tics and multiplied by gate counts, so
// they are held where those sums stay inside an int: race length and gate drop
// within 2^29 tics (48 days), laps within 65535.
void clamp_header(DemoHeader& h) {
    DemoHeader read = h;
    h.race_length_tics = std::clamp(h.race_length_tics, 0, MAX_HEADER_TICS);
    h.gate_drop_tic = std::clamp(h.gate_drop_tic, -MAX_HEADER_TICS, MAX_HEADER_TICS);
    h.laps = std::clamp(h.laps, 0, MAX_HEADER_LAPS);
    if (h.race_length_tics != read.race_length_tics || h.gate_drop_tic != read.gate_drop_tic || h.laps != read.laps)
        con_printf("Demo header: race length %d, laps %d or gate drop %d out of range; playing %d, %d and %d\n",
                   read.race_length_tics, read.laps, read.gate_drop_tic, h.race_length_tics, h.laps, h.gate_drop_tic);
}

void apply_states_chunk(DemoReader& r, const DemoPlayback& p, const ChunkInfo& c, const std::vector<uint8_t>& data) {
    int riders = int(r.header.riders.size());
    for (size_t at = 0; at + STATE_ENTRY_BYTES <= data.size(); at += STATE_ENTRY_BYTES) {
        int rider = data[at];
        int tic = get_i32(&data[at + 1]);
        if (rider >= riders || tic < 0 || tic > MAX_CHUNK_TIC) continue;  // not a rider of the header
        if (p.add_state) p.add_state(rider, &data[at + 5], int(std::clamp<int64_t>(int64_t(tic) + r.offset, 0, INT32_MAX)));
    }
    (void)c;
}

void apply_chunk(DemoReader& r, const DemoPlayback& p, const ChunkInfo& c, const std::vector<uint8_t>& data) {
    std::string text;
    if (c.kind == CHUNK_TEXT || c.kind == CHUNK_ERODE_RATE || c.kind == CHUNK_SCRIPT)
        text.assign(reinterpret_cast<const char*>(data.data()), std::min<size_t>(data.size(), MAX_TEXT_BYTES));
    switch (c.kind) {
        case CHUNK_STATES: apply_states_chunk(r, p, c, data); break;
        case CHUNK_TEXT:
            if (p.console) p.console(text.c_str());
            break;
        case CHUNK_ERODE_RATE: {
            int rate = 0;
            if (p.erode_rate && std::sscanf(text.c_str(), "erode %d", &rate) == 1) p.erode_rate(rate);
            break;
        }
        case CHUNK_EROSION:
            // Applied once: rewinding over it must not dig twice.
            if (c.position > r.furthest_applied) {
                r.furthest_applied = c.position;
                r.due.push_back({r.last_chunk_tic, data});
            }
            break;
        case CHUNK_SCRIPT:
            if (p.script_message) p.script_message(text.c_str());
            break;
        default: break;
    }
}

// One chunk forward: false at the end or on a chunk that cannot be read
// (reading stops there for this call).
bool read_chunk(DemoReader& r, const DemoPlayback& p) {
    ChunkInfo c;
    if (!chunk_at(r, c)) return false;
    if (c.tic < 0 || c.tic > MAX_CHUNK_TIC) return false;
    std::vector<uint8_t> data(size_t(c.size));
    if (!read_at(r.source, c.position + CHUNK_HEADER_BYTES, data.data(), c.size)) return false;
    r.position = c.position + CHUNK_HEADER_BYTES + c.size;
    r.previous_size = c.size;
    // A states chunk whose size is not whole records is skipped: its size is
    // otherwise good, so the chunks after it still read.
    bool corrupt = c.kind == CHUNK_STATES && c.size % STATE_ENTRY_BYTES != 0;
    if (c.kind == CHUNK_STATES && !corrupt && !r.timeline_fixed && p.tic) {
        r.timeline_fixed = true;
        if (p.ghost)
            r.offset = *p.tic - c.tic;
        else
            *p.tic = c.tic;
    }
    r.last_chunk_tic = int(std::clamp<int64_t>(int64_t(c.tic) + r.offset, INT32_MIN, INT32_MAX));
    if (!corrupt) apply_chunk(r, p, c, data);
    return true;
}

// Older versions: one tic of fixed records, one per rider.
bool read_old_group(DemoReader& r, const DemoPlayback& p) {
    int size = record_bytes(r.header.version);
    int64_t riders = int64_t(r.header.riders.size());
    if (riders == 0) return false;
    std::vector<uint8_t> group(size_t(riders * size));
    if (!read_at(r.source, r.position, group.data(), riders * size)) return false;
    r.position += riders * size;
    int tic = int(std::min<int64_t>(r.next_record_tic, INT32_MAX));
    for (int k = 0; k < riders; k++) {
        uint8_t rec[STATE_RECORD_BYTES] = {};
        std::memcpy(rec, &group[size_t(k * size)], size_t(size));
        if (p.add_state) p.add_state(k, rec, tic);
    }
    r.next_record_tic++;
    return true;
}

bool open_source(DemoSource& s, const std::string& name) {
    std::string path = readable_path(name);
    if (path.empty()) return false;
    s.file = std::fopen(path.c_str(), "rb");
    if (!s.file) return false;
    struct stat st;
    if (fstat(fileno(s.file), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fclose(s.file);
        s.file = nullptr;
        return false;
    }
    s.size = st.st_size;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------

int fake_gate_drop_offset(double real_time) {
    double frac = real_time - std::floor(real_time);
    if (!(frac >= 0 && frac < 1)) frac = 0;
    // Unsigned: the product runs past 32 bits and wraps by design.
    uint32_t k = (uint32_t(frac * 65536) * 119093684u + 49380u) >> 26;
    return int(k % 64);
}

std::string demo_header_line(int riders, const DemoHeader& h) {
    char line[96];
    std::snprintf(line, sizeof line, "QZ06 %d %d %d %4d\n", riders, h.race_length_tics, h.laps, h.gate_drop_tic);
    return line;
}

void rotate_demo_backups(int backups) {
    int b = std::min(backups, 100);
    char from[64], to[64];
    for (int k = b - 2; k >= 0; k--) {
        std::snprintf(from, sizeof from, "@demos/default%02d.qzdemo", k);
        std::snprintf(to, sizeof to, "@demos/default%02d.qzdemo", k + 1);
        rename_data_file(from, to);
    }
    if (b > 0) rename_data_file(DEFAULT_DEMO, "@demos/default00.qzdemo");
}

bool start_demo_file(DemoWriter& w, const std::string& name, const DemoHeader& h, const std::vector<int>& slots,
                     double real_time) {
    w = DemoWriter{};
    std::string path = writable_path(name);
    if (path.empty()) {
        con_printf("Can't record demo '%.900s': no home folder\n", name.c_str());
        return false;
    }
    std::error_code ec;
    fs::path parent = fs::path(path).parent_path();
    if (!parent.empty()) fs::create_directories(parent, ec);
    w.temp_path = open_temporary(path, w.file);
    if (w.temp_path.empty()) {
        con_printf("Can't record demo '%.900s': %s\n", name.c_str(), std::strerror(errno));
        return false;
    }
    w.target_path = path;
    w.name = name;
    w.slots = slots;
    int riders = int(slots.size());
    w.header_line = demo_header_line(riders, h);
    DemoHeader first = h;
    // Many riders: the gate drop written first is a little early, so a file
    // copied before the race ends does not tell the true start.
    if (riders > 16 && h.gate_drop_tic <= 9999) first.gate_drop_tic = h.gate_drop_tic - 32 - fake_gate_drop_offset(real_time);
    std::string line = demo_header_line(riders, first);
    if (line.size() != w.header_line.size()) line = w.header_line;
    bool ok = write_text(w, line) && write_text(w, one_line(h.track) + "\n");
    for (size_t i = 0; ok && i < h.riders.size(); i++) {
        const DemoRider& d = h.riders[i];
        ok = write_text(w, one_line(d.bike) + "|" + one_line(d.body_skin) + "|" + one_line(d.bike_skin) + "|" +
                               one_line(d.wheel_skin) + "|" + one_line(d.head_skin) + "\n" + one_line(d.number) +
                               "\n" + one_line(d.name) + "\n\n");
    }
    w.previous_size = 0;
    return ok && flush_demo(w);
}

bool write_demo_chunk(DemoWriter& w, int tic, int kind, const void* payload, int length) {
    if (!w.file || length < 0) return false;
    uint8_t head[CHUNK_HEADER_BYTES];
    put_i32(head, length ^ w.previous_size);
    put_i32(head + 4, tic);
    head[8] = uint8_t(kind);
    if (!write_bytes(w, head, sizeof head) || !write_bytes(w, payload, size_t(length))) return false;
    w.previous_size = length;
    return true;
}

bool write_pending_states(DemoWriter& w, int tic, const std::function<StateHistory*(int slot)>& history_of) {
    if (!w.file) return false;
    std::vector<uint8_t> payload;
    for (size_t i = 0; i < w.slots.size(); i++) {
        StateHistory* h = history_of(w.slots[i]);
        if (!h) continue;
        for (int k = h->pending - 1; k >= 0; k--) {
            const HistoryEntry& e = history_back(*h, k);
            if (e.tic < 0) continue;
            uint8_t entry[STATE_ENTRY_BYTES];
            entry[0] = uint8_t(i);
            put_i32(entry + 1, e.tic);
            std::memcpy(entry + 5, e.state, STATE_RECORD_BYTES);
            payload.insert(payload.end(), entry, entry + STATE_ENTRY_BYTES);
        }
        h->pending = 0;
    }
    if (payload.empty()) return true;
    return write_demo_chunk(w, tic, CHUNK_STATES, payload.data(), int(payload.size())) && flush_demo(w);
}

bool finish_demo_file(DemoWriter& w, int backups) {
    if (!w.file) return false;
    // In place: the line has the same length as the one written first.
    bool ok = std::fseek(w.file, 0, SEEK_SET) == 0 && write_bytes(w, w.header_line.data(), w.header_line.size()) &&
              flush_demo(w);
    if (!ok) {
        if (!w.failed) stop_recording(w, errno);
        return false;
    }
    fsync(fileno(w.file));
    FILE* file = w.file;
    w.file = nullptr;
    if (std::fclose(file) != 0) {
        stop_recording(w, errno);
        return false;
    }
    if (w.name == DEFAULT_DEMO) rotate_demo_backups(backups);
    if (std::rename(w.temp_path.c_str(), w.target_path.c_str()) != 0) {
        int error = errno;
        con_printf("Can't record demo '%.900s': %s; the recording stays in '%.900s'\n", w.name.c_str(),
                   std::strerror(error), w.temp_path.c_str());
        return false;
    }
    w.temp_path.clear();
    w.finished = true;
    return true;
}

// ---------------------------------------------------------------------------

bool open_demo_file(DemoReader& r, const std::string& name) {
    close_demo(r);
    if (!open_source(r.source, name)) return false;
    r.open = true;
    return true;
}

void open_demo_memory(DemoReader& r, const void* bytes, size_t size) {
    close_demo(r);
    r.source.in_memory = true;
    r.source.memory.assign(static_cast<const char*>(bytes), size);
    r.source.size = int64_t(size);
    r.open = true;
}

void close_demo(DemoReader& r) {
    if (r.source.file) std::fclose(r.source.file);
    r = DemoReader{};
}

bool read_demo_header(DemoReader& r) {
    if (!r.open) return false;
    DemoHeader h;
    int64_t at = 0;
    std::string line;
    int values[5] = {0, 0, 0, 0, DEFAULT_DEMO_GATE_DROP};
    int n = read_line(r.source, at, line) ? scan_header_numbers(line, values) : 0;
    bool ok = n >= 3 && values[0] >= 4 && values[0] <= 6 && values[1] >= 0 && values[1] <= MAX_DEMO_RIDERS;
    ok = ok && read_line(r.source, at, h.track) && !h.track.empty();
    h.version = values[0];
    h.race_length_tics = values[2];
    h.laps = n >= 4 ? values[3] : 0;
    h.gate_drop_tic = n >= 5 ? values[4] : DEFAULT_DEMO_GATE_DROP;
    for (int i = 0; ok && i < values[1]; i++) {
        DemoRider d;
        ok = read_line(r.source, at, line);
        std::vector<std::string> f = split_bar(line);
        f.resize(5);
        d.bike = f[0], d.body_skin = f[1], d.bike_skin = f[2], d.wheel_skin = f[3], d.head_skin = f[4];
        ok = ok && read_line(r.source, at, d.number);
        if (d.number.size() > 3) d.number.resize(3);
        if (ok && h.version == 6) {
            ok = read_line(r.source, at, d.name);
            // The block ends at its empty line; lines before it are skipped.
            while (ok && read_line(r.source, at, line) && !line.empty()) {
            }
        }
        h.riders.push_back(d);
    }
    if (!ok) {
        con_print("Can't read demo header\n");
        close_demo(r);
        return false;
    }
    clamp_header(h);
    r.header = h;
    r.data_start = r.position = at;
    r.previous_size = 0;
    r.timeline_fixed = false;
    r.offset = 0;
    r.last_chunk_tic = INT32_MIN;
    r.furthest_applied = -1;
    r.next_record_tic = 0;
    return true;
}

namespace {
// Packets whose tic the game has run, in file order.
void hand_over_due(DemoReader& r, const DemoPlayback& p) {
    size_t n = 0;
    while (n < r.due.size() && r.due[n].tic < *p.tic) {
        if (p.erosion) p.erosion(r.due[n].bytes.data(), int(r.due[n].bytes.size()));
        n++;
    }
    r.due.erase(r.due.begin(), r.due.begin() + long(n));
}
}  // namespace

void read_ahead(DemoReader& r, const DemoPlayback& p) {
    if (!r.open || !p.tic) return;
    if (r.header.version < 6) {
        while (*p.tic >= r.next_record_tic - 8 && read_old_group(r, p)) {
        }
        return;
    }
    // Until the first states chunk fixes the timeline, the chunks before it
    // (the erode rate a recording starts with) have no place on it: they are
    // read on, or a demo that starts late (a time-trial lap, recorded from
    // tic 38400 on) would wait at tic 0 for a chunk far ahead.
    for (int n = 0; n < 128 && (!r.timeline_fixed || int64_t(*p.tic) >= int64_t(r.last_chunk_tic) - 64); n++)
        if (!read_chunk(r, p)) break;
    hand_over_due(r, p);
}

bool peek_chunk(const DemoReader& r, ChunkInfo& out) { return r.open && chunk_at(r, out); }

std::vector<ChunkInfo> walk_chunks_forward(DemoReader& r) {
    std::vector<ChunkInfo> out;
    ChunkInfo c;
    while (peek_chunk(r, c)) {
        out.push_back(c);
        r.position = c.position + CHUNK_HEADER_BYTES + c.size;
        r.previous_size = c.size;
    }
    return out;
}

bool step_chunk_back(DemoReader& r) {
    if (!r.open || r.position <= r.data_start) return false;
    int64_t back = r.position - CHUNK_HEADER_BYTES - int64_t(r.previous_size);
    if (back < r.data_start) return false;
    uint8_t code[4];
    if (!read_at(r.source, back, code, 4)) return false;
    int before = get_i32(code) ^ r.previous_size;
    // The first chunk has nothing before it; a size that leads before the
    // data is a broken chain.
    bool first = back == r.data_start;
    if (first ? before != 0 : (before < 0 || back - CHUNK_HEADER_BYTES - int64_t(before) < r.data_start)) return false;
    r.position = back;
    r.previous_size = before;
    return true;
}

void seek_back(DemoReader& r, int target) {
    if (!r.open) return;
    if (r.header.version < 6) {
        seek_old_version(r, target);
        return;
    }
    int limit = target < 64 ? 0 : target - 64;
    while (step_chunk_back(r)) {
        ChunkInfo c;
        if (!chunk_at(r, c)) break;
        if (int64_t(c.tic) + r.offset <= limit) break;
    }
    r.last_chunk_tic = INT32_MIN;
}

void seek_old_version(DemoReader& r, int target) {
    if (!r.open) return;
    int64_t riders = int64_t(r.header.riders.size());
    int64_t group = riders * record_bytes(r.header.version);
    int64_t t = std::max(0, target);
    if (group > 0) t = std::min(t, (r.source.size - r.data_start) / group);
    r.position = r.data_start + group * t;
    r.next_record_tic = t;
}
