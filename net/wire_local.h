// Byte-level helpers shared by the protocol's codecs: little-endian words,
// texts that run to the end of their datagram, and range-checked decimal
// numbers (never the undefined overflow of scanf's %d).
#pragma once

#include "net/protocol.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace wire {

inline void put_u8(Bytes& b, uint8_t v) { b.push_back(v); }
inline void put_u16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void put_u32(Bytes& b, uint32_t v) {
    for (int k = 0; k < 4; k++) b.push_back(uint8_t(v >> (8 * k)));
}
inline void put_bytes(Bytes& b, const void* p, size_t n) {
    const uint8_t* q = static_cast<const uint8_t*>(p);
    b.insert(b.end(), q, q + n);
}
inline void put_text(Bytes& b, const std::string& s, size_t limit) {
    put_bytes(b, s.data(), s.size() < limit ? s.size() : limit);
}

inline uint16_t get_u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t get_u32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A received length: negative is nothing, more than a datagram is cut to
// the bytes a receiver reads.
inline int clamp_length(int n) { return n < 0 ? 0 : n > NET_MAX_DATAGRAM ? NET_MAX_DATAGRAM : n; }

// A text field: the bytes from `p` to the end of the datagram, ending early
// at a NUL byte (the receiver uses the text as a C string), at most `limit`.
inline std::string text_field(const uint8_t* p, int n, size_t limit = SIZE_MAX) {
    if (n <= 0) return {};
    const void* nul = std::memchr(p, 0, size_t(n));
    size_t len = nul ? size_t(static_cast<const uint8_t*>(nul) - p) : size_t(n);
    if (len > limit) len = limit;
    return std::string(reinterpret_cast<const char*>(p), len);
}

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal integer at s[at]: optional sign, then digits (no leading
// whitespace). The value saturates at +-2^62 instead of overflowing, so the
// caller clamps or range-checks it. `at` moves past the number; false (and
// `at` unchanged) when no digit follows.
inline bool read_integer(const std::string& s, size_t& at, long long& value) {
    size_t k = at;
    bool negative = false;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) negative = s[k++] == '-';
    if (k >= s.size() || !is_digit(s[k])) return false;
    const long long cap = 1LL << 62;
    long long v = 0;
    for (; k < s.size() && is_digit(s[k]); k++)
        v = v > (cap - 9) / 10 ? cap : v * 10 + (s[k] - '0');
    value = negative ? -v : v;
    at = k;
    return true;
}
inline void skip_space(const std::string& s, size_t& at) {
    while (at < s.size() && is_space(s[at])) at++;
}

// A race number as text: "%d" of the signed value or "%u" of the unsigned
// one name the same u32, anything outside -2^31 .. 2^32-1 names none.
inline bool race_from_integer(long long v, uint32_t& race) {
    if (v < -2147483648LL || v > 4294967295LL) return false;
    race = uint32_t(v);
    return true;
}

}  // namespace wire
