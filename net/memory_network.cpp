// The in-memory network for tests: an inbox per address, names from a table
// or dotted IPv4 literals, ports handed out from next_port.
#include "net/transport.h"

#include <algorithm>

namespace {

// "a.b.c.d" with each part 0..255 in decimal; nothing else.
bool parse_dotted(const std::string& text, uint32_t& ip) {
    uint32_t value = 0;
    size_t at = 0;
    for (int part = 0; part < 4; part++) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') return false;
            at++;
        }
        size_t start = at;
        uint32_t n = 0;
        // The three-digit cap keeps n small and rejects long parts: "1234.0.0.1" stops after
        // "123", then fails because '4' is not a dot.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3) {
            n = n * 10 + uint32_t(text[at] - '0');
            at++;
        }
        if (at == start || n > 255) return false;
        value = value << 8 | n;
    }
    if (at != text.size()) return false;
    ip = value;
    return true;
}

// A port no open transport holds at this ip, counting on from next_port.
uint16_t free_port(MemoryNetwork& net, uint32_t ip) {
    // At most 65536 candidates are tried, so a full table ends the loop and yields 0, which open
    // reports as EADDRINUSE.
    for (int tries = 0; tries < 65536; tries++) {
        uint16_t port = net.next_port++;
        // When the counter comes round to 0 it restarts at 1024, so the ports below 1024 are not
        // handed out again after a wrap.
        if (net.next_port == 0) net.next_port = 1024;
        if (port != 0 && !net.inbox.count(NetAddress{ip, port})) return port;
    }
    return 0;
}

}  // namespace

NetSockets memory_sockets(const std::shared_ptr<MemoryNetwork>& net) {
    NetSockets s;
    // The names table is searched first, so an entry shadows a dotted literal spelled the same
    // way.
    s.resolve = [net](const std::string& host, uint32_t& ip) {
        auto named = net->names.find(host);
        if (named != net->names.end()) {
            ip = named->second;
            return true;
        }
        return parse_dotted(host, ip);
    };
    s.open = [net](const NetAddress& bind, Transport& out, std::string& error) {
        NetAddress self = bind;
        // An ip of 0 binds the loopback address and a port of 0 asks for a free port, both before
        // the in-use check.
        if (self.ip == 0) self.ip = LOOPBACK_IP;
        if (self.port == 0) self.port = free_port(*net, self.ip);
        if (self.port == 0 || net->inbox.count(self)) {
            error = "EADDRINUSE";
            return false;
        }
        // operator[] creates the empty inbox and sender queue; an address counts as open while its
        // inbox entry exists.
        net->inbox[self];
        net->senders[self];
        // The flag is shared by receive, send and close, so after close both calls fail with EBADF
        // even though copies of the Transport live on.
        auto closed = std::make_shared<bool>(false);
        out = Transport{};
        out.local = self;
        out.receive = [net, self, closed](uint8_t* buf, int cap, int& length, NetAddress& from, std::string& err) {
            if (*closed) {
                err = "EBADF";
                return RECEIVE_ERROR;
            }
            // Inbox and senders are parallel queues: the k-th sender is the address that sent the
            // k-th datagram, so both are popped together.
            auto& box = net->inbox[self];
            auto& who = net->senders[self];
            if (box.empty()) return NOTHING;
            const std::vector<uint8_t>& bytes = box.front();
            // A datagram longer than cap is cut to cap and the rest is lost; a negative cap copies
            // nothing but still consumes the datagram.
            length = std::min(int(bytes.size()), std::max(cap, 0));
            std::copy(bytes.begin(), bytes.begin() + length, buf);
            from = who.empty() ? NetAddress{} : who.front();
            box.pop_front();
            if (!who.empty()) who.pop_front();
            return RECEIVED;
        };
        out.send = [net, self, closed](const uint8_t* bytes, int length, const NetAddress& to, std::string& err) {
            if (*closed) {
                err = "EBADF";
                return false;
            }
            std::vector<uint8_t> datagram(bytes, bytes + std::max(length, 0));
            // A pass hook that refuses the datagram drops it silently; the sender still sees
            // success, as with a datagram lost on the way.
            if (net->pass && !net->pass(self, to, datagram)) return true;
            // Datagrams to an address nobody opened are lost, as on a real network.
            auto box = net->inbox.find(to);
            if (box == net->inbox.end()) return true;
            box->second.push_back(std::move(datagram));
            net->senders[to].push_back(self);
            // delivered counts only datagrams placed in an inbox, not those dropped by pass or
            // sent to an unopened address.
            net->delivered++;
            return true;
        };
        // Closing twice does nothing; erasing the inbox discards undelivered datagrams and frees
        // the address for free_port and open.
        out.close = [net, self, closed] {
            if (*closed) return;
            *closed = true;
            net->inbox.erase(self);
            net->senders.erase(self);
        };
        return true;
    };
    return s;
}
