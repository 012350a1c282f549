// net_hostile: a hostile peer on 127.0.0.1, for either end of a connection.
//
// --fake-server: a server the runner connects to. At every state of the
// client's way into a race it first sends what must not move the client
// (every server datagram type cut at each length, 64 KiB datagrams, random
// bytes, numbers out of every range, redirects from another port), checks
// that the client still repeats the same state's datagram, and then sends
// the real next step: welcome, track_info, a bike_info with "@../" skins,
// start, and the race with a second rider's states (the client's own, moved
// aside and 2 s late). In the race it sends the hostile families again,
// reliable ones included. --clean leaves the hostile datagrams out.
//
// --attack: against a race server. It joins as a client of its own (and
// loads the race, watching), then sends the same families of client
// datagrams from addresses the server has not confirmed, a real rider's slot
// and connection id from other ports and from 127.0.0.2, contacts from 500
// ports, replays, chat and rider_info floods and file parts without
// "sendfile". Every reply to an unconfirmed address is counted: none may
// get more bytes or datagrams than it sent.
#include "tools/nettest/hostile.h"

#include <cstdio>

namespace {

const char* const USAGE =
    "usage: net_hostile --fake-server [--clean] --seconds S [--port N]\n"
    "       net_hostile --attack --connect 127.0.0.1:PORT [--known SLOT:CONN] --seconds S\n"
    "Only 127.0.0.0/8 addresses are used.\n";

std::string take_option(HostileOptions& o, const std::string& name, const std::string& value) {
    double d = 0;
    if (name == "--fake-server") {
        o.fake_server = true;
    } else if (name == "--attack") {
        o.attack = true;
    } else if (name == "--clean") {
        o.clean = true;
    } else if (name == "--seconds") {
        if (!option_number(value, 1, 3600, o.seconds)) return "bad value '" + value + "' for --seconds (1 to 3600)";
    } else if (name == "--port") {
        if (!option_number(value, 0, 65535, d)) return "bad value '" + value + "' for --port";
        o.port = int(d);
    } else if (name == "--connect") {
        if (!loopback_address(value, o.server)) return "bad value '" + value + "' for --connect (127.x.y.z:PORT)";
    } else if (name == "--known") {
        unsigned slot = 0, conn = 0;
        char rest;
        if (std::sscanf(value.c_str(), "%u:%x%c", &slot, &conn, &rest) != 2)
            return "bad value '" + value + "' for --known (SLOT:CONN, the id in hex)";
        o.known_slot = slot;
        o.known_conn = conn;
        o.known_given = true;
    } else {
        return "bad option '" + name + "'";
    }
    return "";
}

}  // namespace

void put32(Bytes& b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int k = 0; k < 4; k++) b[at + size_t(k)] = uint8_t(v >> (8 * k));
}

std::vector<Bytes> cuts(const Bytes& whole) {
    std::vector<Bytes> out;
    for (size_t n = 0; n < whole.size(); n++) out.emplace_back(whole.begin(), whole.begin() + std::ptrdiff_t(n));
    return out;
}

bool open_peer(Peer& p, uint32_t ip) { return open_loopback(p.t, ip); }

void send(Peer& p, const Bytes& b, const NetAddress& to) {
    std::string error;
    // A zero-length datagram is a datagram too.
    if (p.t.send(b.empty() ? nullptr : b.data(), int(b.size()), to, error)) {
        p.sent++;
        p.sent_bytes += b.size();
    }
}

void drain(Peer& p, const NetAddress* only) {
    static uint8_t buf[BIG_DATAGRAM];
    int n = 0;
    NetAddress from;
    std::string error;
    for (int k = 0; k < 100000 && p.t.receive(buf, BIG_DATAGRAM, n, from, error) == RECEIVED; k++) {
        p.got++;
        p.got_bytes += uint64_t(n);
        if (p.keep && (!only || from == *only)) p.inbox.emplace_back(buf, buf + n);
    }
}

void send_all(Peer& p, const std::vector<Bytes>& batch, const NetAddress& to, const NetAddress* only) {
    for (size_t k = 0; k < batch.size(); k++) {
        send(p, batch[k], to);
        if (k % 16 == 15) {  // paced, so the receiver's socket buffer keeps up
            sleep_seconds(0.002);
            drain(p, only);
        }
    }
}

Bytes random_bytes(Mt19937& r, int n) {
    Bytes b(size_t(std::max(n, 0)));
    for (uint8_t& x : b) x = uint8_t(mt_next(r));
    return b;
}

int main(int argc, char** argv) {
    HostileOptions o;
    if (int status = read_tool_options("net_hostile", USAGE, argc, argv, {"--fake-server", "--attack", "--clean"},
                                       [&o](const std::string& n, const std::string& v) { return take_option(o, n, v); }))
        return status;
    if (o.fake_server == o.attack || o.seconds <= 0 || (o.attack && o.server.port == 0)) {
        std::fprintf(stderr, "net_hostile: give --fake-server or --attack (with --connect), and --seconds\n%s", USAGE);
        return 2;
    }
    set_console_sink([](const char*) {});
    int status = o.fake_server ? run_fake_server(o) : run_attack(o);
    std::printf("hostile: peak rss %ld kB\n", peak_resident_kb());
    return status;
}
