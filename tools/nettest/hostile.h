// net_hostile's pieces: its options, sockets that count their traffic, the
// hostile datagram families, and the two ends it plays (hostile.cpp has
// what they share and main).
#pragma once

#include "tools/nettest/nettest.h"

#include "common/common.h"
#include "net/protocol.h"

#include <cstdint>
#include <functional>
#include <vector>

inline constexpr int BIG_DATAGRAM = 65507;  // the largest UDP payload
inline constexpr int RANDOM_DATAGRAMS = 2000;

struct HostileOptions {
    bool fake_server = false, attack = false, clean = false;
    double seconds = 0;
    int port = 0;
    NetAddress server;
    bool known_given = false;
    uint32_t known_slot = 0, known_conn = 0;
};

// A socket that counts what it sent and got.
struct Peer {
    Transport t;
    uint64_t sent_bytes = 0, sent = 0, got_bytes = 0, got = 0;
    std::vector<Bytes> inbox;  // kept only when asked
    bool keep = false;
};
bool open_peer(Peer& p, uint32_t ip = LOOPBACK_IP);
void send(Peer& p, const Bytes& b, const NetAddress& to);
// Reads what waits; datagrams from `only` (when set) are kept in the inbox.
void drain(Peer& p, const NetAddress* only = nullptr);
// Sends a batch, draining now and then so nothing piles up in the socket.
void send_all(Peer& p, const std::vector<Bytes>& batch, const NetAddress& to, const NetAddress* only = nullptr);

// Little-endian u32 at `at` (the datagram grows to hold it).
void put32(Bytes& b, size_t at, uint32_t v);
// A datagram and every shorter cut of it.
std::vector<Bytes> cuts(const Bytes& whole);
Bytes random_bytes(Mt19937& r, int n);

// The two ends; each returns the exit status (3: the check failed).
int run_fake_server(const HostileOptions& o);
int run_attack(const HostileOptions& o);
