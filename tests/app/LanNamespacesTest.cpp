// Two whole programs, each in a network namespace of its own joined by veth pairs to a
// bridge in a third, find each other by their announcements and one joins the other's
// session with its native client: everything through page messages. Nothing leaves the
// namespaces, which the test makes and removes itself.
#include "tests/support/PipedChild.h"
#include "tests/support/TestMachine.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// The command goes through the shell, so builtins such as "command -v" work too. True only when
// the shell ends with status 0; the output is thrown away, so a failing step shows just as false.
bool run (const std::string& command) { return std::system ((command + " >/dev/null 2>&1").c_str()) == 0; }

/** Three namespaces: two hosts and the bridge between them. */
struct Network
{
    // Names no other run can hold at the same time, nor one killed before it left behind:
    // two of these tests may run side by side.
    std::string tag = std::to_string (::getpid()) + "-" + juce::Uuid().toString().substring (0, 6).toStdString();
    // Built from `tag`, which has to be declared above them because members are initialised in
    // declaration order. With pid 4211 and "3fa9c1" the first is "cxlanA4211-3fa9c1".
    std::string a = "cxlanA" + tag, b = "cxlanB" + tag, sw = "cxlanS" + tag;
    bool up = false;

    /** Whether this machine lets us make namespaces at all (a locked-down container may not). */
    bool permitted() { return run ("ip netns add " + a); }

    /** Whether ip can work inside one: in a chroot whose / is no mount point it cannot make /
        a slave mount, and every "ip -n" fails. */
    bool enterable() { return run ("ip -n " + a + " link show lo"); }

    // Expects namespace `a` to exist already: permitted() made it. The && chain stops at the first
    // failure, and its order matters, since host() puts one end of each veth pair into `sw` and
    // attaches it to br0.
    bool create()
    {
        up = run ("ip netns add " + b) && run ("ip netns add " + sw)
          && run ("ip -n " + sw + " link add br0 type bridge") && run ("ip -n " + sw + " link set br0 up")
          && host (a, "va", "10.231.7.1") && host (b, "vb", "10.231.7.2");
        return up;
    }

    bool host (const std::string& ns, const std::string& dev, const std::string& ip)
    {
        // The default route comes last because the kernel refuses a route over a device that is
        // still down.
        return run ("ip -n " + ns + " link add " + dev + " type veth peer name " + dev + "s netns " + sw)
            && run ("ip -n " + sw + " link set " + dev + "s master br0") && run ("ip -n " + sw + " link set " + dev + "s up")
            && run ("ip -n " + ns + " addr add " + ip + "/24 dev " + dev) && run ("ip -n " + ns + " link set " + dev + " up")
            && run ("ip -n " + ns + " link set lo up")
            // limited broadcast needs a route; this one stays inside the namespace
            && run ("ip -n " + ns + " route add default dev " + dev);
    }

    // Runs after a skip or a half-made network as well: deleting a name that was never made merely
    // fails, and the result is ignored. The veth ends and the bridge go with their namespaces.
    ~Network()
    {
        for (const auto& ns : { a, b, sw })
            run ("ip netns del " + ns);
    }
};

/** One program in a namespace: page messages in, page events out. */
class Peer
{
public:
    Peer (const std::string& ns, const juce::File& home)
    {
        // The lambda runs in the forked child, so the environment changes stay there. "ip netns
        // exec" replaces itself with the program, which therefore keeps `pid` and receives the
        // signals sent to it.
        pid = testsupport::forkWithPipes ([&]
        {
            const auto h = home.getFullPathName().toStdString();
            ::setenv ("HOME", h.c_str(), 1);
            ::setenv ("XDG_CONFIG_HOME", (h + "/.config").c_str(), 1);
            showOnNoDisplay();
            ::execlp ("ip", "ip", "netns", "exec", ns.c_str(), CORVANTIX_BRIDGE_PEER, (char*) nullptr);
        }, toPeer, fromPeer);
        if (pid < 0)
            return;
        // Started in the constructor's body, when `lock` and `events`, declared after `reader`,
        // already exist.
        reader = std::thread ([this] { readLines(); });
    }

    ~Peer()
    {
        if (toPeer >= 0)
            ::close (toPeer); // end of input: the program closes itself
        // The order below matters: the child must be gone before the join, because readLines()
        // returns only when its read meets the end of the output, and `fromPeer` may be closed
        // only once no thread reads from it.
        int status = 0;
        // Up to 200 waits of 50 ms, so the program has about 10 s to close by itself.
        for (int i = 0; i < 200 && ::waitpid (pid, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        // Zero means still running. If the loop has already reaped the child, this call gives -1
        // instead, and no signal goes to a pid that may belong to another process by now.
        if (::waitpid (pid, &status, WNOHANG) == 0)
        {
            ::kill (pid, SIGTERM);
            ::waitpid (pid, &status, 0);
        }
        if (reader.joinable())
            reader.join();
        if (fromPeer >= 0)
            ::close (fromPeer);
    }

    void send (const juce::String& action, std::initializer_list<std::pair<const char*, juce::var>> keys = {})
    {
        // The var made from it below takes a counted reference, which frees the object.
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", action);
        for (const auto& [k, v] : keys)
            o->setProperty (k, v);
        // The `true` keeps the JSON on one line, as the line break marks the end of a message.
        const auto line = juce::JSON::toString (juce::var (o), true).toStdString() + "\n";
        [[maybe_unused]] const auto n = ::write (toPeer, line.data(), line.size());
    }

    /** The first event of the action, after `from`, that satisfies the test. */
    juce::var waitFor (const juce::String& action, std::function<bool (const juce::var&)> accept = {}, int timeoutMs = 10000,
                       size_t* index = nullptr, size_t from = 0)
    {
        // Events are kept, not consumed: one that arrived before the call matches at once, and the
        // same one can match again. On a timeout the result is a void var, so callers check
        // isObject().
        const auto end = Clock::now() + std::chrono::milliseconds (timeoutMs);
        while (Clock::now() < end)
        {
            {
                // Held for one scan and released before the sleep, so that the reader can append.
                // `accept` runs under it and must not call count() or waitFor() on the same peer,
                // as the mutex is not recursive.
                const std::lock_guard<std::mutex> l (lock);
                for (size_t i = from; i < events.size(); ++i)
                    if (events[i]["action"].toString() == action && (! accept || accept (events[i])))
                    {
                        if (index != nullptr)
                            *index = i;
                        return events[i];
                    }
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        return {};
    }

    // Taken before an action and passed to waitFor() as `from`, it leaves out everything received
    // earlier.
    size_t count() const
    {
        const std::lock_guard<std::mutex> l (lock);
        return events.size();
    }

private:
    // Runs on the reader thread until the pipe ends or fails. A read may stop in the middle of a
    // line or bring several: after `{"x":1}\n{"y` the first object is stored and `{"y` stays in
    // `pending` until the rest comes.
    void readLines()
    {
        std::string pending;
        char buffer[4096];
        for (;;)
        {
            const auto n = ::read (fromPeer, buffer, sizeof (buffer));
            if (n <= 0)
                return;
            pending.append (buffer, (size_t) n);
            for (auto nl = pending.find ('\n'); nl != std::string::npos; nl = pending.find ('\n'))
            {
                const auto line = pending.substr (0, nl);
                pending.erase (0, nl + 1);
                const auto v = juce::JSON::parse (juce::String::fromUTF8 (line.c_str()));
                // Lines that are not a JSON object, such as plain log output, are dropped.
                if (v.isObject())
                {
                    const std::lock_guard<std::mutex> l (lock);
                    events.push_back (v);
                }
            }
        }
    }

    pid_t pid = -1;
    int toPeer = -1, fromPeer = -1;
    std::thread reader;
    mutable std::mutex lock;
    // Guarded by `lock` and only ever appended to, so an index from count() or waitFor() stays
    // valid.
    std::vector<juce::var> events;
};

// Also false when the event has no "hosts" array.
bool lists (const juce::var& hostsEvent, const juce::String& ip)
{
    if (auto* hosts = hostsEvent["hosts"].getArray())
        for (const auto& h : *hosts)
            if (h["ip"].toString() == ip)
                return true;
    return false;
}

class LanNamespaces : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0 || ! run ("command -v ip"))
            GTEST_SKIP() << "needs root and iproute2 to make network namespaces";
        // Besides testing, this makes namespace `a`, which the next check enters and create()
        // builds on.
        if (! net.permitted())
            GTEST_SKIP() << "this machine does not allow network namespaces";
        if (! net.enterable())
            GTEST_SKIP() << "ip cannot enter a network namespace here (is / a mount point?)";
        ASSERT_TRUE (net.create());
        // createTempFile only picks an unused name; the directory is made below.
        homeA = juce::File::createTempFile ("cx-lan-a");
        homeB = juce::File::createTempFile ("cx-lan-b");
        ASSERT_TRUE (homeA.createDirectory());
        ASSERT_TRUE (homeB.createDirectory());
        a = std::make_unique<Peer> (net.a, homeA);
        b = std::make_unique<Peer> (net.b, homeB);
        ASSERT_TRUE (a->waitFor ("PEER_READY", {}, 20000).isObject());
        ASSERT_TRUE (b->waitFor ("PEER_READY", {}, 20000).isObject());
    }

    void TearDown() override
    {
        // The programs end before their homes are deleted and before `net`, destroyed with the
        // fixture, removes the namespaces.
        a.reset();
        b.reset();
        homeA.deleteRecursively();
        homeB.deleteRecursively();
    }

    Network net;
    juce::File homeA, homeB;
    std::unique_ptr<Peer> a, b;
};
} // namespace

TEST_F (LanNamespaces, HostsFindEachOtherOneJoinsAndTheStoppedOneExpires)
{
    for (auto* p : { a.get(), b.get() })
    {
        p->send ("SESSION_DISCOVERY_START");
        p->send ("SESSION_START_SERVER", { { "mode", "session" } });
    }
    const auto statusA = a->waitFor ("SESSION_SERVER_STATUS", [] (const juce::var& e) { return (bool) e["running"]; });
    ASSERT_TRUE (statusA.isObject());
    ASSERT_TRUE (b->waitFor ("SESSION_SERVER_STATUS", [] (const juce::var& e) { return (bool) e["running"]; }).isObject());
    const auto started = Clock::now();

    // The wait is longer than the 1500 ms allowed below, so slow discovery fails with its measured
    // time rather than as a missing event.
    const auto seenByB = b->waitFor ("SESSION_HOSTS", [] (const juce::var& e) { return lists (e, "10.231.7.1"); }, 3000);
    const auto seenByA = a->waitFor ("SESSION_HOSTS", [] (const juce::var& e) { return lists (e, "10.231.7.2"); }, 3000);
    const auto found = Clock::now() - started;
    ASSERT_TRUE (seenByB.isObject());
    ASSERT_TRUE (seenByA.isObject());
    EXPECT_LT (found, std::chrono::milliseconds (1500));
    ASSERT_EQ (seenByB["hosts"].size(), 1); // never itself
    const auto hostA = seenByB["hosts"][0];
    EXPECT_EQ ((int) hostA["port"], (int) statusA["port"]);
    EXPECT_FALSE ((bool) hostA["acceptsControl"]);

    // The announcement follows the doors from the next cycle, and a repeated status keeps them.
    a->send ("SESSION_SET_ACCEPTS_CONTROL", { { "accepts", true } });
    a->send ("SESSION_SET_LIVE_EVENT", { { "open", true }, { "liveId", "gig-7" } });
    const auto live = b->waitFor ("SESSION_HOSTS", [] (const juce::var& e)
    {
        // Lists sent before the change are still among the events, so both new values are required
        // together. The size is checked before the first host is read.
        return e["hosts"].size() == 1 && (bool) e["hosts"][0]["acceptsControl"] && e["hosts"][0]["liveId"] == "gig-7";
    }, 3000);
    ASSERT_TRUE (live.isObject());
    EXPECT_TRUE ((bool) live["hosts"][0]["openViewers"]);

    b->send ("GET_SESSION_HOSTS", { { "id", "h1" } });
    // The id tells this answer from the lists that arrive unasked.
    const auto listed = b->waitFor ("SESSION_HOSTS", [] (const juce::var& e) { return e["id"] == "h1"; });
    ASSERT_EQ (listed["hosts"].size(), 1);
    EXPECT_EQ (listed["hosts"][0]["ip"].toString(), "10.231.7.1");

    // B joins A's session as a controller.
    const auto name = juce::String::fromUTF8 ("B\xc3\xbchne & Co");
    // The name travels as Base64 of its UTF-8 bytes: 11 for these 10 characters, as the ü takes
    // two.
    b->send ("SESSION_CLIENT_CONNECT", { { "connectionId", "c1" }, { "ip", "10.231.7.1" }, { "port", statusA["port"] },
                                         { "nameB64", juce::Base64::toBase64 (name.toRawUTF8(), name.getNumBytesAsUTF8()) },
                                         { "token", statusA["token"] } });
    const auto open = b->waitFor ("SESSION_WS_OPEN");
    ASSERT_TRUE (open.isObject());
    EXPECT_EQ (open["connectionId"].toString(), "c1");
    b->send ("SESSION_CLIENT_SEND", { { "json", "{\"type\":\"IDENTIFY\",\"name\":\"Laptop\",\"role\":\"controller\"}" } });
    const auto request = a->waitFor ("SESSION_CLIENT_REQUEST");
    ASSERT_TRUE (request.isObject());
    a->send ("SESSION_APPROVE_CLIENT", { { "clientId", request["clientId"] }, { "approved", true } });
    ASSERT_TRUE (b->waitFor ("SESSION_WS_MESSAGE", [] (const juce::var& e) { return e["message"].toString().contains ("APPROVED"); }).isObject());
    ASSERT_TRUE (a->waitFor ("SESSION_CLIENT_CONNECTED").isObject());

    b->send ("SESSION_CLIENT_SEND", { { "json", "{\"type\":\"COMMAND\",\"commandId\":\"k9\",\"command\":\"PLAY\"}" } });
    const auto remote = a->waitFor ("SESSION_REMOTE_COMMAND");
    EXPECT_EQ (remote["commandId"].toString(), "k9");

    auto* section = new juce::DynamicObject();
    section->setProperty ("sectionName", "Coro");
    a->send ("SESSION_BROADCAST_SECTION", { { "payload", juce::var (section) } });
    const auto got = b->waitFor ("SESSION_WS_MESSAGE", [] (const juce::var& e) { return e["message"].toString().contains ("Coro"); });
    ASSERT_TRUE (got.isObject());
    juce::MemoryOutputStream decoded;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (decoded, got["messageB64"].toString()));
    EXPECT_EQ (decoded.toUTF8(), got["message"].toString());

    // A stops: B's link ends and A leaves B's list 3 to 3.5 s after its last datagram.
    const size_t before = b->count();
    a->send ("SESSION_STOP_SERVER");
    const auto stoppedAt = Clock::now();
    EXPECT_TRUE (b->waitFor ("SESSION_WS_CLOSED", [] (const juce::var& e) { return e["reason"] == "closed"; }, 5000, nullptr, before).isObject());
    const auto gone = b->waitFor ("SESSION_HOSTS", [] (const juce::var& e) { return ! lists (e, "10.231.7.1"); }, 6000, nullptr, before);
    ASSERT_TRUE (gone.isObject());
    const auto after = Clock::now() - stoppedAt;
    // The last datagram left at most a second before the stop.
    EXPECT_GE (after, std::chrono::milliseconds (1900));
    // Expiry 3 to 3.5 s after a datagram sent up to 1 s before the stop gives 2 to 3.5 s from
    // here; the limits add 100 ms below and 200 ms above.
    EXPECT_LE (after, std::chrono::milliseconds (3700));
}
