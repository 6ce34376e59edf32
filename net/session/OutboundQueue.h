#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace corvantix::net
{
class SendLoop;

/** The frames waiting for one device's socket. Any thread queues; only the send loop takes
    frames out and writes them, so frames never interleave on the socket. A frame pushed while
    nothing waits or is being written goes straight to the socket from the pushing thread
    (without blocking, under the queue's lock), and only what the socket does not take waits
    for the loop: a broadcast then reaches every device without a wake-up of another thread
    on its way. A broadcast frame is encoded once and shared by every queue it goes to. */
class OutboundQueue
{
public:
    using Frame = std::shared_ptr<const std::string>;

    /** Past this many waiting texts the oldest waiting one goes (a slow device). */
    static constexpr size_t maxTexts = 64;

    /** `socketFd` is written by the loop; `notifyFd`, an eventfd or -1, is bumped when the
        queue fails, and when it runs empty while `drain` has been asked. */
    OutboundQueue (int socketFd, int notifyFd) noexcept : fd (socketFd), notify (notifyFd) {}

    /** True when something is left for the send loop, which the caller then wakes. */
    bool pushText (Frame frame);
    /** A pong or close frame: never dropped for being late. */
    bool pushControl (Frame frame);

    /** From now on the owner is told when nothing is left to write. */
    void drain() noexcept { draining = true; }
    /** Nothing waits and nothing is half written, or the queue failed. */
    bool idle() const;
    /** A write failed or the device stalled past the limit; what waited is discarded. */
    bool failed() const noexcept { return broken.load(); }

private:
    friend class SendLoop;
    struct Entry
    {
        Frame frame;
        bool text;
    };
    bool push (Frame frame, bool text);
    /** Under lock, with nothing waiting or being written: what the socket takes at once. */
    size_t writeNow (const std::string& bytes) noexcept;
    void tellOwner() const noexcept;

    const int fd, notify;
    mutable std::mutex lock;
    std::deque<Entry> waiting;
    size_t waitingTexts = 0;
    bool writing = false;   // the loop holds a frame taken out of `waiting`
    bool live = false;      // in the loop's set: the socket carries frames (the pushing thread may write)
    std::atomic<bool> broken { false }, draining { false };

    // The loop's own, touched only on its thread.
    Frame current;
    size_t written = 0;
    bool armed = false;   // registered for EPOLLOUT
    uint32_t progressAtMs = 0;
};
} // namespace corvantix::net
