#include "net/session/OutboundQueue.h"
#include "net/session/SendLoop.h"
#include "tests/support/BuildKind.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace
{
using corvantix::net::OutboundQueue;
using corvantix::net::SendLoop;

/** One frame as "<thread>,<seq>,<length>:" and that many copies of the thread's letter. */
std::string frameOf (int thread, int seq, size_t length)
{
    return std::to_string (thread) + "," + std::to_string (seq) + "," + std::to_string (length) + ":"
           + std::string (length, (char) ('a' + thread));
}

struct SocketPair
{
    int ours = -1, device = -1;
    SocketPair()
    {
        int fds[2];
        if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0)
        {
            ours = fds[0];
            device = fds[1];
            const int small = 4096;   // a device that reads slower than frames come
            ::setsockopt (ours, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
            ::setsockopt (device, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
    }
    ~SocketPair()
    {
        if (ours >= 0) ::close (ours);
        if (device >= 0) ::close (device);
    }
};

/** A device's queue in a running loop, its socket one end of a pair the test reads. */
class FramesOnOneSocket : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_GE (pair.ours, 0);
        loop.start();
        loop.add (queue);
    }

    void TearDown() override
    {
        loop.remove (queue);
        loop.stop();
    }

    SocketPair pair;
    SendLoop loop;
    OutboundQueue queue { pair.ours, -1 };
};
} // namespace

// Frames are written from the pushing threads while the socket has room and by the loop once
// it has not: whatever the mix, the device reads each frame whole and each sender's in order.
TEST_F (FramesOnOneSocket, PushedFromManyThreadsTheyArriveWholeAndInOrderThroughAFullSocket)
{
    constexpr int threads = 4;
    const int perThread = (int) corvantix::testing::sizedForBuild (400, 100);
    std::vector<std::thread> pushers;
    for (int t = 0; t < threads; ++t)
        pushers.emplace_back ([&, t]
        {
            for (int i = 1; i <= perThread; ++i)
            {
                // Small frames that fit, and some far bigger than the socket takes at once.
                const size_t length = (size_t) (i % 7 == 0 ? 20000 + 97 * t : 10 + (i * 13 + t) % 300);
                // Control frames: never dropped for being late, so every one must arrive.
                if (queue.pushControl (std::make_shared<const std::string> (frameOf (t, i, length))))
                    loop.wake();
            }
        });

    std::string stream;
    std::vector<int> last (threads, 0);
    int whole = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    char buffer[1500];
    while (whole < threads * perThread && std::chrono::steady_clock::now() < deadline)
    {
        const auto got = ::recv (pair.device, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
            continue;
        }
        stream.append (buffer, (size_t) got);
        for (;;)
        {
            const auto colon = stream.find (':');
            if (colon == std::string::npos)
                break;
            int t = -1, seq = -1;
            size_t length = 0;
            ASSERT_EQ (std::sscanf (stream.substr (0, colon).c_str(), "%d,%d,%zu", &t, &seq, &length), 3)
                << "a frame's head was cut: " << stream.substr (0, 40);
            if (stream.size() < colon + 1 + length)
                break;
            ASSERT_TRUE (t >= 0 && t < threads);
            ASSERT_EQ (stream.compare (colon + 1, length, std::string (length, (char) ('a' + t))), 0)
                << "frame " << t << "," << seq << " has another's bytes inside";
            ASSERT_EQ (seq, last[(size_t) t] + 1) << "sender " << t << " out of order";
            last[(size_t) t] = seq;
            ++whole;
            stream.erase (0, colon + 1 + length);
        }
    }
    for (auto& p : pushers)
        p.join();
    EXPECT_EQ (whole, threads * perThread);
    EXPECT_TRUE (stream.empty());
    EXPECT_FALSE (queue.failed());
}

// Once a queue has left the loop its socket is never written again, from any thread.
TEST_F (FramesOnOneSocket, AQueueThatLeftTheLoopIsNeverWrittenAgain)
{
    EXPECT_FALSE (queue.pushText (std::make_shared<const std::string> ("first")));   // written at once
    loop.remove (queue);
    queue.pushText (std::make_shared<const std::string> ("after"));
    loop.wake();
    loop.stop();   // a pass of the loop has run since the wake, or none will
    char buffer[64];
    const auto got = ::recv (pair.device, buffer, sizeof buffer, MSG_DONTWAIT);
    ASSERT_EQ (got, 5);
    EXPECT_EQ (std::string (buffer, 5), "first");
}
