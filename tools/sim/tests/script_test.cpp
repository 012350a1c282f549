// Track scripts in the runner, headless: a copy of the default track whose
// script prints from its tic handler, with a statue spoilt to numbers past
// the float range, races ten robots; the default track's own script is
// scenery outside the digest.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {
namespace fs = std::filesystem;

const fs::path BIN = fs::path(SIM_PROGRAM).parent_path();  // the program and the generated data

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string line_of(const std::string& out, const std::string& key) {
    size_t at = out.find(key);
    return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
}

struct Outcome {
    int status = -1;
    std::string out, err;
};

class SimScripts : public ::testing::Test {
protected:
    fs::path dir, home;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("sim_scripts_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        home = dir / "home";
        fs::create_directories(home / "Rutline");
    }
    void TearDown() override { fs::remove_all(dir); }
    // A copy of the default track in the home folder, named `name`.
    fs::path copy_track(const char* name) {
        fs::path track = home / "Rutline" / name;
        fs::copy(BIN / "veviredoze", track, fs::copy_options::recursive);
        return track;
    }
    Outcome run(const std::string& args) {
        std::string cmd = "XDG_DATA_HOME='" + home.string() + "' '" SIM_PROGRAM "' " + args + " >'" +
                          (dir / "out").string() + "' 2>'" + (dir / "err").string() + "'";
        Outcome r;
        int raw = std::system(cmd.c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = slurp(dir / "out");
        r.err = slurp(dir / "err");
        return r;
    }
};

// The runner fills no textures or sounds: the script still loads and its
// tic handler runs every tic, reading the race through the game's side of
// the natives. A "statues" line at 1e308 everywhere (the largest float once
// read) is left out with the reader's line, and ten robots race a lap over
// the rest.
TEST_F(SimScripts, AScriptRunsHeadlessBesideAStatueSpoiltPastTheFloatRange) {
    fs::path track = copy_track("scripted");
    std::ofstream(track / "statues", std::ios::app) << "[1e308 1e308 1e308] 1e308 @tower.qm @objects.png @tower.shp\n";
    fs::remove(track / "frills.js");
    std::ofstream(track / "nofrills.js") << R"js(
var said = false;
qz.tic_handler = function (seconds) {
  if (said || seconds < 1) return;
  said = true;
  var p = qz.get_position(0);
  qz.message("script: " + seconds + " s in, " + qz.get_running_count() + " in the order, rider 0 " +
             (p ? "on the ground" : "missing") + ", sound " + qz.add_sound("@horn.raw") + ", texture " +
             qz.read_texture("@board.seq"));
};
)js";
    Outcome r = run("--track scripted --robots 10 --laps 1 --seed 3 --quiet");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("statues: 1 item(s) left out: numbers that are not finite, or off the track's ground"),
              std::string::npos)
        << r.err;
    // Tic 128 is the first at one second; headless there is no sound
    // output and no texture.
    EXPECT_NE(r.err.find("script: 1 s in, 10 in the order, rider 0 on the ground, sound -1, texture 0"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("javascript error"), std::string::npos) << r.err;
}

// The kit's "frills.js" is scenery: the digest the server compares reads
// "nofrills.js" only, so a track without it, or with another one, has the
// default track's digest; the kit's script loads without an error.
TEST_F(SimScripts, TheDefaultTracksScriptStaysOutOfTheDigest) {
    Outcome plain = run("--robots 1 --seconds 1 --seed 1 --quiet");
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err.find("javascript error"), std::string::npos) << plain.err;
    const std::string digest = line_of(plain.out, "digest: ");
    ASSERT_EQ(digest.size(), 8 + 40u) << plain.out;
    fs::path without = copy_track("without");
    fs::remove(without / "frills.js");
    fs::path other = copy_track("other");
    std::ofstream(other / "frills.js") << "qz.message('another script');\n";
    for (const char* name : {"without", "other"}) {
        Outcome r = run(std::string("--track ") + name + " --robots 1 --seconds 1 --seed 1 --quiet");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(line_of(r.out, "digest: "), digest) << name;
    }
}

}  // namespace
