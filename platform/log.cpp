/*
 * Writes time-stamped log lines to one file chosen on the first call, under a lock that every call
 * shares, and supplies the monotonic clock and sleep. zumi_log formats the message, decides the
 * file once, then hands each line to write_line, which adds the clock prefix and flushes; close
 * and reset let a later call decide again.
 */
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "common/common.h"
#include "platform/platform_local.h"

namespace {

// Run-wide: the log file, decided by the first call.
struct LogState {
    std::mutex lock;
    bool decided = false;
    FILE* file = nullptr;
    std::string path;
};
LogState& log_state() {
    static LogState s;
    return s;
}

constexpr char LOGFILE_DIRECTIVE[] = "ZUMI_LOGFILE=";
constexpr size_t LOGFILE_DIRECTIVE_LEN = sizeof LOGFILE_DIRECTIVE - 1;  // 13

void open_log(LogState& s, const char* name) {
    const char* mode = "w";
    // ">>" must be tested before ">", or an append prefix would be read as a write prefix followed
    // by a name starting with ">".
    if (!std::strncmp(name, ">>", 2)) {
        mode = "a";
        name += 2;
    } else if (name[0] == '>') {
        name += 1;
    }
    if (const char* flags = std::getenv("ZUMI_LOGFILE_FLAGS")) mode = flags;
    s.path = name;
    s.file = std::fopen(name, mode);
    if (!s.file) {
        std::fprintf(stderr, "Can't write the log '%s': %s\n", name, std::strerror(errno));
        return;
    }
    std::fprintf(s.file, "Logfile \"%s\" opened\n", name);
    std::fprintf(s.file, "ZUMI 0.31\n");
    std::fflush(s.file);
}

// A line that cannot be written (a full disk) ends the log: standard error
// says where it stops, so a cut log is never taken for the whole story.
void write_line(LogState& s, const char* text) {
    if (!s.file || text[0] == 19) return;
    std::fputs(log_prefix(zumi_time()).c_str(), s.file);
    std::fputs(text, s.file);
    // A flush failure and a stream error both count, so a failure caught either way closes the
    // file.
    if (std::fflush(s.file) == 0 && !std::ferror(s.file)) return;
    int error = errno;
    std::fprintf(stderr, "Can't write the log '%s' (%s): it ends before this line: %s", s.path.c_str(),
                 std::strerror(error), text);
    std::fclose(s.file);
    s.file = nullptr;
}

}  // namespace

std::string log_prefix(double seconds) {
    if (seconds < 0) seconds = 0;
    // Example: 3725.5 s gives 372550 hundredths, printed as "[1:02:05.50] "; hours are not wrapped
    // at 24.
    long long hundredths = static_cast<long long>(seconds * 100.0);
    char buf[48];
    std::snprintf(buf, sizeof buf, "[%lld:%02lld:%02lld.%02lld] ", hundredths / 360000,
                  hundredths / 6000 % 60, hundredths / 100 % 60, hundredths % 100);
    return buf;
}

void zumi_log(const char* fmt, ...) {
    // The whole message, however long (the GL extension list runs to
    // kilobytes), ending in one line feed so the next line starts afresh.
    va_list ap;
    va_start(ap, fmt);
    std::string text = string_vprintf(fmt, ap);
    va_end(ap);

    LogState& s = log_state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.decided) {
        s.decided = true;
        if (const char* env = std::getenv("ZUMI_LOGFILE")) {
            open_log(s, env);
        } else if (!text.compare(0, LOGFILE_DIRECTIVE_LEN, LOGFILE_DIRECTIVE)) {
            std::string name = text.substr(LOGFILE_DIRECTIVE_LEN);
            while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
            open_log(s, name.c_str());
            return;
        }
    }
    // An empty message still becomes one blank line.
    if (text.empty() || text.back() != '\n') text += '\n';
    write_line(s, text.c_str());
}

void zumi_log_close() {
    LogState& s = log_state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.file) std::fclose(s.file);
    s.file = nullptr;
}

void zumi_log_reset() {
    zumi_log_close();
    // The decision is cleared under a separate hold, since zumi_log_close releases the lock before
    // it returns.
    std::lock_guard<std::mutex> hold(log_state().lock);
    log_state().decided = false;
}

double zumi_time() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Nanoseconds are cut to whole microseconds before the conversion.
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec / 1000) * 1e-6;
}

void zumi_sleep(double seconds) {
    if (!(seconds > 0)) return;
    timespec ts;
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
    // When a signal interrupts it, nanosleep writes the time left into ts, so the loop sleeps only
    // the remainder.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}
