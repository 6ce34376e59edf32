/*
 * Keeps socket calls from blocking without bound: sockets are non-blocking or used with
 * non-blocking flags, and the waiting is done in poll with a time-out. A datagram socket is bound
 * first, then waited on and drained with receive until nothing is left; streams come out of
 * connect or accept ready for use, and writeAll goes back to poll when the kernel has no room. A
 * failed open closes its descriptor and puts -1 back, so isOpen tells the truth and the call can
 * be tried again.
 */
#include "net/redundancy/Sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvantix::redundancy::net
{
namespace
{
std::string textOf (const sockaddr* a)
{
    // A null or non-IPv4 address gives an empty string, so optional fields such as an interface's
    // mask can be passed in unchecked.
    if (a == nullptr || a->sa_family != AF_INET)
        return {};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop (AF_INET, &reinterpret_cast<const sockaddr_in*> (a)->sin_addr, text, sizeof text);
    return text;
}

bool addressOf (const std::string& text, int port, sockaddr_in& out)
{
    out = {};
    out.sin_family = AF_INET;
    out.sin_port = htons ((uint16_t) port);
    if (text.empty())
    {
        out.sin_addr.s_addr = htonl (INADDR_ANY);
        return true;
    }
    // Only dotted numeric addresses parse; a host name returns false, because nothing here
    // resolves names.
    return inet_pton (AF_INET, text.c_str(), &out.sin_addr) == 1;
}

int waitFor (int fd, short events, int timeoutMs)
{
    if (fd < 0)
        return -1;
    pollfd p { fd, events, 0 };
    const int r = ::poll (&p, 1, timeoutMs);
    // A signal that interrupts poll counts as a time-out, so callers just go round their loop
    // again instead of counting an error.
    if (r < 0)
        return errno == EINTR ? 0 : -1;
    if (r == 0)
        return 0;
    if ((p.revents & POLLNVAL) != 0)
        return -1;
    // POLLERR and POLLHUP also count as ready: the read or write that follows brings out the real
    // error or the end of the stream.
    return 1;
}

void setNonBlocking (int fd)
{
    ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL, 0) | O_NONBLOCK);
}
} // namespace

std::vector<Interfaz> interfacesIPv4()
{
    std::vector<Interfaz> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs (&list) != 0)
        return out;
    for (auto* i = list; i != nullptr; i = i->ifa_next)
    {
        // getifaddrs gives one entry per address, so ifa_addr may be null, and an interface with
        // two IPv4 addresses appears twice in the result.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_UP) == 0)
            continue;
        Interfaz f;
        f.name = i->ifa_name != nullptr ? i->ifa_name : "";
        f.address = textOf (i->ifa_addr);
        f.mask = textOf (i->ifa_netmask);
        // The broadcast field shares its storage with the point-to-point destination address, so
        // it is read only when the flag says which one it holds.
        if ((i->ifa_flags & IFF_BROADCAST) != 0)
            f.broadcast = textOf (i->ifa_broadaddr);
        f.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
        out.push_back (f);
    }
    ::freeifaddrs (list);
    return out;
}

Socket::~Socket()
{
    if (fd >= 0)
        ::close (fd);
}

void Socket::shutdown() noexcept
{
    // The descriptor stays open and keeps its number, so a thread still polling it cannot end up
    // on an unrelated file that was given the same number.
    if (fd >= 0)
        ::shutdown (fd, SHUT_RDWR);
}

int Socket::waitReadable (int timeoutMs) const { return waitFor (fd, POLLIN, timeoutMs); }
int Socket::waitWritable (int timeoutMs) const { return waitFor (fd, POLLOUT, timeoutMs); }

bool UdpSocket::bindTo (const std::string& address, int port, bool broadcast)
{
    fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int on = 1;
    if (broadcast)
        ::setsockopt (fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in a {};
    if (! addressOf (address, port, a) || ::bind (fd, reinterpret_cast<sockaddr*> (&a), sizeof a) != 0)
    {
        ::close (fd);
        fd = -1;
        return false;
    }
    return true;
}

int UdpSocket::receive (uint8_t* buffer, size_t capacity, std::string& from)
{
    sockaddr_in a {};
    socklen_t length = sizeof a;
    // A datagram longer than capacity is cut to fit and its remainder is lost, so the buffer must
    // hold the largest expected message.
    const auto n = ::recvfrom (fd, buffer, capacity, MSG_DONTWAIT, reinterpret_cast<sockaddr*> (&a), &length);
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    from = textOf (reinterpret_cast<sockaddr*> (&a));
    return (int) n;
}

bool UdpSocket::sendTo (const std::string& address, int port, const uint8_t* data, size_t size)
{
    sockaddr_in a {};
    if (fd < 0 || ! addressOf (address, port, a))
        return false;
    // A full send buffer gives false at once and the datagram is dropped; there is no retry here.
    return ::sendto (fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*> (&a), sizeof a) == (ssize_t) size;
}

std::unique_ptr<TcpStream> TcpStream::connect (const std::string& address, int port, int timeoutMs)
{
    sockaddr_in a {};
    if (address.empty() || ! addressOf (address, port, a))
        return nullptr;
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return nullptr;
    // The stream owns the descriptor from here on, so each early return below closes it.
    auto stream = std::make_unique<TcpStream> (fd);
    if (::connect (fd, reinterpret_cast<sockaddr*> (&a), sizeof a) != 0)
    {
        // EINPROGRESS is the normal answer of a non-blocking connect; the socket turns writable
        // once the attempt has ended.
        if (errno != EINPROGRESS || waitFor (fd, POLLOUT, timeoutMs) <= 0)
            return nullptr;
        int error = 0;
        socklen_t length = sizeof error;
        // A refused connection makes the socket writable too, so SO_ERROR must be read to tell
        // success from failure.
        if (::getsockopt (fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return nullptr;
    }
    // Turns off Nagle's algorithm, so small messages go out at once instead of waiting for earlier
    // data to be acknowledged.
    const int on = 1;
    ::setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return stream;
}

int TcpStream::readSome (uint8_t* buffer, size_t capacity)
{
    const auto n = ::recv (fd, buffer, capacity, MSG_DONTWAIT);
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? -2 : -1;
    return (int) n;
}

bool TcpStream::writeAll (const uint8_t* data, size_t size, int timeoutMs)
{
    size_t done = 0;
    while (done < size)
    {
        const auto n = ::send (fd, data + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0)
        {
            // The kernel may take only part: with 1000 bytes to send and 600 taken, the next send
            // starts at byte 600 with 400 left.
            done += (size_t) n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
        // The time-out starts afresh at each wait, so the whole call may last longer than
        // timeoutMs. After a false, part of the data may already have been sent.
        if (waitWritable (timeoutMs) <= 0)
            return false;
    }
    return true;
}

std::string TcpStream::remoteAddress() const
{
    sockaddr_in a {};
    socklen_t length = sizeof a;
    if (fd < 0 || ::getpeername (fd, reinterpret_cast<sockaddr*> (&a), &length) != 0)
        return {};
    return textOf (reinterpret_cast<sockaddr*> (&a));
}

bool TcpListener::listenOn (const std::string& address, int port, int backlog)
{
    fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Lets the port be bound again while old connections on it are still in TIME_WAIT.
    const int on = 1;
    ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a {};
    if (! addressOf (address, port, a) || ::bind (fd, reinterpret_cast<sockaddr*> (&a), sizeof a) != 0 || ::listen (fd, backlog) != 0)
    {
        ::close (fd);
        fd = -1;
        return false;
    }
    // A connection may vanish between the wait and accept; a blocking listener would then hang
    // there, while this one returns null.
    setNonBlocking (fd);
    return true;
}

std::unique_ptr<TcpStream> TcpListener::accept()
{
    // accept4 sets both flags in one step; they are not inherited from the listener.
    const int c = ::accept4 (fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0)
        return nullptr;
    const int on = 1;
    ::setsockopt (c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return std::make_unique<TcpStream> (c);
}
} // namespace corvantix::redundancy::net
