// The heap's tracking allocator and the watchdog that ends a call past its
// budget (see script.h for why a jump out of the interpreter is sound here).
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "script/script_local.h"

namespace {

constexpr long TICK_NS = 5'000'000;  // the watchdog's period

// The one call in progress. Read by the signal handler, hence volatile.
struct Watch {
    volatile sig_atomic_t armed = 0;     // a jump target is set
    volatile sig_atomic_t critical = 0;  // inside the allocator or an act step
    volatile int64_t deadline_ns = 0;
    sigjmp_buf jump;
    ScriptContext* current = nullptr;
    char fatal[256] = "";
    // The timer belongs to the thread that made it.
    bool timer_made = false;
    timer_t timer{};
    pid_t timer_thread = 0;
};
Watch g_watch;
std::atomic<size_t> g_all_bytes{0};

int64_t clock_ns(clockid_t clock) {
    timespec t;
    clock_gettime(clock, &t);
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}
int64_t now_ns() { return clock_ns(CLOCK_MONOTONIC); }
// What a call is charged: the calling thread's processor time, so a machine
// busy with other work (or a stalled process) does not stop a script that is
// not slow itself. A script that never returns still spends it.
int64_t charged_ns() { return clock_ns(CLOCK_THREAD_CPUTIME_ID); }

int tick_signal() { return SIGRTMIN + 3; }

void on_tick(int) {
    if (!g_watch.armed || g_watch.critical) return;  // inside: the next tick decides
    if (charged_ns() < g_watch.deadline_ns) return;
    g_watch.armed = 0;
    siglongjmp(g_watch.jump, 1);
}

// The interpreter's fatal handler (default: abort) leaves the same way.
void on_fatal(void*, const char* message) {
    std::snprintf(g_watch.fatal, sizeof g_watch.fatal, "fatal error: %s", message ? message : "?");
    if (!g_watch.armed) std::abort();  // every interpreter call runs guarded
    g_watch.armed = 0;
    siglongjmp(g_watch.jump, 2);
}

bool make_timer() {
    pid_t self = pid_t(syscall(SYS_gettid));
    if (g_watch.timer_made && g_watch.timer_thread == self) return true;
    if (g_watch.timer_made) timer_delete(g_watch.timer);
    g_watch.timer_made = false;
    static bool handler_set = false;
    if (!handler_set) {
        struct sigaction sa{};
        sa.sa_handler = on_tick;
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        if (sigaction(tick_signal(), &sa, nullptr) != 0) return false;
        handler_set = true;
    }
    sigevent ev{};
    ev.sigev_notify = SIGEV_THREAD_ID;
    ev.sigev_signo = tick_signal();
    ev._sigev_un._tid = self;
    if (timer_create(CLOCK_MONOTONIC, &ev, &g_watch.timer) != 0) return false;
    g_watch.timer_made = true;
    g_watch.timer_thread = self;
    return true;
}

void set_timer(long period_ns) {
    itimerspec t{};
    t.it_value.tv_nsec = period_ns;
    t.it_interval.tv_nsec = period_ns;
    timer_settime(g_watch.timer, 0, &t, nullptr);
}

// ---- the allocator (a critical section throughout)

void link(BlockList& l, BlockHeader* b, size_t size) {
    b->size = size;
    b->prev = &l.head;
    b->next = l.head.next;
    l.head.next->prev = b;
    l.head.next = b;
    size_t add = size + sizeof(BlockHeader);
    l.bytes += add;
    g_all_bytes += add;
    if (l.bytes > l.peak) l.peak = l.bytes;
}

void unlink(BlockList& l, BlockHeader* b) {
    b->prev->next = b->next;
    b->next->prev = b->prev;
    size_t sub = b->size + sizeof(BlockHeader);
    l.bytes -= sub;
    g_all_bytes -= sub;
}

bool fits(const BlockList& l, size_t old_size, size_t size) {
    return size <= SCRIPT_HEAP_CAP && l.bytes - old_size + size + sizeof(BlockHeader) <= SCRIPT_HEAP_CAP;
}

void* heap_alloc(void* udata, duk_size_t size) {
    auto& l = *static_cast<BlockList*>(udata);
    g_watch.critical = 1;
    void* out = nullptr;
    if (fits(l, 0, size)) {
        auto* b = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
        if (b) {
            link(l, b, size);
            out = b + 1;
        }
    }
    g_watch.critical = 0;
    return out;
}

void heap_free(void* udata, void* ptr) {
    if (!ptr) return;
    auto& l = *static_cast<BlockList*>(udata);
    g_watch.critical = 1;
    auto* b = static_cast<BlockHeader*>(ptr) - 1;
    unlink(l, b);
    std::free(b);
    g_watch.critical = 0;
}

void* heap_realloc(void* udata, void* ptr, duk_size_t size) {
    if (!ptr) return heap_alloc(udata, size);
    if (size == 0) {
        heap_free(udata, ptr);
        return nullptr;
    }
    auto& l = *static_cast<BlockList*>(udata);
    g_watch.critical = 1;
    auto* b = static_cast<BlockHeader*>(ptr) - 1;
    size_t old = b->size;
    void* out = nullptr;
    if (fits(l, old + sizeof(BlockHeader), size)) {
        unlink(l, b);
        auto* moved = static_cast<BlockHeader*>(std::realloc(b, sizeof(BlockHeader) + size));
        if (moved) {
            link(l, moved, size);
            out = moved + 1;
        } else {
            link(l, b, old);  // the old block stays the interpreter's
        }
    }
    g_watch.critical = 0;
    return out;
}

}  // namespace

double monotonic_seconds() { return double(now_ns()) * 1e-9; }
double charged_seconds() { return double(charged_ns()) * 1e-9; }

void free_all_blocks(BlockList& l) {
    g_watch.critical = 1;
    BlockHeader* b = l.head.next;
    while (b != &l.head) {
        BlockHeader* next = b->next;
        g_all_bytes -= b->size + sizeof(BlockHeader);
        std::free(b);
        b = next;
    }
    l.head.next = l.head.prev = &l.head;
    l.bytes = 0;
    g_watch.critical = 0;
}

size_t script_blocks_in_use() { return g_all_bytes; }

duk_context* create_script_heap(ScriptContext& s) {
    return duk_create_heap(heap_alloc, heap_realloc, heap_free, &s.blocks, on_fatal);
}

const char* run_guarded(ScriptContext& s, double budget, GuardedBody body, void* arg) {
    static char reason[320];
    if (g_watch.current) return "a script call is already running";
    if (!make_timer()) return "no watchdog timer";
    g_watch.current = &s;
    g_watch.critical = 0;
    g_watch.fatal[0] = 0;
    g_watch.deadline_ns = charged_ns() + int64_t(budget * 1e9);
    int jumped = sigsetjmp(g_watch.jump, 1);
    if (jumped == 0) {
        g_watch.armed = 1;
        set_timer(TICK_NS);
        body(s, arg);
        g_watch.armed = 0;
        set_timer(0);
        g_watch.current = nullptr;
        return "";
    }
    set_timer(0);
    g_watch.critical = 0;
    g_watch.current = nullptr;
    // The heap may be in the middle of anything: it is never used again.
    s.duk = nullptr;
    free_all_blocks(s.blocks);
    if (jumped == 2)
        std::snprintf(reason, sizeof reason, "%s", g_watch.fatal);
    else
        std::snprintf(reason, sizeof reason, "over its %d ms", int(budget * 1000 + 0.5));
    return reason;
}

bool script_call_running() { return g_watch.current != nullptr; }

ScriptContext& current_script() { return *g_watch.current; }

void begin_act() { g_watch.critical = 1; }
void end_act() { g_watch.critical = 0; }
