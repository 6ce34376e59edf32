// Broadcast latency from the session server to 15 approved WebSocket clients on loopback,
// at the 10 Hz of position updates, with the process's resident memory at that load. The
// reference beside it writes the same frame straight to 15 plain sockets: the floor any
// server on this machine meets.
#include "net/session/SessionServer.h"
#include "net/session/WebSocketFrame.h"
#include "platform/linux/SystemServices.h"
#include "tests/net/session/SessionTestClient.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr int clients = 15;
constexpr auto period = std::chrono::milliseconds (100); // 10 Hz

int64_t nowMicros() { return std::chrono::duration_cast<std::chrono::microseconds> (Clock::now().time_since_epoch()).count(); }

/** Each client's thread stamps every frame it reads against the send time in the frame. */
class Receivers
{
public:
    void start (std::vector<sessiontest::RawClient>& all)
    {
        for (auto& c : all)
            threads.emplace_back ([this, &c]
            {
                while (! stop)
                {
                    const auto f = c.readFrame (200);
                    if (! f)
                        continue;
                    const auto at = f->payload.find ("\"t\":");
                    if (at == std::string::npos)
                        continue;
                    const int64_t sent = std::stoll (f->payload.substr (at + 4));
                    const std::lock_guard<std::mutex> l (lock);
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
        state.counters["rss_MB"] = (double) corvantix::mac::memoriaDelProcesoBytes() / (1024.0 * 1024.0);
    }

private:
    std::vector<std::thread> threads;
    std::atomic<bool> stop { false };
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<double> latencies;
    size_t received = 0;
};

std::string positionUpdate (int seq) { return "{\"type\":\"POSITION\",\"seq\":" + std::to_string (seq) + ",\"t\":" + std::to_string (nowMicros()) + "}"; }

void BM_SessionServerBroadcast (benchmark::State& state)
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<juce::String> requests;
    SessionServer server;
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

    std::vector<sessiontest::RawClient> all (clients);
    for (int i = 0; i < clients; ++i)
    {
        all[(size_t) i].open (server.getPort(), "?token=" + server.getAccessToken().toStdString());
        all[(size_t) i].sendText ("{\"type\":\"IDENTIFY\",\"name\":\"c" + std::to_string (i) + "\",\"role\":\"viewer\"}");
        std::unique_lock<std::mutex> l (lock);
        changed.wait_for (l, std::chrono::seconds (3), [&] { return requests.size() == (size_t) i + 1; });
    }
    for (const auto& id : requests)
        server.approveClient (id, true);
    for (auto& c : all)
        c.readTextContaining ("APPROVED");

    Receivers receivers;
    receivers.start (all);
    int seq = 0;
    auto next = Clock::now();
    for (auto _ : state)
    {
        server.broadcastMessage (juce::String (positionUpdate (++seq)), {});
        receivers.waitFor ((size_t) (seq * clients));
        next += period;
        std::this_thread::sleep_until (next);
    }
    receivers.finish (state);
    server.stopServer();
}

void BM_PlainSocketFanout (benchmark::State& state)
{
    juce::StreamingSocket listener;
    const int port = sessiontest::freeLoopbackPort();
    listener.createListener (port, "127.0.0.1");
    std::vector<sessiontest::RawClient> all (clients);
    std::vector<std::unique_ptr<juce::StreamingSocket>> accepted;
    for (auto& c : all)
    {
        c.connect (port);
        accepted.emplace_back (listener.waitForNextConnection());
    }

    Receivers receivers;
    receivers.start (all);
    int seq = 0;
    auto next = Clock::now();
    for (auto _ : state)
    {
        const auto text = positionUpdate (++seq);
        const auto frame = corvantix::ws::encodeServerFrame (corvantix::ws::text, text.data(), text.size());
        for (auto& s : accepted)
            s->write (frame.data(), (int) frame.size());
        receivers.waitFor ((size_t) (seq * clients));
        next += period;
        std::this_thread::sleep_until (next);
    }
    receivers.finish (state);
}
} // namespace

BENCHMARK (BM_SessionServerBroadcast)->Iterations (100)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_PlainSocketFanout)->Iterations (100)->Unit (benchmark::kMillisecond)->UseRealTime();
