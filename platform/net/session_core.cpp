// The core of a client or server object: its calls, its service thread and the
// connection records; and the layer's tuning.
#include "platform/net/session_core.h"

namespace {

std::mutex g_tuningMutex;
bool g_tuningLoaded = false;
NetTuning g_tuning;

// Applies the environment override at most once per process; once SetNetTuning has marked the
// tuning loaded, the variable is never read.
void LoadTuningLocked()
{
    if (g_tuningLoaded) return;
    g_tuningLoaded = true;
    if (const char* base = std::getenv("MERIDAX_NET_TEST_PORT_BASE")) {
        const long v = std::strtol(base, nullptr, 10);
        // strtol yields 0 for a non-number, so that value, a negative one, or one whose range
        // would pass 65535 keeps the default; with portCount 10, a base of 65525 is accepted and
        // 65526 is not.
        if (v > 0 && v + g_tuning.portCount <= 65535) g_tuning.basePort = static_cast<std::uint16_t>(v);
    }
}

}  // namespace

NetTuning GetNetTuning()
{
    std::lock_guard<std::mutex> lock(g_tuningMutex);
    LoadTuningLocked();
    return g_tuning;
}

void SetNetTuning(const NetTuning& tuning)
{
    std::lock_guard<std::mutex> lock(g_tuningMutex);
    g_tuningLoaded = true;
    g_tuning = tuning;
}

namespace netimpl {

// Hands ENet's intercept hook to the core whose ServiceMain set t_serviceCore; returning 0 lets
// ENet handle the datagram normally.
int InterceptThunk(ENetHost* host, ENetEvent*)
{
    return t_serviceCore != nullptr ? t_serviceCore->Intercept(host) : 0;
}

ENetHost* SessionCore::CreateHost(const ENetAddress* address, std::size_t peers)
{
    ENetHost* h = enet_host_create(address, peers, 1, 0, 0);
    if (h == nullptr) return nullptr;
    h->intercept = InterceptThunk;
    h->maximumPacketSize = tuning_.maxMessageSize + 1;
    // At least 4 MiB, or four full messages when those are larger: with maxMessageSize 2 MiB the
    // limit is about 8 MiB.
    h->maximumWaitingData = std::max<std::size_t>(4u << 20, 4u * (tuning_.maxMessageSize + 1));
    return h;
}

HRESULT SessionCore::Initialize(void* context, PFNDPNMESSAGEHANDLER handler)
{
    if (handler == nullptr) return DPNERR_INVALIDPARAM;
    std::lock_guard<std::mutex> life(lifeMutex_);
    if (phase_.load() != kIdle) return DPNERR_ALREADYINITIALIZED;
    EnsureEnet();
    tuning_ = GetNetTuning();
    handler_ = handler;
    userContext_ = context;
    exit_ = false;
    closing_ = false;
    // Only a client gets its host here, with one peer on an ephemeral port; while a server's host_
    // is null, its thread polls only the wake-up descriptor.
    if (!server_) {
        ENetAddress any{ENET_HOST_ANY, 0};
        host_ = CreateHost(&any, 1);
        if (host_ == nullptr) return DPNERR_GENERIC;
    }
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        if (host_ != nullptr) enet_host_destroy(host_);
        host_ = nullptr;
        return DPNERR_GENERIC;
    }
    // The start id keeps bit 16 set and the top bit clear, so it is never 0: random bits
    // 0x12345678 give 0x12350000, and NextId counts up from there.
    nextId_ = static_cast<DPNID>((RandomBits() & 0x7FFF0000u) | 0x00010000u);
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        accepting_ = true;
    }
    phase_.store(kRunning);
    thread_ = std::thread([this] { ServiceMain(); });
    return S_OK;
}

// Queues work for the service thread. Refused (a send's packet freed) once Close
// has begun, so nothing is queued that the thread will not see, and the wake-up
// descriptor is never written after Close has closed it.
bool SessionCore::Post(Item&& item)
{
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (!accepting_) {
        if (item.packet != nullptr) enet_packet_destroy(item.packet);
        return false;
    }
    queue_.push_back(std::move(item));
    // Only the first Post since the service thread last cleared wakePending_ writes; eventfd adds
    // writes into one counter, so one read empties it.
    if (!wakePending_.exchange(true)) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
    }
    return true;
}

// Runs fn on the service thread and blocks until it has run; if Post refuses because Close has
// begun, returns at once and fn never runs. Calling it on the service thread would wait forever.
void SessionCore::RunAndWait(std::function<void()> fn)
{
    auto w = std::make_shared<Waiter>();
    Item item;
    item.fn = [fn = std::move(fn), w] {
        fn();
        w->Finish(S_OK);
    };
    if (Post(std::move(item))) w->Wait();
}

HRESULT SessionCore::Send(DPNID target, const DPN_BUFFER_DESC* buffers, DWORD bufferCount, DWORD timeout, DWORD flags)
{
    if (buffers == nullptr || bufferCount == 0) return DPNERR_INVALIDPARAM;
    std::size_t total = 0;
    for (DWORD i = 0; i < bufferCount; ++i) {
        // A null buffer is allowed only with size 0; it adds nothing to the total and is skipped
        // when copying.
        if (buffers[i].pBufferData == nullptr && buffers[i].dwBufferSize != 0) return DPNERR_INVALIDPOINTER;
        total += buffers[i].dwBufferSize;
    }
    if (total == 0) return DPNERR_INVALIDPARAM;
    if (total > tuning_.maxMessageSize) return DPNERR_SENDTOOLARGE;
    const int phase = phase_.load();
    if (phase == kIdle) return DPNERR_UNINITIALIZED;
    if (phase == kClosing) return DPNERR_ALREADYCLOSING;
    const bool guaranteed = (flags & DPNSEND_GUARANTEED) != 0;
    bool loopback = false;
    if (server_) {
        if (!hosting_.load()) return DPNERR_NOTHOST;
        // Read under dirMutex_ because the service thread changes the directory; a target that
        // leaves before the send runs is simply not sent to.
        std::lock_guard<std::mutex> lock(dirMutex_);
        // A send to the host's own player only loops back; a send to everyone also loops back
        // unless DPNSEND_NOLOOPBACK is set.
        if (target == ownPlayer_) {
            loopback = true;
        } else if (target == DPNID_ALL_PLAYERS_GROUP) {
            loopback = (flags & DPNSEND_NOLOOPBACK) == 0;
        } else if (directory_.find(target) == directory_.end()) {
            return DPNERR_INVALIDPLAYER;
        }
    } else if (!connected_.load()) {
        return DPNERR_NOCONNECTION;
    }
    // Buffers of 10, 0 and 5 bytes give total 15: a 16-byte packet with the tag at byte 0 and the
    // data at bytes 1 to 15.
    ENetPacket* packet = enet_packet_create(nullptr, total + 1, guaranteed ? ENET_PACKET_FLAG_RELIABLE : 0);
    if (packet == nullptr) return DPNERR_OUTOFMEMORY;
    packet->data[0] = guaranteed ? kTagDataGuaranteed : kTagData;
    std::size_t at = 1;
    for (DWORD i = 0; i < bufferCount; ++i) {
        if (buffers[i].dwBufferSize == 0) continue;
        std::memcpy(packet->data + at, buffers[i].pBufferData, buffers[i].dwBufferSize);
        at += buffers[i].dwBufferSize;
    }
    Item item;
    item.target = target;
    item.packet = packet;
    item.bytes = total;
    item.timeoutMs = timeout;
    item.queuedAt = NowMs();
    item.guaranteed = guaranteed;
    item.loopback = loopback;
    // Post refuses only once Close has begun; the phase read afterwards tells a finished Close
    // from one still running.
    if (!Post(std::move(item))) return phase_.load() == kIdle ? DPNERR_UNINITIALIZED : DPNERR_ALREADYCLOSING;
    return S_OK;
}

HRESULT SessionCore::GetConnectionInfo(DPNID id, DPN_CONNECTION_INFO* info)
{
    if (info == nullptr) return DPNERR_INVALIDPOINTER;
    if (info->dwSize != sizeof(DPN_CONNECTION_INFO)) return DPNERR_INVALIDPARAM;
    if (phase_.load() == kIdle) return DPNERR_UNINITIALIZED;
    // The shared pointer keeps the record alive while its statistics are read outside the lock.
    std::shared_ptr<Conn> c;
    {
        std::lock_guard<std::mutex> lock(dirMutex_);
        if (server_) {
            auto it = directory_.find(id);
            if (it != directory_.end()) c = it->second;
        } else {
            c = clientConn_;
        }
    }
    if (c == nullptr) return server_ ? DPNERR_INVALIDPLAYER : DPNERR_NOCONNECTION;
    FillInfo(c->stats, info);
    return S_OK;
}

HRESULT SessionCore::SetServerInfo(const DPN_PLAYER_INFO* info)
{
    if (info == nullptr) return DPNERR_INVALIDPOINTER;
    if (info->dwSize != sizeof(DPN_PLAYER_INFO)) return DPNERR_INVALIDPARAM;
    if (phase_.load() == kIdle) return DPNERR_UNINITIALIZED;
    if ((info->dwInfoFlags & DPNINFO_NAME) != 0) {
        std::lock_guard<std::mutex> lock(infoMutex_);
        serverName_ = info->pwszName != nullptr ? std::u16string(info->pwszName) : std::u16string();
    }
    return S_OK;
}

HRESULT SessionCore::DestroyClient(DPNID id)
{
    if (phase_.load() != kRunning) return phase_.load() == kIdle ? DPNERR_UNINITIALIZED : DPNERR_ALREADYCLOSING;
    if (!hosting_.load()) return DPNERR_NOTHOST;
    {
        // Gives only an early error; the queued call looks the player up again, since it may have
        // left meanwhile.
        std::lock_guard<std::mutex> lock(dirMutex_);
        if (directory_.find(id) == directory_.end()) return DPNERR_INVALIDPLAYER;
    }
    Item item;
    item.fn = [this, id] {
        auto it = byId_.find(id);
        if (it == byId_.end()) return;
        std::shared_ptr<Conn> c = it->second;
        // DestroyPlayer marks the record Gone first, so the later disconnect event sends no second
        // destroy message.
        if (c->state != ConnState::Created) return;
        if (c->peer != nullptr) enet_peer_disconnect_later(c->peer, kByeDropped);
        DestroyPlayer(c.get(), DPNDESTROYPLAYERREASON_HOSTDESTROYEDPLAYER);
    };
    if (!Post(std::move(item))) return DPNERR_ALREADYCLOSING;
    return S_OK;
}

HRESULT SessionCore::GetLocalHostAddresses(IDirectPlay8Address** addresses, DWORD* count)
{
    if (count == nullptr) return DPNERR_INVALIDPOINTER;
    if (!hosting_.load()) return DPNERR_NOTHOST;
    // A null array or a count below 1 asks for the size: the count is set to 1, the single address
    // reported.
    if (addresses == nullptr || *count < 1) {
        *count = 1;
        return DPNERR_BUFFERTOOSMALL;
    }
    addresses[0] = netimpl::MakeAddress("127.0.0.1", port_.load());
    *count = 1;
    return S_OK;
}

HRESULT SessionCore::Close()
{
    // Close on the service thread would join that thread from itself.
    if (OnServiceThread()) return DPNERR_NOTALLOWED;
    std::lock_guard<std::mutex> life(lifeMutex_);
    if (phase_.load() == kIdle) return DPNERR_UNINITIALIZED;
    {
        // From here on sends are refused; those queued before go out first.
        std::lock_guard<std::mutex> lock(queueMutex_);
        // Phase, the BeginClose item and accepting_ change under one lock, so each concurrent Post
        // either lands ahead of BeginClose or is refused. The write ignores wakePending_ so the
        // thread wakes regardless.
        phase_.store(kClosing);
        Item item;
        item.fn = [this] { BeginClose(); };
        queue_.push_back(std::move(item));
        accepting_ = false;
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
    }
    // Returns once FinishClose, or BeginClose for a core without a host, has set exit_ and the
    // thread has drained the queue.
    thread_.join();
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        close(wakeFd_);
        wakeFd_ = -1;
    }
    {
        std::lock_guard<std::mutex> lock(dirMutex_);
        directory_.clear();
        clientConn_.reset();
        ownPlayer_ = 0;
    }
    connected_.store(false);
    hosting_.store(false);
    port_.store(0);
    wakePending_.store(false);
    handler_ = nullptr;
    userContext_ = nullptr;
    phase_.store(kIdle);
    return S_OK;
}

// Each pass waits for a wake-up, a datagram or the poll time-out, then runs queued work, services
// ENet, runs timers and flushes, so sends queued in a pass leave in its flush.
void SessionCore::ServiceMain()
{
    t_serviceCore = this;
    while (!exit_) {
        pollfd fds[2];
        nfds_t n = 0;
        fds[n++] = {wakeFd_, POLLIN, 0};
        if (host_ != nullptr) fds[n++] = {host_->socket, POLLIN, 0};
        poll(fds, n, host_ != nullptr ? static_cast<int>(tuning_.serviceIntervalMs) : 100);
        if ((fds[0].revents & POLLIN) != 0) {
            std::uint64_t v;
            [[maybe_unused]] ssize_t r = read(wakeFd_, &v, sizeof v);
        }
        // Cleared before the queue is taken: a Post after this writes again, and one before it has
        // its item in the swap below, so no item waits unwoken.
        wakePending_.store(false);
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            // Items run from running_ without holding queueMutex_, so a call that posts more work
            // does not deadlock; that work runs next pass.
            running_.swap(queue_);
        }
        for (Item& item : running_) Execute(item);
        if (host_ != nullptr) ServiceHost();
        Timers();
        if (host_ != nullptr) enet_host_flush(host_);
        running_.clear();
    }
    // Work queued after the end: calls run (they find no host), sends are dropped.
    for (;;) {
        std::deque<Item> items;
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            items.swap(queue_);
        }
        // Repeats until empty, since a drained call may itself post more work.
        if (items.empty()) break;
        for (Item& item : items) {
            if (item.fn) {
                item.fn();
            } else if (item.packet != nullptr) {
                enet_packet_destroy(item.packet);
            }
        }
    }
    t_serviceCore = nullptr;
}

void SessionCore::ServiceHost()
{
    ENetEvent ev;
    for (int i = 0; i < 1024 && host_ != nullptr; ++i) {
        const int r = enet_host_service(host_, &ev, 0);
        DispatchAnswers();
        if (r <= 0) break;
        switch (ev.type) {
        case ENET_EVENT_TYPE_CONNECT:
            OnConnect(ev.peer);
            break;
        case ENET_EVENT_TYPE_RECEIVE:
            OnReceive(ev.peer, ev.packet);
            // Freed as soon as OnReceive returns, so receive handlers see the data only during
            // their call.
            enet_packet_destroy(ev.packet);
            break;
        case ENET_EVENT_TYPE_DISCONNECT:
            OnDisconnect(ev.peer, ev.data);
            break;
        default:
            break;
        }
    }
}

void SessionCore::Execute(Item& item)
{
    if (item.fn) {
        item.fn();
        return;
    }
    ENetPacket* packet = item.packet;
    // A time-out of 0 never expires; the unsigned difference survives clock wrap. Queued at 1000
    // with a 200 ms time-out, the send has expired by 1250.
    const bool expired = item.timeoutMs != 0 && NowMs() - item.queuedAt > item.timeoutMs;
    // The own player gets its copy before any network send, only while the server hosts and is not
    // closing.
    if (item.loopback && svHosting_ && !closing_ && !expired) {
        DeliverReceive(ownPlayer_, ownContext_, packet->data + 1, item.bytes, item.guaranteed);
    }
    bool taken = false;
    // ENet holds the packet after the first successful enet_peer_send, and a broadcast shares one
    // packet; each connection not sent to counts a drop.
    const auto sendTo = [&](Conn* c) {
        if (!expired && c->peer != nullptr && c->state == ConnState::Created && enet_peer_send(c->peer, 0, packet) == 0) {
            taken = true;
            if (item.guaranteed) {
                Add(c->stats.packetsSentG, 1);
                Add(c->stats.bytesSentG, item.bytes);
            } else {
                Add(c->stats.packetsSentN, 1);
                Add(c->stats.bytesSentN, item.bytes);
            }
            c->windowBytes += item.bytes;
        } else {
            Add(c->stats.packetsDropped, 1);
            Add(c->stats.bytesDropped, item.bytes);
        }
    };
    if (server_) {
        if (item.target == DPNID_ALL_PLAYERS_GROUP) {
            for (auto& c : created_) sendTo(c.get());
        } else if (item.target != ownPlayer_) {
            auto it = byId_.find(item.target);
            if (it != byId_.end()) sendTo(it->second.get());
        }
    } else if (serverConn_ != nullptr) {
        sendTo(serverConn_.get());
    }
    // Freed here only when no peer took it: an expired send, a departed target, or a send to the
    // own player alone.
    if (!taken) enet_packet_destroy(packet);
}

void SessionCore::SendControl(ENetPeer* peer, const std::uint8_t* data, std::size_t size)
{
    ENetPacket* p = enet_packet_create(data, size, ENET_PACKET_FLAG_RELIABLE);
    // enet_packet_create copies the bytes, so stack buffers are fine; a packet that could not be
    // queued is freed.
    if (p != nullptr && enet_peer_send(peer, 0, p) != 0) enet_packet_destroy(p);
}

// Starts ENet's round-trip estimate from the handshake's measurement rather than ENet's default; 0
// becomes 1, and 40 gives variance 20. lastLost and windowStart are Timers' baselines.
void SessionCore::Seed(Conn& c, std::uint32_t rtt)
{
    rtt = std::max<std::uint32_t>(rtt, 1);
    ENetPeer* p = c.peer;
    p->roundTripTime = rtt;
    p->lastRoundTripTime = rtt;
    p->lowestRoundTripTime = rtt;
    p->roundTripTimeVariance = std::max<std::uint32_t>(rtt / 2, 1);
    c.stats.rtt.store(rtt);
    c.seeded = true;
    c.windowStart = NowMs();
    c.lastLost = p->packetsLost;
}

// Counts up from the random start, wrapping at 32 bits, skipping 0, ids in use and the host's own
// id.
DPNID SessionCore::NextId()
{
    DPNID id;
    do {
        id = nextId_++;
    } while (id == 0 || byId_.count(id) != 0 || id == ownPlayer_);
    return id;
}

// Non-guaranteed messages are dropped only when their time-out runs out, where
// they are counted, never by ENet's random congestion throttle.
void KeepAllUnreliable(ENetPeer* peer)
{
    peer->packetThrottleDeceleration = 0;
    peer->packetThrottleLimit = ENET_PEER_PACKET_THROTTLE_SCALE;
    peer->packetThrottle = ENET_PEER_PACKET_THROTTLE_SCALE;
}

void SessionCore::OnConnect(ENetPeer* peer)
{
    KeepAllUnreliable(peer);
    if (server_) {
        // A server not hosting or closing drops the peer at once; otherwise the new record awaits
        // a hello, and Timers removes it after the handshake time if none comes.
        if (!svHosting_ || closing_) {
            enet_peer_disconnect_now(peer, kByeClosed);
            return;
        }
        auto c = std::make_shared<Conn>();
        c->peer = peer;
        c->since = NowMs();
        peer->data = c.get();
        peers_[peer] = c;
        enet_peer_timeout(peer, 0, tuning_.peerTimeoutMinMs, tuning_.peerTimeoutMaxMs);
        return;
    }
    // Only the peer of the connect in progress is greeted: tag, version, application GUID at byte
    // 2, instance GUID at byte 18, send time at byte 34.
    if (connecting_ && peer == connectPeer_) {
        std::uint8_t hello[kHelloSize];
        hello[0] = kTagHello;
        hello[1] = kVersion;
        PutGuid(hello + 2, connectApp_);
        PutGuid(hello + 18, connectInstance_);
        connectStamp_ = NowMs();
        Put32(hello + 34, connectStamp_);
        SendControl(peer, hello, sizeof hello);
    }
}

void SessionCore::DeliverReceive(DPNID sender, void* context, const std::uint8_t* data, std::size_t size, bool guaranteed)
{
    DPNMSG_RECEIVE m{};
    m.dwSize = sizeof m;
    m.dpnidSender = sender;
    m.pvPlayerContext = context;
    m.pReceiveData = const_cast<BYTE*>(data);
    m.dwReceiveDataSize = static_cast<DWORD>(size);
    // No buffer handle is given, so the data is valid only during the handler; its packet is freed
    // after delivery.
    m.hBufferHandle = 0;
    m.dwReceiveFlags = guaranteed ? DPNRECEIVE_GUARANTEED : 0;
    Deliver(DPN_MSGID_RECEIVE, &m);
}

// The player is listed in byId_, created_ and the directory before the message, so the handler can
// already send to it; its written context is kept.
void SessionCore::CreatePlayer(const std::shared_ptr<Conn>& c)
{
    c->state = ConnState::Created;
    byId_[c->id] = c;
    created_.push_back(c);
    {
        std::lock_guard<std::mutex> lock(dirMutex_);
        directory_[c->id] = c;
    }
    DPNMSG_CREATE_PLAYER m{sizeof(DPNMSG_CREATE_PLAYER), c->id, nullptr};
    Deliver(DPN_MSGID_CREATE_PLAYER, &m);
    c->context = m.pvPlayerContext;
}

void SessionCore::RemovePlayer(Conn* c)
{
    byId_.erase(c->id);
    created_.erase(std::remove_if(created_.begin(), created_.end(), [c](const auto& p) { return p.get() == c; }),
                   created_.end());
    std::lock_guard<std::mutex> lock(dirMutex_);
    directory_.erase(c->id);
}

void SessionCore::DestroyPlayer(Conn* c, DWORD reason)
{
    // Only a Created player is destroyed, and only once; the state change makes later calls return
    // here.
    if (c->state != ConnState::Created) return;
    c->state = ConnState::Gone;
    c->since = NowMs();
    RemovePlayer(c);
    DPNMSG_DESTROY_PLAYER m{sizeof(DPNMSG_DESTROY_PLAYER), c->id, c->context, reason};
    Deliver(DPN_MSGID_DESTROY_PLAYER, &m);
}

void SessionCore::OnReceive(ENetPeer* peer, ENetPacket* packet)
{
    Conn* c = static_cast<Conn*>(peer->data);
    if (c == nullptr || packet->dataLength < 1) return;
    const std::uint8_t* d = packet->data;
    const std::size_t n = packet->dataLength;
    const std::uint8_t tag = d[0];

    if (tag == kTagData || tag == kTagDataGuaranteed) {
        // Data on a connection not yet created, data while closing, and a bare tag are dropped
        // uncounted.
        if (c->state != ConnState::Created || closing_ || n < 2) return;
        const bool guaranteed = tag == kTagDataGuaranteed;
        if (guaranteed) {
            Add(c->stats.packetsReceivedG, 1);
            Add(c->stats.bytesReceivedG, n - 1);
        } else {
            Add(c->stats.packetsReceivedN, 1);
            Add(c->stats.bytesReceivedN, n - 1);
        }
        Add(c->stats.messagesReceived, 1);
        DeliverReceive(c->id, c->context, d + 1, n - 1, guaranteed);
        return;
    }

    if (server_) {
        // A hello is answered once, only on a record still in its first state; the first failing
        // check names the error sent back.
        if (tag == kTagHello && n == kHelloSize && c->state == ConnState::Fresh) {
            HRESULT hr = S_OK;
            const GUID app = GetGuid(d + 2);
            const GUID instance = GetGuid(d + 18);
            if (d[1] != kVersion) {
                hr = DPNERR_HOSTREJECTEDCONNECTION;
            } else if (!svHosting_ || closing_) {
                hr = DPNERR_NOCONNECTION;
            } else if (app != app_) {
                hr = DPNERR_INVALIDAPPLICATION;
            } else if (instance != GUID_NULL && instance != instance_) {
                hr = DPNERR_INVALIDINSTANCE;
            } else if (maxPlayers_ != 0 && created_.size() + 1 >= maxPlayers_) {
                hr = DPNERR_SESSIONFULL;
            } else if (!Indicate(DPN_MSGID_INDICATE_CONNECT, peer->address)) {
                hr = DPNERR_HOSTREJECTEDCONNECTION;
            }
            if (FAILED(hr)) {
                // The error follows the tag as 4 bytes; disconnecting later lets it leave first,
                // and Timers drops the Gone record after the handshake time.
                std::uint8_t reject[kRejectSize];
                reject[0] = kTagReject;
                Put32(reject + 1, static_cast<std::uint32_t>(hr));
                SendControl(peer, reject, sizeof reject);
                enet_peer_disconnect_later(peer, kByeRejected);
                c->state = ConnState::Gone;
                c->since = NowMs();
                return;
            }
            // The player exists before its Connect returns; the ready answer only
            // completes the round-trip measurement.
            c->id = NextId();
            c->welcomeStamp = NowMs();
            auto it = peers_.find(peer);
            if (it == peers_.end()) return;
            CreatePlayer(it->second);
            // Carries the new id, the host's own id, the client's echoed stamp and the server's
            // stamp, which the ready returns.
            std::uint8_t welcome[kWelcomeSize];
            welcome[0] = kTagWelcome;
            Put32(welcome + 1, c->id);
            Put32(welcome + 5, ownPlayer_);
            Put32(welcome + 9, Get32(d + 34));
            Put32(welcome + 13, c->welcomeStamp);
            SendControl(peer, welcome, sizeof welcome);
        } else if (tag == kTagReady && n == kReadySize && c->state == ConnState::Created && !c->seeded) {
            Seed(*c, NowMs() - c->welcomeStamp);
        }
        return;
    }

    if (tag == kTagWelcome && n == kWelcomeSize && connecting_ && peer == connectPeer_) {
        // Measured from the hello's send time; the connection takes the host player's id, so
        // server data arrives as sent by the host player.
        Seed(*c, NowMs() - connectStamp_);
        c->id = Get32(d + 5);
        c->state = ConnState::Created;
        std::uint8_t ready[kReadySize];
        ready[0] = kTagReady;
        Put32(ready + 1, Get32(d + 13));
        SendControl(peer, ready, sizeof ready);
        auto it = peers_.find(peer);
        serverConn_ = it != peers_.end() ? it->second : nullptr;
        {
            std::lock_guard<std::mutex> lock(dirMutex_);
            clientConn_ = serverConn_;
        }
        connected_.store(true);
        enet_host_flush(host_);
        FinishConnect(S_OK);
    } else if (tag == kTagReject && n == kRejectSize && connecting_ && peer == connectPeer_) {
        const auto hr = static_cast<HRESULT>(Get32(d + 1));
        // Only stored: the disconnect or the deadline ends the connect, and a non-failure code
        // becomes DPNERR_HOSTREJECTEDCONNECTION.
        rejectHr_ = FAILED(hr) ? hr : DPNERR_HOSTREJECTEDCONNECTION;
    }
}

void SessionCore::OnDisconnect(ENetPeer* peer, std::uint32_t data)
{
    Conn* c = static_cast<Conn*>(peer->data);
    // Cleared first so no later event finds this record; keep holds it alive while the handlers
    // below run.
    peer->data = nullptr;
    if (c == nullptr) return;
    std::shared_ptr<Conn> keep;
    auto it = peers_.find(peer);
    if (it != peers_.end()) {
        keep = it->second;
        peers_.erase(it);
    }
    c->peer = nullptr;
    if (server_) {
        // A graceful goodbye or our own close counts as normal, anything else as lost.
        DestroyPlayer(c, data == kByeClosed || closing_ ? DPNDESTROYPLAYERREASON_NORMAL
                                                        : DPNDESTROYPLAYERREASON_CONNECTIONLOST);
        c->state = ConnState::Gone;
        return;
    }
    if (connecting_ && peer == connectPeer_) {
        HRESULT hr = rejectHr_;
        // A reject received before the disconnect decides the result; otherwise the goodbye code
        // does.
        if (SUCCEEDED(hr)) hr = data == kByeRejected ? DPNERR_HOSTREJECTEDCONNECTION : DPNERR_NOCONNECTION;
        FinishConnect(hr);
        return;
    }
    if (c == serverConn_.get()) {
        const bool wasCreated = c->state == ConnState::Created;
        c->state = ConnState::Gone;
        connected_.store(false);
        serverConn_.reset();
        {
            std::lock_guard<std::mutex> lock(dirMutex_);
            clientConn_.reset();
        }
        // Only an established session not being closed by us reports its end.
        if (wasCreated && !closing_) {
            DPNMSG_TERMINATE_SESSION m{};
            m.dwSize = sizeof m;
            m.hResultCode = data == kByeTimeout ? DPNERR_CONNECTIONLOST : DPNERR_HOSTTERMINATEDSESSION;
            Deliver(DPN_MSGID_TERMINATE_SESSION, &m);
        }
    }
}

void SessionCore::Timers()
{
    const std::uint32_t now = NowMs();
    // Deadlines compare by signed difference to survive 32-bit wrap: with nextAt 0xFFFFFFF0 and
    // now 0x10 the difference is 32, so the round is sent.
    if (enum_.active && enum_.roundsLeft > 0 && static_cast<std::int32_t>(now - enum_.nextAt) >= 0) SendEnumRound();

    // The peer is reset without a goodbye, so no disconnect event follows; the stored reject or
    // DPNERR_NORESPONSE ends the connect.
    if (connecting_ && static_cast<std::int32_t>(now - connectDeadline_) >= 0) {
        ENetPeer* peer = connectPeer_;
        peers_.erase(peer);
        peer->data = nullptr;
        enet_peer_reset(peer);
        FinishConnect(SUCCEEDED(rejectHr_) ? DPNERR_NORESPONSE : rejectHr_);
    }

    // Half-open connections (a connect that never completes) give their slot back
    // within the handshake time, not ENet's much longer default.
    if (server_ && host_ != nullptr) {
        for (std::size_t i = 0; i < host_->peerCount; ++i) {
            ENetPeer* p = &host_->peers[i];
            if (p->state != ENET_PEER_STATE_DISCONNECTED && p->state != ENET_PEER_STATE_CONNECTED && p->data == nullptr &&
                p->timeoutMaximum != tuning_.handshakeTimeoutMs) {
                enet_peer_timeout(p, 0, tuning_.handshakeTimeoutMs / 2, tuning_.handshakeTimeoutMs);
            }
        }
    }

    std::vector<ENetPeer*> stale;
    for (auto& [peer, c] : peers_) {
        if (c->state != ConnState::Created) {
            // On a server, records that never became players, rejected ones included, are dropped
            // once the handshake time has passed.
            if (server_ && now - c->since > tuning_.handshakeTimeoutMs) stale.push_back(peer);
            continue;
        }
        if (!c->seeded) continue;
        // Keep the loss epoch fresh so the resend counter is never reset under us.
        peer->packetLossEpoch = host_->serviceTime;
        const std::uint32_t lost = peer->packetsLost;
        if (lost >= c->lastLost) {
            Add(c->stats.packetsRetried, lost - c->lastLost);
        } else {
            Add(c->stats.packetsRetried, lost);
        }
        c->lastLost = lost;
        c->stats.rtt.store(std::max<std::uint32_t>(peer->roundTripTime, 1));
        const std::uint32_t elapsed = now - c->windowStart;
        if (elapsed >= 1000) {
            // Bytes per second over a window of at least one second: 50000 bytes over 1250 ms give
            // 40000.
            const auto bps = static_cast<DWORD>(c->windowBytes * 1000 / elapsed);
            c->stats.throughput.store(bps);
            if (bps > c->stats.peak.load()) c->stats.peak.store(bps);
            c->windowBytes = 0;
            c->windowStart = now;
        }
    }
    for (ENetPeer* peer : stale) {
        peers_.erase(peer);
        peer->data = nullptr;
        enet_peer_disconnect_now(peer, kByeRejected);
    }

    if (closing_ && (peers_.empty() || static_cast<std::int32_t>(now - closeDeadline_) >= 0)) FinishClose();
}

// Runs on the service thread as Close's last queued item; established peers get a graceful goodbye
// and linger time, the rest are dropped at once.
void SessionCore::BeginClose()
{
    closing_ = true;
    closeDeadline_ = NowMs() + tuning_.closeLingerMs;
    if (connecting_) FinishConnect(DPNERR_ALREADYCLOSING);
    enum_.active = false;
    answers_.clear();
    std::vector<ENetPeer*> now;
    for (auto& [peer, c] : peers_) {
        if (c->state == ConnState::Created) {
            enet_peer_disconnect_later(peer, kByeClosed);
        } else {
            now.push_back(peer);
        }
    }
    for (ENetPeer* peer : now) {
        peers_.erase(peer);
        peer->data = nullptr;
        enet_peer_disconnect_now(peer, kByeClosed);
    }
    // A core without a host has nothing to linger for, so the thread stops after this pass.
    if (host_ == nullptr) exit_ = true;
}

// Drops every peer still left, destroying remaining players on a server, then the host's own
// player, then the ENet host after a final flush.
void SessionCore::FinishClose()
{
    std::vector<std::shared_ptr<Conn>> left;
    for (auto& [peer, c] : peers_) left.push_back(c);
    for (auto& c : left) {
        if (c->peer != nullptr) {
            c->peer->data = nullptr;
            enet_peer_disconnect_now(c->peer, kByeClosed);
            c->peer = nullptr;
        }
        if (server_) DestroyPlayer(c.get(), DPNDESTROYPLAYERREASON_NORMAL);
    }
    peers_.clear();
    if (server_ && svHosting_) {
        DPNMSG_DESTROY_PLAYER m{sizeof(DPNMSG_DESTROY_PLAYER), ownPlayer_, ownContext_, DPNDESTROYPLAYERREASON_NORMAL};
        Deliver(DPN_MSGID_DESTROY_PLAYER, &m);
    }
    svHosting_ = false;
    created_.clear();
    byId_.clear();
    serverConn_.reset();
    connected_.store(false);
    hosting_.store(false);
    if (host_ != nullptr) {
        enet_host_flush(host_);
        enet_host_destroy(host_);
        host_ = nullptr;
    }
    closing_ = false;
    exit_ = true;
}

}  // namespace netimpl
