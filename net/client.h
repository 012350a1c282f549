// The client's side of a race-server connection: the address, the socket,
// the connection states with their once-a-second announcements, the network
// step the main loop runs before every tic, clock synchronisation, resending,
// redirects, restarts, disconnecting and the file transfer. Everything runs
// on the main thread; "now" is the program's real-time clock in seconds.
//
// The connection reaches the game only through NetHost, which the game fills
// in one place; messages to the player go through the console printer.
#pragma once

#include "common/common.h"
#include "net/protocol.h"
#include "net/reliable.h"
#include "net/transport.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

struct DataFile;

// Connection states; each repeats its datagram once a second until the
// server answers (no time-out anywhere).
enum NetState {
    NET_CONTACTING = 0,    // contact
    NET_INTRODUCING = 3,   // client_info
    NET_TRACK_KNOWN = 5,   // track_ack
    NET_BIKES_ARRIVING = 7,// bike_ack
    NET_TRACK_LOADED = 9,  // loaded_ack
    NET_RACING = 11,       // states, gate reports, keepalives
    NET_RESTARTING = 14,   // restart_ack
    NET_DISCONNECTING = 15,// disconnect
};

// What the server told about one rider slot.
struct NetSlot {
    int lag = 0;                 // tics, 0..65535
    uint32_t last_state_tic = 0; // newest state taken (0 none)
    int start_code = 0;          // start list: 1 the player, 5 a server rider, 0 empty
    RiderDescription description;
    uint64_t states_taken = 0;   // figures for the runner
};

// The race the connection asks the game to load at "start".
struct NetRaceStart {
    std::string track;                 // folder, as host.find_track returned it
    std::array<int, SLOT_COUNT> start_list{};  // codes 0, 1 (own slot), 5
    int race_length_tics = 0;          // 0: laps only
    int laps = 0;
    int gate_drop_tic = 0;
    int local_slot = NO_SLOT;          // race place, NO_SLOT: watching
    int own_slot = NO_SLOT;
};

// The game's side. Every member may be left empty (the calls then do nothing
// and the queries answer "no"), so a test fills only what it looks at.
struct NetHost {
    // Clock: the simulation tic counter of the race.
    std::function<int()> local_tic;
    std::function<void(int tic)> set_local_tic;
    // The folder of an installed track by the server's name; "" when none.
    std::function<std::string(const std::string& name)> find_track;
    // Loads the race (reset with the server's start list); the loaded
    // track's digest, false when the track could not be loaded.
    std::function<bool(const NetRaceStart& race, Digest160& digest)> start_race;
    // A new race is announced: the slots' state histories are emptied.
    std::function<void()> clear_histories;
    // Server states: whether the slot is ridden remotely and has a bike, and
    // taking a 39-byte state into its history at a tic.
    std::function<bool(int slot)> takes_states;
    std::function<void(int slot, const uint8_t* state, int tic)> add_state;
    // The own rider: whether the bike exists, its 39-byte state now, its
    // crossed-gate count and the tic recorded for gate `index` (-1 none).
    std::function<bool(int slot)> has_bike;
    std::function<void(int slot, uint8_t* state)> own_state;
    std::function<int(int slot)> gates_crossed;
    std::function<int(int slot, int index)> gate_tic;
    // Another rider's crossing from the server; then the standings are
    // recomputed (unless frozen).
    std::function<void(int slot, int gate, int tic)> set_crossing;
    std::function<void()> crossings_changed;
    // Erosion packets (the race number already checked) to the ground, and
    // every received event to the demo being recorded (kinds 2, 3, 5, 6).
    std::function<void(const uint8_t* packet, int length)> apply_erosion;
    std::function<void(int kind, const void* bytes, int length)> record_event;
    std::function<void(const std::string& message)> script_message;
    // Server commands.
    std::function<void()> disable_arcade;           // "no_arcade"
    std::function<void(float seconds)> set_collision_grace;
    std::function<void(float factor)> set_lapping_margin;
    std::function<void(const std::array<int, CRASH_DELAY_COUNT>& delays)> set_crash_delays;
    // Stored erode rate; returns the rate it replaces (-1: never set).
    std::function<int(int rate)> set_erode_rate;
    // The own rider's description, and whether it changed since last taken
    // (taking clears the flag).
    std::function<RiderDescription()> description;
    std::function<bool()> take_description_changed;
    // A chooser page of the menu is showing: the description waits.
    std::function<bool()> choosing;
};

struct NetFigures {
    uint64_t datagrams_out = 0, bytes_out = 0, datagrams_in = 0, bytes_in = 0;
    uint64_t refused = 0;  // datagrams dropped: wrong sender, too short, failed guard
};

struct FileTransfer {
    DataFile* file = nullptr;
    std::string namefile;   // "namefile " + name, sent at the end of the file
    bool permitted = false; // the server's "sendready"; kept across transfers and reconnects
    double next_part = 0;
};

// Received datagrams held back by the --fake-lag/--fake-loss test options.
struct HeldDatagram {
    double received = 0;
    std::vector<uint8_t> bytes;
    NetAddress from;
};

inline constexpr int SERVER_ADDRESS_CHARS = 127;
inline constexpr int MAX_REDIRECTS = 4;  // before a connection gets as far as state 3

struct NetClient {
    NetSockets sockets;               // udp_sockets() in the programs
    std::string password;             // --password; empty: none
    double fake_lag = 0;              // seconds, 0..1
    int fake_loss = 0;                // percent, 0..100
    // The connection record (reset together).
    std::string address;              // empty: no connection wanted
    bool open = false;                // a socket is open
    Transport socket;
    NetAddress server;
    NetState state = NET_CONTACTING;
    double last_send = 0;
    uint32_t own_slot = NO_SLOT, conn = 0, nonce = 0;
    uint32_t race = 0, race_length = 0, laps = 0, gate_drop = 0;
    Digest160 digest{};
    std::string track;                // folder of the server's track
    uint32_t local_slot = NO_SLOT, last_bike_ack = NO_SLOT;
    uint32_t latest_server_tic = 0, estimated_server_tic = 0;
    int last_gate_count = 0;
    ReliableOut out;
    ReliableIn in;
    bool no_arcade = false;
    float off_course_bias = 10, off_course_scale = 1.5f;
    std::string redirect_target;
    double redirect_time = 0;
    int redirects = 0;                // since the last connection that reached state 3
    std::array<NetSlot, SLOT_COUNT> slots;
    std::deque<HeldDatagram> held;    // read from this connection's socket
    std::string receive_error;        // the read error last shown (shown once until a datagram arrives)
    // Not reset with the connection.
    FileTransfer transfer;
    double keepalive_at = 5;
    Mt19937 loss_random;
    NetFigures figures;
    std::deque<std::string> chat_log;  // the newest CHAT_LOG_LINES chat lines received
};
inline constexpr size_t CHAT_LOG_LINES = 64;

// Sets the server address: the next step opens the socket and contacts it.
void net_connect(NetClient& c, const std::string& address);
// The network step, once per tic before it.
void net_step(NetClient& c, const NetHost& host, double now);
// Whether the main loop may run the tic: no socket, or the estimated
// server tic is above 0.
bool net_may_tic(const NetClient& c);
bool net_socket_open(const NetClient& c);
// Leaving (a local ride, a demo, quitting): one disconnect datagram
// ("Disconnecting\n") when a socket is open, then the connection is reset.
void net_disconnect(NetClient& c);
// Menu "Connect" while connected: in state 0 "Disconnected\n" and a reset;
// in state 15 (a server that does not answer the disconnect) one more
// disconnect datagram, "Disconnected\n" and a reset; else state 15 (the
// server is told until it answers).
void net_menu_disconnect(NetClient& c);
// Menu "Request Restart": only in state 11 ("Requesting restart\n").
void net_request_restart(NetClient& c);
// Reliable messages; "Not connected to server" without a socket. Chat,
// rider info and script messages are cut to net_message_room.
void net_chat(NetClient& c, const std::string& text);
// The longest text one reliable message may carry now (0: the outgoing
// queue takes no more).
int net_message_room(const NetClient& c);
void net_send_erosion(NetClient& c, const uint8_t* packet, int length);
void net_send_script_message(NetClient& c, const std::string& message);
// Console "sendfile NAME": "@outgoing/NAME" in parts to the server.
void net_send_file(NetClient& c, const std::string& name);
// The ping line's figures, whole milliseconds, each within ±65535 tics;
// false without a socket or an own slot.
bool net_ping(const NetClient& c, int local_tic, int& ping_ms, int& offset_ms);
// --fake-lag milliseconds and --fake-loss percent, clamped; false when the
// text does not parse.
bool parse_fake_lag(const char* text, double& seconds);
bool parse_fake_loss(const char* text, int& percent);
// The server address history is the configuration's (push_server_history).
