// Races over loopback with the programs themselves: the race server and
// headless riders (and the network test tools) are started by a shell
// script on ports the system picks, every program with a bound on its
// time, and their printed lines are read back.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

inline std::string line_of(const std::string& text, const std::string& prefix) {
    std::vector<std::string> all = lines_starting(text, prefix);
    return all.empty() ? "" : all.back();
}

// The whitespace-separated numbers after "key " in a line.
inline long long number_after(const std::string& line, const std::string& key) {
    size_t at = line.find(key + " ");
    return at == std::string::npos ? -1 : std::atoll(line.c_str() + at + key.size() + 1);
}

// A program that rides (or tests) against the server: the runner unless
// `program` names another, given "--connect" and `connect`.
struct Rider {
    std::string program = SIM_PROGRAM;
    std::string connect = "127.0.0.1:$PORT";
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
    // `helpers` start after the server (outputs helperK.*), each awaited
    // until it prints "listening 127.0.0.1:PORT", which sets $VAR; they get
    // SIGTERM after the riders end.
    struct Helper {
        std::string var, command;
        std::string out;
    };
    std::vector<Helper> helpers;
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
        for (size_t k = 0; k < helpers.size(); k++) {
            std::string h = "helper" + std::to_string(k);
            sh << "XDG_DATA_HOME='" << dir.string() << "' timeout 3600 " << helpers[k].command << " >" << h
               << ".out 2>" << h << ".err & H" << k << "=$!\n"
               << "for i in $(seq 200); do grep -q '^listening' " << h << ".out && break; sleep 0.05; done\n";
            if (!helpers[k].var.empty())
                sh << helpers[k].var << "=$(sed -n 's/^listening 127.0.0.1://p' " << h << ".out)\n";
        }
        for (size_t k = 0; k < riders.size(); k++) {
            std::string home = riders[k].home.empty() ? dir.string() : riders[k].home;
            sh << "(sleep " << riders[k].delay << "; XDG_DATA_HOME='" << home << "' exec timeout 3600 '"
               << riders[k].program << "' --connect " << riders[k].connect << " " << riders[k].args << ") >rider" << k
               << ".out 2>rider" << k << ".err & R" << k << "=$!\n";
        }
        for (size_t k = 0; k < riders.size(); k++) sh << "wait $R" << k << "; echo $? >rider" << k << ".status\n";
        for (size_t k = 0; k < helpers.size(); k++) sh << "kill -TERM $H" << k << " 2>/dev/null; wait $H" << k << "\n";
        sh << "kill -TERM $S; wait $S; echo $? >server.status\n";
        if (!second_args.empty()) sh << "kill -TERM $S2; wait $S2\n";
        std::ofstream(dir / "race.sh") << sh.str();
        std::string cmd = "sh '" + (dir / "race.sh").string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        server_out = slurp(dir / "server.out");
        server2_out = slurp(dir / "server2.out");
        server_status = std::atoi(slurp(dir / "server.status").c_str());
        for (size_t k = 0; k < helpers.size(); k++) helpers[k].out = slurp(dir / ("helper" + std::to_string(k) + ".out"));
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
inline int own_slot(const Rider& r) { return int(number_after(line_of(r.out, "net: state"), "own slot")); }

// The crossing tics of a slot as a rider saw them.
inline std::string crossings(const Rider& r, int slot) {
    std::string line = line_of(r.out, "crossings " + std::to_string(slot) + ":");
    return line.empty() ? "" : line.substr(line.find(':') + 1);
}

// What one of two riders printed about the other: "remote N: states S,
// first tic F, last tic L, ..." and those numbers.
struct RemoteSeen {
    std::string line;
    long long states = -1, first = -1, last = -1;
};
inline RemoteSeen remote_seen(const std::vector<Rider>& pair, int k) {
    RemoteSeen r;
    int other = own_slot(pair[size_t(1 - k)]);
    r.line = line_of(pair[size_t(k)].out, "remote " + std::to_string(other) + ":");
    r.states = number_after(r.line, "states");
    r.first = number_after(r.line, "first tic");
    r.last = number_after(r.line, "last tic");
    return r;
}
