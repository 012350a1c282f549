/*
 * Tests the race tic through the TicHooks callbacks it is given, with fake bikes in chosen slots
 * so that only the hooks' calls, the game state's fields and the console show what happened. The
 * step order, contact pairing, remote riders placed from their state histories, the false-start
 * hold, connected contacts and the suspension graph ring are each checked this way. Most tests set
 * only the hooks they watch, so run_tic must cope with the rest left empty.
 */
#include "game/race.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {
// Any non-null pointer marks a slot as holding a bike; the tic never looks inside.
Bike* fake_bike() {
    // A static lives for the whole program, so the pointer never dangles; it is only compared
    // against null, never read through.
    static int dummy;
    return reinterpret_cast<Bike*>(&dummy);
}

// Hooks that write the step they are in to a log.
TicHooks recording_hooks(std::vector<std::string>& log) {
    // Each hook copies note, and note holds log by reference, so log must outlive the returned
    // hooks.
    TicHooks h;
    auto note = [&log](std::string s) { log.push_back(std::move(s)); };
    h.script_tic = [=](const char* t) { note(std::string("script ") + t); };
    h.apply_states = [=](int s, const uint8_t*, const uint8_t*, const uint8_t*, int, int) { note("states " + std::to_string(s)); };
    h.completed_laps = [=](int s) { note("laps " + std::to_string(s)); return 0; };
    // Speed equals the slot number, so in a contact sort higher slots count as faster.
    h.bike_speed = [](int s) { return float(s); };
    h.collide_objects = [=](int s, bool gate) { note((gate ? "gate " : "objects ") + std::to_string(s)); return false; };
    h.collide_bikes = [=](int a, int b, bool) { note("pair " + std::to_string(a) + " " + std::to_string(b)); return false; };
    h.emit_roost = [=](int s) { note("roost " + std::to_string(s)); };
    h.world_step = [=] { note("step"); };
    h.erosion_rate = [] { return 1024; };
    h.erode = [=](int s) { note("erode " + std::to_string(s)); };
    h.auto_pilot = [=](int s) { note("robot " + std::to_string(s)); };
    h.update_bike = [=](int s) { note("update " + std::to_string(s)); };
    h.score_gates = [=](int s) { note("gates " + std::to_string(s)); };
    h.flying_roost = [=] { note("flying"); };
    h.gate_animation = [=] { note("gate"); };
    h.recompute_results = [=] { note("results"); };
    h.record_state = [=] { note("record"); };
    h.read_ahead = [=] { note("read"); };
    h.sample_suspension = [=](int) { note("graph"); return SuspensionSample{}; };
    return h;
}

void occupy(GameState& g, size_t s, SlotKind kind) {
    g.slots[s].bike = fake_bike();
    g.slots[s].kind = kind;
}

void put_state(StateHistory& h, int tic, uint8_t mark) {
    // Only the first byte is set; the rest are zero, so tests tell which stored state was applied
    // by that mark alone.
    uint8_t rec[STATE_RECORD_BYTES] = {mark};
    history_add(h, rec, tic);
}
}  // namespace

TEST(RunTic, StepsInOrderAndTheCounterRisesByOne) {
    auto g = new_game_state();
    g->tic = 5;
    g->gate_drop_tic = 1700;
    g->time_trial = true;
    occupy(*g, 0, LOCAL);
    occupy(*g, 2, ROBOT);
    occupy(*g, 4, REMOTE);
    put_state(g->slots[4].history, 4, 1);
    suspension_graph_enable(g->suspension, true);
    std::vector<std::string> log;
    run_tic(*g, recording_hooks(log));
    // Slot 4 (remote) gets its stored state applied and only a gate test, and it is skipped by
    // erosion and the auto-pilot; slots 0 and 2 test objects and meet as the single pair. The
    // script hook gets the tic before the counter moves, and the graph sample comes last because
    // the graph was enabled and slot 0 holds a bike.
    std::vector<std::string> expect = {
        "script 5", "states 4", "laps 0", "laps 1",
        "objects 0", "objects 2", "gate 4", "pair 0 2",
        "roost 4", "roost 0", "roost 2",  // rotation starts at 5 mod 3 = 2
        "step", "erode 0", "erode 2",
        "update 0", "gates 0", "robot 2", "update 2", "gates 2", "update 4", "gates 4",
        "flying", "gate", "record", "read", "laps 0", "laps 1", "graph"};
    EXPECT_EQ(log, expect);
    EXPECT_EQ(g->tic, 6);
}

TEST(RunTic, ContactsSortedBySpeedEachPairOnce) {
    auto g = new_game_state();
    for (int s = 0; s < SLOT_COUNT; s++) occupy(*g, size_t(s), s % 2 ? ROBOT : LOCAL);
    TicHooks h;
    h.bike_speed = [](int s) { return s < 80 ? 0.0f : float(200 - s); };  // half at rest
    std::set<std::pair<int, int>> pairs;
    int calls = 0;
    std::vector<int> first_of;
    h.collide_bikes = [&](int a, int b, bool one_sided) {
        EXPECT_FALSE(one_sided);
        pairs.insert({std::min(a, b), std::max(a, b)});
        calls++;
        if (first_of.empty() || first_of.back() != a) first_of.push_back(a);
        return false;
    };
    run_tic(*g, h);
    // With n slots, n(n-1)/2 calls, and a set of ordered pairs just as large, proves each
    // unordered pair is tested exactly once.
    EXPECT_EQ(calls, SLOT_COUNT * (SLOT_COUNT - 1) / 2);
    EXPECT_EQ(pairs.size(), size_t(calls));
    // Slowest first: the moving bikes come last, fastest (slot 80) at the end.
    EXPECT_EQ(first_of.back(), 81);
}

TEST(RunTic, RemoteRidersFromTheirHistories) {
    auto g = new_game_state();
    occupy(*g, 3, REMOTE);
    StateHistory& hist = g->slots[3].history;
    put_state(hist, 100, 10);
    put_state(hist, 104, 20);
    struct Applied {
        int state, older, newer, distance, version;
        float f;
    } last{};
    TicHooks h;
    h.blend_states = [&](const uint8_t*, const uint8_t*, float f, uint8_t* out) {
        last.f = f;
        out[0] = 99;
    };
    h.apply_states = [&](int, const uint8_t* s, const uint8_t* a, const uint8_t* b, int d, int v) {
        last.state = s[0], last.older = a[0], last.newer = b[0], last.distance = d, last.version = v;
    };
    g->tic = 102;
    run_tic(*g, h);
    // At tic 102 between states at 100 and 104: f = (102 - 100) / 4 = 0.5, and the blended output
    // (99) is what gets applied.
    EXPECT_FLOAT_EQ(last.f, 0.5f);
    EXPECT_EQ(last.state, 99);
    EXPECT_EQ(last.distance, 4);
    EXPECT_EQ(last.version, 5);  // states from a server
    // 100 tics after the newest state: extrapolated only 64 tics past it.
    g->tic = 204;
    run_tic(*g, h);
    EXPECT_FLOAT_EQ(last.f, (104 + 64 - 100) / 4.0f);
    // Before the oldest state: the oldest is shown as it is.
    g->tic = 50;
    last.f = -1;
    run_tic(*g, h);
    EXPECT_EQ(last.state, 10);
    EXPECT_EQ(last.f, -1);
    // Two entries for one tic (a repeated datagram): the older state, no division.
    hist.entries[size_t(hist.newest)].tic = 100;
    g->tic = 150;
    run_tic(*g, h);
    EXPECT_EQ(last.state, 10);
    EXPECT_EQ(last.f, -1);
    // A version-4 demo is never interpolated.
    hist = StateHistory{};
    put_state(hist, 100, 10);
    put_state(hist, 104, 20);
    g->demo_version = 4;
    g->tic = 102;
    run_tic(*g, h);
    EXPECT_EQ(last.state, 10);
    EXPECT_EQ(last.version, 4);
}

TEST(RunTic, FalseStartHoldsTheBikeOnce) {
    auto g = new_game_state();
    g->gate_drop_tic = 1700;
    g->local_slot = 0;
    g->race_place = true;
    occupy(*g, 0, LOCAL);
    g->false_start_position = {10, 0, 10};
    Vec3 pos{10, 0, 10};
    float front_brake = 0;
    TicHooks h;
    h.connected = [] { return true; };
    h.bike_position = [&](int) { return pos; };
    h.inputs.set = [&](int, BikeInput in, float v) {
        if (in == INPUT_FRONT_BRAKE) front_brake = v;
    };
    console_reset_count();
    // At the false-start position before the gate drop, nothing is held.
    g->tic = 1000;
    run_tic(*g, h);
    EXPECT_EQ(g->hold_counter, 0);
    pos.z = 13;  // three units forward
    run_tic(*g, h);
    EXPECT_EQ(console_last_messages(1), "15 second false start penalty");
    // 1920 tics is 15 s at 128 tics per second: the hold runs from tic 1001 to 1700 + 1920, which
    // gives 2619.
    EXPECT_EQ(g->hold_counter, 1700 + 1920 - 1001);
    int messages = console_message_count();
    while (g->tic < 1700 + 1920 + 10) run_tic(*g, h);
    EXPECT_EQ(console_message_count(), messages);  // said once
    EXPECT_EQ(g->hold_counter, 0);
    EXPECT_EQ(front_brake, 1);  // held until 15 s after the drop
}

// Connected: this computer's bike has ground contacts whether or not it holds
// a race place; only with one does it push remote bikes, waking a touched one
// (through the bike's own activity, which the physics reads) so its objects
// are tested; remote activity counts down one per second.
TEST(RunTic, ConnectedContactsAndRemoteActivity) {
    struct Case {
        int local_slot;
        bool race_place;
        std::vector<std::string> log;
        float remote_activity;  // after the tic
    } cases[] = {
        {NO_SLOT, false, {"gate 3", "objects 7"}, 0.5f - float(TIC_SECONDS)},  // warming up
        {7, true, {"objects 7", "pair 7 3", "objects 3"}, 1.0f - float(TIC_SECONDS)},
    };
    for (const Case& c : cases) {
        auto g = new_game_state();
        g->local_slot = c.local_slot;
        g->race_place = c.race_place;
        g->gate_drop_tic = 1700;
        occupy(*g, 7, LOCAL);
        occupy(*g, 3, REMOTE);
        std::map<int, float> activity{{3, 0.5f}, {7, 1.0f}};
        std::vector<std::string> log;
        TicHooks h;
        h.connected = [] { return true; };
        h.activity = [&](int s) { return activity[s]; };
        h.set_activity = [&](int s, float v) { activity[s] = v; };
        h.collide_objects = [&](int s, bool gate) {
            log.push_back((gate ? "gate " : "objects ") + std::to_string(s));
            return false;
        };
        h.collide_bikes = [&](int a, int b, bool one_sided) {
            EXPECT_TRUE(one_sided);
            log.push_back("pair " + std::to_string(a) + " " + std::to_string(b));
            return true;
        };
        run_tic(*g, h);
        EXPECT_EQ(log, c.log) << c.local_slot;
        EXPECT_FLOAT_EQ(activity[3], c.remote_activity) << c.local_slot;
        // The local bike's activity is neither woken nor counted down.
        EXPECT_EQ(activity[7], 1.0f);
    }
}

TEST(RunTic, SuspensionGraphRingWraps) {
    auto g = new_game_state();
    TicHooks h;
    float n = 0;
    h.sample_suspension = [&](int) { return SuspensionSample{n++, 0, 0, 0, 0, 0}; };
    run_tic(*g, h);
    // n counts the samples taken, so it staying 0 proves the hook was never called.
    EXPECT_FLOAT_EQ(n, 0);  // off: nothing sampled
    suspension_graph_enable(g->suspension, true);
    run_tic(*g, h);
    EXPECT_FLOAT_EQ(n, 0);  // no viewed bike: nothing sampled
    occupy(*g, 0, LOCAL);
    for (int i = 0; i < SUSPENSION_GRAPH_SAMPLES + 3; i++) run_tic(*g, h);
    // SUSPENSION_GRAPH_SAMPLES + 3 samples wrap the ring: index ends at 3, and slot 0 holds the
    // value SUSPENSION_GRAPH_SAMPLES, the first sample taken after the wrap.
    EXPECT_EQ(g->suspension.index, 3);
    EXPECT_FLOAT_EQ(g->suspension.samples[0].fork_position, float(SUSPENSION_GRAPH_SAMPLES));
    suspension_graph_enable(g->suspension, true);  // enabling again starts a clean ring
    run_tic(*g, h);
    EXPECT_EQ(g->suspension.index, 1);
    // Slot 1 held the value SUSPENSION_GRAPH_SAMPLES + 1 before; reading 0 shows that enabling
    // again cleared the ring.
    EXPECT_FLOAT_EQ(g->suspension.samples[1].fork_position, 0);

    EXPECT_FLOAT_EQ(low_speed_share(-2, 3, 6), 0.5f);
    EXPECT_FLOAT_EQ(low_speed_share(0, 3, 0), 1.0f);
}

TEST(SlotHidden, Rules) {
    auto g = new_game_state();
    TicHooks h;
    bool connected = false, enabled = true;
    h.connected = [&] { return connected; };
    h.collisions_enabled = [&](int) { return enabled; };
    EXPECT_TRUE(slot_hidden(*g, 0, h));  // no bike
    occupy(*g, 0, LOCAL);
    occupy(*g, 1, ROBOT);
    occupy(*g, 2, REMOTE);
    EXPECT_FALSE(slot_hidden(*g, 0, h));
    EXPECT_FALSE(slot_hidden(*g, 1, h));
    connected = true;  // without a race place: the local rider only when viewed
    g->viewed_slot = 1;
    EXPECT_TRUE(slot_hidden(*g, 0, h));
    g->viewed_slot = 0;
    EXPECT_FALSE(slot_hidden(*g, 0, h));
    // A remote slot is hidden until its history has a state.
    EXPECT_TRUE(slot_hidden(*g, 2, h));  // remote with no states
    put_state(g->slots[2].history, 1000, 0);
    put_state(g->slots[2].history, 1004, 0);
    struct Case {
        int tic;
        bool enabled, hidden;
    } cases[] = {{871, true, true}, {872, true, false}, {1002, true, false}, {1132, true, false},
                 {1133, true, true}, {1002, false, true}};
    for (const Case& c : cases) {
        g->tic = c.tic;
        enabled = c.enabled;
        EXPECT_EQ(slot_hidden(*g, 2, h), c.hidden) << c.tic;
    }
    // 160 is the first slot number that add_state refuses, and slot_hidden reports it as hidden.
    EXPECT_TRUE(slot_hidden(*g, 160, h));
}

TEST(GameState, AddStateRefusesSlotsOutOfRange) {
    auto g = new_game_state();
    uint8_t rec[STATE_RECORD_BYTES] = {};
    // 159 is the highest slot accepted; 160 and -1 are refused with a console line.
    EXPECT_TRUE(add_state(*g, 159, rec, 4));
    EXPECT_FALSE(add_state(*g, 160, rec, 4));
    EXPECT_EQ(console_last_messages(1), "add_state_to_history: slot out of range");
    EXPECT_FALSE(add_state(*g, -1, rec, 4));
    // Every slot's kind still reads REMOTE afterwards, including slot 159 that took the state.
    for (const RiderSlot& s : g->slots) EXPECT_EQ(s.kind, REMOTE);
}
