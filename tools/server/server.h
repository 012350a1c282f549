// rutline-server: the race server the game connects to. It admits clients,
// runs one race after another on one track (lobby, fixed roster, start,
// results, intermission, restart), relays the riders' states, gate
// crossings, chat, script messages and erosion, and keeps every client's
// reliable queue. All of it runs in server_step over a Transport, so tests
// and the fuzz target drive it over an in-memory network with a clock of
// their own; only main.cpp opens a socket and reads the real clock.
//
// Time: "now" is real-time seconds from any fixed origin. Race tics run at
// 128 per second from the race's tic 0 (the moment the race was made: the
// first client's arrival, or the restart); the gate drop is at lobby +
// gate-drop seconds in race tics, and a client's local tic counts on the
// same scale, since its first race_status sets it to the server tic.
#pragma once

#include "common/common.h"
#include "common/manual.h"
#include "net/protocol.h"
#include "net/reliable.h"
#include "net/transport.h"
#include "race/race.h"
#include "terrain/terrain.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct Run;

// --- Options ----------------------------------------------------------------
struct ServerOptions {
    int port = NET_DEFAULT_PORT;      // 0: any free one
    uint32_t bind_ip = LOOPBACK_IP;   // host byte order
    std::string track;                // empty: the configured track
    int laps = 3;                     // 0..1000
    double minutes = 0;               // race length, 0: laps only
    double lobby = 10;                // seconds from race tic 0 to the fixed roster
    double gate_drop = 15;            // seconds from the roster to the gate drop
    double intermission = 20;         // seconds from final results to the restart
    double finish_window = 120;       // seconds the others have after the first finisher, 0: no limit
    int max_clients = SLOT_COUNT;     // 1..160, confirmed and unconfirmed together
    std::string password;             // empty: none
    int erode_rate = -1;              // stored rate floor(rate * 1024); -1: not sent
    bool no_arcade = false;
    bool off_course_bias_given = false;
    float off_course_bias = 10;       // seconds
    bool off_course_scale_given = false;
    float off_course_scale = 1.5f;
    bool knockout_given = false;
    std::array<int, CRASH_DELAY_COUNT> knockout{};  // tics, 0..460800
    double timeout = 30;              // seconds of silence before a client is dropped
    int races = 0;                    // races to run before exiting, 0: no limit
    double seconds = 0;               // real seconds to run before exiting, 0: no limit
    std::string accept_files;         // folder that takes clients' files; empty: files are denied
    std::string redirect_when_full;   // "HOST:PORT" a full server sends contacts to; empty: server_full
    std::string results;              // results file written when a race's results are final; empty: none
    double status_every = 0;          // seconds between status lines, 0: none
};
// 0 when the arguments are good; otherwise the message is on standard error
// and the result is the exit status (2).
int parse_server_args(int argc, const char* const* argv, ServerOptions& out);
// One option by name ("--laps") and value text ("" for a switch); false
// with a message in `error`. The command line and, later, environment
// variables go through this.
bool apply_server_option(const std::string& name, const std::string& value, ServerOptions& out, std::string& error);
// Whether an option takes no value.
bool server_option_is_switch(const std::string& name);
// The server's option table (with its manual page's text): the parser and
// the variables below refuse a name it does not hold, and --help and
// rutline-server(6) are written from it.
const ProgramManual& server_manual();
// The options from RUTLINE_SERVER_* variables in `environment` ("NAME=VALUE"
// entries, null-terminated, as environ): RUTLINE_SERVER_MAX_CLIENTS=8 is
// --max-clients 8, and a switch takes 1/yes/true/on or 0/no/false/off. A
// variable naming no option is reported on standard error and ignored. 0
// when good; else the message is on standard error and the result is the
// exit status (2). Read before parse_server_args, so the command line wins.
int server_options_from_environment(const char* const* environment, ServerOptions& out);

// --- The track the races run on ------------------------------------------------
struct ServerTrack {
    std::string name;     // what track_info carries: the folder's last component
    std::string folder;   // for the loader
    Digest160 digest{};
    TimingGates timing;
    float extent = 1024;  // ft, for checking erosion packets
};
// Loads `folder` in the run's world with an empty start list (the track's
// files, its digest and timing) as a server race with the given gate drop;
// false when it could not be loaded.
bool load_server_track(Run& w, const std::string& folder, int gate_drop_tic, int race_length_tics, int laps,
                       ServerTrack& out);

// --- Clients --------------------------------------------------------------------
enum ClientPhase {
    PHASE_FREE,        // slot unused
    PHASE_PENDING,     // welcomed, no client_info yet (expires in 5 s)
    PHASE_LOBBY,       // confirmed, waiting for the roster of the race
    PHASE_RESTARTING,  // restart sent until the client's restart_ack
    PHASE_TRACK,       // track_info sent until track_ack
    PHASE_BIKES,       // bike_info sent until every rider is acknowledged
    PHASE_STARTED,     // start sent until loaded_ack
    PHASE_RACING,      // loaded: states (or race_status) every 4 tics
};

inline constexpr int RECENT_STATES = 4;

// A token bucket: `rate` tokens a second up to `burst`.
struct RateLimit {
    double tokens = 0;
    double at = -1;  // time of the last refill, -1: full
    bool take(double now, double rate, double burst);
};

// A file a client is sending (--accept-files): its parts go to a temporary
// file in the folder until "namefile" names it.
inline constexpr uint64_t INCOMING_FILE_MAX = 4u << 20;  // bytes
struct IncomingFile {
    bool open = false;
    std::string temp;    // path of the temporary file
    uint64_t bytes = 0;
};

struct ServerClient {
    ClientPhase phase = PHASE_FREE;
    NetAddress address;
    uint32_t conn = 0, nonce = 0;
    double contacted = 0;       // welcome time (pending slots expire 5 s after it)
    double heard = 0;           // last datagram from the client
    double keepalive_at = 0;    // next keepalive while the client is silent
    double resend_at = 0;       // next repeat of the phase's datagram
    RiderDescription description;  // kept for the next race (client_info, rider_info)
    uint32_t race = 0;          // race the phase refers to
    int place = NO_SLOT;        // race place in that race, NO_SLOT: watching
    int last_bike_ack = NO_SLOT;
    // The client's newest states in the race, kept so that two arriving
    // between one state datagram and the next both reach the others.
    bool has_state = false;
    std::array<StateBytes, RECENT_STATES> states{};
    std::array<uint32_t, RECENT_STATES> state_tics{};  // 0: empty
    int newest = 0;             // index of the newest in the ring
    uint32_t state_tic = 0;     // the client's local tic of the newest (echoed back)
    int lag = 0;                // tics: server tic at arrival minus the server tic it had seen
    std::array<uint32_t, SLOT_COUNT> sent_tic{};  // newest tic of each rider sent to this client
    int rotate = 0;             // first slot looked at for the next state datagram
    bool restart_vote = false;
    // Reliable messages both ways.
    ReliableOut out;
    ReliableIn in;
    double rtt = 0;             // seconds, smoothed; 0 until measured
    uint32_t timed_sequence = 0;// head whose first send is timed
    double timed_sent = -1;     // when it went out, -1: none timed
    RateLimit chat, scripts, rider_infos;
    bool drop_reported = false; // an erosion drop is logged once per backlog
    IncomingFile incoming;
};

// --- The race -------------------------------------------------------------------
enum RacePhase { RACE_IDLE, RACE_LOBBY, RACE_RUNNING, RACE_INTERMISSION };

struct RosterRider {
    bool in_race = false;        // on the roster
    bool present = false;        // still connected (keeps the race open)
    RiderDescription description;  // as it was when the roster was fixed
    RiderRace race;
};

struct ServerRace {
    uint32_t number = 0;         // from 1; 0 before the first race
    RacePhase phase = RACE_IDLE;
    double start = 0;            // real time of race tic 0
    int tic = 0;                 // race tic now
    int last_tic_done = -1;      // per-tic work done up to this tic
    int gate_drop_tic = 0, race_length_tics = 0, laps = 0;
    std::vector<int> roster;     // rider slots, ascending
    std::array<RosterRider, SLOT_COUNT> riders;
    RaceOrder order;
    RaceProgress progress;
    double intermission_end = 0;
    double first_finish = -1;    // real time the leader finished; -1: nobody yet
    std::vector<GateCrossing> pending;  // accepted this tic, relayed at its end
    std::array<bool, SLOT_COUNT> retired{};  // freed this race, not handed out again until the next
};

struct ServerFigures {
    uint64_t datagrams_in = 0, bytes_in = 0, datagrams_out = 0, bytes_out = 0;
    uint64_t dropped = 0;        // datagrams that failed a check
    uint64_t send_errors = 0;
    uint64_t quiet_lines = 0;    // refusal lines left out by the rate limit
    size_t queue_max = 0;        // deepest reliable queue of any client
    uint64_t files = 0;          // files accepted
    uint64_t results_written = 0;
};

struct Server {
    ServerOptions options;
    Transport socket;
    Run* world = nullptr;        // loads the track at each race; null: `track` as given
    ServerTrack track;
    std::function<void(const std::string& line)> print;  // one event line (no newline)
    Mt19937 random;              // connection ids
    std::array<ServerClient, SLOT_COUNT> clients;  // by slot
    std::map<NetAddress, int> by_address;
    ServerRace race;
    int races_done = 0;
    bool finished = false;       // --races reached
    RateLimit disconnects, erosion, refusals;
    ErodeQueue scratch;          // decodes relayed erosion packets to check them
    ServerFigures figures;
    double now = 0;
};

inline constexpr double PENDING_SECONDS = 5;
inline constexpr int PENDING_PER_ADDRESS = 4;
inline constexpr int PENDING_MAX = 64;
inline constexpr double KEEPALIVE_IDLE = 5;
inline constexpr size_t SERVER_QUEUE_MESSAGES = 2048;
inline constexpr int STATE_INTERVAL_TICS = 4;
inline constexpr int BIKE_INFO_WINDOW = 8;     // bike_info datagrams sent per acknowledgement
inline constexpr int MAX_DATAGRAMS_PER_STEP = 4096;

// Ready to run: options, socket, the seed for connection ids. The track is
// loaded at each race when `world` is set; otherwise `track` must be filled.
void server_init(Server& s, const ServerOptions& options, const Transport& socket, uint32_t seed);
// Reads what has arrived, advances the race to `now` and sends what is due.
void server_step(Server& s, double now);
// One datagram from `from` (the step's receive loop calls this).
void server_datagram(Server& s, const uint8_t* bytes, int length, const NetAddress& from);
// The figures line printed at exit ("totals: ...").
std::string server_totals(const Server& s, long peak_rss_kb);
// The status line of --status-every: "status: tic 7680, clients 2, riders 2,
// in 3.9 KB/s, out 3.4 KB/s, dropped 0, rss 9812 KB". Rates are over the
// time since the previous line (the window keeps its figures).
struct StatusWindow {
    double at = -1;  // time of the previous line, -1: none yet
    uint64_t bytes_in = 0, bytes_out = 0;
};
std::string server_status(const Server& s, StatusWindow& window, long rss_kb);
// Removes the temporary files of transfers still open (at exit).
void server_close_files(Server& s);

// Race tic `tic`'s server tic as sent: never 0 (0 means "none" to a client).
inline uint32_t server_tic_sent(int tic) { return tic < 1 ? 1u : uint32_t(tic); }
