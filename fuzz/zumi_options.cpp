// Fuzz target: the ZUMI_OPTIONS text ("[name:value]..."), read for every
// option the platform layer asks about, as flags and as numbers.
#include <cstdint>
#include <string>

#include "platform/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    static const char* const NAMES[] = {"dinput", "dinputsticksonly", "dsnd", "threaded", "waveout", "xinput",
                                        "sound-rate", "sound-channels", "sound-mixahead",
                                        "", ":", "]"};
    for (const char* name : NAMES) {
        int flag = zumi_option_flag_in(text.c_str(), name, 7);
        if (flag != 0 && flag != 1 && flag != 7) __builtin_trap();
        int number = zumi_option_number_in(text.c_str(), name, 7);
        if (number < -1000000000 || number > 1000000000) __builtin_trap();
    }
    return 0;
}
