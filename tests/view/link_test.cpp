/*
 * Tests the view's link handler. Status and event packets delivered through the viewtest helpers
 * drive the start-up sequence, vessel reports, the chat board, projectile slots and weapon fire,
 * while the recorder collects close posts, sends, message boxes and exits. Reports before the
 * start-up ends are logged and place vessels directly; afterwards positions become dead-reckoned
 * targets. Bad vessel numbers, non-finite values and short packets must leave the state as it was.
 */
#include "view_test_support.h"

#include "common/frame_clock.h"

#include "platform/sys/crt.h"
#include "view/ground.h"
#include "view/link.h"
#include "view/log_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <random>
#include <thread>

using namespace viewtest;

namespace {

// Searching again from at + 1 counts each match once, including overlapping ones; empty text gives
// 0.
int CountLines(const std::string& text, const std::string& prefix)
{
    int n = 0;
    for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) ++n;
    return n;
}

class Link : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test starts from a cleared view state with the log captured; TearDown closes the
        // log file after it.
        ResetViewState();
        CaptureLog();
    }
    void TearDown() override { CloseLogFile(); }

    // The state after a completed start-up with the given own vessel.
    void Started(std::uint8_t own)
    {
        // Sets only the two fields a finished start-up leaves, without Deliver. Set-up values such
        // as scale, blink and ground radius are not filled, so tests set the fields they use.
        OwnVesselIndex = own;
        InitialStateComplete = 1;
    }
};

TEST_F(Link, InitialStateSequence)
{
    // The only input besides the sent clock of 100, and why the expected set-up clock below is
    // 100.02.
    Recorder().roundTrip = 40;
    // Vessel 3 becomes the own vessel: X is the clock, Z the hours and W the registration.
    Deliver(STATUS_CONFIGURATION, 3, 100.0f, 0.0f, 5.0f, 1234.0f);
    Deliver(STATUS_PLAYER_ONLINE, 6, 0, 0, 0, 506.0f);
    for (std::uint8_t i = 0; i < 8; ++i) {
        Deliver(STATUS_VELOCITY, i, 0.01f * i, 0.0f, 0.0f, 2950.0f);
        const float height = i == 7 ? 2000.0f : 2960.0f + i;  // vessel 7 reported under ground
        Deliver(STATUS_POSITION, i, 0.0f, height, 0.0f, 99.0f);
        Deliver(STATUS_ATTITUDE, i, 0.0f, 0.0f, 0.0f, 1.0f);
        Deliver(STATUS_RATES, i, 0.0f, 0.0f, 0.0f, 99.0f);
    }
    // Nothing completes until STATUS_SETUP_COMPLETE arrives.
    EXPECT_EQ(InitialStateComplete.load(), 0);
    Deliver(STATUS_SETUP_COMPLETE, 0);

    EXPECT_EQ(InitialStateComplete.load(), 1);
    EXPECT_TRUE(WaitForInitialState());
    EXPECT_EQ(OwnVesselIndex.load(), 3);
    EXPECT_FLOAT_EQ(UniverseHours.load(), 5.0f);
    EXPECT_FLOAT_EQ(UniverseSecondsAtSetup.load(), 100.02f);
    EXPECT_FLOAT_EQ(Vessels[3].Registration, 1234.0f);
    EXPECT_FLOAT_EQ(Vessels[6].Registration, 506.0f);
    EXPECT_EQ(Vessels[6].Present, 1);
    // Only the player-online report marks a vessel present; the own vessel 3 is not.
    EXPECT_EQ(Vessels[3].Present, 0);

    D3DXMATRIX scaling;
    D3DXMatrixScaling(&scaling, 0.001f, 0.001f, 0.001f);
    // The configuration sets up all eight vessels alike: model 0, the same hit radius, scale 0.001
    // with the matching scaling matrix, one blink bit and an interval from 0.045 to 0.055.
    for (int i = 0; i < 8; ++i) {
        const VesselState& v = Vessels[i];
        EXPECT_EQ(v.Model, 0);
        EXPECT_FLOAT_EQ(v.HitRadius, 0.038f);
        EXPECT_FLOAT_EQ(v.Scale, 0.001f);
        EXPECT_EQ(v.ModelMatrix, scaling);
        EXPECT_EQ(__builtin_popcount(v.BlinkBits), 1) << i;
        EXPECT_GE(v.BlinkInterval, 0.045f);
        EXPECT_LE(v.BlinkInterval, 0.055f);
        EXPECT_EQ(v.LastBlink, 0.0f);
        // The own vessel's ground radius comes from the terrain (none measured yet).
        EXPECT_FLOAT_EQ(v.GroundRadius, i == 3 ? 2939.604f : 2950.0f) << i;
        // Before the start-up ends, a position is placed directly, so target, previous and current
        // all agree.
        EXPECT_EQ(v.TargetPosition, v.Position);
        EXPECT_EQ(v.PreviousPosition, v.Position);
        if (i < 7) {
            EXPECT_EQ(v.Position, D3DXVECTOR3(0.0f, 2960.0f + i, 0.0f));
        }
        // Placed relative to the own vessel (3 at 2963 km).
        EXPECT_FLOAT_EQ(v.WorldMatrix._11, 0.001f);
        // Vessel 0 at 2960 km gives _42 = (2960 - 2963) * -1 = 3, and vessel 7 on its 2950 km
        // ground gives 13.
        EXPECT_FLOAT_EQ(v.WorldMatrix._42, static_cast<float>(v.DoublePosition[1] - 2963.0) * -1.0f) << i;
    }
    // Put onto its ground radius during the start-up.
    EXPECT_NEAR(Vessels[7].Position.y, 2950.0f, 1e-3f);
    EXPECT_EQ(Vessels[7].Landed, 1);

    // Every status message up to and including type 3 was logged, none after.
    const std::string log = LogText();
    // 1 configuration, 1 player online, 4 reports for each of 8 vessels and 1 completion give 35
    // lines; rfind at 0 tests that the log starts with the configuration line.
    EXPECT_EQ(CountLines(log, "Initial setup of "), 1 + 1 + 8 * 4 + 1);
    EXPECT_EQ(log.rfind("Initial setup of 3 sent T:0 X:100.000000 Y:0.000000 Z:5.000000 W:1234.000000\r\n", 0), 0u);
    // After the start-up, a report adds no log line.
    Deliver(STATUS_ATTITUDE, 2, 0.0f, 0.0f, 0.0f, 1.0f);
    EXPECT_EQ(LogText(), log);
    EXPECT_EQ(Recorder().closePosts, 0);
    EXPECT_TRUE(Recorder().sent.empty());
}

TEST_F(Link, SetupDrawsBlinkValuesFromTheRuntimeGenerator)
{
    // The set-up draws two numbers per vessel in table order. The first picks the blink bit: 41 %
    // 32 = 9 gives 0x80000000 >> 9. The second gives the interval as draw / 32767 / 100 + 0.045.
    crt::Srand(1);
    Deliver(STATUS_CONFIGURATION, 0, 0, 0, 0, 1.0f);
    crt::RandomGenerator expected;
    for (const VesselState& v : Vessels) {
        EXPECT_EQ(v.BlinkBits, 0x80000000u >> (expected.Next() % 32));
        EXPECT_FLOAT_EQ(v.BlinkInterval, static_cast<float>(expected.Next() / 32767.0 / 100.0 + 0.045));
    }
}

TEST_F(Link, SetupTakesTheClockReadingAndRestartsTheFrameDelta)
{
    // The clock is reset and paused, so only the three steps move it. The set-up stores the
    // reading since reset and zeroes the next frame delta.
    FrameClock(CLOCK_RESET);
    FrameClock(CLOCK_PAUSE);
    FrameClock(CLOCK_DELTA);
    for (int i = 0; i < 3; ++i) FrameClock(CLOCK_STEP);   // 0.3 s on the stopped clock
    const float reading = FrameClock(CLOCK_SINCE_RESET);
    ASSERT_GT(reading, 0.25f);
    Deliver(STATUS_CONFIGURATION, 3, 100.0f, 0.0f, 5.0f, 1.0f);
    EXPECT_EQ(LocalTimeAtSetup.load(), reading);
    EXPECT_EQ(FrameClock(CLOCK_DELTA), 0.0f);   // the set-up took the 0.3 s
    FrameClock(CLOCK_RESUME);
}

TEST_F(Link, DeadReckoningAcrossTheHour)
{
    // The target is the reported position plus 0.1 per second of age, the difference of Velocity
    // and SurfaceVelocity here. Age is own time minus sample time, wrapped by WrapReportDelay, and
    // own time is UniverseSecondsAtSetup plus LastUpdate minus LocalTimeAtSetup.
    Started(0);
    VesselState& v = Vessels[2];
    v.Position = D3DXVECTOR3(5.0f, 6.0f, 7.0f);
    v.Velocity = D3DXVECTOR3(0.15f, 0.0f, 0.0f);
    v.SurfaceVelocity = D3DXVECTOR3(0.05f, 0.0f, 0.0f);

    // Own time 3598 s, sample taken at 2 s of the next hour: 4 s in the future.
    UniverseSecondsAtSetup = 3590.0f;
    LocalTimeAtSetup = 0.0f;
    v.LastUpdate = 8.0f;
    // Own time 3590 + 8 = 3598 against a sample at 2 gives 3596, which wraps to -4, so x = 100 -
    // 0.4.
    Deliver(STATUS_POSITION, 2, 100.0f, 200.0f, 300.0f, 2.0f);
    EXPECT_EQ(v.PreviousPosition, D3DXVECTOR3(5.0f, 6.0f, 7.0f));
    EXPECT_NEAR(v.TargetPosition.x, 100.0f - 0.4f, 1e-4f);
    EXPECT_FLOAT_EQ(v.TargetPosition.y, 200.0f);
    // The master position is left to the simulation's pull.
    EXPECT_EQ(v.DoublePosition[0], 0.0);

    // Own time 5 s, sample from 3595 s of the previous hour: 10 s old.
    UniverseSecondsAtSetup = 0.0f;
    v.LastUpdate = 5.0f;
    // 5 - 3595 = -3590 wraps to 10, so x = 100 + 1.
    Deliver(STATUS_POSITION, 2, 100.0f, 200.0f, 300.0f, 3595.0f);
    EXPECT_NEAR(v.TargetPosition.x, 101.0f, 1e-4f);

    // Within the hour.
    UniverseSecondsAtSetup = 90.0f;
    v.LastUpdate = 10.0f;
    // 90 + 10 = 100 against 98 gives 2 s, so x = 100.2.
    Deliver(STATUS_POSITION, 2, 100.0f, 200.0f, 300.0f, 98.0f);
    EXPECT_NEAR(v.TargetPosition.x, 100.2f, 1e-4f);
}

TEST_F(Link, ReportDelayWrapsIntoHalfAnHourEitherWay)
{
    // Results lie in [-1800, 1800): 1800 maps to -1800 and -1800.5 to 1799.5. Non-finite input
    // gives 0, and even 1e12 lands inside the range.
    EXPECT_EQ(WrapReportDelay(0.0f), 0.0f);
    EXPECT_EQ(WrapReportDelay(-1800.0f), -1800.0f);
    EXPECT_EQ(WrapReportDelay(1800.0f), -1800.0f);
    EXPECT_EQ(WrapReportDelay(1799.5f), 1799.5f);
    EXPECT_EQ(WrapReportDelay(-1800.5f), 1799.5f);
    EXPECT_EQ(WrapReportDelay(3596.0f), -4.0f);
    EXPECT_EQ(WrapReportDelay(-3590.0f), 10.0f);
    EXPECT_EQ(WrapReportDelay(std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_EQ(WrapReportDelay(std::numeric_limits<float>::infinity()), 0.0f);
    const float big = WrapReportDelay(1e12f);
    EXPECT_GE(big, -1800.0f);
    EXPECT_LT(big, 1800.0f);
}

TEST_F(Link, VesselReports)
{
    Started(1);
    // The online report's X, Y and Z are ignored; W becomes the registration.
    Deliver(STATUS_PLAYER_ONLINE, 4, 9, 9, 9, 77.0f);
    EXPECT_EQ(Vessels[4].Present, 1);
    EXPECT_FLOAT_EQ(Vessels[4].Registration, 77.0f);

    // The W of a velocity report is the ground radius.
    Deliver(STATUS_VELOCITY, 4, 0.1f, 0.2f, 0.3f, 2941.5f);
    EXPECT_EQ(Vessels[4].Velocity, D3DXVECTOR3(0.1f, 0.2f, 0.3f));
    EXPECT_FLOAT_EQ(Vessels[4].GroundRadius, 2941.5f);
    // Below 1000 km the ground radius is replaced as the console client does; above
    // the top of the atmosphere (3002.6 km) it is held there.
    const float tooHigh[] = {3002.7f, 1e30f, std::numeric_limits<float>::max()};
    const float tooLow[] = {999.9f, 0.0f, -5000.0f, -1e30f};
    for (float w : tooLow) {
        Deliver(STATUS_VELOCITY, 4, 0.1f, 0.2f, 0.3f, w);
        EXPECT_EQ(Vessels[4].GroundRadius, 2939.601f) << w;
    }
    for (float w : tooHigh) {
        Deliver(STATUS_VELOCITY, 4, 0.1f, 0.2f, 0.3f, w);
        EXPECT_EQ(Vessels[4].GroundRadius, 3002.6f) << w;
    }
    // Both bounds are inside the accepted range.
    for (float w : {1000.0f, 3002.6f}) {
        Deliver(STATUS_VELOCITY, 4, 0.1f, 0.2f, 0.3f, w);
        EXPECT_EQ(Vessels[4].GroundRadius, w);
    }
    // A radius that is not a number drops the whole report.
    for (float w : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::quiet_NaN()}) {
        Deliver(STATUS_VELOCITY, 4, 0.5f, 0.6f, 0.7f, w);
        EXPECT_EQ(Vessels[4].GroundRadius, 3002.6f) << w;
        EXPECT_EQ(Vessels[4].Velocity, D3DXVECTOR3(0.1f, 0.2f, 0.3f)) << w;
    }
    // Restored to a normal radius before the later checks.
    Deliver(STATUS_VELOCITY, 4, 0.1f, 0.2f, 0.3f, 2941.5f);

    Deliver(STATUS_ATTITUDE, 4, 0.1f, 0.2f, 0.3f, 0.9f);
    EXPECT_EQ(Vessels[4].Attitude, D3DXQUATERNION(0.1f, 0.2f, 0.3f, 0.9f));

    Deliver(STATUS_RATES, 4, 0.3f, 0.6f, 0.9f, 1.0f);
    EXPECT_EQ(Vessels[4].Rates, D3DXVECTOR3(0.3f, 0.6f, 0.9f));
    EXPECT_EQ(StickPitch.load(), 0.0f);
    // A rates report for the own vessel also sets the sticks to a third.
    Deliver(STATUS_RATES, 1, 0.3f, 0.6f, -0.9f, 1.0f);
    EXPECT_FLOAT_EQ(StickPitch.load(), 0.1f);
    EXPECT_FLOAT_EQ(StickRoll.load(), 0.2f);
    EXPECT_FLOAT_EQ(StickYaw.load(), -0.3f);

    // Types above 8 are ignored.
    Deliver(9, 4, 5, 5, 5, 5);
    Deliver(200, 4, 5, 5, 5, 5);
    EXPECT_EQ(Vessels[4].Rates, D3DXVECTOR3(0.3f, 0.6f, 0.9f));
}

TEST_F(Link, LogOff)
{
    Started(0);
    Vessels[5].Present = Vessels[6].Present = 1;
    Vessels[5].GroundRadius = Vessels[6].GroundRadius = 2945.0f;
    Vessels[6].Landed = 1;
    // Going offline clears Present. A vessel off the ground gets its ground radius reset, and a
    // landed one keeps its own.
    Deliver(STATUS_PLAYER_OFFLINE, 5);
    Deliver(STATUS_PLAYER_OFFLINE, 6);
    EXPECT_EQ(Vessels[5].Present, 0);
    EXPECT_EQ(Vessels[6].Present, 0);
    EXPECT_FLOAT_EQ(Vessels[5].GroundRadius, 2939.604f);
    EXPECT_FLOAT_EQ(Vessels[6].GroundRadius, 2945.0f);  // on the ground: kept
}

TEST_F(Link, VesselNumbersOutsideTheTableAreIgnored)
{
    Started(0);
    // The table holds vessels 0 to 7. Every listed type sent for a number outside it must leave
    // vessels and sticks alone and post no close.
    for (std::uint8_t v : {std::uint8_t(8), std::uint8_t(100), std::uint8_t(254), std::uint8_t(255)}) {
        for (std::uint8_t type : {1, 2, 4, 5, 6, 8}) Deliver(type, v, 1, 2, 3, 4);
    }
    for (const VesselState& v : Vessels) {
        EXPECT_EQ(v.Present, 0);
        EXPECT_EQ(v.Velocity, D3DXVECTOR3());
        EXPECT_EQ(v.Rates, D3DXVECTOR3());
        EXPECT_EQ(v.TargetPosition, D3DXVECTOR3());
    }
    EXPECT_EQ(StickPitch.load(), 0.0f);
    EXPECT_EQ(Recorder().closePosts, 0);
}

TEST_F(Link, ValuesThatAreNotNumbersNeverReachAVessel)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Started(0);
    VesselState& v = Vessels[3];
    v.Velocity = D3DXVECTOR3(0.1f, 0.2f, 0.3f);
    v.Attitude = D3DXQUATERNION(0, 0, 0, 1);
    v.Rates = D3DXVECTOR3(0.01f, 0.02f, 0.03f);
    v.GroundRadius = 2945.0f;
    // Each of X, Y and Z, then W for attitude only, is set in turn to NaN, +inf or -inf. The whole
    // report must be dropped, not just the bad part.
    for (int axis = 0; axis < 4; ++axis) {
        for (float bad : {nan, inf, -inf}) {
            float f[4] = {1.0f, 2.0f, 3.0f, 4.0f};
            f[axis] = bad;
            if (axis < 3) {
                Deliver(STATUS_POSITION, 3, f[0], f[1], f[2], 5.0f);
                Deliver(STATUS_VELOCITY, 3, f[0], f[1], f[2], 2950.0f);
                Deliver(STATUS_RATES, 3, f[0], f[1], f[2], 5.0f);
                Deliver(STATUS_RATES, 0, f[0], f[1], f[2], 5.0f);  // own: the sticks too
            }
            Deliver(STATUS_ATTITUDE, 3, f[0], f[1], f[2], f[3]);
        }
    }
    EXPECT_EQ(v.TargetPosition, D3DXVECTOR3());
    EXPECT_EQ(v.Velocity, D3DXVECTOR3(0.1f, 0.2f, 0.3f));
    EXPECT_FLOAT_EQ(v.GroundRadius, 2945.0f);
    EXPECT_EQ(v.Attitude, D3DXQUATERNION(0, 0, 0, 1));
    EXPECT_EQ(v.Rates, D3DXVECTOR3(0.01f, 0.02f, 0.03f));
    EXPECT_EQ(Vessels[0].Rates, D3DXVECTOR3());
    EXPECT_EQ(StickPitch.load(), 0.0f);
    EXPECT_EQ(StickYaw.load(), 0.0f);

    // Before the start-up ends a position places the vessel directly: never as NaN.
    ResetViewState();
    Deliver(STATUS_CONFIGURATION, 1, 10.0f, 0.0f, 2.0f, 5.0f);
    // Vessel 4's NaN X moves neither the double nor the float position.
    Deliver(STATUS_POSITION, 4, nan, 2950.0f, 0.0f, 5.0f);
    EXPECT_EQ(Vessels[4].DoublePosition[0], 0.0);
    EXPECT_EQ(Vessels[4].Position, D3DXVECTOR3());

    // A set-up whose clock is not a number is not acted on; the end of the initial
    // state then ends the start-up.
    ResetViewState();
    // Both the clock in X and the hours in Z are checked, and either one rejects the set-up.
    Deliver(STATUS_CONFIGURATION, 1, nan, 0.0f, 2.0f, 5.0f);
    Deliver(STATUS_CONFIGURATION, 1, 10.0f, 0.0f, inf, 5.0f);
    EXPECT_EQ(OwnVesselIndex.load(), VESSEL_NONE);
    EXPECT_EQ(UniverseSecondsAtSetup.load(), 0.0f);
    Deliver(STATUS_SETUP_COMPLETE, 0);
    EXPECT_FALSE(WaitForInitialState());
}

TEST_F(Link, SetupWithAVesselNumberOutsideTheTableIsIgnored)
{
    // Unlike the VESSEL_NONE refusal below, a set-up for a number outside the table requests no
    // close.
    for (std::uint8_t v : {std::uint8_t(8), std::uint8_t(254)}) Deliver(STATUS_CONFIGURATION, v, 1, 2, 3, 4);
    EXPECT_EQ(OwnVesselIndex.load(), VESSEL_NONE);
    EXPECT_EQ(Vessels[0].Scale, 0.0f);
    EXPECT_EQ(CloseRequested.load(), 0);
}

TEST_F(Link, SetupCompleteBeforeSetupEndsTheStartUp)
{
    // A completion with no set-up before it fails the start-up: one close post and a false wait.
    Deliver(STATUS_SETUP_COMPLETE, 0);
    EXPECT_EQ(InitialStateComplete.load(), 0);
    EXPECT_EQ(Recorder().closePosts, 1);
    EXPECT_FALSE(WaitForInitialState());
}

TEST_F(Link, RefusalEndsTheWaitWithoutTouchingVessels)
{
    // The waiter blocks first on its own thread. The refusal, delivered from another thread, must
    // wake it within a second.
    auto waiting = std::async(std::launch::async, [] { return WaitForInitialState(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = std::chrono::steady_clock::now();
    std::thread handler([] { Deliver(STATUS_CONFIGURATION, VESSEL_NONE); });
    handler.join();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(1)), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(Recorder().closePosts, 1);
    EXPECT_EQ(OwnVesselIndex.load(), VESSEL_NONE);
    for (const VesselState& v : Vessels) EXPECT_EQ(v.Scale, 0.0f);
}

TEST_F(Link, ShutdownNoticeClosesTheWindow)
{
    // A shutdown notice posts a close both before and after the start-up.
    Deliver(STATUS_SHUTDOWN, 0);
    EXPECT_EQ(Recorder().closePosts, 1);
    EXPECT_FALSE(WaitForInitialState());
    // Also after the start-up.
    ResetViewState();
    Started(2);
    Deliver(STATUS_SHUTDOWN, 0);
    EXPECT_EQ(Recorder().closePosts, 1);
}

TEST_F(Link, RepeatedSetupAfterTheStartUpIsIgnored)
{
    Started(2);
    UniverseHours = 4.0f;
    // After the start-up, a new configuration changes neither the own vessel nor the hours.
    Deliver(STATUS_CONFIGURATION, 5, 1, 2, 3, 4);
    EXPECT_EQ(OwnVesselIndex.load(), 2);
    EXPECT_EQ(UniverseHours.load(), 4.0f);
}

EventPacket Chat(std::uint8_t vessel, const char* text) { return MakeChatPacket(vessel, text); }

TEST_F(Link, ChatLinesShiftTheBoard)
{
    Started(0);
    Vessels[2].Registration = 7.0f;
    // Six lines fill the board. The seventh goes in at the top at brightness 255, the others move
    // down one with their brightness, and the old bottom line and its 60 are dropped.
    for (int i = 1; i <= 6; ++i) DeliverEvent(Chat(2, ("line " + std::to_string(i)).c_str()));
    for (int k = 0; k < 6; ++k) Board.Brightness[k] = 10.0f * (k + 1);
    DeliverEvent(Chat(2, "line 7"));
    EXPECT_STREQ(Board.Lines[0], "IVR 52  7: line 7");
    EXPECT_STREQ(Board.Lines[1], "IVR 52  7: line 6");
    EXPECT_STREQ(Board.Lines[5], "IVR 52  7: line 2");  // line 1 dropped
    const float expected[6] = {255.0f, 10.0f, 20.0f, 30.0f, 40.0f, 50.0f};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(Board.Brightness[k], expected[k]) << k;
}

TEST_F(Link, ChatLineFormatAndLimits)
{
    Started(0);
    Vessels[3].Registration = 1234567.0f;
    DeliverEvent(Chat(3, "hi"));
    // The registration is rounded into a field three wide and takes more room when wider: 1234567
    // prints whole, 42.6 prints as " 43".
    EXPECT_STREQ(Board.Lines[0], "IVR 521234567: hi");

    // The text is never a format.
    Vessels[3].Registration = 42.6f;
    // The chat text is copied as it stands, so format directives appear literally.
    DeliverEvent(Chat(3, "%s%n%x%%"));
    EXPECT_STREQ(Board.Lines[0], "IVR 52 43: %s%n%x%%");

    // 80 characters and no NUL: read up to the payload's end, cut to fit the line.
    EventPacket full{};
    full.Kind = EVENT_CHAT;
    full.Vessel = 3;
    std::memset(full.Payload, 'A', sizeof full.Payload);
    DeliverEvent(full);
    EXPECT_EQ(std::strlen(Board.Lines[0]), 79u);
    // The 11-character prefix plus 68 'A's makes 79 characters, the most the line holds before its
    // terminator.
    EXPECT_EQ(std::string(Board.Lines[0]), "IVR 52 43: " + std::string(68, 'A'));

    // A short packet without a NUL is read only as far as it goes.
    std::uint8_t shortChat[11] = {EVENT_CHAT, 3, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'};
    HandleReceivedData(shortChat, sizeof shortChat);
    EXPECT_STREQ(Board.Lines[0], "IVR 52 43: abcdefghi");

    // A sender outside the table shows nothing.
    std::string before = Board.Lines[0];
    DeliverEvent(Chat(8, "ghost"));
    DeliverEvent(Chat(255, "ghost"));
    EXPECT_EQ(std::string(Board.Lines[0]), before);
    // Other kinds are ignored; a single byte is no message.
    EventPacket other = Chat(3, "other");
    other.Kind = 1;
    DeliverEvent(other);
    // Lengths 1 and 0 change nothing.
    HandleReceivedData(shortChat, 1);
    HandleReceivedData(shortChat, 0);
    EXPECT_EQ(std::string(Board.Lines[0]), before);
}

ProjectileRecord Shot(float n)
{
    // Each shot can be told apart by its LaunchTime of 100 + n; Position is n, n+1, n+2 and
    // Velocity is their negatives.
    ProjectileRecord r{};
    for (int i = 0; i < 3; ++i) {
        r.Position[i] = n + i;
        r.Velocity[i] = -n - i;
    }
    r.LaunchTime = 100.0f + n;
    return r;
}

TEST_F(Link, IncomingShotsFillFreeSlotsAndTheNinthIsDropped)
{
    Started(0);
    // Srand(7) and a generator seeded with 7 give the same draws, one per accepted shot, so each
    // FrameCounter can be predicted.
    crt::Srand(7);
    crt::RandomGenerator counters{7};
    for (int i = 0; i < 8; ++i) {
        EventPacket p = MakeProjectilePacket(static_cast<std::uint8_t>(i), Shot(static_cast<float>(i)));
        // Bytes past the record are filled with 0xFF; only the record itself may reach the slot.
        std::memset(p.Payload + PROJECTILE_RECORD_SIZE, 0xFF, EVENT_PAYLOAD_SIZE - PROJECTILE_RECORD_SIZE);
        DeliverEvent(p);
    }
    for (int i = 0; i < 8; ++i) {
        const Projectile& s = Projectiles[i];
        EXPECT_EQ(s.Active, 1);
        EXPECT_EQ(s.Exploded, 0);
        EXPECT_EQ(s.FrameCounter, counters.Next() * 19 / 32767);   // 0 to 19
        EXPECT_EQ(s.Owner, i);
        const ProjectileRecord r = Shot(static_cast<float>(i));
        EXPECT_EQ(std::memcmp(&s, &r, PROJECTILE_RECORD_SIZE), 0) << i;
    }
    // A ninth shot with every slot busy is dropped; the launch times stay 100 + i.
    DeliverEvent(MakeProjectilePacket(1, Shot(50.0f)));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Projectiles[i].LaunchTime, 100.0f + i);

    // A free slot in the middle is the one taken.
    Projectiles[5].Active = 0;
    DeliverEvent(MakeProjectilePacket(2, Shot(60.0f)));
    EXPECT_EQ(Projectiles[5].LaunchTime, 160.0f);
    EXPECT_EQ(Projectiles[5].Owner, 2);

    // Nothing fires while every slot is busy.
    Vessels[0].Attitude = D3DXQUATERNION(0, 0, 0, 1);
    FireWeapon();
    EXPECT_TRUE(Recorder().sent.empty());
}

TEST_F(Link, MalformedShotsAreDropped)
{
    Started(0);
    DeliverEvent(MakeProjectilePacket(8, Shot(1.0f)));
    DeliverEvent(MakeProjectilePacket(255, Shot(1.0f)));
    // 30 bytes is the shortest whole packet, as the last step shows; 25 is too short.
    DeliverEvent(MakeProjectilePacket(1, Shot(1.0f)), 25);  // record cut short
    // A value that is not a number would keep its slot for ever: dropped.
    for (int field = 0; field < 7; ++field) {
        for (float bad : {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()}) {
            ProjectileRecord r = Shot(1.0f);
            float* values[7] = {&r.Position[0], &r.Position[1], &r.Position[2], &r.Velocity[0],
                                &r.Velocity[1], &r.Velocity[2], &r.LaunchTime};
            *values[field] = bad;
            DeliverEvent(MakeProjectilePacket(1, r));
        }
    }
    for (const Projectile& s : Projectiles) EXPECT_EQ(s.Active, 0);
    DeliverEvent(MakeProjectilePacket(1, Shot(1.0f)), 30);  // just whole
    EXPECT_EQ(Projectiles[0].Active, 1);
}

TEST_F(Link, FireWeaponLaunchesAlongTheNoseAndSends)
{
    Started(1);
    VesselState& own = Vessels[1];
    own.Position = D3DXVECTOR3(1.0f, 2.0f, 3.0f);
    own.Velocity = D3DXVECTOR3(0.1f, 0.0f, 0.0f);
    own.Attitude = D3DXQUATERNION(0, 0, 0, 1);
    // Own time is 100 + (10 - 4) = 106, which becomes the LaunchTime. Slot 0 is busy, so slot 1 is
    // taken and its old FlightTime is cleared.
    own.LastUpdate = 10.0f;
    UniverseSecondsAtSetup = 100.0f;
    LocalTimeAtSetup = 4.0f;
    Projectiles[0].Active = 1;
    Projectiles[1].FlightTime = 29.0f;   // left by the slot's last shot
    crt::Srand(99999);   // a first draw near the top: counter 18
    crt::RandomGenerator counters{99999};
    FireWeapon();

    const Projectile& s = Projectiles[1];
    EXPECT_EQ(s.Active, 1);
    EXPECT_EQ(s.Exploded, 0);
    EXPECT_EQ(s.FrameCounter, counters.Next() * 19 / 32767);
    EXPECT_EQ(s.FlightTime, 0.0f);
    EXPECT_EQ(s.Owner, 1);
    EXPECT_EQ(s.Position, own.Position);
    EXPECT_NEAR(s.Velocity.x, 0.1f, 1e-6f);
    // With the identity attitude the nose is -z: the shot adds 0.5 along it to the own velocity of
    // 0.1 on x.
    EXPECT_NEAR(s.Velocity.z, -0.5f, 1e-6f);
    EXPECT_FLOAT_EQ(s.LaunchTime, 106.0f);

    // One guaranteed send with no timeout: the kind, the owner, then the slot's record.
    ASSERT_EQ(Recorder().sent.size(), 1u);
    const SentMessage& m = Recorder().sent[0];
    ASSERT_EQ(m.bytes.size(), EVENT_PACKET_SIZE);
    EXPECT_TRUE(m.guaranteed);
    EXPECT_EQ(m.timeout, 0u);
    EXPECT_EQ(m.bytes[0], EVENT_PROJECTILE);
    EXPECT_EQ(m.bytes[1], 1);
    EXPECT_EQ(std::memcmp(m.bytes.data() + 2, &s, PROJECTILE_RECORD_SIZE), 0);

    // Nose turned to universe +x: the shot leaves along +x.
    const D3DXVECTOR3 up(0.0f, 1.0f, 0.0f);
    // A quarter turn about up points the nose at +x: 0.1 + 0.5 = 0.6.
    D3DXQuaternionRotationAxis(&own.Attitude, &up, 1.5707964f);
    FireWeapon();
    EXPECT_NEAR(Projectiles[2].Velocity.x, 0.6f, 1e-5f);
    EXPECT_NEAR(Projectiles[2].Velocity.z, 0.0f, 1e-5f);

    // Launch times within the hour: half a second into it, 10 s before it, on it.
    UniverseSecondsAtSetup = -5.5f;
    FireWeapon();
    EXPECT_EQ(Projectiles[3].LaunchTime, 0.5f);
    UniverseSecondsAtSetup = -16.0f;
    FireWeapon();
    EXPECT_EQ(Projectiles[4].LaunchTime, 3590.0f);
    UniverseSecondsAtSetup = -6.0f;   // on the hour
    FireWeapon();
    EXPECT_EQ(Projectiles[5].LaunchTime, 0.0f);

    // No own vessel yet: nothing fires.
    OwnVesselIndex = VESSEL_NONE;
    FireWeapon();
    EXPECT_EQ(Projectiles[6].Active, 0);
}

TEST_F(Link, FailedSendShowsItsBoxAndEndsTheProgram)
{
    // A failed send shows one warning box and exits with code 0.
    Recorder().sendResult = E_FAIL;
    const StatusPacket p = MakeStatusPacket(7, 0, 1.0f, 142.0f, 1.0f, 0.0f);
    SendPacket(&p, sizeof p, 1, 0);
    ASSERT_EQ(Recorder().boxes.size(), 1u);
    EXPECT_EQ(Recorder().boxes[0].text, "Failed sending data on SendPacket, please report this error.");
    EXPECT_EQ(Recorder().boxes[0].caption, "Communication Error!");
    EXPECT_EQ(Recorder().boxes[0].type, MB_ICONWARNING);
    EXPECT_EQ(Recorder().exits, std::vector<int>{0});

    Recorder().sendResult = S_OK;
    SendPacket(&p, sizeof p, 0, 83);
    EXPECT_EQ(Recorder().boxes.size(), 1u);
    // The recorder lists the failed attempt as well, so this send is entry 1: flag 0 means not
    // guaranteed, and the timeout is 83.
    ASSERT_EQ(Recorder().sent.size(), 2u);
    EXPECT_FALSE(Recorder().sent[1].guaranteed);
    EXPECT_EQ(Recorder().sent[1].timeout, 83u);
}

TEST_F(Link, TenThousandRandomBuffers)
{
    // A fixed seed lets a failure be replayed.
    std::mt19937 gen(20021101);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> pick(0, 99);
    std::uint8_t buffer[128];
    for (int n = 0; n < 10000; ++n) {
        // The state resets every 1000 buffers. Every other reset also sets up a start-up, with own
        // vessel n / 1000 % 8.
        if (n % 1000 == 0) {
            ResetViewState();
            CaptureLog();
            if (n % 2000 == 0) Started(static_cast<std::uint8_t>(n / 1000 % 8));
        }
        for (auto& b : buffer) b = static_cast<std::uint8_t>(byte(gen));
        const int kindPick = pick(gen);
        // 40% of buffers are 20 bytes, 30% are 82 bytes, and the rest are 1 to 100 bytes.
        std::size_t size = kindPick < 40 ? 20 : kindPick < 70 ? 82 : static_cast<std::size_t>(pick(gen) + 1);
        // Known types and in-table vessel numbers dominate, so most buffers reach the handlers;
        // vessel 8 is the out-of-table case.
        if (pick(gen) < 80) buffer[0] = static_cast<std::uint8_t>(pick(gen) % 10);  // mostly known types
        if (pick(gen) < 70) buffer[1] = static_cast<std::uint8_t>(pick(gen) % 9);   // mostly vessel numbers
        HandleReceivedData(buffer, size);
        // After any input, the own index is in the table or none, and the top chat line is shorter
        // than 80.
        ASSERT_TRUE(OwnVesselIndex.load() < 8 || OwnVesselIndex.load() == VESSEL_NONE);
        ASSERT_LT(std::strlen(Board.Lines[0]), 80u);
    }
    // The handler itself never sends.
    EXPECT_TRUE(Recorder().sent.empty());
}

}  // namespace
