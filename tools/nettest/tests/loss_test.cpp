// A race over a bad link: two robot riders and the server through the lossy
// relay (30 % loss each way, 40 ± 20 ms, 5 % reordered), and again with the
// runner's own --fake-loss and --fake-lag. Both riders stay in the race,
// see each other's states in every 2 s window, agree on every crossing and
// get the chat line; the figures are printed.
#include "tools/sim/tests/server_race.h"

#include <cstdio>

namespace {

double decimal_after(const std::string& line, const std::string& key) {
    size_t at = line.find(key + " ");
    return at == std::string::npos ? -1 : std::atof(line.c_str() + at + key.size() + 1);
}

// Laps raced: one lap of the default track takes a robot about 100 s.
constexpr int LAPS = 1;
constexpr int RIDER_SECONDS = 100 * LAPS + 80;

class LossyRace : public ServerRace {
protected:
    void race_both(const std::string& rider_args, const std::string& connect) {
        riders.resize(2);
        riders[0].args = "--pilot robot --name Joe --seconds " + std::to_string(RIDER_SECONDS) +
                         " --chat-at 8 through_the_dust " + rider_args;
        riders[1].args = "--pilot robot --name Ann --seconds " + std::to_string(RIDER_SECONDS) + " " + rider_args;
        for (Rider& r : riders) r.connect = connect;
        race("--lobby 3 --gate-drop 2 --laps " + std::to_string(LAPS) + " --erode 5 --intermission 600 --seconds " +
                 std::to_string(RIDER_SECONDS + 30),
             riders);
    }

    // The checks both links share, and the figures.
    void check_and_print(const char* link) {
        for (const Rider& r : riders) {
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(line_of(r.out, "results:"), "results: final") << r.out;
            // Still in the race at the end: state 11 of race 1.
            EXPECT_NE(line_of(r.out, "net: state 11").find("race 1,"), std::string::npos) << r.out;
        }
        int a = own_slot(riders[0]), b = own_slot(riders[1]);
        ASSERT_NE(a, b);
        for (int k = 0; k < 2; k++) {
            RemoteSeen seen = remote_seen(riders, k);
            ASSERT_GT(seen.last, seen.first) << riders[size_t(k)].out;
            double gap = decimal_after(seen.line, "gap-max");
            EXPECT_GE(gap, 0) << seen.line;
            EXPECT_LT(gap, 2.0) << "a 2 s window without the other's states: " << seen.line;
            std::string reliable = line_of(riders[size_t(k)].out, "net: reliable latency");
            long long sent = (seen.last - seen.first) / 4 + 1;  // the other sent a state every 4 tics
            std::printf("[%s] rider %d: state delivery %.1f %% (%lld of %lld), longest wait for a state %.2f s, %s, "
                        "reliable resent %lld\n",
                        link, k, 100.0 * double(seen.states) / double(sent), seen.states, sent, gap,
                        reliable.substr(5).c_str(), number_after(line_of(riders[size_t(k)].out, "net: out"), "resent"));
            const Rider& me = riders[size_t(k)];
            EXPECT_NE(line_of(me.out, "chat:").find("Joe: through_the_dust"), std::string::npos) << me.out;
        }
        for (int slot : {a, b}) {
            std::string own = crossings(riders[slot == a ? 0 : 1], slot);
            EXPECT_FALSE(own.empty());
            EXPECT_EQ(crossings(riders[slot == a ? 1 : 0], slot), own) << "slot " << slot;
        }
        EXPECT_EQ(line_of(riders[0].out, "crossings hash:"), line_of(riders[1].out, "crossings hash:"));
        EXPECT_EQ(line_of(riders[0].out, "order:"), line_of(riders[1].out, "order:"));
        EXPECT_NE(server_out.find("Joe: through_the_dust"), std::string::npos) << server_out;
    }

    std::vector<Rider> riders;
};

}  // namespace

TEST_F(LossyRace, ThirtyPercentLossEachWayThroughTheRelay) {
    helpers.push_back({"RELAY",
                       std::string("'" RELAY_PROGRAM "' --to 127.0.0.1:$PORT --loss 30 --delay 40 --jitter 20 "
                                   "--reorder 5 --seed 7 --seconds ") +
                           std::to_string(RIDER_SECONDS + 20),
                       ""});
    race_both("", "127.0.0.1:$RELAY");
    check_and_print("relay 30% each way");
    std::string relay = helpers[0].out;
    std::printf("%s", relay.c_str());
    // The relay did drop about 30 % each way and reorder some.
    for (const char* way : {"relay up:", "relay down:"}) {
        std::string line = line_of(relay, way);
        double passed = double(number_after(line, "passed")), dropped = double(number_after(line, "dropped"));
        ASSERT_GT(passed + dropped, 1000) << relay;
        EXPECT_NEAR(dropped / (passed + dropped), 0.30, 0.03) << line;
        EXPECT_GT(number_after(line, "reordered"), 0) << line;
    }
}

TEST_F(LossyRace, ThirtyPercentLossAndLagOnTheRunnersSide) {
    race_both("--fake-loss 30 --fake-lag 100", "127.0.0.1:$PORT");
    check_and_print("--fake-loss 30 --fake-lag 100");
}
