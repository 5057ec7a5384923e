/*
 * Tests that loading the universe file fills the object table. The file image is built by
 * UniverseImage and written to a scratch folder, then loaded with LoadUniverseObjects. Each test
 * checks the kind order of the result, the fields read, HomeObjectIndex and the exact log text.
 * Damaged values either blank the one record to kind 0 with a naming log line, or, on the home
 * planet, refuse the whole file. In both cases ten simulated frames must leave every matrix,
 * position, velocity and sent report finite. The fixture resets all global view state before
 * capturing the log, because the reset closes the log file.
 */
#include "view_test_support.h"

#include "view/cockpit_app.h"
#include "view/log_file.h"
#include "view/simulation.h"
#include "view/universe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace viewtest;

namespace {

// The shipped arrangement: home planet in record 2, stations apart, other kinds mixed.
std::vector<UniverseRecord> ShippedRecords()
{
    // Nine records, because UniverseImage writes at most nine. Fields not set here keep the
    // record's default value.
    std::vector<UniverseRecord> r(9);
    r[0].kind = KIND_STATION, r[0].distance = 3500.0f, r[0].polygon = 1.9f, r[0].hitRadius = 0.5f;
    r[1].kind = KIND_SUN, r[1].distance = 100000.0f;
    r[2].kind = KIND_HOME_PLANET, r[2].angleB = 0.25f, r[2].rateB = 7.27e-5f, r[2].tilt = 0.4f;
    r[3].kind = KIND_CITY, r[3].angleC = 0.7f, r[3].polygon = 6.0f;
    r[4].kind = KIND_STATION, r[4].distance = 4200.0f, r[4].polygon = 7.0f, r[4].hitRadius = 0.8f;
    r[5].kind = KIND_CLOUDS;
    r[6].kind = KIND_SKY_BOX, r[6].scale = 3.0f;
    r[7].kind = KIND_SURFACE_MESH;
    r[8].kind = KIND_HORIZON_RING, r[8].angleA = 1.5f, r[8].rateA = 0.01f;
    return r;
}

// Every test starts from reset globals, a fresh log file and a fresh scratch folder. The order in
// SetUp matters: ResetViewState closes the log, so CaptureLog must come after it or nothing would
// be recorded.
class UniverseFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetViewState();
        CaptureLog();
        folder_ = ScratchFolder();
    }
    // The name is always lower case. MixedCaseNameIsFound writes the file under another case and
    // still expects the load to find it.
    std::string Path() const { return folder_ + "/universe.dat"; }
    std::string folder_;
};

// Kinds are sorted from highest to lowest, and equal kinds keep file order. Worked through:
// city(3), stations(0, 4), home planet(2), surface mesh(7), sky box(6), sun(1), ring(8),
// clouds(5). The home planet therefore lands at index 3.
TEST_F(UniverseFile, SortsByKindKeepingFileOrderAndFindsHome)
{
    WriteBytes(Path(), UniverseImage(ShippedRecords()));
    ASSERT_EQ(LoadUniverseObjects(Path().c_str()), S_OK);

    const std::int16_t expected[9] = {KIND_CITY, KIND_STATION, KIND_STATION, KIND_HOME_PLANET, KIND_SURFACE_MESH,
                                      KIND_SKY_BOX, KIND_SUN, KIND_HORIZON_RING, KIND_CLOUDS};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(UniverseObjects[i].Kind, expected[i]) << "entry " << i;

    // Stations keep file order: record 0 (3500 km) before record 4 (4200 km).
    EXPECT_FLOAT_EQ(UniverseObjects[1].Distance, 3500.0f);
    EXPECT_FLOAT_EQ(UniverseObjects[2].Distance, 4200.0f);
    // The polygon number is truncated toward zero, not rounded.
    EXPECT_EQ(UniverseObjects[1].PolygonObject, 1);  // 1.9 truncates to 1
    EXPECT_EQ(UniverseObjects[2].PolygonObject, 7);
    EXPECT_FLOAT_EQ(UniverseObjects[1].HitRadius, 0.5f);
    // Only stations get a beacon interval of 0.1, with the last beacon at 0. The city at index 0
    // keeps 0.
    for (int i : {1, 2}) {
        EXPECT_FLOAT_EQ(UniverseObjects[i].BeaconInterval, 0.1f);
        EXPECT_FLOAT_EQ(UniverseObjects[i].LastBeacon, 0.0f);
    }
    EXPECT_FLOAT_EQ(UniverseObjects[0].BeaconInterval, 0.0f);

    EXPECT_EQ(HomeObjectIndex, 3);
    const UniverseObject& home = UniverseObjects[3];
    EXPECT_FLOAT_EQ(home.AngleB, 0.25f);
    EXPECT_FLOAT_EQ(home.RateB, 7.27e-5f);
    EXPECT_FLOAT_EQ(home.Tilt, 0.4f);
    EXPECT_FLOAT_EQ(UniverseObjects[0].AngleC, 0.7f);
    EXPECT_FLOAT_EQ(UniverseObjects[5].Scale, 3.0f);
    EXPECT_FLOAT_EQ(UniverseObjects[7].AngleA, 1.5f);
    EXPECT_FLOAT_EQ(UniverseObjects[7].RateA, 0.01f);

    // A successful load writes exactly two CRLF-terminated lines.
    EXPECT_EQ(LogText(), "OneTimeSceneInit() called!\r\nOneTimeSceneInit() exiting successfully!\r\n");
}

// A file that cannot be opened gives E_FAIL. The log then holds the failure line in place of the
// success line.
TEST_F(UniverseFile, MissingFileFailsWithItsLogLine)
{
    EXPECT_EQ(LoadUniverseObjects((folder_ + "/none.dat").c_str()), E_FAIL);
    EXPECT_EQ(LogText(), "OneTimeSceneInit() called!\r\nOneTimeSceneInit() failed to load UNIVERSE.DAT file!\r\n");
}

// A folder at the file's path is treated like a missing file: same result, same log lines.
TEST_F(UniverseFile, FolderInPlaceOfTheFileFailsWithItsLine)
{
    std::filesystem::create_directory(Path());
    EXPECT_EQ(LoadUniverseObjects(Path().c_str()), E_FAIL);
    EXPECT_EQ(LogText(), "OneTimeSceneInit() called!\r\nOneTimeSceneInit() failed to load UNIVERSE.DAT file!\r\n");
}

TEST_F(UniverseFile, MixedCaseNameIsFound)
{
    WriteBytes(folder_ + "/Universe.DAT", UniverseImage(ShippedRecords()));
    EXPECT_EQ(LoadUniverseObjects(Path().c_str()), S_OK);
    EXPECT_EQ(HomeObjectIndex, 3);
}

// Only whole fields are copied from a short file. Fields that arrive partly or not at all keep
// what the table held before the read.
TEST_F(UniverseFile, TruncatedFileKeepsWhatDidNotArriveWhole)
{
    // Values left from before the read must survive for fields that do not arrive.
    for (UniverseObject& o : UniverseObjects) {
        o.Distance = 42.0f;
        o.Tilt = -7.0f;
        o.PolygonObject = 3;
    }
    auto image = UniverseImage(ShippedRecords());
    // Cut inside record 4's distance field (offset 14..17): two of its bytes arrive.
    image.resize(999 + 4000 + 16);
    WriteBytes(Path(), image);
    ASSERT_EQ(LoadUniverseObjects(Path().c_str()), S_OK);

    // Records 0..3 arrived whole; record 4 has its kind and angles but no distance.
    // Sorted: city(3), station(0), station(4), planet(2), sun(1), then 5..8 with kind 0
    // from program start, which sort between the stations and the planet.
    EXPECT_EQ(UniverseObjects[0].Kind, KIND_CITY);
    EXPECT_EQ(UniverseObjects[1].Kind, KIND_STATION);
    EXPECT_FLOAT_EQ(UniverseObjects[1].Distance, 3500.0f);
    EXPECT_EQ(UniverseObjects[2].Kind, KIND_STATION);
    // 42 proves the two stray distance bytes were not merged into the old value.
    EXPECT_FLOAT_EQ(UniverseObjects[2].Distance, 42.0f);  // not half-written
    EXPECT_FLOAT_EQ(UniverseObjects[2].Tilt, -7.0f);
    EXPECT_EQ(UniverseObjects[2].PolygonObject, 3);
    // Records 5 to 8 never arrived, so they keep kind 0 from ResetViewState. Kind 0 sorts below
    // station and above home planet, which pushes the planet to index 7 and the sun to 8.
    for (int i = 3; i < 7; ++i) EXPECT_EQ(UniverseObjects[i].Kind, 0) << i;
    EXPECT_EQ(UniverseObjects[7].Kind, KIND_HOME_PLANET);
    EXPECT_EQ(UniverseObjects[8].Kind, KIND_SUN);
    EXPECT_EQ(HomeObjectIndex, 7);
    EXPECT_EQ(LogText(), "OneTimeSceneInit() called!\r\nOneTimeSceneInit() exiting successfully!\r\n");
}

// An empty file still returns S_OK. No record is read, so every kind stays 0.
TEST_F(UniverseFile, EmptyFileChangesNothingAndSucceeds)
{
    WriteBytes(Path(), {});
    ASSERT_EQ(LoadUniverseObjects(Path().c_str()), S_OK);
    for (const UniverseObject& o : UniverseObjects) EXPECT_EQ(o.Kind, 0);
    // With no home planet found, the index is left at its reset value.
    EXPECT_EQ(HomeObjectIndex, 0);  // no home planet: stays 0
}

TEST_F(UniverseFile, PolygonNumbersOutsideTheTableAreNone)
{
    EXPECT_EQ(PolygonObjectFromFloat(0.0f), 0);
    EXPECT_EQ(PolygonObjectFromFloat(-0.5f), 0);
    EXPECT_EQ(PolygonObjectFromFloat(7.99f), 7);
    EXPECT_EQ(PolygonObjectFromFloat(8.0f), POLYGON_OBJECT_NONE);
    EXPECT_EQ(PolygonObjectFromFloat(-1.0f), POLYGON_OBJECT_NONE);
    EXPECT_EQ(PolygonObjectFromFloat(1e30f), POLYGON_OBJECT_NONE);
    EXPECT_EQ(PolygonObjectFromFloat(std::numeric_limits<float>::quiet_NaN()), POLYGON_OBJECT_NONE);
    EXPECT_EQ(PolygonObjectFromFloat(-std::numeric_limits<float>::infinity()), POLYGON_OBJECT_NONE);

    auto records = ShippedRecords();
    records[0].polygon = 300.0f;
    records[4].polygon = std::numeric_limits<float>::quiet_NaN();
    WriteBytes(Path(), UniverseImage(records));
    ASSERT_EQ(LoadUniverseObjects(Path().c_str()), S_OK);
    // Records 0 and 4 are the stations, sorted to indices 1 and 2.
    EXPECT_EQ(UniverseObjects[1].PolygonObject, POLYGON_OBJECT_NONE);
    EXPECT_EQ(UniverseObjects[2].PolygonObject, POLYGON_OBJECT_NONE);
}

// Records 2 and 7 are both home planets. They sort to 3 and 4 in file order, and the index of the
// later one is kept. The earlier one keeps its own rate.
TEST_F(UniverseFile, LaterHomePlanetWins)
{
    auto records = ShippedRecords();
    records[7].kind = KIND_HOME_PLANET;
    records[7].rateB = 1.0f;
    WriteBytes(Path(), UniverseImage(records));
    ASSERT_EQ(LoadUniverseObjects(Path().c_str()), S_OK);
    EXPECT_EQ(HomeObjectIndex, 4);
    EXPECT_FLOAT_EQ(UniverseObjects[4].RateB, 1.0f);
    EXPECT_FLOAT_EQ(UniverseObjects[3].RateB, 7.27e-5f);
}

// ---- damaged values

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Checks count consecutive floats starting at values. The matrix and vector overloads rely on
// _11.._44 and x, y, z being laid out contiguously.
bool Finite(const float* values, int count)
{
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(values[i])) return false;
    return true;
}
bool Finite(const D3DXMATRIX& m) { return Finite(&m._11, 16); }
bool Finite(const D3DXVECTOR3& v) { return Finite(&v.x, 3); }

// Whatever the file held, the scene is finite: the objects' matrices, positions and
// velocities, the own vessel and every report sent.
void ExpectSceneFinite(const char* when)
{
    // Each sent report must be exactly 20 bytes. Byte 0 is its type, and four floats follow at
    // offset 4.
    SCOPED_TRACE(when);
    for (int i = 0; i < UNIVERSE_OBJECT_COUNT; ++i) {
        const UniverseObject& o = UniverseObjects[i];
        EXPECT_TRUE(Finite(o.WorldMatrix) && Finite(o.BaseMatrix) && Finite(o.CurrentMatrix)) << "entry " << i;
        EXPECT_TRUE(Finite(o.Position) && Finite(o.Velocity)) << "entry " << i;
        EXPECT_TRUE(std::isfinite(o.DoublePosition[0]) && std::isfinite(o.DoublePosition[1]) &&
                    std::isfinite(o.DoublePosition[2]))
            << "entry " << i;
        EXPECT_TRUE(std::isfinite(o.AngleA) && std::isfinite(o.AngleB)) << "entry " << i;
    }
    const VesselState& own = Vessels[OwnVesselIndex.load()];
    EXPECT_TRUE(Finite(own.Position) && Finite(own.Velocity) && Finite(own.SurfaceVelocity));
    for (const SentMessage& m : Recorder().sent) {
        ASSERT_EQ(m.bytes.size(), 20u);
        float values[4];
        std::memcpy(values, m.bytes.data() + 4, sizeof values);
        EXPECT_TRUE(Finite(values, 4)) << "report type " << int(m.bytes[0]);
    }
}

// Five hours and half an hour into the universe clock, a flying own vessel with
// propulsion; the first frame builds the base matrices, later frames follow a drawn
// frame (stations then move on their own).
void RunFrames()
{
    // The clock starts at hour 5 plus 1800 setup seconds. The own vessel is slot 3, with identity
    // attitude (0, 0, 0, 1), 3100 below the origin and moving at 1.5 along x.
    UniverseHours = 5.0f;
    UniverseSecondsAtSetup = 1800.0f;
    OwnVesselIndex = 3;
    PropulsionEnabled = 1;
    SendTimers = ReportTimers{};
    VesselState& own = Vessels[3];
    own.Attitude = D3DXQUATERNION(0.0f, 0.0f, 0.0f, 1.0f);
    own.Position = D3DXVECTOR3(0.0f, -3100.0f, 0.0f);
    own.DoublePosition[1] = -3100.0;
    own.Velocity = D3DXVECTOR3(1.5f, 0.0f, 0.0f);
    auto app = std::make_unique<CockpitApplication>();
    FrameContext frame;
    frame.dt = 0.25f;
    frame.framesPerSecond = 60.0f;
    frame.sleep = false;
    // The frame loop calls back with prepareContext, so the cast back to CockpitApplication must
    // match the object stored in prepareContext on the next line.
    frame.prepareFirstFrame = [](void* a) { static_cast<CockpitApplication*>(a)->PrepareFirstFrame(); };
    frame.prepareContext = app.get();
    // Ten frames of 0.25 s, with t running from 0.25 to 2.5.
    for (int i = 1; i <= 10; ++i) {
        frame.t = 0.25f * static_cast<float>(i);
        ASSERT_EQ(SimulateFrame(frame), S_OK);
        // Altitude is put back to 160 after every frame, so each following frame starts at that
        // altitude whatever the previous one wrote.
        AltitudeMSL = 160.0f;
    }
    // Reports of every kind went out.
    EXPECT_GE(Recorder().sent.size(), 4u);
}

struct Damage {
    const char* what;
    int record;              // in ShippedRecords(): 0 and 4 stations, 1 sun, 2 home planet, 3 city
    // A pointer to a float member of UniverseRecord, so one table entry can damage any single
    // field of any record.
    float UniverseRecord::*field;
    float value;
    // Expected to end with CRLF, because it is spliced between the opening and success lines.
    const char* line;        // the log line naming the record
};

class DamagedUniverseFile : public UniverseFile, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedUniverseFile, ObjectIsLeftOutWithItsLineAndTheSceneStaysFinite)
{
    const Damage& d = GetParam();
    auto records = ShippedRecords();
    // Only the chosen field of the chosen record is changed. Every other record stays as shipped.
    records[d.record].*d.field = d.value;
    WriteBytes(Path(), UniverseImage(records));
    ASSERT_EQ(LoadUniverseObjects(Path().c_str()), S_OK);
    EXPECT_EQ(LogText(), std::string("OneTimeSceneInit() called!\r\n") + d.line +
                             "OneTimeSceneInit() exiting successfully!\r\n");

    // The record became a blank entry of kind 0; every other object is as read.
    std::vector<std::int16_t> kinds;
    for (const UniverseRecord& r : records) kinds.push_back(r.kind);
    // The expected order is the file's kinds with the damaged one set to 0, sorted high to low.
    kinds[d.record] = 0;
    std::sort(kinds.begin(), kinds.end(), std::greater<>());
    for (int i = 0; i < 9; ++i) EXPECT_EQ(UniverseObjects[i].Kind, kinds[i]) << "entry " << i;
    // The blank entry sorts after the objects of a kind above 0.
    const auto blank = std::count_if(kinds.begin(), kinds.end(), [](std::int16_t k) { return k > 0; });
    const UniverseObject& left = UniverseObjects[blank];
    EXPECT_EQ(left.Kind, 0);
    // The blank is fully cleared, not only re-kinded. No value from the damaged record survives.
    EXPECT_EQ(left.Distance, 0.0f);
    EXPECT_EQ(left.RateA, 0.0f);
    EXPECT_EQ(left.RateB, 0.0f);
    EXPECT_EQ(left.AngleA, 0.0f);
    EXPECT_EQ(left.HitRadius, 0.0f);
    EXPECT_EQ(UniverseObjects[HomeObjectIndex].Kind, KIND_HOME_PLANET);
    EXPECT_FLOAT_EQ(UniverseObjects[HomeObjectIndex].RateB, 7.27e-5f);

    RunFrames();
    ExpectSceneFinite("after ten frames");
}

// Each case's `what` string becomes the test name. The rate cases bracket the limit: -1.01e28 is
// left out, while UsableExtremesAreKept keeps ±1e28. A distance of 1e-35 is refused, while 1e-33
// is kept.
INSTANTIATE_TEST_SUITE_P(
    Records, DamagedUniverseFile,
    ::testing::Values(
        Damage{"StationAtZero", 0, &UniverseRecord::distance, 0.0f,
               "OneTimeSceneInit() left out UNIVERSE.DAT record 0, its distance is not usable!\r\n"},
        Damage{"StationBelowZero", 4, &UniverseRecord::distance, -5.0f,
               "OneTimeSceneInit() left out UNIVERSE.DAT record 4, its distance is not usable!\r\n"},
        Damage{"StationSoCloseItsSpeedIsInfinite", 4, &UniverseRecord::distance, 1e-35f,
               "OneTimeSceneInit() left out UNIVERSE.DAT record 4, its distance is not usable!\r\n"},
        Damage{"StationDistanceNaN", 0, &UniverseRecord::distance, kNaN,
               "OneTimeSceneInit() left out UNIVERSE.DAT record 0, its distance is not usable!\r\n"},
        Damage{"StationRateA1e37", 0, &UniverseRecord::rateA, 1e37f,
               "OneTimeSceneInit() left out UNIVERSE.DAT record 0, its rate A is not usable!\r\n"},
        Damage{"StationRateB3e38", 4, &UniverseRecord::rateB, 3e38f,
               "OneTimeSceneInit() left out UNIVERSE.DAT record 4, its rate B is not usable!\r\n"},
        Damage{"StationRateANaN", 4, &UniverseRecord::rateA, kNaN,
               "OneTimeSceneInit() left out UNIVERSE.DAT record 4, its rate A is not usable!\r\n"},
        Damage{"StationRateBInfinite", 0, &UniverseRecord::rateB, kInf,
               "OneTimeSceneInit() left out UNIVERSE.DAT record 0, its rate B is not usable!\r\n"},
        Damage{"StationRateBelowMinus1e28", 0, &UniverseRecord::rateA, -1.01e28f,
               "OneTimeSceneInit() left out UNIVERSE.DAT record 0, its rate A is not usable!\r\n"},
        Damage{"SunRateB1e37", 1, &UniverseRecord::rateB, 1e37f,
               "OneTimeSceneInit() left out UNIVERSE.DAT record 1, its rate B is not usable!\r\n"},
        Damage{"RingAngleANaN", 8, &UniverseRecord::angleA, kNaN,
               "OneTimeSceneInit() left out UNIVERSE.DAT record 8, its angle A is not usable!\r\n"},
        Damage{"CityAngleCInfinite", 3, &UniverseRecord::angleC, -kInf,
               "OneTimeSceneInit() left out UNIVERSE.DAT record 3, its angle C is not usable!\r\n"},
        Damage{"SunScaleInfinite", 1, &UniverseRecord::scale, kInf,
               "OneTimeSceneInit() left out UNIVERSE.DAT record 1, its scale is not usable!\r\n"},
        Damage{"SunTiltNaN", 1, &UniverseRecord::tilt, kNaN,
               "OneTimeSceneInit() left out UNIVERSE.DAT record 1, its tilt is not usable!\r\n"},
        Damage{"SunAngleBInfinite", 1, &UniverseRecord::angleB, kInf,
               "OneTimeSceneInit() left out UNIVERSE.DAT record 1, its angle B is not usable!\r\n"}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.what); });

TEST_F(UniverseFile, DamagedHomePlanetRefusesTheFile)
{
    struct Case {
        float UniverseRecord::*field;
        float value;
        const char* valueName;
    };
    // Each case damages one home planet value. The log must name that value before the refusal
    // line.
    for (const Case& c : {Case{&UniverseRecord::rateB, kNaN, "rate B"}, Case{&UniverseRecord::rateB, kInf, "rate B"},
                          Case{&UniverseRecord::rateB, -kInf, "rate B"}, Case{&UniverseRecord::rateB, 1e37f, "rate B"},
                          Case{&UniverseRecord::tilt, kNaN, "tilt"}, Case{&UniverseRecord::angleB, kInf, "angle B"}}) {
        SCOPED_TRACE(std::string(c.valueName) + " " + std::to_string(c.value));
        // The cases share one test body, so state and log are reset for each case.
        ResetViewState();
        CaptureLog();
        auto records = ShippedRecords();
        records[2].*c.field = c.value;
        // Record 0's bad distance is logged before the home planet line. Records already left out
        // are still named when the file is then refused.
        records[0].distance = 0.0f;  // a bad station is named too
        WriteBytes(Path(), UniverseImage(records));
        EXPECT_EQ(LoadUniverseObjects(Path().c_str()), E_FAIL);
        EXPECT_EQ(LogText(), std::string("OneTimeSceneInit() called!\r\n"
                                         "OneTimeSceneInit() left out UNIVERSE.DAT record 0, its distance is not "
                                         "usable!\r\n"
                                         "OneTimeSceneInit() home planet in UNIVERSE.DAT record 2 has an unusable ") +
                                 c.valueName +
                                 "!\r\n"
                                 "OneTimeSceneInit() failed to load UNIVERSE.DAT file!\r\n");
        // Nothing unusable is left in the table, even though the program ends here.
        RunFrames();
        // Even a refused load must leave only finite values behind, so frames run afterwards stay
        // finite.
        ExpectSceneFinite("after a refusal");
    }
}

TEST_F(UniverseFile, UsableExtremesAreKept)
{
    // The largest rate kept, an earlier home planet with a bad value (only the last
    // kind -1 record is the home planet), a station just far enough out for a
    // finite orbital speed, and values that only look odd.
    auto records = ShippedRecords();
    // These values sit at the edge of what is kept.
    records[0].rateA = 1e28f;
    records[4].rateB = -1e28f;
    records[4].distance = 1e-33f;
    // Record 1 becomes a home planet with a NaN rate. Only the last home planet record, record 2,
    // is held to the home planet rule. Record 1 is simply left out with its own line and the file
    // still loads.
    records[1].kind = KIND_HOME_PLANET;
    records[1].rateB = kNaN;
    records[2].angleB = -1e30f;
    // A NaN hit radius and an infinite polygon number on the city are not reasons to leave it out.
    records[3].hitRadius = kNaN;
    records[3].polygon = kInf;
    WriteBytes(Path(), UniverseImage(records));
    ASSERT_EQ(LoadUniverseObjects(Path().c_str()), S_OK);
    EXPECT_EQ(LogText(),
              "OneTimeSceneInit() called!\r\n"
              "OneTimeSceneInit() left out UNIVERSE.DAT record 1, its rate B is not usable!\r\n"
              "OneTimeSceneInit() exiting successfully!\r\n");
    EXPECT_EQ(UniverseObjects[1].RateA, 1e28f);
    EXPECT_EQ(UniverseObjects[2].RateB, -1e28f);
    EXPECT_EQ(UniverseObjects[2].Distance, 1e-33f);
    // Sorted: city(3), stations(0, 4), the blank from record 1, then the home planet from record
    // 2.
    EXPECT_EQ(HomeObjectIndex, 4);  // city, two stations, the blank entry, then the planet
    EXPECT_EQ(UniverseObjects[3].Kind, 0);
    EXPECT_EQ(UniverseObjects[4].AngleB, -1e30f);
    EXPECT_TRUE(std::isnan(UniverseObjects[0].HitRadius));
    // The largest rate still gives a finite clock angle at 2^24 hours, end of the hour.
    EXPECT_TRUE(std::isfinite(ClockAngle(1e28f, 16777216.0f, 3600.0f)));
    EXPECT_FALSE(std::isfinite(ClockAngle(1e29f, 16777216.0f, 3600.0f)));
}

}  // namespace
