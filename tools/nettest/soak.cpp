// net_soak: many light clients in one process against a race server. Each is
// the real client (NetClient and its network step over its own UDP socket);
// instead of a game each rides the states of a recorded demo's rider (one
// who finished, chosen by the race place the client was given), with that
// rider's gate crossings, moved to the server's gate drop. It runs in real time, 128 steps a second
// per client, race after race, and prints its figures at the end.
#include "tools/nettest/nettest.h"

#include "net/client.h"
#include "tools/sim/sim.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>

namespace {

const char* const USAGE =
    "usage: net_soak --connect 127.0.0.1:PORT --demo FILE --clients N --seconds S [--password T]\n"
    "The demo's finished riders are ridden again by the clients, chosen by race place.\n";

constexpr int MAX_CLIENTS = SLOT_COUNT;
constexpr int MAX_STEPS_BEHIND = 64;  // tics caught up at once after a stall; older ones are skipped

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

struct Options {
    std::string connect, demo, password;
    int clients = 0;
    double seconds = 0;
};

// One recorded rider: states by tic, and a tic for each crossing position
// (-1 skipped).
struct DemoRider {
    std::vector<int> tics;
    std::vector<StateBytes> states;
    std::vector<int> crossings;
};
struct RecordedRace {
    int gate_drop = 0;
    std::vector<DemoRider> riders;
    Digest160 digest{};
    std::string track_name;
};

// The demo played through in a world: every rider's states as they arrive
// in its history, and its crossings at the end.
bool read_recorded_race(const std::string& file, RecordedRace& out) {
    std::vector<TrackListEntry> tracks = list_tracks();
    if (tracks.empty()) {
        std::fprintf(stderr, "net_soak: no tracks found\n");
        return false;
    }
    Config config = default_config();
    read_config(config);
    SimRace race;
    if (!world_start(race.world)) return false;
    SimArgs args;
    args.play = file;
    race.world.results_file = "";  // the playback writes no results
    bool ok = start_sim_race(race, choose_track_folder(tracks, config.track), args, 1);
    if (!ok || !race.world.race) {
        std::fprintf(stderr, "net_soak: demo '%s' could not be played\n", file.c_str());
        world_shutdown(race.world);
        return false;
    }
    Run& w = race.world;
    const std::vector<int> slots = w.demo.rider_slots;
    out.gate_drop = w.race->gate_drop_tic;
    out.digest = w.track.state.digest;
    out.track_name = track_config_name(w.track.state.dir);
    out.riders.assign(slots.size(), DemoRider{});
    int quiet = 0;  // tics without a new state from anybody
    for (int k = 0; k < 30 * 60 * TICS_PER_SECOND && quiet < 10 * TICS_PER_SECOND; k++) {
        sim_race_tic(race);
        bool fresh = false;
        for (size_t r = 0; r < slots.size(); r++) {
            if (slots[r] < 0 || slots[r] >= SLOT_COUNT) continue;
            const HistoryEntry& e = history_back(w.race->slots[size_t(slots[r])].history, 0);
            DemoRider& d = out.riders[r];
            if (e.tic < 0 || (!d.tics.empty() && e.tic <= d.tics.back())) continue;
            d.tics.push_back(e.tic);
            StateBytes s;
            std::copy(e.state, e.state + NET_STATE_BYTES, s.begin());
            d.states.push_back(s);
            fresh = true;
        }
        quiet = fresh ? 0 : quiet + 1;
    }
    // Only riders who finished in the demo are ridden again: one who did not
    // would keep every race of the server open.
    std::vector<DemoRider> finished;
    for (size_t r = 0; r < slots.size(); r++) {
        if (slots[r] < 0 || slots[r] >= SLOT_COUNT) continue;
        const RiderRace& rr = w.race->slots[size_t(slots[r])].race;
        if (!rr.finished || out.riders[r].states.empty()) continue;
        for (int p = 0; p < rr.gates_passed; p++) out.riders[r].crossings.push_back(crossing(rr, p));
        finished.push_back(std::move(out.riders[r]));
    }
    out.riders = std::move(finished);
    world_shutdown(w);
    if (out.riders.empty()) std::fprintf(stderr, "net_soak: nobody finished in demo '%s'\n", file.c_str());
    return !out.riders.empty();
}

struct LightClient {
    int index = 0;
    NetClient net;
    NetHost host;
    int tic = 0;
    bool racing = false;       // a race is loaded
    int gate_drop = 0;         // of the server's race
    const DemoRider* ride = nullptr;
    uint64_t states_in = 0;
    int leaves = 0;            // connections that ended
    int races = 0;
};

// The demo's tic for the client's tic: both races line up at their gate drops.
int demo_tic(const LightClient& c, const RecordedRace& rec, int tic) { return tic - c.gate_drop + rec.gate_drop; }

void own_state(const LightClient& c, const RecordedRace& rec, uint8_t* out) {
    const DemoRider& d = *c.ride;
    if (d.states.empty()) return;
    int t = demo_tic(c, rec, c.tic);
    size_t k = size_t(std::upper_bound(d.tics.begin(), d.tics.end(), t) - d.tics.begin());
    const StateBytes& s = d.states[k == 0 ? 0 : k - 1];
    std::copy(s.begin(), s.end(), out);
}

// A crossing's tic in the client's race, -1 when skipped.
int crossing_tic(const LightClient& c, const RecordedRace& rec, int p) {
    int t = c.ride->crossings[size_t(p)];
    return t < 0 ? -1 : t - rec.gate_drop + c.gate_drop;
}

// Positions passed by now: a skipped position counts once a later one is
// recorded.
int gates_crossed(const LightClient& c, const RecordedRace& rec) {
    int passed = 0;
    for (int p = 0; p < int(c.ride->crossings.size()); p++) {
        int t = crossing_tic(c, rec, p);
        if (t >= 0 && t <= c.tic) passed = p + 1;
        if (t > c.tic) break;
    }
    return passed;
}

void fill_host(LightClient& c, const RecordedRace& rec) {
    NetHost& h = c.host;
    h.local_tic = [&c] { return c.tic; };
    h.set_local_tic = [&c](int t) { c.tic = t; };
    h.find_track = [&rec](const std::string& name) { return name == rec.track_name ? name : std::string(); };
    h.start_race = [&c, &rec](const NetRaceStart& race, Digest160& digest) {
        digest = rec.digest;
        c.gate_drop = race.gate_drop_tic;
        c.racing = race.local_slot != NO_SLOT;
        size_t rider = size_t(std::max(race.local_slot, 0)) % rec.riders.size();
        c.ride = &rec.riders[rider];
        c.races++;
        return true;
    };
    h.takes_states = [&c](int slot) { return c.net.own_slot != uint32_t(slot); };
    h.add_state = [&c](int, const uint8_t*, int) { c.states_in++; };
    h.has_bike = [&c](int slot) { return c.racing && c.ride && uint32_t(slot) == c.net.own_slot; };
    h.own_state = [&c, &rec](int, uint8_t* state) { own_state(c, rec, state); };
    h.gates_crossed = [&c, &rec](int) { return c.ride ? gates_crossed(c, rec) : 0; };
    h.gate_tic = [&c, &rec](int, int index) {
        return c.ride && index >= 0 && index < int(c.ride->crossings.size()) ? crossing_tic(c, rec, index) : -1;
    };
    h.description = [&c] {
        RiderDescription d;
        d.number = std::to_string(c.index % 1000);
        d.name = "Soak " + std::to_string(c.index);
        return d;
    };
}

std::string take_option(Options& o, const std::string& name, const std::string& value) {
    double d = 0;
    NetAddress a;
    if (name == "--connect") {
        if (!loopback_address(value, a)) return "bad value '" + value + "' for --connect (127.x.y.z:PORT)";
        o.connect = value;
    } else if (name == "--demo") {
        o.demo = value;
    } else if (name == "--password") {
        o.password = value;
    } else if (name == "--clients") {
        if (!option_number(value, 1, MAX_CLIENTS, d)) return "bad value '" + value + "' for --clients (1 to 160)";
        o.clients = int(d);
    } else if (name == "--seconds") {
        if (!option_number(value, 0.001, 86400, o.seconds)) return "bad value '" + value + "' for --seconds";
    } else {
        return "bad option '" + name + "'";
    }
    return "";
}

void print_figures(const std::vector<std::unique_ptr<LightClient>>& clients, int behind) {
    int racing = 0, connected = 0, leaves = 0, races_max = 0;
    uint64_t states = 0, resent = 0;
    size_t queue_max = 0, kept_max = 0;
    for (const auto& c : clients) {
        racing += c->net.open && c->net.state == NET_RACING ? 1 : 0;
        connected += c->net.open ? 1 : 0;
        leaves += c->leaves;
        races_max = std::max(races_max, c->races);
        states += c->states_in;
        resent += c->net.out.resent;
        queue_max = std::max(queue_max, c->net.out.max_depth);
        kept_max = std::max(kept_max, c->net.in.max_kept);
    }
    std::printf("soak: clients %zu, connected %d, racing %d, leaves %d, races %d, states in %llu, resent %llu, queue-max %zu, "
                "kept-max %zu, steps skipped %d, peak rss %ld kB\n",
                clients.size(), connected, racing, leaves, races_max, (unsigned long long)states, (unsigned long long)resent,
                queue_max, kept_max, behind, peak_resident_kb());
    for (const auto& c : clients)
        if (!c->net.open)
            std::printf("soak client %d: state %d, open %d, leaves %d\n", c->index, int(c->net.state),
                        int(c->net.open), c->leaves);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (int status = read_tool_options("net_soak", USAGE, argc, argv, {},
                                       [&o](const std::string& n, const std::string& v) { return take_option(o, n, v); }))
        return status;
    if (o.connect.empty() || o.demo.empty() || o.clients <= 0 || o.seconds <= 0) {
        std::fprintf(stderr, "net_soak: --connect, --demo, --clients and --seconds are needed\n%s", USAGE);
        return 2;
    }
    set_console_sink([](const char*) {});  // the clients' messages would be 38 copies of each
    RecordedRace rec;
    if (!read_recorded_race(o.demo, rec)) return 1;
    std::printf("demo: %zu riders finished, gate drop %d, track %s\n", rec.riders.size(), rec.gate_drop,
                rec.track_name.c_str());
    std::vector<std::unique_ptr<LightClient>> clients;
    for (int k = 0; k < o.clients; k++) {
        auto c = std::make_unique<LightClient>();
        c->index = k;
        c->net.sockets = udp_sockets();
        c->net.password = o.password;
        fill_host(*c, rec);
        net_connect(c->net, o.connect);
        clients.push_back(std::move(c));
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::fflush(stdout);
    double start = wall_seconds();
    long long done = 0;
    int skipped = 0;
    while (!g_stop && wall_seconds() - start < o.seconds) {
        double now = wall_seconds();
        long long due = (long long)((now - start) * TICS_PER_SECOND);
        if (due - done > MAX_STEPS_BEHIND) {
            skipped += int(due - done - MAX_STEPS_BEHIND);
            done = due - MAX_STEPS_BEHIND;
        }
        for (; done < due; done++) {
            for (auto& c : clients) {
                bool was_open = !c->net.address.empty();
                net_step(c->net, c->host, now);
                if (was_open && c->net.address.empty()) {
                    c->leaves++;  // the server ended the connection: it was not asked to
                    c->racing = false;
                }
                if (net_may_tic(c->net) && net_socket_open(c->net) && c->net.estimated_server_tic > 0) c->tic++;
            }
        }
        sleep_seconds(0.002);
    }
    print_figures(clients, skipped);
    for (auto& c : clients) net_disconnect(c->net);
    return 0;
}
