// Fuzzes the sound definition reader ("pipe", "bias", "soundtable" lines …),
// then generates a block of engine sound with the parameters it left.
#include <cstdint>
#include <string>

#include "audio/audio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    // One loadable table ("@t") with one short recording; every other name is missing.
    SoundFileReader read = [](const std::string& name, size_t cap, std::string& bytes) {
        if (name == "@t") bytes = "SOUNDTABLE 1 2 0 0 1 2 -1 2 @r -1 1 @r";
        else if (name == "@r") bytes = std::string("\x00\x40\x00\xc0\x00\x20\x00\xe0", 8);
        else return FileRead::MISSING;
        return bytes.size() <= cap ? FileRead::OK : FileRead::TOO_LONG;
    };
    EngineVoice v;
    v.params = builtin_engine_params(EngineKind::FOUR_STROKE);
    read_sound_definition(v.params, text, read);
    uint8_t out[MAX_GENERATE];
    generate_engine_samples(v, 9000, 4, 600, out);
    generate_engine_samples(v, 200000, -4, 600, out);
    return 0;
}
