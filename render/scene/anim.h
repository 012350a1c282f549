// Animated textures, pure: the ".seq" reader ("ANIM1"), the frame shown at
// a tic, and the custom frames that track scripts paint from an
// animation's frames. Uploading the frames is the renderer's business.
//
// Lifetimes: an animation lives with its texture (run-wide cache, deleted
// by the load-generation cleanup).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Image;

struct AnimationFrame {
    int width = 0, height = 0, channels = 0;  // channels 3 or 4
    std::vector<uint8_t> chain;               // the picture and its mip levels
};

struct Animation {
    std::vector<int> sequence;                // S frame indices, each 0..F-1
    std::vector<AnimationFrame> frames;       // F frames of one size and depth
    int step_tics = 1;                        // tics per sequence step, at least 1
    bool loop = false;                        // the sequence repeats
    int64_t start_tic = 0;
    bool stopped = false;
    int current = -1;                         // the frame the texture shows
    std::vector<uint8_t> custom;              // custom frame chain (empty until begun)
};

// Reads a PNG frame by name (the frame's "PNG" line), info text included.
using AnimationPngReader = std::function<bool(const std::string& name, Image& out)>;

// Parses an "ANIM1" file: "S F step loop", S sequence entries, then F frames,
// each an inline "Q6"/"Q7" image (kept as 4 bytes per pixel) or "PNG" and a
// line naming a PNG file. Messages on the console: "Error reading .seq
// frame %d", "EOF while reading .seq", "Can't read %.900s", "Width/height
// mismatch reading .seq", "Depth mismatch reading .seq". Counts the rest of
// the file cannot hold, and sequence entries outside 0..F-1, are refused.
// Frames whose sides are not powers of two are resampled like textures
// (within the decoders' size limits). False when the file is refused.
bool parse_animation(const uint8_t* data, size_t size, const std::string& name, const AnimationPngReader& read_png,
                     Animation& out);

// The frame index shown at `tic`: step = max(0, tic - start) / step length,
// wrapped with the loop flag, else held at the last entry.
int animation_frame_at(const Animation& a, int64_t tic);

// Custom frames (0 when the frame number is outside 0..F-1 or the paste is
// refused; 1 otherwise). Begin clears the custom frame to zero bytes; paste
// copies a rectangle given in fractions of the frame size from a frame into
// it, blending RGBA by alpha; end builds the custom frame's mip chain.
int begin_custom_frame(Animation& a);
int paste_custom_frame(Animation& a, int frame, double source_x, double source_y, double destination_x,
                       double destination_y, double width, double height);
int end_custom_frame(Animation& a);
// One pixel of a 4-byte paste: source s over destination d.
void blend_custom_pixel(const uint8_t s[4], uint8_t d[4]);
