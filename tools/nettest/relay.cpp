// net_relay: a lossy link between clients and a server on 127.0.0.1. Clients
// send to the relay's port; each client gets a socket of its own towards the
// server, so the server sees one address per client. Each way, every
// datagram is dropped with the loss share, else delayed by the delay plus
// or minus the jitter (uniform) in its order, and a share of them is held
// back further so later ones overtake it. The random numbers come from the
// seed, so a run can be repeated.
#include "tools/nettest/nettest.h"

#include "common/common.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>

namespace {

const char* const USAGE =
    "usage: net_relay --to 127.0.0.1:PORT --seconds S [--port N] [--loss PCT] [--delay MS] [--jitter MS]\n"
    "                 [--reorder PCT] [--seed N]\n"
    "Loss, delay, jitter and reordering apply each way. Only 127.0.0.0/8 addresses are taken.\n";

constexpr size_t MAX_CLIENTS = 256;
constexpr size_t MAX_HELD = 200000;        // datagrams in flight each way
constexpr double REORDER_EXTRA = 0.030;    // seconds a reordered datagram is held back beyond its turn
constexpr int MAX_DATAGRAM = 65536;

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

struct Options {
    NetAddress server;
    bool server_given = false;
    double seconds = 0;
    int port = 0;
    double loss = 0, delay = 0, jitter = 0, reorder = 0;  // shares 0..1, seconds
    uint32_t seed = 1;
};

struct Held {
    double due;
    std::vector<uint8_t> bytes;
    std::shared_ptr<Transport> via;
    NetAddress to;
};

// One direction: its random figures and the datagrams waiting.
struct Way {
    const char* name;
    std::deque<Held> held;   // sorted by due time
    double last_due = 0;     // of the last datagram kept in order
    uint64_t passed = 0, dropped = 0, reordered = 0, overflow = 0, bytes = 0;
};

struct Relay {
    Options o;
    Mt19937 random;
    Transport listen;
    std::map<NetAddress, std::shared_ptr<Transport>> upstream;  // by client
    std::map<uint16_t, NetAddress> client_of;                   // upstream local port -> client
    Way up{"up", {}, 0, 0, 0, 0, 0, 0}, down{"down", {}, 0, 0, 0, 0, 0, 0};
};

double uniform(Relay& r) { return double(mt_next(r.random)) / 4294967296.0; }

void hold(Relay& r, Way& w, double now, const uint8_t* bytes, int n, const std::shared_ptr<Transport>& via,
          const NetAddress& to) {
    if (uniform(r) < r.o.loss) {
        w.dropped++;
        return;
    }
    if (w.held.size() >= MAX_HELD) {
        w.overflow++;
        return;
    }
    double due = now + r.o.delay + (2 * uniform(r) - 1) * r.o.jitter;
    if (uniform(r) < r.o.reorder) {
        due = std::max(due, w.last_due) + REORDER_EXTRA;
        w.reordered++;
    } else {
        due = std::max(due, w.last_due);
        w.last_due = due;
    }
    Held h{due, std::vector<uint8_t>(bytes, bytes + n), via, to};
    auto at = std::upper_bound(w.held.begin(), w.held.end(), due, [](double d, const Held& x) { return d < x.due; });
    w.held.insert(at, std::move(h));
}

void send_due(Way& w, double now) {
    while (!w.held.empty() && w.held.front().due <= now) {
        Held& h = w.held.front();
        std::string error;
        if (h.via->send(h.bytes.data(), int(h.bytes.size()), h.to, error)) {
            w.passed++;
            w.bytes += h.bytes.size();
        }
        w.held.pop_front();
    }
}

std::shared_ptr<Transport> upstream_for(Relay& r, const NetAddress& client) {
    auto it = r.upstream.find(client);
    if (it != r.upstream.end()) return it->second;
    if (r.upstream.size() >= MAX_CLIENTS) return nullptr;
    auto t = std::make_shared<Transport>();
    if (!open_loopback(*t)) return nullptr;
    r.upstream[client] = t;
    r.client_of[t->local.port] = client;
    return t;
}

void receive_all(Relay& r, double now) {
    static uint8_t buf[MAX_DATAGRAM];
    int n = 0;
    NetAddress from;
    std::string error;
    auto listen = std::shared_ptr<Transport>(&r.listen, [](Transport*) {});
    for (int k = 0; k < 10000 && r.listen.receive(buf, MAX_DATAGRAM, n, from, error) == RECEIVED; k++) {
        std::shared_ptr<Transport> t = upstream_for(r, from);
        if (t) hold(r, r.up, now, buf, n, t, r.o.server);
    }
    for (auto& [client, t] : r.upstream)
        for (int k = 0; k < 10000 && t->receive(buf, MAX_DATAGRAM, n, from, error) == RECEIVED; k++)
            if (from == r.o.server) hold(r, r.down, now, buf, n, listen, client);
}

std::string take_option(Options& o, const std::string& name, const std::string& value) {
    double d = 0;
    auto bad = [&](const char* range) { return "bad value '" + value + "' for " + name + " (" + range + ")"; };
    if (name == "--to") {
        if (!loopback_address(value, o.server)) return bad("127.x.y.z:PORT");
        o.server_given = true;
    } else if (name == "--seconds") {
        if (!option_number(value, 0.001, 86400, o.seconds)) return bad("seconds above 0, at most a day");
    } else if (name == "--port") {
        if (!option_number(value, 0, 65535, d)) return bad("0 to 65535");
        o.port = int(d);
    } else if (name == "--loss" || name == "--reorder") {
        if (!option_number(value, 0, 100, d)) return bad("percent 0 to 100");
        (name == "--loss" ? o.loss : o.reorder) = d / 100;
    } else if (name == "--delay" || name == "--jitter") {
        if (!option_number(value, 0, 10000, d)) return bad("milliseconds 0 to 10000");
        (name == "--delay" ? o.delay : o.jitter) = d / 1000;
    } else if (name == "--seed") {
        if (!option_number(value, 0, 4294967295.0, d)) return bad("0 to 4294967295");
        o.seed = uint32_t(d);
    } else {
        return "bad option '" + name + "'";
    }
    return "";
}

void print_way(const Way& w) {
    std::printf("relay %s: passed %llu (%llu bytes), dropped %llu, reordered %llu, overflow %llu\n", w.name,
                (unsigned long long)w.passed, (unsigned long long)w.bytes, (unsigned long long)w.dropped,
                (unsigned long long)w.reordered, (unsigned long long)w.overflow);
}

}  // namespace

int main(int argc, char** argv) {
    Relay r;
    if (int status = read_tool_options("net_relay", USAGE, argc, argv, {},
                                       [&r](const std::string& n, const std::string& v) { return take_option(r.o, n, v); }))
        return status;
    if (!r.o.server_given || r.o.seconds <= 0) {
        std::fprintf(stderr, "net_relay: --to and --seconds are needed\n%s", USAGE);
        return 2;
    }
    // Jitter never makes a delay negative.
    r.o.jitter = std::min(r.o.jitter, r.o.delay);
    mt_seed(r.random, r.o.seed);
    if (!open_loopback(r.listen, LOOPBACK_IP, uint16_t(r.o.port))) return 1;
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::printf("listening %s\n", format_address(r.listen.local).c_str());
    std::fflush(stdout);
    double end = wall_seconds() + r.o.seconds;
    while (!g_stop && wall_seconds() < end) {
        double now = wall_seconds();
        receive_all(r, now);
        send_due(r.up, now);
        send_due(r.down, now);
        sleep_seconds(0.0005);
    }
    std::printf("relay: clients %zu\n", r.upstream.size());
    print_way(r.up);
    print_way(r.down);
    return 0;
}
