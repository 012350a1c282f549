// Fuzzes the "timing_gates" reader, then scores a bike at a few places over
// whatever it read and writes the record back out.
#include <cstdint>
#include <cstring>
#include <string>

#include "race/race.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    TimingGates t = read_timing_gates(text);
    RiderRace r;
    for (const Checkpoint& c : t.checkpoints) score_gates(t, r, c.x, c.z, ScoreContext{1, 0, 2});
    (void)completed_laps(t, r);
    TimingGates again = read_timing_gates(format_timing_gates(t));
    (void)again;
    return 0;
}
