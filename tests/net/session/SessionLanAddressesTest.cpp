// The addresses the server offers phones, in a network namespace of the test's own whose
// interfaces the test makes: every address of an interface that is up, none of loopback,
// and a fresh status when one goes away.
#include "net/session/SessionServer.h"
#include "tests/net/session/SessionTestClient.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace
{
std::vector<std::string> addressesOf (const juce::var& message)
{
    std::vector<std::string> out;
    if (const auto* list = message["lanAddresses"].getArray())
        for (const auto& a : *list)
            out.push_back (a.toString().toStdString());
    std::sort (out.begin(), out.end());
    return out;
}

bool run (const std::string& command) { return std::system ((command + " >/dev/null 2>&1").c_str()) == 0; }
} // namespace

TEST (SessionLanAddresses, EveryAddressOfAnInterfaceThatIsUpIsOfferedAndAChangeIsReported)
{
    if (geteuid() != 0 || ::unshare (CLONE_NEWNET) != 0 || ! run ("ip link set lo up"))
        GTEST_SKIP() << "needs root to make a network namespace";

    std::mutex lock;
    std::condition_variable changed;
    std::vector<juce::var> statuses;
    SessionServer server;
    server.setListenAddress ("127.0.0.1");
    server.setEventSink ([&] (const juce::String&, const juce::var& m)
    {
        if (m["action"].toString() != "SESSION_SERVER_STATUS")
            return;
        const std::lock_guard<std::mutex> l (lock);
        statuses.push_back (m);
        changed.notify_all();
    });
    const auto waitForStatus = [&] (size_t index, int timeoutMs)
    {
        std::unique_lock<std::mutex> l (lock);
        changed.wait_for (l, std::chrono::milliseconds (timeoutMs), [&] { return statuses.size() > index; });
        return statuses.size() > index ? statuses[index] : juce::var();
    };

    // Only loopback: no address for a phone, and the old field keeps its fallback.
    server.startServer (sessiontest::freeLoopbackPort(), "teleprompter");
    auto status = waitForStatus (0, 5000);
    ASSERT_TRUE ((bool) status["running"]);
    EXPECT_TRUE (addressesOf (status).empty()) << juce::JSON::toString (status).toStdString();
    EXPECT_EQ (status["ip"].toString(), "127.0.0.1");
    server.stopServer();

    // Two networks that are up and one interface that is down, with an address on each.
    ASSERT_TRUE (run ("ip link add lanA type veth peer name lanB") && run ("ip link add lanC type veth peer name lanD"));
    ASSERT_TRUE (run ("ip addr add 10.44.0.5/24 dev lanA") && run ("ip addr add 192.168.77.9/24 dev lanB")
                 && run ("ip addr add 172.31.9.1/24 dev lanC") && run ("ip link set lanA up") && run ("ip link set lanB up"));
    {
        const std::lock_guard<std::mutex> l (lock);
        statuses.clear();
    }
    server.startServer (sessiontest::freeLoopbackPort(), "teleprompter");
    status = waitForStatus (0, 5000);
    ASSERT_TRUE ((bool) status["running"]);
    const std::vector<std::string> both { "10.44.0.5", "192.168.77.9" };
    EXPECT_EQ (addressesOf (status), both) << juce::JSON::toString (status).toStdString();
    EXPECT_EQ (addressesOf (server.retratoDelServidor()), both);

    // A network going away is told to the page without a restart.
    ASSERT_TRUE (run ("ip link set lanB down"));
    status = waitForStatus (1, 15000);
    EXPECT_EQ (addressesOf (status), std::vector<std::string> { "10.44.0.5" }) << juce::JSON::toString (status).toStdString();
    server.stopServer();
    status = waitForStatus (2, 5000);
    EXPECT_FALSE ((bool) status["running"]);
    EXPECT_TRUE (addressesOf (status).empty());
}
