// Sound back ends. "dsnd" is not offered on this platform and reports itself
// unavailable; "waveout" is an SDL audio device fed from our own mixing
// thread one fragment (1/64 s) at a time; the readback device mixes into
// memory when asked (recording).
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "platform/platform_local.h"

// Decides whether sound calls take the device lock: only waveout has a mixing thread that runs
// alongside them.
enum SoundKind { SOUND_WAVEOUT, SOUND_READBACK };

// One open output, waveout or readback. The mixer holds the playing state, and mixer.owner points
// back here so that a sound can find its device through its mixer.
struct ZumiSoundDevice {
    SoundKind kind = SOUND_READBACK;
    Mixer mixer;
    // waveout
    SDL_AudioDeviceID device = 0;
    // Set to rate / FRAGMENT_COUNT when opened. For example, 44100 Hz gives 689 frames, which is
    // 1378 bytes in stereo U8.
    int fragment_frames = 0;
    // The number of fragments the thread keeps queued in SDL ahead of playback; open_waveout
    // replaces it from the sound-mixahead option.
    int mixahead = 8;
    std::mutex lock;  // every sound operation and the mixing of one fragment
    std::thread thread;
    // Set only by zumi_close_sound; the thread checks it between fragments and while waiting for
    // the queue.
    std::atomic<bool> stop{false};
    // True from just before the thread starts until after it has been joined;
    // zumi_sound_thread_running reports it.
    std::atomic<bool> running{false};
    // readback
    int frames_per_read = 0;
    // Every sound made on the device and not yet freed: closing the device
    // detaches them, so a sound freed or touched later finds no device
    // instead of a freed one.
    std::vector<ZumiSound*> sounds;
};

namespace {

// Run-wide: one device may be open at a time.
ZumiSoundDevice* open_device = nullptr;

// Locks the service lock for waveout; readback runs on the caller's thread.
struct SoundLock {
    // Left empty for readback or a null device, so it locks nothing; for waveout it is released
    // when the SoundLock goes out of scope.
    std::unique_lock<std::mutex> hold;
    explicit SoundLock(ZumiSoundDevice* d) {
        if (d && d->kind == SOUND_WAVEOUT) hold = std::unique_lock<std::mutex>(d->lock);
    }
};

// Goes through the sound's mixer, so a sound detached by zumi_close_sound yields null rather than
// the deleted device.
ZumiSoundDevice* device_of(ZumiSound* s) { return s && s->mixer ? s->mixer->owner : nullptr; }

// A sound whose device is still open.
bool attached(const ZumiSound* s) { return s && s->mixer; }

// A null result from mixer_create_sound (a zero length, for example) is not recorded, and the
// value is passed straight back to the caller.
ZumiSound* adopt(ZumiSoundDevice* d, ZumiSound* s) {
    if (s) d->sounds.push_back(s);
    return s;
}

// Values outside 1000..192000 are logged and replaced by the default; for example, sound-rate 500
// falls back to DEFAULT_SOUND_RATE.
int read_sound_rate() {
    int rate = zumi_option_number("sound-rate", DEFAULT_SOUND_RATE);
    if (rate < 1000 || rate > 192000) {
        zumi_log("Bad sound-rate %d, using %d\n", rate, DEFAULT_SOUND_RATE);
        rate = DEFAULT_SOUND_RATE;
    }
    return rate;
}

// Clamps sound-channels to 0..2 * FRAGMENT_COUNT * MIX_LEVELS; a negative value gives 0.
int read_channel_limit() {
    int n = zumi_option_number("sound-channels", DEFAULT_CHANNEL_LIMIT);
    if (n < 0) n = 0;
    if (n > 2 * FRAGMENT_COUNT * MIX_LEVELS) n = 2 * FRAGMENT_COUNT * MIX_LEVELS;
    return n;
}

// Mixes one fragment at a time and queues it to SDL until stop is set. The first mixahead
// fragments go out at once; after that, each one waits for room in the queue.
void audio_thread(ZumiSoundDevice* d) {
    zumi_log("Audio thread begin\n");
    // The device plays AUDIO_U8, so a frame is one byte per channel.
    const int frame_bytes = d->mixer.stereo ? 2 : 1;
    const Uint32 fragment_bytes = static_cast<Uint32>(d->fragment_frames * frame_bytes);
    long written = 0;
    int b = 0;
    while (!d->stop.load()) {
        if (written >= d->mixahead) {
            // Wait until the fragment mix-ahead places back has been played,
            // checking every 15 ms (and for the stop request each time).
            int checks = 0;
            // Room means at most mixahead - 1 fragments still queued. With 8 fragments of 1378
            // bytes, the thread waits while more than 9646 bytes remain.
            while (!d->stop.load() &&
                   SDL_GetQueuedAudioSize(d->device) > static_cast<Uint32>(d->mixahead - 1) * fragment_bytes) {
                SDL_Delay(15);
                // 67 checks of 15 ms is about one second without the queue draining; the queue is
                // then dropped and the count starts again.
                if (++checks == 67) {
                    SDL_ClearQueuedAudio(d->device);
                    zumi_log("Audio thread: Timeout on fragment %ld\n", written);
                    checks = 0;
                }
            }
            if (d->stop.load()) break;
        }
        {
            // The lock covers only the mixing, so sound calls never wait on SDL's queue or on the
            // delay loop.
            std::lock_guard<std::mutex> hold(d->lock);
            mixer_mix(d->mixer, d->fragment_frames);
        }
        // SDL_QueueAudio copies the bytes, so the next mix may overwrite mixer.out.
        if (SDL_QueueAudio(d->device, d->mixer.out.data(), fragment_bytes) != 0)
            zumi_log("Audio thread: Write error\n");
        written++;
        b = (b + 1) % FRAGMENT_COUNT;
    }
    zumi_log("Audio thread end\n");
}

ZumiSoundDevice* open_waveout() {
    zumi_log("Opening SDL audio...\n");
    // Only one waveout device may exist at a time; a second open returns null until the first is
    // closed.
    if (open_device) {
        zumi_log("Audio already open\n");
        return nullptr;
    }
    if (!SDL_WasInit(SDL_INIT_AUDIO) && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        zumi_log("No audio device\n");
        return nullptr;
    }
    const char* driver = SDL_GetCurrentAudioDriver();
    zumi_log("Found a %s\n", driver ? driver : "sound device");
    auto* d = new ZumiSoundDevice;
    d->kind = SOUND_WAVEOUT;
    int channels = read_channel_limit();
    int rate = read_sound_rate();
    // The option is given in milliseconds and converted to fragments; 125 ms gives 8.
    d->mixahead = mixahead_fragments(zumi_option_number("sound-mixahead", DEFAULT_MIXAHEAD_MS));
    d->fragment_frames = rate / FRAGMENT_COUNT;

    SDL_AudioSpec want{}, have{};
    want.freq = rate;
    want.format = AUDIO_U8;
    want.channels = 2;
    // This is SDL's own device buffer in frames; it is independent of the fragment size that this
    // code queues.
    want.samples = 256;
    // Only the channel count may differ from the request; SDL converts the rate and the U8 format
    // to whatever the hardware uses.
    d->device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (d->device == 0) {
        zumi_log("Can't open SDL audio: %s\n", SDL_GetError());
        delete d;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    bool stereo = have.channels == 2;
    // Any count other than 1 or 2 would not match the mixer's output layout.
    if (have.channels != 1 && have.channels != 2) {
        // Neither mono nor stereo: let the device convert from stereo.
        SDL_CloseAudioDevice(d->device);
        // With no changes allowed, SDL takes stereo U8 and converts it for the device itself.
        d->device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        stereo = true;
        if (d->device == 0) {
            zumi_log("Can't open SDL audio: %s\n", SDL_GetError());
            delete d;
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return nullptr;
        }
    }
    // The mixer can only be set up once the device's channel count is known, because it decides
    // between mono and stereo output.
    mixer_init(d->mixer, rate, stereo, channels);
    d->mixer.owner = d;
    zumi_log("Audio rate: %d\n", rate);
    zumi_log("Audio channels: %d\n", channels);
    // Converts the fragment count back to milliseconds: 8 * 1000 / 64 = 125.
    zumi_log("Audio mixahead: %d\n", d->mixahead * 1000 / FRAGMENT_COUNT);
    // Unpauses the device; queued data stays silent until this call.
    SDL_PauseAudioDevice(d->device, 0);
    d->running = true;
    d->thread = std::thread(audio_thread, d);
    zumi_log("Audio opened!\n");
    // Recorded only after every step has succeeded, so a failed open leaves the slot free.
    open_device = d;
    return d;
}

}  // namespace

// The window argument is unused. With the waveout option off, no device is opened and the result
// is null.
ZumiSoundDevice* zumi_open_sound(ZumiWindow*) {
    // SDL's audio device fed by the mixer here is the one output; the
    // "dsnd" option has nothing to choose.
    if (!zumi_option_flag("waveout", 1)) return nullptr;
    return open_waveout();
}

// Always stereo, with no thread, no lock and no SDL device. Mixing happens only inside
// zumi_read_mixed, and the device is not recorded in open_device.
ZumiSoundDevice* zumi_open_readback(int rate, int frames_per_read) {
    zumi_log("Opening readback audio...\n");
    if (rate <= 0 || frames_per_read <= 0) {
        zumi_log("Bad readback format %d/%d\n", rate, frames_per_read);
        return nullptr;
    }
    auto* d = new ZumiSoundDevice;
    d->kind = SOUND_READBACK;
    d->frames_per_read = frames_per_read;
    mixer_init(d->mixer, rate, true, read_channel_limit());
    d->mixer.owner = d;
    zumi_log("Audio opened!\n");
    return d;
}

void zumi_close_sound(ZumiSoundDevice* d) {
    if (!d) {
        zumi_log("Can't close audio, not open\n");
        return;
    }
    zumi_log("Closing audio\n");
    if (d->kind == SOUND_WAVEOUT) {
        // The thread must be joined before the device is closed, so that it never queues to a
        // closed device.
        d->stop = true;
        if (d->thread.joinable()) d->thread.join();
        d->running = false;
        SDL_ClearQueuedAudio(d->device);
        SDL_CloseAudioDevice(d->device);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        if (open_device == d) open_device = nullptr;
    }
    // Sounds still alive lose their device; freeing them later is safe.
    for (ZumiSound* s : d->sounds) {
        s->playing = false;
        s->mixer = nullptr;
    }
    delete d;
}

// Closes only the waveout device held in open_device; readback devices are not tracked there.
void close_current_sound() {
    if (open_device) zumi_close_sound(open_device);
}

bool zumi_sound_thread_running(ZumiSoundDevice* d) { return d && d->running.load(); }
int zumi_sound_output_rate(ZumiSoundDevice* d) { return d ? d->mixer.rate : 0; }
void zumi_commit_sound(ZumiSoundDevice*) {}

// Mixes frames_per_read stereo frames on the caller's thread and returns the mixer's own buffer.
// That buffer is overwritten by the next read and freed by zumi_close_sound. A waveout or null
// device gives null and 0 bytes.
const uint8_t* zumi_read_mixed(ZumiSoundDevice* d, int* bytes) {
    if (!d || d->kind != SOUND_READBACK) {
        if (bytes) *bytes = 0;
        return nullptr;
    }
    mixer_mix(d->mixer, d->frames_per_read);
    if (bytes) *bytes = static_cast<int>(d->mixer.out.size());
    return d->mixer.out.data();
}

ZumiSound* zumi_create_sound(ZumiSoundDevice* d, int length, const uint8_t* data, int data_rate) {
    if (!d) return nullptr;
    SoundLock hold(d);
    return adopt(d, mixer_create_sound(d->mixer, length, data, data_rate));
}

// The copy points at the same sample data as the original. It starts at the output rate and
// centred (or at -32768 on a mono device) and takes its levels from its own volume, not the
// original's.
ZumiSound* zumi_duplicate_sound(ZumiSound* s) {
    if (!attached(s)) return nullptr;
    SoundLock hold(device_of(s));
    auto* copy = new ZumiSound;
    copy->mixer = s->mixer;
    copy->data = s->data;
    copy->rate = s->mixer->rate;
    copy->pan = s->mixer->stereo ? 0 : -32768;
    sound_update_levels(*copy);
    return adopt(device_of(s), copy);
}

void zumi_free_sound(ZumiSound* s) {
    if (!s) return;
    // A detached sound has no device to update and is simply deleted.
    if (ZumiSoundDevice* d = device_of(s)) {
        SoundLock hold(d);
        // Only a playing sound sits in the mixer's playing list.
        if (s->playing) mixer_remove(*s->mixer, s);
        // Erase-remove drops every entry for s, so the closing loop never touches the freed sound.
        d->sounds.erase(std::remove(d->sounds.begin(), d->sounds.end(), s), d->sounds.end());
    }
    delete s;
}

void zumi_play_sound(ZumiSound* s) {
    if (!attached(s)) return;
    SoundLock hold(device_of(s));
    // mixer_play restarts the sound from position 0, even if it is already playing.
    mixer_play(*s);
}

void zumi_stop_sound(ZumiSound* s) {
    if (!attached(s)) return;
    SoundLock hold(device_of(s));
    // Only marks the sound; the mixer ends it at its next mix. A sound that is not playing is left
    // untouched.
    if (s->playing) s->finished = true;
}

void zumi_set_sound_rate(ZumiSound* s, int rate) {
    if (!attached(s)) return;
    SoundLock hold(device_of(s));
    s->rate = rate < 0 ? 0 : rate;
}

void zumi_set_sound_volume(ZumiSound* s, int volume) {
    if (!attached(s)) return;
    SoundLock hold(device_of(s));
    // The volume is clamped to 0..32767 and the per-channel levels are recomputed. On a mono
    // device, 16384 gives level (65535 * 16384) >> 26 = 15.
    s->volume = volume < 0 ? 0 : volume > 32767 ? 32767 : volume;
    sound_update_levels(*s);
}

void zumi_set_sound_pan(ZumiSound* s, int pan) {
    if (!attached(s)) return;
    SoundLock hold(device_of(s));
    // A mono device keeps the pan it was given at creation; requests are ignored.
    if (!s->mixer->stereo) return;
    s->pan = pan < -32767 ? -32767 : pan > 32767 ? 32767 : pan;
    sound_update_levels(*s);
}

void zumi_set_sound_loop(ZumiSound* s, bool loop) {
    if (!attached(s)) return;
    SoundLock hold(device_of(s));
    s->loop = loop;
}

int zumi_sound_position(ZumiSound* s) {
    if (!attached(s)) return 0;
    SoundLock hold(device_of(s));
    return mixer_position(*s);
}

void zumi_write_sound(ZumiSound* s, int length, const uint8_t* data, int position) {
    if (!attached(s)) return;
    SoundLock hold(device_of(s));
    // The write wraps around the sound's length in both directions, and a write longer than the
    // sound keeps only its last part.
    mixer_write(*s, length, data, position);
}
