// Fuzz target: SDL events turned into the game's events. The input is a run
// of records: one byte choosing the event type from those the layer handles,
// then the event's bytes as SDL would fill them (text NUL-terminated, as SDL
// guarantees). The window has no SDL window or devices behind it.
#include <cstdint>
#include <cstring>

#include "platform/window_local.h"

namespace {
const Uint32 TYPES[] = {SDL_QUIT,           SDL_WINDOWEVENT,         SDL_KEYDOWN,          SDL_KEYUP,
                        SDL_TEXTINPUT,      SDL_MOUSEBUTTONDOWN,     SDL_MOUSEBUTTONUP,    SDL_MOUSEMOTION,
                        SDL_MOUSEWHEEL,     SDL_JOYDEVICEREMOVED,    SDL_JOYBUTTONDOWN,    SDL_JOYBUTTONUP,
                        SDL_JOYHATMOTION,   SDL_JOYAXISMOTION,       SDL_CONTROLLERBUTTONDOWN,
                        SDL_CONTROLLERBUTTONUP, SDL_CONTROLLERAXISMOTION, SDL_USEREVENT};
constexpr size_t EVENT_BYTES = 24;  // beyond the type: every field the layer reads
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZumiWindow w;
    // A relative mouse device with three axes, as "sticks only" off gives.
    w.names.devices.push_back({});
    w.names.devices[0].buttons = 5;
    w.names.devices[0].base = 0x10000;
    w.mouse_device = data && size > 0 && (data[0] & 1) ? 0 : -1;
    w.mouse_axes.assign(3, 0);
    for (size_t at = 1; at + 1 + EVENT_BYTES <= size; at += 1 + EVENT_BYTES) {
        SDL_Event ev;
        std::memset(&ev, 0, sizeof ev);
        std::memcpy(reinterpret_cast<uint8_t*>(&ev) + sizeof ev.type, data + at + 1, EVENT_BYTES);
        ev.type = TYPES[data[at] % (sizeof TYPES / sizeof TYPES[0])];
        if (ev.type == SDL_TEXTINPUT) ev.text.text[sizeof ev.text.text - 1] = 0;
        if (ev.type == SDL_KEYDOWN || ev.type == SDL_KEYUP) {
            uint32_t raw;  // SDL only ever stores one of its scancodes here
            std::memcpy(&raw, &ev.key.keysym.scancode, sizeof raw);
            ev.key.keysym.scancode = static_cast<SDL_Scancode>(raw % SDL_NUM_SCANCODES);
        }
        std::lock_guard<std::recursive_mutex> hold(w.device_lock);
        translate(&w, ev);
    }
    // Every queued event is one the game can take.
    for (int k = 0; k < w.queue.count; k++)
        if (w.queue.ring[(w.queue.head + k) % EVENT_QUEUE_SIZE].code < 0) __builtin_trap();
    return 0;
}
