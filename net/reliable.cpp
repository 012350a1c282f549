// Reliable messages over datagrams: the bounded outgoing queue and the
// incoming side's window. Only the queue's head is ever on the wire, so
// every message behind it can still be renumbered or dropped.
#include "net/reliable.h"

#include <algorithm>

namespace {

bool fits(const ReliableOut& out, size_t messages, size_t bytes) {
    return messages <= out.limits.max_messages && bytes <= out.limits.max_bytes;
}

// Drops the queued message at `index` (never the head, which may be in
// flight). The messages behind it were never sent: they move up one
// sequence number, so the receiver sees no gap it would wait on forever.
void drop_at(ReliableOut& out, size_t index) {
    out.bytes -= out.queue[index].payload.size();
    out.queue.erase(out.queue.begin() + std::ptrdiff_t(index));
    for (size_t k = index; k < out.queue.size(); k++) out.queue[k].sequence--;
    out.next_sequence--;
    out.dropped++;
}

}  // namespace

QueueResult reliable_queue(ReliableOut& out, uint8_t type, const uint8_t* payload, int length) {
    size_t len = size_t(std::clamp(length, 0, std::max(out.limits.max_payload, 0)));
    if (!payload) len = 0;
    // Which droppable messages (oldest first, behind the head) must go to
    // make room; nothing is dropped unless that is enough.
    size_t messages = out.queue.size() + 1, bytes = out.bytes + len;
    std::vector<size_t> victims;
    for (size_t k = 1; k < out.queue.size() && !fits(out, messages, bytes); k++) {
        if (out.queue[k].type != out.limits.droppable) continue;
        victims.push_back(k);
        messages--;
        bytes -= out.queue[k].payload.size();
    }
    if (!fits(out, messages, bytes)) {
        out.dropped++;
        return QUEUE_FULL;
    }
    for (size_t v = victims.size(); v-- > 0;) drop_at(out, victims[v]);

    ReliableMessage m;
    m.sequence = out.next_sequence++;
    m.type = type;
    if (len) m.payload.assign(payload, payload + len);
    out.bytes += len;
    out.queue.push_back(std::move(m));
    out.max_depth = std::max(out.max_depth, out.queue.size());
    out.full_reported = false;
    return victims.empty() ? QUEUED : QUEUED_AFTER_DROPPING;
}

int reliable_room(const ReliableOut& out) {
    size_t messages = out.queue.size(), bytes = out.bytes;
    for (size_t k = 1; k < out.queue.size(); k++) {
        if (out.queue[k].type != out.limits.droppable) continue;
        messages--;
        bytes -= out.queue[k].payload.size();
    }
    if (messages >= out.limits.max_messages || bytes >= out.limits.max_bytes) return 0;
    return int(std::min(out.limits.max_bytes - bytes, size_t(std::max(out.limits.max_payload, 0))));
}

const ReliableMessage* reliable_due(ReliableOut& out, double now, double interval) {
    if (out.queue.empty()) return nullptr;
    ReliableMessage& head = out.queue.front();
    if (!(now > head.resend_at)) return nullptr;
    if (head.resend_at == 0) out.sent++;
    else out.resent++;
    head.resend_at = now + interval;
    return &head;
}

bool reliable_acked(ReliableOut& out, uint32_t sequence) {
    if (out.queue.empty() || out.queue.front().sequence != sequence) return false;
    out.bytes -= out.queue.front().payload.size();
    out.queue.pop_front();
    return true;
}

void reliable_reset(ReliableOut& out) {
    out.next_sequence = 0;
    out.queue.clear();
    out.bytes = 0;
    out.full_reported = false;
}

bool reliable_receive(ReliableIn& in, uint32_t sequence, uint8_t type, const uint8_t* payload, int length,
                      const ReliableHandler& handle) {
    in.received++;
    int32_t ahead = int32_t(sequence - in.expected);  // wraps with the numbers
    if (ahead < 0) {
        in.repeats++;
        return true;
    }
    if (ahead > int32_t(RELIABLE_WINDOW)) {
        in.out_of_window++;
        return false;
    }
    if (length < 0 || !payload) length = 0;
    if (ahead > 0) {
        if (in.kept.count(sequence)) {
            in.repeats++;
            return true;
        }
        ReliableMessage m;
        m.sequence = sequence;
        m.type = type;
        m.payload.assign(payload, payload + length);
        in.kept.emplace(sequence, std::move(m));
        in.max_kept = std::max(in.max_kept, in.kept.size());
        return true;
    }
    in.expected++;
    if (handle) handle(type, payload, length);
    // The handler may reset the connection (and this record with it): look
    // the next one up afresh each time.
    for (auto it = in.kept.find(in.expected); it != in.kept.end(); it = in.kept.find(in.expected)) {
        ReliableMessage m = std::move(it->second);
        in.kept.erase(it);
        in.expected++;
        if (handle) handle(m.type, m.payload.data(), int(m.payload.size()));
    }
    return true;
}

void reliable_reset(ReliableIn& in) {
    in.expected = 0;
    in.kept.clear();
}
