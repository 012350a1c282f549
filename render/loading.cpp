// The loading screen: the status text centred over an empty frame with the
// busy indicator in the corner, the step helpers that the loaders call,
// and the tick that long loops call to keep the window alive.
#include "render/render_local.h"

#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace {

// Run-wide.
LoadingHost g_host;
std::string g_status;          // the text on the screen (at most 79 characters)
unsigned g_tick = 0;           // the busy indicator's counter
double g_last_tick = -1;       // when the indicator was last redrawn

constexpr size_t STATUS_CHARS = 79;
constexpr double TICK_INTERVAL = 1.0 / 16;
constexpr float STATUS_LINE_PIXELS = 24;

void redraw() {
    int width = 0, height = 0;
    if (!g_host.begin_frame || !g_host.begin_frame(width, height)) return;
    draw_status_screen(g_status.c_str(), width, height, g_tick);
    if (g_host.end_frame) g_host.end_frame();
}

void pump() {
    if (g_host.pump_events) g_host.pump_events();
}

}  // namespace

void set_loading_host(const LoadingHost& host) { g_host = host; }

void draw_status_screen(const char* text, int width, int height, unsigned tick) {
    glViewport(0, 0, width, height);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The indicator leaves pixel coordinates set up, lighting and culling off.
    draw_loading_screen(width, height, tick);
    if (!text || !*text) return;
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_ALPHA_TEST);
    float s = STATUS_LINE_PIXELS;
    glTranslatef(float(width) / 2 - text_width(text) * s / 2, float(height) / 2 - s / 2, 0);
    glScalef(s, s, 1);
    draw_text_shadowed(0.9f, 0.9f, 0.9f, 1, text);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_DEPTH_TEST);
}

void show_loading_status(const char* text) {
    pump();
    g_status = std::string(text ? text : "").substr(0, STATUS_CHARS);
    g_tick++;
    redraw();
}

void loading_step_begin(const char* label) {
    show_loading_status(label);
    zumi_log("%s\n", label ? label : "");
}

void loading_step_done(const char* label) {
    char text[96];
    std::snprintf(text, sizeof text, "%.64s...done", label ? label : "");
    show_loading_status(text);
}

void loading_tick() {
    pump();
    double now = zumi_time();
    if (g_last_tick >= 0 && now - g_last_tick < TICK_INTERVAL) return;
    g_last_tick = now;
    g_tick++;
    redraw();
}
