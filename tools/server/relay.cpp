// Reliable messages: each client's bounded queue with its resend timer, the
// messages clients send, and the relay of chat, script messages, erosion and
// gate crossings to every client in one order.
#include "tools/server/server_local.h"

#include <algorithm>

namespace {

constexpr double MIN_RESEND = 0.05;            // seconds
// Rider_info messages use the chat figures too, each client with its own bucket.
constexpr double CHAT_RATE = 1, CHAT_BURST = 5;  // per client
constexpr double SCRIPT_RATE = 16, SCRIPT_BURST = 32;
constexpr double EROSION_RATE = 64, EROSION_BURST = 64;  // all clients together
constexpr int TEXT_LIMIT = NET_RELIABLE_MAX_PAYLOAD;
// Each crossing takes 12 bytes after an 8-byte head.
constexpr int CROSSINGS_PER_MESSAGE = (NET_RELIABLE_MAX_PAYLOAD - 8) / 12;  // 38

// Sends the head of the queue when it is due.
void send_due(Server& s, int slot) {
    ServerClient& c = s.clients[size_t(slot)];
    // The resend interval is twice the round trip, never under 0.05 s. For example, an rtt of 0.2
    // gives 0.4 s, and an unmeasured rtt of 0 gives 0.05 s.
    double interval = std::max(MIN_RESEND, 2 * c.rtt);
    uint64_t first_sends = c.out.sent;
    const ReliableMessage* m = reliable_due(c.out, s.now, interval);
    if (!m) return;
    // Round trips are timed on first sends only: an ack after a resend could
    // answer either copy.
    if (c.out.sent != first_sends) {
        c.timed_sequence = m->sequence;
        c.timed_sent = s.now;
    } else if (c.timed_sequence == m->sequence) {
        c.timed_sent = -1;
    }
    ServerReliableDatagram d;
    d.sequence = m->sequence;
    d.message = m->type;
    d.payload = m->payload;
    send_client(s, slot, encode_server_reliable(d));
}

// Clients that have not acknowledged a restart get no relayed messages until they rejoin.
bool takes_relay(const ServerClient& c) { return confirmed(c) && c.phase != PHASE_RESTARTING; }

// One message to every client in the race (or every confirmed client), in
// the order relayed: each queue is first in, first out.
void relay(Server& s, uint8_t type, const Bytes& payload, bool race_only) {
    for (int slot = 0; slot < SLOT_COUNT; slot++) {
        const ServerClient& c = s.clients[size_t(slot)];
        if (race_only ? in_current_race(s, c) : takes_relay(c))
            queue_message(s, slot, type, payload.data(), int(payload.size()));
    }
}

void chat(Server& s, int slot, const uint8_t* p, int n) {
    ServerClient& c = s.clients[size_t(slot)];
    // The bucket is taken before the text is cleaned, so even a message that cleans to nothing
    // uses up a token.
    if (!c.chat.take(s.now, CHAT_RATE, CHAT_BURST)) return;
    std::string text = clean_text(p, n, TEXT_LIMIT);
    if (text.empty()) return;
    std::string name = c.description.name.empty() ? "Rider " + std::to_string(slot) : c.description.name;
    // The line is cut to TEXT_LIMIT after the name is prefixed, so a long name shortens the text.
    // Chat goes to every confirmed client, racing or not.
    std::string line = (name + ": " + text).substr(0, size_t(TEXT_LIMIT));
    emit(s, "chat %d: %s", slot, line.c_str());
    relay(s, MSG_CHAT, Bytes(line.begin(), line.end()), false);
}

void script_message(Server& s, int slot, const uint8_t* p, int n) {
    ServerClient& c = s.clients[size_t(slot)];
    int race = 0;
    std::string message;
    if (!in_current_race(s, c) || !parse_script_message(p, n, race, message) || uint32_t(race) != s.race.number) return;
    // The rate is checked only after a well-formed message for this race, so malformed ones use no
    // tokens.
    if (!c.scripts.take(s.now, SCRIPT_RATE, SCRIPT_BURST)) return;
    std::string text = format_script_message(race, message);
    relay(s, MSG_SCRIPT_MESSAGE, Bytes(text.begin(), text.end()), true);
}

void erosion(Server& s, int slot, const uint8_t* p, int n) {
    const ServerClient& c = s.clients[size_t(slot)];
    uint32_t race = 0;
    const uint8_t* packet = nullptr;
    int length = 0;
    if (!in_current_race(s, c) || !parse_erosion_message(p, n, race, packet, length) || race != s.race.number) return;
    // Decoding into scratch against the track extent checks the packet. The queue is cleared
    // before and after, so nothing is left over between calls.
    clear_erode_queue(s.scratch);
    if (receive_erosion_packet(s.scratch, s.track.extent, packet, length) <= 0) return;
    clear_erode_queue(s.scratch);
    // The erosion bucket is shared by all clients and is taken only for packets that decoded.
    if (!s.erosion.take(s.now, EROSION_RATE, EROSION_BURST)) return;
    relay(s, MSG_EROSION, encode_erosion_message(race, packet, length), true);
}

void handle_message(Server& s, int slot, uint8_t type, const uint8_t* p, int n) {
    ServerClient& c = s.clients[size_t(slot)];
    switch (type) {
    case MSG_RIDER_INFO:
        // A client sends one when the player changes bike or name: more
        // than chat's pace is a flood of lines.
        if (!c.rider_infos.take(s.now, CHAT_RATE, CHAT_BURST)) return;
        // Only the client record changes. Roster riders keep their snapshot from fix_roster.
        read_description(p, n, c.description);
        emit(s, "rider %d: %s '%s' %s", slot, c.description.number.c_str(), c.description.name.c_str(),
             c.description.bike.c_str());
        return;
    case MSG_CHAT:
        chat(s, slot, p, n);
        return;
    case MSG_GATE_REPORT: {
        OwnGateReport g;
        if (parse_own_gate_report(p, n, g)) race_gate_report(s, slot, g);
        return;
    }
    case MSG_COMMAND:
        file_command(s, slot, p, n);
        return;
    case MSG_EROSION:
        erosion(s, slot, p, n);
        return;
    case MSG_SCRIPT_MESSAGE:
        script_message(s, slot, p, n);
        return;
    default:  // keepalives and their replies only show the client is there
        return;
    }
}

}  // namespace

void queue_message(Server& s, int slot, uint8_t type, const uint8_t* payload, int length) {
    ServerClient& c = s.clients[size_t(slot)];
    // Unconfirmed clients get nothing queued.
    if (!confirmed(c)) return;
    QueueResult q = reliable_queue(c.out, type, payload, length);
    s.figures.queue_max = std::max(s.figures.queue_max, c.out.queue.size());
    if (q == QUEUED_AFTER_DROPPING && !c.drop_reported) {
        emit(s, "queue %d: full, oldest erosion dropped", slot);
        c.drop_reported = true;
    }
    if (q == QUEUE_FULL && !c.out.full_reported) {
        emit(s, "queue %d: full, message dropped", slot);
        c.out.full_reported = true;
    }
    // Once the queue drains to at most one message, the next dropped erosion is logged again.
    if (c.out.queue.size() <= 1) c.drop_reported = false;
}

void queue_text(Server& s, int slot, uint8_t type, const std::string& text) {
    queue_message(s, slot, type, reinterpret_cast<const uint8_t*>(text.data()), int(text.size()));
}

void reliable_datagram(Server& s, int slot, const ClientReliableDatagram& d) {
    ServerClient& c = s.clients[size_t(slot)];
    // The connection and address are saved first, because a handled message may change the
    // client's record.
    uint32_t conn = c.conn;
    NetAddress to = c.address;
    bool ack = reliable_receive(c.in, d.sequence, d.message, d.payload.data(), int(d.payload.size()),
                                [&s, slot](uint8_t type, const uint8_t* p, int n) {
                                    // Confirmation is checked before each delivered message,
                                    // because an earlier one in the same datagram may have changed
                                    // it.
                                    if (confirmed(s.clients[size_t(slot)])) handle_message(s, slot, type, p, n);
                                });
    // Acknowledged only while the connection it came on is still there.
    if (ack && s.clients[size_t(slot)].conn == conn) send_to(s, to, encode_server_reliable_ack(d.sequence));
}

void reliable_ack(Server& s, int slot, uint32_t sequence) {
    ServerClient& c = s.clients[size_t(slot)];
    if (!reliable_acked(c.out, sequence)) return;
    if (c.timed_sent >= 0 && c.timed_sequence == sequence) {
        double sample = std::max(0.0, s.now - c.timed_sent);
        // The first sample is taken as it is; later ones blend in at one eighth. For example, with
        // rtt 0.2 and a sample of 0.4 the new rtt is 0.225.
        c.rtt = c.rtt == 0 ? sample : 0.875 * c.rtt + 0.125 * sample;
        c.timed_sent = -1;
    }
    send_due(s, slot);  // the next message goes out at once
}

void reliable_step(Server& s, int slot) {
    ServerClient& c = s.clients[size_t(slot)];
    if (!confirmed(c)) return;
    // A keepalive is queued once nothing has been heard for KEEPALIVE_IDLE, and at most once per
    // such period.
    if (s.now - c.heard >= KEEPALIVE_IDLE && s.now >= c.keepalive_at) {
        c.keepalive_at = s.now + KEEPALIVE_IDLE;
        queue_text(s, slot, MSG_KEEPALIVE, KEEPALIVE_TEXT);
    }
    send_due(s, slot);
}

void send_race_commands(Server& s, int slot) {
    const ServerOptions& o = s.options;
    if (o.no_arcade) queue_text(s, slot, MSG_COMMAND, "no_arcade");
    if (o.off_course_bias_given) queue_text(s, slot, MSG_COMMAND, string_printf("off_course_bias %f", double(o.off_course_bias)));
    if (o.off_course_scale_given)
        queue_text(s, slot, MSG_COMMAND, string_printf("off_course_scale %f", double(o.off_course_scale)));
    if (o.knockout_given) queue_text(s, slot, MSG_COMMAND, format_knockout(o.knockout));
    // The erode command carries the race number, so a client can tell which race it is for.
    if (o.erode_rate >= 0) queue_text(s, slot, MSG_COMMAND, string_printf("erode %u %d", s.race.number, o.erode_rate));
}

namespace {
void send_crossings(Server& s, int slot, const std::vector<GateCrossing>& all) {
    // For example, 80 crossings go as 38, 38 and 4; an empty list sends nothing.
    for (size_t at = 0; at < all.size(); at += size_t(CROSSINGS_PER_MESSAGE)) {
        GateReport g;
        g.race = s.race.number;
        g.crossings.assign(all.begin() + std::ptrdiff_t(at),
                           all.begin() + std::ptrdiff_t(std::min(all.size(), at + size_t(CROSSINGS_PER_MESSAGE))));
        Bytes b = encode_gate_report(g);
        // A non-negative slot queues to that client alone; -1 relays to every client in the race.
        if (slot >= 0)
            queue_message(s, slot, MSG_GATE_REPORT, b.data(), int(b.size()));
        else
            relay(s, MSG_GATE_REPORT, b, true);
    }
}
}  // namespace

void send_crossing_history(Server& s, int slot) {
    std::vector<GateCrossing> all;
    for (int rider : s.race.roster) {
        const RiderRace& r = s.race.riders[size_t(rider)].race;
        // Recorded crossings, and the last position even when skipped, so the
        // client ends at the rider's gate count.
        for (int p = 0; p < r.gates_passed; p++) {
            int tic = crossing(r, p);
            // For example, with gates_passed 5 and positions 1 and 4 skipped, positions 0, 2, 3
            // and 4 are sent, the last with its negative tic.
            if (tic >= 0 || p == r.gates_passed - 1) all.push_back({uint32_t(rider), uint32_t(p), uint32_t(tic)});
        }
    }
    send_crossings(s, slot, all);
}

void relay_crossings(Server& s) {
    if (s.race.pending.empty()) return;
    std::vector<GateCrossing> all;
    // Swapping empties pending, so each crossing is relayed once.
    all.swap(s.race.pending);
    send_crossings(s, -1, all);
}
