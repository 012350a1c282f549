/*
 * Runs the single OpenGL game window on SDL. It keeps a use count on SDL's video subsystem, lists
 * display modes and picks one, and creates the window and its context. It switches between full
 * screen and windowed mode under a size lock, and each frame holds that lock from zumi_begin_frame
 * to zumi_end_frame. SDL events are translated either on the caller's thread when events are
 * pumped or, with the "threaded" option, on a message thread every 2 ms. SIGTERM and SIGINT set a
 * flag that the pump turns into a CODE_CLOSE event.
 */
#include <algorithm>
#include <csignal>
#include <cstdarg>
#include <cstdio>

#include "platform/window_local.h"

namespace {

// The requested size is raised to at least this before creation, and the same values are set as
// the window's minimum afterwards.
constexpr int MIN_WINDOW_WIDTH = 64, MIN_WINDOW_HEIGHT = 48;  // pixels

// Run-wide.
std::atomic<bool> termination_requested{false};
// While this is set, a second zumi_open_gl_window is refused; close_gl_hook reaches the window
// through it.
ZumiWindow* current_window = nullptr;
// The number of users of SDL video: the subsystem is started at the first user and shut down when
// the count returns to 0.
int video_refs = 0;

bool video_up() {
    if (video_refs == 0) {
        // The hint is set before init so that SDL installs no SIGINT/SIGTERM handlers of its own.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            zumi_log("Can't start video: %s\n", SDL_GetError());
            // A failed start takes no reference, so the caller owes no video_down.
            return false;
        }
    }
    video_refs++;
    return true;
}

void video_down() {
    // A call at a count of 0 does nothing.
    if (video_refs > 0 && --video_refs == 0) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool depth_kept(int bits) { return bits == 16 || bits == 24 || bits == 32; }

// Filled in by zumi_display_modes. Until then its size stays 0, which makes callers fall back to
// 640x480.
ZumiDisplayMode desktop_mode_cache;

// The handler only stores to an atomic flag; pump turns the flag into an event.
void on_termination_signal(int) { termination_requested = true; }

// Runs until zumi_close_window sets stop_thread and joins the thread.
void message_thread(ZumiWindow* w) {
    while (!w->stop_thread.load()) {
        translate_pending_events(w);
        SDL_Delay(2);
    }
}

// Sets the GL attributes for a pixel format; 32 colour bits are taken as 24.
void request_pixel_format(const ZumiGlRequest& gl) {
    // 32 is taken as 24, which gives 8/8/8. Any value of 16 or less, such as 15 or 16, gives
    // 5/6/5.
    int color = gl.color_bits == 32 ? 24 : gl.color_bits;
    int r = 8, g = 8, b = 8;
    if (color <= 16) {
        r = 5;
        g = 6;
        b = 5;
    }
    // The reset keeps attributes set for an earlier window from carrying over.
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, r);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, g);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, b);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, gl.alpha_bits);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, gl.depth_bits);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, gl.stencil_bits);
    // The accumulation bits are split four ways and alpha takes the remainder: 32 gives 8/8/8/8,
    // and 30 gives 7/7/7 with 9 for alpha.
    int accum = gl.accum_bits / 4;
    SDL_GL_SetAttribute(SDL_GL_ACCUM_RED_SIZE, accum);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_GREEN_SIZE, accum);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_BLUE_SIZE, accum);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_ALPHA_SIZE, gl.accum_bits - 3 * accum);
}

// Full screen at a mode: the desktop's own mode keeps the desktop as it is.
void enter_fullscreen(ZumiWindow* w, int width, int height) {
    ZumiDisplayMode m = zumi_choose_fullscreen_mode(zumi_display_modes(), desktop_mode_cache, width, height);
    ZumiDisplayMode d = desktop_mode_cache;
    // A mode the size of the desktop uses desktop full screen, so the display mode is never
    // changed.
    if (m.width == d.width && m.height == d.height) {
        SDL_SetWindowFullscreen(w->sdl, SDL_WINDOW_FULLSCREEN_DESKTOP);
    } else {
        SDL_DisplayMode sm{};
        sm.w = m.width;
        sm.h = m.height;
        SDL_DisplayMode closest{};
        // If SDL finds no close mode, the window still goes full screen at its current display
        // mode.
        if (SDL_GetClosestDisplayMode(0, &sm, &closest)) SDL_SetWindowDisplayMode(w->sdl, &closest);
        SDL_SetWindowFullscreen(w->sdl, SDL_WINDOW_FULLSCREEN);
    }
    w->fullscreen = true;
}

void store_size(ZumiWindow* w) {
    int cw = 0, ch = 0;
    // The drawable size in pixels is preferred; the window size is used only when the drawable
    // reports a zero size.
    SDL_GL_GetDrawableSize(w->sdl, &cw, &ch);
    if (cw <= 0 || ch <= 0) SDL_GetWindowSize(w->sdl, &cw, &ch);
    w->width = cw;
    w->height = ch;
}

void pump(ZumiWindow* w) {
    SDL_PumpEvents();
    // In threaded mode the message thread translates the events instead.
    if (!w->threaded) translate_pending_events(w);
    // A full queue keeps the request for the next pump (and zumi_take_close).
    if (termination_requested.exchange(false) && !queue_event(w, CODE_CLOSE, true, zumi_time()))
        termination_requested = true;
}

}  // namespace

// ---------------------------------------------------------------------------
ZumiDisplayMode zumi_choose_fullscreen_mode(const std::vector<ZumiDisplayMode>& modes,
                                            ZumiDisplayMode desktop, int width, int height) {
    // The smallest covering mode by width + height wins, and ties keep the first one listed. For
    // 800x600 with 1024x768, 800x600 and 1280x720 listed, 800x600 (sum 1400) is picked.
    const ZumiDisplayMode* best = nullptr;
    for (const ZumiDisplayMode& m : modes)
        if (m.width >= width && m.height >= height &&
            (!best || m.width + m.height < best->width + best->height))
            best = &m;
    if (best) return *best;
    // No mode covers the request: the desktop mode is used, or 640x480x32 when the desktop is
    // unknown.
    if (desktop.width <= 0 || desktop.height <= 0) return {640, 480, 32};
    return desktop;
}

const std::vector<ZumiDisplayMode>& zumi_display_modes() {
    static std::vector<ZumiDisplayMode> modes;
    static bool built = false;
    if (built) return modes;
    // The flag is set before building, so if video fails to start, the empty list is kept for the
    // rest of the run.
    built = true;
    if (!video_up()) return modes;
    // Modes with the same width, height and bits are listed once, so modes that differ only in
    // refresh rate collapse into one.
    auto add = [](ZumiDisplayMode m) {
        for (const ZumiDisplayMode& k : modes)
            if (k.width == m.width && k.height == m.height && k.bits == m.bits) return;
        modes.push_back(m);
    };
    SDL_DisplayMode d{};
    if (SDL_GetDesktopDisplayMode(0, &d) == 0) {
        int bits = SDL_BITSPERPIXEL(d.format);
        // The desktop mode is cached even when its depth is not kept, because the default size and
        // the full-screen choice read it.
        desktop_mode_cache = {d.w, d.h, bits};
        bool kept = depth_kept(bits);
        zumi_log("Registry mode is %dx%dx%d@%dhz%s\n", d.w, d.h, bits, d.refresh_rate, kept ? "" : " (ignored)");
        if (kept) add(desktop_mode_cache);
    }
    int n = SDL_GetNumDisplayModes(0);
    for (int i = 0; i < n; i++) {
        SDL_DisplayMode m{};
        if (SDL_GetDisplayMode(0, i, &m) != 0) continue;
        int bits = SDL_BITSPERPIXEL(m.format);
        bool kept = depth_kept(bits) && m.w > 0 && m.h > 0;
        zumi_log("Found mode %dx%dx%d@%dhz%s\n", m.w, m.h, bits, m.refresh_rate, kept ? "" : " (ignored)");
        if (kept) add({m.w, m.h, bits});
    }
    // Video was started only for the listing; the reference is given back here.
    video_down();
    return modes;
}

ZumiWindow* zumi_open_gl_window(const char* title, int width, int height, int flags, const ZumiGlRequest& gl) {
    // Builds the mode list and the desktop cache before the default size below reads them.
    zumi_display_modes();
    if (!video_up()) return nullptr;
    if (current_window) {
        zumi_log("Window already open\n");
        // A refused open gives back the reference it has just taken.
        video_down();
        return nullptr;
    }
    auto* w = new ZumiWindow;
    w->title = title ? title : "";
    w->fullscreen = (flags & ZUMI_FULLSCREEN) != 0;
    w->threaded = zumi_option_flag("threaded", 0) != 0;
    zumi_log("Options:\n");
    zumi_log("%10s [%s]\n", "fullscreen:", w->fullscreen ? "on" : "off");
    zumi_log("%10s [%s]\n", "threaded:", w->threaded ? "on" : "off");

    // With no size given, the desktop size is used, or 640x480 if the desktop is unknown.
    if (width <= 0 || height <= 0) {
        ZumiDisplayMode d = desktop_mode_cache;
        width = d.width > 0 ? d.width : 640;
        height = d.height > 0 ? d.height : 480;
    }
    // Never below the minimum size set after creation: a window enlarged to
    // it at once can keep a drawable of the smaller size.
    width = std::max(width, MIN_WINDOW_WIDTH);
    height = std::max(height, MIN_WINDOW_HEIGHT);
    zumi_log("Choosing pixel format\n");
    request_pixel_format(gl);
    zumi_log("Creating window\n");
    Uint32 wflags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE;
    // The window is created windowed; full screen is entered only after the context exists.
    w->sdl = SDL_CreateWindow(w->title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, wflags);
    if (!w->sdl) {
        zumi_log("Can't create window! (%s)\n", SDL_GetError());
        zumi_log("No suitable pixel formats found\n");
        delete w;
        video_down();
        return nullptr;
    }
    zumi_log("Creating OpenGL context\n");
    w->gl = SDL_GL_CreateContext(w->sdl);
    if (!w->gl) {
        zumi_log("Couldn't create OpenGL context (%s)\n", SDL_GetError());
        SDL_DestroyWindow(w->sdl);
        delete w;
        video_down();
        return nullptr;
    }
    SDL_GL_MakeCurrent(w->sdl, w->gl);
    SDL_GL_SetSwapInterval(0);  // the main loop paces itself
    if (w->fullscreen) enter_fullscreen(w, width, height);
    // Read after full screen is entered, so the stored size is the final one.
    store_size(w);
    SDL_SetWindowMinimumSize(w->sdl, MIN_WINDOW_WIDTH, MIN_WINDOW_HEIGHT);
    SDL_RaiseWindow(w->sdl);
    current_window = w;
    zumi_catch_termination_signals();
    // Devices are opened before the message thread starts, so its first translation already has
    // them.
    devices_open(w);
    if (w->threaded) {
        zumi_log("Starting message processing thread\n");
        w->message_thread = std::thread(message_thread, w);
    }
    return w;
}

void zumi_close_window(ZumiWindow* w) {
    if (!w) return;
    zumi_log("Setting close flag\n");
    // The thread is joined before the devices close and the window is destroyed, so it never
    // translates events for them afterwards.
    if (w->message_thread.joinable()) {
        w->stop_thread = true;
        w->message_thread.join();
        zumi_log("Message processing thread done\n");
    }
    zumi_log("Closing input devices\n");
    devices_close(w);
    zumi_log("Deleting OpenGL context\n");
    if (w->gl) SDL_GL_DeleteContext(w->gl);
    zumi_log("Destroying window\n");
    SDL_DestroyWindow(w->sdl);
    if (current_window == w) current_window = nullptr;
    delete w;
    video_down();
    zumi_log("Window shutdown complete\n");
}

void zumi_set_fullscreen(ZumiWindow* w, int width, int height) {
    if (!w) return;
    // Other threads wait on the lock while a frame or switch holds it. Because the lock is
    // recursive, only a zumi_begin_frame on this same thread can get in, and switching makes that
    // call refuse.
    std::lock_guard<std::recursive_mutex> hold(w->size_lock);
    w->switching = true;
    enter_fullscreen(w, width, height);
    store_size(w);
    w->switching = false;
}

void zumi_set_windowed(ZumiWindow* w, int width, int height) {
    if (!w) return;
    std::lock_guard<std::recursive_mutex> hold(w->size_lock);
    w->switching = true;
    SDL_SetWindowFullscreen(w->sdl, 0);
    // A size of zero or below keeps the current window size.
    if (width > 0 && height > 0) SDL_SetWindowSize(w->sdl, width, height);
    w->fullscreen = false;
    store_size(w);
    w->switching = false;
}

bool zumi_window_size(ZumiWindow* w, int* width, int* height) {
    if (!w) return false;
    std::lock_guard<std::recursive_mutex> hold(w->size_lock);
    Uint32 f = SDL_GetWindowFlags(w->sdl);
    // The sizes are written in every case; the result is true only for a window that is shown and
    // has a positive size.
    bool shown = w->visible && !(f & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN));
    if (width) *width = w->width;
    if (height) *height = w->height;
    return shown && w->width > 0 && w->height > 0;
}

bool zumi_begin_frame(ZumiWindow* w, ZumiRect* area) {
    if (!w || !w->gl) return false;
    Uint32 f = SDL_GetWindowFlags(w->sdl);
    // A hidden or minimised window returns false without taking the lock, and zumi_end_frame must
    // not follow.
    if (!w->visible || (f & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN))) return false;
    // Locked by hand, because the lock stays held after this call returns.
    w->size_lock.lock();
    if (w->switching) {
        w->size_lock.unlock();
        return false;
    }
    int cw = 0, ch = 0;
    SDL_GL_GetDrawableSize(w->sdl, &cw, &ch);
    if (cw <= 0 || ch <= 0) {
        cw = w->width;
        ch = w->height;
    }
    if (area) *area = {0, 0, cw, ch};
    return true;  // the size lock stays held until zumi_end_frame
}

// Call only after zumi_begin_frame has returned true; this releases the lock it left held.
void zumi_end_frame(ZumiWindow* w) {
    if (!w) return;
    SDL_GL_SwapWindow(w->sdl);
    w->size_lock.unlock();
}

void* zumi_gl_proc(const char* name) { return SDL_GL_GetProcAddress(name); }

// ---------------------------------------------------------------------------
bool zumi_post_event(ZumiWindow* w, const ZumiEvent& e) {
    if (!w) return false;
    std::lock_guard<std::mutex> hold(w->event_lock);
    return event_queue_push(w->queue, e);
}

bool zumi_next_event(ZumiWindow* w, ZumiEvent* e) {
    // 1e300 serves as an unbounded time limit.
    return zumi_next_event_until(w, 1e300, e);
}

bool zumi_next_event_until(ZumiWindow* w, double until, ZumiEvent* e) {
    if (!w) return false;
    pump(w);
    for (int attempt = 0; attempt < 2; attempt++) {
        {
            std::lock_guard<std::mutex> hold(w->event_lock);
            if (w->queue.count > 0) return event_queue_pop_until(w->queue, until, e);
        }
        // On an empty queue the devices are pumped once more and the queue is checked again; the
        // call returns false if it is still empty.
        if (attempt == 0) pump(w);  // the queue was empty: poll the devices once
    }
    return false;
}

bool zumi_take_close(ZumiWindow* w) {
    if (!w) return false;
    pump(w);
    // Read after the pump, which may have left the flag set because the queue was full. A queued
    // close and a pending signal both count.
    bool signalled = termination_requested.exchange(false);
    std::lock_guard<std::mutex> hold(w->event_lock);
    return event_queue_take_code(w->queue, CODE_CLOSE) || signalled;
}

void zumi_pump_events(ZumiWindow* w) {
    if (w) pump(w);
}

void zumi_catch_termination_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_termination_signal;
    sa.sa_flags = SA_RESTART;  // a frame being written to a pipe goes on to its end
    sigemptyset(&sa.sa_mask);
    // Only SIGTERM and SIGINT are caught.
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

// ---------------------------------------------------------------------------
namespace {
// The text is already formatted and cut to ERROR_BOX_TEXT_CHARS.
void show_error_box(const char* caption, const char* text) {
    zumi_log("%s: %s\n", caption, text);
    // The log line is always written; stderr gets the text only when the message box cannot be
    // shown.
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption, text, nullptr) != 0)
        std::fprintf(stderr, "%s: %s\n", caption, text);
}
}  // namespace

void zumi_error_box(const char* caption, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const std::string text = error_box_text(fmt, ap);
    va_end(ap);
    show_error_box(caption, text.c_str());
}

namespace {
void log_sink(const char* text) { zumi_log("%s", text); }
// Clears the field after deleting the context, so zumi_close_window skips deleting it again and
// zumi_begin_frame refuses to draw.
void close_gl_hook() {
    if (current_window && current_window->gl) {
        SDL_GL_DeleteContext(current_window->gl);
        current_window->gl = nullptr;
    }
}
}  // namespace

// Sends the common log output through zumi_log, and gives the fatal path its ways to close audio
// and GL and to show a box.
void zumi_install_hooks() {
    set_log_sink(log_sink);
    FatalHooks h;
    h.close_audio = close_current_sound;
    h.close_gl = close_gl_hook;
    h.show_box = show_error_box;
    set_fatal_hooks(h);
}
