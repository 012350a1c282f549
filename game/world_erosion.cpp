// Ground deformation on the world: the wheels of the bikes this computer
// drives make erosion packets, and every packet (made here, read from a demo,
// or from a server) reaches the ground through the world's queue.
#include "game/game_local.h"
#include "physics/bike.h"
#include "physics/contacts.h"

#include <algorithm>

namespace {
// A packet made by a wheel here. While racing alone it goes straight into
// the queue; a recording demo stores it first. On a server it goes to the
// server, and only its echo reaches the ground (and the demo), so every
// rider's ground changes in the server's one order.
void send_local_packet(Run& w, const uint8_t* bytes, int length) {
    if (w.connected) {
        net_send_erosion(w.net, bytes, length);
        return;
    }
    world_write_event(w, CHUNK_EROSION, bytes, length);
    receive_erosion_packet(w, bytes, length);
}
}  // namespace

void world_erode_slot(Run& w, int slot) {
    Bike* b = world_bike(w, slot);
    if (!b || !b->simulated) return;
    erode_from_tires(*b, w.race->tic, [&w](const uint8_t* bytes, int length) { send_local_packet(w, bytes, length); });
}

void receive_erosion_packet(Run& w, const uint8_t* bytes, int length) {
    receive_erosion_packet(w.track.erode_queue, w.track.terrain.extent, bytes, length);
}

void set_erosion_rate(Run& w, int stored_rate) { w.erosion_rate = std::clamp(stored_rate, 0, ERODE_RATE_MAX); }

void process_world_erosion(Run& w, const Vec3* position) {
    if (w.erosion_rate <= 0 || !w.race) return;
    process_erode_queue(w.track.erode_queue, w.track.terrain, position, w.erosion_rate, w.race->tic);
}
