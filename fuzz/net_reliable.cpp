// Fuzzes the reliable layer: the input drives a sender's queue, a lossy
// channel that repeats and reorders, and a receiver, with acknowledgements
// flowing back. Checked after every step: the receiver handles sequence
// numbers once each and in order, each with the payload that went out under
// that number; the queue keeps its bounds and numbers its messages without
// gaps; the kept list stays inside the window.
#include <cstdint>
#include <deque>
#include <map>

#include "net/reliable.h"

namespace {

#define CHECK(x) \
    do {         \
        if (!(x)) __builtin_trap(); \
    } while (0)

struct Input {
    const uint8_t* p;
    size_t n, at = 0;
    uint8_t byte() { return at < n ? p[at++] : 0; }
    uint32_t word() { return uint32_t(byte()) | uint32_t(byte()) << 8 | uint32_t(byte()) << 16 | uint32_t(byte()) << 24; }
    bool done() const { return at >= n; }
};

struct OnWire {
    uint32_t sequence;
    uint8_t type;
    Bytes payload;
};

struct Link {
    ReliableOut out;
    ReliableIn in;
    std::map<uint32_t, Bytes> sent;  // what went out under each number
    std::deque<OnWire> wire;         // datagrams travelling to the receiver
    std::deque<uint32_t> acks;       // acknowledgements travelling back
    bool handled_any = false;
    uint32_t last_handled = 0;
    bool forged = false;             // a made-up datagram reached the receiver
    double now = 0;
};

void check_queue(const Link& l) {
    const ReliableOut& o = l.out;
    CHECK(o.queue.size() <= o.limits.max_messages);
    CHECK(o.bytes <= o.limits.max_bytes);
    size_t bytes = 0;
    for (size_t k = 0; k < o.queue.size(); k++) {
        bytes += o.queue[k].payload.size();
        CHECK(o.queue[k].payload.size() <= size_t(o.limits.max_payload));
        CHECK(o.queue[k].sequence == o.queue.front().sequence + uint32_t(k));
    }
    CHECK(bytes == o.bytes);
    if (!o.queue.empty()) CHECK(o.next_sequence == o.queue.back().sequence + 1);
    CHECK(l.in.kept.size() <= RELIABLE_WINDOW);
    for (const auto& [sequence, m] : l.in.kept) {
        int32_t ahead = int32_t(sequence - l.in.expected);
        CHECK(ahead >= 1 && ahead <= int32_t(RELIABLE_WINDOW) && m.sequence == sequence);
    }
}

void receive(Link& l, uint32_t sequence, uint8_t type, const Bytes& payload) {
    bool ack = reliable_receive(l.in, sequence, type, payload.data(), int(payload.size()),
                                [&](uint8_t, const uint8_t* p, int n) {
                                    uint32_t s = l.in.expected - 1;  // the number being handled
                                    if (l.handled_any) CHECK(s == l.last_handled + 1);
                                    l.handled_any = true;
                                    l.last_handled = s;
                                    auto it = l.sent.find(s);
                                    if (!l.forged && it != l.sent.end())
                                        CHECK(it->second == Bytes(p, p + n));
                                });
    if (ack && l.acks.size() < 256) l.acks.push_back(sequence);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    Link l;
    // Small limits so the input reaches them.
    l.out.limits.max_messages = 1 + in.byte() % 64;
    l.out.limits.max_bytes = 1 + size_t(in.byte()) * 16;
    l.out.limits.max_payload = 1 + in.byte() % 200;
    if (in.byte() & 1) l.in.expected = l.out.next_sequence = 0xFFFFFFF0u;  // close to wrapping
    for (int steps = 0; steps < 10000 && !in.done(); steps++) {
        uint8_t op = in.byte();
        switch (op % 7) {
        case 0: {  // the game queues a message
            uint8_t type = (op & 8) ? MSG_EROSION : MSG_CHAT;
            Bytes payload(in.byte(), uint8_t(steps));
            reliable_queue(l.out, type, payload.data(), int(payload.size()));
            break;
        }
        case 1: {  // a network step
            l.now += (in.byte() % 8) * 0.125;
            if (const ReliableMessage* m = reliable_due(l.out, l.now, 0.5)) {
                auto [it, fresh] = l.sent.emplace(m->sequence, m->payload);
                if (!fresh) CHECK(it->second == m->payload);  // a resend is the same message
                if (l.wire.size() < 256) l.wire.push_back({m->sequence, m->type, m->payload});
            }
            break;
        }
        case 2: {  // one datagram arrives (or is lost), maybe out of order
            if (l.wire.empty()) break;
            size_t k = in.byte() % l.wire.size();
            OnWire w = l.wire[k];
            if (!(op & 8)) l.wire.erase(l.wire.begin() + std::ptrdiff_t(k));  // else it may come again
            if (!(op & 16)) receive(l, w.sequence, w.type, w.payload);
            break;
        }
        case 3: {  // an acknowledgement arrives (or is lost)
            if (l.acks.empty()) break;
            size_t k = in.byte() % l.acks.size();
            uint32_t s = l.acks[k];
            l.acks.erase(l.acks.begin() + std::ptrdiff_t(k));
            if (!(op & 8)) reliable_acked(l.out, s);
            break;
        }
        case 4: {  // a made-up datagram with any number
            l.forged = true;
            Bytes payload(in.byte() % 32, 0xAA);
            receive(l, l.in.expected + in.word() % 256 - 64 + ((op & 8) ? in.word() : 0), MSG_CHAT, payload);
            break;
        }
        case 5: {  // a made-up acknowledgement
            reliable_acked(l.out, in.word());
            break;
        }
        default: {  // the connection resets
            if (op & 8) {
                reliable_reset(l.out);
                reliable_reset(l.in);
                l.sent.clear();
                l.wire.clear();
                l.acks.clear();
                l.handled_any = false;
                l.forged = false;
            }
            break;
        }
        }
        check_queue(l);
    }
    return 0;
}
