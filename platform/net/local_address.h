#pragma once
// Whether a peer's address is one of this machine's own. The session layer speaks
// IPv4 only, so IPv6 addresses never reach a host.
#include <cstdint>
#include <vector>

class IDirectPlay8Address;

// IPv4 addresses in host byte order.
using InterfaceAddressLookup = std::vector<std::uint32_t> (*)();

// The IPv4 addresses this machine's interfaces have now (getifaddrs); empty when
// they cannot be read.
std::vector<std::uint32_t> InterfaceAddresses();

// Replaces the lookup that IsOwnMachineAddress uses (tests); null restores
// InterfaceAddresses.
void SetInterfaceAddressLookup(InterfaceAddressLookup lookup);

// True for the loopback range 127.0.0.0/8 and for an address in `interfaces`.
bool IsOwnAddress(std::uint32_t address, const std::vector<std::uint32_t>& interfaces);

// True when the address's "hostname" is a dotted IPv4 address of this machine: in
// the loopback range, or one of its interfaces' addresses at the time of the call.
// False for a null address, a missing or malformed host name, and names.
bool IsOwnMachineAddress(const IDirectPlay8Address* address);
