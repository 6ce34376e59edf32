// Broadcast latency from the session server to its approved WebSocket clients on loopback,
// entering as the page posts it (SESSION_BROADCAST_TRANSPORT's JSON through the bridge's table),
// at the 10 Hz of position updates and at twice that, with the process's resident memory at that load. Beside
// it: a minimal server on the npm "ws" package, started as a child process, with the same
// readers; and the same frame written straight to plain sockets, the floor any server on this
// machine meets. The session server is offered 20 devices that join in waves and reports how
// many it admitted. The ...ToNodeReaders rows read both servers with the same JavaScript clients
// (ws_broadcast_readers.js: npm "ws" in one Node process), where the page's road ends; the others
// with one C++ thread per client. bench/net/session_broadcast_vs_ws.sh runs them interleaved.
#include "bridge/commands/SessionCommands.h"
#include "net/session/SessionClientNative.h"
#include "net/session/SessionDiscovery.h"
#include "net/session/SessionServer.h"
#include "net/session/WebSocketFrame.h"
#include "platform/linux/SystemServices.h"
#include "tests/net/session/SessionTestClient.h"
#include "tests/support/PipedChild.h"

#include <benchmark/benchmark.h>

#include <poll.h>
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
#include <string>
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

/** The session server as the program runs it, its join requests kept for the benchmark to
    approve, and the page's broadcast. */
struct OurServer
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<juce::String> requests;
    BenchSessionHost host;
    ActionTable table;
    const ActionTable::Handler* post = nullptr;
    SessionServer& server = host.server;

    OurServer()
    {
        registerSessionCommandHandlers (table, host);
        post = table.find ("SESSION_BROADCAST_TRANSPORT");
        server.setListenAddress ("127.0.0.1");
        server.setEventSink ([this] (const juce::String&, const juce::var& m)
        {
            if (m["action"].toString() != "SESSION_CLIENT_REQUEST")
                return;
            const std::lock_guard<std::mutex> l (lock);
            requests.push_back (m["clientId"].toString());
            changed.notify_all();
        });
        server.startServer (sessiontest::freeLoopbackPort(), "teleprompter");
    }

    ~OurServer() { server.stopServer(); }

    /** Approves every request seen so far. */
    void approveWaiting()
    {
        std::vector<juce::String> ids;
        {
            const std::lock_guard<std::mutex> l (lock);
            ids.swap (requests);
        }
        for (const auto& id : ids)
            server.approveClient (id, true);
    }

    /** The page's text, parsed and routed as the bridge does with every message it receives. */
    void broadcast (int seq)
    {
        const auto text = "{\"action\":\"SESSION_BROADCAST_TRANSPORT\",\"payload\":" + positionUpdate (seq) + "}";
        (*post) (juce::JSON::parse (juce::String (text)));
    }
};

void BM_SessionServerBroadcast (benchmark::State& state)
{
    OurServer ours;
    auto admitted = joinInWaves (ours.server, ours.lock, ours.changed, ours.requests);
    state.counters["offered"] = offered;
    measure (state, (int) state.range (0), admitted, [&] (int seq) { ours.broadcast (seq); });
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

/** The JavaScript readers (ws_broadcast_readers.js) as a child: its lines tell who joined and
    which update every client has read; at the end of its input it reports the latencies. */
class NodeReaders
{
public:
    NodeReaders (int port, int clients, const std::string& token)
    {
        const auto count = std::to_string (clients);
        pid = testsupport::forkWithPipes ([&]
        {
            ::setenv ("NODE_PATH", CORVANTIX_WS_MODULES, 1);
            ::execlp (CORVANTIX_NODE, CORVANTIX_NODE, CORVANTIX_WS_READERS, std::to_string (port).c_str(), count.c_str(),
                      token.empty() ? (char*) nullptr : token.c_str(), (char*) nullptr);
        }, toChild, fromChild);
    }

    ~NodeReaders()
    {
        closeInput();
        if (fromChild >= 0)
            ::close (fromChild);
        if (pid > 0)
            ::waitpid (pid, nullptr, 0);
    }

    /** The clients let in, calling `between` while they join (an approval, for the session
        server); 0 when the readers did not get ready in time. */
    template <typename Between>
    int waitReady (Between&& between)
    {
        std::string line;
        for (const auto end = Clock::now() + std::chrono::seconds (60); Clock::now() < end;)
        {
            between();
            if (readLine (line, 50) && line.rfind ("ready ", 0) == 0)
                return std::stoi (line.substr (6));
        }
        return 0;
    }

    /** Waits, two seconds at most, until every client has read update `seq`. */
    void waitFor (int seq)
    {
        std::string line;
        for (const auto end = Clock::now() + std::chrono::seconds (2); Clock::now() < end;)
            if (readLine (line, 100) && line.rfind ("got ", 0) == 0 && std::stoi (line.substr (4)) >= seq)
                return;
    }

    /** Ends the readers' input and takes their report. */
    juce::var finish()
    {
        closeInput();
        std::string line;
        for (const auto end = Clock::now() + std::chrono::seconds (10); Clock::now() < end;)
            if (readLine (line, 200) && ! line.empty() && line[0] == '{')
                return juce::JSON::parse (juce::String (line));
        return {};
    }

private:
    void closeInput()
    {
        if (toChild >= 0)
            ::close (toChild);
        toChild = -1;
    }

    bool readLine (std::string& line, int timeoutMs)
    {
        for (;;)
        {
            if (const auto nl = pending.find ('\n'); nl != std::string::npos)
            {
                line = pending.substr (0, nl);
                pending.erase (0, nl + 1);
                return true;
            }
            pollfd p { fromChild, POLLIN, 0 };
            if (fromChild < 0 || ::poll (&p, 1, timeoutMs) <= 0)
                return false;
            char chunk[4096];
            const auto got = ::read (fromChild, chunk, sizeof chunk);
            if (got <= 0)
                return false;
            pending.append (chunk, (size_t) got);
        }
    }

    pid_t pid = -1;
    int toChild = -1, fromChild = -1;
    std::string pending;
};

/** One broadcast per period, each waited for until every JavaScript client has read it. */
template <typename Broadcast>
void measureWithNodeReaders (benchmark::State& state, int perSecond, NodeReaders& readers, int clients, Broadcast&& broadcast)
{
    const auto period = std::chrono::microseconds (1000000 / perSecond);
    int seq = 0;
    auto next = Clock::now();
    for (auto _ : state)
    {
        broadcast (++seq);
        readers.waitFor (seq);
        next += period;
        std::this_thread::sleep_until (next);
    }
    const auto report = readers.finish();
    state.counters["p50_us"] = (double) report["p50_us"];
    state.counters["p99_us"] = (double) report["p99_us"];
    state.counters["received"] = (double) report["received"];
    state.counters["out_of_order"] = (double) report["out_of_order"];
    state.counters["clients"] = clients;
    state.counters["per_second"] = perSecond;
}

void BM_SessionServerToNodeReaders (benchmark::State& state)
{
    OurServer ours;
    NodeReaders readers (ours.server.getPort(), offered, ours.server.getAccessToken().toStdString());
    const int admitted = readers.waitReady ([&] { ours.approveWaiting(); });
    if (admitted == 0)
    {
        state.SkipWithError ("the JavaScript readers did not join");
        return;
    }
    state.counters["offered"] = offered;
    measureWithNodeReaders (state, (int) state.range (0), readers, admitted, [&] (int seq) { ours.broadcast (seq); });
}

void BM_NodeWsToNodeReaders (benchmark::State& state)
{
    WsPeer peer;
    const int clients = (int) state.range (0);
    NodeReaders readers (peer.port, clients, "");
    if (peer.port == 0 || readers.waitReady ([] {}) != clients)
    {
        state.SkipWithError ("the node ws peer or its readers did not start");
        return;
    }
    measureWithNodeReaders (state, (int) state.range (1), readers, clients, [&] (int) { peer.broadcast(); });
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
BENCHMARK (BM_SessionServerToNodeReaders)->ArgName ("per_second")->Arg (10)->Arg (20)->Iterations (100)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_NodeWsToNodeReaders)->ArgNames ({ "clients", "per_second" })->ArgsProduct ({ { 16 }, { 10, 20 } })->Iterations (100)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_PlainSocketFanout)->ArgNames ({ "clients", "per_second" })->ArgsProduct ({ { 16 }, { 10, 20 } })->Iterations (100)->Unit (benchmark::kMillisecond)->UseRealTime();
