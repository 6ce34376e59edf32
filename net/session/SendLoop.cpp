/*
 * Moves frames from the queues to the device sockets, partly on the pushing thread and partly on
 * one loop thread. A push on an idle live queue tries the socket directly; what is left over
 * waits, and the caller wakes the loop. The loop then goes through every registered queue, writing
 * until each is empty, full or failed. The queue's lock guards what waits and who may write, while
 * registryLock is held for a whole pass, so that removing a queue waits until the loop has let go
 * of it.
 */
#include "net/session/SendLoop.h"

#include "net/session/OutboundQueue.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace corvantix::net
{
namespace
{
// Wraps after about 49.7 days. Only differences are used, and unsigned subtraction keeps them
// right across the wrap.
uint32_t nowMs()
{
    using namespace std::chrono;
    return (uint32_t) duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
}
} // namespace

bool OutboundQueue::push (Frame frame, bool text)
{
    const std::lock_guard<std::mutex> sl (lock);
    if (broken)
        return false;
    // A direct write is allowed only when no earlier frame is waiting or half written, or the
    // order would break. While draining, frames go through the loop, because only there is the
    // owner told that the queue ran empty.
    if (live && ! writing && ! draining && waiting.empty())
    {
        const auto sent = writeNow (*frame);
        if (sent == frame->size())
            return false;
        if (sent > 0)
        {
            // The rest of a frame begun on the socket: never dropped, or the stream would break.
            waiting.push_back ({ std::make_shared<const std::string> (frame->substr (sent)), false });
            return true;
        }
    }
    waiting.push_back ({ std::move (frame), text });
    if (! text)
        return true;
    // With 64 texts waiting, a 65th drops the oldest text. Control frames and the rest of a begun
    // frame are stepped over, as both are stored with the text flag off.
    ++waitingTexts;
    // The one being written is out of the queue already: dropping it would cut a frame.
    for (auto i = waiting.begin(); waitingTexts > maxTexts && i != waiting.end();)
    {
        if (i->text)
        {
            i = waiting.erase (i);
            --waitingTexts;
        }
        else
            ++i;
    }
    return true;
}

size_t OutboundQueue::writeNow (const std::string& bytes) noexcept
{
    size_t done = 0;
    while (done < bytes.size())
    {
        // A socket that is full or failed leaves the rest to the loop, which waits for room or
        // reports the failure.
        const auto sent = ::send (fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0)
            done += (size_t) sent;
        else if (sent < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    return done;
}

bool OutboundQueue::pushText (Frame frame) { return push (std::move (frame), true); }

bool OutboundQueue::pushControl (Frame frame) { return push (std::move (frame), false); }

bool OutboundQueue::idle() const
{
    const std::lock_guard<std::mutex> sl (lock);
    // A failed queue counts as idle, since nothing more will be written and an owner waiting for
    // it must not wait on.
    return broken || (waiting.empty() && ! writing);
}

void OutboundQueue::tellOwner() const noexcept
{
    const uint64_t one = 1;
    if (notify >= 0)
    {
        [[maybe_unused]] const auto ignored = ::write (notify, &one, sizeof (one));
    }
}

SendLoop::SendLoop()
    : epollFd (::epoll_create1 (EPOLL_CLOEXEC)),
      wakeFd (::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (epollFd >= 0 && wakeFd >= 0)
    {
        epoll_event e {};
        e.events = EPOLLIN;
        // The null pointer marks the wake eventfd; sockets carry their queue's address.
        e.data.ptr = nullptr;
        ::epoll_ctl (epollFd, EPOLL_CTL_ADD, wakeFd, &e);
    }
}

SendLoop::~SendLoop()
{
    stop();
    if (wakeFd >= 0)
        ::close (wakeFd);
    if (epollFd >= 0)
        ::close (epollFd);
}

void SendLoop::start()
{
    if (thread.joinable())
        return;
    stopping = false;
    thread = std::thread ([this] { run(); });
}

void SendLoop::stop()
{
    if (! thread.joinable())
        return;
    stopping = true;
    // Without this the loop could sit in epoll_wait for up to a second before it sees the flag.
    wake();
    thread.join();
}

void SendLoop::add (OutboundQueue& queue)
{
    {
        const std::lock_guard<std::mutex> sl (registryLock);
        if (std::find (queues.begin(), queues.end(), &queue) == queues.end())
            queues.push_back (&queue);
    }
    {
        // Taken after registryLock is released, never inside it the other way round: the loop
        // takes a queue's lock while holding registryLock, so nesting them in reverse could
        // deadlock.
        const std::lock_guard<std::mutex> ql (queue.lock);
        queue.live = true;
    }
    wake();   // texts queued before the device was ready go now
}

void SendLoop::remove (OutboundQueue& queue)
{
    {
        // Taken once any write from a pushing thread is over; none starts after.
        const std::lock_guard<std::mutex> ql (queue.lock);
        queue.live = false;
    }
    // The loop holds this lock through a whole pass, so getting it means no service call is still
    // using the queue.
    const std::lock_guard<std::mutex> sl (registryLock);
    const auto found = std::find (queues.begin(), queues.end(), &queue);
    if (found == queues.end())
        return;
    arm (queue, false);
    queues.erase (found);
}

void SendLoop::wake() const noexcept
{
    const uint64_t one = 1;
    if (wakeFd >= 0)
    {
        [[maybe_unused]] const auto ignored = ::write (wakeFd, &one, sizeof (one));
    }
}

void SendLoop::arm (OutboundQueue& queue, bool on)
{
    if (queue.armed == on || epollFd < 0)
        return;
    epoll_event e {};
    e.events = EPOLLOUT;
    e.data.ptr = &queue;   // never read: every wake looks at every queue
    // A failed add leaves the flag off, so the next pass tries again; a failed removal still
    // counts as disarmed, so it isn't repeated.
    if (::epoll_ctl (epollFd, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, queue.fd, &e) == 0 || ! on)
        queue.armed = on;
}

void SendLoop::fail (OutboundQueue& queue)
{
    arm (queue, false);
    queue.current.reset();
    {
        // The flag is set and the queue emptied under one lock, so a push either lands before and
        // is discarded or sees the failure and queues nothing.
        const std::lock_guard<std::mutex> sl (queue.lock);
        queue.broken = true;
        queue.waiting.clear();
        queue.waitingTexts = 0;
        queue.writing = false;
    }
    queue.tellOwner();
}

bool SendLoop::service (OutboundQueue& q, uint32_t now)
{
    if (q.broken)
        return false;
    for (;;)
    {
        // The frame is taken out under the lock but sent without it. The writing flag, set in the
        // same locked step, keeps pushing threads off the socket until the queue runs dry.
        if (q.current == nullptr)
        {
            const std::lock_guard<std::mutex> sl (q.lock);
            if (q.waiting.empty())
            {
                // The flag stays set between frames and falls only when nothing waits. The owner
                // is therefore told once per run of writing, not once per frame.
                const bool wasWriting = q.writing;
                q.writing = false;
                if (wasWriting && q.draining)
                    q.tellOwner();
                break;
            }
            q.current = std::move (q.waiting.front().frame);
            if (q.waiting.front().text)
                --q.waitingTexts;
            q.waiting.pop_front();
            q.writing = true;
            q.written = 0;
            q.progressAtMs = now;
        }
        const auto& bytes = *q.current;
        // send() rather than write(): a device that vanished must not raise SIGPIPE.
        const auto sent = ::send (q.fd, bytes.data() + q.written, bytes.size() - q.written, MSG_NOSIGNAL | MSG_DONTWAIT);
        // A partial write moves the offset on: if 60000 of 100000 bytes are taken, the next send
        // starts at byte 60000. Any progress restarts the stall time.
        if (sent > 0)
        {
            q.written += (size_t) sent;
            q.progressAtMs = now;
            if (q.written == bytes.size())
                q.current.reset();
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            // Holds across the clock's wrap: progress at 4294967000 and now at 3704 give 4000,
            // which fails the device.
            if (now - q.progressAtMs >= stallLimitMs)
            {
                fail (q);
                return false;
            }
            arm (q, true);
            return true;
        }
        fail (q);
        return false;
    }
    // Nothing is left to write, and a writable socket still registered for EPOLLOUT would wake the
    // loop without pause.
    arm (q, false);
    return false;
}

void SendLoop::run()
{
    bool pending = false;
    while (! stopping)
    {
        // While a device is behind, short waits keep its stall limit looked at.
        epoll_event events[32];
        const auto n = ::epoll_wait (epollFd, events, 32, pending ? 50 : 1000);
        for (int i = 0; i < n; ++i)
            if (events[i].data.ptr == nullptr)
            {
                // Reading resets the eventfd, which would otherwise keep waking the loop. It comes
                // before the queues are looked at, so a frame queued before a wake is found in
                // this pass.
                uint64_t count = 0;
                [[maybe_unused]] const auto ignored = ::read (wakeFd, &count, sizeof (count));
            }
        const auto now = nowMs();
        pending = false;
        const std::lock_guard<std::mutex> sl (registryLock);
        for (auto* q : queues)
            pending = service (*q, now) || pending;
    }
}
} // namespace corvantix::net
