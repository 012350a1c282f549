// The rutline-server program on the generated data: it listens on a port
// the system picks, welcomes a contact sent from 127.0.0.1, stops by itself
// after --seconds, and refuses bad options and unknown tracks.
#include "tools/server/server.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {
namespace fs = std::filesystem;

// Reads a whole file as bytes. A file that is missing or not yet written gives an empty string,
// because the failed stream yields no characters.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ServerProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own folder, named by process id and test name, so parallel runs and
        // successive tests never share output files. The folder is emptied first in case an
        // earlier run left it behind.
        dir = fs::temp_directory_path() /
              ("server_program_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the program to its end with a bound on its time; the exit status.
    int run(const std::string& args) { return run_with("", args); }
    // The same with variables set ("NAME=VALUE ...").
    int run_with(const std::string& variables, const std::string& args) {
        // XDG_DATA_HOME points into the test folder so the program looks for its data there. The
        // timeout of 60 s bounds a run that hangs, and stdout and stderr go to files that are read
        // back afterwards.
        std::string cmd = "cd '" + dir.string() + "' && XDG_DATA_HOME='" + dir.string() + "' " + variables +
                          " timeout 60 '" SERVER_PROGRAM "' " + args + " >out 2>err";
        int raw = std::system(cmd.c_str());
        out = slurp(dir / "out");
        err = slurp(dir / "err");
        // A run ended by a signal, including the timeout's kill, gives -1, which no expected
        // status matches.
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }

    fs::path dir;
    std::string out, err;
};

TEST_F(ServerProgram, ListensAndWelcomesAContactFrom127001ThenStopsAfterItsSeconds) {
    // The server runs through the shell on its own thread while the test plays the client. Its
    // exit status is written to a file because std::system's return value is not kept on that
    // thread.
    std::string cmd = "cd '" + dir.string() + "' && XDG_DATA_HOME='" + dir.string() + "' timeout 60 '" SERVER_PROGRAM
                      "' --port 0 --seconds 5 >out 2>err; echo $? >status";
    std::thread server([cmd] { std::system(cmd.c_str()); });
    // Its port, from the first line.
    int port = 0;
    // Polls the output up to 400 times, 10 ms apart, about four seconds in all. It stops once the
    // first line announces the port the system picked for --port 0.
    for (int k = 0; k < 400 && port == 0; k++) {
        std::string text = slurp(dir / "out");
        const std::string key = "listening 127.0.0.1:";
        if (text.rfind(key, 0) == 0) port = std::atoi(text.c_str() + key.size());
        if (port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(port, 0) << slurp(dir / "err");
    NetSockets sockets = udp_sockets();
    Transport t;
    std::string error;
    // The client socket binds to loopback at port 0, so the system picks its port too.
    ASSERT_TRUE(sockets.open(NetAddress{LOOPBACK_IP, 0}, t, error)) << error;
    ContactDatagram c;
    c.nonce = 4242;
    Bytes contact = encode_contact(c);
    NetAddress to{LOOPBACK_IP, uint16_t(port)};
    WelcomeDatagram w;
    bool welcomed = false;
    // A few contacts, 100 ms apart, until the welcome comes.
    for (int k = 0; k < 30 && !welcomed; k++) {
        ASSERT_TRUE(t.send(contact.data(), int(contact.size()), to, error)) << error;
        // After each contact the test waits up to ten 10 ms slices and drains everything received.
        // Only a datagram from the server's own address that parses as a welcome counts.
        for (int wait = 0; wait < 10 && !welcomed; wait++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            uint8_t buf[NET_MAX_DATAGRAM];
            int n = 0;
            NetAddress from;
            while (t.receive(buf, NET_MAX_DATAGRAM, n, from, error) == RECEIVED)
                if (from == to && parse_welcome(buf, n, w)) welcomed = true;
        }
    }
    t.close();
    // The join waits for the server to stop by itself after its 5 seconds; the status and the
    // totals are read only after that.
    server.join();
    ASSERT_TRUE(welcomed);
    EXPECT_EQ(w.version, SERVER_PROTOCOL_VERSION);
    EXPECT_NE(w.conn, 0u);
    EXPECT_EQ(std::atoi(slurp(dir / "status").c_str()), 0) << slurp(dir / "err");
    std::string text = slurp(dir / "out");
    // The totals start a new line after the listening line and carry the peak memory figure. They
    // appear only when the program stops by itself.
    EXPECT_NE(text.find("\ntotals: datagrams in "), std::string::npos) << text;
    EXPECT_NE(text.find("peak RSS "), std::string::npos) << text;
}

TEST_F(ServerProgram, BadOptionsExitWith2AndAnUnknownTrackWith1) {
    // Each set of arguments must exit with 2, print the usage and leave stdout empty. The set
    // covers ranges, a missing value, an unknown option, a malformed list, a switch given a value,
    // a folder that does not exist, a redirect with too many parts and options with no value.
    const char* bad[] = {"--port 65536", "--port x",      "--laps -1",    "--lobby",          "--bind 1.2.3",
                         "--bogus 3",    "--knockout 1,,2", "--timeout 0", "--no-arcade=yes",  "--laps 0",
                         "--max-clients 161", "--erode 101", "--accept-files no_such_folder",
                         "--redirect-when-full 127.0.0.1:19800:1", "--redirect-when-full", "--status-every 0",
                         "--results"};
    for (const char* args : bad) {
        EXPECT_EQ(run(args), 2) << args << "\n" << err;
        EXPECT_NE(err.find("usage: rutline-server"), std::string::npos) << args;
        EXPECT_TRUE(out.empty()) << args;
    }
    // Well-formed options that name no known track fail in a different way: status 1, with the
    // track's name in the message.
    EXPECT_EQ(run("--track no_such_track --seconds 1"), 1) << err;
    EXPECT_NE(err.find("no track 'no_such_track'"), std::string::npos) << err;
}

// Options from the environment, as a service or a container gives them:
// the port and the time, and a bad value that names its variable.
TEST_F(ServerProgram, TakesItsOptionsFromTheEnvironment) {
    // With no arguments at all, the program takes its port and its running time from the variables
    // alone. The announced address must carry the port the system chose in place of 0.
    EXPECT_EQ(run_with("RUTLINE_SERVER_PORT=0 RUTLINE_SERVER_SECONDS=1", ""), 0) << err;
    EXPECT_EQ(out.rfind("listening 127.0.0.1:", 0), 0u) << out;
    EXPECT_EQ(out.find("listening 127.0.0.1:0\n"), std::string::npos) << out;  // a port the system picked
    EXPECT_NE(out.find("\ntotals: "), std::string::npos) << out;

    // The environment is checked even when the command line is valid. The message names the
    // variable, the bad value and the option the variable feeds.
    EXPECT_EQ(run_with("RUTLINE_SERVER_LAPS=lots", "--port 0 --seconds 1"), 2);
    EXPECT_NE(err.find("RUTLINE_SERVER_LAPS: bad value 'lots' for --laps"), std::string::npos) << err;
    EXPECT_TRUE(out.empty());
}

TEST_F(ServerProgram, HelpListsTheOptionsAndVersionNamesIt) {
    EXPECT_EQ(run("--help"), 0) << err;
    EXPECT_EQ(out.rfind("Usage: rutline-server [OPTION]...\n", 0), 0u) << out;
    // Each name is searched after a newline and two spaces and with a space after it, so a prefix
    // of a longer option or text inside a description cannot match.
    for (const char* name : {"--port N ", "--bind ADDR ", "--no-arcade ", "--knockout N,... ", "--help ", "--version "})
        EXPECT_NE(out.find(std::string("\n  ") + name), std::string::npos) << name;
    // --version is answered even after another valid option, and the output is only the name and
    // version line.
    EXPECT_EQ(run("--laps 2 --version"), 0);
    EXPECT_EQ(out, "rutline-server 2021-03-31-1566 snapshot\n");
}

}  // namespace
