/*
 * Helpers shared by the network test tools. They give a steady clock counted from its first use
 * and a sleep that ignores non-positive spans. Command-line options are read and handed one by one
 * to a callback. Other helpers parse numbers and loopback addresses, open a UDP socket and report
 * the error, and read memory figures from /proc status files.
 */
#include "tools/nettest/nettest.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

double wall_seconds() {
    using clock = std::chrono::steady_clock;
    // The origin is set on the first call, so that call returns about 0 and later calls count from
    // it.
    static const clock::time_point origin = clock::now();
    return std::chrono::duration<double>(clock::now() - origin).count();
}

void sleep_seconds(double s) {
    if (s > 0) std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

int read_tool_options(const char* tool, const char* usage, int argc, char** argv,
                      const std::vector<std::string>& switches,
                      const std::function<std::string(const std::string& name, const std::string& value)>& take) {
    for (int i = 1; i < argc; i++) {
        std::string name = argv[i], value, error;
        bool is_switch = false;
        // A name listed in switches takes no value; any other name uses up the next argument, so a
        // valued option given last is an error.
        for (const std::string& s : switches) is_switch = is_switch || s == name;
        if (!is_switch) {
            if (i + 1 >= argc)
                error = name + " needs a value";
            else
                value = argv[++i];
        }
        if (error.empty()) error = take(name, value);
        if (!error.empty()) {
            std::fprintf(stderr, "%s: %s\n%s", tool, error.c_str(), usage);
            return 2;
        }
    }
    return 0;
}

bool option_number(const std::string& text, double lo, double hi, double& out) {
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // The empty check is needed because strtod on "" leaves end at the terminator with v 0, which
    // would otherwise pass. A trailing "x" or space leaves *end nonzero and fails.
    if (text.empty() || *end != 0 || !std::isfinite(v) || v < lo || v > hi) return false;
    out = v;
    return true;
}

bool loopback_address(const std::string& text, NetAddress& out) {
    unsigned a, b, c, d, port;
    char rest;
    if (std::sscanf(text.c_str(), "%3u.%3u.%3u.%3u:%5u%c", &a, &b, &c, &d, &port, &rest) != 5) return false;
    if (a != 127 || b > 255 || c > 255 || d > 255 || port < 1 || port > 65535) return false;
    out.ip = (a << 24) | (b << 16) | (c << 8) | d;
    out.port = uint16_t(port);
    return true;
}

bool open_loopback(Transport& out, uint32_t ip, uint16_t port) {
    std::string error;
    if (udp_sockets().open(NetAddress{ip, port}, out, error)) return true;
    std::fprintf(stderr, "can't open a UDP socket on %s: %s\n", format_address(NetAddress{ip, port}).c_str(),
                 error.c_str());
    return false;
}

namespace {
long status_field(const std::string& path, const char* field) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    // An unreadable file or a missing field gives 0.
    if (!f) return 0;
    char line[256];
    long kb = 0;
    std::string key = std::string(field) + ":";
    while (std::fgets(line, sizeof line, f))
        if (std::string(line).rfind(key, 0) == 0) {
            // strtol skips the spaces after the colon, so "VmRSS:    1234 kB" gives 1234.
            kb = std::strtol(line + key.size(), nullptr, 10);
            break;
        }
    std::fclose(f);
    return kb;
}
}  // namespace

long resident_kb() { return status_field("/proc/self/status", "VmRSS"); }
long peak_resident_kb() { return status_field("/proc/self/status", "VmHWM"); }
long process_peak_kb(int pid) { return status_field("/proc/" + std::to_string(pid) + "/status", "VmHWM"); }
