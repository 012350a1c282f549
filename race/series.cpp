// Points series: the ".series" file, its standings file, rounds, points and
// the grid of the next event.
#include "race/race.h"

#include "common/common.h"
#include "files/files.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <sstream>

namespace {
constexpr int MAX_ROSTER_NUMBER = 999;
constexpr int MAX_EVENT_MINUTES = 60;
constexpr int MAX_EVENT_LAPS = 50;
// Caps the event count read from a file.
constexpr int MAX_EVENTS = 10000;  // far more than any series; bounds a hostile count
// Up to this many entrants, the start list uses every other slot from 6.
constexpr int SMALL_GRID = 15;     // entrants that fit the spaced-out grid
// Index k in worst-first order gives the slot; slots spread out from 10, alternately down and up,
// and end at 0.
const int WIDE_GRID[20] = {10, 9, 11, 8, 12, 7, 13, 6, 14, 5, 15, 4, 16, 3, 17, 2, 18, 1, 19, 0};

// A name in double quotation marks (up to 1023 characters) or one word.
bool read_name(DataFile* f, std::string& out) {
    char first = 0;
    // The leading space skips whitespace before the first character.
    if (scan_data_file(f, " %c", &first) != 1) return false;
    char buf[1024] = {};
    if (first == '"') {
        // An empty quoted name matches nothing here and leaves buf empty, so "" reads as an empty
        // name.
        int n = scan_data_file(f, "%1023[^\"]", buf);
        char close = 0;
        if (n < 0 || scan_data_file(f, "%c", &close) != 1 || close != '"') return false;
        out = buf;
        return true;
    }
    out.assign(1, first);
    // A one-character word matches nothing here and leaves just that character.
    if (scan_data_file(f, "%1022[^ \t\r\n]", buf) == 1) out += buf;
    return true;
}

bool read_int(DataFile* f, int& v) { return scan_data_file(f, " %d", &v) == 1; }

// Logs the reason and returns false, so readers can return its result directly.
bool reject(const std::string& path, const char* why) {
    con_printf("series '%.400s' left out: %s\n", path.c_str(), why);
    return false;
}

// The roster plus the human, whose index is always the last one, entrants - 1.
int entrants(const Series& s) { return int(s.roster.size()) + 1; }

// Any index outside the table scores 0, which includes the -1 of an unranked entrant.
int points_at(const std::array<int, SERIES_POINTS>& table, int index) {
    return index >= 0 && index < SERIES_POINTS ? table[size_t(index)] : 0;
}

// An event closes a round when its first round-points value is nonzero.
bool last_of_round(const SeriesEvent& e) { return e.round_points[0] != 0; }

// A position as recorded: out of range counts as last.
int position_or_last(const Series& s, const SeriesEvent& e, int entrant) {
    int n = entrants(s) - 1;
    // Missing, negative or too-large positions all count as the last place.
    int p = entrant < int(e.position.size()) ? e.position[size_t(entrant)] : n;
    return p >= 0 && p <= n ? p : n;
}
}  // namespace

// The layout is: name, entrant count, skill word, roster numbers, event count, then for each event
// its name, track, minutes, laps, event points and round points. On any rejection out is left
// unchanged, and Closer closes the file on every return.
bool read_series(const std::string& path, const std::string& text,
                 const std::function<bool(std::string& track)>& track_listed,
                 Series& out) {
    Series s;
    s.path = path;
    DataFile* f = open_memory_data_file(text.data(), text.size());
    if (!f) return reject(path, "it cannot be read");
    struct Closer {
        DataFile* f;
        ~Closer() { close_data_file(f); }
    } closer{f};
    char skill[1024] = {};
    int n = 0, events = 0;
    if (!read_name(f, s.name) || scan_data_file(f, " %d %1023s", &n, skill) != 2) return reject(path, "bad heading");
    if (n < 0 || n > MAX_SERIES_ENTRANTS) return reject(path, "bad number of entrants");
    // Any word other than Novice or Amateur gives skill 2.
    s.skill = std::strcmp(skill, "Novice") == 0 ? 0 : std::strcmp(skill, "Amateur") == 0 ? 1 : 2;
    for (int i = 0; i < n; i++) {
        int number;
        if (!read_int(f, number)) return reject(path, "a rider number cannot be read");
        if (number < 0 || number > MAX_ROSTER_NUMBER) return reject(path, "a rider number is outside 0-999");
        s.roster.push_back(number);
    }
    if (!read_int(f, events) || events < 0 || events > MAX_EVENTS) return reject(path, "bad number of events");
    for (int k = 0; k < events; k++) {
        SeriesEvent e;
        if (!read_name(f, e.name) || !read_name(f, e.track)) return reject(path, "an event is incomplete");
        if (!read_int(f, e.minutes) || !read_int(f, e.laps)) return reject(path, "an event is incomplete");
        if (e.minutes < 0 || e.minutes > MAX_EVENT_MINUTES) return reject(path, "minutes outside 0-60");
        if (e.laps < 0 || e.laps > MAX_EVENT_LAPS) return reject(path, "laps outside 0-50");
        for (int& v : e.event_points)
            if (!read_int(f, v)) return reject(path, "event points are incomplete");
        for (int& v : e.round_points)
            if (!read_int(f, v)) return reject(path, "round points are incomplete");
        // track_listed takes the track by reference, so it may rewrite the name as well as reject
        // the event.
        if (track_listed && !track_listed(e.track)) return reject(path, "an event's track is not installed");
        // Sized for the roster plus the human; -1 marks an event not raced yet.
        e.position.assign(size_t(n) + 1, -1);
        e.round_rank.assign(size_t(n) + 1, -1);
        s.events.push_back(std::move(e));
    }
    out = std::move(s);
    return true;
}

std::string standings_path(const Series& s) { return s.path + "_standings"; }

// Expects one line per completed event, each with one 1-based position per entrant. Numbers past
// the entrant count are ignored. Reading stops at the first short line or once every event has a
// line.
void read_standings(Series& s, const std::string& text) {
    s.completed = 0;
    int n = entrants(s);
    std::istringstream in(text);
    std::string line;
    while (s.completed < int(s.events.size()) && std::getline(in, line)) {
        std::vector<int> values;
        const char* p = line.c_str();
        char* end = nullptr;
        while (int(values.size()) < n) {
            long v = std::strtol(p, &end, 10);
            if (end == p) break;
            values.push_back(v >= 1 && v <= n ? int(v) - 1 : n - 1);  // out of range: last
            p = end;
        }
        if (int(values.size()) < n) break;  // an incomplete line ends the standings
        s.events[size_t(s.completed)].position = values;
        s.completed++;
    }
    compute_round_ranks(s);
}

std::string format_standings(const Series& s) {
    std::string out;
    for (int k = 0; k < s.completed && k < int(s.events.size()); k++) {
        const SeriesEvent& e = s.events[size_t(k)];
        // Written 1-based with a trailing space, which read_standings reads back.
        for (int i = 0; i < entrants(s); i++) out += std::to_string(position_or_last(s, e, i) + 1) + " ";
        out += "\n";
    }
    return out;
}

// Event points add up from the event after the last closing one. A closing event ranks every
// entrant on that round's total, and the totals then start again from 0. Every other event is left
// with all ranks at -1.
void compute_round_ranks(Series& s) {
    int n = entrants(s);
    std::vector<int> totals(size_t(n), 0);
    for (int k = 0; k < s.completed && k < int(s.events.size()); k++) {
        SeriesEvent& e = s.events[size_t(k)];
        for (int i = 0; i < n; i++) totals[size_t(i)] += points_at(e.event_points, position_or_last(s, e, i));
        e.round_rank.assign(size_t(n), -1);
        if (!last_of_round(e)) continue;
        std::vector<int> order(static_cast<size_t>(n));
        std::iota(order.begin(), order.end(), 0);
        // More points first; ties to the better finish in this last event.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            if (totals[size_t(a)] != totals[size_t(b)]) return totals[size_t(a)] > totals[size_t(b)];
            return position_or_last(s, e, a) < position_or_last(s, e, b);
        });
        for (int r = 0; r < n; r++) e.round_rank[size_t(order[size_t(r)])] = r;
        std::fill(totals.begin(), totals.end(), 0);
    }
}

std::vector<int> championship_totals(const Series& s) {
    std::vector<int> totals(size_t(entrants(s)), 0);
    for (int k = 0; k < s.completed && k < int(s.events.size()); k++) {
        const SeriesEvent& e = s.events[size_t(k)];
        if (!last_of_round(e)) continue;
        // Only closing events score round points.
        for (int i = 0; i < entrants(s) && i < int(e.round_rank.size()); i++)
            totals[size_t(i)] += points_at(e.round_points, e.round_rank[size_t(i)]);
    }
    return totals;
}

std::vector<int> standings_order(const Series& s) {
    std::vector<int> totals = championship_totals(s);
    const SeriesEvent* latest = nullptr;
    for (int k = 0; k < s.completed && k < int(s.events.size()); k++)
        if (last_of_round(s.events[size_t(k)])) latest = &s.events[size_t(k)];
    auto rank = [&](int i) {
        // An entrant unranked in the latest completed closing event, or any entrant when no round
        // has closed, ranks behind everyone.
        int r = latest && i < int(latest->round_rank.size()) ? latest->round_rank[size_t(i)] : -1;
        return r < 0 ? entrants(s) : r;
    };
    std::vector<int> order(totals.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        if (totals[size_t(a)] != totals[size_t(b)]) return totals[size_t(a)] > totals[size_t(b)];
        return rank(a) < rank(b);
    });
    return order;
}

int series_grid_slot(int count, int k) {
    // Example: k = 0 gives slot 6 and k = 14 gives slot 34. Past the twenty listed slots, k is its
    // own slot, which WIDE_GRID never uses.
    if (count <= SMALL_GRID) return 6 + 2 * k;
    return k < 20 ? WIDE_GRID[k] : k;
}

std::vector<int> series_start_list(const Series& s, int slot_count) {
    std::vector<int> list;
    // Empty when every event has been raced.
    if (s.completed >= int(s.events.size())) return list;
    list.assign(size_t(slot_count), 0);
    int n = entrants(s);
    auto code = [&](int entrant) {
        // The human is code 1, a roster rider SERIES_START_ROSTER plus its number, and 0 leaves a
        // slot empty.
        return entrant == n - 1 ? 1 : SERIES_START_ROSTER + s.roster[size_t(entrant)];
    };
    if (s.completed == 0) {
        // The first event lines entrants up in roster order, with the human last.
        for (int i = 0; i < n && i < slot_count; i++) list[size_t(i)] = code(i);
        return list;
    }
    const SeriesEvent& previous = s.events[size_t(s.completed - 1)];
    std::vector<int> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return position_or_last(s, previous, a) > position_or_last(s, previous, b);  // worst first
    });
    for (int k = 0; k < n; k++) {
        int slot = series_grid_slot(n, k);
        // Grid slots at or past slot_count are dropped.
        if (slot < slot_count) list[size_t(slot)] = code(order[size_t(k)]);
    }
    return list;
}

void record_series_event(Series& s, const std::vector<SeriesFinisher>& order) {
    if (s.completed >= int(s.events.size())) return;
    int n = entrants(s);
    SeriesEvent& e = s.events[size_t(s.completed)];
    // Anyone not matched below finishes last.
    e.position.assign(size_t(n), n - 1);
    std::vector<bool> placed(size_t(n), false);
    int place = 0;
    for (const SeriesFinisher& f : order) {
        int who = -1;
        if (f.human) {
            // The human is placed only when counts is set.
            if (f.counts) who = n - 1;
        } else {
            // Matches the first roster entry not yet placed with that number, so two riders with
            // the same number fill both entries.
            for (int i = 0; i < n - 1 && who < 0; i++)
                if (!placed[size_t(i)] && s.roster[size_t(i)] == f.number) who = i;
        }
        // A finisher that is unmatched or already placed uses up no place. Example: riders 12, the
        // human, 99 (not on the roster) and 7 get places 0, 1 and 2.
        if (who < 0 || placed[size_t(who)]) continue;
        placed[size_t(who)] = true;
        e.position[size_t(who)] = place++;
    }
    s.completed++;
    compute_round_ranks(s);
}

namespace {
// A round: events first..last (indices), the last one closing it.
struct Round {
    int first = 0, last = 0;
};

std::vector<Round> series_rounds(const Series& s) {
    std::vector<Round> rounds;
    int first = 0;
    for (int k = 0; k < int(s.events.size()); k++) {
        if (!last_of_round(s.events[size_t(k)])) continue;
        rounds.push_back({first, k});
        first = k + 1;
    }
    // Events after the last closing one never score, but they are raced:
    // they show as a round that never completes.
    if (first < int(s.events.size())) rounds.push_back({first, int(s.events.size()) - 1});
    return rounds;
}

// Before a round closes, its cell is "-". The exception is a two-event round after its first
// event, which shows that finish as in "- (3-)".
std::string round_cell(const Series& s, const Round& r, int entrant) {
    char buf[128];
    const int events = r.last - r.first + 1;
    auto finish = [&](int k) { return position_or_last(s, s.events[size_t(k)], entrant) + 1; };
    // The trailing open round has a last event that does not close it, so it never counts as
    // complete.
    const bool complete = s.completed > r.last && last_of_round(s.events[size_t(r.last)]);
    if (!complete) {
        if (events == 2 && s.completed == r.first + 1) {
            std::snprintf(buf, sizeof buf, "- (%d-)", finish(r.first));
            return buf;
        }
        return "-";
    }
    const SeriesEvent& closing = s.events[size_t(r.last)];
    // A complete cell shows the round points for the entrant's rank. A one-event round then gives
    // the rank, 1-based; a longer one gives each finish joined by "-", as in "P (2-5)".
    int rank = entrant < int(closing.round_rank.size()) ? closing.round_rank[size_t(entrant)] : -1;
    std::string cell = std::to_string(points_at(closing.round_points, rank));
    if (events == 1) {
        std::snprintf(buf, sizeof buf, " (%d)", rank + 1);
        return cell + buf;
    }
    cell += " (";
    for (int k = r.first; k <= r.last; k++) cell += (k > r.first ? "-" : "") + std::to_string(finish(k));
    return cell + ")";
}
}  // namespace

std::vector<StandingsTable> standings_tables(const Series& s, const std::string& human_number) {
    const std::vector<Round> rounds = series_rounds(s);
    const std::vector<int> totals = championship_totals(s);
    const std::vector<int> order = standings_order(s);
    const int human = entrants(s) - 1;
    std::vector<StandingsTable> tables;
    // Rounds are split into tables of ROUNDS_PER_TABLE columns, and there is one table even when
    // there are no rounds.
    const size_t table_count = std::max<size_t>(1, (rounds.size() + ROUNDS_PER_TABLE - 1) / ROUNDS_PER_TABLE);
    for (size_t k = 0; k < table_count; k++) {
        const size_t from = k * ROUNDS_PER_TABLE, to = std::min(rounds.size(), from + ROUNDS_PER_TABLE);
        StandingsTable t;
        t.header = {"No.", "Total"};
        for (size_t r = from; r < to; r++) t.header.push_back("Rd " + std::to_string(r + 1));
        // Every table lists all entrants in standings order, with the same totals.
        for (int entrant : order) {
            StandingsRow row;
            row.human = entrant == human;
            // The human's row uses the number given, not a roster number.
            row.number = row.human ? human_number : std::to_string(s.roster[size_t(entrant)]);
            row.total = std::to_string(totals[size_t(entrant)]);
            for (size_t r = from; r < to; r++) row.rounds.push_back(round_cell(s, rounds[r], entrant));
            t.rows.push_back(std::move(row));
        }
        tables.push_back(std::move(t));
    }
    return tables;
}
