// Animated textures in GL: ".seq" files uploaded as a texture showing the
// first sequence entry's frame, advanced once a drawn frame by replacing
// every level in place, restarted and stopped by id, and the custom frames
// track scripts paint.
#include "render/render_local.h"

#include <algorithm>
#include <memory>

#include "image/image.h"
#include "platform/platform.h"

namespace {

struct AnimationRecord {
    unsigned texture = 0;
    Animation anim;
};
// Run-wide, with the texture cache.
std::vector<std::unique_ptr<AnimationRecord>> g_animations;

AnimationRecord* find(unsigned texture) {
    for (auto& r : g_animations)
        if (r->texture == texture) return r.get();
    return nullptr;
}

// Replaces every level of the bound texture with a chain of the same size.
void replace_levels(unsigned texture, const uint8_t* chain, int width, int height, int channels) {
    bind_texture(0);  // the binding cache may be stale outside a frame
    bind_texture(texture);
    GLenum format = channels == 4 ? GL_RGBA : GL_RGB;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    int w = width, h = height, level = 0;
    size_t at = 0;
    for (;;) {
        glTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, w, h, format, GL_UNSIGNED_BYTE, chain + at);
        at += size_t(w) * size_t(h) * size_t(channels);
        if (w == 1 && h == 1) break;
        w = std::max(1, w / 2), h = std::max(1, h / 2), level++;
    }
}

void show_frame(AnimationRecord& r, int frame) {
    const AnimationFrame& f = r.anim.frames[size_t(frame)];
    replace_levels(r.texture, f.chain.data(), f.width, f.height, f.channels);
    r.anim.current = frame;
}

}  // namespace

unsigned upload_animation(const std::string& name, const std::string& bytes, unsigned long& memory) {
    auto rec = std::make_unique<AnimationRecord>();
    auto read_png = [](const std::string& png, Image& out) { return load_image(png.c_str(), out); };
    if (!parse_animation(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), name, read_png, rec->anim))
        return 0;
    int first = rec->anim.sequence[0];
    const AnimationFrame& f = rec->anim.frames[size_t(first)];
    rec->texture = upload_chain(f.chain.data(), f.width, f.height, f.channels, name, "", memory);
    rec->anim.current = first;
    g_animations.push_back(std::move(rec));
    return g_animations.back()->texture;
}

void forget_animation(unsigned texture) {
    for (size_t i = 0; i < g_animations.size(); i++) {
        if (g_animations[i]->texture != texture) continue;
        if (render_settings().verbose) zumi_log("deleting anim %d for tid %u\n", int(i), texture);
        g_animations.erase(g_animations.begin() + long(i));
        return;
    }
}

void advance_animations(int64_t tic) {
    for (auto& r : g_animations) {
        if (r->anim.stopped) continue;
        int frame = animation_frame_at(r->anim, tic);
        if (frame >= 0 && frame != r->anim.current) show_frame(*r, frame);
    }
}

int restart_animation(unsigned texture, int64_t tic) {
    AnimationRecord* r = find(texture);
    if (!r) return 0;
    r->anim.start_tic = tic;
    r->anim.stopped = false;
    return 1;
}

int stop_animation(unsigned texture) {
    AnimationRecord* r = find(texture);
    if (!r) return 0;
    r->anim.stopped = true;
    return 1;
}

int custom_frame_begin(unsigned texture) {
    AnimationRecord* r = find(texture);
    return r ? begin_custom_frame(r->anim) : 0;
}

int custom_frame_paste(unsigned texture, int frame, double source_x, double source_y, double destination_x,
                       double destination_y, double width, double height) {
    AnimationRecord* r = find(texture);
    return r ? paste_custom_frame(r->anim, frame, source_x, source_y, destination_x, destination_y, width, height)
             : 0;
}

int custom_frame_end(unsigned texture) {
    AnimationRecord* r = find(texture);
    if (!r || !end_custom_frame(r->anim)) return 0;
    const AnimationFrame& f = r->anim.frames[0];
    // Shown until the sequence moves on to another frame.
    replace_levels(texture, r->anim.custom.data(), f.width, f.height, f.channels);
    return 1;
}

int animation_frame_count(unsigned texture) {
    AnimationRecord* r = find(texture);
    return r ? int(r->anim.frames.size()) : 0;
}
