// Fuzzes the protocol's texts and message payloads: server commands, rider
// descriptions, the script message, gate reports, the erosion message,
// cleaned texts and server addresses. Every value read must lie in its
// range, and what is written back must read the same.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "net/protocol.h"

namespace {

// Traps at once so the fuzzer stops on the failing input; the do/while wrapper lets it follow an
// unbraced if as one statement.
#define CHECK(x) \
    do {         \
        if (!(x)) __builtin_trap(); \
    } while (0)

// Space plus codes 9 to 13, tab through carriage return: the C locale's whitespace.
bool space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

void command(const uint8_t* p, int n) {
    ServerCommand c = parse_server_command(p, n);
    switch (c.kind) {
    case CMD_OFF_COURSE_BIAS: CHECK(std::isfinite(c.value) && c.value >= 0 && c.value <= 3600); break;
    case CMD_OFF_COURSE_SCALE: CHECK(std::isfinite(c.value) && c.value >= 0 && c.value <= 100); break;
    case CMD_KNOCKOUT:
        // Every knockout delay lies in 0..CRASH_DELAY_MAX, and the delays formatted back into a
        // command parse to the same list in the same order.
        for (int d : c.delays) CHECK(d >= 0 && d <= CRASH_DELAY_MAX);
        {
            std::string again = format_knockout(c.delays);
            CHECK(parse_server_command(reinterpret_cast<const uint8_t*>(again.data()), int(again.size())).delays == c.delays);
        }
        break;
    case CMD_ERODE: CHECK(c.rate >= 0 && c.rate <= 102400); break;
    case CMD_REDIRECT:
        CHECK(!c.address.empty() && c.address.size() <= 127 && !space(c.address.front()));
        // The trailing-whitespace rule applies only below 127 bytes, so an address at the 127-byte
        // cap may end on whitespace.
        if (c.address.size() < 127) CHECK(!space(c.address.back()));
        break;
    default: break;
    }
}

// A text that a reader made safe: no control byte outside a colour escape.
void check_clean(const std::string& s, size_t limit) {
    CHECK(s.size() <= limit);
    // Cleaning must be idempotent: a clean text run through clean_text again under the same limit
    // comes back unchanged.
    CHECK(clean_text(reinterpret_cast<const uint8_t*>(s.data()), int(s.size()), int(limit)) == s);
}

void description(const uint8_t* p, int n) {
    RiderDescription d;
    // A non-empty starting number, so the checks also cover whatever the reader does with a field
    // that is already set.
    d.number = "7";
    read_description(p, n, d);
    check_clean(d.bike, 1023);
    for (const std::string& g : d.graphics) check_clean(g, 1023);
    check_clean(d.number, RIDER_NUMBER_CHARS);
    check_clean(d.name, RIDER_NAME_CHARS);
    // Written and read back into the same slot, it reads the same.
    for (int room : {NET_DESCRIPTION_ROOM, 40}) {
        std::string text = format_description(d, room);
        // Bike, number and name are overwritten first, so a match below proves the reader set them
        // from the text; graphics stay copied from d.
        RiderDescription back = d;
        back.bike = "?";
        back.number = back.name = "";
        read_description(reinterpret_cast<const uint8_t*>(text.data()), int(text.size()), back);
        CHECK(back.bike == d.bike && back.graphics == d.graphics && back.number == d.number && back.name == d.name);
    }
}

void payloads(const uint8_t* p, int n) {
    int race = 0;
    std::string message;
    if (parse_script_message(p, n, race, message)) {
        CHECK(message.size() <= 128);
        std::string text = format_script_message(race, message);
        int race2 = 0;
        std::string message2;
        CHECK(parse_script_message(reinterpret_cast<const uint8_t*>(text.data()), int(text.size()), race2, message2));
        CHECK(race2 == race && message2 == message);
    }
    GateReport g;
    if (parse_gate_report(p, n, g)) {
        // At least 8 header bytes, then 12 per crossing, counting no bytes beyond
        // NET_MAX_DATAGRAM: a 44-byte input allows at most (44 - 8) / 12 = 3 crossings.
        CHECK(n >= 8 && g.crossings.size() <= size_t(std::min(n, NET_MAX_DATAGRAM) - 8) / 12);
        Bytes b = encode_gate_report(g);
        GateReport back;
        CHECK(parse_gate_report(b.data(), int(b.size()), back) && back.race == g.race &&
              back.crossings.size() == g.crossings.size());
        for (size_t k = 0; k < g.crossings.size(); k++)
            CHECK(back.crossings[k].slot == g.crossings[k].slot && back.crossings[k].gate == g.crossings[k].gate &&
                  back.crossings[k].tic == g.crossings[k].tic);
    }
    OwnGateReport own;
    if (parse_own_gate_report(p, n, own)) {
        Bytes b = encode_own_gate_report(own);
        // Encoding what was parsed reproduces the input's first 12 bytes exactly, so parsing keeps
        // every bit of them.
        CHECK(b.size() == 12 && std::memcmp(b.data(), p, 12) == 0);
    }
    uint32_t erosion_race = 0;
    const uint8_t* packet = nullptr;
    int length = -1;
    if (parse_erosion_message(p, n, erosion_race, packet, length)) {
        // The packet points into the input just after a 4-byte header; with n = 10 its length is
        // at most 6, and re-encoding gives back the same leading bytes.
        CHECK(packet == p + 4 && length >= 0 && length <= std::min(n, NET_MAX_DATAGRAM) - 4);
        Bytes b = encode_erosion_message(erosion_race, packet, length);
        CHECK(int(b.size()) == length + 4 && std::memcmp(b.data(), p, b.size()) == 0);
    }
}

void texts(const uint8_t* p, int n) {
    int limit = n > 0 ? p[0] : 0;
    std::string s = clean_text(p, n, limit);
    check_clean(s, size_t(limit));
    HostPort hp = split_address(std::string(reinterpret_cast<const char*>(p), size_t(n)));
    // The whole input, NUL bytes included, is split as an address; whatever it holds, the port
    // must land in 1..65535.
    CHECK(hp.port >= 1 && hp.port <= 65535 && hp.host.size() <= size_t(n));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    // An exact copy, so a read past the text's end is caught.
    std::unique_ptr<uint8_t[]> buf(new uint8_t[size ? size : 1]);
    // Size 0 still allocates one byte so the pointer passed on is not null, while n = 0 lets
    // nothing be read.
    if (size) std::memcpy(buf.get(), data, size);
    int n = int(size);
    command(buf.get(), n);
    description(buf.get(), n);
    payloads(buf.get(), n);
    texts(buf.get(), n);
    return 0;
}
