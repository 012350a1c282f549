/*
 * Checks the datagram layer against fixed byte layouts and limits. Encoder output is inspected
 * byte by byte with le32. Each parser gets buffers of exactly its minimum length and one byte
 * less, and every message type is encoded and parsed back. Bytes go through Exact, so parsers read
 * from a heap block no larger than the datagram, and through parses, which routes a type and
 * direction to the matching parser. Caps on reliable payloads, texts, addresses and the number of
 * state records are pinned down as well.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/protocol.h"

namespace {

// Reads four bytes from the given offset as a little-endian value, low byte first, so bytes 04 03
// 02 01 give 0x01020304. It does no bounds check, so callers assert the size first.
uint32_t le32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// A datagram in a heap block of exactly its length, so a read past the end
// is caught by the address sanitizer.
struct Exact {
    // Owns the copy, whose length equals n.
    std::unique_ptr<uint8_t[]> p;
    int n;
    // n is the smaller of the requested length and the source size. Exact(b) copies all of b, and
    // Exact(b, 20) on a 21-byte b keeps its first 20 bytes.
    explicit Exact(const Bytes& b, size_t n_ = SIZE_MAX) : n(int(std::min(n_, b.size()))) {
        // A zero length still allocates one byte, so the pointer handed to a parser is never null
        // while n stays 0.
        p.reset(new uint8_t[size_t(n ? n : 1)]);
        if (n) std::memcpy(p.get(), b.data(), size_t(n));
    }
};

// Runs the parser of (type, direction) on the bytes: whether it accepted them.
bool parses(uint8_t type, NetDirection dir, const uint8_t* p, int n) {
    // Each direction has its own set of datagram structs, because the same type number can mean
    // different layouts to the server and to the client.
    if (dir == TO_SERVER) {
        ContactDatagram c;
        ClientInfoDatagram ci;
        ClientRaceDatagram r;
        BikeAckDatagram b;
        ClientStateDatagram s;
        ClientReliableDatagram rel;
        ClientReliableAck ack;
        switch (type) {
        case DG_CONTACT: return parse_contact(p, n, c);
        case DG_CLIENT_INFO: return parse_client_info(p, n, ci);
        case DG_BIKE_ACK: return parse_bike_ack(p, n, b);
        case DG_STATE: return parse_client_state(p, n, s);
        case DG_RELIABLE: return parse_client_reliable(p, n, rel);
        case DG_RELIABLE_ACK: return parse_client_reliable_ack(p, n, ack);
        // Any to-server type without its own case lands here, including the acks, restart request
        // and disconnect built with encode_client_race in the layout test.
        default: return parse_client_race(p, n, r);
        }
    }
    WelcomeDatagram w;
    TrackInfoDatagram t;
    RiderInfoDatagram ri;
    RaceStatusDatagram rs;
    ServerStateDatagram ss;
    ServerReliableDatagram rel;
    RedirectDatagram rd;
    // Restart and the server reliable ack each carry a single 32-bit value, so they share u.
    uint32_t u = 0;
    std::string text;
    switch (type) {
    case DG_WELCOME: return parse_welcome(p, n, w);
    case DG_TRACK_INFO: return parse_track_info(p, n, t);
    // Bike info and start share one layout and one parser, and only the type byte tells them
    // apart.
    case DG_BIKE_INFO:
    case DG_START: return parse_rider_info(p, n, ri);
    case DG_RACE_STATUS: return parse_race_status(p, n, rs);
    case DG_STATE: return parse_server_state(p, n, ss);
    case DG_RESTART: return parse_restart(p, n, u);
    case DG_KICK: return parse_kick(p, n, text);
    case DG_RELIABLE: return parse_server_reliable(p, n, rel);
    case DG_RELIABLE_ACK: return parse_server_reliable_ack(p, n, u);
    case DG_REDIRECT: return parse_redirect(p, n, rd);
    default: return n >= 1;  // server_full, disconnected: no fields
    }
}

// Each table row gives a type, direction and minimum length. datagram_info must report that
// minimum, a zero-filled datagram of that length with its type byte set must parse, and the same
// bytes cut one short must be refused.
TEST(Datagrams, BelowTheMinimumIsRefused) {
    struct Case {
        uint8_t type;
        NetDirection dir;
        int min;
    } cases[] = {
        {0, TO_SERVER, 21}, {3, TO_SERVER, 41},  {5, TO_SERVER, 13},  {7, TO_SERVER, 17},
        {9, TO_SERVER, 13}, {11, TO_SERVER, 60}, {13, TO_SERVER, 13}, {14, TO_SERVER, 13},
        {15, TO_SERVER, 9}, {17, TO_SERVER, 14}, {18, TO_SERVER, 13},
        {1, TO_CLIENT, 1},  {2, TO_CLIENT, 13},  {4, TO_CLIENT, 37},  {6, TO_CLIENT, 9},
        {8, TO_CLIENT, 9},  {10, TO_CLIENT, 13}, {11, TO_CLIENT, 17}, {14, TO_CLIENT, 5},
        {15, TO_CLIENT, 1}, {16, TO_CLIENT, 1},  {17, TO_CLIENT, 6},  {18, TO_CLIENT, 5},
        {25, TO_CLIENT, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << (c.dir == TO_SERVER ? " to server" : " to client"));
        const DatagramInfo* info = datagram_info(c.type, c.dir);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->min_length, c.min);
        // Zero fill means every field holds zero, so acceptance here rests only on the length and
        // the type byte.
        Bytes b(size_t(c.min), 0);
        b[0] = c.type;
        // short_one ends exactly one byte early on the heap, so a parser that reads its last field
        // without checking the length overruns the block instead of passing silently.
        Exact whole(b), short_one(b, size_t(c.min - 1));
        EXPECT_TRUE(parses(c.type, c.dir, whole.p.get(), whole.n));
        EXPECT_FALSE(parses(c.type, c.dir, short_one.p.get(), short_one.n));
    }
    // Types a direction does not use, and a datagram of another type.
    EXPECT_EQ(datagram_info(DG_WELCOME, TO_SERVER), nullptr);
    EXPECT_EQ(datagram_info(DG_CONTACT, TO_CLIENT), nullptr);
    // 26 is one above the highest type in the table, so no info exists for it in either direction.
    EXPECT_EQ(datagram_info(26, TO_CLIENT), nullptr);
    Bytes welcome = encode_welcome({});
    TrackInfoDatagram t;
    // Handing a welcome datagram to the track-info parser must fail, so a parser does not accept
    // another type's bytes.
    EXPECT_FALSE(parse_track_info(welcome.data(), int(welcome.size()), t));
    ClientHeader h;
    Bytes contact = encode_contact({});
    EXPECT_FALSE(parse_client_header(contact.data(), int(contact.size()), h));  // contact has no header
}

// Pins the client-to-server layouts. A one-byte type comes first; every type except contact
// follows it with the slot at offset 1 and the connection id at offset 5, both little-endian, and
// then the datagram's first field at offset 9.
TEST(Datagrams, ClientLayoutsByteForByte) {
    ContactDatagram c;
    c.password = true;
    c.nonce = 0x01020304;
    Bytes b = encode_contact(c);
    ASSERT_EQ(b.size(), 21u);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[1], 1);
    // version is left unset here, so the 43 at offset 9 comes from ContactDatagram's default; the
    // nonce follows at offset 13.
    EXPECT_EQ(le32(b, 9), 43u);
    EXPECT_EQ(le32(b, 13), 0x01020304u);

    ClientHeader h{7, 0xA1B2C3D4};
    struct Case {
        Bytes bytes;
        size_t length;
        uint8_t type;
        uint32_t at9;  // the field at offset 9
    } cases[] = {
        {encode_client_race(DG_TRACK_ACK, {h, 42}), 13, 5, 42},
        {encode_bike_ack({h, 42, 3}), 17, 7, 42},
        {encode_client_race(DG_LOADED_ACK, {h, 42}), 13, 9, 42},
        {encode_client_state({h, 42, 100, 200, {}}), 60, 11, 42},
        {encode_client_race(DG_RESTART_REQUEST, {h, 42}), 13, 13, 1},  // always 1
        {encode_client_race(DG_RESTART_ACK, {h, 42}), 13, 14, 42},
        {encode_client_race(DG_DISCONNECT, {h, 42}), 9, 15, 0},
        {encode_client_reliable({h, 42, MSG_CHAT, {'h', 'i'}}), 16, 17, 42},
        {encode_client_reliable_ack({h, 42}), 13, 18, 42},
        {encode_client_info({h, 0, 9, "desc"}), 45, 3, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(int(k.type));
        ASSERT_EQ(k.bytes.size(), k.length);
        EXPECT_EQ(k.bytes[0], k.type);
        EXPECT_EQ(le32(k.bytes, 1), 7u);
        EXPECT_EQ(le32(k.bytes, 5), 0xA1B2C3D4u);
        // The 9-byte disconnect ends with its header and has no field at offset 9 to check.
        if (k.length >= 13) {
            EXPECT_EQ(le32(k.bytes, 9), k.at9);
        }
    }
    // encode_client_race builds only the types that share its layout. Bike ack has its own
    // encoder, so asking for it returns no bytes.
    EXPECT_TRUE(encode_client_race(DG_BIKE_ACK, {h, 1}).empty());
}

TEST(Datagrams, ReliablePayloadsAreCut) {
    ClientReliableDatagram c;
    c.payload.assign(1000, 'x');
    Bytes b = encode_client_reliable(c);
    // 480 bytes less the 14 of type, header, sequence and message byte leaves 466 for the payload.
    EXPECT_EQ(b.size(), 480u);
    ClientReliableDatagram back;
    ASSERT_TRUE(parse_client_reliable(b.data(), int(b.size()), back));
    EXPECT_EQ(back.payload.size(), 466u);
    // A longer one received is read to 480 bytes only.
    Bytes longer(700, 'y');
    longer[0] = DG_RELIABLE;
    // The 700-byte buffer carries a type byte but otherwise arbitrary 'y' fill, which the parser
    // still accepts as header and sequence.
    ASSERT_TRUE(parse_client_reliable(longer.data(), int(longer.size()), back));
    EXPECT_EQ(back.payload.size(), 466u);

    ServerReliableDatagram s;
    s.payload.assign(2000, 'x');
    b = encode_server_reliable(s);
    // The server side caps at NET_MAX_DATAGRAM instead of 480.
    EXPECT_EQ(b.size(), size_t(NET_MAX_DATAGRAM));
}

TEST(Datagrams, TextsRunToTheEndAndAtMost1023BytesAreRead) {
    Bytes kick{DG_KICK, 'b', 'y', 'e'};  // no NUL
    std::string text;
    Exact k(kick);
    // The text ends where the datagram ends, not at a terminator, and Exact places the end of the
    // heap block right after the last 'e'.
    ASSERT_TRUE(parse_kick(k.p.get(), k.n, text));
    EXPECT_EQ(text, "bye");

    Bytes track(2000, 'a');
    track[0] = DG_TRACK_INFO;
    TrackInfoDatagram t;
    ASSERT_TRUE(parse_track_info(track.data(), int(track.size()), t));
    // Of the 2000 bytes, only the first NET_MAX_DATAGRAM are read, and the track name is
    // everything after the 37-byte fixed part.
    EXPECT_EQ(t.track.size(), size_t(NET_MAX_DATAGRAM - 37));

    RedirectDatagram r;
    r.address.assign(300, 'h');
    Bytes red = encode_redirect(r);
    // A 5-byte head of type and 32-bit nonce comes first, and the 300-byte address is cut to 127
    // on encoding.
    EXPECT_EQ(red.size(), 5u + 127u);
    red.insert(red.end(), 50, 'z');
    // The 50 bytes added past the 127-byte address are not read into it.
    ASSERT_TRUE(parse_redirect(red.data(), int(red.size()), r));
    EXPECT_EQ(r.address, std::string(127, 'h'));
}

// Server state records: min(count, (length - 17) / 47), never count * 47.
TEST(Datagrams, StateRecordCountIsBoundedByTheBytes) {
    struct Case {
        int length;
        uint32_t count;
        size_t records;
        // truncated is set whenever fewer records fit than count announces. For 110 bytes and
        // count 2, (110 - 17) / 47 = 1 record is read and the flag is set.
        bool truncated;
    } cases[] = {
        {17, 0, 0, false},       {17, 1, 0, true},         {63, 1, 0, true},
        {64, 1, 1, false},       {64, 0x10000001, 1, true}, {111, 2, 2, false},
        {110, 2, 1, true},       {1023, 30, 21, true},     {2000, 0xFFFFFFFF, 21, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " bytes, count " << c.count);
        Bytes b(size_t(c.length), 0);
        b[0] = DG_STATE;
        // Writes count little-endian at offset 13, after the type byte and the 12 bytes of race
        // status.
        for (int k = 0; k < 4; k++) b[size_t(13 + k)] = uint8_t(c.count >> (8 * k));
        // Each record that fully fits gets slot r + 1 in its first byte, so the check below shows
        // records are taken from the right offsets and in order.
        for (size_t r = 0; 17 + 47 * (r + 1) <= b.size(); r++) b[17 + 47 * r] = uint8_t(r + 1);  // slot
        Exact e(b);
        ServerStateDatagram s;
        ASSERT_TRUE(parse_server_state(e.p.get(), e.n, s));
        EXPECT_EQ(s.count, c.count);
        EXPECT_EQ(s.records.size(), c.records);
        EXPECT_EQ(s.truncated, c.truncated);
        for (size_t r = 0; r < s.records.size(); r++) EXPECT_EQ(s.records[r].slot, r + 1);
    }
}

TEST(Datagrams, PasswordCheckInClientInfo) {
    // RIPEMD-160("message digest") = 5d0689ef...; the connection id supplies "gest".
    ClientInfoDatagram ci;
    ci.password_check = password_check("message di", 0x74736567);
    Bytes b = encode_client_info(ci);
    // The digest begins 5d 06 89 ef, and offsets 9 to 12 hold ef 89 06 5d. The check is therefore
    // the digest's first four bytes as a big-endian number, written little-endian.
    EXPECT_EQ(b[9], 0xef);
    EXPECT_EQ(b[10], 0x89);
    EXPECT_EQ(b[11], 0x06);
    EXPECT_EQ(b[12], 0x5d);
    EXPECT_EQ(password_check("", 0x74736567), 0u);
}

TEST(Datagrams, LongDescriptionFallsBackToTheShortForm) {
    RiderDescription d;
    d.bike = "cr250";
    d.graphics[DESC_GEAR] = "@" + std::string(999, 'g');  // full text over 1000 bytes
    d.number = "12";
    d.name = "Ann";
    ClientInfoDatagram ci;
    ci.description = format_description(d, NET_DESCRIPTION_ROOM);
    Bytes b = encode_client_info(ci);
    // The description starts at offset 41. The long gear entry pushes the full form past
    // NET_DESCRIPTION_ROOM, so only bike, number and name are sent, each on its own line.
    EXPECT_EQ(std::string(b.begin() + 41, b.end()), "cr250\n12\nAnn");

    // The full text is kept while it is shorter than the room.
    d.graphics[DESC_GEAR] = "@g";
    // In the full form, the bike and the four graphics are joined by '|', with an empty graphic
    // still keeping its bar, and then number and name follow on their own lines.
    EXPECT_EQ(format_description(d, NET_DESCRIPTION_ROOM), "cr250|@g|||\n12\nAnn");
    std::string full = format_description(d, 1000);
    // The room is exclusive. The full text is kept only when the room exceeds its length; at
    // exactly its length the short form is used.
    EXPECT_EQ(format_description(d, int(full.size()) + 1), full);
    EXPECT_EQ(format_description(d, int(full.size())), "cr250\n12\nAnn");
}

// Every datagram encoded and parsed back gives the fields it was made from.
TEST(Datagrams, RoundTrips) {
    StateBytes st;
    // A position-dependent, nonzero fill makes a shifted or swapped state byte fail the equality
    // check.
    for (size_t k = 0; k < st.size(); k++) st[k] = uint8_t(k * 7 + 1);
    Digest160 dg;
    for (size_t k = 0; k < dg.size(); k++) dg[k] = uint8_t(200 - k);
    const ClientHeader h{12, 0xDEADBEEF};
    auto same_h = [&](const ClientHeader& x) { return x.slot == h.slot && x.conn == h.conn; };

    struct Case {
        const char* name;
        Bytes bytes;
        // back parses the bytes and compares every field with the values they were encoded from.
        std::function<bool(const uint8_t*, int)> back;
    };
    std::vector<Case> cases = {
        {"contact", encode_contact({true, 43, 0x55667788}),
         [](const uint8_t* p, int n) {
             ContactDatagram d;
             return parse_contact(p, n, d) && d.password && d.version == 43 && d.nonce == 0x55667788;
         }},
        {"client_info", encode_client_info({h, 0x11223344, 0x99, "cr125\n7\nBo"}),
         [&](const uint8_t* p, int n) {
             ClientInfoDatagram d;
             return parse_client_info(p, n, d) && same_h(d.h) && d.password_check == 0x11223344 && d.nonce == 0x99 &&
                    d.description == "cr125\n7\nBo";
         }},
        {"loaded_ack", encode_client_race(DG_LOADED_ACK, {h, 77}),
         [&](const uint8_t* p, int n) {
             ClientRaceDatagram d;
             // parse_client_race returns no type, so the type byte is checked directly.
             return p[0] == DG_LOADED_ACK && parse_client_race(p, n, d) && same_h(d.h) && d.race == 77;
         }},
        {"disconnect", encode_client_race(DG_DISCONNECT, {h, 77}),
         [&](const uint8_t* p, int n) {
             ClientRaceDatagram d;
             ClientHeader hh;
             // Disconnect is also read through parse_client_header, which reads the header alone.
             return parse_client_race(p, n, d) && same_h(d.h) && parse_client_header(p, n, hh) && same_h(hh);
         }},
        {"bike_ack", encode_bike_ack({h, 77, 159}),
         [&](const uint8_t* p, int n) {
             BikeAckDatagram d;
             return parse_bike_ack(p, n, d) && same_h(d.h) && d.race == 77 && d.last_bike == 159;
         }},
        {"client state", encode_client_state({h, 77, 1000, 999, st}),
         [&](const uint8_t* p, int n) {
             ClientStateDatagram d;
             return parse_client_state(p, n, d) && same_h(d.h) && d.race == 77 && d.server_tic == 1000 &&
                    d.local_tic == 999 && d.state == st;
         }},
        {"client reliable", encode_client_reliable({h, 0xFFFFFFFF, MSG_CHAT, {1, 0, 2}}),
         [&](const uint8_t* p, int n) {
             ClientReliableDatagram d;
             // 0xFFFFFFFF checks that the top of the sequence range survives the round trip.
             return parse_client_reliable(p, n, d) && same_h(d.h) && d.sequence == 0xFFFFFFFF && d.message == MSG_CHAT &&
                    d.payload == Bytes{1, 0, 2};
         }},
        {"client reliable_ack", encode_client_reliable_ack({h, 5}),
         [&](const uint8_t* p, int n) {
             ClientReliableAck d;
             return parse_client_reliable_ack(p, n, d) && same_h(d.h) && d.sequence == 5;
         }},
        {"welcome", encode_welcome({3, 0xCAFE, 6}),
         [](const uint8_t* p, int n) {
             WelcomeDatagram d;
             return parse_welcome(p, n, d) && d.slot == 3 && d.conn == 0xCAFE && d.version == 6;
         }},
        {"track_info", encode_track_info({8, 128 * 600, 3, 640, dg, "veviredoze"}),
         [&](const uint8_t* p, int n) {
             TrackInfoDatagram d;
             return parse_track_info(p, n, d) && d.race == 8 && d.race_length == 128 * 600 && d.laps == 3 &&
                    d.gate_drop == 640 && d.digest == dg && d.track == "veviredoze";
         }},
        {"bike_info", encode_rider_info(DG_BIKE_INFO, {8, 44, "yz|a|b|c|d\n9\nCy"}),
         [](const uint8_t* p, int n) {
             RiderInfoDatagram d;
             return p[0] == DG_BIKE_INFO && parse_rider_info(p, n, d) && d.race == 8 && d.slot == 44 &&
                    d.description == "yz|a|b|c|d\n9\nCy";
         }},
        {"start", encode_rider_info(DG_START, {8, 160, ""}),
         [](const uint8_t* p, int n) {
             RiderInfoDatagram d;
             return p[0] == DG_START && parse_rider_info(p, n, d) && d.race == 8 && d.slot == 160 && d.description.empty();
         }},
        {"race_status", encode_race_status({8, 5000, 4990}),
         [](const uint8_t* p, int n) {
             RaceStatusDatagram d;
             return parse_race_status(p, n, d) && d.race == 8 && d.server_tic == 5000 && d.echoed_tic == 4990;
         }},
        {"server state",
         encode_server_state({{8, 5000, 0}, 0, {{3, 12, 4996, st}, {159, 0, 4997, {}}}, false}),
         [&](const uint8_t* p, int n) {
             ServerStateDatagram d;
             return parse_server_state(p, n, d) && d.status.race == 8 && d.status.server_tic == 5000 && d.count == 2 &&
                    !d.truncated && d.records.size() == 2 && d.records[0].slot == 3 && d.records[0].lag == 12 &&
                    d.records[0].tic == 4996 && d.records[0].state == st && d.records[1].slot == 159;
         }},
        {"restart", encode_restart(9),
         [](const uint8_t* p, int n) {
             uint32_t r = 0;
             return parse_restart(p, n, r) && r == 9;
         }},
        {"kick", encode_kick("Kicked by admin"),
         [](const uint8_t* p, int n) {
             std::string t;
             return parse_kick(p, n, t) && t == "Kicked by admin";
         }},
        {"server reliable", encode_server_reliable({0x80000000, MSG_COMMAND, {'n', 'o'}}),
         [](const uint8_t* p, int n) {
             ServerReliableDatagram d;
             return parse_server_reliable(p, n, d) && d.sequence == 0x80000000 && d.message == MSG_COMMAND &&
                    d.payload == Bytes{'n', 'o'};
         }},
        {"server reliable_ack", encode_server_reliable_ack(31),
         [](const uint8_t* p, int n) {
             uint32_t s = 0;
             return parse_server_reliable_ack(p, n, s) && s == 31;
         }},
        {"redirect", encode_redirect({0x1234, "127.0.0.1:19801"}),
         [](const uint8_t* p, int n) {
             RedirectDatagram d;
             return parse_redirect(p, n, d) && d.nonce == 0x1234 && d.address == "127.0.0.1:19801";
         }},
    };
    for (const Case& c : cases) {
        // Each encoding is copied to an exact-size block, so a parser reading past the encoded
        // length overruns it.
        Exact e(c.bytes);
        EXPECT_TRUE(c.back(e.p.get(), e.n)) << c.name;
    }
    // More records than one datagram holds: the count written is what is sent.
    ServerStateDatagram many;
    many.records.resize(30);
    Bytes b = encode_server_state(many);
    // 30 records are asked for, but only 21 fit: 17 + 21 * 47 = 1004 bytes, and a 22nd record
    // would need 1051.
    EXPECT_EQ(b.size(), size_t(17 + 21 * 47));
    EXPECT_EQ(le32(b, 13), 21u);
}

}  // namespace
