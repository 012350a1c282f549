// The server's options from RUTLINE_SERVER_* variables: the same checks as
// the command line, which wins; and the option table the parser, the
// variables and --help share.
#include "tools/server/server.h"

#include <gtest/gtest.h>

#include <set>

namespace {
// Bundles what one call of server_options_from_environment gives: its status, the options it
// filled and whatever it wrote to stderr. A test can then check the message as well as the result.
struct FromEnvironment {
    int status;
    ServerOptions options;
    std::string err;
};
// Takes the list by value so it can append the null that ends an environ-style array; without that
// entry the reader would run past the last string. Stderr is captured around this one call only,
// so err holds just its messages.
FromEnvironment read(std::vector<const char*> environment) {
    environment.push_back(nullptr);
    FromEnvironment r;
    testing::internal::CaptureStderr();
    r.status = server_options_from_environment(environment.data(), r.options);
    r.err = testing::internal::GetCapturedStderr();
    return r;
}
}  // namespace

TEST(ServerEnvironment, VariablesSetTheirOptions) {
    // PATH and HOME are not server variables and must pass untouched. The password value holds a
    // space and an '=' to show that a value is everything after the first '='.
    FromEnvironment r = read({"PATH=/bin", "RUTLINE_SERVER_PORT=19801", "RUTLINE_SERVER_MAX_CLIENTS=8",
                              "RUTLINE_SERVER_BIND=0.0.0.0", "RUTLINE_SERVER_OFF_COURSE_SCALE=2",
                              "RUTLINE_SERVER_NO_ARCADE=yes", "RUTLINE_SERVER_PASSWORD=a b=c"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.options.port, 19801);
    EXPECT_EQ(r.options.max_clients, 8);
    EXPECT_EQ(r.options.bind_ip, 0u);
    // Setting the scale also sets its _given flag, which tells an explicit value apart from the
    // untouched default.
    EXPECT_TRUE(r.options.off_course_scale_given);
    EXPECT_FLOAT_EQ(r.options.off_course_scale, 2);
    EXPECT_TRUE(r.options.no_arcade);
    EXPECT_EQ(r.options.password, "a b=c");  // everything after the first "="

    // Zero, an empty value and "off" all turn the switch off, and none of them is an error.
    for (const char* off : {"RUTLINE_SERVER_NO_ARCADE=0", "RUTLINE_SERVER_NO_ARCADE=", "RUTLINE_SERVER_NO_ARCADE=off"}) {
        FromEnvironment o = read({off});
        EXPECT_EQ(o.status, 0) << off;
        EXPECT_FALSE(o.options.no_arcade) << off;
    }
    // Nothing set: the defaults.
    FromEnvironment none = read({"HOME=/root"});
    EXPECT_EQ(none.status, 0);
    // With no RUTLINE_SERVER_ variable set, the port and the bind address keep their defaults; the
    // address is loopback rather than every interface.
    EXPECT_EQ(none.options.port, NET_DEFAULT_PORT);
    EXPECT_EQ(none.options.bind_ip, LOOPBACK_IP);
}

TEST(ServerEnvironment, ABadValueNamesTheVariableAndAnUnknownOneIsIgnored) {
    // Each value must give status 2: not a number, one past the largest port, a negative lap
    // count, a switch that is neither on nor off, a three-part address and an empty track name.
    for (const char* bad : {"RUTLINE_SERVER_PORT=x", "RUTLINE_SERVER_PORT=65536", "RUTLINE_SERVER_LAPS=-1",
                            "RUTLINE_SERVER_NO_ARCADE=maybe", "RUTLINE_SERVER_BIND=1.2.3",
                            "RUTLINE_SERVER_TRACK="}) {
        FromEnvironment r = read({bad});
        EXPECT_EQ(r.status, 2) << bad;
        // The variable's name is the text before the first '='. The message must begin with the
        // program name and then that name, so the user knows which variable to change.
        std::string variable(bad, std::string(bad).find('='));
        EXPECT_EQ(r.err.rfind("rutline-server: " + variable + ": ", 0), 0u) << r.err;
    }
    // A misspelt name only warns, and so does the bare prefix; the parse still succeeds and the
    // port keeps its default.
    FromEnvironment typo = read({"RUTLINE_SERVER_PROT=19801", "RUTLINE_SERVER_=1"});
    EXPECT_EQ(typo.status, 0);
    EXPECT_NE(typo.err.find("RUTLINE_SERVER_PROT names no option: ignored"), std::string::npos) << typo.err;
    EXPECT_EQ(typo.options.port, NET_DEFAULT_PORT);
}

TEST(ServerEnvironment, TheCommandLineWins) {
    // The environment is read first and the command line is parsed afterwards into the same
    // options. So --port replaces the variable's port, while laps, which the command line leaves
    // alone, keeps the environment's 5.
    FromEnvironment r = read({"RUTLINE_SERVER_PORT=19801", "RUTLINE_SERVER_LAPS=5"});
    ASSERT_EQ(r.status, 0);
    const char* argv[] = {"rutline-server", "--port", "19802"};
    ASSERT_EQ(parse_server_args(3, argv, r.options), 0);
    EXPECT_EQ(r.options.port, 19802);
    EXPECT_EQ(r.options.laps, 5);
}

// Every option the server documents is in the table, and the parser takes
// each row.
TEST(ServerOptionTable, HoldsEveryOptionAndEachRowParses) {
    const std::set<std::string> expected = {
        "--port", "--bind", "--track", "--laps", "--minutes", "--lobby", "--gate-drop", "--intermission",
        "--finish-window", "--max-clients", "--password", "--erode", "--no-arcade", "--off-course-bias",
        "--off-course-scale", "--knockout", "--timeout", "--races", "--seconds", "--accept-files", "--redirect-when-full", "--results",
        "--status-every"};
    std::set<std::string> names;
    for (const OptionRow& row : server_manual().options) {
        names.insert(row.name);
        // A null value marks a switch, which takes no value. The other kinds get a sample value,
        // and any kind not named gets "1". DIR gets /tmp because that option needs a folder that
        // exists.
        std::string kind = row.value ? row.value : "";
        std::string value = kind.empty()          ? ""
                            : kind == "ADDR"      ? "127.0.0.1"
                            : kind == "DIR"       ? "/tmp"  // an existing folder
                            : kind == "HOST:PORT" ? "127.0.0.1:19801"
                            : kind == "FILE"      ? "results.txt"
                                                  : "1";
        ServerOptions o;
        std::string error;
        // Every row of the manual's table must be accepted by apply_server_option, so no
        // documented option is one the parser rejects.
        EXPECT_TRUE(apply_server_option(row.name, value, o, error)) << row.name << ": " << error;
        // server_option_is_switch must agree with the table, so the parser and --help cannot
        // differ on which options take a value.
        EXPECT_EQ(server_option_is_switch(row.name), row.value == nullptr) << row.name;
    }
    // Comparing whole sets catches both a documented option left out of the table and a row the
    // list does not expect.
    EXPECT_EQ(names, expected);
}
