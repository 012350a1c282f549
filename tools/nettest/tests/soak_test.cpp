// The soak: 38 light clients riding a recorded 40-rider demo and two robot
// runners against one server of 40 clients, race after race. The server's
// memory levels off after the first race, queues stay short, nobody leaves
// unasked and the races restart with results. RUTLINE_SOAK_SECONDS sets the
// length (3 minutes by default; 30 by hand).
#include "tools/sim/tests/server_race.h"

#include <cstdio>

namespace {

int soak_seconds() {
    const char* text = std::getenv("RUTLINE_SOAK_SECONDS");
    int s = text ? std::atoi(text) : 0;
    return s >= 60 ? s : 180;
}

class Soak : public ServerRace {};

}  // namespace

TEST_F(Soak, ThirtyEightLightClientsAndTwoRunnersRaceAfterRace) {
    const int seconds = soak_seconds();
    // The demo: 40 robots, one lap, recorded by the runner.
    std::string demo = (dir / "r40.qzdemo").string();
    std::string record = "cd '" + dir.string() + "' && XDG_DATA_HOME='" + dir.string() +
                         "' timeout 900 '" SIM_PROGRAM "' --robots 40 --laps 1 --seconds 130 --quiet --record '" + demo +
                         "' >record.out 2>record.err";
    ASSERT_EQ(std::system(record.c_str()), 0) << slurp(dir / "record.err");

    std::vector<Rider> riders(3);
    riders[0].program = SOAK_PROGRAM;
    riders[0].args = "--demo '" + demo + "' --clients 38 --seconds " + std::to_string(seconds);
    for (int k = 1; k <= 2; k++) riders[size_t(k)].args = "--pilot robot --races 1000 --seconds " + std::to_string(seconds);
    // The lobby leaves the soak time to read the demo before the roster is fixed.
    race("--max-clients 40 --lobby 15 --gate-drop 2 --laps 1 --intermission 5 --finish-window 20 --status-every 10 "
         "--seconds " +
             std::to_string(seconds + 30),
         riders);
    const std::string& soak = riders[0].out;
    ASSERT_EQ(riders[0].status, 0) << soak << riders[0].err;
    for (int k = 1; k <= 2; k++) {
        ASSERT_EQ(riders[size_t(k)].status, 0) << riders[size_t(k)].out << riders[size_t(k)].err;
        // Racing when the time ran out, or between two races (restarting).
        std::string state = line_of(riders[size_t(k)].out, "net: state");
        EXPECT_TRUE(state.rfind("net: state 11,", 0) == 0 || state.rfind("net: state 14,", 0) == 0)
            << riders[size_t(k)].out;
    }
    std::printf("%s%s", line_of(soak, "demo:").c_str(), "\n");
    std::printf("%s\n", line_of(soak, "soak:").c_str());
    for (const std::string& s : lines_starting(server_out, "status:")) std::printf("%s\n", s.c_str());
    std::printf("%s\n", line_of(server_out, "totals:").c_str());

    // Everybody stayed: the soak's clients all racing, no leave but the
    // disconnects at the end.
    std::string figures = line_of(soak, "soak:");
    EXPECT_EQ(number_after(figures, "connected"), 38) << soak;
    EXPECT_GT(number_after(figures, "racing"), 0) << soak;
    EXPECT_EQ(number_after(figures, "leaves"), 0) << soak;
    for (const std::string& leave : lines_starting(server_out, "leave "))
        EXPECT_NE(leave.find(": disconnect"), std::string::npos) << leave;
    // Queues: the clients' a few messages deep, the server's far from its cap.
    EXPECT_LE(number_after(figures, "queue-max"), 16) << figures;
    EXPECT_LE(number_after(figures, "kept-max"), 64) << figures;
    EXPECT_LE(number_after(line_of(server_out, "totals:"), "queue-max"), 256) << server_out;
    // Races restart with results.
    EXPECT_NE(server_out.find("results 1: final"), std::string::npos) << server_out;
    EXPECT_NE(server_out.find("restart 2"), std::string::npos) << server_out;
    EXPECT_GE(number_after(figures, "races"), 2) << figures;

    // The server's memory after the first race, and at the end: within 5 %.
    std::istringstream in(server_out);
    long first = -1, last = -1;
    bool raced = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "results 1: final") raced = true;
        if (!raced || line.rfind("status:", 0) != 0) continue;
        long rss = long(number_after(line, "rss"));
        if (first < 0) first = rss;
        last = rss;
    }
    ASSERT_GT(first, 0) << server_out;
    EXPECT_LE(std::abs(double(last - first)), 0.05 * double(first)) << "first " << first << " kB, last " << last;
}
