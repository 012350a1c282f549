// Demo files from anywhere: the header, the chunk walk both ways, read-ahead
// with every chunk kind and the records decoded, never reading out of
// bounds or looping.
#include "demo/demo.h"

#include <cmath>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DemoReader r;
    open_demo_memory(r, data, size);
    if (!read_demo_header(r)) return 0;
    std::vector<ChunkInfo> forward = walk_chunks_forward(r);
    size_t steps = 0;
    while (step_chunk_back(r))
        if (++steps > forward.size()) __builtin_trap();  // a backward walk must end
    read_demo_header(r);
    int tic = 0;
    RecordFrame frame{1024, -50};
    DemoPlayback p;
    p.tic = &tic;
    p.add_state = [&](int rider, const uint8_t* state, int t) {
        if (rider < 0 || rider >= int(r.header.riders.size()) || t < 0) __builtin_trap();
        RecordedState s = decode_state(state, r.header.version, bike_spec(0), frame);
        if (!std::isfinite(s.frame_position.x) || !std::isfinite(s.frame_orientation.w)) __builtin_trap();
    };
    p.console = [](const char*) {};
    p.erode_rate = [](int) {};
    p.erosion = [](const uint8_t*, int n) {
        if (n < 0) __builtin_trap();
    };
    for (int i = 0; i < 64; i++) {
        read_ahead(r, p);
        tic += 64;
    }
    seek_back(r, tic / 2);
    read_ahead(r, p);
    close_demo(r);
    return 0;
}
