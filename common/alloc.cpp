// Checked allocation and the fatal path.
#include "common/common.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {
struct BlockRecord {
    int serial;
    size_t size;
};
// Run-wide: the table of live blocks while checking is on. Guarded by a mutex
// because the audio thread may allocate too.
struct AllocState {
    std::mutex lock;
    int mode = -1;  // -1: environment not read yet; 0: off; 1: recording
    int serial = 0;
    std::unordered_map<void*, BlockRecord> blocks;
};
AllocState& alloc_state() {
    static AllocState* s = new AllocState;  // never destroyed: used until exit
    return *s;
}

// Accepts text that begins with a positive decimal number: "1" and "3x" turn checking on, while
// "0", "-2", "abc", empty or unset leave it off.
bool env_enables_checking(const char* text) {
    if (!text || !*text) return false;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    return end != text && v > 0;
}

// Called with the lock held.
bool checking_locked(AllocState& s) {
    // The environment is read once, on the first call under the lock; later changes to
    // QZ_CHECK_ALLOC have no effect unless the test reset sets the mode directly.
    if (s.mode < 0) s.mode = env_enables_checking(std::getenv("QZ_CHECK_ALLOC")) ? 1 : 0;
    return s.mode == 1;
}

void record_locked(AllocState& s, void* p, size_t size) {
    if (!p) return;
    // When the table is full, checking is switched off for the rest of the run and its records are
    // dropped, so later frees of those blocks go straight to free.
    if (s.blocks.size() >= size_t(ALLOC_TABLE_SIZE)) {
        std::fputs("Too many allocations to check!\n", stderr);
        s.mode = 0;
        s.blocks.clear();
        return;
    }
    // Serials count up in allocation order; if an address is handed out again after its free, the
    // new record replaces the old.
    s.blocks[p] = {s.serial++, size};
}

FatalHooks& fatal_hooks() {
    static FatalHooks h;
    return h;
}
}  // namespace

void* qz_malloc(size_t size) {
    AllocState& s = alloc_state();
    std::lock_guard<std::mutex> g(s.lock);
    void* p = std::malloc(size);
    if (checking_locked(s)) record_locked(s, p, size);
    return p;
}

void* qz_calloc(size_t count, size_t size) {
    AllocState& s = alloc_state();
    std::lock_guard<std::mutex> g(s.lock);
    void* p = std::calloc(count, size);
    if (checking_locked(s)) record_locked(s, p, count * size);
    return p;
}

void qz_free(void* block) {
    if (!block) return;
    AllocState& s = alloc_state();
    std::lock_guard<std::mutex> g(s.lock);
    if (checking_locked(s)) {
        auto it = s.blocks.find(block);
        if (it == s.blocks.end()) {
            std::fprintf(stderr, "Allocation not found for %p!\n", block);
            return;  // not ours: leave it alone
        }
        // The block's whole recorded size is zeroed before the free, so a read through a stale
        // pointer sees zeros instead of old contents.
        std::memset(block, 0, it->second.size);
        s.blocks.erase(it);
    }
    std::free(block);
}

void* qz_realloc(void* block, size_t size) {
    // A null block acts as malloc, and a zero size frees the block and returns null.
    if (!block) return qz_malloc(size);
    if (size == 0) {
        qz_free(block);
        return nullptr;
    }
    AllocState& s = alloc_state();
    std::lock_guard<std::mutex> g(s.lock);
    // With checking off, the block goes through plain realloc and nothing is recorded.
    if (!checking_locked(s)) return std::realloc(block, size);
    auto it = s.blocks.find(block);
    if (it == s.blocks.end()) {
        std::fprintf(stderr, "Allocation not found for %p!\n", block);
        return std::realloc(block, size);
    }
    // Move by hand so the old block can be zero-filled before it is freed.
    void* p = std::malloc(size);
    if (!p) return nullptr;  // the old block stays valid, as with realloc
    size_t old_size = it->second.size;
    // Only the smaller of the two sizes is copied: 100 bytes shrunk to 40 copies 40.
    std::memcpy(p, block, old_size < size ? old_size : size);
    std::memset(block, 0, old_size);
    s.blocks.erase(it);
    std::free(block);
    // The moved block gets a fresh serial, not the old one.
    record_locked(s, p, size);
    return p;
}

bool alloc_checking() {
    AllocState& s = alloc_state();
    std::lock_guard<std::mutex> g(s.lock);
    return checking_locked(s);
}

int alloc_live_count() {
    AllocState& s = alloc_state();
    std::lock_guard<std::mutex> g(s.lock);
    return checking_locked(s) ? int(s.blocks.size()) : 0;
}

void alloc_report_unfreed() {
    AllocState& s = alloc_state();
    std::lock_guard<std::mutex> g(s.lock);
    if (!checking_locked(s)) return;
    // Prints one "address:serial" line per live block, in the map's unspecified order.
    for (const auto& [p, rec] : s.blocks) std::fprintf(stderr, "%p:%d\n", p, rec.serial);
}

// Skips the environment and forces the mode, clearing the records and restarting serials from 0.
void alloc_check_reset_for_tests(bool enable) {
    AllocState& s = alloc_state();
    std::lock_guard<std::mutex> g(s.lock);
    s.blocks.clear();
    s.serial = 0;
    s.mode = enable ? 1 : 0;
}

void* qz_must_malloc(size_t size) {
    // A zero size is raised to 1, so a null from malloc(0) is not mistaken for running out of
    // memory.
    void* p = qz_malloc(size ? size : 1);
    if (!p) fatal_out_of_memory();
    return p;
}

void set_fatal_hooks(const FatalHooks& hooks) { fatal_hooks() = hooks; }

void error_box(const char* caption, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const std::string text = error_box_text(fmt, ap);
    va_end(ap);
    const FatalHooks& h = fatal_hooks();
    if (h.show_box) {
        h.show_box(caption, text.c_str());
    } else {
        std::fprintf(stderr, "%s: %s\n", caption, text.c_str());
        std::fflush(stderr);
    }
}

void fatal_out_of_memory() {
    const FatalHooks& h = fatal_hooks();
    // Audio and GL are closed before the message is shown; std::exit still runs if there is no
    // exit hook or if it returns.
    if (h.close_audio) h.close_audio();
    if (h.close_gl) h.close_gl();
    error_box("Error", "Out of virtual memory");
    if (h.exit_program) h.exit_program(1);
    std::exit(1);
}
