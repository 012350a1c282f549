// A server race on the world: the connection's datagrams, played by the
// test over the in-memory network, reach the race only through the world's
// host record. What the server says of its riders becomes bikes; what the
// server may not choose (files outside the skin lists) is refused.
#include "game/game_local.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {
const NetAddress SERVER{0x7F000002u, 19800};

struct MadeBike {
    std::string number;
    std::array<std::string, 4> skins;
};
std::map<int, MadeBike>* g_made = nullptr;

class NetWorld : public ::testing::Test {
protected:
    std::shared_ptr<MemoryNetwork> net = std::make_shared<MemoryNetwork>();
    Transport server;
    ::Run w;
    std::map<int, MadeBike> made;
    double now = 10;
    Digest160 digest{};  // the default track's, as a server would send it

    void SetUp() override {
        reset_rider_setup();
        std::string error;
        ASSERT_TRUE(memory_sockets(net).open(SERVER, server, error)) << error;
        net->names["racehost"] = SERVER.ip;
        ASSERT_TRUE(world_start(w));
        g_made = &made;
        // What the program would be asked to draw: a bike's number and skins.
        w.presentation.on_bike_created = [](Bike& b, const char* number, const char* const skins[4]) {
            MadeBike m;
            m.number = number ? number : "";
            for (int k = 0; k < 4; k++) m.skins[size_t(k)] = skins[k] ? skins[k] : "";
            (*g_made)[b.slot] = m;
        };
        // The track loaded once alone gives the digest the server sends.
        StartList none{};
        ResetRequest alone;
        alone.start_list = &none;
        w.selected_track = find_track_folder(list_tracks(), "veviredoze");
        world_reset(w, alone);
        digest = w.track.state.digest;
        w.net.sockets = memory_sockets(net);
        net_connect(w.net, "racehost");
        step();
    }
    void TearDown() override {
        world_shutdown(w);
        g_made = nullptr;
        free_skin_lists();
    }
    void step() {
        now += 1.0 / 128;
        world_net_step(w, now);
    }
    void send(const Bytes& b) {
        std::string error;
        server.send(b.data(), int(b.size()), w.net.socket.local, error);
        step();
    }
};

// The whole handshake: the server's rider becomes a remote bike with his
// number and the one graphics file this computer lists; a reference that
// climbs out of the data folder gives the default picture instead.
TEST_F(NetWorld, TheServersRiderRidesWithListedSkinsOnly) {
    send(encode_welcome(WelcomeDatagram{0, 9, SERVER_PROTOCOL_VERSION}));
    ASSERT_EQ(w.net.state, NET_INTRODUCING);
    TrackInfoDatagram t;
    t.race = 1;
    t.laps = 1;
    t.gate_drop = 640;
    t.track = "veviredoze";
    t.digest = digest;
    send(encode_track_info(t));
    ASSERT_EQ(w.net.state, NET_TRACK_KNOWN);
    const SkinList& gear = skin_list(SKIN_RIDER_BODY, "kx125");
    ASSERT_GE(gear.files.size(), 2u);  // the generated data lists riding gear
    std::string listed = gear.files[1];
    send(encode_rider_info(DG_BIKE_INFO,
                           RiderInfoDatagram{1, 3, "kx125|" + listed + "|@../../../etc/passwd||@/etc/hostname\n12\nEve"}));
    send(encode_rider_info(DG_START, RiderInfoDatagram{1, 0, "yz250f(2017)\n7\nRider"}));
    ASSERT_TRUE(w.race);
    const RiderSlot& rider = w.race->slots[3];
    ASSERT_NE(rider.bike, nullptr);
    EXPECT_EQ(rider.kind, REMOTE);
    EXPECT_EQ(rider.name, "Eve");
    EXPECT_EQ(rider.race.number, "12");
    EXPECT_EQ(w.race->slots[0].kind, LOCAL);  // the own slot rides here
    ASSERT_EQ(made.count(3), 1u);
    EXPECT_EQ(made[3].number, "12");
    EXPECT_EQ(made[3].skins[SKIN_RIDER_BODY], listed);
    EXPECT_EQ(made[3].skins[SKIN_BIKE], "");
    EXPECT_EQ(made[3].skins[SKIN_RIDER_HEAD], "");
    EXPECT_TRUE(w.connected);
    EXPECT_EQ(w.race->gate_drop_tic, 640);
    EXPECT_TRUE(w.race->race_place);
    // The server's clock sets the race's; from then on the tic may run.
    EXPECT_FALSE(world_net_may_tic(w));
    send(encode_race_status(RaceStatusDatagram{1, 300, 0}));
    EXPECT_EQ(w.race->tic, 300);
    EXPECT_TRUE(world_net_may_tic(w));
}

// A rut made by the own wheels goes to the server and reaches the ground
// only when the server sends it back.
TEST_F(NetWorld, RutsMadeHereWaitForTheServersEcho) {
    send(encode_welcome(WelcomeDatagram{0, 9, SERVER_PROTOCOL_VERSION}));
    TrackInfoDatagram t;
    t.race = 1;
    t.laps = 1;
    t.track = "veviredoze";
    t.digest = digest;
    send(encode_track_info(t));
    send(encode_rider_info(DG_START, RiderInfoDatagram{1, 0, "yz250f(2017)\n7\nRider"}));
    send(encode_race_status(RaceStatusDatagram{1, 10, 0}));
    ASSERT_TRUE(world_net_may_tic(w));
    set_erosion_rate(w, erode_rate_stored(5));
    // Full throttle from the gate until a wheel has filled a packet.
    ControlState st;
    ControlVector go;
    go.v[CONTROL_THROTTLE] = 1;
    std::vector<Bytes> packets;
    uint8_t buf[2048];
    int len = 0;
    NetAddress from;
    std::string error;
    for (int k = 0; k < 20 * TICS_PER_SECOND && packets.empty(); k++) {
        step();
        world_apply_controls(w, 0, st, go);
        run_tic(w);
        while (server.receive(buf, sizeof buf, len, from, error) == RECEIVED) {
            ClientReliableDatagram d;
            if (buf[0] != DG_RELIABLE || !parse_client_reliable(buf, len, d)) continue;
            if (d.message == MSG_EROSION) packets.push_back(d.payload);
            Bytes ack = encode_server_reliable_ack(d.sequence);
            server.send(ack.data(), int(ack.size()), w.net.socket.local, error);
        }
    }
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(w.track.erode_queue.queued, 0);  // nothing dug without the server
    // The echo, as the server relays it to every rider, reaches the ground.
    send(encode_server_reliable(ServerReliableDatagram{0, MSG_EROSION, packets[0]}));
    EXPECT_GT(w.track.erode_queue.queued, 0);
}

// A copy of the default track with a nofrills script, in a home folder of
// its own: the script broadcasts once half a second into the race, and
// says what it hears.
class NetScript : public NetWorld {
protected:
    std::filesystem::path home;
    void SetUp() override {
        namespace fs = std::filesystem;
        home = fs::temp_directory_path() / ("net_script_test_" + std::to_string(::getpid()));
        fs::remove_all(home);
        fs::create_directories(home / "Rutline");
        const char* data = std::getenv("QZ_HOME");
        ASSERT_NE(data, nullptr);
        fs::copy(fs::path(data) / "veviredoze", home / "Rutline" / "scripted", fs::copy_options::recursive);
        std::ofstream(home / "Rutline" / "scripted" / "nofrills.js") << R"js(
var sent = false;
qz.tic_handler = function (seconds) {
  if (sent || seconds < 0.5) return;
  sent = true;
  qz.broadcast_script_message("board ready");
};
qz.script_message_handler = function (text) { qz.message("heard '" + text + "'"); };
)js";
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        reset_search_folders();
        NetWorld::SetUp();
    }
    void TearDown() override {
        NetWorld::TearDown();
        unsetenv("XDG_DATA_HOME");
        reset_search_folders();
        std::filesystem::remove_all(home);
    }
};

// Connected, a nofrills script's broadcast goes to the server as a script
// message of the race; the server's relay of it reaches the script's
// handler and is recorded like every received event.
TEST_F(NetScript, ABroadcastGoesToTheServerAndItsRelayReachesTheScript) {
    StartList none{};
    ResetRequest alone;
    alone.start_list = &none;
    w.selected_track = "scripted";
    world_reset(w, alone);
    ASSERT_TRUE(script_nofrills(w.track.script.get()));
    send(encode_welcome(WelcomeDatagram{0, 9, SERVER_PROTOCOL_VERSION}));
    TrackInfoDatagram t;
    t.race = 4;
    t.laps = 1;
    t.track = "scripted";
    t.digest = w.track.state.digest;
    send(encode_track_info(t));
    send(encode_rider_info(DG_START, RiderInfoDatagram{4, 0, "yz250f(2017)\n7\nRider"}));
    send(encode_race_status(RaceStatusDatagram{4, 10, 0}));
    ASSERT_TRUE(world_net_may_tic(w));
    ASSERT_NE(w.track.script, nullptr);
    std::vector<std::string> heard_by_server;
    uint8_t buf[2048];
    int len = 0;
    NetAddress from;
    std::string error;
    for (int k = 0; k < TICS_PER_SECOND; k++) {
        step();
        run_tic(w);
        while (server.receive(buf, sizeof buf, len, from, error) == RECEIVED) {
            ClientReliableDatagram d;
            if (buf[0] != DG_RELIABLE || !parse_client_reliable(buf, len, d)) continue;
            if (d.message == MSG_SCRIPT_MESSAGE) heard_by_server.emplace_back(d.payload.begin(), d.payload.end());
            Bytes ack = encode_server_reliable_ack(d.sequence);
            server.send(ack.data(), int(ack.size()), w.net.socket.local, error);
        }
    }
    ASSERT_EQ(heard_by_server, std::vector<std::string>{"4 board ready"});
    const std::string relay = heard_by_server[0];
    send(encode_server_reliable(ServerReliableDatagram{0, MSG_SCRIPT_MESSAGE, Bytes(relay.begin(), relay.end())}));
    EXPECT_NE(console_last_messages(5).find("heard 'board ready'"), std::string::npos) << console_last_messages(5);
}
}  // namespace
