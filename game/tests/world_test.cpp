// Races on the generated default track (and a tiny flat track without a
// starting gate) through reset_track and the tic over the real modules.
#include "game/tests/carry.h"
#include "physics/bike.h"
#include "physics/body.h"
#include "physics/ride.h"
#include "physics/roost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {
namespace fs = std::filesystem;

// Every test gets its own home folder, so no user's configuration or files
// take part; the data folder is the generated tree (QZ_HOME).
class WorldTest : public ::testing::Test {
protected:
    void SetUp() override {
        home = fs::temp_directory_path() / ("world_test_" + std::to_string(::getpid()));
        fs::create_directories(home);
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        reset_search_folders();
        ASSERT_TRUE(world_start(w));
        console_reset_count();
    }
    void TearDown() override {
        world_shutdown(w);
        reset_search_folders();
        fs::remove_all(home);
    }

    void reset(const StartList& list, uint32_t seed, const std::string& track = "veviredoze") {
        w.selected_track = track;
        ResetRequest req;
        req.start_list = &list;
        req.laps = 3;
        req.seed = seed;
        world_reset(w, req);
    }

    // n riders on one model (roster number 20 is a "kx125").
    static StartList same_bikes(int n) {
        StartList list{};
        for (int s = 0; s < n; s++) list[size_t(s)] = START_ROSTER + 20;
        return list;
    }

    // Runs the race for `tics`, every rider on the same controls.
    void ride(int tics, const ControlVector& c) {
        for (RiderSlot& s : w.race->slots) {
            s.scripted = true;
            s.held = c;
            s.held_state = ControlState{};
        }
        for (int t = 0; t < tics; t++) run_tic(w);
    }

    // How far the rider is ahead of its start place along its gate's facing.
    float ahead_of_start(int slot) {
        StartPlace at = start_place(slot, w.track.state.gates, w.track.state.extent);
        Vec3 p = world_frame_position(w, slot);
        return -(p.x - at.x) * std::sin(at.angle) - (p.z - at.z) * std::cos(at.angle);
    }

    fs::path home;
    ::Run w;
};

ControlVector throttle(float t) {
    ControlVector c;
    c.v[CONTROL_THROTTLE] = t;
    return c;
}

TEST_F(WorldTest, ResetPlacesEveryBikeBehindTheGateAndClearOfTheGround) {
    reset(same_bikes(48), 1);
    const TrackState& t = w.track.state;
    ASSERT_EQ(t.dir, "veviredoze");
    ASSERT_EQ(t.gates.size(), 40u);
    EXPECT_EQ(w.track.terrain.vertices_per_side > 0, true);
    // The digest is taken over the files in their order while loading.
    std::vector<std::string> models;
    for (const GateObject& o : w.track.gate) models.push_back(o.model);
    for (const Statue& o : w.track.objects.statues)
        if (!o.script_added) models.push_back(o.model);  // the script's come after the digest
    EXPECT_EQ(digest_hex(t.digest), digest_hex(track_digest("veviredoze", models, [](const std::string& p, const DataBlockSink& take) {
                  std::string bytes;
                  if (!read_whole_data_file(p, bytes)) return false;
                  take(bytes.data(), bytes.size());
                  return true;
              })));
    EXPECT_GE(w.race->gate_drop_tic, 1664);
    EXPECT_LT(w.race->gate_drop_tic, 1920);
    EXPECT_EQ(w.race->tic, 0);
    for (int s = 0; s < SLOT_COUNT; s++) {
        SCOPED_TRACE(s);
        if (s >= 48) {
            EXPECT_EQ(world_bike(w, s), nullptr);
            continue;
        }
        ASSERT_NE(world_bike(w, s), nullptr);
        EXPECT_EQ(w.race->slots[size_t(s)].kind, ROBOT);
        EXPECT_FALSE(world_bike_touches_ground(w, s));
    }
    // With 40 gates, slot 49's place is gate 9's second row: 10 ft further
    // back than slot 9, at the same height on the flat pad.
    reset(same_bikes(50), 2);
    Vec3 first = world_frame_position(w, 9), second = world_frame_position(w, 49);
    float a = t.gates[9].angle;
    EXPECT_NEAR(second.x - first.x, 10 * std::sin(a), 0.01);
    EXPECT_NEAR(second.z - first.z, 10 * std::cos(a), 0.01);
    EXPECT_NEAR(second.y, first.y, 0.01);
    EXPECT_EQ(console_message_count(), 0) << console_last_messages(5);
}

TEST_F(WorldTest, TheDefaultTrackHasItsTimingMarshalsAndCameras) {
    std::vector<std::string> log;
    w.presentation.on_debug_log = [&log](const char* line) { log.push_back(line); };
    reset(same_bikes(3), 1);
    const TimingGates& t = w.track.timing;
    EXPECT_EQ(t.parts.size(), 40u);
    EXPECT_EQ(t.checkpoints.size(), 15u);
    EXPECT_EQ(t.first_lap, 15);
    EXPECT_EQ(t.normal_lap, 13);
    EXPECT_NE(std::find(log.begin(), log.end(), "Found 15 timing gates, first lap has 15 gates, normal lap has 13\n"),
              log.end());
    const Trackside& side = w.track.trackside;
    EXPECT_TRUE(side.start.present);
    EXPECT_TRUE(side.finish.present);
    EXPECT_GE(side.course.size(), 4u);
    EXPECT_GE(side.cameras.size(), 6u);
    // The running order after the reset: every rider, by slot.
    ASSERT_EQ(w.race->order.live.size(), 3u);
    EXPECT_EQ(world_first_in_order(w), 0);
    EXPECT_EQ(w.race->slots[0].race.number, "20");
    EXPECT_EQ(w.race->finish_lap, 3);
    EXPECT_EQ(w.race->halfway_lap, 2);
    EXPECT_EQ(console_message_count(), 0) << console_last_messages(5);
}

// The default track's objects as the world holds them: the marshals'
// billboards before the file's, statues standing on the ground with their
// shapes in the object grid after the starting gate, and painted decals.
TEST_F(WorldTest, TheDefaultTrackHasItsObjects) {
    reset(same_bikes(1), 1);
    const TrackObjects& o = w.track.objects;
    const Trackside& side = w.track.trackside;
    EXPECT_EQ(o.file_billboards, 2 + side.course.size());
    EXPECT_GT(o.billboards.size(), o.file_billboards + 100);
    EXPECT_EQ(o.billboards[size_t(side.start.billboard)].texture, "@flagger_start1.png");
    bool tinted = false;
    for (const Billboard& b : o.billboards) tinted = tinted || b.colour[0] != 255;
    EXPECT_TRUE(tinted);
    ASSERT_GT(o.statues.size(), 20u);
    int bales = 0;
    for (const Statue& s : o.statues) {
        if (s.script_added) continue;  // the track script's windsock
        EXPECT_NE(s.shape, nullptr) << s.shape_name;
        EXPECT_NEAR(s.position.y, terrain_height(w.track.terrain, s.position.x, s.position.z) + s.offset, 1e-3);
        bales += s.model == "@haybale.qm";
    }
    EXPECT_GT(bales, 10);
    EXPECT_FLOAT_EQ(o.statues[0].rotation[4], 1);  // the tower stands upright, turned
    ASSERT_GT(o.decals.size(), 5u);
    EXPECT_FLOAT_EQ(o.extent, w.track.terrain.extent);
    EXPECT_EQ(decals_in_region(o, 0, 0, o.extent, o.extent).size(), o.decals.size());
    // Every statue is found in the object grid under its own index.
    std::vector<int> near;
    const Statue& first = o.statues[0];
    objects_near(w.track.state.grid, first.position.x, first.position.z, 1, near);
    EXPECT_NE(std::find(near.begin(), near.end(), int(w.track.gate.size())), near.end());
    EXPECT_EQ(console_message_count(), 0) << console_last_messages(5);
}

// A bike dropped onto a hay bale rests on its shape instead of falling
// through to the ground.
TEST_F(WorldTest, StatuesCollideLikeTheStartingGate) {
    reset(same_bikes(1), 1);
    const Statue* bale = nullptr;
    for (const Statue& s : w.track.objects.statues)
        if (s.model == "@haybale.qm") bale = &s;
    ASSERT_NE(bale, nullptr);
    Bike* b = world_bike(w, 0);
    ASSERT_NE(b, nullptr);
    Vec3 at = body_position(b->bodies[FRAME]);
    Vec3 top = bale->placed.centre + Vec3{0, 4, 0};
    move_bike(*b, top.x - at.x, top.y - at.y, top.z - at.z);
    for (int t = 0; t < 128; t++) run_tic(w);
    EXPECT_GE(w.track.objects.statues[size_t(bale - w.track.objects.statues.data())].placed.touched_tic, 0);
    float ground = terrain_height(w.track.terrain, bale->position.x, bale->position.z);
    EXPECT_GT(body_position(b->bodies[FRAME]).y, ground + 2.5f);  // held up by the bale
}

// The start marshal's billboard through the world's tics: picture 2 at
// 5.2 s, then walking to his end place, picture 5 from 6 + D s.
TEST_F(WorldTest, TheStartMarshalsBillboardFollowsTheRace) {
    reset(same_bikes(1), 1);
    const StartMarshal& m = w.track.trackside.start;
    ASSERT_TRUE(m.present);
    const Billboard& board = w.track.objects.billboards[size_t(m.billboard)];
    auto until = [&](double seconds) {
        while (w.race->tic < int(seconds * TICS_PER_SECOND)) carried_tic(w);
    };
    until(5.2);
    EXPECT_EQ(board.texture, "@flagger_start2.png");
    EXPECT_EQ(board.animation_tic, int(5.1 * TICS_PER_SECOND) + 1);
    until(6 + m.walk_seconds / 2);
    EXPECT_EQ(board.texture, "@flagger_start4.png");
    Vec3 half = lerp(m.from, m.to, 0.5f);
    EXPECT_NEAR(board.position.x, half.x, 0.05);
    until(6 + m.walk_seconds + 0.01);
    EXPECT_EQ(board.texture, "@flagger_start5.png");
    EXPECT_NEAR(board.position.x, m.to.x, 1e-3);
    EXPECT_NEAR(board.position.z, m.to.z, 1e-3);
    EXPECT_NEAR(board.position.y, terrain_height(w.track.terrain, m.to.x, m.to.z) + m.to.y, 1e-3);
}

// A rider put down on the course: the rider-down state goes at the next gate
// scored, and the crossing lands in the slot's list.
TEST_F(WorldTest, AScoredGateClearsRiderDown) {
    reset(same_bikes(1), 4);
    const Checkpoint& c = w.track.timing.checkpoints[size_t(checkpoint_of(w.track.timing, 0))];
    Bike* b = world_bike(w, 0);
    ASSERT_NE(b, nullptr);
    Vec3 at = body_position(b->bodies[FRAME]);
    move_bike(*b, c.x + c.dx - at.x, 0, c.z + c.dz - at.z);
    b->ride.rider_down = 1;
    carried_tic(w);  // stands still where placed
    EXPECT_EQ(w.race->slots[0].race.gates_passed, 1);
    EXPECT_EQ(crossing(w.race->slots[0].race, 0), 0);
    EXPECT_EQ(b->ride.rider_down, 0);
}

// The frame's forward direction on the ground, normalised.
Vec3 heading(const Bike& b) {
    const dReal* r = dBodyGetRotation(b.bodies[FRAME]);
    Vec3 f{float(-r[2]), 0, float(-r[10])};
    return f * (1 / std::sqrt(dot(f, f)));
}

// A fallen rider holding sit/dab, side-on to the next checkpoint, is turned
// towards it once he has passed a gate ("Realign After Fall", on for robots);
// before his first gate nothing turns him.
TEST_F(WorldTest, AFallenRiderRealignsTowardsTheNextCheckpointOncePastAGate) {
    for (bool passed : {true, false}) {
        reset(same_bikes(1), 4);
        const TimingGates& t = w.track.timing;
        const Checkpoint& c0 = t.checkpoints[size_t(checkpoint_of(t, 0))];
        const Checkpoint& c1 = t.checkpoints[size_t(checkpoint_of(t, 1))];
        Bike* b = world_bike(w, 0);
        ASSERT_NE(b, nullptr);
        // Stood up again 1 ft past the first checkpoint, side-on to the next:
        // from the rest pose (facing −z) a turn about y sets the heading.
        float x = c0.x + c0.dx, z = c0.z + c0.dz;
        Vec3 to{c1.x - x, 0, c1.z - z};
        to = to * (1 / std::sqrt(dot(to, to)));
        reset_bike(*b);
        turn_bike(*b, {0, 1, 0}, std::atan2(to.x, to.z) + 1.5707963f - 3.14159265f);
        Vec3 at = body_position(b->bodies[FRAME]);
        move_bike(*b, x - at.x, terrain_height(w.track.terrain, x, z) - 1, z - at.z);
        ASSERT_TRUE(lift_bike_clear_of_ground(*b));
        ASSERT_LT(std::fabs(dot(heading(*b), to)), 0.05f);

        RiderSlot& slot = w.race->slots[0];
        slot.scripted = true;
        ControlVector& c = slot.held;
        // Before his first gate: whatever the fall crosses is not scored.
        auto tic = [&] {
            run_tic(w);
            if (!passed) truncate_crossings(slot.race, 0);
        };
        for (int i = 0; i < 128 * 20 && std::fabs(lean_angle(*b)) < 0.45f; i++) tic();
        ASSERT_GE(std::fabs(lean_angle(*b)), 0.45f);  // down without a foot out
        EXPECT_EQ(w.race->slots[0].race.gates_passed, passed ? 1 : 0);
        c.v[CONTROL_SIT_DAB] = 1;
        for (int i = 0; i < 128 * 4; i++) tic();
        if (passed)
            EXPECT_GT(dot(heading(*b), to), 0.9f);
        else
            EXPECT_LT(std::fabs(dot(heading(*b), to)), 0.3f);
    }
}

// A one-lap race of one rider carried over every checkpoint of the first lap
// tic by tic, carried over the gates: the race ends, results.txt lands in
// the home folder in CR LF lines.
TEST_F(WorldTest, AFinishedRaceWritesTheResultsFile) {
    StartList list{};
    list[0] = START_ROSTER + 20;
    w.selected_track = "veviredoze";
    ResetRequest req;
    req.start_list = &list;
    req.laps = 1;
    req.seed = 5;
    world_reset(w, req);
    const TimingGates& t = w.track.timing;
    Bike* b = world_bike(w, 0);
    ASSERT_NE(b, nullptr);
    while (w.race->tic < w.race->gate_drop_tic + 10) carried_tic(w);
    for (int p = 0; p < t.first_lap; p++) {
        const Checkpoint& c = t.checkpoints[size_t(checkpoint_of(t, p))];
        Vec3 at = body_position(b->bodies[FRAME]);
        move_bike(*b, c.x + c.dx - at.x, 0, c.z + c.dz - at.z);
        for (int k = 0; k < 64; k++) carried_tic(w);
    }
    EXPECT_EQ(w.race->slots[0].race.gates_passed, t.first_lap);
    EXPECT_TRUE(w.race->slots[0].race.finished);
    EXPECT_TRUE(w.race->results_final);
    ASSERT_EQ(w.race->order.final_order.size(), 1u);
    std::ifstream in(home / "Rutline" / "results.txt", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.rfind("Time=0.00|Laps=1|Track=veviredoze|Date=", 0), 0u) << text;
    EXPECT_NE(text.find("\r\n  20 | "), std::string::npos) << text;
    EXPECT_NE(text.find("|    1 |   0:"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\n15\r\n"), std::string::npos) << text;
    EXPECT_EQ(w.results_written, 1);
}

// The kit's series from the data tree: practice leaves the standings alone;
// an entered event left for the next one is recorded as it stood, and the
// standings file in the home folder keeps it for the next run.
TEST_F(WorldTest, SeriesEventsAreRecordedIntoTheStandingsFile) {
    std::vector<TrackListEntry> tracks = list_tracks();
    world_collect_series(w, tracks);
    ASSERT_EQ(w.series.list.size(), 1u);
    EXPECT_EQ(w.series.list[0].name, "Veviredoze Cup");
    StartList list{};
    ResetRequest req;
    ASSERT_TRUE(world_series_event(w, 0, true, list, req));
    EXPECT_EQ(list[9], START_HUMAN);
    EXPECT_EQ(list[0], START_ROSTER + 21);
    world_reset(w, req);
    ASSERT_NE(world_bike(w, 9), nullptr);
    EXPECT_EQ(w.race->slots[9].kind, LOCAL);
    EXPECT_EQ(w.race->slots[0].race.number, "21");
    ASSERT_TRUE(world_series_event(w, 0, false, list, req));  // practice: nothing recorded
    EXPECT_EQ(w.series.list[0].completed, 0);
    world_reset(w, req);
    ResetRequest next;
    ASSERT_TRUE(world_series_event(w, 0, false, list, next));  // the entered moto counts as it stands
    EXPECT_EQ(w.series.list[0].completed, 1);
    std::ifstream in(home / "Rutline" / "veviredoze_cup.series_standings");
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "1 2 3 4 5 6 7 8 9 10 ");  // robots by slot, the unfinished human last
    // Read again at the next start-up.
    ::Run again;
    world_collect_series(again, tracks);
    EXPECT_EQ(again.series.list[0].completed, 1);
    world_reset_series_points(w, 0);
    world_collect_series(again, tracks);
    EXPECT_EQ(again.series.list[0].completed, 0);
}

TEST_F(WorldTest, TwoHumanCodesGiveOneLocalRider) {
    StartList list{};
    list[3] = START_HUMAN;
    list[7] = START_HUMAN;
    list[9] = START_ROBOT;
    reset(list, 3);
    EXPECT_EQ(w.race->viewed_slot, 3);
    ASSERT_NE(world_bike(w, 3), nullptr);
    EXPECT_EQ(w.race->slots[3].kind, LOCAL);
    EXPECT_EQ(world_bike(w, 7), nullptr);
    EXPECT_EQ(w.race->slots[7].kind, REMOTE);
    EXPECT_EQ(w.race->slots[9].kind, ROBOT);
    int bikes = 0;
    for (int s = 0; s < SLOT_COUNT; s++) bikes += world_bike(w, s) != nullptr;
    EXPECT_EQ(bikes, 2);
}

// How upright a bike's frame stands: its up axis against world up.
float uprightness(const Bike& b) {
    return body_vector_to_world(b.bodies[FRAME], {0, 1, 0}).y;
}

TEST_F(WorldTest, TheLocalRiderGetsThePlayersSetupAndStaysUpAtTheGate) {
    StartList list{};
    list[0] = START_HUMAN;
    list[1] = START_ROSTER + 20;
    reset(list, 5);
    Bike* local = world_bike(w, 0);
    Bike* robot = world_bike(w, 1);
    ASSERT_TRUE(local && robot);
    EXPECT_TRUE(local->tuning.auto_dab);   // the rider setup's "Dab When Stopped"
    EXPECT_FALSE(robot->tuning.auto_dab);  // robots keep their own tuning
    ride(1500, ControlVector{});           // about 12 s standing behind the gate
    EXPECT_GT(uprightness(*local), 0.9f);
}

TEST_F(WorldTest, ASecondResetKeepsTheGroundAndTheDigest) {
    reset(same_bikes(2), 4);
    Digest160 digest = w.track.state.digest;
    const float* heights = w.track.terrain.heights.data();
    // Ground deformation of one race stays for the next on the same track.
    set_terrain_vertex_height(w.track.terrain, 5, 5, 12.5f);
    int drop = w.race->gate_drop_tic;
    bool other_drop = false;
    for (uint32_t seed = 5; seed < 9; seed++) {
        reset(same_bikes(2), seed);
        EXPECT_EQ(w.track.terrain.heights.data(), heights);
        EXPECT_EQ(terrain_vertex_height(w.track.terrain, 5, 5), 12.5f);
        EXPECT_EQ(w.track.state.digest, digest);
        EXPECT_GE(w.race->gate_drop_tic, 1664);
        EXPECT_LT(w.race->gate_drop_tic, 1920);
        other_drop = other_drop || w.race->gate_drop_tic != drop;
        EXPECT_NE(world_bike(w, 1), nullptr);
        EXPECT_EQ(world_bike(w, 2), nullptr);
    }
    EXPECT_TRUE(other_drop);
}

// A bike pushing against a part keeps it up (the part rests against it), so
// the riders wait with the throttle closed for the drop.
TEST_F(WorldTest, TheGateHoldsRidersUntilItDrops) {
    reset(same_bikes(3), 6);
    w.race->gate_drop_tic = 384;  // 3 s in, so the test stays short
    ride(320, throttle(0.5f));
    for (int s = 0; s < 3; s++) {
        EXPECT_LT(ahead_of_start(s), 2.5f) << s;  // the plate stands a foot ahead of the front tire
        EXPECT_FALSE(rider_crashed(*world_bike(w, s))) << s;
    }
    reset(same_bikes(3), 6);
    w.race->gate_drop_tic = 384;
    ride(384, ControlVector{});
    ride(640, throttle(0.5f));
    for (int s = 0; s < 3; s++) EXPECT_GT(ahead_of_start(s), 20.0f) << s;
    for (const GateObject& o : w.track.gate) EXPECT_EQ(o.fraction, 0.0f);
    EXPECT_TRUE(world_bodies_finite(w));
}

TEST_F(WorldTest, TheSameSceneTwiceGivesTheSameHash) {
    auto run = [&](float t) {
        reset(same_bikes(4), 7);
        w.race->gate_drop_tic = 64;
        ride(512, throttle(t));
        EXPECT_TRUE(world_bodies_finite(w));
        return digest_hex(world_body_hash(w));
    };
    std::string first = run(0.6f);
    EXPECT_EQ(run(0.6f), first);
    EXPECT_NE(run(0.5f), first);
}

// Two worlds in one process race side by side, tic for tic in turn, and
// each ends exactly as the same race run alone: nothing of a race lives
// outside its world (robots on their lines, roost, erosion of the ground).
TEST_F(WorldTest, TwoWorldsSideBySideRaceAsEachAlone) {
    auto start = [](::Run& x, uint32_t seed) {
        x.selected_track = "veviredoze";
        set_erosion_rate(x, erode_rate_stored(5));
        StartList list{};
        for (int s = 0; s < 6; s++) list[size_t(s)] = START_ROBOT;
        ResetRequest req;
        req.start_list = &list;
        req.laps = 3;
        req.seed = seed;
        world_reset(x, req);
        x.race->gate_drop_tic = 64;
    };
    auto hashes = [](::Run& x) {
        for (int i = 0; i < 64 && x.track.erode_queue.pending > 0; i++) process_world_erosion(x, nullptr);
        return digest_hex(world_body_hash(x)) + " " + digest_hex(terrain_heights_digest(x.track.terrain));
    };
    const int tics = 1024;
    std::string alone[2];
    for (int k = 0; k < 2; k++) {
        ::Run x;
        ASSERT_TRUE(world_start(x));
        start(x, 11 + uint32_t(k));
        for (int t = 0; t < tics; t++) {
            run_tic(x);
            if (t % 4 == 3) process_world_erosion(x, nullptr);
        }
        alone[k] = hashes(x);
        world_shutdown(x);
    }
    ASSERT_NE(alone[0], alone[1]);  // two different races
    ::Run a, b;
    ASSERT_TRUE(world_start(a));
    ASSERT_TRUE(world_start(b));
    start(a, 11);
    start(b, 12);
    for (int t = 0; t < tics; t++) {
        run_tic(a);
        run_tic(b);
        if (t % 4 == 3) {
            process_world_erosion(a, nullptr);
            process_world_erosion(b, nullptr);
        }
    }
    EXPECT_EQ(hashes(a), alone[0]);
    EXPECT_EQ(hashes(b), alone[1]);
    world_shutdown(a);
    world_shutdown(b);
}

// Roost draws from the reset's generator: the same seed throws the same
// roost however many races came before; another seed, other roost.
TEST_F(WorldTest, TheSameSeedThrowsTheSameRoost) {
    auto run = [&](uint32_t seed) {
        reset(same_bikes(2), seed);
        w.race->gate_drop_tic = 64;
        ride(256, throttle(1));
        std::vector<float> positions;
        for (int i = roost_active_first(w.physics); i >= 0; i = roost_particle(w.physics, i).next) {
            Vec3 p = roost_particle(w.physics, i).position;
            positions.insert(positions.end(), {p.x, p.y, p.z});
        }
        return positions;
    };
    std::vector<float> first = run(11);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(run(11), first);
    EXPECT_NE(run(12), first);
}

// A flat track with no starting gate: riders stand in a line from the middle,
// and a server race place (taken modulo the gate count elsewhere) is safe.
TEST_F(WorldTest, WithoutAStartingGateRidersLineUpFromTheMiddle) {
    Terrain flat;
    ASSERT_TRUE(make_terrain(flat, 4, 4, {}));
    fs::path dir = home / "Rutline" / "flatland";
    fs::create_directories(dir);
    ASSERT_EQ(save_terrain_to(flat, [&](const char* name, const std::string& bytes) {
                  std::ofstream(dir / name, std::ios::binary) << bytes;
                  return true;
              }),
              1);
    std::string tiles;
    ASSERT_TRUE(read_whole_data_file("@veviredoze/tileinfo", tiles));
    std::ofstream(dir / "tileinfo", std::ios::binary) << tiles;
    reset_search_folders();
    reset(same_bikes(3), 8, "flatland");
    ASSERT_EQ(w.track.state.dir, "flatland") << console_last_messages(5);
    EXPECT_TRUE(w.track.state.gates.empty());
    // Same model, angle 0: the frames stand 5 ft apart along x, the first
    // near the middle.
    float half = w.track.terrain.extent / 2;
    Vec3 first = world_frame_position(w, 0);
    EXPECT_NEAR(first.x, half, 0.5);
    EXPECT_NEAR(first.z, half, 5.0);  // the frame sits a few feet back of the bike's origin
    for (int s = 0; s < 3; s++) {
        SCOPED_TRACE(s);
        ASSERT_NE(world_bike(w, s), nullptr);
        Vec3 p = world_frame_position(w, s);
        EXPECT_NEAR(p.x - first.x, 5.0f * float(s), 1e-3);
        EXPECT_NEAR(p.z, first.z, 1e-3);
        EXPECT_FALSE(world_bike_touches_ground(w, s));
    }
    // A server race with a race place and other riders.
    StartList list{};
    list[0] = START_HUMAN;
    list[1] = list[2] = START_SERVER;
    ResetRequest req;
    req.start_list = &list;
    req.server_race = true;
    req.server_track = "flatland";
    req.server_gate_drop_tic = 1700;
    req.local_place = 5;
    world_reset(w, req);
    for (int s = 0; s < 3; s++) EXPECT_NE(world_bike(w, s), nullptr) << s;
    ride(64, ControlVector{});
    EXPECT_TRUE(world_bodies_finite(w));
}

TEST(StartingGate, PartsFromTheTimingGatesText) {
    std::string text =
        "startinggate:\n"
        "[ 10 0 20 ] 0 @a.qm\n"
        "[ 14 0 20 ] 7.0 @b.qm @b.ppm null\n"
        "[ 18 nan 20 ] 0\n"
        "[ 22 0 20 ] 0\n"
        "checkpoints:\n";
    std::vector<GateObject> gate = gate_objects(read_timing_gates(text));
    ASSERT_EQ(gate.size(), 2u);  // the part that is not a number ends the gate
    EXPECT_EQ(gate[0].model, "@a.qm");
    EXPECT_NEAR(gate[1].part.angle, 7.0 - 2 * M_PI, 1e-5);  // wrapped into [-pi, pi]
    EXPECT_EQ(gate[1].shape, nullptr);                      // "null": no collisions
    EXPECT_TRUE(gate_objects(read_timing_gates("checkpoints:\n1 [0 0 0] [1 0 0]\n")).empty());
}

}  // namespace

namespace {
// Streams as plain records: what the world's voices asked of the platform.
struct CountedStream {
    std::vector<uint8_t> data;
    int volume = 0, pan = 0, rate = 0, writes = 0;
    bool freed = false;
};
AudioHost counted_host(std::deque<CountedStream>& streams) {
    AudioHost h;
    auto of = [](SoundHandle s) { return static_cast<CountedStream*>(s); };
    h.create = [&streams](int length, const uint8_t* data, int) -> SoundHandle {
        streams.push_back({std::vector<uint8_t>(data, data + length)});
        return &streams.back();
    };
    h.free = [of](SoundHandle s) { of(s)->freed = true; };
    h.play = h.stop = [](SoundHandle) {};
    h.set_loop = [](SoundHandle, bool) {};
    h.set_rate = [of](SoundHandle s, int v) { of(s)->rate = v; };
    h.set_volume = [of](SoundHandle s, int v) { of(s)->volume = v; };
    h.set_pan = [of](SoundHandle s, int v) { of(s)->pan = v; };
    h.position = [](SoundHandle) { return 0; };
    h.write = [of](SoundHandle s, int, const uint8_t*, int) { of(s)->writes++; };
    return h;
}
}  // namespace

// A voice for every bike at creation (the class default of the data tree,
// read without a message), freed with its bike at the next reset and at
// shutdown; the frame's update feeds and places them.
TEST_F(WorldTest, EveryBikeHasAVoiceFreedWithIt) {
    std::deque<CountedStream> streams;
    w.audio.host = counted_host(streams);
    reset(same_bikes(3), 5);
    EXPECT_EQ(console_message_count(), 0) << console_last_messages(5);
    // A voice per bike, then the track script's horn.
    ASSERT_EQ(streams.size(), 4u);
    for (int s = 0; s < 3; s++) {
        ASSERT_NE(w.audio.voices[size_t(s)], nullptr);
        EXPECT_EQ(w.audio.voices[size_t(s)]->params.table->name, "@sounds/class125.table");
    }
    EXPECT_EQ(w.audio.script_sounds.size(), 1u);
    reset(same_bikes(2), 6);
    ASSERT_EQ(streams.size(), 7u);
    for (int i = 0; i < 4; i++) EXPECT_TRUE(streams[size_t(i)].freed) << i;
    EXPECT_EQ(w.audio.voices[2], nullptr);
    EXPECT_EQ(w.audio.script_sounds.size(), 1u);

    ride(64, throttle(1));
    world_update_sound(w, world_bike_listener(w, 0), SoundLevels{}, 1);
    EXPECT_EQ(streams[4].writes, 1);
    EXPECT_EQ(streams[4].volume, 32767);  // slot 0: viewed, the listener rides on it
    EXPECT_EQ(streams[4].rate, 44100);
    EXPECT_GT(streams[5].volume, 20000);  // a neighbour at the gate, at 8/10
    EXPECT_LE(streams[5].volume, 26214);
    world_shutdown(w);
    EXPECT_TRUE(streams[4].freed);
    EXPECT_TRUE(streams[5].freed);
    EXPECT_TRUE(streams[6].freed);
    ASSERT_TRUE(world_start(w));  // for TearDown
}
