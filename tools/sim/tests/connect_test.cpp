// Headless riders race on the real race server over 127.0.0.1: the
// server and the runners are started as programs, on ports the system
// picks, and their printed lines are compared.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

std::string line_of(const std::string& text, const std::string& prefix) {
    std::vector<std::string> all = lines_starting(text, prefix);
    return all.empty() ? "" : all.back();
}

// The whitespace-separated numbers after "key " in a line.
long long number_after(const std::string& line, const std::string& key) {
    size_t at = line.find(key + " ");
    return at == std::string::npos ? -1 : std::atoll(line.c_str() + at + key.size() + 1);
}

struct Rider {
    std::string args;
    std::string home;  // a data home of its own ("" shares the test's)
    double delay = 0;  // seconds after the server is up
    std::string out, err;
    int status = -1;
};

class ServerRace : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("connect_test_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Starts the server, waits for its port, runs every rider at once and
    // waits for them, then ends the server with SIGTERM. Every program
    // runs with a bound on its time.
    // With `second_args` a second server starts first (output server2.*);
    // its port is $PORT2 in the first server's and the riders' arguments.
    void race(const std::string& server_args, std::vector<Rider>& riders, const std::string& second_args = "") {
        std::ostringstream sh;
        sh << "cd '" << dir.string() << "' || exit 9\n";
        if (!second_args.empty())
            sh << "XDG_DATA_HOME='" << dir.string() << "' '" SERVER_PROGRAM "' --port 0 " << second_args
               << " >server2.out 2>server2.err & S2=$!\n"
               << "for i in $(seq 200); do grep -q '^listening' server2.out && break; sleep 0.05; done\n"
               << "PORT2=$(sed -n 's/^listening 127.0.0.1://p' server2.out)\n";
        sh << "XDG_DATA_HOME='" << dir.string() << "' '" SERVER_PROGRAM "' --port 0 " << server_args
           << " >server.out 2>server.err & S=$!\n"
           << "for i in $(seq 200); do grep -q '^listening' server.out && break; sleep 0.05; done\n"
           << "PORT=$(sed -n 's/^listening 127.0.0.1://p' server.out)\n";
        for (size_t k = 0; k < riders.size(); k++) {
            std::string home = riders[k].home.empty() ? dir.string() : riders[k].home;
            sh << "(sleep " << riders[k].delay << "; XDG_DATA_HOME='" << home << "' exec '" SIM_PROGRAM
               << "' --connect 127.0.0.1:$PORT " << riders[k].args << ") >rider" << k << ".out 2>rider" << k
               << ".err & R" << k << "=$!\n";
        }
        for (size_t k = 0; k < riders.size(); k++) sh << "wait $R" << k << "; echo $? >rider" << k << ".status\n";
        sh << "kill -TERM $S; wait $S; echo $? >server.status\n";
        if (!second_args.empty()) sh << "kill -TERM $S2; wait $S2\n";
        std::ofstream(dir / "race.sh") << sh.str();
        std::string cmd = "sh '" + (dir / "race.sh").string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        server_out = slurp(dir / "server.out");
        server2_out = slurp(dir / "server2.out");
        server_status = std::atoi(slurp(dir / "server.status").c_str());
        for (size_t k = 0; k < riders.size(); k++) {
            std::string n = "rider" + std::to_string(k);
            riders[k].out = slurp(dir / (n + ".out"));
            riders[k].err = slurp(dir / (n + ".err"));
            riders[k].status = std::atoi(slurp(dir / (n + ".status")).c_str());
        }
    }

    fs::path dir;
    std::string server_out, server2_out;
    int server_status = -1;
};

// A rider's own slot from its "net:" line.
int own_slot(const Rider& r) { return int(number_after(line_of(r.out, "net: state"), "own slot")); }

// The crossing tics of a slot as a rider saw them.
std::string crossings(const Rider& r, int slot) {
    std::string line = line_of(r.out, "crossings " + std::to_string(slot) + ":");
    return line.empty() ? "" : line.substr(line.find(':') + 1);
}
}  // namespace

// Two robot riders race one lap: both join, see each other move, agree with
// each other and with the server on every crossing and the results, dig
// the same ground, and a chat line reaches the other rider and the server.
TEST_F(ServerRace, TwoRidersRaceALapAndAgree) {
    std::vector<Rider> riders(2);
    riders[0].args = "--pilot robot --name Joe --number 7 --seconds 150 --chat-at 5 hello";
    riders[1].args = "--pilot robot --name Ann --number 8 --seconds 150";
    race("--lobby 3 --gate-drop 2 --laps 1 --erode 5 --intermission 600 --seconds 170", riders);
    ASSERT_EQ(server_status, 0) << server_out;
    for (const Rider& r : riders) {
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(line_of(r.out, "net: state 11").find("race 1,"), std::string::npos) << r.out;
    }
    int a = own_slot(riders[0]), b = own_slot(riders[1]);
    ASSERT_NE(a, b);
    for (int k = 0; k < 2; k++) {
        const Rider& me = riders[size_t(k)];
        int other = k == 0 ? b : a;
        // Over 90 % of the other's 32 states a second arrived.
        std::string remote = line_of(me.out, "remote " + std::to_string(other) + ":");
        long long states = number_after(remote, "states"), first = number_after(remote, "first tic"),
                  last = number_after(remote, "last tic");
        ASSERT_GT(last, first) << me.out;
        EXPECT_GT(double(states), 0.9 * double(last - first) / 4) << remote;
        EXPECT_GT(std::atof(remote.substr(remote.find("moved ") + 6).c_str()), 1000.0) << remote;
        // Both finished, and the ground dug by both wheels is the same ground.
        EXPECT_EQ(line_of(me.out, "results:"), "results: final") << me.out;
        EXPECT_NE(line_of(me.out, "chat:").find("Joe: hello"), std::string::npos) << me.out;
    }
    EXPECT_NE(server_out.find("Joe: hello"), std::string::npos) << server_out;
    // The crossings each rider made are the ones the other saw.
    for (int slot : {a, b}) {
        std::string own = crossings(riders[slot == a ? 0 : 1], slot);
        EXPECT_FALSE(own.empty());
        EXPECT_EQ(crossings(riders[slot == a ? 1 : 0], slot), own) << "slot " << slot;
        // The server printed each of them as "gate SLOT: INDEX at TIC".
        std::istringstream tics(own);
        int index = 0;
        for (int tic; tics >> tic; index++) {
            if (tic < 0) continue;
            std::string gate = "gate " + std::to_string(slot) + ": " + std::to_string(index) + " at " + std::to_string(tic);
            EXPECT_NE(server_out.find(gate), std::string::npos) << gate;
        }
    }
    EXPECT_EQ(line_of(riders[0].out, "order:"), line_of(riders[1].out, "order:"));
    EXPECT_EQ(line_of(riders[0].out, "crossings hash:"), line_of(riders[1].out, "crossings hash:"));
    // The server's results name the riders in the clients' order.
    std::vector<std::string> results = lines_starting(server_out, "results 1: ");
    ASSERT_GE(results.size(), 2u) << server_out;
    std::string order = "order:";
    for (const std::string& r : results)
        if (r.find(" slot ") != std::string::npos) order += " " + std::to_string(number_after(r, "slot"));
    EXPECT_EQ(line_of(riders[0].out, "order:"), order) << server_out;
    EXPECT_GT(number_after(line_of(riders[0].out, "erosion:"), "applied"), 0);
    EXPECT_EQ(line_of(riders[0].out, "heights hash:"), line_of(riders[1].out, "heights hash:"));
}

// Both riders ask for a restart: the server starts race 2 and both take it.
// A third rider leaves with a disconnect, and the server frees his slot.
TEST_F(ServerRace, ARestartRequestGivesRace2AndADisconnectFreesTheSlot) {
    std::vector<Rider> riders(3);
    riders[0].args = "--pilot robot --seconds 16 --request-restart-at 7";
    riders[1].args = "--pilot robot --seconds 16 --request-restart-at 7";
    riders[2].args = "--pilot robot --seconds 16 --disconnect-at 6";
    race("--lobby 2 --gate-drop 2 --laps 1 --seconds 30", riders);
    ASSERT_EQ(server_status, 0) << server_out;
    for (const Rider& r : riders) ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(server_out.find("restart 2"), std::string::npos) << server_out;
    for (int k = 0; k < 2; k++)
        EXPECT_NE(line_of(riders[size_t(k)].out, "net: state").find("race 2,"), std::string::npos)
            << riders[size_t(k)].out << riders[size_t(k)].err;
    int gone = 0 + 1 + 2 - own_slot(riders[0]) - own_slot(riders[1]);  // the three joined slots 0..2
    EXPECT_NE(server_out.find("leave " + std::to_string(gone) + ": disconnect"), std::string::npos) << server_out;
}

// The server's password: the right one rides, a wrong one is refused and the
// runner ends with status 3.
TEST_F(ServerRace, OnlyTheRightPasswordRides) {
    std::vector<Rider> riders(2);
    riders[0].args = "--password gatedrop --seconds 6";
    riders[1].args = "--password wrong --seconds 6";
    race("--password gatedrop --lobby 1 --gate-drop 1 --seconds 12", riders);
    EXPECT_EQ(riders[0].status, 0) << riders[0].out << riders[0].err;
    EXPECT_EQ(riders[1].status, 3) << riders[1].out << riders[1].err;
    EXPECT_NE(server_out.find("password"), std::string::npos) << server_out;
}

// A rider whose copy of the track differs is told so and does not ride.
TEST_F(ServerRace, AChangedTrackCopyIsRefused) {
    fs::path home = dir / "changed";
    fs::create_directories(home / "Rutline" / "veviredoze");
    std::ofstream(home / "Rutline" / "veviredoze" / "nofrills.js") << "// a track changed here\n";
    std::vector<Rider> riders(1);
    riders[0].args = "--seconds 6";
    riders[0].home = home.string();
    race("--lobby 1 --gate-drop 1 --seconds 10", riders);
    EXPECT_EQ(riders[0].status, 3) << riders[0].out << riders[0].err;
    EXPECT_NE(riders[0].err.find("Client track modified - does not match server's track"), std::string::npos)
        << riders[0].err;
}

// A file in the rider's "outgoing" folder reaches the server's folder byte
// for byte, in parts, while the rider is in the race.
TEST_F(ServerRace, AcceptFilesReceivesAFileByteForByte) {
    fs::create_directories(dir / "Rutline" / "outgoing");
    fs::create_directories(dir / "incoming");
    std::string bytes;
    uint32_t x = 12345;
    for (int k = 0; k < 2000; k++) {
        x = x * 1103515245u + 12345u;
        bytes += char(x >> 24);
    }
    std::ofstream(dir / "Rutline" / "outgoing" / "lap.bin", std::ios::binary) << bytes;
    std::vector<Rider> riders(1);
    riders[0].args = "--seconds 12 --send-file-at 2 lap.bin";
    race("--lobby 1 --gate-drop 1 --seconds 16 --accept-files '" + (dir / "incoming").string() + "'", riders);
    ASSERT_EQ(riders[0].status, 0) << riders[0].out << riders[0].err;
    EXPECT_NE(server_out.find("file 0: lap.bin 2000 bytes"), std::string::npos) << server_out << riders[0].err;
    EXPECT_EQ(slurp(dir / "incoming" / "lap.bin"), bytes);
    EXPECT_NE(riders[0].err.find("Sending file"), std::string::npos) << riders[0].err;
}

// A full server sends a third rider to a second server, where he rides.
TEST_F(ServerRace, RedirectWhenFullMovesAThirdClientToASecondServer) {
    std::vector<Rider> riders(3);
    riders[0].args = riders[1].args = "--seconds 10";
    riders[2].args = "--seconds 10";
    riders[2].delay = 2;
    race("--lobby 1 --gate-drop 1 --max-clients 2 --redirect-when-full 127.0.0.1:$PORT2 --seconds 20", riders,
         "--lobby 1 --gate-drop 1 --seconds 20");
    for (const Rider& r : riders) ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(server_out.find(": full, redirected to 127.0.0.1:"), std::string::npos) << server_out;
    std::vector<std::string> joins = lines_starting(server2_out, "join ");
    ASSERT_EQ(joins.size(), 1u) << server2_out;
    // The third rider is slot 0 of the second server's race 1.
    EXPECT_EQ(own_slot(riders[2]), 0) << riders[2].out;
    EXPECT_NE(line_of(riders[2].out, "net: state 11").find("race 1,"), std::string::npos) << riders[2].out;
    EXPECT_EQ(lines_starting(server_out, "join ").size(), 2u) << server_out;
}
