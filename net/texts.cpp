// The texts the protocol carries: the server's commands, rider
// descriptions, received texts made safe to show, the password check and
// server addresses.
#include "net/protocol.h"

#include "net/wire_local.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace wire;

namespace {

// The stored erode rate's ceiling: rate 100 stored as floor(rate * 1024).
// The ground module owns the value; the protocol only clamps to it.
constexpr long long ERODE_STORED_RATE_MAX = 102400;
constexpr double OFF_COURSE_BIAS_MAX = 3600;  // seconds after the gate drop
constexpr double OFF_COURSE_SCALE_MAX = 100;  // lapping margin factor
constexpr size_t COMMAND_ADDRESS_CHARS = 127;

// The rest of the text after `word` when the text, past leading
// whitespace, starts with the word followed by whitespace or its end.
bool command_word(const std::string& text, const char* word, size_t& rest) {
    size_t at = 0;
    skip_space(text, at);
    size_t len = std::strlen(word);
    if (text.compare(at, len, word) != 0) return false;
    at += len;
    if (at < text.size() && !is_space(text[at])) return false;
    rest = at;
    return true;
}

// A decimal number as "%f" reads it: leading whitespace, then what strtod
// takes. strtod saturates instead of overflowing; the caller checks range.
bool read_float(const std::string& text, size_t at, double& value) {
    skip_space(text, at);
    if (at >= text.size()) return false;
    const char* start = text.c_str() + at;
    char* end = nullptr;
    value = std::strtod(start, &end);
    return end != start;
}

// A number in 0..max for the off-course commands; anything else (not a
// number, not finite, out of range) leaves the command ignored.
ServerCommand off_course(const std::string& text, size_t rest, ServerCommandKind kind, double max) {
    ServerCommand c;
    double v = 0;
    if (!read_float(text, rest, v) || !std::isfinite(v) || v < 0 || v > max) return c;
    c.kind = kind;
    c.value = float(v);
    return c;
}

ServerCommand knockout(const std::string& text, size_t at) {
    ServerCommand c;
    c.kind = CMD_KNOCKOUT;
    int last = 0;
    for (int k = 0; k < CRASH_DELAY_COUNT; k++) {
        skip_space(text, at);
        long long v = 0;
        if (read_integer(text, at, v)) last = int(std::clamp<long long>(v, 0, CRASH_DELAY_MAX));
        else at = text.size();  // the numbers end at the first thing that is not one
        c.delays[size_t(k)] = last;
    }
    return c;
}

ServerCommand erode(const std::string& text, size_t at) {
    ServerCommand c;
    long long race = 0, rate = 0;
    uint32_t r = 0;
    skip_space(text, at);
    bool ok = read_integer(text, at, race) && race_from_integer(race, r);
    skip_space(text, at);
    ok = ok && read_integer(text, at, rate);
    if (!ok) {
        c.kind = CMD_ERODE_MALFORMED;
        return c;
    }
    c.kind = CMD_ERODE;
    c.race = int(r);
    c.rate = int(std::clamp<long long>(rate, 0, ERODE_STORED_RATE_MAX));
    return c;
}

ServerCommand redirect(const std::string& text, size_t at) {
    ServerCommand c;
    skip_space(text, at);
    size_t end = text.size();
    while (end > at && is_space(text[end - 1])) end--;
    if (end == at) return c;  // no address: nothing to go to
    c.kind = CMD_REDIRECT;
    c.address = text.substr(at, std::min(end - at, COMMAND_ADDRESS_CHARS));
    return c;
}

bool is_control(uint8_t c) { return c < 0x20 || c == 0x7f; }

// Length of a colour escape ("\033[" digits and ";" then "m") at p, 0 when
// the bytes there are not one.
int colour_escape(const uint8_t* p, int n) {
    if (n < 3 || p[0] != 0x1b || p[1] != '[') return 0;
    int k = 2;
    while (k < n && (is_digit(char(p[k])) || p[k] == ';')) k++;
    return k < n && p[k] == 'm' ? k + 1 : 0;
}

// Splits at the first newline: the text before it, and whether one was found.
std::string cut_line(const std::string& text, size_t& at, bool& found) {
    size_t nl = text.find('\n', at);
    found = nl != std::string::npos;
    std::string line = text.substr(at, found ? nl - at : std::string::npos);
    at = found ? nl + 1 : text.size();
    return line;
}

std::string clean(const std::string& s, int limit) {
    return clean_text(reinterpret_cast<const uint8_t*>(s.data()), int(s.size()), limit);
}

}  // namespace

ServerCommand parse_server_command(const uint8_t* p, int n) {
    std::string text = text_field(p, clamp_length(n));
    ServerCommand none;
    if (text == "no_arcade") {
        none.kind = CMD_NO_ARCADE;
        return none;
    }
    if (text == "sendready") {
        none.kind = CMD_SENDREADY;
        return none;
    }
    size_t rest = 0;
    if (command_word(text, "off_course_bias", rest)) return off_course(text, rest, CMD_OFF_COURSE_BIAS, OFF_COURSE_BIAS_MAX);
    if (command_word(text, "off_course_scale", rest))
        return off_course(text, rest, CMD_OFF_COURSE_SCALE, OFF_COURSE_SCALE_MAX);
    if (command_word(text, "knockout", rest)) return knockout(text, rest);
    if (command_word(text, "erode", rest)) return erode(text, rest);
    if (command_word(text, "redirect", rest)) return redirect(text, rest);
    if (command_word(text, "senddenied", rest)) {
        none.kind = CMD_SENDDENIED;
        return none;
    }
    return none;
}

std::string format_knockout(const std::array<int, CRASH_DELAY_COUNT>& delays) {
    std::string s = "knockout";
    for (int d : delays) s += string_printf(" %d", d);
    return s;
}

std::string format_description(const RiderDescription& d, int room) {
    std::string number = d.number.substr(0, RIDER_NUMBER_CHARS);
    std::string name = d.name.substr(0, RIDER_NAME_CHARS);
    std::string full = d.bike;
    for (const std::string& g : d.graphics) full += "|" + g;
    full += "\n" + number + "\n" + name;
    if (full.size() < size_t(std::max(room, 0))) return full;
    return d.bike + "\n" + number + "\n" + name;
}

void read_description(const uint8_t* p, int n, RiderDescription& d) {
    std::string text = text_field(p, clamp_length(n));
    size_t at = 0;
    bool more = false;
    std::string first = cut_line(text, at, more);
    if (more) {
        bool name_follows = false;
        std::string number = cut_line(text, at, name_follows);
        d.number = clean(number, RIDER_NUMBER_CHARS);
        if (name_follows) {
            bool ignored = false;
            d.name = clean(cut_line(text, at, ignored), RIDER_NAME_CHARS);
        }
    }
    // Up to five "|" fields; missing ones keep what the slot had.
    size_t start = 0;
    for (int field = 0; field <= DESC_GRAPHIC_COUNT; field++) {
        size_t bar = first.find('|', start);
        std::string value = clean(first.substr(start, bar == std::string::npos ? bar : bar - start), NET_MAX_DATAGRAM);
        if (field == 0) d.bike = value;
        else d.graphics[size_t(field - 1)] = value;
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
}

std::string clean_text(const uint8_t* p, int n, int limit) {
    std::string out;
    n = std::max(n, 0);
    size_t cap = size_t(std::max(limit, 0));
    for (int k = 0; k < n && p[k] != 0 && out.size() < cap;) {
        int esc = colour_escape(p + k, n - k);
        if (esc) {
            if (out.size() + size_t(esc) > cap) break;  // never half an escape
            out.append(reinterpret_cast<const char*>(p + k), size_t(esc));
            k += esc;
            continue;
        }
        out += is_control(p[k]) ? '?' : char(p[k]);
        k++;
    }
    return out;
}

uint32_t password_check(const std::string& password, uint32_t connection_id) {
    if (password.empty()) return 0;
    uint8_t conn[4] = {uint8_t(connection_id), uint8_t(connection_id >> 8), uint8_t(connection_id >> 16),
                       uint8_t(connection_id >> 24)};
    Ripemd160 ctx;
    ripemd160_init(ctx);
    ripemd160_update(ctx, password.data(), password.size());
    ripemd160_update(ctx, conn, sizeof conn);
    Digest160 d = ripemd160_final(ctx);
    return uint32_t(d[0]) << 24 | uint32_t(d[1]) << 16 | uint32_t(d[2]) << 8 | d[3];
}

HostPort split_address(const std::string& address) {
    static const std::string TAG = "rutline:";
    std::string text = address.compare(0, TAG.size(), TAG) == 0 ? address.substr(TAG.size()) : address;
    HostPort hp;
    hp.host = text;
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) return hp;
    // What follows reads as "%d" does: whitespace, a sign, digits; the rest
    // is ignored. A port outside 1..65535 is no port.
    std::string tail = text.substr(colon + 1);
    size_t at = 0;
    long long port = 0;
    skip_space(tail, at);
    if (!read_integer(tail, at, port) || port < 1 || port > 65535) return hp;
    hp.host = text.substr(0, colon);
    hp.port = int(port);
    return hp;
}
