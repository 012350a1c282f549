// Renderer benchmark: the default track with 40 bikes at the gate, drawn in
// an offscreen window, median of N frames each closed with glFinish. Prints
// frames per second, the renderer's CPU time and the frame counters; with
// --png writes the last frame as a picture. The rasteriser's threads come
// from LP_NUM_THREADS.
//   render_bench [--width 1280] [--height 720] [--frames 300] [--riders 40]
//                [--view trackside|chase|rider|above|side|front|sun] [--slot 20] [--tics 0] [--png FILE]
//                [--ground-dim 64] [--throttle 0|1] [--method 1|2|3] [--shaders 1|0]
//                [--ride SECONDS] [--erode RATE] [--ruts PREFIX] [--ruts-demo FILE [--ruts-at 10]]
//                [--lod-scale S] [--lod-bias FEET]
// --lod-scale and --lod-bias choose the models' levels of detail as the
// game's options of those names do (a bias of 40 draws the level made for
// 32 feet at every distance, 130 the one for 128 feet).
// --method picks how ground textures are composited (1 processor, 2 back
// buffer and copy, 3 framebuffer object); --shaders 0 draws without shader
// programs (with them, the ground is lit per texel where the track asks).
// --ride races the robots from the gate for that many seconds, 1/30 s of
// tics a frame (the tics timed apart), reshading the ground as the game's
// main loop does, and prints the worst frame with its composites and
// reshades (the first frame after loading apart); --erode sets the erosion
// rate of that ride (0: off).
// --ruts races the robots for 60 s twice, without and with erosion (the
// --erode rate, 5 when 0), and draws the ground where the viewed bike's
// chase camera stood 4 s after the gate dropped, after each:
// PREFIX-before.png, PREFIX-after.png and the share of ground pixels the
// ruts darkened.
// --ruts-demo plays a recorded rutting race (rutline-sim --erode 5 --record)
// to its end twice, its erosion held back then applied, and draws the
// ground from the --slot rider's chase camera as it stood --ruts-at seconds
// after the gate dropped: PREFIX-before.png, PREFIX-after.png, the ruts'
// figures and how the darker pixels lie.
// The track objects are on (billboards, statues, roost, lens flares); the
// frames are drawn a second time with the billboards and roost hidden, for
// their cost. With --throttle 1 the riders open the throttle through the
// --tics run, so roost flies from the rear wheels. --shaders 0 draws
// without shader programs (the "Use Shader Programs" setting off).
// Last, the memory the driver holds for frames that wait in it: the frames
// closed as the game closes them (a fence, at most two frames waiting, no
// glFinish), then the same frames never waited for, each with the peak
// resident memory (VmHWM) it reached.
#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/resource.h>
#include <string>
#include <memory>
#include <vector>

#include "game/world.h"
#include "files/files.h"
#include "image/image.h"
#include "physics/bike.h"
#include "physics/body.h"
#include "physics/catalogue.h"
#include "physics/roost.h"
#include "physics/skeleton.h"
#include "terrain/terrain.h"
#include "platform/platform.h"
#include "render/render.h"

namespace {
using Clock = std::chrono::steady_clock;

// The process's peak resident memory (MB) so far; 0 when unknown.
double peak_resident_mb() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    std::fclose(f);
    return double(kb) / 1024;
}
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The pure parts on their own: parsing every bike and rider model of the
// data, skinning 40 posed riders, one ground composite at D = 64.
void pure_figures(Run& world) {
    std::vector<std::string> names;
    for (int e = 0; e < file_index_size(); e++) {
        const FileIndexEntry* f = file_index_entry(e);
        if (f && f->name.size() > 3 && f->name.compare(f->name.size() - 3, 3, ".qm") == 0) names.push_back(f->name);
    }
    std::vector<std::string> texts(names.size());
    for (size_t i = 0; i < names.size(); i++) read_whole_data_file("@" + names[i], texts[i]);
    auto t = Clock::now();
    std::vector<std::unique_ptr<ModelData>> models;
    for (size_t i = 0; i < names.size(); i++) models.push_back(parse_model(texts[i].data(), texts[i].size(), names[i]));
    double parse_ms = ms_since(t);
    std::unique_ptr<ModelData> rider;
    for (size_t i = 0; i < names.size(); i++)
        if (names[i] == "rider_body.qm") rider = std::move(models[i]);
    double skin_ms = 0;
    if (rider) {
        const BikeSpec& s = bike_spec(0);
        RiderSkeleton rest = rider_rest_skeleton(s);
        BonePose pose;
        const Vec3 moved[2] = {rest.hand[0] + Vec3{0.1f, 0, 0.1f}, rest.hand[1] + Vec3{0.1f, 0, -0.1f}};
        t = Clock::now();
        for (int r = 0; r < 40; r++) {
            pose_rider(rest, s.rider_pose, moved, rest.foot, pose);
            for (Mesh& m : rider->meshes) skin_mesh(m, pose);
        }
        skin_ms = ms_since(t);
    }
    const Terrain& ground = world.track.terrain;
    std::vector<Picture> tiles(ground.tiles.size());
    for (size_t i = 0; i < tiles.size(); i++) {
        Image img;
        if (!load_image(ground.tiles[i].texture_name.c_str(), img)) continue;
        Image rgb = image_to_rgb8(img, 3);
        tiles[i] = {rgb.width, rgb.height, 3, rgb.pixels};
    }
    CompositeInput in;
    in.exponent = ground.size_exponent;
    in.tile_map = ground.tile_map.data();
    in.shading = ground.shading.data();
    in.tile_picture = [&tiles](int tile, int) { return size_t(tile) < tiles.size() ? &tiles[size_t(tile)] : nullptr; };
    std::vector<uint8_t> out(64 * 64 * 3);
    t = Clock::now();
    const int composites = 100;
    for (int k = 0; k < composites; k++) composite_ground(in, (k * 8) % 256, 64, 8, 64, out.data());
    double composite_ms = ms_since(t) / composites;
    std::printf("  parsing %zu models %.1f ms, 40 riders posed and skinned %.2f ms, one ground composite (D 64) %.3f ms\n",
                names.size(), parse_ms, skin_ms, composite_ms);
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
double percentile(std::vector<double> v, double share) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(share * double(v.size())))];
}
double worst(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// The game's default reshade delay: one shading texture every 2^8 frames.
constexpr int RESHADE_BUDGET = (1 << 8) - 1;

// Reads the frame as rows from the top.
std::vector<uint8_t> read_frame(int width, int height) {
    std::vector<uint8_t> px(size_t(width) * size_t(height) * 3), top(px.size());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, px.data());
    size_t row = size_t(width) * 3;
    for (int y = 0; y < height; y++) std::memcpy(&top[size_t(y) * row], &px[size_t(height - 1 - y) * row], row);
    return top;
}

// The ground after a rutting race, seen by `cam`: the points still queued
// dig first (with `erode`; the game's frames go on digging them), the ruts'
// figures are printed, and the frame is read once 200 frames have rebuilt
// every shading texture and composited every stale ground texture again.
std::vector<uint8_t> settled_rut_frame(Run& world, ZumiWindow* window, int width, int height, int slot, bool erode,
                                       const Camera& cam) {
    for (int k = 0; k < 1 << 20 && erode && world.track.erode_queue.pending > 0; k++) process_world_erosion(world, nullptr);
    RutFigures f = rut_figures(world.track.terrain);
    std::printf("  %d vertices dug 0.05 ft or more, deepest %.3f ft, highest heap %.3f ft\n", f.dug_vertices, f.deepest,
                f.highest_heap);
    std::vector<uint8_t> px;
    for (int frame = 0; frame < 200; frame++) {
        reshade_terrain(world.track.terrain, 0);
        ZumiRect area;
        if (!zumi_begin_frame(window, &area)) break;
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        render_world(world, cam, slot, width, height);
        if (frame == 199) px = read_frame(width, height);
        zumi_end_frame(window);
    }
    return px;
}

// 60 s of racing from the gate with an erosion rate, then the ground seen by
// `cam` once every shading texture is rebuilt and every stale ground texture
// composited again (the game's loop gets there one shading texture every
// 2^reshade_delay frames; here the frames after the race hurry it).
std::vector<uint8_t> rutted_view(Run& world, const ResetRequest& req, ZumiWindow* window, int width, int height,
                                 int slot, int rate, Camera& cam) {
    world_reset(world, req);
    set_erosion_rate(world, rate * 1024);
    for (int t = 0; t < 60 * TICS_PER_SECOND; t++) {
        run_tic(world);
        if (t % 4 == 0) {
            process_world_erosion(world, nullptr);
            reshade_terrain(world.track.terrain, RESHADE_BUDGET);
        }
        // The camera where the viewed bike's chase camera stands 4 s after
        // the gate drops: the run to the first bend ahead of it.
        if (cam.fov == 0 && world.race->gate_drop_tic > 0 && world.race->tic == world.race->gate_drop_tic + 4 * TICS_PER_SECOND) {
            ViewRequest v;
            v.view = VIEW_CHASE;
            v.viewed_slot = slot;
            cam = view_camera(world, v);
        }
    }
    std::printf("  erosion rate %d, gate drop at tic %d\n", rate, world.race->gate_drop_tic);
    return settled_rut_frame(world, window, width, height, slot, rate > 0, cam);
}

void rut_frames(Run& world, const ResetRequest& req, ZumiWindow* window, int width, int height, int slot, int rate,
                const std::string& prefix) {
    Camera cam;
    cam.fov = 0;  // taken 10 s into the first race
    std::vector<uint8_t> before = rutted_view(world, req, window, width, height, slot, 0, cam);
    std::vector<uint8_t> after = rutted_view(world, req, window, width, height, slot, rate > 0 ? rate : 5, cam);
    if (before.empty() || after.size() != before.size()) return;
    // The lower half of the frame: ground, and bikes wherever they stand then.
    size_t darker = 0, lighter = 0, pixels = 0;
    double sum = 0;
    for (int y = height / 2; y < height; y++)
        for (int x = 0; x < width; x++) {
            size_t p = (size_t(y) * size_t(width) + size_t(x)) * 3;
            int d = (before[p] + before[p + 1] + before[p + 2] - after[p] - after[p + 1] - after[p + 2]) / 3;
            darker += d >= 8, lighter += d <= -8, sum += d, pixels++;
        }
    std::printf("  ruts at the first bend: %.1f %% of the lower half darker by 8 or more levels, %.1f %% lighter, "
                "mean darkening %.2f levels; reshades pending %d\n",
                100.0 * double(darker) / double(pixels), 100.0 * double(lighter) / double(pixels), sum / double(pixels),
                terrain_reshades_pending());
    write_png((prefix + "-before.png").c_str(), before.data(), width, height, 3, 8);
    write_png((prefix + "-after.png").c_str(), after.data(), width, height, 3, 8);
}

double cpu_ms(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) * 1000 + double(t.tv_nsec) / 1e6;
}
long minor_faults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// One frame of the ride: wall clock, the CPU time of the whole process (the
// rasteriser threads too) and of the main thread, the main thread's share
// before glFinish, the page faults taken and the frame's counters.
struct RideFrame {
    int index = 0;
    double wall = 0, process = 0, main = 0, issue = 0;
    long faults = 0;
    int reshades = 0;
    double reshade_ms = 0;
    RenderStats stats;
};

void print_ride_frame(const char* label, const RideFrame& f) {
    std::printf("  %s: frame %d, %.2f ms (process CPU %.2f, main thread %.2f, issuing %.2f ms), %ld page faults, "
                "terrain %.2f ms (level of detail %.2f, selection %.2f, batches %.2f), composites %.2f ms, reshade %.2f ms; "
                "%d composites, %d reshades, %d ground buffer builds, %d draws, %d texture changes\n",
                label, f.index, f.wall, f.process, f.main, f.issue, f.faults, f.stats.terrain_cpu_ms,
                f.stats.terrain_lod_ms, f.stats.terrain_select_ms, f.stats.terrain_batch_ms, f.stats.composite_ms,
                f.reshade_ms,
                f.stats.ground_composites, f.reshades, f.stats.ground_buffer_builds, f.stats.draw_calls,
                f.stats.texture_changes);
}

// The ground where a recorded race rutted it: the demo played to its end
// with its erosion applied (or held back, for the frame before), then the
// frame from `cam`, the viewed rider's chase camera `at_seconds` after the
// gate dropped (taken on the first play).
std::vector<uint8_t> played_view(Run& world, const std::string& demo, ZumiWindow* window, int width, int height,
                                 int slot, double at_seconds, bool erode, Camera& cam) {
    world.demo.play_name = demo;
    StartList none{};  // the demo's riders only (no list would mean a time trial)
    ResetRequest req;
    req.playback = true;
    req.start_list = &none;
    world_reset(world, req);
    world.demo.play_name.clear();
    if (!world.demo.reader.open) {
        std::fprintf(stderr, "render_bench: can't play '%s'\n", demo.c_str());
        return {};
    }
    const DemoReader& r = world.demo.reader;
    for (int t = 0; t < 3600 * TICS_PER_SECOND && (r.position < r.source.size || !r.due.empty()); t++) {
        run_tic(world);
        if (t % 4 == 0 && erode) process_world_erosion(world, nullptr);
        if (!erode) clear_erode_queue(world.track.erode_queue);
        if (cam.fov == 0 && world.race->gate_drop_tic > 0 &&
            world.race->tic == world.race->gate_drop_tic + int(at_seconds * TICS_PER_SECOND)) {
            ViewRequest v;
            v.view = VIEW_CHASE;
            v.viewed_slot = slot;
            cam = view_camera(world, v);
        }
    }
    std::printf("  demo played to tic %d, erosion %s\n", world.race->tic, erode ? "applied" : "held back");
    return settled_rut_frame(world, window, width, height, slot, erode, cam);
}

// Darker pixels of the lower half (ground) between two frames, and how
// they lie: ruts darken narrow bands, so along a row the darker pixels come
// in runs with unchanged ground between them.
void compare_rut_frames(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after, int width, int height) {
    size_t darker = 0, lighter = 0, pixels = 0, runs = 0, unchanged = 0;
    double sum = 0;
    for (int y = height / 2; y < height; y++) {
        bool in_run = false;
        for (int x = 0; x < width; x++) {
            size_t p = (size_t(y) * size_t(width) + size_t(x)) * 3;
            int d = (before[p] + before[p + 1] + before[p + 2] - after[p] - after[p + 1] - after[p + 2]) / 3;
            darker += d >= 8, lighter += d <= -8, unchanged += d < 3 && d > -3, sum += d, pixels++;
            runs += d >= 8 && !in_run;
            in_run = d >= 8;
        }
    }
    std::printf("  ruts: %.1f %% of the lower half darker by 8 or more levels, %.1f %% lighter, %.1f %% within 2 levels, "
                "mean darkening %.2f levels, %.1f darker runs a row; reshades pending %d\n",
                100.0 * double(darker) / double(pixels), 100.0 * double(lighter) / double(pixels),
                100.0 * double(unchanged) / double(pixels), sum / double(pixels), double(runs) / (height - height / 2),
                terrain_reshades_pending());
}

void demo_rut_frames(Run& world, const std::string& demo, ZumiWindow* window, int width, int height, int slot,
                     double at_seconds, const std::string& prefix) {
    Camera cam;
    cam.fov = 0;
    std::vector<uint8_t> before = played_view(world, demo, window, width, height, slot, at_seconds, false, cam);
    std::vector<uint8_t> after = played_view(world, demo, window, width, height, slot, at_seconds, true, cam);
    if (before.empty() || after.size() != before.size() || cam.fov == 0) return;
    std::printf("  chase camera of rider %d %.1f s after the gate: (%.1f %.1f %.1f) looking (%.2f %.2f %.2f)\n", slot,
                at_seconds, cam.position.x, cam.position.y, cam.position.z, -cam.back.x, -cam.back.y, -cam.back.z);
    compare_rut_frames(before, after, width, height);
    write_png((prefix + "-before.png").c_str(), before.data(), width, height, 3, 8);
    write_png((prefix + "-after.png").c_str(), after.data(), width, height, 3, 8);
}

// Races the robots for `seconds`, one frame per 1/30 s of tics.
void ride(Run& world, ZumiWindow* window, int width, int height, const ViewRequest& v, int slot, double seconds) {
    const int tics_per_frame = TICS_PER_SECOND / 30 + 1, frames = int(seconds * 30);
    std::vector<double> frame_ms, process, main;
    std::vector<RideFrame> all;
    double tic_ms = 0;
    int composites = 0, reshades = 0, builds = 0;
    RideFrame first;
    int tics = 0;
    Vec3 start = view_camera(world, v).position;
    float travelled = 0;
    for (int f = 0; f < frames; f++) {
        auto t = Clock::now();
        for (int k = 0; k < tics_per_frame && tics * 30 < (f + 1) * TICS_PER_SECOND; k++, tics++) run_tic(world);
        process_world_erosion(world, nullptr);
        tic_ms += ms_since(t);
        ZumiRect area;
        if (!zumi_begin_frame(window, &area)) break;
        RideFrame rf;
        rf.index = f;
        auto t0 = Clock::now();
        double p0 = cpu_ms(CLOCK_PROCESS_CPUTIME_ID), m0 = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
        long faults = minor_faults();
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        Camera cam = view_camera(world, v);
        travelled = std::max(travelled, distance(cam.position, start));
        render_world(world, cam, slot, width, height);
        auto r0 = Clock::now();
        rf.reshades = reshade_terrain(world.track.terrain, RESHADE_BUDGET) ? 1 : 0;
        rf.reshade_ms = ms_since(r0);
        rf.issue = cpu_ms(CLOCK_THREAD_CPUTIME_ID) - m0;
        glFinish();
        rf.wall = ms_since(t0);
        rf.process = cpu_ms(CLOCK_PROCESS_CPUTIME_ID) - p0;
        rf.main = cpu_ms(CLOCK_THREAD_CPUTIME_ID) - m0;
        rf.faults = minor_faults() - faults;
        zumi_end_frame(window);
        rf.stats = last_frame_stats();
        composites += rf.stats.ground_composites, reshades += rf.reshades, builds += rf.stats.ground_buffer_builds;
        if (f == 0) {
            first = rf;
            continue;
        }
        frame_ms.push_back(rf.wall), process.push_back(rf.process), main.push_back(rf.main);
        all.push_back(rf);
    }
    double m = median(frame_ms);
    std::printf("  ride %.0f s (%d frames, %d tics, %.2f ms of tics a frame): median frame %.2f ms (%.1f frames per second), "
                "95th percentile %.2f ms; process CPU median %.2f ms, worst %.2f ms; main thread median %.2f ms\n",
                seconds, int(frame_ms.size()) + 1, tics, frames > 0 ? tic_ms / frames : 0, m, m > 0 ? 1000 / m : 0,
                percentile(frame_ms, 0.95), median(process), worst(process), median(main));
    std::printf("  %d composites, %d reshades and %d ground buffer builds in all; frames over 100 ms: %d wall clock, "
                "%d by process CPU\n",
                composites, reshades, builds, int(std::count_if(frame_ms.begin(), frame_ms.end(), [](double x) { return x > 100; })),
                int(std::count_if(process.begin(), process.end(), [](double x) { return x > 100; })));
    std::printf("  the gate dropped at tic %d; the camera went as far as %.0f ft from where it started\n",
                world.race->gate_drop_tic, double(travelled));
    if (travelled < 10 && tics > world.race->gate_drop_tic)
        std::printf("  the robots never left the gate: the track has no robot lines (build the \"lines\" target); "
                    "these figures are of a standing race\n");
    print_ride_frame("first frame after loading", first);
    std::sort(all.begin(), all.end(), [](const RideFrame& a, const RideFrame& b) { return a.wall > b.wall; });
    for (size_t k = 0; k < all.size() && k < 3; k++) print_ride_frame(k == 0 ? "ride worst frame" : "next worst", all[k]);
    std::sort(all.begin(), all.end(), [](const RideFrame& a, const RideFrame& b) { return a.process > b.process; });
    for (size_t k = 0; k < all.size() && k < 3; k++) print_ride_frame("most process CPU", all[k]);
}
}  // namespace

int main(int argc, char** argv) {
    int width = 1280, height = 720, frames = 300, riders = 40, slot = 20, tics = 0;
    int ground_dim = 64, throttle = 0, method = 1, shaders = 1, erode = 0;
    double ride_seconds = 0;
    float lod_scale = 1, lod_bias = 0;
    std::string ruts, ruts_demo;
    double ruts_at = 10;
    std::string view = "trackside", png;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        const char* v = argv[i + 1];
        if (a == "--width") width = std::atoi(v);
        else if (a == "--height") height = std::atoi(v);
        else if (a == "--frames") frames = std::max(1, std::atoi(v));
        else if (a == "--riders") riders = std::clamp(std::atoi(v), 1, SLOT_COUNT);
        else if (a == "--view") view = v;
        else if (a == "--slot") slot = std::clamp(std::atoi(v), 0, SLOT_COUNT - 1);
        else if (a == "--tics") tics = std::max(0, std::atoi(v));
        else if (a == "--png") png = v;
        else if (a == "--ground-dim") ground_dim = std::atoi(v);
        else if (a == "--throttle") throttle = std::atoi(v);
        else if (a == "--method") method = std::clamp(std::atoi(v), 1, 3);
        else if (a == "--shaders") shaders = std::atoi(v) != 0;
        else if (a == "--ride") ride_seconds = std::clamp(std::atof(v), 0.0, 3600.0);
        else if (a == "--erode") erode = std::clamp(std::atoi(v), 0, 100);
        else if (a == "--ruts") ruts = v;
        else if (a == "--lod-scale") lod_scale = std::clamp(float(std::atof(v)), 0.000001f, 1000000.0f);
        else if (a == "--lod-bias") lod_bias = float(std::atof(v));
        else if (a == "--ruts-demo") ruts_demo = v;
        else if (a == "--ruts-at") ruts_at = std::clamp(std::atof(v), 0.0, 3600.0);
        else {
            std::fprintf(stderr, "render_bench: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    set_console_sink([](const char* text) { std::fputs(text, stderr); });
    ZumiWindow* window = zumi_open_gl_window("render_bench", width, height, 0, ZumiGlRequest{24, 0, 24});
    if (!window) return 1;
    init_gl_extensions();
    glEnable(GL_CULL_FACE);
    RenderSettings settings;
    settings.ground_texture_size = ground_dim;
    settings.requested_method = method;
    settings.model_lod_scale = lod_scale;
    settings.model_lod_bias = lod_bias;
    settings.shader_path_allowed = shaders != 0;
    set_render_settings(settings);
    start_shader_programs(shaders != 0);
    install_render_terrain_hooks();
    load_fonts();  // number plates
    Run world;
    if (!world_start(world)) return 1;
    add_render_presentation(world.presentation, world.track.terrain);
    Config config = default_config();
    world.selected_track = find_track_folder(list_tracks(), config.track);
    StartList list{};
    for (int s = 0; s < riders; s++) list[size_t(s)] = START_ROBOT;
    ResetRequest req;
    req.start_list = &list;
    req.laps = 1000;
    req.seed = 1;
    auto load_start = std::chrono::steady_clock::now();
    world_reset(world, req);
    if (world.track.state.dir.empty()) {
        std::fprintf(stderr, "render_bench: no track\n");
        return 1;
    }
    double load_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - load_start).count();
    if (throttle)  // every robot rides full throttle instead of its auto pilot
        for (RiderSlot& s : world.race->slots) {
            s.scripted = true;
            s.held.v[CONTROL_THROTTLE] = 1;
        }
    if (ride_seconds > 0) set_erosion_rate(world, erode * 1024);
    for (int t = 0; t < tics; t++) run_tic(world);
    world.race->viewed_slot = slot;

    ViewRequest v;
    v.viewed_slot = slot;
    v.view = view == "rider" ? VIEW_RIDER : view == "chase" ? VIEW_CHASE : VIEW_TRACKSIDE;
    if (view == "side") {  // low beside the gate, looking along it
        const Bike* b = world.race->slots[size_t(slot)].bike;
        Vec3 at = b ? body_position(b->bodies[FRAME]) : Vec3{};
        v.view = VIEW_FREE;
        v.free_camera = look_at(at + Vec3{-6, 1.5f, -14}, at + Vec3{-5, 1, 0}, 50);
    }
    if (view == "front") {  // ahead of the viewed bike, looking at its front plate
        const Bike* b = world.race->slots[size_t(slot)].bike;
        Vec3 at = b ? body_position(b->bodies[FRAME]) : Vec3{};
        Vec3 ahead{0, 0, -1};  // the bike's forward direction (-z in its frame)
        if (b) {
            const dReal* r = dBodyGetRotation(b->bodies[FRAME]);
            ahead = normalize(Vec3{-float(r[2]), 0, -float(r[10])});
        }
        v.view = VIEW_FREE;
        v.free_camera = look_at(at + ahead * 6 + Vec3{0, 1.2f, 0}, at + Vec3{0, 0.8f, 0}, 40);
    }
    if (view == "sun") {  // behind the gate, looking into the low sun (lens flares)
        const Bike* b = world.race->slots[size_t(slot)].bike;
        Vec3 at = b ? body_position(b->bodies[FRAME]) : Vec3{};
        Vec3 sun = current_lighting().sun_vector;
        Vec3 eye = at + Vec3{40, 6, 0};
        v.view = VIEW_FREE;
        v.free_camera = look_at(eye, eye + sun * 100 + Vec3{0, -12, 0}, 70);
    }
    if (view == "above") {  // over the gate, looking down along the start
        const Bike* b = world.race->slots[size_t(slot)].bike;
        Vec3 at = b ? body_position(b->bodies[FRAME]) : Vec3{};
        v.view = VIEW_FREE;
        v.free_camera = look_at(at + Vec3{-12, 14, 6}, at + Vec3{6, 0, 0}, 70);
    }
    Camera first = view_camera(world, v);
    std::printf("camera at (%.1f %.1f %.1f) looking (%.2f %.2f %.2f), fov %.0f\n", first.position.x, first.position.y,
                first.position.z, -first.back.x, -first.back.y, -first.back.z, first.fov);
    std::vector<double> frame_ms, cpu_ms, terrain_ms;
    // CPU time of the whole process (the rasteriser threads too) from the
    // frame's start to its finish: on a busy machine a steadier figure than
    // the wall clock.
    std::vector<double> process_ms;
    auto cpu_clock = [](clockid_t clock) {
        timespec t{};
        clock_gettime(clock, &t);
        return double(t.tv_sec) * 1000 + double(t.tv_nsec) / 1e6;
    };
    auto process_cpu = [&] { return cpu_clock(CLOCK_PROCESS_CPUTIME_ID); };
    // The main thread's own CPU time (state changes, draws, vertex work; the
    // rasteriser threads apart): what the order of drawing changes.
    std::vector<double> main_ms;
    auto main_cpu = [&] { return cpu_clock(CLOCK_THREAD_CPUTIME_ID); };
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 3);
    auto run = [&](bool keep_png) {
        frame_ms.clear(), cpu_ms.clear(), terrain_ms.clear(), process_ms.clear(), main_ms.clear();
        for (int f = 0; f < frames; f++) {
            ZumiRect area;
            if (!zumi_begin_frame(window, &area)) break;
            auto t0 = std::chrono::steady_clock::now();
            double p0 = process_cpu(), m0 = main_cpu();
            glClearColor(0.196078f, 0.6f, 0.8f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            render_world(world, view_camera(world, v), slot, width, height);
            auto t1 = std::chrono::steady_clock::now();
            glFinish();
            auto t2 = std::chrono::steady_clock::now();
            process_ms.push_back(process_cpu() - p0);
            main_ms.push_back(main_cpu() - m0);
            if (keep_png && f == frames - 1 && !png.empty()) {
                glPixelStorei(GL_PACK_ALIGNMENT, 1);
                glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
            }
            zumi_end_frame(window);
            cpu_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            frame_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
            terrain_ms.push_back(last_frame_stats().terrain_cpu_ms);
        }
    };
    // The same frames without billboards and roost: their share of the frame.
    std::vector<Billboard> billboards = world.track.objects.billboards;
    for (Billboard& b : world.track.objects.billboards) b.colour[3] = 0;
    int roost = roost_active_count(world.physics);
    if (roost) reset_roost_particles(world.physics);
    run(false);
    double bare_ms = median(frame_ms);
    world.track.objects.billboards = billboards;
    for (int t = 0; t < tics; t++) run_tic(world);  // the same roost again (near enough)
    run(true);
    pure_figures(world);
    const RenderStats& s = last_frame_stats();
    const char* threads = std::getenv("LP_NUM_THREADS");
    double m = median(frame_ms);
    std::printf("render_bench %dx%d, %d riders, view %s, rasteriser threads %s, track load %.0f ms\n", width, height,
                riders, view.c_str(), threads ? threads : "(default)", load_ms);
    std::printf("  ground method %d (D %d), shader programs %s\n", method, ground_dim,
                shader_programs_in_use() ? "in use" : "off");
    std::printf("  median frame %.2f ms (%.1f frames per second), 95th percentile %.2f ms, worst %.2f ms, "
                "renderer CPU %.2f ms, terrain CPU %.2f ms\n",
                m, m > 0 ? 1000 / m : 0, percentile(frame_ms, 0.95), worst(frame_ms), median(cpu_ms), median(terrain_ms));
    std::printf("  process CPU per frame, all threads: median %.2f ms\n", median(process_ms));
    std::printf("  polygons %d, texture changes %d, shader changes %d, draw calls %d, terrain leaves %d, ground composites %d, "
                "ground buffer builds %d\n",
                s.polygons, s.texture_changes, s.shader_changes, s.draw_calls, s.terrain_leaves, s.ground_composites,
                s.ground_buffer_builds);
    std::printf("  objects: %zu billboards, %zu statues, %zu decals on the track; %d roost particles flying\n",
                world.track.objects.billboards.size(), world.track.objects.statues.size(),
                world.track.objects.decals.size(), roost_active_count(world.physics));
    std::printf("  billboards and roost drawn %d, overdraw %.3f of the screen, lens flares shown %d, decals painted %d\n",
                s.billboards, s.billboard_pixels / (double(width) * height), s.flares, s.decals);
    std::printf("  main thread CPU per frame: median %.2f ms; material changes %d\n", median(main_ms), s.material_changes);
    std::printf("  without billboards and roost: median frame %.2f ms; with them %.2f ms (ratio %.3f)\n", bare_ms, m,
                bare_ms > 0 ? m / bare_ms : 0);
    // Frames that wait in the driver: paced as the game paces them, then not.
    auto queued_run = [&](bool paced) {
        auto t0 = Clock::now();
        int drawn = 0;
        for (; drawn < frames; drawn++) {
            ZumiRect area;
            if (!zumi_begin_frame(window, &area)) break;
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            render_world(world, view_camera(world, v), slot, width, height);
            if (paced) end_frame_pacing();
            zumi_end_frame(window);
        }
        glFinish();
        double ms = ms_since(t0);
        std::printf("  %s: %d frames at %.1f frames per second, peak resident memory %.0f MB\n",
                    paced ? "frames closed as the game closes them (at most two waiting)"
                          : "the same frames never waited for",
                    drawn, ms > 0 ? drawn * 1000 / ms : 0, peak_resident_mb());
    };
    if (ride_seconds > 0) {
        // From the gate again, with the same robots.
        world_reset(world, req);
        ViewRequest rv = v;
        if (rv.view == VIEW_FREE) rv.view = VIEW_CHASE;
        ride(world, window, width, height, rv, slot, ride_seconds);
    }
    if (!ruts.empty() && ruts_demo.empty()) rut_frames(world, req, window, width, height, slot, erode, ruts);
    if (!ruts_demo.empty()) demo_rut_frames(world, ruts_demo, window, width, height, slot, ruts_at, ruts.empty() ? "ruts" : ruts);
    std::printf("  peak resident memory before the queued frames %.0f MB\n", peak_resident_mb());
    queued_run(true);
    free_frame_pacing();
    queued_run(false);
    if (!png.empty()) {
        std::vector<uint8_t> top_down(pixels.size());
        size_t row = size_t(width) * 3;
        for (int y = 0; y < height; y++)
            std::memcpy(&top_down[size_t(y) * row], &pixels[size_t(height - 1 - y) * row], row);
        if (!write_png(png.c_str(), top_down.data(), width, height, 3, 8)) std::fprintf(stderr, "can't write %s\n", png.c_str());
    }
    world_shutdown(world);
    delete_all_graphics();
    zumi_close_window(window);
    return 0;
}
