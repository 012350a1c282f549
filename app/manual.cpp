// The game's command line as a player reads it: the option table that the
// parser checks names against, and that --help and rutline(6) are written
// from.
#include "app/options.h"

// Returns a reference to one ProgramManual that is built the first time any caller asks for it and
// kept for the rest of the run, so the command-line text is assembled once however often it is
// read. The braced list fills it in order: the program's name, its one-line summary, the synopsis
// lines, the description, the option rows and the extra sections. Each option row gives the
// option's name, then its value placeholder (nullptr where the option is written with no value, as
// for --nosound), then the help text shown beside it.
const ProgramManual& game_manual() {
    // A function-local static: C++ builds it once, on the first call, and any concurrent first
    // calls wait for that one build. The braced lists fill members in their declared order, so a
    // new option row must keep the order name, value placeholder, help. A section keeps the order
    // title, paragraph, term-and-description list, and either of the last two may be empty, as the
    // empty paragraph of ENVIRONMENT and the empty lists of EXIT STATUS and SEE ALSO show. Ranges
    // and defaults such as --erode's 0 to 100 are only words here; nothing in this function checks
    // a value.
    static const ProgramManual manual{
        "rutline",
        "ride a dirt bike over tracks whose ground ruts under the wheels",
        {"[OPTION]... [DEMO]"},
        "Rutline is a motocross riding simulator. It opens a window on the main menu, over the default track "
        "\"veviredoze\" under its sky: New Race and Start put you at gate 20 among robot riders; Time Trial, "
        "Playback Race, Points Series, the setup pages and Customize Controls are on the same menu. The riding "
        "keys by default: x throttle, c front brake, v rear brake, the arrows steer and shift, z clutch, right "
        "Ctrl sits or puts a foot down, b backs up, n and m lean; Tab changes the view, t opens the console, "
        "pause pauses and s saves a screenshot.\n"
        "\n"
        "A DEMO file named on the command line plays at start-up on its own track. Options are read left to "
        "right; a bad option or value ends the program with a message.",
        {
            {"--track", "NAME", "the track to load at start (one that is not installed gives way to the default)"},
            {"--erode", "RATE", "how fast the wheels rut the ground, 0 (off, the default) to 100"},
            {"--nosound", nullptr, "open no sound device"},
            {"--record-audio", "FILE", "write the sound mix to FILE (8-bit unsigned stereo, 88320 frames a second)"},
            {"--record-video", nullptr, "write every frame to standard output as binary PPM"},
            {"--width", "N", "window width in pixels when windowed"},
            {"--height", "N", "window height in pixels when windowed"},
            {"--depth", "N", "colour bits of the window (default 16)"},
            {"--zdepth", "N", "depth-buffer bits (default 16)"},
            {"--lock-fps", "FPS", "draw at this fixed frame rate (0: follow real time, the default)"},
            {"--learn", nullptr, "write the robot lines learned from clean sections back when the race ends"},
            {"--nolearn", nullptr, "keep the robot lines as they are"},
            {"--practice", nullptr, "the robots ride as test riders (\"Roborider\")"},
            {"--warp", nullptr, "run 100 tics a frame; a finished race restarts with the lineup moved on"},
            {"--rotate-lineup", "N", "move the lineup on by N gates after each race started from New Race"},
            {"--accurate-skip", nullptr, "replay every tic when a played demo skips"},
            {"--connect", "ADDRESS", "join the race server at ADDRESS (HOST:PORT) at start"},
            {"--password", "TEXT", "the password sent when joining a server"},
            {"--fake-lag", "MS", "delay the network by MS milliseconds (0 to 1000)"},
            {"--fake-loss", "PERCENT", "lose this share of the network's datagrams (0 to 100)"},
            {"--texture-detail", "N", "model and ground texture reduction, 0 (full size) to 4"},
            {"--ground-texture-detail", "N", "ground texture reduction, 0 (full size) to 4"},
            {"--detail", "D", "ground grid detail, above 0 (smaller is finer)"},
            {"--max-detail-distance", "FT", "distance of the ground's fine detail in feet (default 70)"},
            {"--lod-scale", "F", "model level-of-detail scale"},
            {"--lod-bias", "F", "model level-of-detail bias"},
            {"--roostfrequency", "N", "how much dirt the wheels throw, 0 to 1000"},
            {"--fugly", nullptr, "flat shading"},
            {"--novertexarrays", nullptr, "draw without vertex arrays"},
            {"--glfinish", nullptr, "wait for the graphics driver after every frame"},
            {"--chase-center", "X,Y,Z", "the point the chase camera looks at, in feet from the bike"},
            {"--draw-fps", "N", "1 shows the frame rate"},
            {"--draw-time", "N", "1 shows the clock"},
            {"--draw-ping", "N", "1 shows the server's round trip"},
            {"--draw-speed", "N", "1 shows the speed"},
            {"--draw-render-stats", "N", "1 shows the renderer's counters"},
            {"--hidden-hud", nullptr, "draw no HUD"},
            {"--hidden-pause", nullptr, "do not show \"Paused\""},
            {"--editor", nullptr,
             "enable the track editor: Tab from the rider view; arrows or a drag move the cursor, + and - "
             "raise and lower the ground, u commits, Backspace undoes, r redoes, s saves the track, p writes "
             "track.pov"},
            {"--print-orientation", nullptr, "print the viewed bike's orientation"},
            {"--debug", nullptr, "log the track list and the loading steps"},
            {"--super-debug", nullptr, "log even more, with the ground's height digest"},
            {"--open-home", nullptr, "show the home folder in the file browser and end"},
            {"--nommx", nullptr, "accepted and ignored"},
            {"--bikes", "N", "accepted with a note that it does nothing any more"},
        },
        {
            {"ENVIRONMENT", "",
             {
                 {"XDG_DATA_HOME", "The home folder is $XDG_DATA_HOME/Rutline/ (~/.local/share/Rutline/ when unset)."},
                 {"QZ_HOME", "A data folder to use instead of the one beside the program."},
                 {"SDL_VIDEODRIVER", "offscreen draws with no display (Mesa's EGL); the dummy driver has no GL."},
                 {"SDL_AUDIODRIVER", "dummy plays the sound nowhere, for machines with no sound card."},
             }},
            {"FILES", "The game reads its data from the first of these that holds tracks.",
             {
                 {"~/.local/share/Rutline/", "The home folder: config (the settings, written at exit), lastlog.txt "
                                             "(the log), demos/, results.txt, screenshotNNN.png and the robots' "
                                             "learned lines."},
                 {"$QZ_HOME or the program's folder", "The generated data tree in a build folder."},
                 {"PREFIX/share/rutline/", "The installed data tree, found from the program's own place (PREFIX/bin)."},
             }},
            {"EXIT STATUS",
             "0 after an orderly end (also when the game data cannot be found, with a message box); 1 on a bad "
             "option or value, when no tracks are found, or when the window cannot be made.",
             {}},
            {"SEE ALSO", "rutline-sim(6), rutline-server(6)", {}},
        },
    };
    // The object has static storage, so the returned reference stays valid until the program
    // exits, and every caller reads this one table rather than a copy of it. Its const type lets
    // no caller change a row; code that needs a changed table has to copy it first.
    return manual;
}
