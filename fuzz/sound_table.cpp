// Fuzzes the sound table reader. Recordings are made up from their names
// (the name's bytes as samples), so cells of every size are reached; a table
// that loads then drives an engine voice through its cells.
#include <cstdint>
#include <string>

#include "audio/audio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    SoundFileReader read = [](const std::string& name, size_t cap, std::string& bytes) {
        if (name.empty() || name[0] != '@') return FileRead::MISSING;
        bytes = name.substr(1);
        return bytes.size() <= cap ? FileRead::OK : FileRead::TOO_LONG;
    };
    std::unique_ptr<SoundTable> t = parse_sound_table("@fuzz", text, read, false);
    if (!t) return 0;
    EngineVoice v;
    v.params = builtin_engine_params(EngineKind::TWO_STROKE);
    v.params.table = t.get();
    v.params.bias = {0, 3000, -500};
    uint8_t out[MAX_GENERATE];
    float speeds[] = {0, 3000, 9000, 1e7f};
    float torques[] = {-10, 0, 1, 10};
    for (int i = 0; i < 4; i++) generate_engine_samples(v, speeds[i], torques[i], 500, out);
    return 0;
}
