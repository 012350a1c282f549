// net_hostile --fake-server: a server the runner connects to. At each state
// of the client's way into a race it first sends what must not move the
// client, checks that the client still repeats that state's datagram, then
// sends the real next step; in the race it sends the families again.
#include "tools/nettest/hostile.h"

#include "game/world.h"
#include "tools/server/server.h"

#include <algorithm>
#include <cstdio>
#include <deque>

namespace {

constexpr double STEP = 1.0 / 128;

// --- Server datagrams the client must not act on ----------------------------------

// Full samples of every server datagram with values the client refuses, so
// every cut (and the whole) must leave it as it was.
std::vector<Bytes> refused_server_samples(uint32_t nonce, uint32_t race, uint32_t server_tic) {
    std::vector<Bytes> s;
    s.push_back(encode_welcome({uint32_t(4294967295u), 77, SERVER_PROTOCOL_VERSION}));  // slot out of range
    TrackInfoDatagram t;
    t.race = race + 7;  // another race
    t.race_length = 0xFFFFFFFFu;
    t.laps = 1000000000u;
    t.gate_drop = 0x80000000u;
    t.track = "@../../etc";
    s.push_back(encode_track_info(t));
    RiderInfoDatagram b;
    b.race = race + 1;
    b.slot = 4294967295u;
    b.description = "x|@../../../etc/passwd|@../a|@..|@/abs\n9999\n" + std::string(900, 'n');
    s.push_back(encode_rider_info(DG_BIKE_INFO, b));
    s.push_back(encode_rider_info(DG_START, b));
    s.push_back(encode_race_status({race + 1, 0x80000000u, 0xFFFFFFFFu}));
    ServerStateDatagram st;
    st.status = {race + 1, server_tic, 0};
    StateRecord rec;
    rec.slot = 65535;
    rec.tic = 0x80000000u;
    rec.state.fill(0xFF);
    st.records.assign(3, rec);
    s.push_back(encode_server_state(st));
    s.push_back(encode_restart(race));  // not above the current race
    ServerReliableDatagram r;
    r.sequence = 100000;  // far beyond the window
    r.message = MSG_COMMAND;
    std::string text = "redirect 127.0.0.1:1";
    r.payload.assign(text.begin(), text.end());
    s.push_back(encode_server_reliable(r));
    s.push_back(encode_server_reliable_ack(0xFFFFFFFFu));
    s.push_back(encode_redirect({nonce + 1, "127.0.0.1:1"}));  // another attempt's nonce
    return s;
}

std::vector<Bytes> client_must_ignore(Mt19937& r, uint32_t nonce, uint32_t race, uint32_t server_tic) {
    std::vector<Bytes> all;
    for (const Bytes& sample : refused_server_samples(nonce, race, server_tic)) {
        for (Bytes& c : cuts(sample)) all.push_back(std::move(c));
        all.push_back(sample);
    }
    // Types the client does not read, and empty kick/disconnected/server_full
    // cuts (a whole one of those acts at once, so only length 0).
    for (int type : {0, 3, 5, 7, 9, 12, 13, 19, 20, 21, 22, 23, 24, 26, 99, 255}) all.push_back(Bytes(64, uint8_t(type)));
    all.push_back(Bytes{});
    // 64 KiB datagrams of every type but those acting whatever they hold,
    // filled with 0xFF (slot and nonce fields out of range).
    for (int type = 0; type < 32; type++) {
        // A restart to race 0xFFFFFFFF is one the client rightly takes.
        if (type == DG_KICK || type == DG_DISCONNECTED || type == DG_SERVER_FULL || type == DG_RESTART) continue;
        Bytes big(BIG_DATAGRAM, 0xFF);
        big[0] = uint8_t(type);
        all.push_back(big);
    }
    // Random bytes, never of the acting types, and a welcome's slot kept out of range.
    for (int k = 0; k < RANDOM_DATAGRAMS; k++) {
        Bytes b = random_bytes(r, int(mt_next(r) % 1500));
        if (b.empty()) continue;
        if (b[0] == DG_KICK || b[0] == DG_DISCONNECTED || b[0] == DG_SERVER_FULL) b[0] = 99;
        if (b[0] == DG_WELCOME) put32(b, 1, 0xFFFFFFF0u);
        if (b[0] == DG_REDIRECT) put32(b, 1, nonce ^ 0x5A5A5A5Au);
        if (b[0] == DG_RESTART) put32(b, 1, 0);
        if (b[0] == DG_RELIABLE) put32(b, 1, 0x40000000u);
        all.push_back(b);
    }
    return all;
}

// --- The fake server -----------------------------------------------------------

struct FakeServer {
    HostileOptions o;
    Peer sock, other;  // `other`: another port, for redirects from elsewhere
    NetAddress client;
    uint32_t nonce = 0;
    Mt19937 random;
    ServerTrack track;
    double start = 0;
    // The reliable messages to the client: one in flight until acknowledged.
    std::deque<std::pair<uint8_t, Bytes>> reliable;
    uint32_t next_sequence = 0;
    double reliable_sent = -1;
    // The race.
    uint32_t race = 1, own_slot = 3, conn = 0x1234567u, phantom = 5;
    int gate_drop = 0;
    double race_origin = 0;  // real time of race tic 0
    std::deque<std::pair<uint32_t, StateBytes>> own_states;  // the client's, by its tic
    double last_state_at = -1;
    uint64_t states_in = 0;
    bool left = false;  // the client said it leaves
};

int race_tic(const FakeServer& f) { return int((wall_seconds() - f.race_origin) * TICS_PER_SECOND); }

// Waits up to `seconds` for a datagram from the client that `match` takes;
// resends `repeat` every second meanwhile. Every datagram from the client
// goes through `watch` (states, acknowledgements).
bool await(FakeServer& f, double seconds, const std::function<bool(const Bytes&)>& match, const Bytes& repeat = {},
           const std::function<void()>& tick = {}) {
    double end = wall_seconds() + seconds, next = 0;
    while (wall_seconds() < end) {
        if (!repeat.empty() && wall_seconds() >= next) {
            send(f.sock, repeat, f.client);
            next = wall_seconds() + 1;
        }
        f.sock.inbox.clear();
        drain(f.sock, &f.client);
        for (const Bytes& b : f.sock.inbox)
            if (!b.empty() && match(b)) return true;
        if (tick) tick();
        sleep_seconds(0.002);
    }
    return false;
}

bool is_type(const Bytes& b, uint8_t type, uint32_t slot, uint32_t conn) {
    ClientHeader h;
    return !b.empty() && b[0] == type && parse_client_header(b.data(), int(b.size()), h) && h.slot == slot &&
           h.conn == conn;
}

void barrage(FakeServer& f, const char* when) {
    if (f.o.clean) return;
    std::vector<Bytes> all = client_must_ignore(f.random, f.nonce, f.race, uint32_t(std::max(race_tic(f), 1)));
    send_all(f.sock, all, f.client, &f.client);
    // The right nonce, but from another port.
    send(f.other, encode_redirect({f.nonce, "127.0.0.1:1"}), f.client);
    send(f.other, encode_disconnected(), f.client);
    send(f.other, encode_kick("from elsewhere"), f.client);
    std::printf("hostile: %zu datagrams %s\n", all.size() + 3, when);
    std::fflush(stdout);
}

void queue_reliable(FakeServer& f, uint8_t type, const Bytes& payload) { f.reliable.push_back({type, payload}); }
void queue_text(FakeServer& f, uint8_t type, const std::string& text) {
    queue_reliable(f, type, Bytes(text.begin(), text.end()));
}

// Hostile reliable messages the client must survive in the race.
void queue_hostile_messages(FakeServer& f) {
    GateReport g;
    g.race = f.race;
    g.crossings = {{f.phantom, 1000000000u, 5}, {4294967295u, 2, 7}, {f.own_slot, 1, 9}};
    Bytes gate = encode_gate_report(g);
    put32(gate, 4, 1000000000u);  // a count of 10^9 over three triples
    queue_reliable(f, MSG_GATE_REPORT, gate);
    for (const char* c : {"off_course_bias nan", "off_course_bias 1e300", "off_course_scale -1e300",
                          "knockout 1e300 nan -5 99999999999999999999", "erode 1 1e300", "erode nan nan", "senddenied",
                          "sendready", "no_arcade"})
        queue_text(f, MSG_COMMAND, c);
    queue_text(f, MSG_CHAT, std::string("\033[31mred\033[0m \x01\x02\x7f ") + std::string(400, 'c'));
    queue_text(f, MSG_SCRIPT_MESSAGE, std::to_string(f.race) + "\tTab");
    queue_text(f, MSG_SCRIPT_MESSAGE, "4294967295 far");
    Bytes junk = random_bytes(f.random, 300);
    queue_reliable(f, MSG_EROSION, encode_erosion_message(f.race + 1, junk.data(), int(junk.size())));
    queue_reliable(f, MSG_KEEPALIVE, Bytes{});
}

void send_reliable_head(FakeServer& f) {
    if (f.reliable.empty() || (f.reliable_sent >= 0 && wall_seconds() - f.reliable_sent < 0.2)) return;
    ServerReliableDatagram d;
    d.sequence = f.next_sequence;
    d.message = f.reliable.front().first;
    d.payload = f.reliable.front().second;
    send(f.sock, encode_server_reliable(d), f.client);
    f.reliable_sent = wall_seconds();
}

// The client's datagrams in the race: its states (kept to send back as the
// second rider's), acknowledgements, and the rest answered as a server would.
void watch_racing(FakeServer& f, const Bytes& b) {
    int n = int(b.size());
    ClientStateDatagram s;
    if (b[0] == DG_STATE && parse_client_state(b.data(), n, s) && s.h.slot == f.own_slot && s.h.conn == f.conn) {
        f.states_in++;
        f.last_state_at = wall_seconds();
        f.own_states.push_back({s.local_tic, s.state});
        while (f.own_states.size() > 4 * 128) f.own_states.pop_front();
        return;
    }
    ClientReliableAck a;
    if (b[0] == DG_RELIABLE_ACK && parse_client_reliable_ack(b.data(), n, a) && a.sequence == f.next_sequence &&
        !f.reliable.empty()) {
        f.reliable.pop_front();
        f.next_sequence++;
        f.reliable_sent = -1;
        return;
    }
    ClientReliableDatagram r;
    if (b[0] == DG_RELIABLE && parse_client_reliable(b.data(), n, r))
        send(f.sock, encode_server_reliable_ack(r.sequence), f.client);
}

// 32 times a second: the race's clock and the second rider, the client's
// own state of 2 s ago moved 1/64 of the track's width along x.
void send_race(FakeServer& f, uint32_t echo) {
    ServerStateDatagram d;
    int tic = std::max(race_tic(f), 1);
    d.status = {f.race, uint32_t(tic), echo};
    int shift = int((1 << 24) / 64);
    for (const auto& [t, state] : f.own_states) {
        if (int64_t(t) + 256 > tic) break;
        StateRecord rec;
        rec.slot = uint16_t(f.phantom);
        rec.lag = 4;
        rec.tic = t + 256;
        rec.state = state;
        uint32_t x = uint32_t(rec.state[0]) | uint32_t(rec.state[1]) << 8 | uint32_t(rec.state[2]) << 16;
        x = std::min<uint32_t>(x + uint32_t(shift), (1u << 24) - 1);
        rec.state[0] = uint8_t(x);
        rec.state[1] = uint8_t(x >> 8);
        rec.state[2] = uint8_t(x >> 16);
        d.records = {rec};
    }
    send(f.sock, d.records.empty() ? encode_race_status(d.status) : encode_server_state(d), f.client);
}

std::string own_description() { return "yz250f(2017)|||||\n7\nVictim"; }

}  // namespace

int run_fake_server(const HostileOptions& o) {
    FakeServer f;
    f.o = o;
    mt_seed(f.random, 99);
    Run world;
    if (!world_start(world)) return 1;
    Config config = default_config();
    read_config(config);
    std::string folder = choose_track_folder(list_tracks(), config.track);
    f.gate_drop = 6 * TICS_PER_SECOND;
    if (folder.empty() || !load_server_track(world, folder, f.gate_drop, 0, 1000, f.track)) {
        std::fprintf(stderr, "net_hostile: no track to race on\n");
        world_shutdown(world);
        return 1;
    }
    world_shutdown(world);
    f.sock.keep = true;
    if (!open_loopback(f.sock.t, LOOPBACK_IP, uint16_t(o.port)) || !open_peer(f.other)) return 1;
    std::printf("listening %s\n", format_address(f.sock.t.local).c_str());
    std::fflush(stdout);
    f.start = wall_seconds();
    double deadline = f.start + o.seconds;
    auto left = [&] { return std::max(0.0, deadline - wall_seconds()); };
    auto fail = [&](const char* what) {
        std::printf("hostile: failed: %s\n", what);
        return 3;
    };

    // State 0: the contact, everything refused, and the same contact again.
    ContactDatagram contact;
    bool contacted = false;
    double until = wall_seconds() + std::min(left(), 30.0);
    while (!contacted && wall_seconds() < until) {
        f.sock.inbox.clear();
        f.sock.keep = true;
        static uint8_t buf[BIG_DATAGRAM];
        int n = 0;
        NetAddress from;
        std::string error;
        while (f.sock.t.receive(buf, BIG_DATAGRAM, n, from, error) == RECEIVED)
            if (n > 0 && buf[0] == DG_CONTACT && parse_contact(buf, n, contact)) {
                f.client = from;
                f.nonce = contact.nonce;
                contacted = true;
            }
        sleep_seconds(0.005);
    }
    if (!contacted) return fail("no contact");
    barrage(f, "before the welcome");
    auto same_contact = [&](const Bytes& b) {
        ContactDatagram c;
        return b[0] == DG_CONTACT && parse_contact(b.data(), int(b.size()), c) && c.nonce == f.nonce;
    };
    if (!await(f, std::min(left(), 5.0), same_contact)) return fail("the client stopped contacting");

    // State 3: welcome; client_info comes with our ids.
    Bytes welcome = encode_welcome({f.own_slot, f.conn, SERVER_PROTOCOL_VERSION});
    auto client_info = [&](const Bytes& b) { return is_type(b, DG_CLIENT_INFO, f.own_slot, f.conn); };
    if (!await(f, std::min(left(), 5.0), client_info, welcome)) return fail("no client_info");
    barrage(f, "while introducing");
    if (!await(f, std::min(left(), 5.0), client_info)) return fail("client_info stopped");

    // State 5: track_info.
    TrackInfoDatagram t;
    t.race = f.race;
    t.laps = 1000;
    t.gate_drop = uint32_t(f.gate_drop);
    t.digest = f.track.digest;
    t.track = f.track.name;
    auto track_ack = [&](const Bytes& b) { return is_type(b, DG_TRACK_ACK, f.own_slot, f.conn); };
    if (!await(f, std::min(left(), 5.0), track_ack, encode_track_info(t))) return fail("no track_ack");
    barrage(f, "with the track known");
    if (!await(f, std::min(left(), 5.0), track_ack)) return fail("track_ack stopped");

    // State 7: the second rider, with skins that point outside the data.
    RiderInfoDatagram bike;
    bike.race = f.race;
    bike.slot = f.phantom;
    bike.description = "yz250f(2017)|@../../../../etc/passwd|@../x.png|@..|@/tmp/y.png\n5\nPhantom";
    auto bike_ack = [&](const Bytes& b) {
        BikeAckDatagram a;
        return is_type(b, DG_BIKE_ACK, f.own_slot, f.conn) && parse_bike_ack(b.data(), int(b.size()), a) &&
               a.last_bike == f.phantom;
    };
    if (!await(f, std::min(left(), 5.0), bike_ack, encode_rider_info(DG_BIKE_INFO, bike))) return fail("no bike_ack");

    // State 9: start; the race's clock begins.
    RiderInfoDatagram start;
    start.race = f.race;
    start.slot = 0;
    start.description = own_description();
    auto loaded = [&](const Bytes& b) { return is_type(b, DG_LOADED_ACK, f.own_slot, f.conn); };
    if (!await(f, std::min(left(), 30.0), loaded, encode_rider_info(DG_START, start))) return fail("no loaded_ack");
    f.race_origin = wall_seconds();

    // State 11: the race, the hostile families once the client rides, and
    // the rest of the time racing.
    uint32_t echo = 0;
    double next_send = 0;
    bool hostile_sent = false;
    auto racing = [&]() {
        double now = wall_seconds();
        f.sock.inbox.clear();
        drain(f.sock, &f.client);
        for (const Bytes& b : f.sock.inbox) {
            if (b.empty()) continue;
            if (is_type(b, DG_DISCONNECT, f.own_slot, f.conn)) f.left = true;
            watch_racing(f, b);
            if (!f.own_states.empty()) echo = f.own_states.back().first;
        }
        if (now >= next_send) {
            send_race(f, echo);
            next_send = now + 4 * STEP;
        }
        send_reliable_head(f);
        if (!hostile_sent && f.states_in > 64 && !f.o.clean) {
            hostile_sent = true;
            barrage(f, "while racing");
            queue_hostile_messages(f);
            // Clocks and records out of range, in this race: a server tic of
            // 2^31, and a record far ahead of its datagram's tic.
            send(f.sock, encode_race_status({f.race, 0x80000000u, 0}), f.client);
            ServerStateDatagram far;
            far.status = {f.race, uint32_t(std::max(race_tic(f), 1)), 0};
            StateRecord rec;
            rec.slot = uint16_t(f.phantom);
            rec.tic = uint32_t(race_tic(f) + 1000000);
            far.records = {rec};
            send(f.sock, encode_server_state(far), f.client);
            Bytes many = encode_server_state(far);
            put32(many, 13, 0xFFFFFFFFu);  // a record count of 0xFFFFFFFF over one record
            send(f.sock, many, f.client);
            ServerReliableDatagram ahead;
            ahead.sequence = f.next_sequence + 100000;
            ahead.message = MSG_CHAT;
            ahead.payload = {'x'};
            send(f.sock, encode_server_reliable(ahead), f.client);
        }
    };
    while (left() > 0 && !f.left) {
        racing();
        sleep_seconds(0.002);
    }
    // Judged when the client leaves (or at the end): its states were still coming.
    double quiet = f.last_state_at < 0 ? -1 : wall_seconds() - f.last_state_at;
    std::printf("hostile: racing, states in %llu, last state %.2f s before %s, reliable left %zu\n",
                (unsigned long long)f.states_in, quiet, f.left ? "the client left" : "the end", f.reliable.size());
    return f.states_in > 0 && quiet >= 0 && quiet < 2 ? 0 : fail("the client's states stopped");
}
