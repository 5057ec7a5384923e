// Start-up and shut-down of the real console client against universe servers.
#include "tests/client_app/harness.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "tools/universe-standin/standin.h"

using namespace apptest;

namespace {

// Shorthand for the "not found" result of std::string::find, which every search below is compared
// against.
constexpr auto npos = std::string::npos;

TEST(ClientStartup, ReachesReadyWithTheConfigurationAndStoresTheAssignedRegistration)
{
    UniverseStandin standin(QuietStandin());
    Scratch scratch;
    ClientProcess client;
    ASSERT_TRUE(StartClient(standin, scratch, client));
    const std::string out = client.Output();

    // Banner and key help first, then the start-up lines in their order.
    const std::size_t banner = out.find("Console Client (build 142 on 11/01/2002)\n\n");
    // Streaming `out` into the assertion prints the whole client output on failure.
    ASSERT_NE(banner, npos) << out;
    const std::size_t help =
        out.find("\"1\" or ESC to exit, \"2\" for statistics, \"3\" for verbose, ENTER to send message\n\n", banner);
    ASSERT_NE(help, npos);
    const std::size_t connecting = out.find("] Connecting to the Meridax Industries host computer...\n", help);
    ASSERT_NE(connecting, npos);
    // The first start-up line is matched with its bracketed prefix of zeros. The later lines are
    // matched only from their closing bracket on, so their prefixes may vary.
    EXPECT_NE(out.find("[000000] Connecting"), npos);
    EXPECT_NE(out.find("] Connection successful!\n", connecting), npos);
    const std::size_t config = out.find("] Configuration received, our vessel number:  0\n", connecting);
    ASSERT_NE(config, npos);
    // Only the leading "12:" of the running time is fixed, so the rest of the time may differ.
    EXPECT_NE(out.find("] Universe has been running:  12:", config), npos);
    const std::size_t assigned = out.find("] Server assigned Intergalactic Vessel Registration:  521001\n", config);
    ASSERT_NE(assigned, npos);
    const std::size_t confirmed = out.find("] Confirmation received!\n", assigned);
    ASSERT_NE(confirmed, npos);
    EXPECT_NE(out.find("] Ready to host peer programs...\n", confirmed), npos);
    EXPECT_EQ(out.find("Newer Console Client"), npos);
    // The drones are announced.
    EXPECT_NE(out.find("] New player online (IVR: 529001):  7\n"), npos);
    EXPECT_NE(out.find("] Other players online:  3\n"), npos);

    DWORD ivr = 0;
    ASSERT_TRUE(scratch.ReadRegistration(&ivr));
    // The registry holds the bare number while the output shows it after a "52" prefix: 1001 is
    // printed as 521001, 4242 as 524242, and 0 as 520 in the tests below.
    EXPECT_EQ(ivr, 1001u);
    // The answer to the configuration: Y the build, W the registration, guaranteed.
    EXPECT_TRUE(LogHas(standin, "recv guaranteed     player"));
    // Y carries the build 142 from the banner and W the registration as a float, 1001.000.
    EXPECT_TRUE(LogHas(standin, "StatusPacket type 0 byte1 0 X 0.000 Y 142.000 Z 0.000 W 1001.000"));

    LeaveWithEscape(client);
    // The output is read again after leaving, because `out` only holds what was printed up to
    // Ready.
    const std::string all = client.Output();
    const std::size_t end = all.find("\n\n\nPress any key to exit...\n");
    EXPECT_NE(end, npos) << all;
    // The log file was written with CR LF line ends.
    const std::string log = scratch.ReadFile("logfile.txt");
    EXPECT_NE(log.find("4fS i"), npos);
    EXPECT_NE(log.find("\r\n"), npos);
    // This checks that the second line also ends in CR LF. The first "\n" after the first CR LF
    // must sit one byte after the next "\r".
    EXPECT_EQ(log.find("\n", log.find("\r\n") + 2) - 1, log.find("\r\n", log.find("\r\n") + 2));
}

TEST(ClientStartup, KeepsARegistrationAlreadyInTheRegistry)
{
    UniverseStandin standin(QuietStandin());
    Scratch scratch;
    // A registration stored before start is reused. It is printed with the "52" prefix, "Server
    // assigned" never appears, W carries 4242, and the registry keeps 4242.
    ASSERT_TRUE(scratch.WriteRegistration(4242));
    ClientProcess client;
    ASSERT_TRUE(StartClient(standin, scratch, client));
    EXPECT_NE(client.Output().find("] Our Intergalactic Vessel Registration number:  524242\n"), npos);
    EXPECT_EQ(client.Output().find("Server assigned"), npos);
    EXPECT_TRUE(LogHas(standin, "StatusPacket type 0 byte1 0 X 0.000 Y 142.000 Z 0.000 W 4242.000"));
    DWORD ivr = 0;
    ASSERT_TRUE(scratch.ReadRegistration(&ivr));
    EXPECT_EQ(ivr, 4242u);
    LeaveWithEscape(client);
}

TEST(ClientStartup, AnnouncesANewerBuild)
{
    UniverseStandin::Options o = QuietStandin();
    // 150 is above the client's build 142, so the client prints the newer-build notice.
    o.newestBuild = 150.0f;
    UniverseStandin standin(o);
    Scratch scratch;
    ClientProcess client;
    ASSERT_TRUE(StartClient(standin, scratch, client));
    const std::string out = client.Output();
    const std::size_t note = out.find("] --- Newer Console Client version available:\n");
    ASSERT_NE(note, npos) << out;
    const std::size_t second = note + std::string("] --- Newer Console Client version available:\n").size();
    // The line after the notice starts with nine spaces, the same indent the terminal tests expect
    // before chat lines.
    EXPECT_EQ(out.compare(second, 9, "         "), 0);
    const std::string line = out.substr(second, out.find('\n', second) - second);
    EXPECT_NE(line.find("\"http"), npos) << line;
    // That line holds exactly one quoted item, and its opening quote comes right before "http".
    EXPECT_EQ(std::count(line.begin(), line.end(), '"'), 2);
    LeaveWithEscape(client);
}

TEST(ClientStartup, NothingListeningPrintsTheConnectHelpAndEnds)
{
    Scratch scratch;
    ClientProcess client;
    // No server is started, so connecting fails and the client goes straight to its help text.
    ASSERT_TRUE(client.Start(scratch));
    ASSERT_NE(client.WaitFor("Press any key to exit...\n", 15000), npos) << client.Output();
    const std::string out = client.Output();
    const std::string expected =
        "[Error!] Server may have changed IP addresses, please download newer version...\n"
        "[Error!] Failed to duplicate host address:  80004005\n"
        "[Error!] --- Failed on ConnectToSession:  80004005\n"
        "\n"
        "If you HAVE been able to connect before...\n"
        "- The host may be temporarily offline OR\n"
        "- A connection could not be established (Internet or provider trouble) OR\n"
        "- Previous session has not yet timed out (approximately one minute)\n"
        "\n"
        "If you have NOT been able to connect before...\n"
        "- You need to have DirectX 8.0 or higher installed OR\n"
        "- There is a firewall blocking your connection (office LAN) OR\n"
        "- Your computer is not configured properly for TCP/IP\n"
        "\n"
        "\nPress any key to exit...\n";
    // The help text is matched as one block, so a changed wording, line order or blank line fails
    // the test.
    EXPECT_NE(out.find(expected), npos) << out;
    EXPECT_EQ(out.find("Connection successful"), npos);
    // Any key ends the wait at "Press any key to exit...", with exit status 0.
    client.Type("q");
    EXPECT_EQ(client.WaitExit(), 0);
}

TEST(ClientStartup, RefusalEndsTheStartUpCleanly)
{
    UniverseStandin standin(QuietStandin());
    ASSERT_EQ(standin.Start(), S_OK);
    ASSERT_TRUE(standin.Command("refuse"));
    Scratch scratch;
    ClientProcess client;
    ASSERT_TRUE(client.Start(scratch));
    ASSERT_NE(client.WaitFor("Press any key to exit...\n", 15000), npos) << client.Output();
    const std::string out = client.Output();
    EXPECT_NE(out.find("[Error!] Maximum number of players, please try again soon!  255\n"), npos) << out;
    EXPECT_EQ(out.find("Confirmation received"), npos);
    EXPECT_EQ(out.find("Ready to host"), npos);
    // The registry is untouched by a refusal.
    DWORD ivr = 0;
    EXPECT_FALSE(scratch.ReadRegistration(&ivr));
    client.Type("\n");
    EXPECT_EQ(client.WaitExit(), 0);
}

TEST(ClientStartup, ShutDownNoticeOrLostSessionBeforeConfigurationCompleteEndsTheWait)
{
    // Configured but never complete: `end` ends the wait with the `error` line.
    auto endsTheWait = [](const std::function<HRESULT(ScriptedServer&)>& end, const std::string& error) {
        ScriptedServer::Options o;
        // The server sends the configuration but never the completion, so the client stays waiting
        // after "our vessel number:  2".
        o.complete = false;
        ScriptedServer server(o);
        Scratch scratch;
        ClientProcess client;
        // StartClient is given the line to wait for, so `end` runs only once the client is inside
        // that wait.
        ASSERT_TRUE(StartClient(server, scratch, client, "] Configuration received, our vessel number:  2\n"));
        ASSERT_EQ(end(server), S_OK);
        ASSERT_NE(client.WaitFor("Press any key to exit...\n"), npos) << client.Output();
        EXPECT_NE(client.Output().find(error), npos) << client.Output();
        EXPECT_EQ(client.Output().find("Ready to host"), npos);
        client.Type("x");
        EXPECT_EQ(client.WaitExit(), 0);
    };
    // A guaranteed shut-down status packet ends the wait with the shut-down error.
    endsTheWait([](ScriptedServer& s) { return s.SendStatus(MakeStatusPacket(STATUS_SHUTDOWN, 0, 0, 0, 0, 0), true); },
                "[Error!] Server is shutting down, please reconnect in a few minutes...\n");
    // Dropping the player ends the wait with the lost-connection error.
    endsTheWait([](ScriptedServer& s) { return s.DropPlayer(); }, "[Error!] The connection to the server has been lost!\n");
}

TEST(ClientStartup, ShutDownNoticeRightAfterTheConfigurationKeepsTheLocalSessionOffline)
{
    // Configuration, "complete" and the shut-down notice back to back: the notice is
    // handled while the client is still setting up its local session, or just after.
    ScriptedServer::Options o;
    // The server sends no configuration of its own, so the test sends the configuration and the
    // completion itself and controls their timing.
    o.configure = false;
    ScriptedServer server(o);
    Scratch scratch;
    ClientProcess client;
    ASSERT_TRUE(StartClient(server, scratch, client, "Connection successful!\n"));
    ASSERT_EQ(server.SendStatus(MakeStatusPacket(STATUS_CONFIGURATION, 1, 0, 142, 1, 77), true), S_OK);
    ASSERT_EQ(server.SendStatus(MakeStatusPacket(STATUS_SETUP_COMPLETE, 0, 0, 0, 0, 0), true), S_OK);
    // Past the wait for the configuration the client goes on to host; the notice comes
    // while it does so or just after.
    ASSERT_NE(client.WaitFor("Confirmation received!\n"), npos) << client.Output();
    // The notice is sent only after "Confirmation received!", so it lands while the client sets up
    // its local session or just after.
    ASSERT_EQ(server.SendStatus(MakeStatusPacket(STATUS_SHUTDOWN, 0, 0, 0, 0, 0), true), S_OK);
    ASSERT_NE(client.WaitFor("[Error!] Server is shutting down"), npos) << client.Output();
    // The client still reaches Ready after the notice, but stays offline as checked below.
    ASSERT_NE(client.WaitFor("Ready to host peer programs...\n"), npos) << client.Output();
    // Offline: a view gets no answer and the server no once-a-second reports.
    server.inbox.Clear();
    TestView view;
    ASSERT_EQ(view.Join(), S_OK);
    ASSERT_EQ(view.Register(true), S_OK);
    // 1.5 s spans at least one of the once-a-second position reports a live client would send.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(view.inbox.All().empty());
    for (const Received& r : server.inbox.All()) EXPECT_FALSE(IsStatus(r, STATUS_POSITION));
    EXPECT_EQ(client.Output().find("Propulsion now engaged"), npos);
    // "1" leaves just as ESC does, per the key help in the first test.
    client.Type("1");
    ASSERT_NE(client.WaitFor("Press any key to exit...\n"), npos) << client.Output();
    client.Type("x");
    EXPECT_EQ(client.WaitExit(), 0);
}

TEST(ClientStartup, ConnectsToTheNewerOfTwoAnsweringSessions)
{
    ScriptedServer::Options oa, ob;
    // The distinct vessel numbers show in the output which server the client joined.
    oa.vessel = 3;
    ob.vessel = 4;
    ScriptedServer older(oa), newer(ob);
    ASSERT_TRUE(older.Start());
    Scratch scratch;
    ClientProcess client;
    ASSERT_TRUE(client.Start(scratch));
    ASSERT_NE(client.WaitFor("Connecting to the Meridax Industries host computer...\n", 15000), npos);
    // The second session starts answering a few rounds after the first.
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    ASSERT_TRUE(newer.Start());
    ASSERT_NE(client.WaitFor("Ready to host peer programs...\n", 15000), npos) << client.Output();
    EXPECT_NE(client.Output().find("our vessel number:  4\n"), npos) << client.Output();
    // The player counts prove the client joined only the newer session, not both.
    EXPECT_EQ(older.players.load(), 0);
    EXPECT_EQ(newer.players.load(), 1);
    LeaveWithEscape(client);
}

TEST(ClientStartup, AFailedRegistryWriteEndsTheProcess)
{
    ScriptedServer server;
    ASSERT_TRUE(server.Start());
    Scratch scratch;
    ClientProcess client;
    // The unwritable configuration home makes saving the assigned registration fail.
    ASSERT_TRUE(client.Start(scratch, scratch.UnwritableConfigHome()));
    // A failed save still ends the process with status 0, and within 15 s.
    EXPECT_EQ(client.WaitExit(15000), 0) << client.Output();
    const std::string out = client.Output();
    const std::size_t assigned = out.find("] Server assigned Intergalactic Vessel Registration:  523001\n");
    ASSERT_NE(assigned, npos) << out;
    EXPECT_NE(out.find("[Error!] Could not save assigned IVR to registry!", assigned), npos) << out;
    EXPECT_EQ(out.find("Ready to host"), npos);
    // The early exit must leave no AddressSanitizer report in the output.
    EXPECT_EQ(out.find("ERROR: AddressSanitizer"), npos);
}

TEST(ClientStartup, UnusableRegistrationNumbersBecomeZero)
{
    ScriptedServer::Options o;
    // A NaN registration is offered. The client prints 520, the "52" prefix followed by 0, and
    // stores 0.
    o.registration = std::nanf("");
    ScriptedServer server(o);
    Scratch scratch;
    ClientProcess client;
    ASSERT_TRUE(StartClient(server, scratch, client));
    EXPECT_NE(client.Output().find("] Server assigned Intergalactic Vessel Registration:  520\n"), npos);
    DWORD ivr = 99;
    ASSERT_TRUE(scratch.ReadRegistration(&ivr));
    EXPECT_EQ(ivr, 0u);
    // The number held is that 0 too, never NaN: the answer carries it.
    Received answer;
    ASSERT_TRUE(server.inbox.WaitFor([](const Received& r) { return IsStatus(r, STATUS_CONFIGURATION); }, 3000, &answer));
    EXPECT_EQ(answer.Status().W, 0.0f);
    // A second configuration keeps the number now held, even a huge one offered.
    ASSERT_EQ(server.SendStatus(MakeStatusPacket(STATUS_CONFIGURATION, 2, 10.0f, 142.0f, 5.0f, 3.0e38f), true), S_OK);
    ASSERT_NE(client.WaitFor("] Our Intergalactic Vessel Registration number:  520\n"), npos) << client.Output();
    LeaveWithEscape(client);
}

TEST(ClientStartup, MissingDataFilesEndTheStartUp)
{
    // Without `file` the start-up ends at its error line, before the banner.
    auto without = [](const std::string& file) {
        Scratch scratch;
        // The data file is removed from the scratch folder the client starts in.
        std::filesystem::remove(scratch.Path() + "/" + file);
        ClientProcess client;
        ASSERT_TRUE(client.Start(scratch));
        ASSERT_NE(client.WaitFor("Press any key to exit...\n", 15000), npos) << client.Output();
        EXPECT_NE(client.Output().find("[Error!] Failed to load \"" + file + "\"!\n"), npos) << client.Output();
        // The error comes before the banner, so loading these files is the first step of start-up.
        EXPECT_EQ(client.Output().find("Console Client (build"), npos);
        client.Type("x");
        EXPECT_EQ(client.WaitExit(), 0);
    };
    without("universe.dat");
    without("systems.dat");
}

}  // namespace
