// One race after another: the lobby, the fixed roster and each client's way
// into the race (track_info, bike_info, start), the riders' states, gate
// reports and results, the intermission and the restart.
#include "tools/server/server_local.h"

#include "game/world.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

constexpr double RESEND_SECONDS = 1.0;    // a phase datagram not answered is sent again
// Restart datagrams are resent twice as often as the other phase datagrams, both from restart_race
// and from race_resend.
constexpr double RESTART_RESEND = 0.5;
constexpr int STATE_AHEAD_TICS = 10 * TICS_PER_SECOND;  // a client's tic may lead the server's by this much
// A gate report whose tic is more than this many tics past the server's race tic is dropped in
// race_gate_report.
constexpr int CROSSING_AHEAD_TICS = 2 * TICS_PER_SECOND;

// No race: the slots freed in the last one may be handed out again.
void go_idle(ServerRace& r) {
    r.phase = RACE_IDLE;
    // The retired marks are set in race_client_left whenever the race is not idle.
    r.retired.fill(false);
}

// Rounds to the nearest tic instead of truncating, so a lobby or gate drop given in fractional
// seconds lands on the closest tic.
int tics_of(double seconds) { return int(std::llround(seconds * TICS_PER_SECOND)); }

// The intermission counts as part of the race, so clients stay in_current_race and keep getting
// states until the restart.
bool racing(const ServerRace& r) { return r.phase == RACE_RUNNING || r.phase == RACE_INTERMISSION; }

// Starting positions a race can reach: the first lap, then every further
// lap; a timed race may run a lap a second beyond its lap count.
int position_bound(const TimingGates& t, int laps, int race_length_tics) {
    // With no timing gates the bound is 0, so every gate report is rejected in race_gate_report.
    if (!timing_present(t)) return 0;
    long long l = std::max(laps, 1);
    // A timed race adds one lap per whole second of race length, plus one.
    if (race_length_tics > 0) l += race_length_tics / TICS_PER_SECOND + 1;
    // For example, with first_lap 10, normal_lap 8 and 3 laps untimed, l is 3 and n is 10 + 2*8 =
    // 26; the same race timed at 5 seconds has l = 3 + 6 = 9 and n = 10 + 8*8 = 74.
    long long n = t.first_lap + (l - 1) * (long long)t.normal_lap;
    return int(std::min<long long>(n, MAX_CROSSING_POSITIONS));
}

// Builds the same bytes for every client from the current race and track; race_client_info_again
// and race_resend send it again unchanged.
Bytes track_info_of(const Server& s) {
    TrackInfoDatagram d;
    d.race = s.race.number;
    d.race_length = uint32_t(s.race.race_length_tics);
    d.laps = uint32_t(s.race.laps);
    d.gate_drop = uint32_t(s.race.gate_drop_tic);
    d.digest = s.track.digest;
    d.track = s.track.name;
    return encode_track_info(d);
}

// Description texts fill the datagram after its 9-byte head.
constexpr int DESCRIPTION_ROOM = NET_MAX_DATAGRAM - 9;

void send_start(Server& s, int slot) {
    ServerClient& c = s.clients[size_t(slot)];
    RiderInfoDatagram d;
    d.race = s.race.number;
    d.slot = uint32_t(c.place);
    // The datagram's slot field carries the client's race place, not its slot. A watcher (NO_SLOT)
    // has no roster entry, so its own client description is used.
    const RiderDescription& own = c.place != NO_SLOT ? s.race.riders[size_t(slot)].description : c.description;
    d.description = format_description(own, DESCRIPTION_ROOM);
    send_client(s, slot, encode_rider_info(DG_START, d));
}

// The bike_info datagrams the client still lacks (riders above its last
// acknowledged slot, ascending, a window at a time); start once it has all.
void send_bikes(Server& s, int slot) {
    ServerClient& c = s.clients[size_t(slot)];
    int sent = 0;
    for (int rider : s.race.roster) {
        // The roster is ascending because fix_roster builds it in slot order, so the acknowledged
        // slot works as a high-water mark. For example, with roster {0,2,5,7}, client 2 and last
        // ack 0, only 5 and 7 are still owed.
        if (rider == slot || (c.last_bike_ack != NO_SLOT && rider <= c.last_bike_ack)) continue;
        // Checked before sending, so at most BIKE_INFO_WINDOW datagrams go out per call and the
        // rest wait for the next ack or resend.
        if (sent == BIKE_INFO_WINDOW) return;
        RiderInfoDatagram d;
        d.race = s.race.number;
        d.slot = uint32_t(rider);
        d.description = format_description(s.race.riders[size_t(rider)].description, DESCRIPTION_ROOM);
        send_client(s, slot, encode_rider_info(DG_BIKE_INFO, d));
        sent++;
    }
    // Start goes out only on a call that finds nothing left to describe.
    if (sent > 0) return;
    c.phase = PHASE_STARTED;
    send_start(s, slot);
}

// The client enters the race at its track_info: as a rider with a race place
// or watching (NO_SLOT).
void begin_track(Server& s, int slot, int place) {
    ServerClient& c = s.clients[size_t(slot)];
    c.phase = PHASE_TRACK;
    c.race = s.race.number;
    c.place = place;
    c.last_bike_ack = NO_SLOT;
    c.has_state = false;
    // A state tic of 0 marks an empty ring entry for send_states, so the ring is cleared rather
    // than left holding the last race's tics.
    c.state_tics.fill(0);
    c.state_tic = 0;
    c.lag = 0;
    c.sent_tic.fill(0);
    c.rotate = 0;
    c.restart_vote = false;
    // The track_info is resent by race_resend from this time until race_track_ack moves the client
    // on.
    c.resend_at = s.now + RESEND_SECONDS;
    send_client(s, slot, track_info_of(s));
}

void new_race(Server& s) {
    ServerRace& r = s.race;
    uint32_t number = r.number + 1;
    // Wiping the whole race also clears the roster, riders, order and pending crossings; only the
    // number carries over, one higher.
    r = ServerRace{};
    r.number = number;
    r.phase = RACE_LOBBY;
    r.start = s.now;
    // Race tics count from the lobby's start, so the gate drops lobby + gate_drop seconds after
    // it.
    r.gate_drop_tic = tics_of(s.options.lobby + s.options.gate_drop);
    // Zero minutes gives a lap race; for example, 2.5 minutes is 150 seconds of tics, truncated.
    r.race_length_tics = int(std::trunc(s.options.minutes * 60 * TICS_PER_SECOND));
    r.laps = s.options.laps;
    RaceProgress& p = r.progress;
    p.gate_drop_tic = r.gate_drop_tic;
    p.race_length_tics = r.race_length_tics;
    p.race_laps = r.laps;
    // As the game's reset: a race on time decides its halfway and finish laps later.
    p.finish_lap = r.race_length_tics > 0 ? 1000000 : r.laps;
    // For a lap race of 5 laps the halfway lap is 3; for 4 laps it is 2.
    p.halfway_lap = r.race_length_tics > 0 ? 1000000 : (r.laps + 1) / 2;
    // The track is reloaded with this race's settings. On failure s.track keeps its previous load.
    if (s.world) {
        ServerTrack loaded;
        if (load_server_track(*s.world, s.track.folder, r.gate_drop_tic, r.race_length_tics, r.laps, loaded))
            s.track = loaded;
        else
            std::fprintf(stderr, "rutline-server: track '%s' could not be loaded again; its last load is used\n",
                         s.track.folder.c_str());
    }
    // The minutes are logged only for a timed race.
    std::string minutes = r.race_length_tics > 0 ? string_printf(", minutes %g", s.options.minutes) : "";
    emit(s, "race %u: track %s%s, laps %d, gate drop %d, digest %s", r.number, s.track.name.c_str(), minutes.c_str(),
         r.laps, r.gate_drop_tic, digest_hex(s.track.digest).c_str());
}

// The lobby is over: every client ready for this race rides, in slot order.
void fix_roster(Server& s) {
    ServerRace& r = s.race;
    for (int slot = 0; slot < SLOT_COUNT; slot++) {
        const ServerClient& c = s.clients[size_t(slot)];
        // Clients still waiting to acknowledge a restart are in PHASE_RESTARTING, not PHASE_LOBBY,
        // so they watch this race instead of riding.
        if (c.phase == PHASE_LOBBY && c.race == r.number) r.roster.push_back(slot);
    }
    if (r.roster.empty()) {
        // Nobody told of this race yet: its lobby begins again.
        if (confirmed_count(s) == 0) go_idle(r);
        // Resetting the start sets the race tic back to 0, so the lobby runs its full length again
        // and the gate drop moves with it.
        r.start = s.now;
        return;
    }
    r.phase = RACE_RUNNING;
    int place = 0;
    // Places follow roster order, so the lowest slot gets place 0.
    for (int slot : r.roster) {
        RosterRider& rider = r.riders[size_t(slot)];
        rider.in_race = rider.present = true;
        // The description is a snapshot taken when the lobby ends; later rider_info messages
        // change only the client record, not the roster rider.
        rider.description = s.clients[size_t(slot)].description;
        rider.race = RiderRace{};
        rider.race.number = rider.description.number;
        rider.race.bike = rider.description.bike;
        begin_track(s, slot, place++);
    }
    // The watcher count is every confirmed client minus the riders.
    emit(s, "start %u: %d riders, %d watching", r.number, int(r.roster.size()),
         confirmed_count(s) - int(r.roster.size()));
}

// Once the finish window after the first finisher has closed, nobody keeps
// the race open: a stuck or idle rider cannot hold the server forever.
bool finish_window_closed(const Server& s) {
    const ServerRace& r = s.race;
    // A finish_window of 0 turns this off. For example, with a window of 30 and the first finish
    // at now 100, the window closes at now 130.
    return s.options.finish_window > 0 && r.first_finish >= 0 && s.now - r.first_finish >= s.options.finish_window;
}

std::vector<RaceRider> race_riders(const Server& s, ServerRace& r) {
    bool closed = finish_window_closed(s);
    std::vector<RaceRider> riders;
    for (int slot : r.roster) {
        RosterRider& rider = r.riders[size_t(slot)];
        // Once the window closes, every rider is passed as not present, whether or not it is still
        // connected.
        riders.push_back({slot, &rider.race, rider.present && !closed, true});
    }
    return riders;
}

void note_first_finish(Server& s) {
    ServerRace& r = s.race;
    const std::vector<OrderEntry>& order = r.order.current();
    // Records the time only once, the first time the current order's leader has finished.
    if (r.first_finish >= 0 || order.empty() || !r.riders[size_t(order[0].slot)].race.finished) return;
    r.first_finish = s.now;
    if (s.options.finish_window > 0)
        emit(s, "first finish %u: slot %d; the others have %g s", r.number, order[0].slot, s.options.finish_window);
}

void print_results(Server& s) {
    ServerRace& r = s.race;
    const std::vector<OrderEntry>& order = r.order.current();
    // Positions are logged 1-based.
    for (size_t k = 0; k < order.size(); k++)
        emit(s, "results %u: %d slot %d gates %d time %d", r.number, int(k + 1), order[k].slot, order[k].gates,
             order[k].time);
    emit(s, "results %u: final", r.number);
}

void update_results(Server& s) {
    ServerRace& r = s.race;
    // Results are computed only while running; after they are final, the intermission skips this
    // work.
    if (r.phase != RACE_RUNNING || r.progress.results_final) return;
    std::vector<RaceRider> riders = race_riders(s, r);
    // compute_results reads the race tic from the progress, so the progress tic is refreshed
    // first.
    r.progress.tic = r.tic;
    bool final = compute_results(s.track.timing, riders, r.progress, r.order);
    note_first_finish(s);
    if (!final) return;
    print_results(s);
    write_race_results(s);
    r.phase = RACE_INTERMISSION;
    r.intermission_end = s.now + s.options.intermission;
    s.races_done++;
    // A races option of 0 never ends the server.
    if (s.options.races > 0 && s.races_done >= s.options.races) s.finished = true;
}

void restart_race(Server& s) {
    // With nobody confirmed there is no one to restart for, so the server goes idle instead.
    if (confirmed_count(s) == 0) {
        go_idle(s.race);
        return;
    }
    // The logged number is the one new_race is about to assign.
    emit(s, "restart %u", s.race.number + 1);
    new_race(s);
    for (int slot = 0; slot < SLOT_COUNT; slot++) {
        ServerClient& c = s.clients[size_t(slot)];
        if (!confirmed(c)) continue;
        // Each confirmed client waits for race_restart_ack before it rejoins. One that never
        // acknowledges is not in PHASE_LOBBY when fix_roster runs, so it does not ride.
        c.phase = PHASE_RESTARTING;
        c.race = s.race.number;
        c.place = NO_SLOT;
        c.has_state = false;
        c.state_tics.fill(0);
        c.resend_at = s.now + RESTART_RESEND;
        send_client(s, slot, encode_restart(s.race.number));
    }
}

// The others' states the client has not had yet, 21 to a datagram, as many
// datagrams as they need (8 for 159 riders), taken round the roster from
// where the last datagram stopped; race_status when there are none. While
// few riders have news every state kept goes out in tic order; with many
// only each rider's newest, so every rider's state reaches every client
// each state tic.
void send_states(Server& s, int slot) {
    ServerRace& r = s.race;
    ServerClient& c = s.clients[size_t(slot)];
    auto has_news = [&](int rider) {
        const ServerClient& o = s.clients[size_t(rider)];
        return rider != slot && o.phase == PHASE_RACING && o.race == r.number && o.has_state &&
               o.state_tic > c.sent_tic[size_t(rider)];
    };
    size_t n = r.roster.size();
    int with_news = 0;
    for (int rider : r.roster) with_news += has_news(rider) ? 1 : 0;
    // All kept states go only when every rider with news could send its whole ring and all of them
    // still fit one datagram. Otherwise one record per rider keeps every rider in reach.
    bool all_kept = with_news * RECENT_STATES <= NET_MAX_STATE_RECORDS;
    int datagrams = 0;
    // Counted across datagrams, so each roster entry is looked at exactly once per call however
    // many datagrams that takes.
    size_t looked = 0;  // roster entries looked at this state tic
    // At least one datagram always goes, so a client with no news still gets race_status with the
    // server tic.
    do {
        ServerStateDatagram d;
        d.status.race = r.number;
        d.status.server_tic = server_tic_sent(r.tic);
        d.status.echoed_tic = c.has_state ? c.state_tic : 0;
        // max(n,1) avoids a modulo by zero. With an empty roster the inner loop never runs and a
        // single race_status is sent.
        size_t first = size_t(c.rotate) % std::max<size_t>(n, 1);
        // The record limit is checked before each rider. That is enough because with all_kept the
        // total fits one datagram, and otherwise each rider adds one record.
        for (size_t k = 0; looked < n && d.records.size() < size_t(NET_MAX_STATE_RECORDS); k++, looked++) {
            size_t i = (first + k) % n;
            int rider = r.roster[i];
            // The next datagram, or the next state tic, resumes after the last entry looked at, so
            // the same riders do not always come first.
            c.rotate = int((i + 1) % n);
            if (!has_news(rider)) continue;
            const ServerClient& o = s.clients[size_t(rider)];
            // back counts down from the oldest kept entry to the newest, so records go out in tic
            // order. Adding RECENT_STATES keeps the index non-negative before the modulo.
            for (int back = all_kept ? RECENT_STATES - 1 : 0; back >= 0; back--) {
                int at = (o.newest - back + RECENT_STATES) % RECENT_STATES;
                uint32_t tic = o.state_tics[size_t(at)];
                // A tic of 0 is an empty ring entry, and tics the client already has are skipped.
                if (tic == 0 || tic <= c.sent_tic[size_t(rider)]) continue;
                StateRecord rec;
                rec.slot = uint16_t(rider);
                rec.lag = uint16_t(std::clamp(o.lag, 0, 65535));
                rec.tic = tic;
                rec.state = o.states[size_t(at)];
                d.records.push_back(rec);
            }
            // The whole of the rider's news is marked sent even when only its newest state went,
            // so older states are never sent later.
            c.sent_tic[size_t(rider)] = o.state_tic;
        }
        // An empty datagram after the first is not sent; an empty first one becomes race_status.
        if (d.records.empty() && datagrams > 0) return;
        send_client(s, slot, d.records.empty() ? encode_race_status(d.status) : encode_server_state(d));
        datagrams++;
    } while (looked < n);
}

// Work done once for each new race tic reached (a late step does it once).
void race_tic(Server& s, bool state_tic) {
    ServerRace& r = s.race;
    // The lobby ends when the race tic reaches the lobby length. fix_roster then either starts the
    // race or restarts the lobby.
    if (r.phase == RACE_LOBBY && r.tic >= tics_of(s.options.lobby)) fix_roster(s);
    if (!racing(r)) return;
    // Gate crossings queued since the last tic go to every racing client once per tic.
    relay_crossings(s);
    update_results(s);
    // States go out only on tics that fall into a new STATE_INTERVAL_TICS block (see race_step).
    if (!state_tic) return;
    for (int slot = 0; slot < SLOT_COUNT; slot++)
        if (in_current_race(s, s.clients[size_t(slot)])) send_states(s, slot);
}

// The restart vote needs a majority of this count.
int present_riders(const ServerRace& r) {
    int n = 0;
    for (int slot : r.roster) n += r.riders[size_t(slot)].present ? 1 : 0;
    return n;
}

}  // namespace

void write_race_results(Server& s) {
    ServerRace& r = s.race;
    const std::vector<OrderEntry>& order = r.order.final_order;
    // Nothing is written without a results path, or when the final leader has not finished.
    if (s.options.results.empty() || order.empty() || !r.riders[size_t(order[0].slot)].race.finished) return;
    std::vector<RaceRider> riders = race_riders(s, r);
    // The header is stamped with the current wall-clock time.
    ResultsHeader h{r.race_length_tics, r.laps, r.gate_drop_tic, s.track.folder, (long long)std::time(nullptr)};
    if (write_results(s.options.results.c_str(), format_results(s.track.timing, order, riders, h))) {
        s.figures.results_written++;
        emit(s, "results %u: written to %s", r.number, s.options.results.c_str());
    } else {
        emit(s, "results %u: cannot write %s", r.number, s.options.results.c_str());
    }
}

bool in_current_race(const Server& s, const ServerClient& c) {
    // A client counts only after race_loaded_ack has moved it to PHASE_RACING, and only while this
    // race is running or in its intermission.
    return c.phase == PHASE_RACING && c.race == s.race.number && racing(s.race);
}

bool load_server_track(Run& w, const std::string& folder, int gate_drop_tic, int race_length_tics, int laps,
                       ServerTrack& out) {
    // The world is reset as a server race with an empty start list, so only the track and its
    // timing are loaded.
    StartList nobody{};
    ResetRequest req;
    req.start_list = &nobody;
    req.server_race = true;
    req.server_track = folder;
    req.server_gate_drop_tic = gate_drop_tic;
    req.race_length_tics = race_length_tics;
    req.laps = laps;
    world_reset(w, req);
    // An empty track dir after the reset means the load failed, and out is left untouched.
    if (w.track.state.dir.empty()) return false;
    out.folder = folder;
    out.name = track_config_name(folder);
    out.digest = w.track.state.digest;
    out.timing = w.track.timing;
    out.extent = w.track.state.extent;
    return true;
}

void race_client_joined(Server& s, int slot) {
    ServerRace& r = s.race;
    ServerClient& c = s.clients[size_t(slot)];
    // The first client to join an idle server opens a new race's lobby.
    if (r.phase == RACE_IDLE) new_race(s);
    if (r.phase == RACE_LOBBY) {
        c.phase = PHASE_LOBBY;
        c.race = r.number;
        return;
    }
    // A client joining after the lobby gets track_info with no place and watches until the next
    // race.
    begin_track(s, slot, NO_SLOT);  // late: watches until the next race
}

void race_client_left(Server& s, int slot) {
    ServerRace& r = s.race;
    // The retired mark is kept until go_idle clears it.
    if (r.phase != RACE_IDLE) r.retired[size_t(slot)] = true;
    // The rider stays on the roster with its crossings, but race_riders passes it as not present,
    // and it no longer counts for restart votes.
    r.riders[size_t(slot)].present = false;
    if (r.phase == RACE_LOBBY && confirmed_count(s) == 0) go_idle(r);
}

void race_client_info_again(Server& s, int slot) {
    ServerClient& c = s.clients[size_t(slot)];
    // track_info is repeated only while the client still waits for it in this race.
    if (c.phase == PHASE_TRACK && c.race == s.race.number) send_client(s, slot, track_info_of(s));
}

void race_track_ack(Server& s, int slot, uint32_t race) {
    ServerClient& c = s.clients[size_t(slot)];
    // Acks for another race, or any ack outside a race, are ignored.
    if (race != s.race.number || c.race != race || !racing(s.race)) return;
    if (c.phase == PHASE_TRACK) c.phase = PHASE_BIKES;
    // An ack arriving again in BIKES or STARTED repeats that step's datagrams and pushes back the
    // resend timer.
    if (c.phase == PHASE_BIKES || c.phase == PHASE_STARTED) {
        c.resend_at = s.now + RESEND_SECONDS;
        if (c.phase == PHASE_STARTED)
            send_start(s, slot);
        else
            send_bikes(s, slot);
    }
}

void race_bike_ack(Server& s, int slot, uint32_t race, uint32_t last_bike) {
    ServerClient& c = s.clients[size_t(slot)];
    if (race != s.race.number || c.race != race || !racing(s.race)) return;
    if (c.phase != PHASE_BIKES && c.phase != PHASE_STARTED) return;
    const std::vector<int>& roster = s.race.roster;
    // Only a slot the server described counts as taken.
    if (last_bike < uint32_t(SLOT_COUNT) && int(last_bike) != slot &&
        std::find(roster.begin(), roster.end(), int(last_bike)) != roster.end() &&
        (c.last_bike_ack == NO_SLOT || int(last_bike) > c.last_bike_ack))
        c.last_bike_ack = int(last_bike);
    c.resend_at = s.now + RESEND_SECONDS;
    if (c.phase == PHASE_STARTED)
        send_start(s, slot);
    else
        send_bikes(s, slot);
}

void race_loaded_ack(Server& s, int slot, uint32_t race) {
    ServerClient& c = s.clients[size_t(slot)];
    // Only a client that has had start can load; repeats after that find PHASE_RACING and are
    // ignored.
    if (race != s.race.number || c.race != race || !racing(s.race) || c.phase != PHASE_STARTED) return;
    c.phase = PHASE_RACING;
    send_crossing_history(s, slot);
    send_race_commands(s, slot);
    // The crossing history and commands are queued as reliable messages; the states go straight
    // out.
    send_states(s, slot);  // the client's clock starts from this
}

void race_restart_ack(Server& s, int slot, uint32_t race) {
    ServerClient& c = s.clients[size_t(slot)];
    if (c.phase != PHASE_RESTARTING || race != s.race.number || c.race != race) return;
    // If fix_roster has already run, the client watches the new race instead of joining its lobby.
    if (s.race.phase == RACE_LOBBY)
        c.phase = PHASE_LOBBY;
    else
        begin_track(s, slot, NO_SLOT);
}

void race_restart_request(Server& s, int slot) {
    ServerRace& r = s.race;
    ServerClient& c = s.clients[size_t(slot)];
    // Only riders with a place in this race may vote; watchers cannot.
    if (!racing(r) || c.race != r.number || c.place == NO_SLOT || !r.riders[size_t(slot)].in_race) return;
    c.restart_vote = true;
    int votes = 0;
    for (int rider : r.roster) {
        const ServerClient& o = s.clients[size_t(rider)];
        votes += r.riders[size_t(rider)].present && o.restart_vote && o.race == r.number ? 1 : 0;
    }
    // A strict majority of present riders is needed: 2 of 3, or 3 of 4. Votes are cleared per
    // client in begin_track.
    if (2 * votes > present_riders(r)) restart_race(s);
}

void race_state(Server& s, int slot, const ClientStateDatagram& d) {
    ServerRace& r = s.race;
    ServerClient& c = s.clients[size_t(slot)];
    if (!in_current_race(s, c) || c.place == NO_SLOT || d.race != r.number) return;
    // The comparison is unsigned, so a local tic more than STATE_AHEAD_TICS past the race tic is
    // dropped.
    if (d.local_tic > uint32_t(r.tic) + STATE_AHEAD_TICS) return;
    // Tic 0 and tics that do not increase are rejected, so the ring holds strictly rising tics and
    // 0 stays the empty mark.
    if (d.local_tic == 0 || (c.has_state && d.local_tic <= c.state_tic)) return;
    c.has_state = true;
    c.newest = (c.newest + 1) % RECENT_STATES;
    c.states[size_t(c.newest)] = d.state;
    c.state_tics[size_t(c.newest)] = d.local_tic;
    c.state_tic = d.local_tic;
    // The lag is the server tic now minus the server tic the client echoed. For example, with
    // r.tic 500 and an echo of 480 the lag is 20. An echo of 0, or one from the future, leaves the
    // lag as it was.
    if (d.server_tic > 0 && d.server_tic <= uint32_t(r.tic)) c.lag = std::min(r.tic - int(d.server_tic), 65535);
}

void race_gate_report(Server& s, int slot, const OwnGateReport& g) {
    ServerRace& r = s.race;
    ServerClient& c = s.clients[size_t(slot)];
    // Gate reports count only while the race runs, not during the intermission, and only from
    // riders with a place.
    if (r.phase != RACE_RUNNING || g.race != r.number || c.race != r.number || c.place == NO_SLOT) return;
    RosterRider& rider = r.riders[size_t(slot)];
    if (!rider.in_race || rider.race.finished) return;
    const TimingGates& t = s.track.timing;
    int bound = position_bound(t, r.laps, r.race_length_tics);
    // A gate may skip ahead of gates_passed, but it may not go back before the last one passed.
    if (g.gate >= uint32_t(bound) || int(g.gate) < rider.race.gates_passed) return;
    int gate = int(g.gate);
    int tic = -1;
    // A report without a tic records the gate with tic -1.
    if (g.tic != NET_NO_TIC) {
        if (g.tic > uint32_t(r.tic) + CROSSING_AHEAD_TICS) return;
        int last = -1;
        // Walks back past skipped gates, which have no crossing, to the latest recorded tic. The
        // new tic may not come before it.
        for (int k = rider.race.gates_passed - 1; k >= 0 && last < 0; k--) last = crossing(rider.race, k);
        if (int(g.tic) < last) return;
        tic = int(g.tic);
    }
    if (!set_crossing(rider.race, gate, tic)) return;
    rider.race.gates_passed = gate + 1;
    // A lap line finishes the rider as the game's scoring does: once the
    // leader is past the finish lap's line, or at the finish lap itself.
    int leader_gates = r.order.live.empty() ? 0 : r.order.live.front().gates;
    if (is_lap_line(t, gate) && (leader_gates > lap_line_position(t, r.progress.finish_lap) ||
                                 completed_laps(t, rider.race) >= r.progress.finish_lap))
        rider.race.finished = true;
    // The crossing is relayed to the race at the next race tic by relay_crossings.
    r.pending.push_back({uint32_t(slot), uint32_t(gate), uint32_t(tic)});
    emit(s, "gate %d: %d at %d", slot, gate, tic);
    // The results are recomputed at once, so a finish is seen before the next tic.
    update_results(s);
}

void race_resend(Server& s, int slot) {
    ServerClient& c = s.clients[size_t(slot)];
    if (s.now < c.resend_at) return;
    switch (c.phase) {
    case PHASE_RESTARTING:
        c.resend_at = s.now + RESTART_RESEND;
        send_client(s, slot, encode_restart(c.race));
        return;
    case PHASE_TRACK:
        // A client still waiting on track_info from an older race is not resent the current one.
        if (c.race != s.race.number) return;
        c.resend_at = s.now + RESEND_SECONDS;
        send_client(s, slot, track_info_of(s));
        return;
    case PHASE_BIKES:
        c.resend_at = s.now + RESEND_SECONDS;
        send_bikes(s, slot);
        return;
    case PHASE_STARTED:
        c.resend_at = s.now + RESEND_SECONDS;
        send_start(s, slot);
        return;
    // Racing, lobby and other phases have nothing to resend here.
    default:
        return;
    }
}

void race_step(Server& s) {
    ServerRace& r = s.race;
    if (r.phase == RACE_IDLE) return;
    // A lobby that every client has left goes idle without waiting for its end.
    if (r.phase == RACE_LOBBY && confirmed_count(s) == 0) {
        go_idle(r);
        return;
    }
    double elapsed = s.now - r.start;
    // The race tic comes from the wall clock since the race's start, capped at 2e9 so it fits an
    // int.
    r.tic = elapsed > 0 ? int(std::min(elapsed * TICS_PER_SECOND, 2e9)) : 0;
    // A step that skips several tics runs race_tic once, for the latest tic.
    if (r.tic != r.last_tic_done) {
        // For example, with an interval of 5, going from tic 9 to 12 crosses from block 1 to block
        // 2 and sends states. The first tic done (last_tic_done below 0) always does.
        bool state_tic = r.last_tic_done < 0 || r.tic / STATE_INTERVAL_TICS != r.last_tic_done / STATE_INTERVAL_TICS;
        r.last_tic_done = r.tic;
        race_tic(s, state_tic);
    }
    // A restart can also send the server idle when nobody is confirmed.
    if (r.phase == RACE_INTERMISSION && s.now >= r.intermission_end) restart_race(s);
}
