// The running order, the end of a race, cutting penalties, the final order
// and what is written and shown of it.
#include "race/race.h"
#include "race/race_local.h"

#include "common/common.h"
#include "files/files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {
constexpr int UNDECIDED_LAP = 1000000;          // halfway or finish lap of a race on time, not yet known
// Used when no rider marked in_typical has a clean time over a span, so a skip is then measured
// against one minute.
constexpr int DEFAULT_TYPICAL_TICS = 60 * TICS_PER_SECOND;
// Added to the typical time before comparing, so a rider is penalized only when faster than
// typical by more than one second.
constexpr int TYPICAL_MARGIN_TICS = TICS_PER_SECOND;

// The entry holds the slot, the gates passed and the tic of the latest position passed; with no
// gate yet, or no tic recorded there (a negative crossing), the time is 0.
OrderEntry entry_of(const RaceRider& r) {
    const RiderRace& x = *r.race;
    int last = x.gates_passed > 0 ? crossing(x, x.gates_passed - 1) : 0;
    return {r.slot, x.gates_passed, std::max(last, 0)};
}

// runs_ahead ends on the slot, so riders with equal gates and tics still sort the same way every
// time.
void sort_order(std::vector<OrderEntry>& order) { std::sort(order.begin(), order.end(), runs_ahead); }

// Linear search by slot; returns nullptr when no rider has that slot.
const RaceRider* rider_in(const std::vector<RaceRider>& riders, int slot) {
    for (const RaceRider& r : riders)
        if (r.slot == slot) return &r;
    return nullptr;
}

// The tic a rider passed position p, the gate drop for position -1.
int tic_at(const RiderRace& r, int p, int gate_drop_tic) { return p < 0 ? gate_drop_tic : crossing(r, p); }

// The rider's time from position a to b with every position between them
// recorded; -1 when it has none.
int clean_time(const RiderRace& r, int a, int b, int gate_drop_tic) {
    // Position a itself is checked as well, so the test on start below only fails for a = -1 with
    // a negative gate drop. Example: a = -1, b = 2 needs crossings 0, 1 and 2, and is timed from
    // the gate drop.
    if (b >= int(r.crossings.size())) return -1;
    for (int p = std::max(a, 0); p <= b; p++)
        if (r.crossings[size_t(p)] < 0) return -1;
    int start = tic_at(r, a, gate_drop_tic);
    return start < 0 ? -1 : r.crossings[size_t(b)] - start;
}

// A rider's clean time through positions a..b: inside the first lap its own
// two crossings; in later laps the average over every lap that has them.
bool rider_typical(const TimingGates& t, const RiderRace& r, int a, int b, int gate_drop_tic, double& out) {
    int F = t.first_lap, N = t.normal_lap;
    // The span starts inside the first lap or ends before its line, so no other lap repeats it.
    if (b < F || a < F - 1) {
        int c = clean_time(r, a, b, gate_drop_tic);
        out = c;
        return c >= 0;
    }
    // Example: F = 5, N = 4, a = 10: (10 - 4) / 4 = 1, so first = 6 and the loop below tries
    // positions 6, 10, 14 and so on. N must not be 0.
    int first = a - ((a - (F - 1)) / N) * N;  // the same positions in the earliest lap past the first lap line
    double sum = 0;
    int n = 0;
    // Only laps where every position of the span is recorded count towards the average.
    for (int s = first; s + (b - a) < int(r.crossings.size()); s += N) {
        int c = clean_time(r, s, s + (b - a), gate_drop_tic);
        if (c >= 0) sum += c, n++;
    }
    if (n == 0) return false;
    out = sum / n;
    return true;
}

int typical_time(const TimingGates& t, const std::vector<RaceRider>& riders, int a, int b, int gate_drop_tic) {
    double sum = 0;
    int n = 0;
    for (const RaceRider& r : riders) {
        double v;
        if (r.in_typical && rider_typical(t, *r.race, a, b, gate_drop_tic, v)) sum += v, n++;
    }
    // The mean is truncated to whole tics.
    return n ? int(sum / n) : DEFAULT_TYPICAL_TICS;
}

// Minutes, seconds and milliseconds of a span of tics (never negative).
struct Clock3 {
    int minutes, seconds, millis;
};
Clock3 clock_of(int tics) {
    // Computed in long long so that large tic counts do not overflow when multiplied by 1000.
    // Example: 75250 ms gives 1 minute, 15 seconds, 250 millis.
    long long ms = std::max(tics, 0) * 1000LL / TICS_PER_SECOND;
    return {int(ms / 60000), int(ms / 1000 % 60), int(ms % 1000)};
}
}  // namespace

// More gates first, then the earlier last crossing, then the lower slot.
bool runs_ahead(const OrderEntry& a, const OrderEntry& b) {
    if (a.gates != b.gates) return a.gates > b.gates;
    if (a.time != b.time) return a.time < b.time;
    return a.slot < b.slot;
}

// Once set, finished stays true. Otherwise a rider finishes when its latest lap-line crossing
// (position 0 before any lap) is at or after the tic at which the leader crossed the line of
// finish_lap; this returns false while the leader has not crossed it.
bool is_finished(const TimingGates& t, RiderRace& r, const RiderRace* leader, int finish_lap) {
    if (r.finished) return true;
    if (!leader || !timing_present(t) || finish_lap < 1) return false;
    int line = crossing(*leader, lap_line_position(t, finish_lap));
    if (line < 0) return false;
    int laps = completed_laps(t, r);
    int own = crossing(r, laps == 0 ? 0 : lap_line_position(t, laps));
    if (own >= 0 && own >= line) r.finished = true;
    return r.finished;
}

// last = -1 stands for the gate drop, so a skipped position 0 is measured from the gate drop. For
// each run of skipped positions, the rider's time across the gap is compared with typical +
// margin. Example: typical 10 s plus 1 s against an own time of 7 s adds 4 s of tics.
int cutting_penalty(const TimingGates& t, const RiderRace& r, const std::vector<RaceRider>& riders, int gate_drop_tic) {
    if (!timing_present(t)) return 0;
    int penalty = 0, last = -1;  // the last recorded position before the run
    for (int p = 0; p < r.gates_passed && p < int(r.crossings.size()); p++) {
        if (r.crossings[size_t(p)] < 0) continue;
        if (p - last > 1) {  // skipped positions last+1 .. p-1
            int typical = typical_time(t, riders, last, p, gate_drop_tic) + TYPICAL_MARGIN_TICS;
            int start = tic_at(r, last, gate_drop_tic);
            int own = r.crossings[size_t(p)] - start;
            if (start >= 0 && own < typical) penalty += typical - own;
        }
        last = p;
    }
    return penalty;
}

BestLap best_lap(const TimingGates& t, const RiderRace& r, int gate_drop_tic) {
    BestLap best;
    int laps = completed_laps(t, r);
    // Lap 1 is never considered. Lap times of 0 or less are ignored, and a tie keeps the earlier
    // lap; lap 0 means no lap counted.
    for (int a = 2; a <= laps; a++) {
        int tics = lap_time(t, r, a, gate_drop_tic);
        if (tics > 0 && (best.lap == 0 || tics < best.tics)) best = {a, tics};
    }
    return best;
}

std::vector<OrderEntry> final_running_order(const TimingGates& t, const std::vector<RaceRider>& riders,
                                            int gate_drop_tic) {
    std::vector<OrderEntry> order;
    order.reserve(riders.size());
    for (const RaceRider& r : riders) {
        OrderEntry e = entry_of(r);
        int penalty = cutting_penalty(t, *r.race, riders, gate_drop_tic);
        if (penalty > 0) {
            BestLap fastest = best_lap(t, *r.race, gate_drop_tic);
            // A lap goes only while a whole first lap stays.
            while (fastest.lap > 0 && e.gates - t.normal_lap >= t.first_lap && penalty > fastest.tics) {
                e.gates -= t.normal_lap;
                penalty -= fastest.tics;
            }
            e.time += penalty;
        }
        order.push_back(e);
    }
    sort_order(order);
    return order;
}

bool compute_results(const TimingGates& t, std::vector<RaceRider>& riders, RaceProgress& p, RaceOrder& order) {
    // The live order is rebuilt on every call, so the leader is whoever runs first at this tic.
    order.live.clear();
    for (const RaceRider& r : riders) order.live.push_back(entry_of(r));
    sort_order(order.live);
    if (order.live.empty()) return false;  // nobody to finish: the race is not over
    const RiderRace* leader = rider_in(riders, order.live[0].slot)->race;
    int G = p.gate_drop_tic, L = p.race_length_tics;
    if (L > 0 && timing_present(t)) {
        if (p.halfway_lap == UNDECIDED_LAP && p.tic >= G + L / 2)
            p.halfway_lap = leader->gates_passed < t.first_lap ? 1 : (leader->gates_passed - t.first_lap) / t.normal_lap + 2;
        if (p.tic >= G + L) {
            // Once time has run out, lap lines are checked from the leader's completed laps on.
            // The first line that some rider crossed at or after the end of time fixes finish_lap
            // at race_laps more than that lap, never raising it; a line nobody has crossed yet
            // stops the scan.
            for (int w = std::clamp(completed_laps(t, *leader), 1, std::max(p.finish_lap, 1)); w <= p.finish_lap; w++) {
                int earliest = -1, line = lap_line_position(t, w);
                for (const RaceRider& r : riders) {
                    int c = crossing(*r.race, line);
                    if (c >= 0 && (earliest < 0 || c < earliest)) earliest = c;
                }
                if (earliest < 0) break;
                if (earliest >= G + L) {
                    p.finish_lap = std::min(p.finish_lap, p.race_laps + w);
                    break;
                }
            }
        }
    }
    bool over = true;
    // is_finished runs before the keeps_open test, so every rider's finished flag is updated even
    // when that rider cannot hold the race open.
    for (RaceRider& r : riders)
        if (!is_finished(t, *r.race, leader, p.finish_lap) && r.keeps_open) over = false;
    // results_final makes the final order computed once; only that call returns true.
    if (!over || p.results_final) return false;
    order.final_order = final_running_order(t, riders, G);
    p.results_final = true;
    return true;
}

std::string format_results(const TimingGates& t, const std::vector<OrderEntry>& final_order,
                           const std::vector<RaceRider>& riders, const ResultsHeader& h) {
    // The header row, then the column titles, use CRLF line ends.
    std::string out = string_printf("Time=%.2f|Laps=%d|Track=%.400s|Date=%lld\r\n", h.race_length_tics * TIC_SECONDS, h.race_laps,
                          h.track.c_str(), h.date);
    out += string_printf("%4s | %12s | %4s | %10s | %4s | %10s\r\n", "No.", "Bike", "Laps", "Total Time", "BLap", "Best Time");
    std::vector<const RiderRace*> finished;
    for (const OrderEntry& e : final_order) {
        const RaceRider* r = rider_in(riders, e.slot);
        // Riders who have not finished are left out of both the rows and the crossing lists.
        if (!r || !r->race->finished) continue;
        finished.push_back(r->race);
        // Entry times include cutting penalties, and the laps shown come from gates after penalty
        // laps were removed.
        Clock3 total = clock_of(e.time - h.gate_drop_tic);
        BestLap best = best_lap(t, *r->race, h.gate_drop_tic);
        Clock3 lap = clock_of(best.tics);
        out += string_printf("%4.20s | %12.40s | %4d | %3d:%02d.%03d | ", r->race->number.c_str(), r->race->bike.c_str(),
                   laps_from_gates(t, e.gates), total.minutes, total.seconds, total.millis);
        out += string_printf("%4d | %3d:%02d.%03d\r\n", best.lap, lap.minutes, lap.seconds, lap.millis);
    }
    for (const RiderRace* r : finished) {
        out += string_printf("\r\n%d\r\n", r->gates_passed);
        int n = std::min(r->gates_passed, int(r->crossings.size()));
        for (int p = 0; p < n; p++) {
            int c = r->crossings[size_t(p)];
            // Each crossing is shown in seconds since the gate drop, or -1 when it has no tic.
            out += c < 0 ? string_printf("%8d", -1) : string_printf("%8.3f", (c - h.gate_drop_tic) * TIC_SECONDS);
            // A lap line, or the last position, ends a line; the other positions are separated by
            // spaces.
            out += is_lap_line(t, p) || p == n - 1 ? "\r\n" : " ";
        }
    }
    return out;
}

bool write_results(const char* path, const std::string& text) { return replace_file_contents(path, text); }

double order_gap(const OrderEntry& e, const RiderRace& x, const OrderEntry& ahead, const RiderRace& ahead_race) {
    // Index of the last position both riders have passed. Example: 8 and 12 gates give position 7,
    // and the gap is the difference of their tics there.
    int both = std::min(e.gates, ahead.gates) - 1;
    // No gate passed by both (one has left the gate, the other not yet): there
    // is nothing to measure, and an entry's time is 0 before its first crossing.
    if (e.gates != ahead.gates && both < 0) return 0;
    int mine = crossing(x, both), theirs = crossing(ahead_race, both);
    // A skipped gate has no tic to compare: fall back to the entry times.
    if (e.gates == ahead.gates || mine < 0 || theirs < 0) return (e.time - ahead.time) * TIC_SECONDS;
    return (mine - theirs) * TIC_SECONDS;
}

ResultsScreen results_screen(const TimingGates& t, const RaceOrder& order, const std::vector<RaceRider>& riders,
                             bool final_results, int gate_drop_tic) {
    ResultsScreen s;
    s.title = final_results ? "Final Results" : "Unofficial Results";
    // Before the results are final, only riders who have finished get a row; after that, every
    // rider in the order does. The gap is always taken to the row shown just above.
    const std::vector<OrderEntry>& o = order.current();
    const OrderEntry* ahead = nullptr;
    const RiderRace* ahead_race = nullptr;
    int place = 0;
    for (const OrderEntry& e : o) {
        const RaceRider* r = rider_in(riders, e.slot);
        if (!r || (!final_results && !r->race->finished)) continue;
        const RiderRace& x = *r->race;
        double gap = ahead ? order_gap(e, x, *ahead, *ahead_race) : 0;
        BestLap best = best_lap(t, x, gate_drop_tic);
        Clock3 b = clock_of(best.tics);
        ResultsRow row;
        row.slot = e.slot;
        row.position = string_printf("%d", ++place);
        row.number = string_printf("%3.20s", x.number.c_str());
        row.laps = string_printf("L%d", laps_from_gates(t, e.gates));
        row.gap = string_printf("%7.3f", gap);
        row.best_time = string_printf("%d:%02d.%03d", b.minutes, b.seconds, b.millis);
        row.best_lap = string_printf("(%d)", best.lap);
        s.rows.push_back(row);
        ahead = &e;
        ahead_race = &x;
    }
    if (!final_results || o.empty()) return s;
    // The total is the first entry's time since the gate drop, penalty included.
    Clock3 total = clock_of(o[0].time - gate_drop_tic);
    s.total_time = string_printf("Total Race Time: %d:%02d.%03d", total.minutes, total.seconds, total.millis);
    for (const OrderEntry& e : o) {
        const RaceRider* r = rider_in(riders, e.slot);
        if (!r) continue;
        // Same latest tic as entry_of; an entry time above it means a penalty was added.
        int last = std::max(r->race->gates_passed > 0 ? crossing(*r->race, r->race->gates_passed - 1) : 0, 0);
        if (last >= e.time) continue;
        std::string line = string_printf("%3.20s penalized ", r->race->number.c_str());
        // Gates removed by the penalty, in whole normal laps.
        int lost = t.normal_lap > 0 ? (r->race->gates_passed - e.gates) / t.normal_lap : 0;
        if (lost > 0) line += string_printf("%d %s ", lost, lost == 1 ? "lap" : "laps");
        // Only the part of the penalty added to the time is shown here, not the part taken as
        // laps.
        line += string_printf("%.2f seconds for cutting track", (e.time - last) * TIC_SECONDS);
        s.penalties.push_back(line);
    }
    return s;
}

std::string race_description(int race_length_tics, int laps) {
    // A length of 0 marks a race on laps alone.
    if (race_length_tics == 0) return string_printf("%d laps", laps);
    // Rounds to the nearest minute. Example: 90 s gives 1.5 + 0.5, truncated to 2.
    int minutes = int(std::trunc(race_length_tics * TIC_SECONDS / 60 + 0.5));
    if (laps < 1) return string_printf("%d minutes", minutes);
    return string_printf("%d minutes + %d laps", minutes, laps);
}

bool is_off_course(const TimingGates& t, const RiderRace& r, const std::vector<RaceRider>& order_riders, int tic,
                   int gate_drop_tic, float off_course_scale, float off_course_bias) {
    int gates = r.gates_passed;
    // A rider who has passed no gate counts as off course.
    if (gates <= 0) return true;
    if (!timing_present(t)) return false;
    // Checks up to four segments ending at gates - 3 .. gates. A segment without a start tic falls
    // back up to three earlier crossings, then the gate drop. One without an end tic falls back to
    // a later recorded crossing, then the current tic, which is how the segment still being ridden
    // is timed.
    for (int i = std::max(1, gates - 3); i <= gates; i++) {
        int a = crossing(r, i - 1);
        for (int k = 2; a < 0 && k <= 4 && i - k >= 0; k++) a = crossing(r, i - k);
        if (a < 0) a = gate_drop_tic;
        int b = crossing(r, i);
        for (int q = i + 1; b < 0 && q < gates; q++) b = crossing(r, q);
        if (b < 0) b = tic;
        for (const RaceRider& o : order_riders) {
            const RiderRace& x = *o.race;
            int ra = crossing(x, i - 1), rb = crossing(x, i);
            if (x.gates_passed <= i || ra < 0 || rb < 0) continue;
            // Off course when the segment took longer, in seconds, than the reference rider's same
            // segment times off_course_scale, plus off_course_bias.
            if ((b - a) * TIC_SECONDS > (rb - ra) * TIC_SECONDS * off_course_scale + off_course_bias) return true;
            break;  // only the first such rider is the reference
        }
    }
    return false;
}

bool collisions_enabled(const CollisionInputs& in) {
    // The checks run in order, and the first one that applies decides.
    if (!in.have_local_bike) return true;
    if (!in.other_has_bike || !in.other_state_current) return false;
    if (in.order_entries <= 1 || in.within_grace) return true;
    if (in.local_finished_or_off) return true;
    return !in.other_finished_or_off;
}
