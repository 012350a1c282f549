// The presentation's members that may be empty, called safely.
#include "game/presentation.h"

void present_status(const Presentation& p, const char* text) {
    if (p.on_status) p.on_status(text);
}
void present_log(const Presentation& p, const char* line) {
    if (p.on_log) p.on_log(line);
}
void present_debug(const Presentation& p, const char* line) {
    if (p.on_debug_log) p.on_debug_log(line);
}
