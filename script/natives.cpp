// The natives of `qz`. Each one reads its arguments into fixed buffers (a
// getter or a string conversion may run script code, even a nested native),
// then acts on the host between begin_act and end_act with no interpreter
// call, then pushes or writes its results. Interpreter errors unwind by
// longjmp, so no object with a destructor lives across an interpreter call.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

#include "net/protocol.h"
#include "script/script_local.h"

namespace {

// Tic counts from the host become seconds through this factor, e.g. tic 384 is 3.0 seconds;
// get_seconds_per_tic hands the same value to scripts.
constexpr double SECONDS_PER_TIC = 1.0 / 128;

// ---- arguments

// Numbers: primitives convert as in JavaScript; objects (and anything else
// whose conversion would run script code) are NaN.
double number_at(duk_context* d, duk_idx_t i) {
    // Numbers are read as they are, with no conversion, so no script code can run here.
    if (duk_is_number(d, i)) return duk_get_number(d, i);
    // These types convert without calling script code: "12" gives 12, true gives 1, null gives 0,
    // and undefined or a non-numeric string gives NaN.
    if (duk_check_type_mask(d, i, DUK_TYPE_MASK_UNDEFINED | DUK_TYPE_MASK_NULL | DUK_TYPE_MASK_BOOLEAN |
                                      DUK_TYPE_MASK_STRING))
        return duk_to_number(d, i);
    // Objects, buffers and the like give NaN instead of running their valueOf, so every failure
    // check downstream sees NaN as bad input.
    return NAN;
}

// Indices are int32; NaN or anything outside int32 is −2147483648 (never a
// float-to-int conversion out of range).
int32_t to_index(double v) {
    // Written as a negated range test so that NaN also fails, since every comparison with NaN is
    // false. The bounds lie one outside int32, so truncation toward zero always fits: 2147483647.9
    // gives 2147483647, −0.5 gives 0, 3.7 gives 3.
    if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
    return int32_t(v);
}
// A missing or non-numeric argument gives INT32_MIN, which every range check below rejects like
// any other negative index.
int32_t index_at(duk_context* d, duk_idx_t i) { return to_index(number_at(d, i)); }

// A finite number that fits a float.
bool to_float(double v, float& out) {
    // Rejects NaN, both infinities and doubles beyond float range (1e39 fails), so float(v) never
    // becomes infinite.
    if (!std::isfinite(v) || std::fabs(v) > FLT_MAX) return false;
    out = float(v);
    return true;
}
bool float_at(duk_context* d, duk_idx_t i, float& out) { return to_float(number_at(d, i), out); }

// Converts arguments first..first+n−1 into out[0..n−1] and is true only if all of them are finite
// floats.
bool floats_at(duk_context* d, duk_idx_t first, float* out, int n) {
    bool ok = true;
    // float_at comes before && so each argument is still converted after an earlier one has
    // failed; a short-circuit would skip the rest.
    for (int k = 0; k < n; k++) ok = float_at(d, first + k, out[k]) && ok;
    return ok;
}

// The first n elements of an array argument, each a finite float.
bool array_at(duk_context* d, duk_idx_t i, float* out, int n) {
    // A non-object fails before any property read. A missing element reads as undefined, which
    // becomes NaN and fails.
    if (!duk_is_object(d, i)) return false;
    bool ok = true;
    for (int k = 0; k < n; k++) {
        // Each read pushes one value and the duk_pop below removes it, so the stack depth is the
        // same after the loop.
        duk_get_prop_index(d, i, duk_uarridx_t(k));
        ok = float_at(d, -1, out[k]) && ok;
        duk_pop(d);
    }
    return ok;
}

// i must be an absolute, non-negative index: each push moves relative indices by one.
// duk_put_prop_index pops the pushed number, so the stack stays balanced.
void write_array(duk_context* d, duk_idx_t i, const float* v, int n) {
    for (int k = 0; k < n; k++) {
        duk_push_number(d, v[k]);
        duk_put_prop_index(d, i, duk_uarridx_t(k));
    }
}

using Name = char[SCRIPT_NAME_BYTES + 1];

// A name: a string of at most 1023 bytes with no NUL.
bool name_at(duk_context* d, duk_idx_t i, Name out) {
    // out is "" on every failure path.
    out[0] = 0;
    // Only true strings are accepted, with no conversion, so no script code runs.
    if (!duk_is_string(d, i)) return false;
    duk_size_t n = 0;
    const char* s = duk_get_lstring(d, i, &n);
    // An embedded NUL is refused because out is later used as a C string and would silently end
    // early ("a\0b" fails). A length of exactly SCRIPT_NAME_BYTES still fits, with the terminator
    // in the extra byte.
    if (!s || n > SCRIPT_NAME_BYTES || std::memchr(s, 0, n)) return false;
    std::memcpy(out, s, n);
    out[n] = 0;
    return true;
}

// Valid slots are 0..SCRIPT_MAX_SLOTS−1; INT32_MIN from a bad argument falls outside.
bool is_slot(int32_t s) { return s >= 0 && s < SCRIPT_MAX_SLOTS; }

// Pushes any double, fractions included (the seconds natives use it too), and returns 1 so the
// interpreter takes that one stack value as the result; bools arrive as 0 or 1.
duk_ret_t push_int(duk_context* d, double v) {
    duk_push_number(d, v);
    return 1;
}

// ---- the act step

const ScriptHost& host() { return current_script().host; }

// Runs f with the watchdog holding its jump; a host exception is a failure.
template <class T, class F>
T act(T failure, F f) {
    // The critical flag makes a watchdog tick past the deadline return without jumping, so the
    // host is never left mid-call; the first tick after end_act does the jump.
    begin_act();
    T r = failure;
    // Any exception from f yields the failure value, and end_act below still runs, so the critical
    // flag is always cleared.
    try {
        r = f();
    } catch (...) {
        r = failure;
    }
    end_act();
    return r;
}

// The slot range and the callback's presence are checked before the host is asked.
bool bike(int32_t slot) {
    return is_slot(slot) && host().has_bike && host().has_bike(slot);
}

// ---- console and connection

bool flood_allows(FloodLimit& f, double now, const char* what) {
    // A token bucket refilled by elapsed time and capped at SCRIPT_MESSAGE_BURST: 0.5 s after the
    // last call at four per second adds 2 tokens. A negative last means no earlier call, so
    // nothing is refilled then.
    if (f.last >= 0) f.tokens = std::min<double>(SCRIPT_MESSAGE_BURST, f.tokens + (now - f.last) * SCRIPT_MESSAGES_PER_SECOND);
    f.last = now;
    // Each refusal is only counted here; nothing is printed for it.
    if (f.tokens < 1) {
        f.refused++;
        return false;
    }
    f.tokens -= 1;
    // The next allowed item first reports the dropped ones on one line, e.g. "(3 script messages
    // not shown)", then resets the count.
    if (f.refused) {
        con_printf("(%d script %s not shown)", f.refused, what);
        f.refused = 0;
    }
    return true;
}

// Without a host clock the flood limits run on monotonic seconds.
double clock_now(const ScriptHost& h) { return h.clock ? h.clock() : monotonic_seconds(); }

duk_ret_t n_message(duk_context* d) {
    // A fixed buffer: the message survives in it after the interpreter's string is gone, and no
    // destructor lives across an interpreter call.
    char text[SCRIPT_MESSAGE_BYTES + 1];
    duk_size_t n = 0;
    // This conversion may run the argument's toString, so it happens before act, outside the
    // critical section.
    const char* s = duk_safe_to_lstring(d, 0, &n);
    // Longer texts are cut to SCRIPT_MESSAGE_BYTES; text gets no terminator, and n carries the
    // length to clean_text.
    n = std::min<duk_size_t>(n, SCRIPT_MESSAGE_BYTES);
    std::memcpy(text, s, n);
    act(0, [&] {
        ScriptContext& c = current_script();
        // A refused message is dropped silently, apart from the later count line.
        if (!flood_allows(c.messages, clock_now(c.host), "messages")) return 0;
        std::string clean = clean_text(reinterpret_cast<const uint8_t*>(text), int(n), SCRIPT_MESSAGE_BYTES);
        if (c.host.message)
            c.host.message(clean.c_str());
        else
            con_print(clean.c_str());
        return 0;
    });
    // Returning 0 gives the script undefined.
    return 0;
}

duk_ret_t n_broadcast(duk_context* d) {
    char text[SCRIPT_BROADCAST_BYTES + 1];
    duk_size_t n = 0;
    const char* s = duk_safe_to_lstring(d, 0, &n);
    n = std::min<duk_size_t>(n, SCRIPT_BROADCAST_BYTES);
    std::memcpy(text, s, n);
    act(0, [&] {
        ScriptContext& c = current_script();
        // Without nofrills, a connection or a send callback nothing is sent, and these checks come
        // before flood_allows so an unsent broadcast uses no token.
        if (!c.nofrills || !c.host.connected || !c.host.connected() || !c.host.send_script_message) return 0;
        if (!flood_allows(c.broadcasts, clock_now(c.host), "broadcasts")) return 0;
        std::string clean = clean_text(reinterpret_cast<const uint8_t*>(text), int(n), SCRIPT_BROADCAST_BYTES);
        c.host.send_script_message(clean.c_str());
        return 0;
    });
    return 0;
}

// ---- textures

// A file name a script hands over: checked against the script file rules.
bool file_name_at(duk_context* d, duk_idx_t i, Name out) {
    // The plain name checks run first; only a valid name reaches the file rules, inside an act
    // step.
    if (!name_at(d, i, out)) return false;
    return act(false, [&] { return script_file_allowed(out, current_script().track_folder); });
}

duk_ret_t n_read_texture(duk_context* d) {
    Name name;
    // A refused name gives 0 without involving the host.
    if (!file_name_at(d, 0, name)) return push_int(d, 0);
    return push_int(d, act(0, [&] { return host().read_texture ? host().read_texture(name) : 0; }));
}

duk_ret_t n_begin_custom_frame(duk_context* d) {
    // The texture index goes to the host unchecked; a bad argument arrives as INT32_MIN.
    int32_t t = index_at(d, 0);
    return push_int(d, act(false, [&] { return host().begin_custom_frame && host().begin_custom_frame(t); }));
}

duk_ret_t n_end_custom_frame(duk_context* d) {
    int32_t t = index_at(d, 0);
    return push_int(d, act(false, [&] { return host().end_custom_frame && host().end_custom_frame(t); }));
}

duk_ret_t n_paste_custom_frame(duk_context* d) {
    // Arguments 2..7 form the six-float rectangle, which is why the table declares 8 arguments.
    int32_t t = index_at(d, 0), frame = index_at(d, 1);
    float rect[6];
    if (!floats_at(d, 2, rect, 6)) return push_int(d, 0);
    return push_int(d, act(false, [&] {
        if (!host().paste_custom_frame || !host().texture_frames) return false;
        int frames = host().texture_frames(t);
        // The frame is checked against the host's count for that texture, so a count of 0 or less
        // rejects every frame.
        if (frame < 0 || frame >= frames) return false;
        return host().paste_custom_frame(t, frame, rect);
    }));
}

// ---- running order and timing

template <class G>
int int_of(const G& g, int failure) {
    // A missing getter gives the failure value, as does a host exception.
    return act(failure, [&] { return g ? g() : failure; });
}

duk_ret_t n_max_slots(duk_context* d) { return push_int(d, SCRIPT_MAX_SLOTS); }
duk_ret_t n_running_count(duk_context* d) { return push_int(d, int_of(host().running_count, 0)); }

// An entry of the running order: 0..count−1, else the failure value.
template <class G>
duk_ret_t order_entry(duk_context* d, const G& g, int failure) {
    // A bad argument becomes INT32_MIN and fails the range check below.
    int32_t i = index_at(d, 0);
    return push_int(d, act(failure, [&] {
        // The count is read in the same act step as the entry, so the bound and the lookup see the
        // same running order.
        int count = host().running_count ? host().running_count() : 0;
        // With a count of 5, indices 0..4 reach the getter and 5 gives the failure value.
        if (i < 0 || i >= count || !g) return failure;
        // Whatever the getter returns is converted to int before it is pushed.
        return int(g(i));
    }));
}
duk_ret_t n_order_slot(duk_context* d) { return order_entry(d, host().running_order_slot, -1); }
duk_ret_t n_order_position(duk_context* d) { return order_entry(d, host().running_order_position, -1); }
duk_ret_t n_order_time(duk_context* d) { return order_entry(d, host().running_order_time, -1); }

duk_ret_t n_rider_down(duk_context* d) {
    int32_t s = index_at(d, 0);
    return push_int(d, act(false, [&] { return bike(s) && host().rider_down && host().rider_down(s); }));
}

duk_ret_t n_seconds_per_tic(duk_context* d) { return push_int(d, SECONDS_PER_TIC); }
duk_ret_t n_first_lap_length(duk_context* d) { return push_int(d, int_of(host().first_lap_length, 0)); }
duk_ret_t n_normal_lap_length(duk_context* d) { return push_int(d, int_of(host().normal_lap_length, 0)); }

duk_ret_t n_timing_position(duk_context* d) {
    int32_t s = index_at(d, 0);
    // The conditional binds looser than &&, so the getter runs only when both the bike and the
    // callback exist; otherwise −1.
    return push_int(d, act(-1, [&] { return bike(s) && host().timing_position ? host().timing_position(s) : -1; }));
}

duk_ret_t n_timing(duk_context* d) {
    int32_t s = index_at(d, 0), p = index_at(d, 1);
    return push_int(d, act(-1.0, [&] {
        if (!bike(s)) return -1.0;
        // A negative position never reaches the host. A tic of 384 comes back as 3.0 seconds.
        int tic = host().timing_tic && p >= 0 ? host().timing_tic(s, p) : -1;
        return double(tic < 0 ? -1 : tic) * SECONDS_PER_TIC;
    }));
}

// The gate of timing position p: entry k − 1 of the list, k folded into the
// first lap and one normal lap. Positions below 1, a normal lap of no
// positions, or an entry past the list give −1 (computed in 64 bits).
int gate_of_position(int32_t p, int first, int normal, int size, const std::function<int(int)>& entry) {
    // Worked case with first 3 and normal 3: p 1 gives entry 0, p 4 gives k 4 and entry 3, and p 7
    // folds to k 3 + 4 % 3 = 4, entry 3 again.
    if (p < 1) return -1;
    int64_t k = p;
    if (k >= first) {
        if (normal <= 0) return -1;
        // The 64-bit k keeps first + remainder in range even for p near INT32_MAX.
        k = int64_t(first) + (k - first) % normal;
    }
    if (k - 1 < 0 || k - 1 >= size || !entry) return -1;
    int e = entry(int(k - 1));
    // An entry above 99999 has 100000 taken off, e.g. 100007 gives 7.
    return e > 99999 ? e - 100000 : e;
}

duk_ret_t n_gate_from_position(duk_context* d) {
    int32_t p = index_at(d, 0);
    return push_int(d, act(-1, [&] {
        const ScriptHost& h = host();
        // Missing getters count as 0: a normal lap of 0 gives −1 from the lap fold onward, and a
        // list size of 0 gives −1 for every position.
        return gate_of_position(p, h.first_lap_length ? h.first_lap_length() : 0,
                                h.normal_lap_length ? h.normal_lap_length() : 0,
                                h.timing_list_size ? h.timing_list_size() : 0, h.timing_list_entry);
    }));
}

// Texts of a slot: copied into a fixed buffer inside the act step.
duk_ret_t slot_text(duk_context* d, const std::function<std::string(int)>& g, bool needs_bike) {
    // A bad argument gives INT32_MIN, which is_slot rejects.
    int32_t s = index_at(d, 0);
    char text[256];
    act(0, [&] {
        // Cleared inside the lambda so every failure, an exception included, pushes "".
        text[0] = 0;
        // The rider name needs only a valid slot; the number and model also need a bike in it.
        if (!is_slot(s) || !g || (needs_bike && !bike(s))) return 0;
        // The host's string is copied, cut to 255 bytes, and destroyed before the act step ends,
        // so no std::string survives into interpreter calls.
        std::snprintf(text, sizeof text, "%s", g(s).c_str());
        return 0;
    });
    duk_push_string(d, text);
    return 1;
}
duk_ret_t n_rider_number(duk_context* d) { return slot_text(d, host().rider_number, true); }
duk_ret_t n_rider_name(duk_context* d) { return slot_text(d, host().rider_name, false); }
duk_ret_t n_bike_model(duk_context* d) { return slot_text(d, host().bike_model, true); }

duk_ret_t n_elevation(duk_context* d) {
    float x, z;
    // Coordinates that are not finite floats give 0 without asking the host.
    if (!float_at(d, 0, x) || !float_at(d, 1, z)) return push_int(d, 0);
    return push_int(d, act(0.0f, [&] { return host().elevation ? host().elevation(x, z) : 0.0f; }));
}

duk_ret_t n_tile_number(duk_context* d) {
    float x, z;
    // A bad coordinate gives −1, the same value as a host answer of no tile.
    if (!float_at(d, 0, x) || !float_at(d, 1, z)) return push_int(d, -1);
    return push_int(d, act(-1, [&] { return host().tile_number ? host().tile_number(x, z) : -1; }));
}

// get_position_ / get_velocity_: [0,0,0] and 0 without a bike.
duk_ret_t slot_vector(duk_context* d, bool velocity) {
    int32_t s = index_at(d, 0);
    // Argument 1 is the output array; anything else returns 0 and writes nothing.
    if (!duk_is_object(d, 1)) return push_int(d, 0);
    float v[3] = {0, 0, 0};
    // The host is asked inside act; writing the array waits until after, because writing into the
    // array is an interpreter call.
    bool ok = act(false, [&] {
        Vec3 out;
        const auto& g = velocity ? host().bike_velocity : host().bike_position;
        if (!bike(s) || !g || !g(s, out)) return false;
        v[0] = out.x, v[1] = out.y, v[2] = out.z;
        return true;
    });
    // On any failure the array still receives [0,0,0], and the result is 0; success returns 1.
    if (!ok) v[0] = v[1] = v[2] = 0;
    write_array(d, 1, v, 3);
    return push_int(d, ok);
}
duk_ret_t n_position(duk_context* d) { return slot_vector(d, false); }
duk_ret_t n_velocity(duk_context* d) { return slot_vector(d, true); }

duk_ret_t n_finish_laps(duk_context* d) { return push_int(d, int_of(host().finish_laps, 0)); }
duk_ret_t n_finish_time(duk_context* d) {
    return push_int(d, act(0.0, [&] { return host().finish_time ? host().finish_time() : 0.0; }));
}
duk_ret_t n_gate_drop_time(duk_context* d) {
    return push_int(d, act(-1.0, [&] { return host().gate_drop_time ? host().gate_drop_time() : -1.0; }));
}
duk_ret_t n_player_slot(duk_context* d) { return push_int(d, int_of(host().player_slot, -1)); }

// ---- contacts

ScriptContact contact_of(int32_t s, bool rear, bool& touching) {
    // c stays as constructed unless the host fills it; callers use it only when touching is true.
    ScriptContact c;
    touching = act(false, [&] { return bike(s) && host().contact && host().contact(s, rear, c); });
    return c;
}

template <bool REAR>
duk_ret_t n_contact_depth(duk_context* d) {
    bool touching = false;
    ScriptContact c = contact_of(index_at(d, 0), REAR, touching);
    // Without a contact the depth is 0.
    return push_int(d, touching ? c.depth : 0);
}

template <bool REAR, int WHAT>
duk_ret_t n_contact_vector(duk_context* d) {
    int32_t s = index_at(d, 0);
    // Unlike get_position_, a missing contact leaves the array untouched and returns 0.
    if (!duk_is_object(d, 1)) return push_int(d, 0);
    bool touching = false;
    ScriptContact c = contact_of(s, REAR, touching);
    if (!touching) return push_int(d, 0);
    // WHAT picks the field: 0 position, 1 slip, 2 velocity, matching the table entries.
    Vec3 v = WHAT == 0 ? c.position : WHAT == 1 ? c.slip : c.velocity;
    float out[3] = {v.x, v.y, v.z};
    write_array(d, 1, out, 3);
    return push_int(d, 1);
}

duk_ret_t n_camera(duk_context* d) {
    // Both output arrays must be objects; after that the result is always 1, with or without a
    // host camera.
    if (!duk_is_object(d, 0) || !duk_is_object(d, 1)) return push_int(d, 0);
    float pos[3] = {0, 0, 0}, axes[9] = {};
    act(0, [&] {
        Vec3 p;
        // Without the callback p stays as Vec3 constructs it and axes stays all zeros.
        if (host().camera) host().camera(p, axes);
        pos[0] = p.x, pos[1] = p.y, pos[2] = p.z;
        return 0;
    });
    write_array(d, 0, pos, 3);
    write_array(d, 1, axes, 9);
    return push_int(d, 1);
}

// ---- statues and billboards

// Model and texture names of objects: "" or a name with no "..", no leading
// "/"; "@" names also keep to the script file rules.
bool object_name_at(duk_context* d, duk_idx_t i, Name out) {
    if (!name_at(d, i, out)) return false;
    // Empty and '#' names skip the file rules entirely.
    if (!out[0] || out[0] == '#') return true;  // none, or a colour "#rrggbb#"
    // A name without '@' is checked as if prefixed, so "tree.png" is checked as "@tree.png"; the
    // temporary string lives only inside the act step.
    return act(false, [&] { return script_file_allowed(out[0] == '@' ? out : (std::string("@") + out).c_str(),
                                                       current_script().track_folder); });
}

duk_ret_t n_find_statue(duk_context* d) {
    Name model, texture;
    if (!name_at(d, 0, model) || !name_at(d, 1, texture)) return push_int(d, -1);
    int32_t start = index_at(d, 2);
    // A bad start index gives −1; a negative one is raised to 0 below.
    if (start == INT32_MIN) return push_int(d, -1);
    return push_int(d, act(-1, [&] {
        return host().find_statue ? host().find_statue(model, texture, std::max(start, 0)) : -1;
    }));
}

duk_ret_t n_add_statue(duk_context* d) {
    float v[4];
    Name model, texture;
    // All six arguments are converted even after a failure, so no argument is left unread.
    bool ok = floats_at(d, 0, v, 4);
    ok = object_name_at(d, 4, model) && ok;
    ok = object_name_at(d, 5, texture) && ok;
    return push_int(d, act(-1, [&] {
        ScriptContext& c = current_script();
        // Objects can be added only while the script is loading, and at most
        // SCRIPT_MAX_ADDED_OBJECTS of them; ok is checked inside act, so a refused call still
        // costs one act step.
        if (!ok || !c.loading || c.added_statues >= SCRIPT_MAX_ADDED_OBJECTS || !c.host.add_statue) return -1;
        int n = c.host.add_statue({v[0], v[1], v[2]}, v[3], model, texture);
        // Only a successful add, a non-negative result, counts toward the limit.
        if (n >= 0) c.added_statues++;
        return n;
    }));
}

duk_ret_t n_find_billboard(duk_context* d) {
    Name texture;
    if (!name_at(d, 0, texture)) return push_int(d, -1);
    int32_t start = index_at(d, 1);
    // A bad start index gives −1, as in find_statue.
    if (start == INT32_MIN) return push_int(d, -1);
    return push_int(d, act(-1, [&] { return host().find_billboard ? host().find_billboard(texture, std::max(start, 0)) : -1; }));
}

duk_ret_t n_add_billboard(duk_context* d) {
    float v[5];
    Name texture;
    bool ok = floats_at(d, 0, v, 5);
    ok = object_name_at(d, 5, texture) && ok;
    return push_int(d, act(-1, [&] {
        ScriptContext& c = current_script();
        // Same loading state and limit as statues, with a separate counter.
        if (!ok || !c.loading || c.added_billboards >= SCRIPT_MAX_ADDED_OBJECTS || !c.host.add_billboard) return -1;
        int n = c.host.add_billboard({v[0], v[1], v[2]}, v[3], v[4], texture);
        if (n >= 0) c.added_billboards++;
        return n;
    }));
}

// A pose for a statue: bone count 1..32 and equal to the statue's once set.
bool pose(int32_t statue, int bones, const float* rest, const float* centers, const float* rotations) {
    const ScriptHost& h = host();
    // The bone count is checked here too, since pose_statue_from_sequence calls this with a
    // sequence's own count.
    if (statue < 0 || bones < 1 || bones > SCRIPT_MAX_BONES || !h.statue_bones || !h.pose_statue) return false;
    int has = h.statue_bones(statue);
    // A current count of 0 accepts any count; otherwise the counts must match, and a negative
    // answer fails.
    if (has < 0 || (has != 0 && has != bones)) return false;
    return h.pose_statue(statue, bones, rest, centers, rotations);
}

duk_ret_t n_pose_statue(duk_context* d) {
    int32_t statue = index_at(d, 0), bones = index_at(d, 1);
    // Checked before the reads so 3·bones and 9·bones stay inside the fixed buffers; with 2 bones
    // the arrays supply 6, 6 and 18 elements.
    if (bones < 1 || bones > SCRIPT_MAX_BONES) return push_int(d, 0);
    float rest[3 * SCRIPT_MAX_BONES], centers[3 * SCRIPT_MAX_BONES], rotations[9 * SCRIPT_MAX_BONES];
    bool ok = array_at(d, 2, rest, 3 * bones);
    ok = array_at(d, 3, centers, 3 * bones) && ok;
    ok = array_at(d, 4, rotations, 9 * bones) && ok;
    if (!ok) return push_int(d, 0);
    return push_int(d, act(false, [&] { return pose(statue, bones, rest, centers, rotations); }));
}

duk_ret_t n_create_pose_sequence(duk_context* d) {
    int32_t frames = index_at(d, 0), bones = index_at(d, 1);
    return push_int(d, act(-1, [&] {
        ScriptContext& c = current_script();
        if (frames < 1 || bones < 1 || bones > SCRIPT_MAX_BONES) return -1;
        if (int(c.sequences.size()) >= SCRIPT_MAX_POSE_SEQUENCES) return -1;
        // Each bone has 3 rest floats plus 12 per frame (3 centre, 9 rotation); with 10 frames and
        // 2 bones that is 6 + 240 = 246 floats, 984 bytes with 4-byte floats. 64-bit math keeps
        // frames up to INT32_MAX from overflowing.
        uint64_t floats = uint64_t(bones) * 3 + uint64_t(frames) * uint64_t(bones) * 12;
        uint64_t bytes = floats * sizeof(float);
        // Written as a subtraction so nothing overflows; sequence_bytes never exceeds the cap
        // because it grows only after this check passes.
        if (bytes > SCRIPT_POSE_BYTES_CAP - c.sequence_bytes) return -1;
        PoseSequence p;
        p.frames = frames;
        p.bones = bones;
        p.rest.assign(size_t(bones) * 3, 0.0f);
        p.centers.assign(size_t(frames) * bones * 3, 0.0f);
        p.rotations.assign(size_t(frames) * bones * 9, 0.0f);
        // Elements 0, 4 and 8 of each nine-float block are set to 1: an identity rotation for
        // every bone of every frame.
        for (size_t k = 0; k < size_t(frames) * bones; k++)
            p.rotations[k * 9] = p.rotations[k * 9 + 4] = p.rotations[k * 9 + 8] = 1;
        c.sequences.push_back(std::move(p));
        c.sequence_bytes += size_t(bytes);
        // The result is the new sequence's index, the value the other sequence natives take.
        return int(c.sequences.size()) - 1;
    }));
}

PoseSequence* sequence(int32_t n) {
    ScriptContext& c = current_script();
    // Indices outside the sequences, INT32_MIN included, give nullptr.
    return n >= 0 && n < int(c.sequences.size()) ? &c.sequences[size_t(n)] : nullptr;
}

duk_ret_t n_set_sequence_rest(duk_context* d) {
    int32_t n = index_at(d, 0), bone = index_at(d, 1);
    float center[3];
    if (!array_at(d, 2, center, 3)) return push_int(d, 0);
    return push_int(d, act(false, [&] {
        PoseSequence* p = sequence(n);
        if (!p || bone < 0 || bone >= p->bones) return false;
        std::memcpy(&p->rest[size_t(bone) * 3], center, sizeof center);
        return true;
    }));
}

duk_ret_t n_set_sequence_frame(duk_context* d) {
    int32_t n = index_at(d, 0), frame = index_at(d, 1), bone = index_at(d, 2);
    float center[3], rotation[9];
    bool ok = array_at(d, 3, center, 3);
    ok = array_at(d, 4, rotation, 9) && ok;
    if (!ok) return push_int(d, 0);
    return push_int(d, act(false, [&] {
        PoseSequence* p = sequence(n);
        if (!p || frame < 0 || frame >= p->frames || bone < 0 || bone >= p->bones) return false;
        // Frame-major layout: with 4 bones, frame 2 bone 1 gives k 9, centres 27..29 and rotations
        // 81..89.
        size_t k = size_t(frame) * p->bones + bone;
        std::memcpy(&p->centers[k * 3], center, sizeof center);
        std::memcpy(&p->rotations[k * 9], rotation, sizeof rotation);
        return true;
    }));
}

// Frame f of a sequence: frames floor(f) and floor(f)+1 blended linearly;
// at or below 0 the first, at or above F−1 the last.
void blend(const PoseSequence& p, double f, float* centers, float* rotations) {
    // Case f 2.25 with 5 frames: a 2, b 3, t 0.25, so each value is 0.75 of frame 2 plus 0.25 of
    // frame 3.
    int a = 0, b = 0;
    float t = 0;
    // A single-frame sequence always takes this branch, so b never passes the last frame.
    if (f >= p.frames - 1) {
        a = b = p.frames - 1;
    } else if (f > 0) {
        a = int(std::floor(f));
        b = a + 1;
        t = float(f - a);
    }
    size_t n = size_t(p.bones);
    for (size_t k = 0; k < n * 3; k++)
        centers[k] = p.centers[a * n * 3 + k] * (1 - t) + p.centers[b * n * 3 + k] * t;
    // Rotations are blended element by element, like the centres.
    for (size_t k = 0; k < n * 9; k++)
        rotations[k] = p.rotations[a * n * 9 + k] * (1 - t) + p.rotations[b * n * 9 + k] * t;
}

duk_ret_t n_pose_from_sequence(duk_context* d) {
    int32_t statue = index_at(d, 0), n = index_at(d, 1);
    double f = number_at(d, 2);
    // Objects and strings that do not convert give NaN and are refused here, before the act step.
    if (!std::isfinite(f)) return push_int(d, 0);
    return push_int(d, act(false, [&] {
        PoseSequence* p = sequence(n);
        if (!p) return false;
        // Sized for the most bones, which create_pose_sequence enforces for every sequence.
        float centers[3 * SCRIPT_MAX_BONES], rotations[9 * SCRIPT_MAX_BONES];
        blend(*p, f, centers, rotations);
        // The rest pose comes from the sequence, and pose checks its bone count against the
        // statue's.
        return pose(statue, p->bones, p->rest.data(), centers, rotations);
    }));
}

duk_ret_t n_move_statue(duk_context* d) {
    int32_t statue = index_at(d, 0);
    float v[4];
    // Arguments 1..4 supply three coordinates and a fourth float; a negative statue index gives 0.
    if (!floats_at(d, 1, v, 4) || statue < 0) return push_int(d, 0);
    return push_int(d, act(false, [&] { return host().move_statue && host().move_statue(statue, {v[0], v[1], v[2]}, v[3]); }));
}

duk_ret_t n_move_statue_absolute(duk_context* d) {
    int32_t statue = index_at(d, 0);
    float v[3], rotation[9];
    bool ok = floats_at(d, 1, v, 3);
    // Three coordinates at 1..3 and a nine-element array at argument 4.
    ok = array_at(d, 4, rotation, 9) && ok;
    if (!ok || statue < 0) return push_int(d, 0);
    return push_int(d, act(false, [&] {
        return host().move_statue_absolute && host().move_statue_absolute(statue, {v[0], v[1], v[2]}, rotation);
    }));
}

// One body serves both table entries; ABSOLUTE is passed to the host as it is.
template <bool ABSOLUTE>
duk_ret_t n_move_billboard(duk_context* d) {
    int32_t b = index_at(d, 0);
    float v[3];
    if (!floats_at(d, 1, v, 3) || b < 0) return push_int(d, 0);
    return push_int(d, act(false, [&] { return host().move_billboard && host().move_billboard(b, {v[0], v[1], v[2]}, ABSOLUTE); }));
}

duk_ret_t n_size_billboard(duk_context* d) {
    int32_t b = index_at(d, 0);
    float size;
    if (!float_at(d, 1, size) || b < 0) return push_int(d, 0);
    return push_int(d, act(false, [&] { return host().size_billboard && host().size_billboard(b, size); }));
}

duk_ret_t n_color_billboard(duk_context* d) {
    int32_t b = index_at(d, 0);
    float c[4];
    if (!floats_at(d, 1, c, 4) || b < 0) return push_int(d, 0);
    // Each component is clamped to 0..1, so 1.5 becomes 1 and −0.2 becomes 0.
    for (float& v : c) v = std::clamp(v, 0.0f, 1.0f);
    return push_int(d, act(false, [&] { return host().color_billboard && host().color_billboard(b, c[0], c[1], c[2], c[3]); }));
}

// ---- sounds

duk_ret_t n_add_sound(duk_context* d) {
    Name name;
    // A refused name gives 0 without asking the host.
    if (!file_name_at(d, 0, name)) return push_int(d, 0);
    return push_int(d, act(0, [&] { return host().add_sound ? host().add_sound(name) : 0; }));
}

// WHICH 0 starts and 1 stops; a missing callback gives 0.
template <int WHICH>
duk_ret_t n_sound_index(duk_context* d) {
    int32_t i = index_at(d, 0);
    return push_int(d, act(0, [&] {
        const auto& g = WHICH == 0 ? host().start_sound : host().stop_sound;
        return g ? g(i) : 0;
    }));
}

duk_ret_t n_sound_loop(duk_context* d) {
    int32_t i = index_at(d, 0);
    double flag = number_at(d, 1);
    // NaN, from objects or undefined, reads as off; any other nonzero number is on, so "1" turns
    // looping on and "" turns it off.
    bool loop = !std::isnan(flag) && flag != 0;
    return push_int(d, act(0, [&] { return host().set_sound_loop ? host().set_sound_loop(i, loop) : 0; }));
}

// WHICH 0 sets frequency and 1 volume; a value that is not a finite float gives 0.
template <int WHICH>
duk_ret_t n_sound_value(duk_context* d) {
    int32_t i = index_at(d, 0);
    float v;
    if (!float_at(d, 1, v)) return push_int(d, 0);
    return push_int(d, act(0, [&] {
        const auto& g = WHICH == 0 ? host().set_sound_freq : host().set_sound_vol;
        return g ? g(i, v) : 0;
    }));
}

// WHICH 0 sets position and 1 velocity, from arguments 1..3.
template <int WHICH>
duk_ret_t n_sound_vector(duk_context* d) {
    int32_t i = index_at(d, 0);
    float v[3];
    if (!floats_at(d, 1, v, 3)) return push_int(d, 0);
    return push_int(d, act(0, [&] {
        const auto& g = WHICH == 0 ? host().set_sound_pos : host().set_sound_vel;
        return g ? g(i, {v[0], v[1], v[2]}) : 0;
    }));
}

// args is the fixed argument count: the interpreter gives the function exactly that many stack
// values, filling missing ones with undefined.
struct Native {
    const char* name;
    duk_c_function fn;
    duk_idx_t args;
};

// The script-visible names; each entry becomes a property of the qz object.
const Native NATIVES[] = {
    {"message", n_message, 1},
    {"broadcast_script_message", n_broadcast, 1},
    {"read_texture", n_read_texture, 1},
    {"begin_custom_frame", n_begin_custom_frame, 1},
    {"end_custom_frame", n_end_custom_frame, 1},
    {"paste_custom_frame", n_paste_custom_frame, 8},
    {"get_max_slots", n_max_slots, 0},
    {"get_running_count", n_running_count, 0},
    {"get_running_order_slot", n_order_slot, 1},
    {"get_running_order_position", n_order_position, 1},
    {"get_running_order_time", n_order_time, 1},
    {"get_rider_down", n_rider_down, 1},
    {"get_seconds_per_tic", n_seconds_per_tic, 0},
    {"get_first_lap_length", n_first_lap_length, 0},
    {"get_normal_lap_length", n_normal_lap_length, 0},
    {"get_timing_position", n_timing_position, 1},
    {"get_timing", n_timing, 2},
    {"gate_from_timing_position", n_gate_from_position, 1},
    {"get_rider_number", n_rider_number, 1},
    {"get_rider_name", n_rider_name, 1},
    {"get_bike_model", n_bike_model, 1},
    {"get_elevation", n_elevation, 2},
    {"get_tile_number", n_tile_number, 2},
    {"get_position_", n_position, 2},
    {"get_velocity_", n_velocity, 2},
    {"get_finish_laps", n_finish_laps, 0},
    {"get_finish_time", n_finish_time, 0},
    {"get_gate_drop_time", n_gate_drop_time, 0},
    {"get_player_slot", n_player_slot, 0},
    {"pose_statue", n_pose_statue, 5},
    {"create_pose_sequence", n_create_pose_sequence, 2},
    {"set_pose_sequence_rest", n_set_sequence_rest, 3},
    {"set_pose_sequence_frame", n_set_sequence_frame, 5},
    {"pose_statue_from_sequence", n_pose_from_sequence, 3},
    {"move_statue", n_move_statue, 5},
    {"move_statue_absolute", n_move_statue_absolute, 5},
    {"move_billboard", n_move_billboard<false>, 4},
    {"move_billboard_absolute", n_move_billboard<true>, 4},
    {"size_billboard", n_size_billboard, 2},
    {"color_billboard", n_color_billboard, 5},
    {"add_sound", n_add_sound, 1},
    {"start_sound", n_sound_index<0>, 1},
    {"stop_sound", n_sound_index<1>, 1},
    {"set_sound_loop", n_sound_loop, 2},
    {"set_sound_freq", n_sound_value<0>, 2},
    {"set_sound_vol", n_sound_value<1>, 2},
    {"set_sound_pos", n_sound_vector<0>, 4},
    {"set_sound_vel", n_sound_vector<1>, 4},
    {"get_camera_location", n_camera, 2},
    {"get_front_contact_depth", n_contact_depth<false>, 1},
    {"get_front_contact_position", n_contact_vector<false, 0>, 2},
    {"get_front_contact_slip", n_contact_vector<false, 1>, 2},
    {"get_front_contact_velocity", n_contact_vector<false, 2>, 2},
    {"get_rear_contact_depth", n_contact_depth<true>, 1},
    {"get_rear_contact_position", n_contact_vector<true, 0>, 2},
    {"get_rear_contact_slip", n_contact_vector<true, 1>, 2},
    {"get_rear_contact_velocity", n_contact_vector<true, 2>, 2},
    {"find_statue", n_find_statue, 3},
    {"add_statue", n_add_statue, 7},
    {"find_billboard", n_find_billboard, 2},
    {"add_billboard", n_add_billboard, 6},
};

}  // namespace

void register_natives(duk_context* d) {
    // The stack is global, then the new object; each function is pushed on top and stored into the
    // object at −2, which pops it.
    duk_push_global_object(d);
    duk_push_object(d);
    for (const Native& n : NATIVES) {
        duk_push_c_function(d, n.fn, n.args);
        duk_put_prop_string(d, -2, n.name);
    }
    // The object becomes the global qz and is popped; the final pop removes the global, leaving
    // the stack as it was.
    duk_put_prop_string(d, -2, "qz");
    duk_pop(d);
}
