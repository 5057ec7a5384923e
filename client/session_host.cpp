/*
 * Hosts the local session for view programs and handles their messages on the session's service
 * thread. PeerMessageHandler first refuses enumeration queries and joins from other machines,
 * then, while SessionOnline is set, passes on create-player, destroy-player and receive messages.
 * A received packet is classified by its size. A shutdown-type status is a view's registration: it
 * claims a peer slot (and optionally propulsion) and is answered with the initial state. Other
 * status packets from a registered view update the own vessel in Ships, go to the server and are
 * relayed to the other views. PeerSlots, UniverseClock and Ships are shared with the console
 * thread and touched only under their locks.
 */
#include "client/session_host.h"

#include "client/client_state.h"
#include "client/vessel_motion.h"
#include "client/wire.h"
#include "platform/net/local_address.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

unsigned Hex(HRESULT hr) { return static_cast<unsigned>(hr); }

// Copies the own vessel number out under the clock lock; the lock is released before the caller
// uses the number.
std::uint8_t OwnVessel()
{
    ScopedSection time(UniverseClock.lock);
    return UniverseClock.ownVessel;
}

// To the other attached view programs (not the sender), each under its slot lock.
void RelayToOtherPeers(DPNID sender, const void* data, DWORD size, bool guaranteed, DWORD timeoutMs,
                       std::uint8_t type)
{
    // Each slot's lock is held for its check and its send; sends only queue, so this does not wait
    // on the network.
    for (int i = 0; i < MAX_PEER_SLOTS; ++i) {
        PeerSlot& slot = PeerSlots[i];
        ScopedSection lock(slot.lock);
        if (slot.occupied && slot.dpnid != sender) {
            SendToPeer(slot.dpnid, data, size, guaranteed, timeoutMs);
            // With verbose on, each relayed position or velocity prints a short trace token: the
            // type, "fCtP", and the slot index.
            if (VerboseTrace.load() == 1 && (type == STATUS_POSITION || type == STATUS_VELOCITY))
                std::printf("%ifCtP%i ", type, i);
        }
    }
}

// Every status sent to a single view is guaranteed and has no time-out.
void SendStatusTo(DPNID to, const StatusPacket& p) { SendToPeer(to, &p, sizeof p, true, 0); }

// True when the player holds one of the slots (it has registered).
bool HoldsSlot(DPNID player)
{
    // Checks slot by slot, each under its lock only during its test. The answer holds for the
    // caller because slots change only in the handler, which runs one message at a time.
    for (PeerSlot& slot : PeerSlots) {
        ScopedSection lock(slot.lock);
        if (slot.occupied && slot.dpnid == player) return true;
    }
    return false;
}

// The console lines of joining and leaving keep their "%0.8x" as written.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
void OnCreatePlayer(const DPNMSG_CREATE_PLAYER* m)
{
    std::printf("[%06i] DPNID peer program requesting connection:  %0.8x\n", ConsoleSeconds(), m->dpnidPlayer);
}

// Frees the leaving view's slot and releases propulsion if that slot held it. It then tells the
// server with a shutdown status whose Y holds the slot's stored registration bits and whose Z
// holds its propulsion flag. An id held by no slot, such as a view that never registered, only
// prints that it was not found.
void OnDestroyPlayer(const DPNMSG_DESTROY_PLAYER* m)
{
    std::printf("[%06i] DPNID peer program disconnected:  %0.8x\n", ConsoleSeconds(), m->dpnidPlayer);
    bool found = false;
    for (int i = 0; i < MAX_PEER_SLOTS && !found; ++i) {
        PeerSlot& slot = PeerSlots[i];
        std::uint32_t value = 0;
        std::uint8_t propulsion = 0;
        {
            ScopedSection lock(slot.lock);
            if (!slot.occupied || slot.dpnid != m->dpnidPlayer) continue;
            slot.occupied = 0;
            value = slot.registrationValue;
            propulsion = slot.registrationZ;
            if (propulsion == 1) {
                // The clock lock is taken inside the slot lock; any code that holds both must take
                // them in this order.
                ScopedSection time(UniverseClock.lock);
                std::printf("[%06i] Propulsion now disengaged...\n", ConsoleSeconds());
                UniverseClock.propulsionEngaged = 0;
            }
        }
        found = true;
        std::printf("[%06i] Peer application instance occupied slot:  %i\n", ConsoleSeconds(), i);
        float y;
        // memcpy carries the 32 bits back into a float unchanged, the reverse of the copy in
        // OnRegistration, so the server gets exactly the value the view sent.
        std::memcpy(&y, &value, sizeof y);
        const StatusPacket leave = MakeStatusPacket(STATUS_SHUTDOWN, 0, 0.0f, y, static_cast<float>(propulsion), 0.0f);
        SendToServer(&leave, sizeof leave, true, 0);
    }
    if (!found) std::printf("[%06i] Could not find the instance of that application!\n", ConsoleSeconds());
}
#pragma GCC diagnostic pop

// Answers a new registration with a configuration packet (own vessel, universe seconds, hours and
// the registration value). Then, for each vessel, it sends player-online if present, velocity,
// position, attitude and rates, and ends with setup complete. Sending while a ship lock is held is
// allowed because sends only queue.
void SendInitialState(DPNID to)
{
    StatusPacket granted;
    {
        ScopedSection time(UniverseClock.lock);
        granted = MakeStatusPacket(STATUS_CONFIGURATION, UniverseClock.ownVessel, UniverseSecondsNow(), 0.0f,
                                   UniverseClock.hours, UniverseClock.registration);
    }
    SendStatusTo(to, granted);
    for (int i = 0; i < MAX_VESSELS; ++i) {
        ShipRecord& s = Ships[i];
        ScopedSection ship(s.lock);
        const auto n = static_cast<std::uint8_t>(i);
        // One time value stamps both the position and the rates packets, so they agree.
        const float t = VesselUniverseTime(s);
        if (s.present) SendStatusTo(to, MakeStatusPacket(STATUS_PLAYER_ONLINE, n, 0.0f, 0.0f, 0.0f, s.registration));
        SendStatusTo(to, MakeStatusPacket(STATUS_VELOCITY, n, s.velocity.x, s.velocity.y, s.velocity.z, s.groundRadius));
        SendStatusTo(to, MakeStatusPacket(STATUS_POSITION, n, s.position.x, s.position.y, s.position.z, t));
        SendStatusTo(to, MakeStatusPacket(STATUS_ATTITUDE, n, s.attitude.x, s.attitude.y, s.attitude.z, s.attitude.w));
        SendStatusTo(to, MakeStatusPacket(STATUS_RATES, n, s.pitchRate, s.rollRate, s.yawRate, t));
    }
    std::printf("[%06i] Sent new peer application all ship position data...\n", ConsoleSeconds());
    SendStatusTo(to, MakeStatusPacket(STATUS_SETUP_COMPLETE, 0, 0.0f, 0.0f, 0.0f, 0.0f));
}

// Handles a view's shutdown-type status as its registration. A non-zero W asks for propulsion,
// which only one view may hold at a time. A refusal, when propulsion is taken or no slot is free,
// is answered with a configuration packet for VESSEL_NONE. On success the raw packet goes to the
// server and the view gets the initial state.
void OnRegistration(DPNID sender, const BYTE* data, const StatusPacket& p)
{
    // A view that holds a slot already gets no second one (nor another initial state).
    if (HoldsSlot(sender)) return;
    const bool wantsPropulsion = p.W != 0.0f;
    bool refused = false;
    if (wantsPropulsion) {
        ScopedSection time(UniverseClock.lock);
        if (UniverseClock.propulsionEngaged == 0) {
            std::printf("[%06i] Propulsion now engaged via connected peer...\n", ConsoleSeconds());
            UniverseClock.propulsionEngaged = 1;
        } else {
            std::printf("[%06i] Propulsion already enabled through another peer!\n", ConsoleSeconds());
            refused = true;
        }
    }
    int taken = -1;
    if (!refused) {
        for (int i = 0; i < MAX_PEER_SLOTS && taken < 0; ++i) {
            PeerSlot& slot = PeerSlots[i];
            ScopedSection lock(slot.lock);
            if (slot.occupied) continue;
            slot.occupied = 1;
            slot.dpnid = sender;
            std::memcpy(&slot.registrationValue, &p.Y, sizeof slot.registrationValue);
            // Z is truncated to a 32-bit integer and its low byte kept. For example, Z 1.0 gives
            // 1, which OnDestroyPlayer reads as holding propulsion, and Z 257.0 gives 257 & 0xFF =
            // 1 as well.
            slot.registrationZ = static_cast<std::uint8_t>(CheckedTruncate(p.Z, INT32_MIN, INT32_MAX) & 0xFF);
            taken = i;
        }
        if (taken >= 0) {
            std::printf("[%06i] Peer program application instance assigned slot:  %i\n", ConsoleSeconds(), taken);
            SendToServer(data, STATUS_PACKET_SIZE, true, 0);
        } else {
            std::printf("[%06i] Too many peer programs currently attached!\n", ConsoleSeconds());
            // Propulsion claimed by this call is given back when no slot was free, so a refused
            // view does not keep it.
            if (wantsPropulsion) {
                ScopedSection time(UniverseClock.lock);
                UniverseClock.propulsionEngaged = 0;
            }
        }
    }
    // taken is still -1 both when propulsion was refused and when every slot was full.
    if (taken < 0) {
        SendStatusTo(sender, MakeStatusPacket(STATUS_CONFIGURATION, VESSEL_NONE, 0.0f, 0.0f, 0.0f, 0.0f));
        return;
    }
    SendInitialState(sender);
}

bool Finite(float a, float b, float c) { return std::isfinite(a) && std::isfinite(b) && std::isfinite(c); }

// False when a float that is stored or computed with is not finite: such a report is
// ignored whole (not stored, not passed on). The registration is checked where it is
// converted; the frame report only passes through.
bool FiniteWhereUsed(const StatusPacket& p)
{
    switch (p.Type) {
    case STATUS_POSITION:                                                // position, sample time
    case STATUS_VELOCITY:                                                // velocity, ground radius
    case STATUS_ATTITUDE: return Finite(p.X, p.Y, p.Z) && std::isfinite(p.W);  // quaternion
    case STATUS_RATES: return Finite(p.X, p.Y, p.Z);
    default: return true;
    }
}

// Dispatches one status packet. Every update is written to Ships[own]. The relayed copy carries
// the own vessel's number in place of the number the view sent.
void OnStatus(DPNID sender, const BYTE* data, const StatusPacket& p)
{
    if (p.Type == STATUS_SHUTDOWN) {
        OnRegistration(sender, data, p);
        return;
    }
    // Reports count only from a view that has registered.
    if (!FiniteWhereUsed(p) || !HoldsSlot(sender)) return;
    const std::uint8_t own = OwnVessel();
    StatusPacket relay = p;
    relay.Vessel = own;
    ShipRecord& s = Ships[own];
    switch (p.Type) {
    case STATUS_POSITION: {
        // A position report is relayed to the other views only, not sent to the server.
        RelayToOtherPeers(sender, &relay, sizeof relay, false, 1000, p.Type);
        ScopedSection ship(s.lock);
        // Both times are seconds within an hour: the difference is taken the short way
        // round it, so a report from just across the hour moves the vessel by seconds.
        float d = std::fmod(VesselUniverseTime(s) - p.W + 1800.0f, 3600.0f);
        // fmod keeps the sign of its first argument, hence the add. Vessel time 10 and report 3590
        // give fmod(-1780, 3600) = -1780, then 1820, a shift of 20 s. Vessel time 3590 and report
        // 10 give 5380 mod 3600 = 1780, a shift of -20 s.
        if (d < 0.0f) d += 3600.0f;
        StoreReportedPosition(own, p.X, p.Y, p.Z, d - 1800.0f);
        break;
    }
    case STATUS_VELOCITY: {
        // Velocity goes to the server and to the other views with an 83 ms time-out, so a report
        // still queued after that is dropped rather than sent late.
        SendToServer(data, STATUS_PACKET_SIZE, false, 83);
        RelayToOtherPeers(sender, &relay, sizeof relay, false, 83, p.Type);
        ScopedSection ship(s.lock);
        s.velocity = D3DXVECTOR3(p.X, p.Y, p.Z);
        s.groundRadius = p.W;
        LogPeerVelocity(p.X, p.Y, p.Z, p.W);
        break;
    }
    // A configuration report is only forwarded to the server; nothing local changes.
    case STATUS_CONFIGURATION:
        SendToServer(data, STATUS_PACKET_SIZE, false, 1000);
        break;
    case STATUS_ATTITUDE: {
        SendToServer(data, STATUS_PACKET_SIZE, false, 1000);
        RelayToOtherPeers(sender, &relay, sizeof relay, true, 1000, p.Type);
        ScopedSection ship(s.lock);
        s.attitude = D3DXQUATERNION(p.X, p.Y, p.Z, p.W);
        break;
    }
    case STATUS_RATES: {
        // Rates go to the server with a 42 ms time-out but to the views guaranteed.
        SendToServer(data, STATUS_PACKET_SIZE, false, 42);
        RelayToOtherPeers(sender, &relay, sizeof relay, true, 1000, p.Type);
        ScopedSection ship(s.lock);
        s.pitchRate = p.X;
        s.rollRate = p.Y;
        s.yawRate = p.Z;
        break;
    }
    default:
        break;  // 1, 3, 5 and unknown types
    }
}

// Only the packet size picks its kind (ClassifyPacket), and sizes of neither kind are ignored. Of
// the events, only projectiles from a registered view are forwarded to the server, guaranteed.
void OnReceive(const DPNMSG_RECEIVE* m)
{
    if (m->pReceiveData == nullptr) return;
    const DWORD size = m->dwReceiveDataSize;
    switch (ClassifyPacket(size)) {
    case WIRE_STATUS: {
        StatusPacket p;
        ReadStatusPacket(m->pReceiveData, size, &p);
        OnStatus(m->dpnidSender, m->pReceiveData, p);
        break;
    }
    case WIRE_EVENT: {
        EventPacket e;
        ReadEventPacket(m->pReceiveData, size, &e);
        if (VerboseTrace.load() == 1) std::printf("%iBf%i ", e.Kind, e.Vessel);
        if (e.Kind == EVENT_PROJECTILE && HoldsSlot(m->dpnidSender)) SendToServer(&e, EVENT_PACKET_SIZE, true, 0);
        break;
    }
    default:
        break;
    }
}

// The "hostname" of an address for the console: printable ASCII, other characters
// as '?'; "?" when there is none.
std::string HostText(const IDirectPlay8Address* address)
{
    WCHAR wide[64] = {0};
    // size is in bytes, as GetComponentByName expects; a hostname longer than the buffer fails
    // with DPNERR_BUFFERTOOSMALL and gives "?".
    DWORD size = sizeof wide;
    DWORD type = 0;
    if (address == nullptr || FAILED(address->GetComponentByName(DPNA_KEY_HOSTNAME, wide, &size, &type)) ||
        type != DPNA_DATATYPE_STRING)
        return "?";
    std::string text;
    for (DWORD i = 0; i < size / sizeof(WCHAR) && wide[i] != 0; ++i)
        text += wide[i] > 0x20 && wide[i] < 0x7F ? static_cast<char>(wide[i]) : '?';
    return text.empty() ? "?" : text;
}

}  // namespace

HRESULT HostSession()
{
    DPN_PLAYER_INFO info{};
    info.dwSize = sizeof info;
    info.dwInfoFlags = DPNINFO_NAME;
    info.pwszName = const_cast<WCHAR*>(u"Individual Client");
    // With the SYNC flag the name is set before Host starts.
    HRESULT hr = DirectPlayServer->SetServerInfo(&info, nullptr, nullptr, DPNSETSERVERINFO_SYNC);
    if (FAILED(hr)) {
        std::printf("[Error!] Failed on SetServerInfo:  %X\n", Hex(hr));
        return hr;
    }
    DPN_APPLICATION_DESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DPNSESSION_CLIENT_SERVER;
    desc.guidApplication = PeerApplicationGuid;
    desc.pwszSessionName = const_cast<WCHAR*>(u"Peer to Peer");
    // Every interface: a view may name this machine by any of its addresses. Peers
    // from elsewhere are refused by the handler.
    hr = DirectPlayServer->Host(&desc, &DeviceAddress, 1, nullptr, nullptr, nullptr, 0);
    if (FAILED(hr)) {
        std::printf("[Error!] Failed on Host:  %X\n", Hex(hr));
        return hr;
    }
    std::printf("[%06i] Ready to host peer programs...\n", ConsoleSeconds());
    // Set only after Host returns: the host's own create-player message, which Host delivers
    // before returning, meets SessionOnline 0 and is not printed.
    SessionOnline.store(1);
    // A shut-down notice or the end of the server session meanwhile keeps it offline.
    if (ServerSessionEnded.load() != 0) SessionOnline.store(0);
    return S_OK;
}

HRESULT PeerMessageHandler(PVOID, DWORD messageId, PVOID message)
{
    // The views run on this machine: a query or a join from any other address is
    // refused, whether or not the session is online.
    if (messageId == DPN_MSGID_ENUM_HOSTS_QUERY) {
        const auto* m = static_cast<const DPNMSG_ENUM_HOSTS_QUERY*>(message);
        return m != nullptr && IsOwnMachineAddress(m->pAddressSender) ? S_OK : DPNERR_HOSTREJECTEDCONNECTION;
    }
    if (messageId == DPN_MSGID_INDICATE_CONNECT) {
        const auto* m = static_cast<const DPNMSG_INDICATE_CONNECT*>(message);
        if (m != nullptr && IsOwnMachineAddress(m->pAddressPlayer)) return S_OK;
        // The refused address is printed through HostText, so only printable ASCII reaches the
        // console.
        std::printf("[%06i] Refused peer program at %s: not an address of this machine\n", ConsoleSeconds(),
                    m != nullptr ? HostText(m->pAddressPlayer).c_str() : "?");
        return DPNERR_HOSTREJECTEDCONNECTION;
    }
    // Past the address checks, every message is ignored with S_OK while offline, that is, before
    // HostSession finishes and after shut-down clears SessionOnline.
    if (SessionOnline.load() == 0 || message == nullptr) return S_OK;
    switch (messageId) {
    case DPN_MSGID_CREATE_PLAYER:
        OnCreatePlayer(static_cast<const DPNMSG_CREATE_PLAYER*>(message));
        break;
    case DPN_MSGID_DESTROY_PLAYER:
        OnDestroyPlayer(static_cast<const DPNMSG_DESTROY_PLAYER*>(message));
        break;
    case DPN_MSGID_RECEIVE:
        OnReceive(static_cast<const DPNMSG_RECEIVE*>(message));
        break;
    default:
        break;
    }
    return S_OK;
}
