// Panorel.cfg and the start-up sequence with fakes for the framework's start,
// the controller and the link.
#include "../view/view_test_support.h"
#include "app_fixture.h"
#include "platform/ui/window.h"
#include "view/cockpit_app.h"
#include "view/entry.h"
#include "view/log_file.h"
#include "view/state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::u16string Address()
{
    return std::u16string(HostAddress);
}

// Each test starts from reset view state, a cleared address, both angles at zero and a fresh log
// capture. path_ names Panorel.cfg in a scratch folder, and Read overwrites that file.
class Configuration : public ::testing::Test {
protected:
    void SetUp() override
    {
        viewtest::ResetViewState();
        std::memset(HostAddress, 0, sizeof HostAddress);
        // Zeroing both angles lets a test tell a value set by the reader from one left over from
        // earlier.
        FieldOfView = ViewOffset = 0.0f;
        viewtest::CaptureLog();
        path_ = viewtest::ScratchFolder() + "/Panorel.cfg";
    }
    // Writes the text as raw bytes with no line end added, then returns what ReadConfiguration
    // returns. The tests treat that value as the configuration version.
    int Read(const std::string& text)
    {
        viewtest::WriteBytes(path_, std::vector<std::uint8_t>(text.begin(), text.end()));
        return ReadConfiguration(path_.c_str());
    }
    std::string path_;
};

TEST_F(Configuration, MissingFileGivesTheDefaultsAndOneLine)
{
    // A missing file returns 142, the same version a complete file declares here.
    EXPECT_EQ(ReadConfiguration(path_.c_str()), 142);
    EXPECT_EQ(viewtest::LogText(), "Could not open \"Panorel.cfg\" file, using defaults...\r\n");
    // 0.34906587 is 20 * 0.017453292, the same default the field-of-view tests use when a value is
    // replaced.
    EXPECT_EQ(FieldOfView, 0.34906587f);
    EXPECT_EQ(ViewOffset, 0.0f);
    EXPECT_EQ(Address(), u"127.0.0.1");
    EXPECT_EQ(PropulsionEnabled, 0);
    EXPECT_EQ(JoystickEnabled, 0);
}

TEST_F(Configuration, CompleteFileWithCrLfLogsEveryValue)
{
    // The fields are separated by whitespace: offset and field of view in degrees, then address,
    // propulsion, joystick and version. CR LF counts as whitespace.
    EXPECT_EQ(Read("10 30\r\nhost-7.example 1\r\n1 142\r\n"), 142);
    // Angles are logged in radians with six decimals. 10 * 0.017453292 prints 0.174533 and 30
    // prints 0.523599.
    EXPECT_EQ(viewtest::LogText(),
              "Reading \"Panorel.cfg\" file...\r\n"
              "Offset: 0.174533\r\n"
              "FOV: 0.523599\r\n"
              "IP address: (host-7.example)\r\n"
              "Propulsion: 1\r\n"
              "Joystick: 1\r\n"
              "Configuration version: 142\r\n");
    // EXPECT_EQ compares exact float bits, so the expected value is the double product narrowed to
    // float, as the reader stores it.
    EXPECT_EQ(ViewOffset, static_cast<float>(10.0 * 0.017453292));
    EXPECT_EQ(FieldOfView, static_cast<float>(30.0 * 0.017453292));
    EXPECT_EQ(Address(), u"host-7.example");
}

TEST_F(Configuration, NameMatchesInAnyLetterCase)
{
    // Drops the 11 characters of "Panorel.cfg" from path_ and writes "PANOREL.CFG" in the same
    // folder. The read through the mixed-case path must still find it.
    const std::string upper = path_.substr(0, path_.size() - 11) + "PANOREL.CFG";
    // The bytes read as offset 0, field of view 10, address h, propulsion 1, joystick 0 and
    // version 9.
    viewtest::WriteBytes(upper, {'0', ' ', '1', '0', ' ', 'h', ' ', '1', ' ', '0', ' ', '9'});
    EXPECT_EQ(ReadConfiguration(path_.c_str()), 9);
    EXPECT_EQ(PropulsionEnabled, 1);
}

TEST_F(Configuration, FileEndingAfterTheAddressLeavesTheRestAtProgramStart)
{
    // The text ends after the address, so version, propulsion and joystick keep their starting
    // values and the result is 0.
    EXPECT_EQ(Read("-5 20 10.0.0.7"), 0);
    EXPECT_EQ(ViewOffset, static_cast<float>(-5.0 * 0.017453292));
    EXPECT_EQ(FieldOfView, static_cast<float>(20.0 * 0.017453292));
    EXPECT_EQ(Address(), u"10.0.0.7");
    EXPECT_EQ(PropulsionEnabled, 0);
    EXPECT_EQ(JoystickEnabled, 0);
    const std::string log = viewtest::LogText();
    // Values that were never read still get their log lines, showing what the globals hold.
    EXPECT_NE(log.find("Propulsion: 0\r\nJoystick: 0\r\nConfiguration version: 0\r\n"), std::string::npos);
}

// Integers scan with C prefixes: 0x means hex, a leading 0 means octal, and a sign is accepted.
// Only 1 enables propulsion; 2 and -1 both leave it at 0.
TEST_F(Configuration, IntegersScanInCNotation)
{
    struct Case {
        const char* text;
        int propulsion, version;
    };
    // "08" scans as 0 and leaves the 8 for the next value.
    for (const Case& c : {Case{"0 20 h 0x1 0 141", 1, 141}, Case{"0 20 h 01 0 0x8E", 1, 142},
                          Case{"0 20 h 2 0 142", 0, 142}, Case{"0 20 h -1 0 142", 0, 142},
                          Case{"0 20 h 08 1 142", 0, 1}}) {
        SCOPED_TRACE(c.text);
        // Propulsion starts at 0 and joystick at 1, so every case shows the read wrote joystick.
        // It reads 0 each time, even when the 8 lands in it.
        PropulsionEnabled = 0;
        JoystickEnabled = 1;
        // In the last case "08" gives 0 and the leftover 8 fills the joystick field. The following
        // 1 becomes the version, so the result is 1.
        EXPECT_EQ(Read(c.text), c.version);
        EXPECT_EQ(PropulsionEnabled, c.propulsion);
        EXPECT_EQ(JoystickEnabled, 0);
    }
}

TEST_F(Configuration, LongAddressIsCutAndTheValuesAfterItStillScan)
{
    // 200 'a' characters plus the trailing "b" make one 201-character word.
    const std::string address(200, 'a');
    EXPECT_EQ(Read("0 20 " + address + "b 1 0 142"), 142);
    // Only the first 127 units are kept and unit 127 holds the terminator. The rest of the word is
    // consumed, so propulsion still reads the 1 after it.
    EXPECT_EQ(Address(), std::u16string(127, u'a'));
    EXPECT_EQ(HostAddress[127], u'\0');
    EXPECT_EQ(PropulsionEnabled, 1);
    EXPECT_NE(viewtest::LogText().find("IP address: (" + std::string(127, 'a') + ")\r\n"), std::string::npos);
}

TEST_F(Configuration, AddressBeyondAsciiKeepsItsLogLine)
{
    // Each byte above 0x7F becomes its own 16-bit unit rather than being decoded as UTF-8. The log
    // line writes the original bytes back out.
    EXPECT_EQ(Read("0 20 h\xC3\xB4st 1 0 142"), 142);
    EXPECT_EQ(Address(), std::u16string(u"h\u00C3\u00B4st"));
    EXPECT_NE(viewtest::LogText().find("IP address: (h\xC3\xB4st)\r\nPropulsion: 1\r\n"), std::string::npos)
        << viewtest::LogText();
}

TEST_F(Configuration, FolderInPlaceOfTheFileGivesTheDefaults)
{
    // A folder at the file's path is treated like a missing file and gives the same defaults and
    // line.
    std::filesystem::create_directory(path_);
    // The planted 'x' shows the defaults overwrite the address rather than keep what is there.
    HostAddress[0] = u'x';
    EXPECT_EQ(ReadConfiguration(path_.c_str()), 142);
    EXPECT_EQ(viewtest::LogText(), "Could not open \"Panorel.cfg\" file, using defaults...\r\n");
    EXPECT_EQ(FieldOfView, 0.34906587f);
    EXPECT_EQ(Address(), u"127.0.0.1");
}

TEST_F(Configuration, UnusableOffsetIsZeroWithItsLine)
{
    // nan and both infinities are rejected for the offset, in either letter case.
    for (const char* text : {"nan 20 h 0 0 142", "-inf 20 h 0 0 142", "INF 20 h 0 0 142"}) {
        SCOPED_TRACE(text);
        viewtest::CaptureLog();
        // Setting the offset to 1 first means the 0 afterwards must come from the reader.
        ViewOffset = 1.0f;
        EXPECT_EQ(Read(text), 142);
        EXPECT_EQ(ViewOffset, 0.0f);
        EXPECT_EQ(FieldOfView, static_cast<float>(20.0 * 0.017453292));
        // The rejection line comes before the "Offset:" line. The field of view after it still
        // reads as 20 degrees, so a bad offset does not shift the later fields.
        const std::string expected =
            "Reading \"Panorel.cfg\" file...\r\nOffset not usable, using 0...\r\nOffset: 0.000000\r\nFOV: 0.349066\r\n";
        EXPECT_EQ(viewtest::LogText().substr(0, expected.size()), expected);
    }
}

// ---- the field of view in the projection, on a device

class FieldOfViewFromFile : public viewapp::AppTest {};

// For each case the file is rewritten and read without a path argument, then an 800x600 device is
// built so the projection is computed from the value read.
TEST_F(FieldOfViewFromFile, UnusableValuesGiveTheDefaultWithALineAndAFiniteProjection)
{
    const float defaultFov = 0.34906587f;
    struct Case {
        const char* text;
        float fov;
        bool replaced;
    };
    // Rejected: zero, negatives, 180 and above, NaN, infinity and values too small for a finite
    // projection. Accepted: 179.5, 0.01 and the hex float 0x1p4, which is 16 degrees.
    for (const Case& c : {Case{"0 0 h 0 0 142", defaultFov, true}, Case{"0 -1 h 0 0 142", defaultFov, true},
                          Case{"0 180 h 0 0 142", defaultFov, true}, Case{"0 181 h 0 0 142", defaultFov, true},
                          Case{"0 nan h 0 0 142", defaultFov, true}, Case{"0 inf h 0 0 142", defaultFov, true},
                          Case{"0 -nan(1) h 0 0 142", defaultFov, true},
                          Case{"0 1e-38 h 0 0 142", defaultFov, true},  // 1 / tan(fov / 2) is infinite
                          Case{"0", defaultFov, true},                  // ends before the field of view
                          Case{"0 0x1p4 h 0 0 142", static_cast<float>(16.0 * 0.017453292), false},
                          Case{"0 179.5 h 0 0 142", static_cast<float>(179.5 * 0.017453292), false},
                          Case{"0 0.01 h 0 0 142", static_cast<float>(0.01 * 0.017453292), false}}) {
        SCOPED_TRACE(c.text);
        viewtest::CaptureLog();
        // Starting from 0, as at program start, proves every case writes the field of view.
        FieldOfView = 0.0f;
        viewtest::WriteBytes(folder_ + "/Panorel.cfg", std::vector<std::uint8_t>(c.text, c.text + std::strlen(c.text)));
        ReadConfiguration();
        EXPECT_EQ(FieldOfView, c.fov);
        const std::string log = viewtest::LogText();
        // The replacement line appears only for rejected values. No case may echo "nan" or "inf"
        // into the log.
        const std::size_t line = log.find("FOV not usable, using 20 degrees...\r\nFOV: 0.349066\r\n");
        EXPECT_EQ(line != std::string::npos, c.replaced) << log;
        EXPECT_EQ(log.find("nan"), std::string::npos) << log;
        EXPECT_EQ(log.find("inf"), std::string::npos) << log;

        // PrepareDeviceObjects builds ProjectionMatrix from FieldOfView, so a value that slipped
        // through would show up as non-finite entries.
        MakeDevice(800, 600);
        ASSERT_EQ(app_->PrepareDeviceObjects(), S_OK);
        for (float v : ProjectionMatrix.m[0]) EXPECT_TRUE(std::isfinite(v));
        for (float v : ProjectionMatrix.m[1]) EXPECT_TRUE(std::isfinite(v));
        for (float v : ProjectionMatrix.m[2]) EXPECT_TRUE(std::isfinite(v));
        for (float v : ProjectionMatrix.m[3]) EXPECT_TRUE(std::isfinite(v));
        // _22 is 1 / tan(fov / 2). With the 20-degree default that is 1 / tan(0.174533), about
        // 5.671.
        EXPECT_FLOAT_EQ(ProjectionMatrix._22, 1.0f / std::tan(c.fov * 0.5f));
        // Each case builds a fresh device, so this one is released before the next.
        ReleaseDevice();
    }
}

// ---- the start-up with fakes

std::vector<std::string> g_calls;
// Message boxes, in the form built by RecordBox.
std::vector<std::string> g_boxes;
// Bytes of the last packet passed to sendPacket.
std::vector<std::uint8_t> g_sent;
// Name of the one step that should fail; when empty, every step succeeds.
std::string g_failing;
// Result of the faked wait for the initial state; false stands for a refusal.
bool g_initialState = true;

// Records the step, then returns E_FAIL only when its name matches g_failing. This lets a test
// fail exactly one step.
HRESULT Step(const char* name)
{
    g_calls.push_back(name);
    return g_failing == name ? E_FAIL : S_OK;
}

// Replaces every entry service with a lambda that records its call through Step. Services that
// return void drop Step's result.
EntryServices Fakes()
{
    EntryServices s{};
    s.startUp = [](CockpitApplication&, HINSTANCE) { return Step("startUp"); };
    s.initGameController = [](HWND) { return Step("initGameController"); };
    s.releaseGameController = [] { Step("releaseGameController"); };
    s.initDirectPlay = [] { return Step("initDirectPlay"); };
    s.createDeviceAddress = [] { return Step("createDeviceAddress"); };
    s.enumHosts = [] { return Step("enumHosts"); };
    s.connectToSession = [] { return Step("connectToSession"); };
    // Keeps a copy of the packet and checks it is sent with guaranteed set to 1 and a zero
    // timeout.
    s.sendPacket = [](const void* buffer, DWORD size, std::uint8_t guaranteed, DWORD timeout) {
        Step("sendPacket");
        const auto* p = static_cast<const std::uint8_t*>(buffer);
        g_sent.assign(p, p + size);
        EXPECT_EQ(guaranteed, 1);
        EXPECT_EQ(timeout, 0u);
    };
    s.waitForInitialState = [] {
        Step("wait");
        return g_initialState;
    };
    // Casts Step's HRESULT to int; S_OK gives 0.
    s.runMessageLoop = [](CockpitApplication&) { return static_cast<int>(Step("runMessageLoop")); };
    s.closeLink = [] { Step("closeLink"); };
    return s;
}

// Formats a box as "caption: text" and tags it "(error)" only for exactly MB_ICONERROR. Any other
// type is tagged "(information)".
void RecordBox(const char* text, const char* caption, UINT type)
{
    g_boxes.push_back(std::string(caption) + ": " + text + (type == MB_ICONERROR ? " (error)" : " (information)"));
}

// Shown when the file's version matches. A mismatched version shows the Caution box in its place
// instead.
const std::string INITIALIZING = "Initializing...: The program will normally take a moment to load. (information)";

// Installs the fakes and the box recorder, then changes into a scratch folder so WinMain reads
// Panorel.cfg from there. TearDown restores the real services and the old folder so later tests do
// not inherit them.
class StartUp : public ::testing::Test {
protected:
    void SetUp() override
    {
        viewtest::ResetViewState();
        g_calls.clear();
        g_boxes.clear();
        g_sent.clear();
        g_failing.clear();
        g_initialState = true;
        SetEntryServices(Fakes());
        SetMessageBoxRecorder(RecordBox);
        char cwd[4096];
        // getcwd returns null if the path does not fit in 4096 bytes, which stops the test here.
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        previous_ = cwd;
        folder_ = viewtest::ScratchFolder();
        ASSERT_EQ(chdir(folder_.c_str()), 0);
    }
    void TearDown() override
    {
        SetEntryServices(DefaultEntryServices());
        SetMessageBoxRecorder(nullptr);
        EXPECT_EQ(chdir(previous_.c_str()), 0);
    }
    void Configure(const std::string& text)
    {
        viewtest::WriteBytes(folder_ + "/Panorel.cfg", std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    std::string previous_, folder_;
};

using Calls = std::vector<std::string>;

TEST_F(StartUp, ConnectedRunRegistersWaitsAndLoops)
{
    // Version 142 matches and the joystick flag is 0, so neither initGameController nor
    // releaseGameController is called.
    Configure("0 20 127.0.0.1 1 0 142");
    EXPECT_EQ(WinMain(nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(g_calls, (Calls{"startUp", "initDirectPlay", "createDeviceAddress", "enumHosts", "connectToSession",
                              "sendPacket", "wait", "runMessageLoop", "closeLink"}));
    EXPECT_EQ(g_boxes, (Calls{INITIALIZING}));
    // Type 7, no vessel, X 1, Y 142, Z 1, W the propulsion flag.
    const std::vector<std::uint8_t> expected = {7, 0, 0, 0, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x0E, 0x43,
                                                0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x80, 0x3F};
    EXPECT_EQ(g_sent, expected);
}

TEST_F(StartUp, FileEndingBeforeTheFieldOfViewStillCautionsAndUsesTheDefault)
{
    // A lone "5" sets only the offset. The version stays at 0, which brings the Caution box, and
    // the missing field of view takes the default.
    Configure("5");
    FieldOfView = 0.0f;  // as at program start
    EXPECT_EQ(WinMain(nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(g_boxes, (Calls{"Caution!: The configuration file version does not match the application build... "
                              "(information)"}));
    EXPECT_EQ(FieldOfView, 0.34906587f);
    EXPECT_EQ(ViewOffset, static_cast<float>(5.0 * 0.017453292));
}

TEST_F(StartUp, EachFailingLinkStepShowsItsBoxThenClosesTheLink)
{
    struct Case {
        const char* step;
        const char* box;
    };
    // Version 141 mismatches, so every case shows the Caution box first and then the failure box.
    Configure("0 20 127.0.0.1 0 0 141");
    for (const Case& c :
         {Case{"initDirectPlay", "Fatal Error!: Failed on InitDirectPlay, please report this error. (error)"},
          Case{"createDeviceAddress", "Fatal Error!: Failed on CreateDeviceAddress, please report this error. (error)"},
          Case{"enumHosts", "Fatal Error!: Failed on EnumDirectPlayHosts, please report this error. (error)"},
          Case{"connectToSession",
               "Check Connection: Failed on ConnectToSession.\n\nPlease verify your Console Client program is running "
               "and is currently\nconnected to the Meridax Industries server and try again. (error)"}}) {
        SCOPED_TRACE(c.step);
        g_calls.clear();
        g_boxes.clear();
        g_failing = c.step;
        // WinMain returns 0 even when a link step fails.
        EXPECT_EQ(WinMain(nullptr, nullptr, nullptr, 0), 0);
        // The failing step is the last service before closeLink, so nothing after it in the chain
        // ran.
        EXPECT_EQ(g_calls.end()[-2], c.step);
        EXPECT_EQ(g_calls.back(), "closeLink");
        EXPECT_EQ(g_boxes, (Calls{"Caution!: The configuration file version does not match the application build... "
                                  "(information)",
                                  c.box}));
    }
}

TEST_F(StartUp, FailedStartEndsAtOnceAndAMissingControllerBeforeAnyBox)
{
    // No file exists in this folder yet. A failed startUp stops WinMain before any other service
    // is called.
    g_failing = "startUp";
    EXPECT_EQ(WinMain(nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(g_calls, (Calls{"startUp"}));

    // Joystick 1 makes the controller the second step. Its failure ends the run before the link or
    // any box.
    Configure("0 20 127.0.0.1 0 1 142");
    g_calls.clear();
    g_failing = "initGameController";
    EXPECT_EQ(WinMain(nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(g_calls, (Calls{"startUp", "initGameController"}));
    // g_boxes was not cleared between the two runs, so an empty list shows neither run showed a
    // box.
    EXPECT_TRUE(g_boxes.empty());
}

TEST_F(StartUp, ARefusalDuringTheWaitRunsNoFrameAndReleasesTheController)
{
    Configure("0 20 127.0.0.1 1 1 142");
    // The wait returns false, standing for a refusal after the packet went out.
    g_initialState = false;
    EXPECT_EQ(WinMain(nullptr, nullptr, nullptr, 0), 0);
    // runMessageLoop is skipped. The link is closed before the controller is released.
    EXPECT_EQ(g_calls, (Calls{"startUp", "initGameController", "initDirectPlay", "createDeviceAddress", "enumHosts",
                              "connectToSession", "sendPacket", "wait", "closeLink", "releaseGameController"}));
}

}  // namespace

namespace {

// The real framework start on headless windows and graphics, in a folder with the
// model files; the link is faked and refuses.
class RefusedStart : public viewapp::AppTest {};

TEST_F(RefusedStart, ShutsTheFrameworkDownWithoutAFrame)
{
    // An empty universe image lets the real StartUp load its scene from this folder.
    viewtest::WriteBytes(folder_ + "/universe.dat", viewtest::UniverseImage({}));
    // The bytes read as offset 0, field of view 20, address h, propulsion 1, joystick 0 and
    // version 142.
    viewtest::WriteBytes(folder_ + "/Panorel.cfg", {'0', ' ', '2', '0', ' ', 'h', ' ', '1', ' ', '0', ' ', '1', '4', '2'});
    SetHeadlessGraphics(true);
    SetHeadlessWindows(true);
    g_calls.clear();
    g_boxes.clear();
    g_failing.clear();
    g_initialState = false;
    EntryServices services = Fakes();
    // Only startUp is real here; it records its step and then calls the application's own StartUp.
    services.startUp = [](CockpitApplication& app, HINSTANCE instance) {
        Step("startUp");
        return app.StartUp(instance);
    };
    SetEntryServices(services);
    SetMessageBoxRecorder(RecordBox);

    EXPECT_EQ(WinMain(nullptr, nullptr, nullptr, 0), 0);
    // Restores the real services straight after the run, before any expectation can stop the test.
    SetEntryServices(DefaultEntryServices());
    SetMessageBoxRecorder(nullptr);

    EXPECT_EQ(g_calls, (Calls{"startUp", "initDirectPlay", "createDeviceAddress", "enumHosts", "connectToSession",
                              "sendPacket", "wait", "closeLink"}));
    // No runMessageLoop entry and only the initializing box: the refusal ended the run after the
    // wait.
    EXPECT_EQ(g_boxes, (Calls{INITIALIZING}));
    // The scene was loaded, no frame ran, and the scene's shut-down closed the log.
    EXPECT_NE(viewtest::LogText().find("InitDeviceObjects() exiting sucessfully!\r\n"), std::string::npos);
    EXPECT_EQ(FirstFrameDone, 0);
    EXPECT_EQ(LogDescriptor.load(), -1);
    // The main window handle no longer refers to a live window after shut-down.
    EXPECT_FALSE(IsWindow(MainWindow.load()));
}

}  // namespace
