/*
 * Moves the test process into a network namespace of its own with loopback up, or, where that
 * fails, gives it a port range of its own and exports that range to child programs. TestLink
 * builds a veth pair with `ip` shell commands inside that namespace, and RunInNeighbour hands the
 * far end to a thread that unshares a second namespace. IsolateTestNetwork has to succeed first,
 * because Open refuses to work until it has.
 */
#include "tests/support/isolate.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "platform/net/net_tuning.h"

namespace {

// Set only when both the unshare and the loopback step succeed; Open checks it through
// TestNetworkIsolated.
std::atomic<bool> g_isolated{false};

bool LoopbackUp()
{
    // Loopback starts down in a new namespace. Any socket in the namespace can carry the interface
    // ioctls.
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    // Reads the current flags first and writes them back with UP and RUNNING added, so the other
    // flags are kept.
    bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    if (ok) {
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
        ok = ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    }
    close(s);
    return ok;
}

// Runs a shell command in the calling thread's network namespace.
bool Run(const std::string& command, std::string* why)
{
    // system gives -1 when no shell could start. Only a normal exit with status 0 counts as
    // success. Output is discarded, so the reason given is just the command text.
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    if (why != nullptr) *why = "'" + command + "' failed";
    return false;
}

}  // namespace

bool IsolateTestNetwork()
{
    if (unshare(CLONE_NEWNET) == 0 && LoopbackUp()) {
        g_isolated.store(true);
        return true;
    }
    NetTuning t = GetNetTuning();
    // Each pid gets its own block of 10 ports. For example, pid 12345 gives 12345 % 4000 = 345 and
    // a base of 23450. The largest base is 20000 + 3999 * 10 = 59990, which fits in 16 bits.
    t.basePort = static_cast<std::uint16_t>(20000 + (getpid() % 4000) * 10);
    SetNetTuning(t);
    // Programs this process starts use the same range.
    setenv("MERIDAX_NET_TEST_PORT_BASE", std::to_string(t.basePort).c_str(), 1);
    return false;
}

bool TestNetworkIsolated() { return g_isolated.load(); }

TestLink::~TestLink()
{
    if (!near_.empty()) Run("ip link del " + near_, nullptr);
}

bool TestLink::Open(const std::string& here, std::string* why)
{
    if (!TestNetworkIsolated()) {
        *why = "the test process has no network namespace of its own";
        return false;
    }
    static std::atomic<int> counter{0};
    // Gives each link in the process its own name. The first is mdxt0, with ends mdxt0a and
    // mdxt0b.
    const std::string name = "mdxt" + std::to_string(counter.fetch_add(1));
    if (!Run("ip link add " + name + "a type veth peer name " + name + "b", why)) return false;
    // Set once the pair exists, so the destructor deletes only links that were created, including
    // one whose address step then failed.
    near_ = name + "a";
    far_ = name + "b";
    return Run("ip addr add " + here + "/24 dev " + near_ + " && ip link set " + near_ + " up && ip link set " + far_ +
                   " up",
               why);
}

bool TestLink::RunInNeighbour(const std::string& there, const std::function<void()>& fn, std::string* why)
{
    if (near_.empty()) {
        *why = "the link is not open";
        return false;
    }
    // Handshake: the thread reports its kernel thread id, the caller moves far_ into that thread's
    // namespace by that id, and moved tells the thread whether to go on.
    std::promise<long> tid;
    std::promise<bool> moved;
    std::future<bool> movedNow = moved.get_future();
    std::string threadWhy;
    bool ran = false;
    std::thread neighbour([&] {
        // unshare here moves only this thread; the rest of the process stays in its namespace.
        if (unshare(CLONE_NEWNET) != 0) {
            threadWhy = std::string("unshare(CLONE_NEWNET) on a thread: ") + std::strerror(errno);
            // A non-positive id makes the caller skip the move and answer false.
            tid.set_value(-1);
            return;
        }
        tid.set_value(syscall(SYS_gettid));
        // Blocks until the move is done. On false the thread exits and ran stays false.
        if (!movedNow.get()) return;
        if (!Run("ip link set lo up && ip addr add " + there + "/24 dev " + far_ + " && ip link set " + far_ + " up",
                 &threadWhy))
            return;
        ran = true;
        fn();
    });
    // The caller also blocks until the thread has unshared or failed.
    const long id = tid.get_future().get();
    std::string moveWhy;
    const bool ok = id > 0 && Run("ip link set " + far_ + " netns " + std::to_string(id), &moveWhy);
    // Set on every path before join; otherwise the thread would wait in get forever and join would
    // hang.
    moved.set_value(ok);
    neighbour.join();
    // threadWhy is read only after join, once the thread has stopped writing it. A thread failure
    // comes first; otherwise the move's reason is reported.
    if (!ran) *why = !threadWhy.empty() ? threadWhy : moveWhy;
    return ran;
}
