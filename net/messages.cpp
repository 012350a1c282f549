// Payloads of the reliable messages with fixed fields: gate reports, the
// erosion message and the script message.
#include "net/protocol.h"

#include "net/wire_local.h"

#include <algorithm>

using namespace wire;

namespace {
constexpr int OWN_GATE_REPORT_BYTES = 12;  // race, gate, tic
constexpr int GATE_REPORT_HEADER = 8;      // race, count
constexpr int GATE_CROSSING_BYTES = 12;    // slot, gate, tic
constexpr size_t SCRIPT_MESSAGE_CHARS = 128;
}  // namespace

Bytes encode_own_gate_report(const OwnGateReport& r) {
    Bytes b;
    put_u32(b, r.race);
    put_u32(b, r.gate);
    put_u32(b, r.tic);
    return b;
}

bool parse_own_gate_report(const uint8_t* p, int n, OwnGateReport& out) {
    if (clamp_length(n) < OWN_GATE_REPORT_BYTES) return false;
    out = {get_u32(p), get_u32(p + 4), get_u32(p + 8)};
    return true;
}

Bytes encode_gate_report(const GateReport& r) {
    // As many crossings as one server reliable datagram carries.
    size_t room = size_t(NET_MAX_DATAGRAM - 6 - GATE_REPORT_HEADER) / GATE_CROSSING_BYTES;
    size_t count = std::min(r.crossings.size(), room);
    Bytes b;
    put_u32(b, r.race);
    put_u32(b, uint32_t(count));
    for (size_t k = 0; k < count; k++) {
        put_u32(b, r.crossings[k].slot);
        put_u32(b, r.crossings[k].gate);
        put_u32(b, r.crossings[k].tic);
    }
    return b;
}

bool parse_gate_report(const uint8_t* p, int n, GateReport& out) {
    n = clamp_length(n);
    if (n < GATE_REPORT_HEADER) return false;
    out.race = get_u32(p);
    // Only the triples present: a count beyond the bytes is not read.
    uint32_t present = uint32_t((n - GATE_REPORT_HEADER) / GATE_CROSSING_BYTES);
    uint32_t count = std::min(get_u32(p + 4), present);
    out.crossings.resize(count);
    const uint8_t* t = p + GATE_REPORT_HEADER;
    for (uint32_t k = 0; k < count; k++, t += GATE_CROSSING_BYTES)
        out.crossings[k] = {get_u32(t), get_u32(t + 4), get_u32(t + 8)};
    return true;
}

Bytes encode_erosion_message(uint32_t race, const uint8_t* packet, int length) {
    Bytes b;
    put_u32(b, race);
    if (packet && length > 0) put_bytes(b, packet, size_t(length));
    return b;
}

bool parse_erosion_message(const uint8_t* p, int n, uint32_t& race, const uint8_t*& packet, int& length) {
    n = clamp_length(n);
    if (n < 4) return false;
    race = get_u32(p);
    packet = p + 4;
    length = n - 4;
    return true;
}

std::string format_script_message(int race, const std::string& message) {
    return string_printf("%d %.128s", race, message.c_str());
}

bool parse_script_message(const uint8_t* p, int n, int& race, std::string& message) {
    std::string text = text_field(p, clamp_length(n));
    size_t at = 0;
    long long v = 0;
    uint32_t r = 0;
    // The number, then exactly one blank: a tab or any other byte rejects.
    if (!read_integer(text, at, v) || !race_from_integer(v, r)) return false;
    if (at >= text.size() || text[at] != ' ') return false;
    race = int(r);
    message = text.substr(at + 1, SCRIPT_MESSAGE_CHARS);
    return true;
}
