// Engine sound generation: CPU time per sample and voice, and the CPU time 40
// voices take for one second of sound. Generation runs once a frame per voice
// in blocks of a frame's samples (735 at 60 frames a second), with the engine
// speed sweeping so the firings move through the table.
#include <time.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "audio/audio.h"

namespace {

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// CPU seconds for `seconds` of sound from `count` voices.
double run(int count, int seconds, EngineKind kind) {
    std::vector<std::unique_ptr<EngineVoice>> voices;
    for (int i = 0; i < count; i++) {
        voices.push_back(std::make_unique<EngineVoice>());
        voices.back()->params = builtin_engine_params(kind);
    }
    uint8_t out[MAX_GENERATE];
    const int block = SOUND_RATE / 60;
    double start = cpu_seconds();
    unsigned sink = 0;
    for (int frame = 0; frame < seconds * 60; frame++)
        for (int i = 0; i < count; i++) {
            float rpm = 2000 + float((frame * 53 + i * 997) % 9000);
            generate_engine_samples(*voices[size_t(i)], rpm, float(i % 5) - 2, block, out);
            sink += out[block - 1];
        }
    double t = cpu_seconds() - start;
    if (sink == 1u) std::printf(" ");
    return t;
}

}  // namespace

int main() {
    const int seconds = 5;
    for (EngineKind kind : {EngineKind::FOUR_STROKE, EngineKind::TWO_STROKE}) {
        const char* name = kind == EngineKind::FOUR_STROKE ? "four-stroke" : "two-stroke";
        double one = run(1, seconds * 8, kind) / 8;
        double forty = run(40, seconds, kind);
        double samples = double(SOUND_RATE) * seconds;  // 60 blocks of 735 a second
        std::printf("%s: 1 voice %.2f ns a sample; 40 voices %.2f ns a sample a voice, %.2f ms of CPU per second "
                    "of sound (%.2fx the single voice per sample)\n",
                    name, one / samples * 1e9, forty / (samples * 40) * 1e9, forty / seconds * 1e3,
                    (forty / 40) / one);
    }
    return 0;
}
