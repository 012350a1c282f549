// The server's pieces as its files share them: sending, the event lines,
// the race's handling of client datagrams, and the reliable messages.
#pragma once

#include "tools/server/server.h"

#include <string>

// --- Sending (server.cpp) ---------------------------------------------------------
void send_to(Server& s, const NetAddress& to, const Bytes& bytes);
void send_client(Server& s, int slot, const Bytes& bytes);
// A reply to an address that has not proved it receives what is sent to it
// (no client_info yet, or unknown): sent only when it is no longer than the
// datagram that caused it, so the server never amplifies spoofed traffic.
void reply_unconfirmed(Server& s, const NetAddress& to, const Bytes& bytes, int received);
[[gnu::format(printf, 2, 3)]] void emit(Server& s, const char* format, ...);
// Frees a slot: the client is gone. `reason` ("timeout", "disconnect",
// "kick (...)") goes on the leave line; pending slots leave silently.
void drop_client(Server& s, int slot, const std::string& reason);
// Confirmed clients: welcomed and introduced with client_info.
bool confirmed(const ServerClient& c);
int confirmed_count(const Server& s);

// --- The race (race.cpp) ----------------------------------------------------------
void race_client_joined(Server& s, int slot);
void race_client_left(Server& s, int slot);
void race_track_ack(Server& s, int slot, uint32_t race);
void race_bike_ack(Server& s, int slot, uint32_t race, uint32_t last_bike);
void race_loaded_ack(Server& s, int slot, uint32_t race);
void race_restart_ack(Server& s, int slot, uint32_t race);
void race_restart_request(Server& s, int slot);
void race_state(Server& s, int slot, const ClientStateDatagram& d);
void race_gate_report(Server& s, int slot, const OwnGateReport& g);
// A repeated client_info: the client is still waiting for track_info.
void race_client_info_again(Server& s, int slot);
// Advances the race to s.now: the lobby's end, results, states, restarts.
void race_step(Server& s);
// Repeats a client's phase datagram when its answer is overdue.
void race_resend(Server& s, int slot);
// Whether the client takes the race's relayed messages (loaded the race).
bool in_current_race(const Server& s, const ServerClient& c);

// --- Reliable messages (relay.cpp) --------------------------------------------------
void queue_message(Server& s, int slot, uint8_t type, const uint8_t* payload, int length);
void queue_text(Server& s, int slot, uint8_t type, const std::string& text);
void reliable_datagram(Server& s, int slot, const ClientReliableDatagram& d);
void reliable_ack(Server& s, int slot, uint32_t sequence);
// Sends the head of the client's queue when due, and a keepalive to a
// client silent for KEEPALIVE_IDLE seconds.
void reliable_step(Server& s, int slot);
// The race's commands from the options, sent when a client has loaded.
void send_race_commands(Server& s, int slot);
// Every crossing so far, for a client that has just loaded the race.
void send_crossing_history(Server& s, int slot);
// The crossings accepted this tic, to every client in the race.
void relay_crossings(Server& s);

// --- Files clients send (files.cpp) -------------------------------------------------
// A command message about a file: "sendfile", "sendpart -" and its bytes,
// "namefile NAME". Without --accept-files every "sendfile" is denied.
void file_command(Server& s, int slot, const uint8_t* p, int n);
// The client is gone: its unfinished file is removed.
void abandon_file(Server& s, int slot);
// A file name a client may give: letters, digits, "_" and "." only, 1..255
// bytes, not "." or "..".
bool acceptable_file_name(const std::string& name);

// --- Results (race.cpp) --------------------------------------------------------------
// Writes the race's results file (--results) when the leader has finished.
void write_race_results(Server& s);
