// The head-up display's lines, worked out by hand for a 640 x 480 back buffer.
#include "view/hud.h"

#include "view/cockpit_app.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Checks, with hand-worked numbers, the text, screen position and colour of each line the head-up
// display builds for a 640 x 480 buffer, and the state it carries from frame to frame. The frame
// tests start from FreeFlight, which also resets the HudState, and run HudLines through Frame. The
// helpers Only, CountOf and Placed then pick lines out by their leading text and compare position
// and colour exactly. The HudStep tests go through HudFrame and DrawHud, which read shared records
// and write state back; Publish fills those records from a snapshot, so both paths can be compared
// line for line. The remaining tests pin the parts the lines are built from: colour limits,
// latitude and longitude, heading, attitude, orbital elements, and bearing and mark.
constexpr float W = 640.0f;
constexpr float H = 480.0f;

// One row of the first test's table: where a line must be drawn, its colour (compared exactly) and
// its full text.
struct Expected {
    float x, y;
    std::uint32_t colour;
    std::string text;
};

// A fresh identity matrix. FreeFlight gives one to every vessel, the home object and the view, so
// those transformations leave vectors as they are and the expected figures can be worked out by
// hand.
D3DXMATRIX Identity()
{
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    return m;
}

// Free flight: own vessel 2 at (-3000, 0, 0) moving (0, -7, 0), an equatorial orbit
// with periapsis here; forward axis along +z; target O-4.
HudSnapshot FreeFlight(HudState& state)
{
    HudSnapshot s;
    // A pointer to a literal. The long-text test points these at std::string buffers instead,
    // which must outlive the frame.
    s.FrameStatsText = "60.00 fps (640x480)";
    s.DeviceText = "HAL (hw vp): llvmpipe";
    s.AppTime = 25.5f;
    s.ElapsedTime = 0.02f;
    s.VisibilityFactor = 2.0f;
    s.SunElevation = 0.25f;
    s.AltitudeMSL = 60.4f;
    // With this radius the expected AGL is 59.9 km, 0.5 below MSL. The airspeed test lowers the
    // radius by that 0.5 to 2939.6, and AGL then equals MSL.
    s.GroundRadius = 2940.1f;
    s.TerrainSlopeVector = D3DXVECTOR3(1.0f, 1.0f, -1.0f);
    // Index 2 is the row shown as "2  Self" at x 519, one pixel left of the other vessel rows.
    s.OwnVesselIndex = 2;
    for (HudVessel& v : s.Vessels) v.WorldMatrix = Identity();
    HudVessel& own = s.Vessels[2];
    own.Position = D3DXVECTOR3(-3000.0f, 0.0f, 0.0f);
    own.Velocity = D3DXVECTOR3(0.0f, -7.0f, 0.0f);
    own.Present = 1;
    // Vessels 0 and 3 are present and show light green rows with their distances; every absent
    // vessel shows a dark green "0.000 km".
    s.Vessels[0].Present = 1;
    s.Vessels[0].Distance = 1.5f;
    s.Vessels[3].Present = 1;
    s.Vessels[3].Distance = 12.25f;
    // Objects 0 to 2 give the CTY, O-4 and TAC rows; the home-planet object 3 has no row in the
    // expected table.
    s.Objects[0].Kind = KIND_CITY;
    s.Objects[0].ViewerDistance = 800.0f;
    s.Objects[1].Kind = KIND_STATION;
    s.Objects[1].ViewerDistance = 2.5f;
    // This differs from the own velocity by only 0.2 km/s, so the port-speed warning stays off
    // even at 2.5 km.
    s.Objects[1].Velocity = D3DXVECTOR3(0.2f, -7.0f, 0.0f);
    // Own position minus this is (10, -10, 10), which gives the Bearing 45.0 and Mark 45.0 lines.
    s.Objects[1].Position = D3DXVECTOR3(-3010.0f, 10.0f, -10.0f);
    s.Objects[2].Kind = KIND_STATION;
    s.Objects[2].ViewerDistance = 120.0f;
    s.Objects[3].Kind = KIND_HOME_PLANET;
    s.HomeWorldMatrix = Identity();
    // -2 selects object 1 (O-4): its velocity fills the Target line and its row turns light red.
    s.TargetIndex = -2;
    // Shown as 25.000 m/s, the setting times 1000.
    s.ThrustSetting = 0.025f;
    s.IndicatedAirspeed = 0.15f;
    // 0.1 rad is 5.73 degrees, inside the 9 degree band, so the IAS line stays green.
    s.AngleOfAttack = 0.1f;
    // Half authority becomes alpha 0x7F (127.5 truncated) on the green THRUST AUG line.
    s.ThrustAugAuthority = 0.5f;
    s.ApparentVelocity = D3DXVECTOR3(0.1f, -0.2f, 0.3f);
    // Stick and trim are shown in degrees: 0.1 rad is 5.730 and -0.05 rad is -2.865.
    s.StickPitch = 0.1f;
    s.PitchTrim = -0.05f;
    s.ForwardAxis = D3DXVECTOR3(0.0f, 0.0f, 1.0f);
    s.ViewMatrix = Identity();
    // With brightness 200 this line is drawn with alpha 0xC8 at the bottom row, y 460.
    std::strcpy(s.BoardLines[0], "Welcome");

    // The whole state is reset, so each call starts from the same state whatever earlier frames
    // left in it.
    state = HudState{};
    // Time UTC shows these hours and 100 + 25.5 (AppTime) - 5 = 120.5 seconds.
    state.UniverseHours = 13.0f;
    state.UniverseSecondsAtSetup = 100.0f;
    state.LocalTimeAtSetup = 5.0f;
    state.BoardBrightness[0] = 200.0f;
    return s;
}

HudLineList Frame(const HudSnapshot& s, HudState& state)
{
    // A fresh list for each call; the state is updated in place.
    HudLineList out;
    HudLines(s, W, H, state, out);
    return out;
}

std::vector<std::string> Texts(const HudLineList& list)
{
    // Collects the texts for failure messages only.
    std::vector<std::string> texts;
    for (int i = 0; i < list.Count; ++i) texts.emplace_back(list.Lines[i].Text);
    return texts;
}

// The only line beginning with prefix; fails the test when there is not exactly one.
HudLine Only(const HudLineList& list, const std::string& prefix)
{
    // If several lines match, the first is returned after the failed expectation. With none, an
    // empty HudLine lets the caller continue and report its own failures.
    std::vector<HudLine> found;
    for (int i = 0; i < list.Count; ++i)
        if (std::string(list.Lines[i].Text).rfind(prefix, 0) == 0) found.push_back(list.Lines[i]);
    EXPECT_EQ(found.size(), 1u) << prefix;
    return found.empty() ? HudLine{} : found[0];
}

// The line at x, y in that colour.
::testing::AssertionResult Placed(const HudLine& line, float x, float y, std::uint32_t colour)
{
    // Floats are compared exactly, so expected positions must be the values the code produces bit
    // for bit.
    if (line.X == x && line.Y == y && line.Colour == colour) return ::testing::AssertionSuccess();
    std::ostringstream why;
    // std::hex stays set on the stream, so the expected colour is printed in hex too; it does not
    // change how floats print.
    why << '"' << line.Text << "\" at " << line.X << ", " << line.Y << " colour " << std::hex << line.Colour << ", not "
        << x << ", " << y << " colour " << colour;
    return ::testing::AssertionFailure() << why.str();
}

int CountOf(const HudLineList& list, const std::string& prefix)
{
    int n = 0;
    // rfind(prefix, 0) == 0 is a starts-with test, and the bool adds 0 or 1.
    for (int i = 0; i < list.Count; ++i) n += std::string(list.Lines[i].Text).rfind(prefix, 0) == 0;
    return n;
}

TEST(HudFrame, FreeFlightShowsEveryLineInOrder)
{
    HudState state;
    HudSnapshot s = FreeFlight(state);
    HudLineList list = Frame(s, state);

    // Lines come in the order they are built, not screen order: the Target line at y 160 comes
    // before Latitude at y 100, and the orbit rows are mixed. The e value fits periapsis at the
    // current radius: 1 - 3000 / 6115.508 = 0.50944. That gives vo 0.0, and the equatorial orbit
    // gives i 0.000000. The ap line is 60.400 km, under 63, so it is dark red.
    const std::vector<Expected> expected = {
        {2, 0, HUD_YELLOW, "60.00 fps (640x480)  Build 142 T:2.000"},
        {2, 20, HUD_YELLOW, "HAL (hw vp): llvmpipe"},
        {2, 40, HUD_CYAN, "Thrust: 25.000 m/s (Current velocity: 7.000 km/s)"},
        {2, 60, HUD_LIGHT_GREEN, "Altitude MSL: 60.400 km (59.900 km AGL)"},
        {2, 80, HUD_LIGHT_BLUE, "Time UTC: 13:120.500  (0.250)"},
        {2, 160, HUD_GREY, "Target I:0.200 J:-7.000 K:0.000"},
        {2, 100, HUD_GREY, "Latitude: S0^0'0.000\"  Longitude: E90^0'0.000\""},
        {360, 0, HUD_GREY, "Heading: 180.0"},
        {394, 440, HUD_GREY, "Roll: -45.0"},
        {385, 460, HUD_GREY, "Pitch: -45.0"},
        {520, 380, HUD_LIGHT_BLUE, "a: 6115.508 km"},
        {508, 360, HUD_LIGHT_BLUE, "TP: 9628.94 s"},
        {520, 400, HUD_DARK_GREEN, "e: 0.509444"},
        {510, 420, HUD_DARK_RED, "ap: 60.400 km"},
        {510, 440, HUD_GREY, "vo: 0.0"},
        {525, 460, HUD_GREY, "i: 0.000000"},
        {2, 140, HUD_GREY, "Apparent I: 0.100  J: -0.200  K: 0.300"},
        {510, 240, 0x7F00FF00, "THRUST AUG"},
        {508, 320, HUD_GREEN, "IAS: 150.0 m/s"},
        {495, 300, HUD_LIGHT_BLUE, "Pitch: 5.730"},
        {496, 280, HUD_LIGHT_BLUE, " Trim: -2.865"},
        {2, 460, 0xC80000FF, "Welcome"},
        {520, 40, HUD_LIGHT_GREEN, "0  1.500 km"},
        {520, 60, HUD_DARK_GREEN, "1  0.000 km"},
        {519, 80, HUD_LIGHT_GREEN, "2  Self"},
        {520, 100, HUD_LIGHT_GREEN, "3  12.250 km"},
        {520, 120, HUD_DARK_GREEN, "4  0.000 km"},
        {520, 140, HUD_DARK_GREEN, "5  0.000 km"},
        {520, 160, HUD_DARK_GREEN, "6  0.000 km"},
        {520, 180, HUD_DARK_GREEN, "7  0.000 km"},
        {503, 0, HUD_LIGHT_RED, "O-4  2.500 km"},
        {497, 20, HUD_DARK_GREEN, "CTY  800.000 km"},
        {497, 200, HUD_DARK_GREEN, "TAC  120.000 km"},
        {364, 40, HUD_GREY, "Bearing: 45.0"},
        {375, 60, HUD_GREY, "   Mark: 45.0"},
    };
    // Stops before indexing past the list if the count is wrong, printing every text it got.
    ASSERT_EQ(list.Count, static_cast<int>(expected.size())) << ::testing::PrintToString(Texts(list));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const HudLine& line = list.Lines[i];
        EXPECT_EQ(line.Text, expected[i].text) << "line " << i;
        EXPECT_TRUE(Placed(line, expected[i].x, expected[i].y, expected[i].colour));
    }

    // 0.025 times 1000, kept as the figure later frames show in velocity modes.
    EXPECT_EQ(state.DisplayedThrust, 25.0f);
    // 200 - 0.02 x 10 = 199.8: brightness falls 10 per second of elapsed time.
    EXPECT_FLOAT_EQ(state.BoardBrightness[0], 199.8f);
    // An entry at zero stays exactly zero.
    EXPECT_EQ(state.BoardBrightness[1], 0.0f);
    // Pi / 4 in float, the 45 degrees of the Roll and Pitch lines kept in radians; the lines
    // themselves show -45.0.
    EXPECT_FLOAT_EQ(state.AttitudeRoll, 0.78539819f);
    EXPECT_FLOAT_EQ(state.AttitudePitch, 0.78539819f);
    // 120.5 seconds is under an hour, so the hour does not roll over.
    EXPECT_EQ(state.UniverseHours, 13.0f);

    // Before the initial set-up: no lines, whatever the list held, and no state moved.
    s.OwnVesselIndex = VESSEL_NONE;
    // A changed setting, so any update of DisplayedThrust before set-up would show.
    s.ThrustSetting = 0.01f;
    // The list still holds the 35 lines from before, so a count of 0 proves it is cleared.
    HudLines(s, W, H, state, list);
    EXPECT_EQ(list.Count, 0);
    EXPECT_EQ(state.DisplayedThrust, 25.0f);
}

TEST(HudFrame, LandedShowsTouchdownAndTheImpactVerdictAboveEachStrictThreshold)
{
    struct Case {
        float force;
        const char* text;
    };
    // At each threshold (48, 30, 20, 10) the exact value takes the lower verdict and one tenth
    // above takes the higher, so every limit is a strict greater-than.
    const Case cases[] = {
        {48.1f, "Impact force was 48.1G, DEATH WAS INSTANTANEOUS"},
        {48.0f, "Impact force was 48.0G, FATAL INJURIES RECEIVED"},
        {30.1f, "Impact force was 30.1G, FATAL INJURIES RECEIVED"},
        {30.0f, "Impact force was 30.0G, possible fractures"},
        {20.1f, "Impact force was 20.1G, possible fractures"},
        {20.0f, "Impact force was 20.0G, bruised and dizzy"},
        {10.1f, "Impact force was 10.1G, bruised and dizzy"},
        {10.0f, "Impact force was 10.0G, survivable"},
    };
    for (const Case& c : cases) {
        HudState state;
        HudSnapshot s = FreeFlight(state);
        // Landing the own vessel alone brings up both lines.
        s.Vessels[2].Landed = 1;
        s.ImpactForce = c.force;
        HudLineList list = Frame(s, state);
        HudLine impact = Only(list, "Impact force");
        EXPECT_STREQ(impact.Text, c.text);
        // The impact line sits at y 180 and the touchdown line at y 120, both white at the left
        // edge.
        EXPECT_TRUE(Placed(impact, 2.0f, 180.0f, HUD_WHITE));
        HudLine touchdown = Only(list, "TOUCHDOWN!");
        EXPECT_STREQ(touchdown.Text, "TOUCHDOWN!  F9 to liftoff (F8 if upside-down)");
        EXPECT_TRUE(Placed(touchdown, 2.0f, 120.0f, HUD_WHITE));
    }

    // The latch alone shows both lines too; neither flag shows neither.
    HudState state;
    HudSnapshot s = FreeFlight(state);
    // FreeFlight leaves ImpactForce at its default, and the latched case prints it as 0.0G,
    // survivable.
    s.TouchdownLatched = 1;
    HudLineList latched = Frame(s, state);
    EXPECT_EQ(CountOf(latched, "TOUCHDOWN!"), 1);
    EXPECT_EQ(CountOf(latched, "Impact force was 0.0G, survivable"), 1);
    s.TouchdownLatched = 0;
    // Same state again; with neither flag, neither line appears.
    HudLineList flying = Frame(s, state);
    EXPECT_EQ(CountOf(flying, "TOUCHDOWN!"), 0);
    EXPECT_EQ(CountOf(flying, "Impact force"), 0);
}

TEST(HudFrame, VelocityModesShowTheDesiredVelocityAndKeepTheThrustFigure)
{
    HudState state;
    HudSnapshot s = FreeFlight(state);
    s.TvmMode = 1;
    s.ThrustSetting = 0.1f;
    s.RelativeVelocity = D3DXVECTOR3(3.0f, 0.0f, -4.0f);
    // Preset to a value no clamped setting gives, to prove the velocity modes leave it alone.
    state.DisplayedThrust = 12.5f;
    HudLineList tvm = Frame(s, state);
    EXPECT_STREQ(tvm.Lines[2].Text, "Velocity desired: 0.100 km/s (Current: 5.000 km/s)");
    EXPECT_TRUE(Placed(tvm.Lines[2], 2.0f, 40.0f, HUD_CYAN));
    EXPECT_EQ(state.DisplayedThrust, 12.5f);
    // The mode tag sits at 360, 20, and only the active mode's tag is shown.
    EXPECT_TRUE(Placed(Only(tvm, "TVM mode"), 360.0f, 20.0f, HUD_GREY));
    EXPECT_EQ(CountOf(tvm, "DOR mode"), 0);

    s.TvmMode = 0;
    s.DorMode = 1;
    HudLineList dor = Frame(s, state);
    EXPECT_STREQ(dor.Lines[2].Text, "Velocity desired: 0.100 km/s (Current: 5.000 km/s)");
    EXPECT_EQ(state.DisplayedThrust, 12.5f);
    EXPECT_TRUE(Placed(Only(dor, "DOR mode"), 360.0f, 20.0f, HUD_GREY));
    EXPECT_EQ(CountOf(dor, "TVM mode"), 0);

    // Modes off: the setting is limited to 0.06 either way and shown in m/s.
    s.DorMode = 0;
    // With both modes off, 0.1 is limited to 0.06 and shown as 60.000 m/s.
    HudLineList thrust = Frame(s, state);
    EXPECT_STREQ(thrust.Lines[2].Text, "Thrust: 60.000 m/s (Current velocity: 7.000 km/s)");
    EXPECT_EQ(state.DisplayedThrust, 60.0f);
    s.ThrustSetting = -0.1f;
    Frame(s, state);
    EXPECT_EQ(state.DisplayedThrust, -60.0f);
    // Just past the limit on either side still clamps to plus or minus 60.
    s.ThrustSetting = 0.061f;
    Frame(s, state);
    EXPECT_EQ(state.DisplayedThrust, 60.0f);
    s.ThrustSetting = -0.061f;
    Frame(s, state);
    EXPECT_EQ(state.DisplayedThrust, -60.0f);
}

TEST(HudFrame, TargetChoiceSelectsTheTargetLineColoursAndBearing)
{
    struct Case {
        int target;
        const char* targetLine;
        std::uint32_t o4, cty, tac;
    };
    // Object velocities: city (1, 2, 3), O-4 (4, 5, 6), tactical (7, 8, 9).
    const Case cases[] = {
        {-1, "Target I:1.000 J:2.000 K:3.000", HUD_LIGHT_GREEN, HUD_DARK_RED, HUD_DARK_GREEN},
        {-2, "Target I:4.000 J:5.000 K:6.000", HUD_LIGHT_RED, HUD_DARK_GREEN, HUD_DARK_GREEN},
        {-3, "Target I:7.000 J:8.000 K:9.000", HUD_LIGHT_GREEN, HUD_DARK_GREEN, HUD_DARK_RED},
    };
    for (const Case& c : cases) {
        HudState state;
        HudSnapshot s = FreeFlight(state);
        // b is 0, 3 and 6, giving velocities (1, 2, 3), (4, 5, 6) and (7, 8, 9).
        for (int i = 0; i < 3; ++i) {
            const float b = 3.0f * static_cast<float>(i);
            s.Objects[i].Velocity = D3DXVECTOR3(b + 1.0f, b + 2.0f, b + 3.0f);
            // Object i sits 10 km ahead and (i + 1) x 10 km to the right, level.
            s.Objects[i].Position = D3DXVECTOR3(-3000.0f - 10.0f * static_cast<float>(i + 1), 0.0f, -10.0f);
        }
        // -1 picks object 0 (city), -2 object 1 (O-4) and -3 object 2 (tactical). Per the table, a
        // targeted O-4 is light red and a targeted city or tactical row dark red. Untargeted, O-4
        // is light green and the others dark green.
        s.TargetIndex = static_cast<std::int16_t>(c.target);
        HudLineList list = Frame(s, state);
        EXPECT_STREQ(Only(list, "Target I:").Text, c.targetLine);
        EXPECT_EQ(Only(list, "O-4").Colour, c.o4);
        EXPECT_EQ(Only(list, "CTY").Colour, c.cty);
        EXPECT_EQ(Only(list, "TAC").Colour, c.tac);
        // atan(10 (k) / 10) for object k - 1 = -target - 1.
        const double expectedBearing[] = {45.0, 63.4, 71.6};
        char bearing[32];
        // -c.target - 1 maps targets -1, -2, -3 to indexes 0, 1, 2.
        std::snprintf(bearing, sizeof bearing, "Bearing: %.1f", expectedBearing[-c.target - 1]);
        EXPECT_STREQ(Only(list, "Bearing:").Text, bearing);
        // y is 0 for every object, and the sign of the zero still prints.
        EXPECT_STREQ(Only(list, "   Mark:").Text, "   Mark: -0.0");
        // No vessel is targeted, so there is no lag line.
        EXPECT_EQ(CountOf(list, "Network lag"), 0);
    }

    // A target number that is neither a vessel nor -1, -2: the tactical station.
    {
        HudState state;
        HudSnapshot s = FreeFlight(state);
        s.Objects[2].Velocity = D3DXVECTOR3(7.0f, 8.0f, 9.0f);
        s.Objects[2].Position = D3DXVECTOR3(-3010.0f, 0.0f, -10.0f);
        // 9 falls to object 2, like -3: its velocity, and 45 degrees from d = (10, 0, 10).
        s.TargetIndex = 9;
        HudLineList list = Frame(s, state);
        EXPECT_STREQ(Only(list, "Target I:").Text, "Target I:7.000 J:8.000 K:9.000");
        EXPECT_STREQ(Only(list, "Bearing:").Text, "Bearing: 45.0");
    }

    // A present vessel as target: network lag, light red in the list, bearing to it.
    HudState state;
    HudSnapshot s = FreeFlight(state);
    s.TargetIndex = 3;
    s.Vessels[3].PreviousPosition = D3DXVECTOR3(1.5f, 2.0f, -3.0f);
    // Lag is PreviousPosition minus TargetPosition: (1.5 - 1, 2 - 2.25, -3 - 1) = (0.5, -0.25,
    // -4).
    s.Vessels[3].TargetPosition = D3DXVECTOR3(1.0f, 2.25f, 1.0f);
    // Own position minus this is (0, 0, -5), which counts as behind and gives bearing 180.
    s.Vessels[3].Position = D3DXVECTOR3(-3000.0f, 0.0f, 5.0f);   // behind
    HudLineList list = Frame(s, state);
    HudLine lag = Only(list, "Network lag");
    EXPECT_STREQ(lag.Text, "Network lag: X0.500 Y-0.250 Z-4.000");
    // The lag line takes the Target line's place at y 160, and the Target line is dropped.
    EXPECT_TRUE(Placed(lag, 2.0f, 160.0f, HUD_GREY));
    EXPECT_EQ(CountOf(list, "Target I:"), 0);
    EXPECT_EQ(Only(list, "3  12.250 km").Colour, HUD_LIGHT_RED);
    EXPECT_EQ(Only(list, "O-4").Colour, HUD_LIGHT_GREEN);
    EXPECT_STREQ(Only(list, "Bearing:").Text, "Bearing: 180.0");

    // An absent target vessel is dark red.
    s.Vessels[3].Present = 0;
    // The row keeps its distance text; only its colour changes.
    EXPECT_EQ(Only(Frame(s, state), "3  12.250 km").Colour, HUD_DARK_RED);
}

TEST(HudFrame, BoardLinesFadeOverTwentyFiveAndAHalfSeconds)
{
    HudState state;
    HudSnapshot s = FreeFlight(state);
    // 255 gives alpha 0xFF and 100 gives 0x64 below; the second board line is drawn 20 pixels
    // above the first.
    state.BoardBrightness[0] = 255.0f;
    std::strcpy(s.BoardLines[1], "older");
    state.BoardBrightness[1] = 100.0f;

    HudLineList first = Frame(s, state);
    EXPECT_TRUE(Placed(Only(first, "Welcome"), 2.0f, 460.0f, 0xFF0000FFu));
    HudLine older = Only(first, "older");
    EXPECT_EQ(older.Y, 440.0f);
    EXPECT_EQ(older.Colour, 0x640000FFu);

    // 50 frames a second: the newest line is drawn 1275 frames, about 25.5 s.
    int drawn = 1;
    // Each frame removes 0.2, so 255 lasts 255 / 0.2 = 1275 frames. The first frame is counted
    // before the loop, and one frame of slack covers float rounding.
    for (int frame = 1; frame < 2000; ++frame) drawn += CountOf(Frame(s, state), "Welcome");
    EXPECT_GE(drawn, 1275);
    EXPECT_LE(drawn, 1276);
    // It ends at most one step below zero, so fading stops once the brightness is no longer
    // positive.
    EXPECT_LE(state.BoardBrightness[0], 0.0f);
    EXPECT_GT(state.BoardBrightness[0], -0.2f);
}

TEST(HudFrame, TakingTheBoardCopiesItAndFadesTheBoardItself)
{
    MessageBoard board;
    std::strcpy(board.Lines[0], "first");
    std::strcpy(board.Lines[5], "last");
    board.Brightness[0] = 255.0f;
    board.Brightness[5] = 0.1f;
    HudSnapshot s;
    HudState state;
    state.AttitudeRoll = 0.5f;
    state.AttitudePitch = -0.5f;
    // TakeBoard copies the lines and brightness into the snapshot and state as they stood, then
    // fades only the board's own entries by 10 x 0.02.
    TakeBoard(board, 0.02f, s, state);
    EXPECT_STREQ(s.BoardLines[0], "first");
    EXPECT_STREQ(s.BoardLines[5], "last");
    EXPECT_EQ(state.BoardBrightness[0], 255.0f);
    EXPECT_EQ(state.BoardBrightness[5], 0.1f);
    EXPECT_FLOAT_EQ(board.Brightness[0], 254.8f);
    // 0.1 - 0.2: here a positive entry may pass below zero.
    EXPECT_FLOAT_EQ(board.Brightness[5], -0.1f);
    // An entry at zero stays at zero.
    EXPECT_EQ(board.Brightness[1], 0.0f);
    // Nothing else of the state is touched.
    EXPECT_EQ(state.AttitudeRoll, 0.5f);
    EXPECT_EQ(state.AttitudePitch, -0.5f);
}

TEST(HudStep, FrameReadsTheSharedRecordsAndWritesItsStateBack)
{
    auto app = std::make_unique<CockpitApplication>();
    app->BackBufferDesc.Width = 640;
    app->BackBufferDesc.Height = 480;
    app->AppTime = 610.0f;
    app->ElapsedTime = 0.02f;
    std::strcpy(app->FrameStatsText, "stats");
    // These are shared records that persist after the test; Publish and the next test overwrite
    // the ones they read.
    OwnVesselIndex = 1;
    Vessels[1].Velocity = D3DXVECTOR3(0.0f, 3.0f, 4.0f);
    D3DXMatrixIdentity(&Vessels[1].WorldMatrix);
    D3DXMatrixIdentity(&UniverseObjects[HomeObjectIndex].WorldMatrix);
    TerrainSlopeVector = D3DXVECTOR3(1.0f, 1.0f, 0.0f);
    Vessels[4].Present = 1;
    Vessels[4].Distance = 2.5f;
    // Vessel 4 is present, so its row turns light red as the target.
    TargetIndex = 4;
    ThrustSetting = 0.1f;
    // 3000 + 610 - 10 = 3600 seconds: shown as 5:3600.000, after which the hour rolls over.
    UniverseHours = 5.0f;
    UniverseSecondsAtSetup = 3000.0f;
    LocalTimeAtSetup = 10.0f;
    std::strcpy(Board.Lines[0], "hello");
    Board.Brightness[0] = 255.0f;

    HudLineList lines;
    // Visibility 2.0 shows as T:2.000 and sun elevation 0.5 as (0.500).
    HudFrame(*app, 2.0f, 0.5f, lines);
    EXPECT_STREQ(lines.Lines[0].Text, "stats  Build 142 T:2.000");
    // 0.1 clamps to 0.06, shown as 60 m/s; |(0, 3, 4)| = 5 km/s.
    EXPECT_STREQ(lines.Lines[2].Text, "Thrust: 60.000 m/s (Current velocity: 5.000 km/s)");
    EXPECT_STREQ(lines.Lines[4].Text, "Time UTC: 5:3600.000  (0.500)");
    EXPECT_EQ(Only(lines, "4  2.500 km").Colour, HUD_LIGHT_RED);
    EXPECT_EQ(Only(lines, "1  Self").X, 519.0f);
    EXPECT_EQ(Only(lines, "hello").Colour, 0xFF0000FFu);
    EXPECT_EQ(DisplayedThrust, 60.0f);
    EXPECT_EQ(UniverseHours.load(), 6.0f);
    // 3000 - 3600: the hour taken off the seconds held at set-up.
    EXPECT_EQ(UniverseSecondsAtSetup.load(), -600.0f);
    EXPECT_EQ(LocalTimeAtSetup.load(), 10.0f);
    EXPECT_FLOAT_EQ(Board.Brightness[0], 254.8f);
    // The slope (1, 1, 0) under identity matrices gives pi / 4 radians.
    EXPECT_FLOAT_EQ(HudRoll, 0.78539819f);

    // Before the initial set-up nothing is shown or written.
    OwnVesselIndex = VESSEL_NONE;
    // A changed setting, so any update before set-up would show in DisplayedThrust.
    ThrustSetting = 0.01f;
    HudFrame(*app, 2.0f, 0.5f, lines);
    EXPECT_EQ(lines.Count, 0);
    EXPECT_EQ(DisplayedThrust, 60.0f);
    // The board is not faded either when nothing is shown.
    EXPECT_FLOAT_EQ(Board.Brightness[0], 254.8f);

    // Without a font the step still works the frame out, and draws nothing.
    delete app->HudFont;
    app->HudFont = nullptr;
    OwnVesselIndex = 1;
    EXPECT_EQ(DrawHud(*app, 2.0f, 0.5f), S_OK);
    // The frame was still worked out: 0.01 times 1000.
    EXPECT_EQ(DisplayedThrust, 10.0f);
}

// Puts a snapshot and a state into the shared records the frame step reads.
void Publish(const HudSnapshot& s, const HudState& state, CockpitApplication& app)
{
    // Copying through "%s" cuts the snapshot text to the record's buffer.
    std::snprintf(app.FrameStatsText, sizeof app.FrameStatsText, "%s", s.FrameStatsText);
    std::snprintf(app.DeviceText, sizeof app.DeviceText, "%s", s.DeviceText);
    app.AppTime = s.AppTime;
    app.ElapsedTime = s.ElapsedTime;
    // The frame step reads the forward axis from the landing light's direction.
    app.LandingLight.Direction = s.ForwardAxis;
    AltitudeMSL = s.AltitudeMSL;
    GroundRadius = s.GroundRadius;
    TerrainSlopeVector = s.TerrainSlopeVector;
    OwnVesselIndex = static_cast<std::uint8_t>(s.OwnVesselIndex);
    for (int k = 0; k < VESSEL_COUNT; ++k) {
        const HudVessel& v = s.Vessels[k];
        Vessels[k].Position = v.Position;
        Vessels[k].Velocity = v.Velocity;
        Vessels[k].TargetPosition = v.TargetPosition;
        Vessels[k].PreviousPosition = v.PreviousPosition;
        Vessels[k].WorldMatrix = v.WorldMatrix;
        Vessels[k].Distance = v.Distance;
        Vessels[k].Present = v.Present;
        Vessels[k].Landed = v.Landed;
    }
    for (int i = 0; i < UNIVERSE_OBJECT_COUNT; ++i) {
        UniverseObjects[i].Kind = s.Objects[i].Kind;
        UniverseObjects[i].ViewerDistance = s.Objects[i].ViewerDistance;
        UniverseObjects[i].Velocity = s.Objects[i].Velocity;
        UniverseObjects[i].Position = s.Objects[i].Position;
    }
    // Only the home object's world matrix is copied; the other objects' matrices stay as they
    // were.
    UniverseObjects[HomeObjectIndex].WorldMatrix = s.HomeWorldMatrix;
    TargetIndex = static_cast<std::int16_t>(s.TargetIndex);
    ThrustSetting = s.ThrustSetting;
    DorMode = s.DorMode;
    TvmMode = s.TvmMode;
    RelativeVelocity = s.RelativeVelocity;
    IndicatedAirspeed = s.IndicatedAirspeed;
    AngleOfAttack = s.AngleOfAttack;
    ThrustAugAuthority = s.ThrustAugAuthority;
    ApparentVelocity = s.ApparentVelocity;
    StickPitch = s.StickPitch;
    PitchTrim = s.PitchTrim;
    ImpactForce = s.ImpactForce;
    TouchdownLatched = s.TouchdownLatched;
    ViewMatrix = s.ViewMatrix;
    // Whole arrays are copied, so snapshot and board must use the same line count and length.
    std::memcpy(Board.Lines, s.BoardLines, sizeof Board.Lines);
    // Brightness comes from the state, not the snapshot, since HudState holds it on the direct
    // path.
    std::memcpy(Board.Brightness, state.BoardBrightness, sizeof Board.Brightness);
    DisplayedThrust = state.DisplayedThrust;
    UniverseHours = state.UniverseHours;
    UniverseSecondsAtSetup = state.UniverseSecondsAtSetup;
    LocalTimeAtSetup = state.LocalTimeAtSetup;
}

TEST(HudStep, FrameShowsTheSharedRecordsAsTheLinesShowTheSameValues)
{
    auto app = std::make_unique<CockpitApplication>();
    app->BackBufferDesc.Width = 640;
    app->BackBufferDesc.Height = 480;
    // The state is taken by value: HudLines advances this copy, HudFrame advances the shared
    // records from the same start, and the two must then agree.
    auto check = [&](const HudSnapshot& s, HudState state) {
        Publish(s, state, *app);
        HudLineList expected;
        HudLines(s, W, H, state, expected);
        HudLineList lines;
        HudFrame(*app, s.VisibilityFactor, s.SunElevation, lines);
        ASSERT_EQ(lines.Count, expected.Count) << ::testing::PrintToString(Texts(lines));
        for (int i = 0; i < expected.Count; ++i) {
            const HudLine& want = expected.Lines[i];
            EXPECT_STREQ(lines.Lines[i].Text, want.Text);
            EXPECT_TRUE(Placed(lines.Lines[i], want.X, want.Y, want.Colour));
        }
        EXPECT_EQ(DisplayedThrust, state.DisplayedThrust);
        EXPECT_EQ(UniverseHours.load(), state.UniverseHours);
        EXPECT_EQ(UniverseSecondsAtSetup.load(), state.UniverseSecondsAtSetup);
        EXPECT_EQ(LocalTimeAtSetup.load(), state.LocalTimeAtSetup);
        // Exact equality: both paths must compute the same attitude bit for bit.
        EXPECT_EQ(HudRoll, state.AttitudeRoll);
        EXPECT_EQ(HudPitch, state.AttitudePitch);
    };

    // DOR mode keeps the thrust figure; latched touchdown; a fast near station; the
    // hour rolls over with no seconds taken at set-up.
    HudState state;
    HudSnapshot s = FreeFlight(state);
    s.DorMode = 1;
    s.RelativeVelocity = D3DXVECTOR3(0.0f, 3.0f, 4.0f);
    s.TouchdownLatched = 1;
    s.ImpactForce = 25.0f;
    // 0.2 rad is 11.46 degrees, past the 9 degree band, so the IAS line turns yellow.
    s.AngleOfAttack = 0.2f;
    // 0.3 km/s relative at 2.5 km exceeds the port speed and brings up the warning.
    s.Objects[1].Velocity = D3DXVECTOR3(0.3f, -7.0f, 0.0f);
    s.AppTime = 3700.0f;
    state.DisplayedThrust = 12.5f;
    // 0 + 3700 - 90 = 3610 seconds rolls the hour over. With no seconds held at set-up, the local
    // time moves on an hour to 3690.
    state.UniverseSecondsAtSetup = 0.0f;
    state.LocalTimeAtSetup = 90.0f;
    check(s, state);
    EXPECT_EQ(LocalTimeAtSetup.load(), 3690.0f);
    EXPECT_EQ(DisplayedThrust, 12.5f);

    // Landed in TVM mode; a vessel as target, with its network lag.
    s = FreeFlight(state);
    s.Vessels[2].Landed = 1;
    s.TvmMode = 1;
    // TVM mode shows |(0, -0.5, 0)| = 0.500 km/s as current.
    s.RelativeVelocity = D3DXVECTOR3(0.0f, -0.5f, 0.0f);
    s.TargetIndex = 3;
    s.Vessels[3].PreviousPosition = D3DXVECTOR3(1.5f, 2.0f, -3.0f);
    // Lag (1.5 - 0.5, 2 - 2.5, -3 + 1) = (1, -0.5, -2).
    s.Vessels[3].TargetPosition = D3DXVECTOR3(0.5f, 2.5f, -1.0f);
    s.Vessels[3].Position = D3DXVECTOR3(-3000.0f, 4.0f, -3.0f);
    check(s, state);
}

TEST(HudFrame, BoardLinesAreDrawnAsTheyReadAndReadAtMostEightyBytes)
{
    HudState state;
    HudSnapshot s = FreeFlight(state);
    // Conversion specifiers must come out as literal text, so board text is never used as a
    // format.
    std::strcpy(s.BoardLines[0], "%s%n%x");
    // Filled to the full length with no terminator, so the drawn text has exactly
    // BOARD_LINE_LENGTH characters.
    std::memset(s.BoardLines[1], 'q', BOARD_LINE_LENGTH);   // no terminator
    std::memset(s.BoardLines[2], 'r', BOARD_LINE_LENGTH);
    state.BoardBrightness[1] = 50.0f;
    HudLineList list = Frame(s, state);
    EXPECT_STREQ(Only(list, "%s").Text, "%s%n%x");
    EXPECT_EQ(Only(list, "q").Text, std::string(BOARD_LINE_LENGTH, 'q'));

    // The same list again, a shorter text in the same place: none of the old one left.
    std::strcpy(s.BoardLines[1], "q2");
    // Rebuilding into the same list must overwrite the old text whole, not just its first bytes.
    HudLines(s, W, H, state, list);
    EXPECT_STREQ(Only(list, "q").Text, "q2");
}

TEST(HudFrame, LongStatisticsTextIsCutAt103Characters)
{
    HudState state;
    HudSnapshot s = FreeFlight(state);
    const std::string stats(200, 's');
    const std::string device(150, 'd');
    s.FrameStatsText = stats.c_str();
    s.DeviceText = device.c_str();
    HudLineList list = Frame(s, state);
    // Cut at 103 characters, so the statistics line loses everything after its first 103, the T:
    // figure included.
    EXPECT_EQ(std::string(list.Lines[0].Text), stats.substr(0, 103));
    EXPECT_EQ(std::string(list.Lines[1].Text), device.substr(0, 103));
    // Later lines are not shifted or affected by the cut.
    EXPECT_STREQ(list.Lines[2].Text, "Thrust: 25.000 m/s (Current velocity: 7.000 km/s)");
}

TEST(HudFrame, HourRollsOverAfterTheFrameThatReachesIt)
{
    // Seconds taken over at set-up: the roll-over takes an hour off them.
    HudState state;
    HudSnapshot s = FreeFlight(state);
    state.UniverseHours = 5.0f;
    state.UniverseSecondsAtSetup = 3000.0f;
    state.LocalTimeAtSetup = 10.0f;
    // 3000 + 609.9 - 10 = 3599.9, still short of the hour.
    s.AppTime = 609.9f;
    EXPECT_STREQ(Only(Frame(s, state), "Time UTC").Text, "Time UTC: 5:3599.900  (0.250)");
    EXPECT_EQ(state.UniverseHours, 5.0f);
    // 3600 exactly is still shown under the old hour, and the roll-over happens after this frame.
    s.AppTime = 610.0f;
    EXPECT_STREQ(Only(Frame(s, state), "Time UTC").Text, "Time UTC: 5:3600.000  (0.250)");
    EXPECT_EQ(state.UniverseHours, 6.0f);
    EXPECT_EQ(state.UniverseSecondsAtSetup, -600.0f);
    EXPECT_EQ(state.LocalTimeAtSetup, 10.0f);
    s.AppTime = 610.5f;
    // -600 + 610.5 - 10 = 0.5 seconds into hour 6.
    EXPECT_STREQ(Only(Frame(s, state), "Time UTC").Text, "Time UTC: 6:0.500  (0.250)");
    EXPECT_EQ(state.UniverseHours, 6.0f);

    // Any seconds at all taken over count, half a second too.
    state.UniverseSecondsAtSetup = 0.5f;
    state.LocalTimeAtSetup = 10.0f;
    // 0.5 + 3610 - 10 = 3600.5 rolls over, leaving 0.5 - 3600 = -3599.5 seconds held.
    s.AppTime = 3610.0f;
    Frame(s, state);
    EXPECT_EQ(state.UniverseHours, 7.0f);
    EXPECT_EQ(state.UniverseSecondsAtSetup, -3599.5f);
    EXPECT_EQ(state.LocalTimeAtSetup, 10.0f);

    // No seconds at set-up: the local time moves on an hour instead.
    state.UniverseHours = 7.0f;
    state.UniverseSecondsAtSetup = 0.0f;
    state.LocalTimeAtSetup = 10.0f;
    // 0 + 3611 - 10 = 3601. The hour rolls over and the local time becomes 10 + 3600 = 3610, since
    // no seconds were held.
    s.AppTime = 3611.0f;
    EXPECT_STREQ(Only(Frame(s, state), "Time UTC").Text, "Time UTC: 7:3601.000  (0.250)");
    EXPECT_EQ(state.UniverseHours, 8.0f);
    EXPECT_EQ(state.UniverseSecondsAtSetup, 0.0f);
    EXPECT_EQ(state.LocalTimeAtSetup, 3610.0f);
}

TEST(HudFrame, PortSpeedWarningForNearFastStations)
{
    struct Case {
        std::int16_t kind;
        float distance;
        D3DXVECTOR3 relative;
        int warnings;
    };
    // sqrt(0.156^2 + 0.208^2) = 0.26. A warning needs a station, a distance under 30 and a
    // relative speed over 0.25; each later row breaks exactly one of these.
    const Case cases[] = {
        {KIND_STATION, 29.0f, D3DXVECTOR3(0.156f, 0.0f, 0.208f), 1},   // 0.26 km/s
        {KIND_STATION, 30.0f, D3DXVECTOR3(0.156f, 0.0f, 0.208f), 0},
        {KIND_STATION, 29.0f, D3DXVECTOR3(0.0f, 0.0f, 0.25f), 0},
        {KIND_CITY, 29.0f, D3DXVECTOR3(0.156f, 0.0f, 0.208f), 0},
    };
    for (const Case& c : cases) {
        HudState state;
        HudSnapshot s = FreeFlight(state);
        s.Objects[4].Kind = c.kind;
        s.Objects[4].ViewerDistance = c.distance;
        // Relative to the own vessel's velocity, not absolute.
        s.Objects[4].Velocity = s.Vessels[2].Velocity + c.relative;
        EXPECT_EQ(CountOf(Frame(s, state), "EXCEEDING PORT SPEED"), c.warnings) << c.distance << " " << c.relative.z;
    }

    // One line per station, all in the middle of the screen.
    HudState state;
    HudSnapshot s = FreeFlight(state);
    for (int i : {5, 6}) {
        s.Objects[i].Kind = KIND_STATION;
        s.Objects[i].ViewerDistance = 1.0f;
        // 1 km/s across the own (0, -7, 0) velocity at 1 km: both stations warn.
        s.Objects[i].Velocity = D3DXVECTOR3(1.0f, 0.0f, 0.0f);
    }
    HudLineList list = Frame(s, state);
    EXPECT_EQ(CountOf(list, "EXCEEDING PORT SPEED"), 2);
    // The first warning takes index 17, right after the Apparent line and before THRUST AUG, in
    // the free-flight order.
    HudLine warning = list.Lines[17];
    EXPECT_STREQ(warning.Text, "EXCEEDING PORT SPEED");
    EXPECT_TRUE(Placed(warning, 218.5f, 234.0f, HUD_RED));
}

TEST(HudFrame, AirspeedAndAltitudeThresholds)
{
    struct Case {
        float ias, aoaDegrees;
        std::uint32_t colour;
    };
    // Below 0.05 the line is red whatever the angle. At 0.05 it is green up to 9 degrees either
    // way and yellow just past.
    const Case cases[] = {
        {0.04f, 0.0f, HUD_RED}, {0.05f, 9.0f, HUD_GREEN}, {0.05f, -9.1f, HUD_YELLOW}, {0.05f, 9.1f, HUD_YELLOW}};
    for (const Case& c : cases) {
        HudState state;
        HudSnapshot s = FreeFlight(state);
        s.IndicatedAirspeed = c.ias;
        // The table is in degrees; the snapshot takes radians.
        s.AngleOfAttack = c.aoaDegrees / 57.29577951308232f;
        EXPECT_EQ(Only(Frame(s, state), "IAS:").Colour, c.colour) << c.ias << " " << c.aoaDegrees;
    }

    HudState state;
    HudSnapshot s = FreeFlight(state);
    s.AltitudeMSL = 629.9f;
    // 0.5 km lower than FreeFlight's radius, which brings AGL up to equal MSL.
    s.GroundRadius = 2939.6f;
    EXPECT_STREQ(Only(Frame(s, state), "Altitude").Text, "Altitude MSL: 629.900 km (629.900 km AGL)");
    // From 630 km up, the AGL part is dropped; position and colour stay the same.
    s.AltitudeMSL = 630.0f;
    HudLine high = Only(Frame(s, state), "Altitude");
    EXPECT_STREQ(high.Text, "Altitude MSL: 630.000 km");
    EXPECT_TRUE(Placed(high, 2.0f, 60.0f, HUD_LIGHT_GREEN));
}

TEST(HudColours, OrbitFiguresTurnRedAtTheirLimits)
{
    // Eccentricity: dark green below 0.75, dark red from 0.75 up to 1, red from 1.
    EXPECT_EQ(EccentricityColour(0.7499f), HUD_DARK_GREEN);
    EXPECT_EQ(EccentricityColour(0.75f), HUD_DARK_RED);
    EXPECT_EQ(EccentricityColour(0.9999f), HUD_DARK_RED);
    EXPECT_EQ(EccentricityColour(1.0f), HUD_RED);
    // Periapsis: dark green from 63, dark red from 0 up to 63, red below 0.
    EXPECT_EQ(PeriapsisColour(63.0f), HUD_DARK_GREEN);
    EXPECT_EQ(PeriapsisColour(62.9f), HUD_DARK_RED);
    EXPECT_EQ(PeriapsisColour(0.0f), HUD_DARK_RED);
    EXPECT_EQ(PeriapsisColour(-0.1f), HUD_RED);
    // The float is truncated into the top byte: 127.9 gives 0x7F, and 0 gives an alpha of zero.
    EXPECT_EQ(HudAlphaColour(127.9f, 0x0000FF), 0x7F0000FFu);
    EXPECT_EQ(HudAlphaColour(0.0f, 0x00FF00), 0x0000FF00u);
}

TEST(HudPosition, LatitudeAndLongitudeInDegreesMinutesSeconds)
{
    // Above the pole that -z points to: north 90, and east 90 by the rule.
    HudState state;
    HudSnapshot s = FreeFlight(state);
    // On +z the point is at latitude N90, and the longitude there comes out E90.
    s.Vessels[2].Position = D3DXVECTOR3(0.0f, 0.0f, 3000.0f);
    EXPECT_STREQ(Only(Frame(s, state), "Latitude").Text, "Latitude: N90^0'0.000\"  Longitude: E90^0'0.000\"");

    // On the meridian of -x (longitude exactly 0): east, as is latitude 0 south.
    s.Vessels[2].Position = D3DXVECTOR3(0.0f, 3000.0f, 0.0f);
    // Latitude zero prints as S and longitude zero as E.
    EXPECT_STREQ(Only(Frame(s, state), "Latitude").Text, "Latitude: S0^0'0.000\"  Longitude: E0^0'0.000\"");

    // Negative z is south: 30 degrees below the equator, on the -y side (west 90).
    HudLatLong south = LatLong(D3DXVECTOR3(2598.0762f, 0.0f, -1500.0f));
    EXPECT_EQ(south.Lat.Letter, 'S');
    // Latitude is signed positive for south, as the 30 degrees north point in the heading test
    // gives -30; longitude is negative for west.
    EXPECT_NEAR(south.Latitude, 30.0f, 1e-3f);
    EXPECT_EQ(south.Lon.Letter, 'W');
    EXPECT_NEAR(south.Longitude, -90.0f, 1e-3f);

    // 12^35'15" north, 100^15'30" west. With n = -p / |p|: n.z = -sin(lat) and, by
    // longitude from -x with east along P x n, n = (-cos lat sin lon, -cos lat cos lon)
    // in x and y; west turns the sign of x.
    const double lat = 12.5875 * M_PI / 180.0, lon = (100.0 + 15.5 / 60.0) * M_PI / 180.0;
    const D3DXVECTOR3 n(static_cast<float>(-std::cos(lat) * std::sin(lon)),
                        static_cast<float>(-std::cos(lat) * std::cos(lon)), static_cast<float>(-std::sin(lat)));
    // Letter, degrees, minutes and seconds (to 0.05) of one coordinate.
    auto expectDms = [](const auto& c, char letter, float degrees, float minutes, float seconds) {
        EXPECT_EQ(c.Letter, letter);
        EXPECT_EQ(c.Degrees, degrees);
        EXPECT_EQ(c.Minutes, minutes);
        EXPECT_NEAR(c.Seconds, seconds, 0.05f);
    };
    // A point at radius 3000 along -n, so that n = -p / |p|.
    HudLatLong ll = LatLong(n * -3000.0f);
    expectDms(ll.Lat, 'N', 12.0f, 35.0f, 15.0f);
    expectDms(ll.Lon, 'W', 100.0f, 15.0f, 30.0f);

    // 20^30'20" south, 10^15'40" east: n = (cos lat sin lon, -cos lat cos lon, sin lat).
    const double lat2 = (20.0 + 30.0 / 60.0 + 20.0 / 3600.0) * M_PI / 180.0;
    const double lon2 = (10.0 + 15.0 / 60.0 + 40.0 / 3600.0) * M_PI / 180.0;
    const D3DXVECTOR3 n2(static_cast<float>(std::cos(lat2) * std::sin(lon2)),
                         static_cast<float>(-std::cos(lat2) * std::cos(lon2)), static_cast<float>(std::sin(lat2)));
    HudLatLong se = LatLong(n2 * -3000.0f);
    expectDms(se.Lat, 'S', 20.0f, 30.0f, 20.0f);
    expectDms(se.Lon, 'E', 10.0f, 15.0f, 40.0f);
}

TEST(HudPosition, HeadingInEachQuadrant)
{
    // At latitude 0, longitude E90; a forward axis of (0, y, z) moves the point ahead
    // by z / 3000 rad in latitude and y / 3000 rad in longitude, so the split of 90
    // degrees is |y| / (|y| + |z|).
    const D3DXVECTOR3 p(-3000.0f, 0.0f, 0.0f);
    HudLatLong ll = LatLong(p);
    struct Case {
        float y, z;
        float heading;
    };
    // Due north (-z) the longitudes are equal and the rule gives 360, not 0; due east
    // and west the latitudes are.
    const Case cases[] = {{1, 2, 150}, {-1, 2, 210}, {-1, -2, 330}, {1, -2, 30},
                          {0, -2, 360}, {1, 0, 90}, {-1, 0, 270}};
    for (const Case& c : cases)
        EXPECT_NEAR(Heading(p, D3DXVECTOR3(0.0f, c.y, c.z), ll.Latitude, ll.Longitude), c.heading, 0.05f)
            << c.y << " " << c.z;

    // At 30 degrees north on the same meridian a degree of longitude is only cos 30 of
    // a degree of latitude long: a step of north n and east e km moves e / cos 30 against
    // n in degrees, and the split is taken of those.
    const double c30 = std::cos(M_PI / 6), s30 = 0.5;
    const D3DXVECTOR3 up(static_cast<float>(c30), 0.0f, -0.5f);   // out from the centre
    const D3DXVECTOR3 north(static_cast<float>(-s30), 0.0f, static_cast<float>(-c30));
    const D3DXVECTOR3 east(0.0f, 1.0f, 0.0f);
    // A point at radius 3000 whose latitude comes out as -30, that is 30 degrees north.
    const D3DXVECTOR3 q = up * -3000.0f;
    HudLatLong there = LatLong(q);
    ASSERT_NEAR(there.Latitude, -30.0f, 1e-3f);
    ASSERT_NEAR(there.Longitude, 90.0f, 1e-3f);
    struct Step {
        float n, e;
        int quadrant;   // 0 north-east, 1 south-east, 2 south-west, 3 north-west
    };
    const Step steps[] = {{1, 1, 0}, {-2, 1, 1}, {-1, -3, 2}, {3, -1, 3}};
    for (const Step& t : steps) {
        // For n = 1, e = 1: 1 / 0.866 = 1.1547, and 1.1547 / 2.1547 x 90 is about 48.2 degrees
        // north-east.
        const double split = std::fabs(t.e) / c30 / (std::fabs(t.n) + std::fabs(t.e) / c30) * 90.0;
        const double expected[] = {split, 180.0 - split, 180.0 + split, 360.0 - split};
        EXPECT_NEAR(Heading(q, north * t.n + east * t.e, there.Latitude, there.Longitude), expected[t.quadrant], 0.1)
            << t.n << " " << t.e;
    }
}

TEST(HudAttitudeAngles, PitchAndRollOfTheSlopeInTheOwnAxes)
{
    // home x inverse(own): the home translation first, then the own rotation undone.
    D3DXMATRIX home, own;
    D3DXMatrixTranslation(&home, 0.0f, 2.0f, 0.0f);
    D3DXMatrixRotationZ(&own, static_cast<float>(M_PI / 2));
    // (1, 0, 0.5) + (0, 2, 0) = (1, 2, 0.5), turned -90 degrees about z: (2, -1, 0.5).
    HudAttitude a = Attitude(home, own, D3DXVECTOR3(1.0f, 0.0f, 0.5f));
    EXPECT_NEAR(a.Pitch, std::atan(0.5), 1e-5);
    EXPECT_NEAR(a.Roll, std::atan(-2.0), 1e-5);

    D3DXMATRIX identity = Identity();
    // A y of exactly this size still counts as zero, so both angles are 0.
    HudAttitude flat = Attitude(identity, identity, D3DXVECTOR3(1.0f, 1.1920929e-07f, 1.0f));
    EXPECT_EQ(flat.Pitch, 0.0f);
    EXPECT_EQ(flat.Roll, 0.0f);
    // A y just beyond the limit in size swings both angles to about 90 degrees, with signs
    // opposite to y's, as the next case shows with y reversed.
    HudAttitude slight = Attitude(identity, identity, D3DXVECTOR3(1.0f, -2.4e-07f, 1.0f));
    EXPECT_NEAR(slight.Pitch, M_PI / 2, 1e-3);
    EXPECT_NEAR(slight.Roll, -M_PI / 2, 1e-3);
    // The next float above the limit already counts.
    HudAttitude least = Attitude(identity, identity, D3DXVECTOR3(1.0f, std::nextafter(1.1920929e-07f, 1.0f), 1.0f));
    EXPECT_NEAR(least.Pitch, -M_PI / 2, 1e-3);
    EXPECT_NEAR(least.Roll, M_PI / 2, 1e-3);
}

TEST(HudOrbitElements, InclinedOrbitAgainstEnergyAndMomentumInDouble)
{
    // Worked in double from the energy and the angular momentum: a = -mu / (2 eps),
    // |e| = sqrt(1 + 2 eps h^2 / mu^2), rp = a (1 - |e|), cos nu = (h^2 / (mu r) - 1) / |e|.
    HudOrbit o = OrbitalElements(D3DXVECTOR3(1200.0f, -2500.0f, 1800.0f), D3DXVECTOR3(3.1f, 4.2f, -2.5f));
    EXPECT_NEAR(o.SemiMajorAxis, 3831.98009, 0.01);
    EXPECT_NEAR(o.Eccentricity, 0.599824645, 2e-6);
    EXPECT_NEAR(o.Period, 4776.00259, 0.02);
    EXPECT_NEAR(o.Periapsis, 1533.46399, 0.01);
    EXPECT_NEAR(o.Inclination * 57.29577951, 34.1612317, 1e-3);
    // r . v < 0: the far side, 360 - 115.47.
    EXPECT_NEAR(o.TrueAnomaly * 57.29577951, 244.530243, 1e-3);
}

TEST(HudFrame, OrbitAnglesAreShownInDegrees)
{
    // The inclined orbit above: nu 244.530 and i 34.1612 degrees.
    HudState state;
    HudSnapshot s = FreeFlight(state);
    s.Vessels[2].Position = D3DXVECTOR3(1200.0f, -2500.0f, 1800.0f);
    s.Vessels[2].Velocity = D3DXVECTOR3(3.1f, 4.2f, -2.5f);
    HudLineList list = Frame(s, state);
    // The true anomaly prints with one decimal; i prints with more, so it is read back and
    // compared within 1e-3.
    EXPECT_STREQ(Only(list, "vo:").Text, "vo: 244.5");
    double inclination = 0.0;
    ASSERT_EQ(std::sscanf(Only(list, "i:").Text, "i: %lf", &inclination), 1);
    EXPECT_NEAR(inclination, 34.1612317, 1e-3);
}

TEST(HudOrbitElements, CosinesCarriedPastOneByRoundingAreClamped)
{
    // Velocity across the radius: e lies along r, and in float (e . r) / (|r| |e|)
    // comes out as 1.00000012 for the first and -1.00000012 for the second.
    HudOrbit out = OrbitalElements(D3DXVECTOR3(-621.0f, -2446.0f, -1583.0f), D3DXVECTOR3(-6.78475189f, 1.72253919f, 0.0f));
    // The cosine is clamped to 1 before the arc cosine, giving 0 rather than NaN.
    EXPECT_EQ(out.TrueAnomaly, 0.0f);
    HudOrbit in = OrbitalElements(D3DXVECTOR3(-416.0f, 352.0f, -257.0f), D3DXVECTOR3(4.52159595f, 5.34370422f, 0.0f));
    // Clamped to -1, giving pi.
    EXPECT_NEAR(in.TrueAnomaly, M_PI, 1e-6);

    // The values the arithmetic cannot give stay as the C library spells them.
    HudOrbit parabola = OrbitalElements(D3DXVECTOR3(-3000.0f, 0.0f, 0.0f),
                                        D3DXVECTOR3(0.0f, -std::sqrt(2.0f * HUD_MU / 3000.0f), 0.0f));
    EXPECT_NEAR(parabola.Eccentricity, 1.0f, 1e-6f);
    HudOrbit hyperbola = OrbitalElements(D3DXVECTOR3(-3000.0f, 0.0f, 0.0f), D3DXVECTOR3(0.0f, -10.0f, 0.0f));
    EXPECT_LT(hyperbola.SemiMajorAxis, 0.0f);
    // With a negative semi-major axis the period is NaN, as the library math gives it.
    EXPECT_TRUE(std::isnan(hyperbola.Period));
}

TEST(HudTargeting, BearingAndMarkAheadBehindAndTurned)
{
    D3DXMATRIX identity = Identity();
    const D3DXVECTOR3 own(10.0f, 20.0f, 30.0f);
    // d = own - target = (0, 0, 5) is straight ahead: bearing 0.
    HudBearing ahead = BearingMark(own, own - D3DXVECTOR3(0.0f, 0.0f, 5.0f), identity);
    EXPECT_EQ(ahead.Bearing, 0.0f);
    HudBearing behind = BearingMark(own, own - D3DXVECTOR3(0.0f, 0.0f, -5.0f), identity);
    EXPECT_EQ(behind.Bearing, 180.0f);
    // atan(0.1 / 5) = 1.14576 degrees off straight behind: the left side counts from -180, the
    // right from 180.
    HudBearing behindLeft = BearingMark(own, own - D3DXVECTOR3(-0.1f, 0.0f, -5.0f), identity);
    EXPECT_NEAR(behindLeft.Bearing, -180.0 + 1.14576, 1e-3);
    HudBearing behindRight = BearingMark(own, own - D3DXVECTOR3(0.1f, 0.0f, -5.0f), identity);
    EXPECT_NEAR(behindRight.Bearing, 180.0 - 1.14576, 1e-3);
    // Behind and less than a degree to the left is still on the left.
    HudBearing behindNearlyStraight = BearingMark(own, own - D3DXVECTOR3(-0.05f, 0.0f, -5.0f), identity);
    EXPECT_NEAR(behindNearlyStraight.Bearing, -180.0 + 0.572939, 1e-3);
    HudBearing side = BearingMark(own, own - D3DXVECTOR3(5.0f, 0.0f, 0.0f), identity);
    EXPECT_NEAR(side.Bearing, 90.0, 1e-4);   // d.z = 0 is not behind
    // d = (0, 5, 10): mark -atan(5 / 10) = -26.565, bearing 0.
    HudBearing up = BearingMark(own, own - D3DXVECTOR3(0.0f, 5.0f, 10.0f), identity);
    EXPECT_NEAR(up.Mark, -26.5651, 1e-3);
    EXPECT_NEAR(up.Bearing, 0.0, 1e-6);

    // Turned a quarter about y: d = (x, y, z) becomes (z, y, -x).
    D3DXMATRIX turn;
    D3DXMatrixRotationY(&turn, static_cast<float>(M_PI / 2));
    // d = (-5, 5, 5) turns into (5, 5, 5): bearing 45 and mark -45.
    HudBearing turned = BearingMark(own, own - D3DXVECTOR3(-5.0f, 5.0f, 5.0f), turn);
    EXPECT_NEAR(turned.Bearing, 45.0, 1e-3);
    EXPECT_NEAR(turned.Mark, -45.0, 1e-3);
}

} // namespace
