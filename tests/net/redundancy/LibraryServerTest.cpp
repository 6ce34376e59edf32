// The library server over loopback: ranged, ciphered bodies for the paired peer only, files
// confined to the storage root, four requests at most.
#include "net/redundancy/LibraryServer.h"

#include "core/crypto/Pairing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

using namespace corvantix::redundancy;
namespace fs = std::filesystem;

namespace
{
/** A port free just now, searched from a place of this process's own, so that tests running
    side by side do not all find the same one. */
int freePort (int after)
{
    const int base = 47300, span = 600;
    for (int i = 1; i <= span; ++i)
        if (const int port = base + (after - base + i + span) % span; net::TcpListener().listenOn ("127.0.0.1", port))
            return port;
    return 0;
}

class LibraryServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        base = fs::temp_directory_path() / ("cx-libsrv-" + std::to_string (getpid()));
        fs::remove_all (base);
        fs::create_directories (base / "Corvantix" / "Songs");
        fs::create_directories (base / "outside");
        std::ofstream (base / "Corvantix" / "Songs" / "ten.bin") << "0123456789";
        std::ofstream (base / "outside" / "secret.txt") << "not library content";
        fs::create_symlink (base / "outside" / "secret.txt", base / "Corvantix" / "Songs" / "link.bin");
        key = corvantix::crypto::derivePairingKey ("1234", "w", "u");
        server.setListenAddress ("127.0.0.1");
        server.setStorageRoot ([this] { return juce::File ((base / "Corvantix").string()); });
        server.setPeerCheck ([this] (const std::string& address) { return address == allowed; });
        server.setIndex ({ { ten, (base / "Corvantix" / "Songs" / "ten.bin").string() },
                           { outside, (base / "outside" / "secret.txt").string() },
                           { linked, (base / "Corvantix" / "Songs" / "link.bin").string() } });
        // Another process may take the port between the search and the start; the server's
        // thread then ends, and the next port is tried.
        port = 47300 + (int) (getpid() % 97) * 6;
        for (int attempt = 0; attempt < 20; ++attempt)
        {
            port = freePort (port);
            ASSERT_GT (port, 0);
            server.start (port, 77, key);
            for (int i = 0; i < 100 && ! net::TcpStream::connect ("127.0.0.1", port, 100); ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            std::this_thread::sleep_for (std::chrono::milliseconds (200));   // that probe's connection is over
            if (server.isRunning())
                return;
        }
        FAIL() << "no port of our own";
    }

    void TearDown() override
    {
        server.stop();
        fs::remove_all (base);
    }

    /** The whole answer to a request head, empty when the connection closed without one. */
    std::string ask (const std::string& head)
    {
        auto s = net::TcpStream::connect ("127.0.0.1", port, 1000);
        if (s == nullptr || ! s->writeAll ((const uint8_t*) head.data(), head.size(), 1000))
            return {};
        std::string answer;
        uint8_t buffer[4096];
        while (s->waitReadable (2000) > 0)
        {
            const int n = s->readSome (buffer, sizeof buffer);
            if (n == -2)
                continue;
            if (n <= 0)
                break;
            answer.append ((const char*) buffer, (size_t) n);
        }
        return answer;
    }

    static std::string body (const std::string& answer) { return answer.substr (answer.find ("\r\n\r\n") + 4); }

    const std::string ten = std::string (64, 'a'), outside = std::string (64, 'b'), linked = std::string (64, 'c');
    fs::path base;
    Key key {};
    std::string allowed = "127.0.0.1";
    RedundancyLibraryServer server;
    int port = 0;
};
} // namespace

TEST_F (LibraryServerTest, ARangeComesBackCipheredFromItsOwnOffset)
{
    const auto answer = ask ("GET /lib/" + ten + " HTTP/1.1\r\nX-Corvantix-Token: 77\r\nRange: bytes=3-6\r\n\r\n");
    ASSERT_EQ (answer.rfind ("HTTP/1.1 206 Partial Content\r\n", 0), 0u) << answer;
    EXPECT_NE (answer.find ("Content-Range: bytes 3-6/10\r\n"), std::string::npos);
    auto bytes = body (answer);
    ASSERT_EQ (bytes.size(), 4u);
    EXPECT_NE (bytes, "3456");
    corvantix::crypto::aplicarFlujo (key, ten, 3, (uint8_t*) bytes.data(), bytes.size());
    EXPECT_EQ (bytes, "3456");

    EXPECT_EQ (ask ("GET /lib/" + ten + " HTTP/1.1\r\nX-Corvantix-Token: 78\r\n\r\n").rfind ("HTTP/1.1 401", 0), 0u);
    EXPECT_EQ (ask ("HEAD /lib/" + ten + " HTTP/1.1\r\nX-Corvantix-Token: 77\r\n\r\n"),
               "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 10\r\nAccept-Ranges: bytes\r\n"
               "Cache-Control: public, max-age=31536000, immutable\r\nConnection: close\r\n\r\n");
}

TEST_F (LibraryServerTest, NothingOutsideTheStorageRootAndNobodyButThePeer)
{
    for (const auto& hash : { outside, linked })
        EXPECT_EQ (ask ("GET /lib/" + hash + " HTTP/1.1\r\nX-Corvantix-Token: 77\r\n\r\n").rfind ("HTTP/1.1 404", 0), 0u) << hash;
    allowed = "10.9.9.9";
    EXPECT_EQ (ask ("GET /lib/" + ten + " HTTP/1.1\r\nX-Corvantix-Token: 77\r\n\r\n"), "");
}

TEST_F (LibraryServerTest, AFifthConnectionAndAnEndlessHeadGetNoAnswer)
{
    std::vector<std::unique_ptr<net::TcpStream>> idle;
    for (int i = 0; i < 4; ++i)
        idle.push_back (net::TcpStream::connect ("127.0.0.1", port, 1000));
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    EXPECT_EQ (ask ("GET /lib/" + ten + " HTTP/1.1\r\nX-Corvantix-Token: 77\r\n\r\n"), "");
    idle.clear();
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    EXPECT_EQ (ask ("GET /lib/" + ten + " HTTP/1.1\r\nX-" + std::string (9000, 'x') + "\r\n\r\n"), "");
}

TEST_F (LibraryServerTest, AnAnsweredConnectionClosesAtOnceAndADribbledHeadHasADeadline)
{
    // The answer ends with the close itself, not with the next connection.
    auto s = net::TcpStream::connect ("127.0.0.1", port, 1000);
    ASSERT_NE (s, nullptr);
    const std::string head = "HEAD /lib/" + ten + " HTTP/1.1\r\nX-Corvantix-Token: 77\r\n\r\n";
    ASSERT_TRUE (s->writeAll ((const uint8_t*) head.data(), head.size(), 1000));
    bool closed = false;
    uint8_t buffer[512];
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds (20); ! closed && std::chrono::steady_clock::now() < until;)
        if (s->waitReadable (100) > 0)
            if (const int n = s->readSome (buffer, sizeof buffer); n == 0 || n == -1)
                closed = true;
    EXPECT_TRUE (closed);

    // Four peers sending a byte now and then hold every slot only until the head deadline.
    std::vector<std::unique_ptr<net::TcpStream>> slow;
    for (int i = 0; i < RedundancyLibraryServer::maxConnections; ++i)
        slow.push_back (net::TcpStream::connect ("127.0.0.1", port, 1000));
    int cut = 0;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds (30); cut < (int) slow.size() && std::chrono::steady_clock::now() < until;)
    {
        cut = 0;
        for (auto& c : slow)
        {
            const uint8_t byte = 'G';
            if (c == nullptr || ! c->writeAll (&byte, 1, 100) || (c->waitReadable (0) > 0 && c->readSome (buffer, sizeof buffer) >= -1))
            {
                c.reset();
                ++cut;
            }
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
    }
    EXPECT_EQ (cut, (int) slow.size());
    EXPECT_EQ (ask ("HEAD /lib/" + ten + " HTTP/1.1\r\nX-Corvantix-Token: 77\r\n\r\n").rfind ("HTTP/1.1 200 OK", 0), 0u);
}
