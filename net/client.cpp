// The client's side of a race-server connection: opening the socket, the
// per-tic network step, what each server datagram is allowed to change, the
// server's reliable messages and commands, the file transfer and the test
// options that delay or drop incoming datagrams.
#include "net/client.h"

#include "files/files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>

namespace {

// Paces the announcements of every state but racing: net_step sends one when now reaches last_send
// + 1. Handlers that set last_send to 0 make the next step send at once.
constexpr double STATE_INTERVAL = 1.0;     // seconds between a state's datagrams
constexpr double RESEND_INTERVAL = 0.5;    // seconds between sends of the reliable head
// CMD_REDIRECT sets redirect_time to now + 10; redirect_step starts disconnecting on the first
// step after that moment.
constexpr double REDIRECT_DELAY = 10;      // seconds from the redirect command to leaving
// Only used when local_slot is NO_SLOT, that is when this computer rides no bike in the race.
constexpr double KEEPALIVE_INTERVAL = 10;  // seconds, while watching
constexpr double PART_INTERVAL = 0.25;     // seconds between file parts
// With one part per PART_INTERVAL this gives at most 1024 bytes of file data a second.
constexpr int PART_BYTES = 256;
// File parts wait while this many messages are queued (or half the queue's
// limit), so a slow link delays the transfer instead of overflowing the queue
// and losing parts.
constexpr size_t PARTS_QUEUED_MAX = 64;
// The held queue stops reading at HELD_MAX datagrams. Each read uses a HELD_BYTES buffer, which is
// then cut down to the length received.
constexpr size_t HELD_MAX = 1024;          // datagrams held by --fake-lag/--fake-loss
constexpr int HELD_BYTES = 1024;
// Datagrams handled in one step at most; the rest wait for the next step, so
// a flood cannot keep the main loop from running.
constexpr int RECEIVES_PER_STEP = 4096;

// Ranges of the server's numbers before they are used as ints: a race of at
// most 2^29 tics (48 days), 65535 laps, tics up to 2^30, lags 0..65535.
constexpr uint32_t MAX_RACE_TICS = 1u << 29;
constexpr uint32_t MAX_LAPS = 65535;
constexpr uint32_t MAX_SERVER_TIC = 1u << 30;
constexpr int MAX_LAG = 65535;
// A state record is taken only this close to its datagram's server tic: 10 s
// behind to 2 s ahead. One record far in the future would block its slot.
constexpr int64_t RECORD_TICS_BEHIND = 1280, RECORD_TICS_AHEAD = 256;
// Gate indexes of a server gate report; the game refuses what its crossing
// list cannot hold.
constexpr uint32_t MAX_REPORTED_GATE = 1u << 16;
// "namefile " and the name must fit one reliable message.
constexpr size_t NAMEFILE_WORD = 9;
// The payload limit minus the nine bytes of "namefile ", so the closing namefile message of a
// transfer always fits one reliable message.
constexpr size_t MAX_FILE_NAME = size_t(NET_RELIABLE_MAX_PAYLOAD) - NAMEFILE_WORD;  // 457

// --- Host calls: an empty member does nothing and answers "no" --------------

int host_local_tic(const NetHost& h) { return h.local_tic ? h.local_tic() : 0; }
// An empty has_bike answers false, so code that uses this treats every slot as having no bike.
bool host_has_bike(const NetHost& h, int slot) { return h.has_bike && h.has_bike(slot); }
void host_record(const NetHost& h, int kind, const void* bytes, int length) {
    if (h.record_event) h.record_event(kind, bytes, length);
}
// A default RiderDescription when the host gives none.
RiderDescription host_description(const NetHost& h) { return h.description ? h.description() : RiderDescription{}; }

// True only for 0..SLOT_COUNT-1; the unsigned compare also turns down any larger number, so it is
// how the code tells whether own_slot or local_slot has been given a real slot.
bool slot_set(uint32_t slot) { return slot < uint32_t(SLOT_COUNT); }

// The input is capped at 1 MiB before clean_text sees it, so the length always fits an int;
// `limit` caps the cleaned result.
std::string shown_text(const std::string& s, int limit) {
    return clean_text(reinterpret_cast<const uint8_t*>(s.data()), int(std::min<size_t>(s.size(), 1 << 20)), limit);
}

// A connection nonce nobody can guess and two clients started together do
// not share: the system's random source mixed with the clock. Never 0.
uint32_t draw_nonce() {
    // Starts at 0 so a random_device that throws leaves only the clock bits in the nonce.
    uint32_t n = 0;
    try {
        std::random_device device;
        n = device();
    } catch (...) {
        n = 0;
    }
    uint64_t ticks = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    // Wall-clock seconds and the steady clock's count are each multiplied by an odd constant
    // before XOR, which scatters their low bits across the whole word.
    n ^= uint32_t(std::time(nullptr)) * 2654435761u;
    // The 64-bit steady count is folded, high half onto low, before it is cut to 32 bits.
    n ^= uint32_t(ticks ^ (ticks >> 32)) * 2246822519u;
    // A mix that comes out 0 is given as 1.
    return n != 0 ? n : 1;
}

// --- Sending ----------------------------------------------------------------

ClientHeader header(const NetClient& c) { return ClientHeader{c.own_slot, c.conn}; }

// Does nothing when no socket is open or the transport has no send. A failed send is printed and
// left out of the figures.
void send_bytes(NetClient& c, const Bytes& bytes) {
    if (!c.open || !c.socket.send) return;
    std::string error;
    if (!c.socket.send(bytes.data(), int(bytes.size()), c.server, error)) {
        con_printf("sendto error (%.100s)", error.c_str());
        return;
    }
    c.figures.datagrams_out++;
    c.figures.bytes_out += bytes.size();
}

void send_race_datagram(NetClient& c, uint8_t type, uint32_t race) {
    send_bytes(c, encode_client_race(type, ClientRaceDatagram{header(c), race}));
}

// The contact carries only whether a password is set. The password itself goes later, as
// password_check keyed by the welcome's conn.
void send_contact(NetClient& c) {
    ContactDatagram d;
    d.password = !c.password.empty();
    d.nonce = c.nonce;
    send_bytes(c, encode_contact(d));
}

// "Outgoing queue full" is shown once, until the queue has emptied again:
// refusing or dropping goes on while a slow link keeps it full.
void queue_message(NetClient& c, uint8_t type, const uint8_t* payload, int length) {
    // The flag is saved before reliable_queue and restored after it, so only this function sets it
    // and only on_reliable_ack clears it, once the queue is empty.
    bool reported = c.out.full_reported;
    QueueResult r = reliable_queue(c.out, type, payload, length);
    c.out.full_reported = reported;
    // A refused message is reported only if it is the first since the queue last emptied.
    if (r == QUEUED || reported) return;
    con_print("Outgoing queue full");
    c.out.full_reported = true;
}
void queue_text(NetClient& c, uint8_t type, const std::string& text) {
    queue_message(c, type, reinterpret_cast<const uint8_t*>(text.data()), int(text.size()));
}
// Texts the player or a script writes (chat, rider info, script messages)
// are cut to the room the reliable layer has for one message, so what is
// queued is what goes on the wire.
std::string cut_to_room(const NetClient& c, const std::string& text) {
    // A room of 0 gives an empty text.
    return text.substr(0, size_t(reliable_room(c.out)));
}

// --- Connection record ------------------------------------------------------

// Closes the socket and gives every connection field its starting value. A
// redirect that has fired makes its target the next server address.
void reset_connection(NetClient& c) {
    // The socket is closed before the record is rebuilt, because the fresh record has open false
    // and would not close it.
    if (c.open && c.socket.close) c.socket.close();
    NetClient fresh;
    // redirect_time is 0 only after redirect_step has fired. on_redirect and net_connect clear the
    // target first, so only a fired CMD_REDIRECT carries its target and count into the fresh
    // record.
    if (!c.redirect_target.empty() && c.redirect_time == 0) {
        fresh.address = c.redirect_target;
        fresh.redirects = c.redirects + 1;
    }
    // These fields outlive a connection. All others start over, including the socket, state,
    // nonce, slots, reliable queues and held datagrams.
    fresh.sockets = std::move(c.sockets);
    fresh.password = std::move(c.password);
    fresh.fake_lag = c.fake_lag;
    fresh.fake_loss = c.fake_loss;
    fresh.transfer = c.transfer;
    fresh.keepalive_at = c.keepalive_at;
    fresh.loss_random = c.loss_random;
    fresh.figures = c.figures;
    fresh.chat_log = std::move(c.chat_log);
    c = std::move(fresh);
}

// Race reset on an accepted track_info.
void reset_race(NetClient& c, const NetHost& host) {
    // Zeroing latest_server_tic makes the next race status set the local clock again. Zeroing
    // estimated_server_tic makes net_may_tic false until a server tic arrives.
    for (NetSlot& s : c.slots) s = NetSlot{};
    if (host.clear_histories) host.clear_histories();
    c.local_slot = NO_SLOT;
    c.last_bike_ack = NO_SLOT;
    c.latest_server_tic = 0;
    c.estimated_server_tic = 0;
    c.last_gate_count = 0;
}

bool open_connection(NetClient& c, double now) {
    HostPort where = split_address(c.address);
    uint32_t ip = 0;
    // A port outside 1..65535, a missing resolver or a failed lookup clears the address, so
    // net_step stops trying until net_connect gives a new one.
    if (where.port < 1 || where.port > 65535 || !c.sockets.resolve || !c.sockets.resolve(where.host, ip)) {
        con_print("Can't resolve address\n");
        c.address.clear();
        return false;
    }
    Transport socket;
    std::string error;
    // Opened on a default NetAddress.
    if (!c.sockets.open || !c.sockets.open(NetAddress{}, socket, error)) {
        con_print("Can't create socket\n");
        c.address.clear();
        return false;
    }
    c.socket = std::move(socket);
    c.open = true;
    c.server = NetAddress{ip, uint16_t(where.port)};
    c.state = NET_CONTACTING;
    // Drawn for each socket; on_redirect accepts only a redirect that echoes it.
    c.nonce = draw_nonce();
    // The first contact goes out now, and announce_state repeats it once STATE_INTERVAL has
    // passed.
    c.last_send = now;
    send_contact(c);
    return true;
}

// --- Clock synchronisation ----------------------------------------------------

void take_echo(NetClient& c, const NetHost& host, uint32_t echoed) {
    // An echo of 0 carries nothing. Otherwise the lag is the local tic now minus the local tic the
    // server echoes, a round trip in tics: local 1000 with echo 960 gives 40. It is clamped to
    // 0..65535.
    if (echoed == 0 || !slot_set(c.own_slot)) return;
    int64_t lag = int64_t(host_local_tic(host)) - int64_t(echoed);
    c.slots[c.own_slot].lag = int(std::clamp<int64_t>(lag, 0, MAX_LAG));
}

void show_race_length(const NetClient& c) {
    // A race_length of 0 is a race of laps only.
    if (c.race_length == 0) {
        con_printf("%d laps", int(c.laps));
        return;
    }
    // Tics become rounded minutes. At 128 tics a second, as the file's other comments count, 23040
    // tics give 180 s, shown as 3 minutes.
    int minutes = int(std::lround(double(c.race_length) * TIC_SECONDS / 60.0));
    if (c.laps == 0)
        con_printf("%d minutes", minutes);
    else
        con_printf("%d minutes + %d laps", minutes, int(c.laps));
}

// Steps after the echo: the first server tic sets the local clock; the
// newest one becomes the estimate; the first of either datagram starts racing.
void follow_server_clock(NetClient& c, const NetHost& host, uint32_t server_tic) {
    // Only the first server tic after a new connection or an accepted track_info moves the local
    // clock.
    if (c.latest_server_tic == 0 && host.set_local_tic) host.set_local_tic(int(server_tic));
    // An older server tic arriving late never moves the estimate back.
    if (server_tic > c.latest_server_tic) {
        c.latest_server_tic = server_tic;
        c.estimated_server_tic = server_tic;
    }
    // The race length is printed once, on the switch into racing.
    if (c.state != NET_RACING) {
        show_race_length(c);
        c.state = NET_RACING;
    }
}

// --- Server datagrams -----------------------------------------------------------

bool on_welcome(NetClient& c, const uint8_t* p, int n) {
    WelcomeDatagram d;
    // Taken only while contacting and only with a real slot.
    if (!parse_welcome(p, n, d) || c.state != NET_CONTACTING || !slot_set(d.slot)) return false;
    c.own_slot = d.slot;
    c.conn = d.conn;
    if (d.version == SERVER_PROTOCOL_VERSION) {
        c.state = NET_INTRODUCING;
        // The redirect count starts over once a server with a matching version answers.
        c.redirects = 0;
    } else {
        con_print("Server version does not match client version\n");
        c.state = NET_DISCONNECTING;
    }
    // A last_send of 0 lets the next net_step announce the new state at once, without waiting out
    // STATE_INTERVAL.
    c.last_send = 0;
    return true;
}

bool on_track_info(NetClient& c, const NetHost& host, const uint8_t* p, int n) {
    TrackInfoDatagram d;
    if (!parse_track_info(p, n, d) || !slot_set(c.own_slot)) return false;
    if (c.state != NET_INTRODUCING && c.state != NET_RESTARTING) return false;
    // A race of 0 (a new connection) accepts any race. After a restart only the restart's race
    // number is accepted.
    if (c.race != 0 && d.race != c.race) return false;
    // Checked before the numbers are stored, since on_start turns them into ints.
    if (d.race_length > MAX_RACE_TICS || d.gate_drop > MAX_RACE_TICS || d.laps > MAX_LAPS) return false;
    c.race = d.race;
    c.race_length = d.race_length;
    c.laps = d.laps;
    c.gate_drop = d.gate_drop;
    c.digest = d.digest;
    std::string folder = host.find_track ? host.find_track(d.track) : std::string();
    c.last_send = 0;
    // An unknown track is still an accepted datagram: it returns true and moves to disconnecting.
    if (folder.empty()) {
        con_printf("Can't find track '%.150s'\n", shown_text(d.track, 150).c_str());
        c.state = NET_DISCONNECTING;
        return true;
    }
    c.track = folder;
    c.state = NET_TRACK_KNOWN;
    // Slots and histories are cleared only once the track folder is known.
    reset_race(c, host);
    return true;
}

bool on_bike_info(NetClient& c, const uint8_t* p, int n) {
    RiderInfoDatagram d;
    if (!parse_rider_info(p, n, d) || !slot_set(c.own_slot)) return false;
    if (c.state != NET_TRACK_KNOWN && c.state != NET_BIKES_ARRIVING) return false;
    if (d.race != c.race || !slot_set(d.slot)) return false;
    // Bikes must arrive in rising slot order; a repeat of the last acknowledged slot or an older
    // one is refused.
    if (c.last_bike_ack != NO_SLOT && d.slot <= c.last_bike_ack) return false;
    NetSlot& s = c.slots[d.slot];
    read_description(reinterpret_cast<const uint8_t*>(d.description.data()), int(d.description.size()), s.description);
    // Other riders' slots get start code 5; on_start gives the own slot 1. Both are copied into
    // the start list.
    s.start_code = 5;
    c.last_bike_ack = d.slot;
    c.state = NET_BIKES_ARRIVING;
    c.last_send = 0;
    return true;
}

bool on_start(NetClient& c, const NetHost& host, const uint8_t* p, int n) {
    RiderInfoDatagram d;
    if (!parse_rider_info(p, n, d) || !slot_set(c.own_slot)) return false;
    if (c.state != NET_TRACK_KNOWN && c.state != NET_BIKES_ARRIVING) return false;
    if (d.race != c.race) return false;
    // Any number the server gives past NO_SLOT becomes NO_SLOT, so this computer only watches.
    c.local_slot = std::min<uint32_t>(d.slot, NO_SLOT);
    NetSlot& own = c.slots[c.own_slot];
    own.start_code = 1;
    read_description(reinterpret_cast<const uint8_t*>(d.description.data()), int(d.description.size()), own.description);

    NetRaceStart race;
    race.track = c.track;
    for (int s = 0; s < SLOT_COUNT; s++) race.start_list[s] = c.slots[s].start_code;
    race.race_length_tics = int(c.race_length);
    race.laps = int(c.laps);
    race.gate_drop_tic = int(c.gate_drop);
    race.local_slot = int(c.local_slot);
    race.own_slot = int(c.own_slot);
    Digest160 loaded{};
    bool ok = host.start_race && host.start_race(race, loaded);
    // Set before the checks so that either failure below overrides it with disconnecting.
    c.state = NET_TRACK_LOADED;
    c.last_send = 0;
    if (!ok) {
        con_printf("Can't find track '%.150s'\n", c.track.c_str());
        c.state = NET_DISCONNECTING;
    } else if (loaded != c.digest) {
        con_printf("Client track modified - does not match server's track (%.100s)\n", c.track.c_str());
        c.state = NET_DISCONNECTING;
    }
    return true;
}

bool racing_guard(const NetClient& c, uint32_t race) {
    return slot_set(c.own_slot) && (c.state == NET_TRACK_LOADED || c.state == NET_RACING) && race == c.race;
}
// Both tics at most 2^30, so the int casts in follow_server_clock and record_taken keep their
// values.
bool tics_in_range(const RaceStatusDatagram& s) {
    return s.server_tic <= MAX_SERVER_TIC && s.echoed_tic <= MAX_SERVER_TIC;
}

bool on_race_status(NetClient& c, const NetHost& host, const uint8_t* p, int n) {
    RaceStatusDatagram d;
    // The echo is taken before the clock is followed.
    if (!parse_race_status(p, n, d) || !racing_guard(c, d.race) || !tics_in_range(d)) return false;
    take_echo(c, host, d.echoed_tic);
    follow_server_clock(c, host, d.server_tic);
    return true;
}

bool record_taken(const NetClient& c, const NetHost& host, const StateRecord& r, uint32_t server_tic) {
    // Each record must be for a slot the host takes states for and newer than the last one taken
    // for it.
    if (r.slot >= SLOT_COUNT) return false;
    if (!host.takes_states || !host.takes_states(r.slot)) return false;
    if (r.tic <= c.slots[r.slot].last_state_tic) return false;
    // For example, with server tic 5000, records for tics 3720..5256 are taken.
    int64_t offset = int64_t(r.tic) - int64_t(server_tic);
    return offset >= -RECORD_TICS_BEHIND && offset <= RECORD_TICS_AHEAD;
}

bool on_server_state(NetClient& c, const NetHost& host, const uint8_t* p, int n) {
    ServerStateDatagram d;
    if (!parse_server_state(p, n, d) || !racing_guard(c, d.status.race) || !tics_in_range(d.status)) return false;
    for (const StateRecord& r : d.records) {
        if (record_taken(c, host, r, d.status.server_tic)) {
            NetSlot& s = c.slots[r.slot];
            s.last_state_tic = r.tic;
            s.lag = r.lag;
            s.states_taken++;
            if (host.add_state) host.add_state(r.slot, r.state.data(), int(r.tic));
        }
        // Runs once per record, taken or not, so a state datagram with no records takes no echo.
        take_echo(c, host, d.status.echoed_tic);
    }
    // A truncated datagram keeps the records already taken but neither follows the clock nor
    // starts racing.
    if (d.truncated) {
        con_print("State packet too small");
        return true;
    }
    follow_server_clock(c, host, d.status.server_tic);
    return true;
}

bool on_restart(NetClient& c, const uint8_t* p, int n) {
    uint32_t race = 0;
    if (!parse_restart(p, n, race) || !slot_set(c.own_slot)) return false;
    if (c.state != NET_TRACK_LOADED && c.state != NET_RACING) return false;
    // Only a race number above the current one restarts. The number is stored first so
    // on_track_info accepts only that race.
    if (race <= c.race) return false;
    c.race = race;
    c.state = NET_RESTARTING;
    return true;
}

bool on_kick(NetClient& c, const uint8_t* p, int n) {
    std::string text;
    // Accepted in any state, unlike the other datagrams.
    if (!parse_kick(p, n, text)) return false;
    con_print(shown_text(text, NET_MAX_DATAGRAM).c_str());
    c.state = NET_DISCONNECTING;
    c.last_send = 0;
    return true;
}

bool on_redirect(NetClient& c, const uint8_t* p, int n) {
    RedirectDatagram d;
    // Accepted only while contacting and only when it echoes the nonce of this socket's contact.
    if (!parse_redirect(p, n, d) || c.state != NET_CONTACTING || d.nonce != c.nonce) return false;
    if (c.redirects >= MAX_REDIRECTS) {
        con_print("Too many redirects");
        c.state = NET_DISCONNECTING;
        c.last_send = 0;
        return true;
    }
    std::string target = shown_text(d.address, SERVER_ADDRESS_CHARS);
    // Kept aside because reset_connection starts redirects at 0 when no fired redirect is pending.
    // The target was cleared just before for the same reason.
    int redirects = c.redirects + 1;
    c.redirect_target.clear();
    // The socket closes here; the next net_step opens one to `target`.
    reset_connection(c);
    c.address = target;
    c.redirects = redirects;
    return true;
}

// --- Server reliable messages ---------------------------------------------------

void on_gate_report(NetClient& c, const NetHost& host, const uint8_t* p, int n) {
    GateReport r;
    if (!parse_gate_report(p, n, r) || r.race != c.race) return;
    for (const GateCrossing& x : r.crossings) {
        // Crossings of the own slot, slots out of range and gate numbers of 2^16 or more are
        // skipped.
        if (x.slot == c.own_slot || x.slot >= uint32_t(SLOT_COUNT) || x.gate >= MAX_REPORTED_GATE) continue;
        if (x.tic != NET_NO_TIC && x.tic > MAX_SERVER_TIC) continue;
        if (!host_has_bike(host, int(x.slot))) continue;
        // NET_NO_TIC reaches the host as -1.
        if (host.set_crossing) host.set_crossing(int(x.slot), int(x.gate), x.tic == NET_NO_TIC ? -1 : int(x.tic));
    }
    // Called once per accepted report, even when no crossing was set.
    if (host.crossings_changed) host.crossings_changed();
}

void on_command(NetClient& c, const NetHost& host, double now, const uint8_t* p, int n) {
    ServerCommand cmd = parse_server_command(p, n);
    switch (cmd.kind) {
    case CMD_NO_ARCADE:
        c.no_arcade = true;
        if (host.disable_arcade) host.disable_arcade();
        break;
    case CMD_OFF_COURSE_BIAS:
        c.off_course_bias = cmd.value;
        if (host.set_collision_grace) host.set_collision_grace(cmd.value);
        break;
    case CMD_OFF_COURSE_SCALE:
        c.off_course_scale = cmd.value;
        if (host.set_lapping_margin) host.set_lapping_margin(cmd.value);
        break;
    case CMD_KNOCKOUT:
        if (host.set_crash_delays) host.set_crash_delays(cmd.delays);
        break;
    case CMD_ERODE: {
        // Only for the current race; the compare is done in 64 bits so the two widths meet without
        // wrapping.
        if (int64_t(cmd.race) != int64_t(c.race)) break;
        int old = host.set_erode_rate ? host.set_erode_rate(cmd.rate) : -1;
        // Nothing is recorded when the host has no setter, or the setter returns -1, and the rate
        // is 0.
        if (old == -1 && cmd.rate == 0) break;
        std::string text = "erode " + std::to_string(cmd.rate);
        host_record(host, 3, text.data(), int(text.size()));
        break;
    }
    case CMD_ERODE_MALFORMED:
        con_print("Malformed erode command received");
        break;
    case CMD_SENDREADY:
        // transfer_step sends parts only while this is true.
        c.transfer.permitted = true;
        break;
    case CMD_SENDDENIED:
        con_print("Send file denied");
        c.transfer.permitted = false;
        if (c.transfer.file) close_data_file(c.transfer.file);
        c.transfer.file = nullptr;
        break;
    case CMD_REDIRECT: {
        // Past the limit the command is only reported; the connection stays as it is.
        if (c.redirects >= MAX_REDIRECTS) {
            con_print("Too many redirects");
            break;
        }
        std::string target = shown_text(cmd.address, SERVER_ADDRESS_CHARS);
        if (target.empty()) break;
        c.redirect_target = target;
        // redirect_step starts disconnecting 10 s from now. The fresh connection uses the target
        // once the server's DG_DISCONNECTED resets the record.
        c.redirect_time = now + REDIRECT_DELAY;
        con_printf("Redirecting to '%s' in 10 seconds", target.c_str());
        break;
    }
    case CMD_NONE:
        break;
    }
}

void on_message(NetClient& c, const NetHost& host, double now, uint8_t type, const uint8_t* p, int n) {
    switch (type) {
    case MSG_CHAT: {
        std::string text = clean_text(p, n, NET_MAX_DATAGRAM);
        con_print(text.c_str());
        host_record(host, 2, text.data(), int(text.size()));
        c.chat_log.push_back(text);
        while (c.chat_log.size() > CHAT_LOG_LINES) c.chat_log.pop_front();
        break;
    }
    case MSG_KEEPALIVE:
        queue_text(c, MSG_KEEPALIVE_REPLY, KEEPALIVE_REPLY_TEXT);
        break;
    case MSG_GATE_REPORT:
        on_gate_report(c, host, p, n);
        break;
    case MSG_COMMAND:
        on_command(c, host, now, p, n);
        break;
    case MSG_EROSION: {
        uint32_t race = 0;
        const uint8_t* packet = nullptr;
        int length = 0;
        if (!parse_erosion_message(p, n, race, packet, length)) break;
        // Applied only for the current race but recorded for any race.
        if (race == c.race && host.apply_erosion) host.apply_erosion(packet, length);
        host_record(host, 5, packet, length);
        break;
    }
    case MSG_SCRIPT_MESSAGE: {
        int race = 0;
        std::string message;
        if (!parse_script_message(p, n, race, message) || int64_t(race) != int64_t(c.race)) break;
        if (host.script_message) host.script_message(message);
        host_record(host, 6, message.data(), int(message.size()));
        break;
    }
    default:
        break;
    }
}

bool on_reliable(NetClient& c, const NetHost& host, double now, const uint8_t* p, int n) {
    ServerReliableDatagram d;
    if (!parse_server_reliable(p, n, d)) return false;
    auto handle = [&](uint8_t type, const uint8_t* payload, int length) {
        on_message(c, host, now, type, payload, length);
    };
    // reliable_receive hands each message it delivers to `handle`; an ack goes back only when it
    // returns true.
    if (reliable_receive(c.in, d.sequence, d.message, d.payload.data(), int(d.payload.size()), handle))
        send_bytes(c, encode_client_reliable_ack(ClientReliableAck{header(c), d.sequence}));
    return true;
}

bool on_reliable_ack(NetClient& c, const uint8_t* p, int n) {
    uint32_t sequence = 0;
    if (!parse_server_reliable_ack(p, n, sequence)) return false;
    reliable_acked(c.out, sequence);
    // An empty queue re-arms the "Outgoing queue full" message.
    if (c.out.queue.empty()) c.out.full_reported = false;
    return true;
}

// One datagram as received; true when it passed its type's guards.
bool handle_datagram(NetClient& c, const NetHost& host, double now, const uint8_t* p, int n) {
    // p[0] is always there: take_datagram passes only n of at least 1.
    switch (p[0]) {
    case DG_SERVER_FULL:
        // Only printed; the state stays contacting, so the contact keeps repeating.
        con_print("Server is full\n");
        return true;
    case DG_WELCOME: return on_welcome(c, p, n);
    case DG_TRACK_INFO: return on_track_info(c, host, p, n);
    case DG_BIKE_INFO: return on_bike_info(c, p, n);
    case DG_START: return on_start(c, host, p, n);
    case DG_RACE_STATUS: return on_race_status(c, host, p, n);
    case DG_STATE: return on_server_state(c, host, p, n);
    case DG_RESTART: return on_restart(c, p, n);
    case DG_DISCONNECTED:
        con_print("Disconnected\n");
        // Needs no state guard: it resets the record from any state, and any fired redirect takes
        // effect here.
        reset_connection(c);
        return true;
    case DG_KICK: return on_kick(c, p, n);
    case DG_RELIABLE: return on_reliable(c, host, now, p, n);
    case DG_RELIABLE_ACK: return on_reliable_ack(c, p, n);
    case DG_REDIRECT: return on_redirect(c, p, n);
    default: return false;
    }
}

// Only the server's address and port count; everything else is refused.
void take_datagram(NetClient& c, const NetHost& host, double now, const uint8_t* p, int n, const NetAddress& from) {
    // Lengths past NET_MAX_DATAGRAM count only up to that size.
    n = std::min(n, NET_MAX_DATAGRAM);
    if (from != c.server || n < 1) {
        c.figures.refused++;
        return;
    }
    c.figures.datagrams_in++;
    c.figures.bytes_in += uint64_t(n);
    // A datagram from the server re-arms show_receive_error for the next error.
    c.receive_error.clear();
    if (!handle_datagram(c, host, now, p, n)) c.figures.refused++;
}

// A read error is shown once until a datagram arrives again (a server that
// is not running answers every contact with ECONNREFUSED).
void show_receive_error(NetClient& c, const std::string& error) {
    if (error == c.receive_error) return;
    c.receive_error = error;
    con_printf("%.100s", error.c_str());
}

bool lost_by_fake_loss(NetClient& c) {
    if (c.fake_loss <= 0) return false;
    // The top 15 bits of the generator give r in 0..32767. The datagram is lost when r is below
    // loss% of 32768: a fake_loss of 25 loses r < 8192, a quarter.
    uint32_t r = mt_next(c.loss_random) >> 17;  // 0..32767
    return int64_t(r) * 100 < int64_t(c.fake_loss) * 32768;
}

// With --fake-lag or --fake-loss: datagrams wait in the held queue (some
// thrown away) and come out once they are `fake_lag` seconds old.
void receive_held(NetClient& c, const NetHost& host, double now) {
    // One budget covers every read in this step; datagrams lost to fake loss still spend it.
    int budget = RECEIVES_PER_STEP;
    while (c.open && budget > 0) {
        // Reads until the held queue is full, the socket has nothing, an error comes or the budget
        // runs out.
        while (c.held.size() < HELD_MAX && budget-- > 0) {
            HeldDatagram d;
            d.bytes.resize(HELD_BYTES);
            int n = 0;
            std::string error;
            ReceiveResult r = c.socket.receive(d.bytes.data(), HELD_BYTES, n, d.from, error);
            if (r == NOTHING) break;
            if (r == RECEIVE_ERROR) {
                // An error with nothing held ends the step. With datagrams held, reading stops and
                // the held ones are still released.
                if (c.held.empty()) {
                    show_receive_error(c, error);
                    return;
                }
                break;
            }
            if (lost_by_fake_loss(c)) continue;
            d.bytes.resize(size_t(std::clamp(n, 0, HELD_BYTES)));
            d.received = now;
            c.held.push_back(std::move(d));
        }
        // Releases one datagram per pass, and only once it is strictly older than fake_lag
        // seconds; then reads again.
        if (c.held.empty() || !(c.held.front().received + c.fake_lag < now)) return;
        HeldDatagram d = std::move(c.held.front());
        c.held.pop_front();
        take_datagram(c, host, now, d.bytes.data(), int(d.bytes.size()), d.from);
    }
}

void receive_loop(NetClient& c, const NetHost& host, double now) {
    if (c.fake_lag > 0 || c.fake_loss > 0) {
        receive_held(c, host, now);
        return;
    }
    uint8_t buf[NET_MAX_DATAGRAM];
    // Stops early once a handled datagram closes the connection, as DG_DISCONNECTED and a redirect
    // do.
    for (int k = 0; k < RECEIVES_PER_STEP && c.open; k++) {
        int n = 0;
        NetAddress from;
        std::string error;
        ReceiveResult r = c.socket.receive(buf, int(sizeof buf), n, from, error);
        if (r == NOTHING) return;
        if (r == RECEIVE_ERROR) {
            show_receive_error(c, error);
            return;
        }
        take_datagram(c, host, now, buf, n, from);
    }
}

// --- Timers -------------------------------------------------------------------

void close_transfer_file(FileTransfer& t) {
    if (t.file) close_data_file(t.file);
    t.file = nullptr;
}

void transfer_step(NetClient& c, double now) {
    FileTransfer& t = c.transfer;
    // For example, a limit of 100 messages allows 50 queued messages, and any limit of 128 or more
    // allows 64.
    size_t room = std::min(PARTS_QUEUED_MAX, c.out.limits.max_messages / 2);
    if (!t.permitted || !t.file || now < t.next_part || c.out.queue.size() >= room) return;
    t.next_part = now + PART_INTERVAL;
    static const char WORD[] = "sendpart -";
    constexpr int WORD_BYTES = int(sizeof WORD) - 1;
    // Each part is "sendpart -" followed by up to 256 bytes of the file.
    uint8_t part[WORD_BYTES + PART_BYTES];
    std::memcpy(part, WORD, WORD_BYTES);
    // A negative read counts as 0 and so ends the transfer.
    int n = std::max(0, read_data_bytes(t.file, part + WORD_BYTES, PART_BYTES));
    if (n > 0) queue_message(c, MSG_COMMAND, part, WORD_BYTES + n);
    // A short read ends the file. A file of whole 256-byte parts ends on a read of 0, which queues
    // no part. The namefile message is queued after the last part.
    if (n < PART_BYTES) {
        close_transfer_file(t);
        queue_text(c, MSG_COMMAND, t.namefile);
    }
}

void resend_step(NetClient& c, double now) {
    // At most one due message is resent each step.
    const ReliableMessage* m = reliable_due(c.out, now, RESEND_INTERVAL);
    if (!m) return;
    ClientReliableDatagram d;
    d.h = header(c);
    d.sequence = m->sequence;
    d.message = m->type;
    d.payload = m->payload;
    send_bytes(c, encode_client_reliable(d));
}

void redirect_step(NetClient& c, double now) {
    if (c.redirect_target.empty() || c.redirect_time <= 0 || !(now > c.redirect_time)) return;
    // A redirect_time of 0 marks it fired, which reset_connection reads. Disconnecting then
    // repeats DG_DISCONNECT each second until the server answers.
    c.redirect_time = 0;
    c.state = NET_DISCONNECTING;
    con_printf("Redirecting to '%s'", c.redirect_target.c_str());
}

// States other than racing repeat their datagram once a second.
void announce_state(NetClient& c, const NetHost& host) {
    switch (c.state) {
    case NET_CONTACTING:
        con_print("Contacting server\n");
        send_contact(c);
        break;
    case NET_INTRODUCING: {
        con_print("Sending client info\n");
        ClientInfoDatagram d;
        d.h = header(c);
        // Needs conn from the welcome, which is why this comes after contacting.
        d.password_check = password_check(c.password, c.conn);
        d.nonce = c.nonce;
        d.description = format_description(host_description(host), NET_DESCRIPTION_ROOM);
        // Called with its answer dropped, since the full description already goes in this
        // datagram.
        if (host.take_description_changed) host.take_description_changed();
        send_bytes(c, encode_client_info(d));
        break;
    }
    case NET_TRACK_KNOWN:
        con_print("Sending track acknowledgment\n");
        send_race_datagram(c, DG_TRACK_ACK, c.race);
        break;
    case NET_BIKES_ARRIVING:
        con_printf("Sending bike acknowledgment %d\n", int(c.last_bike_ack));
        send_bytes(c, encode_bike_ack(BikeAckDatagram{header(c), c.race, c.last_bike_ack}));
        break;
    case NET_TRACK_LOADED:
        send_race_datagram(c, DG_LOADED_ACK, c.race);
        break;
    case NET_RESTARTING:
        con_print("Sending restart\n");
        send_race_datagram(c, DG_RESTART_ACK, c.race);
        break;
    case NET_DISCONNECTING:
        con_print("Disconnecting\n");
        send_race_datagram(c, DG_DISCONNECT, 0);
        break;
    case NET_RACING:
        break;
    }
}

void report_gates(NetClient& c, const NetHost& host, int slot) {
    int count = host.gates_crossed ? host.gates_crossed(slot) : 0;
    // Reported only when the count changes. A count of 0 or less is stored but sends nothing.
    if (count == c.last_gate_count) return;
    c.last_gate_count = count;
    if (count <= 0) return;
    // The last crossed gate is reported: a count of 3 gives gate 2, with its tic or NET_NO_TIC
    // when the host has none.
    int tic = host.gate_tic ? host.gate_tic(slot, count - 1) : -1;
    OwnGateReport r;
    r.race = c.race;
    r.gate = uint32_t(count - 1);
    r.tic = tic < 0 ? NET_NO_TIC : uint32_t(tic);
    Bytes payload = encode_own_gate_report(r);
    queue_message(c, MSG_GATE_REPORT, payload.data(), int(payload.size()));
}

void racing_step(NetClient& c, const NetHost& host, double now) {
    // Racing sends every step, so the STATE_INTERVAL pacing in net_step is kept out of the way.
    c.last_send = now;
    // The own bike is in the own slot; local_slot says only that this
    // computer rides in the race (the server's number for it may be the
    // race place, which differs from the slot once slots have gaps).
    int slot = int(c.own_slot);
    bool rides = slot_set(c.own_slot) && slot_set(c.local_slot) && host_has_bike(host, slot);
    if (rides) report_gates(c, host, slot);
    int tic = host_local_tic(host);
    // The own state goes out on every fourth local tic, with the newest server tic seen.
    if (rides && (tic & 3) == 0) {
        ClientStateDatagram d;
        d.h = header(c);
        d.race = c.race;
        d.server_tic = c.latest_server_tic;
        d.local_tic = uint32_t(tic);
        if (host.own_state) host.own_state(slot, d.state.data());
        send_bytes(c, encode_client_state(d));
    }
    // Only while watching, every 10 s. keepalive_at outlives reset_connection.
    if (c.local_slot == NO_SLOT && now >= c.keepalive_at) {
        c.keepalive_at = now + KEEPALIVE_INTERVAL;
        queue_text(c, MSG_KEEPALIVE, KEEPALIVE_TEXT);
    }
    // A changed description waits while the host is choosing. It is formatted to the queue's room
    // and cut again so what is queued fits.
    bool choosing = host.choosing && host.choosing();
    if (!choosing && host.take_description_changed && host.take_description_changed())
        queue_text(c, MSG_RIDER_INFO, cut_to_room(c, format_description(host_description(host), reliable_room(c.out))));
}

}  // namespace

// --- Calls ------------------------------------------------------------------------

void net_connect(NetClient& c, const std::string& address) {
    // Drops any open connection; the next net_step opens a socket to the new address.
    if (c.open) reset_connection(c);
    c.redirect_target.clear();
    c.redirect_time = 0;
    c.redirects = 0;
    c.address = address.substr(0, SERVER_ADDRESS_CHARS);
}

// Order per step: open, advance the estimate, receive, stop if closed, then file parts, resends,
// redirect timer, and last the racing step or a paced announcement.
void net_step(NetClient& c, const NetHost& host, double now) {
    if (c.address.empty()) return;
    if (!c.open && !open_connection(c, now)) return;
    // Advances one tic per step, but only after a server tic has set it.
    if (c.estimated_server_tic > 0) c.estimated_server_tic++;
    receive_loop(c, host, now);
    if (!c.open) return;  // disconnected or redirected: the next step goes on
    transfer_step(c, now);
    resend_step(c, now);
    redirect_step(c, now);
    if (c.state == NET_RACING) {
        racing_step(c, host, now);
        return;
    }
    if (now < c.last_send + STATE_INTERVAL) return;
    c.last_send = now;
    announce_state(c, host);
}

// Always true offline. Connected, it stays false until a server tic has set the estimate.
bool net_may_tic(const NetClient& c) { return !c.open || c.estimated_server_tic > 0; }
bool net_socket_open(const NetClient& c) { return c.open; }

// Tells the server once, without waiting for an answer. Clearing the target keeps a pending
// redirect from carrying into the fresh record.
void net_disconnect(NetClient& c) {
    if (c.open) {
        con_print("Disconnecting\n");
        send_race_datagram(c, DG_DISCONNECT, 0);
    }
    c.redirect_target.clear();
    reset_connection(c);
}

void net_menu_disconnect(NetClient& c) {
    if (!c.open && c.address.empty()) return;
    // A second Disconnect while the server is still being told (it may never
    // answer) gives up at once, so the player can connect elsewhere; the
    // server hears one last disconnect.
    bool telling = c.state == NET_DISCONNECTING;
    // While contacting the server knows nothing yet, so the record is dropped without telling it.
    if (c.state == NET_CONTACTING || telling) {
        if (telling) send_race_datagram(c, DG_DISCONNECT, 0);
        con_print("Disconnected\n");
        c.redirect_target.clear();
        reset_connection(c);
        return;
    }
    // Otherwise announce_state sends DG_DISCONNECT at once and again each second until the
    // server's DG_DISCONNECTED.
    c.state = NET_DISCONNECTING;
    c.last_send = 0;
}

void net_request_restart(NetClient& c) {
    if (!c.open || c.state != NET_RACING) return;
    send_race_datagram(c, DG_RESTART_REQUEST, 1);
    con_print("Requesting restart\n");
}

void net_chat(NetClient& c, const std::string& text) {
    if (!c.open) {
        con_print("Not connected to server");
        return;
    }
    queue_text(c, MSG_CHAT, cut_to_room(c, text));
}

int net_message_room(const NetClient& c) { return reliable_room(c.out); }

void net_send_erosion(NetClient& c, const uint8_t* packet, int length) {
    if (!c.open) {
        con_print("Not connected to server");
        return;
    }
    Bytes payload = encode_erosion_message(c.race, packet, length);
    queue_message(c, MSG_EROSION, payload.data(), int(payload.size()));
}

void net_send_script_message(NetClient& c, const std::string& message) {
    if (!c.open) {
        con_print("Not connected to server");
        return;
    }
    queue_text(c, MSG_SCRIPT_MESSAGE, cut_to_room(c, format_script_message(int(c.race), message)));
}

void net_send_file(NetClient& c, const std::string& name) {
    // An empty name is refused, as is any character outside letters, digits, '_' and '.'.
    bool allowed = !name.empty();
    for (char ch : name) {
        bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '.';
        allowed = allowed && ok;
    }
    if (!allowed) {
        con_print("Filename may only contain alphanumeric characters, '_' or '.'");
        return;
    }
    if (name.size() > MAX_FILE_NAME) {
        con_print("Filename too long");
        return;
    }
    FileTransfer& t = c.transfer;
    if (t.file) {
        close_transfer_file(t);
        con_print("Stopping previous transfer");
    }
    // Files are read only from the "@outgoing/" folder.
    std::string path = "@outgoing/" + name;
    DataFile* file = open_data_file(path.c_str(), "rb");
    if (!file) {
        con_print("Can't open file");
        return;
    }
    // Checked after the file opens, so a file that does not exist is reported first; the file is
    // closed again before returning.
    if (!c.open) {
        close_data_file(file);
        con_print("Not connected to server");
        return;
    }
    t.file = file;
    t.namefile = "namefile " + name;
    // Parts flow once transfer_step finds permitted set, as CMD_SENDREADY does.
    queue_text(c, MSG_COMMAND, "sendfile");
    con_print("Sending file");
}

bool net_ping(const NetClient& c, int local_tic, int& ping_ms, int& offset_ms) {
    if (!c.open || !slot_set(c.own_slot)) return false;
    // Both in signed 64 bits and clamped to the lag's range (±65535 tics,
    // about ±512 s): a server tic far from the local one shows as the
    // bound, never as a wrapped number.
    int64_t lag = std::clamp<int64_t>(c.slots[c.own_slot].lag, 0, MAX_LAG);
    int64_t offset = std::clamp<int64_t>(int64_t(c.estimated_server_tic) - int64_t(local_tic), -MAX_LAG, MAX_LAG);
    // Tics become milliseconds: a lag of 40 tics at 128 tics a second gives 312 ms.
    ping_ms = int(lag * 1000 / TICS_PER_SECOND);
    offset_ms = int(offset * 1000 / TICS_PER_SECOND);
    return true;
}

namespace {
// True when only spaces, tabs and line ends remain.
bool only_blanks(const char* s) {
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r') s++;
    return *s == 0;
}
}  // namespace

// Milliseconds in, seconds out, clamped to 0..1: "250" gives 0.25, "5000" gives 1.0 and a negative
// value 0. Trailing blanks pass; any other trailing text or NaN is refused.
bool parse_fake_lag(const char* text, double& seconds) {
    if (!text) return false;
    char* end = nullptr;
    double ms = std::strtod(text, &end);
    if (end == text || !only_blanks(end) || std::isnan(ms)) return false;
    seconds = std::clamp(ms / 1000.0, 0.0, 1.0);
    return true;
}

// A whole percent clamped to 0..100; a value past long's range arrives as long's bound and so ends
// up 0 or 100.
bool parse_fake_loss(const char* text, int& percent) {
    if (!text) return false;
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (end == text || !only_blanks(end)) return false;
    percent = int(std::clamp<long>(value, 0, 100));
    return true;
}
