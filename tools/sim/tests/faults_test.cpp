// The runner against damaged and hostile surroundings: a recording killed or
// starved of disk, a home folder it cannot write, track files spoilt one at
// a time, and demo headers with numbers past the int range. Every case runs
// the program itself, with a home folder (and, where a write could land
// there, a data folder) of its own.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {
namespace fs = std::filesystem;

const fs::path BIN = fs::path(SIM_PROGRAM).parent_path();  // the program and the generated data

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Outcome {
    int status = -1;
    std::string out, err;
};

class SimFaults : public ::testing::Test {
protected:
    fs::path dir, home;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("sim_faults_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        home = dir / "home";
        fs::create_directories(home);
    }
    void TearDown() override { fs::remove_all(dir); }

    // The runner with its home folder under `home`; `env` adds (or
    // overrides) variables, `shell` runs first (ulimit, trap).
    Outcome run(const std::string& args, const std::string& env = "", const std::string& shell = "") {
        std::string cmd = shell + " XDG_DATA_HOME='" + home.string() + "' " + env + " '" SIM_PROGRAM "' " + args + " >'" +
                          (dir / "out").string() + "' 2>'" + (dir / "err").string() + "'";
        Outcome r;
        int raw = std::system(cmd.c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = slurp(dir / "out");
        r.err = slurp(dir / "err");
        return r;
    }
    // A data folder of its own: links to every entry of the generated one,
    // so a file written into it shows and the build's stays clean.
    fs::path linked_data() {
        fs::path data = dir / "data";
        fs::create_directories(data);
        for (const fs::directory_entry& e : fs::directory_iterator(BIN))
            if (e.path().filename() != "Rutline") fs::create_symlink(e.path(), data / e.path().filename());
        return data;
    }
    // The newest "NAME.recording-XXXXXX.qzdemo" beside `target` ("" none).
    static fs::path recording_beside(const fs::path& target) {
        for (const fs::directory_entry& e : fs::directory_iterator(target.parent_path())) {
            std::string n = e.path().filename().string();
            if (n.rfind(target.stem().string() + ".recording-", 0) == 0 && e.path().extension() == ".qzdemo")
                return e.path();
        }
        return {};
    }
};

std::string line_of(const std::string& out, const std::string& key) {
    size_t at = out.find(key);
    return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
}

// A recording goes into a temporary beside its target and replaces it only
// when it ends whole: killed in the middle of a race, or out of disk, the
// earlier demo stays as it was. The killed run's temporary plays; the full
// disk is said and the run fails.
TEST_F(SimFaults, ARecordingCutShortKeepsTheEarlierDemo) {
    const fs::path demo = dir / "race.qzdemo";
    Outcome first = run("--riders 2 --seconds 2 --seed 1 --quiet --record '" + demo.string() + "'");
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string earlier = slurp(demo);
    ASSERT_EQ(earlier.rfind("QZ06 2 0 1000 ", 0), 0u);
    EXPECT_TRUE(recording_beside(demo).empty()) << "a whole recording leaves no temporary";

    // Killed: forty riders for ten minutes, killed once its temporary holds chunks.
    std::string cmd = "XDG_DATA_HOME='" + home.string() + "' exec '" SIM_PROGRAM "' --riders 40 --seconds 600 --seed 2 "
                      "--quiet --record '" + demo.string() + "' >/dev/null 2>&1";
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    fs::path temp;
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
        temp = recording_beside(demo);
        std::error_code ec;
        if (!temp.empty() && fs::file_size(temp, ec) > 200000) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(slurp(demo), earlier) << "the earlier demo is untouched";
    Outcome played = run("--seconds 3 --quiet --play '" + temp.string() + "'");
    EXPECT_EQ(played.status, 0) << played.err;
    EXPECT_NE(line_of(played.out, "demo: version 6, riders 40, "), "") << played.out;
    fs::remove(temp);

    // A full disk: no file may grow past 512 bytes (the write fails as on a
    // full disk; the signal that would end the program is ignored).
    Outcome full = run("--riders 2 --seconds 2 --seed 1 --quiet --record '" + demo.string() + "'", "",
                       "trap '' XFSZ; ulimit -f 1;");
    EXPECT_EQ(full.status, 1) << full.out;
    EXPECT_NE(full.err.find("Can't write demo '" + demo.string() + "': File too large; recording stopped, the earlier "
                            "demo is kept"),
              std::string::npos)
        << full.err;
    EXPECT_NE(full.err.find("rutline-sim: demo '" + demo.string() + "' was not recorded"), std::string::npos) << full.err;
    EXPECT_EQ(slurp(demo), earlier);
    EXPECT_TRUE(recording_beside(demo).empty()) << "the failed temporary is removed";
}

// A home folder that cannot hold files: a finished race's results are not
// written anywhere else (least of all into the data folder), the console
// says so, and no results path is printed. With a home folder the path
// printed is the file written.
TEST_F(SimFaults, ResultsAreWrittenToTheHomeFolderOnlyAndThePathPrintedIsTrue) {
    const fs::path data = linked_data();
    const std::string race = "--robots 1 --laps 1 --seconds 400 --seed 1 --quiet";
    Outcome good = run(race, "QZ_HOME='" + data.string() + "'");
    ASSERT_EQ(good.status, 0) << good.err;
    ASSERT_EQ(line_of(good.out, "results: "), "results: final") << good.out;
    const fs::path written = home / "Rutline" / "results.txt";
    EXPECT_EQ(line_of(good.out, "results file: "), "results file: " + written.string());
    EXPECT_NE(slurp(written).find("\r\n"), std::string::npos);

    std::ofstream(dir / "not-a-folder") << "a file where the home folder should be\n";
    Outcome homeless = run(race, "QZ_HOME='" + data.string() + "' XDG_DATA_HOME='" + (dir / "not-a-folder").string() + "'");
    EXPECT_EQ(homeless.status, 0) << homeless.err;
    EXPECT_EQ(line_of(homeless.out, "results: "), "results: final");
    EXPECT_EQ(line_of(homeless.out, "results file: "), "") << homeless.out;
    EXPECT_FALSE(fs::exists(data / "results.txt"));
    EXPECT_NE(homeless.err.find("Can't write '" + (dir / "not-a-folder").string() + "/Rutline/results.txt': Not a directory"),
              std::string::npos)
        << homeless.err;
}

// Track files spoilt one at a time in a copy of the default track: each
// reader that drops, clamps or refuses what it read says so on the console
// (standard error here), and the race runs on what was kept.
TEST_F(SimFaults, DamagedTrackFilesAreSaid) {
    const fs::path track = home / "Rutline" / "damaged";
    auto edit = [&](const char* file, const std::function<std::string(std::string)>& change) {
        std::string text = slurp(track / file);
        std::ofstream(track / file, std::ios::binary | std::ios::trunc) << change(text);
    };
    auto replace = [](std::string text, const std::string& from, const std::string& to) {
        size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    };
    const struct {
        const char* what;
        std::function<void()> spoil;
        const char* message;
    } cases[] = {
        {"timing_gates empty", [&] { edit("timing_gates", [](std::string) { return std::string(); }); },
         "timing_gates: the file is empty: the race has no timing (laps are not counted)"},
        {"timing_gates halved", [&] { edit("timing_gates", [](std::string t) { return t.substr(0, t.size() / 2); }); },
         ": the race has no timing (laps are not counted)"},
        {"timing_gates with a flipped bit in \"firstlap:\"",
         [&] { edit("timing_gates", [&](std::string t) { return replace(t, "firstlap:", "firstlaq:"); }); },
         "timing_gates: no \"firstlap:\" list after the checkpoints: the race has no timing"},
        {"a gate part at 2147483648",
         [&] { edit("timing_gates", [&](std::string t) { return replace(t, "startinggate:\n", "startinggate:\n[2147483648 0 700] 0\n"); }); },
         "timing_gates: starting gate part at [2.14748e+09 0 700] lies outside the track: left out"},
        {"a checkpoint a million feet away",
         [&] { edit("timing_gates", [&](std::string t) { return replace(t, "checkpoints:\n", "checkpoints:\n30 [1000000 0 5] [1 0 0]\n"); }); },
         "timing_gates: checkpoint 0 (radius 30 at [1e+06 5]) lies outside the track; the checkpoints end there"},
        {"lines_expert cut in half", [&] { edit("lines_expert", [](std::string t) { return t.substr(0, t.size() / 2); }); },
         "lines_expert' is damaged: the lines after the damage are not used"},
        {"lines_expert for other gates", [&] { edit("lines_expert", [&](std::string t) { return replace(t, "ct03 ", "ct03 9"); }); },
         "lines_expert' was made for another gate layout"},
        {"lines_expert garbage", [&] { edit("lines_expert", [](std::string) { return std::string("\x7f" "ELF garbage"); }); },
         "lines_expert' is damaged (no \"ct03\" header): robots ride without lines"},
        {"billboards with nan", [&] { edit("billboards", [](std::string t) { return "[100 0 100] 5 1 @tree.png\n[nan 0 1] 5 1 @tree.png\n" + t; }); },
         "billboards: item 2 does not read (at 'nan'); it and the rest of the file are left out"},
        {"billboards far off the ground", [&] { edit("billboards", [](std::string t) { return "[1e9 0 100] 5 1 @tree.png\n" + t; }); },
         "billboards: 1 item(s) left out: numbers that are not finite, or off the track's ground"},
        {"decals with inf", [&] { edit("decals", [](std::string t) { return t + "[100 100] inf 2 2 @paint_arrow.png\n"; }); },
         "does not read (at 'inf'); it and the rest of the file are left out"},
        {"cameras with nan", [&] { edit("cameras", [](std::string t) { return "addcamera nan 10 100\n" + t; }); },
         "cameras: 1 line(s) left out: they do not read, hold numbers that are not finite or put a camera off the track's "
         "ground (first: 'addcamera nan 10 100')"},
        {"flaggers garbage", [&] { edit("flaggers", [](std::string t) { return "garbage " + t; }); },
         "flaggers: the start marshal does not read (at 'garbage'); he and the rest of the file are left out"},
        {"statues 150,000 of them",
         [&] {
             std::string many;
             for (int i = 0; i < 150000; i++) many += "[100 0 100] 0 null null null\n";
             edit("statues", [&](std::string t) { return t + many; });
         },
         "statues: more than 4096 objects; the 145"},
    };
    for (const auto& c : cases) {
        fs::remove_all(home / "Rutline");
        fs::create_directories(track);
        fs::copy(BIN / "veviredoze", track, fs::copy_options::recursive);
        c.spoil();
        auto start = std::chrono::steady_clock::now();
        Outcome r = run("--track damaged --robots 2 --seconds 0.5 --seed 3 --quiet");
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\n" << r.err;
        EXPECT_LT(r.err.size(), 4000u) << c.what << ": said once, not per item";
        EXPECT_LT(wall, 30) << c.what;
    }
}

// Demo headers whose numbers run past the int range are read with the data
// files' scanner: they saturate and are held to the header's range, with a
// console line, instead of wrapping to -1.
TEST_F(SimFaults, HeaderNumbersPastTheIntRangeSaturate) {
    const struct {
        const char* first_line;
        const char* demo_line;
    } cases[] = {
        {"QZ06 2 99999999999999999999 3 1700", "demo: version 6, riders 2, race length 536870912, laps 3, gate drop 1700"},
        {"QZ06 2 0 3 99999999999999999999", "demo: version 6, riders 2, race length 0, laps 3, gate drop 536870912"},
        {"QZ06 2 0 99999999999999999999 1700", "demo: version 6, riders 2, race length 0, laps 65535, gate drop 1700"},
    };
    for (const auto& c : cases) {
        fs::path demo = dir / "header.qzdemo";
        std::ofstream(demo) << c.first_line << "\nveviredoze\ncr125||||\n7\nSeven\n\nyz125||||\n8\nEight\n\n";
        Outcome r = run("--seconds 1 --quiet --play '" + demo.string() + "'");
        EXPECT_EQ(r.status, 0) << c.first_line << "\n" << r.err;
        EXPECT_EQ(line_of(r.out, "demo: ").rfind(c.demo_line, 0), 0u) << c.first_line << "\n" << r.out;
        EXPECT_NE(r.err.find("Demo header: race length "), std::string::npos) << r.err;
    }
}

}  // namespace
