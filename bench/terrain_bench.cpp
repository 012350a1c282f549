// Figures for ground sampling (called many times per tic by wheels and robots)
// against a bare vertex read, and for decoding a track-sized 16-bit PNG.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <time.h>
#include <vector>

#include "image/image.h"
#include "terrain/terrain.h"

namespace {

Terrain& field() {
    static Terrain t = [] {
        Terrain f;
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> d(0.0f, 20.0f);
        std::vector<float> h(257 * 257);
        for (float& v : h) v = d(rng);
        make_terrain(f, 7, 0.5f, h);
        return f;
    }();
    return t;
}

std::vector<float> points() {
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> d(-4.0f, 132.0f);
    std::vector<float> p(2048);
    for (float& v : p) v = d(rng);
    return p;
}

void BM_VertexRead(benchmark::State& state) {
    Terrain& t = field();
    std::vector<float> p = points();
    size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(terrain_vertex_height(t, static_cast<int>(p[k]), static_cast<int>(p[k + 1])));
        k = (k + 2) & 2047;
    }
}
BENCHMARK(BM_VertexRead);

void BM_Height(benchmark::State& state) {
    Terrain& t = field();
    std::vector<float> p = points();
    size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(terrain_height(t, p[k], p[k + 1]));
        k = (k + 2) & 2047;
    }
}
BENCHMARK(BM_Height);

void BM_SurfaceNormal(benchmark::State& state) {
    Terrain& t = field();
    std::vector<float> p = points();
    size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(terrain_surface_normal(t, p[k], p[k + 1]));
        k = (k + 2) & 2047;
    }
}
BENCHMARK(BM_SurfaceNormal);

void BM_DecodeTerrainPng(benchmark::State& state) {
    int n = 257;
    std::vector<uint16_t> q(static_cast<size_t>(n) * n);
    for (size_t k = 0; k < q.size(); k++) q[k] = static_cast<uint16_t>(k * 37);
    std::string png;
    encode_png(q.data(), n, n, 1, 16, png);
    for (auto _ : state) {
        Image img;
        benchmark::DoNotOptimize(decode_png(reinterpret_cast<const uint8_t*>(png.data()), png.size(), img));
    }
}
BENCHMARK(BM_DecodeTerrainPng);

// A track-sized field (513 vertices a side, 2 ft cells) of gentle hills with
// dirt's depth limits, and a full erosion queue: 131072 points made by a
// wheel wandering over it at about 1.2 ft a tic.
struct Backlog {
    Terrain field;
    ErodeQueue queue;
};
const Backlog& backlog() {
    static Backlog b = [] {
        Backlog k;
        int n = 513;
        std::vector<float> h(size_t(n) * size_t(n));
        for (int j = 0; j < n; j++)
            for (int i = 0; i < n; i++) h[size_t(i + n * j)] = 20 + 4 * std::sin(float(i) * 0.05f) * std::cos(float(j) * 0.04f);
        make_terrain(k.field, 8, 2.0f, h);
        ErodeParams& r = k.field.tiles[0].erode;
        r.limit_count = 3;
        r.limit_depth = {0, 0.5f, 1};
        r.limit_outer = {1, 0.6f, 0.15f};
        r.limit_inner = {1, 0.6f, 0.15f};
        WheelErosion w;
        ErosionPacketSink take = [&k](const uint8_t* bytes, int length) {
            receive_erosion_packet(k.queue, k.field.extent, bytes, length);
        };
        float x = 512, z = 512, heading = 0;
        for (int tic = 0; k.queue.pending + w.point_count < ERODE_QUEUE_POINTS; tic++) {
            ErosionContact c;
            c.touching = true;
            c.x = x, c.z = z;
            c.force = {400 * std::cos(heading), 600, 400 * std::sin(heading)};
            c.wheel_velocity = {40 * std::cos(heading), 0, 40 * std::sin(heading)};
            erode_from_contact(w, c, false, k.field, tic, take);
            heading += 0.01f + 0.02f * std::sin(float(tic) * 0.001f);
            x = std::clamp(x + 1.2f * std::cos(heading), 8.0f, 1016.0f);
            z = std::clamp(z + 1.2f * std::sin(heading), 8.0f, 1016.0f);
        }
        send_erosion_packet(w, k.field.extent, take);
        return k;
    }();
    return b;
}

// Draining a full queue at erode rate 5, one process_erode_queue call per
// frame: the longest frame's share (the goal is at most 1 ms) and the frames
// it takes. The frame's thread CPU time is shown beside its wall time, which
// on a busy machine includes other programs' turns.
double thread_ms() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

void BM_ErosionBacklogDrain(benchmark::State& state) {
    const Backlog& start = backlog();
    double worst = 0, worst_cpu = 0, total = 0;
    int frames = 0;
    uint32_t digest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Terrain t = start.field;
        ErodeQueue q = start.queue;
        state.ResumeTiming();
        frames = 0;
        while (q.pending > 0) {
            auto t0 = std::chrono::steady_clock::now();
            double c0 = thread_ms();
            process_erode_queue(q, t, nullptr, 5 * 1024, frames);
            double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            worst = std::max(worst, ms);
            worst_cpu = std::max(worst_cpu, thread_ms() - c0);
            total += ms;
            frames++;
        }
        state.PauseTiming();
        Digest160 d = terrain_heights_digest(t);
        digest = uint32_t(d[0]) << 24 | uint32_t(d[1]) << 16 | uint32_t(d[2]) << 8 | d[3];
        state.ResumeTiming();
    }
    // The first 4 bytes of the dug ground's digest: the same every way it is dug.
    std::printf("erosion backlog: heights digest %08x\n", unsigned(digest));
    state.counters["points"] = double(start.queue.pending);
    state.counters["frames"] = frames;
    state.counters["worst_frame_ms"] = worst;
    state.counters["worst_frame_cpu_ms"] = worst_cpu;
    state.counters["mean_us_per_point"] = total * 1000 / double(state.iterations()) / double(start.queue.pending);
}
BENCHMARK(BM_ErosionBacklogDrain)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
