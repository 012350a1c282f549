// Headless riders race on the real race server over 127.0.0.1: the
// server and the runners are started as programs, on ports the system
// picks, and their printed lines are compared.
#include "tools/sim/tests/server_race.h"

// Two robot riders race one lap: both join, see each other move, agree with
// each other and with the server on every crossing and the results, dig
// the same ground, and a chat line reaches the other rider and the server.
TEST_F(ServerRace, TwoRidersRaceALapAndAgree) {
    std::vector<Rider> riders(2);
    riders[0].args = "--pilot robot --name Joe --number 7 --seconds 270 --chat-at 5 hello";
    riders[1].args = "--pilot robot --name Ann --number 8 --seconds 270";
    race("--lobby 3 --gate-drop 2 --laps 1 --erode 2 --intermission 600 --seconds 290", riders);
    ASSERT_EQ(server_status, 0) << server_out;
    for (const Rider& r : riders) {
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(line_of(r.out, "net: state 11").find("race 1,"), std::string::npos) << r.out;
    }
    int a = own_slot(riders[0]), b = own_slot(riders[1]);
    ASSERT_NE(a, b);
    for (int k = 0; k < 2; k++) {
        const Rider& me = riders[size_t(k)];
        // Over 90 % of the other's 32 states a second arrived.
        RemoteSeen seen = remote_seen(riders, k);
        ASSERT_GT(seen.last, seen.first) << me.out;
        EXPECT_GT(double(seen.states), 0.9 * double(seen.last - seen.first) / 4) << seen.line;
        EXPECT_GT(std::atof(seen.line.substr(seen.line.find("moved ") + 6).c_str()), 1000.0) << seen.line;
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
