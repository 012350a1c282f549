// Frame pacing: how many finished frames may wait in the driver.
//
// A driver that draws on the processor (and any window whose buffer swap
// does not wait for the display) takes a frame's commands and returns at
// once; the frame is rasterised later on the driver's own threads. Each
// waiting frame holds its binned triangles and the copies of the arrays
// the terrain, the models and the text were drawn from, so a program that
// never waits runs ahead by as many frames as the driver has room for:
// hundreds of megabytes, more the slower the rasteriser is against the
// main loop (other programs on the processors, its thread count), so the
// same run takes a different amount from one time to the next. A fence
// after every frame, waited on two frames later, keeps the queue at two
// frames without making the main loop wait for the frame it just drew.
#include "render/render_local.h"

#include <deque>

#include "platform/platform.h"

namespace {
constexpr size_t QUEUED_FRAMES = 2;
// A frame the driver has not finished after this long is left to it
// (ns): pacing never hangs the game on a stuck driver.
constexpr GLuint64 LONGEST_WAIT = 1000000000;

struct SyncProcs {
    bool fetched = false;
    PFNGLFENCESYNCPROC fence = nullptr;
    PFNGLCLIENTWAITSYNCPROC client_wait = nullptr;
    PFNGLDELETESYNCPROC remove = nullptr;
    bool usable() const { return fence && client_wait && remove; }
};
SyncProcs g_sync;
std::deque<GLsync> g_fences;  // oldest first

// Fences are core from GL 3.2 and come with GL_ARB_sync before that.
void fetch_sync_procs() {
    g_sync.fetched = true;
    const GlCaps& caps = gl_caps();
    bool listed = caps.major > 3 || (caps.major == 3 && caps.minor >= 2) || has_gl_extension("GL_ARB_sync");
    if (!listed) return;
    g_sync.fence = reinterpret_cast<PFNGLFENCESYNCPROC>(zumi_gl_proc("glFenceSync"));
    g_sync.client_wait = reinterpret_cast<PFNGLCLIENTWAITSYNCPROC>(zumi_gl_proc("glClientWaitSync"));
    g_sync.remove = reinterpret_cast<PFNGLDELETESYNCPROC>(zumi_gl_proc("glDeleteSync"));
}
}  // namespace

void end_frame_pacing() {
    if (!g_sync.fetched) fetch_sync_procs();
    if (!g_sync.usable()) return;
    GLsync fence = g_sync.fence(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    if (fence) g_fences.push_back(fence);
    while (g_fences.size() > QUEUED_FRAMES) {
        GLsync oldest = g_fences.front();
        g_fences.pop_front();
        g_sync.client_wait(oldest, GL_SYNC_FLUSH_COMMANDS_BIT, LONGEST_WAIT);
        g_sync.remove(oldest);
    }
}

int queued_frames() { return int(g_fences.size()); }

void free_frame_pacing() {
    if (g_sync.usable())
        for (GLsync f : g_fences) g_sync.remove(f);
    g_fences.clear();
    g_sync = SyncProcs{};
}
