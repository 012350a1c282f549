// The timing record: reading and writing "timing_gates", the gate sequence,
// crossing lists and gate scoring.
#include "race/race.h"
#include "race/race_local.h"

#include "common/common.h"
#include "files/files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {
// Indexed as model, texture, shape. The reader uses these when a gate line gives fewer names, and
// the writer leaves all three names out when a part carries exactly these.
const char* const DEFAULT_NAMES[3] = {"@startgate.qm", "@startgate.ppm", "@startgate.shp"};

bool finite_part(const StartingGatePart& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(p.angle);
}

// Compares only as many characters as the prefix has, so the text may go on past it.
bool starts_with(const std::string& s, size_t at, const char* prefix) {
    return s.compare(at, std::strlen(prefix), prefix) == 0;
}

// Returns the first offset at or after at that is not whitespace, or the text's size.
size_t skip_space(const std::string& s, size_t at) {
    while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at]))) at++;
    return at;
}

// The starting-gate lines after the heading. Returns the offset of the
// "checkpoints:" word that must follow, or npos when it does not.
size_t read_gate_parts(const std::string& text, size_t at, std::vector<StartingGatePart>& parts, float extent) {
    // Called with the offset just past "startinggate:", so whatever else is on that heading line
    // is skipped.
    size_t eol = text.find('\n', at);
    at = eol == std::string::npos ? text.size() : eol + 1;  // the rest of the heading line
    while (at < text.size()) {
        size_t word = skip_space(text, at);
        if (starts_with(text, word, "checkpoints:")) return word;
        // Once the part limit is reached, reading stops. Unless "checkpoints:" comes next, the
        // reader returns npos, and the parts already read are kept.
        if (int(parts.size()) >= MAX_GATE_PARTS) break;
        eol = text.find('\n', at);
        std::string line = text.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
        at = eol == std::string::npos ? text.size() : eol + 1;
        StartingGatePart p;
        char names[3][1024];
        for (int k = 0; k < 3; k++) std::strcpy(names[k], DEFAULT_NAMES[k]);
        // Names not given keep their defaults. For example, "[ 4 0 6 ] -1 @m.qm" gets the model
        // "@m.qm" with the default texture and shape. A name "null" is stored as that literal
        // text.
        int n = std::sscanf(line.c_str(), " [ %f %f %f ] %f %1023s %1023s %1023s", &p.x, &p.y, &p.z, &p.angle, names[0],
                            names[1], names[2]);
        // A line without a bracketed position and an angle ends the gate, and the file then has no
        // timing.
        if (n < 4) return std::string::npos;
        // "nan" scans as a float, so it reaches this check and ends the gate here.
        if (!finite_part(p)) {
            con_printf("timing_gates: starting gate part %d is not a number; the gate ends there\n", int(parts.size()));
            return std::string::npos;
        }
        // Unlike a bad number, an off-track part is only skipped. Reading goes on with the next
        // line, and the skipped part does not count toward the limit.
        if (!on_track_ground(extent, p.x, p.z) || !within_track_span(extent, p.y)) {
            // A bike stands at each part: one off the ground would fall from the world.
            con_printf("timing_gates: starting gate part at [%g %g %g] lies outside the track: left out\n", p.x, p.y,
                       p.z);
            continue;
        }
        // The angle is wrapped into one turn, so 4.0 is stored as 4.0 − 2π.
        p.angle = wrap_angle(p.angle);
        p.model = names[0];
        p.texture = names[1];
        p.shape = names[2];
        parts.push_back(std::move(p));
    }
    // Reached at the end of the text or at the part limit.
    size_t word = skip_space(text, at);
    return starts_with(text, word, "checkpoints:") ? word : std::string::npos;
}

bool finite_checkpoint(const Checkpoint& c) {
    const float v[7] = {c.x, c.y, c.z, c.dx, c.dy, c.dz, c.radius};
    for (float x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

// Consumes the word even when it does not match.
bool next_word_is(DataFile* f, const char* word) {
    char w[81] = {};
    return scan_data_file(f, " %80s", w) == 1 && std::strcmp(w, word) == 0;
}

// One lap list: numbers until one fails; entries beyond the list's room are
// read and dropped, so the next heading is still found.
void read_lap_list(DataFile* f, TimingGates& t, int& counted, const char* which) {
    // The room is what is left of the whole sequence, capped per list. A long first lap therefore
    // shrinks the normal lap's room: after a first lap of 100, a normal list of 600 keeps 162.
    int room = std::min(MAX_LAP_LIST, MAX_SEQUENCE - int(t.sequence.size()));
    int last = int(t.checkpoints.size()) - 1;
    int n = 0, read = 0, clamped = 0;
    while (scan_data_file(f, " %d", &n) == 1) {
        // Extra numbers are still scanned, so the list's end is found where the next heading
        // begins.
        if (read++ >= room) continue;
        // A negative entry is read as checkpoint 0 and counted.
        if (n < 0) {
            t.sequence.push_back(0);
            counted++;
        } else if (n < UNCOUNTED_MARK) {
            clamped += n > last;
            t.sequence.push_back(std::min(n, last));
            counted++;
        } else {
            clamped += n - UNCOUNTED_MARK > last;
            t.sequence.push_back(UNCOUNTED_MARK + std::min(n - UNCOUNTED_MARK, last));
        }
    }
    if (read > room) con_printf("timing_gates: a lap list is too long; %d entries kept\n", room);
    if (clamped > 0)
        con_printf("timing_gates: the %s list names %d checkpoint(s) past the last (%d); the last is used\n", which,
                   clamped, last);
}

// Why a file gave no timing: the first missing piece.
std::string missing_timing(const TimingGates& t, bool first_heading, bool normal_heading) {
    // The order of the checks picks the first piece that is missing.
    if (t.checkpoints.empty()) return "no checkpoints";
    if (!first_heading) return "no \"firstlap:\" list after the checkpoints";
    if (!normal_heading) return "no \"normallap:\" list after the first lap's";
    return string_printf("too few gates for a lap (first lap %d, %d counted; normal lap %d, %d counted; each needs 3)",
                         t.first_lap, t.first_counted, t.normal_lap, t.normal_counted);
}

void read_checkpoints_and_laps(DataFile* f, TimingGates& t, float extent) {
    Checkpoint c;
    // Each checkpoint is a radius, a position and a facing. The loop ends at the checkpoint limit
    // or at the first text that does not match, normally "firstlap:".
    while (int(t.checkpoints.size()) < MAX_CHECKPOINTS &&
           scan_data_file(f, "%f [ %f %f %f ] [ %f %f %f ] ", &c.radius, &c.x, &c.y, &c.z, &c.dx, &c.dy, &c.dz) == 7) {
        // Later checkpoints are named by their place in the list, so the list
        // ends at a bad one rather than closing up behind it.
        bool finite = finite_checkpoint(c);
        // "!(radius > 0)" rejects zero and negative radii.
        if (!finite || !on_track_ground(extent, c.x, c.z) || !(c.radius > 0) || !within_track_span(extent, c.radius)) {
            con_printf("timing_gates: checkpoint %d (radius %g at [%g %g]) %s; the checkpoints end there\n",
                       int(t.checkpoints.size()), c.radius, c.x, c.z,
                       finite ? "lies outside the track" : "is not a number");
            break;
        }
        t.checkpoints.push_back(c);
    }
    bool first_heading = false, normal_heading = false;
    // With no checkpoint there is nothing for a lap list to name.
    if (!t.checkpoints.empty() && (first_heading = next_word_is(f, "firstlap:"))) {
        read_lap_list(f, t, t.first_counted, "first lap");
        // Every kept entry goes into the sequence, so the first lap's length is the sequence size
        // so far.
        t.first_lap = int(t.sequence.size());
        if ((normal_heading = next_word_is(f, "normallap:"))) {
            read_lap_list(f, t, t.normal_counted, "normal lap");
            // The normal lap is whatever this second list added.
            t.normal_lap = int(t.sequence.size()) - t.first_lap;
        }
    }
    if (!timing_present(t))
        con_printf("timing_gates: %s: the race has no timing (laps are not counted)\n",
                   missing_timing(t, first_heading, normal_heading).c_str());
}
}  // namespace

// Reads the first word, capped at 80 characters. Only an exact "startinggate:" starts the gate
// parts. After that, or right away when there is no gate heading, the text must be at
// "checkpoints:". Checkpoints and lap lists are then scanned from a memory data file over the rest
// of the text.
TimingGates read_timing_gates(const std::string& text, float extent) {
    TimingGates t;
    size_t at = skip_space(text, 0);
    size_t end = at;
    while (end < text.size() && end - at < 80 && !std::isspace(static_cast<unsigned char>(text[end]))) end++;
    if (text.compare(at, end - at, "startinggate:") == 0) at = read_gate_parts(text, end, t.parts, extent);
    if (at == std::string::npos || !starts_with(text, at, "checkpoints:")) {
        con_printf("timing_gates: %s: the race has no timing (laps are not counted)\n",
                   text.empty() ? "the file is empty" : "no \"checkpoints:\" heading where one must be");
        return t;
    }
    at += std::strlen("checkpoints:");
    // When the memory file cannot be opened, the result has no checkpoints, but any gate parts are
    // kept.
    DataFile* f = open_memory_data_file(text.data() + at, text.size() - at);
    if (!f) return t;
    read_checkpoints_and_laps(f, t, extent);
    close_data_file(f);
    // Only the sequence and the lap counts are reset. Checkpoints and gate parts stay as read.
    if (!timing_present(t)) {
        // A half-read list must not leave positions that no consumer may use.
        t.sequence.clear();
        t.first_lap = t.normal_lap = t.first_counted = t.normal_counted = 0;
    }
    return t;
}

// Writes the sections in the order the reader needs. The "startinggate:" heading is always
// written, even with no parts. An empty name is written as "null", which the reader keeps as the
// text "null". Marked entries are written raw, so 100002 reads back as 100002.
std::string format_timing_gates(const TimingGates& t) {
    std::string out = "startinggate:\n";
    auto named = [](const std::string& s) { return s.empty() ? "null" : s.c_str(); };
    for (const StartingGatePart& p : t.parts) {
        out += string_printf("[%f %f %f]", double(p.x), double(p.y), double(p.z));
        out += string_printf(" %f", double(p.angle));
        if (p.model == DEFAULT_NAMES[0] && p.texture == DEFAULT_NAMES[1] && p.shape == DEFAULT_NAMES[2])
            out += "\n";
        else
            out += string_printf(" %.1023s %.1023s %.1023s\n", named(p.model), named(p.texture), named(p.shape));
    }
    out += "checkpoints:\n";
    for (const Checkpoint& c : t.checkpoints) {
        out += string_printf("%f ", double(c.radius));
        out += string_printf("[%f %f %f]", double(c.x), double(c.y), double(c.z));
        out += " ";
        out += string_printf("[%f %f %f]", double(c.dx), double(c.dy), double(c.dz));
        out += "\n";
    }
    out += "firstlap:\n";
    // Every entry is followed by a space, including the last.
    for (int i = 0; i < t.first_lap && i < int(t.sequence.size()); i++) out += string_printf("%d ", t.sequence[size_t(i)]);
    out += "\nnormallap:\n";
    for (int i = t.first_lap; i < int(t.sequence.size()); i++) out += string_printf("%d ", t.sequence[size_t(i)]);
    out += "\n";
    return out;
}

bool write_timing_gates(const char* path, const TimingGates& t) {
    return replace_file_contents(path, format_timing_gates(t));
}

// Each lap needs at least three entries and three counted ones. The sequence must hold exactly the
// two lists, which the reader's reset keeps true.
bool timing_present(const TimingGates& t) {
    return !t.checkpoints.empty() && t.first_lap > 2 && t.normal_lap > 2 && t.first_counted > 2 &&
           t.normal_counted > 2 && int(t.sequence.size()) == t.first_lap + t.normal_lap;
}

// A position is a rider's gate count from the start. The first F positions index the first lap
// directly, and later ones cycle through the normal lap. With F = 6 and N = 4, position 10 gives 6
// + (4 % 4) = 6, the normal lap's first entry.
int sequence_entry(const TimingGates& t, int p) {
    if (p < 0 || !timing_present(t)) return -1;
    int F = t.first_lap, N = t.normal_lap;
    return t.sequence[size_t(p < F ? p : F + (p - F) % N)];
}

// The -1 from sequence_entry passes through unchanged.
int checkpoint_of(const TimingGates& t, int p) {
    int e = sequence_entry(t, p);
    return e >= UNCOUNTED_MARK ? e - UNCOUNTED_MARK : e;
}

bool entry_counted(const TimingGates& t, int p) {
    int e = sequence_entry(t, p);
    return e >= 0 && e < UNCOUNTED_MARK;
}

// A lap line is the last position of a lap. With F = 5 and N = 8, these are positions 4, 12 and
// 20.
bool is_lap_line(const TimingGates& t, int p) {
    if (!timing_present(t)) return false;
    int k = p + 1 - t.first_lap;
    return k >= 0 && k % t.normal_lap == 0;
}

// With F = 5 and N = 8, lap 1 ends at 4 and lap 2 at 12. Timing is not checked here.
int lap_line_position(const TimingGates& t, int lap) { return t.first_lap + (lap - 1) * t.normal_lap - 1; }

// With F = 5 and N = 8, 4 gates give 0 laps, 5 and 12 give 1, and 13 gives 2.
int laps_from_gates(const TimingGates& t, int gates) {
    if (!timing_present(t) || gates < t.first_lap) return 0;
    return (gates - t.first_lap) / t.normal_lap + 1;
}


// Works in the x–z plane only. The rider must be inside the radius and on or past the line through
// the centre across the facing (dx, dz). The y and dy values are ignored.
bool at_or_past(const Checkpoint& c, float x, float z) {
    float u = x - c.x, v = z - c.z;
    return u * u + v * v <= c.radius * c.radius && u * c.dx + v * c.dz >= 0;
}

bool set_crossing(RiderRace& r, int position, int tic) {
    if (position < 0 || position >= MAX_CROSSING_POSITIONS) return false;
    // The list grows with -1 for unrecorded positions. Setting 3 on an empty list gives {-1, -1,
    // -1, tic}.
    if (position >= int(r.crossings.size())) r.crossings.resize(size_t(position) + 1, -1);
    r.crossings[size_t(position)] = tic;
    return true;
}

// Only shrinks the list, and treats a negative count as 0.
void truncate_crossings(RiderRace& r, int count) {
    count = std::max(count, 0);
    if (count < int(r.crossings.size())) r.crossings.resize(size_t(count));
    r.gates_passed = std::min(r.gates_passed, count);
}

int crossing(const RiderRace& r, int position) {
    if (position < 0 || position >= int(r.crossings.size())) return -1;
    return r.crossings[size_t(position)];
}

int completed_laps(const TimingGates& t, const RiderRace& r) { return laps_from_gates(t, r.gates_passed); }

// Lap 1 runs from the gate drop; each later lap runs from the previous lap line. With crossings at
// 1000 + 100p and F = 5, lap 1 is 1400 − 900 and lap 2 is 2200 − 1400. Either end unrecorded gives
// -1.
int lap_time(const TimingGates& t, const RiderRace& r, int lap, int gate_drop_tic) {
    if (lap < 1 || !timing_present(t)) return -1;
    int end = crossing(r, lap_line_position(t, lap));
    int start = lap == 1 ? gate_drop_tic : crossing(r, lap_line_position(t, lap - 1));
    if (end < 0 || start < 0) return -1;
    return end - start;
}

int skipped_gates(const RiderRace& r) {
    int n = 0;
    for (int p = 0; p < r.gates_passed && p < int(r.crossings.size()); p++) n += r.crossings[size_t(p)] < 0;
    return n;
}

// The position to cross next is gates_passed, and the window is scanned behind-first. A position
// behind is taken only when the rider is at it and it, or an earlier position in the window, is
// unrecorded. This lets a rider go back over a skipped gate: with {100, -1, 200} and 3 passed,
// crossing position 1's checkpoint sets the count to 2. Positions ahead may skip gates, which
// leaves -1 holes.
int score_gates(const TimingGates& t, RiderRace& r, float x, float z, const ScoreContext& c) {
    if (r.finished || !timing_present(t)) return -1;
    const GateLearning* learn = c.learning;
    if (learn && learn->before_test) learn->before_test();
    bool missing = false;
    int accepted = -1, accepted_j = 0;
    for (int j : {-3, -2, 0, 1, 2}) {  // never -1: a gate just crossed is not crossed again
        int p = r.gates_passed + j;
        if (p < 0) continue;
        bool unrecorded = crossing(r, p) < 0;
        if (unrecorded) missing = true;
        // While timing is present, checkpoint_of is never -1, so the index is in range.
        if (!at_or_past(t.checkpoints[size_t(checkpoint_of(t, p))], x, z)) {
            // Never credited past an uncrossed lap line.
            if (is_lap_line(t, p) && unrecorded) break;
            continue;
        }
        if (j >= 0 || missing) {
            accepted = p;
            accepted_j = j;
            break;
        }
        missing = false;
    }
    if (accepted < 0) return -1;
    // The count is set to the accepted position while the crossed callback runs. The callback also
    // learns whether the crossing was out of order.
    r.gates_passed = accepted;
    set_crossing(r, accepted, c.tic);
    if (learn && learn->crossed) learn->crossed(accepted, accepted_j != 0);
    r.gates_passed = accepted + 1;
    // For example, with finish_lap 2 the line is at 12. A leader at 13 gates finishes any rider
    // who reaches a lap line. A rider who completes lap 2 themselves also finishes.
    if (is_lap_line(t, accepted) &&
        (c.leader_gates > lap_line_position(t, c.finish_lap) || completed_laps(t, r) >= c.finish_lap)) {
        r.finished = true;
        if (learn && learn->finished) learn->finished();
    }
    return accepted;
}

// Looks up to N − 1 positions past gates_passed for one whose checkpoint the rider is at or past.
// The first such position is returned, or -1 if there is none.
int gate_ahead_uncounted(const TimingGates& t, const RiderRace& r, float x, float z) {
    if (r.finished || !timing_present(t)) return -1;
    // Checkpoints the scoring window covers (and the one just crossed) are
    // never "ahead", whichever positions share them.
    auto in_window = [&](int c) {
        for (int j = -3; j <= 0; j++)
            if (r.gates_passed + j >= 0 && checkpoint_of(t, r.gates_passed + j) == c) return true;
        return false;
    };
    for (int k = 1; k < t.normal_lap; k++) {
        int p = r.gates_passed + k;
        if (p >= MAX_CROSSING_POSITIONS) break;
        int c = checkpoint_of(t, p);
        // Skips any checkpoint shared with a position from gates_passed − 3 up to gates_passed.
        if (c < 0 || size_t(c) >= t.checkpoints.size() || in_window(c)) continue;
        if (at_or_past(t.checkpoints[size_t(c)], x, z)) return p;
    }
    return -1;
}
