#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace corvantix::net
{
class OutboundQueue;

/** One thread that writes every device's queued frames: an epoll set over the sockets that
    have bytes left over (EPOLLOUT only while something is pending) and an eventfd that new
    frames bump. Writes never block; a device whose socket takes no byte for 4000 ms fails. */
class SendLoop
{
public:
    static constexpr uint32_t stallLimitMs = 4000;

    SendLoop();
    ~SendLoop();

    void start();
    /** Joins the thread; the queues must have been removed. */
    void stop();

    void add (OutboundQueue& queue);
    /** Once this returns the loop never touches the queue or its socket again. */
    void remove (OutboundQueue& queue);
    /** Any thread, never blocks: one wake however many queues got frames. */
    void wake() const noexcept;

private:
    void run();
    /** Writes what it can; true while bytes are left waiting for the socket. */
    bool service (OutboundQueue& queue, uint32_t nowMs);
    void fail (OutboundQueue& queue);
    void arm (OutboundQueue& queue, bool on);

    int epollFd = -1, wakeFd = -1;
    std::mutex registryLock;   // held while the loop writes; never with a queue's lock around it
    std::vector<OutboundQueue*> queues;
    std::atomic<bool> stopping { false };
    std::thread thread;
};
} // namespace corvantix::net
