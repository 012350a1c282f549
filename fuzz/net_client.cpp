// Fuzzes the client's connection: a client brought into one of its states
// takes the input as datagrams from the server's address, with the network
// step run between them.
//
// Input: byte 0 picks the starting state; then records of a u16 (little-
// endian: low 11 bits the datagram's length, high 5 bits tenths of a second
// to let pass before it) and the datagram's bytes. A redirect datagram gets
// the client's own nonce, which no input could guess.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "net/net.h"

namespace {

const NetAddress SERVER{0x7F000002u, 19800};

NetHost stub_host(int& tic) {
    NetHost h;
    h.local_tic = [&tic] { return tic; };
    h.set_local_tic = [&tic](int t) { tic = t; };
    h.find_track = [](const std::string& name) { return name.empty() ? std::string() : "tracks/" + name; };
    h.start_race = [](const NetRaceStart&, Digest160& d) {
        d = Digest160{};
        return true;
    };
    h.takes_states = [](int slot) { return slot % 2 == 0; };
    h.add_state = [](int, const uint8_t*, int) {};
    h.has_bike = [](int slot) { return slot % 3 != 0; };
    h.own_state = [](int, uint8_t* state) { std::memset(state, 1, NET_STATE_BYTES); };
    h.gates_crossed = [&tic](int) { return tic / 500; };
    h.gate_tic = [&tic](int, int) { return tic; };
    h.set_crossing = [](int, int, int) {};
    h.set_erode_rate = [](int rate) { return rate; };
    h.take_description_changed = [&tic] { return tic % 7 == 0; };
    return h;
}

struct Harness {
    std::shared_ptr<MemoryNetwork> net = std::make_shared<MemoryNetwork>();
    Transport server;
    NetClient c;
    int tic = 0;
    NetHost host = stub_host(tic);
    double now = 10;

    Harness() {
        net->names["s"] = SERVER.ip;
        std::string error;
        memory_sockets(net).open(SERVER, server, error);
        c.sockets = memory_sockets(net);
    }
    void step(double seconds) {
        now += seconds;
        tic++;
        net_step(c, host, now);
    }
    void send(const Bytes& b) {
        if (!c.open) return;
        std::string error;
        server.send(b.data(), int(b.size()), c.socket.local, error);
        step(0.01);
    }
    // The handshake up to `stage`: 0 contacting, 1 introducing, 2 track
    // known, 3 bikes arriving, 4 track loaded, 5 racing, 6 watching, 7 racing
    // with fake lag and loss.
    void bring_to(int stage) {
        net_connect(c, "s");
        step(0.01);
        if (stage >= 1) send(encode_welcome(WelcomeDatagram{4, 77, SERVER_PROTOCOL_VERSION}));
        if (stage >= 2) {
            TrackInfoDatagram t;
            t.race = 5;
            t.laps = 2;
            t.track = "veviredoze";
            send(encode_track_info(t));
        }
        if (stage >= 3) send(encode_rider_info(DG_BIKE_INFO, RiderInfoDatagram{5, 2, "kx125\n12\nAnna"}));
        if (stage >= 4) send(encode_rider_info(DG_START, RiderInfoDatagram{5, stage == 6 ? uint32_t(NO_SLOT) : 4u, "x"}));
        if (stage >= 5) send(encode_race_status(RaceStatusDatagram{5, 1000, 0}));
        if (stage == 7) {
            c.fake_lag = 0.05;
            c.fake_loss = 30;
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Harness h;
    h.bring_to(data[0] % 8);
    size_t at = 1;
    while (at + 2 <= size) {
        unsigned word = unsigned(data[at]) | unsigned(data[at + 1]) << 8;
        at += 2;
        size_t length = std::min<size_t>(word & 0x7FF, size - at);
        Bytes datagram(data + at, data + at + length);
        at += length;
        if (datagram.size() >= 5 && datagram[0] == DG_REDIRECT)
            for (int k = 0; k < 4; k++) datagram[size_t(1 + k)] = uint8_t(h.c.nonce >> (8 * k));
        h.now += (word >> 11) * 0.1;
        if (!h.c.open) h.step(0.01);  // reconnects after a redirect
        h.send(datagram);
    }
    h.step(0.5);
    h.step(11);
    net_chat(h.c, "chat");
    net_send_script_message(h.c, "go");
    const uint8_t packet[] = {1, 2, 3};
    net_send_erosion(h.c, packet, 3);
    int ping = 0, offset = 0;
    net_ping(h.c, h.tic, ping, offset);
    net_request_restart(h.c);
    net_menu_disconnect(h.c);
    h.step(1.1);
    net_disconnect(h.c);
    return 0;
}
