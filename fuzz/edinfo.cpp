// Fuzzes the editor's "edinfo" reader: whatever the bytes, the gradients
// read are written back and read again to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "editor/editor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Editor e;
    read_edinfo(e, std::string(reinterpret_cast<const char*>(data), size));
    std::string once = format_edinfo(e);
    Editor back;
    read_edinfo(back, once);
    if (format_edinfo(back) != once) std::abort();
    return 0;
}
