// The per-frame simulation: its steps on explicit inputs, and whole frames with the
// scripted controller and the recorded link.
#include "fly_fixture.h"
#include "platform/gfx/recording_device.h"
#include "view/cockpit_app.h"
#include "view/ground.h"
#include "view/link.h"

#include <cstdlib>
#include <cstring>
#include <vector>

using flytest::Deg;

namespace {

class SimulationTest : public ::testing::Test {
protected:
    void SetUp() override { flytest::ResetFlightState(); }
    void TearDown() override
    {
        flytest::DropController();
        RemoveFakeInput();
        if (device_ != nullptr) device_->Release();
        if (gl_ != nullptr) gl_->Release();
        if (d3d_ != nullptr) d3d_->Release();
    }
    // A recording device over a headless one, released after the test.
    RecordingDevice* Device()
    {
        SetHeadlessGraphics(true);
        d3d_ = Direct3DCreate8(D3D_SDK_VERSION);
        EXPECT_NE(d3d_, nullptr);
        D3DPRESENT_PARAMETERS pp{};
        pp.Windowed = TRUE;
        pp.BackBufferWidth = pp.BackBufferHeight = 64;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        EXPECT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &gl_), D3D_OK);
        device_ = new RecordingDevice(gl_);
        return device_;
    }
    // A frame at time t without the device, the sleep or the first-frame hook.
    HRESULT Frame(float t, float dt)
    {
        FrameContext f;
        f.t = t;
        f.dt = dt;
        f.framesPerSecond = 59.9f;
        f.sleep = false;
        f.prepareFirstFrame = [](void* count) { ++*static_cast<int*>(count); };
        f.prepareContext = &prepared;
        return SimulateFrame(f);
    }
    // The scripted stick, created and acquired as the first frame does.
    FakeInputSystem& Stick(bool forceFeedback)
    {
        FakeInputSystem& fake = InstallFakeInput();
        FakeController c;
        c.forceFeedback = forceFeedback;
        for (DWORD& pov : c.state.rgdwPOV) pov = POV_CENTERED;
        fake.controllers = {c};
        EXPECT_EQ(InitGameController(nullptr), S_OK);
        Controller.device->Acquire();
        JoystickEnabled = 1;
        return fake;
    }
    int prepared = 0;
    IDirect3D8* d3d_ = nullptr;
    IDirect3DDevice8* gl_ = nullptr;
    RecordingDevice* device_ = nullptr;
};

}  // namespace

TEST(ControllerTick, OneTickAtMostPerFrameAndTheSurplusCarries)
{
    auto ticksInOneSecond = [](int fps) {
        float acc = 0.0f;
        int ticks = 0;
        for (int i = 0; i < fps; ++i) ticks += AdvanceControllerTick(acc, 1.0f / static_cast<float>(fps)) ? 1 : 0;
        return ticks;
    };
    EXPECT_EQ(ticksInOneSecond(120), 29);   // 29 * 0.0333667 = 0.968, 30 ticks need 1.001 s
    EXPECT_EQ(ticksInOneSecond(60), 29);
    EXPECT_EQ(ticksInOneSecond(20), 20);    // every frame below 29.97 frames a second
    EXPECT_EQ(ticksInOneSecond(5), 5);

    float acc = 0.0f;
    EXPECT_TRUE(AdvanceControllerTick(acc, 0.1f));    // 0.0666 left over
    EXPECT_TRUE(AdvanceControllerTick(acc, 0.0f));    // 0.0333 left over
    EXPECT_FALSE(AdvanceControllerTick(acc, 0.0f));
    EXPECT_NEAR(acc, 0.1f - 2 * 0.0333667f, 1e-6f);

    acc = 0.0f;   // exactly one tick length is not yet past it
    EXPECT_FALSE(AdvanceControllerTick(acc, 0.0333667f));
    EXPECT_TRUE(AdvanceControllerTick(acc, 1e-6f));
}

// A new process, so the program's own starting values: nothing carried into the first tick.
TEST(ControllerTick, TheProgramStartsWithoutATickDue)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(AdvanceControllerTick(ControllerTickAccumulator, 0.03f) ? 1 : 0),
                ::testing::ExitedWithCode(0), "");
}

TEST(ControllerAxes, DeadBandThenSquareLaw)
{
    EXPECT_EQ(AxisCommand(100), 0.0f);
    EXPECT_EQ(AxisCommand(-100), 0.0f);
    EXPECT_NEAR(AxisCommand(101), 0.0053413f, 1e-7f);
    EXPECT_NEAR(AxisCommand(-101), -0.0053413f, 1e-7f);
    EXPECT_NEAR(AxisCommand(1000), Deg(30.0f), 1e-6f);
    EXPECT_NEAR(AxisCommand(-1000), -Deg(30.0f), 1e-6f);
    EXPECT_NEAR(AxisCommand(-500), -Deg(30.0f) / 4, 1e-6f);
}

TEST_F(SimulationTest, StickButtonsHatAndFire)
{
    FakeInputSystem& fake = Stick(false);
    DIJOYSTATE& s = fake.controllers[0].state;
    s.lX = 1000;
    s.lY = -500;
    s.lRz = 101;
    StickCommands sticks;
    ControllerRead r = ReadController(*Controller.device, 0.05f, sticks);
    EXPECT_FALSE(r.endFrame);
    EXPECT_NEAR(sticks.pitch, -Deg(30.0f) / 4, 1e-6f);
    EXPECT_NEAR(sticks.roll, Deg(30.0f), 1e-6f);
    EXPECT_NEAR(sticks.yaw, 0.0053413f, 1e-7f);
    EXPECT_EQ(sticks.trim, 0.0f);
    EXPECT_FALSE(r.fire);

    s.rgbButtons[1] = BUTTON_DOWN;   // button 1 swaps roll and yaw
    s.rgdwPOV[0] = 0;                // hat forward: nose-down trim
    ReadController(*Controller.device, 0.05f, sticks);
    EXPECT_NEAR(sticks.roll, 0.0053413f, 1e-7f);
    EXPECT_NEAR(sticks.yaw, Deg(30.0f), 1e-6f);
    EXPECT_FLOAT_EQ(sticks.trim, -0.0005f);
    s.rgdwPOV[0] = 18000;
    ReadController(*Controller.device, 0.02f, sticks);
    ReadController(*Controller.device, 0.02f, sticks);
    EXPECT_FLOAT_EQ(sticks.trim, -0.0001f);
    s.rgdwPOV[0] = 9000;
    ReadController(*Controller.device, 0.02f, sticks);
    s.rgdwPOV[0] = POV_CENTERED;
    ReadController(*Controller.device, 0.02f, sticks);
    EXPECT_FLOAT_EQ(sticks.trim, -0.0001f);

    // One shot a press: held and released buttons fire nothing.
    std::vector<bool> fired;
    for (BYTE b : {BYTE(0x80), BYTE(0x80), BYTE(0), BYTE(0x80)}) {
        s.rgbButtons[0] = b;
        fired.push_back(ReadController(*Controller.device, 0.02f, sticks).fire);
    }
    EXPECT_EQ(fired, (std::vector<bool>{true, false, false, true}));
}

TEST_F(SimulationTest, LostControllerEndsTheFrameQuietly)
{
    FakeInputSystem& fake = Stick(false);
    fake.lost = true;
    fake.reacquireResults = {DIERR_INPUTLOST, DIERR_INPUTLOST, DIERR_INPUTLOST, DIERR_INPUTLOST, DIERR_INPUTLOST};
    const int acquiresBefore = fake.Count("Acquire");
    EXPECT_EQ(Frame(1.0f, 0.04f), S_OK);
    EXPECT_EQ(fake.Count("Acquire") - acquiresBefore, REACQUIRE_TRIES);
    EXPECT_EQ(prepared, 0);
    EXPECT_EQ(FirstFrameDone, 0);

    // Once it is back the next tick reads it and the frame completes.
    fake.reacquireResults.clear();
    EXPECT_EQ(Frame(1.04f, 0.04f), S_OK);   // re-acquired, still ends early
    EXPECT_EQ(FirstFrameDone, 0);
    fake.controllers[0].state.lY = 1000;
    fake.controllers[0].state.lX = 1000;
    fake.controllers[0].state.lRz = -1000;
    EXPECT_EQ(Frame(1.08f, 0.04f), S_OK);
    EXPECT_EQ(prepared, 1);
    EXPECT_EQ(FirstFrameDone, 1);
    EXPECT_NEAR(StickPitch.load(), Deg(30.0f), 1e-6f);
    EXPECT_NEAR(StickRoll.load(), Deg(30.0f), 1e-6f);
    EXPECT_NEAR(StickYaw.load(), -Deg(30.0f), 1e-6f);

    // Read on ticks only; the hat's trim is kept.
    fake.controllers[0].state.lY = 0;
    fake.controllers[0].state.rgdwPOV[0] = 0;
    PitchTrim = 0.002f;
    EXPECT_EQ(Frame(1.085f, 0.005f), S_OK);   // 0.025 s since the last tick
    EXPECT_NEAR(StickPitch.load(), Deg(30.0f), 1e-6f);
    EXPECT_EQ(PitchTrim, 0.002f);
    EXPECT_EQ(Frame(1.095f, 0.01f), S_OK);
    EXPECT_EQ(StickPitch.load(), 0.0f);
    EXPECT_FLOAT_EQ(PitchTrim, 0.002f - 0.01f * 0.01f);

    // Fire held over two ticks: one shot.
    flytest::MakeOwnVessel(3);
    Vessels[3].DoublePosition[0] = 5000.0;
    fake.controllers[0].state.rgbButtons[0] = 0x80;
    EXPECT_EQ(Frame(1.135f, 0.04f), S_OK);
    EXPECT_EQ(Frame(1.175f, 0.04f), S_OK);
    int shots = 0;
    for (const Projectile& p : Projectiles) shots += p.Active;
    EXPECT_EQ(shots, 1);

    fake.failures["GetDeviceState"] = DIERR_NOTACQUIRED;
    EXPECT_EQ(Frame(1.215f, 0.04f), DIERR_NOTACQUIRED);
}

TEST_F(SimulationTest, ForceFeedbackFailureEndsTheFrameWithoutFinishingIt)
{
    FakeInputSystem& fake = Stick(true);
    fake.failures["SetParameters"] = DIERR_INPUTLOST;
    EXPECT_EQ(Frame(1.0f, 0.01f), S_OK);    // no tick: no update
    EXPECT_EQ(FirstFrameDone, 1);
    FirstFrameDone = 0;
    EXPECT_EQ(Frame(1.04f, 0.04f), E_FAIL);
    EXPECT_EQ(FirstFrameDone, 0);
    fake.failures.clear();
    EXPECT_EQ(Frame(1.08f, 0.04f), S_OK);
    EXPECT_EQ(FirstFrameDone, 1);
}

TEST(ShotStep, HitsLaterWinsObjectsLastOwnerOutAbsentIn)
{
    ShotInputs in;
    in.dt = 0.0f;
    const D3DXVECTOR3 here(100.0f, 0.0f, 0.0f);
    for (HitTarget& v : in.vessels) v = {D3DXVECTOR3(5000, 0, 0), D3DXVECTOR3(), VESSEL_HIT_RADIUS, true};
    for (HitTarget& o : in.objects) o = {D3DXVECTOR3(5000, 0, 0), D3DXVECTOR3(), 1.0f, false};
    in.vessels[1] = {here + D3DXVECTOR3(0.01f, 0, 0), D3DXVECTOR3(1, 0, 0), VESSEL_HIT_RADIUS, true};   // owner
    in.vessels[3] = {here + D3DXVECTOR3(0, 0.03f, 0), D3DXVECTOR3(3, 0, 0), VESSEL_HIT_RADIUS, true};   // absent
    in.vessels[6] = {here + D3DXVECTOR3(0, 0, -0.037f), D3DXVECTOR3(6, 0, 0), VESSEL_HIT_RADIUS, true};
    in.vessels[7] = {here + D3DXVECTOR3(0, 0, 0.039f), D3DXVECTOR3(7, 0, 0), VESSEL_HIT_RADIUS, true};  // outside

    Projectile p;
    auto shotAt = [&](std::uint8_t owner) {
        p.Position = here;
        p.Velocity = D3DXVECTOR3(0, 0, -0.5f);
        p.Active = 1;
        p.Exploded = 0;
        p.FrameCounter = 7;
        p.Owner = owner;
    };
    shotAt(1);
    AdvanceProjectile(p, in);
    EXPECT_EQ(p.Exploded, 1);
    EXPECT_EQ(p.FrameCounter, 0);
    EXPECT_EQ(p.Velocity, D3DXVECTOR3(6, 0, 0));

    in.objects[4] = {here + D3DXVECTOR3(0.5f, 0, 0), D3DXVECTOR3(40, 0, 0), 0.6f, true};
    in.objects[5] = {here, D3DXVECTOR3(50, 0, 0), 0.6f, false};   // kind 0 or below: not hittable
    in.objects[0] = {here, D3DXVECTOR3(60, 0, 0), 0.6f, false};   // never taken for a ninth vessel
    shotAt(1);
    AdvanceProjectile(p, in);
    EXPECT_EQ(p.Velocity, D3DXVECTOR3(40, 0, 0));

    // Only the owner in reach: the shot flies on.
    for (int v : {3, 6}) in.vessels[v].position = D3DXVECTOR3(5000, 0, 0);
    in.objects[4].position = D3DXVECTOR3(5000, 0, 0);
    shotAt(1);
    AdvanceProjectile(p, in);
    EXPECT_EQ(p.Exploded, 0);
    EXPECT_EQ(p.Velocity, D3DXVECTOR3(0, 0, -0.5f));
    shotAt(2);
    AdvanceProjectile(p, in);
    EXPECT_EQ(p.Velocity, D3DXVECTOR3(1, 0, 0));
    // Vessel 0 is a vessel like the others.
    in.vessels[0] = {here + D3DXVECTOR3(0, -0.02f, 0), D3DXVECTOR3(10, 0, 0), VESSEL_HIT_RADIUS, true};
    shotAt(1);
    AdvanceProjectile(p, in);
    EXPECT_EQ(p.Velocity, D3DXVECTOR3(10, 0, 0));
}

TEST(ShotStep, AnimationLifetimeAcrossTheHourAndMotion)
{
    ShotInputs in;
    for (HitTarget& v : in.vessels) v.hittable = false, v.hitRadius = 0.0f;
    in.tick = true;
    in.universeSeconds = 100.0f;
    Projectile p;
    p.Active = 1;
    p.LaunchTime = 90.0f;
    p.FrameCounter = 19;
    AdvanceProjectile(p, in);
    EXPECT_EQ(p.FrameCounter, 0);
    AdvanceProjectile(p, in);
    EXPECT_EQ(p.FrameCounter, 1);
    in.tick = false;
    p.FrameCounter = 19;
    AdvanceProjectile(p, in);
    EXPECT_EQ(p.FrameCounter, 19);

    in.tick = true;
    p.Exploded = 1;
    p.FrameCounter = 19;   // a blast counts on past the flight frames
    AdvanceProjectile(p, in);
    EXPECT_EQ(p.FrameCounter, 20);
    p.FrameCounter = 41;
    AdvanceProjectile(p, in);
    EXPECT_EQ(p.Active, 1);
    AdvanceProjectile(p, in);
    EXPECT_EQ(p.Active, 0);

    // Fired 10 s before the hour: still flying 20 s into the new hour, gone at 31 s.
    in.tick = false;
    auto aliveAt = [&](float launch, float now) {
        Projectile s;
        s.Active = 1;
        s.LaunchTime = launch;
        in.universeSeconds = now;
        AdvanceProjectile(s, in);
        return s.Active == 1;
    };
    EXPECT_TRUE(aliveAt(3590.0f, 10.0f));
    EXPECT_TRUE(aliveAt(3590.0f, 20.0f));    // 30 s is not yet above the lifetime
    EXPECT_FALSE(aliveAt(3590.0f, 21.0f));
    EXPECT_FALSE(aliveAt(3599.5f, 29.5f + 1.0f / 4096));   // a quarter millisecond over
    EXPECT_TRUE(aliveAt(3560.0f, 3589.0f));
    EXPECT_FALSE(aliveAt(3560.0f, 3591.0f));
    EXPECT_TRUE(aliveAt(5.0f, 3595.0f));   // a sender's clock a little ahead across the hour
    EXPECT_FLOAT_EQ(ShotAge(10.0f, 3590.0f), 20.0f);
    EXPECT_FLOAT_EQ(ShotAge(3590.0f, 10.0f), -20.0f);

    // Motion: along the velocity, then turned with the planet about -Z... by -rate * dt.
    in.spinRate = 0.5f;
    in.dt = 0.2f;
    in.universeSeconds = 0.0f;
    Projectile m;
    m.Active = 1;
    m.Position = D3DXVECTOR3(10, 0, 3);
    m.Velocity = D3DXVECTOR3(0, 5, 0);
    in.ownPosition = D3DXVECTOR3(0, 0, 3);
    const float d2 = AdvanceProjectile(m, in);
    // (10, 1, 3) turned by -0.1 rad about Z.
    const double c = std::cos(0.1), s = std::sin(0.1);
    EXPECT_NEAR(m.Position.x, 10 * c + 1 * s, 1e-4);
    EXPECT_NEAR(m.Position.y, -10 * s + 1 * c, 1e-4);
    EXPECT_NEAR(m.Position.z, 3.0f, 1e-6);
    EXPECT_NEAR(d2, 101.0f, 1e-3);
    EXPECT_EQ(m.Velocity, D3DXVECTOR3(0, 5, 0));
}

// Frames of 0.5 s with the universe clock running from `start` (wrapped at the
// hour as the HUD does): the frame in which the shot leaves its slot, or -1.
int FrameShotLeaves(float launch, float start, bool exploded = false)
{
    ShotInputs in;
    for (HitTarget& v : in.vessels) v.hitRadius = 0.0f;
    in.dt = 0.5f;
    Projectile p;
    p.Active = 1;
    p.Exploded = exploded ? 1 : 0;
    p.LaunchTime = launch;
    for (int k = 1; k <= 200; ++k) {
        in.universeSeconds = WrapUniverseSeconds(start + 0.5f * static_cast<float>(k));
        AdvanceProjectile(p, in);
        if (p.Active == 0) return k;
    }
    return -1;
}

TEST(ShotStep, UniverseTimesWrapIntoTheHour)
{
    // Ages taken the short way round: [-1800, 1800).
    EXPECT_EQ(ShotAge(1900.0f, 100.0f), -1800.0f);
    EXPECT_EQ(ShotAge(100.5f, 1900.0f), -1799.5f);
    EXPECT_EQ(ShotAge(1899.5f, 100.0f), 1799.5f);
    // Times of day within [0, 3600).
    EXPECT_EQ(WrapUniverseSeconds(-10.0f), 3590.0f);
    EXPECT_EQ(WrapUniverseSeconds(-1e-5f), 0.0f);   // 3600 - 1e-5 rounds to 3600
    EXPECT_EQ(WrapUniverseSeconds(3600.0f), 0.0f);
    EXPECT_EQ(WrapUniverseSeconds(7205.0f), 5.0f);
}

TEST(ShotStep, EveryShotLeavesWithinThirtySecondsOfFrameTime)
{
    // Launch times whose age never moves (T minus them rounds to the same float) or
    // reads as negative the short way round (2500 s before T): 30 s in the slot.
    for (float launch : {1e12f, 1e30f, -1e20f, 3e38f, 500.0f})
        EXPECT_EQ(FrameShotLeaves(launch, 3000.0f), 61) << launch;
    // A sender's clock 10 s ahead across the hour: 30 s, not 40.
    EXPECT_EQ(FrameShotLeaves(5.0f, 3595.0f), 61);
    // The age still rules a shot fired in the past: 10 s old at the start, gone when
    // it is 30.5 s old; across the hour likewise.
    EXPECT_EQ(FrameShotLeaves(2990.0f, 3000.0f), 41);
    EXPECT_EQ(FrameShotLeaves(3590.0f, 3595.0f), 51);
    EXPECT_EQ(FrameShotLeaves(3580.0f, 3595.0f), 31);
    // An explosion that no controller tick ends is cleared too.
    EXPECT_EQ(FrameShotLeaves(3000.0f, 3000.0f, true), 61);
}

TEST_F(SimulationTest, ShotsThatNeverAgeFreeTheirSlotsAfterThirtySeconds)
{
    flytest::MakeOwnVessel(3);
    Vessels[3].DoublePosition[1] = 100.0;   // clear of the other vessels: the own shot flies
    UniverseSecondsAtSetup = 3000.0f;
    auto receive = [](float launch) {
        ProjectileRecord r{};
        r.Position[0] = 90000.0f;
        r.LaunchTime = launch;
        viewtest::DeliverEvent(MakeProjectilePacket(5, r));
    };
    auto active = [] {
        int n = 0;
        for (const Projectile& p : Projectiles) n += p.Active;
        return n;
    };
    for (float launch : {1e12f, 1e30f, -1e20f, 500.0f, 1e12f, 1e30f, -1e20f, 500.0f}) receive(launch);
    ASSERT_EQ(active(), 8);
    float t = 0.0f;
    for (int k = 0; k < 60; ++k, t += 0.5f) ASSERT_EQ(Frame(t, 0.5f), S_OK);
    receive(100.0f);                 // still full: dropped
    EXPECT_EQ(active(), 8);
    ASSERT_EQ(Frame(t, 0.5f), S_OK);  // 30.5 s in the slots
    t += 0.5f;
    EXPECT_EQ(active(), 0);

    // The freed slots take shots again, each with its own 30 s.
    FireWeapon();
    receive(1e12f);
    EXPECT_EQ(Projectiles[0].Owner, 3);
    EXPECT_EQ(Projectiles[1].Owner, 5);
    ASSERT_EQ(Frame(t, 0.5f), S_OK);
    t += 0.5f;
    EXPECT_EQ(active(), 2);
    for (int k = 1; k < 60; ++k, t += 0.5f) ASSERT_EQ(Frame(t, 0.5f), S_OK);
    EXPECT_EQ(active(), 2);
    ASSERT_EQ(Frame(t, 0.5f), S_OK);
    EXPECT_EQ(active(), 0);
}

TEST(UniverseStep, ClockAngleHasNoDriftAcrossTheHour)
{
    const float rate = 6.2831855f / 600.0f;   // one turn in ten minutes
    EXPECT_NEAR(ClockAngle(rate, 1.0f, 100.0f), 6.2831855f / 6.0f, 1e-5f);   // 3700 s = 6 turns + 1/6
    const float planet = 7.2921e-5f;
    EXPECT_NEAR(ClockAngle(planet, 5.0f, 3650.0f), ClockAngle(planet, 6.0f, 50.0f), 2e-5f);
    const double exact = std::fmod((7.0 * 3600.0 + 1234.5) * planet, 2 * 3.14159265358979);
    EXPECT_NEAR(ClockAngle(planet, 7.0f, 1234.5f), exact, 1e-4);
    EXPECT_NEAR(ClockAngle(rate, 0.0f, 700.0f), 6.2831855f / 6.0f, 1e-5f);   // past a whole turn: within one
    // Once a second: the hours' whole turns (1165 h 5 min 37.5 s) leave half a turn,
    // and a quarter second more makes three quarters.
    EXPECT_NEAR(ClockAngle(6.2831855f, 1165.09375f, 0.0f), 3.1415927f, 1e-6f);
    EXPECT_NEAR(ClockAngle(6.2831855f, 1165.09375f, 0.25f), 4.712389f, 1e-6f);
}

TEST(UniverseStep, StationOnItsOrbitBeforeTheFirstDrawnFrame)
{
    UniverseObject home;
    home.Kind = KIND_HOME_PLANET;
    UniverseObject station;
    station.Kind = KIND_STATION;
    station.Distance = 3300.0f;
    station.RateA = 6.2831855f / 5000.0f;
    station.BeaconInterval = 1.0f;
    D3DXMatrixTranslation(&station.BaseMatrix, 0.0f, 1.0f, 0.0f);

    UniverseInputs in;
    in.t = 5.0f;
    in.dt = 0.02f;
    in.universeSeconds = 625.0f;   // an eighth of a turn: A = 45 degrees
    in.altitudeMSL = -1.0f;
    const double a = 3.14159265358979 / 4;
    const double sx = 3300.0 * std::sin(a), sy = -3300.0 * std::cos(a);
    in.ownDoublePosition[0] = sx + 0.5;
    in.ownDoublePosition[1] = sy;
    in.ownDoublePosition[2] = 0.25;
    AdvanceUniverseObject(station, home, in);

    EXPECT_NEAR(station.DoublePosition[0], sx, 2e-3);
    EXPECT_NEAR(station.DoublePosition[1], sy, 2e-3);
    EXPECT_EQ(station.DoublePosition[2], 0.0);
    EXPECT_NEAR(station.Position.x, sx, 2e-3);
    EXPECT_NEAR(station.Position.y, sy, 2e-3);
    EXPECT_EQ(station.Position.z, 0.0f);
    // Drawn relative to the own vessel, right to a metre.
    EXPECT_NEAR(station.WorldMatrix._41, 0.5f, 1e-3f);
    EXPECT_NEAR(station.WorldMatrix._42, 0.0f, 1e-3f);
    EXPECT_NEAR(station.WorldMatrix._43, 0.25f, 1e-3f);
    // Circular speed along the orbit.
    const double v = std::sqrt(97386.87 / 3300.0);
    EXPECT_NEAR(station.Velocity.x, v * std::cos(a), 1e-4);
    EXPECT_NEAR(station.Velocity.y, v * std::sin(a), 1e-4);
    // The beacon moved on once.
    EXPECT_EQ(station.BeaconBits, 0x80000000u);
    EXPECT_EQ(station.LastBeacon, 5.0f);
}

TEST(UniverseStep, CityVelocityIsSetBeforeTheFirstFrameOnly)
{
    UniverseObject home;
    home.Kind = KIND_HOME_PLANET;
    home.RateB = 0.001f;
    home.AngleB = 0.5f;   // not turned by the planet here: the base carries the planet's turn
    UniverseObject city;
    city.Kind = KIND_CITY;
    city.Distance = 2939.6f;
    D3DXMatrixTranslation(&city.BaseMatrix, 0.0f, 2939.6f, 0.0f);
    UniverseInputs in;
    in.ownPosition = D3DXVECTOR3(0, -2939.0f, 0);
    AdvanceUniverseObject(city, home, in);
    // On the equator below -Y the ground moves along +X at rate * radius.
    EXPECT_NEAR(city.Velocity.x, 2.9396f, 1e-4f);
    EXPECT_NEAR(city.Velocity.y, 0.0f, 1e-6f);
    EXPECT_NEAR(city.Velocity.z, 0.0f, 1e-6f);
    EXPECT_EQ(city.Position, D3DXVECTOR3(0, -2939.6f, 0));
    EXPECT_NEAR(city.WorldMatrix._42, 2939.6f - 2939.0f, 1e-3f);

    // At 60 degrees south the ground is half as far from the axis: half the speed.
    UniverseObject south = city;
    D3DXMatrixTranslation(&south.BaseMatrix, 0.0f, 2939.6f * 0.5f, 2939.6f * std::sqrt(0.75f));
    AdvanceUniverseObject(south, home, in);
    EXPECT_NEAR(south.Velocity.x, 2.9396f * 0.5f, 1e-4f);
    EXPECT_NEAR(south.Velocity.y, 0.0f, 1e-6f);
    EXPECT_NEAR(south.Velocity.z, 0.0f, 1e-6f);

    home.RateB = 0.002f;
    in.firstFrameDone = true;
    AdvanceUniverseObject(city, home, in);
    EXPECT_NEAR(city.Velocity.x, 2.9396f, 1e-4f);
}

TEST(OwnAttitudeStep, HorizonFollowingKeepsTheNoseOnACircularOrbit)
{
    const float radius = 3100.0f;
    const float speed = std::sqrt(97386.87f / radius);
    VesselState v;
    v.DoublePosition[0] = radius;
    v.Position = D3DXVECTOR3(radius, 0, 0);
    v.Velocity = D3DXVECTOR3(0, speed, 0);
    // Nose (ship -Z) along +Y: the attitude turns +Y into ship -Z.
    D3DXQUATERNION q;
    const D3DXVECTOR3 xAxis(1, 0, 0);
    D3DXQuaternionRotationAxis(&q, &xAxis, -1.5707964f);
    D3DXMATRIX m, w;
    D3DXMatrixRotationQuaternion(&m, &q);
    D3DXMatrixInverse(&w, nullptr, &m);
    D3DXVECTOR3 nose;
    const D3DXVECTOR3 forward(0, 0, -1);
    D3DXVec3TransformNormal(&nose, &forward, &w);
    ASSERT_NEAR(nose.y, 1.0f, 1e-6f);

    GroundEnvironment env;   // no spin, no terrain
    D3DXMatrixIdentity(&env.homeWorld);
    TouchdownState touchdown;
    const float dt = 1.0f / 60.0f;
    const int frames = static_cast<int>(2 * 3.14159265 * radius / speed / 4 / dt);
    double worst = 0.0;
    for (int i = 0; i < frames; ++i) {
        IntegratePosition(v, dt, 0.0f);
        GravityAndGround(v, dt, env, touchdown);
        const OwnAttitude turned = TurnOwnAttitude(q, D3DXVECTOR3(), false, v.Position, v.Velocity,
                                                   v.SurfaceVelocity, dt);
        q = turned.attitude;
        D3DXVec3TransformNormal(&nose, &forward, &turned.world);
        // The angle between nose and velocity, in double (a float dot product cannot
        // tell angles below 0.02 degrees apart).
        const double n[3] = {nose.x, nose.y, nose.z}, u[3] = {v.Velocity.x, v.Velocity.y, v.Velocity.z};
        const double cx = n[1] * u[2] - n[2] * u[1], cy = n[2] * u[0] - n[0] * u[2], cz = n[0] * u[1] - n[1] * u[0];
        const double dot = n[0] * u[0] + n[1] * u[1] + n[2] * u[2];
        worst = std::max(worst, std::atan2(std::sqrt(cx * cx + cy * cy + cz * cz), dot) * 180.0 / 3.14159265358979);
    }
    EXPECT_EQ(v.Landed, 0);
    EXPECT_NEAR(v.Position.y, radius, 5.0f);   // a quarter turn on
    EXPECT_LT(worst, 0.01);
}

TEST_F(SimulationTest, ReportsOnTheirTimersWithWrappedUniverseTimes)
{
    flytest::MakeOwnVessel(3);
    PropulsionEnabled = 1;
    UniverseSecondsAtSetup = 3599.75f;
    LocalTimeAtSetup = 0.25f;   // universe seconds 3599.5 + t
    VesselState& own = Vessels[3];
    own.DoublePosition[0] = 3000.0;
    own.Velocity = D3DXVECTOR3(0.0f, 1.0f, 0.0f);
    own.Rates = D3DXVECTOR3(0.01f, 0.02f, 0.03f);
    own.GroundRadius = 2939.604f;

    // Frames 0.0167 s apart (just under 60 a second, so no report is on a boundary).
    struct Seen {
        int frame;
        StatusPacket packet;
        DWORD timeout;
        bool guaranteed;
        StatusPacket expected;   // built from the own record after the frame
        DWORD expectedTimeout;
    };
    std::vector<Seen> seen;
    std::size_t before = 0;
    for (int k = 0; k < 180; ++k) {
        const float t = static_cast<float>(k) * 0.0167f;
        ASSERT_EQ(Frame(t, k == 0 ? 0.0f : 0.0167f), S_OK);
        const auto& sent = viewtest::Recorder().sent;
        for (std::size_t i = before; i < sent.size(); ++i) {
            Seen s{k, {}, sent[i].timeout, sent[i].guaranteed, {}, 0};
            ASSERT_EQ(sent[i].bytes.size(), STATUS_PACKET_SIZE);
            std::memcpy(&s.packet, sent[i].bytes.data(), sizeof s.packet);
            ScopedSection lock(own.Lock);
            // Universe seconds of the last update: 3599.5 + t, carried into the new hour.
            const double u = std::fmod(3599.5 + static_cast<double>(own.LastUpdate), 3600.0);
            const float w = static_cast<float>(u);
            const StatusPacket reports[9] = {
                MakeStatusPacket(0, 3, 59.9f, 0.0f, 1.0f, 0.0f), {}, 
                MakeStatusPacket(2, 3, own.Position.x, own.Position.y, own.Position.z, w), {},
                MakeStatusPacket(4, 3, own.Velocity.x, own.Velocity.y, own.Velocity.z, 2939.604f), {},
                MakeStatusPacket(6, 3, own.Attitude.x, own.Attitude.y, own.Attitude.z, own.Attitude.w), {},
                MakeStatusPacket(8, 3, 0.01f, 0.02f, 0.03f, w)};
            const DWORD timeouts[9] = {1000, 0, 1000, 0, 83, 0, 1000, 0, 42};
            s.expected = reports[s.packet.Type % 9];
            s.expectedTimeout = timeouts[s.packet.Type % 9];
            seen.push_back(s);
        }
        before = sent.size();
    }
    for (const Seen& s : seen) {
        SCOPED_TRACE(testing::Message() << "frame " << s.frame << " type " << int(s.packet.Type));
        EXPECT_EQ(s.packet.Type, s.expected.Type);
        EXPECT_NEAR(s.packet.X, s.expected.X, 1e-4f);
        EXPECT_NEAR(s.packet.Y, s.expected.Y, 1e-4f);
        EXPECT_NEAR(s.packet.Z, s.expected.Z, 1e-4f);
        EXPECT_NEAR(s.packet.W, s.expected.W, 1e-3f);
        EXPECT_EQ(s.timeout, s.expectedTimeout);
        EXPECT_FALSE(s.guaranteed);
    }
    // Velocity and rates every 5th frame (0.0835 s), position and frame rate after
    // 1.01 s, attitude after 1.02 s, each then once a second.
    std::vector<std::pair<int, int>> expected;
    for (int k = 1; k < 180; ++k) {
        if (k % 5 == 0) expected.push_back({k, 4});
        if (k == 61 || k == 121) {
            expected.push_back({k, 2});
            expected.push_back({k, 0});
        }
        if (k == 62 || k == 122) expected.push_back({k, 6});
        if (k % 5 == 0) expected.push_back({k, 8});
    }
    std::vector<std::pair<int, int>> got;
    for (const Seen& s : seen) got.push_back({s.frame, s.packet.Type});
    EXPECT_EQ(got, expected);
    // The first position report is 3599.5 + 1.0187 carried into the new hour.
    ASSERT_GE(seen.size(), 25u);
    EXPECT_EQ(seen[24].frame, 61);
    EXPECT_EQ(seen[24].packet.Type, 2);
    EXPECT_NEAR(seen[24].packet.W, 0.5187f, 1e-3f);
}

TEST_F(SimulationTest, NoReportsWithoutPropulsion)
{
    flytest::MakeOwnVessel(3);
    Vessels[3].DoublePosition[0] = 3000.0;
    for (int k = 0; k < 180; ++k) ASSERT_EQ(Frame(static_cast<float>(k) / 60.0f, 1.0f / 60.0f), S_OK);
    EXPECT_TRUE(viewtest::Recorder().sent.empty());
    EXPECT_EQ(prepared, 1);
}

TEST_F(SimulationTest, ShotFiredAfterTheHourCarriesItsTimeWithinTheHour)
{
    flytest::MakeOwnVessel(3);
    UniverseSecondsAtSetup = 3599.0f;
    LocalTimeAtSetup = 1.0f;
    Vessels[3].LastUpdate = 3.5f;   // 3601.5 universe seconds
    FireWeapon();
    EXPECT_FLOAT_EQ(Projectiles[0].LaunchTime, 1.5f);
    ASSERT_EQ(viewtest::Recorder().sent.size(), 1u);
    EventPacket e;
    std::memcpy(&e, viewtest::Recorder().sent[0].bytes.data(), sizeof e);
    float sentTime;
    std::memcpy(&sentTime, e.Payload + 24, sizeof sentTime);
    EXPECT_FLOAT_EQ(sentTime, 1.5f);
}

TEST(UniverseStep, TurnsBodiesAndStationsFollowTheirOrbit)
{
    UniverseObject home;
    home.Kind = KIND_HOME_PLANET;
    home.Tilt = 0.3f;
    home.AngleB = 0.2f;
    UniverseInputs in;
    in.universeSeconds = 125.0f;   // an eighth of a 1000 s turn: A = 45 degrees
    in.ownPosition = D3DXVECTOR3(1.0f, 2.0f, 3.0f);
    const double a = 3.14159265358979 / 4, ca = std::cos(a), sa = std::sin(a);
    const double ct = std::cos(0.3), st = std::sin(0.3), cb = std::cos(0.2), sb = std::sin(0.2);

    // A body tilted with the planet: its own turn B, then A, the tilt and back by the
    // planet's turn. Base: 100 km along +Y.
    UniverseObject body;
    body.Kind = KIND_SURFACE_MESH;
    body.AngleB = 0.1f;
    body.RateA = 6.2831855f / 1000.0f;
    D3DXMatrixTranslation(&body.BaseMatrix, 0.0f, 100.0f, 0.0f);
    AdvanceUniverseObject(body, home, in);
    const double x = -100 * sa, y = 100 * ca * ct, z = 100 * ca * st;
    EXPECT_NEAR(body.Position.x, -(x * cb + y * sb), 1e-3);
    EXPECT_NEAR(body.Position.y, -(-x * sb + y * cb), 1e-3);
    EXPECT_NEAR(body.Position.z, -z, 1e-3);
    const double c1 = std::cos(0.1 + a), s1 = std::sin(0.1 + a);   // the body's X axis
    EXPECT_NEAR(body.CurrentMatrix._11, c1 * cb + s1 * ct * sb, 1e-5);
    EXPECT_NEAR(body.CurrentMatrix._12, -c1 * sb + s1 * ct * cb, 1e-5);
    EXPECT_NEAR(body.CurrentMatrix._13, s1 * st, 1e-5);
    EXPECT_NEAR(body.WorldMatrix._41, -body.Position.x + 1.0f, 1e-3f);
    EXPECT_NEAR(body.WorldMatrix._43, -body.Position.z + 3.0f, 1e-3f);

    // The sun is tilted likewise but not placed relative to the own vessel.
    UniverseObject sun = body;
    sun.Kind = KIND_SUN;
    AdvanceUniverseObject(sun, home, in);
    EXPECT_EQ(sun.Position, body.Position);
    EXPECT_EQ(sun.WorldMatrix, sun.CurrentMatrix);

    // Any other kind turns by A less the planet's turn, without the tilt.
    UniverseObject other = body;
    other.Kind = 3;
    AdvanceUniverseObject(other, home, in);
    EXPECT_NEAR(other.Position.x, 100 * std::sin(a - 0.2), 1e-3);
    EXPECT_NEAR(other.Position.y, -100 * std::cos(a - 0.2), 1e-3);
    EXPECT_NEAR(other.Position.z, 0.0, 1e-4);
    EXPECT_NEAR(other.WorldMatrix._42, -other.Position.y + 2.0f, 1e-3f);
    UniverseObject empty = body;   // kind 0 likewise
    empty.Kind = 0;
    AdvanceUniverseObject(empty, home, in);
    EXPECT_NEAR(empty.Position.x, other.Position.x, 1e-4f);
    EXPECT_NEAR(empty.Position.z, 0.0f, 1e-4f);
    // Without rate A the angle A from universe.dat stays.
    UniverseObject fixed = other;
    fixed.RateA = 0.0f;
    fixed.AngleA = 0.3f;
    AdvanceUniverseObject(fixed, home, in);
    EXPECT_EQ(fixed.AngleA, 0.3f);
    EXPECT_NEAR(fixed.Position.x, 100 * std::sin(0.3 - 0.2), 1e-3);

    // A station after the first drawn frame: on by its velocity, then pulled a tenth
    // a second toward its orbit. Off its orbit by (10, 0, 5) at the start.
    UniverseObject station;
    station.Kind = KIND_STATION;
    station.Distance = 3300.0f;
    station.RateA = 6.2831855f / 1000.0f;
    D3DXMatrixTranslation(&station.BaseMatrix, 0.0f, 1.0f, 0.0f);
    const double sx = 3300 * sa, sy = -3300 * ca, v = std::sqrt(97386.87 / 3300.0);
    station.DoublePosition[0] = sx + 10.0;
    station.DoublePosition[1] = sy;
    station.DoublePosition[2] = 5.0;
    in.altitudeMSL = 12.0f;
    in.dt = 0.5f;
    AdvanceUniverseObject(station, UniverseObject{}, in);
    // On by half a second of its speed, then 5 % of what is left off the orbit.
    EXPECT_NEAR(station.DoublePosition[0], sx + 0.95 * (10.0 + 0.5 * v * ca), 2e-3);
    EXPECT_NEAR(station.DoublePosition[1], sy + 0.95 * 0.5 * v * sa, 2e-3);
    EXPECT_NEAR(station.DoublePosition[2], 4.75, 1e-4);
    EXPECT_NEAR(station.Position.x, sx + 0.95 * (10.0 + 0.5 * v * ca), 2e-3);
    EXPECT_NEAR(station.Position.y, sy + 0.95 * 0.5 * v * sa, 2e-3);
    EXPECT_NEAR(station.Position.z, 4.75f, 1e-4f);
    EXPECT_NEAR(station.WorldMatrix._43, -4.75f, 1e-4f);   // the own double position (at 0) less the station
}

TEST(OtherVesselStep, ReckonsMovesTurnsAndPlacesTheVessel)
{
    VesselState vessel;
    vessel.Present = 1;
    vessel.DoublePosition[0] = 5000.0;
    vessel.DoublePosition[2] = 0.5;
    vessel.Velocity = D3DXVECTOR3(0.0f, 0.2f, 0.0f);
    vessel.PreviousPosition = D3DXVECTOR3(1.0f, 0.0f, 0.0f);
    vessel.TargetPosition = D3DXVECTOR3(11.0f, 0.0f, 0.0f);   // pulled 0.1 * dt of 10 km
    // A quarter turn about X, not yet normalised; yawing at 0.4 rad/s.
    vessel.Attitude = D3DXQUATERNION(2.0f * std::sin(-0.7853982f), 0.0f, 0.0f, 2.0f * std::cos(-0.7853982f));
    vessel.Rates = D3DXVECTOR3(0.0f, 0.0f, 0.4f);
    D3DXMatrixTranslation(&vessel.ModelMatrix, 0.0f, 0.0f, 1.0f);
    vessel.BlinkBits = 1;
    vessel.BlinkInterval = 0.25f;
    D3DXMATRIX homeWorld;
    D3DXMatrixIdentity(&homeWorld);
    const double own[3] = {5010.0, 1.0, 2.0};
    AdvanceOtherVessel(vessel, 3.0f, 0.5f, 0.0f, homeWorld, own);

    EXPECT_EQ(vessel.LastUpdate, 3.0f);
    EXPECT_NEAR(vessel.DoublePosition[0], 5000.5, 1e-6);
    EXPECT_NEAR(vessel.DoublePosition[1], 0.1, 1e-6);
    EXPECT_NEAR(vessel.Velocity.x, -0.01127 * std::pow(2939.6 / 5000.5, 2) * 0.5, 1e-7);   // gravity
    // Attitude: the quarter turn, then 0.2 rad of yaw about Y.
    EXPECT_NEAR(vessel.Attitude.x, std::sin(-0.7853982) * std::cos(0.1), 1e-6);
    EXPECT_NEAR(vessel.Attitude.z, -std::sin(-0.7853982) * std::sin(0.1), 1e-6);
    EXPECT_NEAR(vessel.Attitude.w, std::cos(-0.7853982) * std::cos(0.1), 1e-6);
    // World: model, then the inverse attitude (-0.2 about Y, then +90 degrees about X),
    // then the offset from the own vessel (9.5, 0.9, 2).
    D3DXMATRIX yaw, pitch, expected;
    D3DXMatrixRotationY(&yaw, -0.2f);
    D3DXMatrixRotationX(&pitch, 1.5707964f);
    D3DXMatrixMultiply(&expected, &yaw, &pitch);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(vessel.WorldMatrix.m[r][c], expected.m[r][c], 1e-5) << r << c;
    }
    EXPECT_NEAR(vessel.WorldMatrix._41, expected._31 + 9.5f, 1e-4f);
    EXPECT_NEAR(vessel.WorldMatrix._42, expected._32 + 0.9f, 1e-4f);
    EXPECT_NEAR(vessel.WorldMatrix._43, expected._33 + 1.5f, 1e-4f);
    EXPECT_EQ(vessel.BlinkBits, 0x80000000u);
    EXPECT_EQ(vessel.LastBlink, 3.0f);
    // On only once more than the interval has passed.
    AdvanceOtherVessel(vessel, 3.25f, 0.0f, 0.0f, homeWorld, own);
    EXPECT_EQ(vessel.BlinkBits, 0x80000000u);
    AdvanceOtherVessel(vessel, 3.5f, 0.0f, 0.0f, homeWorld, own);
    EXPECT_EQ(vessel.BlinkBits, 0x40000000u);
    EXPECT_EQ(vessel.LastBlink, 3.5f);

    vessel.Present = 0;   // an absent vessel's lights stay as they are
    AdvanceOtherVessel(vessel, 4.0f, 0.5f, 0.0f, homeWorld, own);
    EXPECT_EQ(vessel.BlinkBits, 0x40000000u);

    // Rates turn it as they turn the own vessel: pitch about X, roll about Z, yaw about Y.
    VesselState turning;
    turning.DoublePosition[0] = 5000.0;
    turning.Attitude = D3DXQUATERNION(0.0f, 0.0f, 0.0f, 1.0f);
    turning.Rates = D3DXVECTOR3(0.3f, 0.2f, 0.4f);
    AdvanceOtherVessel(turning, 4.0f, 0.5f, 0.0f, homeWorld, own);
    const D3DXVECTOR3 none;
    const OwnAttitude same = TurnOwnAttitude(D3DXQUATERNION(0.0f, 0.0f, 0.0f, 1.0f), D3DXVECTOR3(0.3f, 0.2f, 0.4f),
                                             true, none, none, none, 0.5f);
    EXPECT_NEAR(turning.Attitude.x, same.attitude.x, 1e-6f);
    EXPECT_NEAR(turning.Attitude.y, same.attitude.y, 1e-6f);
    EXPECT_NEAR(turning.Attitude.z, same.attitude.z, 1e-6f);
    EXPECT_NEAR(turning.Attitude.w, same.attitude.w, 1e-6f);

    // A vessel just under the ground radius it reported stands on that ground.
    // Once frames are drawn it keeps its reported attitude, its yaw damped.
    VesselState lander;
    lander.DoublePosition[1] = 2949.99;
    lander.GroundRadius = 2950.0f;
    lander.Velocity = D3DXVECTOR3(0.0f, -0.01f, 0.0f);
    lander.Rates = D3DXVECTOR3(0.1f, 0.2f, 0.4f);
    AltitudeMSL = 5.0f;
    AdvanceOtherVessel(lander, 4.0f, 0.5f, 0.001f, homeWorld, own);
    AltitudeMSL = -1.0f;
    EXPECT_EQ(lander.Landed, 1);
    EXPECT_NEAR(lander.DoublePosition[1], 2950.0, 1e-3);
    EXPECT_NEAR(lander.Velocity.x, -0.001 * 2950.0, 1e-4);   // with the ground, as a planet turning +X to +Y
    EXPECT_EQ(lander.Rates.x, 0.0f);
    EXPECT_EQ(lander.Rates.y, 0.0f);
    EXPECT_NEAR(lander.Rates.z, 0.4f * 0.7f, 1e-7f);
}

TEST(OwnAttitudeStep, RatesTurnAboutTheirOwnAxes)
{
    const D3DXQUATERNION level(0.0f, 0.0f, 0.0f, 1.0f);
    const D3DXVECTOR3 where(3000.0f, 0.0f, 0.0f), still;
    // x pitches about X, y rolls about Z, z yaws about Y: 0.2 rad in 0.5 s.
    const OwnAttitude p = TurnOwnAttitude(level, D3DXVECTOR3(0.4f, 0, 0), true, where, still, still, 0.5f);
    const OwnAttitude r = TurnOwnAttitude(level, D3DXVECTOR3(0, 0.4f, 0), true, where, still, still, 0.5f);
    const OwnAttitude y = TurnOwnAttitude(level, D3DXVECTOR3(0, 0, 0.4f), true, where, still, still, 0.5f);
    const float s = std::sin(0.1f), c = std::cos(0.1f);
    EXPECT_NEAR(p.attitude.x, s, 1e-6f);
    EXPECT_NEAR(p.attitude.w, c, 1e-6f);
    EXPECT_NEAR(r.attitude.z, s, 1e-6f);
    EXPECT_NEAR(y.attitude.y, s, 1e-6f);
    // The attitude comes back of unit length.
    const OwnAttitude u = TurnOwnAttitude(D3DXQUATERNION(0.0f, 0.0f, 0.0f, 2.0f), D3DXVECTOR3(0.4f, 0, 0), true,
                                          where, still, still, 0.5f);
    EXPECT_NEAR(u.attitude.x, s, 1e-6f);
    EXPECT_NEAR(u.attitude.w, c, 1e-6f);
    // The world matrix undoes the attitude: the rotation M of a pitch, transposed.
    EXPECT_NEAR(p.rotation._23, std::sin(0.2f), 1e-6f);
    EXPECT_NEAR(p.world._23, -std::sin(0.2f), 1e-6f);
}

TEST(OwnAttitudeStep, HorizonTurnByTheSpeedAcrossTheRadius)
{
    const D3DXQUATERNION level(0.0f, 0.0f, 0.0f, 1.0f);
    const D3DXVECTOR3 none;
    // 100 km out, moving (-50, 50, 0): the turn is about -Z by s / R dt with
    // s^2 = |v|^2 - (|r + v| - R)^2, r = -position (the centre seen from the vessel).
    const OwnAttitude o = TurnOwnAttitude(level, none, false, D3DXVECTOR3(100, 0, 0), D3DXVECTOR3(-50, 50, 0), none, 0.01f);
    const double across = std::sqrt(5000.0 - std::pow(std::sqrt(150.0 * 150.0 + 50.0 * 50.0) - 100.0, 2));
    EXPECT_NEAR(o.attitude.z, -std::sin(across / 100.0 * 0.01 / 2), 1e-7);
    EXPECT_NEAR(o.attitude.w, std::cos(across / 100.0 * 0.01 / 2), 1e-7);
    // Half a km out the same rule; at the centre there is no vertical to follow.
    const OwnAttitude n = TurnOwnAttitude(level, none, false, D3DXVECTOR3(0.5f, 0, 0), D3DXVECTOR3(0, 1, 0), none, 0.01f);
    const double nearAcross = std::sqrt(1.0 - std::pow(std::sqrt(1.25) - 0.5, 2));
    EXPECT_NEAR(n.attitude.z, -std::sin(nearAcross / 0.5 * 0.01 / 2), 1e-6);
    const OwnAttitude c = TurnOwnAttitude(level, none, false, none, D3DXVECTOR3(0, 1, 0), none, 0.01f);
    EXPECT_EQ(c.attitude, level);
    // The ground's own motion is no travel over it.
    const OwnAttitude g = TurnOwnAttitude(level, none, false, D3DXVECTOR3(100, 0, 0), D3DXVECTOR3(0, 3, 0),
                                          D3DXVECTOR3(0, 3, 0), 0.01f);
    EXPECT_EQ(g.attitude, level);
}

TEST_F(SimulationTest, FrameHandsEachStepItsInputs)
{
    flytest::MakeOwnVessel(3);
    VesselState& own = Vessels[3];
    own.DoublePosition[0] = 5000.0;
    own.TargetPosition = D3DXVECTOR3(10.0f, 0.0f, 0.0f);   // not reckoned: the own vessel is flown here
    own.Attitude = D3DXQUATERNION(std::sin(0.25f), 0.0f, 0.0f, std::cos(0.25f));   // 0.5 rad about X
    own.Velocity = D3DXVECTOR3(0.0f, 0.1f, 0.0f);
    UniverseSecondsAtSetup = 100.0f;
    LocalTimeAtSetup = 50.0f;   // T = 110 at t = 60
    // Flown matching a still object: the velocity relative to it in ship axes.
    PropulsionEnabled = 1;
    TvmMode = 1;
    TargetIndex = -3;

    // Two shots 10 s old: one flies on, one inside vessel 5 takes its velocity.
    for (int i : {0, 1}) {
        Projectiles[i].Active = 1;
        Projectiles[i].Owner = 3;
        Projectiles[i].LaunchTime = 100.0f;
        Projectiles[i].Position = D3DXVECTOR3(0.0f, i == 0 ? 9000.0f : 7000.0f, 0.0f);
    }
    Vessels[5].Position = D3DXVECTOR3(0.0f, 7000.0f, 0.0f);
    Vessels[5].Velocity = D3DXVECTOR3(0.3f, 0.0f, 0.0f);
    Vessels[5].SurfaceVelocity = D3DXVECTOR3(0.7f, 0.0f, 0.0f);

    HomeObjectIndex = 1;
    UniverseObjects[1].Kind = KIND_HOME_PLANET;
    UniverseObjects[1].RateB = 0.001f;
    UniverseObjects[0].Kind = KIND_CITY;   // its velocity stays once the first frame is done
    UniverseObjects[0].Distance = 2939.6f;
    D3DXMatrixTranslation(&UniverseObjects[0].BaseMatrix, 0.0f, 2939.6f, 0.0f);
    UniverseObjects[0].Velocity = D3DXVECTOR3(9.0f, 9.0f, 9.0f);
    FirstFrameDone = 1;

    ASSERT_EQ(Frame(60.0f, 0.01f), S_OK);
    EXPECT_NEAR(own.DoublePosition[0], 5000.0, 1e-4);
    EXPECT_EQ(Projectiles[0].Active, 1);
    EXPECT_EQ(Projectiles[1].Exploded, 1);
    EXPECT_EQ(Projectiles[1].Velocity, D3DXVECTOR3(0.3f, 0.0f, 0.0f));
    EXPECT_EQ(UniverseObjects[0].Velocity, D3DXVECTOR3(9.0f, 9.0f, 9.0f));
    // The view turns the scene by the own attitude (its rotation, not the inverse).
    EXPECT_NEAR(ViewMatrix._23, std::sin(0.5f), 1e-5f);
    EXPECT_NEAR(ViewMatrix._32, -std::sin(0.5f), 1e-5f);
    EXPECT_EQ(prepared, 0);
    // Turned into ship axes by the attitude's rotation (gravity adds 4e-5 along -X).
    EXPECT_NEAR(RelativeVelocity.x, 0.0f, 1e-4f);
    EXPECT_NEAR(RelativeVelocity.y, 0.1f * std::cos(0.5f), 1e-4f);
    EXPECT_NEAR(RelativeVelocity.z, 0.1f * std::sin(0.5f), 1e-4f);
}

// One frame through every step, each seeing the one before: the controller fires
// before the own vessel moves; the shots see the own vessel moved and the other
// vessels and objects not yet moved; the universe objects and other vessels are
// placed on the moved own vessel; the flight model thrusts along the nose turned
// this frame; the reports carry what the flight model left; the end sets the view.
TEST_F(SimulationTest, OneFrameRunsEveryStepInOrder)
{
    RecordingDevice* device = Device();

    FakeInputSystem& fake = Stick(true);
    fake.controllers[0].state.lY = 1000;              // full pitch
    fake.controllers[0].state.rgbButtons[0] = 0x80;   // fire

    const float t = 60.0f, dt = 0.5f, w = 1e-4f;     // w: the planet's spin
    flytest::MakeOwnVessel(3);
    VesselState& own = Vessels[3];
    own.DoublePosition[0] = 5000.0;
    own.Position = D3DXVECTOR3(5000.0f, 0.0f, 0.0f);
    own.Velocity = D3DXVECTOR3(2.0f, 0.0f, 0.0f);     // straight up
    own.Rates = D3DXVECTOR3(0.0f, 0.0f, 0.4f);        // yawing 0.2 rad this frame
    own.LastUpdate = t - dt;
    VesselState& other = Vessels[5];
    other.Present = 1;
    other.DoublePosition[0] = -5000.0;
    other.Position = D3DXVECTOR3(-5000.0f, 0.0f, 0.0f);
    other.Velocity = D3DXVECTOR3(0.0f, 0.2f, 0.0f);
    other.BlinkBits = 1;
    other.BlinkInterval = 0.25f;
    UniverseSecondsAtSetup = 100.0f;
    LocalTimeAtSetup = 50.0f;   // T = 110
    UniverseHours = 2.0f;
    HomeObjectIndex = 1;
    UniverseObject& home = UniverseObjects[1];
    home.Kind = KIND_HOME_PLANET;
    home.RateB = w;
    D3DXMatrixIdentity(&home.BaseMatrix);
    UniverseObject& body = UniverseObjects[0];   // where the frame will move it: (0, -100, 0)
    body.Kind = 3;
    body.HitRadius = 1.0f;
    body.Position = D3DXVECTOR3(0.0f, 5000.0f, 0.0f);
    body.Velocity = D3DXVECTOR3(7.0f, 7.0f, 7.0f);
    D3DXMatrixTranslation(&body.BaseMatrix, 0.0f, 100.0f, 0.0f);
    auto shot = [](int slot, std::uint8_t owner, D3DXVECTOR3 at) {
        Projectiles[slot].Active = 1;
        Projectiles[slot].Owner = owner;
        Projectiles[slot].LaunchTime = 109.0f;
        Projectiles[slot].Position = at;
    };
    shot(0, 5, D3DXVECTOR3(5001.0f, 0.02f, 0.0f));     // where the own vessel gets to
    shot(1, 3, D3DXVECTOR3(-5000.0f, -0.03f, 0.0f));   // where the other vessel was
    shot(2, 3, D3DXVECTOR3(0.0f, 5000.5f, 0.0f));      // where the body was
    // Flown in airless height with a forward thrust and no reaction control; every
    // report due.
    PropulsionEnabled = 1;
    AltitudeMSL = 2500.0f;
    ThrustSetting = 0.5f;
    ThrustAugEnabled = 0;
    LandingLightOn = 1;
    SendTimers = ReportTimers{true, t - 5.0f, t - 5.0f, t - 5.0f, t - 5.0f};
    const int parametersBefore = fake.Count("SetParameters");

    D3DLIGHT8 landing{}, glow{};
    FrameContext f;
    f.t = t;
    f.dt = dt;
    f.framesPerSecond = 59.9f;
    f.sleep = false;
    f.device = device;
    f.landingLight = &landing;
    f.projectileLight = &glow;
    f.prepareFirstFrame = [](void* count) { ++*static_cast<int*>(count); };
    f.prepareContext = &prepared;
    ASSERT_EQ(SimulateFrame(f), S_OK);

    // Controller tick and read, first-frame preparation.
    EXPECT_NEAR(ControllerTickAccumulator, dt - CONTROLLER_TICK, 1e-6f);
    EXPECT_NEAR(StickPitch.load(), flytest::Deg(30.0f), 1e-6f);
    EXPECT_EQ(prepared, 1);

    // The own vessel: up 1 km, its velocity turned back by the spin (w dt) and pulled
    // down by gravity, standing over ground that moves at w r.
    const double theta = w * dt, g = 0.01127 * std::pow(2939.6 / 5001.0, 2);
    const double v5[3] = {2 * std::cos(theta) - g * dt, -2 * std::sin(theta), 0.0};
    EXPECT_EQ(own.LastUpdate, t);
    EXPECT_NEAR(own.DoublePosition[0], 5001.0, 1e-9);
    EXPECT_NEAR(own.SurfaceVelocity.y, w * 5001.0, 1e-6);

    // The shots: fired from where the own vessel was, then moved and turned with the
    // planet in the same frame; the others hit what stood where they are.
    const Projectile& fired = Projectiles[3];
    EXPECT_EQ(fired.Owner, 3);
    EXPECT_FLOAT_EQ(fired.LaunchTime, 109.5f);
    EXPECT_NEAR(fired.Position.x, 5001.0 * std::cos(theta), 1e-3);
    EXPECT_NEAR(fired.Position.y, -5001.0 * std::sin(theta), 1e-4);
    EXPECT_NEAR(fired.Position.z, -0.25f, 1e-5f);
    EXPECT_EQ(Projectiles[0].Exploded, 1);
    EXPECT_EQ(Projectiles[0].FrameCounter, 1);   // hit, then the tick's blast frame
    EXPECT_NEAR(Projectiles[0].Velocity.x, v5[0], 1e-6);
    EXPECT_NEAR(Projectiles[0].Velocity.y, v5[1], 1e-6);
    EXPECT_EQ(Projectiles[1].Velocity, D3DXVECTOR3(0.0f, 0.2f, 0.0f));
    EXPECT_EQ(Projectiles[2].Velocity, D3DXVECTOR3(7.0f, 7.0f, 7.0f));
    EXPECT_EQ(fired.Exploded, 0);
    // The projectile light on the nearest (the fired one), relative to the own vessel.
    EXPECT_NEAR(glow.Position.y, 5001.0 * std::sin(theta), 1e-4);
    EXPECT_NEAR(glow.Position.z, 0.25f, 1e-5f);
    EXPECT_EQ(glow.Diffuse.g, 1.0f);

    // Universe objects: the clock's phase, placed on the moved own vessel.
    EXPECT_NEAR(home.AngleB, (7200.0 + 110.0) * w, 1e-5);
    EXPECT_NEAR(home.WorldMatrix._41, 5001.0f, 1e-3f);
    EXPECT_NEAR(body.Position.y, -100.0f, 1e-4f);

    // The other vessel: moved by its velocity, placed from the moved own vessel, blinking.
    EXPECT_EQ(other.LastUpdate, t);
    EXPECT_NEAR(other.DoublePosition[1], 0.1, 1e-6);
    EXPECT_NEAR(other.WorldMatrix._41, 10001.0f, 1e-3f);
    EXPECT_NEAR(other.WorldMatrix._42, -0.1f, 1e-5f);
    EXPECT_EQ(other.BlinkBits, 0x80000000u);

    // The own attitude: the yaw, then a turn about +Z with the local vertical by the
    // speed across the radius (the ground's w r less the spin's turn) over r, times dt.
    const double across = w * 5001.0 + 2 * std::sin(theta), a = across / 5001.0 * dt;
    EXPECT_NEAR(own.Attitude.y, std::sin(0.1) * std::cos(a / 2), 1e-6);
    EXPECT_NEAR(own.Attitude.z, std::cos(0.1) * std::sin(a / 2), 1e-6);
    EXPECT_NEAR(own.Attitude.w, std::cos(0.1) * std::cos(a / 2), 1e-6);
    EXPECT_NEAR(landing.Direction.x, -std::sin(0.2), 1e-4);
    EXPECT_NEAR(landing.Direction.z, std::cos(0.2), 1e-4);

    // The flight model: 0.06 km/s^2 along the nose (ship -z) for dt, with the
    // controller tick's force values from this frame's stick.
    EXPECT_NEAR(own.Velocity.x, v5[0] + 0.03 * std::sin(0.2), 1e-5);
    EXPECT_NEAR(own.Velocity.y, v5[1], 1e-5);
    EXPECT_NEAR(own.Velocity.z, -0.03 * std::cos(0.2), 1e-5);
    EXPECT_EQ(own.Rates, D3DXVECTOR3(0.0f, 0.0f, 0.4f));
    EXPECT_EQ(ForceFeedbackPitch, static_cast<std::int32_t>(flytest::Deg(30.0f) * 195493.0f));

    // Sent: the shot, then the reports of what the frame left.
    const auto& sent = viewtest::Recorder().sent;
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[0].bytes.size(), EVENT_PACKET_SIZE);
    std::vector<StatusPacket> reports;
    for (std::size_t i = 1; i < sent.size(); ++i) {
        StatusPacket p;
        ASSERT_EQ(sent[i].bytes.size(), sizeof p);
        std::memcpy(&p, sent[i].bytes.data(), sizeof p);
        reports.push_back(p);
    }
    const int types[5] = {4, 2, 0, 6, 8};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(reports[i].Type, types[i]) << i;
    EXPECT_EQ(reports[0].X, own.Velocity.x);
    EXPECT_EQ(reports[0].Z, own.Velocity.z);
    EXPECT_EQ(reports[0].W, 2939.604f);
    EXPECT_EQ(reports[1].X, 5001.0f);
    EXPECT_EQ(reports[1].W, 110.0f);
    EXPECT_EQ(reports[2].X, 59.9f);
    EXPECT_EQ(reports[3].Y, own.Attitude.y);
    EXPECT_EQ(reports[3].W, own.Attitude.w);
    EXPECT_EQ(reports[4].Z, 0.4f);
    EXPECT_EQ(reports[4].W, 110.0f);

    // The end: force feedback updated (two effects), the view from the attitude.
    EXPECT_EQ(fake.Count("SetParameters") - parametersBefore, 2);
    EXPECT_NEAR(ViewMatrix._31, std::sin(0.2), 1e-4);
    EXPECT_NEAR(ViewMatrix._13, -std::sin(0.2), 1e-4);
    EXPECT_EQ(FirstFrameDone, 1);
    std::vector<std::vector<DWORD>> lights;
    for (const DeviceCall& c : device->calls) {
        if (c.name == "SetLight" || c.name == "LightEnable" || c.name == "SetTransform") lights.push_back(c.args);
    }
    // Projectile light 3 set and on, landing light 1 set, then the view transform.
    const std::vector<std::vector<DWORD>> expectedCalls = {{3}, {3, TRUE}, {1}, {DWORD(D3DTS_VIEW)}};
    EXPECT_EQ(lights, expectedCalls);
}

// Shots hit stations and bodies (kinds above 0) where they stood before this frame
// moves them, not an empty slot (kind 0); of two shots equally near the first lights
// the scene. Stations are placed from the own vessel's double position.
TEST_F(SimulationTest, ShotsHitStationsAndBodiesAndTheFirstNearestLights)
{
    flytest::MakeOwnVessel(3);
    Vessels[3].DoublePosition[0] = 5000.0;
    Vessels[3].Position = D3DXVECTOR3(5000.0f, 0.0f, 0.0f);
    UniverseObject& empty = UniverseObjects[0];
    empty.HitRadius = 1.0f;
    empty.Position = D3DXVECTOR3(0.0f, 4000.0f, 0.0f);
    UniverseObject& station = UniverseObjects[1];
    station.Kind = KIND_STATION;
    station.HitRadius = 1.0f;
    station.Distance = 3300.0f;
    station.Position = D3DXVECTOR3(0.0f, 3000.0f, 0.0f);
    station.Velocity = D3DXVECTOR3(1.0f, 2.0f, 3.0f);
    D3DXMatrixTranslation(&station.BaseMatrix, 0.0f, 1.0f, 0.0f);
    UniverseObject& body = UniverseObjects[2];   // after the station in the table, fixed at A = 0.3
    body.Kind = 3;
    body.AngleA = 0.3f;
    D3DXMatrixTranslation(&body.BaseMatrix, 0.0f, 100.0f, 0.0f);
    auto shot = [](int slot, D3DXVECTOR3 at, std::uint8_t exploded) {
        Projectiles[slot].Active = 1;
        Projectiles[slot].Owner = 3;
        Projectiles[slot].Exploded = exploded;
        Projectiles[slot].FrameCounter = 10;
        Projectiles[slot].Position = at;
    };
    shot(0, D3DXVECTOR3(0.0f, 4000.0f, 0.0f), 0);
    shot(1, D3DXVECTOR3(0.0f, 3000.2f, 0.0f), 0);
    shot(2, D3DXVECTOR3(5000.0f, 0.5f, 0.0f), 1);
    shot(3, D3DXVECTOR3(5000.0f, -0.5f, 0.0f), 0);
    Vessels[0].Position = D3DXVECTOR3(0.0f, -4000.0f, 0.0f);   // vessel 0 is hit like the others
    Vessels[0].Velocity = D3DXVECTOR3(4.0f, 5.0f, 6.0f);
    shot(4, D3DXVECTOR3(0.0f, -4000.02f, 0.0f), 0);
    D3DLIGHT8 glow{};
    FrameContext f;
    f.t = 1.0f;
    f.dt = 0.01f;
    f.sleep = false;
    f.device = Device();
    f.projectileLight = &glow;
    ASSERT_EQ(SimulateFrame(f), S_OK);

    EXPECT_EQ(Projectiles[0].Exploded, 0);
    EXPECT_EQ(Projectiles[1].Exploded, 1);
    EXPECT_EQ(Projectiles[1].Velocity, D3DXVECTOR3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(Projectiles[4].Velocity, D3DXVECTOR3(4.0f, 5.0f, 6.0f));
    EXPECT_NEAR(glow.Diffuse.r, 0.5f - 10 * 0.5f / 43, 1e-6f);
    EXPECT_NEAR(glow.Position.y, -0.5f, 1e-6f);
    // On its orbit, 3300 km along -Y, drawn from the own vessel at 5000 km along X.
    EXPECT_NEAR(station.DoublePosition[1], -3300.0, 1e-3);
    EXPECT_NEAR(station.WorldMatrix._41, 5000.0f, 1e-3f);
    EXPECT_NEAR(station.WorldMatrix._42, 3300.0f, 1e-3f);
    EXPECT_EQ(body.Kind, 3);
    EXPECT_EQ(body.AngleA, 0.3f);
    EXPECT_NEAR(body.Position.x, 100.0f * std::sin(0.3f), 1e-4f);
    EXPECT_NEAR(body.Position.y, -100.0f * std::cos(0.3f), 1e-4f);
}

// After the first drawn frame a station moves on by the frame's time, pulled toward
// its orbit, and the objects after it in the table keep what they are.
TEST_F(SimulationTest, AStationMovesOnByTheFrameTime)
{
    flytest::MakeOwnVessel(3);
    Vessels[3].DoublePosition[0] = 5000.0;
    AltitudeMSL = 12.0f;
    const double a = 0.5, sx = 3300.0 * std::sin(a), sy = -3300.0 * std::cos(a);
    const double v = std::sqrt(97386.87 / 3300.0);
    UniverseObject& station = UniverseObjects[1];
    station.Kind = KIND_STATION;
    station.Distance = 3300.0f;
    station.AngleA = 0.5f;
    D3DXMatrixTranslation(&station.BaseMatrix, 0.0f, 1.0f, 0.0f);
    station.BeaconBits = 1;
    station.BeaconInterval = 0.1f;
    station.DoublePosition[0] = sx;   // on its orbit, where the last frame left it
    station.DoublePosition[1] = sy;
    station.Position = D3DXVECTOR3(static_cast<float>(sx), static_cast<float>(sy), 0.0f);
    UniverseObject& body = UniverseObjects[2];
    body.Kind = 3;
    body.AngleA = 0.3f;
    D3DXMatrixTranslation(&body.BaseMatrix, 0.0f, 100.0f, 0.0f);

    ASSERT_EQ(Frame(1.0f, 0.5f), S_OK);
    // Half a second along the orbit, then 5 % of that back toward the orbit point.
    EXPECT_NEAR(station.DoublePosition[0], sx + 0.95 * 0.5 * v * std::cos(a), 1e-3);
    EXPECT_NEAR(station.DoublePosition[1], sy + 0.95 * 0.5 * v * std::sin(a), 1e-3);
    EXPECT_EQ(station.BeaconBits, 0x80000000u);   // its beacon on the frame's clock
    EXPECT_EQ(station.LastBeacon, 1.0f);
    EXPECT_EQ(body.Kind, 3);
    EXPECT_EQ(body.AngleA, 0.3f);
    EXPECT_NEAR(body.Position.x, 100.0f * std::sin(0.3f), 1e-4f);
    EXPECT_NEAR(body.Position.y, -100.0f * std::cos(0.3f), 1e-4f);
}

TEST_F(SimulationTest, BeforeTheSetUpTheViewIsLevel)
{
    ViewMatrix._11 = 5.0f;
    // Without an own vessel the others are placed from the centre.
    VesselState& other = Vessels[0];
    other.DoublePosition[0] = 5000.0;
    other.Attitude = D3DXQUATERNION(0.0f, 0.0f, 0.0f, 1.0f);
    D3DXMatrixIdentity(&other.ModelMatrix);
    ASSERT_EQ(Frame(1.0f, 0.01f), S_OK);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    EXPECT_EQ(ViewMatrix, identity);
    EXPECT_NEAR(other.WorldMatrix._41, -5000.0f, 1e-3f);
    EXPECT_NEAR(other.WorldMatrix._42, 0.0f, 1e-3f);
    EXPECT_NEAR(other.WorldMatrix._43, 0.0f, 1e-3f);
}

TEST_F(SimulationTest, FirstReportsWaitTheirOffsets)
{
    // First pass at 10 s: the position report 1.01 s later, the attitude 1.02 s later,
    // velocity and rates after 1/12 s.
    auto sentAt = [](std::initializer_list<float> times) {
        std::vector<std::pair<float, int>> got;
        for (float t : times) {
            const std::size_t before = viewtest::Recorder().sent.size();
            SendReports(SendTimers, t, 60.0f, OwnReport{});
            for (std::size_t i = before; i < viewtest::Recorder().sent.size(); ++i)
                got.push_back({t, viewtest::Recorder().sent[i].bytes[0]});
        }
        return got;
    };
    const std::vector<std::pair<float, int>> expected = {
        {11.0095f, 4}, {11.0095f, 8}, {11.0105f, 2}, {11.0105f, 0}, {11.0205f, 6}};
    EXPECT_EQ(sentAt({10.0f, 11.0095f, 11.0105f, 11.0195f, 11.0205f}), expected);

    // Due only once more than the interval has passed: exactly 1/12 s, or exactly a
    // second after the offsets (1.01 - 0.01 and 1.02 - 0.02 are 1 in float), is not yet.
    SendTimers = ReportTimers{};
    const std::vector<std::pair<float, int>> later = {
        {1.01f, 4}, {1.01f, 8}, {1.02f, 2}, {1.02f, 0}, {1.0200001f, 6}};
    EXPECT_EQ(sentAt({0.0f, 0.083333336f, 1.01f, 1.02f, 1.0200001f}), later);
}

// The application's frame step runs the frame on its own clock, frame rate and lights.
TEST_F(SimulationTest, TheApplicationStepRunsTheFrameOnItsClock)
{
    flytest::MakeOwnVessel(3);
    VesselState& own = Vessels[3];
    own.DoublePosition[0] = 5000.0;
    own.Position = D3DXVECTOR3(5000.0f, 0.0f, 0.0f);
    own.Velocity = D3DXVECTOR3(0.0f, 0.2f, 0.0f);
    PropulsionEnabled = 1;
    SendTimers = ReportTimers{true, 0.0f, 0.0f, 0.0f, 0.0f};   // every report due
    Projectiles[0].Active = 1;
    Projectiles[0].Owner = 3;
    Projectiles[0].LaunchTime = 19.0f;
    Projectiles[0].Position = D3DXVECTOR3(5000.0f, 1.0f, 0.0f);
    FirstFrameDone = 1;
    CockpitApplication app;
    app.Device = Device();
    app.AppTime = 20.0f;
    app.ElapsedTime = 0.5f;
    app.FramesPerSecond = 30.0f;
    ASSERT_EQ(app.AdvanceScene(), S_OK);

    EXPECT_EQ(own.LastUpdate, 20.0f);
    EXPECT_NEAR(own.DoublePosition[1], 0.1, 1e-6);
    EXPECT_NEAR(ControllerTickAccumulator, 0.5f - CONTROLLER_TICK, 1e-6f);
    // Level and turning about Z only: the landing light looks along +Z.
    EXPECT_NEAR(app.LandingLight.Direction.x, 0.0f, 1e-6f);
    EXPECT_NEAR(app.LandingLight.Direction.y, 0.0f, 1e-6f);
    EXPECT_NEAR(app.LandingLight.Direction.z, 1.0f, 1e-6f);
    // The shot lights the scene from beside the moved own vessel; the view is set.
    EXPECT_NEAR(app.ProjectileLight.Position.y, -0.9f, 1e-4f);
    std::vector<std::vector<DWORD>> calls;
    for (const DeviceCall& c : device_->calls) {
        if (c.name == "SetLight" || c.name == "LightEnable" || c.name == "SetTransform") calls.push_back(c.args);
    }
    const std::vector<std::vector<DWORD>> expectedCalls = {{3}, {3, TRUE}, {DWORD(D3DTS_VIEW)}};
    EXPECT_EQ(calls, expectedCalls);
    const auto& sent = viewtest::Recorder().sent;
    ASSERT_EQ(sent.size(), 5u);
    StatusPacket rate;
    std::memcpy(&rate, sent[2].bytes.data(), sizeof rate);
    EXPECT_EQ(rate.Type, 0);
    EXPECT_EQ(rate.X, 30.0f);
}
