// rutline-server's command line: the option table that the parser and the
// RUTLINE_SERVER_* variables check names against, and that --help and
// rutline-server(6) are written from.
#include "tools/server/server.h"

// server_manual builds its table once, on the first call, as a function-local static, and every
// caller gets the same object. Each row is a name, a value placeholder and a help text. A null
// placeholder makes the option a switch (here only --no-arcade), which server_option_is_switch and
// the environment reader both test. Adding a row makes the name known to parse_server_args and
// gives it a RUTLINE_SERVER_ variable at once. apply_server_option still needs a branch for it, or
// the option fails with "bad option".
const ProgramManual& server_manual() {
    // The ranges written in these help texts are repeated, not read, by the checks in options.cpp:
    // --port 0 to 65535, --laps 0 to 1000, --timeout above 0, --knockout 1 to 16 numbers up to
    // 460800. Changing a limit there means changing the text here too. The description's account
    // of the environment (switches take 1 or 0, a bad value ends with status 2, an unknown
    // variable is only reported) matches what server_options_from_environment does. That function
    // also accepts yes, true, on, no, false, off and an empty value.
    static const ProgramManual manual{
        "rutline-server",
        "run races on one track for players who join over the network",
        {"[OPTION]..."},
        "rutline-server hosts races on one track for the game's riders, over UDP. A race starts with the first "
        "rider's arrival: the lobby, then the roster is fixed and the gate drops, the riders race their laps "
        "(or minutes), the results are final, and after the intermission the next race begins. The server "
        "relays the riders' states, gate crossings, chat and the ruts they make, and checks every gate.\n"
        "\n"
        "It prints one line on standard output per event (listening, joins, riders, starts, chat, gates, "
        "results, restarts, leaves and refusals) and its totals at the end; loader warnings go to standard "
        "error. SIGTERM or SIGINT end it cleanly after the totals.\n"
        "\n"
        "Every option can also come from the environment: RUTLINE_SERVER_ and the option's name in capitals "
        "with \"_\" for \"-\" (RUTLINE_SERVER_MAX_CLIENTS=8 is --max-clients 8; a switch such as "
        "RUTLINE_SERVER_NO_ARCADE takes 1 or 0). The command line wins over the environment.\n"
        "\n"
        "$ rutline-server --port 19800 --laps 5\n"
        "$ RUTLINE_SERVER_BIND=0.0.0.0 rutline-server --port 19801\n"
        "$ systemctl start rutline-server@19800",
        {
            {"--port", "N", "the UDP port, 0 to 65535 (default 19800; 0 takes a free one and prints it)"},
            {"--bind", "ADDR", "the IPv4 address to listen on (default 127.0.0.1; 0.0.0.0 for every one)"},
            {"--track", "NAME", "the track to race (default: the configured one, else veviredoze)"},
            {"--laps", "N", "laps of each race, 0 to 1000 (default 3; 0 needs --minutes)"},
            {"--minutes", "M", "race length in minutes, 0 to 1440 (0: laps only)"},
            {"--lobby", "S", "seconds from a race's start to the fixed roster, 0 to 3600 (default 10)"},
            {"--gate-drop", "S", "seconds from the roster to the gate drop, 0 to 3600 (default 15)"},
            {"--intermission", "S", "seconds from final results to the next race, 0 to 3600 (default 20)"},
            {"--finish-window", "S", "seconds the others have to finish after the first finisher, 0 to 3600 (default 120; 0: no limit)"},
            {"--max-clients", "N", "riders admitted at once, 1 to 160 (default 160)"},
            {"--password", "TEXT", "the password a rider must send, 1 to 255 bytes (default: none)"},
            {"--erode", "RATE", "how fast the wheels rut the ground, 0 to 100 (default: the riders' own)"},
            {"--no-arcade", nullptr, "the riders ride with arcade physics off"},
            {"--off-course-bias", "S", "collision grace after the gate drop and off-course slack, seconds (default 10)"},
            {"--off-course-scale", "F", "how much slower than the reference rider is off course, 0 to 100 (default 1.5)"},
            {"--knockout", "N,...", "crash delays in tics, 1 to 16 numbers 0 to 460800 (the last one repeats)"},
            {"--timeout", "S", "seconds of silence before a rider is dropped, above 0 (default 30)"},
            {"--races", "N", "races to run before ending, 0 to 1000000 (0: no limit)"},
            {"--seconds", "S", "seconds to run before ending, above 0 (default: no limit)"},
            {"--accept-files", "DIR", "take the files riders send into DIR (at most 4 MiB each, never over an existing file)"},
            {"--redirect-when-full", "HOST:PORT", "send riders who find the server full to another server"},
            {"--results", "FILE", "write each race's final results to FILE"},
            {"--status-every", "S", "print a status line every S seconds (traffic, riders, memory)"},
        },
        {
            {"ENVIRONMENT", "",
             {
                 {"RUTLINE_SERVER_*", "The options, as above. A variable that names no option is reported and "
                                      "ignored; a bad value ends the server with status 2."},
                 {"XDG_DATA_HOME", "The home folder is $XDG_DATA_HOME/Rutline/ (~/.local/share/Rutline/ when "
                                   "unset): the configuration and what the server writes."},
                 {"QZ_HOME", "A data folder to use instead of the one beside the program."},
             }},
            {"FILES", "",
             {
                 {"PREFIX/share/rutline/", "The installed data tree, found from the program's own place (PREFIX/bin)."},
                 {"PREFIX/lib/systemd/system/rutline-server@.service",
                  "A service for each port: systemctl enable --now rutline-server@19800 runs a server on UDP port "
                  "19800 as a dynamic user, listening on every address, with its state in "
                  "/var/lib/rutline-server/19800/; /etc/rutline-server/19800.env may set RUTLINE_SERVER_* variables."},
             }},
            {"EXIT STATUS",
             "0 after an orderly end (its seconds or races done, or a signal); 1 when the track cannot be found or "
             "loaded or the port cannot be opened; 2 on a bad option, value or variable.",
             {}},
            {"SEE ALSO", "rutline(6), rutline-sim(6), systemd.exec(5)", {}},
        },
    };
    // The reference stays valid for the whole run, so callers may keep pointers to rows. The
    // environment reader keeps one while it applies a variable.
    return manual;
}
