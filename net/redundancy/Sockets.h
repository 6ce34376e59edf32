#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The few socket operations the backup link needs, over POSIX: datagrams with broadcast,
// TCP with time-outs, and the machine's IPv4 interfaces with their masks. Waits return
// positive when ready, 0 on time-out, negative on error. shutdown() may come from another
// thread to wake a wait; the descriptor itself is closed only by the destructor.
namespace corvantix::redundancy::net
{
struct Interfaz
{
    std::string name, address, mask, broadcast;   // broadcast empty when the interface has none
    bool loopback = false;
};

/** IPv4 interfaces that are up, in the system's order. */
std::vector<Interfaz> interfacesIPv4();

class Socket
{
public:
    Socket() = default;
    explicit Socket (int descriptor) : fd (descriptor) {}
    ~Socket();
    Socket (const Socket&) = delete;
    Socket& operator= (const Socket&) = delete;

    bool isOpen() const noexcept { return fd >= 0; }
    int descriptor() const noexcept { return fd; }
    /** Wakes every wait on it and ends the connection; safe from another thread. */
    void shutdown() noexcept;
    int waitReadable (int timeoutMs) const;
    int waitWritable (int timeoutMs) const;

protected:
    int fd = -1;
};

class UdpSocket : public Socket
{
public:
    /** A datagram socket bound to the address ("" any) and port (0 any). */
    bool bindTo (const std::string& address, int port, bool broadcast);
    /** Bytes read (0 when nothing waits, negative on error) and the sender's address. */
    int receive (uint8_t* buffer, size_t capacity, std::string& from);
    bool sendTo (const std::string& address, int port, const uint8_t* data, size_t size);
};

class TcpStream : public Socket
{
public:
    using Socket::Socket;
    /** A connection within the time-out, or null. */
    static std::unique_ptr<TcpStream> connect (const std::string& address, int port, int timeoutMs);
    /** Reads what waits without blocking: bytes, 0 when the peer closed, -1 on error, -2 when nothing waits. */
    int readSome (uint8_t* buffer, size_t capacity);
    /** Writes everything, each wait for room at most timeoutMs; false on a time-out or error. */
    bool writeAll (const uint8_t* data, size_t size, int timeoutMs);
    std::string remoteAddress() const;
};

class TcpListener : public Socket
{
public:
    bool listenOn (const std::string& address, int port, int backlog = 8);
    std::unique_ptr<TcpStream> accept();
};
} // namespace corvantix::redundancy::net
