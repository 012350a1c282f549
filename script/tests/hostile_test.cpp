// Hostile scripts: each is ended by the watchdog or an error with a console
// line, its heap stays under the cap and gives every block back, and a
// normal script then loads and runs. A hang fails through the alarm.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "script/tests/fake_host.h"

namespace {

// One hostile case. `console` is matched as a substring of the last console lines, so a prefix
// such as "script stopped" also accepts the longer reason.
struct Hostile {
    const char* name;
    std::string load;     // the script's text
    bool in_tic;          // the hostile part runs from the tic handler
    const char* console;  // the console line it ends with
};

// Text of 100000 opening brackets then 100000 closing ones. The expected line is a plain
// "javascript error:", so the parser has to end this with an error rather than by exhausting the
// process stack.
std::string nested_brackets() { return "var a = " + std::string(100000, '[') + std::string(100000, ']') + ";"; }

// A function-local static, built once on first use. Each row is run by the first test with a fresh
// FakeTrack and script.
const std::vector<Hostile>& hostiles() {
    static const std::vector<Hostile> table = {
        {"endless loop", "while (true) {}", false, "script stopped (over its 500 ms)"},
        {"endless loop in a handler", "qz.tic_handler = function () { while (true) {} };", true,
         "script stopped (over its 50 ms)"},
        {"endless loop caught", "for (;;) { try { while (true) {} } catch (e) {} }", false, "script stopped"},
        {"recursion", "function f(n) { return f(n + 1) + 1; } f(0);", false, "javascript error: RangeError"},
        {"1 GB string", "var s = 'x'; for (var i = 0; i < 30; i++) s = s + s; qz.message(s.length);", false,
         "javascript error: RangeError"},
        {"catastrophic regex", "/(a+)+b/.test('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaac');", false,
         "script stopped"},
        {"sort of a million numbers",
         "var a = []; for (var i = 0; i < 1e6; i++) a.push((i * 7919) % 1000003); a.sort(); a.sort(); a.sort();", false,
         "script stopped"},
        {"indexOf loop", "var s = new Array(262145).join('a'); for (;;) s.indexOf('b');", false, "script stopped"},
        {"caught allocation failures",
         "var big = 'x'; for (var i = 0; i < 20; i++) big = big + big;"
         " for (;;) { try { var keep = []; for (;;) keep.push(big + keep.length); } catch (e) {} }",
         false, "script stopped"},
        {"endless finalizer", "var o = {}; Duktape.fin(o, function () { for (;;) {} }); qz.message('kept');", false,
         "script stopped (over its 200 ms)"},
        {"nested brackets", nested_brackets(), false, "javascript error:"},
        {"files outside the data",
         "if (qz.read_texture('/etc/passwd') + qz.read_texture('@../x') + qz.read_texture('x.png') +"
         " qz.add_sound('@config') + qz.add_statue(0, 0, 0, 0, '@../m.qm', '', 0) != -1) throw new Error('opened');"
         " throw new Error('refused');",
         false, "javascript error: Error: refused"},
        {"wrong types and ranges",
         "var r = [qz.move_statue({}, 'x', NaN, 1e308, 2147483648), qz.get_elevation(NaN, 1e308),"
         " qz.get_tile_number(1e308, 0), qz.pose_statue(2147483648, 1, 0, 0, 0), qz.size_billboard(0, Infinity),"
         " qz.find_statue(7, null, 0), qz.get_rider_name(2147483648), qz.get_timing(NaN, NaN)];"
         " throw new Error(r.join());",
         false, "javascript error: Error: 0,0,-1,0,0,-1,,-1"},
        {"a billion frames", "throw new Error('seq ' + qz.create_pose_sequence(1e9, 32));", false,
         "javascript error: Error: seq -1"},
        {"a getter that adds statues",
         "var rot = [];"
         " for (var k = 0; k < 9; k++) Object.defineProperty(rot, k, { get: function () {"
         "   for (var j = 0; j < 100; j++) qz.add_statue(j, 0, 0, 0, '', '', 0); return 1; } });"
         " throw new Error('moved ' + qz.move_statue_absolute(0, 1, 2, 3, rot));",
         false, "javascript error: Error: moved 1"},
    };
    return table;
}

// Wall-clock seconds since `t`, using the steady clock so time adjustments cannot skew the
// measurement.
double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

TEST(ScriptHostile, EachEndsWithAConsoleLineAndGivesItsMemoryBack) {
    // SIGALRM's default action ends the process, so a script the watchdog fails to stop ends the
    // run after 300 s instead of hanging.
    alarm(300);  // a hang fails here, not in the suite's time-out
    for (const Hostile& h : hostiles()) {
        SCOPED_TRACE(h.name);
        // Resets the console counter so console_last_messages sees only this row's lines.
        console_reset_count();
        FakeTrack track;
        auto start = std::chrono::steady_clock::now();
        // Loads as a nofrills script from the track folder "tracks/t"; loading runs the text, so
        // rows that are not in_tic do their damage here. The handle must still be valid: a stopped
        // script keeps its handle.
        ScriptHandle s = load_script_text(h.load, true, "tracks/t", track.host());
        ASSERT_TRUE(s);
        if (h.in_tic) {
            // One tic of 1/128 s runs the handler's endless loop, which its 50 ms budget ends. The
            // second tic checks that a stopped script is not called again.
            script_tic(s.get(), 1);
            EXPECT_TRUE(script_stopped(s.get()));
            script_tic(s.get(), 2);  // no call after a stop
        }
        // The peak is read before reset, because reset destroys the context it is read from.
        size_t peak = script_heap_peak(s.get());
        s.reset();
        double took = seconds_since(start);
        std::printf("  %-28s %.3f s, heap peak %.1f MiB\n", h.name, took, double(peak) / (1 << 20));
        // Six lines are searched, because other console lines can follow the one that ended the
        // script.
        EXPECT_NE(console_last_messages(6).find(h.console), std::string::npos) << console_last_messages(6);
        EXPECT_LE(peak, SCRIPT_HEAP_CAP);
        // Called without a handle: it is zero only when no script heap anywhere still holds
        // blocks, including the stopped one.
        EXPECT_EQ(script_blocks_in_use(), 0u);
        // Five seconds leaves room above the budgets above; a row that only ends through the alarm
        // fails here first.
        EXPECT_LT(took, 5);

        // The next track's script runs as ever.
        FakeTrack next;
        // A fresh script proves the module still works after the hostile one. A tic of 128 is one
        // second, hence "ok 1".
        ScriptHandle again = load_script_text("qz.tic_handler = function (s) { qz.message('ok ' + s); };", true,
                                              "tracks/t", next.host());
        script_tic(again.get(), 128);
        EXPECT_EQ(next.messages, std::vector<std::string>{"ok 1"});
    }
    alarm(0);
}

// Each call stays under its 50 ms budget, but calls made back to back add up. The script must be
// stopped once its charged time passes a quarter of a 2 s wall-clock window.
TEST(ScriptHostile, AScriptOverAQuarterOfTheTimeIsStopped) {
    alarm(60);
    console_reset_count();
    FakeTrack track;
    // The message handler sets the loop count, so each tic spins busy() exactly that many times.
    ScriptHandle s = load_script_text(
        "qz.tic_handler = function () { while (busy()) {} };\n"
        "var until = 0; function busy() { return until-- > 0; }\n"
        "qz.script_message_handler = function (n) { until = Number(n); };",
        true, "tracks/t", track.host());
    // Find a loop count that takes about 30 ms, under the 50 ms budget.
    int count = 1000;
    // Doubles the count (1000, 2000, 4000, ...) until one message-plus-tic pair takes over 20 ms.
    // That gives roughly 20 to 40 ms per call, under the per-call budget.
    for (;;) {
        auto t = std::chrono::steady_clock::now();
        script_message(s.get(), std::to_string(count));
        script_tic(s.get(), 1);
        if (seconds_since(t) > 0.02 || script_stopped(s.get())) break;
        count *= 2;
    }
    // Calibration must not itself trip the stop, or the loop below would prove nothing.
    ASSERT_FALSE(script_stopped(s.get()));
    auto start = std::chrono::steady_clock::now();
    int calls = 0;
    // With calls back to back almost all wall time is script time, so the quarter (0.5 s of 2 s)
    // is passed within a few dozen calls. The 200-call cap keeps a failure from spinning for long.
    while (!script_stopped(s.get()) && calls < 200) {
        script_message(s.get(), std::to_string(count));
        script_tic(s.get(), 1);
        calls++;
    }
    std::printf("  stopped after %d calls, %.3f s\n", calls, seconds_since(start));
    EXPECT_TRUE(script_stopped(s.get()));
    EXPECT_NE(console_last_messages(2).find("script stopped (over a quarter of the time for 2 s)"), std::string::npos);
    // A stop frees the heap at once, not only when the handle is reset.
    EXPECT_EQ(script_heap_bytes(s.get()), 0u);
    alarm(0);
}

}  // namespace
