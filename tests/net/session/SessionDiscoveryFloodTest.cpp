// A flood of forged host announcements, in a network namespace of the test's own so that
// the discovery port is ours and nothing leaves the machine.
#include "net/session/SessionDiscovery.h"
#include "tests/net/session/LoopbackDatagram.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

TEST (SessionDiscoveryFlood, ForgedHostsAreCappedAndThePageHearsOfThemAtMostTwiceASecond)
{
    // The new namespace is this thread's, and the listener's thread started from it.
    if (geteuid() != 0 || ::unshare (CLONE_NEWNET) != 0 || std::system ("ip link set lo up >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root to make a network namespace";

    std::mutex lock;
    std::vector<std::pair<std::chrono::steady_clock::time_point, size_t>> events;
    bool sawReal = false;
    SessionDiscovery discovery;
    discovery.onHostsChanged = [&] (const corvantix::net::HostList& hosts)
    {
        const std::lock_guard<std::mutex> l (lock);
        events.emplace_back (std::chrono::steady_clock::now(), hosts.size());
        for (const auto& h : hosts)
            sawReal = sawReal || h.instanceId == "real-host";
    };
    discovery.startListening();
    const auto heardReal = [&]
    {
        const std::lock_guard<std::mutex> l (lock);
        return sawReal;
    };

    // The real host, again until the listener (starting on its own thread) has it.
    corvantix::net::Announcement a;
    a.port = 8765;
    a.instanceId = "real-host";
    a.name = "Real band";
    for (int i = 0; i < 100 && ! heardReal(); ++i)
    {
        sendDiscoveryDatagramFrom ("127.0.0.2", corvantix::net::encodeAnnouncementV2 (a));
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
    ASSERT_TRUE (heardReal());
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3000; ++i)
    {
        a.instanceId = "fake-" + std::to_string (i);
        a.name = "Fake " + std::to_string (i);
        sendDiscoveryDatagramFrom ("127.1." + std::to_string (i / 200) + "." + std::to_string (1 + i % 200), corvantix::net::encodeAnnouncementV2 (a));
    }
    // The capped list reaches the page: a change owed while the interval ran is reported once
    // it is over. Waited for rather than read at the flood's end, which a loaded machine may
    // reach after the report, and stopped before the forged hosts fall silent and expire.
    const auto reportedCapped = [&]
    {
        const std::lock_guard<std::mutex> l (lock);
        return std::any_of (events.begin(), events.end(), [&] (const auto& e) { return e.first >= start && e.second == corvantix::net::maxHosts; });
    };
    for (int i = 0; i < 200 && ! reportedCapped(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    discovery.stopListening();

    EXPECT_TRUE (reportedCapped());
    const std::lock_guard<std::mutex> l (lock);
    for (const auto& [when, size] : events)
        EXPECT_LE (size, corvantix::net::maxHosts);
    const auto spanMs = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start).count();
    const auto during = std::count_if (events.begin(), events.end(), [&] (const auto& e) { return e.first >= start; });
    EXPECT_LE ((long long) during, spanMs / SessionDiscovery::hostsEventIntervalMs + 1) << during << " in " << spanMs << " ms";
    // Stamped in the callback, which a loaded machine may run some way after the listener's
    // own reading of the time; without the limit the reports would come back to back.
    for (size_t i = 1; i < events.size(); ++i)
        EXPECT_GE (std::chrono::duration_cast<std::chrono::milliseconds> (events[i].first - events[i - 1].first).count(),
                   SessionDiscovery::hostsEventIntervalMs - 100);
}
