// Hostile peers at both ends. The runner against a fake server that sends
// every hostile family before each step of the real sequence still races
// with the other rider's states, using no more than 20 MB above a clean run.
// The race server attacked while two runners race keeps them racing, on the
// same ground, with bounded memory, and answers no unconfirmed address
// with more than it sent.
#include "tools/sim/tests/server_race.h"

#include <cstdio>

namespace {

class Hostile : public ServerRace {
protected:
    // The runner against the fake server; its output and the fake server's.
    Rider against_fake_server(bool clean) {
        helpers.clear();
        helpers.push_back({"FAKE", std::string("'" HOSTILE_PROGRAM "' --fake-server --seconds 90") + (clean ? " --clean" : ""),
                           ""});
        std::vector<Rider> riders(1);
        riders[0].connect = "127.0.0.1:$FAKE";
        riders[0].args = "--pilot robot --seconds 40";
        race("--seconds 100", riders);
        fake_out = helpers[0].out;
        return riders[0];
    }
    std::string fake_out;
};

long long peak_rss(const Rider& r) { return number_after(line_of(r.out, "net: peak rss"), "rss"); }

}  // namespace

TEST_F(Hostile, TheRunnerRacesOnThroughAHostileServer) {
    Rider hostile = against_fake_server(false);
    std::string hostile_fake = fake_out;
    ASSERT_EQ(hostile.status, 0) << hostile.out << hostile.err << hostile_fake;
    EXPECT_EQ(hostile_fake.find("failed"), std::string::npos) << hostile_fake;
    EXPECT_EQ(lines_starting(hostile_fake, "hostile: ").size(), 6u) << hostile_fake;  // four barrages, the verdict, rss
    EXPECT_NE(hostile_fake.find("before the client left"), std::string::npos) << hostile_fake;
    EXPECT_NE(line_of(hostile.out, "net: state 11").find("own slot 3, local slot 0, race 1,"), std::string::npos)
        << hostile.out;
    // The second rider's states arrived to the end.
    std::string remote = line_of(hostile.out, "remote 5:");
    long long tic = std::atoll(line_of(hostile.out, "tic:").substr(5).c_str());
    EXPECT_GT(number_after(remote, "states"), 100) << remote;
    EXPECT_GE(number_after(remote, "last tic"), tic - 10 * 128) << remote << "\nown tic " << tic;
    // It did read the hostile datagrams (some may be lost in a full socket buffer).
    EXPECT_GT(number_after(line_of(hostile.out, "net: out"), "refused"), 1000) << hostile.out;

    Rider clean = against_fake_server(true);
    ASSERT_EQ(clean.status, 0) << clean.out << clean.err << fake_out;
    std::printf("runner peak RSS: %lld kB against the hostile server, %lld kB against the clean one\n",
                peak_rss(hostile), peak_rss(clean));
    ASSERT_GT(peak_rss(clean), 0) << clean.out;
    EXPECT_LE(peak_rss(hostile), peak_rss(clean) + 20 * 1024);
}

TEST_F(Hostile, TheServerHoldsUpWhileTwoRunnersRace) {
    fs::create_directories(dir / "incoming");
    std::vector<Rider> riders(3);
    riders[0].args = riders[1].args = "--pilot robot --seconds 70";
    riders[2].program = HOSTILE_PROGRAM;
    // The first rider's slot and connection id, from the server's join line.
    riders[2].args = "--attack --seconds 40 --known $(sed -n 's/^join \\([0-9]*\\): conn \\([0-9a-f]*\\) .*/\\1:\\2/p' "
                     "server.out | head -n 1)";
    riders[2].delay = 15;
    race("--lobby 3 --gate-drop 2 --laps 1000 --erode 5 --status-every 5 --accept-files '" + (dir / "incoming").string() +
             "' --seconds 90",
         riders);
    ASSERT_EQ(server_status, 0) << server_out;
    const std::string& attack = riders[2].out;
    std::printf("%s", attack.c_str());
    EXPECT_EQ(riders[2].status, 0) << attack << riders[2].err;
    EXPECT_NE(line_of(attack, "hostile: joined").find("loaded the race"), std::string::npos) << attack;
    EXPECT_EQ(number_after(line_of(attack, "hostile: sent"), "violations"), 0) << attack;
    // The racers raced on to the end, on the same ground.
    for (int k = 0; k < 2; k++) {
        const Rider& r = riders[size_t(k)];
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(line_of(r.out, "net: state 11"), "") << r.out;
        int other = own_slot(riders[size_t(1 - k)]);
        std::string remote = line_of(r.out, "remote " + std::to_string(other) + ":");
        long long tic = std::atoll(line_of(r.out, "tic:").substr(5).c_str());
        EXPECT_GE(number_after(remote, "last tic"), tic - 10 * 128) << remote << "\nown tic " << tic;
    }
    EXPECT_EQ(line_of(riders[0].out, "heights hash:"), line_of(riders[1].out, "heights hash:"));
    // No file without "sendfile"; memory within 20 MB of the first status line.
    EXPECT_TRUE(fs::is_empty(dir / "incoming"));
    long long first = number_after(line_of(server_out, "status:"), "rss");
    long long peak = number_after(line_of(server_out, "totals:"), "peak RSS");
    std::printf("server: first status %lld kB, peak %lld kB\n%s\n", first, peak, line_of(server_out, "totals:").c_str());
    ASSERT_GT(first, 0) << server_out;
    EXPECT_LE(peak, first + 20 * 1024) << server_out;
    // Nobody was dropped: every leave is a disconnect the client sent.
    for (const std::string& leave : lines_starting(server_out, "leave "))
        EXPECT_NE(leave.find(": disconnect"), std::string::npos) << leave;
}
