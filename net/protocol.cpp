// The datagrams of the race-server protocol, both directions: the table of
// minimum lengths and every encoder and parser. A parser reads at most
// NET_MAX_DATAGRAM bytes and never a byte past the length it is given.
#include "net/protocol.h"

#include "net/wire_local.h"

#include <algorithm>
#include <cstring>
#include <iterator>

using namespace wire;

namespace {

// Fewest bytes a receiver accepts for each datagram: the fixed fields (a
// text may be empty). Shorter ones are dropped before any field is read.
const DatagramInfo DATAGRAMS[] = {
    {DG_CONTACT, TO_SERVER, "contact", 21},
    {DG_CLIENT_INFO, TO_SERVER, "client_info", NET_CLIENT_INFO_HEADER},
    {DG_TRACK_ACK, TO_SERVER, "track_ack", 13},
    {DG_BIKE_ACK, TO_SERVER, "bike_ack", 17},
    {DG_LOADED_ACK, TO_SERVER, "loaded_ack", 13},
    {DG_STATE, TO_SERVER, "state", 21 + NET_STATE_BYTES},
    {DG_RESTART_REQUEST, TO_SERVER, "restart_request", 13},
    {DG_RESTART_ACK, TO_SERVER, "restart_ack", 13},
    {DG_DISCONNECT, TO_SERVER, "disconnect", 9},
    {DG_RELIABLE, TO_SERVER, "reliable", NET_RELIABLE_HEADER + 1},
    {DG_RELIABLE_ACK, TO_SERVER, "reliable_ack", 13},

    {DG_SERVER_FULL, TO_CLIENT, "server_full", 1},
    {DG_WELCOME, TO_CLIENT, "welcome", 13},
    {DG_TRACK_INFO, TO_CLIENT, "track_info", 37},
    {DG_BIKE_INFO, TO_CLIENT, "bike_info", 9},
    {DG_START, TO_CLIENT, "start", 9},
    {DG_RACE_STATUS, TO_CLIENT, "race_status", 13},
    {DG_STATE, TO_CLIENT, "state", NET_SERVER_STATE_HEADER},
    {DG_RESTART, TO_CLIENT, "restart", 5},
    {DG_DISCONNECTED, TO_CLIENT, "disconnected", 1},
    {DG_KICK, TO_CLIENT, "kick", 1},
    {DG_RELIABLE, TO_CLIENT, "reliable", 6},
    {DG_RELIABLE_ACK, TO_CLIENT, "reliable_ack", 5},
    {DG_REDIRECT, TO_CLIENT, "redirect", 5},
};

constexpr int SERVER_RELIABLE_HEADER = 6;  // type, sequence, message type
constexpr size_t SERVER_RELIABLE_MAX_PAYLOAD = NET_MAX_DATAGRAM - SERVER_RELIABLE_HEADER;  // 1017
constexpr size_t REDIRECT_ADDRESS_CHARS = 127;
// A non-zero record count in a datagram shorter than this is too short.
constexpr int STATE_WITH_RECORDS_MIN = 64;

// The length to read when the datagram is a `type` the `direction` uses
// and holds at least its fixed fields; 0 when it must be dropped.
int accepted_length(const uint8_t* p, int n, uint8_t type, NetDirection direction) {
    // Every later check and the returned length use the clamped n, so callers reading text up to
    // that length stay within NET_MAX_DATAGRAM.
    n = clamp_length(n);
    // The n < 1 test comes first, so p[0] is never read from an empty buffer.
    if (n < 1 || p[0] != type) return 0;
    const DatagramInfo* info = datagram_info(type, direction);
    // The full clamped length is returned, not min_length, so text fields can run to the end: a
    // 40-byte track_info yields 40 and a 3-byte track name.
    return info && n >= info->min_length ? n : 0;
}

// Slot at offset 1 and connection id at offset 5 make a 9-byte header; read_header reads the same
// offsets.
Bytes header(uint8_t type, const ClientHeader& h) {
    Bytes b;
    put_u8(b, type);
    put_u32(b, h.slot);
    put_u32(b, h.conn);
    return b;
}
ClientHeader read_header(const uint8_t* p) { return {get_u32(p + 1), get_u32(p + 5)}; }

// race_status and a server state datagram begin with the same three fields.
RaceStatusDatagram read_status(const uint8_t* p) { return {get_u32(p + 1), get_u32(p + 5), get_u32(p + 9)}; }

// These five share one layout: the 9-byte header plus a race word at offset 9 (13 bytes), except
// disconnect, which stops at the header (9 bytes).
bool is_client_race_type(uint8_t type) {
    return type == DG_TRACK_ACK || type == DG_LOADED_ACK || type == DG_RESTART_REQUEST || type == DG_RESTART_ACK ||
           type == DG_DISCONNECT;
}

}  // namespace

// A linear scan of the table; state, reliable and reliable_ack have one row per direction with
// different minimums, so the direction picks the row.
const DatagramInfo* datagram_info(uint8_t type, NetDirection direction) {
    for (const DatagramInfo& d : DATAGRAMS)
        if (d.type == type && d.direction == direction) return &d;
    return nullptr;
}

// --- Client to server -------------------------------------------------------

Bytes encode_contact(const ContactDatagram& d) {
    // Layout: type, password flag, three zero bytes, a zero word, version at 9, nonce at 13, a
    // zero word: 21 bytes, the table minimum, matching parse_contact's offsets.
    Bytes b;
    put_u8(b, DG_CONTACT);
    put_u8(b, d.password ? 1 : 0);
    put_u8(b, 0);
    put_u8(b, 0);
    put_u8(b, 0);
    put_u32(b, 0);
    put_u32(b, d.version);
    put_u32(b, d.nonce);
    put_u32(b, 0);
    return b;
}

Bytes encode_client_info(const ClientInfoDatagram& d) {
    // password_check goes at 9, a zero word at 13 and nonce at 17; the resize pads with zeros so
    // the description starts at NET_CLIENT_INFO_HEADER, where parse_client_info reads it.
    Bytes b = header(DG_CLIENT_INFO, d.h);
    put_u32(b, d.password_check);
    put_u32(b, 0);
    put_u32(b, d.nonce);
    b.resize(NET_CLIENT_INFO_HEADER, 0);
    put_text(b, d.description, NET_DESCRIPTION_ROOM);
    return b;
}

Bytes encode_client_race(uint8_t type, const ClientRaceDatagram& d) {
    // Any other type yields empty bytes, which no receiver accepts because accepted_length
    // requires at least one byte.
    if (!is_client_race_type(type)) return {};
    Bytes b = header(type, d.h);
    // A restart request carries the constant 1 where the others carry the race.
    if (type == DG_RESTART_REQUEST) put_u32(b, 1);
    else if (type != DG_DISCONNECT) put_u32(b, d.race);
    return b;
}

Bytes encode_bike_ack(const BikeAckDatagram& d) {
    Bytes b = header(DG_BIKE_ACK, d.h);
    put_u32(b, d.race);
    // race at 9 and last_bike at 13 give the 17 bytes the table requires.
    put_u32(b, d.last_bike);
    return b;
}

Bytes encode_client_state(const ClientStateDatagram& d) {
    // race at 9, server_tic at 13, local_tic at 17 and the state from 21 on: the table's 21 +
    // NET_STATE_BYTES.
    Bytes b = header(DG_STATE, d.h);
    put_u32(b, d.race);
    put_u32(b, d.server_tic);
    put_u32(b, d.local_tic);
    put_bytes(b, d.state.data(), d.state.size());
    return b;
}

Bytes encode_client_reliable(const ClientReliableDatagram& d) {
    Bytes b = header(DG_RELIABLE, d.h);
    put_u32(b, d.sequence);
    put_u8(b, d.message);
    // The payload is cut to NET_RELIABLE_MAX_PAYLOAD, so a longer one loses its tail rather than
    // making a longer datagram.
    put_bytes(b, d.payload.data(), std::min(d.payload.size(), size_t(NET_RELIABLE_MAX_PAYLOAD)));
    return b;
}

Bytes encode_client_reliable_ack(const ClientReliableAck& d) {
    Bytes b = header(DG_RELIABLE_ACK, d.h);
    put_u32(b, d.sequence);
    return b;
}

bool parse_client_header(const uint8_t* p, int n, ClientHeader& out) {
    n = clamp_length(n);
    // Every client datagram but contact starts with slot and connection id.
    if (n < 1 || p[0] == DG_CONTACT || !accepted_length(p, n, p[0], TO_SERVER)) return false;
    out = read_header(p);
    return true;
}

bool parse_contact(const uint8_t* p, int n, ContactDatagram& out) {
    if (!accepted_length(p, n, DG_CONTACT, TO_SERVER)) return false;
    out.password = p[1] != 0;
    out.version = get_u32(p + 9);
    out.nonce = get_u32(p + 13);
    return true;
}

bool parse_client_info(const uint8_t* p, int n, ClientInfoDatagram& out) {
    n = accepted_length(p, n, DG_CLIENT_INFO, TO_SERVER);
    if (!n) return false;
    out.h = read_header(p);
    out.password_check = get_u32(p + 9);
    out.nonce = get_u32(p + 17);
    out.description = text_field(p + NET_CLIENT_INFO_HEADER, n - NET_CLIENT_INFO_HEADER, NET_DESCRIPTION_ROOM);
    return true;
}

bool parse_client_race(const uint8_t* p, int n, ClientRaceDatagram& out) {
    // Checking the type before accepted_length keeps the other client types from being read with
    // this layout.
    if (n < 1 || !is_client_race_type(p[0]) || !accepted_length(p, n, p[0], TO_SERVER)) return false;
    out.h = read_header(p);
    // A disconnect has no race word, so race reads as 0 instead of reading past its 9 bytes.
    out.race = p[0] == DG_DISCONNECT ? 0 : get_u32(p + 9);
    return true;
}

bool parse_bike_ack(const uint8_t* p, int n, BikeAckDatagram& out) {
    if (!accepted_length(p, n, DG_BIKE_ACK, TO_SERVER)) return false;
    out.h = read_header(p);
    out.race = get_u32(p + 9);
    out.last_bike = get_u32(p + 13);
    return true;
}

bool parse_client_state(const uint8_t* p, int n, ClientStateDatagram& out) {
    if (!accepted_length(p, n, DG_STATE, TO_SERVER)) return false;
    out.h = read_header(p);
    out.race = get_u32(p + 9);
    out.server_tic = get_u32(p + 13);
    out.local_tic = get_u32(p + 17);
    // The minimum 21 + NET_STATE_BYTES guarantees the fixed-size copy stays inside the datagram.
    std::memcpy(out.state.data(), p + 21, NET_STATE_BYTES);
    return true;
}

bool parse_client_reliable(const uint8_t* p, int n, ClientReliableDatagram& out) {
    n = accepted_length(p, n, DG_RELIABLE, TO_SERVER);
    if (!n) return false;
    out.h = read_header(p);
    out.sequence = get_u32(p + 9);
    out.message = p[13];
    // A client's reliable datagram is at most 480 bytes: more is cut, as the
    // sender would have cut it.
    int end = std::min(n, NET_RELIABLE_MAX);
    out.payload.assign(p + NET_RELIABLE_HEADER + 1, p + end);
    return true;
}

bool parse_client_reliable_ack(const uint8_t* p, int n, ClientReliableAck& out) {
    if (!accepted_length(p, n, DG_RELIABLE_ACK, TO_SERVER)) return false;
    out.h = read_header(p);
    out.sequence = get_u32(p + 9);
    return true;
}

// --- Server to client -------------------------------------------------------

Bytes encode_server_full() { return Bytes{DG_SERVER_FULL}; }

// slot at 1, conn at 5 and version at 9 give the 13 bytes the table requires.
Bytes encode_welcome(const WelcomeDatagram& d) {
    Bytes b;
    put_u8(b, DG_WELCOME);
    put_u32(b, d.slot);
    put_u32(b, d.conn);
    put_u32(b, d.version);
    return b;
}

Bytes encode_track_info(const TrackInfoDatagram& d) {
    Bytes b;
    put_u8(b, DG_TRACK_INFO);
    put_u32(b, d.race);
    put_u32(b, d.race_length);
    put_u32(b, d.laps);
    put_u32(b, d.gate_drop);
    put_bytes(b, d.digest.data(), d.digest.size());
    // The fixed fields take 37 bytes (a 20-byte digest from 17), and the track name gets only the
    // room left under NET_MAX_DATAGRAM.
    put_text(b, d.track, NET_MAX_DATAGRAM - b.size());
    return b;
}

Bytes encode_rider_info(uint8_t type, const RiderInfoDatagram& d) {
    // bike_info and start share this layout; only the type byte tells them apart, and any other
    // type gives empty bytes.
    if (type != DG_BIKE_INFO && type != DG_START) return {};
    Bytes b;
    put_u8(b, type);
    put_u32(b, d.race);
    put_u32(b, d.slot);
    put_text(b, d.description, NET_MAX_DATAGRAM - b.size());
    return b;
}

Bytes encode_race_status(const RaceStatusDatagram& d) {
    Bytes b;
    put_u8(b, DG_RACE_STATUS);
    put_u32(b, d.race);
    put_u32(b, d.server_tic);
    put_u32(b, d.echoed_tic);
    return b;
}

Bytes encode_server_state(const ServerStateDatagram& d) {
    // The count written is the records that fit, never more than are sent.
    size_t count = std::min(d.records.size(), size_t(NET_MAX_STATE_RECORDS));
    Bytes b = encode_race_status(d.status);
    // The race_status encoding is reused with its type byte overwritten, so both datagrams share
    // their first 13 bytes, which read_status decodes; the count follows at 13.
    b[0] = DG_STATE;
    put_u32(b, uint32_t(count));
    for (size_t k = 0; k < count; k++) {
        const StateRecord& r = d.records[k];
        // Each record holds slot and lag as 16-bit words, the tic at 4 and the state at 8: 8 +
        // NET_STATE_BYTES bytes, the NET_STATE_RECORD_BYTES the parser steps by.
        put_u16(b, r.slot);
        put_u16(b, r.lag);
        put_u32(b, r.tic);
        put_bytes(b, r.state.data(), r.state.size());
    }
    return b;
}

Bytes encode_restart(uint32_t race) {
    Bytes b;
    put_u8(b, DG_RESTART);
    put_u32(b, race);
    return b;
}

Bytes encode_disconnected() { return Bytes{DG_DISCONNECTED}; }

Bytes encode_kick(const std::string& text) {
    Bytes b{DG_KICK};
    // The text gets all the room after the one type byte.
    put_text(b, text, NET_MAX_DATAGRAM - 1);
    return b;
}

Bytes encode_server_reliable(const ServerReliableDatagram& d) {
    Bytes b;
    put_u8(b, DG_RELIABLE);
    put_u32(b, d.sequence);
    put_u8(b, d.message);
    // Capping the payload at 1017 bytes keeps the datagram, with its 6 header bytes, within
    // NET_MAX_DATAGRAM.
    put_bytes(b, d.payload.data(), std::min(d.payload.size(), SERVER_RELIABLE_MAX_PAYLOAD));
    return b;
}

Bytes encode_server_reliable_ack(uint32_t sequence) {
    Bytes b;
    put_u8(b, DG_RELIABLE_ACK);
    put_u32(b, sequence);
    return b;
}

Bytes encode_redirect(const RedirectDatagram& d) {
    Bytes b;
    put_u8(b, DG_REDIRECT);
    put_u32(b, d.nonce);
    // The address is limited to 127 characters, the same limit parse_redirect applies on reading.
    put_text(b, d.address, REDIRECT_ADDRESS_CHARS);
    return b;
}

bool parse_welcome(const uint8_t* p, int n, WelcomeDatagram& out) {
    if (!accepted_length(p, n, DG_WELCOME, TO_CLIENT)) return false;
    out.slot = get_u32(p + 1);
    out.conn = get_u32(p + 5);
    out.version = get_u32(p + 9);
    return true;
}

bool parse_track_info(const uint8_t* p, int n, TrackInfoDatagram& out) {
    n = accepted_length(p, n, DG_TRACK_INFO, TO_CLIENT);
    if (!n) return false;
    out.race = get_u32(p + 1);
    out.race_length = get_u32(p + 5);
    out.laps = get_u32(p + 9);
    out.gate_drop = get_u32(p + 13);
    std::memcpy(out.digest.data(), p + 17, out.digest.size());
    // The track name runs from offset 37 to the accepted length; the 37-byte minimum allows it to
    // be empty.
    out.track = text_field(p + 37, n - 37);
    return true;
}

bool parse_rider_info(const uint8_t* p, int n, RiderInfoDatagram& out) {
    // The type is checked first, so only bike_info and start are read with this layout.
    if (n < 1 || (p[0] != DG_BIKE_INFO && p[0] != DG_START)) return false;
    n = accepted_length(p, n, p[0], TO_CLIENT);
    if (!n) return false;
    out.race = get_u32(p + 1);
    out.slot = get_u32(p + 5);
    out.description = text_field(p + 9, n - 9);
    return true;
}

bool parse_race_status(const uint8_t* p, int n, RaceStatusDatagram& out) {
    if (!accepted_length(p, n, DG_RACE_STATUS, TO_CLIENT)) return false;
    out = read_status(p);
    return true;
}

bool parse_server_state(const uint8_t* p, int n, ServerStateDatagram& out) {
    n = accepted_length(p, n, DG_STATE, TO_CLIENT);
    if (!n) return false;
    out.status = read_status(p);
    // out.count keeps the count as sent; only take bounds what is read.
    out.count = get_u32(p + 13);
    // Records present: bounded by the bytes, never count * 47 (which wraps
    // in 32 bits for a count like 0x10000001).
    uint32_t present = uint32_t((n - NET_SERVER_STATE_HEADER) / NET_STATE_RECORD_BYTES);
    uint32_t take = std::min(out.count, present);
    // truncated is set when the count claims more records than the bytes hold, or any records at
    // all in a datagram under 64 bytes; for example a count of 3 with room for one record reads 1
    // and sets it.
    out.truncated = out.count > present || (out.count != 0 && n < STATE_WITH_RECORDS_MIN);
    out.records.resize(take);
    const uint8_t* r = p + NET_SERVER_STATE_HEADER;
    for (uint32_t k = 0; k < take; k++, r += NET_STATE_RECORD_BYTES) {
        StateRecord& s = out.records[k];
        s.slot = get_u16(r);
        s.lag = get_u16(r + 2);
        s.tic = get_u32(r + 4);
        // take never exceeds present, so every copy ends inside the accepted length.
        std::memcpy(s.state.data(), r + 8, NET_STATE_BYTES);
    }
    return true;
}

bool parse_restart(const uint8_t* p, int n, uint32_t& race) {
    if (!accepted_length(p, n, DG_RESTART, TO_CLIENT)) return false;
    race = get_u32(p + 1);
    return true;
}

bool parse_kick(const uint8_t* p, int n, std::string& text) {
    n = accepted_length(p, n, DG_KICK, TO_CLIENT);
    if (!n) return false;
    text = text_field(p + 1, n - 1);
    return true;
}

bool parse_server_reliable(const uint8_t* p, int n, ServerReliableDatagram& out) {
    n = accepted_length(p, n, DG_RELIABLE, TO_CLIENT);
    if (!n) return false;
    out.sequence = get_u32(p + 1);
    out.message = p[5];
    // The payload runs from offset 6 to the accepted length and may be empty, since the minimum is
    // 6; unlike a client's reliable datagram it is not cut further.
    out.payload.assign(p + SERVER_RELIABLE_HEADER, p + n);
    return true;
}

bool parse_server_reliable_ack(const uint8_t* p, int n, uint32_t& sequence) {
    if (!accepted_length(p, n, DG_RELIABLE_ACK, TO_CLIENT)) return false;
    sequence = get_u32(p + 1);
    return true;
}

bool parse_redirect(const uint8_t* p, int n, RedirectDatagram& out) {
    n = accepted_length(p, n, DG_REDIRECT, TO_CLIENT);
    if (!n) return false;
    out.nonce = get_u32(p + 1);
    // The address is cut to 127 characters, the most encode_redirect writes.
    out.address = text_field(p + 5, n - 5, REDIRECT_ADDRESS_CHARS);
    return true;
}
