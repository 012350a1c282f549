// Demos: the 39-byte rider-state record shared with the network, demo files
// (recording with its chunks and backups, reading, walking the chunks both
// ways) and the ghost of the time trial. Plain records and functions: the
// game (game/) feeds them its slots.
#pragma once

#include "common/common.h"
#include "physics/catalogue.h"
#include "physics/recorded.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// ===========================================================================
// The rider-state record.

inline constexpr int OLD_RECORD_BYTES = 26;  // version-4 files
// The track's frame for positions: x and z over 0 .. extent, y over
// lowest .. lowest + extent (the lowest height as loaded, so digging never
// shifts the codes during a race).
struct RecordFrame {
    float extent = 0;
    float lowest = 0;
};
// Encodes a state for a bike of catalogue model `spec` (its swingarm range
// and fork travel scale bytes 18 and 19). Non-finite values take the lower
// end of their range.
void encode_state(const RecordedState& s, const BikeSpec& spec, const RecordFrame& f, uint8_t out[STATE_RECORD_BYTES]);
// Decodes a record of a file version (4: the 26-byte layout; else 39 bytes).
RecordedState decode_state(const uint8_t* record, int version, const BikeSpec& spec, const RecordFrame& f);
// The state between A (f = 0) and B (f = 1), extrapolated beyond; every byte
// stays in range.
void blend_states(const uint8_t* a, const uint8_t* b, float f, uint8_t out[STATE_RECORD_BYTES]);
// Record size of a file version.
int record_bytes(int version);

// ===========================================================================
// Demo files. Version 6: a text header (riders, race, track, a block per
// rider) then chunks {size XOR the previous size (i32), tic (i32), kind (u8),
// payload}, walkable both ways without an index.

enum ChunkKind {
    CHUNK_STATES = 1,   // per record: rider index (u8), tic (i32), 39-byte state
    CHUNK_TEXT = 2,     // console text
    CHUNK_ERODE_RATE = 3,  // "erode %d"
    CHUNK_EROSION = 5,  // ground-deformation packets
    CHUNK_SCRIPT = 6,   // a message to the track script
};
inline constexpr int STATE_ENTRY_BYTES = 1 + 4 + STATE_RECORD_BYTES;  // 44
inline constexpr int CHUNK_HEADER_BYTES = 9;
inline constexpr int MAX_DEMO_RIDERS = SLOT_COUNT;
inline constexpr int MAX_TEXT_BYTES = 1023;  // of a text chunk that is used
inline constexpr int MAX_CHUNK_TIC = 1 << 30;
inline constexpr int MAX_HEADER_TICS = 1 << 29;  // race length and gate drop read from a header
inline constexpr int MAX_HEADER_LAPS = 65535;
inline constexpr int DEFAULT_DEMO_GATE_DROP = 1792;  // 14 s, when a header has none
inline constexpr const char* DEFAULT_DEMO = "@demos/default.qzdemo";

struct DemoRider {
    std::string bike, body_skin, bike_skin, wheel_skin, head_skin;
    std::string number;  // at most 3 characters are kept
    std::string name;
};
struct DemoHeader {
    int version = 6;
    int race_length_tics = 0;
    int laps = 0;
    int gate_drop_tic = DEFAULT_DEMO_GATE_DROP;
    std::string track;
    std::vector<DemoRider> riders;
};

// ---------------------------------------------------------------------------
// Writing.
// A demo is recorded into a temporary file beside its target
// ("NAME.recording-XXXXXX.qzdemo"), renamed over the target only when the
// recording ends whole: a program killed mid-race leaves the earlier demo
// as it was, and the cut-short temporary plays up to its last chunk.
struct DemoWriter {
    FILE* file = nullptr;
    std::string name;             // as given ("@" names live in the home folder)
    std::string target_path;      // the file the demo becomes
    std::string temp_path;        // where it is written meanwhile
    std::string header_line;      // the true first line, written again at the end
    int previous_size = 0;        // payload size of the last chunk
    std::vector<int> slots;       // recorded slots; a record's rider index is its place here
    int64_t bytes = 0;            // written so far
    bool failed = false;          // a write failed: said, the temporary removed, recording stopped
    bool finished = false;        // the demo was renamed over its target whole
};
// The k of the fake gate drop (0..63) from the real-time clock's fraction.
int fake_gate_drop_offset(double real_time);
// The first line of a version-6 header.
std::string demo_header_line(int riders, const DemoHeader& h);
// Rotates "@demos/default.qzdemo" into default00 … default(B-1) through
// renames (the B most recent earlier demos are kept).
void rotate_demo_backups(int backups);
// Creates the temporary file (and its folder) and writes the header and
// rider blocks. With more than 16 riders and a gate drop of at most 9999 the
// header first carries a gate drop lowered by 32 + k; finish_demo_file writes
// the truth. A file that cannot be made is said on the console.
bool start_demo_file(DemoWriter& w, const std::string& name, const DemoHeader& h, const std::vector<int>& slots,
                     double real_time);
bool write_demo_chunk(DemoWriter& w, int tic, int kind, const void* payload, int length);
// Writes the pending entries of the recorded slots' histories as one chunk
// (nothing when none is pending) and clears the pending counts.
bool write_pending_states(DemoWriter& w, int tic, const std::function<StateHistory*(int slot)>& history_of);
// Rewrites the header's first line with the true values, closes the file
// and renames it over the target; the default demo's earlier copies are
// rotated first (`backups` of them kept). False, with a console message and
// the earlier demo left as it was, when any write failed.
bool finish_demo_file(DemoWriter& w, int backups = 0);

// ---------------------------------------------------------------------------
// Reading. The bytes come from a file or, for tests and the fuzz target,
// from memory.
struct DemoSource {
    FILE* file = nullptr;
    std::string memory;
    bool in_memory = false;
    int64_t size = 0;
};
struct DemoReader {
    DemoSource source;
    DemoHeader header;
    int64_t data_start = 0;     // first chunk (or record of older versions)
    int64_t position = 0;       // next chunk to read
    int previous_size = 0;      // payload size of the chunk before `position`
    bool timeline_fixed = false;  // the first state chunk was read
    int offset = 0;             // added to every recorded tic
    int last_chunk_tic = INT32_MIN;  // of the last chunk read, offset added
    int64_t furthest_applied = -1;   // erosion chunks at or before it are not applied again
    int64_t next_record_tic = 0;     // older versions: the tic of the next record group
    bool open = false;
    // Ground-deformation packets read ahead, handed over once the game has
    // run their tic (so the ground changes when it did in the race).
    struct DuePackets {
        int tic;
        std::vector<uint8_t> bytes;
    };
    std::vector<DuePackets> due;
};
// What a chunk's playback does; unset ones ignore their chunks.
struct DemoPlayback {
    // The game's tic counter (read and set when the first states fix the timeline).
    int* tic = nullptr;
    bool ghost = false;  // time trial: the recording starts at the present tic
    std::function<void(int rider, const uint8_t* state, int tic)> add_state;
    std::function<void(const char* text)> console;
    std::function<void(int rate)> erode_rate;
    std::function<void(const uint8_t* bytes, int length)> erosion;
    std::function<void(const char* text)> script_message;
};
bool open_demo_file(DemoReader& r, const std::string& name);
void open_demo_memory(DemoReader& r, const void* bytes, size_t size);
// Parses the header; on failure everything read is discarded and the demo is
// closed (false, with a console line).
bool read_demo_header(DemoReader& r);
void close_demo(DemoReader& r);
// Reads chunks (older versions: tics of records) while the game's tic nears
// the last one read.
void read_ahead(DemoReader& r, const DemoPlayback& p);
// Steps back through the chunk chain until a chunk at or before `target` - 64
// (or the first chunk); older versions move to the target's records.
void seek_back(DemoReader& r, int target);
// Older versions: the file position of the target tic's records.
void seek_old_version(DemoReader& r, int target);
// The chunk chain from the present position: {file position, tic, kind,
// size} of each chunk read forwards until the end (tests, the fuzz target).
struct ChunkInfo {
    int64_t position;
    int tic, kind, size;
};
std::vector<ChunkInfo> walk_chunks_forward(DemoReader& r);
// One step back (false at the first chunk or on a broken chain).
bool step_chunk_back(DemoReader& r);
// The chunk at the present position without reading its payload.
bool peek_chunk(const DemoReader& r, ChunkInfo& out);
