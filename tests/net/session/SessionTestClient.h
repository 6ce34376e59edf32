/*
 * Picks free loopback ports for a server under test and drives it over a blocking TCP socket. A
 * usual run is open(), which connects, sends the upgrade request and reads the reply, followed by
 * sendText() and readFrame() or readTextContaining(). These share one descriptor and keep no
 * buffer between calls: bytes not yet asked for stay in the kernel, so HTTP and frame reads can
 * follow each other on the same stream. Reads wait in poll under a time limit, so a silent server
 * fails a test instead of hanging it.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

/** A raw loopback client that speaks as much HTTP and WebSocket as the tests need, and can
    also break the rules on purpose (unmasked frames, huge lengths, never reading). */
namespace sessiontest
{
struct Frame
{
    uint8_t opcode = 0;
    std::string payload;
};

// Binding with port 0, left by the zeroed address, makes the kernel pick a free port, which
// getsockname then reads back. The socket is closed before returning, so nothing reserves the port
// until the caller binds it.
inline int freeLoopbackPort()
{
    const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ::bind (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a));
    socklen_t len = sizeof (a);
    ::getsockname (fd, reinterpret_cast<sockaddr*> (&a), &len);
    ::close (fd);
    return ntohs (a.sin_port);
}

/** A base port whose next `count` ports all take a listener now, chosen below the range the
    system hands out to outgoing connections, which other tests open all the time. */
inline int freeLoopbackPortRun (int count)
{
    std::mt19937 random { std::random_device {}() };
    // The highest port tried is base + count - 1, so with count 10 the last possible run is 31990
    // to 31999.
    std::uniform_int_distribution<int> pick (20000, 32000 - count);
    for (int attempt = 0; attempt < 200; ++attempt)
    {
        const int base = pick (random);
        bool free = true;
        // Sockets stay bound until the whole run has been tried, then all are closed, including
        // the one whose bind failed.
        std::vector<int> held;
        for (int p = base; p < base + count && free; ++p)
        {
            const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
            sockaddr_in a {};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
            a.sin_port = htons ((uint16_t) p);
            free = ::bind (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a)) == 0;
            held.push_back (fd);
        }
        for (const int fd : held)
            ::close (fd);
        if (free)
            return base;
    }
    return freeLoopbackPort();
}

class RawClient
{
public:
    RawClient() = default;
    // The object owns its descriptor, and a copy would close the same one twice.
    RawClient (const RawClient&) = delete;
    RawClient& operator= (const RawClient&) = delete;
    ~RawClient() { close(); }

    /** The loopback address the next connection comes from (127.x.y.z), so that one test can
        play many devices or attackers. */
    std::string source;
    /** Header lines added to the upgrade request, each ending in CR LF. */
    std::string extraHeaders;

    // Overwrites fd, so call close() before connecting again. After a failure the socket stays in
    // fd until close() or the destructor releases it.
    bool connect (int port, int receiveBuffer = 0)
    {
        fd = ::socket (AF_INET, SOCK_STREAM, 0);
        // Set before connecting because TCP settles window scaling in the handshake. A small
        // buffer lets a client that does not read stall the sender sooner.
        if (receiveBuffer > 0)
            ::setsockopt (fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof (receiveBuffer));
        if (! source.empty())
        {
            // The port stays 0, so only the source address is fixed and the kernel chooses the
            // port.
            sockaddr_in from {};
            from.sin_family = AF_INET;
            ::inet_pton (AF_INET, source.c_str(), &from.sin_addr);
            if (::bind (fd, reinterpret_cast<sockaddr*> (&from), sizeof (from)) != 0)
                return false;
        }
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons ((uint16_t) port);
        a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        return ::connect (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a)) == 0;
    }

    void close()
    {
        if (fd >= 0)
            ::close (fd);
        fd = -1;
    }

    bool send (const std::string& bytes)
    {
        size_t done = 0;
        while (done < bytes.size())
        {
            // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write
            // to a closed peer into an error return; otherwise SIGPIPE would end the test process.
            const auto n = ::send (fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += (size_t) n;
        }
        return true;
    }

    /** Exactly `count` bytes, or nothing when the socket closes or the time runs out. */
    std::optional<std::string> read (size_t count, int timeoutMs = 3000)
    {
        std::string out;
        // One deadline covers all the chunks, so a peer that trickles bytes cannot extend the
        // wait.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        while (out.size() < count)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - std::chrono::steady_clock::now()).count();
            if (left <= 0 || ! waitReadable ((int) left))
                return std::nullopt;
            char buf[65536];
            // Capped at what is still missing, so the start of the next message is never
            // swallowed.
            const auto n = ::recv (fd, buf, std::min (sizeof (buf), count - out.size()), 0);
            if (n <= 0)
                return std::nullopt;
            out.append (buf, (size_t) n);
        }
        return out;
    }

    /** The header and, when it announces one, the body. */
    std::string readHttpResponse (int timeoutMs = 3000)
    {
        std::string text;
        // Goes byte by byte so that frames sent right behind the header stay in the socket for
        // readFrame(). The timeout applies to each byte, and running out returns the text so far.
        while (text.find ("\r\n\r\n") == std::string::npos)
        {
            const auto byte = read (1, timeoutMs);
            if (! byte)
                return text;
            text += *byte;
        }
        const auto at = text.find ("Content-Length: ");
        if (at != std::string::npos)
        {
            // 16 is the length of "Content-Length: "; stoul stops at the CR after the digits.
            const auto length = std::stoul (text.substr (at + 16));
            if (length > 0)
                if (const auto body = read (length, timeoutMs))
                    text += *body;
        }
        return text;
    }

    /** True when the server closed the connection within the time (data before it is dropped). */
    bool closedWithin (int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        while (std::chrono::steady_clock::now() < end)
        {
            // Short waits let the deadline be checked again, so the call may overrun it by about
            // 50 ms.
            if (! waitReadable (50))
                continue;
            char buf[4096];
            const auto n = ::recv (fd, buf, sizeof (buf), 0);
            // Zero is an orderly close; a negative result, such as a reset, counts as closed too.
            if (n <= 0)
                return true;
        }
        return false;
    }

    // The query lands right after the slash and must bring its own question mark: "?a=1" gives
    // "GET /?a=1".
    std::string upgradeRequest (const std::string& query)
    {
        return "GET /" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" + extraHeaders + "\r\n";
    }

    /** Connects and upgrades; returns the status line's answer. */
    std::string open (int port, const std::string& query)
    {
        if (! connect (port) || ! send (upgradeRequest (query)))
            return {};
        return readHttpResponse();
    }

    // Builds one final frame (0x80 is the FIN bit). `announced` changes only the length in the
    // header, not the payload sent, so a frame can promise more than it carries.
    static std::string frame (uint8_t opcode, const std::string& payload, bool masked = true, std::optional<uint64_t> announced = {})
    {
        const uint64_t length = announced.value_or (payload.size());
        std::string f;
        f.push_back ((char) (0x80 | opcode));
        const char maskBit = masked ? (char) 0x80 : 0;
        if (length <= 125)
            f.push_back ((char) (maskBit | (char) length));
        else if (length <= 65535)
        {
            // 126 means a two-byte, high-byte-first length follows: 300 is sent as 126, 0x01,
            // 0x2c. From 65536 on, 127 and eight bytes are used.
            f.push_back ((char) (maskBit | 126));
            f.push_back ((char) (length >> 8));
            f.push_back ((char) (length & 0xff));
        }
        else
        {
            f.push_back ((char) (maskBit | 127));
            for (int s = 56; s >= 0; s -= 8)
                f.push_back ((char) ((length >> s) & 0xff));
        }
        std::string body = payload;
        if (masked)
        {
            const char key[4] = { 0x12, 0x34, 0x56, 0x78 };
            f.append (key, 4);
            // XOR with the repeating key: 'H' (0x48) under 0x12 goes out as 0x5a.
            for (size_t i = 0; i < body.size(); ++i)
                body[i] = (char) (body[i] ^ key[i % 4]);
        }
        return f + body;
    }

    bool sendText (const std::string& text) { return send (frame (1, text)); }

    // Drops the FIN and mask bits and does not unmask, as servers send unmasked frames. Each part
    // of the frame gets the full timeout. If a later part fails, the stream is left inside a
    // frame.
    std::optional<Frame> readFrame (int timeoutMs = 3000)
    {
        const auto head = read (2, timeoutMs);
        if (! head)
            return std::nullopt;
        Frame f;
        f.opcode = (uint8_t) (*head)[0] & 0x0f;
        uint64_t length = (uint8_t) (*head)[1] & 0x7f;
        if (length == 126 || length == 127)
        {
            const auto ext = read (length == 126 ? 2 : 8, timeoutMs);
            if (! ext)
                return std::nullopt;
            length = 0;
            for (const char c : *ext)
                length = (length << 8) | (uint8_t) c;
        }
        if (length > 0)
        {
            const auto body = read (length, timeoutMs);
            if (! body)
                return std::nullopt;
            f.payload = *body;
        }
        return f;
    }

    /** The next text frame whose payload contains `needle`, skipping others (heartbeats). */
    std::optional<std::string> readTextContaining (const std::string& needle, int timeoutMs = 3000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        while (std::chrono::steady_clock::now() < end)
        {
            const auto left = (int) std::chrono::duration_cast<std::chrono::milliseconds> (end - std::chrono::steady_clock::now()).count();
            // A remainder under 1 ms rounds to 0, which read() would treat as expired at once.
            const auto f = readFrame (std::max (left, 1));
            if (! f)
                return std::nullopt;
            if (f->opcode == 1 && f->payload.find (needle) != std::string::npos)
                return f->payload;
        }
        return std::nullopt;
    }

    // -1 means no socket, which makes a repeated close() harmless.
    int fd = -1;

private:
    bool waitReadable (int timeoutMs)
    {
        pollfd p { fd, POLLIN, 0 };
        // Poll also reports hang-ups and errors here, and the recv that follows then returns them.
        // A failed poll counts as not readable.
        return ::poll (&p, 1, timeoutMs) > 0;
    }
};
} // namespace sessiontest
