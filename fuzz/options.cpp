// The command line: the input is split at NUL bytes into arguments.
#include "app/program.h"
#include "fuzz/command_line.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzCommandLine c = fuzz_command_line("rutline", data, size);
    Options o;
    RenderTuning t;
    parse_options(int(c.argv.size()), c.argv.data(), o, t);
    // Whatever parse_options returns, failure included, the values it leaves behind must stay in
    // these ranges; the erosion rate has no upper bound here.
    if (t.ground_texture_reduction < 0 || t.ground_texture_reduction > 10 || o.fake_loss < 0 || o.fake_loss > 100 ||
        t.roost_frequency < 0 || t.roost_frequency > 1000 || o.fake_lag < 0 || o.fake_lag > 1 || o.erosion_rate < 0)
        __builtin_trap();
    return 0;
}
