// Broadcast latency from the session server to its approved WebSocket clients on loopback,
// entering as the page posts it (SESSION_BROADCAST_TRANSPORT's JSON through the bridge's table),
// at the 10 Hz of position updates and at twice that, with the process's resident memory at that load. Beside
// it: a minimal server on the npm "ws" package, started as a child process, with the same
// readers; and the same frame written straight to plain sockets, the floor any server on this
// machine meets. The session server is offered 20 devices that join in waves and reports how
// many it admitted. bench/net/session_broadcast_vs_ws.sh runs them interleaved.
#include "bridge/commands/SessionCommands.h"
#include "net/session/SessionClientNative.h"
#include "net/session/SessionDiscovery.h"
#include "net/session/SessionServer.h"
#include "net/session/WebSocketFrame.h"
#include "platform/linux/SystemServices.h"
#include "tests/net/session/SessionTestClient.h"
#include "tests/support/PipedChild.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr int offered = 20;

int64_t nowMicros() { return std::chrono::duration_cast<std::chrono::microseconds> (Clock::now().time_since_epoch()).count(); }

/** Each client's thread stamps every frame it reads against the send time in the frame. */
class Receivers
{
public:
    void start (const std::vector<sessiontest::RawClient*>& all)
    {
        for (auto* c : all)
            last[c] = 0;
        for (auto* c : all)
            threads.emplace_back ([this, c]
            {
                while (! stop)
                {
                    const auto f = c->readFrame (200);
                    if (! f)
                        continue;
                    const auto at = f->payload.find ("\"t\":");
                    if (at == std::string::npos)
                        continue;
                    const int64_t sent = std::stoll (f->payload.substr (at + 4));
                    const auto seqAt = f->payload.find ("\"seq\":");
                    const int seq = seqAt == std::string::npos ? 0 : std::stoi (f->payload.substr (seqAt + 6));
                    const std::lock_guard<std::mutex> l (lock);
                    outOfOrder += seq == last[c] + 1 ? 0 : 1;
                    last[c] = seq;
                    latencies.push_back ((double) (nowMicros() - sent));
                    ++received;
                    arrived.notify_all();
                }
            });
    }

    void waitFor (size_t count)
    {
        std::unique_lock<std::mutex> l (lock);
        arrived.wait_for (l, std::chrono::seconds (2), [&] { return received >= count; });
    }

    void finish (benchmark::State& state)
    {
        stop = true;
        for (auto& t : threads)
            t.join();
        std::sort (latencies.begin(), latencies.end());
        auto at = [&] (double q) { return latencies.empty() ? 0.0 : latencies[(size_t) (q * (double) (latencies.size() - 1))]; };
        state.counters["p50_us"] = at (0.50);
        state.counters["p99_us"] = at (0.99);
        state.counters["received"] = (double) latencies.size();
        state.counters["out_of_order"] = (double) outOfOrder;
        state.counters["rss_MB"] = (double) corvantix::mac::memoriaDelProcesoBytes() / (1024.0 * 1024.0);
    }

private:
    std::vector<std::thread> threads;
    std::atomic<bool> stop { false };
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<double> latencies;
    size_t received = 0;
    size_t outOfOrder = 0;   // a frame whose sequence number is not its client's last plus one
    std::map<const sessiontest::RawClient*, int> last;
};

std::string positionUpdate (int seq) { return "{\"type\":\"POSITION\",\"seq\":" + std::to_string (seq) + ",\"t\":" + std::to_string (nowMicros()) + "}"; }

/** Offers `offered` devices from their own addresses in waves of five that upgrade at once,
    as a room full of phones joining does, and approves each wave as it identifies; returns the
    admitted clients. A wave is below the server's limit of handshakes in flight. */
std::vector<std::unique_ptr<sessiontest::RawClient>> joinInWaves (SessionServer& server, std::mutex& lock,
                                                                  std::condition_variable& changed, std::vector<juce::String>& requests)
{
    constexpr int wave = 5;
    std::vector<std::unique_ptr<sessiontest::RawClient>> admitted;
    for (int first = 0; first < offered; first += wave)
    {
        std::vector<std::unique_ptr<sessiontest::RawClient>> these;
        std::vector<int> upgraded ((size_t) wave, 0);
        std::vector<std::thread> joiners;
        // Every client exists before the joiners start: a joiner reading the wave while it
        // grows would read a moved-from or freed element.
        for (int i = 0; i < wave; ++i)
        {
            these.push_back (std::make_unique<sessiontest::RawClient>());
            these.back()->source = "127.0.1." + std::to_string (first + i + 1);
        }
        for (int i = 0; i < wave; ++i)
            joiners.emplace_back ([&, i, client = these[(size_t) i].get()]
            {
                const auto answer = client->open (server.getPort(), "?token=" + server.getAccessToken().toStdString());
                upgraded[(size_t) i] = answer.rfind ("HTTP/1.1 101", 0) == 0 ? 1 : 0;
            });
        for (auto& t : joiners)
            t.join();
        size_t expected = 0;
        for (int i = 0; i < wave; ++i)
            if (upgraded[(size_t) i] != 0)
            {
                these[(size_t) i]->sendText ("{\"type\":\"IDENTIFY\",\"name\":\"c" + std::to_string (first + i) + "\",\"role\":\"viewer\"}");
                ++expected;
            }
        std::vector<juce::String> ids;
        {
            std::unique_lock<std::mutex> l (lock);
            changed.wait_for (l, std::chrono::seconds (5), [&] { return requests.size() >= expected; });
            ids.swap (requests);
        }
        for (const auto& id : ids)
            server.approveClient (id, true);
        for (int i = 0; i < wave; ++i)
            if (upgraded[(size_t) i] != 0 && these[(size_t) i]->readTextContaining ("APPROVED"))
                admitted.push_back (std::move (these[(size_t) i]));
    }
    return admitted;
}

template <typename Broadcast>
void measure (benchmark::State& state, int perSecond, std::vector<std::unique_ptr<sessiontest::RawClient>>& clients, Broadcast&& broadcast)
{
    const auto period = std::chrono::microseconds (1000000 / perSecond);
    std::vector<sessiontest::RawClient*> raw;
    for (auto& c : clients)
        raw.push_back (c.get());
    Receivers receivers;
    receivers.start (raw);
    int seq = 0;
    auto next = Clock::now();
    for (auto _ : state)
    {
        broadcast (++seq);
        receivers.waitFor ((size_t) seq * clients.size());
        next += period;
        std::this_thread::sleep_until (next);
    }
    receivers.finish (state);
    state.counters["clients"] = (double) clients.size();
    state.counters["per_second"] = perSecond;
}

/** The session commands' owner as the program is, minus what a broadcast never touches. */
class BenchSessionHost : public SessionCommandsHost
{
public:
    SessionServer server;
    SessionDiscovery discovery;
    SessionClientNative client;

    SessionServer& sessionServer() override { return server; }
    SessionDiscovery& sessionDiscovery() override { return discovery; }
    SessionClientNative& sessionClient() override { return client; }
    void post (std::function<void()> task) override { task(); }
    void setAnnouncedAcceptsControl (bool) override {}
    void setAnnouncedLiveEvent (const juce::String&, bool, bool) override {}
    void replyJson (const juce::var&) override {}
};

void BM_SessionServerBroadcast (benchmark::State& state)
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<juce::String> requests;
    BenchSessionHost host;
    ActionTable table;
    registerSessionCommandHandlers (table, host);
    const auto* post = table.find ("SESSION_BROADCAST_TRANSPORT");
    auto& server = host.server;
    server.setListenAddress ("127.0.0.1");
    server.setEventSink ([&] (const juce::String&, const juce::var& m)
    {
        if (m["action"].toString() != "SESSION_CLIENT_REQUEST")
            return;
        const std::lock_guard<std::mutex> l (lock);
        requests.push_back (m["clientId"].toString());
        changed.notify_all();
    });
    server.startServer (sessiontest::freeLoopbackPort(), "teleprompter");

    auto admitted = joinInWaves (server, lock, changed, requests);
    state.counters["offered"] = offered;
    // The page's text, parsed and routed as the bridge does with every message it receives.
    measure (state, (int) state.range (0), admitted, [&] (int seq)
    {
        const auto text = "{\"action\":\"SESSION_BROADCAST_TRANSPORT\",\"payload\":" + positionUpdate (seq) + "}";
        (*post) (juce::JSON::parse (juce::String (text)));
    });
    server.stopServer();
}

/** The node "ws" peer as a child: its stdin is the broadcast trigger, its first line its port. */
class WsPeer
{
public:
    WsPeer()
    {
        int toChild = -1, fromChild = -1;
        pid = testsupport::forkWithPipes ([]
        {
            ::setenv ("NODE_PATH", CORVANTIX_WS_MODULES, 1);
            ::execlp (CORVANTIX_NODE, CORVANTIX_NODE, CORVANTIX_WS_PEER, (char*) nullptr);
        }, toChild, fromChild);
        if (pid < 0)
            return;
        trigger = ::fdopen (toChild, "w");
        reply = ::fdopen (fromChild, "r");
        if (reply != nullptr && std::fscanf (reply, "%d", &port) != 1)
            port = 0;
    }

    ~WsPeer()
    {
        if (trigger != nullptr)
            std::fclose (trigger); // the peer exits at the end of its input
        if (pid > 0)
            ::waitpid (pid, nullptr, 0);
        if (reply != nullptr)
            std::fclose (reply);
    }

    void broadcast()
    {
        std::fputs ("b\n", trigger);
        std::fflush (trigger);
    }

    int port = 0;

private:
    pid_t pid = -1;
    FILE* trigger = nullptr;
    FILE* reply = nullptr;
};

void BM_NodeWsBroadcast (benchmark::State& state)
{
    WsPeer peer;
    if (peer.port == 0)
    {
        state.SkipWithError ("the node ws peer did not start");
        return;
    }
    std::vector<std::unique_ptr<sessiontest::RawClient>> all;
    for (int i = 0; i < (int) state.range (0); ++i)
    {
        all.push_back (std::make_unique<sessiontest::RawClient>());
        all.back()->open (peer.port, "");
    }
    measure (state, (int) state.range (1), all, [&] (int) { peer.broadcast(); });
}

void BM_PlainSocketFanout (benchmark::State& state)
{
    juce::StreamingSocket listener;
    const int port = sessiontest::freeLoopbackPort();
    listener.createListener (port, "127.0.0.1");
    std::vector<std::unique_ptr<sessiontest::RawClient>> all;
    std::vector<std::unique_ptr<juce::StreamingSocket>> accepted;
    for (int i = 0; i < (int) state.range (0); ++i)
    {
        all.push_back (std::make_unique<sessiontest::RawClient>());
        all.back()->connect (port);
        accepted.emplace_back (listener.waitForNextConnection());
    }
    measure (state, (int) state.range (1), all, [&] (int seq)
    {
        const auto text = positionUpdate (seq);
        const auto frame = corvantix::ws::encodeServerFrame (corvantix::ws::text, text.data(), text.size());
        for (auto& s : accepted)
            s->write (frame.data(), (int) frame.size());
    });
}
} // namespace

// The peers serve as many clients as the session server admits (16) and the 20 offered;
// every one at 10 and 20 broadcasts a second.
BENCHMARK (BM_SessionServerBroadcast)->ArgName ("per_second")->Arg (10)->Arg (20)->Iterations (100)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_NodeWsBroadcast)->ArgNames ({ "clients", "per_second" })->ArgsProduct ({ { 16, 20 }, { 10, 20 } })->Iterations (100)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_PlainSocketFanout)->ArgNames ({ "clients", "per_second" })->ArgsProduct ({ { 16 }, { 10, 20 } })->Iterations (100)->Unit (benchmark::kMillisecond)->UseRealTime();
