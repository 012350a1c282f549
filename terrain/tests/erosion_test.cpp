// Ground deformation: wheel contacts to points, the packet codec, the queue
// and the height-changing primitives, on small fields built here.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "terrain/terrain.h"

namespace {

// A flat field of 2 ft cells: exponent e gives (2^(e+1) + 1)^2 vertices.
Terrain flat_field(int e = 5, float height = 10) {
    Terrain t;
    int n = (2 << e) + 1;
    make_terrain(t, e, 2.0f, std::vector<float>(size_t(n) * size_t(n), height));
    return t;
}

// A wheel rolling along at speed, pushing on the ground with a horizontal
// force `push` along +x.
ErosionContact rolling(float x, float z, float push = 300, float speed = 20) {
    ErosionContact c;
    c.x = x, c.z = z;
    c.touching = true;
    c.force = {push, 500, 0};
    c.wheel_velocity = {speed, 0, 0};
    return c;
}

struct Packets {
    std::vector<std::vector<uint8_t>> list;
    ErosionPacketSink sink() {
        return [this](const uint8_t* b, int n) { list.emplace_back(b, b + n); };
    }
};

std::vector<ErosionPoint> decode(const std::vector<uint8_t>& bytes, float extent) {
    ErodeQueue q;
    receive_erosion_packet(q, extent, bytes.data(), int(bytes.size()));
    std::vector<ErosionPoint> out;
    for (int i = 0; i < q.pending; i++) out.push_back(q.ring[size_t(i)]);
    return out;
}

std::string g_console;
void capture(const char* text) { g_console += text; }

}  // namespace

TEST(ErosionSamples, SpeedAndForceSetTheStrength) {
    Terrain t = flat_field();
    // Default tile: off below 10 ft/s, on from 15; strength 1/8 at force 50
    // rising to 1 at 150.
    struct Case {
        float push, speed, sum_dx;  // sum_dx 0: no sample
    } cases[] = {
        {300, 9, 0},                     // too slow
        {40, 20, 0},                     // below erode_lower
        {100, 20, 0.125f + 0.875f * 0.5f},
        {150, 20, 1},
        {1000, 20, 1},
        {200, 12.5f, 0.125f + 0.875f * 0.5f},  // half the speed factor halves the force to 100
    };
    for (const Case& c : cases) {
        WheelErosion w;
        erode_from_contact(w, rolling(20, 20, c.push, c.speed), false, t, 0, nullptr);
        if (c.sum_dx == 0) {
            EXPECT_EQ(w.sample_count, 0) << c.push << " " << c.speed;
        } else {
            EXPECT_EQ(w.sample_count, 1) << c.push << " " << c.speed;
            EXPECT_NEAR(w.sum_dx, c.sum_dx, 1e-5) << c.push << " " << c.speed;
            EXPECT_NEAR(w.sum_dz, 0, 1e-6);
        }
    }
}

TEST(ErosionSamples, EqualThresholdsAndNonFiniteInputsMakeNoNaN) {
    Terrain t = flat_field();
    ErodeParams& r = t.tiles[0].erode;
    r.erode_off_speed = r.erode_on_speed = 10;  // a step instead of a ramp
    r.erode_slip_lower = r.erode_slip_upper = 2;
    r.erode_lower = r.erode_upper = 100;
    WheelErosion w;
    erode_from_contact(w, rolling(20, 20, 300, 12), false, t, 0, nullptr);
    ASSERT_EQ(w.sample_count, 1);
    EXPECT_FLOAT_EQ(w.sum_dx, 1.0f);
    erode_from_contact(w, rolling(20, 20, 300, 9), false, t, 1, nullptr);
    EXPECT_EQ(w.sample_count, 1);  // below the step: nothing

    for (ErosionContact c : {rolling(NAN, 20), rolling(20, INFINITY), rolling(20, 20, NAN)}) {
        WheelErosion v;
        erode_from_contact(v, c, true, t, 0, nullptr);
        EXPECT_EQ(v.sample_count, 0);
    }
}

TEST(ErosionPackets, SizesAndTheSixtyFifthPoint) {
    Terrain t = flat_field(6);  // 256 ft across
    Packets sent;
    WheelErosion w;
    // One foot a tic: every tic after the first finishes a point.
    for (int tic = 0; tic <= 65; tic++) erode_from_contact(w, rolling(10 + float(tic), 30), false, t, tic, sent.sink());
    ASSERT_EQ(sent.list.size(), 1u);
    EXPECT_EQ(sent.list[0].size(), 269u);  // 64 points
    EXPECT_EQ(w.point_count, 1);           // the 65th began the next packet
    // Idle for more than 64 tics: the last sample becomes a point and goes.
    for (int tic = 66; tic <= 66 + 65; tic++) {
        ErosionContact off;
        erode_from_contact(w, off, false, t, tic, sent.sink());
    }
    ASSERT_EQ(sent.list.size(), 2u);
    EXPECT_EQ(sent.list[1].size(), 21u);  // points 65 and 66
    EXPECT_EQ(w.point_count, 0);
    EXPECT_EQ(w.sample_count, 0);

    WheelErosion one;
    erode_from_contact(one, rolling(10, 30), false, t, 0, nullptr);
    erode_from_contact(one, rolling(11, 30), false, t, 1, nullptr);
    uint8_t bytes[ERODE_PACKET_MAX_BYTES];
    EXPECT_EQ(encode_erosion_packet(one, t.extent, bytes), 17);
}

TEST(ErosionPackets, SixtyFourDecodedPointsFollowTheWheel) {
    Terrain t = flat_field(6);
    Packets sent;
    WheelErosion w;
    // A wandering line with uneven steps of 1 to 1.9 ft: each tic's contact
    // becomes the next point.
    std::vector<float> xs, zs;
    float x = 20, z = 40;
    for (int tic = 0; tic <= 64; tic++) {
        xs.push_back(x), zs.push_back(z);
        erode_from_contact(w, rolling(x, z), false, t, tic, sent.sink());
        x += 1.0f + 0.9f * float((tic * 7) % 11) / 10;
        z += 0.8f * std::sin(float(tic) * 0.7f);
    }
    send_erosion_packet(w, t.extent, sent.sink());
    ASSERT_EQ(sent.list.size(), 1u);
    std::vector<ErosionPoint> p = decode(sent.list[0], t.extent);
    ASSERT_EQ(p.size(), 64u);
    // Half a step code (range about 1 ft / 255) plus the position code.
    for (size_t i = 0; i < p.size(); i++) {
        EXPECT_NEAR(p[i].x, xs[i], 0.005) << i;
        EXPECT_NEAR(p[i].z, zs[i], 0.005) << i;
        EXPECT_EQ(p[i].samples, 1);
        EXPECT_NEAR(p[i].dx, 1.0f, 0.04);
    }
}

TEST(ErosionPackets, WideOrFarStepsStartANewPacket) {
    Terrain t = flat_field(9);  // 2048 ft across
    struct Case {
        std::vector<float> points;  // x of each point (two samples each)
        size_t packets;
    } cases[] = {
        {{10, 11, 51}, 1},   // step range 40
        {{10, 11, 81}, 2},   // step range 69: above 64
        {{10, 1510}, 2},     // one step, but beyond what a packet stores
    };
    for (const Case& c : cases) {
        Packets sent;
        WheelErosion w;
        int tic = 0;
        for (float x : c.points)
            for (int k = 0; k < 2; k++) erode_from_contact(w, rolling(x, 30), false, t, tic++, sent.sink());
        erode_from_contact(w, rolling(c.points.back() + 1.5f, 30), false, t, tic++, sent.sink());
        send_erosion_packet(w, t.extent, sent.sink());
        ASSERT_EQ(sent.list.size(), c.packets) << c.points.back();
        std::vector<ErosionPoint> all;
        for (auto& bytes : sent.list)
            for (const ErosionPoint& p : decode(bytes, t.extent)) all.push_back(p);
        ASSERT_EQ(all.size(), c.points.size());
        for (size_t i = 0; i < all.size(); i++) {
            // Within half a step code of a range of up to 64 ft.
            EXPECT_NEAR(all[i].x, c.points[i], 0.13) << c.points.back();
            EXPECT_EQ(all[i].samples, 2);
        }
    }
}

TEST(ErosionPackets, AStandingWheelMakesSixteenSamplePoints) {
    Terrain t = flat_field();
    Packets sent;
    WheelErosion w;
    for (int tic = 0; tic <= 16; tic++) erode_from_contact(w, rolling(20, 20), false, t, tic, sent.sink());
    ASSERT_EQ(w.point_count, 1);
    EXPECT_EQ(w.points[0].samples, 16);
    send_erosion_packet(w, t.extent, sent.sink());
    ASSERT_EQ(sent.list.size(), 1u);
    EXPECT_EQ(sent.list[0][15] & 3, 0);  // 16 is stored as 0 ...
    EXPECT_EQ(sent.list[0][16] & 3, 0);
    EXPECT_EQ(decode(sent.list[0], t.extent).at(0).samples, 16);  // ... and read back as 16
}

TEST(ErosionPackets, MalformedPacketsAreIgnoredOrCut) {
    // A one-point packet at the middle of a 128 ft field.
    std::vector<uint8_t> one(17, 0);
    one[0] = 1;
    one[9] = one[12] = 0xff, one[10] = one[13] = 0xff, one[11] = one[14] = 0x7f;
    one[15] = 0x80 | 1, one[16] = 0x80;  // no direction, one sample
    EXPECT_EQ(decode(one, 128).size(), 1u);
    EXPECT_NEAR(decode(one, 128)[0].x, 64, 0.001);
    EXPECT_EQ(decode(one, 128)[0].dx, 0.0f);

    std::vector<uint8_t> version2 = one;
    version2[0] = 2;
    EXPECT_TRUE(decode(version2, 128).empty());
    EXPECT_TRUE(decode(std::vector<uint8_t>(one.begin(), one.begin() + 16), 128).empty());
    // Only whole points inside the length are read, and never more than 64.
    std::vector<uint8_t> ragged = one;
    ragged.resize(17 + 4 + 3, 0x80);
    EXPECT_EQ(decode(ragged, 128).size(), 2u);
    std::vector<uint8_t> huge = one;
    huge.resize(4000, 0x80);
    EXPECT_EQ(decode(huge, 128).size(), 64u);
}

TEST(ErodeQueue, TheExtraPointIsDroppedWithOneMessage) {
    std::vector<uint8_t> packet(269, 0x80);
    packet[0] = 1;
    ErodeQueue q;
    for (int k = 0; k < ERODE_QUEUE_POINTS / 64; k++)
        ASSERT_EQ(receive_erosion_packet(q, 128, packet.data(), int(packet.size())), 64);
    EXPECT_EQ(q.pending, 131072);
    g_console.clear();
    set_console_sink(capture);
    EXPECT_EQ(receive_erosion_packet(q, 128, packet.data(), 17), 0);
    EXPECT_EQ(receive_erosion_packet(q, 128, packet.data(), 17), 0);
    set_console_sink(nullptr);
    EXPECT_EQ(g_console, "Erode queue full!\n");
    EXPECT_EQ(q.dropped, 2);
    EXPECT_EQ(q.queued, 131072);
}

namespace {
// A queue holding `count` points along a row of the field, pushing +x at full
// strength, made through the codec as a wheel would.
ErodeQueue queued_row(const Terrain& t, int count, float x0, float z) {
    ErodeQueue q;
    Packets sent;
    WheelErosion w;
    for (int i = 0; i <= count; i++) erode_from_contact(w, rolling(x0 + float(i % 40), z), false, t, i, sent.sink());
    send_erosion_packet(w, t.extent, sent.sink());
    for (auto& b : sent.list) receive_erosion_packet(q, t.extent, b.data(), int(b.size()));
    return q;
}
constexpr int RATE_5 = 5 * 1024;
}  // namespace

TEST(ErodeQueue, TheBudgetGrowsWithTheBacklog) {
    Terrain t = flat_field(6);
    struct Case {
        int pending, processed;
    } cases[] = {{3, 3}, {100, 4}, {1024, 6}, {10000, 1808 / 64 + 19 + 4}};
    for (const Case& c : cases) {
        ErodeQueue q = queued_row(t, c.pending, 20, 60);
        ASSERT_EQ(q.pending, c.pending);
        process_erode_queue(q, t, nullptr, RATE_5, 0);
        EXPECT_EQ(c.pending - q.pending, c.processed) << c.pending;
    }
    // A rate of 0 leaves the queue and the ground alone.
    ErodeQueue q = queued_row(t, 10, 20, 60);
    process_erode_queue(q, t, nullptr, 0, 0);
    EXPECT_EQ(q.pending, 10);
}

TEST(ErodeQueue, PointsNearTheRiderWaitUpTo256Tics) {
    Terrain t = flat_field(6);
    ErodeQueue q = queued_row(t, 3, 20, 60);
    Vec3 rider{22, 1, 60};
    process_erode_queue(q, t, &rider, RATE_5, 1000);
    EXPECT_EQ(q.pending, 3);
    EXPECT_EQ(q.defer_tic, 1256);
    process_erode_queue(q, t, &rider, RATE_5, 1256);
    EXPECT_EQ(q.pending, 3);
    process_erode_queue(q, t, &rider, RATE_5, 1257);  // the wait is over
    EXPECT_EQ(q.pending, 0);
    EXPECT_EQ(q.defer_tic, INT32_MAX);

    // A wait set before the tic went back (a reset, a seek) is forgotten:
    // the point waits 256 tics from now, not from the old tic.
    ErodeQueue r = queued_row(t, 1, 20, 60);
    process_erode_queue(r, t, &rider, RATE_5, 5000);
    ASSERT_EQ(r.defer_tic, 5256);
    Vec3 away{100, 1, 100};
    process_erode_queue(r, t, &away, RATE_5, 10);
    EXPECT_EQ(r.defer_tic, INT32_MAX);
    EXPECT_EQ(r.pending, 0);
}

TEST(ErodeQueue, APointDigsAndThrowsItsDirtBehind) {
    Terrain t = flat_field(6);
    ErodeQueue q = queued_row(t, 1, 40, 60);  // one point at (40, 60) pushing +x
    double before = 0;
    for (float h : t.heights) before += h;
    static int marks;
    static int rect[4];
    marks = 0;
    TerrainHooks hooks;
    hooks.mark_region = [](const Terrain&, int i0, int i1, int j0, int j1) {
        marks++;
        rect[0] = i0, rect[1] = i1, rect[2] = j0, rect[3] = j1;
    };
    set_terrain_hooks(hooks);
    process_erode_queue(q, t, nullptr, RATE_5, 0);
    set_terrain_hooks(TerrainHooks{});
    EXPECT_EQ(q.applied, 1);
    EXPECT_EQ(t.modification_count, 3);  // two digs and a deposit ...
    EXPECT_EQ(marks, 1);                 // ... shown to the renderer as one region
    EXPECT_EQ(rect[0], 19 - 2 + 1);      // the deposit's columns from 18 (x = 38.07 ft in cell 19) ...
    EXPECT_EQ(rect[1], 20 + 2);          // ... to the dig's last, 22 (around x = 40 ft)
    EXPECT_EQ(rect[2], 30 - 2 + 1);
    EXPECT_EQ(rect[3], 30 + 2);
    // Dug at the point, raised around the deposit point 2 ft behind (-x).
    EXPECT_LT(terrain_height(t, 41, 60), 10);
    EXPECT_GT(terrain_height(t, 36, 60), 10);
    double after = 0;
    for (float h : t.heights) after += h;
    EXPECT_NEAR(after, before, 1e-3);  // the dirt moved, none was lost
}

TEST(ErodeQueue, APointWithoutDirectionThrowsItsDirtOnItself) {
    Terrain t = flat_field(6);
    std::vector<uint8_t> one(17, 0);  // at (64, 64), direction codes for 0, one sample
    one[0] = 1;
    one[9] = one[12] = 0xff, one[10] = one[13] = 0xff, one[11] = one[14] = 0x3f;
    one[15] = 0x80 | 1, one[16] = 0x80;
    ErodeQueue q;
    ASSERT_EQ(receive_erosion_packet(q, t.extent, one.data(), 17), 1);
    ASSERT_EQ(q.ring[0].dx, 0.0f);
    process_erode_queue(q, t, nullptr, RATE_5, 0);
    EXPECT_EQ(q.applied, 1);
    double sum = 0;
    for (float h : t.heights) {
        ASSERT_TRUE(std::isfinite(h));
        sum += h - 10;
    }
    EXPECT_NEAR(sum, 0, 1e-4);                         // all the dirt came back down
    EXPECT_LT(terrain_vertex_height(t, 32, 32), 10);   // the inner dig still leaves a dip
    EXPECT_EQ(t.modification_count, 3);
}

TEST(ErodeQueue, TooSteepASlopeRefusesThePoint) {
    // Rising 0.75 ft per ft towards -x: the deposit point 2 ft behind lies
    // 1.5 ft higher, above erode_max_slope 0.5.
    Terrain t;
    int n = 129;
    std::vector<float> h(size_t(n) * size_t(n));
    for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++) h[size_t(i + n * j)] = 200 - 0.75f * 2.0f * float(i);
    make_terrain(t, 6, 2.0f, h);
    ErodeQueue q = queued_row(flat_field(6), 1, 40, 60);  // made on level ground
    process_erode_queue(q, t, nullptr, RATE_5, 0);
    EXPECT_EQ(q.skipped, 1);
    EXPECT_EQ(q.applied, 0);
    EXPECT_EQ(t.heights, t.base_heights);
}

TEST(ErodeQueue, DepthLimitsScaleTheDig) {
    // Depth limits (0, 1), (0.5, 0.6), (1, 0.15); no inner dig, and the dirt
    // thrown 20 ft away so it does not land on the point.
    struct Case {
        float dug, scale;
    } cases[] = {{0, 1}, {0.25f, 0.8f}, {0.75f, 0.375f}, {3, 0.15f}};
    for (const Case& c : cases) {
        Terrain t = flat_field(6);
        ErodeParams& r = t.tiles[0].erode;
        r.erode_inner_depth = 0;
        r.erode_displacement = 20;
        r.limit_count = 3;
        r.limit_depth = {0, 0.5f, 1};
        r.limit_outer = {1, 0.6f, 0.15f};
        r.limit_inner = {1, 0.6f, 0.15f};
        for (float& v : t.heights) v -= c.dug;
        ErodeQueue q;
        std::vector<uint8_t> one(17, 0);  // a point on vertex (20, 30), pushing +x, one sample
        one[0] = 1;
        uint32_t code = uint32_t(std::floor(40.0 / 256 * 16777215 + 0.5)), codez = uint32_t(std::floor(60.0 / 256 * 16777215 + 0.5));
        one[9] = uint8_t(code), one[10] = uint8_t(code >> 8), one[11] = uint8_t(code >> 16);
        one[12] = uint8_t(codez), one[13] = uint8_t(codez >> 8), one[14] = uint8_t(codez >> 16);
        one[15] = 0xfc | 1, one[16] = 0x80;
        receive_erosion_packet(q, t.extent, one.data(), 17);
        float h0 = t.heights[size_t(20 + 129 * 30)];
        process_erode_queue(q, t, nullptr, RATE_5, 0);
        float expected = -5 * 0.00048828125f * c.scale;  // rate x base x depth x scale, one sample
        EXPECT_NEAR(t.heights[size_t(20 + 129 * 30)] - h0, expected, 2e-6) << c.dug;
    }
}
