// The native session client against a scripted host on loopback: the upgrade's outcomes, a
// first frame behind the response header, ping and "{}", the three length forms of what it
// sends, an oversized frame; and against the real session server with an access code.
#include "net/session/SessionClientNative.h"
#include "net/session/SessionServer.h"
#include "net/session/WebSocketFrame.h"
#include "tests/net/session/SessionTestClient.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
class Events
{
public:
    EventSink sink()
    {
        return [this] (const juce::String&, const juce::var& m)
        {
            const std::lock_guard<std::mutex> l (mutex);
            events.push_back (m);
            changed.notify_all();
        };
    }

    std::optional<juce::var> waitFor (const juce::String& action, std::function<bool (const juce::var&)> accept = {}, int timeoutMs = 5000)
    {
        std::unique_lock<std::mutex> l (mutex);
        std::optional<juce::var> found;
        changed.wait_for (l, std::chrono::milliseconds (timeoutMs), [&]
        {
            for (const auto& e : events)
                if (e["action"].toString() == action && (! accept || accept (e)))
                    return (found = e).has_value();
            return false;
        });
        return found;
    }

    size_t count (const juce::String& action)
    {
        const std::lock_guard<std::mutex> l (mutex);
        return (size_t) std::count_if (events.begin(), events.end(), [&] (const juce::var& e) { return e["action"].toString() == action; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<juce::var> events;
};

/** A host that accepts one connection and answers as the test scripts it. */
class ScriptedHost
{
public:
    ScriptedHost() { port = sessiontest::freeLoopbackPort(); listener.createListener (port, "127.0.0.1"); }

    /** Accepts, reads the request header and returns its key. */
    juce::String acceptUpgrade()
    {
        peer.reset (listener.waitForNextConnection());
        if (peer == nullptr)
            return {};
        std::string header;
        char c;
        while (header.find ("\r\n\r\n") == std::string::npos && peer->read (&c, 1, true) == 1)
            header += c;
        request = header;
        for (const auto& line : juce::StringArray::fromLines (juce::String (header)))
            if (line.startsWithIgnoreCase ("Sec-WebSocket-Key:"))
                return line.fromFirstOccurrenceOf (":", false, false).trim();
        return {};
    }

    void write (const std::string& bytes) { peer->write (bytes.data(), (int) bytes.size()); }

    static std::string accepted (const juce::String& acceptValue)
    {
        return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: "
             + acceptValue.toStdString() + "\r\n\r\n";
    }

    /** One client frame: its opcode, the length form used, the unmasked payload. */
    struct Frame { int opcode = -1; int lengthForm = 0; bool masked = false; std::string payload; };

    Frame readFrame()
    {
        Frame f;
        uint8_t h[2];
        if (! readExactly (h, 2))
            return f;
        f.opcode = h[0] & 0x0F;
        f.masked = (h[1] & 0x80) != 0;
        uint64_t n = h[1] & 0x7F;
        f.lengthForm = n == 126 ? 2 : n == 127 ? 8 : 0;
        if (f.lengthForm > 0)
        {
            uint8_t b[8];
            readExactly (b, (size_t) f.lengthForm);
            n = 0;
            for (int i = 0; i < f.lengthForm; ++i)
                n = (n << 8) | b[i];
        }
        uint8_t key[4] = {};
        if (f.masked)
            readExactly (key, 4);
        f.payload.resize ((size_t) n);
        readExactly (f.payload.data(), (size_t) n);
        corvantix::ws::applyMask (f.payload.data(), f.payload.size(), key);
        return f;
    }

    int port = 0;
    std::string request;

private:
    bool readExactly (void* into, size_t n)
    {
        auto* p = static_cast<char*> (into);
        for (size_t got = 0; got < n;)
        {
            const int r = peer->read (p + got, (int) (n - got), true);
            if (r <= 0)
                return false;
            got += (size_t) r;
        }
        return true;
    }

    juce::StreamingSocket listener;
    std::unique_ptr<juce::StreamingSocket> peer;
};

/** The native client and the real session server on loopback, started, each with its events. */
class ClientOfTheServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.setListenAddress ("127.0.0.1");
        server.setEventSink (serverEvents.sink());
        server.startServer (sessiontest::freeLoopbackPort(), "teleprompter");
        port = server.getPort();
        client.setEventSink (clientEvents.sink());
    }

    Events serverEvents, clientEvents;
    SessionServer server;
    SessionClientNative client;
    int port = 0;
};

std::string serverText (const std::string& text) { return corvantix::ws::encodeServerFrame (corvantix::ws::text, text.data(), text.size()); }
} // namespace

TEST (SessionClientNative, RejectedUpgradeAndWrongAcceptKeyEndTheLink)
{
    struct Case { std::string answer; const char* reason; int status; };
    const Case cases[] = {
        { "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n", "upgrade-rejected", 401 },
        { ScriptedHost::accepted ("d3JvbmcgYWNjZXB0IGtleQ=="), "bad-accept-key", 0 },
    };
    for (const auto& c : cases)
    {
        Events events;
        ScriptedHost host;
        SessionClientNative client;
        client.setEventSink (events.sink());
        client.connect ("k", "127.0.0.1", host.port, "Name", "controller", "ABC123");
        ASSERT_FALSE (host.acceptUpgrade().isEmpty());
        host.write (c.answer);
        const auto closed = events.waitFor ("SESSION_WS_CLOSED");
        ASSERT_TRUE (closed.has_value()) << c.reason;
        EXPECT_EQ ((*closed)["reason"].toString(), c.reason);
        EXPECT_EQ ((*closed)["connectionId"].toString(), "k");
        EXPECT_EQ ((*closed).hasProperty ("httpStatus"), c.status > 0);
        if (c.status > 0)
        {
            EXPECT_EQ ((int) (*closed)["httpStatus"], c.status);
        }
        EXPECT_EQ (events.count ("SESSION_WS_OPEN"), 0u);
    }

    Events events;
    SessionClientNative client;
    client.setEventSink (events.sink());
    client.connect ("n", "127.0.0.1", sessiontest::freeLoopbackPort(), "Name", "viewer", "");
    const auto closed = events.waitFor ("SESSION_WS_CLOSED");
    ASSERT_TRUE (closed.has_value());
    EXPECT_EQ ((*closed)["reason"].toString(), "connect-failed");
}

TEST (SessionClientNative, FramesBothWaysPingAndAnOversizedFrame)
{
    Events events;
    ScriptedHost host;
    SessionClientNative client;
    client.setEventSink (events.sink());
    client.connect ("c1", "127.0.0.1", host.port, juce::String::fromUTF8 ("B\xc3\xbchne & Co"), "controller", "ABC123");
    const auto key = host.acceptUpgrade();
    ASSERT_FALSE (key.isEmpty());
    EXPECT_NE (host.request.find ("GET /?name=B%C3%BChne%20%26%20Co&role=controller&token=ABC123 HTTP/1.1\r\n"), std::string::npos) << host.request;
    EXPECT_NE (host.request.find ("Host: 127.0.0.1:" + std::to_string (host.port) + "\r\n"), std::string::npos);

    // The first frame arrives in the same write as the response header.
    const std::string ping = "pi";
    host.write (ScriptedHost::accepted (corvantix::ws::computeAcceptKey (key)) + serverText ("hello")
                + corvantix::ws::encodeServerFrame (corvantix::ws::ping, ping.data(), ping.size()) + serverText ("{}") + serverText ("after"));
    ASSERT_TRUE (events.waitFor ("SESSION_WS_OPEN").has_value());
    const auto hello = events.waitFor ("SESSION_WS_MESSAGE");
    ASSERT_TRUE (hello.has_value());
    EXPECT_EQ ((*hello)["message"].toString(), "hello");
    EXPECT_EQ ((*hello)["messageB64"].toString(), "aGVsbG8=");
    const auto pong = host.readFrame();
    EXPECT_EQ (pong.opcode, corvantix::ws::pong);
    EXPECT_TRUE (pong.masked);
    EXPECT_EQ (pong.payload, ping);
    ASSERT_TRUE (events.waitFor ("SESSION_WS_MESSAGE", [] (const juce::var& e) { return e["message"] == "after"; }).has_value());
    EXPECT_EQ (events.count ("SESSION_WS_MESSAGE"), 2u); // neither the ping nor "{}"

    struct Case { size_t size; int form; };
    for (const auto& c : { Case { 125, 0 }, Case { 200, 2 }, Case { 70000, 8 } })
    {
        const juce::String text (std::string (c.size, 'x'));
        client.sendText (text);
        const auto f = host.readFrame();
        EXPECT_EQ (f.opcode, corvantix::ws::text);
        EXPECT_TRUE (f.masked);
        EXPECT_EQ (f.lengthForm, c.form) << c.size;
        EXPECT_EQ (f.payload.size(), c.size);
    }

    // A frame announcing 2,000,000 bytes ends the link.
    std::string big = { (char) 0x81, (char) 127, 0, 0, 0, 0, 0, 0x1E, (char) 0x84, (char) 0x80 };
    host.write (big);
    const auto closed = events.waitFor ("SESSION_WS_CLOSED");
    ASSERT_TRUE (closed.has_value());
    EXPECT_EQ ((*closed)["reason"].toString(), "closed");
    EXPECT_EQ ((*closed)["connectionId"].toString(), "c1");
}

TEST_F (ClientOfTheServer, JoinsTheSessionServerWithItsCodeAndAReconnectEndsTheOldLink)
{
    client.connect ("wrong", "127.0.0.1", port, "Laptop", "controller", "ZZZZZZ");
    const auto refused = clientEvents.waitFor ("SESSION_WS_CLOSED");
    ASSERT_TRUE (refused.has_value());
    EXPECT_EQ ((int) (*refused)["httpStatus"], 401);

    client.connect ("first", "127.0.0.1", port, "Laptop", "controller", server.getAccessToken());
    ASSERT_TRUE (clientEvents.waitFor ("SESSION_WS_OPEN", [] (const juce::var& e) { return e["connectionId"] == "first"; }).has_value());
    client.sendText ("{\"type\":\"IDENTIFY\",\"name\":\"Laptop\",\"role\":\"controller\"}");
    const auto request = serverEvents.waitFor ("SESSION_CLIENT_REQUEST");
    ASSERT_TRUE (request.has_value());
    server.approveClient ((*request)["clientId"].toString(), true);
    ASSERT_TRUE (clientEvents.waitFor ("SESSION_WS_MESSAGE", [] (const juce::var& e) { return e["message"].toString().contains ("APPROVED"); }).has_value());

    client.connect ("second", "127.0.0.1", port, "Laptop", "controller", server.getAccessToken());
    const auto old = clientEvents.waitFor ("SESSION_WS_CLOSED", [] (const juce::var& e) { return e["connectionId"] == "first"; });
    ASSERT_TRUE (old.has_value());
    EXPECT_EQ ((*old)["reason"].toString(), "closed");
    EXPECT_TRUE (clientEvents.waitFor ("SESSION_WS_OPEN", [] (const juce::var& e) { return e["connectionId"] == "second"; }).has_value());
    client.disconnect();
    server.stopServer();
}

TEST_F (ClientOfTheServer, ComesBackWithItsPassWhileItsAddressIsBlockedForWrongCodes)
{
    client.connect ("first", "127.0.0.1", port, "Laptop", "viewer", server.getAccessToken());
    ASSERT_TRUE (clientEvents.waitFor ("SESSION_WS_OPEN").has_value());
    client.disconnect();
    // Someone on the same address guesses until it is blocked.
    for (int i = 0; i < 15; ++i)
    {
        sessiontest::RawClient c;
        c.open (port, "?token=WRONG" + std::to_string (i % 10));
    }
    sessiontest::RawClient blocked;
    ASSERT_EQ (blocked.open (port, "?token=" + server.getAccessToken().toStdString()).rfind ("HTTP/1.1 429", 0), 0u);

    client.connect ("again", "127.0.0.1", port, "Laptop", "viewer", server.getAccessToken());
    EXPECT_TRUE (clientEvents.waitFor ("SESSION_WS_OPEN", [] (const juce::var& e) { return e["connectionId"] == "again"; }).has_value());
    client.disconnect();
    server.stopServer();
}

TEST (SessionClientNative, TextsQueuedWhileOpeningKeepTheLast64AndGoOutAfterTheUpgrade)
{
    Events events;
    ScriptedHost host;
    SessionClientNative client;
    client.setEventSink (events.sink());
    client.connect ("q", "127.0.0.1", host.port, "Name", "viewer", "");
    const auto key = host.acceptUpgrade();
    ASSERT_FALSE (key.isEmpty());
    EXPECT_EQ (host.request.find ("token="), std::string::npos); // no code: no token key
    for (int i = 1; i <= 65; ++i)
        client.sendText ("t" + juce::String (i));
    host.write (ScriptedHost::accepted (corvantix::ws::computeAcceptKey (key)));
    ASSERT_TRUE (events.waitFor ("SESSION_WS_OPEN").has_value());
    for (int i = 2; i <= 65; ++i)
        ASSERT_EQ (host.readFrame().payload, "t" + std::to_string (i));
    client.disconnect();
    const auto closed = events.waitFor ("SESSION_WS_CLOSED");
    ASSERT_TRUE (closed.has_value());
    EXPECT_EQ ((*closed)["connectionId"].toString(), "q");
}
