// Internals of the audio module shared between its source files.
#pragma once

#include "audio/audio.h"

// The largest sound table file and sound definition file read (bytes).
inline constexpr size_t MAX_TABLE_FILE = 1 << 20;
inline constexpr size_t MAX_DEFINITION_FILE = 1 << 16;

// Built once before the first voice or table is used.
struct BuiltinSounds {
    SoundTable two_stroke, four_stroke;
    std::array<EngineSoundParams, 3> params;  // by EngineKind
};
const BuiltinSounds& builtin_sounds();

// A value known to be finite, else the fallback.
inline float finite_or(float v, float fallback) { return v - v == 0 ? v : fallback; }
