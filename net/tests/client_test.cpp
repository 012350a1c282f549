// The client's connection against a server the test plays itself: datagrams
// encoded with the protocol's functions travel through an in-memory network,
// and the game's side is a host record that writes down every call.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "files/files.h"
#include "net/net.h"

namespace {

// Set by the fixture for the length of each test and cleared in TearDown, so console lines printed
// outside a test are dropped instead of landing in a vector that no longer exists.
std::vector<std::string>* g_messages = nullptr;
// Console sink: copies each printed line into the running test's list, where said() and the count
// checks look for exact texts, with the trailing newline wherever the client prints one.
void capture(const char* text) {
    if (g_messages) g_messages->push_back(text);
}

// The server of every test, also registered as "racehost" in SetUp. Its port equals
// NET_DEFAULT_PORT, so an address text without a port reaches it.
const NetAddress SERVER{0x7F000002u, 19800};

// Raw bytes with no trailing NUL, as the wire carries a text to the end of its datagram.
Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// What the game was asked to do.
struct Calls {
    // Returned by host.local_tic. Tests set it directly to move the game's clock, and
    // set_local_tic overwrites it too.
    int local_tic = 0;
    // Every tic the client imposed, in order. The tests expect only the first race status after
    // the handshake to add one.
    std::vector<int> set_tics;
    // Returned by find_track for any name asked.
    std::string folder = "tracks/veviredoze";  // "": the track is not installed
    std::vector<std::string> looked_up;
    std::vector<NetRaceStart> starts;
    // The digest start_race reports as loaded. SetUp makes it equal to the track_info digest;
    // flipping one bit makes the client refuse the track.
    Digest160 loaded{};
    int histories_cleared = 0;
    // remote lists the slots whose states takes_states accepts, and bikes the slots has_bike
    // reports. Both start empty, so states and crossings are refused until a test fills them.
    std::set<int> remote, bikes;
    std::vector<std::pair<int, int>> states;  // slot, tic
    // Returned by gates_crossed and gate_tic for any slot. A change of the count is what makes the
    // client send a gate report.
    int gates = 0, gate_tic = -1;
    std::vector<std::array<int, 3>> crossings;
    int crossings_changed = 0;
    std::vector<std::pair<int, std::string>> events;
    std::vector<std::string> erosion, scripts;
    int arcade_disabled = 0;
    std::array<int, CRASH_DELAY_COUNT> delays{};
    // Holds -1 until the first set_erode_rate call; the setter hands back the value it replaced.
    int erode_rate = -1;
    // While choosing is true the rider-info message waits. description_changed is cleared by
    // take_description_changed when read.
    bool description_changed = false, choosing = false;
};

// Builds the host callbacks over `k`, captured by reference. `k` must outlive the returned
// NetHost, which holds because the fixture keeps both as members.
NetHost make_host(Calls& k) {
    NetHost h;
    h.local_tic = [&k] { return k.local_tic; };
    h.set_local_tic = [&k](int tic) {
        k.set_tics.push_back(tic);
        k.local_tic = tic;
    };
    h.find_track = [&k](const std::string& name) {
        k.looked_up.push_back(name);
        return k.folder;
    };
    // Records the start and copies k.loaded into the out digest. It always returns true, so a
    // refused track can come only from the digest comparison.
    h.start_race = [&k](const NetRaceStart& r, Digest160& d) {
        k.starts.push_back(r);
        d = k.loaded;
        return true;
    };
    h.clear_histories = [&k] { k.histories_cleared++; };
    h.takes_states = [&k](int slot) { return k.remote.count(slot) > 0; };
    h.add_state = [&k](int slot, const uint8_t*, int tic) { k.states.push_back({slot, tic}); };
    h.has_bike = [&k](int slot) { return k.bikes.count(slot) > 0; };
    // Marks the first state byte with 0xAB, so a test can see that the game's bytes reach the
    // state datagram.
    h.own_state = [](int, uint8_t* state) { state[0] = 0xAB; };
    h.gates_crossed = [&k](int) { return k.gates; };
    h.gate_tic = [&k](int, int) { return k.gate_tic; };
    h.set_crossing = [&k](int slot, int gate, int tic) { k.crossings.push_back({slot, gate, tic}); };
    h.crossings_changed = [&k] { k.crossings_changed++; };
    h.apply_erosion = [&k](const uint8_t* p, int n) { k.erosion.emplace_back(reinterpret_cast<const char*>(p), size_t(n)); };
    h.record_event = [&k](int kind, const void* b, int n) {
        k.events.push_back({kind, std::string(static_cast<const char*>(b), size_t(n))});
    };
    h.script_message = [&k](const std::string& m) { k.scripts.push_back(m); };
    h.disable_arcade = [&k] { k.arcade_disabled++; };
    h.set_crash_delays = [&k](const std::array<int, CRASH_DELAY_COUNT>& d) { k.delays = d; };
    // Returns the previous rate, so the caller can tell whether the value changed.
    h.set_erode_rate = [&k](int rate) {
        int old = k.erode_rate;
        k.erode_rate = rate;
        return old;
    };
    // A fixed description with empty graphics. Its full form is "crf250||||\n7\nRider" (18 bytes)
    // and its short form "crf250\n7\nRider" (14 bytes); the tests check both.
    h.description = [] {
        RiderDescription d;
        d.bike = "crf250";
        d.number = "7";
        d.name = "Rider";
        return d;
    };
    // Reports a change once: reading clears the flag, so one change yields one rider-info message.
    h.take_description_changed = [&k] {
        bool was = k.description_changed;
        k.description_changed = false;
        return was;
    };
    h.choosing = [&k] { return k.choosing; };
    return h;
}

// The bytes 1..20, used both in track_info and as the loaded digest, so the tracks match unless a
// test alters one.
Digest160 some_digest() {
    Digest160 d{};
    for (int i = 0; i < 20; i++) d[size_t(i)] = uint8_t(i + 1);
    return d;
}

// Fixture: a client on an in-memory network, a fake server that sends encoded datagrams from its
// own transport, and a clock the tests advance step by step.
class Connection : public ::testing::Test {
protected:
    // One in-memory network shared by the client's sockets and every peer, so their datagrams
    // meet.
    std::shared_ptr<MemoryNetwork> net = std::make_shared<MemoryNetwork>();
    std::map<NetAddress, Transport> peers;  // the server and anyone else the test sends from
    NetClient c;
    Calls k;
    NetHost host;
    std::vector<std::string> messages;
    // Seconds. The clock is positive from the start, so a queued message whose resend time is 0 is
    // due at the first step.
    double now = 100;
    // Sequence of the next reliable message the fake server sends. Counting from 0 matches the
    // client's expected number, so each message is handled at once rather than kept.
    uint32_t server_sequence = 0;

    // The server's name and transport must exist, and the console sink must be installed, before
    // the client connects and prints.
    void SetUp() override {
        net->names["racehost"] = SERVER.ip;
        peer(SERVER);
        c.sockets = memory_sockets(net);
        host = make_host(k);
        k.loaded = some_digest();
        g_messages = &messages;
        set_console_sink(capture);
    }
    void TearDown() override {
        set_console_sink(nullptr);
        g_messages = nullptr;
    }

    // Opens a transport bound at `a` on first use and keeps it. Whatever the client sends to that
    // address waits in this peer's inbox until received() drains it.
    Transport& peer(const NetAddress& a) {
        auto it = peers.find(a);
        if (it != peers.end()) return it->second;
        Transport t;
        std::string error;
        EXPECT_TRUE(memory_sockets(net).open(a, t, error)) << error;
        return peers[a] = t;
    }
    // The default step of 1/128 s is one tic, the rate the tests rely on: one step after a status
    // at tic 1000, the estimated server tic is 1001.
    void step(double seconds = 1.0 / 128) {
        now += seconds;
        net_step(c, host, now);
    }
    // Puts the bytes in the client's inbox as sent from `from`; the client reads them only at its
    // next step.
    void send(const Bytes& b, const NetAddress& from = SERVER) {
        std::string error;
        ASSERT_TRUE(c.open);
        peer(from).send(b.data(), int(b.size()), c.socket.local, error);
    }
    void send_step(const Bytes& b, const NetAddress& from = SERVER) {
        send(b, from);
        step();
    }
    // Everything the client sent to `at` since the last call.
    std::vector<Bytes> received(const NetAddress& at = SERVER) {
        // The 2048-byte buffer is larger than the 1023-byte datagram cap, so nothing the client
        // sent is cut here.
        std::vector<Bytes> out;
        uint8_t buf[2048];
        int n = 0;
        NetAddress from;
        std::string error;
        while (peer(at).receive(buf, int(sizeof buf), n, from, error) == RECEIVED) out.emplace_back(buf, buf + n);
        return out;
    }
    std::vector<uint8_t> types_received() {
        std::vector<uint8_t> t;
        for (const Bytes& b : received()) t.push_back(b[0]);
        return t;
    }
    // The reliable messages the client sent, each acknowledged.
    std::vector<ClientReliableDatagram> reliable_received() {
        // Each acknowledgement matters: only the head of the client's queue is on the wire, so
        // without it the next message would never go out.
        std::vector<ClientReliableDatagram> out;
        for (const Bytes& b : received()) {
            ClientReliableDatagram d;
            if (b[0] != DG_RELIABLE || !parse_client_reliable(b.data(), int(b.size()), d)) continue;
            out.push_back(d);
            send(encode_server_reliable_ack(d.sequence));
        }
        return out;
    }
    void server_message(uint8_t type, const Bytes& payload) {
        // Each message takes the next server sequence number and is followed by one client step,
        // which reads and handles it.
        send_step(encode_server_reliable(ServerReliableDatagram{server_sequence++, type, payload}));
    }
    void command(const std::string& text) { server_message(MSG_COMMAND, text_bytes(text)); }
    bool said(const std::string& text) const {
        return std::find(messages.begin(), messages.end(), text) != messages.end();
    }

    void connect(const std::string& address = "racehost") {
        net_connect(c, address);
        step();
    }
    // Connection id 77 is checked later in the client's headers.
    void welcome(uint32_t slot = 4, uint32_t version = SERVER_PROTOCOL_VERSION) {
        send_step(encode_welcome(WelcomeDatagram{slot, 77, version}));
    }
    // The defaults are 3*60*128 = 23040 tics (3 minutes at 128 tics a second), 2 laps, and the
    // gate drop at tic 1792.
    static Bytes track_info(uint32_t race, uint32_t length = 3 * 60 * 128, uint32_t laps = 2, uint32_t drop = 1792) {
        TrackInfoDatagram d;
        d.race = race;
        d.race_length = length;
        d.laps = laps;
        d.gate_drop = drop;
        d.digest = some_digest();
        d.track = "veviredoze";
        return encode_track_info(d);
    }
    static Bytes bike_info(uint32_t race, uint32_t slot, const std::string& text = "kx125\n12\nAnna") {
        return encode_rider_info(DG_BIKE_INFO, RiderInfoDatagram{race, slot, text});
    }
    static Bytes start(uint32_t race, uint32_t local_slot) {
        return encode_rider_info(DG_START, RiderInfoDatagram{race, local_slot, "crf250\n7\nRider"});
    }
    static Bytes status(uint32_t race, uint32_t tic, uint32_t echoed = 0) {
        return encode_race_status(RaceStatusDatagram{race, tic, echoed});
    }
    // Runs the full handshake for race 5: own slot 4 from welcome, `local_slot` from start. It
    // then empties the peer's inbox and the console list, so a test sees only what follows.
    void to_racing(uint32_t local_slot = 4) {
        connect();
        welcome();
        send_step(track_info(5));
        send_step(bike_info(5, 2));
        send_step(start(5, local_slot));
        send_step(status(5, 1000));
        ASSERT_EQ(c.state, NET_RACING);
        received();
        messages.clear();
    }
};

TEST_F(Connection, AddressTextBecomesHostAndPort) {
    struct Case {
        const char* address;
        const char* host;
        uint16_t port;
    } cases[] = {{"host:abc", "host:abc", 19800}, {"host:20000", "host", 20000}, {"racehost", "racehost", 19800}};
    for (const Case& x : cases) {
        std::vector<std::string> asked;
        NetClient client;
        NetSockets s = memory_sockets(net);
        // Only open and resolve are replaced; the recording resolver shows exactly which host text
        // the client asked for.
        client.sockets.open = s.open;
        client.sockets.resolve = [&asked](const std::string& h, uint32_t& ip) {
            asked.push_back(h);
            ip = SERVER.ip;
            return true;
        };
        net_connect(client, x.address);
        net_step(client, host, now);
        ASSERT_EQ(asked, std::vector<std::string>{x.host}) << x.address;
        EXPECT_EQ(client.server, (NetAddress{SERVER.ip, x.port})) << x.address;
        net_disconnect(client);
    }
}

TEST_F(Connection, UnresolvableOrUnopenableGivesUp) {
    // "nowhere" is not among the network's names, so resolving fails. The client then clears its
    // address rather than retrying.
    connect("nowhere");
    EXPECT_TRUE(said("Can't resolve address\n"));
    EXPECT_FALSE(net_socket_open(c));
    EXPECT_TRUE(c.address.empty());

    // A failing open: the error text is ignored and the client prints its own message.
    c.sockets.open = [](const NetAddress&, Transport&, std::string& e) {
        e = "EMFILE";
        return false;
    };
    connect();
    EXPECT_TRUE(said("Can't create socket\n"));
    EXPECT_TRUE(c.address.empty());
    // Two seconds with no retry. net_may_tic being true shows the game is no longer held back by a
    // pending connection.
    step(2);  // no retry
    EXPECT_TRUE(net_may_tic(c));
}

// Contact, welcome, track, bikes, start and the first status: each state's
// datagram and message, and what reaches the game.
TEST_F(Connection, HandshakeReachesRacing) {
    connect();
    std::vector<Bytes> first = received();
    ASSERT_EQ(first.size(), 1u);
    ContactDatagram contact;
    ASSERT_TRUE(parse_contact(first[0].data(), int(first[0].size()), contact));
    // 43 is CLIENT_PROTOCOL_VERSION. The nonce must echo the client's own, since a redirect is
    // checked against it.
    EXPECT_EQ(contact.version, 43u);
    EXPECT_EQ(contact.nonce, c.nonce);
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(net_may_tic(c));

    // 0.5 s brings no resend of contact. By 1.1 s one resend has gone out, along with the first
    // console line.
    step(0.5);
    EXPECT_TRUE(received().empty());
    step(0.6);
    EXPECT_EQ(messages, std::vector<std::string>{"Contacting server\n"});
    EXPECT_EQ(types_received(), std::vector<uint8_t>{DG_CONTACT});

    welcome();
    EXPECT_EQ(c.state, NET_INTRODUCING);
    std::vector<Bytes> info = received();
    ASSERT_EQ(info.size(), 1u);
    ClientInfoDatagram ci;
    ASSERT_TRUE(parse_client_info(info[0].data(), int(info[0].size()), ci));
    EXPECT_EQ(ci.h.slot, 4u);
    EXPECT_EQ(ci.h.conn, 77u);
    EXPECT_EQ(ci.nonce, c.nonce);
    // The full description form, since the client_info room is large: four empty graphic fields
    // between the pipes.
    EXPECT_EQ(ci.description, "crf250||||\n7\nRider");

    send_step(track_info(5));
    EXPECT_EQ(c.state, NET_TRACK_KNOWN);
    EXPECT_EQ(k.looked_up, std::vector<std::string>{"veviredoze"});
    EXPECT_EQ(k.histories_cleared, 1);
    EXPECT_EQ(types_received(), std::vector<uint8_t>{DG_TRACK_ACK});

    send_step(bike_info(5, 2));
    EXPECT_EQ(c.state, NET_BIKES_ARRIVING);
    std::vector<Bytes> ack = received();
    ASSERT_EQ(ack.size(), 1u);
    BikeAckDatagram ba;
    ASSERT_TRUE(parse_bike_ack(ack[0].data(), int(ack[0].size()), ba));
    EXPECT_EQ(ba.last_bike, 2u);
    EXPECT_EQ(ba.race, 5u);

    send_step(start(5, 4));
    EXPECT_EQ(c.state, NET_TRACK_LOADED);
    ASSERT_EQ(k.starts.size(), 1u);
    const NetRaceStart& r = k.starts[0];
    EXPECT_EQ(r.track, "tracks/veviredoze");
    // 23040 tics is the default race length of track_info.
    EXPECT_EQ(r.race_length_tics, 23040);
    EXPECT_EQ(r.laps, 2);
    EXPECT_EQ(r.gate_drop_tic, 1792);
    EXPECT_EQ(r.local_slot, 4);
    EXPECT_EQ(r.own_slot, 4);
    // Slot 2 (from bike_info) carries the race number 5 as its start code, the local slot 4
    // carries 1, and every other slot 0.
    for (int s = 0; s < SLOT_COUNT; s++) EXPECT_EQ(r.start_list[size_t(s)], s == 2 ? 5 : s == 4 ? 1 : 0) << s;
    EXPECT_EQ(c.slots[2].description.name, "Anna");
    EXPECT_EQ(types_received(), std::vector<uint8_t>{DG_LOADED_ACK});

    // The game may not tic, and the estimate stays 0, until the first race status arrives.
    EXPECT_FALSE(net_may_tic(c));
    EXPECT_EQ(c.estimated_server_tic, 0u);
    send_step(status(5, 1000));
    EXPECT_EQ(c.state, NET_RACING);
    EXPECT_EQ(k.set_tics, std::vector<int>{1000});
    EXPECT_TRUE(net_may_tic(c));
    step();
    EXPECT_EQ(c.estimated_server_tic, 1001u);

    EXPECT_EQ(messages, (std::vector<std::string>{"Contacting server\n", "Sending client info\n",
                                                  "Sending track acknowledgment\n", "Sending bike acknowledgment 2\n",
                                                  "3 minutes + 2 laps"}));
}

TEST_F(Connection, RaceLengthShownOnEnteringRacing) {
    struct Case {
        uint32_t length, laps;
        const char* shown;
    } cases[] = {{0, 3, "3 laps"}, {23040, 0, "3 minutes"}, {30000, 1, "4 minutes + 1 laps"}};
    for (const Case& x : cases) {
        // A fresh client per case keeps the memory sockets, so the old peer transports still reach
        // it.
        NetClient fresh;
        fresh.sockets = c.sockets;
        c = std::move(fresh);
        connect();
        welcome();
        send_step(track_info(5, x.length, x.laps));
        send_step(start(5, 4));
        messages.clear();
        send_step(status(5, 50));
        EXPECT_TRUE(said(x.shown)) << x.shown;
        net_disconnect(c);
    }
}

// Guards of the datagram table: each datagram is dropped outside its states.
TEST_F(Connection, DatagramsOutsideTheirStatesAreIgnored) {
    connect();
    welcome(4);
    // A second welcome in the introducing state is dropped, so the own slot stays 4.
    welcome(9);  // in state 3
    EXPECT_EQ(c.own_slot, 4u);
    uint32_t nonce = c.nonce;
    // A redirect carrying the correct nonce is still refused once the client is past contacting.
    send_step(encode_redirect(RedirectDatagram{nonce, "elsewhere"}));
    EXPECT_EQ(c.address, "racehost");
    EXPECT_TRUE(c.open);

    send_step(track_info(5));
    send_step(start(5, 4));
    send_step(status(5, 1000));
    ASSERT_EQ(c.state, NET_RACING);
    send_step(track_info(7));  // not in state 3 or 14
    EXPECT_EQ(c.state, NET_RACING);
    // A restart is taken only for a race number above the current one, so 5 leaves the state
    // alone, while 7 moves to restarting with race 7.
    send_step(encode_restart(5));  // not above the current race
    EXPECT_EQ(c.state, NET_RACING);
    send_step(encode_restart(7));
    EXPECT_EQ(c.state, NET_RESTARTING);
    EXPECT_EQ(c.race, 7u);
    // While restarting, only the track_info of the announced race (7) is taken.
    send_step(track_info(8));
    EXPECT_EQ(c.state, NET_RESTARTING);
    send_step(track_info(7));
    EXPECT_EQ(c.state, NET_TRACK_KNOWN);
}

TEST_F(Connection, BikeInfoTakesOnlyRisingSlots) {
    connect();
    welcome();
    send_step(track_info(5));
    // Bike infos must arrive in rising slot order: 3 is taken, 2 (below 3) is dropped, 9 is taken.
    // The acknowledgement then names 9.
    for (uint32_t slot : {3u, 2u, 9u}) send_step(bike_info(5, slot));
    EXPECT_EQ(c.slots[3].start_code, 5);
    EXPECT_EQ(c.slots[2].start_code, 0);
    EXPECT_EQ(c.slots[9].start_code, 5);
    EXPECT_EQ(c.last_bike_ack, 9u);
    // Wire texts keep the description's limits.
    send_step(bike_info(5, 12, "kx125|@gear\n12345\n" + std::string(200, 'n')));
    // "12345" is cut to RIDER_NUMBER_CHARS (3), and the 200-character name to RIDER_NAME_CHARS
    // (63).
    EXPECT_EQ(c.slots[12].description.number, "123");
    EXPECT_EQ(c.slots[12].description.name.size(), 63u);
}

TEST_F(Connection, ServerVersionMustBeSix) {
    connect();
    received();
    // 43 is the client's own version, not SERVER_PROTOCOL_VERSION 6, so the welcome leads to
    // disconnecting.
    welcome(4, 43);
    EXPECT_TRUE(said("Server version does not match client version\n"));
    EXPECT_EQ(c.state, NET_DISCONNECTING);
    EXPECT_EQ(types_received(), std::vector<uint8_t>{DG_DISCONNECT});
    EXPECT_TRUE(said("Disconnecting\n"));
    // Only the server's disconnected answer closes the socket and clears the address.
    send_step(encode_disconnected());
    EXPECT_TRUE(said("Disconnected\n"));
    EXPECT_FALSE(net_socket_open(c));
    EXPECT_TRUE(c.address.empty());
}

TEST_F(Connection, MissingOrModifiedTrackEndsTheConnection) {
    // An empty folder from find_track means the track is not installed.
    k.folder = "";
    connect();
    welcome();
    send_step(track_info(5));
    EXPECT_TRUE(said("Can't find track 'veviredoze'\n"));
    EXPECT_EQ(c.state, NET_DISCONNECTING);

    net_disconnect(c);
    k.folder = "tracks/veviredoze";
    // One flipped bit makes the loaded digest differ from the one in track_info. The test expects
    // the mismatch to be found when start arrives, not at track_info.
    k.loaded[0] ^= 1;
    connect();
    welcome();
    send_step(track_info(5));
    send_step(start(5, 4));
    EXPECT_TRUE(said("Client track modified - does not match server's track (tracks/veviredoze)\n"));
    EXPECT_EQ(c.state, NET_DISCONNECTING);
}

TEST_F(Connection, ClockFollowsStatusAndStates) {
    to_racing();
    k.remote = {2, 3};
    k.local_tic = 1010;
    // The echoed tic 1000 is subtracted from the local tic 1010, giving the own lag 10.
    send_step(status(5, 1008, 1000));
    EXPECT_EQ(c.slots[4].lag, 10);
    EXPECT_EQ(c.latest_server_tic, 1008u);
    EXPECT_EQ(k.set_tics, std::vector<int>{1000});  // only the first sets the local clock

    ServerStateDatagram d;
    d.status = {5, 1100, 1004};
    auto rec = [](uint16_t slot, uint32_t tic, uint16_t lag) {
        StateRecord r;
        r.slot = slot;
        r.tic = tic;
        r.lag = lag;
        return r;
    };
    // Expected outcome: the second record of slot 2 (same tic, not newer) is skipped. Slot 3's tic
    // 101100 lies far beyond the server tic 1100 and is refused. Slot 200 lies outside the slots,
    // and slot 7 is not in k.remote. Only {2,1090} and {3,1095} reach the game.
    d.records = {rec(2, 1090, 12), rec(2, 1090, 13), rec(3, 1100 + 100000, 1), rec(3, 1095, 14), rec(200, 1095, 1),
                 rec(7, 1095, 1)};
    d.count = uint32_t(d.records.size());
    send_step(encode_server_state(d));
    EXPECT_EQ(k.states, (std::vector<std::pair<int, int>>{{2, 1090}, {3, 1095}}));
    EXPECT_EQ(c.slots[2].lag, 12);
    EXPECT_EQ(c.slots[3].last_state_tic, 1095u);
    // The new echo is 1004 and the local tic is still 1010, so the own lag becomes 6.
    EXPECT_EQ(c.slots[4].lag, 6);
    EXPECT_EQ(c.estimated_server_tic, 1100u);

    // An echo from the future can't make a negative lag; a tic beyond 2^30 is refused.
    send_step(status(5, 1101, 5000));
    EXPECT_EQ(c.slots[4].lag, 0);
    uint64_t refused = c.figures.refused;
    send_step(status(5, (1u << 30) + 1));
    EXPECT_EQ(c.figures.refused, refused + 1);
    EXPECT_LT(c.latest_server_tic, 1u << 30);

    // A state datagram cut short keeps what it read and says so.
    ServerStateDatagram cut = d;
    cut.status = {5, 1200, 0};
    cut.records = {rec(2, 1150, 1), rec(3, 1150, 1)};
    cut.count = 2;
    Bytes bytes = encode_server_state(cut);
    // Two records take 17 + 2*47 = 111 bytes. Cut to 106, they leave (106-17)/47 = 1 whole record,
    // so slot 2 is updated to 1150, slot 3 keeps 1095, and the cut datagram's server tic 1200 is
    // not taken.
    bytes.resize(bytes.size() - 5);
    send_step(bytes);
    EXPECT_TRUE(said("State packet too small"));
    EXPECT_EQ(c.slots[2].last_state_tic, 1150u);
    EXPECT_EQ(c.slots[3].last_state_tic, 1095u);
    EXPECT_LT(c.latest_server_tic, 1200u);
}

// Numbers from the server that would not fit the game's ints, and slots
// outside 0..159.
TEST_F(Connection, OutOfRangeNumbersAreRefused) {
    connect();
    // Slots 160 and 0xFFFFFFFF lie outside 0..159, so both welcomes are dropped and the client
    // keeps contacting.
    for (uint32_t slot : {160u, 0xFFFFFFFFu}) welcome(slot);
    EXPECT_EQ(c.state, NET_CONTACTING);
    welcome(4);
    // Each datagram has one field just beyond its limit: race length 2^29+1, 65536 laps, gate drop
    // 2^31. Each one is refused.
    for (const Bytes& b : {track_info(5, (1u << 29) + 1), track_info(5, 0, 65536), track_info(5, 0, 1, 0x80000000u)})
        send_step(b);
    EXPECT_EQ(c.state, NET_INTRODUCING);
    // The limits themselves are accepted: race length 2^29, 65535 laps, gate drop 2^29.
    send_step(track_info(5, 1u << 29, 65535, 1u << 29));
    EXPECT_EQ(c.state, NET_TRACK_KNOWN);
    send_step(bike_info(5, 200));
    send_step(bike_info(5, 0xFFFFFFFFu));
    EXPECT_EQ(c.state, NET_TRACK_KNOWN);
    EXPECT_EQ(c.last_bike_ack, uint32_t(NO_SLOT));
    // A local slot of 500 is out of range. The start still proceeds, with local_slot as NO_SLOT.
    send_step(start(5, 500));
    ASSERT_EQ(k.starts.size(), 1u);
    EXPECT_EQ(k.starts[0].local_slot, NO_SLOT);
    EXPECT_EQ(c.local_slot, uint32_t(NO_SLOT));
}

TEST_F(Connection, OnlyTheServerAddressCounts) {
    connect();
    // Right port from another address, then right address on another port. Both count as refused
    // and neither counts as a datagram in.
    send(encode_welcome(WelcomeDatagram{4, 77, 6}), NetAddress{0x7F000003u, 19800});
    send(encode_welcome(WelcomeDatagram{4, 77, 6}), NetAddress{SERVER.ip, 19801});
    step();
    EXPECT_EQ(c.state, NET_CONTACTING);
    EXPECT_EQ(c.figures.refused, 2u);
    EXPECT_EQ(c.figures.datagrams_in, 0u);
    welcome();
    EXPECT_EQ(c.state, NET_INTRODUCING);
    EXPECT_EQ(c.figures.datagrams_in, 1u);
}

TEST_F(Connection, NonceIsNotTheClock) {
    // The seconds bracketing the connect cover any nonce taken from the wall clock.
    uint32_t before = uint32_t(std::time(nullptr));
    connect();
    NetClient other;
    other.sockets = memory_sockets(net);
    net_connect(other, "racehost");
    net_step(other, host, now);
    uint32_t after = uint32_t(std::time(nullptr));
    EXPECT_NE(c.nonce, 0u);
    EXPECT_NE(c.nonce, other.nonce);
    // A redirect forged with the time as its nonce goes nowhere.
    for (uint32_t guess = before; guess <= after; guess++) send(encode_redirect(RedirectDatagram{guess, "evil"}));
    step();
    EXPECT_EQ(c.address, "racehost");
    net_disconnect(other);
}

TEST_F(Connection, RedirectsStopAfterFour) {
    std::vector<NetAddress> servers;
    for (int i = 0; i <= 5; i++) {
        NetAddress a{0x7F000010u + uint32_t(i), 19800};
        net->names["s" + std::to_string(i)] = a.ip;
        peer(a);
        servers.push_back(a);
    }
    connect("s0");
    // Each of four redirects comes from the server currently connected, which moves the client to
    // the next name. A step then resolves it and contacts the new server.
    for (int i = 0; i < 4; i++) {
        send_step(encode_redirect(RedirectDatagram{c.nonce, "s" + std::to_string(i + 1)}), servers[size_t(i)]);
        ASSERT_EQ(c.address, "s" + std::to_string(i + 1));
        step();  // connects there
        ASSERT_EQ(c.server, servers[size_t(i + 1)]);
    }
    // A fifth redirect in a row is refused and the client leaves instead.
    send_step(encode_redirect(RedirectDatagram{c.nonce, "s5"}), servers[4]);
    EXPECT_TRUE(said("Too many redirects"));
    EXPECT_EQ(c.address, "s4");
    EXPECT_EQ(c.state, NET_DISCONNECTING);

    // A connection that gets as far as state 3 may be redirected again.
    net_connect(c, "s0");
    step();
    for (int i = 0; i < 4; i++) {
        send_step(encode_redirect(RedirectDatagram{c.nonce, "s" + std::to_string(i + 1)}), servers[size_t(i)]);
        step();
    }
    send_step(encode_welcome(WelcomeDatagram{4, 77, 6}), servers[4]);
    ASSERT_EQ(c.state, NET_INTRODUCING);
    // The state is set back by hand to let one more redirect in. The count has restarted since the
    // connection reached introducing, so this redirect is taken.
    c.state = NET_CONTACTING;  // as a server that started over would see it
    send_step(encode_redirect(RedirectDatagram{c.nonce, "s5"}), servers[4]);
    EXPECT_EQ(c.address, "s5");
}

TEST_F(Connection, RedirectCommandLeavesAfterTenSeconds) {
    net->names["other"] = 0x7F000009u;
    peer(NetAddress{0x7F000009u, 20000});
    to_racing();
    // The whitespace around the address is trimmed before the address is shown and used.
    command("redirect   other:20000  ");
    EXPECT_TRUE(said("Redirecting to 'other:20000' in 10 seconds"));
    // After 9.9 s the client is still racing. At 10.1 s it is disconnecting, and it moves on only
    // once the server confirms with disconnected.
    step(9.9);
    EXPECT_EQ(c.state, NET_RACING);
    step(0.2);
    EXPECT_EQ(c.state, NET_DISCONNECTING);
    EXPECT_TRUE(said("Redirecting to 'other:20000'"));
    send_step(encode_disconnected());
    EXPECT_EQ(c.address, "other:20000");
    step();
    EXPECT_EQ(c.server, (NetAddress{0x7F000009u, 20000}));
    EXPECT_EQ(c.state, NET_CONTACTING);
}

TEST_F(Connection, ServerMessagesReachTheGame) {
    to_racing();
    k.bikes = {2, 3, 4};
    // The control byte 0x01 is shown as "?", both on the console and in the chat log.
    server_message(MSG_CHAT, text_bytes("hi\x01there"));
    EXPECT_TRUE(said("hi?there"));
    EXPECT_EQ(c.chat_log.back(), "hi?there");

    GateReport g;
    g.race = 5;
    // Only the crossings of slots 2 and 3 reach the game, with NET_NO_TIC arriving as tic -1. The
    // crossing with gate 70000, the own slot 4, slot 200 and slot 7 (no bike) are dropped.
    g.crossings = {{2, 5, 900}, {3, 70000, 10}, {4, 1, 1}, {200, 1, 1}, {7, 1, 1}, {3, 6, NET_NO_TIC}};
    server_message(MSG_GATE_REPORT, encode_gate_report(g));
    EXPECT_EQ(k.crossings, (std::vector<std::array<int, 3>>{{2, 5, 900}, {3, 6, -1}}));
    EXPECT_EQ(k.crossings_changed, 1);
    g.race = 4;
    // A report for race 4, not the current race 5, changes nothing.
    server_message(MSG_GATE_REPORT, encode_gate_report(g));
    EXPECT_EQ(k.crossings.size(), 2u);

    const uint8_t packet[] = {1, 2, 3};
    // Erosion for another race is not applied. The events below still record both messages.
    server_message(MSG_EROSION, encode_erosion_message(4, packet, 3));
    EXPECT_TRUE(k.erosion.empty());
    server_message(MSG_EROSION, encode_erosion_message(5, packet, 3));
    EXPECT_EQ(k.erosion, std::vector<std::string>{"\x01\x02\x03"});

    // A tab after the number rejects the first message, and the second names race 4; only "go" is
    // for race 5.
    server_message(MSG_SCRIPT_MESSAGE, text_bytes("5\tno"));
    server_message(MSG_SCRIPT_MESSAGE, text_bytes("4 no"));
    server_message(MSG_SCRIPT_MESSAGE, text_bytes("5 go"));
    EXPECT_EQ(k.scripts, std::vector<std::string>{"go"});

    command("no_arcade");
    EXPECT_EQ(k.arcade_disabled, 1);
    EXPECT_TRUE(c.no_arcade);
    // Two delays fill the first and last of the 16 delays.
    command("knockout 5 7");
    EXPECT_EQ(k.delays[0], 5);
    EXPECT_EQ(k.delays[15], 7);
    command("erode 5 0");  // unset, then 0: nothing to record
    command("erode 4 9");  // another race
    command("erode 5 2048");
    // "erode x" has no numbers, so the client reports the malformed command and the rate keeps
    // 2048.
    command("erode x");
    EXPECT_EQ(k.erode_rate, 2048);
    EXPECT_TRUE(said("Malformed erode command received"));

    // Events in arrival order: the chat, both erosion packets, the script message, and the erode
    // rate change.
    EXPECT_EQ(k.events, (std::vector<std::pair<int, std::string>>{
                            {2, "hi?there"}, {5, "\x01\x02\x03"}, {5, "\x01\x02\x03"}, {6, "go"}, {3, "erode 2048"}}));

    // Every reliable datagram was acknowledged, in order.
    std::vector<uint32_t> acks;
    for (const Bytes& b : received()) {
        ClientReliableAck a;
        if (b[0] == DG_RELIABLE_ACK && parse_client_reliable_ack(b.data(), int(b.size()), a)) acks.push_back(a.sequence);
    }
    // One acknowledgement per server message, in order: sequence s at position s.
    ASSERT_EQ(acks.size(), size_t(server_sequence));
    for (uint32_t s = 0; s < server_sequence; s++) EXPECT_EQ(acks[s], s);
}

TEST_F(Connection, KeepaliveIsAnswered) {
    to_racing();
    server_message(MSG_KEEPALIVE, text_bytes(KEEPALIVE_TEXT));
    // The extra step lets the queued reply go out.
    step();
    std::vector<ClientReliableDatagram> sent = reliable_received();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].message, MSG_KEEPALIVE_REPLY);
    EXPECT_EQ(std::string(sent[0].payload.begin(), sent[0].payload.end()), "Roger that!  Still alive!");
}

// While racing: gate reports when the count changes, a state datagram every
// fourth tic, the description when it changed and no chooser shows.
TEST_F(Connection, RacingSendsStatesAndReports) {
    k.bikes = {4};
    to_racing(4);
    k.local_tic = 1001;
    // Local tic 1001 is no multiple of 4, so no state is sent. At 1004 one state goes out, echoing
    // the latest server tic 1000.
    step();
    EXPECT_TRUE(received().empty());
    k.local_tic = 1004;
    k.gates = 1;
    k.gate_tic = 1003;
    step();
    std::vector<Bytes> got = received();
    ASSERT_EQ(got.size(), 1u);
    ClientStateDatagram st;
    ASSERT_TRUE(parse_client_state(got[0].data(), int(got[0].size()), st));
    EXPECT_EQ(st.local_tic, 1004u);
    EXPECT_EQ(st.server_tic, 1000u);
    EXPECT_EQ(st.state[0], 0xAB);
    k.local_tic = 1005;
    k.description_changed = true;
    // The gate count changed from 0 to 1, so a gate report is queued. The description waits while
    // the chooser shows.
    k.choosing = true;
    step();
    std::vector<ClientReliableDatagram> sent = reliable_received();
    ASSERT_EQ(sent.size(), 1u);
    OwnGateReport r;
    ASSERT_TRUE(parse_own_gate_report(sent[0].payload.data(), int(sent[0].payload.size()), r));
    EXPECT_EQ(r.race, 5u);
    EXPECT_EQ(r.gate, 0u);
    EXPECT_EQ(r.tic, 1003u);
    step();
    // Still choosing, so the change has not yet been taken.
    EXPECT_TRUE(k.description_changed);
    k.choosing = false;
    step();
    // Two steps are needed: one queues the rider info and the next sends it. The full form is used
    // because it fits one message.
    step();
    sent = reliable_received();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].message, MSG_RIDER_INFO);
    EXPECT_EQ(std::string(sent[0].payload.begin(), sent[0].payload.end()), "crf250||||\n7\nRider");
}

// The server may number the rider by race place (0 here) while the bike is
// in the own slot (4): the own slot's bike is the one that reports.
TEST_F(Connection, ARiderWhosePlaceIsNotHisSlotStillSendsHisStatesAndGates) {
    k.bikes = {4};
    // The start names local slot 0, while welcome gave own slot 4. Every header checked below must
    // still carry 4.
    to_racing(0);
    k.gates = 1;
    k.gate_tic = 1003;
    std::vector<uint8_t> types;
    for (int tic : {1004, 1005, 1006}) {
        k.local_tic = tic;
        step();
        for (const Bytes& b : received()) {
            ClientHeader h;
            ASSERT_TRUE(parse_client_header(b.data(), int(b.size()), h));
            EXPECT_EQ(h.slot, 4u);
            types.push_back(b[0]);
        }
    }
    // The state of tic 1004, then the gate report.
    EXPECT_EQ(types, (std::vector<uint8_t>{DG_STATE, DG_RELIABLE}));
}

TEST_F(Connection, WatchingSendsKeepalives) {
    to_racing(NO_SLOT);
    std::vector<double> at;
    // 200 steps of 0.125 s cover 25 s of watching.
    for (int i = 0; i < 25 * 8; i++) {
        step(0.125);
        for (const ClientReliableDatagram& d : reliable_received())
            if (d.message == MSG_KEEPALIVE) at.push_back(now);
    }
    ASSERT_EQ(at.size(), 3u);  // at once (the first is due at 5 s), then every 10 s
    EXPECT_NEAR(at[1] - at[0], 10, 0.2);
    EXPECT_NEAR(at[2] - at[1], 10, 0.2);
}

TEST_F(Connection, FullQueueIsReportedOnce) {
    to_racing();
    // The limit of 8 messages lets the chats below use up the room.
    c.out.limits.max_messages = 8;
    const uint8_t packet[] = {9};
    // Past 8 messages, each erosion drops the oldest queued erosion behind the head. Then each
    // chat drops one more, until the 7 erosions behind the head are gone. The eighth chat and
    // those after it are refused, but "Outgoing queue full" is printed once.
    for (int i = 0; i < 12; i++) net_send_erosion(c, packet, 1);  // the oldest erosion goes
    for (int i = 0; i < 12; i++) net_chat(c, "x");
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Outgoing queue full"), 1);
    // The queue is drained by acknowledging each message in turn; 40 steps are more than the 8
    // queued need.
    for (int i = 0; i < 40 && !c.out.queue.empty(); i++) {
        step();
        reliable_received();
    }
    ASSERT_TRUE(c.out.queue.empty());
    // A message queued since the last refusal clears the reported flag, so a new full queue is
    // reported again.
    for (int i = 0; i < 12; i++) net_chat(c, "y");
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Outgoing queue full"), 2);
}

// Chat, rider info and script messages are cut to the room the reliable
// layer has: one message's 466 bytes, or what the queue's bytes leave.
TEST_F(Connection, TextsAreCutToTheReliableRoom) {
    to_racing();
    k.description_changed = true;
    k.choosing = true;  // the description waits while a chooser is shown
    net_chat(c, std::string(600, 'a'));
    step();
    ASSERT_EQ(c.out.queue.size(), 1u);
    // 600 bytes are cut to NET_RELIABLE_MAX_PAYLOAD, 466.
    EXPECT_EQ(c.out.queue.back().payload.size(), 466u);
    c.out.limits.max_bytes = 466 + 40;  // 40 bytes left behind the queued chat
    // room = min(506 - 466, 466) = 40 bytes, so the 100-byte chat is cut to 40 'b's without being
    // refused.
    EXPECT_EQ(net_message_room(c), 40);
    net_chat(c, std::string(100, 'b'));
    ASSERT_EQ(c.out.queue.size(), 2u);
    EXPECT_EQ(std::string(c.out.queue.back().payload.begin(), c.out.queue.back().payload.end()), std::string(40, 'b'));
    EXPECT_FALSE(said("Outgoing queue full"));
    // 536 - 506 leaves 30 bytes for the script message.
    c.out.limits.max_bytes = 466 + 40 + 30;
    net_send_script_message(c, std::string(100, 's'));
    EXPECT_EQ(c.out.queue.back().payload.size(), 30u);
    // 548 - 536 leaves 12. The full description does not fit, so the 14-byte short form is used
    // and cut to 12. Afterwards bytes equal max_bytes, so the room is 0.
    c.out.limits.max_bytes = 466 + 40 + 30 + 12;
    k.choosing = false;
    step();  // the rider info: "crf250\n7\nRider" is 14 bytes, 12 fit
    ASSERT_EQ(c.out.queue.back().type, MSG_RIDER_INFO);
    EXPECT_EQ(std::string(c.out.queue.back().payload.begin(), c.out.queue.back().payload.end()), "crf250\n7\nRid");
    EXPECT_EQ(net_message_room(c), 0);
}

// Ping and offset from the own lag and the estimated server tic: whole
// milliseconds of the tics, and a server tic far from the local one shows as
// the bound (65535 tics), not a wrapped number.
TEST_F(Connection, PingAndOffsetAreSignedAndBounded) {
    int ping = 0, offset = 0;
    // Not connected yet, so net_ping reports nothing.
    EXPECT_FALSE(net_ping(c, 0, ping, offset));
    to_racing();
    struct Case {
        int lag;
        uint32_t estimated;
        int local;
        int ping, offset;
    } cases[] = {
        {16, 1000, 1004, 125, -31},                       // 16 tics, 4 tics behind
        {0, 1u << 30, 0, 0, 511992},                      // 2^30 tics ahead: the bound
        {65535, 5, 2147483647, 511992, -511992},          // the local clock far ahead
        {65535, 4294967295u, -2147483647 - 1, 511992, 511992},
    };
    for (const Case& x : cases) {
        c.slots[c.own_slot].lag = x.lag;
        c.estimated_server_tic = x.estimated;
        ASSERT_TRUE(net_ping(c, x.local, ping, offset));
        EXPECT_EQ(ping, x.ping) << x.lag;
        EXPECT_EQ(offset, x.offset) << x.estimated << " " << x.local;
    }
}

TEST_F(Connection, FakeLossAndLag) {
    struct LagCase {
        const char* text;
        bool ok;
        double seconds;
    } lags[] = {{"5000", true, 1}, {"250", true, 0.25}, {"-3", true, 0}, {"abc", false, 0}};
    for (const LagCase& x : lags) {
        double s = -1;
        EXPECT_EQ(parse_fake_lag(x.text, s), x.ok) << x.text;
        if (x.ok) {
            EXPECT_DOUBLE_EQ(s, x.seconds) << x.text;
        }
    }
    struct LossCase {
        const char* text;
        bool ok;
        int percent;
    } losses[] = {{"100", true, 100}, {"150", true, 100}, {"-1", true, 0}, {"x", false, 0}};
    for (const LossCase& x : losses) {
        int p = -1;
        EXPECT_EQ(parse_fake_loss(x.text, p), x.ok) << x.text;
        if (x.ok) {
            EXPECT_EQ(p, x.percent) << x.text;
        }
    }

    ASSERT_TRUE(parse_fake_loss("100", c.fake_loss));
    connect();
    // At 100% loss all 2000 welcomes are dropped before they count as datagrams in.
    for (int i = 0; i < 2000; i++) send(encode_welcome(WelcomeDatagram{4, 77, 6}));
    step();
    step();
    EXPECT_EQ(c.figures.datagrams_in, 0u);
    EXPECT_EQ(c.state, NET_CONTACTING);

    c.fake_loss = 0;
    ASSERT_TRUE(parse_fake_lag("5000", c.fake_lag));
    send(encode_welcome(WelcomeDatagram{4, 77, 6}));
    // With one second of fake lag the welcome is held: still contacting after 0.91 s, handled once
    // 1.11 s have passed.
    step(0.01);
    step(0.9);
    EXPECT_EQ(c.state, NET_CONTACTING);
    step(0.2);
    EXPECT_EQ(c.state, NET_INTRODUCING);
}

TEST_F(Connection, LeavingAndKicks) {
    // Chat without a connection prints a message only.
    net_chat(c, "hello");
    EXPECT_TRUE(said("Not connected to server"));
    connect();
    // Leaving during contacting closes the socket at once.
    net_menu_disconnect(c);
    EXPECT_TRUE(said("Disconnected\n"));
    EXPECT_FALSE(net_socket_open(c));

    to_racing();
    net_request_restart(c);
    std::vector<Bytes> got = received();
    ASSERT_EQ(got.size(), 1u);
    ClientRaceDatagram rr;
    ASSERT_TRUE(parse_client_race(got[0].data(), int(got[0].size()), rr));
    EXPECT_EQ(got[0][0], DG_RESTART_REQUEST);
    // A restart request always carries 1 in its race field.
    EXPECT_EQ(rr.race, 1u);
    EXPECT_TRUE(said("Requesting restart\n"));

    // A server that never answers the disconnect: the second Disconnect
    // gives up at once with one more disconnect datagram.
    messages.clear();
    net_menu_disconnect(c);
    EXPECT_EQ(c.state, NET_DISCONNECTING);
    EXPECT_TRUE(net_socket_open(c));
    step();
    // About three seconds unanswered give three "Disconnecting" lines: the first and two repeats.
    for (int i = 0; i < 3 * 128 - 10; i++) step();  // repeated once a second, unanswered
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Disconnecting\n"), 3);
    received();
    net_menu_disconnect(c);
    EXPECT_TRUE(said("Disconnected\n"));
    EXPECT_FALSE(net_socket_open(c));
    EXPECT_TRUE(c.address.empty());
    got = received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][0], DG_DISCONNECT);
    connect();  // somewhere else now
    EXPECT_TRUE(net_socket_open(c));
    EXPECT_EQ(c.state, NET_CONTACTING);

    to_racing();
    // The bell byte 0x07 in the kick text is shown as "?".
    send_step(encode_kick("Bye\x07"));
    EXPECT_TRUE(said("Bye?"));
    EXPECT_EQ(c.state, NET_DISCONNECTING);
    messages.clear();
    net_disconnect(c);
    EXPECT_EQ(messages, std::vector<std::string>{"Disconnecting\n"});
    got = received();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back()[0], DG_DISCONNECT);
    // A disconnect has no race field: the type byte plus slot and connection id make 9 bytes.
    EXPECT_EQ(got.back().size(), 9u);
    EXPECT_FALSE(net_socket_open(c));
    EXPECT_TRUE(c.address.empty());
}

class FileSending : public Connection {
protected:
    std::filesystem::path root;
    void SetUp() override {
        Connection::SetUp();
        // A folder per process keeps parallel runs apart. XDG_DATA_HOME points the search folders
        // at it, and reset_search_folders makes them read the variable afresh.
        root = std::filesystem::temp_directory_path() / ("net_client_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(root / "Rutline" / "outgoing");
        setenv("XDG_DATA_HOME", root.c_str(), 1);
        reset_search_folders();
    }
    void TearDown() override {
        std::filesystem::remove_all(root);
        reset_search_folders();
        Connection::TearDown();
    }
    void put(const std::string& name, const std::string& bytes) {
        std::ofstream(root / "Rutline" / "outgoing" / name, std::ios::binary) << bytes;
    }
    // The command texts the client sent over some seconds, each acknowledged.
    std::vector<std::string> run(double seconds) {
        std::vector<std::string> out;
        for (double t = 0; t < seconds; t += 0.05) {
            step(0.05);
            for (const ClientReliableDatagram& d : reliable_received())
                if (d.message == MSG_COMMAND) out.emplace_back(d.payload.begin(), d.payload.end());
        }
        return out;
    }
};

TEST_F(FileSending, NamesAreChecked) {
    connect();
    struct Case {
        std::string name;
        const char* shown;
    } cases[] = {{"../x", "Filename may only contain alphanumeric characters, '_' or '.'"},
                 {"a b", "Filename may only contain alphanumeric characters, '_' or '.'"},
                 {std::string(458, 'n'), "Filename too long"},
                 {std::string(457, 'n'), "Can't open file"}};
    for (const Case& x : cases) {
        messages.clear();
        net_send_file(c, x.name);
        EXPECT_EQ(messages, std::vector<std::string>{x.shown}) << x.name.size();
    }
    EXPECT_TRUE(c.out.queue.empty());
}

TEST_F(FileSending, PartsFollowPermission) {
    std::string a(300, 'a'), b(10, 'b');
    for (int i = 0; i < 300; i++) a[size_t(i)] = char('a' + i % 26);
    put("a.txt", a);
    put("b.txt", b);
    to_racing();
    net_send_file(c, "a.txt");
    EXPECT_TRUE(said("Sending file"));
    // Before sendready only the request "sendfile" goes out.
    EXPECT_EQ(run(1), std::vector<std::string>{"sendfile"});

    command("sendready");
    std::vector<std::string> cmds = run(2);
    ASSERT_EQ(cmds.size(), 3u);
    // Parts hold at most 256 bytes, so 300 bytes go as 256 then 44, followed by the file's name.
    EXPECT_EQ(cmds[0], "sendpart -" + a.substr(0, 256));
    EXPECT_EQ(cmds[1], "sendpart -" + a.substr(256));
    EXPECT_EQ(cmds[2], "namefile a.txt");

    // The permission stays: the next transfer sends its part at once.
    net_send_file(c, "b.txt");
    step();
    // Permission is already given, so "sendfile", the 10-byte part and "namefile" are queued
    // together in one step.
    ASSERT_EQ(c.out.queue.size(), 3u);
    EXPECT_EQ(std::string(c.out.queue[0].payload.begin(), c.out.queue[0].payload.end()), "sendfile");
    EXPECT_EQ(std::string(c.out.queue[1].payload.begin(), c.out.queue[1].payload.end()), "sendpart -" + b);
    EXPECT_EQ(std::string(c.out.queue[2].payload.begin(), c.out.queue[2].payload.end()), "namefile b.txt");

    // "senddenied" stops a transfer.
    put("c.txt", std::string(1000, 'c'));
    net_send_file(c, "c.txt");
    command("senddenied");
    EXPECT_TRUE(said("Send file denied"));
    EXPECT_EQ(c.transfer.file, nullptr);
    EXPECT_FALSE(c.transfer.permitted);
}

// A link that acknowledges nothing for a while delays the parts; none is lost.
TEST_F(FileSending, SlowLinkLosesNoPart) {
    // 100 full parts plus a 17-byte one. The varied bytes make a lost or reordered part visible in
    // the comparison.
    std::string big(100 * 256 + 17, 'x');
    for (size_t i = 0; i < big.size(); i++) big[i] = char('a' + (i * 7) % 26);
    put("big.dat", big);
    to_racing();
    c.out.limits.max_messages = 32;
    net_send_file(c, "big.dat");
    command("sendready");
    for (int i = 0; i < 400; i++) {
        step(0.05);
        received();  // lost on the way: nothing is acknowledged
    }
    // The client feeds parts into a queue of 32 messages slowly enough that at most 16 wait and
    // the queue never fills.
    EXPECT_LE(c.out.queue.size(), 16u);
    EXPECT_FALSE(said("Outgoing queue full"));
    std::string arrived;
    // 60 s of acknowledged steps deliver every part in order.
    for (const std::string& s : run(60))
        if (s.rfind("sendpart -", 0) == 0) arrived += s.substr(10);
    EXPECT_EQ(arrived, big);
}

TEST_F(Connection, ReadErrorShownOnceUntilADatagramArrives) {
    bool failing = true;
    NetSockets memory = memory_sockets(net);
    c.sockets.open = [&](const NetAddress& bind, Transport& t, std::string& error) {
        if (!memory.open(bind, t, error)) return false;
        auto inner = t.receive;
        // While `failing` is set, every receive fails with ECONNREFUSED.
        t.receive = [&failing, inner](uint8_t* b, int cap, int& n, NetAddress& from, std::string& e) {
            if (!failing) return inner(b, cap, n, from, e);
            e = "ECONNREFUSED";
            return RECEIVE_ERROR;
        };
        return true;
    };
    connect();
    for (int i = 0; i < 5; i++) step();
    // Five failing steps print the error once. A datagram that arrives re-arms the message, so the
    // next failure prints it again.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "ECONNREFUSED"), 1);
    failing = false;
    welcome();
    failing = true;
    step();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "ECONNREFUSED"), 2);
}

TEST(MemoryNetwork, NamesPortsAndInboxes) {
    auto net = std::make_shared<MemoryNetwork>();
    net->names["box"] = 0x7F000005u;
    NetSockets s = memory_sockets(net);
    uint32_t ip = 0;
    EXPECT_TRUE(s.resolve("box", ip));
    EXPECT_EQ(ip, 0x7F000005u);
    EXPECT_TRUE(s.resolve("127.0.0.9", ip));
    EXPECT_EQ(ip, 0x7F000009u);
    // An IP text needs four parts of 0..255; an unknown name fails as well.
    for (const char* bad : {"127.0.0", "127.0.0.256", "1.2.3.4.5", "unknown"}) EXPECT_FALSE(s.resolve(bad, ip)) << bad;

    Transport a, b;
    std::string error;
    ASSERT_TRUE(s.open(NetAddress{}, a, error));
    ASSERT_TRUE(s.open(NetAddress{}, b, error));
    // The memory network hands out ports from 40000 upward, in the order of opening.
    EXPECT_EQ(a.local.port, 40000);
    EXPECT_EQ(b.local.port, 40001);
    const uint8_t bytes[] = {1, 2, 3};
    EXPECT_TRUE(a.send(bytes, 3, b.local, error));
    uint8_t buf[2];
    int n = 0;
    NetAddress from;
    ASSERT_EQ(b.receive(buf, 2, n, from, error), RECEIVED);
    // A receive buffer of 2 cuts the 3-byte datagram, and it still counts as one datagram: the
    // next receive finds nothing.
    EXPECT_EQ(n, 2);  // cut to the buffer
    EXPECT_EQ(from, a.local);
    EXPECT_EQ(b.receive(buf, 2, n, from, error), NOTHING);
}

TEST(Udp, LoopbackDatagram) {
    NetSockets s = udp_sockets();
    uint32_t ip = 0;
    ASSERT_TRUE(s.resolve("127.0.0.1", ip));
    EXPECT_EQ(ip, LOOPBACK_IP);
    Transport a, b;
    std::string error;
    ASSERT_TRUE(s.open(NetAddress{LOOPBACK_IP, 0}, a, error)) << error;
    ASSERT_TRUE(s.open(NetAddress{LOOPBACK_IP, 0}, b, error)) << error;
    EXPECT_NE(a.local.port, 0);
    EXPECT_EQ(format_address(a.local), "127.0.0.1:" + std::to_string(a.local.port));

    uint8_t buf[64];
    int n = 0;
    NetAddress from;
    EXPECT_EQ(b.receive(buf, int(sizeof buf), n, from, error), NOTHING);
    const uint8_t hello[] = {'h', 'i'};
    ASSERT_TRUE(a.send(hello, 2, b.local, error)) << error;
    ReceiveResult r = NOTHING;
    // A real loopback socket may deliver late, so the test polls up to 200 times, 1 ms apart.
    for (int i = 0; i < 200 && r == NOTHING; i++) {
        r = b.receive(buf, int(sizeof buf), n, from, error);
        if (r == NOTHING) usleep(1000);
    }
    ASSERT_EQ(r, RECEIVED) << error;
    EXPECT_EQ(n, 2);
    EXPECT_EQ(from, a.local);
    EXPECT_EQ(b.receive(buf, int(sizeof buf), n, from, error), NOTHING);
    a.close();
    b.close();
    // Sending on a closed socket fails, with the errno name EBADF as the error text.
    EXPECT_FALSE(a.send(hello, 2, b.local, error));
    EXPECT_EQ(error, "EBADF");
}

TEST(Udp, ErrnoNames) {
    EXPECT_EQ(errno_name(ECONNREFUSED), "ECONNREFUSED");
    EXPECT_EQ(errno_name(EMSGSIZE), "EMSGSIZE");
    EXPECT_EQ(errno_name(EADDRINUSE), "EADDRINUSE");
    // An errno without a known name is shown as its number.
    EXPECT_EQ(errno_name(12345), "12345");
}

}  // namespace
