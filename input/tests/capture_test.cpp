// Binding capture over fake axes and a fake clock.
#include <gtest/gtest.h>

#include <map>

#include "input/input.h"

namespace {

// Axes by name with raw values the test moves; opened handles are indices.
struct FakeAxes {
    std::vector<std::string> names;
    std::vector<int> raw;               // per axis
    std::vector<bool> openable;         // per axis
    std::map<int, int> open;            // handle -> axis
    int next_handle = 10;
    std::vector<int> freed;
    std::string log;
    CaptureDevices devices() {
        CaptureDevices d;
        d.axis_names = [this] { return names; };
        d.open_axis = [this](const std::string& n) {
            for (size_t i = 0; i < names.size(); i++)
                if (names[i] == n && openable[i]) {
                    open[next_handle] = int(i);
                    return next_handle++;
                }
            return -1;
        };
        d.read_axis = [this](int h) { return open.count(h) ? raw[size_t(open[h])] : 0; };
        d.free_axis = [this](int h) {
            freed.push_back(h);
            open.erase(h);
        };
        d.debug_log = [this](const char* line) { log += line; };
        return d;
    }
    void set(size_t axis, float value) { raw[axis] = int(value * 32768); }
};

struct Capture : ::testing::Test {
    FakeAxes axes;
    BindingCapture c;
    CaptureDevices d;
    void SetUp() override {
        axes.names = {"Joystick1 axis 0", "Joystick1 axis 1", "Pad axis 0"};
        axes.raw = {0, 0, 0};
        axes.openable = {true, true, false};
        d = axes.devices();
    }
    // Runs tics of 1/128 s from `from` to `to` seconds; the first result that
    // is not pending, with the time it came.
    CaptureResult run(double from, double to, double* at = nullptr) {
        for (double t = from; t <= to; t += 1.0 / 128) {
            CaptureResult r = capture_tic(c, t, d);
            if (r.kind != CaptureResult::PENDING) {
                if (at) *at = t;
                return r;
            }
        }
        return {};
    }
};

TEST_F(Capture, AKeyThenAStickMovedFarBindsTheStick) {
    axes.set(1, 0.0f);
    start_capture(c, 3, 100.0, d);
    EXPECT_TRUE(capture_active(c));
    ASSERT_EQ(c.axes.size(), 2u);  // the pad's axis could not be opened
    EXPECT_EQ(capture_key(c, 0x101e, "A", false, 100.0, d).kind, CaptureResult::PENDING);
    // The stick moves from 0 to 0.8 within 0.25 s of the key.
    EXPECT_EQ(run(100.0, 100.05).kind, CaptureResult::PENDING);
    axes.set(1, 0.4f);
    EXPECT_EQ(run(100.06, 100.12).kind, CaptureResult::PENDING);
    axes.set(1, 0.8f);
    double at = 0;
    CaptureResult r = run(100.13, 101.0, &at);
    ASSERT_EQ(r.kind, CaptureResult::AXIS);
    EXPECT_EQ(r.row, 3);
    EXPECT_EQ(r.axis_name, "Joystick1 axis 1");
    EXPECT_TRUE(r.key_name.empty());
    EXPECT_NEAR(r.low, 0.05f, 1e-4f);   // 0 + 0.0625 × 0.8 (raw steps of 1/32768)
    EXPECT_NEAR(r.high, 0.75f, 1e-4f);  // 0 + 0.9375 × 0.8
    EXPECT_GT(at - 100.13, 0.25);       // once the stick was still for 0.25 s
    EXPECT_LT(at - 100.13, 0.27);
    // The taken axis stays open for the binding; the other one is closed.
    EXPECT_EQ(axes.open.size(), 1u);
    EXPECT_EQ(axes.open.count(r.axis_handle), 1u);
    EXPECT_FALSE(capture_active(c));
    EXPECT_EQ(axes.log,
              "Watching pots\n\tJoystick1 axis 0 Ok\n\tJoystick1 axis 1 Ok\n\tPad axis 0 Failed\nDone watching pots\n");
}

TEST_F(Capture, AKeyWithTheSticksStillBindsTheKey) {
    axes.set(0, -0.3f);  // a stick resting off centre counts from where it rests
    start_capture(c, 0, 5.0, d);
    capture_key(c, 0x1000 + 0x39, "Space", false, 5.5, d);
    capture_key(c, 0x101e, "A", false, 5.6, d);  // a second key does not replace the candidate
    double at = 0;
    CaptureResult r = run(5.5, 7.0, &at);
    ASSERT_EQ(r.kind, CaptureResult::KEY);
    EXPECT_EQ(r.key_name, "Space");
    EXPECT_EQ(r.key_code, 0x1039);
    EXPECT_TRUE(r.axis_name.empty());
    EXPECT_GT(at - 5.5, 0.25);
    EXPECT_LT(at - 5.5, 0.26);
    EXPECT_TRUE(axes.open.empty());
}

TEST_F(Capture, SmallMovesAndNamelessKeysBindNothingAndEscCancels) {
    start_capture(c, 7, 0.0, d);
    capture_key(c, 97, "", false, 0.1, d);  // a typed character has no name
    axes.set(0, 0.5f);                      // exactly half: not beyond it
    axes.set(1, -0.45f);
    EXPECT_EQ(run(0.0, 2.0).kind, CaptureResult::PENDING);
    EXPECT_TRUE(capture_active(c));
    CaptureResult r = capture_key(c, 0x1001, "Esc", true, 2.0, d);
    EXPECT_EQ(r.kind, CaptureResult::CANCELLED);
    EXPECT_EQ(r.row, 7);
    EXPECT_FALSE(capture_active(c));
    EXPECT_TRUE(axes.open.empty());
    EXPECT_EQ(capture_tic(c, 3.0, d).kind, CaptureResult::PENDING);  // nothing after the end
}

TEST_F(Capture, AStickMovedTheOtherWayGivesAFallingRange) {
    axes.set(0, 0.25f);
    start_capture(c, 1, 0.0, d);
    axes.set(0, -0.75f);  // travel -1.0 from where it started
    CaptureResult r = run(0.0, 1.0);
    ASSERT_EQ(r.kind, CaptureResult::AXIS);
    EXPECT_EQ(r.axis_name, "Joystick1 axis 0");
    EXPECT_NEAR(r.low, 0.1875f, 1e-6f);    // 0.25 - 0.0625
    EXPECT_NEAR(r.high, -0.6875f, 1e-6f);  // 0.25 - 0.9375: shown as "(Negative)"
}

}  // namespace
