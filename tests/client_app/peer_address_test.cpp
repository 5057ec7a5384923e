// The console client's session handler, in this process: enumeration queries and
// joins are served only from this machine's own addresses, online or not.
#include "client/client_state.h"
#include "client/session_host.h"
#include "platform/net/dplay8.h"
#include "platform/net/local_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::uint32_t> Only10123() { return {0x0A010203u}; }
std::vector<std::uint32_t> None() { return {}; }

// Sends the handler one message of kind id; it carries a TCP/IP address with the host name and
// port 2302, or a null address when host is null.
HRESULT Ask(DWORD id, const WCHAR* host)
{
    IDirectPlay8Address* a = nullptr;
    if (host != nullptr) {
        a = IDirectPlay8Address::Create();
        a->SetSP(&CLSID_DP8SP_TCPIP);
        a->AddComponent(DPNA_KEY_HOSTNAME, host, static_cast<DWORD>((std::u16string(host).size() + 1) * 2),
                        DPNA_DATATYPE_STRING);
        const DWORD port = 2302;
        a->AddComponent(DPNA_KEY_PORT, &port, sizeof port, DPNA_DATATYPE_DWORD);
    }
    HRESULT hr;
    if (id == DPN_MSGID_INDICATE_CONNECT) {
        DPNMSG_INDICATE_CONNECT m{sizeof m, a};
        hr = PeerMessageHandler(nullptr, id, &m);
    } else {
        DPNMSG_ENUM_HOSTS_QUERY m{sizeof m, a};
        hr = PeerMessageHandler(nullptr, id, &m);
    }
    // The address is released only after the handler has returned.
    if (a != nullptr) a->Release();
    return hr;
}

// The destructor runs even when an ASSERT ends the test early, so the lookup and SessionOnline are
// reset before the next test.
struct Restore {
    ~Restore()
    {
        SetInterfaceAddressLookup(nullptr);
        SessionOnline.store(0);
    }
};

TEST(PeerAddress, QueriesAndJoinsAreServedFromThisMachineOnly)
{
    Restore restore;
    // Both message kinds are tried offline and online, so the result must not depend on
    // SessionOnline.
    for (DWORD id : {DPN_MSGID_ENUM_HOSTS_QUERY, DPN_MSGID_INDICATE_CONNECT}) {
        for (int online : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "message " << std::hex << id << " online " << online);
            SessionOnline.store(online);
            SetInterfaceAddressLookup(Only10123);
            EXPECT_EQ(Ask(id, u"127.0.0.1"), S_OK);
            EXPECT_EQ(Ask(id, u"127.0.1.1"), S_OK);
            EXPECT_EQ(Ask(id, u"10.1.2.3"), S_OK);
            EXPECT_EQ(Ask(id, u"10.1.2.4"), DPNERR_HOSTREJECTEDCONNECTION);
            // With an empty lookup, only loopback addresses pass.
            SetInterfaceAddressLookup(None);
            EXPECT_EQ(Ask(id, u"10.1.2.3"), DPNERR_HOSTREJECTEDCONNECTION);
            EXPECT_EQ(Ask(id, u"127.0.0.1"), S_OK);
            EXPECT_EQ(Ask(id, u"vm"), DPNERR_HOSTREJECTEDCONNECTION);
            // A message without an address, and a null message, are both refused.
            EXPECT_EQ(Ask(id, nullptr), DPNERR_HOSTREJECTEDCONNECTION);
            EXPECT_EQ(PeerMessageHandler(nullptr, id, nullptr), DPNERR_HOSTREJECTEDCONNECTION);
        }
    }
}

TEST(PeerAddress, ARefusedJoinIsOneConsoleLineWithItsAddressShownSafely)
{
    Restore restore;
    SetInterfaceAddressLookup(None);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Ask(DPN_MSGID_INDICATE_CONNECT, u"10.9.8.7"), DPNERR_HOSTREJECTEDCONNECTION);
    EXPECT_EQ(Ask(DPN_MSGID_INDICATE_CONNECT, u"a\x1b[2J b"), DPNERR_HOSTREJECTEDCONNECTION);
    EXPECT_EQ(Ask(DPN_MSGID_ENUM_HOSTS_QUERY, u"10.9.8.7"), DPNERR_HOSTREJECTEDCONNECTION);
    // The accepted join prints nothing, so the output holds exactly the two refusal lines.
    EXPECT_EQ(Ask(DPN_MSGID_INDICATE_CONNECT, u"127.0.0.1"), S_OK);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    // "[%06i] " and the rest; the query is refused without a line.
    const std::string first = "] Refused peer program at 10.9.8.7: not an address of this machine\n";
    // The escape byte and the space both appear as '?', so the escape sequence never reaches the
    // console.
    const std::string second = "] Refused peer program at a?[2J?b: not an address of this machine\n";
    // Each line begins with the 7 characters of "[%06i", so the second line starts at 7 +
    // first.size() + 7.
    ASSERT_EQ(out.size(), 2 * 7 + first.size() + second.size()) << out;
    EXPECT_EQ(out.substr(7, first.size()), first) << out;
    EXPECT_EQ(out.substr(14 + first.size()), second) << out;
}

}  // namespace
