// Fuzzes every datagram parser of both directions on the input (its first
// byte set to each type in turn), then encodes what parsed and checks that
// it parses again to the same values.
#include <cstdint>
#include <cstring>
#include <memory>

#include "net/protocol.h"

namespace {

// Traps whatever the build's NDEBUG; the do/while lets it stand as one statement.
#define CHECK(x) \
    do {         \
        if (!(x)) __builtin_trap(); \
    } while (0)

// Headers count as equal when slot and conn match; no other field is compared.
bool same(const ClientHeader& a, const ClientHeader& b) { return a.slot == b.slot && a.conn == b.conn; }

// Parses an encoder's output and traps if the parser rejects it, so every encoding must be
// readable by its own parser.
template <class Record, class Parse>
Record reparse(const Bytes& b, Parse parse) {
    Record r;
    CHECK(parse(b.data(), int(b.size()), r));
    return r;
}

// Every client-to-server parser sees the same bytes; each that accepts is re-encoded, parsed again
// and compared field by field.
void client_datagrams(const uint8_t* p, int n) {
    ContactDatagram c;
    if (parse_contact(p, n, c)) {
        auto r = reparse<ContactDatagram>(encode_contact(c), parse_contact);
        CHECK(r.password == c.password && r.version == c.version && r.nonce == c.nonce);
    }
    ClientInfoDatagram ci;
    if (parse_client_info(p, n, ci)) {
        // An accepted description must fit NET_DESCRIPTION_ROOM, whatever length the datagram
        // claimed.
        CHECK(ci.description.size() <= size_t(NET_DESCRIPTION_ROOM));
        auto r = reparse<ClientInfoDatagram>(encode_client_info(ci), parse_client_info);
        CHECK(same(r.h, ci.h) && r.password_check == ci.password_check && r.nonce == ci.nonce &&
              r.description == ci.description);
    }
    ClientRaceDatagram cr;
    if (parse_client_race(p, n, cr)) {
        // The encoder takes the type byte from the input; for a restart request the race comes
        // back as 1, not as the parsed value.
        auto r = reparse<ClientRaceDatagram>(encode_client_race(p[0], cr), parse_client_race);
        uint32_t race = p[0] == DG_RESTART_REQUEST ? 1 : cr.race;
        CHECK(same(r.h, cr.h) && r.race == race);
    }
    BikeAckDatagram ba;
    if (parse_bike_ack(p, n, ba)) {
        auto r = reparse<BikeAckDatagram>(encode_bike_ack(ba), parse_bike_ack);
        CHECK(same(r.h, ba.h) && r.race == ba.race && r.last_bike == ba.last_bike);
    }
    ClientStateDatagram cs;
    if (parse_client_state(p, n, cs)) {
        auto r = reparse<ClientStateDatagram>(encode_client_state(cs), parse_client_state);
        CHECK(same(r.h, cs.h) && r.race == cs.race && r.server_tic == cs.server_tic && r.local_tic == cs.local_tic &&
              r.state == cs.state);
    }
    ClientReliableDatagram rel;
    if (parse_client_reliable(p, n, rel)) {
        // An accepted payload never passes NET_RELIABLE_MAX_PAYLOAD.
        CHECK(rel.payload.size() <= size_t(NET_RELIABLE_MAX_PAYLOAD));
        auto r = reparse<ClientReliableDatagram>(encode_client_reliable(rel), parse_client_reliable);
        CHECK(same(r.h, rel.h) && r.sequence == rel.sequence && r.message == rel.message && r.payload == rel.payload);
    }
    ClientReliableAck ack;
    if (parse_client_reliable_ack(p, n, ack)) {
        auto r = reparse<ClientReliableAck>(encode_client_reliable_ack(ack), parse_client_reliable_ack);
        CHECK(same(r.h, ack.h) && r.sequence == ack.sequence);
    }
    ClientHeader h;
    // A header may parse only from at least 9 bytes and never from a contact datagram.
    if (parse_client_header(p, n, h)) CHECK(p[0] != DG_CONTACT && n >= 9);
}

// The same round trip for every server-to-client parser.
void server_datagrams(const uint8_t* p, int n) {
    WelcomeDatagram w;
    if (parse_welcome(p, n, w)) {
        auto r = reparse<WelcomeDatagram>(encode_welcome(w), parse_welcome);
        CHECK(r.slot == w.slot && r.conn == w.conn && r.version == w.version);
    }
    TrackInfoDatagram t;
    if (parse_track_info(p, n, t)) {
        auto r = reparse<TrackInfoDatagram>(encode_track_info(t), parse_track_info);
        CHECK(r.race == t.race && r.race_length == t.race_length && r.laps == t.laps && r.gate_drop == t.gate_drop &&
              r.digest == t.digest && r.track == t.track);
    }
    RiderInfoDatagram ri;
    if (parse_rider_info(p, n, ri)) {
        // Like the client race, the rider info encoder reuses the input's type byte.
        auto r = reparse<RiderInfoDatagram>(encode_rider_info(p[0], ri), parse_rider_info);
        CHECK(r.race == ri.race && r.slot == ri.slot && r.description == ri.description);
    }
    RaceStatusDatagram rs;
    if (parse_race_status(p, n, rs)) {
        auto r = reparse<RaceStatusDatagram>(encode_race_status(rs), parse_race_status);
        CHECK(r.race == rs.race && r.server_tic == rs.server_tic && r.echoed_tic == rs.echoed_tic);
    }
    ServerStateDatagram ss;
    if (parse_server_state(p, n, ss)) {
        // The parser reads at most NET_MAX_DATAGRAM bytes, so the bounds below use the smaller
        // length.
        size_t read = std::min(n, NET_MAX_DATAGRAM);
        CHECK(ss.records.size() <= size_t(NET_MAX_STATE_RECORDS));
        // The records kept must fit in what was read, 17 bytes plus 47 per record: two records
        // need 111.
        CHECK(17 + 47 * ss.records.size() <= read);
        // Truncated exactly when the count claims more records than were kept, or when there is a
        // count but fewer than 64 bytes were read.
        CHECK(ss.truncated == (ss.count > ss.records.size() || (ss.count && read < 64)));
        auto r = reparse<ServerStateDatagram>(encode_server_state(ss), parse_server_state);
        // The encoder writes only the records kept, so the reparsed count equals the number of
        // records.
        CHECK(r.status.race == ss.status.race && r.status.server_tic == ss.status.server_tic &&
              r.status.echoed_tic == ss.status.echoed_tic && r.count == ss.records.size() &&
              r.records.size() == ss.records.size());
        for (size_t k = 0; k < r.records.size(); k++)
            CHECK(r.records[k].slot == ss.records[k].slot && r.records[k].lag == ss.records[k].lag &&
                  r.records[k].tic == ss.records[k].tic && r.records[k].state == ss.records[k].state);
        // A reparsed datagram may be truncated only if it has no records.
        CHECK(!r.truncated || r.records.empty());
    }
    uint32_t u = 0;
    // u is shared by the restart and server ack parsers; each sets it before its own round trip.
    if (parse_restart(p, n, u)) {
        uint32_t back = 0;
        Bytes b = encode_restart(u);
        CHECK(parse_restart(b.data(), int(b.size()), back) && back == u);
    }
    std::string text;
    if (parse_kick(p, n, text)) {
        std::string back;
        Bytes b = encode_kick(text);
        CHECK(parse_kick(b.data(), int(b.size()), back) && back == text);
    }
    ServerReliableDatagram sr;
    if (parse_server_reliable(p, n, sr)) {
        auto r = reparse<ServerReliableDatagram>(encode_server_reliable(sr), parse_server_reliable);
        CHECK(r.sequence == sr.sequence && r.message == sr.message && r.payload == sr.payload);
    }
    if (parse_server_reliable_ack(p, n, u)) {
        uint32_t back = 0;
        Bytes b = encode_server_reliable_ack(u);
        CHECK(parse_server_reliable_ack(b.data(), int(b.size()), back) && back == u);
    }
    RedirectDatagram rd;
    if (parse_redirect(p, n, rd)) {
        // Redirect addresses are capped at 127 characters.
        CHECK(rd.address.size() <= 127);
        auto r = reparse<RedirectDatagram>(encode_redirect(rd), parse_redirect);
        CHECK(r.nonce == rd.nonce && r.address == rd.address);
    }
}

// Each of these values is forced into the first byte in turn, so parsers that first check the type
// get past that check.
const uint8_t TYPES[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 17, 18, 25};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The empty input would leave no type byte to set; inputs above 4096 bytes are ignored.
    if (size == 0 || size > 4096) return 0;
    // An exact copy, so a read past the datagram's end is caught.
    std::unique_ptr<uint8_t[]> buf(new uint8_t[size]);
    int n = int(size);
    for (uint8_t type : TYPES) {
        // The copy is restored on every pass because the byte before was overwritten.
        std::memcpy(buf.get(), data, size);
        buf[0] = type;
        client_datagrams(buf.get(), n);
        server_datagrams(buf.get(), n);
    }
    // As received, type and all.
    std::memcpy(buf.get(), data, size);
    // A last pass with the input's own type byte.
    client_datagrams(buf.get(), n);
    server_datagrams(buf.get(), n);
    return 0;
}
