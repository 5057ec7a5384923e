/*
 * Drives end-to-end tests of the console client by running it as a child process, on pipes or a
 * pseudo-terminal, in a scratch folder filled with sample data, while the session-layer peers it
 * talks to run inside this process. A reader thread per client copies its output into a buffer
 * guarded by a mutex, and WaitFor and WaitExit let the test block on text or on exit. Inbox
 * collects each message that TestView or ScriptedServer receives in their session callbacks and
 * wakes waiters. The free helpers put these together: start the server before the client, wait for
 * the ready line, read statistics and poll files or logs for up to 5 s.
 */
#include "tests/client_app/harness.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/registry_values.h"
#include "tests/support/scratch.h"
#include "tools/sample-data/sample_data.h"

#ifndef CLIENT_PROGRAM
#error "CLIENT_PROGRAM names the console client executable"
#endif

namespace apptest {

// ---------------------------------------------------------------- Scratch

Scratch::Scratch() : folder_(std::make_unique<testsupport::ScratchFolder>("client_app")), path_(folder_->Path())
{
    // The registry folder is made before the sample data is written, so the client finds both in
    // place.
    std::filesystem::create_directories(ConfigHome());
    std::string error;
    // ADD_FAILURE is non-fatal, because an assertion that returns cannot be used in a constructor,
    // and the test goes on with whatever data was written.
    if (!sample_data::WriteSampleData(path_, &error)) ADD_FAILURE() << "sample data: " << error;
}

// Defined here and not in the header because unique_ptr needs ScratchFolder complete to destroy
// it.
Scratch::~Scratch() = default;

std::string Scratch::UnwritableConfigHome() const
{
    // Creating folders below a plain file fails, so any registry store under the returned path
    // cannot be made; each call rewrites the file.
    const std::string blocker = path_ + "/not-a-folder";
    { std::ofstream(blocker) << "x"; }
    return blocker + "/config";
}

std::string Scratch::ReadFile(const std::string& name) const
{
    // A missing file reads as an empty string.
    std::ifstream in(path_ + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Scratch::ReadRegistration(DWORD* value) const
{
    // Points this test process's registry functions at the scratch store; the variable stays set
    // for the rest of the process.
    setenv("XDG_CONFIG_HOME", ConfigHome().c_str(), 1);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Meridax Industries", 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD type = 0, size = sizeof(DWORD);
    // The value's type is not checked; size allows exactly four bytes.
    const bool ok = RegQueryValueExA(key, "IVR", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
                    ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

bool Scratch::WriteRegistration(DWORD value) const
{
    setenv("XDG_CONFIG_HOME", ConfigHome().c_str(), 1);
    HKEY key = nullptr;
    // The status of the create call is ignored; a null key is what shows failure.
    RegCreateKeyExA(HKEY_CURRENT_USER, "Meridax Industries", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    const bool ok = key != nullptr && SUCCEEDED(RegWriteDword(key, "IVR", value));
    if (key != nullptr) RegCloseKey(key);
    return ok;
}

// ---------------------------------------------------------------- ClientProcess

ClientProcess::~ClientProcess()
{
    // A status of -1 means WaitExit never reaped the child, so it is killed and reaped here so
    // that no zombie is left.
    if (pid_ > 0 && status_ < 0) {
        kill(pid_, SIGKILL);
        int st = 0;
        waitpid(pid_, &st, 0);
    }
    // Closing the input gives the child end-of-file; the reader is joined only after the child is
    // gone, because its read ends when the child's side closes.
    if (input_ >= 0) close(input_);
    if (reader_.joinable()) reader_.join();
    if (terminal_ >= 0) close(terminal_);
}

bool ClientProcess::StartOnTerminal(const Scratch& scratch, const std::string& locale, const std::string& configHome)
{
    const std::string config = configHome.empty() ? scratch.ConfigHome() : configHome;
    int master = -1, slave = -1;
    // The child gets the slave side; the parent keeps the master.
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
    // Without close-on-exec the client would inherit a master descriptor.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // A new session with no terminal, then TIOCSCTTY, makes the slave the client's controlling
        // terminal, which the terminal tests inspect.
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, STDIN_FILENO);
        dup2(slave, STDOUT_FILENO);
        dup2(slave, STDERR_FILENO);
        if (slave > STDERR_FILENO) close(slave);
        // Exit status 126 marks a failed chdir and 127 a failed exec, so WaitExit tells them apart
        // from the client's own codes.
        if (chdir(scratch.Path().c_str()) != 0) _exit(126);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        if (!locale.empty()) setenv("LC_ALL", locale.c_str(), 1);
        execl(CLIENT_PROGRAM, CLIENT_PROGRAM, static_cast<char*>(nullptr));
        _exit(127);
    }
    // With the parent's slave closed, the master's reads fail once the child's side is gone, which
    // ends ReadLoop.
    close(slave);
    pid_ = pid;
    terminal_ = master;
    // Three descriptors share the master: terminal_ for modes, input_ for typing, and a third
    // owned and closed by the reader thread.
    input_ = dup(master);
    reader_ = std::thread([this, fd = dup(master)] { ReadLoop(fd); });
    return true;
}

bool ClientProcess::TerminalLocalModes(unsigned* modes) const
{
    termios t{};
    if (terminal_ < 0 || tcgetattr(terminal_, &t) != 0) return false;
    *modes = static_cast<unsigned>(t.c_lflag);
    return true;
}

bool ClientProcess::Start(const Scratch& scratch, const std::string& configHome, const std::string& locale)
{
    int in[2], out[2];
    // Close-on-exec keeps the pipes' other ends out of the client; the dup2 copies made in the
    // child are not close-on-exec and so survive exec.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
    const std::string config = configHome.empty() ? scratch.ConfigHome() : configHome;
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        // Standard error goes into the same pipe, so Output interleaves both streams.
        dup2(out[1], STDERR_FILENO);
        if (chdir(scratch.Path().c_str()) != 0) _exit(126);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        if (!locale.empty()) setenv("LC_ALL", locale.c_str(), 1);
        execl(CLIENT_PROGRAM, CLIENT_PROGRAM, static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent must drop the child's ends, or the reader would never see end-of-file.
    close(in[0]);
    close(out[1]);
    pid_ = pid;
    input_ = in[1];
    reader_ = std::thread([this, fd = out[0]] { ReadLoop(fd); });
    return true;
}

void ClientProcess::ReadLoop(int fd)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // An interrupted read is retried; end-of-file or any other error ends the loop.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            output_.append(buffer, static_cast<std::size_t>(n));
        }
        // Notified after the lock is released, so woken waiters can take it at once.
        changed_.notify_all();
    }
    close(fd);
}

void ClientProcess::Type(const std::string& keys)
{
    if (input_ < 0) return;
    // Typed keys are one write; a short or failed write is ignored.
    const ssize_t n = write(input_, keys.data(), keys.size());
    (void)n;
}

std::size_t ClientProcess::WaitFor(const std::string& text, int timeoutMs, std::size_t from)
{
    std::unique_lock<std::mutex> lock(mutex_);
    std::size_t at = std::string::npos;
    // The predicate runs once before any waiting, so text already present returns at once; from
    // lets callers skip output seen before.
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        at = output_.find(text, from);
        return at != std::string::npos;
    });
    return at;
}

std::string ClientProcess::Output() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
}

std::size_t ClientProcess::Count(const std::string& text) const
{
    const std::string out = Output();
    std::size_t n = 0;
    // Searching again from at + 1 counts overlapping matches: "aa" in "aaa" counts 2.
    for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
}

int ClientProcess::WaitExit(int timeoutMs)
{
    if (status_ >= 0) return status_;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int st = 0;
        const pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            // A killed child reports 128 plus the signal, so SIGKILL (9) gives 137.
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            // Joining the reader here means Output holds everything the client wrote once its exit
            // status is known.
            if (reader_.joinable()) reader_.join();
            return status_;
        }
        if (Clock::now() > end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A zero time-out polls once without waiting.
bool ClientProcess::Running() { return WaitExit(0) < 0; }

// ---------------------------------------------------------------- ViewProcess

ViewProcess::~ViewProcess()
{
    // The process is killed only when still running; a reaped one keeps its status.
    if (pid_ > 0 && WaitExit(std::chrono::milliseconds(0)) < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool ViewProcess::Start(const std::string& program, const std::string& folder)
{
    folder_ = folder;
    const std::string output = folder + "/panorel.out";
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        // If the output file cannot be opened, the child keeps this process's standard output and
        // error.
        const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
        }
        if (chdir(folder.c_str()) != 0) _exit(126);
        setenv("MERIDAX_MESSAGEBOX", "stderr", 1);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return true;
}

int ViewProcess::WaitExit(std::chrono::milliseconds limit)
{
    // Returns -1 when Start never forked.
    if (status_ >= 0 || pid_ <= 0) return status_;
    const auto end = Clock::now() + limit;
    for (;;) {
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return status_;
        }
        if (Clock::now() >= end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string ViewProcess::Output() const
{
    // Read from the file each time, so it shows what the child has written so far.
    std::ifstream in(folder_ + "/panorel.out", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// ---------------------------------------------------------------- Inbox

StatusPacket Received::Status() const
{
    StatusPacket p{};
    // Any other length gives an all-zero packet.
    if (data.size() == sizeof p) std::memcpy(&p, data.data(), sizeof p);
    return p;
}

void Inbox::Add(Received r)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back(std::move(r));
    }
    // Every waiter rechecks its own predicate on each addition.
    changed_.notify_all();
}

std::vector<Received> Inbox::All() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return items_;
}

bool Inbox::WaitUntil(const std::function<bool(const std::vector<Received>&)>& pred, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // pred runs with the inbox mutex held, so it must not call back into this Inbox.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pred(items_); });
}

bool Inbox::WaitFor(const std::function<bool(const Received&)>& pred, int timeoutMs, Received* out) const
{
    return WaitUntil(
        [&](const std::vector<Received>& all) {
            // Messages are scanned in arrival order, so out gets the earliest match.
            for (const Received& r : all) {
                if (pred(r)) {
                    if (out != nullptr) *out = r;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
}

void Inbox::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    items_.clear();
}

Bytes StatusBytes(const StatusPacket& p)
{
    Bytes b(sizeof p);
    std::memcpy(b.data(), &p, sizeof p);
    return b;
}

// Checks the length 20 directly, where Status compares with sizeof StatusPacket.
bool IsStatus(const Received& r, std::uint8_t type) { return r.data.size() == 20 && r.data[0] == type; }
bool IsStatus(const Received& r, std::uint8_t type, std::uint8_t vessel)
{
    return IsStatus(r, type) && r.data[1] == vessel;
}

::testing::AssertionResult StartClient(ScriptedServer& server, const Scratch& scratch, ClientProcess& client,
                                       const std::string& text)
{
    // The server is started before the client so that it is there when the client connects.
    if (!server.Start()) return ::testing::AssertionFailure() << "the scripted server did not start";
    if (!client.Start(scratch)) return ::testing::AssertionFailure() << "the client did not start";
    if (client.WaitFor(text, 15000) == std::string::npos)
        return ::testing::AssertionFailure() << "no \"" << text << "\" in:\n" << client.Output();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult StartClient(UniverseStandin& server, const Scratch& scratch, ClientProcess& client,
                                       const std::string& text)
{
    const HRESULT hr = server.Start();
    // The HRESULT is shown in hexadecimal.
    if (hr != S_OK) return ::testing::AssertionFailure() << "the stand-in server did not start: " << std::hex << hr;
    if (!client.Start(scratch)) return ::testing::AssertionFailure() << "the client did not start";
    if (client.WaitFor(text, 15000) == std::string::npos)
        return ::testing::AssertionFailure() << "no \"" << text << "\" in:\n" << client.Output();
    return ::testing::AssertionSuccess();
}

UniverseStandin::Options QuietStandin()
{
    UniverseStandin::Options o;
    // No log output, while keepLog still keeps the lines that LogHas reads.
    o.log = nullptr;
    o.keepLog = true;
    return o;
}

void LeaveWithEscape(ClientProcess& client)
{
    client.Type("\x1b");
    // ASSERT_NE returns from this function on failure, so no key is typed without the prompt.
    ASSERT_NE(client.WaitFor("\nPress any key to exit...\n"), std::string::npos) << client.Output();
    client.Type("x");
    EXPECT_EQ(client.WaitExit(), 0);
}

std::string Statistics(ClientProcess& client)
{
    // Only output that arrives after this point counts, so earlier statistics are not matched.
    const std::size_t from = client.Output().size();
    client.Type("2");
    // The line starting "7 " is taken as the table's last line; the blank line after it is then
    // awaited, and on its time-out the text read so far is returned.
    const std::size_t last = client.WaitFor("\n7 ", 5000, from);
    if (last == std::string::npos) return "";
    client.WaitFor("\n\n", 5000, last);
    return client.Output().substr(from);
}

bool FileHas(const Scratch& scratch, const std::string& name, const std::string& text)
{
    // 100 tries 50 ms apart give the 5 s the header states; the whole file is read again on each
    // try.
    for (int i = 0; i < 100; ++i) {
        if (scratch.ReadFile(name).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

namespace {

void Record(Inbox& inbox, const DPNMSG_RECEIVE* m)
{
    Received r;
    r.from = m->dpnidSender;
    // The payload is copied into the inbox's own vector.
    r.data.assign(m->pReceiveData, m->pReceiveData + m->dwReceiveDataSize);
    r.guaranteed = (m->dwReceiveFlags & DPNRECEIVE_GUARANTEED) != 0;
    inbox.Add(std::move(r));
}

HRESULT SendOn(IDirectPlay8Client* c, const void* data, DWORD size, bool guaranteed, DWORD timeoutMs)
{
    if (c == nullptr) return E_FAIL;
    // The buffer description takes a non-const pointer, hence the cast; the data is only sent.
    DPN_BUFFER_DESC b{size, static_cast<BYTE*>(const_cast<void*>(data))};
    DPNHANDLE h = 0;
    // Without guaranteed delivery the send asks for no completion; loopback is off for both modes.
    return c->Send(&b, 1, timeoutMs, nullptr, &h,
                   (guaranteed ? DPNSEND_GUARANTEED : DPNSEND_NOCOMPLETE) | DPNSEND_NOLOOPBACK);
}

}  // namespace

// ---------------------------------------------------------------- TestView

TestView::~TestView()
{
    // Closes the session before releasing the addresses that Handler duplicated.
    Close();
    for (IDirectPlay8Address* a : answers_) a->Release();
}

HRESULT TestView::Handler(PVOID context, DWORD id, PVOID message)
{
    // The context is the object passed to Initialize in Open.
    auto* self = static_cast<TestView*>(context);
    switch (id) {
    case DPN_MSGID_RECEIVE:
        Record(self->inbox, static_cast<DPNMSG_RECEIVE*>(message));
        break;
    case DPN_MSGID_TERMINATE_SESSION:
        self->terminated.store(1);
        break;
    case DPN_MSGID_ENUM_HOSTS_RESPONSE: {
        auto* m = static_cast<DPNMSG_ENUM_HOSTS_RESPONSE*>(message);
        IDirectPlay8Address* a = nullptr;
        // The address is duplicated because the answers are used after the callback returns; the
        // mutex guards them against Join and SessionPort on the test thread.
        if (SUCCEEDED(m->pAddressSender->Duplicate(&a))) {
            std::lock_guard<std::mutex> lock(self->answersMutex_);
            self->answers_.push_back(a);
        }
        break;
    }
    default:
        break;
    }
    return S_OK;
}

HRESULT TestView::Open()
{
    // A second call keeps the open client.
    if (client_ != nullptr) return S_OK;
    HRESULT hr = CoCreateInstance(CLSID_DirectPlay8Client, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectPlay8Client,
                                  reinterpret_cast<void**>(&client_));
    if (FAILED(hr)) return hr;
    return client_->Initialize(this, Handler, 0);
}

namespace {

// A TCP/IP address naming the host.
IDirectPlay8Address* HostAddress(const WCHAR* host)
{
    IDirectPlay8Address* address = IDirectPlay8Address::Create();
    address->SetSP(&CLSID_DP8SP_TCPIP);
    address->AddComponent(DPNA_KEY_HOSTNAME, host, static_cast<DWORD>((std::u16string(host).size() + 1) * 2),
                          DPNA_DATATYPE_STRING);
    return address;
}

DPN_APPLICATION_DESC PeerSessionDesc()
{
    // Only the size and the peer application's GUID are set; everything else is zero.
    DPN_APPLICATION_DESC desc{};
    desc.dwSize = sizeof desc;
    desc.guidApplication = PeerApplicationGuid;
    return desc;
}

}  // namespace

HRESULT TestView::ConnectTo(const WCHAR* host, DWORD port)
{
    HRESULT hr = Open();
    if (FAILED(hr)) return hr;
    DPN_APPLICATION_DESC desc = PeerSessionDesc();
    IDirectPlay8Address* address = HostAddress(host);
    // The port component turns the host address into one full session address, so no enumeration
    // is needed.
    address->AddComponent(DPNA_KEY_PORT, &port, sizeof port, DPNA_DATATYPE_DWORD);
    hr = client_->Connect(&desc, address, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, DPNCONNECT_SYNC);
    address->Release();
    return hr;
}

DWORD TestView::SessionPort()
{
    std::lock_guard<std::mutex> lock(answersMutex_);
    DWORD port = 0, size = sizeof port, type = 0;
    // The last answer is the newest; no answer or no port component gives 0.
    if (answers_.empty() || FAILED(answers_.back()->GetComponentByName(DPNA_KEY_PORT, &port, &size, &type))) return 0;
    return port;
}

HRESULT TestView::Join(const WCHAR* host)
{
    HRESULT hr = Open();
    if (FAILED(hr)) return hr;
    DPN_APPLICATION_DESC desc = PeerSessionDesc();
    IDirectPlay8Address* address = HostAddress(host);
    IDirectPlay8Address* device = IDirectPlay8Address::Create();
    device->SetSP(&CLSID_DP8SP_TCPIP);
    // A synchronous enumeration: two attempts 100 ms apart, each answer waiting up to 100 ms,
    // collected by Handler before this returns.
    hr = client_->EnumHosts(&desc, address, device, nullptr, 0, 2, 100, 100, nullptr, nullptr, DPNENUMHOSTS_SYNC);
    IDirectPlay8Address* target = nullptr;
    {
        std::lock_guard<std::mutex> lock(answersMutex_);
        // The address stays owned by answers_ and is not released here.
        if (!answers_.empty()) target = answers_.back();
    }
    if (SUCCEEDED(hr)) {
        hr = target == nullptr ? E_FAIL
                               : client_->Connect(&desc, target, device, nullptr, nullptr, nullptr, 0, nullptr,
                                                  nullptr, DPNCONNECT_SYNC);
    }
    address->Release();
    device->Release();
    return hr;
}

HRESULT TestView::Send(const void* data, DWORD size, bool guaranteed, DWORD timeoutMs)
{
    return SendOn(client_, data, size, guaranteed, timeoutMs);
}

HRESULT TestView::SendStatus(const StatusPacket& p, bool guaranteed, DWORD timeoutMs)
{
    return Send(&p, sizeof p, guaranteed, timeoutMs);
}

HRESULT TestView::Register(bool propulsion)
{
    // Sent guaranteed, with propulsion as 1.0 or 0.0.
    return SendStatus(MakeStatusPacket(STATUS_SHUTDOWN, 0, 1.0f, 142.0f, 1.0f, propulsion ? 1.0f : 0.0f), true);
}

void TestView::Close()
{
    // A closed view does nothing, so the destructor may call this again.
    if (client_ == nullptr) return;
    client_->Close(0);
    client_->Release();
    client_ = nullptr;
}

// ---------------------------------------------------------------- ScriptedServer

ScriptedServer::~ScriptedServer() { Close(); }

bool ScriptedServer::Start()
{
    if (FAILED(CoCreateInstance(CLSID_DirectPlay8Server, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectPlay8Server,
                                reinterpret_cast<void**>(&server_))))
        return false;
    if (FAILED(server_->Initialize(this, Handler, 0))) return false;
    DPN_APPLICATION_DESC desc{};
    desc.dwSize = sizeof desc;
    // A client-server session over TCP/IP; the device address names no port.
    desc.dwFlags = DPNSESSION_CLIENT_SERVER;
    desc.guidApplication = ServerApplicationGuid;
    desc.pwszSessionName = const_cast<WCHAR*>(u"Scripted Universe");
    IDirectPlay8Address* device = IDirectPlay8Address::Create();
    device->SetSP(&CLSID_DP8SP_TCPIP);
    // Passing this as player context lets Handler recognise the host's own player.
    const HRESULT hr = server_->Host(&desc, &device, 1, nullptr, nullptr, this, 0);
    device->Release();
    return SUCCEEDED(hr);
}

void ScriptedServer::Close()
{
    if (server_ == nullptr) return;
    server_->Close(0);
    server_->Release();
    server_ = nullptr;
}

HRESULT ScriptedServer::Handler(PVOID context, DWORD id, PVOID message)
{
    auto* self = static_cast<ScriptedServer*>(context);
    switch (id) {
    case DPN_MSGID_CREATE_PLAYER: {
        auto* m = static_cast<DPNMSG_CREATE_PLAYER*>(message);
        if (m->pvPlayerContext == self) break;  // the host's own player
        DPNID expected = 0;
        // Only the first player is remembered as the target of Send; players counts every one.
        self->player_.compare_exchange_strong(expected, m->dpnidPlayer);
        self->players.fetch_add(1);
        const Options& o = self->options_;
        if (o.configure) {
            // Answers a new player with the configuration and, when complete is set, with setup
            // complete, both guaranteed.
            self->SendStatus(
                MakeStatusPacket(STATUS_CONFIGURATION, o.vessel, o.seconds, o.newestBuild, o.hours, o.registration),
                true);
            if (o.complete) self->SendStatus(MakeStatusPacket(STATUS_SETUP_COMPLETE, 0, 0, 0, 0, 0), true);
        }
        break;
    }
    case DPN_MSGID_RECEIVE:
        Record(self->inbox, static_cast<DPNMSG_RECEIVE*>(message));
        break;
    default:
        break;
    }
    return S_OK;
}

HRESULT ScriptedServer::Send(const void* data, DWORD size, bool guaranteed)
{
    // E_FAIL before Start or before any player has joined.
    if (server_ == nullptr || player_.load() == 0) return E_FAIL;
    DPN_BUFFER_DESC b{size, static_cast<BYTE*>(const_cast<void*>(data))};
    DPNHANDLE h = 0;
    return server_->SendTo(player_.load(), &b, 1, 0, nullptr, &h,
                           (guaranteed ? DPNSEND_GUARANTEED : DPNSEND_NOCOMPLETE) | DPNSEND_NOLOOPBACK);
}

HRESULT ScriptedServer::SendStatus(const StatusPacket& p, bool guaranteed) { return Send(&p, sizeof p, guaranteed); }

HRESULT ScriptedServer::DropPlayer()
{
    if (server_ == nullptr || player_.load() == 0) return E_FAIL;
    // Disconnects the remembered first player.
    return server_->DestroyClient(player_.load(), nullptr, 0, 0);
}

void StandinRun::StartServerAndClient()
{
    UniverseStandin::Options o = QuietStandin();
    o.drones = 1;
    o.universeFile = scratch.Path() + "/universe.dat";
    // The server is stored before the client starts, so TearDown stops it even when the assertion
    // below fails.
    server = std::make_unique<UniverseStandin>(o);
    // ASSERT_TRUE returns from this function on failure; the test body must check for that itself.
    ASSERT_TRUE(StartClient(*server, scratch, client));
}

bool LogHas(const UniverseStandin& standin, const std::string& text)
{
    // Polls the log lines for up to 5 s, 100 tries 50 ms apart.
    for (int i = 0; i < 100; ++i) {
        for (const std::string& line : standin.LogLines())
            if (line.find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string PanorelWindow(int seconds)
{
    std::string id;
    // timeout ends xdotool's --sync wait after the given seconds; its error output is discarded.
    const std::string command = "timeout " + std::to_string(seconds) +
                                " xdotool search --sync --onlyvisible --name '^Panorel Peer$' 2>/dev/null";
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[64];
        // Only the first line is read, so with several windows the first id is taken.
        if (std::fgets(buffer, sizeof buffer, p)) id = buffer;
        pclose(p);
    }
    // Trims the newline; with no output, npos + 1 wraps to 0 and the string stays empty.
    id.erase(id.find_last_not_of("\n ") + 1);
    return id;
}

void StandinRun::TearDown()
{
    // The server exists only when StartServerAndClient ran.
    if (server) server->Stop();
}

}  // namespace apptest
