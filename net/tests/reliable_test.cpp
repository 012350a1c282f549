#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/reliable.h"

namespace {

// A receiving end that records what it handled.
struct Receiver {
    ReliableIn in;
    std::vector<std::string> handled;
    bool take(uint32_t sequence, const std::string& text = "") {
        std::string t = text.empty() ? std::to_string(sequence) : text;
        return reliable_receive(in, sequence, MSG_CHAT, reinterpret_cast<const uint8_t*>(t.data()), int(t.size()),
                                [&](uint8_t, const uint8_t* p, int n) { handled.emplace_back(reinterpret_cast<const char*>(p), size_t(n)); });
    }
};

TEST(ReliableIn, RepeatsAreAcknowledgedAndHandledOnce) {
    Receiver r;
    for (int k = 0; k < 3; k++) EXPECT_TRUE(r.take(0, "hi"));
    EXPECT_EQ(r.handled, std::vector<std::string>{"hi"});
    EXPECT_EQ(r.in.repeats, 2u);
}

TEST(ReliableIn, EarlyMessagesWaitForTheExpectedOne) {
    Receiver r;
    EXPECT_TRUE(r.take(2));
    EXPECT_TRUE(r.take(1));
    EXPECT_TRUE(r.take(2));  // a repeat of a kept one
    EXPECT_TRUE(r.handled.empty());
    EXPECT_TRUE(r.take(0));
    EXPECT_EQ(r.handled, (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(r.in.expected, 3u);
    EXPECT_TRUE(r.in.kept.empty());
}

// The kept list holds expected + 1 .. expected + 64; beyond that nothing is
// kept or acknowledged, however many arrive.
TEST(ReliableIn, KeptListIsBoundedByTheWindow) {
    Receiver r;
    for (uint32_t s = 1; s <= 1000; s++) EXPECT_EQ(r.take(s), s <= 64) << s;
    EXPECT_EQ(r.in.kept.size(), 64u);
    EXPECT_EQ(r.in.out_of_window, 1000u - 64u);
    EXPECT_TRUE(r.take(0));
    EXPECT_EQ(r.handled.size(), 65u);
    EXPECT_EQ(r.handled.back(), "64");
    EXPECT_TRUE(r.take(65));  // within the window again now
    EXPECT_EQ(r.handled.back(), "65");
}

TEST(ReliableIn, SequenceNumbersWrap) {
    Receiver r;
    r.in.expected = 0xFFFFFFFE;
    EXPECT_TRUE(r.take(1));
    EXPECT_TRUE(r.take(0));
    EXPECT_TRUE(r.take(0xFFFFFFFF));
    EXPECT_TRUE(r.take(0xFFFFFFF0));  // behind: a repeat
    EXPECT_TRUE(r.handled.empty());
    EXPECT_TRUE(r.take(0xFFFFFFFE));
    EXPECT_EQ(r.handled, (std::vector<std::string>{"4294967294", "4294967295", "0", "1"}));
    EXPECT_EQ(r.in.expected, 2u);
    EXPECT_FALSE(r.take(2 + 65));
}

std::vector<uint8_t> payload(size_t n, uint8_t fill = 'e') { return std::vector<uint8_t>(n, fill); }

TEST(ReliableOut, HeadAloneInFlightUntilAcknowledged) {
    ReliableOut out;
    for (int k = 0; k < 3; k++) reliable_queue(out, MSG_CHAT, payload(4).data(), 4);
    EXPECT_EQ(out.queue.back().sequence, 2u);
    // A new message goes at the next step; then every 0.5 s until acknowledged.
    const ReliableMessage* m = reliable_due(out, 0.01, 0.5);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->sequence, 0u);
    EXPECT_EQ(reliable_due(out, 0.3, 0.5), nullptr);
    ASSERT_NE(reliable_due(out, 0.6, 0.5), nullptr);
    EXPECT_EQ(out.sent, 1u);
    EXPECT_EQ(out.resent, 1u);
    EXPECT_FALSE(reliable_acked(out, 1));  // not the head
    EXPECT_EQ(out.queue.size(), 3u);
    EXPECT_TRUE(reliable_acked(out, 0));
    EXPECT_EQ(out.queue.front().sequence, 1u);
    EXPECT_EQ(out.bytes, 8u);
    reliable_reset(out);
    reliable_queue(out, MSG_CHAT, nullptr, 0);
    EXPECT_EQ(out.queue.front().sequence, 0u);

    std::vector<uint8_t> big = payload(1000);
    reliable_queue(out, MSG_CHAT, big.data(), 1000);
    EXPECT_EQ(out.queue.back().payload.size(), size_t(NET_RELIABLE_MAX_PAYLOAD));
}

// A server that stops acknowledging: the queue stops growing at its limits,
// erosion goes first, and what is left reaches the receiver with no gap.
TEST(ReliableOut, BoundedWhileTheServerStalls) {
    ReliableOut out;
    std::vector<uint8_t> chat = payload(10, 'c'), ground = payload(466, 'g');
    ASSERT_EQ(reliable_queue(out, MSG_CHAT, chat.data(), 10), QUEUED);
    ASSERT_NE(reliable_due(out, 1, 0.5), nullptr);  // the head is in flight
    for (int k = 0; k < 3000; k++) reliable_queue(out, MSG_EROSION, ground.data(), 466);
    EXPECT_EQ(out.queue.size(), 1024u);
    EXPECT_LE(out.bytes, 512u * 1024u);
    EXPECT_EQ(out.queue.front().type, MSG_CHAT);
    EXPECT_EQ(reliable_room(out), NET_RELIABLE_MAX_PAYLOAD);  // erosion makes way
    EXPECT_EQ(reliable_queue(out, MSG_CHAT, chat.data(), 10), QUEUED_AFTER_DROPPING);
    EXPECT_EQ(out.queue.size(), 1024u);
    EXPECT_EQ(out.queue.back().type, MSG_CHAT);
    EXPECT_EQ(out.dropped, 3000u + 1u - 1023u);

    // The receiver gets every queued message, in order, with no gap to wait on.
    Receiver r;
    size_t queued = out.queue.size();
    for (int step = 0; step < 5000 && !out.queue.empty(); step++) {
        const ReliableMessage* m = reliable_due(out, 2 + step, 0.5);
        ASSERT_NE(m, nullptr);
        uint32_t s = m->sequence;
        if (r.take(s)) reliable_acked(out, s);
    }
    EXPECT_TRUE(out.queue.empty());
    EXPECT_EQ(r.handled.size(), queued);
    EXPECT_TRUE(r.in.kept.empty());

    // Nothing droppable: the new message is refused.
    ReliableOut full;
    for (int k = 0; k < 1024; k++) ASSERT_EQ(reliable_queue(full, MSG_CHAT, chat.data(), 10), QUEUED);
    EXPECT_EQ(reliable_room(full), 0);
    EXPECT_EQ(reliable_queue(full, MSG_CHAT, chat.data(), 10), QUEUE_FULL);
    EXPECT_EQ(full.queue.size(), 1024u);
}

TEST(ReliableOut, ByteLimitDropsOnlyWhenThatMakesRoom) {
    ReliableOut out;
    out.limits.max_bytes = 500;
    std::vector<uint8_t> p = payload(300);
    EXPECT_EQ(reliable_queue(out, MSG_CHAT, p.data(), 50), QUEUED);
    EXPECT_EQ(reliable_queue(out, MSG_EROSION, p.data(), 50), QUEUED);
    EXPECT_EQ(reliable_queue(out, MSG_CHAT, p.data(), 200), QUEUED);
    // 300 queued: 300 more would need more than the erosion's 50 freed. The
    // room says so: 200 left plus the erosion's 50.
    EXPECT_EQ(reliable_room(out), 250);
    EXPECT_EQ(reliable_queue(out, MSG_CHAT, p.data(), 300), QUEUE_FULL);
    EXPECT_EQ(out.queue.size(), 3u);
    // 250 more fits once the erosion goes; the last one moves up a number.
    EXPECT_EQ(reliable_queue(out, MSG_CHAT, p.data(), 250), QUEUED_AFTER_DROPPING);
    ASSERT_EQ(out.queue.size(), 3u);
    EXPECT_EQ(out.bytes, 500u);
    EXPECT_EQ(reliable_room(out), 0);
    for (uint32_t k = 0; k < 3; k++) EXPECT_EQ(out.queue[k].sequence, k);
    EXPECT_EQ(out.next_sequence, 3u);
}

}  // namespace
