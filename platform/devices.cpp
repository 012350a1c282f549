// Input devices over SDL: the keyboard through a fixed scancode table, typed
// characters, mouse buttons and the cursor, joysticks as "dinput" devices
// and the first four game controllers as "XInputGamepad0".."XInputGamepad3",
// plugged in and out while the game runs.
#include <algorithm>
#include <climits>

#include "platform/window_local.h"

namespace {

// One entry of SCAN_TABLE. Both lookups scan the table linearly. Backslash and the non-US hash key
// share 0x2b, so a scan-code lookup finds backslash first.
struct ScanPair {
    SDL_Scancode sdl;
    int scan;
};
// SDL scancodes to the key codes' scan codes (0x100 marks extended keys).
constexpr ScanPair SCAN_TABLE[] = {
    {SDL_SCANCODE_ESCAPE, 0x01}, {SDL_SCANCODE_1, 0x02}, {SDL_SCANCODE_2, 0x03},
    {SDL_SCANCODE_3, 0x04}, {SDL_SCANCODE_4, 0x05}, {SDL_SCANCODE_5, 0x06},
    {SDL_SCANCODE_6, 0x07}, {SDL_SCANCODE_7, 0x08}, {SDL_SCANCODE_8, 0x09},
    {SDL_SCANCODE_9, 0x0a}, {SDL_SCANCODE_0, 0x0b}, {SDL_SCANCODE_MINUS, 0x0c},
    {SDL_SCANCODE_EQUALS, 0x0d}, {SDL_SCANCODE_BACKSPACE, 0x0e}, {SDL_SCANCODE_TAB, 0x0f},
    {SDL_SCANCODE_Q, 0x10}, {SDL_SCANCODE_W, 0x11}, {SDL_SCANCODE_E, 0x12},
    {SDL_SCANCODE_R, 0x13}, {SDL_SCANCODE_T, 0x14}, {SDL_SCANCODE_Y, 0x15},
    {SDL_SCANCODE_U, 0x16}, {SDL_SCANCODE_I, 0x17}, {SDL_SCANCODE_O, 0x18},
    {SDL_SCANCODE_P, 0x19}, {SDL_SCANCODE_LEFTBRACKET, 0x1a}, {SDL_SCANCODE_RIGHTBRACKET, 0x1b},
    {SDL_SCANCODE_RETURN, 0x1c}, {SDL_SCANCODE_LCTRL, 0x1d}, {SDL_SCANCODE_A, 0x1e},
    {SDL_SCANCODE_S, 0x1f}, {SDL_SCANCODE_D, 0x20}, {SDL_SCANCODE_F, 0x21},
    {SDL_SCANCODE_G, 0x22}, {SDL_SCANCODE_H, 0x23}, {SDL_SCANCODE_J, 0x24},
    {SDL_SCANCODE_K, 0x25}, {SDL_SCANCODE_L, 0x26}, {SDL_SCANCODE_SEMICOLON, 0x27},
    {SDL_SCANCODE_APOSTROPHE, 0x28}, {SDL_SCANCODE_GRAVE, 0x29}, {SDL_SCANCODE_LSHIFT, 0x2a},
    {SDL_SCANCODE_BACKSLASH, 0x2b}, {SDL_SCANCODE_NONUSHASH, 0x2b}, {SDL_SCANCODE_Z, 0x2c},
    {SDL_SCANCODE_X, 0x2d}, {SDL_SCANCODE_C, 0x2e}, {SDL_SCANCODE_V, 0x2f},
    {SDL_SCANCODE_B, 0x30}, {SDL_SCANCODE_N, 0x31}, {SDL_SCANCODE_M, 0x32},
    {SDL_SCANCODE_COMMA, 0x33}, {SDL_SCANCODE_PERIOD, 0x34}, {SDL_SCANCODE_SLASH, 0x35},
    {SDL_SCANCODE_RSHIFT, 0x36}, {SDL_SCANCODE_KP_MULTIPLY, 0x37}, {SDL_SCANCODE_LALT, 0x38},
    {SDL_SCANCODE_SPACE, 0x39}, {SDL_SCANCODE_CAPSLOCK, 0x3a}, {SDL_SCANCODE_F1, 0x3b},
    {SDL_SCANCODE_F2, 0x3c}, {SDL_SCANCODE_F3, 0x3d}, {SDL_SCANCODE_F4, 0x3e},
    {SDL_SCANCODE_F5, 0x3f}, {SDL_SCANCODE_F6, 0x40}, {SDL_SCANCODE_F7, 0x41},
    {SDL_SCANCODE_F8, 0x42}, {SDL_SCANCODE_F9, 0x43}, {SDL_SCANCODE_F10, 0x44},
    {SDL_SCANCODE_PAUSE, 0x45}, {SDL_SCANCODE_SCROLLLOCK, 0x46}, {SDL_SCANCODE_KP_7, 0x47},
    {SDL_SCANCODE_KP_8, 0x48}, {SDL_SCANCODE_KP_9, 0x49}, {SDL_SCANCODE_KP_MINUS, 0x4a},
    {SDL_SCANCODE_KP_4, 0x4b}, {SDL_SCANCODE_KP_5, 0x4c}, {SDL_SCANCODE_KP_6, 0x4d},
    {SDL_SCANCODE_KP_PLUS, 0x4e}, {SDL_SCANCODE_KP_1, 0x4f}, {SDL_SCANCODE_KP_2, 0x50},
    {SDL_SCANCODE_KP_3, 0x51}, {SDL_SCANCODE_KP_0, 0x52}, {SDL_SCANCODE_KP_PERIOD, 0x53},
    {SDL_SCANCODE_NONUSBACKSLASH, 0x56}, {SDL_SCANCODE_F11, 0x57}, {SDL_SCANCODE_F12, 0x58},
    {SDL_SCANCODE_KP_EQUALS, 0x59}, {SDL_SCANCODE_KP_ENTER, 0x11c}, {SDL_SCANCODE_RCTRL, 0x11d},
    {SDL_SCANCODE_KP_DIVIDE, 0x135}, {SDL_SCANCODE_PRINTSCREEN, 0x137}, {SDL_SCANCODE_RALT, 0x138},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x145}, {SDL_SCANCODE_HOME, 0x147}, {SDL_SCANCODE_UP, 0x148},
    {SDL_SCANCODE_PAGEUP, 0x149}, {SDL_SCANCODE_LEFT, 0x14b}, {SDL_SCANCODE_RIGHT, 0x14d},
    {SDL_SCANCODE_END, 0x14f}, {SDL_SCANCODE_DOWN, 0x150}, {SDL_SCANCODE_PAGEDOWN, 0x151},
    {SDL_SCANCODE_INSERT, 0x152}, {SDL_SCANCODE_DELETE, 0x153}, {SDL_SCANCODE_LGUI, 0x15b},
    {SDL_SCANCODE_RGUI, 0x15c}, {SDL_SCANCODE_APPLICATION, 0x15d},
};

// SDL's own names for the keys, by our scan code (the first SDL scancode of
// each scan code wins).
const char* sdl_key_name(int scan) {
    // Returns null for a scan code with no table entry.
    for (const ScanPair& p : SCAN_TABLE)
        if (p.scan == scan) return SDL_GetScancodeName(p.sdl);
    return nullptr;
}

// Pad button bits as the XInputGamepad devices number them.
int pad_button_bit(int sdl_button) {
    // Bit 11 is never returned. Unmapped buttons give -1, which device_button's range check drops.
    switch (sdl_button) {
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return 0;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return 1;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return 2;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return 3;
    case SDL_CONTROLLER_BUTTON_START: return 4;
    case SDL_CONTROLLER_BUTTON_BACK: return 5;
    case SDL_CONTROLLER_BUTTON_LEFTSTICK: return 6;
    case SDL_CONTROLLER_BUTTON_RIGHTSTICK: return 7;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return 8;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return 9;
    case SDL_CONTROLLER_BUTTON_GUIDE: return 10;
    case SDL_CONTROLLER_BUTTON_A: return 12;
    case SDL_CONTROLLER_BUTTON_B: return 13;
    case SDL_CONTROLLER_BUTTON_X: return 14;
    case SDL_CONTROLLER_BUTTON_Y: return 15;
    default: return -1;
    }
}

// Every XInputGamepad device gets 16 buttons, bits 0 to 15.
constexpr int PAD_BUTTONS = 16;
// Axes 0 to 5, laid out as described for pad_axis_value.
constexpr int PAD_AXES = 6;
// At most four pads, XInputGamepad0 to XInputGamepad3.
constexpr int PAD_COUNT = 4;

// Pad axes: 0..3 the sticks with y up, 4 and 5 the triggers 0..32767.
int pad_axis_value(int sdl_axis, int v) {
    // Y axes flip with -v - 1 rather than -v. This maps -32768 to 32767 and 32767 to -32768
    // without leaving the 16-bit range, so a centred 0 reads -1.
    if (sdl_axis == SDL_CONTROLLER_AXIS_LEFTY || sdl_axis == SDL_CONTROLLER_AXIS_RIGHTY) v = -v - 1;
    return std::clamp(v, -32768, 32767);
}

// Linear search by SDL instance id; returns null when no link has that id.
DeviceLink* link_for(ZumiWindow* w, SDL_JoystickID id) {
    for (DeviceLink& l : w->links)
        if (l.instance == id) return &l;
    return nullptr;
}

int free_pad_number(ZumiWindow* w) {
    // Returns the lowest of 0 to 3 that no link's pad_number holds, or -1 when all four are taken.
    for (int n = 0; n < PAD_COUNT; n++) {
        bool used = false;
        for (const DeviceLink& l : w->links) used |= l.pad_number == n;
        if (!used) return n;
    }
    return -1;
}

void add_pad(ZumiWindow* w, int index, int number) {
    // A controller that fails to open is skipped, with nothing logged or registered.
    SDL_GameController* pad = SDL_GameControllerOpen(index);
    if (!pad) return;
    char name[32];
    std::snprintf(name, sizeof name, "XInputGamepad%d", number);
    DeviceLink l;
    l.pad = pad;
    l.joystick = SDL_GameControllerGetJoystick(pad);
    // Later events carry the instance id, not the index, so link_for matches on it.
    l.instance = SDL_JoystickInstanceID(l.joystick);
    l.pad_number = number;
    // Registered under its pad name with the fixed counts; button and axis state starts all zero.
    l.device = add_input_device(w->names, name, PAD_BUTTONS, PAD_AXES, false);
    l.axes.assign(PAD_AXES, 0);
    l.buttons.assign(PAD_BUTTONS, 0);
    w->links.push_back(l);
    zumi_log("%s found\n", name);
}

void add_stick(ZumiWindow* w, int index) {
    SDL_Joystick* j = SDL_JoystickOpen(index);
    if (!j) return;
    const char* product = SDL_JoystickName(j);
    // A device without a name is registered as Joystick.
    if (!product) product = "Joystick";
    zumi_log("%s (%s)\n", product, product);
    int axes = std::max(SDL_JoystickNumAxes(j), 0);
    int buttons = std::max(SDL_JoystickNumButtons(j), 0);
    // Hat buttons follow the real buttons: 10 buttons and 2 hats give hat buttons 10 to 17 and 18
    // buttons in all.
    const int hat_base = buttons;
    buttons += 4 * std::max(SDL_JoystickNumHats(j), 0);  // a hat reads as four buttons
    zumi_log("%d axes, %d keys\n", axes, buttons);
    // A device with neither axes nor buttons is closed and never linked.
    if (axes == 0 && buttons == 0) {
        zumi_log("Ignoring Dunsel device\n");
        SDL_JoystickClose(j);
        return;
    }
    // Counts are capped at 100 axes and 500 buttons. hat_base was taken before the cap, so hat
    // buttons past 500 fail device_button's range check.
    if (axes > 100) {
        zumi_log("Wow! This thing has a lot of axes!\n");
        axes = 100;
    }
    if (buttons > 500) {
        zumi_log("Wow! This thing has a lot of buttons!\n");
        buttons = 500;
    }
    DeviceLink l;
    l.joystick = j;
    l.instance = SDL_JoystickInstanceID(j);
    l.hat_base = hat_base;
    l.device = add_input_device(w->names, product, buttons, axes, false);
    l.axes.assign(static_cast<size_t>(axes), 0);
    l.buttons.assign(static_cast<size_t>(buttons), 0);
    // Logs each axis under the name the names table gives it; nothing else is done per axis.
    for (int a = 0; a < axes; a++) {
        zumi_log("axis %d is %s\n", a, "absolute");
        zumi_log("Adding axis \"%s\"\n", axis_name(w->names.devices[l.device].name, a).c_str());
    }
    w->links.push_back(l);
}

// A joystick SDL reports at index: a game controller becomes the next free
// XInputGamepad while one of the four is free; anything else (and controllers
// when pads are off) a "dinput" device.
void attach(ZumiWindow* w, int index, bool pads_pass) {
    // If the device is already linked, there is nothing to do. attach is called for the same index
    // in more than one pass, and this check keeps each device to one link.
    if (link_for(w, SDL_JoystickGetDeviceInstanceID(index))) return;
    bool controller = SDL_IsGameController(index);
    // -1 for anything that is not a controller, when pads are off, or when all four pads are
    // taken.
    int number = controller && w->use_xinput ? free_pad_number(w) : -1;
    // The pads pass opens only controllers with a free number. The other pass opens everything
    // with -1 as a stick, if dinput devices are on, so a fifth controller becomes a stick.
    if (pads_pass) {
        if (number >= 0) add_pad(w, index, number);
    } else if (number < 0 && w->use_dinput) {
        add_stick(w, index);
    }
}

void detach(ZumiWindow* w, SDL_JoystickID id) {
    for (size_t i = 0; i < w->links.size(); i++) {
        DeviceLink& l = w->links[i];
        if (l.instance != id) continue;
        // The device entry is only marked absent, so its codes and names stay in place. A later
        // read of its axes finds no link and returns 0.
        zumi_log("Killing %s\n", w->names.devices[l.device].name.c_str());
        w->names.devices[l.device].present = false;
        // A pad closes through its controller, and anything else through its joystick.
        if (l.pad)
            SDL_GameControllerClose(l.pad);
        else
            SDL_JoystickClose(l.joystick);
        // attach keeps one link per instance id, so the first match is the only one.
        w->links.erase(w->links.begin() + static_cast<long>(i));
        return;
    }
}

void device_button(ZumiWindow* w, DeviceLink& l, int button, bool down, Uint32 timestamp) {
    // Drops the -1 from pad_button_bit and any button beyond this device's count.
    if (button < 0 || button >= static_cast<int>(l.buttons.size())) return;
    uint8_t state = down ? 0x80 : 0;
    // 0x80 means down and 0 means up. A repeat of the stored state queues nothing, so only changes
    // become events.
    if (l.buttons[static_cast<size_t>(button)] == state) return;
    l.buttons[static_cast<size_t>(button)] = state;
    // Buttons at or past DEVICE_BUTTON_LIMIT keep their state but send no event. The event code is
    // the device's base plus the button.
    if (button < DEVICE_BUTTON_LIMIT)
        queue_event(w, w->names.devices[l.device].base + button, down, sdl_event_time(w, timestamp));
}

int mouse_button_code(int sdl_button) {
    // The general mouse codes cover three buttons. Side buttons give CODE_NONE and reach only the
    // Mouse device.
    switch (sdl_button) {
    case SDL_BUTTON_LEFT: return CODE_MOUSE_LEFT;
    case SDL_BUTTON_MIDDLE: return CODE_MOUSE_MIDDLE;
    case SDL_BUTTON_RIGHT: return CODE_MOUSE_RIGHT;
    default: return CODE_NONE;
    }
}

// The "Mouse" device numbers its buttons left 0, right 1, middle 2, then
// the side buttons.
int mouse_device_button(int sdl_button) {
    switch (sdl_button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    case SDL_BUTTON_X1: return 3;
    case SDL_BUTTON_X2: return 4;
    default: return -1;
    }
}

// Motion summed until the axis is next read; saturated, so no run of events
// can overflow it.
void add_motion(int& sum, long long delta) {
    // The sum is widened before adding, so INT_MAX - 10 plus 100 gives INT_MAX rather than a
    // wrapped negative.
    sum = static_cast<int>(std::clamp<long long>(sum + delta, INT_MIN, INT_MAX));
}

}  // namespace

void translate(ZumiWindow* w, const SDL_Event& ev) {
    switch (ev.type) {
    case SDL_QUIT:
        queue_event(w, CODE_CLOSE, true, sdl_event_time(w, ev.quit.timestamp));
        break;
    case SDL_WINDOWEVENT:
        switch (ev.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
            queue_event(w, CODE_CLOSE, true, sdl_event_time(w, ev.window.timestamp));
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED: {
            // Width and height change together under the size lock, so a reader never sees one new
            // value and one old.
            std::lock_guard<std::recursive_mutex> hold(w->size_lock);
            w->width = ev.window.data1;
            w->height = ev.window.data2;
            zumi_log("WM_SIZE message %dx%d\n", w->width, w->height);
            break;
        }
        case SDL_WINDOWEVENT_MINIMIZED:
        case SDL_WINDOWEVENT_HIDDEN: w->visible = false; break;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_EXPOSED: w->visible = true; break;
        default: break;
        }
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        int scan = scan_for_sdl_scancode(ev.key.keysym.scancode);
        // Keys missing from SCAN_TABLE are dropped.
        if (scan < 0) break;
        bool down = ev.type == SDL_KEYDOWN;
        double t = sdl_event_time(w, ev.key.timestamp);
        queue_event(w, key_code(scan), down, t);
        // A key press may also yield a character from typed_char_for_scan, queued as a press with
        // the key's time; releases never do.
        int c = down ? typed_char_for_scan(scan) : -1;
        if (c >= 0) queue_event(w, c, true, t);
        break;
    }
    case SDL_TEXTINPUT: {
        std::vector<int> chars;
        // Each character decoded from the UTF-8 text is queued as a press, all with one time.
        typed_chars_from_utf8(ev.text.text, chars);
        double t = sdl_event_time(w, ev.text.timestamp);
        for (int c : chars) queue_event(w, c, true, t);
        break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        bool down = ev.type == SDL_MOUSEBUTTONDOWN;
        double t = sdl_event_time(w, ev.button.timestamp);
        int code = mouse_button_code(ev.button.button);
        if (code != CODE_NONE) queue_event(w, code, down, t);
        int b = mouse_device_button(ev.button.button);
        // A button can send two events: the general mouse code and the Mouse device button. The
        // second is sent only while that device exists and the button is within its count.
        if (w->mouse_device >= 0 && b >= 0 && b < w->names.devices[w->mouse_device].buttons)
            queue_event(w, w->names.devices[w->mouse_device].base + b, down, t);
        break;
    }
    case SDL_MOUSEMOTION:
        // The cursor position is absolute. The Mouse device axes instead sum relative motion until
        // they are read.
        w->cursor_x = ev.motion.x;
        w->cursor_y = ev.motion.y;
        if (w->mouse_device >= 0) {
            add_motion(w->mouse_axes[0], ev.motion.xrel);
            add_motion(w->mouse_axes[1], ev.motion.yrel);
        }
        break;
    case SDL_MOUSEWHEEL:
        // Adds 120 per wheel notch, so two notches up add 240.
        if (w->mouse_device >= 0) add_motion(w->mouse_axes[2], static_cast<long long>(ev.wheel.y) * 120);
        break;
    case SDL_JOYDEVICEADDED:
        // The pads pass runs first, so a new controller takes a free pad number. The second call
        // then finds it linked and returns, or opens it as a stick if no pad number was given.
        attach(w, ev.jdevice.which, true);
        attach(w, ev.jdevice.which, false);
        break;
    case SDL_JOYDEVICEREMOVED:
        detach(w, ev.jdevice.which);
        break;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP: {
        DeviceLink* l = link_for(w, ev.jbutton.which);
        // Pad links get their buttons as controller events, so joystick button events are ignored
        // for them.
        if (l && !l->pad) device_button(w, *l, ev.jbutton.button, ev.type == SDL_JOYBUTTONDOWN, ev.jbutton.timestamp);
        break;
    }
    case SDL_JOYHATMOTION: {
        DeviceLink* l = link_for(w, ev.jhat.which);
        if (!l || l->pad) break;
        static constexpr Uint8 DIRECTIONS[4] = {SDL_HAT_UP, SDL_HAT_RIGHT, SDL_HAT_DOWN, SDL_HAT_LEFT};
        // Each of the hat's four directions is a button at hat_base + 4*hat + k, in the order up,
        // right, down, left. With hat_base 10, hat 1 pressed left is button 17. All four are sent,
        // and device_button queues only those that changed.
        for (int k = 0; k < 4; k++)
            device_button(w, *l, l->hat_base + 4 * ev.jhat.hat + k, (ev.jhat.value & DIRECTIONS[k]) != 0,
                          ev.jhat.timestamp);
        break;
    }
    case SDL_JOYAXISMOTION: {
        DeviceLink* l = link_for(w, ev.jaxis.which);
        if (l && !l->pad && ev.jaxis.axis < l->axes.size())
            l->axes[ev.jaxis.axis] = std::max<int>(ev.jaxis.value, -32767);
        break;
    }
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
        DeviceLink* l = link_for(w, ev.cbutton.which);
        if (l && l->pad)
            device_button(w, *l, pad_button_bit(ev.cbutton.button), ev.type == SDL_CONTROLLERBUTTONDOWN,
                          ev.cbutton.timestamp);
        break;
    }
    case SDL_CONTROLLERAXISMOTION: {
        DeviceLink* l = link_for(w, ev.caxis.which);
        // Only axes 0 to 5 are stored, after pad_axis_value flips and clamps them.
        if (l && l->pad && ev.caxis.axis < PAD_AXES) l->axes[ev.caxis.axis] = pad_axis_value(ev.caxis.axis, ev.caxis.value);
        break;
    }
    default: break;
    }
}

int scan_for_sdl_scancode(int sdl_scancode) {
    // Returns -1 for a scancode with no table entry, and translate drops that key.
    for (const ScanPair& p : SCAN_TABLE)
        if (p.sdl == sdl_scancode) return p.scan;
    return -1;
}

double sdl_event_time(ZumiWindow* w, Uint32 timestamp) {
    // The event's age on SDL's tick clock, taken from our clock's now. Ticks
    // are whole milliseconds, so two events a moment apart may come out in the
    // wrong order; SDL delivers them in order, and so never earlier than the
    // event before.
    Uint32 age = SDL_GetTicks() - timestamp;
    // The subtraction is on Uint32, so a timestamp later than the present tick wraps to a huge
    // age, which this resets to 0.
    if (age > 60000) age = 0;  // a time stamp from the future or a wrapped clock
    double t = zumi_time() - age * 0.001;
    // Clamped to the previous event's time so event times never go backwards.
    if (t < w->last_sdl_event_time) t = w->last_sdl_event_time;
    w->last_sdl_event_time = t;
    return t;
}

bool queue_event(ZumiWindow* w, int code, bool pressed, double time) {
    ZumiEvent e;
    e.code = code;
    e.pressed = pressed;
    e.time = time;
    // The event lock is held only for the push, and the result is whatever event_queue_push
    // reports.
    std::lock_guard<std::mutex> hold(w->event_lock);
    return event_queue_push(w->queue, e);
}

void translate_pending_events(ZumiWindow* w) {
    SDL_Event ev;
    // Takes pending events one at a time until none are left.
    while (SDL_PeepEvents(&ev, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
        // Window events take the size lock, which a frame holds from begin to
        // end; they never hold the device lock, so a frame may read axes.
        if (ev.type == SDL_WINDOWEVENT || ev.type == SDL_QUIT) {
            translate(w, ev);
        } else {
            // Every other event is handled under the device lock, so axis reads and name lookups
            // never see the link list while it is changing.
            std::lock_guard<std::recursive_mutex> hold(w->device_lock);
            translate(w, ev);
        }
    }
}

void devices_open(ZumiWindow* w) {
    set_system_key_names(sdl_key_name);
    // Each option defaults to on.
    w->use_dinput = zumi_option_flag("dinput", 1) != 0;
    w->sticks_only = zumi_option_flag("dinputsticksonly", 1) != 0;
    w->use_xinput = zumi_option_flag("xinput", 1) != 0;
    // If the subsystem fails to start, sticks is false and every joystick pass below is skipped,
    // but the Mouse and cursor devices are still made.
    bool sticks = SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) == 0;
    if (!sticks) zumi_log("Can't start joysticks: %s\n", SDL_GetError());
    if (!w->use_dinput) {
        zumi_log("SDL joysticks disabled\n");
    } else {
        zumi_log("SDL joystick roll call...\n");
        // The Mouse device, with 5 buttons and 3 axes, is added only with dinput on and
        // dinputsticksonly off.
        if (!w->sticks_only) {
            w->mouse_device = add_input_device(w->names, "Mouse", 5, 3, true);
            w->mouse_axes.assign(3, 0);
        }
        // Sticks are attached first. attach skips here any controller that can still become a pad.
        for (int i = 0; sticks && i < SDL_NumJoysticks(); i++) attach(w, i, false);
        zumi_log("End of SDL joystick roll call\n");
    }
    if (!w->use_xinput) {
        zumi_log("SDL game controllers disabled\n");
    } else {
        zumi_log("SDL game controller roll call...\n");
        for (int i = 0; sticks && i < SDL_NumJoysticks(); i++) attach(w, i, true);
        zumi_log("End of SDL game controller roll call\n");
    }
    // Controllers beyond the four pads become "dinput" devices.
    for (int i = 0; sticks && w->use_dinput && i < SDL_NumJoysticks(); i++) attach(w, i, false);
    // The cursor device has two axes, no buttons and offer_axes off.
    w->cursor_device = add_input_device(w->names, "cursor", 0, 2, false);
    w->names.devices[w->cursor_device].offer_axes = false;
    add_default_aliases(w->names);
    // One reference count per device known now; zumi_open_axis grows this list for devices added
    // later.
    w->device_refs.assign(w->names.devices.size(), 0);
}

void devices_close(ZumiWindow* w) {
    while (!w->links.empty()) detach(w, w->links.back().instance);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
}

// ---------------------------------------------------------------------------
int zumi_code_for_name(ZumiWindow* w, const char* name) {
    // A null window or name gives CODE_NONE.
    if (!w || !name) return CODE_NONE;
    std::lock_guard<std::recursive_mutex> hold(w->device_lock);
    return code_for_name(w->names, name);
}

std::string zumi_name_for_code(ZumiWindow* w, int code) {
    if (!w) return "";
    std::lock_guard<std::recursive_mutex> hold(w->device_lock);
    return name_for_code(w->names, code);
}

int zumi_open_axis(ZumiWindow* w, const char* name) {
    if (!w || !name) return -1;
    std::lock_guard<std::recursive_mutex> hold(w->device_lock);
    int device = -1, axis = -1;
    if (!parse_axis_name(w->names, name, &device, &axis)) return -1;
    // Devices plugged in after devices_open lengthen the device list, so the count array catches
    // up here.
    if (w->device_refs.size() < w->names.devices.size()) w->device_refs.resize(w->names.devices.size(), 0);
    w->device_refs[static_cast<size_t>(device)]++;
    // Reuses the first closed handle, so with handles open, closed, open the result is 1.
    // Otherwise a new handle is appended.
    for (size_t i = 0; i < w->handles.size(); i++) {
        if (!w->handles[i].open) {
            w->handles[i] = {device, axis, true};
            return static_cast<int>(i);
        }
    }
    w->handles.push_back({device, axis, true});
    return static_cast<int>(w->handles.size()) - 1;
}

int zumi_read_axis(ZumiWindow* w, int handle) {
    if (!w) return 0;
    std::lock_guard<std::recursive_mutex> hold(w->device_lock);
    // A bad or freed handle reads 0.
    if (handle < 0 || handle >= static_cast<int>(w->handles.size()) || !w->handles[handle].open) return 0;
    const AxisHandle& h = w->handles[static_cast<size_t>(handle)];
    // The cursor device returns the absolute position: x for axis 0 and y for any other axis.
    if (h.device == w->cursor_device) return h.axis == 0 ? w->cursor_x : w->cursor_y;
    // Mouse axes hold summed motion, and reading one clears it, so two handles on one axis split
    // the motion between them.
    if (h.device == w->mouse_device) {
        int v = w->mouse_axes[static_cast<size_t>(h.axis)];
        w->mouse_axes[static_cast<size_t>(h.axis)] = 0;  // motion since the previous read
        return v;
    }
    for (const DeviceLink& l : w->links)
        if (l.device == h.device && h.axis < static_cast<int>(l.axes.size())) return l.axes[static_cast<size_t>(h.axis)];
    return 0;  // unplugged: centred
}

void zumi_free_axis(ZumiWindow* w, int handle) {
    if (!w) return;
    std::lock_guard<std::recursive_mutex> hold(w->device_lock);
    if (handle < 0 || handle >= static_cast<int>(w->handles.size()) || !w->handles[handle].open) return;
    AxisHandle& h = w->handles[static_cast<size_t>(handle)];
    // The count never goes below zero, and the freed handle slot is then open for zumi_open_axis
    // to reuse.
    if (h.device < static_cast<int>(w->device_refs.size()) && w->device_refs[static_cast<size_t>(h.device)] > 0)
        w->device_refs[static_cast<size_t>(h.device)]--;
    h.open = false;
}

std::vector<std::string> zumi_axis_names(ZumiWindow* w) {
    if (!w) return {};
    std::lock_guard<std::recursive_mutex> hold(w->device_lock);
    return axis_names(w->names);
}

InputNames zumi_input_names(ZumiWindow* w) {
    if (!w) return {};
    std::lock_guard<std::recursive_mutex> hold(w->device_lock);
    // Returns a copy of the names, taken under the device lock so it is consistent with itself.
    return w->names;
}
