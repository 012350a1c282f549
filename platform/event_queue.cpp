/*
 * Keeps input events in a fixed ring sorted by time stamp: push inserts by shifting later events
 * back, pops take from the head, and take_code compacts out one code in place.
 */
#include "platform/platform_local.h"

bool event_queue_push(EventQueue& q, const ZumiEvent& e) {
    if (q.count >= EVENT_QUEUE_SIZE) return false;
    int i = q.count++;
    // Logical index k counts from the oldest event, wrapping around the ring.
    auto at = [&q](int k) -> ZumiEvent& { return q.ring[(q.head + k) % EVENT_QUEUE_SIZE]; };
    at(i) = e;
    // Move towards the front past every event with a later time; events with
    // equal times keep their arrival order.
    while (i > 0 && at(i - 1).time > e.time) {
        at(i) = at(i - 1);
        at(i - 1) = e;
        i--;
    }
    return true;
}

bool event_queue_pop(EventQueue& q, ZumiEvent* e) {
    if (q.count == 0) return false;
    *e = q.ring[q.head];
    q.head = (q.head + 1) % EVENT_QUEUE_SIZE;
    q.count--;
    return true;
}

bool event_queue_pop_until(EventQueue& q, double until, ZumiEvent* e) {
    // The head holds the earliest time, so a later head means nothing is due.
    if (q.count == 0 || q.ring[q.head].time > until) return false;
    return event_queue_pop(q, e);
}

bool event_queue_take_code(EventQueue& q, int code) {
    auto at = [&q](int k) -> ZumiEvent& { return q.ring[(q.head + k) % EVENT_QUEUE_SIZE]; };
    int kept = 0;
    for (int k = 0; k < q.count; k++)
        if (at(k).code != code) at(kept++) = at(k);
    bool found = kept < q.count;
    q.count = kept;
    return found;
}
