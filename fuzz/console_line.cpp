// Fuzz target: console lines through execute_console_line and the page's
// keys, with a fake host. Each input line is one line typed; the first byte
// says whether the host is connected. Files the commands write land in a
// scratch home folder.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/protocol.h"
#include "ui/layout/ui_layout.h"

namespace {
// The static flag makes this run once per process: XDG_DATA_HOME is pointed at a scratch folder,
// and reset_search_folders is called only after the variable is set.
void use_scratch_home() {
    static bool done = false;
    if (done) return;
    done = true;
    setenv("XDG_DATA_HOME", "/tmp/rutline_console_line_fuzz", 1);
    reset_search_folders();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    use_scratch_home();
    // Bit 0 of the first byte decides the connection; the same byte also feeds reliable_room.
    const bool connected = data[0] & 1;
    ConsoleState st;
    Config config = default_config();
    ConsoleHost h;
    h.config = &config;
    h.connected = [&] { return connected; };
    // int(data[0]) - 128 spans -128 to 127, so commands also meet zero and negative room.
    h.reliable_room = [&] { return int(data[0]) - 128; };
    // Traps if a command hands over chat longer than NET_RELIABLE_MAX_PAYLOAD; the commands must
    // cap the text themselves.
    h.send_chat = [](const std::string& text) {
        if (text.size() > size_t(NET_RELIABLE_MAX_PAYLOAD)) __builtin_trap();
    };
    // A file name passed on must be non-empty and hold no space.
    h.send_file = [](const std::string& name) {
        if (name.empty() || name.find(' ') != std::string::npos) __builtin_trap();
    };
    h.recording_demo = [] { return true; };
    h.viewed_has_bike = [] { return true; };
    h.viewed_engine_class = [] { return std::optional<std::string>("250f"); };
    // The pipe length must be finite, and both indices must lie in 0..15.
    h.set_pipe = [](float length, float, float, int first, int last) {
        if (!std::isfinite(length) || first < 0 || first > 15 || last < 0 || last > 15) __builtin_trap();
    };
    // One listed name holds a slash, so commands that build paths from these names meet one.
    h.file_names = [] { return std::vector<std::string>{"a", "B/c"}; };
    int tic = 0;
    h.tic = [&] { return tic; };
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    double now = 0;
    size_t start = 0;
    // With <= the text after the last newline is still a line: "ab\n" gives "ab" and then an empty
    // line, and empty text gives one empty line.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        st.input.clear();
        st.cursor = 0;
        // Typed key by key, the input must stay within CONSOLE_INPUT_CHARS, whatever the line's
        // length.
        for (char c : line) console_key(st, h, CKEY_CHAR, c, now);
        if (st.input.size() > size_t(CONSOLE_INPUT_CHARS)) __builtin_trap();
        // The same line also goes straight to the executor, bypassing the typing path and its
        // length cap.
        execute_console_line(st, h, line, now);
        console_key(st, h, CKEY_ENTER, 0, now);
        console_key(st, h, CKEY_UP, 0, now);
        // Each line moves time by 1.5 seconds and the tic by 37, so commands that read them see
        // new values.
        now += 1.5;
        tic += 37;
        start = end + 1;
    }
    // After every line has run, the config must still hold its ranges: fov 10..170, map_scale
    // 0.125..8.
    if (config.fov.value < 10 || config.fov.value > 170) __builtin_trap();
    if (!(config.map_scale >= 0.125 && config.map_scale <= 8)) __builtin_trap();
    if (config.message_lines < 0 || config.message_lines > MAX_MESSAGE_LINES) __builtin_trap();
    if (config.demo_backups < 0 || config.billboard_optimize_lookahead < 0) __builtin_trap();
    // The negated comparisons make NaN fail as well.
    if (!(st.switches.log_spacing > 0) || !std::isfinite(st.switches.log_spacing)) __builtin_trap();
    if (!(st.switches.stutter_threshold >= 0) || !std::isfinite(st.switches.stutter_threshold)) __builtin_trap();
    // Keyframes must stay ordered by tic.
    if (!std::is_sorted(st.keys.begin(), st.keys.end(), [](const Keyframe& a, const Keyframe& b) { return a.tic < b.tic; }))
        __builtin_trap();
    if (st.history.size() > size_t(COMMAND_HISTORY)) __builtin_trap();
    // demo_name must not contain a folder separator.
    if (st.demo_name.find('/') != std::string::npos) __builtin_trap();
    layout_console_page(st, 640, 480, now);
    set_message_lines(5);
    return 0;
}
