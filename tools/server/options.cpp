// The server's command line. Every option goes through apply_server_option,
// so other sources of options (environment variables) can share the checks.
#include "tools/server/server.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {
// 86400 × 365 = 31,536,000 seconds.
constexpr double MAX_SECONDS = 86400 * 365.0;  // --seconds: a year
constexpr double MAX_PHASE = 3600;             // lobby, gate drop, intermission: an hour each
constexpr double MAX_MINUTES = 1440;

// strtod accepts "inf" and "nan", so isfinite turns them away. Trailing text fails on *end ("1.5x"
// stops at 'x'), and an out-of-range value fails on ERANGE. An empty string is refused outright,
// because strtod would report 0 with nothing read.
bool to_double(const std::string& s, double& v) {
    char* end = nullptr;
    errno = 0;
    v = std::strtod(s.c_str(), &end);
    return !s.empty() && *end == 0 && errno == 0 && std::isfinite(v);
}

// Base 10 only, so "0x10" stops at 'x' and is refused. Overflow beyond long long sets ERANGE and
// fails.
bool to_long(const std::string& s, long long& v) {
    char* end = nullptr;
    errno = 0;
    v = std::strtoll(s.c_str(), &end, 10);
    return !s.empty() && *end == 0 && errno == 0;
}

// A dotted IPv4 address ("127.0.0.1"), host byte order.
bool to_ipv4(const std::string& s, uint32_t& ip) {
    unsigned a, b, c, d;
    char rest;
    if (std::sscanf(s.c_str(), "%3u.%3u.%3u.%3u%c", &a, &b, &c, &d, &rest) != 4) return false;
    if (a > 255 || b > 255 || c > 255 || d > 255) return false;
    // %u would accept leading blanks and a sign, and it wraps "-1". Allowing only digits and dots
    // refuses those forms.
    if (s.find_first_not_of("0123456789.") != std::string::npos) return false;
    ip = (a << 24) | (b << 16) | (c << 8) | d;
    return true;
}

// "N,N,...": 1..16 tic counts, each 0..460800; missing ones repeat the last.
bool to_knockout(const std::string& s, std::array<int, CRASH_DELAY_COUNT>& out) {
    std::vector<long long> values;
    size_t at = 0;
    // The loop runs while at ≤ size, so an empty text or a trailing comma ("5,") produces an empty
    // part, which to_long refuses. values therefore holds at least one number once the loop ends
    // normally.
    while (at <= s.size()) {
        size_t comma = s.find(',', at);
        std::string part = s.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        long long v;
        if (!to_long(part, v) || v < 0 || v > CRASH_DELAY_MAX) return false;
        values.push_back(v);
        // The count is checked after the push, so one value past CRASH_DELAY_COUNT fails.
        if (values.size() > size_t(CRASH_DELAY_COUNT)) return false;
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    // Positions past the last given value repeat it. "10,20" fills out as 10, 20, 20, 20 and so on
    // to the end.
    for (size_t k = 0; k < out.size(); k++) out[k] = int(values[std::min(k, values.size() - 1)]);
    return true;
}

// The other server's address as a redirect carries it: printable, no blanks,
// and short enough that the redirect (5 bytes and the text) is no longer
// than the 21-byte contact it answers, since the server never sends an
// unconfirmed address more than it sent.
constexpr int MAX_REDIRECT_CHARS = 16;
// Only length and characters are checked: every byte must be printable ASCII from '!' to '~'. The
// text is not parsed as a host and port.
bool redirect_address(const std::string& s) {
    if (s.empty() || s.size() > size_t(MAX_REDIRECT_CHARS)) return false;
    for (char ch : s)
        if (ch <= ' ' || ch > '~') return false;
    return true;
}

// Both bounds are inclusive unless above is set; then lo itself is refused. For --timeout "0" the
// message reads "bad value '0' for --timeout (above 0, at most 3600)". The same check also serves
// unitless ranges such as --erode and --off-course-scale.
bool seconds_value(const std::string& name, const std::string& value, double lo, double hi, bool above, double& out,
                   std::string& error) {
    double d;
    if (!to_double(value, d) || d < lo || d > hi || (above && !(d > lo))) {
        error = "bad value '" + value + "' for " + name + " (" + (above ? "above " : "") + string_printf("%g", lo) +
                (above ? ", at most " : " to ") + string_printf("%g", hi) + ")";
        return false;
    }
    out = d;
    return true;
}

// The range is checked on the long long before narrowing, so the int cast only sees values between
// lo and hi.
bool int_value(const std::string& name, const std::string& value, long long lo, long long hi, int& out,
               std::string& error) {
    long long n;
    if (!to_long(value, n) || n < lo || n > hi) {
        error = "bad value '" + value + "' for " + name + " (" + std::to_string(lo) + " to " + std::to_string(hi) + ")";
        return false;
    }
    out = int(n);
    return true;
}
}  // namespace

// An unknown name is not a switch. parse_server_args asks known_option first, so that case does
// not reach here.
bool server_option_is_switch(const std::string& name) {
    const OptionRow* row = find_option(server_manual(), name);
    return row && !row->value;
}

namespace {
// The names the table holds; --help and rutline-server(6) list the same.
bool known_option(const std::string& name) { return find_option(server_manual(), name) != nullptr; }
}  // namespace

// On failure it fills error and returns false, and out may already hold values from earlier calls.
// Each branch writes only its own fields. A later call for the same name overwrites an earlier
// one, which is how the command line, applied after the environment, wins. The *_given flags
// record that a value was set explicitly, whatever it is. A name with a table row but no branch
// here reaches the final "bad option".
bool apply_server_option(const std::string& name, const std::string& value, ServerOptions& out, std::string& error) {
    double d = 0;
    // value is ignored. The environment reader calls this only when the switch reads as on, so
    // there is no way to turn the switch off once set.
    if (name == "--no-arcade") {
        out.no_arcade = true;
        return true;
    }
    if (name == "--port") return int_value(name, value, 0, 65535, out.port, error);
    if (name == "--bind") {
        if (to_ipv4(value, out.bind_ip)) return true;
        error = "bad value '" + value + "' for --bind (an IPv4 address such as 127.0.0.1)";
        return false;
    }
    if (name == "--track") {
        if (value.empty()) {
            error = "--track needs a name";
            return false;
        }
        out.track = value;
        return true;
    }
    if (name == "--laps") return int_value(name, value, 0, 1000, out.laps, error);
    if (name == "--minutes") return seconds_value(name, value, 0, MAX_MINUTES, false, out.minutes, error);
    if (name == "--lobby") return seconds_value(name, value, 0, MAX_PHASE, false, out.lobby, error);
    if (name == "--gate-drop") return seconds_value(name, value, 0, MAX_PHASE, false, out.gate_drop, error);
    if (name == "--intermission") return seconds_value(name, value, 0, MAX_PHASE, false, out.intermission, error);
    if (name == "--finish-window")
        return seconds_value(name, value, 0, MAX_PHASE, false, out.finish_window, error);
    if (name == "--max-clients") return int_value(name, value, 1, SLOT_COUNT, out.max_clients, error);
    if (name == "--password") {
        if (value.empty() || value.size() > 255) {
            error = "--password needs a text of 1 to 255 bytes";
            return false;
        }
        out.password = value;
        return true;
    }
    if (name == "--erode") {
        if (!seconds_value(name, value, 0, 100, false, d, error)) return false;
        // The 0 to 100 range is checked on the given number before erode_rate_stored converts it.
        out.erode_rate = erode_rate_stored(d);
        return true;
    }
    if (name == "--off-course-bias") {
        if (!seconds_value(name, value, 0, 3600, false, d, error)) return false;
        out.off_course_bias = float(d);
        out.off_course_bias_given = true;
        return true;
    }
    if (name == "--off-course-scale") {
        if (!seconds_value(name, value, 0, 100, false, d, error)) return false;
        out.off_course_scale = float(d);
        out.off_course_scale_given = true;
        return true;
    }
    if (name == "--knockout") {
        if (!to_knockout(value, out.knockout)) {
            error = "bad value '" + value + "' for --knockout (1 to 16 tic counts 0..460800, separated by commas)";
            return false;
        }
        out.knockout_given = true;
        return true;
    }
    // The timeout must be above 0, so a rider is never dropped at once; at most an hour.
    if (name == "--timeout") return seconds_value(name, value, 0, MAX_PHASE, true, out.timeout, error);
    if (name == "--races") return int_value(name, value, 0, 1000000, out.races, error);
    if (name == "--seconds") return seconds_value(name, value, 0, MAX_SECONDS, true, out.seconds, error);
    if (name == "--accept-files") {
        std::error_code ec;
        // The error_code overload turns a failed look-up into false instead of an exception. The
        // folder must already exist when the option is read.
        if (value.empty() || !std::filesystem::is_directory(value, ec)) {
            error = "bad value '" + value + "' for --accept-files (an existing folder)";
            return false;
        }
        out.accept_files = value;
        return true;
    }
    if (name == "--redirect-when-full") {
        if (!redirect_address(value)) {
            error = "bad value '" + value + "' for --redirect-when-full (HOST:PORT of at most " +
                    std::to_string(MAX_REDIRECT_CHARS) + " characters, so the redirect is no longer than the contact "
                    "it answers)";
            return false;
        }
        out.redirect_when_full = value;
        return true;
    }
    if (name == "--results") {
        if (value.empty()) {
            error = "--results needs a file name";
            return false;
        }
        out.results = value;
        return true;
    }
    if (name == "--status-every") return seconds_value(name, value, 0, 86400, true, out.status_every, error);
    error = "bad option '" + name + "'";
    return false;
}

// argv[0] is skipped. parse_server_args stops at the first error with status 2, after printing the
// message and the usage hint. joined, from split_argument, tells whether the value came inside the
// same argument as the name.
int parse_server_args(int argc, const char* const* argv, ServerOptions& out) {
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        SplitArgument split = split_argument(arg);
        const std::string& name = split.name;
        std::string value = split.value;
        bool joined = split.joined;
        std::string error;
        if (!known_option(name)) {
            error = "bad option '" + arg + "'";
        } else if (server_option_is_switch(name)) {
            if (joined) error = name + " takes no value";
        } else if (!joined) {
            if (i + 1 >= argc)
                error = name + " needs a value";
            else
                value = argv[++i];
        }
        if (error.empty()) apply_server_option(name, value, out, error);
        if (!error.empty()) {
            std::fprintf(stderr, "rutline-server: %s\n%s", error.c_str(), usage_hint(server_manual()).c_str());
            return 2;
        }
    }
    // This check runs after every argument, and after the environment, which main applies first.
    // So the order of options does not matter. --laps 0 alone fails, while --laps 0 --minutes 5
    // passes.
    if (out.laps == 0 && out.minutes <= 0) {
        std::fprintf(stderr, "rutline-server: a race needs laps or minutes (--laps 0 with no --minutes)\n%s",
                     usage_hint(server_manual()).c_str());
        return 2;
    }
    return 0;
}
