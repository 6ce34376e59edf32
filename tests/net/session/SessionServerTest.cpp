#include "net/session/SessionServer.h"
#include "net/session/ClientConnection.h"
#include "tests/net/session/SessionTestClient.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/ioctl.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using sessiontest::RawClient;

namespace
{
class SessionServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.setListenAddress ("127.0.0.1");
        server.setEventSink ([this] (const juce::String&, const juce::var& m)
        {
            const std::lock_guard<std::mutex> l (mutex);
            events.push_back (m);
            changed.notify_all();
        });
    }

    int start (int requested = 0)
    {
        server.startServer (requested != 0 ? requested : sessiontest::freeLoopbackPort(), "teleprompter");
        return server.getPort();
    }

    /** The first event of that action (after `from`) that passes `accept`. */
    std::optional<juce::var> waitFor (const juce::String& action, std::function<bool (const juce::var&)> accept = {}, int timeoutMs = 3000)
    {
        std::unique_lock<std::mutex> l (mutex);
        std::optional<juce::var> found;
        changed.wait_for (l, std::chrono::milliseconds (timeoutMs), [&]
        {
            for (const auto& e : events)
                if (e["action"].toString() == action && (! accept || accept (e)))
                {
                    found = e;
                    return true;
                }
            return false;
        });
        return found;
    }

    size_t count (const juce::String& action)
    {
        const std::lock_guard<std::mutex> l (mutex);
        size_t n = 0;
        for (const auto& e : events)
            n += e["action"].toString() == action ? 1 : 0;
        return n;
    }

    /** Upgrades with the code, identifies with a unique name and returns its client id. */
    juce::String join (RawClient& client, int port, const juce::String& name, const juce::String& role = "viewer", bool approve = true)
    {
        const auto answer = client.open (port, "?token=" + server.getAccessToken().toStdString());
        if (answer.rfind ("HTTP/1.1 101", 0) != 0)
            return {};
        client.sendText (juce::JSON::toString (identifyMessage (name, role), true).toStdString());
        const auto request = waitFor ("SESSION_CLIENT_REQUEST", [&] (const juce::var& e) { return e["clientName"].toString() == name; });
        if (! request)
            return {};
        const auto id = (*request)["clientId"].toString();
        if (approve)
        {
            server.approveClient (id, true);
            if (! client.readTextContaining ("APPROVED"))
                return {};
        }
        return id;
    }

    static juce::var identifyMessage (const juce::String& name, const juce::String& role)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("type", "IDENTIFY");
        o->setProperty ("name", name);
        o->setProperty ("role", role);
        return juce::var (o);
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<juce::var> events;
    SessionServer server;
};

std::string request (int port, const std::string& target)
{
    RawClient c;
    if (! c.connect (port) || ! c.send ("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"))
        return {};
    return c.readHttpResponse();
}
} // namespace

TEST_F (SessionServerTest, BusyPortMovesOnAndAllBusyReportsStopped)
{
    const int base = sessiontest::freeLoopbackPortRun (6);
    juce::StreamingSocket busy;
    ASSERT_TRUE (busy.createListener (base, "127.0.0.1"));

    EXPECT_EQ (start (base), base + 1);
    auto status = waitFor ("SESSION_SERVER_STATUS");
    ASSERT_TRUE (status);
    EXPECT_TRUE ((bool) (*status)["running"]);
    EXPECT_EQ ((int) (*status)["port"], base + 1);
    EXPECT_EQ ((*status)["mode"].toString(), "teleprompter");
    EXPECT_EQ ((*status)["token"].toString().length(), 6);
    server.stopServer();

    std::vector<std::unique_ptr<juce::StreamingSocket>> all;
    for (int p = base + 1; p <= base + 5; ++p)
    {
        all.push_back (std::make_unique<juce::StreamingSocket>());
        if (! all.back()->createListener (p, "127.0.0.1"))
            GTEST_SKIP() << "port " << p << " is taken by someone else";
    }
    {
        const std::lock_guard<std::mutex> l (mutex);
        events.clear();
    }
    start (base);
    status = waitFor ("SESSION_SERVER_STATUS");
    ASSERT_TRUE (status);
    EXPECT_FALSE ((bool) (*status)["running"]);
    EXPECT_EQ ((int) (*status)["port"], 0);
    EXPECT_EQ ((*status)["token"].toString(), "");
    EXPECT_FALSE (server.isRunning());
}

TEST_F (SessionServerTest, PagesAnswerByCodeAndOtherPathsAreNotFound)
{
    const int port = start();
    const auto code = server.getAccessToken().toStdString();

    const auto ask = request (port, "/");
    EXPECT_EQ (ask.rfind ("HTTP/1.1 401 Unauthorized\r\n", 0), 0u);
    EXPECT_NE (ask.find ("name=\"token\""), std::string::npos);
    EXPECT_EQ (ask.find ("class=\"error\""), std::string::npos);

    EXPECT_NE (request (port, "/?token=ZZZZZZ").find ("class=\"error\""), std::string::npos);
    // A six-letter word after the slash is taken as a code, and a wrong one.
    EXPECT_NE (request (port, "/abcdef").find ("class=\"error\""), std::string::npos);

    juce::String lower (code);
    const auto viewer = request (port, "/" + lower.toLowerCase().toStdString());
    EXPECT_EQ (viewer.rfind ("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_NE (viewer.find ("'" + code + "'"), std::string::npos);

    const auto withPlus = code.substr (0, 3) + "+" + juce::String (code.substr (3)).toLowerCase().toStdString();
    EXPECT_EQ (request (port, "/?token=" + withPlus).rfind ("HTTP/1.1 200 OK", 0), 0u);

    EXPECT_EQ (request (port, "/assets/app.js"), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

TEST_F (SessionServerTest, RequestsWithBytesThatAreNotUtf8GetAnAnswerAndTheServerGoesOn)
{
    const int port = start();
    const auto code = server.getAccessToken().toStdString();
    const std::string e0 = "\xe0" + std::string (200, 'A');
    const auto upgrade = [&] (const std::string& target, const std::string& origin)
    {
        return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + origin
               + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: \xf5\xff" + e0 + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    };
    const auto page = [] (const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; };

    struct Row { std::string request; const char* answer; };
    const std::vector<Row> rows {
        { page ("/?name=%E0" + std::string (200, 'A')), "HTTP/1.1 401" },
        { page ("/?name=%E0" + std::string (200, 'A') + "&token=" + code), "HTTP/1.1 200" },
        { page ("/?role=" + e0 + "&token=%FF%FE"), "HTTP/1.1 401" },
        { page ("/" + e0), "HTTP/1.1 404" },
        { page ("/r.h\xe0ht.htm\x94\xf5"), "HTTP/1.1 404" },
        { page ("/assets/%C0%AF" + e0 + ".js"), "HTTP/1.1 404" },
        { upgrade ("/?token=ABCDEF", "http://" + e0), "HTTP/1.1 403" },
        { upgrade ("/?token=" + code + "&name=%ED%A0%80" + e0, ""), "HTTP/1.1 101" },
    };
    for (const auto& r : rows)
    {
        RawClient c;
        ASSERT_TRUE (c.connect (port));
        ASSERT_TRUE (c.send (r.request));
        EXPECT_EQ (c.readHttpResponse().rfind (r.answer, 0), 0u) << juce::String (r.answer);
    }

    // The reproducers saved from fuzzing, each as it came over the wire.
    for (const auto& entry : std::filesystem::directory_iterator (CORVANTIX_SESSION_REQUEST_CORPUS))
    {
        std::ifstream in (entry.path(), std::ios::binary);
        const std::string bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        if (bytes.size() < 2 || bytes[0] != 1)
            continue;
        RawClient c;
        ASSERT_TRUE (c.connect (port));
        ASSERT_TRUE (c.send (bytes.substr (1)));
        EXPECT_EQ (c.readHttpResponse().rfind ("HTTP/1.1 ", 0), 0u) << entry.path().filename().string();
    }

    RawClient device;
    EXPECT_TRUE (join (device, port, "after the strangers").isNotEmpty());
}

TEST_F (SessionServerTest, JoinApproveBroadcastAndHeartbeat)
{
    const int port = start();
    RawClient c;
    const auto answer = c.open (port, "chat?token=" + server.getAccessToken().toStdString());
    ASSERT_EQ (answer.rfind ("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << answer;
    EXPECT_NE (answer.find ("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos);

    const juce::String longName = juce::String::repeatedString ("n", 60);
    ASSERT_TRUE (c.sendText ("{\"type\":\"IDENTIFY\",\"name\":\"" + longName.toStdString() + "\",\"role\":\"controller\",\"deviceId\":\"ab/c d-9\"}"));
    const auto req = waitFor ("SESSION_CLIENT_REQUEST");
    ASSERT_TRUE (req);
    EXPECT_EQ ((*req)["clientName"].toString().length(), 48);
    EXPECT_EQ ((*req)["requestedRole"].toString(), "controller");
    EXPECT_EQ ((*req)["deviceId"].toString(), "abcd-9");
    EXPECT_EQ ((*req)["clientIp"].toString(), "127.0.0.1");
    const auto id = (*req)["clientId"].toString();

    // Not approved yet: broadcasts do not reach it.
    server.broadcastMessage ("{\"type\":\"EARLY\"}", {});
    server.approveClient (id, true);
    const auto approved = c.readTextContaining ("APPROVED");
    ASSERT_TRUE (approved);
    EXPECT_EQ (juce::JSON::parse (juce::String (*approved))["role"].toString(), "controller");
    EXPECT_TRUE (waitFor ("SESSION_CLIENT_CONNECTED"));

    server.broadcastAndKeep ("{\"type\":\"POS\",\"t\":1}", "position", "viewer"); // other role: kept, not sent
    server.broadcastMessage ("{\"type\":\"SECTION\"}", "controller");
    const auto next = c.readFrame();
    ASSERT_TRUE (next);
    EXPECT_EQ (next->payload, "{\"type\":\"SECTION\"}");

    const auto beat = c.readTextContaining ("HEARTBEAT", 3500);
    ASSERT_TRUE (beat);
    EXPECT_NE (beat->find ("\"position\":{\"type\":\"POS\",\"t\":1}"), std::string::npos);

    // A remote command arrives exactly as sent.
    c.sendText ("{\"type\":\"COMMAND\",\"commandId\":\"c1\",\"command\":{\"do\":\"play\",\"n\":[1,2]}}");
    const auto cmd = waitFor ("SESSION_REMOTE_COMMAND");
    ASSERT_TRUE (cmd);
    EXPECT_EQ ((*cmd)["commandId"].toString(), "c1");
    EXPECT_EQ (juce::JSON::toString ((*cmd)["command"], true), juce::JSON::toString (juce::JSON::parse ("{\"do\":\"play\",\"n\":[1,2]}"), true));

    server.kickClient (id);
    EXPECT_TRUE (c.readTextContaining ("KICKED"));
    EXPECT_TRUE (c.closedWithin (2000));
    EXPECT_TRUE (waitFor ("SESSION_CLIENT_DISCONNECTED", [&] (const juce::var& e) { return e["clientId"].toString() == id; }));
}

TEST_F (SessionServerTest, RuleBreakingFramesCloseTheConnection)
{
    const int port = start();
    struct Case { const char* what; std::string frame; uint16_t closeCode; };
    const Case cases[] = {
        { "unmasked text", RawClient::frame (1, "{\"type\":\"IDENTIFY\"}", false), 1002 },
        { "2,000,000 bytes announced", RawClient::frame (1, "", true, 2000000), 1009 },
        { "64-bit length with the top bit", RawClient::frame (1, "", true, 0x8000000000000000ull), 1009 },
        { "a ping of 1 MiB announced", RawClient::frame (9, "", true, 1 << 20), 1002 },
        { "a ping of 126 bytes", RawClient::frame (9, std::string (126, 'p')), 1002 },
        { "a pong of 2,000,000 bytes announced", RawClient::frame (10, "", true, 2000000), 1002 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RawClient client;
        ASSERT_EQ (client.open (port, "?token=" + server.getAccessToken().toStdString()).rfind ("HTTP/1.1 101", 0), 0u);
        ASSERT_TRUE (client.send (c.frame));
        const auto reply = client.readFrame();
        ASSERT_TRUE (reply);
        EXPECT_EQ (reply->opcode, 8);
        ASSERT_EQ (reply->payload.size(), 2u);
        EXPECT_EQ (((uint8_t) reply->payload[0] << 8) | (uint8_t) reply->payload[1], c.closeCode);
        EXPECT_TRUE (client.closedWithin (2000));
    }

    // A close is answered with a close carrying the same code.
    RawClient closing;
    ASSERT_EQ (closing.open (port, "?token=" + server.getAccessToken().toStdString()).rfind ("HTTP/1.1 101", 0), 0u);
    closing.send (RawClient::frame (8, std::string ("\x03\xe8", 2)));
    const auto echo = closing.readFrame();
    ASSERT_TRUE (echo);
    EXPECT_EQ (echo->opcode, 8);
    EXPECT_EQ (echo->payload, std::string ("\x03\xe8", 2));
    EXPECT_TRUE (closing.closedWithin (2000));
    EXPECT_EQ (count ("SESSION_CLIENT_REQUEST"), 0u);
}

TEST_F (SessionServerTest, BigFramesPingsAndFragmentsAreRead)
{
    const int port = start();
    RawClient c;
    ASSERT_EQ (c.open (port, "?token=" + server.getAccessToken().toStdString()).rfind ("HTTP/1.1 101", 0), 0u);

    c.send (RawClient::frame (9, "abc"));
    const auto pong = c.readFrame();
    ASSERT_TRUE (pong);
    EXPECT_EQ (pong->opcode, 10);
    EXPECT_EQ (pong->payload, "abc");

    // 70,000 bytes need the 64-bit length form.
    const std::string padding (70000, 'p');
    const auto big = "{\"type\":\"IDENTIFY\",\"name\":\"big\",\"pad\":\"" + padding + "\"}";
    ASSERT_TRUE (c.sendText (big));
    ASSERT_TRUE (waitFor ("SESSION_CLIENT_REQUEST", [] (const juce::var& e) { return e["clientName"].toString() == "big"; }));
    EXPECT_EQ (count ("SESSION_CLIENT_REQUEST"), 1u);

    // A message in two fragments is joined.
    server.approveClient (waitFor ("SESSION_CLIENT_REQUEST").value()["clientId"].toString(), true);
    ASSERT_TRUE (c.readTextContaining ("APPROVED"));
    server.broadcastAndKeep ("{\"type\":\"BUNDLE\"}", "bundle", {});
    ASSERT_TRUE (c.readTextContaining ("BUNDLE"));
    auto first = RawClient::frame (1, "{\"type\":\"REQUEST");
    first[0] = 0x01; // no FIN
    c.send (first + RawClient::frame (0, "_STATE\"}"));
    EXPECT_TRUE (c.readTextContaining ("BUNDLE"));
}

TEST_F (SessionServerTest, RequestStateIsRateLimitedAndCommandsNeedTheRole)
{
    const int port = start();
    server.broadcastAndKeep ("{\"type\":\"CTRL\"}", "control", {});
    server.broadcastAndKeep ("{\"type\":\"BUNDLE\"}", "bundle", {});
    server.broadcastAndKeep ("{\"type\":\"OTHER\"}", "weird", {});
    server.guardarSinDifundir ("{\"type\":\"VERSIONS\"}", "versions");
    server.guardarSinDifundir ("{\"type\":\"NO\"}", "bundle");

    RawClient viewer;
    ASSERT_FALSE (join (viewer, port, "v1").isEmpty());
    viewer.sendText ("{\"type\":\"REQUEST_STATE\"}");
    const auto state = viewer.readFrame();
    ASSERT_TRUE (state);
    EXPECT_EQ (state->payload, "{\"type\":\"BUNDLE\"}"); // no control for a viewer, nothing for "weird"
    juce::Thread::sleep (500);
    viewer.sendText ("{\"type\":\"REQUEST_STATE\"}");
    viewer.sendText ("{\"type\":\"COMMAND\",\"command\":1}");
    viewer.sendText ("{\"type\":\"REQUEST_VERSIONS\"}");
    const auto versions = viewer.readFrame();
    ASSERT_TRUE (versions);
    EXPECT_EQ (versions->payload, "{\"type\":\"VERSIONS\"}"); // the second REQUEST_STATE gave nothing
    juce::Thread::sleep (700);
    viewer.sendText ("{\"type\":\"REQUEST_STATE\"}");
    EXPECT_EQ (viewer.readTextContaining ("BUNDLE").value_or (""), "{\"type\":\"BUNDLE\"}");

    RawClient controller;
    ASSERT_FALSE (join (controller, port, "c1", "controller").isEmpty());
    controller.sendText ("{\"type\":\"REQUEST_VERSIONS\"}");
    controller.sendText ("{\"type\":\"REQUEST_STATE\"}");
    EXPECT_EQ (controller.readFrame().value().payload, "{\"type\":\"CTRL\"}");
    EXPECT_EQ (controller.readFrame().value().payload, "{\"type\":\"BUNDLE\"}");
    controller.sendText ("{\"type\":\"COMMAND\",\"commandId\":7,\"command\":\"next\"}");
    const auto cmd = waitFor ("SESSION_REMOTE_COMMAND");
    ASSERT_TRUE (cmd);
    EXPECT_EQ ((*cmd)["command"].toString(), "next");
    EXPECT_EQ ((*cmd)["commandId"].toString(), "7");
    EXPECT_EQ (count ("SESSION_REMOTE_COMMAND"), 1u);
}

TEST_F (SessionServerTest, WrongCodesBlockTheAddressButNotItsFiles)
{
    const int port = start();
    for (int i = 0; i < 15; ++i)
    {
        RawClient c;
        EXPECT_EQ (c.open (port, "?token=WRONG1"), "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    RawClient blocked;
    EXPECT_EQ (blocked.open (port, "?token=" + server.getAccessToken().toStdString()),
               "HTTP/1.1 429 Too Many Requests\r\nRetry-After: 30\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    const auto page = request (port, "/");
    EXPECT_EQ (page.rfind ("HTTP/1.1 429 Too Many Requests\r\n", 0), 0u);
    EXPECT_NE (page.find ("Demasiados intentos"), std::string::npos);
    EXPECT_EQ (request (port, "/assets/a.js").rfind ("HTTP/1.1 404", 0), 0u);

    // A restart does not forget the block.
    start (server.getPort());
    RawClient again;
    EXPECT_EQ (again.open (port, "?token=" + server.getAccessToken().toStdString()).rfind ("HTTP/1.1 429", 0), 0u);
}

TEST_F (SessionServerTest, CodelessDoorsFixTheRoleAndCloseLateOrSilentEntries)
{
    const int port = start();
    RawClient shut;
    EXPECT_EQ (shut.open (port, "?role=viewer").rfind ("HTTP/1.1 401", 0), 0u);

    server.setPuertaDeLectores (true);
    RawClient reader;
    ASSERT_EQ (reader.open (port, "?role=viewer").rfind ("HTTP/1.1 101", 0), 0u);
    reader.sendText ("{\"type\":\"IDENTIFY\",\"name\":\"r\",\"role\":\"controller\"}");
    const auto req = waitFor ("SESSION_CLIENT_REQUEST");
    ASSERT_TRUE (req);
    EXPECT_EQ ((*req)["requestedRole"].toString(), "viewer");

    // A wrong code through an open door is still a wrong code.
    RawClient wrong;
    EXPECT_EQ (wrong.open (port, "?role=viewer&token=AAAAAA").rfind ("HTTP/1.1 401", 0), 0u);
    // The projection door admits screens only.
    RawClient control;
    EXPECT_EQ (control.open (port, "?role=controller").rfind ("HTTP/1.1 401", 0), 0u);
    server.setPuertaDeLasPantallas (true);
    RawClient screen;
    EXPECT_EQ (screen.open (port, "?role=pantalla").rfind ("HTTP/1.1 101", 0), 0u);

    RawClient late;
    ASSERT_EQ (late.open (port, "?role=viewer").rfind ("HTTP/1.1 101", 0), 0u);
    server.setPuertaDeLectores (false);
    late.sendText ("{\"type\":\"IDENTIFY\",\"name\":\"late\"}");
    EXPECT_TRUE (late.closedWithin (2000));
    EXPECT_EQ (count ("SESSION_CLIENT_REQUEST"), 1u);

    // The screen never identified: it goes after 10 s.
    EXPECT_TRUE (screen.closedWithin (11500));
}

TEST_F (SessionServerTest, TwentyFirstCodelessEntryIsRefused)
{
    const int port = start();
    server.setPuertaDeLectores (true);
    for (int i = 0; i < 20; ++i)
    {
        RawClient c;
        EXPECT_EQ (c.open (port, "?role=viewer").rfind ("HTTP/1.1 101", 0), 0u) << i;
        c.send (RawClient::frame (8, ""));
        c.closedWithin (1000);
    }
    RawClient refused;
    EXPECT_EQ (refused.open (port, "?role=viewer").rfind ("HTTP/1.1 429", 0), 0u);
}

TEST_F (SessionServerTest, CapacityRefusesBeyondOpenAndPendingLimits)
{
    const int port = start();
    std::vector<std::unique_ptr<RawClient>> open;
    for (int i = 0; i <= SessionServer::maxOpenSessions; ++i)
    {
        open.push_back (std::make_unique<RawClient>());
        ASSERT_EQ (open.back()->open (port, "?token=" + server.getAccessToken().toStdString()).rfind ("HTTP/1.1 101", 0), 0u) << i;
    }
    // 16 open: the next is told the session is full, and closed.
    RawClient refused;
    ASSERT_TRUE (refused.connect (port));
    refused.send (refused.upgradeRequest ("?token=" + server.getAccessToken().toStdString()));
    EXPECT_EQ (refused.readHttpResponse (2000).rfind ("HTTP/1.1 101", 0), 0u);
    EXPECT_TRUE (refused.readTextContaining ("SESSION_FULL", 3000).has_value());
    EXPECT_TRUE (refused.closedWithin (3000));
    const auto away = waitFor ("SESSION_CLIENT_TURNED_AWAY");
    ASSERT_TRUE (away);
    EXPECT_EQ ((*away)["reason"].toString(), "full");
    EXPECT_EQ ((int) (*away)["turnedAway"], 1);
    EXPECT_EQ ((*away)["clientIp"].toString(), "127.0.0.1");

    open.pop_back();
    open.pop_back();
    juce::Thread::sleep (300); // reaped
    // Sockets that send nothing: past 8 from one address, that address's oldest goes.
    std::vector<std::unique_ptr<RawClient>> silent;
    std::vector<std::chrono::steady_clock::time_point> silentSince;
    for (int i = 0; i < SessionServer::maxPendingPerAddress; ++i)
    {
        silent.push_back (std::make_unique<RawClient>());
        ASSERT_TRUE (silent.back()->connect (port));
        silentSince.push_back (std::chrono::steady_clock::now());
    }
    // That a silent socket stays open for `ms` more says something only while its own
    // handshake deadline is still ahead (on a busy machine the steps below may take longer).
    const auto shortOfItsDeadline = [] (std::chrono::steady_clock::time_point since, int ms)
    {
        return std::chrono::steady_clock::now() - since + std::chrono::milliseconds (ms + 300)
               < std::chrono::milliseconds (SessionServer::handshakeDeadlineMs);
    };
    juce::Thread::sleep (200);
    RawClient ninth;
    ASSERT_TRUE (ninth.connect (port));
    // A close that comes returns at once: the limits only leave room for a loaded machine.
    EXPECT_TRUE (silent.front()->closedWithin (5000));
    if (shortOfItsDeadline (silentSince.back(), 100))
    {
        EXPECT_FALSE (silent.back()->closedWithin (100));
    }
    // Past 256 in all, the oldest of the address holding most goes.
    std::vector<std::unique_ptr<RawClient>> many;
    for (int i = 0; (int) many.size() + SessionServer::maxPendingPerAddress < SessionServer::maxPendingSockets; ++i)
    {
        many.push_back (std::make_unique<RawClient>());
        many.back()->source = "127.0.40." + std::to_string (1 + i);
        ASSERT_TRUE (many.back()->connect (port));
    }
    juce::Thread::sleep (300);
    if (shortOfItsDeadline (silentSince[1], 50))
    {
        EXPECT_FALSE (silent[1]->closedWithin (50));
    }
    RawClient another;
    another.source = "127.0.41.1";
    ASSERT_TRUE (another.connect (port));
    EXPECT_TRUE (silent[1]->closedWithin (5000));   // 127.0.0.1 held 8, everyone else 1
    // The silent ones give up after about 2 s and make room again.
    EXPECT_TRUE (many.front()->closedWithin (8000));
    juce::Thread::sleep (200);
    RawClient later;
    EXPECT_EQ (later.open (port, "?token=" + server.getAccessToken().toStdString()).rfind ("HTTP/1.1 101", 0), 0u);
}

namespace
{
int entriesIn (const char* folder)
{
    return (int) std::distance (std::filesystem::directory_iterator (folder), std::filesystem::directory_iterator());
}
} // namespace

TEST_F (SessionServerTest, AFloodOfSlowSocketsFromManyAddressesHoldsNoMoreThanThePendingCapAndGivesItAllBack)
{
    const int port = start();
    juce::Thread::sleep (100);
    const int threadsBefore = entriesIn ("/proc/self/task"), fdsBefore = entriesIn ("/proc/self/fd");
    std::vector<std::unique_ptr<RawClient>> flood;
    int threadsMost = 0, serverFdsMost = 0;
    const auto look = [&]
    {
        threadsMost = std::max (threadsMost, entriesIn ("/proc/self/task"));
        // The flood's own sockets are in this process too.
        serverFdsMost = std::max (serverFdsMost, entriesIn ("/proc/self/fd") - fdsBefore - (int) flood.size());
    };
    for (int i = 0; i < 600; ++i)
    {
        flood.push_back (std::make_unique<RawClient>());
        flood.back()->source = "127.0.50." + std::to_string (1 + i % 50);
        ASSERT_TRUE (flood.back()->connect (port)) << i;
        if (i % 20 == 0)
            look();
    }
    juce::Thread::sleep (300);
    look();
    // A thread and two descriptors (socket, wake) per connection, and no more of them; beside
    // them only the newcomer's socket, held by the accepting thread while it waits for a place.
    EXPECT_LE (threadsMost - threadsBefore, SessionServer::maxConnectionThreads);
    EXPECT_LE (serverFdsMost, 2 * SessionServer::maxConnectionThreads + 1);
    // A device that sends its request at once still joins, however long a busy machine takes
    // the server to reach it through the flood still waiting to be taken in.
    RawClient device;
    ASSERT_TRUE (device.connect (port));
    ASSERT_TRUE (device.send (device.upgradeRequest ("?token=" + server.getAccessToken().toStdString())));
    EXPECT_EQ (device.readHttpResponse (20000).rfind ("HTTP/1.1 101", 0), 0u);
    device.send (RawClient::frame (8, ""));
    device.closedWithin (2000);

    flood.clear();
    bool back = false;
    for (int waited = 0; waited < 30000 && ! back; waited += 100)
    {
        juce::Thread::sleep (100);
        back = entriesIn ("/proc/self/task") <= threadsBefore + 1;
    }
    EXPECT_TRUE (back) << entriesIn ("/proc/self/task") << " threads, " << threadsBefore << " before";
}

TEST_F (SessionServerTest, ASlowReaderNeitherStallsOthersNorTheStop)
{
    const int port = start();
    RawClient slow;
    ASSERT_TRUE (slow.connect (port, 4096));
    slow.send (slow.upgradeRequest ("?token=" + server.getAccessToken().toStdString()));
    ASSERT_EQ (slow.readHttpResponse().rfind ("HTTP/1.1 101", 0), 0u);
    slow.sendText ("{\"type\":\"IDENTIFY\",\"name\":\"slow\"}");
    const auto req = waitFor ("SESSION_CLIENT_REQUEST");
    ASSERT_TRUE (req);
    server.approveClient ((*req)["clientId"].toString(), true);

    RawClient quick;
    ASSERT_FALSE (join (quick, port, "quick").isEmpty());

    const juce::String chunk = "{\"type\":\"BIG\",\"d\":\"" + juce::String::repeatedString ("x", 200000) + "\"}";
    for (int i = 0; i < 40; ++i)
        server.broadcastMessage (chunk, {});
    server.broadcastMessage ("{\"type\":\"AFTER\"}", {});
    EXPECT_TRUE (quick.readTextContaining ("AFTER", 10000));

    const auto before = juce::Time::getMillisecondCounter();
    server.stopServer();
    EXPECT_LT (juce::Time::getMillisecondCounter() - before, 3000u);
    EXPECT_FALSE (server.isRunning());
}

TEST_F (SessionServerTest, ABehindDeviceGetsWholeFramesInOrderAndAStalledOneIsClosed)
{
    const int port = start();
    const auto openSmall = [&] (RawClient& c, const juce::String& name)
    {
        if (! c.connect (port, 4096))
            return juce::String();
        c.send (c.upgradeRequest ("?token=" + server.getAccessToken().toStdString()));
        if (c.readHttpResponse().rfind ("HTTP/1.1 101", 0) != 0)
            return juce::String();
        c.sendText (juce::JSON::toString (identifyMessage (name, "viewer"), true).toStdString());
        const auto req = waitFor ("SESSION_CLIENT_REQUEST", [&] (const juce::var& e) { return e["clientName"].toString() == name; });
        if (! req)
            return juce::String();
        const auto id = (*req)["clientId"].toString();
        server.approveClient (id, true);
        return c.readTextContaining ("APPROVED") ? id : juce::String();
    };
    RawClient behind, stalled;
    ASSERT_FALSE (openSmall (behind, "behind").isEmpty());
    const auto stalledId = openSmall (stalled, "stalled");
    ASSERT_FALSE (stalledId.isEmpty());

    // Far more than the socket buffers and the 64 waiting texts hold: the oldest waiting go,
    // what arrives is whole frames in order, ending with the last one.
    constexpr int messages = 400;
    const juce::String padding = juce::String::repeatedString ("x", 20000);
    for (int n = 1; n <= messages; ++n)
        server.broadcastMessage ("{\"type\":\"POSITION\",\"seq\":" + juce::String (n) + ",\"d\":\"" + padding + "\"}", {});
    int last = 0, got = 0;
    while (last < messages)
    {
        const auto text = behind.readTextContaining ("POSITION", 5000);
        ASSERT_TRUE (text) << "after " << last;
        const auto parsed = juce::JSON::parse (juce::String (*text));
        ASSERT_TRUE (parsed.isObject()) << "a cut frame after " << last;
        const int seq = (int) parsed["seq"];
        ASSERT_GT (seq, last);
        last = seq;
        ++got;
    }
    EXPECT_LT (got, messages);
    server.broadcastMessage ("{\"type\":\"AFTER\"}", {});
    EXPECT_TRUE (behind.readTextContaining ("AFTER"));

    // The one that never reads takes no byte for the write limit and is let go.
    EXPECT_TRUE (waitFor ("SESSION_CLIENT_DISCONNECTED", [&] (const juce::var& e) { return e["clientId"].toString() == stalledId; }, 15000));
    EXPECT_FALSE (waitFor ("SESSION_CLIENT_DISCONNECTED", [&] (const juce::var& e) { return e["clientId"].toString() != stalledId; }, 10));
}

TEST_F (SessionServerTest, TwentyDevicesJoiningInWavesGetSixteenSessionsAndEveryMessageInOrder)
{
    // Devices upgrade five at once (below the limit of handshakes in flight), each wave approved
    // as it identifies: the last free place must not be given twice. One address, so that no
    // newcomer may close another's unapproved session to make room.
    const int port = start();
    std::vector<std::unique_ptr<RawClient>> admitted;
    int refused = 0;
    for (int first = 0; first < 20; first += 5)
    {
        std::vector<std::unique_ptr<RawClient>> wave;
        std::vector<std::string> answers (5);
        std::vector<std::thread> joiners;
        // Every client exists before the joiners start: they read the wave while it is not growing.
        for (int i = 0; i < 5; ++i)
            wave.push_back (std::make_unique<RawClient>());
        for (int i = 0; i < 5; ++i)
        {
            joiners.emplace_back ([&, i, slow = first == 0 && i == 0]
            {
                auto& c = *wave[(size_t) i];
                // The first device's small receive buffer fills at once when it stops reading.
                if (c.connect (port, slow ? 4096 : 0) && c.send (c.upgradeRequest ("?token=" + server.getAccessToken().toStdString())))
                    answers[(size_t) i] = c.readHttpResponse();
            });
        }
        for (auto& t : joiners)
            t.join();
        for (int i = 0; i < 5; ++i)
        {
            if (answers[(size_t) i].rfind ("HTTP/1.1 101", 0) != 0)
            {
                ++refused;
                continue;
            }
            const auto name = "d" + juce::String (first + i);
            wave[(size_t) i]->sendText (juce::JSON::toString (identifyMessage (name, "viewer"), true).toStdString());
            // Past the places the device is told the session is full (and asks nothing).
            std::optional<juce::var> request;
            bool full = false;
            for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (30); ! request && ! full && std::chrono::steady_clock::now() < until;)
            {
                request = waitFor ("SESSION_CLIENT_REQUEST", [&] (const juce::var& e) { return e["clientName"].toString() == name; }, 100);
                full = ! request && wave[(size_t) i]->readTextContaining ("SESSION_FULL", 100).has_value();
            }
            if (full)
            {
                ++refused;
                continue;
            }
            ASSERT_TRUE (request) << name;
            server.approveClient ((*request)["clientId"].toString(), true);
            ASSERT_TRUE (wave[(size_t) i]->readTextContaining ("APPROVED")) << name;
            admitted.push_back (std::move (wave[(size_t) i]));
        }
    }
    ASSERT_EQ (admitted.size(), (size_t) SessionServer::maxOpenSessions + 1);
    EXPECT_EQ (refused, 20 - SessionServer::maxOpenSessions - 1);

    // One admitted device stops reading; the others still get every message, in order. A burst
    // within the outbox's bound, so nothing may be dropped for a device that keeps up.
    constexpr int messages = 40;
    const juce::String padding = juce::String::repeatedString ("x", 20000);
    for (int n = 1; n <= messages; ++n)
        server.broadcastMessage ("{\"type\":\"POSITION\",\"seq\":" + juce::String (n) + ",\"d\":\"" + padding + "\"}", {});
    std::vector<std::thread> readers;
    std::vector<int> lastSeen (admitted.size() - 1, 0);
    for (size_t c = 1; c < admitted.size(); ++c)
        readers.emplace_back ([&, c]
        {
            while (lastSeen[c - 1] < messages)
            {
                const auto text = admitted[c]->readTextContaining ("POSITION", 10000);
                if (! text)
                    return;
                const auto seq = juce::JSON::parse (juce::String (*text))["seq"];
                if ((int) seq != lastSeen[c - 1] + 1)
                    return;
                lastSeen[c - 1] = (int) seq;
            }
        });
    for (auto& t : readers)
        t.join();
    for (size_t c = 0; c < lastSeen.size(); ++c)
        EXPECT_EQ (lastSeen[c], messages) << "device " << c + 1;
}

TEST_F (SessionServerTest, RestartEndsOldSessionsWithOneStatusAndANewCode)
{
    const int port = start();
    const auto firstCode = server.getAccessToken();
    RawClient c;
    ASSERT_FALSE (join (c, port, "old").isEmpty());
    {
        const std::lock_guard<std::mutex> l (mutex);
        events.clear();
    }
    server.startServer (port, "session");
    EXPECT_TRUE (c.readTextContaining ("SESSION_ENDED"));
    EXPECT_TRUE (c.closedWithin (2000));
    EXPECT_EQ (count ("SESSION_SERVER_STATUS"), 1u);
    EXPECT_TRUE ((bool) waitFor ("SESSION_SERVER_STATUS").value()["running"]);
    EXPECT_NE (server.getAccessToken(), firstCode);

    const auto snapshot = server.retratoDelServidor();
    EXPECT_TRUE ((bool) snapshot["running"]);
    EXPECT_EQ (snapshot["mode"].toString(), "session");
    EXPECT_EQ (snapshot["clientes"].size(), 0);

    RawClient fresh;
    ASSERT_FALSE (join (fresh, port, juce::String::fromUTF8 ("Añá"), "viewer", false).isEmpty());
    const auto listed = server.retratoDelServidor()["clientes"];
    ASSERT_EQ (listed.size(), 1);
    EXPECT_EQ (listed[0]["clientName"].toString(), juce::String::fromUTF8 ("Añá"));
    EXPECT_EQ (listed[0]["clientNameB64"].toString(), "QcOxw6E=");
    EXPECT_FALSE ((bool) listed[0]["aprobado"]);
    EXPECT_EQ ((juce::int64) listed[0]["aprobadoEnMs"], 0);

    server.approveClient (listed[0]["clientId"].toString(), false);
    EXPECT_TRUE (fresh.readTextContaining ("REJECTED"));
    EXPECT_TRUE (fresh.closedWithin (2000));
    EXPECT_EQ (count ("SESSION_CLIENT_CONNECTED"), 0u);
}

TEST_F (SessionServerTest, OnlyListedViewerFilesAreServed)
{
    const auto folder = juce::File::createTempFile ("viewer");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    folder.getChildFile ("viewer-files.json").replaceWithText (R"({"version": 1, "archivos": ["viewer.html", "assets/app.js"]})");
    folder.getChildFile ("viewer.html").replaceWithText ("<p>viewer</p>");
    folder.getChildFile ("assets").createDirectory();
    folder.getChildFile ("assets/app.js").replaceWithText ("let a = 1;");
    folder.getChildFile ("secret.txt").replaceWithText ("no");
    server.setViewerFileReader ([folder] (const juce::String& relative, juce::MemoryBlock& bytes)
    {
        return folder.getChildFile (relative).loadFileAsData (bytes);
    });

    const int port = start();
    const auto js = request (port, "/assets/app.js");
    EXPECT_EQ (js, "HTTP/1.1 200 OK\r\nContent-Type: text/javascript; charset=utf-8\r\nContent-Length: 10\r\n"
                   "Cache-Control: public, max-age=31536000, immutable\r\nConnection: close\r\n\r\nlet a = 1;");
    EXPECT_EQ (request (port, "/secret.txt").rfind ("HTTP/1.1 404", 0), 0u);
    EXPECT_EQ (request (port, "/assets/..%2f..%2fsecret.txt").rfind ("HTTP/1.1 404", 0), 0u);
    const auto page = request (port, "/?token=" + server.getAccessToken().toStdString());
    EXPECT_NE (page.find ("Cache-Control: no-store\r\n"), std::string::npos);
    EXPECT_NE (page.find ("<p>viewer</p>"), std::string::npos);
    folder.deleteRecursively();
}

TEST_F (SessionServerTest, OnlyNativeClientsTheViewersOwnPageAndTheProgramMayOpenASession)
{
    server.setOrigenPropio ([] (const std::string& origin) { return origin == "juce://juce.backend"; });
    const int port = start();
    const auto code = "?token=" + server.getAccessToken().toStdString();
    server.setPuertaDeLectores (true);
    const auto forbidden = std::string ("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    struct Case { const char* origin; const char* host; bool withCode; bool admitted; };
    const Case cases[] = {
        { "http://evil.example", nullptr, true, false },
        { "http://evil.example", nullptr, false, false },            // the readers' door is no way round it
        { "http://127.0.0.1:1", nullptr, true, false },              // another port is another site
        { "http://evil.example:8765", "evil.example:8765", true, false },   // a name pointed at us
        { "null", nullptr, true, false },
        { "http://127.0.0.1", nullptr, true, true },                 // the viewer page the server served
        { "http://127.0.0.1:8765", "127.0.0.1:8765", true, true },
        { "juce://juce.backend", nullptr, true, true },              // the program's own web view
        { nullptr, nullptr, true, true },                             // a native client
        { nullptr, nullptr, false, true },
    };
    for (const auto& c : cases)
    {
        RawClient client;
        if (c.origin != nullptr)
            client.extraHeaders = std::string ("Origin: ") + c.origin + "\r\n";
        if (c.host != nullptr)
            client.extraHeaders += std::string ("Host: ") + c.host + "\r\n";
        const auto answer = client.open (port, c.withCode ? code : "?role=viewer");
        if (c.admitted)
            EXPECT_EQ (answer.rfind ("HTTP/1.1 101", 0), 0u) << (c.origin ? c.origin : "(none)");
        else
            EXPECT_EQ (answer, forbidden) << c.origin;
    }

    // The approval request says where the device comes from.
    RawClient viewer;
    viewer.extraHeaders = "Origin: http://127.0.0.1\r\n";
    ASSERT_EQ (viewer.open (port, code).rfind ("HTTP/1.1 101", 0), 0u);
    viewer.sendText (juce::JSON::toString (identifyMessage ("page", "viewer"), true).toStdString());
    const auto asked = waitFor ("SESSION_CLIENT_REQUEST", [] (const juce::var& e) { return e["clientName"].toString() == "page"; });
    ASSERT_TRUE (asked);
    EXPECT_EQ ((*asked)["origin"].toString(), "http://127.0.0.1");
}

TEST_F (SessionServerTest, HandshakesDribbledFromOneAddressDoNotKeepAnotherDeviceOut)
{
    const int port = start();
    const auto code = "?token=" + server.getAccessToken().toStdString();
    std::vector<std::unique_ptr<RawClient>> slow;
    std::atomic<bool> attacking { true };
    // Eight sockets, each sending a byte every 150 ms and reconnecting when cut.
    std::thread attacker ([&]
    {
        std::vector<std::unique_ptr<RawClient>> sockets (8);
        while (attacking)
        {
            for (auto& s : sockets)
            {
                if (s == nullptr)
                {
                    s = std::make_unique<RawClient>();
                    if (! s->connect (port))
                        s.reset();
                }
                else if (! s->send ("G"))
                    s.reset();
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (150));
        }
    });
    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    int admitted = 0;
    for (int i = 0; i < 5; ++i)
    {
        RawClient device;
        device.source = "127.0.0.2";
        admitted += device.open (port, code).rfind ("HTTP/1.1 101", 0) == 0 ? 1 : 0;
    }
    attacking = false;
    attacker.join();
    EXPECT_EQ (admitted, 5);
}

TEST_F (SessionServerTest, ThreeHundredStallingAddressesKeepNoneOfFortyDevicesOut)
{
    const int port = start();
    const auto code = server.getAccessToken().toStdString();
    // 300 addresses, each holding a socket that sends a byte every 400 ms and is back at once
    // when cut.
    std::atomic<bool> attacking { true };
    std::atomic<int> held { 0 }, cut { 0 };
    std::thread attacker ([&]
    {
        std::vector<std::unique_ptr<RawClient>> sockets (300);
        std::vector<juce::uint32> lastByte (sockets.size(), 0);
        const auto until = juce::Time::getMillisecondCounter() + 30000;
        while (attacking && juce::Time::getMillisecondCounter() < until)
        {
            int open = 0;
            for (size_t i = 0; i < sockets.size() && attacking; ++i)
            {
                auto& s = sockets[i];
                const auto now = juce::Time::getMillisecondCounter();
                if (s != nullptr)
                {
                    pollfd p { s->fd, POLLIN, 0 };
                    if (::poll (&p, 1, 0) > 0)   // answered or closed: cut
                    {
                        s.reset();
                        ++cut;
                    }
                    else if (now - lastByte[i] >= 400)
                    {
                        if (! s->send ("G"))
                            s.reset();
                        lastByte[i] = now;
                    }
                }
                if (s == nullptr)
                {
                    s = std::make_unique<RawClient>();
                    s->source = "127.30." + std::to_string (i / 200) + "." + std::to_string (1 + i % 200);
                    if (! s->connect (port))
                        s.reset();
                    lastByte[i] = now;
                }
                open += s != nullptr ? 1 : 0;
            }
            held = open;
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
    });
    for (int waited = 0; held < 300 && waited < 5000; waited += 20)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    ASSERT_EQ (held.load(), 300);

    // 40 devices, eight at a time; every other one loads the page, the rest open a session.
    std::atomic<int> served { 0 };
    for (int wave = 0; wave < 5; ++wave)
    {
        std::vector<std::thread> devices;
        for (int k = 0; k < 8; ++k)
            devices.emplace_back ([&, n = wave * 8 + k]
            {
                RawClient device;
                device.source = "127.31.0." + std::to_string (1 + n);
                if (n % 2 == 0)
                {
                    served += device.open (port, "?token=" + code).rfind ("HTTP/1.1 101", 0) == 0 ? 1 : 0;
                    return;
                }
                if (device.connect (port) && device.send ("GET /" + code + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"))
                    served += device.readHttpResponse().rfind ("HTTP/1.1 200", 0) == 0 ? 1 : 0;
            });
        for (auto& d : devices)
            d.join();
    }
    attacking = false;
    attacker.join();
    EXPECT_EQ (served.load(), 40) << cut.load() << " stalling sockets were cut";
}

namespace
{
/** Holds a viewer file's read until released: its request is in, its answer not yet out. */
struct HeldRead
{
    std::mutex mutex;
    std::condition_variable changed;
    bool reading = false, released = false;

    bool waitUntilReading()
    {
        std::unique_lock<std::mutex> l (mutex);
        return changed.wait_for (l, std::chrono::seconds (30), [this] { return reading; });
    }
    void release()
    {
        const std::lock_guard<std::mutex> l (mutex);
        released = true;
        changed.notify_all();
    }
};
} // namespace

TEST_F (SessionServerTest, ARequestAlreadyInIsAnsweredThoughItsSocketIsTheOldestWhenTheHandshakePlacesRunOut)
{
    const auto held = std::make_shared<HeldRead>();
    server.setViewerFileReader ([held] (const juce::String& relative, juce::MemoryBlock& bytes)
    {
        const std::string text = relative == "viewer-files.json" ? R"({"version": 1, "archivos": ["viewer.html", "assets/app.js"]})" : "let a = 1;";
        if (relative == "assets/app.js")
        {
            std::unique_lock<std::mutex> l (held->mutex);
            held->reading = true;
            held->changed.notify_all();
            held->changed.wait_for (l, std::chrono::seconds (60), [&] { return held->released; });
        }
        bytes.replaceAll (text.data(), text.size());
        return true;
    });
    // Whatever fails below, the held read ends before the server is stopped.
    const juce::ScopeGuard releaseAtEnd { [held] { held->release(); } };

    const int port = start();
    RawClient device;
    device.source = "127.0.62.1";
    ASSERT_TRUE (device.connect (port));
    ASSERT_TRUE (device.send ("GET /assets/app.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE (held->waitUntilReading());

    // Every handshake place taken by silent sockets, each from an address of its own: the
    // device's socket is the oldest when the last of them comes.
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < SessionServer::maxPendingSockets; ++i)
    {
        silent.push_back (std::make_unique<RawClient>());
        silent.back()->source = "127.0.63." + std::to_string (1 + i);
        ASSERT_TRUE (silent.back()->connect (port)) << i;
    }
    // One accepting thread takes them in order: a request answered after them shows that all
    // of them were taken in (and the places judged) before it.
    RawClient probe;
    ASSERT_TRUE (probe.connect (port));
    ASSERT_TRUE (probe.send ("GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_EQ (probe.readHttpResponse (20000).rfind ("HTTP/1.1 404", 0), 0u);

    held->release();
    EXPECT_EQ (device.readHttpResponse (20000), "HTTP/1.1 200 OK\r\nContent-Type: text/javascript; charset=utf-8\r\nContent-Length: 10\r\n"
                                                "Cache-Control: public, max-age=31536000, immutable\r\nConnection: close\r\n\r\nlet a = 1;");
}

TEST_F (SessionServerTest, AHandshakeStallsUntilItsWholeRequestHasComeThoughNoThreadHasReadIt)
{
    // Accepted connections whose threads never start: what they were sent waits in the socket.
    juce::StreamingSocket listener;
    const int port = sessiontest::freeLoopbackPort();
    ASSERT_TRUE (listener.createListener (port, "127.0.0.1"));
    const auto accept = [&listener] (RawClient& client)
    {
        std::unique_ptr<juce::StreamingSocket> accepted;
        if (client.connect (listener.getPort()))
            accepted.reset (listener.waitForNextConnection());
        return accepted;
    };
    // Until this many bytes wait in the socket (loopback may deliver a moment later).
    const auto waitsInSocket = [] (int fd, int bytes)
    {
        int queued = -1;
        for (int waited = 0; waited < 10000 && queued != bytes; waited += 10)
        {
            if (::ioctl (fd, FIONREAD, &queued) != 0)
                return false;
            if (queued != bytes)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        return queued == bytes;
    };

    struct Case { std::vector<std::string> parts; bool thenClose; std::vector<bool> stallsAfterEach; };
    const Case cases[] = {
        { { "GET / HTTP/1.1\r\nHost: a\r\n", "\r\n" }, false, { true, false } },
        { { "GET / HTTP/1.1\r\nHost: a\r\n\r", "\n" }, false, { true, false } },
        { { "GET / HTTP/1.1\r\nHost: a\r\n\r\n" }, false, { false } },
        { { "GET / HT" }, true, { false } },                       // it stopped sending: answered as it is
        { { std::string (9000, 'x') }, false, { false } },        // more than a head holds: answered as it is
    };
    for (size_t row = 0; row < std::size (cases); ++row)
    {
        const auto& c = cases[row];
        RawClient client;
        auto accepted = accept (client);
        ASSERT_NE (accepted, nullptr) << row;
        const int fd = accepted->getRawSocketHandle();
        SessionServer::ClientConnection connection (server, std::move (accepted));
        EXPECT_TRUE (connection.stallsItsHandshake()) << row << ": nothing sent";
        int sent = 0;
        for (size_t i = 0; i < c.parts.size(); ++i)
        {
            ASSERT_TRUE (client.send (c.parts[i])) << row;
            sent += (int) c.parts[i].size();
            if (c.thenClose && i + 1 == c.parts.size())
                client.close();
            ASSERT_TRUE (waitsInSocket (fd, sent)) << row;
            if (c.thenClose)
            {
                // The end comes after the bytes: a poll for the hang-up shows it has.
                pollfd p { fd, POLLRDHUP, 0 };
                for (int waited = 0; waited < 10000 && ::poll (&p, 1, 10) == 0; waited += 10) {}
                EXPECT_NE (p.revents & POLLRDHUP, 0) << row;
            }
            EXPECT_EQ (connection.stallsItsHandshake(), c.stallsAfterEach[i]) << row << " part " << i;
            // Looking takes nothing from the socket.
            EXPECT_EQ (connection.stallsItsHandshake(), c.stallsAfterEach[i]) << row << " part " << i;
            EXPECT_TRUE (waitsInSocket (fd, sent)) << row;
        }
    }
}

TEST_F (SessionServerTest, UnapprovedSessionsMakeRoomForAnotherAddressAndExpire)
{
    server.setUnapprovedLimitMs (4000);
    const int port = start();
    std::vector<std::unique_ptr<RawClient>> waiting;
    for (int i = 0; i <= SessionServer::maxOpenSessions; ++i)
    {
        waiting.push_back (std::make_unique<RawClient>());
        ASSERT_FALSE (join (*waiting.back(), port, "w" + juce::String (i), "viewer", false).isEmpty()) << i;
    }
    // Every slot is taken by sessions nobody approves; a device of another address still gets in.
    RawClient device;
    device.source = "127.0.0.3";
    ASSERT_FALSE (join (device, port, "real").isEmpty());
    // The one that gave way is told there is no place: the session goes on.
    EXPECT_TRUE (waiting.front()->readTextContaining ("SESSION_FULL", 3000));

    // The approved device stays; the waiting ones go when their time is up.
    EXPECT_TRUE (waiting.back()->closedWithin (8000));
    server.broadcastMessage ("{\"type\":\"STILL\"}", {});
    EXPECT_TRUE (device.readTextContaining ("STILL", 3000));
}

TEST_F (SessionServerTest, AStrangerGuessingFromThreeHundredAddressesKeepsNoDeviceOut)
{
    const int port = start();
    const auto code = "?token=" + server.getAccessToken().toStdString();
    // A phone that joined before, from the address the stranger will use too.
    RawClient first;
    first.source = "127.20.0.1";
    const auto firstAnswer = first.open (port, code);
    ASSERT_EQ (firstAnswer.rfind ("HTTP/1.1 101", 0), 0u);
    const auto pass = corvantix::net::paseDeLaRespuesta (firstAnswer);
    ASSERT_EQ (pass.size(), corvantix::net::PasesDeDispositivo::longitud);
    first.close();

    // 300 addresses guessing as fast as they can: 4,500 wrong guesses before the last address
    // is blocked, which a sanitized build on a busy machine takes far longer to send than a
    // plain one. They stop, and are joined, however the test ends.
    std::atomic<bool> attacking { true };
    std::atomic<int> refusedAsWrong { 0 }, refusedAsBlocked { 0 }, admitted { 0 }, tries { 0 };
    std::vector<std::thread> attackers;
    struct Stop
    {
        std::atomic<bool>& flag;
        std::vector<std::thread>& threads;
        void now()
        {
            flag = false;
            for (auto& a : threads)
                if (a.joinable())
                    a.join();
        }
        ~Stop() { now(); }
    } stop { attacking, attackers };
    for (int t = 0; t < 6; ++t)
        attackers.emplace_back ([&, t]
        {
            const auto until = juce::Time::getMillisecondCounter() + 60000;
            for (int k = 0; attacking && juce::Time::getMillisecondCounter() < until; ++k)
            {
                RawClient c;
                c.source = "127.20." + std::to_string (t) + "." + std::to_string (1 + k % 50);
                const auto answer = c.open (port, "?token=ZZZZZ" + std::string (1, (char) ('A' + k % 26)));
                ++tries;
                refusedAsWrong += answer.rfind ("HTTP/1.1 401", 0) == 0 ? 1 : 0;
                refusedAsBlocked += answer.rfind ("HTTP/1.1 429", 0) == 0 ? 1 : 0;
                admitted += answer.rfind ("HTTP/1.1 101", 0) == 0 ? 1 : 0;
            }
        });
    // Until about every address is past its own limit at least once.
    for (int waited = 0; refusedAsBlocked < 300 && waited < 59000; waited += 20)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    ASSERT_GE (refusedAsBlocked.load(), 300);

    // The phone is back at the first try, although its address is blocked.
    RawClient again;
    again.source = "127.20.0.1";
    again.extraHeaders = "Cookie: corvantix_pase=" + pass + "\r\n";
    EXPECT_EQ (again.open (port, code).rfind ("HTTP/1.1 101", 0), 0u);
    // A new device gets its code checked at once and waits only for the person.
    RawClient fresh;
    fresh.source = "127.0.6.1";
    ASSERT_FALSE (join (fresh, port, "fresh").isEmpty());
    const auto asked = waitFor ("SESSION_CLIENT_REQUEST", [] (const juce::var& e) { return e["clientName"].toString() == "fresh"; });
    ASSERT_TRUE (asked);
    EXPECT_FALSE (asked->hasProperty ("codigoSinComprobar"));
    RawClient page;
    page.source = "127.0.6.2";
    ASSERT_TRUE (page.connect (port));
    page.send ("GET /" + server.getAccessToken().toStdString() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ (page.readHttpResponse().rfind ("HTTP/1.1 200", 0), 0u);

    stop.now();
    // Each address had its 15 checked guesses, no more: the limit held for all 300.
    EXPECT_EQ (admitted.load(), 0);
    EXPECT_LE (refusedAsWrong.load(), 300 * 15) << tries.load();
    EXPECT_EQ (refusedAsWrong + refusedAsBlocked, tries.load());
}

TEST_F (SessionServerTest, OnceTheSharedBudgetIsSpentKnownDevicesGetInAndNewOnesWaitForThePerson)
{
    server.setPresupuestoDeFallos ({ 4, 60000.0 });
    const int port = start();
    const auto code = "?token=" + server.getAccessToken().toStdString();
    RawClient first;
    first.source = "127.0.7.1";
    const auto pass = corvantix::net::paseDeLaRespuesta (first.open (port, code));
    ASSERT_FALSE (pass.empty());
    first.close();
    for (int i = 0; i < 4; ++i)
    {
        RawClient c;
        c.source = "127.0.8." + std::to_string (10 + i);
        EXPECT_EQ (c.open (port, "?token=WRONG" + std::to_string (i)).rfind ("HTTP/1.1 401", 0), 0u) << i;
    }

    auto requestOf = [&] (const juce::String& name) { return waitFor ("SESSION_CLIENT_REQUEST", [&] (const juce::var& e) { return e["clientName"].toString() == name; }); };
    // The stranger's next guess is not checked: it reaches the person's list, marked, and no further.
    RawClient stranger;
    stranger.source = "127.0.8.20";
    const auto strangerAnswer = stranger.open (port, "?token=WRONG9");
    EXPECT_EQ (strangerAnswer.rfind ("HTTP/1.1 101", 0), 0u);
    EXPECT_EQ (corvantix::net::paseDeLaRespuesta (strangerAnswer), "");
    stranger.sendText (juce::JSON::toString (identifyMessage ("stranger", "controller"), true).toStdString());
    const auto strangerAsked = requestOf ("stranger");
    ASSERT_TRUE (strangerAsked);
    EXPECT_TRUE ((bool) (*strangerAsked)["codigoSinComprobar"]);

    // The known device's code is checked as ever.
    RawClient known;
    known.source = "127.0.7.1";
    known.extraHeaders = "Cookie: corvantix_pase=" + pass + "\r\n";
    ASSERT_EQ (known.open (port, code).rfind ("HTTP/1.1 101", 0), 0u);
    known.sendText (juce::JSON::toString (identifyMessage ("known", "viewer"), true).toStdString());
    const auto knownAsked = requestOf ("known");
    ASSERT_TRUE (knownAsked);
    EXPECT_FALSE (knownAsked->hasProperty ("codigoSinComprobar"));

    // A new device with the right code waits for the person, and is in once approved.
    RawClient fresh;
    fresh.source = "127.0.8.30";
    const auto freshAnswer = fresh.open (port, code);
    ASSERT_EQ (freshAnswer.rfind ("HTTP/1.1 101", 0), 0u);
    EXPECT_EQ (corvantix::net::paseDeLaRespuesta (freshAnswer), "");
    fresh.sendText (juce::JSON::toString (identifyMessage ("fresh", "viewer"), true).toStdString());
    const auto freshAsked = requestOf ("fresh");
    ASSERT_TRUE (freshAsked);
    EXPECT_TRUE ((bool) (*freshAsked)["codigoSinComprobar"]);
    server.approveClient ((*freshAsked)["clientId"].toString(), true);
    EXPECT_TRUE (fresh.readTextContaining ("APPROVED"));
    EXPECT_FALSE (stranger.readTextContaining ("APPROVED", 300));

    // A pass from before a restart is worth nothing: with the budget still spent, that device
    // waits for the person like any other new one.
    server.startServer (port, "teleprompter");
    RawClient old;
    old.source = "127.0.7.1";
    old.extraHeaders = "Cookie: corvantix_pase=" + pass + "\r\n";
    ASSERT_EQ (old.open (server.getPort(), "?token=" + server.getAccessToken().toStdString()).rfind ("HTTP/1.1 101", 0), 0u);
    old.sendText (juce::JSON::toString (identifyMessage ("old", "viewer"), true).toStdString());
    const auto oldAsked = requestOf ("old");
    ASSERT_TRUE (oldAsked);
    EXPECT_TRUE ((bool) (*oldAsked)["codigoSinComprobar"]);
}

namespace
{
std::string identifyText (const std::string& name, const std::string& deviceId)
{
    return R"({"type":"IDENTIFY","name":")" + name + R"(","role":"viewer","deviceId":")" + deviceId + R"("})";
}
} // namespace

// A phone let in mid-song shows where the band is at once: its approval comes with the last
// song and section the front end sent, the newest of each, in that order.
TEST_F (SessionServerTest, ADeviceLetInMidSongGetsTheLastSongAndSectionWithItsApproval)
{
    const int port = start();
    server.broadcastTransport (R"({"type":"TRANSPORT","data":{"songTitle":"Old"}})");
    server.broadcastTransport (R"({"type":"TRANSPORT","data":{"songTitle":"Luz"}})");
    server.broadcastSection (R"({"type":"SECTION","data":{"sectionName":"Verso"}})");
    server.broadcastSection (R"({"type":"SECTION","data":{"sectionName":"Coro"}})");

    RawClient phone;
    ASSERT_FALSE (join (phone, port, "late").isEmpty());
    const auto transport = phone.readFrame();
    const auto section = phone.readFrame();
    ASSERT_TRUE (transport && section);
    EXPECT_EQ (transport->payload, R"({"type":"TRANSPORT","data":{"songTitle":"Luz"}})");
    EXPECT_EQ (section->payload, R"({"type":"SECTION","data":{"sectionName":"Coro"}})");
    // The next section reaches it like every other device; a restart forgets the old song.
    server.broadcastSection (R"({"type":"SECTION","data":{"sectionName":"Puente"}})");
    EXPECT_TRUE (phone.readTextContaining ("Puente"));
    start (port);
    EXPECT_TRUE (server.retratoPara ("viewer").isEmpty());
}

// A phone the person let in once comes back by itself after a lost network or a locked
// screen (the same pass, device id and role), with no new question; a phone that only knows
// the device id, another device of the same browser, or one that was removed, is asked again.
TEST_F (SessionServerTest, ADeviceLetInOnceComesBackByItselfUntilItIsRemoved)
{
    const int port = start();
    const auto code = "?token=" + server.getAccessToken().toStdString();
    RawClient first;
    const auto pass = corvantix::net::paseDeLaRespuesta (first.open (port, code));
    ASSERT_FALSE (pass.empty());
    first.sendText (identifyText ("Drums", "dev-1"));
    const auto asked = waitFor ("SESSION_CLIENT_REQUEST", [] (const juce::var& e) { return e["clientName"].toString() == "Drums"; });
    ASSERT_TRUE (asked);
    server.approveClient ((*asked)["clientId"].toString(), true);
    ASSERT_TRUE (first.readTextContaining ("APPROVED"));
    first.close();

    auto comeBack = [&] (RawClient& c, const std::string& name, const std::string& deviceId, bool withPass)
    {
        if (withPass)
            c.extraHeaders = "Cookie: corvantix_pase=" + pass + "\r\n";
        if (c.open (port, code).rfind ("HTTP/1.1 101", 0) != 0)
            return false;
        return c.sendText (identifyText (name, deviceId));
    };
    const auto requestsBefore = count ("SESSION_CLIENT_REQUEST");
    RawClient back;
    ASSERT_TRUE (comeBack (back, "Drums again", "dev-1", true));
    EXPECT_TRUE (back.readTextContaining ("APPROVED"));
    const auto rejoined = waitFor ("SESSION_CLIENT_CONNECTED", [] (const juce::var& e) { return e["clientName"].toString() == "Drums again"; });
    ASSERT_TRUE (rejoined);
    EXPECT_TRUE ((bool) (*rejoined)["vuelve"]);
    EXPECT_EQ ((*rejoined)["deviceId"].toString(), "dev-1");
    EXPECT_EQ (count ("SESSION_CLIENT_REQUEST"), requestsBefore);

    struct Row
    {
        const char* name;
        const char* deviceId;
        bool withPass;
    };
    for (const auto& row : { Row { "no pass", "dev-1", false }, Row { "other id", "dev-2", true } })
    {
        RawClient c;
        ASSERT_TRUE (comeBack (c, row.name, row.deviceId, row.withPass)) << row.name;
        EXPECT_TRUE (waitFor ("SESSION_CLIENT_REQUEST", [&] (const juce::var& e) { return e["clientName"].toString() == row.name; })) << row.name;
    }

    // Removed, it asks the person again next time.
    server.kickClient ((*rejoined)["clientId"].toString());
    EXPECT_TRUE (back.readTextContaining ("KICKED"));
    RawClient afterKick;
    ASSERT_TRUE (comeBack (afterKick, "after kick", "dev-1", true));
    EXPECT_TRUE (waitFor ("SESSION_CLIENT_REQUEST", [] (const juce::var& e) { return e["clientName"].toString() == "after kick"; }));
    EXPECT_FALSE (waitFor ("SESSION_CLIENT_CONNECTED", [] (const juce::var& e) { return e["clientName"].toString() == "after kick"; }, 300));
}

// A phone left open on a restarted session keeps trying the old code: it is told the code
// expired and is never counted as guessing, so its address is not blocked and the new code
// gets in at once; its page asks for the new code.
TEST_F (SessionServerTest, ACodeOfAnEarlierRunIsAnsweredAsExpiredAndNeverCounted)
{
    const int port = start();
    const auto old = server.getAccessToken().toStdString();
    start (port);
    ASSERT_NE (server.getAccessToken().toStdString(), old);
    for (int i = 0; i < 20; ++i)
    {
        RawClient phone;
        phone.source = "127.0.9.1";
        ASSERT_EQ (phone.open (port, "?token=" + old).rfind ("HTTP/1.1 101", 0), 0u) << i;
        EXPECT_TRUE (phone.readTextContaining ("CODE_EXPIRED")) << i;
        EXPECT_TRUE (phone.closedWithin (3000)) << i;
    }
    RawClient page;
    page.source = "127.0.9.1";
    ASSERT_TRUE (page.connect (port));
    page.send ("GET /" + old + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const auto answer = page.readHttpResponse();
    EXPECT_EQ (answer.rfind ("HTTP/1.1 401", 0), 0u);
    EXPECT_NE (answer.find ("sesi\xc3\xb3n anterior"), std::string::npos) << answer;
    EXPECT_NE (answer.find ("name=\"token\""), std::string::npos);
    RawClient now;
    now.source = "127.0.9.1";
    EXPECT_FALSE (join (now, port, "new code").isEmpty());
    EXPECT_EQ (count ("SESSION_CLIENT_REQUEST"), 1u);   // the expired ones never asked the person
}
