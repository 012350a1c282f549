// Fuzzes the "billboards" reader (tint prefixes, names), then writes the
// billboards back and reads that text again.
#include <cstdint>
#include <string>

#include "game/objects.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    GroundHeight ground = [](float x, float z) { return 0.01f * x - 0.02f * z; };
    Presentation g;
    g.on_load_texture = [](const std::string& name) { return unsigned(name.size() % 3); };
    TrackObjects o;
    add_billboard(o, {1, 2, 3}, 6, 0.5f, "#ff0000#@marshal.png", ground, g);
    read_billboards(o, text, ground, g);
    TrackObjects back;
    read_billboards(back, format_billboards(o), ground, g);
    if (o.billboards.size() > 1) show_billboard_picture(o, 1, "@other.png", 5, g);
    return 0;
}
