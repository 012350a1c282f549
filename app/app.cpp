// Start-up and shutdown of the game program over the platform layer.
#include <GL/gl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "app/app.h"
#include "files/files.h"
#include "render/render.h"
#include "physics/ride.h"

namespace {

namespace fs = std::filesystem;

// Samples of 16 bits (8-bit stereo frames) the readback mixes per tic, and
// the rate that makes them exactly one tic long.
constexpr int RECORD_FRAMES_PER_TIC = 690;
constexpr int RECORD_RATE = RECORD_FRAMES_PER_TIC * TICS_PER_SECOND;  // 88320

// Game data is present when a search folder other than the home folder holds
// a "tracks" folder, a ".saf" archive or a track folder (one with a height
// field file, as the data kit writes them).
// Entries that cannot be looked into (a link loop, no permission) are logged
// with the reason, so "Can't find game data" is not all the player learns.
bool locate_game_data() {
    auto unreadable = [](const fs::path& p, const std::error_code& ec) {
        if (ec && ec != std::errc::no_such_file_or_directory)
            zumi_log("Can't read '%s': %s\n", p.c_str(), ec.message().c_str());
    };
    for (int i = 1; i < search_folder_count(); i++) {
        std::error_code ec;
        fs::path folder = search_folder(i);
        if (fs::is_directory(folder / "tracks", ec)) return true;
        unreadable(folder / "tracks", ec);
        fs::directory_iterator it(folder, ec), end;
        unreadable(folder, ec);
        for (; !ec && it != end; it.increment(ec)) {
            const fs::path& p = it->path();
            if (p.extension() == ".saf") return true;
            std::error_code a, b;
            if (fs::exists(p / "terrain.hf", a) || fs::exists(p / "terrain.hf.gz", b)) return true;
            unreadable(p, a);
        }
    }
    return false;
}

// Shows the home folder in the desktop's file browser.
void open_home_in_browser() {
    std::string home = home_folder();
    if (home.empty()) return;
    fs::create_directories(home);
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    pid_t pid = fork();
    if (pid == 0) {
        execlp("xdg-open", "xdg-open", home.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid > 0) waitpid(pid, nullptr, 0);
}

std::vector<DisplayMode> display_modes() {
    std::vector<DisplayMode> out;
    for (const ZumiDisplayMode& m : zumi_display_modes()) out.push_back({m.width, m.height, m.bits});
    return out;
}

void log_gl_string(const char* label, GLenum name) {
    const GLubyte* s = glGetString(name);
    zumi_log("%s: %s\n", label, s ? reinterpret_cast<const char*>(s) : "");
}

void init_gl(const Options& o) {
    log_gl_string("GL_VENDOR", GL_VENDOR);
    log_gl_string("GL_RENDERER", GL_RENDERER);
    log_gl_string("GL_VERSION", GL_VERSION);
    log_gl_string("GL_EXTENSIONS", GL_EXTENSIONS);
    glClearColor(0.196078f, 0.6f, 0.8f, 1.0f);
    glEnable(GL_CULL_FACE);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (o.fugly) glShadeModel(GL_FLAT);
}

void open_audio(App& app, const Options& o) {
    if (!o.record_audio.empty()) {
        app.sound = zumi_open_readback(RECORD_RATE, RECORD_FRAMES_PER_TIC);
        app.audio_file = std::fopen(o.record_audio.c_str(), "wb");
        if (!app.audio_file) zumi_log("Can't write audio to %s: %s\n", o.record_audio.c_str(), std::strerror(errno));
    } else if (!o.nosound) {
        app.sound = zumi_open_sound(app.window);
    }
    app.world.audio.host = zumi_audio_host(app.sound);
}

void wait_mapped(App& app) {
    while (!zumi_window_size(app.window, nullptr, nullptr) && !app.close_requested) {
        take_window_events(app.window, 0, true, [&app](const ZumiEvent& e) { handle_event(app, e); });
        zumi_sleep(0.0625);
    }
}

void open_inputs(App& app) {
    if (!zumi_window_size(app.window, nullptr, nullptr)) return;
    app.capture_devices = window_capture_devices(app);
    app.cursor_axes[0] = zumi_open_axis(app.window, "cursor-x");
    app.cursor_axes[1] = zumi_open_axis(app.window, "cursor-y");
    Config& c = app.program.config;
    resolve_binding_codes(c, zumi_input_names(app.window));
    for (InputBinding& b : c.bindings)
        if (b.is_axis()) b.axis_handle = zumi_open_axis(app.window, b.axis_name.c_str());
    app.menu_key_codes.clear();
    for (const char* name : MENU_KEY_NAMES) app.menu_key_codes.push_back(zumi_code_for_name(app.window, name));
    for (size_t d = 0; d < app.digit_key_codes.size(); d++)
        app.digit_key_codes[d] = zumi_code_for_name(app.window, std::to_string(d).c_str());
}

void close_inputs(App& app) {
    end_binding_capture(app);
    for (int& h : app.cursor_axes) {
        zumi_free_axis(app.window, h);
        h = -1;
    }
    for (InputBinding& b : app.program.config.bindings) {
        zumi_free_axis(app.window, b.axis_handle);
        b.axis_handle = -1;
    }
}

void close_audio(App& app) {
    app.world.audio.host = AudioHost{};
    if (app.sound) zumi_close_sound(app.sound);
    app.sound = nullptr;
    if (app.audio_file) std::fclose(app.audio_file);
    app.audio_file = nullptr;
}

// The rider setup's lines share the configuration file.
ConfigHooks setup_config_hooks() {
    ConfigHooks c;
    c.read_setup_line = read_setup_line;
    c.write_setup = write_setup;
    return c;
}

// The connection's sockets and test options; with --connect the first
// network step contacts the server.
void open_network(App& app) {
    const Options& o = app.program.options;
    NetClient& net = app.world.net;
    net.sockets = udp_sockets();
    net.password = o.password;
    net.fake_lag = o.fake_lag;
    net.fake_loss = o.fake_loss;
    if (o.connect_given) net_connect(net, o.connect);
}

void close_window(App& app) {
    zumi_close_window(app.window);
    app.window = nullptr;
}

}  // namespace

void show_status(App&, const char* text) {
    show_loading_status(text);
    zumi_log("%s\n", text);
}

namespace {

// The loading screen draws into the window between frames of the main
// loop, draining its events and clearing the riding inputs.
LoadingHost loading_host(App& app) {
    LoadingHost h;
    h.pump_events = [&app] {
        if (!app.window) return;
        take_window_events(app.window, 0, true, [&app](const ZumiEvent& e) {
            if (e.code == CODE_CLOSE) app.close_requested = true;
        });
        for (InputBinding& b : app.program.config.bindings) b.value = 0;
    };
    h.begin_frame = [&app](int& width, int& height) {
        ZumiRect area;
        if (!app.window || !zumi_begin_frame(app.window, &area)) return false;
        width = area.width, height = area.height;
        return true;
    };
    h.end_frame = [&app] { zumi_end_frame(app.window); };
    return h;
}

}  // namespace

namespace {
// Start-up in its order; START_CONTINUE to go on to the main loop, else the
// program's exit status.
int start_program(App& app, int argc, const char* const* argv) {
    Program& p = app.program;
    // 1. Only "--open-home": open the home folder and end.
    if (argc == 2 && std::strcmp(argv[1], "--open-home") == 0) {
        open_home_in_browser();
        return 0;
    }
    // 2-4.
    console_clear_history();
    if (!locate_game_data()) {
        zumi_error_box("Problem starting Rutline", "%s", "Can't find game data\n");
        return 0;
    }
    zumi_log("Rutline version %s\n", VERSION_TEXT);
    // 5-10. The server history is the configuration's, read below.
    p.video_modes = video_mode_list(display_modes());
    p.config = default_config();
    p.config.video_mode.choices = p.video_modes;
    reset_rider_setup();  // bike choice, setup defaults, graphics preset 0, lighting
    read_config(p.config, setup_config_hooks());
    p.video_mode = p.config.video_mode.selected;
    p.setup_watch.recorded = p.setup_watch.applied = watched_setup_values();
    p.setup_watch.applications = setup_applications();
    p.tuning = derive_render_tuning(p.config);
    // 11. The command line replaces derived values.
    p.options = options_from_config(p.config);
    p.track_to_load = p.config.track;
    OptionStatus st = parse_options(argc, argv, p.options, p.tuning);
    if (st == OPTIONS_BAD) return 1;
    if (st == OPTIONS_OPEN_HOME) {
        open_home_in_browser();
        return 0;
    }
    if (!p.options.track.empty()) p.track_to_load = p.options.track;
    // 12. The address also fills the Multiplayer page's "Server" field.
    if (p.options.connect_given) {
        push_server_history(p.config.server_name_hist, p.options.connect);
        p.config.server_name = p.options.connect.substr(0, SERVER_ADDRESS_CHARS);
        p.track_to_load.clear();
    }
    // 13.
    WindowRequest r = window_request(p.video_mode, p.video_modes, p.options);
    ZumiGlRequest gl;
    gl.color_bits = r.depth;
    gl.depth_bits = r.zdepth;
    app.window = zumi_open_gl_window("Rutline", r.width, r.height, r.fullscreen ? ZUMI_FULLSCREEN : 0, gl);
    if (!app.window) return 1;
    // 14-19.
    build_file_index();
    collect_skin_lists(setup_text("bike"));
    app.tracks = list_tracks(p.options.verbose > 0);
    if (app.tracks.empty()) {
        std::fputs("No tracks found\n", stderr);
        return 1;
    }
    collect_demo_list(app);
    world_collect_series(app.world, list_tracks());
    select_start_track(app, p.track_to_load);
    // 20-26.
    open_audio(app, p.options);
    wait_mapped(app);
    init_gl(p.options);
    start_renderer(app);
    load_fonts();
    open_inputs(app);
    start_world(app);
    fill_presentation(app);
    open_network(app);
    app.world.learn_lines = p.options.learn == 1;
    app.world.editor_enabled = p.options.editor;
    // 27. A demo named on the command line chooses the track.
    bool playback = !p.options.file.empty();
    if (playback) {
        std::string track;
        if (world_read_demo(app.world, p.options.file, track)) p.track_to_load = track;
    }
    // 28. The start list: a robot at gate 0 unless a demo plays.
    p.start_list.fill(0);
    if (!playback) p.start_list[0] = START_ROBOT;
    // 29-30. The start-up race: 0 tics, 1000 laps.
    if (!p.track_to_load.empty()) reset_race(app, &p.start_list, playback, false, 0, 1000, p.config.skill.selected);
    p.menu = p.options.connect_given ? MENU_NONE : MENU_MAIN;
    p.view = ViewMode::RIDER;
    return START_CONTINUE;
}
}  // namespace

int app_start(App& app, int argc, const char* const* argv) {
    // --help and --version answer before anything is opened or created.
    if (answer_help_request(game_manual(), argc, argv)) return 0;
    zumi_install_hooks();
    std::signal(SIGPIPE, SIG_IGN);  // a closed video pipe is a write error, not an end
    std::string log_path = prepare_home_folder();
    if (!log_path.empty()) zumi_log("%s", ("ZUMI_LOGFILE=" + log_path).c_str());
    set_files_log([](const char* text) { zumi_log("%s", text); });

    set_loading_host(loading_host(app));
    set_file_index_tick(loading_tick);
    Program& p = app.program;
    int status = start_program(app, argc, argv);
    if (status != START_CONTINUE) {
        free_world(app);
        close_audio(app);
        close_window(app);
        zumi_log_close();
        return status;
    }
    if (p.options.record_video) app.video_out = stdout;
    set_message_lines(p.config.message_lines);
    p.timing.last_frame_time = zumi_time();  // the first frame's timing starts here
    return START_CONTINUE;
}

int app_shutdown(App& app) {
    zumi_log("Frames drawn: %d, tics run: %d\n", app.frames_drawn, app.tics_run);
    Program& p = app.program;
    auto status = [&app](const char* text) { show_status(app, text); };
    // The server hears once that this rider left; then the race's lines,
    // series, demos, bikes, track and physics world go.
    end_connection(app);
    free_world(app);
    status("Freeing memory (1)");
    status("Closing input devices");
    close_inputs(app);
    status("Closing audio");
    close_audio(app);
    status("Writing config files");
    // The console is gone by now: a save that failed is said where the
    // player who started the game still looks.
    if (!write_config(p.config, setup_config_hooks()))
        std::fprintf(stderr, "The settings could not be saved to '%sconfig': %s\n", home_folder().c_str(),
                     std::strerror(last_save_error()));
    status("Freeing memory (2)");
    status("Freeing memory (3)");
    free_skin_lists();
    p.video_modes.clear();
    status("Freeing file list");
    free_file_index();
    status("Freeing memory (4)");
    status("Deleting textures");
    delete_all_graphics();
    free_shader_programs();
    status("Deleting models");
    free_fonts();
    close_window(app);
    zumi_log_close();
    alloc_report_unfreed();
    zumi_sleep(1.0);
    return 0;
}
