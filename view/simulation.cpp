/*
 * Advances one frame of the cockpit view and sends the own vessel's reports. AdvanceScene copies
 * the framework's time, device and lights into a FrameContext for SimulateFrame. SimulateFrame
 * reads the controller on fixed ticks and moves the own vessel, the projectiles, the universe
 * objects and the other vessels in that order. It then turns the own attitude, flies and reports
 * when propulsion is on, and sets the view. Vessels and projectiles are shared with the link's
 * handler threads, so each is touched under its own lock.
 */
#include "view/simulation.h"

#include "platform/sys/timing.h"
#include "view/cockpit_app.h"
#include "view/controller.h"
#include "view/flight_model.h"
#include "view/link.h"

#include <cfloat>
#include <cmath>

float ControllerTickAccumulator = 0.0f;
// The fire button value from the last read, so that holding the button fires only once.
std::uint8_t FireButtonState = 0;
// set stays false until the first SendReports call seeds the times.
ReportTimers SendTimers;

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kStationMu = 97386.87f;   // home planet's gravitational parameter, km^3/s^2
constexpr float kDeadBand = 100.0f;
constexpr float kAxisScale = 1.9098593f;
constexpr float kTrimRate = 0.01f;
// Hat angles are in hundredths of a degree: 0 is straight forward and 18000 is 180 degrees,
// straight back.
constexpr DWORD kHatForward = 0;
constexpr DWORD kHatBack = 18000;
constexpr float kRateReportInterval = 0.083333336f;
constexpr float kSlowReportInterval = 1.0f;

D3DXVECTOR3 Row3(const D3DXMATRIX& m) { return D3DXVECTOR3(m._41, m._42, m._43); }

void SetRow3(D3DXMATRIX& m, const D3DXVECTOR3& v)
{
    m._41 = v.x;
    m._42 = v.y;
    m._43 = v.z;
}

D3DXMATRIX Multiply(const D3DXMATRIX& a, const D3DXMATRIX& b)
{
    D3DXMATRIX out;
    D3DXMatrixMultiply(&out, &a, &b);
    return out;
}

D3DXMATRIX RotationZ(float angle)
{
    D3DXMATRIX m;
    D3DXMatrixRotationZ(&m, angle);
    return m;
}

// A bit pattern that walks one place right each interval and starts over when empty.
void Blink(std::uint32_t& bits, float& last, float interval, float t)
{
    // Steps only after strictly more than one interval. Starting from 0x80000000, the bit shifts
    // out after 32 steps and the pattern restarts.
    if (t - last > interval) {
        bits >>= 1;
        if (bits == 0) bits = 0x80000000u;
        last = t;
    }
}

void SendStatus(std::uint8_t type, float x, float y, float z, float w, DWORD timeoutMs)
{
    const StatusPacket packet = MakeStatusPacket(type, OwnVesselIndex.load(), x, y, z, w);
    SendPacket(&packet, STATUS_PACKET_SIZE, 0, timeoutMs);
}

}  // namespace

// Takes off only one tick per call. A frame of 2.5 ticks returns true and leaves 1.5 ticks, so the
// next call fires as well. Because the test is strict, a single frame of exactly one tick starting
// from 0 does not fire.
bool AdvanceControllerTick(float& accumulator, float dt)
{
    accumulator += dt;
    if (accumulator > CONTROLLER_TICK) {
        accumulator -= CONTROLLER_TICK;
        return true;
    }
    return false;
}

// Quadratic outside the dead band, with the sign kept. 1000 gives 1 squared over 1.9098593, about
// 0.5236; 101 gives about 0.0053; ±100 gives 0.
float AxisCommand(LONG value)
{
    const float a = static_cast<float>(value);
    if (std::fabs(a) <= kDeadBand) return 0.0f;
    const float d = a * 0.001f;
    const float command = d * d / kAxisScale;
    return a < 0.0f ? -command : command;
}

// Updates sticks in place; endFrame tells SimulateFrame to stop the frame. After a failed poll,
// the device is acquired again while input stays lost, at most REACQUIRE_TRIES times. The frame
// ends whether that worked or not.
ControllerRead ReadController(IDirectInputDevice8A& device, float dt, StickCommands& sticks)
{
    ControllerRead read;
    if (FAILED(device.Poll())) {
        for (int tries = 0; tries < REACQUIRE_TRIES && device.Acquire() == DIERR_INPUTLOST; ++tries) {
        }
        read.endFrame = true;
        return read;
    }
    DIJOYSTATE state{};
    const HRESULT hr = device.GetDeviceState(sizeof(state), &state);
    if (FAILED(hr)) {
        read.result = hr;
        read.endFrame = true;
        return read;
    }
    sticks.pitch = AxisCommand(state.lY);
    // Holding button 1 swaps the axes that drive roll and yaw.
    if (state.rgbButtons[1] == 0) {
        sticks.yaw = AxisCommand(state.lRz);
        sticks.roll = AxisCommand(state.lX);
    } else {
        sticks.roll = AxisCommand(state.lRz);
        sticks.yaw = AxisCommand(state.lX);
    }
    // Trim moves at 0.01 per second, and only while the hat is held straight forward or straight
    // back.
    if (state.rgdwPOV[0] == kHatForward) sticks.trim -= kTrimRate * dt;
    else if (state.rgdwPOV[0] == kHatBack) sticks.trim += kTrimRate * dt;
    // Fires only on the change to pressed; a release records 0 and leaves fire false.
    if (state.rgbButtons[0] != sticks.fireButton) {
        sticks.fireButton = state.rgbButtons[0];
        read.fire = sticks.fireButton != 0;
    }
    return read;
}

float ShotAge(float universeSeconds, float launchTime)
{
    // Wraps the difference into [-1800, 1800), so an hour boundary between launch and now does not
    // matter. For a launch at 3599 seen at 1: 1 - 3599 + 1800 = -1798, fmod keeps -1798, adding
    // 3600 gives 1802, and the age is 2.
    float age = std::fmod(universeSeconds - launchTime + 1800.0f, 3600.0f);
    if (age < 0.0f) age += 3600.0f;
    return age - 1800.0f;
}

float WrapUniverseSeconds(float seconds)
{
    float s = std::fmod(seconds, 3600.0f);
    if (s < 0.0f) s += 3600.0f;
    // A tiny negative input plus 3600 can round to 3600.0f; that value is folded to 0 so the
    // result stays below 3600.
    return s >= 3600.0f ? 0.0f : s;
}

// Hit-tests an unexploded shot against every vessel except its owner and against the hittable
// objects. It then steps the animation on ticks, expires the shot by age or by flight time, and
// moves it. The return value is the squared distance from the own vessel. An expired shot is still
// moved this frame.
float AdvanceProjectile(Projectile& shot, const ShotInputs& in)
{
    if (!shot.Exploded) {
        auto test = [&shot](const HitTarget& target) {
            const D3DXVECTOR3 d = shot.Position - target.position;
            if (D3DXVec3Length(&d) < target.hitRadius) {
                shot.FrameCounter = 0;
                shot.Exploded = 1;
                // The blast takes the target's velocity so it travels with what it hit; a later
                // hit in the same loop overwrites it.
                shot.Velocity = target.velocity;
            }
        };
        for (int v = 0; v < VESSEL_COUNT; ++v) {
            if (v != shot.Owner) test(in.vessels[v]);
        }
        for (const HitTarget& object : in.objects) {
            if (object.hittable) test(object);
        }
    }
    if (in.tick) {
        ++shot.FrameCounter;
        // In flight the counter cycles through SHOT_FLIGHT_FRAMES values; once exploded it counts
        // up from 0 to SHOT_BLAST_FRAMES, and then the shot ends.
        if (!shot.Exploded && shot.FrameCounter == SHOT_FLIGHT_FRAMES) shot.FrameCounter = 0;
        if (shot.Exploded && shot.FrameCounter == SHOT_BLAST_FRAMES) shot.Active = 0;
    }
    if (!shot.Exploded && ShotAge(in.universeSeconds, shot.LaunchTime) > SHOT_LIFETIME) shot.Active = 0;
    // The launch time is the sender's clock, and any float: the frame time in the slot
    // bounds the lifetime whatever it says.
    shot.FlightTime += in.dt;
    if (shot.FlightTime > SHOT_LIFETIME) shot.Active = 0;

    shot.Position += shot.Velocity * in.dt;
    // Turns the position back about Z by the home object's spin over the frame, the same rate that
    // IntegratePosition is given for vessels.
    const D3DXMATRIX spin = RotationZ(-in.spinRate * in.dt);
    D3DXVECTOR3 turned;
    D3DXVec3TransformCoord(&turned, &shot.Position, &spin);
    shot.Position = turned;

    const D3DXVECTOR3 d = shot.Position - in.ownPosition;
    return D3DXVec3LengthSq(&d);
}

// Constant while in flight. An explosion fades linearly from (0.5, 0.25, 0) at frame 0 to black at
// frame 43; frame 20 gives about (0.267, 0.134, 0).
D3DCOLORVALUE ProjectileLightColour(bool exploded, int frameCounter)
{
    if (!exploded) return {0.5f, 1.0f, 1.0f, 0.0f};
    const float c = static_cast<float>(frameCounter);
    return {0.5f - c * 0.5f / 43.0f, 0.25f - c * 0.25f / 43.0f, 0.0f, 0.0f};
}

float ClockAngle(float rate, float hours, float universeSeconds)
{
    const float period = kTwoPi / rate;
    // Reduces the hours to a fraction of a turn before the seconds are added, so the large product
    // loses only whole turns. With a period of 86400 s, 36 hours and 0 seconds give 1.5 turns, a
    // fraction of 0.5 and an angle of π.
    float x = hours * 3600.0f / period;
    x = x - std::floor(x);
    x = universeSeconds / period + x;
    x = x - std::floor(x);
    return x * kTwoPi;
}

// Rebuilds the world matrix from BaseMatrix on every frame. Kinds other than the home planet and
// cities turn by AngleB and then by AngleA. Negative kinds are also tilted by the home's tilt and
// turned back by its spin. Stations then fly their orbit.
void AdvanceUniverseObject(UniverseObject& object, const UniverseObject& home, const UniverseInputs& in)
{
    D3DXMATRIX world = object.BaseMatrix;
    if (object.RateB > 0.0f) object.AngleB = ClockAngle(object.RateB, in.hours, in.universeSeconds);
    if (object.Kind != KIND_HOME_PLANET && object.Kind != KIND_CITY) {
        world = Multiply(RotationZ(object.AngleB), world);
        if (object.RateA > 0.0f) object.AngleA = ClockAngle(object.RateA, in.hours, in.universeSeconds);
        if (object.Kind < 0) {
            D3DXMATRIX tilt;
            D3DXMatrixRotationX(&tilt, home.Tilt);
            world = Multiply(Multiply(Multiply(world, RotationZ(object.AngleA)), tilt), RotationZ(-home.AngleB));
        } else {
            world = Multiply(world, RotationZ(object.AngleA - home.AngleB));
        }
    }

    if (object.Kind == KIND_STATION) {
        // Circular-orbit speed: at a distance of 6000 km it is sqrt(97386.87 / 6000), about 4.03
        // km/s.
        const float speed = std::sqrt(kStationMu / object.Distance);
        // Perpendicular to the radius in the XY plane: the translation row's (x, y) becomes (y,
        // -x), scaled by the speed.
        object.Velocity = D3DXVECTOR3(speed * world._42, -speed * world._41, 0.0f);
        const D3DXVECTOR3 onOrbit = Row3(world) * -object.Distance;
        // When AltitudeMSL is exactly -1, the station is set on its orbit point. Otherwise it
        // moves by its velocity in doubles and is pulled a tenth of its error per second toward
        // that point. For example, 100 km off over a 0.02 s frame moves it 0.2 km.
        if (in.altitudeMSL == -1.0f) {
            for (int i = 0; i < 3; ++i) object.DoublePosition[i] = (&onOrbit.x)[i];
        } else {
            for (int i = 0; i < 3; ++i)
                object.DoublePosition[i] += static_cast<double>((&object.Velocity.x)[i]) * in.dt;
            object.Position = D3DXVECTOR3(static_cast<float>(object.DoublePosition[0]),
                                          static_cast<float>(object.DoublePosition[1]),
                                          static_cast<float>(object.DoublePosition[2]));
            const D3DXVECTOR3 pull = (onOrbit - object.Position) * (0.1f * in.dt);
            for (int i = 0; i < 3; ++i) object.DoublePosition[i] += (&pull.x)[i];
        }
        Blink(object.BeaconBits, object.LastBeacon, object.BeaconInterval, in.t);
        SetRow3(world, D3DXVECTOR3(static_cast<float>(-object.DoublePosition[0]),
                                   static_cast<float>(-object.DoublePosition[1]),
                                   static_cast<float>(-object.DoublePosition[2])));
    }

    object.CurrentMatrix = world;
    object.Position = -Row3(world);

    // A city's velocity is set only before the first full frame. It is the home planet's surface
    // speed at the city's latitude, pointing east. On the equator n·down is 0, acos gives π/2, the
    // latitude is 0, and the speed is the full RateB × Distance.
    if (!in.firstFrameDone && object.Kind == KIND_CITY) {
        D3DXVECTOR3 n, e;
        D3DXVec3Normalize(&n, &object.Position);
        const D3DXVECTOR3 down(0.0f, 0.0f, -1.0f);
        D3DXVECTOR3 east;
        D3DXVec3Cross(&east, &down, &n);
        D3DXVec3Normalize(&e, &east);
        const float latitude = std::acos(D3DXVec3Dot(&n, &down)) - kHalfPi;
        object.Velocity = e * (std::cos(latitude) * (-home.RateB * object.Distance));
    }

    if (object.Kind == KIND_STATION) {
        // The difference is taken in doubles before narrowing, so two large, nearby coordinates
        // keep their small separation; the sun alone gets no translation.
        SetRow3(world, D3DXVECTOR3(static_cast<float>(in.ownDoublePosition[0] - object.DoublePosition[0]),
                                   static_cast<float>(in.ownDoublePosition[1] - object.DoublePosition[1]),
                                   static_cast<float>(in.ownDoublePosition[2] - object.DoublePosition[2])));
    } else if (object.Kind != KIND_SUN) {
        D3DXMATRIX move;
        D3DXMatrixTranslation(&move, in.ownPosition.x, in.ownPosition.y, in.ownPosition.z);
        world = Multiply(world, move);
    }
    object.WorldMatrix = world;
}

// Runs with the vessel's lock held by SimulateFrame. Each second it moves the vessel a tenth of
// the step between its last two reported targets. It then integrates gravity and ground as a
// non-own vessel, turns the attitude by the rates (z yaw, x pitch, y roll), and places the vessel
// relative to the own double position.
void AdvanceOtherVessel(VesselState& vessel, float t, float dt, float spinRate, const D3DXMATRIX& homeWorld,
                        const double ownDoublePosition[3])
{
    vessel.LastUpdate = t;
    // Targets 5 km apart over a 0.02 s frame move the vessel 0.01 km.
    const D3DXVECTOR3 reckoned = (vessel.TargetPosition - vessel.PreviousPosition) * (0.1f * dt);
    for (int i = 0; i < 3; ++i) vessel.DoublePosition[i] += (&reckoned.x)[i];

    IntegratePosition(vessel, dt, spinRate);
    GroundEnvironment env;
    env.spinRate = spinRate;
    env.ownVessel = false;
    env.homeWorld = homeWorld;
    env.altitudeMSL = AltitudeMSL;
    TouchdownState untouched;
    GravityAndGround(vessel, dt, env, untouched);

    D3DXQUATERNION normal, delta, turned;
    D3DXQuaternionNormalize(&normal, &vessel.Attitude);
    D3DXQuaternionRotationYawPitchRoll(&delta, vessel.Rates.z * dt, vessel.Rates.x * dt, vessel.Rates.y * dt);
    D3DXQuaternionMultiply(&turned, &normal, &delta);
    vessel.Attitude = turned;

    D3DXMATRIX rotation, inverse, move;
    D3DXMatrixRotationQuaternion(&rotation, &vessel.Attitude);
    D3DXMatrixInverse(&inverse, nullptr, &rotation);
    D3DXMatrixTranslation(&move, static_cast<float>(ownDoublePosition[0] - vessel.DoublePosition[0]),
                          static_cast<float>(ownDoublePosition[1] - vessel.DoublePosition[1]),
                          static_cast<float>(ownDoublePosition[2] - vessel.DoublePosition[2]));
    vessel.WorldMatrix = Multiply(Multiply(vessel.ModelMatrix, inverse), move);

    if (vessel.Present == 1) Blink(vessel.BlinkBits, vessel.LastBlink, vessel.BlinkInterval, t);
}

// Applies the body rates. When airborne, it also turns the attitude about r × v at s / R radians
// per second, where s is the relative speed less its radial part over a one-second step. The world
// matrix is inverted before the attitude is normalised.
OwnAttitude TurnOwnAttitude(const D3DXQUATERNION& attitude, const D3DXVECTOR3& rates, bool landed,
                            const D3DXVECTOR3& position, const D3DXVECTOR3& velocity,
                            const D3DXVECTOR3& surfaceVelocity, float dt)
{
    OwnAttitude out;
    D3DXQUATERNION delta;
    D3DXQuaternionRotationYawPitchRoll(&delta, rates.z * dt, rates.x * dt, rates.y * dt);
    D3DXQuaternionMultiply(&out.attitude, &attitude, &delta);

    if (!landed) {
        const D3DXVECTOR3 r = -position;
        const float R = D3DXVec3Length(&r);
        const D3DXVECTOR3 v = velocity - surfaceVelocity;
        const D3DXVECTOR3 w = r + v;
        // For r = (6400, 0, 0) and v = (0, 1, 0), |w| - R is about 0.00008, so across is about 1,
        // s is 1, and the turn is 1/6400 rad per second. fabs keeps a slightly negative rounding
        // result out of sqrt.
        const float across = D3DXVec3LengthSq(&v) - (D3DXVec3Length(&w) - R) * (D3DXVec3Length(&w) - R);
        const float s = std::sqrt(std::fabs(across));
        D3DXVECTOR3 axis;
        D3DXVec3Cross(&axis, &r, &v);
        if (R > 0.0f) {
            D3DXQUATERNION turn, turned;
            D3DXQuaternionRotationAxis(&turn, &axis, s / R * dt);
            D3DXQuaternionMultiply(&turned, &turn, &out.attitude);
            out.attitude = turned;
        }
    }

    D3DXMatrixRotationQuaternion(&out.rotation, &out.attitude);
    D3DXMatrixInverse(&out.world, nullptr, &out.rotation);
    D3DXQUATERNION normal;
    D3DXQuaternionNormalize(&normal, &out.attitude);
    out.attitude = normal;
    return out;
}

void SendReports(ReportTimers& timers, float t, float framesPerSecond, const OwnReport& own)
{
    if (!timers.set) {
        timers.position = t + 0.01f;
        timers.velocity = t;
        timers.attitude = t + 0.02f;
        timers.rates = t;
        timers.set = true;
    }
    const float w = WrapUniverseSeconds(own.universeSeconds);
    // Each timer restarts at the frame's own time, not at its due time. With steady 0.02 s frames,
    // a twelfth-second report goes out every fifth frame, 0.1 s apart.
    if (t - timers.velocity > kRateReportInterval) {
        SendStatus(4, own.velocity.x, own.velocity.y, own.velocity.z, own.groundRadius, 83);
        timers.velocity = t;
    }
    if (t - timers.position > kSlowReportInterval) {
        // W carries the wrapped universe seconds, which HandlePosition takes as the sample time;
        // the frame-rate report goes out with it.
        SendStatus(2, own.position.x, own.position.y, own.position.z, w, 1000);
        SendStatus(0, framesPerSecond, 0.0f, 1.0f, 0.0f, 1000);
        timers.position = t;
    }
    if (t - timers.attitude > kSlowReportInterval) {
        SendStatus(6, own.attitude.x, own.attitude.y, own.attitude.z, own.attitude.w, 1000);
        timers.attitude = t;
    }
    if (t - timers.rates > kRateReportInterval) {
        SendStatus(8, own.rates.x, own.rates.y, own.rates.z, w, 42);
        timers.rates = t;
    }
}

// Universe objects are hit-tested at last frame's positions, because they move after the
// projectiles. Other vessels use the home world matrix made this frame. An early return leaves
// FirstFrameDone unset, so the first-frame preparation runs again on the next frame.
HRESULT SimulateFrame(const FrameContext& frame)
{
    // No x87 precision to set: floats and doubles are computed at their own precision.
    const float t = frame.t, dt = frame.dt;
    // Ticks are counted even without a controller, since projectile animation and force feedback
    // use them.
    const bool tick = AdvanceControllerTick(ControllerTickAccumulator, dt);

    if (JoystickEnabled && tick && Controller.device != nullptr) {
        StickCommands sticks;
        // Starts from the shared stick values, which the link also sets from the own vessel's rate
        // reports.
        sticks.pitch = StickPitch.load();
        sticks.roll = StickRoll.load();
        sticks.yaw = StickYaw.load();
        sticks.trim = PitchTrim;
        sticks.fireButton = FireButtonState;
        const ControllerRead read = ReadController(*Controller.device, dt, sticks);
        // A controller error ends the frame before anything moves.
        if (read.endFrame) return read.result;
        StickPitch = sticks.pitch;
        StickRoll = sticks.roll;
        StickYaw = sticks.yaw;
        PitchTrim = sticks.trim;
        FireButtonState = sticks.fireButton;
        if (read.fire) FireWeapon();
    }

    if (!FirstFrameDone && frame.prepareFirstFrame != nullptr) frame.prepareFirstFrame(frame.prepareContext);

    const std::uint8_t ownIndex = OwnVesselIndex.load();
    const bool haveOwn = IsVesselNumber(ownIndex);
    const float universeSeconds = UniverseSecondsAtSetup.load() + t - LocalTimeAtSetup.load();
    // A HomeObjectIndex outside the table falls back to entry 0.
    const UniverseObject& home = UniverseObjects[HomeObjectIndex < UNIVERSE_OBJECT_COUNT ? HomeObjectIndex : 0];
    const float spinRate = home.RateB;

    // Own vessel: moved under its lock; the rest of the frame works on this copy.
    D3DXVECTOR3 ownPosition;
    double ownDouble[3] = {0.0, 0.0, 0.0};
    if (haveOwn) {
        VesselState& own = Vessels[ownIndex];
        ScopedSection lock(own.Lock);
        own.LastUpdate = t;
        IntegrateVesselPosition(ownIndex, dt);
        ApplyGravityAndGround(ownIndex, dt);
        ownPosition = own.Position;
        for (int i = 0; i < 3; ++i) ownDouble[i] = own.DoublePosition[i];
    }

    // Projectiles, against snapshots of the vessels taken one lock at a time.
    ShotInputs shots;
    shots.dt = dt;
    shots.tick = tick;
    shots.universeSeconds = universeSeconds;
    shots.spinRate = spinRate;
    shots.ownPosition = ownPosition;
    for (int v = 0; v < VESSEL_COUNT; ++v) {
        ScopedSection lock(Vessels[v].Lock);
        shots.vessels[v] = {Vessels[v].Position, Vessels[v].Velocity, Vessels[v].HitRadius, true};
    }
    for (int i = 0; i < UNIVERSE_OBJECT_COUNT; ++i) {
        const UniverseObject& o = UniverseObjects[i];
        // Only objects with a positive Kind can be hit; every vessel is a target, present or not.
        shots.objects[i] = {o.Position, o.Velocity, o.HitRadius, o.Kind > 0};
    }
    // The nearest shot advanced this frame, by squared distance, drives the projectile light; with
    // no shot, the light is switched off.
    float best = FLT_MAX;
    bool haveNearest = false;
    bool nearestExploded = false;
    int nearestCounter = 0;
    D3DXVECTOR3 nearestPosition;
    for (Projectile& shot : Projectiles) {
        ScopedSection lock(shot.Lock);
        if (shot.Active != 1) continue;
        const float distance = AdvanceProjectile(shot, shots);
        if (distance < best) {
            best = distance;
            haveNearest = true;
            nearestExploded = shot.Exploded != 0;
            nearestCounter = shot.FrameCounter;
            nearestPosition = shot.Position;
        }
    }
    if (frame.device != nullptr) {
        if (!haveNearest || frame.projectileLight == nullptr) {
            frame.device->LightEnable(PROJECTILE_LIGHT_INDEX, FALSE);
        } else {
            frame.projectileLight->Position = ownPosition - nearestPosition;
            frame.projectileLight->Diffuse = ProjectileLightColour(nearestExploded, nearestCounter);
            frame.device->SetLight(PROJECTILE_LIGHT_INDEX, frame.projectileLight);
            frame.device->LightEnable(PROJECTILE_LIGHT_INDEX, TRUE);
        }
    }

    // Universe objects, in table order.
    UniverseInputs universe;
    universe.t = t;
    universe.dt = dt;
    universe.hours = UniverseHours.load();
    universe.universeSeconds = universeSeconds;
    universe.altitudeMSL = AltitudeMSL;
    universe.firstFrameDone = FirstFrameDone != 0;
    universe.ownPosition = ownPosition;
    for (int i = 0; i < 3; ++i) universe.ownDoublePosition[i] = ownDouble[i];
    // home refers into this table, so objects after it see its angles from this frame, and objects
    // before it see last frame's.
    for (UniverseObject& object : UniverseObjects) AdvanceUniverseObject(object, home, universe);

    // Other vessels, one lock at a time.
    for (int v = 0; v < VESSEL_COUNT; ++v) {
        if (v == ownIndex) continue;
        ScopedSection lock(Vessels[v].Lock);
        AdvanceOtherVessel(Vessels[v], t, dt, spinRate, home.WorldMatrix, ownDouble);
    }

    D3DXQUATERNION ownAttitude(0.0f, 0.0f, 0.0f, 1.0f);
    if (haveOwn) {
        VesselState& own = Vessels[ownIndex];
        OwnAttitude turned;
        {
            ScopedSection lock(own.Lock);
            // The rates, position and velocity are read and the attitude is written within one
            // hold of the lock.
            turned = TurnOwnAttitude(own.Attitude, own.Rates, own.Landed != 0, own.Position, own.Velocity,
                                     own.SurfaceVelocity, dt);
            own.WorldMatrix = turned.world;
            own.Attitude = turned.attitude;
        }
        ownAttitude = turned.attitude;
        if (frame.landingLight != nullptr) {
            const D3DXVECTOR3 ahead(0.0f, 0.0f, 1.0f);
            D3DXVECTOR3 direction;
            // The landing light points along the vessel's turned +Z; it reaches the device only
            // while the light is on.
            D3DXVec3TransformNormal(&direction, &ahead, &turned.world);
            frame.landingLight->Direction = direction;
            if (LandingLightOn == 1 && frame.device != nullptr)
                frame.device->SetLight(LANDING_LIGHT_INDEX, frame.landingLight);
        }

        if (PropulsionEnabled == 1) {
            FlyOwnVessel(turned.rotation, dt, tick);
            OwnReport report;
            {
                ScopedSection lock(own.Lock);
                report.velocity = own.Velocity;
                report.position = own.Position;
                report.rates = own.Rates;
                report.attitude = own.Attitude;
                report.groundRadius = own.GroundRadius;
                report.universeSeconds = UniverseSecondsAtSetup.load() + own.LastUpdate - LocalTimeAtSetup.load();
            }
            SendReports(SendTimers, t, frame.framesPerSecond, report);
        }
    }

    // A force-feedback failure ends the frame before the view is set.
    if (ForceFeedbackAvailable && tick && FAILED(UpdateForceFeedback())) return E_FAIL;
    D3DXMatrixRotationQuaternion(&ViewMatrix, &ownAttitude);
    if (frame.device != nullptr) frame.device->SetTransform(D3DTS_VIEW, &ViewMatrix);
    FirstFrameDone = 1;
    if (frame.sleep) Sleep(1);
    return S_OK;
}

// The lambda captures nothing and reaches the application through prepareContext.
HRESULT CockpitApplication::AdvanceScene()
{
    FrameContext frame;
    frame.t = AppTime;
    frame.dt = ElapsedTime;
    frame.framesPerSecond = FramesPerSecond;
    frame.device = Device;
    frame.landingLight = &LandingLight;
    frame.projectileLight = &ProjectileLight;
    frame.prepareFirstFrame = [](void* app) { static_cast<CockpitApplication*>(app)->PrepareFirstFrame(); };
    frame.prepareContext = this;
    return SimulateFrame(frame);
}
