// Figures for the robot lines: one pick (the eight-section path-cost table
// over full sets), the best-lap plan at a race start, and reading a full line
// file, on a ring course of 15 sections (Fc 15, Nc 13) with 45 lines in every
// set, all of which connect to each other.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "robots/robots.h"

namespace {
constexpr int FC = 15, NC = 13;
constexpr float RING = 500;  // ft

RobotLines full_sets() {
    TimingGates t;
    t.checkpoints.resize(FC);
    for (int k = 0; k < FC + NC; k++) t.sequence.push_back(k < FC ? k : k - FC + 2);
    t.first_lap = t.first_counted = FC;
    t.normal_lap = t.normal_counted = NC;
    RobotLines lines;
    create_line_sets(lines, t);
    int id = 0;
    for (size_t s = 0; s < lines.sets.size(); s++) {
        double a0 = 2 * M_PI * double(s % FC) / FC;
        for (int i = 0; i < LINE_SLOTS; i++) {
            RobotLine& l = lines.sets[s][size_t(i)];
            float r = RING + 0.05f * float(i);  // 45 lines within 2.25 ft
            for (int p = 0; p < 40; p++) {
                double a = a0 + 2 * M_PI / FC * p / 40.0;
                l.points.push_back({float(r * std::cos(a)), 0, float(r * std::sin(a)), 40, 0});
            }
            l.successes = 5 + i;
            l.failures = i % 3;
            l.time_sum = l.successes * (600 + i);
            l.time_sum2 = 2 * l.time_sum;
            l.ref_time = 600;
            l.ref_time2 = 1200;
            l.id = ++id;
        }
    }
    return lines;
}

void BM_LineScores(benchmark::State& state) {
    RobotLines lines = full_sets();
    int k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(line_scores(lines, k, 0));
        k = (k + 1) % (FC + NC);
    }
}
BENCHMARK(BM_LineScores)->Unit(benchmark::kMicrosecond);

void BM_PickLine(benchmark::State& state) {
    RobotLines lines = full_sets();
    RobotState robot;
    robot.personality = 1;
    robot.robot_path = lines.sets[2][0].points;
    LineRace race;
    int tic = 0;
    for (auto _ : state) {
        race.tic = tic++;
        benchmark::DoNotOptimize(pick_line(lines, race, robot, 0, Vec3{RING, 0, 0}, 3));
    }
}
BENCHMARK(BM_PickLine)->Unit(benchmark::kMicrosecond);

void BM_PrepareLines(benchmark::State& state) {
    RobotLines lines = full_sets();
    for (auto _ : state) {
        RobotLines copy = lines;
        prepare_lines(copy);
        benchmark::DoNotOptimize(copy.best_lap_lines);
    }
}
BENCHMARK(BM_PrepareLines)->Unit(benchmark::kMillisecond);

void BM_ParseLineFile(benchmark::State& state) {
    RobotLines lines = full_sets();
    std::string text = format_lines(lines);
    state.counters["bytes"] = double(text.size());
    for (auto _ : state) {
        RobotLines copy = lines;
        benchmark::DoNotOptimize(parse_lines(copy, text));
    }
}
BENCHMARK(BM_ParseLineFile)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
