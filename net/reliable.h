// Reliable messages over datagrams, for both ends: an outgoing queue whose
// head alone is in flight until acknowledged, and an incoming side that
// acknowledges everything, drops repeats and hands messages over in
// sequence order. Pure: the caller sends and keeps the clock.
#pragma once

#include "net/protocol.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>

struct ReliableMessage {
    uint32_t sequence = 0;
    uint8_t type = 0;
    Bytes payload;
    double resend_at = 0;  // seconds; 0: goes out at the next step
};

// Sending side. Sequence numbers count from 0 after a reset, one per message.
struct ReliableLimits {
    size_t max_messages = 1024;
    size_t max_bytes = 512 * 1024;   // payload bytes queued
    int max_payload = NET_RELIABLE_MAX_PAYLOAD;  // longer payloads are cut
    uint8_t droppable = MSG_EROSION; // dropped first, oldest first, when full
};
struct ReliableOut {
    ReliableLimits limits;
    uint32_t next_sequence = 0;
    std::deque<ReliableMessage> queue;
    size_t bytes = 0;
    // Figures for the runner and the server, kept across resets: first
    // sends, repeats, and messages that will never go (dropped to make
    // room or refused with QUEUE_FULL).
    uint64_t sent = 0, resent = 0, dropped = 0;
    size_t max_depth = 0;
    bool full_reported = false;  // the caller says "Outgoing queue full" once
};
enum QueueResult { QUEUED, QUEUED_AFTER_DROPPING, QUEUE_FULL };
// Appends a message. When the queue is full the oldest droppable messages
// that are not in flight (behind the head) go first, only if that makes
// room; otherwise the new message is refused (QUEUE_FULL). The messages
// behind a dropped one were never sent and move up one sequence number, so
// the receiver never waits on a gap.
QueueResult reliable_queue(ReliableOut& out, uint8_t type, const uint8_t* payload, int length);
// The longest payload the next message may carry: at most the limit of one
// message, less when the queue's bytes are nearly used up, and 0 when the
// queue takes no more (droppable messages behind the head count as room,
// since queuing drops them first).
int reliable_room(const ReliableOut& out);
// The head when it is due at `now` (now later than its resend time); its
// resend time becomes now + interval. nullptr when nothing is due.
const ReliableMessage* reliable_due(ReliableOut& out, double now, double interval);
// An acknowledgement: removes the head when the sequence is the head's.
bool reliable_acked(ReliableOut& out, uint32_t sequence);
void reliable_reset(ReliableOut& out);

// Receiving side. Messages ahead of the expected one are kept while they lie
// within the window (expected + 1 .. expected + 64); beyond it they are
// neither kept nor acknowledged, since an acknowledgement would confirm a
// message that was dropped. Order is by signed 32-bit difference, so the
// numbers may wrap.
inline constexpr uint32_t RELIABLE_WINDOW = 64;
struct ReliableIn {
    uint32_t expected = 0;
    // By sequence number; drained by looking up `expected`, so a wrap of
    // the numbers needs no ordering. At most RELIABLE_WINDOW entries.
    std::map<uint32_t, ReliableMessage> kept;
    uint64_t received = 0, repeats = 0, out_of_window = 0;
    size_t max_kept = 0;  // most messages ever kept at once
};
using ReliableHandler = std::function<void(uint8_t type, const uint8_t* payload, int length)>;
// Takes one reliable datagram's message. Returns true when it must be
// acknowledged (everything but what lies beyond the window); `handle` runs
// for each message now in order, this one and then the kept ones it frees.
bool reliable_receive(ReliableIn& in, uint32_t sequence, uint8_t type, const uint8_t* payload, int length,
                      const ReliableHandler& handle);
void reliable_reset(ReliableIn& in);
