// The race server's logic over an in-memory network: clients are played by
// the test through the protocol's encoders, the clock is the test's, and
// the track is a three-gate timing record written here.
#include "tools/server/server.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// The server listens at loopback on a fixed port of the memory network, and peers address every
// datagram there.
constexpr uint32_t SERVER_IP = LOOPBACK_IP;
constexpr uint16_t SERVER_PORT = 19800;

// Three checkpoints in a row; the first lap and every lap after it pass all
// three, so lap lines are positions 2, 5, 8 ...
TimingGates three_gates() {
    TimingGates t;
    for (int k = 0; k < 3; k++) {
        Checkpoint c;
        c.x = float(100 * k);
        c.dx = 1;
        c.radius = 20;
        t.checkpoints.push_back(c);
    }
    // A lap is three positions of the sequence and all three count. A three-lap race therefore
    // spans positions 0 to 8, and position 9 lies beyond it; the gate tests rely on both.
    t.sequence = {0, 1, 2, 0, 1, 2};
    t.first_lap = t.normal_lap = 3;
    t.first_counted = t.normal_counted = 3;
    return t;
}

// One reliable message as a peer receives it: its type byte and its payload. text() reads the
// payload as characters for chat and commands.
struct Message {
    uint8_t type = 0;
    Bytes payload;
    std::string text() const { return std::string(payload.begin(), payload.end()); }
};

// A client played by the test.
struct Peer {
    Transport t;
    // slot starts at NO_SLOT and conn at 0 until a welcome fills them. header() carries both in
    // every datagram that the server must tie to a client.
    uint32_t slot = NO_SLOT, conn = 0, nonce = 0;
    uint32_t sequence = 0;          // next reliable sequence number
    uint32_t expected = 0;          // next reliable sequence from the server
    std::vector<Bytes> got;         // unreliable datagrams, oldest first
    std::vector<Message> messages;  // reliable messages, acknowledged as they came
    ClientHeader header() const { return {slot, conn}; }
};

class Server_ : public ::testing::Test {
protected:
    // Every server here uses the fixture's lobby and a gate drop of 1 whatever the options say.
    // The options are kept so join can compute the password check. The track is set after
    // server_init with a name, a fixed digest and the three-gate timing. print is redirected into
    // lines so tests can search the log.
    void start(ServerOptions o = {}) {
        o.lobby = lobby;
        o.gate_drop = 1;
        options = o;
        net = std::make_shared<MemoryNetwork>();
        sockets = memory_sockets(net);
        Transport t;
        std::string error;
        ASSERT_TRUE(sockets.open(NetAddress{SERVER_IP, SERVER_PORT}, t, error)) << error;
        server_init(s, o, t, 12345);
        s.track.name = "threegates";
        s.track.digest.fill(0xab);
        s.track.timing = three_gates();
        s.print = [this](const std::string& line) { lines.push_back(line); };
    }

    // Opens a socket at port 0 so the memory network assigns the port. The nonce is 1000 plus the
    // network's next_port as it stands after the open.
    Peer peer(uint32_t ip = LOOPBACK_IP) {
        Peer p;
        std::string error;
        EXPECT_TRUE(sockets.open(NetAddress{ip, 0}, p.t, error)) << error;
        p.nonce = 1000 + uint32_t(net->next_port);
        return p;
    }
    // Send errors are ignored here; a lost datagram shows only in what the server fails to answer.
    void send(Peer& p, const Bytes& b) {
        std::string error;
        p.t.send(b.data(), int(b.size()), NetAddress{SERVER_IP, SERVER_PORT}, error);
    }
    void send_reliable(Peer& p, uint8_t type, const std::string& payload) {
        send_reliable(p, type, Bytes(payload.begin(), payload.end()));
    }
    void send_reliable(Peer& p, uint8_t type, const Bytes& payload) {
        ClientReliableDatagram d;
        d.h = p.header();
        // Each reliable message takes the peer's next sequence number, so messages sent in a row
        // are numbered in order.
        d.sequence = p.sequence++;
        d.message = type;
        d.payload = payload;
        send(p, encode_client_reliable(d));
    }
    // Reads what arrived: reliable messages are acknowledged and kept in
    // order, the rest returned.
    std::vector<Bytes> take(Peer& p) {
        std::vector<Bytes> out;
        uint8_t buf[2048];
        int n = 0;
        NetAddress from;
        std::string error;
        // b[0] is the datagram type. Every reliable datagram is acknowledged, even a repeat, so
        // the server can stop resending it. Only the one with the expected sequence is kept, so a
        // resend or one that jumps ahead is dropped until it comes again in order.
        while (p.t.receive(buf, NET_MAX_DATAGRAM, n, from, error) == RECEIVED) {
            Bytes b(buf, buf + n);
            ServerReliableDatagram r;
            if (b[0] == DG_RELIABLE && parse_server_reliable(b.data(), n, r)) {
                ClientReliableAck a{p.header(), r.sequence};
                send(p, encode_client_reliable_ack(a));
                if (r.sequence == p.expected) {
                    p.expected++;
                    p.messages.push_back({r.message, r.payload});
                }
                continue;
            }
            // Unreliable datagrams go back to the caller and are also appended to got, which keeps
            // them across calls.
            out.push_back(b);
            p.got.push_back(b);
        }
        return out;
    }

    // Advances the test's clock and runs the server once. The default step of 1 ms lets the server
    // handle what was just sent without passing any timeout.
    void step(double seconds = 0.001) {
        now += seconds;
        server_step(s, now);
    }
    // Steps in small increments for `seconds`, reading every peer each time
    // (so reliable messages keep flowing).
    void run(double seconds, std::vector<Peer*> peers) {
        // Steps of 10 ms each. Reading every peer after each step acknowledges reliable messages,
        // so they stop being resent and queued ones keep flowing.
        for (double t = 0; t < seconds; t += 0.01) {
            step(0.01);
            for (Peer* p : peers) take(*p);
        }
    }

    static bool welcome_of(const std::vector<Bytes>& got, WelcomeDatagram& w) {
        // Finds the first datagram typed as a welcome that also parses; any other answer, such as
        // a kick, leaves w untouched and gives false.
        for (const Bytes& b : got)
            if (b[0] == DG_WELCOME && parse_welcome(b.data(), int(b.size()), w)) return true;
        return false;
    }
    // Sends a contact with the peer's nonce and steps once so the answer is waiting. version can
    // be set to another value to test the refusal.
    void contact(Peer& p, uint32_t version = CLIENT_PROTOCOL_VERSION) {
        ContactDatagram c;
        c.version = version;
        c.nonce = p.nonce;
        send(p, encode_contact(c));
        step();
    }
    void client_info(Peer& p, const std::string& description, uint32_t check = 0) {
        ClientInfoDatagram d;
        d.h = p.header();
        d.nonce = p.nonce;
        // check answers the server's password; 0 is sent when the server has none.
        d.password_check = check;
        d.description = description;
        send(p, encode_client_info(d));
        step();
    }
    // Contact and client_info: the peer is a confirmed client.
    void join(Peer& p, const std::string& name, const std::string& number = "7") {
        contact(p);
        WelcomeDatagram w;
        ASSERT_TRUE(welcome_of(take(p), w));
        p.slot = w.slot;
        p.conn = w.conn;
        // The description holds the bike line, the number and then the name. The password check
        // combines the password with this client's conn, so it is right only for the connection
        // its welcome gave.
        client_info(p, "yz250f(2017)|||||\n" + number + "\n" + name,
                    options.password.empty() ? 0 : password_check(options.password, p.conn));
    }

    // A client's way into the race as the game takes it: track_ack for
    // track_info, bike_ack for each bike_info, loaded_ack for start, until
    // the first race_status or state datagram.
    struct Loaded {
        // What load saw: the track_info, the slots of the bikes described, the place from start
        // (NO_SLOT for a watcher), whether start came, and whether a race_status or state followed
        // it.
        TrackInfoDatagram track;
        std::vector<uint32_t> bikes;  // slots described, in arrival order
        uint32_t place = 0;
        bool started = false, clock = false;
    };
    // Steps 10 ms at a time until the first clock datagram after start, or until limit seconds
    // pass. Each answer is sent as soon as its datagram is read. A bike_info at or below the last
    // slot taken is skipped, so a resent one is neither recorded nor acknowledged twice.
    Loaded load(Peer& p, double limit = 30) {
        Loaded l;
        uint32_t last_bike = NO_SLOT;
        for (double t = 0; t < limit && !l.clock; t += 0.01) {
            step(0.01);
            for (const Bytes& b : take(p)) {
                int n = int(b.size());
                RiderInfoDatagram r;
                if (b[0] == DG_TRACK_INFO && parse_track_info(b.data(), n, l.track)) {
                    send(p, encode_client_race(DG_TRACK_ACK, {p.header(), l.track.race}));
                } else if (b[0] == DG_BIKE_INFO && parse_rider_info(b.data(), n, r)) {
                    if (last_bike != NO_SLOT && r.slot <= last_bike) continue;  // the client's own guard
                    l.bikes.push_back(r.slot);
                    last_bike = r.slot;
                    send(p, encode_bike_ack({p.header(), r.race, last_bike}));
                } else if (b[0] == DG_START && parse_rider_info(b.data(), n, r)) {
                    l.place = r.slot;
                    l.started = true;
                    send(p, encode_client_race(DG_LOADED_ACK, {p.header(), r.race}));
                } else if ((b[0] == DG_RACE_STATUS || b[0] == DG_STATE) && l.started) {
                    l.clock = true;
                }
            }
        }
        return l;
    }
    // Both tics are set to the same value. fill writes one byte through the whole state, so the
    // receiver can tell whose state it got.
    void send_state(Peer& p, uint32_t race, uint32_t local_tic, uint8_t fill) {
        ClientStateDatagram d;
        d.h = p.header();
        d.race = race;
        d.server_tic = local_tic;
        d.local_tic = local_tic;
        d.state.fill(fill);
        send(p, encode_client_state(d));
    }
    // A gate report is a reliable message that carries the race, the gate position and the tic.
    void gate(Peer& p, uint32_t race, uint32_t index, uint32_t tic) {
        send_reliable(p, MSG_GATE_REPORT, encode_own_gate_report({race, index, tic}));
    }

    // Messages of a type a peer was sent.
    static std::vector<Message> messages_of(const Peer& p, uint8_t type) {
        std::vector<Message> out;
        for (const Message& m : p.messages)
            if (m.type == type) out.push_back(m);
        return out;
    }
    static std::vector<Bytes> of_type(const std::vector<Bytes>& got, uint8_t type) {
        std::vector<Bytes> out;
        for (const Bytes& b : got)
            if (b[0] == type) out.push_back(b);
        return out;
    }
    bool printed(const std::string& line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::string all_lines() const {
        std::string out;
        for (const std::string& l : lines) out += l + "\n";
        return out;
    }

    // start reads lobby, so a test can change it before starting. now is the test's clock, and
    // only step moves it.
    double lobby = 1;
    ServerOptions options;
    std::shared_ptr<MemoryNetwork> net;
    NetSockets sockets;
    Server s;
    double now = 100;
    std::vector<std::string> lines;
};

// ---------------------------------------------------------------------------
// Admission.

TEST_F(Server_, AVersion43ContactIsWelcomedAndAnotherVersionKicked) {
    start();
    Peer a = peer(), b = peer();
    contact(a);
    std::vector<Bytes> got = take(a);
    ASSERT_EQ(got.size(), 1u);
    WelcomeDatagram w;
    ASSERT_TRUE(parse_welcome(got[0].data(), int(got[0].size()), w));
    // The welcome's length and its version field are fixed by the protocol: 13 bytes and 6.
    EXPECT_EQ(got[0].size(), 13u);
    EXPECT_EQ(w.version, 6u);
    EXPECT_LT(w.slot, uint32_t(SLOT_COUNT));
    EXPECT_NE(w.conn, 0u);
    // The same attempt again gets the same welcome.
    contact(a);
    got = take(a);
    ASSERT_EQ(got.size(), 1u);
    WelcomeDatagram again;
    ASSERT_TRUE(parse_welcome(got[0].data(), int(got[0].size()), again));
    EXPECT_EQ(again.slot, w.slot);
    EXPECT_EQ(again.conn, w.conn);

    // Version 42 is not the client version the server takes. The answer is a kick with text the
    // client shows, and the refusal is logged with the sender's address.
    contact(b, 42);
    got = take(b);
    ASSERT_EQ(got.size(), 1u);
    std::string text;
    ASSERT_TRUE(got[0][0] == DG_KICK && parse_kick(got[0].data(), int(got[0].size()), text));
    EXPECT_EQ(text, "Wrong client version");
    EXPECT_TRUE(printed("refused " + format_address(b.t.local) + ": version")) << all_lines();
}

TEST_F(Server_, AFullServerAnswersServerFull) {
    ServerOptions o;
    o.max_clients = 2;
    start(o);
    Peer a = peer(), b = peer(), c = peer();
    join(a, "Ann");
    join(b, "Bob");
    contact(c);
    std::vector<Bytes> got = take(c);
    ASSERT_EQ(got.size(), 1u);
    // With both slots held by confirmed clients, the third contact gets only the fixed server-full
    // datagram.
    EXPECT_EQ(got[0], encode_server_full());
    EXPECT_TRUE(printed("refused " + format_address(c.t.local) + ": full")) << all_lines();
}

// With --redirect-when-full the contact that finds the server full is sent
// on with its own nonce, in a datagram no longer than the contact.
TEST_F(Server_, AFullServerWithARedirectSendsTheContactOnWithItsNonce) {
    ServerOptions o;
    o.max_clients = 1;
    o.redirect_when_full = "127.0.0.1:19801";
    start(o);
    Peer a = peer(), c = peer();
    join(a, "Ann");
    contact(c);
    std::vector<Bytes> got = take(c);
    ASSERT_EQ(got.size(), 1u);
    RedirectDatagram r;
    ASSERT_TRUE(parse_redirect(got[0].data(), int(got[0].size()), r));
    EXPECT_EQ(r.nonce, c.nonce);
    EXPECT_EQ(r.address, "127.0.0.1:19801");
    // The redirect may not be longer than the contact that caused it, so this answer never exceeds
    // what provoked it.
    EXPECT_LE(got[0].size(), encode_contact({}).size());
    EXPECT_TRUE(printed("refused " + format_address(c.t.local) + ": full, redirected to 127.0.0.1:19801"))
        << all_lines();
}

TEST_F(Server_, UnconfirmedContactsAreBoundedPerAddressAndExpire) {
    start();
    std::vector<Peer> peers;
    // All five peers share one address other than the default loopback one, so they count against
    // a single host's limit of waiting contacts.
    for (int k = 0; k < 5; k++) peers.push_back(peer(0x7F000005));
    for (int k = 0; k < 4; k++) {
        contact(peers[size_t(k)]);
        EXPECT_EQ(of_type(take(peers[size_t(k)]), DG_WELCOME).size(), 1u) << k;
    }
    contact(peers[4]);  // a fifth waiting attempt from one host
    EXPECT_EQ(take(peers[4]), std::vector<Bytes>{encode_server_full()});
    // None sent client_info: after 5 s their slots are free again.
    step(5.1);
    contact(peers[4]);
    EXPECT_EQ(of_type(take(peers[4]), DG_WELCOME).size(), 1u);
}

TEST_F(Server_, ThePasswordIsCheckedAtClientInfo) {
    ServerOptions o;
    o.password = "gatedrop";
    start(o);
    Peer right = peer(), wrong = peer();
    join(right, "Ann");
    EXPECT_TRUE(printed("join " + std::to_string(right.slot) + ": conn " + string_printf("%08x", right.conn) +
                        " from " + format_address(right.t.local)))
        << all_lines();
    contact(wrong);
    WelcomeDatagram w;
    ASSERT_TRUE(welcome_of(take(wrong), w));
    wrong.slot = w.slot;
    wrong.conn = w.conn;
    // The check is flipped in its lowest bit, so it is wrong by a single bit.
    client_info(wrong, "yz250f(2017)\n9\nEve", password_check("gatedrop", w.conn) ^ 1);
    std::vector<Bytes> got = take(wrong);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0][0], DG_KICK);
    EXPECT_TRUE(printed("refused " + format_address(wrong.t.local) + ": password")) << all_lines();
    // The refused slot is gone: its datagrams are now from an unknown sender.
    send(wrong, encode_client_race(DG_TRACK_ACK, {wrong.header(), 1}));
    step();
    EXPECT_EQ(take(wrong), std::vector<Bytes>{encode_disconnected()});
}

// Replies to an address that has not shown it receives them: at most one
// per datagram, never longer than the datagram.
TEST_F(Server_, NoReplyToAnUnconfirmedAddressOutgrowsItsDatagram) {
    ServerOptions o;
    o.password = "x";
    o.max_clients = 1;
    start(o);
    Peer holder = peer();
    contact(holder);
    WelcomeDatagram w;
    ASSERT_TRUE(welcome_of(take(holder), w));
    holder.slot = w.slot;
    holder.conn = w.conn;
    ContactDatagram c;
    c.nonce = 5;
    Bytes contact_bytes = encode_contact(c);
    ContactDatagram old = c;
    old.version = 42;
    ClientInfoDatagram wrong_password;
    wrong_password.h = holder.header();
    wrong_password.nonce = holder.nonce;
    wrong_password.password_check = 1;
    // Each case is a datagram from an address the server has not confirmed: a fresh stranger, or
    // the holder, whose client_info never succeeds.
    struct Case {
        const char* what;
        bool from_holder;
        Bytes bytes;
    };
    const Case cases[] = {
        {"contact when full", false, contact_bytes},
        {"contact of another version", false, encode_contact(old)},
        {"short contact", false, Bytes(contact_bytes.begin(), contact_bytes.begin() + 20)},
        {"one byte of state", false, Bytes{DG_STATE}},
        {"restart_ack", false, encode_client_race(DG_RESTART_ACK, {{3, 4}, 1})},
        {"holder's repeated contact", true, [&] {
             ContactDatagram h;
             h.nonce = holder.nonce;
             return encode_contact(h);
         }()},
        {"holder's track_ack before client_info", true, encode_client_race(DG_TRACK_ACK, {holder.header(), 1})},
        {"holder's wrong password", true, encode_client_info(wrong_password)},
    };
    for (const Case& k : cases) {
        Peer stranger = peer();
        Peer& from = k.from_holder ? holder : stranger;
        // Earlier answers are drained first so that only the reply to this datagram is measured.
        take(from);
        send(from, k.bytes);
        step();
        std::vector<Bytes> got = take(from);
        // The server may stay silent, but it sends at most one reply and none longer than the
        // datagram that caused it.
        EXPECT_LE(got.size(), 1u) << k.what;
        for (const Bytes& b : got) EXPECT_LE(b.size(), k.bytes.size()) << k.what;
    }
}

TEST_F(Server_, AnUnknownSendersDatagramsAreAnsweredWithDisconnectedAtMost10ASecond) {
    start();
    Peer p = peer();
    // A slot and conn the server never handed out make this peer an unknown sender.
    p.slot = 3;
    p.conn = 77;
    send(p, encode_client_race(DG_DISCONNECT, {p.header(), 0}));
    step();
    EXPECT_EQ(take(p), std::vector<Bytes>{encode_disconnected()});
    for (int k = 0; k < 30; k++) send(p, encode_client_race(DG_TRACK_ACK, {p.header(), 1}));
    step();
    EXPECT_EQ(take(p).size(), 9u);  // the bucket held 10; one went above
    // One second refills the bucket, so 10 of the next 30 datagrams are answered.
    step(1.0);
    for (int k = 0; k < 30; k++) send(p, encode_client_race(DG_TRACK_ACK, {p.header(), 1}));
    step();
    EXPECT_EQ(take(p).size(), 10u);
}

// ---------------------------------------------------------------------------
// The roster and the start.

TEST_F(Server_, TheRosterGetsBikesInAscendingSlotsAndRacePlacesAndALateClientWatches) {
    start();
    Peer a = peer(), b = peer(), c = peer(), late = peer();
    join(a, "Ann");
    join(b, "Bob");
    join(c, "Cid");
    // The race is announced as soon as the first rider joins, with its gate drop in tics at 128 to
    // a second.
    ASSERT_TRUE(printed("race 1: track threegates, laps 3, gate drop 256, digest " + digest_hex(s.track.digest)))
        << all_lines();
    EXPECT_TRUE(printed("rider " + std::to_string(a.slot) + ": 7 'Ann' yz250f(2017)")) << all_lines();
    // Nothing about the race before the lobby ends.
    step(0.5);
    EXPECT_TRUE(of_type(take(a), DG_TRACK_INFO).empty());
    // The clients answer in reverse order; each still gets the others in
    // ascending slots and its place by slot order.
    std::vector<Peer*> peers = {&c, &b, &a};
    std::vector<Loaded> loaded;
    for (Peer* p : peers) loaded.push_back(load(*p));
    std::vector<uint32_t> slots = {a.slot, b.slot, c.slot};
    std::sort(slots.begin(), slots.end());
    for (size_t k = 0; k < peers.size(); k++) {
        const Loaded& l = loaded[k];
        EXPECT_TRUE(l.clock);
        EXPECT_EQ(l.track.race, 1u);
        EXPECT_EQ(l.track.laps, 3u);
        EXPECT_EQ(l.track.race_length, 0u);
        EXPECT_EQ(l.track.gate_drop, 256u);  // (1 s lobby + 1 s) x 128
        EXPECT_EQ(l.track.track, "threegates");
        EXPECT_EQ(l.track.digest, s.track.digest);
        std::vector<uint32_t> others;
        for (uint32_t slot : slots)
            if (slot != peers[k]->slot) others.push_back(slot);
        EXPECT_EQ(l.bikes, others);
        // The place is the rider's index among the sorted slots, so the lowest slot gets place 0.
        EXPECT_EQ(l.place, uint32_t(std::find(slots.begin(), slots.end(), peers[k]->slot) - slots.begin()));
    }
    EXPECT_TRUE(printed("start 1: 3 riders, 0 watching")) << all_lines();
    // A late client watches: 160, and every rider's bike.
    join(late, "Lou");
    Loaded l = load(late);
    EXPECT_TRUE(l.clock);
    // A client that joins after the start gets NO_SLOT as its place and a bike_info for every
    // rider, in ascending slots.
    EXPECT_EQ(l.place, uint32_t(NO_SLOT));
    EXPECT_EQ(l.bikes, slots);
}

TEST_F(Server_, ATimedRaceSendsItsLengthInTics) {
    ServerOptions o;
    o.minutes = 2;
    o.laps = 0;
    start(o);
    Peer a = peer();
    join(a, "Ann");
    Loaded l = load(a);
    // Two minutes at 128 tics a second is 15360 tics; laps 0 makes the race timed instead of
    // counted.
    EXPECT_EQ(l.track.race_length, 2u * 60 * 128);
    EXPECT_EQ(l.track.laps, 0u);
}

// ---------------------------------------------------------------------------
// States.

TEST_F(Server_, StatesCarryTheOthersRecordsAndEchoTheClientsTic) {
    start();
    Peer a = peer(), b = peer();
    join(a, "Ann");
    join(b, "Bob");
    load(a);
    load(b);
    take(a);
    take(b);
    // The server's own tic is read so that the tics sent sit just ahead of its clock.
    int tic = s.race.tic;
    send_state(a, 1, uint32_t(tic + 3), 0x11);
    // 4/128 s is four race tics at 128 a second.
    step(4.0 / 128);  // a state tic passes
    ServerStateDatagram got;
    int found = 0;
    for (const Bytes& d : of_type(take(b), DG_STATE))
        if (parse_server_state(d.data(), int(d.size()), got)) found++;
    ASSERT_EQ(found, 1);
    ASSERT_EQ(got.records.size(), 1u);
    EXPECT_EQ(got.records[0].slot, a.slot);
    EXPECT_EQ(got.records[0].tic, uint32_t(tic + 3));
    EXPECT_EQ(got.records[0].state[0], 0x11);
    EXPECT_EQ(got.status.race, 1u);
    EXPECT_EQ(got.status.echoed_tic, 0u);  // b sent no state yet
    // a has nothing new to get: race_status, echoing a's own tic.
    std::vector<Bytes> status = of_type(take(a), DG_RACE_STATUS);
    ASSERT_FALSE(status.empty());
    RaceStatusDatagram r;
    ASSERT_TRUE(parse_race_status(status.back().data(), int(status.back().size()), r));
    // a's status echoes the tic + 3 it sent, while the server tic is at least the tic read before
    // sending.
    EXPECT_EQ(r.echoed_tic, uint32_t(tic + 3));
    EXPECT_GE(r.server_tic, uint32_t(tic));
    // An older state than the one kept is not taken.
    send_state(a, 1, uint32_t(tic + 2), 0x22);
    step(4.0 / 128);
    EXPECT_TRUE(of_type(take(b), DG_STATE).empty());
}

TEST_F(Server_, TwentyFiveRidersStatesComeAtMost21ToADatagramAllInOneStateTic) {
    start();
    std::vector<Peer> peers(25);
    for (size_t k = 0; k < peers.size(); k++) {
        peers[k] = peer();
        join(peers[k], "R" + std::to_string(k));
    }
    for (Peer& p : peers) load(p);
    for (Peer& p : peers) take(p);
    int tic = s.race.tic;
    // Peer 0 sends nothing; the other 24 each send one state, with their index as the fill.
    for (size_t k = 1; k < peers.size(); k++) send_state(peers[k], 1, uint32_t(tic + 1), uint8_t(k));
    // One state tic brings all 24 others, in two datagrams.
    std::set<int> seen;
    step(4.0 / 128);
    std::vector<Bytes> datagrams = of_type(take(peers[0]), DG_STATE);
    // 24 records at no more than 21 to a datagram need two datagrams, each within
    // NET_MAX_DATAGRAM.
    EXPECT_EQ(datagrams.size(), 2u);
    for (const Bytes& d : datagrams) {
        ServerStateDatagram st;
        ASSERT_TRUE(parse_server_state(d.data(), int(d.size()), st));
        EXPECT_LE(d.size(), size_t(NET_MAX_DATAGRAM));
        EXPECT_LE(st.records.size(), 21u);
        for (const StateRecord& r : st.records) {
            // Each slot must appear once across both datagrams, and never the receiver's own.
            EXPECT_TRUE(seen.insert(r.slot).second) << "slot " << r.slot << " twice";
            EXPECT_NE(r.slot, peers[0].slot);
        }
    }
    EXPECT_EQ(seen.size(), 24u);
}

// ---------------------------------------------------------------------------
// Gate reports and results.

class Racing : public Server_ {
protected:
    // Every Racing test starts with two joined and loaded riders and the clock 2.1 s on, past the
    // 1 s lobby and the 1 s gate drop. Messages from the start are cleared, so tests count only
    // their own.
    void SetUp() override {
        start(race_options());
        a = peer();
        b = peer();
        join(a, "Ann");
        join(b, "Bob");
        load(a);
        load(b);
        run(2.1, {&a, &b});  // past the gate drop
        a.messages.clear();
        b.messages.clear();
    }
    // Derived fixtures override this to start the race with other options.
    virtual ServerOptions race_options() { return {}; }
    // Flattens every gate report a peer received into its crossings, and checks that each report
    // is for the current race.
    std::vector<GateCrossing> crossings_sent(const Peer& p) {
        std::vector<GateCrossing> out;
        for (const Message& m : messages_of(p, MSG_GATE_REPORT)) {
            GateReport g;
            EXPECT_TRUE(parse_gate_report(m.payload.data(), int(m.payload.size()), g));
            EXPECT_EQ(g.race, s.race.number);
            out.insert(out.end(), g.crossings.begin(), g.crossings.end());
        }
        return out;
    }
    Peer a, b;
};

TEST_F(Racing, GateReportsAreCheckedAndTheGoodOnesRelayed) {
    int tic = s.race.tic;
    // The cases are sent in order and each depends on those before it. A repeat of gate 0, then
    // gate 1 with a wrong race, a tic before gate 0's and a tic ten seconds ahead, are all
    // refused. Gate 2 is taken though gate 1 was skipped. Position 9 lies past three laps, and
    // NET_NO_TIC is taken.
    const struct {
        const char* what;
        uint32_t race, gate, tic;
        bool taken;
    } cases[] = {
        {"the first gate", 1, 0, uint32_t(tic - 10), true},
        {"the same gate again", 1, 0, uint32_t(tic - 9), false},
        {"another race", 2, 1, uint32_t(tic - 8), false},
        {"an earlier tic than the last crossing", 1, 1, uint32_t(tic - 20), false},
        {"a tic far ahead of the server", 1, 1, uint32_t(tic + 10 * 128), false},
        {"a skipped gate, then gate 2", 1, 2, uint32_t(tic - 5), true},
        {"beyond three laps", 1, 9, uint32_t(tic - 4), false},
        {"no tic recorded", 1, 3, NET_NO_TIC, true},
    };
    std::vector<GateCrossing> expected;
    for (const auto& c : cases) {
        gate(a, c.race, c.gate, c.tic);
        if (c.taken) expected.push_back({a.slot, c.gate, c.tic});
        // 50 ms between reports lets each one be relayed before the next arrives.
        run(0.05, {&a, &b});
    }
    std::vector<GateCrossing> got = crossings_sent(b);
    ASSERT_EQ(got.size(), expected.size()) << all_lines();
    for (size_t k = 0; k < got.size(); k++) {
        EXPECT_EQ(got[k].slot, expected[k].slot) << k;
        EXPECT_EQ(got[k].gate, expected[k].gate) << k;
        EXPECT_EQ(got[k].tic, expected[k].tic) << k;
    }
    EXPECT_EQ(crossings_sent(a).size(), expected.size());  // the sender too
    EXPECT_TRUE(printed(string_printf("gate %u: 0 at %d", a.slot, tic - 10))) << all_lines();
    // A crossing with no tic is logged as -1.
    EXPECT_TRUE(printed(string_printf("gate %u: 3 at -1", a.slot))) << all_lines();
}

TEST_F(Racing, AWatchersReportIsNotTaken) {
    Peer w = peer();
    join(w, "Wes");
    load(w);
    // The watcher's report is well formed and names the current race; it is refused because a
    // watcher has no place.
    gate(w, 1, 0, uint32_t(s.race.tic - 1));
    run(0.1, {&a, &b, &w});
    EXPECT_TRUE(crossings_sent(a).empty());
}

TEST_F(Racing, FinishingRidersGiveFinalResultsThenARestart) {
    // Three laps (positions 0..8), Ann a tic ahead of Bob at every gate.
    int tic = s.race.tic;
    for (uint32_t p = 0; p < 9; p++) {
        // The race must still be running before each pair of reports, so it ends only with the
        // last position.
        EXPECT_EQ(s.race.phase, RACE_RUNNING) << p;
        gate(a, 1, p, uint32_t(tic + 1 + 2 * int(p)));
        gate(b, 1, p, uint32_t(tic + 2 + 2 * int(p)));
        run(0.02, {&a, &b});
    }
    ASSERT_TRUE(printed("results 1: final")) << all_lines();
    // a's last crossing, at position 8, is tic + 1 + 16 and b's is one tic later; these are their
    // times in the results.
    EXPECT_TRUE(printed(string_printf("results 1: 1 slot %u gates 9 time %d", a.slot, tic + 17))) << all_lines();
    EXPECT_TRUE(printed(string_printf("results 1: 2 slot %u gates 9 time %d", b.slot, tic + 18))) << all_lines();
    // After the intermission (20 s) both are told of race 2 until they answer.
    run(19.5, {&a, &b});
    EXPECT_TRUE(of_type(a.got, DG_RESTART).empty());
    run(1.5, {&a, &b});
    std::vector<Bytes> restarts = of_type(a.got, DG_RESTART);
    ASSERT_GE(restarts.size(), 2u);  // repeated: no restart_ack yet
    uint32_t race = 0;
    ASSERT_TRUE(parse_restart(restarts.back().data(), int(restarts.back().size()), race));
    EXPECT_EQ(race, 2u);
    EXPECT_TRUE(printed("restart 2")) << all_lines();
    // Acknowledging race 2 stops the restart datagrams. a.got is cleared after the step, so only a
    // restart sent later would show.
    send(a, encode_client_race(DG_RESTART_ACK, {a.header(), 2}));
    send(b, encode_client_race(DG_RESTART_ACK, {b.header(), 2}));
    step();
    a.got.clear();
    run(0.6, {&a, &b});
    EXPECT_TRUE(of_type(a.got, DG_RESTART).empty());
    Loaded l = load(a);
    EXPECT_EQ(l.track.race, 2u);
    // In race 2 both are riders again, so a gets a place.
    EXPECT_NE(l.place, uint32_t(NO_SLOT));
}

// Bob stops after two gates but stays connected: once Ann has finished he
// has the finish window (20 s here) and then the results are final without him.
class FinishWindow : public Racing {
protected:
    ServerOptions race_options() override {
        ServerOptions o;
        o.finish_window = 20;
        return o;
    }
};

TEST_F(FinishWindow, AnUnfinishedRiderHoldsTheResultsOnlyUntilItCloses) {
    int tic = s.race.tic;
    for (uint32_t p = 0; p < 9; p++) {
        gate(a, 1, p, uint32_t(tic + 1 + 2 * int(p)));
        if (p < 2) gate(b, 1, p, uint32_t(tic + 2 + 2 * int(p)));
        run(0.02, {&a, &b});
    }
    // Both riders keep sending states every 0.25 s so neither times out while the window runs. b
    // sends states but no more gates.
    auto ride = [this](double seconds) {
        for (double t = 0; t < seconds; t += 0.25) {
            send_state(a, 1, uint32_t(s.race.tic), 1);
            send_state(b, 1, uint32_t(s.race.tic), 2);
            step(0.25);
        }
    };
    ride(19.5);
    EXPECT_FALSE(printed("results 1: final")) << all_lines();
    // The window opens at the first finish and is logged with its length.
    EXPECT_TRUE(printed(string_printf("first finish 1: slot %u; the others have 20 s", a.slot))) << all_lines();
    ride(1);
    ASSERT_TRUE(printed("results 1: final")) << all_lines();
    EXPECT_TRUE(printed(string_printf("results 1: 1 slot %u gates 9 time %d", a.slot, tic + 17))) << all_lines();
    // b is ranked by the two gates he passed, with the tic of his last one, tic + 4, as his time.
    EXPECT_TRUE(printed(string_printf("results 1: 2 slot %u gates 2 time %d", b.slot, tic + 4))) << all_lines();
}

TEST_F(Racing, ARestartComesWhenOverHalfTheRidersAskForIt) {
    Peer c = peer();
    join(c, "Cid");  // late: watches, has no vote
    load(c);
    send(c, encode_client_race(DG_RESTART_REQUEST, {c.header(), 1}));
    send(a, encode_client_race(DG_RESTART_REQUEST, {a.header(), 1}));
    run(0.1, {&a, &b, &c});
    EXPECT_TRUE(of_type(b.got, DG_RESTART).empty()) << "one of two riders is not over half";
    send(b, encode_client_race(DG_RESTART_REQUEST, {b.header(), 1}));
    run(0.1, {&a, &b, &c});
    // The third request makes two of two riders. All three are told of the restart, the watcher
    // too.
    for (Peer* p : {&a, &b, &c}) EXPECT_FALSE(of_type(p->got, DG_RESTART).empty());
    EXPECT_TRUE(printed("restart 2")) << all_lines();
}

TEST_F(Racing, ARiderWhoGoesQuietIsDroppedAndHisSlotNotReusedThisRace) {
    // Bob goes quiet; Ann keeps sending states.
    uint32_t gone = b.slot;
    bool kept_alive = false;
    // 31 s in steps of 0.25 s outlasts the timeout. Only a sends states; b's datagrams are read
    // straight from its socket so that nothing is acknowledged.
    for (double t = 0; t < 31; t += 0.25) {
        send_state(a, 1, uint32_t(s.race.tic), 1);
        step(0.25);
        take(a);
        std::vector<Bytes> got;
        uint8_t buf[2048];
        int n;
        NetAddress from;
        std::string error;
        while (b.t.receive(buf, NET_MAX_DATAGRAM, n, from, error) == RECEIVED) {
            ServerReliableDatagram r;
            if (buf[0] == DG_RELIABLE && parse_server_reliable(buf, n, r) && r.message == MSG_KEEPALIVE)
                kept_alive = true;  // never answered
        }
    }
    // The server tried b with keepalives before dropping him.
    EXPECT_TRUE(kept_alive);
    EXPECT_TRUE(printed(string_printf("leave %u: timeout", gone))) << all_lines();
    EXPECT_FALSE(printed(string_printf("leave %u: timeout", a.slot)));
    Peer c = peer();
    join(c, "Cid");
    // A newcomer gets a different slot while this race lasts.
    EXPECT_NE(c.slot, gone);
    // Its slot is out of the state datagrams (no more news from it).
    EXPECT_EQ(s.clients[gone].phase, PHASE_FREE);
}

// ---------------------------------------------------------------------------
// Relays.

TEST_F(Racing, ChatGoesToEveryoneAsNameAndTextAtMostOnceASecondWithBurstsOf5) {
    // The control character must reach the others as '?', and the text is prefixed with the
    // sender's name.
    send_reliable(a, MSG_CHAT, std::string("hi\x01there"));
    run(0.2, {&a, &b});
    ASSERT_EQ(messages_of(b, MSG_CHAT).size(), 1u);
    EXPECT_EQ(messages_of(b, MSG_CHAT)[0].text(), "Ann: hi?there");
    EXPECT_EQ(messages_of(a, MSG_CHAT).size(), 1u);  // the sender too
    EXPECT_TRUE(printed(string_printf("chat %u: Ann: hi?there", a.slot))) << all_lines();
    // Of these eight lines only four pass, since the first chat used one of the burst of five.
    for (int k = 0; k < 8; k++) send_reliable(a, MSG_CHAT, "line " + std::to_string(k));
    run(0.2, {&a, &b});
    // The burst had 4 left after the first line.
    EXPECT_EQ(messages_of(b, MSG_CHAT).size(), 5u);
    // After a second one token has come back, so the next line passes.
    run(1.0, {&a, &b});
    send_reliable(a, MSG_CHAT, "later");
    run(0.2, {&a, &b});
    ASSERT_EQ(messages_of(b, MSG_CHAT).size(), 6u);
    EXPECT_EQ(messages_of(b, MSG_CHAT).back().text(), "Ann: later");
}

TEST_F(Racing, ChatScriptAndOrderOneOrderForAll) {
    send_reliable(a, MSG_CHAT, "one");
    send_reliable(b, MSG_SCRIPT_MESSAGE, format_script_message(1, "lights"));
    send_reliable(b, MSG_SCRIPT_MESSAGE, format_script_message(7, "another race"));
    send_reliable(b, MSG_CHAT, "two");
    run(0.3, {&a, &b});
    // Both peers must see chat and script messages in one shared order, the order the server took
    // them. The script message made with 7 and "another race" is not relayed.
    auto sequence = [](const Peer& p) {
        std::vector<std::string> out;
        for (const Message& m : p.messages)
            if (m.type == MSG_CHAT || m.type == MSG_SCRIPT_MESSAGE) out.push_back(m.text());
        return out;
    };
    std::vector<std::string> expected = {"Ann: one", "1 lights", "Bob: two"};
    EXPECT_EQ(sequence(a), expected);
    EXPECT_EQ(sequence(b), expected);
}

// A packet of three points as a bike's wheel makes it.
Bytes erosion_packet(float extent) {
    // Three points one unit apart in x, encoded against the given extent, make the packet bytes as
    // a client would send them.
    WheelErosion wheel;
    wheel.point_count = 3;
    for (int k = 0; k < 3; k++) wheel.points[size_t(k)] = {100.0f + float(k), 200.0f, 0.5f, -0.25f, 4};
    uint8_t out[ERODE_PACKET_MAX_BYTES];
    int n = encode_erosion_packet(wheel, extent, out);
    return Bytes(out, out + n);
}

TEST_F(Racing, ErosionOfTheRaceIsRelayedWhenItDecodesAtMost64ASecond) {
    Bytes packet = erosion_packet(s.track.extent);
    ASSERT_GE(packet.size(), 17u);
    Bytes spoiled = packet;
    spoiled[0] ^= 0x40;  // another packet version
    // Of the three messages only the first is relayed: the second names race 2 and the third fails
    // to decode.
    send_reliable(a, MSG_EROSION, encode_erosion_message(1, packet.data(), int(packet.size())));
    send_reliable(a, MSG_EROSION, encode_erosion_message(2, packet.data(), int(packet.size())));
    send_reliable(a, MSG_EROSION, encode_erosion_message(1, spoiled.data(), int(spoiled.size())));
    run(0.3, {&a, &b});
    for (Peer* p : {&a, &b}) {
        std::vector<Message> got = messages_of(*p, MSG_EROSION);
        ASSERT_EQ(got.size(), 1u);
        uint32_t race = 0;
        const uint8_t* bytes = nullptr;
        int n = 0;
        ASSERT_TRUE(parse_erosion_message(got[0].payload.data(), int(got[0].payload.size()), race, bytes, n));
        EXPECT_EQ(race, 1u);
        EXPECT_EQ(Bytes(bytes, bytes + n), packet);
    }
    // A flood: the bucket (64, refilled at 64 a second) lets 64 through at once.
    step(2.0);
    for (int k = 0; k < 100; k++)
        send_reliable(b, MSG_EROSION, encode_erosion_message(1, packet.data(), int(packet.size())));
    step();
    for (int k = 0; k < 300; k++) {
        step(0.001);
        take(a);
        take(b);
    }
    // The one relayed earlier plus the 64 from the flood.
    EXPECT_EQ(messages_of(a, MSG_EROSION).size(), 1u + 64u);
}

TEST_F(Racing, SendfileIsDeniedWithoutAFolderAndOtherCommandsIgnored) {
    // Without --accept-files a sendfile is answered with senddenied, even after leading spaces.
    // namefile, like any other command, gets no answer.
    send_reliable(a, MSG_COMMAND, "namefile x");
    send_reliable(a, MSG_COMMAND, "  sendfile");
    run(0.2, {&a, &b});
    std::vector<Message> commands = messages_of(a, MSG_COMMAND);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].text(), "senddenied");
}

TEST_F(Racing, ARiderInfoIsKeptForTheNextRace) {
    // A rider info sent mid-race is logged at once but reaches the others only in the next race's
    // bike_info.
    send_reliable(a, MSG_RIDER_INFO, "kx125\n12\nAnnie");
    run(0.1, {&a, &b});
    EXPECT_TRUE(printed(string_printf("rider %u: 12 'Annie' kx125", a.slot))) << all_lines();
    // Race 2: Bob's bike_info for Ann carries the new description.
    for (Peer* p : {&a, &b}) send(*p, encode_client_race(DG_RESTART_REQUEST, {p->header(), 1}));
    run(0.1, {&a, &b});
    for (Peer* p : {&a, &b}) send(*p, encode_client_race(DG_RESTART_ACK, {p->header(), 2}));
    b.got.clear();
    load(b);
    bool found = false;
    for (const Bytes& d : of_type(b.got, DG_BIKE_INFO)) {
        RiderInfoDatagram r;
        ASSERT_TRUE(parse_rider_info(d.data(), int(d.size()), r));
        if (r.race == 2 && r.slot == a.slot) {
            RiderDescription desc;
            // The description is read as the client reads one, into its name and number.
            read_description(reinterpret_cast<const uint8_t*>(r.description.data()), int(r.description.size()), desc);
            EXPECT_EQ(desc.name, "Annie");
            EXPECT_EQ(desc.number, "12");
            found = true;
        }
    }
    EXPECT_TRUE(found);
}

class RacingWithOptions : public Racing {
protected:
    ServerOptions race_options() override {
        // Each option here is one the server sends as a command at the start: no_arcade, an
        // off-course bias of 4, knockout delays of 5 and then 7 for the rest, and an erosion rate
        // of 2048.
        ServerOptions o;
        o.no_arcade = true;
        o.erode_rate = 2048;
        o.knockout_given = true;
        o.knockout.fill(7);
        o.knockout[0] = 5;
        o.off_course_bias_given = true;
        o.off_course_bias = 4;
        return o;
    }
};

TEST_F(RacingWithOptions, TheOptionsCommandsComeAtEachStart) {
    Peer c = peer();
    join(c, "Cid");
    load(c);
    run(0.3, {&a, &b, &c});
    std::vector<Message> commands = messages_of(c, MSG_COMMAND);
    // A client loading after the start still gets all four commands, in a fixed order: no_arcade,
    // bias, knockout, erode.
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[0].text(), "no_arcade");
    // Each as the client reads it.
    ServerCommand bias = parse_server_command(commands[1].payload.data(), int(commands[1].payload.size()));
    EXPECT_EQ(bias.kind, CMD_OFF_COURSE_BIAS);
    EXPECT_FLOAT_EQ(bias.value, 4.0f);
    ServerCommand knock = parse_server_command(commands[2].payload.data(), int(commands[2].payload.size()));
    ASSERT_EQ(knock.kind, CMD_KNOCKOUT);
    EXPECT_EQ(knock.delays[0], 5);
    EXPECT_EQ(knock.delays[15], 7);
    EXPECT_EQ(commands[3].text(), "erode 1 2048");
}

// ---------------------------------------------------------------------------
// Files clients send (--accept-files) and the results file (--results).

class AcceptingFiles : public Racing {
protected:
    void SetUp() override {
        // The folder is made before Racing::SetUp because start reads race_options, which names
        // it.
        folder = std::filesystem::temp_directory_path() / ("server_files_" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        Racing::SetUp();
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    ServerOptions race_options() override {
        ServerOptions o;
        o.accept_files = folder.string();
        o.results = (folder / "results.txt").string();
        return o;
    }
    void command(Peer& p, const std::string& text) { send_reliable(p, MSG_COMMAND, text); }
    // A part is a sendpart command with the bytes after the '-' as its payload.
    void part(Peer& p, const std::string& bytes) { command(p, "sendpart -" + bytes); }
    std::vector<std::string> commands_to(const Peer& p) {
        std::vector<std::string> out;
        for (const Message& m : messages_of(p, MSG_COMMAND)) out.push_back(m.text());
        return out;
    }
    // Every file in the folder but the results file, by name.
    std::map<std::string, std::string> files() {
        std::map<std::string, std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(folder)) {
            std::ifstream in(e.path(), std::ios::binary);
            out[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
        }
        return out;
    }
    std::filesystem::path folder;
};

TEST_F(AcceptingFiles, AFileArrivesByteForByteUnderItsName) {
    std::string bytes;
    // k times 7 mod 256 runs through all 256 values, since 7 and 256 share no factor; 700 bytes go
    // round more than twice.
    for (int k = 0; k < 700; k++) bytes += char(k * 7 % 256);  // every byte value, NULs too
    command(a, "sendfile");
    // Sent in parts of 256 bytes, the last one 188.
    for (size_t at = 0; at < bytes.size(); at += 256) part(a, bytes.substr(at, 256));
    command(a, "namefile lap_1.rec");
    run(0.5, {&a, &b});
    // sendready answers the sendfile; namefile gets no command back.
    EXPECT_EQ(commands_to(a), std::vector<std::string>{"sendready"});
    EXPECT_EQ(files(), (std::map<std::string, std::string>{{"lap_1.rec", bytes}}));
    EXPECT_TRUE(printed(string_printf("file %u: lap_1.rec 700 bytes", a.slot))) << all_lines();
    // An empty file is a file too.
    command(b, "sendfile");
    command(b, "namefile empty");
    run(0.5, {&a, &b});
    EXPECT_EQ(files()["empty"], "");
    EXPECT_TRUE(printed(string_printf("file %u: empty 0 bytes", b.slot))) << all_lines();
}

TEST_F(AcceptingFiles, NoFileIsReplacedNorWrittenOutsideTheFolder) {
    std::ofstream(folder / "taken") << "first";
    // The names are an existing name, a path out of the folder, a subfolder, the two dot entries,
    // an empty name, and names with a space or a semicolon. None may leave a file, and only two of
    // the refusals are checked in the log.
    const char* names[] = {"taken", "../escape", "a/b", "..", ".", "", "sp ace", "semi;colon"};
    for (const char* name : names) {
        command(a, "sendfile");
        part(a, "second");
        command(a, std::string("namefile ") + name);
        run(0.2, {&a, &b});
    }
    EXPECT_EQ(files(), (std::map<std::string, std::string>{{"taken", "first"}}));  // no temporary file left either
    // The escape attempt is checked in the folder's parent.
    EXPECT_FALSE(std::filesystem::exists(folder.parent_path() / "escape"));
    EXPECT_TRUE(printed(string_printf("file %u: refused, taken exists", a.slot))) << all_lines();
    EXPECT_TRUE(printed(string_printf("file %u: refused, bad name '../escape'", a.slot))) << all_lines();
}

TEST_F(AcceptingFiles, PartsWithoutSendfileAndPartsBeyond4MiBAreRefused) {
    // A part and a namefile with no sendfile before them write nothing and get no answer.
    part(a, "stray");
    command(a, "namefile stray");
    run(0.3, {&a, &b});
    EXPECT_TRUE(files().empty());
    EXPECT_TRUE(commands_to(a).empty());
    // 4 MiB is the most: the part that would pass it ends the transfer.
    command(a, "sendfile");
    run(0.1, {&a, &b});
    // Each block fits a reliable payload with room left for the command text. The loop stops at
    // the largest total not over INCOMING_FILE_MAX and takes a short step after each part so the
    // server keeps up.
    std::string block(NET_RELIABLE_MAX_PAYLOAD - 10, 'x');
    uint64_t sent = 0;
    while (sent + block.size() <= INCOMING_FILE_MAX) {
        part(a, block);
        sent += block.size();
        step(0.0002);
        take(a);
    }
    run(0.5, {&a, &b});
    EXPECT_EQ(commands_to(a), std::vector<std::string>{"sendready"});
    // One more block would pass the limit, so the transfer ends with senddenied and its partial
    // file is removed.
    part(a, block);
    command(a, "namefile big");
    run(0.5, {&a, &b});
    EXPECT_EQ(commands_to(a), (std::vector<std::string>{"sendready", "senddenied"}));
    EXPECT_TRUE(files().empty()) << "the temporary file goes too";
    EXPECT_TRUE(printed(string_printf("file %u: refused, over 4194304 bytes", a.slot))) << all_lines();
}

TEST_F(AcceptingFiles, ALeavingClientsUnfinishedFileIsRemoved) {
    command(a, "sendfile");
    part(a, "half");
    run(0.2, {&a, &b});
    // After one part the partial file already exists in the folder.
    EXPECT_EQ(files().size(), 1u);
    // A disconnect removes the partial file within the same step.
    send(a, encode_client_race(DG_DISCONNECT, {a.header(), 0}));
    step();
    EXPECT_TRUE(files().empty());
}

// Final results land in the --results file as the game writes its own:
// CR LF lines, the header, a row for each finished rider.
TEST_F(AcceptingFiles, FinalResultsAreWrittenToTheResultsFile) {
    // Three laps (positions 0..8): Ann a gate each second after the gate
    // drop, Bob half a second behind her.
    int drop = s.race.gate_drop_tic;
    for (uint32_t p = 0; p < 9; p++) {
        // Each gate comes 1.1 s after the last, so the server's clock stays ahead of the tic
        // reported. a's crossings are at drop + 128 × (p + 1), one per second, and b's are 64
        // tics, half a second, later.
        run(1.1, {&a, &b});
        gate(a, 1, p, uint32_t(drop + 128 * int(p + 1)));
        gate(b, 1, p, uint32_t(drop + 128 * int(p + 1) + 64));
    }
    run(0.1, {&a, &b});
    ASSERT_TRUE(printed("results 1: final")) << all_lines();
    std::ifstream in(folder / "results.txt", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The file opens with the header line: time 0.00 and three laps.
    EXPECT_EQ(text.rfind("Time=0.00|Laps=3|Track=|Date=", 0), 0u) << text;
    EXPECT_NE(text.find("\r\n No. |         Bike | Laps | Total Time | BLap |  Best Time\r\n"), std::string::npos)
        << text;
    // Ann: 9 s, best lap 3 s (laps 2 and 3 alike, lap 2 counts); Bob 9.5 s.
    EXPECT_NE(text.find("\r\n   7 | yz250f(2017) |    3 |   0:09.000 |    2 |   0:03.000\r\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\r\n   7 | yz250f(2017) |    3 |   0:09.500 |"), std::string::npos) << text;
    EXPECT_TRUE(printed("results 1: written to " + (folder / "results.txt").string())) << all_lines();
}

// ---------------------------------------------------------------------------
// The status line.

TEST_F(Racing, TheStatusLineGivesTheTicClientsRidersAndRatesOverItsWindow) {
    // The first call at 0 opens the window. The second gives the rates over the 2 s since, in KB
    // of 1024 bytes a second.
    StatusWindow window;
    server_status(s, window, 0);
    uint64_t in = s.figures.bytes_in, out = s.figures.bytes_out;
    run(2.0, {&a, &b});
    double kb_in = double(s.figures.bytes_in - in) / 1024 / 2.0, kb_out = double(s.figures.bytes_out - out) / 1024 / 2.0;
    std::string line = server_status(s, window, 9812);
    EXPECT_EQ(line, string_printf("status: tic %d, clients 2, riders 2, in %.1f KB/s, out %.1f KB/s, dropped %llu, "
                                  "rss 9812 KB",
                                  s.race.tic, kb_in, kb_out, (unsigned long long)s.figures.dropped));
    EXPECT_GT(kb_out, 0.0);
}

// ---------------------------------------------------------------------------
// The reliable queue.

TEST_F(Racing, AClientThatNeverAcknowledgesHasABoundedQueue) {
    // Bob stops reading: chat from Ann piles up in his queue.
    for (int k = 0; k < 3000; k++) {
        s.clients[size_t(a.slot)].chat = RateLimit{};  // lift the chat limit for this test
        send_reliable(a, MSG_CHAT, "x");
        step(0.0001);
        take(a);
    }
    // A second passes with b still not reading, so nothing in his queue is acknowledged.
    step(1.0);
    // The queue stops at SERVER_QUEUE_MESSAGES, and the message it drops is logged.
    EXPECT_LE(s.clients[size_t(b.slot)].out.queue.size(), SERVER_QUEUE_MESSAGES);
    EXPECT_TRUE(printed(string_printf("queue %u: full, message dropped", b.slot))) << all_lines();
}

}  // namespace
