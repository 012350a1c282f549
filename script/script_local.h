// Inside the script module: the context record, the watchdog and tracking
// allocator (heap.cpp), the natives (natives.cpp) and the prelude.
#pragma once

#include <csetjmp>
#include <csignal>
#include <vector>

#include <duktape.h>

#include "script/script.h"

struct PoseSequence {
    int frames = 0, bones = 0;
    std::vector<float> rest;       // 3 per bone
    std::vector<float> centers;    // 3 per bone per frame
    std::vector<float> rotations;  // 9 per bone per frame, identity at first
};

// The heap's blocks: a doubly linked list through each block's header, so a
// stopped heap is freed block by block without the interpreter.
struct alignas(16) BlockHeader {
    BlockHeader* prev;
    BlockHeader* next;
    size_t size;  // payload bytes
    size_t spare;
};
struct BlockList {
    BlockHeader head{&head, &head, 0, 0};
    size_t bytes = 0, peak = 0;  // payload plus headers
};

// Refused messages or broadcasts: a burst, then a steady rate.
struct FloodLimit {
    double tokens = SCRIPT_MESSAGE_BURST;
    double last = -1;
    int refused = 0;
};

struct ScriptContext {
    duk_context* duk = nullptr;
    BlockList blocks;
    ScriptHost host;
    std::string track_folder;
    bool nofrills = false;
    bool loading = false;
    bool stopped = false;
    bool error_shown = false;  // the first handler error of a load went to the console
    char error[SCRIPT_ERROR_CHARS + 1] = "";
    std::vector<PoseSequence> sequences;
    size_t sequence_bytes = 0;
    int added_statues = 0, added_billboards = 0;
    FloodLimit messages, broadcasts;
    // Time in calls within the current 2 s of wall clock.
    double window_start = -1, window_used = 0;
};

inline constexpr int SCRIPT_MAX_ADDED_OBJECTS = 4096;

// ---- heap.cpp
// Makes the heap with the tracking allocator and the fatal handler; null
// when even that fails.
duk_context* create_script_heap(ScriptContext& s);
// Runs body(s, arg) under the watchdog with `budget` seconds. Returns "" when
// it ran to its end, else the reason it was ended (the heap's blocks are then
// freed and s.duk is null). Refuses a nested call (returns a reason).
using GuardedBody = void (*)(ScriptContext& s, void* arg);
const char* run_guarded(ScriptContext& s, double budget, GuardedBody body, void* arg);
// Whether a guarded call is running (a host member called back into a script).
bool script_call_running();
// The context a native runs for (the one inside run_guarded).
ScriptContext& current_script();
// A native's act step, where the host's records are touched: the watchdog
// only notes a tick that falls inside it.
void begin_act();
void end_act();
double monotonic_seconds();
// The calling thread's processor time, in seconds: what budgets charge.
double charged_seconds();
void free_all_blocks(BlockList& blocks);

// ---- natives.cpp
void register_natives(duk_context* duk);
// ---- prelude.cpp
extern const char SCRIPT_PRELUDE[];
