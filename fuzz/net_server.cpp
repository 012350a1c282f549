// Fuzz target: the race server fed a sequence of datagrams from four
// addresses (two on one host) over an in-memory network, with a small
// three-gate timing record and no track files. Each record of the input:
//   u8 op: bits 0-1 the sender; bit 2 put the sender's own slot and
//          connection id (from its welcome) into bytes 1..8; bit 3 advance
//          the clock by the next byte x 10 ms first;
//   [u8 clock step when bit 3];
//   u16 length (little-endian), then that many bytes.
// After every datagram the server steps; the peers read what came back.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "tools/server/server.h"

namespace {
TimingGates three_gates() {
    TimingGates t;
    for (int k = 0; k < 3; k++) {
        Checkpoint c;
        c.x = float(100 * k);
        c.dx = 1;
        c.radius = 20;
        t.checkpoints.push_back(c);
    }
    t.sequence = {0, 1, 2, 0, 1, 2};
    t.first_lap = t.normal_lap = 3;
    t.first_counted = t.normal_counted = 3;
    return t;
}

struct FuzzPeer {
    Transport t;
    uint32_t slot = NO_SLOT, conn = 0;
};

void put32(uint8_t* p, uint32_t v) {
    for (int k = 0; k < 4; k++) p[k] = uint8_t(v >> (8 * k));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto net = std::make_shared<MemoryNetwork>();
    const NetAddress server_address{LOOPBACK_IP, 19800};
    // Nothing the server sends may be empty or pass the datagram cap.
    net->pass = [server_address](const NetAddress& from, const NetAddress&, const std::vector<uint8_t>& bytes) {
        if (from == server_address && (bytes.empty() || bytes.size() > size_t(NET_MAX_DATAGRAM))) __builtin_trap();
        return true;
    };
    NetSockets sockets = memory_sockets(net);
    Transport socket;
    std::string error;
    if (!sockets.open(server_address, socket, error)) __builtin_trap();
    ServerOptions o;
    o.lobby = 0.05;
    o.gate_drop = 0.05;
    o.intermission = 0.1;
    o.laps = 1;
    o.timeout = 1;
    o.password = size > 0 && (data[0] & 0x80) ? "pw" : "";
    auto server = std::make_unique<Server>();
    Server& s = *server;
    server_init(s, o, socket, 1);
    s.track.name = "threegates";
    s.track.timing = three_gates();
    s.track.extent = 512;

    const uint32_t ips[4] = {LOOPBACK_IP, LOOPBACK_IP, 0x7F000002, 0x7F000003};
    FuzzPeer peers[4];
    for (int k = 0; k < 4; k++)
        if (!sockets.open(NetAddress{ips[k], 0}, peers[k].t, error)) __builtin_trap();

    double now = 1000;
    size_t at = 0;
    int datagrams = 0;
    std::vector<uint8_t> bytes;
    while (at + 3 <= size && datagrams++ < 4096) {
        uint8_t op = data[at++];
        if (op & 8) now += data[at++] * 0.01;
        if (at + 2 > size) break;
        size_t length = data[at] | size_t(data[at + 1]) << 8;
        at += 2;
        length = std::min(length, size - at);
        bytes.assign(data + at, data + at + length);
        at += length;
        FuzzPeer& p = peers[op & 3];
        if ((op & 4) && bytes.size() >= 9) {
            put32(bytes.data() + 1, p.slot);
            put32(bytes.data() + 5, p.conn);
        }
        if (!bytes.empty()) p.t.send(bytes.data(), int(bytes.size()), server_address, error);
        server_step(s, now);
        for (FuzzPeer& q : peers) {
            uint8_t buf[NET_MAX_DATAGRAM];
            int n = 0;
            NetAddress from;
            while (q.t.receive(buf, NET_MAX_DATAGRAM, n, from, error) == RECEIVED) {
                WelcomeDatagram w;
                if (buf[0] == DG_WELCOME && parse_welcome(buf, n, w)) {
                    q.slot = w.slot;
                    q.conn = w.conn;
                }
            }
        }
        // Bounded however hostile the input.
        if (s.by_address.size() > size_t(SLOT_COUNT)) __builtin_trap();
        for (const ServerClient& c : s.clients)
            if (c.out.queue.size() > SERVER_QUEUE_MESSAGES || c.in.kept.size() > RELIABLE_WINDOW) __builtin_trap();
        if (s.race.roster.size() > size_t(SLOT_COUNT)) __builtin_trap();
    }
    return 0;
}
