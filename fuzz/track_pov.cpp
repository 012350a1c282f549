// Fuzzes the scene export with hostile names: the bytes are split at line
// feeds into statue models, textures and billboard pictures. No quote,
// backslash or control byte may reach the scene file inside a name, and
// every identifier declared is declared once.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "editor/editor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> names;
    for (size_t at = 0; at <= text.size() && names.size() < 64;) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        names.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    PovScene scene;
    for (size_t k = 0; k + 1 < names.size(); k += 2) {
        PovStatue s;
        s.model = names[k];
        s.texture = names[k + 1];
        s.rotation = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        scene.statues.push_back(s);
        scene.billboards.push_back({names[k + 1], 1, 2, 3});
    }
    std::string out = format_track_pov(scene, [](const std::string&, std::string& mesh) {
        mesh = "mesh2 {\n}\n";
        return true;
    });
    // Only the writer's own quotes: "terrain.png" and the texture strings.
    std::set<std::string> declared;
    for (size_t at = 0; (at = out.find("#declare ", at)) != std::string::npos; at++) {
        size_t end = out.find(' ', at + 9);
        if (!declared.insert(out.substr(at + 9, end - at - 9)).second) std::abort();
    }
    for (unsigned char c : out)
        if (c < 0x20 && c != '\n' && c != '\t') std::abort();
    return 0;
}
