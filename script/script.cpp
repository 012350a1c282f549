// Loading a track's script, the three handlers, stopping and destroying.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "files/files.h"
#include "script/script_local.h"

namespace {

// Loads a track's script into a fresh interpreter heap and calls its handlers. Each step is a body
// function passed to run_guarded with a budget, which returns a reason that is empty unless the
// call was ended. The load runs the prelude before the track's text. A handler call walks a dotted
// name from the global object and calls it with one string argument, and each call's processor
// time is charged to a 2 s share window. A stop frees the heap and the pose sequences, and later
// handler calls then return at once.
constexpr double SHARE_WINDOW = 2;     // seconds of wall clock
// The allowance is processor time summed over one window. Twelve calls of 45 ms, each within the
// handler budget, add up to 0.54 s and stop the script.
constexpr double SHARE_ALLOWED = 0.5;  // a quarter of them

// Console lines from inside a guarded call are printed in an act step, so
// the watchdog never leaves the printer half way.
void show_error(const char* text) {
    begin_act();
    con_printf("javascript error: %.900s\n", text);
    end_act();
}

void copy_text(char* to, size_t room, const char* text) {
    // `room` must be at least 1 so the terminator fits: with a room of 1024, a 2000-byte text
    // keeps 1023 bytes. memmove is used because fail_call may copy s.error onto itself.
    size_t n = std::min(room - 1, std::strlen(text));
    std::memmove(to, text, n);
    to[n] = 0;
}

// Compiles and runs a program text; false with its error in `error`.
bool run_text(duk_context* d, const char* text, size_t n, const char* file, char* error, size_t room) {
    // Restoring this top drops the compiled function or the error value, so the stack ends as it
    // began on either path.
    duk_idx_t top = duk_get_top(d);
    duk_push_lstring(d, text, n);
    duk_push_string(d, file);
    // The && skips the call when compiling fails, and either way the error value is then on top of
    // the stack.
    bool ok = duk_pcompile(d, 0) == 0 && duk_pcall(d, 0) == 0;
    if (!ok) copy_text(error, room, duk_safe_to_string(d, -1));
    duk_set_top(d, top);
    return ok;
}

struct LoadArgs {
    const char* text;
    size_t size;
};

void load_body(ScriptContext& s, void* arg) {
    auto& a = *static_cast<LoadArgs*>(arg);
    s.duk = create_script_heap(s);
    // Returning with s.duk null leaves a context with no heap; free_heap and call_handler both
    // treat that as nothing to run.
    if (!s.duk) {
        show_error("no memory for the script's heap");
        return;
    }
    duk_context* d = s.duk;
    // Date's local-time calls take the C library's time-zone lock, which a
    // call ended by the watchdog would keep.
    duk_push_global_object(d);
    duk_del_prop_string(d, -1, "Date");
    duk_pop(d);
    // Natives go in first because the prelude reads them as it runs.
    register_natives(d);
    s.loading = true;
    char error[1024];
    // A prelude error is shown, but the track's text still runs.
    if (!run_text(d, SCRIPT_PRELUDE, std::strlen(SCRIPT_PRELUDE), "prelude", error, sizeof error))
        show_error(error);
    if (!run_text(d, a.text, a.size, s.nofrills ? "nofrills.js" : "frills.js", error, sizeof error))
        show_error(error);
    s.loading = false;
}

void destroy_body(ScriptContext& s, void*) {
    duk_destroy_heap(s.duk);
    s.duk = nullptr;
}

void free_heap(ScriptContext& s) {
    if (!s.duk) return;
    const char* reason = run_guarded(s, SCRIPT_DESTROY_BUDGET, destroy_body, nullptr);
    if (*reason) con_printf("javascript error: script stopped (%s)\n", reason);
    // Cleared here too, since a watchdog jump out of destroy_body skips its own reset.
    s.duk = nullptr;
    // Returns whatever blocks are still held through the allocator's own list, without touching
    // the heap.
    free_all_blocks(s.blocks);
}

void stop(ScriptContext& s, const char* reason) {
    // Setting this first makes every later handler call return at once.
    s.stopped = true;
    s.loading = false;
    con_printf("javascript error: script stopped (%s)\n", reason);
    free_heap(s);
    s.sequences.clear();
    s.sequence_bytes = 0;
}

// Calls a dotted name ("qz.tic_handler_") with one string argument.
struct CallArgs {
    const char* name;
    const char* arg;
    size_t size;
};

void fail_call(ScriptContext& s, const char* text) {
    // Each error overwrites s.error, but only the first one of the context is shown.
    copy_text(s.error, sizeof s.error, text);
    if (!s.error_shown) {
        s.error_shown = true;
        show_error(s.error);
    }
}

void call_body(ScriptContext& s, void* arg) {
    auto& a = *static_cast<CallArgs*>(arg);
    duk_context* d = s.duk;
    duk_idx_t top = duk_get_top(d);
    duk_push_global_object(d);
    const char* part = a.name;
    for (;;) {
        const char* dot = std::strchr(part, '.');
        size_t n = dot ? size_t(dot - part) : std::strlen(part);
        // For "qz.tic_handler_", the first pass looks up "qz" (n = 2) on the global object and the
        // second looks up "tic_handler_". A missing property still pushes a value, which the reset
        // of the top discards.
        if (!duk_is_object(d, -1) || !duk_get_prop_lstring(d, -1, part, n)) {
            std::snprintf(s.error, sizeof s.error, "can't find %.800s", a.name);
            fail_call(s, s.error);
            duk_set_top(d, top);
            return;
        }
        if (!dot) break;
        // Drops the object just searched, so only the holder of the next part stays below it.
        duk_remove(d, -2);
        part = dot + 1;
    }
    if (!duk_is_function(d, -1)) {
        std::snprintf(s.error, sizeof s.error, "%.800s is not a function", a.name);
        fail_call(s, s.error);
        duk_set_top(d, top);
        return;
    }
    duk_dup(d, -2);  // this: the object that holds the function
    duk_push_lstring(d, a.arg, a.size);
    // The stack holds the function, `this` and the one argument.
    if (duk_pcall_method(d, 1) != 0) fail_call(s, duk_safe_to_string(d, -1));
    duk_set_top(d, top);
}

void call_handler(ScriptContext* s, const char* name, const char* arg, size_t size) {
    if (!s || s->stopped || !s->duk) return;
    // A host member that calls back into a script (a message looped back
    // offline) is not run inside the running call: the interpreter does not
    // nest here, and the outer call must not be stopped for it.
    if (script_call_running()) return;
    CallArgs a{name, arg, size};
    // The window is charged processor time, but it is started and aged by the monotonic clock.
    double start = monotonic_seconds(), charged = charged_seconds();
    const char* reason = run_guarded(*s, SCRIPT_HANDLER_BUDGET, call_body, &a);
    if (*reason) {
        stop(*s, reason);
        return;
    }
    double end = monotonic_seconds();
    // A new window begins on the first call, or once 2 s of wall clock have passed since the
    // window began. For example, a window started at 10.0 with a call ending at 12.1 restarts at
    // this call's start.
    if (s->window_start < 0 || end - s->window_start >= SHARE_WINDOW) {
        s->window_start = start;
        s->window_used = 0;
    }
    s->window_used += charged_seconds() - charged;
    if (s->window_used > SHARE_ALLOWED) stop(*s, "over a quarter of the time for 2 s");
}

void say_refused(FloodLimit& f, const char* what) {
    // Reports in one line how many texts were refused since the last report, then resets the
    // count.
    if (f.refused) con_printf("(%d script %s not shown)", f.refused, what);
    f.refused = 0;
}

bool player_file(const std::string& rest) {
    size_t slash = rest.find('/');
    std::string first = rest.substr(0, slash);
    // Only the first path component is checked, without case: "Config.ini/x" matches through
    // "config.", and "demos/a" matches "demos", but "setupsx" matches nothing.
    for (const char* own : {"config", "lastlog.txt", "setups", "demos"})
        if (strcasecmp(first.c_str(), own) == 0 || strncasecmp(first.c_str(), (std::string(own) + ".").c_str(), std::strlen(own) + 1) == 0)
            return true;
    return false;
}

}  // namespace

void ScriptContextFree::operator()(ScriptContext* context) const {
    if (!context) return;
    free_heap(*context);
    say_refused(context->messages, "messages");
    say_refused(context->broadcasts, "broadcasts");
    delete context;
}

void destroy_script(ScriptHandle& script) { script.reset(); }

ScriptHandle load_script_text(const std::string& text, bool nofrills, const std::string& track_folder,
                              ScriptHost host) {
    ScriptHandle s(new ScriptContext);
    s->host = std::move(host);
    s->nofrills = nofrills;
    s->track_folder = track_folder;
    LoadArgs a{text.data(), text.size()};
    const char* reason = run_guarded(*s, SCRIPT_LOAD_BUDGET, load_body, &a);
    // The context is returned even when stopped, so the caller can read its state.
    if (*reason) stop(*s, reason);
    return s;
}

ScriptHandle load_track_script(const std::string& track_folder, ScriptHost host, const ScriptFileReader& read) {
    auto reader = [&](const std::string& name, std::string& bytes) {
        return read ? read(name, bytes, SCRIPT_FILE_CAP) : read_whole_data_file(name, bytes, SCRIPT_FILE_CAP);
    };
    std::string text;
    // nofrills.js wins, so when both files exist frills.js is never read.
    if (reader("@" + track_folder + "/nofrills.js", text))
        return load_script_text(text, true, track_folder, std::move(host));
    if (reader("@" + track_folder + "/frills.js", text))
        return load_script_text(text, false, track_folder, std::move(host));
    return nullptr;
}

void script_frame(ScriptContext* s, int race_tic) {
    char arg[16];
    // Negative tics become 0, and 16 bytes hold any int written with %d.
    int n = std::snprintf(arg, sizeof arg, "%d", std::max(race_tic, 0));
    call_handler(s, "qz.frame_handler_", arg, size_t(n));
}

void script_tic(ScriptContext* s, int race_tic) {
    char arg[16];
    int n = std::snprintf(arg, sizeof arg, "%d", std::max(race_tic, 0));
    call_handler(s, "qz.tic_handler_", arg, size_t(n));
}

void script_message(ScriptContext* s, const std::string& text) {
    // The size is passed along, so zero bytes inside the text survive.
    call_handler(s, "qz.script_message_handler_", text.data(), text.size());
}

const char* script_error(const ScriptContext* s) { return s ? s->error : ""; }
bool script_stopped(const ScriptContext* s) { return s && s->stopped; }
bool script_nofrills(const ScriptContext* s) { return s && s->nofrills; }
size_t script_heap_bytes(const ScriptContext* s) { return s ? s->blocks.bytes : 0; }
size_t script_heap_peak(const ScriptContext* s) { return s ? s->blocks.peak : 0; }

bool script_file_allowed(const char* name, const std::string& track_folder) {
    auto refuse = [&](const char* why) {
        con_printf("Script file \"%.200s\" refused: %s", name ? name : "", why);
        return false;
    };
    if (!name || name[0] != '@' || !name[1]) return refuse("not a data file name (\"@\" and a name)");
    std::string rest(name + 1);
    if (rest[0] == '/') return refuse("an absolute name");
    // Using <= checks the last component even after a trailing slash. Only a whole ".." component
    // is refused, so "a/../b" fails and "a/..x" passes.
    for (size_t start = 0; start <= rest.size();) {
        size_t end = rest.find('/', start);
        if (end == std::string::npos) end = rest.size();
        if (rest.compare(start, end - start, "..") == 0) return refuse("it leaves the data folders");
        start = end + 1;
    }
    if (player_file(rest)) return refuse("one of the player's own files");
    // The home folder holds the player's files; of it only the track's own
    // folder is open to its script.
    std::string home = home_folder();
    std::string own = track_folder + "/";
    // Names under the track's own folder skip this check. Any other name is refused when it exists
    // in the home folder, plain or with ".gz". The error code keeps exists from throwing, and a
    // failed check counts as absent.
    if (!home.empty() && rest.compare(0, own.size(), own) != 0) {
        std::error_code ec;
        if (std::filesystem::exists(home + rest, ec) || std::filesystem::exists(home + rest + ".gz", ec))
            return refuse("one of the player's own files");
    }
    return true;
}
