// A host that falls silent leaves the list once it has been silent for the expiry, heard on a
// loopback of the test's own: the test runs itself again in a user and network namespace it
// makes without root, so the discovery port is its own and nothing reaches the machine's network.
#include "net/session/SessionDiscovery.h"
#include "tests/net/session/LoopbackDatagram.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace
{
constexpr const char* kInside = "CORVANTIX_DISCOVERY_EXPIRY_INSIDE";

bool listed (SessionDiscovery& discovery, const std::string& id)
{
    for (const auto& h : discovery.snapshot())
        if (h.instanceId == id)
            return true;
    return false;
}

/** The body, inside the namespaces. */
void silentHostExpires()
{
    ASSERT_EQ (std::system ("ip link set lo up >/dev/null 2>&1"), 0);
    SessionDiscovery discovery;
    discovery.startListening();
    corvantix::net::Announcement a;
    a.port = 8765;
    a.instanceId = "quiet-host";
    a.name = "Quiet band";
    auto lastSent = std::chrono::steady_clock::now();
    for (int i = 0; i < 100 && ! listed (discovery, a.instanceId); ++i)
    {
        lastSent = std::chrono::steady_clock::now();
        sendDiscoveryDatagramFrom ("127.0.0.2", corvantix::net::encodeAnnouncementV2 (a));
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
    ASSERT_TRUE (listed (discovery, a.instanceId));
    // Silent from here: never gone before the expiry, and gone after it.
    const auto silentMs = [&] { return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - lastSent).count(); };
    bool seenWhileYoung = false;
    for (int i = 0; i < 400 && listed (discovery, a.instanceId); ++i)
    {
        seenWhileYoung = seenWhileYoung || silentMs() < SessionDiscovery::expiryMs - 500;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    const auto goneAfter = silentMs();
    EXPECT_FALSE (listed (discovery, a.instanceId)) << "still listed " << goneAfter << " ms after its last announcement";
    EXPECT_GE (goneAfter, SessionDiscovery::expiryMs);
    EXPECT_TRUE (seenWhileYoung);
    discovery.stopListening();
}
} // namespace

TEST (DiscoveryExpiry, ASilentHostLeavesTheListAfterThreeSeconds)
{
    if (std::getenv (kInside) != nullptr)
        return silentHostExpires();
    // Run again, this test alone, in namespaces of its own: no root needed.
    if (std::system ("unshare --user --map-root-user --net true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no user and network namespaces here";
    const auto self = juce::File ("/proc/self/exe").getLinkedTarget().getFullPathName();
    const pid_t pid = fork();
    ASSERT_GE (pid, 0);
    if (pid == 0)
    {
        ::setenv (kInside, "1", 1);
        ::execlp ("unshare", "unshare", "--user", "--map-root-user", "--net", self.toRawUTF8(),
                  "--gtest_filter=DiscoveryExpiry.ASilentHostLeavesTheListAfterThreeSeconds", (char*) nullptr);
        _exit (127);
    }
    int status = 0;
    ASSERT_EQ (waitpid (pid, &status, 0), pid);
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0) << "the run in its own namespaces failed";
}
