// Fuzz target: the bounded whole-file reads over gzip input. The input's
// first two bytes give the cap (0..65535 bytes); the rest is stored as the
// file "whole.gz" in a folder of its own and read as "@whole": whole, in
// blocks, and as a string. Whatever it inflates to, no read delivers more
// than its cap, and the two capped reads agree.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "files/files.h"

namespace {
std::string g_folder;

void setup() {
    char pattern[] = "/tmp/rutline-fuzz-whole-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (!dir) abort();
    g_folder = std::string(dir) + "/";
    setenv("QZ_HOME", g_folder.c_str(), 1);
    setenv("XDG_DATA_HOME", (g_folder + "xdg").c_str(), 1);
    reset_search_folders();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = (setup(), true);
    (void)once;
    if (size < 2) return 0;
    int64_t cap = data[0] | data[1] << 8;
    FILE* f = fopen((g_folder + "whole.gz").c_str(), "wb");
    if (!f) abort();
    fwrite(data + 2, 1, size - 2, f);
    fclose(f);
    std::string whole;
    bool ok = read_whole_data_file("@whole", whole, cap);
    if ((int64_t)whole.size() > cap || (!ok && !whole.empty())) __builtin_trap();
    std::string blocks;
    bool ok_blocks = read_data_file_blocks(
        "@whole", [&blocks](const void* b, size_t n) { blocks.append(static_cast<const char*>(b), n); }, cap);
    if (ok_blocks != ok || (int64_t)blocks.size() > cap || (ok && blocks != whole)) __builtin_trap();
    if (std::optional<std::string> s = file_to_string("@whole"))
        if (ok && *s != whole) __builtin_trap();
    return 0;
}
