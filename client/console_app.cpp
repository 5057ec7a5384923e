/*
 * Runs the console client program. Start-up reads the registry value, the planet rotation and the
 * ship systems, then connects to a session with the server. It then waits for the server's
 * confirmation and hosts the local session for view programs. The console loop wakes every 100 ms
 * and handles one key press. It runs the once-a-second systems update and own-vessel report,
 * advances the universe clock and planet, and steps the motion of every vessel. UniverseClock,
 * PlanetRotation, Ships and PeerSlots are also used by the session handler's thread, so each
 * access takes that record's ScopedSection. Shut-down tells the views, takes the local session
 * offline and ends the process.
 */
#include "client/console_app.h"

#include "client/client_state.h"
#include "client/server_link.h"
#include "client/session_host.h"
#include "client/ship_systems.h"
#include "client/vessel_motion.h"
#include "client/wire.h"
#include "common/frame_clock.h"
#include "common/registry_values.h"
#include "platform/console/console.h"
#include "platform/sys/crt.h"
#include "platform/sys/timing.h"

#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr float kTwoPi = std::bit_cast<float>(0x40C90FDBu);
constexpr int CHAT_LINE_MAX = 80;
// The view program's limit for a spin rate (rad/s): beyond it the clock angle over
// 2^24 hours overflows.
constexpr float kMaxUsableRate = 1e28f;

// Gives %X the result's bits as an unsigned value, which that format needs, so a failure code
// prints as its eight hex digits.
unsigned Hex(HRESULT hr) { return static_cast<unsigned>(hr); }

// Actions of the key table below; the loop maps each to one call, and KEY_NOTHING to none.
enum KeyAction : std::uint8_t { KEY_NOTHING, KEY_CHAT, KEY_STATISTICS, KEY_VERBOSE, KEY_RESEND, KEY_SWITCH };

// Codes 13 to 54.
constexpr KeyAction kKeyTable[42] = {
    KEY_CHAT,                                                              // 13 ENTER
    KEY_NOTHING, KEY_NOTHING, KEY_NOTHING, KEY_NOTHING, KEY_NOTHING, KEY_NOTHING, KEY_NOTHING,  // 14-20
    KEY_NOTHING, KEY_NOTHING, KEY_NOTHING, KEY_NOTHING, KEY_NOTHING, KEY_NOTHING, KEY_NOTHING,  // 21-27
    KEY_NOTHING, KEY_NOTHING, KEY_NOTHING, KEY_NOTHING, KEY_NOTHING, KEY_NOTHING, KEY_NOTHING,  // 28-34
    KEY_NOTHING, KEY_NOTHING, KEY_NOTHING, KEY_NOTHING, KEY_NOTHING, KEY_NOTHING, KEY_NOTHING,  // 35-41
    KEY_NOTHING, KEY_NOTHING, KEY_NOTHING, KEY_NOTHING, KEY_NOTHING, KEY_NOTHING, KEY_NOTHING,  // 42-48
    KEY_NOTHING,                                                           // 49 '1' (leaves the loop)
    KEY_STATISTICS,                                                        // 50 '2'
    KEY_VERBOSE,                                                           // 51 '3'
    KEY_RESEND,                                                            // 52 '4'
    KEY_NOTHING,                                                           // 53 '5'
    KEY_SWITCH,                                                            // 54 '6'
};
// One byte per entry, since the enum's base is uint8_t: the assert stops compilation if an entry
// is added or dropped, which keeps index key - 13 in line with the codes noted beside each entry.
static_assert(sizeof kKeyTable == 42);

// Reads the per-user DWORD "IVR" (value starts at 1) and stores it as a float in
// UniverseClock.registration, which SendInitialState puts in every configuration packet.
void ReadRegistration()
{
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_CURRENT_USER, "Meridax Industries", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                    nullptr, &key, nullptr);
    DWORD value = 1;
    RegReadDword(key, "IVR", &value, 1);
    if (key != nullptr) RegCloseKey(key);
    // The clock lock is taken only for the store; the registry calls run outside it.
    ScopedSection time(UniverseClock.lock);
    UniverseClock.registration = static_cast<float>(value);
}

}  // namespace

// Each value is read raw from its fixed byte offset in the file and checked before it is published
// under the rotation lock.
bool ReadPlanetRotation(const char* path)
{
    const int fd = crt::Open(path, crt::O_RDONLY_ | crt::O_BINARY_);
    if (fd < 0) {
        std::printf("[Error!] Failed to load \"universe.dat\"!\n");
        return false;
    }
    float angle = 0.0f, rate = 0.0f;
    crt::Seek(fd, 3005, crt::SEEK_SET_);
    crt::Read(fd, &angle, sizeof angle);
    crt::Seek(fd, 3017, crt::SEEK_SET_);
    crt::Read(fd, &rate, sizeof rate);
    crt::Close(fd);
    // A damaged file's value that would make the motion infinite or NaN counts as 0,
    // like one the file lacks.
    if (!std::isfinite(angle)) {
        angle = 0.0f;
        std::printf("[Error!] Planet rotation angle in \"universe.dat\" record 2 is not usable, using 0!\n");
    }
    // Written as not (<= limit) so that NaN, for which every comparison is false, is reset too:
    // NaN gives !(false), reset; 2e28 gives !(2e28 <= 1e28), reset; -5 gives fabs 5 <= 1e28, kept.
    if (!(std::fabs(rate) <= kMaxUsableRate)) {
        rate = 0.0f;
        std::printf("[Error!] Planet rotation rate in \"universe.dat\" record 2 is not usable, using 0!\n");
    }
    // Angle and rate are stored together under one lock, so AdvanceUniverseClockAndPlanet never
    // pairs a new angle with an old rate.
    ScopedSection rotation(PlanetRotation.lock);
    PlanetRotation.angle = angle;
    PlanetRotation.rate = rate;
    return true;
}

namespace {

// Prompts and reads one line, then sends it as an event packet stamped with the own vessel to the
// server (1000 ms time-out) and to peer id 0. A length of 0 aborts with a message and sends
// nothing.
void SendChatLine()
{
    std::printf("> ");
    std::fflush(stdout);
    // Windows-1252 text, as it travels (ReadLine converts what a UTF-8 terminal types).
    char line[CHAT_LINE_MAX + 1];
    // The buffer is one char longer than the limit passed to ReadLine.
    const int length = console::ReadLine(line, CHAT_LINE_MAX);
    if (length == 0) {
        std::printf("[%06i] Message aborted...\n", ConsoleSeconds());
        return;
    }
    std::uint8_t own;
    {
        ScopedSection time(UniverseClock.lock);
        own = UniverseClock.ownVessel;
    }
    const EventPacket packet = MakeChatPacket(own, line);
    const HRESULT hr = SendToServer(&packet, EVENT_PACKET_SIZE, false, 1000);
    // This send's result is ignored; success is reported on the server send alone.
    SendToPeer(0, &packet, EVENT_PACKET_SIZE, false, 1000);
    // A failed send to the server has printed its error line already.
    if (SUCCEEDED(hr)) std::printf("[%06i] Message sent successfully!\n", ConsoleSeconds());
}

// Prints ten counters of the record as ints, in the order of the column header PrintStatistics
// writes.
void PrintConnectionRow(const DPN_CONNECTION_INFO& s)
{
    std::printf("%6i %6i %6i %6i %6i %6i %6i %6i %6i %6i\n", static_cast<int>(s.dwRoundTripLatencyMS),
                static_cast<int>(s.dwThroughputBPS), static_cast<int>(s.dwPeakThroughputBPS),
                static_cast<int>(s.dwPacketsSentGuaranteed), static_cast<int>(s.dwPacketsSentNonGuaranteed),
                static_cast<int>(s.dwPacketsRetried), static_cast<int>(s.dwPacketsDropped),
                static_cast<int>(s.dwPacketsReceivedGuaranteed), static_cast<int>(s.dwPacketsReceivedNonGuaranteed),
                static_cast<int>(s.dwMessagesReceived));
}

// Prints the universe time, the server connection's counters, a row for each occupied peer slot,
// and then a row for each vessel. One record serves every row, so the caller must have set its
// dwSize, as ConsoleLoop does.
void PrintStatistics(DPN_CONNECTION_INFO& stats)
{
    {
        ScopedSection time(UniverseClock.lock);
        std::printf("\nUniverse time: %.0f:%f\n", static_cast<double>(UniverseClock.hours),
                    static_cast<double>(UniverseSecondsNow()));
    }
    std::printf("\nDPNID   PingMS CurBPS MaxBPS SntGPk SntPck PckTry PckDrp RcvGPk RcvPck RcvMsg\n");
    // A failed query leaves the record as the previous one did.
    if (DirectPlayClient != nullptr) DirectPlayClient->GetConnectionInfo(&stats, 0);
    std::printf("Server  ");
    PrintConnectionRow(stats);
    // Each slot is read and queried under its own lock, one slot at a time.
    for (int i = 0; i < MAX_PEER_SLOTS; ++i) {
        PeerSlot& slot = PeerSlots[i];
        ScopedSection lock(slot.lock);
        if (!slot.occupied) continue;
        if (DirectPlayServer != nullptr) DirectPlayServer->GetConnectionInfo(slot.dpnid, &stats, 0);
        std::printf("%X", slot.dpnid);
        PrintConnectionRow(stats);
    }
    std::printf("\n# ! xposition  yposition  zposition    p, r, y, w   Altitude MSL/AGL\n");
    for (int i = 0; i < MAX_VESSELS; ++i) {
        ShipRecord& s = Ships[i];
        ScopedSection ship(s.lock);
        // In double: the length of a huge position would overflow a float.
        const double r = std::sqrt(static_cast<double>(s.position.x) * s.position.x +
                                   static_cast<double>(s.position.y) * s.position.y +
                                   static_cast<double>(s.position.z) * s.position.z);
        // The altitudes are the distance from the origin minus a fixed 2939.6 (MSL column) and
        // minus the vessel's groundRadius (AGL column). For example, r 3000 and groundRadius 2950
        // print 60.400/50.000.
        std::printf("%i %i %+06.3f %+06.3f %+06.3f %+1.3f %+1.3f %+1.3f %1.3f %4.3f/%4.3f\n", i, s.present,
                    static_cast<double>(s.position.x), static_cast<double>(s.position.y),
                    static_cast<double>(s.position.z), static_cast<double>(s.pitchRate),
                    static_cast<double>(s.rollRate), static_cast<double>(s.yawRate),
                    static_cast<double>(s.attitude.w), r - static_cast<double>(2939.6f),
                    r - static_cast<double>(s.groundRadius));
    }
    std::printf("\n");
}

// Flips VerboseTrace between 0 and 1; any value other than 1 counts as off and turns it on. The
// handler thread reads it with load() to decide on its trace output.
void ToggleVerbose()
{
    if (VerboseTrace.load() == 1) {
        std::printf("[%06i] Verbose OFF\n", ConsoleSeconds());
        VerboseTrace.store(0);
    } else {
        std::printf("[%06i] Verbose ON!\n", ConsoleSeconds());
        VerboseTrace.store(1);
    }
}

// Sends again the velocity (with groundRadius) and the position (with its universe time) of every
// vessel but the own one to peer id 0, guaranteed with no time-out. Each pair is built under the
// ship lock and sent after the lock is released.
void ResendVessels()
{
    std::uint8_t own;
    {
        ScopedSection time(UniverseClock.lock);
        own = UniverseClock.ownVessel;
    }
    for (int i = 0; i < MAX_VESSELS; ++i) {
        if (i == own) continue;
        StatusPacket velocity, position;
        {
            ShipRecord& s = Ships[i];
            ScopedSection ship(s.lock);
            const auto n = static_cast<std::uint8_t>(i);
            velocity = MakeStatusPacket(STATUS_VELOCITY, n, s.velocity.x, s.velocity.y, s.velocity.z, s.groundRadius);
            position = MakeStatusPacket(STATUS_POSITION, n, s.position.x, s.position.y, s.position.z,
                                        VesselUniverseTime(s));
        }
        SendToPeer(0, &velocity, sizeof velocity, true, 0);
        SendToPeer(0, &position, sizeof position, true, 0);
    }
}

// Reports the own vessel's velocity and position to the server, numbered 0 rather than by its
// index. The sends are not guaranteed and have a 1000 ms time-out, so a report still queued after
// a second is dropped.
void ReportOwnVessel()
{
    std::uint8_t own;
    {
        ScopedSection time(UniverseClock.lock);
        own = UniverseClock.ownVessel;
    }
    StatusPacket velocity, position;
    {
        // own comes from the clock record and indexes Ships directly, so it must be below
        // MAX_VESSELS.
        ShipRecord& s = Ships[own];
        ScopedSection ship(s.lock);
        velocity = MakeStatusPacket(STATUS_VELOCITY, 0, s.velocity.x, s.velocity.y, s.velocity.z, s.groundRadius);
        position = MakeStatusPacket(STATUS_POSITION, 0, s.position.x, s.position.y, s.position.z,
                                    VesselUniverseTime(s));
    }
    SendToServer(&velocity, sizeof velocity, false, 1000);
    SendToServer(&position, sizeof position, false, 1000);
}

// What a motion step changes.
struct MotionState {
    std::uint8_t onGround;
    D3DXVECTOR3 position, velocity, surfaceVelocity;
    double doublePosition[3];
    D3DXQUATERNION attitude;
    D3DXMATRIX viewMatrix;
    float pitchRate, rollRate, yawRate;

    // Copies every field that a step writes. lastUpdate is not among them, so a step that is
    // undone still uses up its time.
    explicit MotionState(const ShipRecord& s)
        : onGround(s.onGround), position(s.position), velocity(s.velocity), surfaceVelocity(s.surfaceVelocity),
          doublePosition{s.doublePosition[0], s.doublePosition[1], s.doublePosition[2]}, attitude(s.attitude),
          viewMatrix(s.viewMatrix), pitchRate(s.pitchRate), rollRate(s.rollRate), yawRate(s.yawRate)
    {
    }
    void RestoreTo(ShipRecord& s) const
    {
        s.onGround = onGround;
        s.position = position;
        s.velocity = velocity;
        s.surfaceVelocity = surfaceVelocity;
        for (int k = 0; k < 3; ++k) s.doublePosition[k] = doublePosition[k];
        s.attitude = attitude;
        s.viewMatrix = viewMatrix;
        s.pitchRate = pitchRate;
        s.rollRate = rollRate;
        s.yawRate = yawRate;
    }
    // True only when every value is finite: the three rates, all three components of each vector,
    // the three doubles, the quaternion and all 16 matrix entries.
    bool Finite() const
    {
        bool ok = std::isfinite(pitchRate) && std::isfinite(rollRate) && std::isfinite(yawRate);
        for (const float* v : {&position.x, &velocity.x, &surfaceVelocity.x})
            ok = ok && std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
        for (double d : doublePosition) ok = ok && std::isfinite(d);
        ok = ok && std::isfinite(attitude.x) && std::isfinite(attitude.y) && std::isfinite(attitude.z) &&
             std::isfinite(attitude.w);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) ok = ok && std::isfinite(viewMatrix.m[r][c]);
        return ok;
    }
};

// Advances vessel i from its lastUpdate to now with its lock held for the whole step. The order is
// gravity and ground, then position, then attitude turned by the rates times dt, then the view
// matrix. For example, yawRate 0.5 over dt 0.1 adds a yaw of 0.05.
void MoveVessel(int i, float now)
{
    ShipRecord& s = Ships[i];
    ScopedSection ship(s.lock);
    // dt is the time since this vessel's last step; StartUp sets every lastUpdate to the
    // connection time, so the first step spans from there.
    const float dt = now - s.lastUpdate;
    s.lastUpdate = now;
    // A step that would leave the vessel not finite (a position or speed too large
    // for single precision) leaves it as it was.
    const MotionState before(s);
    ApplyGravityAndGround(static_cast<std::int16_t>(i), dt);
    IntegrateVesselPosition(static_cast<std::int16_t>(i), dt);
    // The quaternion is renormalized before the new turn is composed, so rounding from earlier
    // steps does not let its length drift.
    D3DXQuaternionNormalize(&s.attitude, &s.attitude);
    D3DXQUATERNION delta;
    D3DXQuaternionRotationYawPitchRoll(&delta, s.yawRate * dt, s.pitchRate * dt, s.rollRate * dt);
    D3DXQuaternionMultiply(&s.attitude, &s.attitude, &delta);
    D3DXMATRIX rotation, translation;
    D3DXMatrixRotationQuaternion(&rotation, &s.attitude);
    // viewMatrix becomes inverse(rotation) times translation(-position), in D3DX's multiply order.
    D3DXMatrixInverse(&s.viewMatrix, nullptr, &rotation);
    D3DXMatrixTranslation(&translation, -s.position.x, -s.position.y, -s.position.z);
    D3DXMatrixMultiply(&s.viewMatrix, &s.viewMatrix, &translation);
    if (!MotionState(s).Finite()) before.RestoreTo(s);
}

// previous: application time at the connection (start-up step 11).
void ConsoleLoop(float previous)
{
    // dwSize must be set before any GetConnectionInfo call; the record lives for the whole loop
    // and is reused by every PrintStatistics.
    DPN_CONNECTION_INFO stats{};
    stats.dwSize = sizeof stats;
    // Starting at 1 makes the first pass with dt > 0 run the once-a-second step at once: 1 + 0.1 =
    // 1.1 > 1, leaving 0.1.
    float accumulator = 1.0f;
    for (;;) {
        // Each pass sleeps 100 ms, so keys are polled and motion is stepped about ten times a
        // second at most; dt is measured, not assumed.
        Sleep(100);
        int key = 0;
        if (console::KeyWaiting()) {
            key = console::ReadKey();
            // A negative read becomes 0 (no key), which also keeps toupper's argument in its valid
            // range.
            if (key < 0) key = 0;
            key = std::toupper(key);
        }
        // Only codes 13 to 54 index the table (key - 13 from 0 to 41); other codes, 27 among them,
        // skip the dispatch.
        if (key >= 13 && key <= 54) {
            switch (kKeyTable[key - 13]) {
            case KEY_CHAT: SendChatLine(); break;
            case KEY_STATISTICS: PrintStatistics(stats); break;
            case KEY_VERBOSE: ToggleVerbose(); break;
            case KEY_RESEND: ResendVessels(); break;
            case KEY_SWITCH: ShipSystems[10].switchOn = ShipSystems[10].switchOn == 0 ? 1 : 0; break;
            case KEY_NOTHING: break;
            }
        }
        const float now = FrameClock(CLOCK_SINCE_RESET);
        const float dt = now - previous;
        accumulator += dt;
        if (accumulator > 1.0f) {
            // Subtracting rather than zeroing keeps the remainder. For example, 0.9 + 2.5 after a
            // stall gives 3.4: the step runs and leaves 2.4, then runs on the next two passes as
            // well.
            accumulator -= 1.0f;
            UpdateShipSystems();
            // The own-vessel report is skipped while SessionOnline is 0.
            if (SessionOnline.load() != 0) ReportOwnVessel();
        }
        AdvanceUniverseClockAndPlanet(dt);
        for (int i = 0; i < MAX_VESSELS; ++i) MoveVessel(i, now);
        // previous moves on every pass, so each dt covers exactly one pass.
        previous = now;
        // '1' or Escape (27) ends the loop, but only after this pass's full update.
        if (key == '1' || key == 27) break;
    }
}

// Start-up steps up to hosting; false when one fails (its line is printed).
// t0: application time when the connection was made.
bool StartUp(float* t0)
{
    // The steps run in order and stop at the first failure; the registry and both data files are
    // read before any networking starts.
    ReadRegistration();
    if (!ReadPlanetRotation()) return false;
    if (FAILED(LoadShipSystems())) {
        std::printf("[Error!] Failed to load \"systems.dat\"!\n");
        return false;
    }
    // As declared with the session layer, CoInitializeEx does nothing and returns S_OK, so its
    // result is not checked.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    HRESULT hr = InitDirectPlay();
    if (FAILED(hr)) {
        std::printf("[Error!] Failed on InitDirectPlay:  %X\n", Hex(hr));
        return false;
    }
    // HostListLock is constructed with the other globals.
    hr = CreateDeviceAddress();
    if (FAILED(hr)) {
        std::printf("[Error!] Failed on CreatingDeviceAddress:  %X\n", Hex(hr));
        return false;
    }
    hr = EnumDirectPlayHosts();
    if (FAILED(hr)) {
        std::printf("[Error!] Failed on EnumDirectPlayHosts:  %X\n", Hex(hr));
        return false;
    }
    hr = ConnectToSession();
    if (FAILED(hr)) {
        std::printf("[Error!] --- Failed on ConnectToSession:  %X\n", Hex(hr));
        std::printf("\n");
        std::printf("If you HAVE been able to connect before...\n");
        std::printf("- The host may be temporarily offline OR\n");
        std::printf("- A connection could not be established (Internet or provider trouble) OR\n");
        std::printf("- Previous session has not yet timed out (approximately one minute)\n");
        std::printf("\n");
        std::printf("If you have NOT been able to connect before...\n");
        std::printf("- You need to have DirectX 8.0 or higher installed OR\n");
        std::printf("- There is a firewall blocking your connection (office LAN) OR\n");
        std::printf("- Your computer is not configured properly for TCP/IP\n");
        return false;
    }
    std::printf("[%06i] Connection successful!\n", ConsoleSeconds());
    *t0 = FrameClock(CLOCK_SINCE_RESET);
    for (ShipRecord& s : Ships) {
        ScopedSection ship(s.lock);
        s.lastUpdate = *t0;
    }
    // Until the configuration is complete, or the server refused us or went away.
    while (SetupConfirmed.load() == 0) {
        if (ConfigurationRefused.load() != 0 || ServerSessionEnded.load() != 0) return false;
        Sleep(1);
    }
    std::printf("[%06i] Confirmation received!\n", ConsoleSeconds());
    // The local session is hosted only after SetupConfirmed is set, so no view can join before
    // then.
    hr = HostSession();
    if (FAILED(hr)) {
        std::printf("[Error!] Failed on HostSession:  %X\n", Hex(hr));
        return false;
    }
    return true;
}

}  // namespace

void AdvanceUniverseClockAndPlanet(float dt)
{
    {
        ScopedSection time(UniverseClock.lock);
        // One hour at most per call: for example, 3600.5 seconds adds one hour and moves
        // localReference on by 3600.
        if (UniverseSecondsNow() > 3600.0f) {
            UniverseClock.hours += 1.0f;
            UniverseClock.localReference += 3600.0f;
        }
    }
    // The two records are updated under separate locks, one after the other, never both held at
    // once.
    ScopedSection rotation(PlanetRotation.lock);
    PlanetRotation.angle += dt * PlanetRotation.rate;
    // Wraps once: an angle of 6.2 plus 0.2 becomes about 0.117 (6.4 minus 2 pi).
    if (PlanetRotation.angle >= kTwoPi) PlanetRotation.angle -= kTwoPi;
}

void RunConsoleClient()
{
    // stdout is unbuffered, so every console line appears at once, also when the handler thread
    // prints.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    console::Open();
    SetX87Precision64();
    FrameClock(CLOCK_RESUME);
    float t0 = 0.0f;
    if (StartUp(&t0)) {
        ConsoleLoop(t0);
        // After the loop ends, the views get a guaranteed shutdown status. SessionOnline 0 then
        // makes PeerMessageHandler ignore everything but enumeration queries and joins.
        const StatusPacket leaving = MakeStatusPacket(STATUS_SHUTDOWN, 0, 0.0f, 0.0f, 0.0f, 0.0f);
        SendToPeer(0, &leaving, sizeof leaving, true, 0);
        SessionOnline.store(0);
    }
    // The closing steps run on every path, also when start-up failed part way; each close is
    // skipped for an object that was never created.
    std::printf("\n");
    CloseLogFile();
    if (DirectPlayClient != nullptr) DirectPlayClient->Close(0);
    CoUninitialize();
    std::printf("\nPress any key to exit...\n");
    while (!console::KeyWaiting() && !console::InputEnded()) Sleep(50);
    // The host object is closed (not released) so that what was sent to the view
    // programs leaves before the process ends and no handler outlives the records.
    if (DirectPlayServer != nullptr) DirectPlayServer->Close(0);
    console::Restore();
    std::fflush(stdout);
    // exit(0) ends every path, as the [[noreturn]] declaration requires.
    std::exit(0);
}
