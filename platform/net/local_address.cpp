/*
 * Decides whether a peer's IPv4 address belongs to this machine. IsOwnMachineAddress parses the
 * address's host name as dotted IPv4 and accepts the loopback range at once. Otherwise it compares
 * the address with the interface list from the installed lookup or, when none is set, from
 * getifaddrs. All values are compared in host byte order.
 */
#include "platform/net/local_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "platform/net/net_internal.h"

namespace {

// Read on each check, so a lookup stored from another thread takes effect on the next call without
// a lock.
std::atomic<InterfaceAddressLookup> g_lookup{nullptr};

}  // namespace

std::vector<std::uint32_t> InterfaceAddresses()
{
    std::vector<std::uint32_t> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
        out.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr));
    }
    freeifaddrs(list);
    return out;
}

void SetInterfaceAddressLookup(InterfaceAddressLookup lookup) { g_lookup.store(lookup); }

bool IsOwnAddress(std::uint32_t address, const std::vector<std::uint32_t>& interfaces)
{
    if ((address >> 24) == 127) return true;
    return std::find(interfaces.begin(), interfaces.end(), address) != interfaces.end();
}

bool IsOwnMachineAddress(const IDirectPlay8Address* address)
{
    std::string host;
    if (address == nullptr || !netimpl::AddressHostname(address, &host)) return false;
    in_addr parsed{};
    if (inet_pton(AF_INET, host.c_str(), &parsed) != 1) return false;
    const std::uint32_t value = ntohl(parsed.s_addr);
    if ((value >> 24) == 127) return true;
    const InterfaceAddressLookup lookup = g_lookup.load();
    return IsOwnAddress(value, lookup != nullptr ? lookup() : InterfaceAddresses());
}
