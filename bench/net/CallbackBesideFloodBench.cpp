// The audio callback beside a flood of slow connections to the session server, in one
// process as the program has them: the music path (sixty-four tracks on the sixteen buses)
// rendered a block at a time on a paced real-time thread, the session server listening, and
// 600 sockets from 50 addresses that open, send a request a byte at a time and open again
// when dropped. Rounds with and without the flood take turns (the order swapped each round);
// each prints the worst block and the 99th percentile as a share of the block's budget, for
// the render alone and for the render plus the thread's late wake. Everything runs in a
// network namespace the benchmark makes for itself (it goes when the process ends), so the
// flood reaches nothing else. Needs root.
// Usage: corvantix-bench-callback-beside-flood [ROUNDS] [SECONDS_PER_ROUND]
#include "RouterRig.h"
#include "net/session/SessionServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr int kBlock = 128;
constexpr double kRate = 48000.0;
constexpr int kSockets = 600;
constexpr int kAddresses = 50;

/** Slow devices: each socket, bound to one of the addresses, trickles a request one byte
    every half second and is opened again whenever the server drops it. */
class SlowFlood
{
public:
    explicit SlowFlood (int serverPort) : port (serverPort) {}
    ~SlowFlood() { stop(); }

    void start()
    {
        running = true;
        thread = std::thread ([this] { run(); });
    }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    long reopened() const { return opens.load(); }

private:
    int open (int index)
    {
        const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in from {};
        from.sin_family = AF_INET;
        const auto source = "127.0.3." + std::to_string (1 + index % kAddresses);
        ::inet_pton (AF_INET, source.c_str(), &from.sin_addr);
        ::bind (fd, reinterpret_cast<sockaddr*> (&from), sizeof from);
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons ((uint16_t) port);
        to.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ::connect (fd, reinterpret_cast<sockaddr*> (&to), sizeof to);
        ++opens;
        return fd;
    }

    void run()
    {
        static const std::string request = "GET /?token=000000 HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
        std::vector<int> fds;
        std::vector<size_t> sent ((size_t) kSockets, 0);
        for (int i = 0; i < kSockets; ++i)
            fds.push_back (open (i));
        auto nextByte = Clock::now();
        while (running)
        {
            std::vector<pollfd> polls;
            for (int fd : fds)
                polls.push_back ({ fd, POLLIN, 0 });   // a closed one (-1) is passed over
            ::poll (polls.data(), polls.size(), 50);
            char sink[512];
            for (size_t i = 0; i < fds.size(); ++i)
                if (fds[i] >= 0 && (polls[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && ::recv (fds[i], sink, sizeof sink, 0) <= 0)
                {
                    ::close (fds[i]);
                    fds[i] = -1;
                }
            if (Clock::now() < nextByte)
                continue;
            // A slow device comes back at its next tick, not at once: slow, not a storm.
            nextByte += std::chrono::milliseconds (500);
            for (size_t i = 0; i < fds.size(); ++i)
            {
                if (fds[i] < 0)
                {
                    fds[i] = open ((int) i);
                    sent[i] = 0;
                    continue;
                }
                if (::send (fds[i], request.data() + sent[i] % request.size(), 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
                    ++sent[i];
            }
        }
        for (int fd : fds)
            if (fd >= 0)
                ::close (fd);
    }

    const int port;
    std::atomic<bool> running { false };
    std::atomic<long> opens { 0 };
    std::thread thread;
};

struct RoundFigures
{
    double renderWorst = 0, renderP99 = 0, wakeWorst = 0, wakeP99 = 0;
};

/** A second's blocks at a time on a paced thread, as a device's callback comes. */
RoundFigures renderRound (RouterRig& rig, double seconds, bool& realtime)
{
    const auto budget = std::chrono::duration<double> (kBlock / kRate);
    const int blocks = (int) (seconds * kRate / kBlock);
    std::vector<double> render ((size_t) blocks), withWake ((size_t) blocks);
    std::thread audio ([&]
    {
        sched_param p {};
        p.sched_priority = 80;
        realtime = ::pthread_setschedparam (::pthread_self(), SCHED_FIFO, &p) == 0;
        juce::AudioBuffer<float> out (2, kBlock);
        auto due = Clock::now();
        for (int i = 0; i < blocks; ++i)
        {
            due += std::chrono::duration_cast<Clock::duration> (budget);
            std::this_thread::sleep_until (due - std::chrono::duration_cast<Clock::duration> (budget));
            const auto woke = Clock::now();
            out.clear();
            rig.router.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, kBlock));
            const auto done = Clock::now();
            render[(size_t) i] = std::chrono::duration<double> (done - woke) / budget;
            withWake[(size_t) i] = std::chrono::duration<double> (done - (due - budget)) / budget;
        }
    });
    audio.join();
    const auto figures = [] (std::vector<double>& v, double& worst, double& p99)
    {
        std::sort (v.begin(), v.end());
        worst = v.back();
        p99 = v[(size_t) (0.99 * (double) (v.size() - 1))];
    };
    RoundFigures f;
    figures (render, f.renderWorst, f.renderP99);
    figures (withWake, f.wakeWorst, f.wakeP99);
    return f;
}

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}
} // namespace

int main (int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi (argv[1]) : 6;
    const double seconds = argc > 2 ? std::atof (argv[2]) : 5.0;
    if (::geteuid() != 0 || ::unshare (CLONE_NEWNET) != 0 || std::system ("ip link set lo up") != 0)
    {
        std::fprintf (stderr, "needs root to make a network namespace\n");
        return 2;
    }

    rlimit files { 4096, 4096 };
    ::setrlimit (RLIMIT_NOFILE, &files);   // the flood's sockets and the server's beside them

    SessionServer server;
    server.startServer (8765, "teleprompter");
    if (server.getPort() == 0)
    {
        std::fprintf (stderr, "the session server did not start\n");
        return 1;
    }

    RouterRig rig (4);
    rig.prepare (kBlock);
    rig.transport.start();
    bool realtime = false;

    std::vector<RoundFigures> quiet, flooded;
    long reopened = 0;
    for (int r = 0; r < rounds; ++r)
    {
        for (int turn = 0; turn < 2; ++turn)
        {
            const bool flood = (turn == 0) == (r % 2 == 1);
            if (! flood)
            {
                quiet.push_back (renderRound (rig, seconds, realtime));
                continue;
            }
            SlowFlood f (server.getPort());
            f.start();
            std::this_thread::sleep_for (std::chrono::seconds (1));   // the flood at full strength
            flooded.push_back (renderRound (rig, seconds, realtime));
            f.stop();
            reopened += f.reopened();
        }
    }
    server.stopServer();

    const auto report = [] (const char* name, const std::vector<RoundFigures>& all)
    {
        std::vector<double> rw, rp, ww, wp;
        for (const auto& f : all)
        {
            rw.push_back (f.renderWorst);
            rp.push_back (f.renderP99);
            ww.push_back (f.wakeWorst);
            wp.push_back (f.wakeP99);
        }
        std::printf ("%-12s render worst %6.1f%% (most %6.1f%%)  p99 %5.1f%%   wake+render worst %6.1f%% (most %6.1f%%)  p99 %5.1f%%\n", name,
                     100 * median (rw), 100 * *std::max_element (rw.begin(), rw.end()), 100 * median (rp),
                     100 * median (ww), 100 * *std::max_element (ww.begin(), ww.end()), 100 * median (wp));
    };
    std::printf ("%d rounds of %.0f s, %d-frame blocks at 48 kHz (budget %.2f ms), audio thread %s; medians over rounds, shares of the budget\n",
                 rounds, seconds, kBlock, 1000.0 * kBlock / kRate, realtime ? "SCHED_FIFO 80" : "not real-time (no permission)");
    report ("no flood", quiet);
    report ("flood", flooded);
    std::printf ("flood: %d sockets from %d addresses, %ld connections opened in all\n", kSockets, kAddresses, reopened);
    return 0;
}
