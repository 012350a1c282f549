// Admission, the datagram dispatch and the server's step.
#include "tools/server/server_local.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

// A token bucket refill. Tokens grow by (now - at) * rate, capped at burst, and each success
// spends one. For example, with rate 10 and burst 10, a bucket emptied at t=0 holds 2.5 tokens at
// t=0.25, so two calls succeed and the third fails.
bool RateLimit::take(double now, double rate, double burst) {
    // The first use (at is -1) or a clock that went backwards refills the bucket to burst. Since
    // at is then set to now, the next line adds nothing.
    if (at < 0 || now < at) {
        tokens = burst;
        at = now;
    }
    tokens = std::min(burst, tokens + (now - at) * rate);
    at = now;
    if (tokens < 1) return false;
    tokens -= 1;
    return true;
}

// ---------------------------------------------------------------------------
// Sending and the event lines.

void send_to(Server& s, const NetAddress& to, const Bytes& bytes) {
    // An empty datagram or a transport without a send function is skipped without touching any
    // figure.
    if (bytes.empty() || !s.socket.send) return;
    std::string error;
    // A failed send counts only as a send error, never as outgoing traffic.
    if (!s.socket.send(bytes.data(), int(bytes.size()), to, error)) {
        s.figures.send_errors++;
        return;
    }
    s.figures.datagrams_out++;
    s.figures.bytes_out += bytes.size();
}

void send_client(Server& s, int slot, const Bytes& bytes) {
    // An out-of-range slot or a free slot is ignored silently, so callers may pass slots that were
    // just dropped.
    if (slot < 0 || slot >= SLOT_COUNT || s.clients[size_t(slot)].phase == PHASE_FREE) return;
    send_to(s, s.clients[size_t(slot)].address, bytes);
}

void reply_unconfirmed(Server& s, const NetAddress& to, const Bytes& bytes, int received) {
    // For example, a 12-byte contact cannot get a 20-byte reply. The reply is counted as dropped
    // and not sent.
    if (int(bytes.size()) > received) {
        s.figures.dropped++;
        return;
    }
    send_to(s, to, bytes);
}

void emit(Server& s, const char* format, ...) {
    if (!s.print) return;
    // vsnprintf truncates longer lines to 1199 characters plus the terminator.
    char line[1200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    s.print(line);
}

bool confirmed(const ServerClient& c) { return c.phase != PHASE_FREE && c.phase != PHASE_PENDING; }

int confirmed_count(const Server& s) {
    int n = 0;
    for (const ServerClient& c : s.clients) n += confirmed(c) ? 1 : 0;
    return n;
}

// The order matters. Confirmation is read before the slot is reset, the file is abandoned while
// the slot still holds it, and the race hears of the leave only after the slot is free.
void drop_client(Server& s, int slot, const std::string& reason) {
    ServerClient& c = s.clients[size_t(slot)];
    if (c.phase == PHASE_FREE) return;
    bool was_confirmed = confirmed(c);
    if (was_confirmed) emit(s, "leave %d: %s", slot, reason.c_str());
    abandon_file(s, slot);
    auto it = s.by_address.find(c.address);
    // The address entry is erased only if it still points at this slot, so another slot's mapping
    // is never removed.
    if (it != s.by_address.end() && it->second == slot) s.by_address.erase(it);
    c = ServerClient{};
    // Pending clients never reached the race, so the race is told only about confirmed ones.
    if (was_confirmed) race_client_left(s, slot);
}

namespace {

// A refusal line, at most 10 a second so a flood cannot fill the log.
void refused(Server& s, const NetAddress& from, const char* why) {
    // One bucket is shared by every refusal: 10 a second, bursts of 10. Lines beyond that are only
    // counted.
    if (s.refusals.take(s.now, 10, 10))
        emit(s, "refused %s: %s", format_address(from).c_str(), why);
    else
        s.figures.quiet_lines++;
}

// Every occupied slot, pending or confirmed, counts against max_clients. The lowest free slot not
// retired in this race is returned, so retired slots can give -1 even under the limit.
int free_slot(const Server& s) {
    int used = 0;
    for (const ServerClient& c : s.clients) used += c.phase != PHASE_FREE ? 1 : 0;
    if (used >= s.options.max_clients) return -1;
    for (int slot = 0; slot < SLOT_COUNT; slot++)
        if (s.clients[size_t(slot)].phase == PHASE_FREE && !s.race.retired[size_t(slot)]) return slot;
    return -1;
}

// A full server sends the contact to the other server when it has one
// (a redirect with the contact's nonce), else says it is full.
void refuse_full(Server& s, const NetAddress& from, uint32_t nonce, int received) {
    if (s.options.redirect_when_full.empty()) {
        reply_unconfirmed(s, from, encode_server_full(), received);
        refused(s, from, "full");
        return;
    }
    RedirectDatagram r;
    r.nonce = nonce;
    r.address = s.options.redirect_when_full;
    reply_unconfirmed(s, from, encode_redirect(r), received);
    refused(s, from, ("full, redirected to " + r.address).c_str());
}

// Draws until it gets a nonzero id that no occupied slot holds; 0 is skipped. At most one id per
// slot can be taken, so the loop ends.
uint32_t new_connection_id(Server& s) {
    for (;;) {
        uint32_t id = mt_next(s.random);
        if (id == 0) continue;
        bool taken = false;
        for (const ServerClient& c : s.clients) taken = taken || (c.phase != PHASE_FREE && c.conn == id);
        if (!taken) return id;
    }
}

Bytes welcome_of(int slot, const ServerClient& c) {
    WelcomeDatagram w;
    w.slot = uint32_t(slot);
    w.conn = c.conn;
    return encode_welcome(w);
}

// Admission: a repeat of a known attempt gets the welcome again, and a new attempt replaces the
// old slot. A valid version then takes a pending slot under the pending limits and is welcomed.
void handle_contact(Server& s, const uint8_t* p, int n, const NetAddress& from) {
    ContactDatagram d;
    if (!parse_contact(p, n, d)) {
        s.figures.dropped++;
        return;
    }
    auto known = s.by_address.find(from);
    if (known != s.by_address.end()) {
        int slot = known->second;
        ServerClient& c = s.clients[size_t(slot)];
        // The same attempt again: the welcome was lost.
        if (c.nonce == d.nonce && d.version == CLIENT_PROTOCOL_VERSION) {
            reply_unconfirmed(s, from, welcome_of(slot, c), n);
            return;
        }
        // A new attempt from the same address: the old connection is over.
        drop_client(s, slot, "disconnect (new contact)");
    }
    // The version is checked after any old connection from this address was dropped, so a
    // wrong-version retry also ends that connection.
    if (d.version != CLIENT_PROTOCOL_VERSION) {
        reply_unconfirmed(s, from, encode_kick("Wrong client version"), n);
        refused(s, from, "version");
        return;
    }
    // Pending slots are counted overall and per IP, ignoring the port. For example, four pending
    // slots from one host make its fifth contact refused.
    int pending = 0, from_host = 0;
    for (const ServerClient& c : s.clients) {
        if (c.phase != PHASE_PENDING) continue;
        pending++;
        from_host += c.address.ip == from.ip ? 1 : 0;
    }
    // Failing a pending limit is answered exactly like a full server.
    int slot = pending < PENDING_MAX && from_host < PENDING_PER_ADDRESS ? free_slot(s) : -1;
    if (slot < 0) {
        refuse_full(s, from, d.nonce, n);
        return;
    }
    ServerClient& c = s.clients[size_t(slot)];
    c = ServerClient{};
    c.phase = PHASE_PENDING;
    c.address = from;
    c.conn = new_connection_id(s);
    c.nonce = d.nonce;
    // contacted starts the pending expiry checked in check_clients.
    c.contacted = c.heard = s.now;
    c.out.limits.max_messages = SERVER_QUEUE_MESSAGES;
    // From here on, non-contact datagrams from this address reach handle_known.
    s.by_address[from] = slot;
    reply_unconfirmed(s, from, welcome_of(slot, c), n);
}

void print_rider(Server& s, int slot) {
    const RiderDescription& d = s.clients[size_t(slot)].description;
    emit(s, "rider %d: %s '%s' %s", slot, d.number.c_str(), d.name.c_str(), d.bike.c_str());
}

void handle_client_info(Server& s, int slot, const uint8_t* p, int n) {
    ServerClient& c = s.clients[size_t(slot)];
    ClientInfoDatagram d;
    // The nonce must match the one from the contact that made this slot.
    if (!parse_client_info(p, n, d) || d.nonce != c.nonce) {
        s.figures.dropped++;
        return;
    }
    // A repeat from an already confirmed client is handed to the race, not treated as a new join.
    if (c.phase != PHASE_PENDING) {
        race_client_info_again(s, slot);
        return;
    }
    // The check depends on the connection id, so a client_info computed for an earlier connection
    // fails.
    if (!s.options.password.empty() && d.password_check != password_check(s.options.password, c.conn)) {
        // The address is copied because drop_client resets the slot.
        NetAddress from = c.address;
        reply_unconfirmed(s, from, encode_kick("Wrong server password"), n);
        drop_client(s, slot, "password");
        refused(s, from, "password");
        return;
    }
    c.phase = PHASE_LOBBY;
    c.heard = s.now;
    c.keepalive_at = s.now + KEEPALIVE_IDLE;
    read_description(reinterpret_cast<const uint8_t*>(d.description.data()), int(d.description.size()), c.description);
    emit(s, "join %d: conn %08x from %s", slot, c.conn, format_address(c.address).c_str());
    print_rider(s, slot);
    // The race is told last, once the phase and description are set.
    race_client_joined(s, slot);
}

// Anything but a contact from an address the server does not know: tell it
// the connection is gone, so a client of an earlier server run starts over.
void handle_unknown(Server& s, const NetAddress& from, int n) {
    s.figures.dropped++;
    // The datagram counts as dropped even when a reply goes out. Replies share one 10-a-second
    // bucket.
    if (s.disconnects.take(s.now, 10, 10)) reply_unconfirmed(s, from, encode_disconnected(), n);
}

void handle_known(Server& s, int slot, const uint8_t* p, int n) {
    ServerClient& c = s.clients[size_t(slot)];
    ClientHeader h;
    // The header must name this exact slot and its current connection id, or the datagram is
    // dropped.
    if (!parse_client_header(p, n, h) || h.slot != uint32_t(slot) || h.conn != c.conn) {
        s.figures.dropped++;
        return;
    }
    uint8_t type = p[0];
    if (type == DG_CLIENT_INFO) {
        handle_client_info(s, slot, p, n);
        return;
    }
    if (type == DG_DISCONNECT) {
        NetAddress from = c.address;
        bool was_confirmed = confirmed(c);
        drop_client(s, slot, "disconnect");
        // A confirmed client gets disconnected unconditionally. A pending one gets it only if it
        // is no longer than the request.
        if (was_confirmed)
            send_to(s, from, encode_disconnected());
        else
            reply_unconfirmed(s, from, encode_disconnected(), n);
        return;
    }
    if (!confirmed(c)) {  // a pending slot takes only client_info and disconnect
        s.figures.dropped++;
        return;
    }
    // heard is refreshed once the header matches, even if the body below then fails to parse.
    c.heard = s.now;
    ClientRaceDatagram r;
    switch (type) {
    case DG_TRACK_ACK:
    case DG_LOADED_ACK:
    case DG_RESTART_ACK:
    case DG_RESTART_REQUEST:
        // The four types share one layout. Only the ack types use r.race.
        if (!parse_client_race(p, n, r)) break;
        if (type == DG_TRACK_ACK) race_track_ack(s, slot, r.race);
        if (type == DG_LOADED_ACK) race_loaded_ack(s, slot, r.race);
        if (type == DG_RESTART_ACK) race_restart_ack(s, slot, r.race);
        if (type == DG_RESTART_REQUEST) race_restart_request(s, slot);
        return;
    case DG_BIKE_ACK: {
        BikeAckDatagram b;
        if (!parse_bike_ack(p, n, b)) break;
        race_bike_ack(s, slot, b.race, b.last_bike);
        return;
    }
    case DG_STATE: {
        ClientStateDatagram d;
        if (!parse_client_state(p, n, d)) break;
        race_state(s, slot, d);
        return;
    }
    case DG_RELIABLE: {
        ClientReliableDatagram d;
        if (!parse_client_reliable(p, n, d)) break;
        reliable_datagram(s, slot, d);
        return;
    }
    case DG_RELIABLE_ACK: {
        ClientReliableAck a;
        if (!parse_client_reliable_ack(p, n, a)) break;
        reliable_ack(s, slot, a.sequence);
        return;
    }
    default:
        break;
    }
    // Parse failures and unknown types both end here.
    s.figures.dropped++;
}

// Pending slots expire; silent clients are sent keepalives, then dropped.
void check_clients(Server& s) {
    for (int slot = 0; slot < SLOT_COUNT; slot++) {
        ServerClient& c = s.clients[size_t(slot)];
        if (c.phase == PHASE_FREE) continue;
        if (c.phase == PHASE_PENDING) {
            // A pending slot expires PENDING_SECONDS after the welcome, or at once if the clock
            // went backwards.
            if (s.now - c.contacted > PENDING_SECONDS || s.now < c.contacted) drop_client(s, slot, "timeout");
            continue;
        }
        // Only clients that survive the timeout get resends and their reliable queue stepped.
        if (s.now - c.heard > s.options.timeout) {
            drop_client(s, slot, "timeout");
            continue;
        }
        race_resend(s, slot);
        reliable_step(s, slot);
    }
}

}  // namespace

// Figures, rate limits, now, world and track are left as they were. Only the options, transport,
// random state, clients, address map and race are reset.
void server_init(Server& s, const ServerOptions& options, const Transport& socket, uint32_t seed) {
    s.options = options;
    s.socket = socket;
    mt_seed(s.random, seed);
    for (ServerClient& c : s.clients) c = ServerClient{};
    s.by_address.clear();
    s.race = ServerRace{};
    s.races_done = 0;
    s.finished = false;
}

void server_datagram(Server& s, const uint8_t* bytes, int length, const NetAddress& from) {
    // A null or empty datagram is ignored and not counted.
    if (!bytes || length <= 0) return;
    length = std::min(length, NET_MAX_DATAGRAM);
    s.figures.datagrams_in++;
    s.figures.bytes_in += uint64_t(length);
    // Contacts are handled before the address lookup, so any address can start a connection.
    if (bytes[0] == DG_CONTACT) {
        handle_contact(s, bytes, length, from);
        return;
    }
    auto known = s.by_address.find(from);
    if (known == s.by_address.end()) {
        handle_unknown(s, from, length);
        return;
    }
    handle_known(s, known->second, bytes, length);
}

// now is set first, so every handler, rate limit and timeout in this step uses the new time.
// Reading comes before race_step, and check_clients runs last.
void server_step(Server& s, double now) {
    s.now = now;
    if (s.socket.receive) {
        uint8_t buffer[NET_MAX_DATAGRAM];
        for (int k = 0; k < MAX_DATAGRAMS_PER_STEP; k++) {
            int length = 0;
            NetAddress from;
            std::string error;
            ReceiveResult r = s.socket.receive(buffer, NET_MAX_DATAGRAM, length, from, error);
            // Any result other than RECEIVED ends the reading for this step. At most
            // MAX_DATAGRAMS_PER_STEP are read.
            if (r != RECEIVED) break;
            // A negative length becomes 0, which server_datagram ignores.
            server_datagram(s, buffer, std::clamp(length, 0, NET_MAX_DATAGRAM), from);
        }
    }
    race_step(s);
    check_clients(s);
}

std::string server_totals(const Server& s, long peak_rss_kb) {
    const ServerFigures& f = s.figures;
    return string_printf("totals: datagrams in %llu (%llu bytes), out %llu (%llu bytes), dropped %llu, send errors %llu, "
                         "races %d, queue-max %zu, files %llu, peak RSS %ld kB",
                         (unsigned long long)f.datagrams_in, (unsigned long long)f.bytes_in,
                         (unsigned long long)f.datagrams_out, (unsigned long long)f.bytes_out,
                         (unsigned long long)f.dropped, (unsigned long long)f.send_errors, s.races_done, f.queue_max,
                         (unsigned long long)f.files, peak_rss_kb);
}

std::string server_status(const Server& s, StatusWindow& window, long rss_kb) {
    const ServerFigures& f = s.figures;
    // On the first call the window has no time, so both rates are 0.
    double seconds = window.at >= 0 ? s.now - window.at : 0;
    // For example, 8192 bytes over 2 seconds gives 8192 / 1024 / 2 = 4.0 KB/s.
    auto rate = [seconds](uint64_t now, uint64_t before) {
        return seconds > 0 ? double(now - before) / 1024.0 / seconds : 0.0;
    };
    int riders = 0;
    // Riders are counted only while a race runs or is in intermission. In other phases the count
    // is 0.
    if (s.race.phase == RACE_RUNNING || s.race.phase == RACE_INTERMISSION)
        for (int slot : s.race.roster) riders += s.race.riders[size_t(slot)].present ? 1 : 0;
    std::string line = string_printf("status: tic %d, clients %d, riders %d, in %.1f KB/s, out %.1f KB/s, dropped %llu, "
                                     "rss %ld KB",
                                     s.race.phase == RACE_IDLE ? 0 : s.race.tic, confirmed_count(s), riders,
                                     rate(f.bytes_in, window.bytes_in), rate(f.bytes_out, window.bytes_out),
                                     (unsigned long long)f.dropped, rss_kb);
    // The window moves to now, so the next line's rates cover only the time since this one.
    window.at = s.now;
    window.bytes_in = f.bytes_in;
    window.bytes_out = f.bytes_out;
    return line;
}
