// Huge but finite values from the console client: a message that would make a
// record non-finite, when stored or in the frames after, is ignored whole, and
// the own vessel keeps flying and reporting finite values.
#include "fly_fixture.h"
#include "view/link.h"

#include <cstring>
#include <vector>

namespace {

bool Finite(const D3DXVECTOR3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool Finite(const D3DXQUATERNION& q)
{
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}
bool Finite(const D3DXMATRIX& m)
{
    for (const auto& row : m.m)
        for (float f : row)
            if (!std::isfinite(f)) return false;
    return true;
}

// The parts of a vessel record that the link writes or the frame moves.
bool Finite(const VesselState& v)
{
    for (double d : v.DoublePosition)
        if (!std::isfinite(d)) return false;
    return Finite(v.Velocity) && Finite(v.Position) && Finite(v.SurfaceVelocity) && Finite(v.TargetPosition) &&
           Finite(v.PreviousPosition) && Finite(v.Attitude) && Finite(v.Rates) && Finite(v.WorldMatrix) &&
           std::isfinite(v.GroundRadius);
}

struct Snapshot {
    D3DXVECTOR3 velocity, target, previous, rates;
    D3DXQUATERNION attitude;
    double position[3];
    float groundRadius;
    explicit Snapshot(const VesselState& v)
        : velocity(v.Velocity), target(v.TargetPosition), previous(v.PreviousPosition), rates(v.Rates),
          attitude(v.Attitude), position{v.DoublePosition[0], v.DoublePosition[1], v.DoublePosition[2]},
          groundRadius(v.GroundRadius)
    {
    }
    bool operator==(const Snapshot& o) const
    {
        return velocity == o.velocity && target == o.target && previous == o.previous && rates == o.rates &&
               attitude == o.attitude && std::memcmp(position, o.position, sizeof position) == 0 &&
               groundRadius == o.groundRadius;
    }
};

constexpr std::uint8_t kOwn = 3;
constexpr std::uint8_t kOther = 5;

class HostValues : public ::testing::Test {
protected:
    void SetUp() override
    {
        flytest::ResetFlightState();
        clock = 0.0f;
        HomeObjectIndex = 0;
        UniverseObject& home = UniverseObjects[0];
        home.Kind = KIND_HOME_PLANET;
        home.RateB = 7.2921e-5f;
        home.Distance = PLANET_RADIUS;
        D3DXMatrixIdentity(&home.BaseMatrix);
        // Flying 10 km up in thin air, a frame already drawn, the terrain measured.
        PropulsionEnabled = 1;
        AltitudeMSL = 10.0f;
        GroundRadius = PLANET_RADIUS;
        ThrustSetting = 0.02f;
    }

    // The console client's initial state for the own vessel and one other: the
    // set-up, then per vessel online, velocity, position, attitude and rates.
    static void Vessel(std::uint8_t v, float height)
    {
        viewtest::Deliver(STATUS_PLAYER_ONLINE, v, 0, 0, 0, 500.0f + v);
        viewtest::Deliver(STATUS_VELOCITY, v, 0.2f, 0.0f, 0.01f, 2940.0f);
        viewtest::Deliver(STATUS_POSITION, v, 0.0f, height, 1.0f, 99.0f);
        viewtest::Deliver(STATUS_ATTITUDE, v, 0.0f, 0.0f, 0.0f, 1.0f);
        viewtest::Deliver(STATUS_RATES, v, 0.01f, 0.0f, -0.02f, 99.0f);
    }
    static void Setup(float seconds = 100.0f, float hours = 5.0f)
    {
        viewtest::Deliver(STATUS_CONFIGURATION, kOwn, seconds, 0.0f, hours, 1234.0f);
        Vessel(kOwn, 2949.6f);
        Vessel(kOther, 2950.6f);
    }

    // Frames of 1/60 s; after each the altitude as the drawing leaves it.
    void Frames(int count)
    {
        for (int k = 0; k < count; ++k) {
            FrameContext f;
            f.t = clock;
            f.dt = 1.0f / 60.0f;
            f.framesPerSecond = 60.0f;
            f.sleep = false;
            ASSERT_EQ(SimulateFrame(f), S_OK);
            clock += f.dt;
            if (IsVesselNumber(OwnVesselIndex.load())) {
                const double* p = Vessels[OwnVesselIndex.load()].DoublePosition;
                AltitudeMSL = static_cast<float>(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2])) - PLANET_RADIUS;
            }
        }
    }

    // Every float of every message the view program sent so far is finite.
    static int NonFiniteReports()
    {
        int bad = 0;
        for (const viewtest::SentMessage& m : viewtest::Recorder().sent) {
            const std::size_t first = m.bytes.size() == STATUS_PACKET_SIZE ? 4 : 2;
            const std::size_t last = m.bytes.size() == STATUS_PACKET_SIZE ? 20 : 2 + PROJECTILE_RECORD_SIZE;
            for (std::size_t at = first; at + 4 <= last; at += 4) {
                float f;
                std::memcpy(&f, m.bytes.data() + at, sizeof f);
                if (!std::isfinite(f)) ++bad;
            }
        }
        return bad;
    }

    float clock = 0.0f;
};

// One value of one message field, and the largest magnitude the link takes there
// (0: any finite value, bounded where it is used).
struct Field {
    std::uint8_t type;
    int index;   // 0..3: X, Y, Z, W
    float bound;
};

// Values a real message of each type could carry, all different from the start-up's.
const float kSane[9][4] = {{}, {}, {0.1f, 2949.0f, 0.5f, 99.5f}, {}, {0.1f, 0.05f, 0.02f, 2945.0f}, {},
                           {0.0f, 0.0998f, 0.0f, 0.995f}, {}, {0.01f, 0.02f, 0.03f, 99.5f}};

TEST_F(HostValues, ReportsBeyondTheirBoundsAreDroppedAndTheFlightStaysFinite)
{
    const Field fields[] = {
        {STATUS_POSITION, 0, 1e9f},  {STATUS_POSITION, 1, 1e9f},  {STATUS_POSITION, 2, 1e9f},  {STATUS_POSITION, 3, 0},
        {STATUS_VELOCITY, 0, 1000},  {STATUS_VELOCITY, 1, 1000},  {STATUS_VELOCITY, 2, 1000},  {STATUS_VELOCITY, 3, 0},
        {STATUS_ATTITUDE, 0, 2},     {STATUS_ATTITUDE, 1, 2},     {STATUS_ATTITUDE, 2, 2},     {STATUS_ATTITUDE, 3, 2},
        {STATUS_RATES, 0, 100},      {STATUS_RATES, 1, 100},      {STATUS_RATES, 2, 100},      {STATUS_RATES, 3, 0}};
    for (const Field& field : fields) {
        std::vector<float> values = {1e30f, 3e38f, -3e38f};
        if (field.bound > 0) {
            for (float v : {field.bound, -field.bound, field.bound * 1.001f, -field.bound * 1.001f}) values.push_back(v);
        }
        for (float value : values) {
            for (std::uint8_t vessel : {kOwn, kOther}) {
                for (bool duringStartUp : {true, false}) {
                    SCOPED_TRACE(testing::Message() << "type " << int(field.type) << " field " << field.index
                                                    << " value " << value << " vessel " << int(vessel)
                                                    << (duringStartUp ? " in the start-up" : " in flight"));
                    SetUp();
                    Setup();
                    if (!duringStartUp) {
                        viewtest::Deliver(STATUS_SETUP_COMPLETE, 0);
                        Frames(30);
                    }
                    float message[4];
                    std::memcpy(message, kSane[field.type], sizeof message);
                    message[field.index] = value;
                    const Snapshot before(Vessels[vessel]);
                    viewtest::Deliver(field.type, vessel, message[0], message[1], message[2], message[3]);
                    // Taken: the value within its bound, or a field bounded where it is used
                    // (sample time, ground radius) or not read (the rates' time).
                    const bool taken = field.bound == 0 || std::fabs(value) <= field.bound;
                    EXPECT_EQ(before == Snapshot(Vessels[vessel]), !taken);
                    if (duringStartUp) viewtest::Deliver(STATUS_SETUP_COMPLETE, 0);
                    Frames(90);
                    EXPECT_TRUE(Finite(Vessels[kOwn]));
                    EXPECT_TRUE(Finite(Vessels[kOther]));
                    EXPECT_EQ(NonFiniteReports(), 0);
                    EXPECT_TRUE(std::isfinite(StickPitch.load()) && std::isfinite(StickRoll.load()) &&
                                std::isfinite(StickYaw.load()));
                    EXPECT_GE(viewtest::Recorder().sent.size(), 30u);
                }
            }
        }
    }
}

TEST_F(HostValues, SetupClockBeyondItsBoundsEndsTheStartUp)
{
    // Seconds within a day either side of the hour, hours within 1e9.
    const struct {
        float seconds, hours;
        bool taken;
    } cases[] = {{86400.0f, 5.0f, true},     {-86400.0f, 5.0f, true},  {86500.0f, 5.0f, false},
                 {-86500.0f, 5.0f, false},   {1e30f, 5.0f, false},     {3e38f, 5.0f, false},
                 {-3e38f, 5.0f, false},      {100.0f, 1e9f, true},     {100.0f, -1e9f, true},
                 {100.0f, 1.001e9f, false},  {100.0f, 1e30f, false},   {100.0f, 3e38f, false},
                 {100.0f, -3e38f, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "seconds " << c.seconds << " hours " << c.hours);
        SetUp();
        Setup(c.seconds, c.hours);
        viewtest::Deliver(STATUS_SETUP_COMPLETE, 0);
        EXPECT_EQ(WaitForInitialState(), c.taken);
        EXPECT_EQ(OwnVesselIndex.load(), c.taken ? kOwn : VESSEL_NONE);
        EXPECT_EQ(UniverseHours.load(), c.taken ? c.hours : 0.0f);
        Frames(90);
        for (const VesselState& v : Vessels) EXPECT_TRUE(Finite(v));
        for (const UniverseObject& o : UniverseObjects) EXPECT_TRUE(Finite(o.WorldMatrix) && std::isfinite(o.AngleB));
        EXPECT_EQ(NonFiniteReports(), 0);
    }
}

}  // namespace
