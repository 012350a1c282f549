// Fuzzes the "flaggers" reader, then the "cameras" reader on the same text,
// then a few updates of the marshals and the camera switching over them.
#include <cstdint>
#include <string>

#include "game/world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    GroundHeight flat = [](float, float) { return 0.0f; };
    Trackside t;
    TrackObjects objects;
    read_flaggers(t, text, 15, flat, objects, {});
    read_cameras(t, text, flat);
    std::string gates = "checkpoints:\n";
    for (int k = 0; k < 15; k++) gates += "5 [ " + std::to_string(k * 10) + " 0 0 ] [ 1 0 0 ]\n";
    gates += "firstlap:\n0 1 2 3 4 5 6 7 8 9 10 11 12 13 14\nnormallap:\n2 3 4 5 6 7 8 9 10 11 12 13 14\n";
    TimingGates timing = read_timing_gates(gates);
    t.auto_switch = true;
    for (int g : {0, 14, 15, 40, 1000}) {
        FlaggerRace r{g * 100, 1700, 0, 2, 2, 1, g, {g, g + 1}};
        update_flaggers(t, timing, r, flat, objects, {});
        t.camera = 0;
        switch_camera_by_gate(t, timing, g);
    }
    return 0;
}
