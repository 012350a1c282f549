// Ruts on the generated default track, raced through the runner's own race:
// where the ground changes, that the packets alone rebuild it, and that a
// rate of 0 leaves it as loaded.
#include "tools/sim/sim.h"


#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <vector>

namespace {
namespace fs = std::filesystem;

// Held at the gate, then full throttle from 15 s with a touch of steering.
std::vector<ControlStep> ride_script() {
    ControlStep hold, go;
    hold.controls.v[7] = 1;
    go.tic = 1920;
    go.controls.v[0] = 0.1f;
    go.controls.v[1] = 0.7f;
    return {hold, go};
}

constexpr int RACE_TICS = 22 * TICS_PER_SECOND;

struct Packet {
    int tic;
    std::vector<uint8_t> bytes;
};

class SimErosion : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("sim_erosion_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        setenv("XDG_DATA_HOME", dir.c_str(), 1);
        reset_search_folders();
    }
    void TearDown() override {
        unsetenv("XDG_DATA_HOME");
        reset_search_folders();
        fs::remove_all(dir);
    }
    fs::path dir;
};

// The erosion packets a recorded demo holds, with their tics.
std::vector<Packet> erosion_packets(const fs::path& demo) {
    std::ifstream in(demo, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DemoReader r;
    open_demo_memory(r, bytes.data(), bytes.size());
    std::vector<Packet> out;
    if (!read_demo_header(r)) return out;
    for (const ChunkInfo& c : walk_chunks_forward(r)) {
        if (c.kind != CHUNK_EROSION) continue;
        auto from = bytes.begin() + c.position + CHUNK_HEADER_BYTES;
        out.push_back({c.tic, std::vector<uint8_t>(from, from + c.size)});
    }
    return out;
}

// Every point still queued reaches the ground.
void drain(::Run& w) {
    while (w.track.erode_queue.pending > 0) process_world_erosion(w, nullptr);
}

bool tile_erodes(const Terrain& t, int tile) { return t.tiles[size_t(tile)].erode.erode_depth > 0; }

// Whether a tile that ruts lies within `reach` ft of vertex (i, j).
bool eroding_tile_near(const Terrain& t, int i, int j, float reach) {
    float x = float(i) * t.cell_size, z = float(j) * t.cell_size;
    for (float dz = -reach; dz <= reach; dz += t.cell_size)
        for (float dx = -reach; dx <= reach; dx += t.cell_size)
            if (tile_erodes(t, terrain_tile_at(t, x + dx, z + dz))) return true;
    return false;
}

}  // namespace

TEST_F(SimErosion, RutsStayOffHardPackAndThePacketsAloneRebuildThem) {
    Digest160 raced{};
    fs::path demo = dir / "ruts.qzdemo";
    {
        SimRace race;
        ASSERT_TRUE(world_start(race.world));
        set_erosion_rate(race.world, erode_rate_stored(5));
        race.script = ride_script();
        SimArgs args;
        args.riders = 10;
        args.record = demo.string();
        ASSERT_TRUE(start_sim_race(race, "veviredoze", args, 3));
        const Terrain& t = race.world.track.terrain;
        ASSERT_TRUE(tile_erodes(t, 0) && !tile_erodes(t, 1));  // dirt ruts, the start pad's hard-pack does not
        while (race.world.race->tic < RACE_TICS) sim_race_tic(race);
        // Some of the points were made on the hard-pack of the start pad.
        int on_hard_pack = 0;
        const ErodeQueue& q = race.world.track.erode_queue;
        for (int k = 0; k < q.pending; k++) {
            const ErosionPoint& p = q.ring[size_t((q.read + k) % ERODE_QUEUE_POINTS)];
            on_hard_pack += !tile_erodes(t, terrain_tile_at(t, p.x, p.z));
        }
        EXPECT_GT(on_hard_pack, 0);
        drain(race.world);
        EXPECT_GT(q.applied, 1000);
        EXPECT_EQ(q.dropped, 0);
        // A dirt or grass tile lies within the dig radius and the throw
        // (4 + 2 ft) of every vertex that changed.
        int changed = 0;
        int n = t.vertices_per_side;
        for (int j = 0; j < n; j++)
            for (int i = 0; i < n; i++) {
                size_t v = size_t(i) + size_t(n) * size_t(j);
                if (t.heights[v] == t.base_heights[v]) continue;
                changed++;
                EXPECT_TRUE(eroding_tile_near(t, i, j, 6)) << i << " " << j;
            }
        EXPECT_GT(changed, 100);
        EXPECT_GT(t.modification_count, 1000);
        raced = terrain_heights_digest(t);
        world_shutdown(race.world);
    }
    // Every packet made here went into the demo with its tic.
    std::vector<Packet> packets = erosion_packets(demo);
    ASSERT_FALSE(packets.empty());
    // The same packets at the same tics, into a race whose riders stand
    // still, give the same ground.
    SimRace replay;
    ASSERT_TRUE(world_start(replay.world));
    set_erosion_rate(replay.world, erode_rate_stored(5));
    ASSERT_TRUE(start_sim_race(replay, "veviredoze", 1, 3));
    size_t next = 0;
    while (replay.world.race->tic < RACE_TICS) {
        for (; next < packets.size() && packets[next].tic == replay.world.race->tic; next++)
            receive_erosion_packet(replay.world, packets[next].bytes.data(), int(packets[next].bytes.size()));
        sim_race_tic(replay);
    }
    EXPECT_EQ(next, packets.size());
    int64_t points = 0;
    for (const Packet& p : packets) points += int64_t(p.bytes.size() - 13) / 4;
    EXPECT_EQ(replay.world.track.erode_queue.queued, points);  // the standing rider made none
    drain(replay.world);
    EXPECT_EQ(digest_hex(terrain_heights_digest(replay.world.track.terrain)), digest_hex(raced));
    world_shutdown(replay.world);
}

TEST_F(SimErosion, ARateOfZeroLeavesTheGroundAsLoaded) {
    SimRace race;
    ASSERT_TRUE(world_start(race.world));
    set_erosion_rate(race.world, erode_rate_stored(0));
    race.script = ride_script();
    ASSERT_TRUE(start_sim_race(race, "veviredoze", 3, 3));
    while (race.world.race->tic < RACE_TICS) sim_race_tic(race);
    const Terrain& t = race.world.track.terrain;
    EXPECT_EQ(race.world.track.erode_queue.queued, 0);
    EXPECT_EQ(t.modification_count, 0);
    EXPECT_TRUE(t.heights == t.base_heights);
    EXPECT_GT(race.figures[0].distance, 100);  // the riders did ride
    world_shutdown(race.world);
}

TEST(SimErosionArgs, TheRateIsZeroToAHundred) {
    struct Case {
        const char* value;
        int status, stored;
    } cases[] = {{"0", 0, 0}, {"5", 0, 5120}, {"2.5", 0, 2560}, {"100", 0, 102400},
                 {"-1", 2, 0}, {"101", 2, 0}, {"lots", 2, 0}, {"nan", 2, 0}};
    for (const Case& c : cases) {
        SimArgs a;
        const char* argv[] = {"rutline-sim", "--erode", c.value};
        EXPECT_EQ(parse_sim_args(3, argv, a), c.status) << c.value;
        EXPECT_EQ(a.erode_rate, c.stored) << c.value;
    }
}
