// Figures for the race-server connection: the race server and N real clients
// (NetClient and its step, a fixed own state) in one process, over the
// in-memory network or UDP on 127.0.0.1, on a simulated clock of 128 steps a
// second. Printed: bytes per rider per second on the wire each way; the
// server's time per tic for 40 and 160 clients, and the same as a ratio to
// encoding alone its state datagrams of the tic; decoding a full snapshot
// (159 records in 8 datagrams) into the riders' histories; reliable
// messages a second at 0 % and 30 % loss. Aims: 0.2 ms a tic at 40 riders,
// 2 ms at 160; a full snapshot in 50 us.
#include <benchmark/benchmark.h>

#include "net/client.h"
#include "tools/server/server.h"

#include <chrono>
#include <memory>

namespace {

constexpr double TIC = 1.0 / TICS_PER_SECOND;
const NetAddress SERVER_AT{LOOPBACK_IP, 19800};

struct Rider {
    NetClient net;
    NetHost host;
    int tic = 0;
    bool rides = false;
};

// A server and its clients, every client riding (the lobby is long enough
// for all of them to join).
struct Rig {
    std::shared_ptr<MemoryNetwork> memory;
    Server server;
    std::vector<std::unique_ptr<Rider>> riders;
    double now = 1000;
    uint64_t up_bytes = 0, down_bytes = 0, down_datagrams = 0;
};

void fill_host(Rider& r, const Digest160& digest) {
    r.host.local_tic = [&r] { return r.tic; };
    r.host.set_local_tic = [&r](int t) { r.tic = t; };
    r.host.find_track = [](const std::string& name) { return name; };
    r.host.start_race = [&r, digest](const NetRaceStart& s, Digest160& d) {
        d = digest;
        r.rides = s.local_slot != NO_SLOT;
        return true;
    };
    r.host.takes_states = [&r](int slot) { return uint32_t(slot) != r.net.own_slot; };
    r.host.has_bike = [&r](int slot) { return r.rides && uint32_t(slot) == r.net.own_slot; };
    r.host.own_state = [](int slot, uint8_t* state) { std::fill(state, state + NET_STATE_BYTES, uint8_t(slot)); };
}

void step_clients(Rig& g) {
    for (auto& r : g.riders) {
        net_step(r->net, r->host, g.now);
        if (net_may_tic(r->net) && r->net.estimated_server_tic > 0) r->tic++;
    }
}

std::unique_ptr<Rig> make_rig(int clients, bool loopback) {
    auto g = std::make_unique<Rig>();
    NetSockets sockets;
    if (loopback) {
        sockets = udp_sockets();
    } else {
        g->memory = std::make_shared<MemoryNetwork>();
        g->memory->names["server"] = SERVER_AT.ip;
        Rig* rig = g.get();
        // Every datagram's size, by direction.
        g->memory->pass = [rig](const NetAddress& from, const NetAddress&, const std::vector<uint8_t>& b) {
            if (from == SERVER_AT) {
                rig->down_bytes += b.size();
                rig->down_datagrams++;
            } else {
                rig->up_bytes += b.size();
            }
            return true;
        };
        sockets = memory_sockets(g->memory);
    }
    Transport t;
    std::string error;
    if (!sockets.open(loopback ? NetAddress{LOOPBACK_IP, 0} : SERVER_AT, t, error)) return nullptr;
    ServerOptions o;
    o.max_clients = clients;
    o.lobby = 5 + clients / 3.0;  // clients from one address are let in 4 at a time, each second
    o.gate_drop = 1;
    o.laps = 1000;
    server_init(g->server, o, t, 1);
    g->server.track.name = "bench";
    g->server.track.digest.fill(7);
    std::string address = loopback ? format_address(t.local) : "server:19800";
    for (int k = 0; k < clients; k++) {
        auto r = std::make_unique<Rider>();
        r->net.sockets = sockets;
        fill_host(*r, g->server.track.digest);
        net_connect(r->net, address);
        g->riders.push_back(std::move(r));
    }
    // Until every client rides, at most two simulated minutes.
    for (int k = 0; k < 120 * TICS_PER_SECOND; k++) {
        g->now += TIC;
        server_step(g->server, g->now);
        step_clients(*g);
        int racing = 0;
        for (auto& r : g->riders) racing += r->net.state == NET_RACING && r->rides ? 1 : 0;
        if (racing == clients && g->server.race.tic > g->server.race.gate_drop_tic) break;
    }
    return g;
}

// Encoding alone the state datagrams a state tic sends: to each client the
// other riders' records, 21 to a datagram.
double encode_seconds_per_tic(int clients) {
    StateRecord rec;
    rec.state.fill(3);
    std::vector<ServerStateDatagram> tic_datagrams;
    for (int left = clients - 1; left > 0; left -= NET_MAX_STATE_RECORDS) {
        ServerStateDatagram d;
        d.status = {1, 5000, 4990};
        d.records.assign(size_t(std::min(NET_MAX_STATE_RECORDS, left)), rec);
        tic_datagrams.push_back(d);
    }
    size_t bytes = 0;
    auto start = std::chrono::steady_clock::now();
    constexpr int ROUNDS = 200;
    for (int k = 0; k < ROUNDS; k++)
        for (int c = 0; c < clients; c++)
            for (ServerStateDatagram& d : tic_datagrams) {
                d.status.echoed_tic = uint32_t(c);
                Bytes b = encode_server_state(d);
                bytes += b.size();
                benchmark::DoNotOptimize(b.data());
            }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(bytes);
    return s / ROUNDS / STATE_INTERVAL_TICS;  // a state tic every 4 tics
}

// The server's step, timed alone, one tic a iteration; the clients step
// between (untimed).
void server_tic(benchmark::State& state, bool loopback) {
    int clients = int(state.range(0));
    std::unique_ptr<Rig> g = make_rig(clients, loopback);
    if (!g) {
        state.SkipWithError("no socket");
        return;
    }
    int racing = 0;
    for (auto& r : g->riders) racing += r->net.state == NET_RACING ? 1 : 0;
    double total = 0;
    for (auto _ : state) {
        g->now += TIC;
        auto start = std::chrono::steady_clock::now();
        server_step(g->server, g->now);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        total += s;
        state.SetIterationTime(s);
        step_clients(*g);
    }
    double per_tic = total / double(std::max<int64_t>(state.iterations(), 1));
    state.counters["clients_racing"] = racing;
    state.counters["us_per_tic"] = per_tic * 1e6;
    state.counters["ratio_to_encoding"] = per_tic / encode_seconds_per_tic(clients);
}

void BM_ServerTicInProcess(benchmark::State& state) { server_tic(state, false); }
void BM_ServerTicLoopback(benchmark::State& state) { server_tic(state, true); }
BENCHMARK(BM_ServerTicInProcess)->Arg(40)->Arg(160)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2560);
BENCHMARK(BM_ServerTicLoopback)->Arg(40)->Arg(160)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2560);

// Bytes on the wire per rider per second, measured over 10 s of racing.
// Expected: up 60 B x 32 = 1920 B/s; down 47 B x 32 = 1504 B/s for each other
// rider plus a 17-byte head for each datagram of at most 21 records.
void BM_WireBytesPerRider(benchmark::State& state) {
    int clients = int(state.range(0));
    for (auto _ : state) {
        std::unique_ptr<Rig> g = make_rig(clients, false);
        g->up_bytes = g->down_bytes = g->down_datagrams = 0;
        constexpr int SECONDS = 10;
        for (int k = 0; k < SECONDS * TICS_PER_SECOND; k++) {
            g->now += TIC;
            server_step(g->server, g->now);
            step_clients(*g);
        }
        double per = double(clients) * SECONDS;
        state.counters["up_B_per_s"] = double(g->up_bytes) / per;
        state.counters["down_B_per_s"] = double(g->down_bytes) / per;
        state.counters["down_per_other_B_per_s"] = double(g->down_bytes) / per / (clients - 1);
        state.counters["down_datagrams_per_s"] = double(g->down_datagrams) / per;
        state.counters["expected_down_B_per_s"] =
            1504.0 * (clients - 1) + 17.0 * double(g->down_datagrams) / per;
    }
}
BENCHMARK(BM_WireBytesPerRider)->Arg(2)->Arg(8)->Arg(40)->Iterations(1)->Unit(benchmark::kMillisecond);

// A full snapshot: 159 riders' records in 8 datagrams, parsed and put into
// their histories.
void BM_DecodeFullSnapshot(benchmark::State& state) {
    std::vector<Bytes> datagrams;
    for (int first = 1; first < SLOT_COUNT; first += NET_MAX_STATE_RECORDS) {
        ServerStateDatagram d;
        d.status = {1, 5000, 4990};
        for (int slot = first; slot < std::min(SLOT_COUNT, first + NET_MAX_STATE_RECORDS); slot++) {
            StateRecord rec;
            rec.slot = uint16_t(slot);
            rec.tic = 4996;
            rec.state.fill(uint8_t(slot));
            d.records.push_back(rec);
        }
        datagrams.push_back(encode_server_state(d));
    }
    std::vector<StateHistory> histories(SLOT_COUNT);
    int tic = 5000;
    for (auto _ : state) {
        tic += 4;
        for (const Bytes& b : datagrams) {
            ServerStateDatagram d;
            parse_server_state(b.data(), int(b.size()), d);
            for (const StateRecord& r : d.records) history_add(histories[r.slot], r.state.data(), tic);
        }
    }
    state.counters["datagrams"] = double(datagrams.size());
}
BENCHMARK(BM_DecodeFullSnapshot)->Unit(benchmark::kMicrosecond);

// Reliable messages from a client to the server, one in flight at a time, on
// the simulated clock; each way loses the given percentage.
void BM_ReliableMessagesPerSecond(benchmark::State& state) {
    int loss = int(state.range(0));
    for (auto _ : state) {
        std::unique_ptr<Rig> g = make_rig(2, false);
        Mt19937 random;
        mt_seed(random, 5);
        g->memory->pass = [&random, loss](const NetAddress&, const NetAddress&, const std::vector<uint8_t>&) {
            return int(mt_next(random) % 100) >= loss;
        };
        NetClient& c = g->riders[0]->net;
        uint64_t before = c.out.next_sequence;
        constexpr int SECONDS = 60;
        for (int k = 0; k < SECONDS * TICS_PER_SECOND; k++) {
            while (c.out.queue.size() < 8) net_chat(c, "x");
            g->now += TIC;
            server_step(g->server, g->now);
            step_clients(*g);
        }
        uint64_t delivered = c.out.next_sequence - before - c.out.queue.size();
        state.counters["messages_per_s"] = double(delivered) / SECONDS;
        state.counters["resent"] = double(c.out.resent);
    }
}
BENCHMARK(BM_ReliableMessagesPerSecond)->Arg(0)->Arg(30)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
