// Formatted text into strings.
#include <cstdio>

#include "common/common.h"

std::string string_vprintf(const char* fmt, va_list ap) {
    va_list again;
    va_copy(again, ap);
    // This sizing pass uses up ap, so the copy taken above is what the writing pass reads; a
    // negative length from a format error leaves the text empty.
    int length = std::vsnprintf(nullptr, 0, fmt, ap);
    std::string text(static_cast<size_t>(length > 0 ? length : 0), '\0');
    // size() + 1 lets vsnprintf put its terminator in the slot std::string keeps after its last
    // character.
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, fmt, again);
    va_end(again);
    return text;
}

std::string string_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = string_vprintf(fmt, ap);
    va_end(ap);
    return text;
}

std::string error_box_text(const char* fmt, va_list ap) {
    std::string text = string_vprintf(fmt, ap);
    if (text.size() > size_t(ERROR_BOX_TEXT_CHARS)) text.resize(size_t(ERROR_BOX_TEXT_CHARS));
    return text;
}
