// Datagram transport: the only socket code. A Transport is a small record of
// calls; the program opens a non-blocking IPv4 UDP socket behind it, tests
// an in-memory network with the same calls.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// An IPv4 endpoint, host byte order.
struct NetAddress {
    uint32_t ip = 0;
    uint16_t port = 0;
    bool operator==(const NetAddress& o) const { return ip == o.ip && port == o.port; }
    bool operator!=(const NetAddress& o) const { return !(*this == o); }
    bool operator<(const NetAddress& o) const { return ip != o.ip ? ip < o.ip : port < o.port; }
};
std::string format_address(const NetAddress& a);  // "127.0.0.1:19800"
inline constexpr uint32_t LOOPBACK_IP = 0x7F000001u;

enum ReceiveResult { RECEIVED, NOTHING, RECEIVE_ERROR };
struct Transport {
    // Reads one datagram into buf (cut to cap bytes); NOTHING when none is
    // waiting; RECEIVE_ERROR with the error's text.
    std::function<ReceiveResult(uint8_t* buf, int cap, int& length, NetAddress& from, std::string& error)> receive;
    // False with the error's text when the datagram could not be sent.
    std::function<bool(const uint8_t* bytes, int length, const NetAddress& to, std::string& error)> send;
    std::function<void()> close;
    NetAddress local;  // the bound address (port chosen by the system for port 0)
};

// How a program reaches the network: name lookup and opening a socket.
struct NetSockets {
    // The first IPv4 address of `host`; false when it cannot be resolved.
    std::function<bool(const std::string& host, uint32_t& ip)> resolve;
    // A socket bound to `bind` (ip 0: any; port 0: any free one).
    std::function<bool(const NetAddress& bind, Transport& out, std::string& error)> open;
};
// The system's: getaddrinfo and non-blocking UDP sockets.
NetSockets udp_sockets();
// The symbolic name of an errno value ("ECONNREFUSED"), or the number in
// decimal for one without a name.
std::string errno_name(int error);

// An in-memory network for tests: datagrams sent to an address wait in that
// address's inbox until received. Addresses are made up (no name lookup
// beyond the table of names given here).
struct MemoryNetwork {
    std::map<NetAddress, std::deque<std::vector<uint8_t>>> inbox;
    std::map<NetAddress, std::deque<NetAddress>> senders;
    std::map<std::string, uint32_t> names;  // host name -> ip
    uint16_t next_port = 40000;
    uint64_t delivered = 0;
    // Filter for every datagram sent: false drops it (loss tests).
    std::function<bool(const NetAddress& from, const NetAddress& to, const std::vector<uint8_t>& bytes)> pass;
};
NetSockets memory_sockets(const std::shared_ptr<MemoryNetwork>& net);
