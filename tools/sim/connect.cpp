// rutline-sim --connect: a headless rider in a server's race, in real time.
// The loop is the game's: frame timing, the server's time scale, and before
// every tic the network step.
#include "tools/sim/sim.h"

#include "game/frame.h"
#include "physics/ride.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <sys/resource.h>
#include <thread>

namespace {
// What the runner saw of the other riders.
struct RemoteFigures {
    double moved = 0;  // ft the frame travelled
    Vec3 last;
    bool placed = false;
    int first_tic = -1;  // the oldest state seen in the rider's history
    // Arrivals of the rider's states, in wall-clock seconds: the longest
    // wait between two, up to the final results.
    uint64_t states_seen = 0;
    double arrived = -1;
    double gap_max = 0;
};

// How long the own reliable messages waited for their acknowledgement:
// each sequence number from when it was first seen queued until it left.
struct ReliableTiming {
    std::map<uint32_t, double> queued;  // sequence -> seconds
    std::vector<double> waits;          // seconds
};

struct ConnectedRun {
    ConnectedRun(Run& run, const SimArgs& a) : w(run), args(a) {}
    Run& w;
    const SimArgs& args;
    std::vector<ControlStep> script;
    size_t next_step = 0;
    ControlVector now;
    ControlState control_state;
    const Race* race_seen = nullptr;
    std::array<RemoteFigures, SLOT_COUNT> remote{};
    bool reached_racing = false;
    int races = 0;
    ReliableTiming reliable;
};

// Whole-run events by wall-clock seconds since the start.
struct TimedEvents {
    size_t next_chat = 0, next_file = 0;
    bool restart_done = false, disconnect_done = false;
};

// After the results are final the runner stays this long so the others'
// last crossings and ruts still reach it: over a link losing 30 % each way
// a reliable message has taken up to 9 s to get through, and a shorter stay
// left a rider without another's finish.
constexpr double FINAL_LINGER_SECONDS = 12;

Clock steady_clock() {
    auto origin = std::chrono::steady_clock::now();
    return {[origin] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin).count(); },
            [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }};
}

// A new race was loaded: the own rider rides it with the player's setup,
// by the auto pilot or the script.
void take_new_race(ConnectedRun& c) {
    Race& g = *c.w.race;
    c.race_seen = &g;
    c.races++;
    c.next_step = 0;
    c.now = ControlVector{};
    c.control_state = ControlState{};
    c.remote.fill(RemoteFigures{});
    int own = int(c.w.net.own_slot);
    if (own < 0 || own >= SLOT_COUNT || !g.slots[size_t(own)].bike) return;
    RiderSlot& s = g.slots[size_t(own)];
    if (c.args.robot_pilot) {
        s.auto_pilot = true;
        s.robot.personality = 1 + c.args.skill;  // the roster's rows 1..3
    }
}

// The own rider's controls this tic. A rider who has finished brakes to a
// stop, so the ground stops changing once everybody is home.
void ride_own(ConnectedRun& c) {
    Race& g = *c.w.race;
    int own = int(c.w.net.own_slot);
    if (own < 0 || own >= SLOT_COUNT || !g.slots[size_t(own)].bike || g.slots[size_t(own)].kind != LOCAL) return;
    RiderSlot& s = g.slots[size_t(own)];
    if (s.race.finished) {
        s.auto_pilot = false;
        ControlVector stop;
        stop.v[CONTROL_FRONT_BRAKE] = stop.v[CONTROL_REAR_BRAKE] = 1;
        world_apply_controls(c.w, own, c.control_state, stop);
        return;
    }
    if (c.args.robot_pilot) return;  // the tic's auto pilot rides it
    while (c.next_step < c.script.size() && c.script[c.next_step].tic <= g.tic) c.now = c.script[c.next_step++].controls;
    world_apply_controls(c.w, own, c.control_state, c.now);
}

void measure_remote(ConnectedRun& c, double now) {
    for (int s = 0; s < SLOT_COUNT; s++) {
        const RiderSlot& slot = c.w.race->slots[size_t(s)];
        if (!slot.bike || slot.kind != REMOTE) continue;
        RemoteFigures& f = c.remote[size_t(s)];
        uint64_t taken = c.w.net.slots[size_t(s)].states_taken;
        if (taken != f.states_seen && !c.w.race->results_final) {
            if (f.arrived >= 0) f.gap_max = std::max(f.gap_max, now - f.arrived);
            f.arrived = now;
        }
        f.states_seen = taken;
        Vec3 p = world_frame_position(c.w, s);
        if (f.placed) f.moved += double(length(p - f.last));
        f.last = p;
        f.placed = true;
        if (f.first_tic < 0) f.first_tic = history_back(slot.history, 0).tic;
    }
}

// After each step: messages newly queued are timed, and those gone from the
// queue (acknowledged) give their wait.
void time_reliable(ConnectedRun& c, double now) {
    ReliableTiming& r = c.reliable;
    for (const ReliableMessage& m : c.w.net.out.queue) r.queued.emplace(m.sequence, now);
    uint32_t head = c.w.net.out.queue.empty() ? c.w.net.out.next_sequence : c.w.net.out.queue.front().sequence;
    while (!r.queued.empty() && int32_t(r.queued.begin()->first - head) < 0) {
        r.waits.push_back(now - r.queued.begin()->second);
        r.queued.erase(r.queued.begin());
    }
    if (!net_socket_open(c.w.net)) r.queued.clear();  // a new connection counts from 0 again
}

void connected_tic(ConnectedRun& c, double now) {
    world_net_step(c.w, now);
    time_reliable(c, now);
    if (c.w.net.state == NET_RACING) c.reached_racing = true;
    if (!world_net_may_tic(c.w)) return;
    if (c.w.race.get() != c.race_seen) take_new_race(c);
    ride_own(c);
    run_tic(c.w);
    if (c.w.race->tic % SIM_ERODE_TICS == 0) process_world_erosion(c.w, nullptr);
    measure_remote(c, now);
}



void timed_events(ConnectedRun& c, TimedEvents& e, double elapsed) {
    const SimArgs& a = c.args;
    while (e.next_chat < a.chats.size() && a.chats[e.next_chat].first <= elapsed)
        net_chat(c.w.net, a.chats[e.next_chat++].second);
    while (e.next_file < a.send_files.size() && a.send_files[e.next_file].first <= elapsed)
        net_send_file(c.w.net, a.send_files[e.next_file++].second);
    if (!e.restart_done && a.restart_at >= 0 && elapsed >= a.restart_at) {
        e.restart_done = true;
        net_request_restart(c.w.net);
    }
    if (!e.disconnect_done && a.disconnect_at >= 0 && elapsed >= a.disconnect_at) {
        e.disconnect_done = true;
        net_disconnect(c.w.net);
    }
}

// Every queued ground change applied, so two riders of one race compare
// equal grounds.
void drain_erosion(Run& w) {
    for (int k = 0; k < 1 << 20 && w.track.erode_queue.pending > 0 && w.erosion_rate > 0; k++)
        process_world_erosion(w, nullptr);
}

void print_net_report(const ConnectedRun& c) {
    const NetClient& n = c.w.net;
    int tic = c.w.race ? c.w.race->tic : 0;
    int lag = n.own_slot < SLOT_COUNT ? n.slots[n.own_slot].lag : 0;
    std::printf("net: state %d, own slot %u, local slot %u, race %u, server tic %u, lag %d, offset %d\n", int(n.state),
                n.own_slot, n.local_slot, n.race, n.latest_server_tic, lag, int(n.estimated_server_tic) - tic);
    const NetFigures& f = n.figures;
    std::printf("net: out %llu datagrams %llu bytes, in %llu datagrams %llu bytes, refused %llu, reliable resent %llu, "
                "queue-max %zu\n",
                (unsigned long long)f.datagrams_out, (unsigned long long)f.bytes_out, (unsigned long long)f.datagrams_in,
                (unsigned long long)f.bytes_in, (unsigned long long)f.refused, (unsigned long long)n.out.resent,
                n.out.max_depth);
    std::vector<double> waits = c.reliable.waits;
    std::sort(waits.begin(), waits.end());
    double median = waits.empty() ? 0 : waits[waits.size() / 2], longest = waits.empty() ? 0 : waits.back();
    std::printf("net: reliable latency median %.0f ms, max %.0f ms over %zu messages, kept-max %zu\n", median * 1000,
                longest * 1000, waits.size(), n.in.max_kept);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("net: peak rss %ld kB\n", usage.ru_maxrss);
    for (int s = 0; c.w.race && s < SLOT_COUNT; s++) {
        const RiderSlot& slot = c.w.race->slots[size_t(s)];
        if (!slot.bike || slot.kind != REMOTE) continue;
        const NetSlot& ns = n.slots[size_t(s)];
        const RemoteFigures& f = c.remote[size_t(s)];
        std::printf("remote %d: states %llu, first tic %d, last tic %u, gates %d, moved %.1f ft, gap-max %.2f s\n", s,
                    (unsigned long long)ns.states_taken, f.first_tic, ns.last_state_tic, slot.race.gates_passed,
                    f.moved, f.gap_max);
    }
    for (const std::string& line : n.chat_log) std::printf("chat: %s\n", line.c_str());
}

void apply_rider_args(const SimArgs& a) {
    if (!a.name.empty()) read_setup_line("name", a.name.c_str());
    if (!a.number.empty()) read_setup_line("number", a.number.c_str());
    if (!a.bike.empty()) read_setup_line("bike", a.bike.c_str());
}
}  // namespace

int run_connected(const SimArgs& args) {
    Run w;
    if (!world_start(w)) {
        std::fprintf(stderr, "rutline-sim: the physics library is not usable\n");
        return 1;
    }
    ConnectedRun c(w, args);
    if (!args.controls.empty() && !load_controls_file(args.controls, c.script)) {
        world_shutdown(w);
        return 2;
    }
    apply_rider_args(args);
    w.net.sockets = udp_sockets();
    w.net.password = args.password;
    w.net.fake_lag = args.fake_lag;
    w.net.fake_loss = args.fake_loss;
    w.net_record = !args.record.empty();
    if (w.net_record) w.demo.record_name = args.record;
    net_connect(w.net, args.connect);

    Clock clock = steady_clock();
    FrameTiming t;
    FrameSettings settings;
    settings.connected = true;
    TimedEvents events;
    double start = clock.now();
    double final_at = -1;  // when the results of the last race asked for became final
    int finals = 0, final_race = 0;  // races whose results became final; the last one's number (c.races)
    t.last_frame_time = start;
    while (clock.now() - start < args.seconds) {
        FrameStep step = frame_timing_step(t, settings, clock);
        double duration = step.duration;
        if (w.race && net_socket_open(w.net))
            duration = net_time_scale(duration, w.race->tic, int(w.net.estimated_server_tic), w.race->gate_drop_tic);
        advance_frame(t, duration);
        timed_events(c, events, step.now - start);
        run_tic_loop(t, step.now, nullptr, [&c, &t] { connected_tic(c, t.real_time); });
        t.last_frame_time = step.now;
        if (events.disconnect_done && !net_socket_open(w.net)) break;
        // The race is over: a few seconds more let the last crossings and
        // ruts of the others arrive, then the run ends.
        if (w.race && w.race->results_final && c.races != final_race) {
            final_race = c.races;
            if (++finals >= args.races) final_at = step.now;
        }
        if (final_at >= 0 && step.now - final_at > FINAL_LINGER_SECONDS) break;
    }
    bool left_disconnecting = net_socket_open(w.net) && w.net.state == NET_DISCONNECTING;
    drain_erosion(w);
    print_net_report(c);
    net_disconnect(w.net);  // leaving: the server is told once
    if (w.race) {
        std::printf("track: %s\n", w.track.state.dir.c_str());
        std::printf("digest: %s\n", digest_hex(w.track.state.digest).c_str());
        std::printf("tic: %d\n", w.race->tic);
        std::printf("%s", race_report(w, SLOT_COUNT, false).c_str());
        std::printf("%s", crossings_report(w, SLOT_COUNT).c_str());
        std::printf("crossings hash: %s\n", digest_hex(world_crossing_hash(w)).c_str());
        std::printf("%s", erosion_report(w).c_str());
    }
    world_shutdown(w);
    return c.reached_racing && !left_disconnecting ? 0 : 3;
}
