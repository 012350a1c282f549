// Ground deformation: from wheel contacts to erosion points, the packet
// codec, the queue and the two height-changing primitives.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "terrain/terrain.h"
#include "terrain/terrain_local.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int ERODE_PACKET_VERSION = 1;
constexpr float STEP_LIMIT = 1024;       // steps are stored in -1024 .. 1024
constexpr float STEP_MARGIN = 0.0625f;   // widens the stored range past the q16 rounding
constexpr float MAX_STEP_RANGE = 64;     // a wider range splits the packet
constexpr int IDLE_FLUSH_TICS = 64;      // a packet without new points this long is sent
constexpr int POINT_SAMPLES = 16;
constexpr int DEFER_TICS = 256;
constexpr float DEFER_DISTANCE = 10;     // ft around the local rider
constexpr int BACKLOG_FAST = 8192;
constexpr float MAX_RADIUS_CELLS = 64;   // a tile's erode radius is held to this many cells
constexpr uint32_t POSITION_CODES = 16777215;  // 24-bit position code

// (v - lo) / (hi - lo) held to 0..1; equal thresholds act as a step at hi.
float ramp(float v, float lo, float hi) {
    if (hi == lo) return v >= hi ? 1.0f : 0.0f;
    return std::clamp((v - lo) / (hi - lo), 0.0f, 1.0f);
}

// ---------------------------------------------------------------------------
// Codec. The encoder and the decoder share every decoding function so that
// the encoder's running position is exactly the decoder's.

uint16_t q16(float v) {
    return static_cast<uint16_t>(std::floor((std::min(v, STEP_LIMIT) + STEP_LIMIT) * 31.999512f + 0.5f));
}
// A range bound as stored: q16, or 0 when the value lies below -1024.
uint16_t q16_bound(float v) { return v < -STEP_LIMIT ? 0 : q16(v); }
float q16_decode(uint16_t q) { return static_cast<float>(q) / 65535.0f * 2048.0f - STEP_LIMIT; }

uint32_t position_code(float v, float extent) {
    if (!(extent > 0)) return 0;
    float c = std::clamp(v, 0.0f, extent);  // NaN stays NaN and gives 0 below
    double q = std::floor(static_cast<double>(c) / extent * POSITION_CODES + 0.5);
    return q >= 0 && q <= POSITION_CODES ? static_cast<uint32_t>(q) : 0;
}
float position_decode(uint32_t code, float extent) {
    return static_cast<float>(static_cast<double>(code) / POSITION_CODES * extent);
}

uint8_t direction_code(float d) {
    float c = std::clamp(d, -1.0f, 1.0f);
    if (c != c) c = 0;
    return static_cast<uint8_t>(static_cast<int>(std::floor((c + 1.0f) * 127.5f + 0.5f)) & 0xFC);
}
float direction_decode(uint8_t byte) { return std::min(static_cast<float>(byte >> 2) / 64.0f, 1.0f) * 2.0f - 1.0f; }

float step_decode(uint8_t byte, float m, float M) { return m + static_cast<float>(byte) / 255.0f * (M - m); }
uint8_t step_code(float step, float m, float M) {
    step = std::min(step, M);
    if (!(step >= m) || !(M > m)) return 0;
    return static_cast<uint8_t>(std::min(std::floor((step - m) * 255.0f / (M - m) + 0.5f), 255.0f));
}

void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void put24(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
}
uint32_t get24(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16); }

// Direction and sample count of a point: two bytes laid out alike.
void put_direction(uint8_t* p, const ErosionPoint& pt) {
    int count = pt.samples & 15;  // 16 is stored as 0
    p[0] = static_cast<uint8_t>(direction_code(pt.dx) | (count & 3));
    p[1] = static_cast<uint8_t>(direction_code(pt.dz) | (count >> 2));
}
void get_direction(const uint8_t* p, ErosionPoint& pt) {
    pt.dx = direction_decode(p[0]);
    pt.dz = direction_decode(p[1]);
    int count = (p[0] & 3) | (p[1] & 3) << 2;
    pt.samples = count == 0 ? POINT_SAMPLES : count;
}

// The stored step range of a packet, decoded.
struct StepRange {
    float min_x, min_z, max_x, max_z;
};
StepRange decode_range(const uint8_t* bytes) {
    return {q16_decode(get16(bytes + 1)), q16_decode(get16(bytes + 3)), q16_decode(get16(bytes + 5)),
            q16_decode(get16(bytes + 7))};
}

// ---------------------------------------------------------------------------
// Samples and points.

void clear_packet(WheelErosion& w) {
    w.point_count = 0;
    w.min_step_x = w.min_step_z = w.max_step_x = w.max_step_z = 0;
}

// Whether a step range can be stored: inside +-1024 with its margins, and no
// wider than MAX_STEP_RANGE on either axis.
bool range_storable(float min_x, float min_z, float max_x, float max_z) {
    return max_x - min_x <= MAX_STEP_RANGE && max_z - min_z <= MAX_STEP_RANGE &&
           min_x - STEP_MARGIN >= -STEP_LIMIT && min_z - STEP_MARGIN >= -STEP_LIMIT &&
           max_x + STEP_MARGIN <= STEP_LIMIT && max_z + STEP_MARGIN <= STEP_LIMIT;
}

void emit_point(WheelErosion& w, float extent, int tic, const ErosionPacketSink& send) {
    if (w.sample_count <= 0) return;
    if (w.point_count >= ERODE_PACKET_POINTS) send_erosion_packet(w, extent, send);
    float n = static_cast<float>(w.sample_count);
    ErosionPoint p{w.sum_x / n, w.sum_z / n, w.sum_dx / n, w.sum_dz / n, w.sample_count};
    if (w.point_count > 0) {
        const ErosionPoint& prev = w.points[size_t(w.point_count - 1)];
        float sx = p.x - prev.x, sz = p.z - prev.z;
        bool first_step = w.point_count == 1;
        float min_x = first_step ? sx : std::min(w.min_step_x, sx);
        float min_z = first_step ? sz : std::min(w.min_step_z, sz);
        float max_x = first_step ? sx : std::max(w.max_step_x, sx);
        float max_z = first_step ? sz : std::max(w.max_step_z, sz);
        if (range_storable(min_x, min_z, max_x, max_z)) {
            w.min_step_x = min_x, w.min_step_z = min_z, w.max_step_x = max_x, w.max_step_z = max_z;
        } else {
            send_erosion_packet(w, extent, send);
        }
    }
    w.points[size_t(w.point_count++)] = p;
    w.last_point_tic = tic;
}

}  // namespace

int erode_rate_stored(double rate) {
    if (!(rate > 0)) return 0;
    return static_cast<int>(std::floor(std::min(rate, 100.0) * 1024));
}

void reset_wheel_erosion(WheelErosion& wheel) { wheel = WheelErosion{}; }

int encode_erosion_packet(const WheelErosion& w, float extent, uint8_t out[ERODE_PACKET_MAX_BYTES]) {
    int k = std::clamp(w.point_count, 0, ERODE_PACKET_POINTS);
    if (k == 0) return 0;
    out[0] = ERODE_PACKET_VERSION;
    put16(out + 1, q16_bound(w.min_step_x - STEP_MARGIN));
    put16(out + 3, q16_bound(w.min_step_z - STEP_MARGIN));
    put16(out + 5, q16_bound(w.max_step_x + STEP_MARGIN));
    put16(out + 7, q16_bound(w.max_step_z + STEP_MARGIN));
    StepRange r = decode_range(out);
    uint32_t cx = position_code(w.points[0].x, extent), cz = position_code(w.points[0].z, extent);
    put24(out + 9, cx);
    put24(out + 12, cz);
    put_direction(out + 15, w.points[0]);
    // The decoder's position, followed step by step.
    float x = position_decode(cx, extent), z = position_decode(cz, extent);
    uint8_t* p = out + 17;
    for (int i = 1; i < k; i++, p += 4) {
        const ErosionPoint& pt = w.points[size_t(i)];
        p[0] = step_code(pt.x - x, r.min_x, r.max_x);
        p[1] = step_code(pt.z - z, r.min_z, r.max_z);
        put_direction(p + 2, pt);
        x += step_decode(p[0], r.min_x, r.max_x);
        z += step_decode(p[1], r.min_z, r.max_z);
    }
    return ERODE_PACKET_HEADER + 4 * k;
}

void send_erosion_packet(WheelErosion& wheel, float extent, const ErosionPacketSink& send) {
    uint8_t bytes[ERODE_PACKET_MAX_BYTES];
    int length = encode_erosion_packet(wheel, extent, bytes);
    clear_packet(wheel);
    if (length > 0 && send) send(bytes, length);
}

void erode_from_contact(WheelErosion& w, const ErosionContact& c, bool front_wheel, const Terrain& t, int tic,
                        const ErosionPacketSink& send) {
    bool sampled = false;
    float sx = 0, sz = 0;
    if (c.touching && std::isfinite(c.x) && std::isfinite(c.z)) {
        const ErodeParams& r = terrain_surface_at(t, c.x, c.z).erode;
        Vec3 n = terrain_surface_normal(t, c.x, c.z);
        Vec3 F = c.force, v = c.wheel_velocity;
        float speed = length(v), slip = length(c.slip_velocity);
        float horizontal = std::sqrt(v.x * v.x + v.z * v.z);
        float ax = horizontal > 0 ? v.x / horizontal : 0, az = horizontal > 0 ? v.z / horizontal : 0;
        float k = dot(F, n) / dot(n, n);
        float gx = F.x - r.erode_project_to_ground * k * n.x;
        float gz = F.z - r.erode_project_to_ground * k * n.z;
        float factor = ramp(speed, r.erode_off_speed, r.erode_on_speed) *
                       (r.erode_slip_base_scale +
                        ramp(slip, r.erode_slip_lower, r.erode_slip_upper) * (r.erode_slip_scale - r.erode_slip_base_scale));
        gx *= factor, gz *= factor;
        float lateral = gx * -az + gz * ax;
        gx += (r.erode_lateral_scale - 1) * lateral * -az;
        gz += (r.erode_lateral_scale - 1) * lateral * ax;
        if (front_wheel) gx *= r.erode_front_scale, gz *= r.erode_front_scale;
        float S = std::sqrt(gx * gx + gz * gz);
        if (std::isfinite(S) && S > r.erode_lower && S * S > 0.0009765625f) {
            float strength = 0.125f + 0.875f * ramp(S, r.erode_lower, r.erode_upper);
            sx = gx * strength / S, sz = gz * strength / S;
            sampled = std::isfinite(sx) && std::isfinite(sz);
        }
    }
    if (!sampled) {
        // Idle: a packet without new points for a while is finished.
        if (w.point_count > 0 && w.last_point_tic + IDLE_FLUSH_TICS < tic) {
            emit_point(w, t.extent, tic, send);
            send_erosion_packet(w, t.extent, send);
            reset_wheel_erosion(w);
        }
        return;
    }
    float step = w.sample_count == 0 ? 0.0f : std::hypot(c.x - w.last_x, c.z - w.last_z);
    w.last_x = c.x, w.last_z = c.z;
    if (w.sample_count != POINT_SAMPLES && w.distance + step < 1) {
        w.sum_x += c.x, w.sum_z += c.z, w.sum_dx += sx, w.sum_dz += sz;
        w.sample_count++;
        w.distance += step;
        return;
    }
    int old_count = w.sample_count;
    emit_point(w, t.extent, tic, send);
    w.distance = (old_count == POINT_SAMPLES || w.distance + step >= 2) ? 0.0f : w.distance + step - 1;
    w.sum_x = c.x, w.sum_z = c.z, w.sum_dx = sx, w.sum_dz = sz;
    w.sample_count = 1;
}

// ---------------------------------------------------------------------------
// The queue.

int receive_erosion_packet(ErodeQueue& q, float extent, const uint8_t* bytes, int length) {
    if (!bytes || length < ERODE_PACKET_MIN_BYTES || bytes[0] != ERODE_PACKET_VERSION) return 0;
    int count = std::min((length - ERODE_PACKET_HEADER) / 4, ERODE_PACKET_POINTS);
    if (q.ring.size() != size_t(ERODE_QUEUE_POINTS)) q.ring.assign(size_t(ERODE_QUEUE_POINTS), ErosionPoint{});
    StepRange r = decode_range(bytes);
    ErosionPoint p;
    p.x = position_decode(get24(bytes + 9), extent);
    p.z = position_decode(get24(bytes + 12), extent);
    int appended = 0;
    for (int i = 0; i < count; i++) {
        const uint8_t* b = bytes + 13 + 4 * i;
        if (i > 0) {
            p.x += step_decode(b[0], r.min_x, r.max_x);
            p.z += step_decode(b[1], r.min_z, r.max_z);
        }
        get_direction(b + 2, p);
        if (!std::isfinite(p.x) || !std::isfinite(p.z)) continue;
        if (q.pending >= ERODE_QUEUE_POINTS) {
            q.dropped++;
            if (!q.full_reported) con_printf("Erode queue full!\n");
            q.full_reported = true;
            continue;
        }
        q.ring[size_t((q.read + q.pending) % ERODE_QUEUE_POINTS)] = p;
        q.pending++;
        q.queued++;
        appended++;
    }
    return appended;
}

void clear_erode_queue(ErodeQueue& q) {
    bool reported = q.full_reported;  // the message stays once per run
    std::vector<ErosionPoint> ring = std::move(q.ring);
    q = ErodeQueue{};
    q.ring = std::move(ring);
    q.full_reported = reported;
}

// ---------------------------------------------------------------------------
// Digging and depositing.

namespace {

// The vertices near (x, z) within `radius` and the falloff of each, row by
// row (the weights live in a buffer reused by every call: main thread only).
struct Footprint {
    int i0 = 0, j0 = 0, side = 0;  // first column and row, columns (= rows) considered
    const float* weight = nullptr; // side * side falloffs
    float total = 0;               // their sum
};

// The falloff 1 - 3u^2 + 2u^3 at squared cell distance d2, 0 beyond the
// radius (reach2 = radius^2 in cells, inverse = 1 / radius).
inline float falloff(float d2, float reach2, float inverse) {
    if (d2 > reach2) return 0;
    float u = std::sqrt(d2) * inverse;
    if (u > 1) return 0;
    return 1 - 3 * u * u + 2 * u * u * u;
}

// One row of falloffs: w[k] for the squared column distances du2[k] plus the
// row's dv2. Four at a time where the processor allows, with the very same
// operations in the same order, so the weights are bit for bit those of
// `falloff`.
void falloff_row(float* w, const float* du2, int side, float dv2, float reach2, float inverse) {
    int k = 0;
#if defined(__SSE2__)
    const __m128 v_dv2 = _mm_set1_ps(dv2), v_reach2 = _mm_set1_ps(reach2), v_inverse = _mm_set1_ps(inverse);
    const __m128 one = _mm_set1_ps(1), three = _mm_set1_ps(3), two = _mm_set1_ps(2);
    for (; k + 4 <= side; k += 4) {
        __m128 d2 = _mm_add_ps(_mm_loadu_ps(du2 + k), v_dv2);
        __m128 u = _mm_mul_ps(_mm_sqrt_ps(d2), v_inverse);
        __m128 inside = _mm_and_ps(_mm_cmple_ps(d2, v_reach2), _mm_cmple_ps(u, one));
        __m128 p = _mm_add_ps(_mm_sub_ps(one, _mm_mul_ps(_mm_mul_ps(three, u), u)),
                              _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(two, u), u), u));
        _mm_storeu_ps(w + k, _mm_and_ps(inside, p));
    }
#endif
    for (; k < side; k++) w[k] = falloff(du2[k] + dv2, reach2, inverse);
}

Footprint footprint(const Terrain& t, float x, float z, float radius) {
    static std::vector<float> weights, du2;
    Footprint f;
    if (t.vertices_per_side == 0 || !std::isfinite(x) || !std::isfinite(z) || !(radius > 0)) return f;
    float cells = std::min(radius * t.inverse_cell_size, MAX_RADIUS_CELLS);
    float cx = x * t.inverse_cell_size, cz = z * t.inverse_cell_size;
    // Columns and rows must stay within int however far away the point is.
    if (std::fabs(cx) > 1e8f || std::fabs(cz) > 1e8f) return f;
    int R = static_cast<int>(std::ceil(cells));
    f.side = 2 * R;
    f.i0 = static_cast<int>(std::floor(cx)) - R + 1;
    f.j0 = static_cast<int>(std::floor(cz)) - R + 1;
    weights.resize(size_t(f.side) * size_t(f.side));
    du2.resize(size_t(f.side));
    for (int k = 0; k < f.side; k++) {
        float du = static_cast<float>(f.i0 + k) - cx;
        du2[size_t(k)] = du * du;
    }
    float inverse = 1.0f / cells, reach2 = cells * cells, total = 0;
    float* w = weights.data();
    for (int j = f.j0; j < f.j0 + f.side; j++, w += f.side) {
        float dv = static_cast<float>(j) - cz;
        if (dv * dv > reach2) {  // the whole row lies beyond the radius
            std::fill(w, w + f.side, 0.0f);
            continue;
        }
        falloff_row(w, du2.data(), f.side, dv * dv, reach2, inverse);
        for (int k = 0; k < f.side; k++) total += w[k];
    }
    f.weight = weights.data();
    f.total = total;
    return f;
}

// The rectangle of vertices a change covered (columns i0..i1, rows j0..j1),
// shown to the renderer once, and the rectangle of vertices whose height
// changed (a0..a1, b0..b1), whose shading and normals go stale once.
struct Region {
    int i0 = INT32_MAX, i1 = INT32_MIN, j0 = INT32_MAX, j1 = INT32_MIN;
    int a0 = INT32_MAX, a1 = INT32_MIN, b0 = INT32_MAX, b1 = INT32_MIN;
    void add(const Footprint& f) {
        i0 = std::min(i0, f.i0), i1 = std::max(i1, f.i0 + f.side - 1);
        j0 = std::min(j0, f.j0), j1 = std::max(j1, f.j0 + f.side - 1);
    }
    void written(int c0, int c1, int r0, int r1) {
        a0 = std::min(a0, c0), a1 = std::max(a1, c1), b0 = std::min(b0, r0), b1 = std::max(b1, r1);
    }
    void mark(Terrain& t) const {
        if (a1 >= a0) mark_heights_changed(t, a0, a1, b0, b1);
        const TerrainHooks& h = terrain_hooks();
        if (i1 >= i0 && h.mark_region) h.mark_region(t, i0, i1, j0, j1);
    }
};

// Adds scale * falloff to every vertex of the footprint (vertices outside the
// grid count in the sum but are not written); returns the sum.
float add_profile(Terrain& t, const Footprint& f, float scale, Region& region) {
    const int n = t.vertices_per_side;
    const bool inside = f.i0 >= 0 && f.j0 >= 0 && f.i0 + f.side <= n && f.j0 + f.side <= n;
    int a0 = n, a1 = -1, b0 = n, b1 = -1;  // the vertices written
    float sum = 0, highest = t.highest, lowest = t.lowest;
    const float* w = f.weight;
    for (int j = f.j0; j < f.j0 + f.side; j++) {
        const bool row_inside = j >= 0 && j < n;
        float* row = row_inside ? t.heights.data() + size_t(n) * size_t(j) : nullptr;
        for (int i = f.i0; i < f.i0 + f.side; i++, w++) {
            float delta = scale * *w;
            if (delta == 0) continue;
            sum += delta;
            if (!inside && (!row_inside || i < 0 || i >= n)) continue;
            float changed = row[i] + delta;
            if (!std::isfinite(changed)) continue;
            row[i] = changed;
            highest = std::max(highest, changed);
            lowest = std::min(lowest, changed);
            if (!inside) a0 = std::min(a0, i), a1 = std::max(a1, i), b0 = std::min(b0, j), b1 = std::max(b1, j);
        }
    }
    t.highest = highest, t.lowest = lowest;
    // Inside the grid the whole footprint is shown as changed: a few corner
    // vertices more get their shading redone, identically.
    if (inside) a0 = f.i0, a1 = f.i0 + f.side - 1, b0 = f.j0, b1 = f.j0 + f.side - 1;
    if (a1 >= a0) region.written(a0, a1, b0, b1);
    region.add(f);
    t.modification_count++;
    return sum;
}

float dig(Terrain& t, float x, float z, float radius, float amount, Region& region) {
    if (amount == 0 || !std::isfinite(amount)) return 0;
    Footprint f = footprint(t, x, z, radius);
    if (!f.weight) return 0;
    return add_profile(t, f, amount, region);
}

void deposit(Terrain& t, float x, float z, float radius, float amount, Region& region) {
    if (amount == 0 || !std::isfinite(amount)) return;
    Footprint f = footprint(t, x, z, radius);
    if (!f.weight) return;
    add_profile(t, f, amount / std::max(f.total, 1.0f), region);
}

// The outer and inner dig scales for a dug depth D from the tile's limits.
void limit_scales(const ErodeParams& r, float D, float& outer, float& inner) {
    int k = std::min(r.limit_count, ERODE_LIMITS);
    if (k <= 0) {
        outer = inner = 1;
        return;
    }
    float position = 0;
    if (k > 1 && D >= r.limit_depth[0]) {
        position = static_cast<float>(k - 1);
        for (int i = 1; i < k; i++)
            if (r.limit_depth[size_t(i)] > D) {
                position = static_cast<float>(i - 1) +
                           (D - r.limit_depth[size_t(i - 1)]) / (r.limit_depth[size_t(i)] - r.limit_depth[size_t(i - 1)]);
                break;
            }
    }
    int lo = std::clamp(static_cast<int>(position), 0, k - 1);
    float f = position - static_cast<float>(lo);
    auto at = [&](const std::array<float, ERODE_LIMITS>& v) {
        if (lo + 1 >= k) return v[size_t(k - 1)];
        return v[size_t(lo)] + f * (v[size_t(lo + 1)] - v[size_t(lo)]);
    };
    outer = at(r.limit_outer);
    inner = at(r.limit_inner);
}

// Returns true when the point dug the ground, false when the slope refused it.
bool apply_erosion_point(Terrain& t, const ErosionPoint& p, float rate) {
    const ErodeParams& r = terrain_surface_at(t, p.x, p.z).erode;
    float h = terrain_height(t, p.x, p.z);
    float u = std::sqrt(p.dx * p.dx + p.dz * p.dz);
    float reach = std::clamp((u - 0.125f) * 1.1428572f, 0.0f, 1.0f) * r.erode_displacement;
    // A point with no direction throws its dirt on itself.
    float ex = p.x, ez = p.z;
    if (u > 0) ex -= p.dx / u * reach, ez -= p.dz / u * reach;
    float h2 = terrain_height(t, ex, ez);
    if (h2 - h > r.erode_max_slope * reach || h2 - h < r.erode_min_slope * reach) return false;
    float base = rate * 0.00048828125f;
    if (h2 < h && reach > 0) base *= 1 + (h - h2) * r.erode_downhill_scale / reach;
    float D = terrain_base_height(t, p.x, p.z) - h;
    float outer_scale, inner_scale;
    limit_scales(r, D, outer_scale, inner_scale);
    float outer = r.erode_depth * base * outer_scale;
    float inner = r.erode_inner_depth * base * inner_scale;
    // The point's three changes lie close together: the renderer hears of
    // them once.
    Region region;
    float removed = dig(t, p.x, p.z, r.erode_radius, -(static_cast<float>(p.samples) * outer), region);
    removed += dig(t, p.x, p.z, r.erode_inner_radius, -inner, region);
    deposit(t, ex, ez, r.erode_radius, -removed, region);
    region.mark(t);
    return true;
}

}  // namespace

void process_erode_queue(ErodeQueue& q, Terrain& t, const Vec3* position, int stored_rate, int tic) {
    if (stored_rate <= 0 || t.vertices_per_side == 0) return;
    int b = q.pending;
    // A deferral further ahead than it can ever be set was left by a later
    // tic (a reset, a seek back): it no longer means anything.
    if (q.defer_tic != INT32_MAX && q.defer_tic > tic + DEFER_TICS) q.defer_tic = INT32_MAX;
    if (q.defer_tic < tic || b > BACKLOG_FAST) {
        q.defer_tic = INT32_MAX;
        position = nullptr;
    }
    int budget = std::max(b - BACKLOG_FAST, 0) / 64 + b / 512 + 4;
    float rate = static_cast<float>(stored_rate) / 1024.0f;
    for (int n = 0; n < budget && q.pending > 0; n++) {
        const ErosionPoint p = q.ring[size_t(q.read)];
        if (position) {
            float dx = p.x - position->x, dz = p.z - position->z;
            if (dx * dx + dz * dz <= DEFER_DISTANCE * DEFER_DISTANCE) {
                q.defer_tic = std::min(q.defer_tic, tic + DEFER_TICS);
                return;
            }
        }
        q.read = (q.read + 1) % ERODE_QUEUE_POINTS;
        q.pending--;
        if (apply_erosion_point(t, p, rate)) q.applied++;
        else q.skipped++;
    }
}

Digest160 terrain_heights_digest(const Terrain& t) {
    Ripemd160 d;
    ripemd160_init(d);
    for (float h : t.heights) {
        uint32_t bits;
        std::memcpy(&bits, &h, 4);
        uint8_t le[4] = {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
        ripemd160_update(d, le, 4);
    }
    return ripemd160_final(d);
}

RutFigures rut_figures(const Terrain& t) {
    RutFigures f;
    size_t n = std::min(t.heights.size(), t.base_heights.size());
    for (size_t k = 0; k < n; k++) {
        float dug = t.base_heights[k] - t.heights[k];
        f.dug_vertices += dug >= 0.05f;
        f.deepest = std::max(f.deepest, dug);
        f.highest_heap = std::max(f.highest_heap, -dug);
    }
    return f;
}
