// Fuzz target: the headless runner's inputs. The input's first byte says how
// many of the following bytes form the command line (split at NUL bytes);
// the rest is a controls file.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/command_line.h"
#include "tools/sim/sim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t args_end = 1 + std::min<size_t>(data[0], size - 1);
    FuzzCommandLine c = fuzz_command_line("rutline-sim", data + 1, args_end - 1);
    SimArgs parsed;
    if (parse_sim_args(int(c.argv.size()), c.argv.data(), parsed) == 0) {
        if (parsed.riders < 1 || parsed.riders > SLOT_COUNT || !(parsed.seconds > 0) || parsed.seconds > 86400)
            __builtin_trap();
    }
    std::string text(reinterpret_cast<const char*>(data) + args_end, size - args_end);
    std::vector<ControlStep> steps;
    std::string error;
    if (parse_controls(text, steps, error)) {
        for (size_t k = 0; k < steps.size(); k++) {
            if (steps[k].tic < 0 || (k > 0 && steps[k].tic < steps[k - 1].tic)) __builtin_trap();
            for (float v : steps[k].controls.v)
                if (!std::isfinite(v)) __builtin_trap();
        }
    } else if (!steps.empty() || error.empty()) {
        __builtin_trap();
    }
    return 0;
}
