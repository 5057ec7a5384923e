/*
 * Shared fixtures for the DirectPlay8 session tests. TestServer and TestClient each own a Recorder
 * and register Recorder::Handler with that recorder as context, then wrap Host, EnumHosts, Connect
 * and Send as synchronous calls built on addresses from NewAddress. The recorder does not store
 * the host's questions (enum queries and connect indications); it hands them to its indication
 * callback. Every other message is appended under a mutex and signalled through a condition
 * variable, so the test thread can count or wait while library threads deliver. ShortTimeouts
 * swaps the process-wide net tuning for its own lifetime.
 */
#pragma once
// Shared helpers of the session tests: an event recorder and set-up shortcuts.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/dplay8.h"
#include "platform/net/net_tuning.h"

namespace nettest {

// Two application GUIDs that differ only in their first field, so tests can host and look for
// separate applications.
constexpr GUID kAppA = {0x1AD4CA3B, 0xAC68, 0x4D9B, {0x95, 0x22, 0xBE, 0x59, 0xCD, 0x48, 0x52, 0x76}};
constexpr GUID kAppB = {0x2AD4CA3B, 0xAC68, 0x4D9B, {0x95, 0x22, 0xBE, 0x59, 0xCD, 0x48, 0x52, 0x76}};

// One recorded handler message. Which fields are filled depends on id; the rest keep their
// defaults.
struct Event {
    DWORD id = 0;
    DPNID player = 0;
    std::vector<BYTE> data;
    DWORD flags = 0;  // receive flags, destroy reason
    HRESULT hr = S_OK;
    GUID instance = GUID_NULL;
    std::u16string sessionName;
    // Tells a session that has no name apart from one whose name is empty.
    bool hasSessionName = false;
    IDirectPlay8Address* sender = nullptr;  // duplicated, enumeration answers only
};

// Records every handler call; optional hook runs inside the handler.
class Recorder {
public:
    // The duplicated sender addresses are the only references events_ owns, so they are released
    // here.
    ~Recorder()
    {
        for (Event& e : events_) {
            if (e.sender != nullptr) e.sender->Release();
        }
    }

    // Static entry point given to Initialize; context is the Recorder that was passed alongside
    // it.
    static HRESULT Handler(PVOID context, DWORD id, PVOID message)
    {
        return static_cast<Recorder*>(context)->Handle(id, message);
    }

    // hook runs before mutex_ is taken, so a hook may call Count, Take or WaitFor without
    // deadlocking on the non-recursive mutex.
    HRESULT Handle(DWORD id, PVOID message)
    {
        // A host's questions are answered by `indication` (S_OK when unset), not recorded.
        if (id == DPN_MSGID_ENUM_HOSTS_QUERY || id == DPN_MSGID_INDICATE_CONNECT)
            return indication ? indication(id, message) : S_OK;
        Event e;
        e.id = id;
        switch (id) {
        case DPN_MSGID_RECEIVE: {
            auto* m = static_cast<DPNMSG_RECEIVE*>(message);
            e.player = m->dpnidSender;
            // The payload bytes are copied into the event, so the event does not point into the
            // message.
            e.data.assign(m->pReceiveData, m->pReceiveData + m->dwReceiveDataSize);
            e.flags = m->dwReceiveFlags;
            break;
        }
        case DPN_MSGID_CREATE_PLAYER:
            e.player = static_cast<DPNMSG_CREATE_PLAYER*>(message)->dpnidPlayer;
            break;
        case DPN_MSGID_DESTROY_PLAYER:
            e.player = static_cast<DPNMSG_DESTROY_PLAYER*>(message)->dpnidPlayer;
            e.flags = static_cast<DPNMSG_DESTROY_PLAYER*>(message)->dwReason;
            break;
        case DPN_MSGID_TERMINATE_SESSION:
            e.hr = static_cast<DPNMSG_TERMINATE_SESSION*>(message)->hResultCode;
            break;
        case DPN_MSGID_ENUM_HOSTS_RESPONSE: {
            auto* m = static_cast<DPNMSG_ENUM_HOSTS_RESPONSE*>(message);
            e.instance = m->pApplicationDescription->guidInstance;
            e.hasSessionName = m->pApplicationDescription->pwszSessionName != nullptr;
            if (e.hasSessionName) e.sessionName = m->pApplicationDescription->pwszSessionName;
            // Duplicate gives the event its own reference, which the destructor releases.
            m->pAddressSender->Duplicate(&e.sender);
            break;
        }
        default:
            break;
        }
        if (hook) hook(id, message);
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(e));
        // Wakes any WaitFor so it can recount.
        cv_.notify_all();
        return S_OK;
    }

    // Returns copies of all events with sender set to null, so the copies hold no references and
    // the recorder keeps ownership. The stored events are not removed.
    std::vector<Event> Take()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Event> copy;
        for (const Event& e : events_) {
            Event c = e;
            c.sender = nullptr;
            copy.push_back(std::move(c));
        }
        return copy;
    }

    // Counts every event of this id recorded so far; nothing is cleared between calls.
    std::size_t Count(DWORD id)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t n = 0;
        for (const Event& e : events_) n += e.id == id ? 1 : 0;
        return n;
    }

    // Waits until `n` messages of `id` arrived or the time ran out.
    bool WaitFor(DWORD id, std::size_t n, int ms = 3000)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is rechecked on each wake and counts earlier events as well. For example,
        // WaitFor(CREATE_PLAYER, 2) succeeds as soon as two such events exist, and returns false
        // if there are still fewer after ms milliseconds.
        return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            std::size_t k = 0;
            for (const Event& e : events_) k += e.id == id ? 1 : 0;
            return k >= n;
        });
    }

    // First enumeration answer's sender address (duplicated), or null.
    IDirectPlay8Address* FirstSender()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (Event& e : events_) {
            if (e.sender != nullptr) {
                IDirectPlay8Address* a = nullptr;
                e.sender->Duplicate(&a);
                return a;
            }
        }
        return nullptr;
    }

    // Handle reads these without the mutex, so the tests assign them before Start or Initialize.
    std::function<void(DWORD, PVOID)> hook;
    std::function<HRESULT(DWORD, PVOID)> indication;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

inline IDirectPlay8Address* NewAddress(const char* host = nullptr, DWORD port = 0)
{
    IDirectPlay8Address* a = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_DirectPlay8Address, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectPlay8Address,
                               reinterpret_cast<void**>(&a)),
              S_OK);
    a->SetSP(&CLSID_DP8SP_TCPIP);
    if (host != nullptr) {
        std::u16string wide(host, host + std::strlen(host));
        a->AddComponent(DPNA_KEY_HOSTNAME, wide.c_str(), static_cast<DWORD>((wide.size() + 1) * 2),
                        DPNA_DATATYPE_STRING);
    }
    if (port != 0) a->AddComponent(DPNA_KEY_PORT, &port, sizeof port, DPNA_DATATYPE_DWORD);
    return a;
}

// Returns 0 when the address has no port component.
inline DWORD PortOf(IDirectPlay8Address* a)
{
    DWORD port = 0, size = sizeof port, type = 0;
    a->GetComponentByName(DPNA_KEY_PORT, &port, &size, &type);
    return port;
}

// Client-server session description; a null name leaves the session unnamed.
inline DPN_APPLICATION_DESC Desc(const GUID& app, const WCHAR* name = nullptr)
{
    DPN_APPLICATION_DESC d{};
    d.dwSize = sizeof d;
    d.dwFlags = DPNSESSION_CLIENT_SERVER;
    d.guidApplication = app;
    d.pwszSessionName = const_cast<WCHAR*>(name);
    return d;
}

// A hosting server with its recorder.
struct TestServer {
    Recorder rec;
    IDirectPlay8Server* server = nullptr;
    DWORD port = 0;

    // A zero fixedPort and a null bindHost leave the port and interface for the library to choose.
    // The chosen port is read back from the first local host address. If that lookup fails, port
    // stays 0 while Start still returns S_OK.
    HRESULT Start(const GUID& app, const WCHAR* name = u"Peer to Peer", DWORD fixedPort = 0, DWORD maxPlayers = 0,
                  const char* bindHost = nullptr)
    {
        CoCreateInstance(CLSID_DirectPlay8Server, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectPlay8Server,
                         reinterpret_cast<void**>(&server));
        HRESULT hr = server->Initialize(&rec, Recorder::Handler, 0);
        if (FAILED(hr)) return hr;
        DPN_APPLICATION_DESC d = Desc(app, name);
        d.dwMaxPlayers = maxPlayers;
        IDirectPlay8Address* device = NewAddress(bindHost, fixedPort);
        hr = server->Host(&d, &device, 1, nullptr, nullptr, nullptr, 0);
        device->Release();
        if (FAILED(hr)) return hr;
        IDirectPlay8Address* local[1] = {nullptr};
        DWORD count = 1;
        if (SUCCEEDED(server->GetLocalHostAddresses(local, &count, 0))) {
            port = PortOf(local[0]);
            local[0]->Release();
        }
        return S_OK;
    }
    ~TestServer()
    {
        if (server != nullptr) {
            server->Close(0);
            server->Release();
        }
    }
};

// A client with its recorder.
struct TestClient {
    Recorder rec;
    IDirectPlay8Client* client = nullptr;

    // Initialize registers the recorder as the handler context.
    TestClient()
    {
        CoCreateInstance(CLSID_DirectPlay8Client, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectPlay8Client,
                         reinterpret_cast<void**>(&client));
        EXPECT_EQ(client->Initialize(&rec, Recorder::Handler, 0), S_OK);
    }
    ~TestClient()
    {
        client->Close(0);
        client->Release();
    }

    // Synchronous: returns once enumeration ends, and any responses are already in rec. Zero
    // count, interval and timeout are passed unchanged to EnumHosts.
    HRESULT Enum(const GUID& app, const char* host = "127.0.0.1", DWORD port = 0, DWORD count = 0, DWORD interval = 0,
                 DWORD timeout = 0)
    {
        DPN_APPLICATION_DESC d = Desc(app);
        IDirectPlay8Address* remote = NewAddress(host, port);
        IDirectPlay8Address* device = NewAddress();
        const HRESULT hr = client->EnumHosts(&d, remote, device, nullptr, 0, count, interval, timeout, nullptr,
                                             nullptr, DPNENUMHOSTS_SYNC);
        remote->Release();
        device->Release();
        return hr;
    }

    // Synchronous: the host's refusal comes back directly as the result, for example
    // DPNERR_HOSTREJECTEDCONNECTION.
    HRESULT ConnectTo(const GUID& app, DWORD port, const char* host = "127.0.0.1")
    {
        DPN_APPLICATION_DESC d = Desc(app);
        IDirectPlay8Address* remote = NewAddress(host, port);
        IDirectPlay8Address* device = NewAddress();
        const HRESULT hr = client->Connect(&d, remote, device, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                           DPNCONNECT_SYNC);
        remote->Release();
        device->Release();
        return hr;
    }

    // Non-guaranteed sends carry DPNSEND_NOCOMPLETE, so no completion message is expected for
    // them. Both kinds add DPNSEND_NOLOOPBACK.
    HRESULT Send(const void* data, DWORD size, bool guaranteed, DWORD timeout = 0)
    {
        DPN_BUFFER_DESC b{size, static_cast<BYTE*>(const_cast<void*>(data))};
        DPNHANDLE h;
        return client->Send(&b, 1, timeout, nullptr, &h,
                            (guaranteed ? DPNSEND_GUARANTEED : DPNSEND_NOCOMPLETE) | DPNSEND_NOLOOPBACK);
    }
};

// Passing extraFlags replaces the default DPNSEND_NOLOOPBACK rather than adding to it. The timeout
// is always 0.
inline HRESULT SendTo(IDirectPlay8Server* s, DPNID to, const void* data, DWORD size, bool guaranteed,
                      DWORD extraFlags = DPNSEND_NOLOOPBACK)
{
    DPN_BUFFER_DESC b{size, static_cast<BYTE*>(const_cast<void*>(data))};
    DPNHANDLE h;
    return s->SendTo(to, &b, 1, 0, nullptr, &h, (guaranteed ? DPNSEND_GUARANTEED : DPNSEND_NOCOMPLETE) | extraFlags);
}

// Sets dwSize so the structure can be passed to GetConnectionInfo-style calls that check it.
inline DPN_CONNECTION_INFO NewInfo()
{
    DPN_CONNECTION_INFO i{};
    i.dwSize = sizeof i;
    return i;
}

// Tuning with short time-outs so failure paths finish quickly.
struct ShortTimeouts {
    // Captured before the constructor body changes anything and restored by the destructor. Nested
    // instances therefore have to unwind in reverse order.
    NetTuning saved = GetNetTuning();
    ShortTimeouts()
    {
        NetTuning t = saved;
        t.peerTimeoutMinMs = 300;
        t.peerTimeoutMaxMs = 600;
        t.connectTimeoutMs = 800;
        t.handshakeTimeoutMs = 500;
        SetNetTuning(t);
    }
    ~ShortTimeouts() { SetNetTuning(saved); }
};

}  // namespace nettest
