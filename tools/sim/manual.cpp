// rutline-sim's command line: the option table that parse_sim_args checks
// names against, and that --help and rutline-sim(6) are written from.
#include "tools/sim/sim.h"

// Returns the one option table and manual text of this runner: parse_sim_args looks each argument
// up in it with find_option and option_value_count, main hands it to answer_help_request, and bad
// prints usage_hint from it. Each option row holds a name, a value placeholder and a help line.
// The four rows with a null placeholder are the four flags parse_sim_args sets in its no-value
// branch. A row added here without a matching branch in parse_sim_args is still refused there as a
// bad option, so both must change together.
const ProgramManual& sim_manual() {
    // A function-local static is built once, on the first call, and lives until the program ends,
    // so the returned reference stays valid and every caller sees the same table. The ranges in
    // the help texts (1 to 160 riders, at most 86400 seconds, 0 to 1000 laps, a seed of 0 to
    // 4294967295) repeat limits that parse_sim_args checks and spells out again in its own error
    // messages, so changing a limit means changing the help text, the check and the message. The
    // two-word placeholders "T TEXT" and "T NAME" belong to the two options parse_sim_args reads
    // as two separate arguments, a time and then a text.
    static const ProgramManual manual{
        "rutline-sim",
        "run races with no window and print their figures",
        {"[OPTION]...", "--connect HOST:PORT [OPTION]...", "--train SKILL --out FILE [--track NAME]"},
        "rutline-sim runs a race on a track with no window, over the same code as the game, as fast as the "
        "machine allows: until the time asked for is up or the results are final. It prints the track, the "
        "timings, a hash of every body, per-rider figures (distance, top speed, crashes), each rider's gates, "
        "laps and best lap, the running order and a hash of every crossing list; a finished race writes "
        "results.txt into the home folder. The same seed and controls always print the same hashes.\n"
        "\n"
        "Riders: --riders N scripted riders follow the controls file (none: they sit still), then --robots N "
        "robots ride the track's lines with the auto pilot. A controls file holds lines \"TIC c0 ... c8\": the "
        "nine control values (steer, throttle, front brake, rear brake, shift, clutch, sit/dab, back up, lean) "
        "from that tic on.\n"
        "\n"
        "With --connect the runner joins a race server as one rider and rides its race in real time; it ends "
        "with status 0 once it raced, 3 if it never joined or was refused. With --train it rides the default "
        "track's lines for a skill and writes them to the --out file.\n"
        "\n"
        "$ rutline-sim --riders 40 --seconds 60 --seed 1\n"
        "$ rutline-sim --robots 40 --laps 3 --skill expert --seed 1\n"
        "$ rutline-sim --connect 127.0.0.1:19800 --pilot robot",
        {
            {"--track", "NAME", "the track to race (default: the configured one, else veviredoze)"},
            {"--seconds", "S", "simulated seconds to run, above 0 and at most 86400 (default 60; wall-clock time with --connect)"},
            {"--riders", "N", "scripted riders, 1 to 160 (default 1; 0 with --robots alone)"},
            {"--controls", "FILE", "the scripted riders' controls file"},
            {"--seed", "N", "the random seed of every reset, 0 to 4294967295 (default: the clock)"},
            {"--laps", "N", "laps of the race, 0 to 1000 (default 1000)"},
            {"--minutes", "M", "race length in minutes, 0 to 1440 (0: laps only)"},
            {"--robots", "N", "robots with the auto pilot after the scripted riders, 0 to 160"},
            {"--skill", "SKILL", "the robots' lines: novice, amateur or expert (0, 1, 2; default expert)"},
            {"--learn", nullptr, "write the lines learned from clean sections back at the end"},
            {"--erode", "RATE", "how fast the wheels rut the ground, 0 (off, the default) to 100"},
            {"--debug", nullptr, "print the loading steps and what learning stored on standard error"},
            {"--quiet", nullptr, "leave out the per-rider lines"},
            {"--record", "FILE", "record the race as a demo"},
            {"--play", "FILE", "play a demo: its riders, race and track"},
            {"--rewind-at", "T", "once T seconds have run, seek the played demo (with --rewind)"},
            {"--rewind", "S", "seconds to seek the played demo back (negative: forward)"},
            {"--demo-backups", "N", "earlier default demos to keep, 0 to 100"},
            {"--time-trial", nullptr, "rider 0 rides the controls against the ghost of the best lap"},
            {"--train", "SKILL", "make the skill's robot lines for the track instead of racing"},
            {"--out", "FILE", "where --train writes the lines"},
            {"--connect", "HOST:PORT", "join the race server there and ride its race in real time"},
            {"--password", "TEXT", "the server's password"},
            {"--pilot", "robot", "the auto pilot rides the own bike on the server"},
            {"--name", "TEXT", "the rider's name on the server (default: the rider setup's)"},
            {"--number", "TEXT", "the rider's number on the server"},
            {"--bike", "MODEL", "the bike model ridden on the server"},
            {"--chat-at", "T TEXT", "say TEXT on the server T seconds after the start (may repeat)"},
            {"--request-restart-at", "T", "ask the server for a restart after T seconds"},
            {"--disconnect-at", "T", "leave the server after T seconds"},
            {"--fake-lag", "MS", "delay the network by MS milliseconds (0 to 1000)"},
            {"--fake-loss", "PERCENT", "lose this share of the network's datagrams (0 to 100)"},
            {"--send-file-at", "T NAME", "offer outgoing/NAME of the home folder to the server after T seconds (may repeat)"},
            {"--races", "N", "stay on the server for N races, 1 to 1000000 (default 1)"},
        },
        {
            {"ENVIRONMENT", "",
             {
                 {"XDG_DATA_HOME", "The home folder is $XDG_DATA_HOME/Rutline/ (~/.local/share/Rutline/ when unset)."},
                 {"QZ_HOME", "A data folder to use instead of the one beside the program."},
             }},
            {"FILES", "",
             {
                 {"~/.local/share/Rutline/", "The home folder: config, results.txt, demos/ and learned robot lines."},
                 {"PREFIX/share/rutline/", "The installed data tree, found from the program's own place (PREFIX/bin)."},
             }},
            {"EXIT STATUS",
             "0 after a race whose bodies stayed finite; 1 when no tracks are found, a track or demo cannot be "
             "read, or a body's position is not a number; 2 on a bad option, value, track name or controls file; "
             "3 with --connect when the server was never joined.",
             {}},
            {"SEE ALSO", "rutline(6), rutline-server(6)", {}},
        },
    };
    // Returns a reference to the static table, not a copy.
    return manual;
}
