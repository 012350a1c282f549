// Fuzzes the points-series reader; whatever follows a NUL byte is read as the
// series' standings, and the next grid and the standings are worked out.
#include <algorithm>
#include <cstdint>
#include <string>

#include "race/race.h"

namespace {
bool any_track(const std::string&) { return true; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    Series s;
    size_t split = std::min(text.find('\0'), text.size());
    if (!read_series("fuzz.series", text.substr(0, split), any_track, s)) return 0;
    read_standings(s, split < text.size() ? text.substr(split + 1) : std::string());
    (void)series_start_list(s, 160);
    (void)standings_order(s);
    (void)format_standings(s);
    record_series_event(s, {SeriesFinisher{true, -1, true}, SeriesFinisher{false, 20, true}});
    return 0;
}
