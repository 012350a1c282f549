// The race-server protocol: every datagram both ends send, the reliable
// messages inside them, the server's text commands and the texts the
// datagrams carry. Pure: bytes in, records out, no sockets and no clock.
//
// Wire rules: byte 0 of a datagram is its type; integers are little-endian;
// fields follow each other without padding; a text runs to the end of its
// datagram with no NUL. A receiver reads at most 1023 bytes of a datagram.
#pragma once

#include "common/common.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr int NET_DEFAULT_PORT = 19800;
inline constexpr int NET_MAX_DATAGRAM = 1023;       // bytes read of any datagram
inline constexpr uint32_t CLIENT_PROTOCOL_VERSION = 43;
inline constexpr uint32_t SERVER_PROTOCOL_VERSION = 6;
inline constexpr int NET_STATE_BYTES = 39;          // the demo's rider-state record
inline constexpr int NET_RELIABLE_MAX = 480;        // a client's reliable datagram, header included
inline constexpr int NET_RELIABLE_HEADER = 13;      // client reliable: type, slot, conn, sequence
inline constexpr int NET_RELIABLE_MAX_PAYLOAD = NET_RELIABLE_MAX - NET_RELIABLE_HEADER - 1;  // 466
inline constexpr int NET_CLIENT_INFO_HEADER = 41;
inline constexpr int NET_DESCRIPTION_ROOM = 982;    // description bytes in a client_info
inline constexpr int NET_STATE_RECORD_BYTES = 47;   // one record of a server state datagram
inline constexpr int NET_SERVER_STATE_HEADER = 17;
// Records of one server state datagram that fit the 1023-byte cap.
inline constexpr int NET_MAX_STATE_RECORDS = (NET_MAX_DATAGRAM - NET_SERVER_STATE_HEADER) / NET_STATE_RECORD_BYTES;  // 21
inline constexpr uint32_t NET_NO_TIC = 0xFFFFFFFFu;  // gate_report: no crossing recorded

// Datagram types. Where the two directions share a number the names say
// which is which (14: restart to the client, restart_ack to the server;
// 15: disconnected to the client, disconnect to the server).
enum DatagramType : uint8_t {
    DG_CONTACT = 0,          // client
    DG_SERVER_FULL = 1,      // server
    DG_WELCOME = 2,          // server
    DG_CLIENT_INFO = 3,      // client
    DG_TRACK_INFO = 4,       // server
    DG_TRACK_ACK = 5,        // client
    DG_BIKE_INFO = 6,        // server
    DG_BIKE_ACK = 7,         // client
    DG_START = 8,            // server
    DG_LOADED_ACK = 9,       // client
    DG_RACE_STATUS = 10,     // server
    DG_STATE = 11,           // both
    DG_RESTART_REQUEST = 13, // client
    DG_RESTART = 14,         // server (DG_RESTART_ACK from the client)
    DG_RESTART_ACK = 14,
    DG_DISCONNECTED = 15,    // server (DG_DISCONNECT from the client)
    DG_DISCONNECT = 15,
    DG_KICK = 16,            // server
    DG_RELIABLE = 17,        // both
    DG_RELIABLE_ACK = 18,    // both
    DG_REDIRECT = 25,        // server
};

// The table of datagrams: for each type and direction its name and the
// fewest bytes a receiver accepts (shorter ones are dropped).
enum NetDirection { TO_SERVER, TO_CLIENT };
struct DatagramInfo {
    uint8_t type;
    NetDirection direction;
    const char* name;
    int min_length;
};
// The row for (type, direction); nullptr for a type that direction does not use.
const DatagramInfo* datagram_info(uint8_t type, NetDirection direction);

using Bytes = std::vector<uint8_t>;
using StateBytes = std::array<uint8_t, NET_STATE_BYTES>;

// --- Client to server -------------------------------------------------------
// Every client datagram but contact starts with the own slot and the
// connection id (u32 each) after its type byte.
struct ClientHeader {
    uint32_t slot = NO_SLOT;
    uint32_t conn = 0;
};
struct ContactDatagram {
    bool password = false;  // a server password is configured
    uint32_t version = CLIENT_PROTOCOL_VERSION;
    uint32_t nonce = 0;
};
struct ClientInfoDatagram {
    ClientHeader h;
    uint32_t password_check = 0;
    uint32_t nonce = 0;
    std::string description;  // at most NET_DESCRIPTION_ROOM bytes are sent
};
// track_ack (5), loaded_ack (9), restart_ack (14), restart_request (13: race
// holds 1) and disconnect (15: no race field) share this record.
struct ClientRaceDatagram {
    ClientHeader h;
    uint32_t race = 0;
};
struct BikeAckDatagram {
    ClientHeader h;
    uint32_t race = 0;
    uint32_t last_bike = NO_SLOT;
};
struct ClientStateDatagram {
    ClientHeader h;
    uint32_t race = 0;
    uint32_t server_tic = 0;  // latest server tic received
    uint32_t local_tic = 0;
    StateBytes state{};
};
struct ClientReliableDatagram {
    ClientHeader h;
    uint32_t sequence = 0;
    uint8_t message = 0;
    Bytes payload;  // cut so the datagram stays within NET_RELIABLE_MAX
};
struct ClientReliableAck {
    ClientHeader h;
    uint32_t sequence = 0;
};

Bytes encode_contact(const ContactDatagram& d);
Bytes encode_client_info(const ClientInfoDatagram& d);
// 5, 9, 13, 14 (13 bytes), 15 (9); 13 always carries 1; empty for other types.
Bytes encode_client_race(uint8_t type, const ClientRaceDatagram& d);
Bytes encode_bike_ack(const BikeAckDatagram& d);
Bytes encode_client_state(const ClientStateDatagram& d);
Bytes encode_client_reliable(const ClientReliableDatagram& d);
Bytes encode_client_reliable_ack(const ClientReliableAck& d);

// Parsers (the server's side): false when the datagram is shorter than its
// type's minimum or is not of that type. Texts take the datagram's bytes to
// its end (at most NET_MAX_DATAGRAM in all), ending early at a NUL byte.
// A client reliable datagram is read to at most NET_RELIABLE_MAX bytes.
bool parse_client_header(const uint8_t* p, int n, ClientHeader& out);
bool parse_contact(const uint8_t* p, int n, ContactDatagram& out);
bool parse_client_info(const uint8_t* p, int n, ClientInfoDatagram& out);
bool parse_client_race(const uint8_t* p, int n, ClientRaceDatagram& out);  // 5, 9, 13, 14, 15
bool parse_bike_ack(const uint8_t* p, int n, BikeAckDatagram& out);
bool parse_client_state(const uint8_t* p, int n, ClientStateDatagram& out);
bool parse_client_reliable(const uint8_t* p, int n, ClientReliableDatagram& out);
bool parse_client_reliable_ack(const uint8_t* p, int n, ClientReliableAck& out);

// --- Server to client -------------------------------------------------------
struct WelcomeDatagram {
    uint32_t slot = NO_SLOT;
    uint32_t conn = 0;
    uint32_t version = SERVER_PROTOCOL_VERSION;
};
struct TrackInfoDatagram {
    uint32_t race = 0;
    uint32_t race_length = 0;  // tics, 0: no time limit
    uint32_t laps = 0;
    uint32_t gate_drop = 0;    // tic of the gate drop
    Digest160 digest{};
    std::string track;
};
// bike_info (6: slot of the rider described) and start (8: the receiver's
// `local_slot`, 160 watching) share this record.
struct RiderInfoDatagram {
    uint32_t race = 0;
    uint32_t slot = NO_SLOT;
    std::string description;
};
struct RaceStatusDatagram {
    uint32_t race = 0;
    uint32_t server_tic = 0;
    uint32_t echoed_tic = 0;  // 0: none
};
struct StateRecord {
    uint16_t slot = 0;
    uint16_t lag = 0;  // tics
    uint32_t tic = 0;
    StateBytes state{};
};
struct ServerStateDatagram {
    RaceStatusDatagram status;
    uint32_t count = 0;                 // parse: the count field as sent (encode writes the records sent)
    std::vector<StateRecord> records;   // at most NET_MAX_STATE_RECORDS are encoded
    bool truncated = false;             // parse: count promised more records than the bytes hold
};
struct ServerReliableDatagram {
    uint32_t sequence = 0;
    uint8_t message = 0;
    Bytes payload;
};
struct RedirectDatagram {
    uint32_t nonce = 0;
    std::string address;  // at most 127 characters used
};

Bytes encode_server_full();
Bytes encode_welcome(const WelcomeDatagram& d);
Bytes encode_track_info(const TrackInfoDatagram& d);
Bytes encode_rider_info(uint8_t type, const RiderInfoDatagram& d);  // 6 bike_info, 8 start
Bytes encode_race_status(const RaceStatusDatagram& d);
Bytes encode_server_state(const ServerStateDatagram& d);
Bytes encode_restart(uint32_t race);
Bytes encode_disconnected();
Bytes encode_kick(const std::string& text);
Bytes encode_server_reliable(const ServerReliableDatagram& d);
Bytes encode_server_reliable_ack(uint32_t sequence);
Bytes encode_redirect(const RedirectDatagram& d);

// Parsers (the client's side), false below the type's minimum length.
bool parse_welcome(const uint8_t* p, int n, WelcomeDatagram& out);
bool parse_track_info(const uint8_t* p, int n, TrackInfoDatagram& out);
bool parse_rider_info(const uint8_t* p, int n, RiderInfoDatagram& out);  // 6 and 8
bool parse_race_status(const uint8_t* p, int n, RaceStatusDatagram& out);
// Records: min(count, (n - 17) / 47) of them; `truncated` when count asked
// for more (or the datagram with a non-zero count is shorter than 64 bytes).
bool parse_server_state(const uint8_t* p, int n, ServerStateDatagram& out);
bool parse_restart(const uint8_t* p, int n, uint32_t& race);
bool parse_kick(const uint8_t* p, int n, std::string& text);
bool parse_server_reliable(const uint8_t* p, int n, ServerReliableDatagram& out);
bool parse_server_reliable_ack(const uint8_t* p, int n, uint32_t& sequence);
bool parse_redirect(const uint8_t* p, int n, RedirectDatagram& out);

// --- Reliable messages ------------------------------------------------------
enum ReliableType : uint8_t {
    MSG_RIDER_INFO = 3,
    MSG_CHAT = 19,
    MSG_KEEPALIVE = 20,
    MSG_GATE_REPORT = 21,
    MSG_COMMAND = 24,
    MSG_EROSION = 27,
    MSG_KEEPALIVE_REPLY = 31,
    MSG_SCRIPT_MESSAGE = 32,
};
inline constexpr const char* KEEPALIVE_TEXT = "Hello server, I'm still here!";
inline constexpr const char* KEEPALIVE_REPLY_TEXT = "Roger that!  Still alive!";

// Client's gate report: the own rider's last crossing.
struct OwnGateReport {
    uint32_t race = 0;
    uint32_t gate = 0;        // index of the gate last crossed
    uint32_t tic = NET_NO_TIC;
};
Bytes encode_own_gate_report(const OwnGateReport& r);
bool parse_own_gate_report(const uint8_t* p, int n, OwnGateReport& out);

// Server's gate report: crossings of several riders.
struct GateCrossing {
    uint32_t slot = 0, gate = 0, tic = 0;
};
struct GateReport {
    uint32_t race = 0;
    std::vector<GateCrossing> crossings;  // only the triples present in the bytes
};
Bytes encode_gate_report(const GateReport& r);
bool parse_gate_report(const uint8_t* p, int n, GateReport& out);

// Erosion: the race number, then erosion packets' bytes.
Bytes encode_erosion_message(uint32_t race, const uint8_t* packet, int length);
bool parse_erosion_message(const uint8_t* p, int n, uint32_t& race, const uint8_t*& packet, int& length);

// Script message "%d %.128s": race number, one blank, the message. Parsing
// takes only a blank after the number (a tab rejects it); the number is a
// u32's bits, read as "%d" or "%u" (anything beyond both rejects).
std::string format_script_message(int race, const std::string& message);
bool parse_script_message(const uint8_t* p, int n, int& race, std::string& message);

// --- Server commands (text of a reliable command message) --------------------
inline constexpr int CRASH_DELAY_COUNT = 16;
inline constexpr int CRASH_DELAY_MAX = 460800;  // tics
enum ServerCommandKind {
    CMD_NONE,            // any other text: ignored
    CMD_NO_ARCADE,
    CMD_OFF_COURSE_BIAS, // value: seconds, finite, 0..3600
    CMD_OFF_COURSE_SCALE,// value: factor, finite, 0..100
    CMD_KNOCKOUT,        // delays
    CMD_ERODE,           // race, rate (stored rate, clamped 0..ERODE_RATE_MAX)
    CMD_ERODE_MALFORMED, // "Malformed erode command received"
    CMD_SENDREADY,
    CMD_SENDDENIED,
    CMD_REDIRECT,        // address
};
struct ServerCommand {
    ServerCommandKind kind = CMD_NONE;
    float value = 0;
    std::array<int, CRASH_DELAY_COUNT> delays{};
    int race = 0;
    int rate = 0;
    std::string address;  // at most 127 characters, whitespace trimmed
};
// Numbers are range-checked (never undefined overflow); an off-course
// number outside its range or not finite, or a redirect without an
// address, makes the command CMD_NONE. Knockout delays and the erode rate
// are clamped; the erode race is a u32's bits ("%d" or "%u").
ServerCommand parse_server_command(const uint8_t* p, int n);
// The texts the server sends for them ("knockout 5 7 ...", "erode 3 2048").
std::string format_knockout(const std::array<int, CRASH_DELAY_COUNT>& delays);

// --- Rider description ------------------------------------------------------
// "%s|%s|%s|%s|%s\n%s\n%s": bike model, riding gear, bike graphics, wheel
// graphics, helmet graphics ("@" file references, empty for the default),
// rider number, rider name.
inline constexpr int RIDER_NUMBER_CHARS = 3;
inline constexpr int RIDER_NAME_CHARS = 63;
enum DescriptionGraphic { DESC_GEAR, DESC_BIKE, DESC_WHEELS, DESC_HELMET, DESC_GRAPHIC_COUNT };
struct RiderDescription {
    std::string bike;
    std::array<std::string, DESC_GRAPHIC_COUNT> graphics;
    std::string number;  // at most 3 characters
    std::string name;    // at most 63 characters
};
// The full text when it is shorter than `room`, else the short form
// "%s\n%s\n%s" (bike, number, name).
std::string format_description(const RiderDescription& d, int room);
// Reads a received description into `d`: fields the text lacks keep their
// earlier values; control bytes become "?".
void read_description(const uint8_t* p, int n, RiderDescription& d);

// --- Texts ------------------------------------------------------------------
// A received text made safe to show: control bytes become "?" (colour
// escapes "\033[" digits and ";" then "m" are kept, never cut in half), at
// most `limit` bytes; a NUL byte ends the text.
std::string clean_text(const uint8_t* p, int n, int limit);

// The password check of client_info: the first four bytes of
// RIPEMD-160(password bytes, connection id as four little-endian bytes), as
// a u32 read big-endian. 0 without a password.
uint32_t password_check(const std::string& password, uint32_t connection_id);

// "host:port" split at the last colon when what follows reads as a port
// number ("%d", 1..65535); otherwise the whole text is the host on
// NET_DEFAULT_PORT. A leading "rutline:" link tag is removed.
struct HostPort {
    std::string host;
    int port = NET_DEFAULT_PORT;
};
HostPort split_address(const std::string& address);
