// Which addresses are this machine's own, and the host's questions before it
// answers a query or takes a joining client.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net/local_address.h"
#include "tests/net/session_helpers.h"
#include "tests/support/isolate.h"

using namespace nettest;

namespace {

// Packs four octets into one 32-bit value with the first octet highest; for example Ip(10, 1, 2,
// 3) is 10<<24 | 1<<16 | 2<<8 | 3 = 167838211. The tests expect IsOwnAddress and
// InterfaceAddresses to use this same order.
constexpr std::uint32_t Ip(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d)
{
    return a << 24 | b << 16 | c << 8 | d;
}

// Returns the hostname component of an address, or an empty string when the address is null or the
// component can't be read. size starts as the buffer's size in bytes, not in characters.
std::u16string HostOf(const IDirectPlay8Address* a)
{
    WCHAR text[64] = {0};
    DWORD size = sizeof text, type = 0;
    if (a == nullptr || FAILED(a->GetComponentByName(DPNA_KEY_HOSTNAME, text, &size, &type))) return u"";
    return text;
}

// Replaces the interface lookup for one test.
struct InterfaceLookup {
    static std::vector<std::uint32_t> Only10123() { return {Ip(10, 1, 2, 3)}; }
    static std::vector<std::uint32_t> None() { return {}; }
    // The replacement is installed on construction and cleared with nullptr on destruction, so it
    // lasts only for this object's scope.
    explicit InterfaceLookup(InterfaceAddressLookup lookup) { SetInterfaceAddressLookup(lookup); }
    ~InterfaceLookup() { SetInterfaceAddressLookup(nullptr); }
};

// Builds a TCP/IP address holding the given hostname and port 2302, asks IsOwnMachineAddress about
// it, then releases the address.
bool Own(const char* host)
{
    IDirectPlay8Address* a = NewAddress(host, 2302);
    const bool own = IsOwnMachineAddress(a);
    a->Release();
    return own;
}

TEST(LocalAddress, LoopbackRangeAndTheInterfacesAddressesAreOwn)
{
    const std::vector<std::uint32_t> interfaces = {Ip(10, 1, 2, 3), Ip(192, 168, 7, 9)};
    EXPECT_TRUE(IsOwnAddress(Ip(127, 0, 0, 1), {}));
    EXPECT_TRUE(IsOwnAddress(Ip(127, 0, 1, 1), {}));
    EXPECT_TRUE(IsOwnAddress(Ip(127, 255, 255, 255), {}));
    EXPECT_FALSE(IsOwnAddress(Ip(126, 255, 255, 255), interfaces));
    EXPECT_FALSE(IsOwnAddress(Ip(128, 0, 0, 1), interfaces));
    EXPECT_TRUE(IsOwnAddress(Ip(10, 1, 2, 3), interfaces));
    EXPECT_TRUE(IsOwnAddress(Ip(192, 168, 7, 9), interfaces));
    EXPECT_FALSE(IsOwnAddress(Ip(10, 1, 2, 4), interfaces));
    EXPECT_FALSE(IsOwnAddress(Ip(0, 0, 0, 0), interfaces));
}

TEST(LocalAddress, HostNamesAreCheckedAgainstTheInterfacesOfTheMoment)
{
    {
        InterfaceLookup lookup(InterfaceLookup::Only10123);
        EXPECT_TRUE(Own("10.1.2.3"));
        EXPECT_TRUE(Own("127.0.1.1"));
        EXPECT_FALSE(Own("10.1.2.4"));
    }
    {
        InterfaceLookup lookup(InterfaceLookup::None);
        EXPECT_FALSE(Own("10.1.2.3"));
        EXPECT_TRUE(Own("127.0.0.1"));
        // Not a dotted IPv4 address: never own.
        for (const char* bad : {"", "127.0.0", "127.0.0.1.5", "localhost", "::1", "127.0.0.256", " 127.0.0.1"})
            EXPECT_FALSE(Own(bad)) << '"' << bad << '"';
    }
    // An address with no hostname component, and a null pointer, both count as not own.
    IDirectPlay8Address* noHost = NewAddress(nullptr, 2302);
    EXPECT_FALSE(IsOwnMachineAddress(noHost));
    noHost->Release();
    EXPECT_FALSE(IsOwnMachineAddress(nullptr));
}

// A host whose handler refuses its questions gives no answer and no player; the
// client's Connect fails as a rejected one.
TEST(HostIndications, ARefusedClientFindsNoAnswerAndIsRejected)
{
    ShortTimeouts quick;
    std::atomic<bool> refuse{true};
    std::mutex m;
    std::vector<std::pair<DWORD, std::u16string>> asked;
    TestServer s;
    s.rec.indication = [&](DWORD id, PVOID message) {
        // Recorder::Handle passes only these two message ids to indication. The sender's address
        // sits in a different field for each of them.
        const IDirectPlay8Address* from = id == DPN_MSGID_INDICATE_CONNECT
                                              ? static_cast<DPNMSG_INDICATE_CONNECT*>(message)->pAddressPlayer
                                              : static_cast<DPNMSG_ENUM_HOSTS_QUERY*>(message)->pAddressSender;
        std::lock_guard<std::mutex> lock(m);
        asked.emplace_back(id, HostOf(from));
        return refuse.load() ? DPNERR_HOSTREJECTEDCONNECTION : S_OK;
    };
    ASSERT_EQ(s.Start(kAppA), S_OK);

    TestClient c;
    // Two queries, 100 ms apart, are both refused, so no response arrives. Together with the
    // connect below, asked ends up with 2 queries plus 1 connect = 3 entries.
    ASSERT_EQ(c.Enum(kAppA, "127.0.0.1", s.port, 2, 100, 100), S_OK);
    EXPECT_EQ(c.rec.Count(DPN_MSGID_ENUM_HOSTS_RESPONSE), 0u);
    EXPECT_EQ(c.ConnectTo(kAppA, s.port), DPNERR_HOSTREJECTEDCONNECTION);
    // After the refused Connect the client has no session, so Send reports DPNERR_NOCONNECTION.
    EXPECT_EQ(c.Send("x", 1, true), DPNERR_NOCONNECTION);
    {
        std::lock_guard<std::mutex> lock(m);
        ASSERT_EQ(asked.size(), 3u);
        EXPECT_EQ(asked[0], std::make_pair(DPN_MSGID_ENUM_HOSTS_QUERY, std::u16string(u"127.0.0.1")));
        EXPECT_EQ(asked[1], std::make_pair(DPN_MSGID_ENUM_HOSTS_QUERY, std::u16string(u"127.0.0.1")));
        EXPECT_EQ(asked[2], std::make_pair(DPN_MSGID_INDICATE_CONNECT, std::u16string(u"127.0.0.1")));
    }
    // Only the host's own player exists.
    EXPECT_EQ(s.rec.Count(DPN_MSGID_CREATE_PLAYER), 1u);

    refuse.store(false);
    TestClient accepted;
    // With refuse cleared, a single query draws exactly one response.
    ASSERT_EQ(accepted.Enum(kAppA, "127.0.0.1", s.port, 1, 100, 100), S_OK);
    EXPECT_EQ(accepted.rec.Count(DPN_MSGID_ENUM_HOSTS_RESPONSE), 1u);
    EXPECT_EQ(accepted.ConnectTo(kAppA, s.port), S_OK);
    // Waits for two CREATE_PLAYER messages: the host's own player and the accepted client.
    EXPECT_TRUE(s.rec.WaitFor(DPN_MSGID_CREATE_PLAYER, 2));
}

// The host takes a client that joins by an address of one of this machine's
// interfaces, and refuses the same client once the lookup no longer lists it.
TEST(HostIndications, OwnAddressCheckFollowsTheInterfaceLookup)
{
    TestLink link;
    std::string why;
    if (!link.Open("10.201.5.1", &why)) GTEST_SKIP() << "no interface address can be added: " << why;
    const std::vector<std::uint32_t> now = InterfaceAddresses();
    EXPECT_NE(std::find(now.begin(), now.end(), Ip(127, 0, 0, 1)), now.end());
    EXPECT_NE(std::find(now.begin(), now.end(), Ip(10, 201, 5, 1)), now.end());
    EXPECT_TRUE(Own("10.201.5.1"));
    EXPECT_FALSE(Own("10.201.5.2"));

    TestServer s;
    s.rec.indication = [](DWORD id, PVOID message) {
        const IDirectPlay8Address* from = id == DPN_MSGID_INDICATE_CONNECT
                                              ? static_cast<DPNMSG_INDICATE_CONNECT*>(message)->pAddressPlayer
                                              : static_cast<DPNMSG_ENUM_HOSTS_QUERY*>(message)->pAddressSender;
        // The host answers only senders that IsOwnMachineAddress accepts, so the outcome follows
        // whatever lookup is installed at that moment.
        return IsOwnMachineAddress(from) ? S_OK : DPNERR_HOSTREJECTEDCONNECTION;
    };
    ASSERT_EQ(s.Start(kAppA), S_OK);
    TestClient near;
    ASSERT_EQ(near.Enum(kAppA, "10.201.5.1", s.port, 1, 100, 100), S_OK);
    EXPECT_EQ(near.rec.Count(DPN_MSGID_ENUM_HOSTS_RESPONSE), 1u);
    EXPECT_EQ(near.ConnectTo(kAppA, s.port, "10.201.5.1"), S_OK);

    InterfaceLookup lookup(InterfaceLookup::None);
    TestClient far;
    ASSERT_EQ(far.Enum(kAppA, "10.201.5.1", s.port, 2, 100, 100), S_OK);
    EXPECT_EQ(far.rec.Count(DPN_MSGID_ENUM_HOSTS_RESPONSE), 0u);
    EXPECT_EQ(far.ConnectTo(kAppA, s.port, "10.201.5.1"), DPNERR_HOSTREJECTEDCONNECTION);
    // Loopback stays this machine whatever the lookup says.
    TestClient loop;
    EXPECT_EQ(loop.ConnectTo(kAppA, s.port), S_OK);
    // Three players in total: the host, near and loop. far was never added.
    EXPECT_TRUE(s.rec.WaitFor(DPN_MSGID_CREATE_PLAYER, 3));
    EXPECT_EQ(s.rec.Count(DPN_MSGID_CREATE_PLAYER), 3u);
}

}  // namespace
