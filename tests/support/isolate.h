#pragma once
// Keeps a test process's sessions apart from every other process on the machine.
//
// Each test process moves into its own network namespace (loopback only), so the
// default port range is free and nothing outside can reach it. Where namespaces
// are not available the session port range is moved to a range derived from the
// process id instead, and MERIDAX_NET_TEST_PORT_BASE is set for the programs the
// process starts. Call first thing in main, before any thread starts.
// Returns true when the process has its own namespace.
#include <functional>
#include <string>

bool IsolateTestNetwork();
// What IsolateTestNetwork answered (false before it ran).
bool TestNetworkIsolated();

// A veth pair in the process's own network namespace, both ends up, the first end
// with an address of a /24 (the machine's interface address in a test). The other
// end can be moved to a neighbour namespace: another machine on that network.
// Needs the process's own namespace, the `ip` tool and the right to add links; each
// step that fails gives its reason, for the skip.
class TestLink {
public:
    TestLink() = default;
    TestLink(const TestLink&) = delete;
    TestLink& operator=(const TestLink&) = delete;
    ~TestLink();
    bool Open(const std::string& here, std::string* why);
    // Runs fn on a thread of a new network namespace where the other end has
    // `there` (same /24). Objects whose sockets fn creates stay in that namespace.
    bool RunInNeighbour(const std::string& there, const std::function<void()>& fn, std::string* why);

private:
    std::string near_;
    std::string far_;
};
