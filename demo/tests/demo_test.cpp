/*
 * Exercises the rider-state record codec, state blending, the fake gate-drop offset and the demo
 * file reader. Records are built with `encode`, which writes one state for a chosen bike model in
 * the fixed FRAME, and are read back with `decode_state` or raw byte helpers. Demo files are
 * assembled in memory by `demo_text`: a header, one block per rider, then chunks whose headers
 * chain sizes together. `playback` routes the reader's callbacks into a `Played` log so each test
 * can check what was delivered, and at which tic.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "terrain/terrain.h"

namespace {

// Extent 1024 and base height -20, as CodecTable reads them: the midpoint 512 on x, and -20 + 512
// on y, both encode to the half-scale value 0x800000.
const RecordFrame FRAME{1024, -20};

// Little-endian reads from a record; for bytes 00 00 80 at `at`, u24 gives 0x800000.
uint32_t u16(const uint8_t* r, int at) { return r[at] | r[at + 1] << 8; }
uint32_t u24(const uint8_t* r, int at) { return u16(r, at) | r[at + 2] << 16; }

// Fills a record of STATE_RECORD_BYTES for the named model's spec in FRAME.
std::vector<uint8_t> encode(const RecordedState& s, const char* model = "cr125") {
    std::vector<uint8_t> r(STATE_RECORD_BYTES);
    encode_state(s, bike_spec(find_bike_model(model)), FRAME, r.data());
    return r;
}

TEST(RiderStateRecord, CodecTable) {
    RecordedState s;
    s.frame_position = {512, -20 + 512, 0};  // x = E/2, y = H0 + E/2
    std::vector<uint8_t> r = encode(s);
    // 512 of 1024 is half of the 24-bit scale, 2^23.
    EXPECT_EQ(u24(r.data(), 0), 0x800000u);
    EXPECT_EQ(u24(r.data(), 3), 0x800000u);
    EXPECT_EQ(u24(r.data(), 6), 0u);
    // The identity quaternion, components (w, x, y, z).
    EXPECT_EQ(u16(r.data(), 9), 65535u);
    for (int at : {11, 13, 15}) EXPECT_EQ(u16(r.data(), at), 32768u);
    EXPECT_EQ(r[17], 128);  // steering 0
    // Neither flag bit is set in a default state.
    EXPECT_EQ(r[18] & 1, 0);
    EXPECT_EQ(r[19] & 1, 0);
    // Out of range and not a number: clamped, never wrapped.
    s.frame_position = {NAN, 1e30f, -5};
    s.rpm = 1e9f;
    s.steering = 10;
    r = encode(s);
    // Not a number becomes the bottom of the scale.
    EXPECT_EQ(u24(r.data(), 0), 0u);
    EXPECT_EQ(u24(r.data(), 3), 0xffffffu);
    // -5 lies below the range, so it clamps to 0 instead of wrapping to the top.
    EXPECT_EQ(u24(r.data(), 6), 0u);
    // The rpm field at byte 37 saturates.
    EXPECT_EQ(u16(r.data(), 37), 65535u);
    EXPECT_EQ(r[17], 255);
    // No terrain: no division by a zero extent.
    std::vector<uint8_t> none(STATE_RECORD_BYTES);
    // A frame with extent 0 and the default spec must still encode the non-finite x as 0.
    encode_state(s, bike_spec(0), RecordFrame{0, 0}, none.data());
    EXPECT_EQ(u24(none.data(), 0), 0u);
}

// Byte 36 carries two nibbles: the high one holds throttle or crash level, the low one holds gear
// plus the dab bit (8), or 7 when crashed. For example, gear 3 with dab and throttle 15 gives 0xf0
// | 8 | 3 = 0xfb.
TEST(RiderStateRecord, StatusNibbles) {
    const BikeSpec& five_speed = bike_spec(find_bike_model("cr125"));
    struct Case {
        bool crashed;
        int level, gear, throttle;
        bool dab;
        uint8_t byte;
    } cases[] = {
        {true, 0, 0, 0, false, 0x07},    // crash counter 1
        {true, 15, 0, 0, false, 0xf7},   // crash counter 128
        {false, 0, 3, 15, true, 0xfb},   // gear 3, dab, full throttle
        {false, 0, 5, 7, false, 0x75},
    };
    for (const Case& c : cases) {
        RecordedState s;
        s.crashed = c.crashed;
        s.crash_level = c.level;
        s.gear = c.gear;
        s.throttle_level = c.throttle;
        s.dab = c.dab;
        std::vector<uint8_t> r = encode(s);
        EXPECT_EQ(r[36], c.byte);
        RecordedState d = decode_state(r.data(), 6, five_speed, FRAME);
        EXPECT_EQ(d.crashed, c.crashed);
        // Crash level and gear share the low nibble's slot, so only the one that was written is
        // compared.
        if (c.crashed) {
            EXPECT_EQ(d.crash_level, c.level);
        } else {
            EXPECT_EQ(d.gear, c.gear);
        }
    }
}

// A version-4 record of OLD_RECORD_BYTES with rider travel at byte 20, front wheel at byte 21,
// gear and throttle at byte 23 and rpm at bytes 24 and 25.
TEST(RiderStateRecord, OldRecordsPutTheRiderOnHisTravelLine) {
    uint8_t r[OLD_RECORD_BYTES] = {};
    r[20] = 255;   // rider travel: the far end
    r[21] = 0;     // front wheel -pi
    r[23] = 0x32;  // gear 2, throttle 3
    r[24] = 0xff, r[25] = 0xff;
    RecordedState s = decode_state(r, 4, bike_spec(0), FRAME);
    EXPECT_TRUE(s.rider_on_travel);
    EXPECT_FLOAT_EQ(s.rider_travel, 1);
    EXPECT_NEAR(s.front_wheel, -M_PI, 1e-5);
    EXPECT_EQ(s.gear, 2);
    EXPECT_EQ(s.throttle_level, 3);
    // An all-ones rpm field decodes to 32768, within 0.01.
    EXPECT_NEAR(s.rpm, 32768, 0.01);
    // Version 4 records are 26 bytes long and version 5 records are 39.
    EXPECT_EQ(record_bytes(4), 26);
    EXPECT_EQ(record_bytes(5), 39);
}

TEST(BlendStates, WheelsQuaternionsAndExtrapolation) {
    RecordedState a, b;
    a.front_wheel = float(2 * M_PI * 0.95 - M_PI);  // 0.95 of a turn
    b.front_wheel = float(2 * M_PI * 0.05 - M_PI);
    a.frame_orientation = quat_from_axis_angle({0, 1, 0}, 0.2f);
    Quat q = quat_from_axis_angle({0, 1, 0}, 0.4f);
    b.frame_orientation = {-q.w, -q.x, -q.y, -q.z};  // the same rotation, opposite sign
    a.frame_position = {100, 0, 100};
    b.frame_position = {104, 0, 100};
    a.steering = -0.5f;
    b.steering = 0.5f;
    std::vector<uint8_t> ra = encode(a), rb = encode(b);
    uint8_t out[STATE_RECORD_BYTES];
    // Halfway between A and B; position x should be (100 + 104) / 2 = 102.
    blend_states(ra.data(), rb.data(), 0.5f, out);
    const BikeSpec& spec = bike_spec(find_bike_model("cr125"));
    RecordedState m = decode_state(out, 6, spec, FRAME);
    EXPECT_EQ(out[34], 0);  // 0.95 -> 0.05 halfway is 0.0 of a turn
    // The short way: halfway is 0.3 rad about +y, not a turn the long way round.
    Quat expect = quat_from_axis_angle({0, 1, 0}, 0.3f);
    // The absolute dot product is used because q and -q are the same rotation.
    EXPECT_NEAR(std::fabs(quat_dot(m.frame_orientation, expect)), 1, 1e-4);
    EXPECT_NEAR(m.frame_position.x, 102, 1e-3);
    // Far beyond B: every byte stays in its range, the position clamped.
    blend_states(ra.data(), rb.data(), 17, out);
    RecordedState far = decode_state(out, 6, spec, FRAME);
    EXPECT_EQ(out[17], 255);  // steering clamped, not wrapped
    EXPECT_NEAR(far.frame_position.x, 100 + 17 * 4, 1e-2);
    // The extrapolated quaternion must come back normalised.
    EXPECT_NEAR(std::sqrt(quat_dot(far.frame_orientation, far.frame_orientation)), 1, 1e-5);
    // Steering -0.5 - 40 × 1 saturates at the bottom of its byte.
    blend_states(ra.data(), rb.data(), -40, out);
    EXPECT_EQ(out[17], 0);
}

TEST(FakeGateDrop, OffsetInRangeAndUnsigned) {
    for (double t : {0.0, 0.25, 0.5, 0.999999, 12345.678}) {
        int k = fake_gate_drop_offset(t);
        // Every offset lies in 0..63.
        EXPECT_GE(k, 0);
        EXPECT_LT(k, 64);
    }
    // 0.999985 s: truncate(frac * 65536) = 65535, whose product runs past 32 bits.
    uint32_t k = (uint32_t(65535) * 119093684u + 49380u) >> 26;
    EXPECT_EQ(fake_gate_drop_offset(65535.0 / 65536.0), int(k % 64));
}

// ---------------------------------------------------------------------------
// Files in memory.

struct Chunk {
    int tic, kind;
    std::vector<uint8_t> payload;
};

// Appends v as four little-endian bytes.
void put32(std::string& s, int32_t v) {
    for (int i = 0; i < 4; i++) s += char(uint32_t(v) >> (8 * i));
}

// Writes a version line, the track line, and for each rider five lines: model and four skins,
// number 10 + i, name, an extra line and a blank. Each chunk header follows as size XOR previous
// size, tic and a kind byte, then the payload. The XOR lets a reader that knows one chunk's size
// recover the previous one's from the same field; the first chunk stores its plain size.
std::string demo_text(const std::string& header, const std::vector<Chunk>& chunks, int riders = 2) {
    std::string s = header + "tracks/t\n";
    for (int i = 0; i < riders; i++) s += "cr125|a|b|c|d\n" + std::to_string(10 + i) + "\nRider\nextra line\n\n";
    int prev = 0;
    for (const Chunk& c : chunks) {
        put32(s, int32_t(c.payload.size()) ^ prev);
        put32(s, c.tic);
        s += char(c.kind);
        s.append(c.payload.begin(), c.payload.end());
        prev = int(c.payload.size());
    }
    return s;
}

// Each entry is a rider byte, a little-endian tic (tic + 4k for the k-th record) and
// STATE_RECORD_BYTES filler bytes counting up from 0.
std::vector<uint8_t> states(int rider, int tic, int count = 1) {
    std::vector<uint8_t> p;
    for (int k = 0; k < count; k++) {
        p.push_back(uint8_t(rider));
        for (int i = 0; i < 4; i++) p.push_back(uint8_t(uint32_t(tic + 4 * k) >> (8 * i)));
        for (int i = 0; i < STATE_RECORD_BYTES; i++) p.push_back(uint8_t(i));
    }
    return p;
}

struct Played {
    std::vector<std::pair<int, int>> states;  // rider, tic
    std::vector<std::string> texts;
    // A rate of -1 means no erode-rate chunk has been delivered.
    int erosion = 0, rate = -1;
};

// The lambdas capture `out`, and `p.tic` points at `tic`, by reference, so both must outlive the
// returned playback. The reader may write `tic`.
DemoPlayback playback(int& tic, Played& out) {
    DemoPlayback p;
    p.tic = &tic;
    p.add_state = [&out](int rider, const uint8_t*, int t) { out.states.push_back({rider, t}); };
    p.console = [&out](const char* t) { out.texts.push_back(t); };
    p.erosion = [&out](const uint8_t*, int) { out.erosion++; };
    p.erode_rate = [&out](int r) { out.rate = r; };
    return p;
}

TEST(DemoFile, HeaderFixesTheRace) {
    DemoReader r;
    // The fields after the tag are one the tests set to the count of rider blocks, then race
    // length, laps and gate-drop tic.
    std::string s = demo_text("QZ06 2 0 3 1700\n", {});
    open_demo_memory(r, s.data(), s.size());
    ASSERT_TRUE(read_demo_header(r));
    EXPECT_EQ(r.header.laps, 3);
    EXPECT_EQ(r.header.gate_drop_tic, 1700);
    EXPECT_EQ(r.header.race_length_tics, 0);
    EXPECT_EQ(r.header.track, "tracks/t");
    ASSERT_EQ(r.header.riders.size(), 2u);
    // Rider 1 has number 10 + 1, and head_skin is the fifth field of "cr125|a|b|c|d".
    EXPECT_EQ(r.header.riders[1].number, "11");
    EXPECT_EQ(r.header.riders[1].head_skin, "d");
    // With no chunks, the header takes up the whole text, including each rider's extra and blank
    // lines.
    EXPECT_EQ(r.data_start, int64_t(s.size()));
    struct Case {
        const char* line;
        bool ok;
        int laps, length, drop;
    } cases[] = {
        {"QZ06 0 -5 -3\n", true, 0, 0, DEFAULT_DEMO_GATE_DROP},  // clamped, no gate drop: 14 s
        // Held where gate drop + race length and tic − gate drop fit an int.
        {"QZ06 0 2147483000 2147483000 2147483000\n", true, 65535, 1 << 29, 1 << 29},
        {"QZ06 0 5 2 -2147483000\n", true, 2, 5, -(1 << 29)},
        {"QZ06 0 5 2 -60\n", true, 2, 5, -60},
        {"QZ06 161 0 3 1\n", false, 0, 0, 0},
        {"QZ06 -1 0 3 1\n", false, 0, 0, 0},
        {"QZ07 0 0 3 1\n", false, 0, 0, 0},
        {"QZ06 0\n", false, 0, 0, 0},
        {"XX06 0 0 3 1\n", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::string t = demo_text(c.line, {}, 0);
        open_demo_memory(r, t.data(), t.size());
        EXPECT_EQ(read_demo_header(r), c.ok) << c.line;
        if (!c.ok) {
            // A refused header also leaves the reader closed.
            EXPECT_FALSE(r.open) << c.line;
            continue;
        }
        EXPECT_EQ(r.header.laps, c.laps);
        EXPECT_EQ(r.header.race_length_tics, c.length);
        EXPECT_EQ(r.header.gate_drop_tic, c.drop);
    }
}

TEST(DemoFile, ChunkChainWalksBothWays) {
    // Includes a chunk of unknown kind 9 with an empty payload, which the chain must still step
    // over.
    std::vector<Chunk> chunks = {
        {0, CHUNK_STATES, states(0, 0, 3)}, {16, CHUNK_TEXT, {'h', 'i'}}, {16, CHUNK_STATES, states(1, 4, 5)},
        {20, 9, {}}, {32, CHUNK_EROSION, std::vector<uint8_t>(30, 7)}, {48, CHUNK_STATES, states(0, 32)},
    };
    std::string s = demo_text("QZ06 2 0 3 1700\n", chunks);
    DemoReader r;
    open_demo_memory(r, s.data(), s.size());
    ASSERT_TRUE(read_demo_header(r));
    std::vector<ChunkInfo> forward = walk_chunks_forward(r);
    ASSERT_EQ(forward.size(), chunks.size());
    std::vector<ChunkInfo> backward;
    while (true) {
        ChunkInfo c;
        // Each step back uses the stored XOR to find the previous chunk. Inserting at the front
        // puts the chunks back in file order.
        if (!step_chunk_back(r) || !peek_chunk(r, c)) break;
        backward.insert(backward.begin(), c);
    }
    ASSERT_EQ(backward.size(), forward.size());
    for (size_t i = 0; i < forward.size(); i++) {
        EXPECT_EQ(backward[i].position, forward[i].position);
        EXPECT_EQ(backward[i].tic, chunks[i].tic);
        EXPECT_EQ(backward[i].kind, chunks[i].kind);
        EXPECT_EQ(backward[i].size, int(chunks[i].payload.size()));
    }
    // Stepping back ends at the first chunk.
    EXPECT_EQ(r.position, r.data_start);
}

TEST(DemoFile, ReadAheadRewindAndErosionOnce) {
    std::vector<Chunk> chunks;
    // State chunks every 16 tics, from 100 to 388, alternating riders 1 and 0.
    for (int t = 100; t <= 400; t += 16) chunks.push_back({t, CHUNK_STATES, states(t / 16 % 2, t)});
    // Placed after the chunks for tics 100, 116 and 132.
    chunks.insert(chunks.begin() + 3, {148, CHUNK_EROSION, std::vector<uint8_t>(17, 1)});
    chunks.insert(chunks.begin() + 4, {148, CHUNK_ERODE_RATE, {'e', 'r', 'o', 'd', 'e', ' ', '5'}});
    std::string s = demo_text("QZ06 2 0 3 1700\n", chunks);
    DemoReader r;
    open_demo_memory(r, s.data(), s.size());
    ASSERT_TRUE(read_demo_header(r));
    int tic = 0;
    Played out;
    // The first call moves the timeline to the first state chunk's tic.
    read_ahead(r, playback(tic, out));
    EXPECT_EQ(tic, 100);  // the first states fix the timeline
    EXPECT_EQ(out.erosion, 0);  // read, but its tic (148) not yet run
    EXPECT_EQ(out.rate, 5);
    tic = 148;
    read_ahead(r, playback(tic, out));
    EXPECT_EQ(out.erosion, 0);
    // Erosion fires only once the current tic has passed its chunk's tic of 148, and it fires only
    // once.
    tic = 149;
    read_ahead(r, playback(tic, out));
    EXPECT_EQ(out.erosion, 1);
    EXPECT_GT(r.last_chunk_tic, tic + 64);  // read until 64 tics ahead
    EXPECT_LE(r.last_chunk_tic, tic + 64 + 16);
    tic = 400;
    read_ahead(r, playback(tic, out));
    EXPECT_EQ(out.states.back(), std::make_pair(0, 388));  // the last chunk
    // Back before the erosion chunk: its packets are not applied again.
    seek_back(r, 200);
    ChunkInfo c;
    ASSERT_TRUE(peek_chunk(r, c));
    EXPECT_EQ(c.tic, 132);  // the first at or before 200 - 64
    tic = 200;
    size_t before = out.states.size();
    read_ahead(r, playback(tic, out));
    EXPECT_EQ(out.states[before], std::make_pair(0, 132));
    EXPECT_EQ(out.erosion, 1);
    EXPECT_EQ(tic, 200);
    // Before the first chunk: the walk stops there.
    seek_back(r, 10);
    ASSERT_TRUE(peek_chunk(r, c));
    EXPECT_EQ(c.tic, 100);
}

// Hostile sizes, riders and tics: reading stops or skips, never runs away.
TEST(DemoFile, BadChunksStopOrAreSkipped) {
    // Covers a rider index past the header's two riders, a payload of 45 bytes that does not
    // divide into records, and a tic above MAX_CHUNK_TIC, which ends reading before tic 16.
    std::vector<Chunk> chunks = {
        {0, CHUNK_STATES, states(5, 0)},                      // a rider past the header's list: skipped
        {4, CHUNK_STATES, std::vector<uint8_t>(45, 0)},       // not whole records: skipped
        {8, CHUNK_STATES, states(1, 8)},
        {MAX_CHUNK_TIC + 1, CHUNK_STATES, states(0, 12)},    // a tic out of range ends reading
        {16, CHUNK_STATES, states(0, 16)},
    };
    std::string s = demo_text("QZ06 2 0 3 1700\n", chunks);
    DemoReader r;
    open_demo_memory(r, s.data(), s.size());
    ASSERT_TRUE(read_demo_header(r));
    int tic = 0;
    Played out;
    // Repeated calls still deliver only rider 1's state at tic 8.
    for (int i = 0; i < 4; i++) read_ahead(r, playback(tic, out));
    ASSERT_EQ(out.states.size(), 1u);
    EXPECT_EQ(out.states[0], std::make_pair(1, 8));
    // A size past the end of the file, and a negative one.
    for (int32_t code : {1 << 20, -1}) {
        std::string t = demo_text("QZ06 2 0 3 1700\n", {});
        put32(t, code);
        put32(t, 0);
        t += char(CHUNK_TEXT);
        t += "abc";
        open_demo_memory(r, t.data(), t.size());
        ASSERT_TRUE(read_demo_header(r));
        EXPECT_TRUE(walk_chunks_forward(r).empty());
    }
    // A backward step that would land before the data: the walk stops.
    std::string t = demo_text("QZ06 2 0 3 1700\n", {{0, CHUNK_TEXT, {'a'}}});
    open_demo_memory(r, t.data(), t.size());
    ASSERT_TRUE(read_demo_header(r));
    walk_chunks_forward(r);
    // 1000 bytes back from the only chunk would land before data_start.
    r.previous_size = 1000;  // as a damaged chain would claim
    EXPECT_FALSE(step_chunk_back(r));
}

TEST(DemoFile, OlderVersionsReadWholeTicsAndSeekByRecordSize) {
    for (int version : {4, 5}) {
        int size = record_bytes(version);
        // Old headers carry only the model and number line for each rider. Data is bare records,
        // one per rider per tic, with no chunk headers.
        std::string s = "QZ0" + std::to_string(version) + " 2 0 3 1700\ntracks/t\n";
        for (int i = 0; i < 2; i++) s += "cr125|a|b|c|d\n" + std::to_string(i) + "\n";
        size_t start = s.size();
        for (int t = 0; t < 100; t++)
            for (int k = 0; k < 2; k++) s += std::string(size_t(size), char(t));
        DemoReader r;
        open_demo_memory(r, s.data(), s.size());
        ASSERT_TRUE(read_demo_header(r)) << version;
        EXPECT_EQ(r.data_start, int64_t(start));
        int tic = 0;
        Played out;
        read_ahead(r, playback(tic, out));
        // One call reads nine tics, 0 to 8, at two riders each.
        ASSERT_EQ(out.states.size(), 2u * 9);  // tics 0 .. 8
        EXPECT_EQ(out.states.back(), std::make_pair(1, 8));
        seek_old_version(r, 50);
        // Seeking to tic 50 skips 50 tics × 2 riders × the record size.
        EXPECT_EQ(r.position, int64_t(start) + 50 * 2 * size);
        seek_old_version(r, 1 << 30);  // far past the end: clamped to the file
        EXPECT_LE(r.position, int64_t(s.size()));
    }
}

}  // namespace
