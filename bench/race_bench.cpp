// Figures for gate scoring (every bike every tic), the running order after a
// crossing, and the final order with cutting penalties, on a ring course of
// 15 checkpoints (F = 15, N = 13) like the default track's.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "race/race.h"

namespace {
constexpr int CHECKPOINTS = 15;
constexpr float RING = 400;  // ft

TimingGates ring_course() {
    std::string text = "checkpoints:\n";
    for (int k = 0; k < CHECKPOINTS; k++) {
        double a = 2 * M_PI * k / CHECKPOINTS;
        text += std::to_string(30) + " [ " + std::to_string(RING * std::cos(a)) + " 0 " +
                std::to_string(RING * std::sin(a)) + " ] [ " + std::to_string(-std::sin(a)) + " 0 " +
                std::to_string(std::cos(a)) + " ]\n";
    }
    text += "firstlap:\n";
    for (int k = 0; k < CHECKPOINTS; k++) text += std::to_string(k) + " ";
    text += "\nnormallap:\n";
    for (int k = 2; k < CHECKPOINTS; k++) text += std::to_string(k) + " ";
    return read_timing_gates(text + "\n");
}

// Riders that have run `laps` laps, every 7th rider skipping two gates in
// each lap a little faster than the others.
std::vector<RiderRace> raced(const TimingGates& t, int riders, int laps) {
    std::vector<RiderRace> out(static_cast<size_t>(riders));
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> gap(240, 300);
    for (int r = 0; r < riders; r++) {
        int tic = 1700, gates = t.first_lap + (laps - 1) * t.normal_lap;
        for (int p = 0; p < gates; p++) {
            tic += gap(rng);
            bool cut = r % 7 == 0 && p % t.normal_lap == 5;
            set_crossing(out[size_t(r)], p, cut ? -1 : tic);
            if (cut) set_crossing(out[size_t(r)], ++p, -1);
        }
        out[size_t(r)].gates_passed = gates;
        out[size_t(r)].finished = true;
    }
    return out;
}

std::vector<RaceRider> riders_of(std::vector<RiderRace>& races) {
    std::vector<RaceRider> v;
    for (size_t i = 0; i < races.size(); i++) v.push_back({int(i), &races[i], true, true});
    return v;
}

// Every bike of 160 tested against its window of gates: one tic.
void BM_ScoreGates160(benchmark::State& state) {
    TimingGates t = ring_course();
    std::vector<RiderRace> races = raced(t, 160, 3);
    for (RiderRace& r : races) r.finished = false;
    std::vector<std::pair<float, float>> at;
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> angle(0, 6.2831853f);
    for (int i = 0; i < 160; i++) {
        float a = angle(rng);
        at.push_back({RING * std::cos(a), RING * std::sin(a)});
    }
    ScoreContext c{100000, 0, 1000};
    for (auto _ : state) {
        for (size_t i = 0; i < races.size(); i++) {
            RiderRace& r = races[i];
            int p = score_gates(t, r, at[i].first, at[i].second, c);
            if (p >= 0) truncate_crossings(r, p);  // stay in place for the next round
            benchmark::DoNotOptimize(p);
        }
    }
}
BENCHMARK(BM_ScoreGates160)->Unit(benchmark::kMicrosecond);

void BM_ComputeResults160(benchmark::State& state) {
    TimingGates t = ring_course();
    std::vector<RiderRace> races = raced(t, 160, 3);
    for (RiderRace& r : races) r.finished = false;
    std::vector<RaceRider> riders = riders_of(races);
    RaceOrder order;
    for (auto _ : state) {
        RaceProgress p{5000, 1700, 0, 1000, 1000, 500, false};
        benchmark::DoNotOptimize(compute_results(t, riders, p, order));
    }
}
BENCHMARK(BM_ComputeResults160)->Unit(benchmark::kMicrosecond);

void BM_FinalOrder40x20(benchmark::State& state) {
    TimingGates t = ring_course();
    std::vector<RiderRace> races = raced(t, 40, 20);
    std::vector<RaceRider> riders = riders_of(races);
    for (auto _ : state) benchmark::DoNotOptimize(final_running_order(t, riders, 1700));
}
BENCHMARK(BM_FinalOrder40x20)->Unit(benchmark::kMicrosecond);
}  // namespace

BENCHMARK_MAIN();
