// The local-network session as the page drives it: start, a device joining with the code,
// approval, broadcasts, doors and stop, all through bridge messages; the device is a raw
// loopback WebSocket client.
#include "tests/app/LibraryTestSupport.h"
#include "tests/net/session/SessionTestClient.h"

#include <cstdlib>

namespace
{
using sessiontest::RawClient;

// Keeps the listen-address variable set for the whole life of what the base fixture builds: it
// goes into the environment before LibraryPage::SetUp runs and comes out only after
// LibraryPage::TearDown has finished. Reversing either order would let the base start or stop
// without it.
class SessionOnTheBridge : public LibraryPage
{
protected:
    void SetUp() override
    {
        ::setenv ("CORVANTIX_SESSION_LISTEN_ADDRESS", "127.0.0.1", 1);
        LibraryPage::SetUp();
    }

    void TearDown() override
    {
        LibraryPage::TearDown();
        ::unsetenv ("CORVANTIX_SESSION_LISTEN_ADDRESS");
    }

    // Pumps until an event of this action passes `accept`, then returns the last match, or a void
    // var after 5 seconds. An event already recorded counts too, so a caller waiting for a second
    // event of the same action needs a filter that the first one fails.
    juce::var lastOf (const juce::String& action, std::function<bool (const juce::var&)> accept = {})
    {
        juce::var found;
        pumpUntil ([&]
        {
            // No break on a match: later events overwrite earlier ones, so the last match in the
            // list wins.
            for (const auto& e : events (action))
                if (! accept || accept (e))
                    found = e;
            return found.isObject();
        }, 5000);
        return found;
    }

    /** Reads the device's next text frame that mentions `needle`, pumping the page meanwhile. */
    juce::var deviceReads (RawClient& device, const std::string& needle)
    {
        std::optional<std::string> text;
        // Each attempt reads only briefly, because the read runs on the thread that pumps the
        // page. One long blocking read would hold up the very messages that make the server
        // answer.
        pumpUntil ([&] { text = device.readTextContaining (needle, 50); return text.has_value(); }, 5000);
        // A timeout or unparsable text gives a void var. Indexing that yields void again, so a
        // missing frame shows up as a failed expectation in the caller.
        return text ? juce::JSON::parse (juce::String::fromUTF8 (text->c_str())) : juce::var();
    }
};
} // namespace

TEST_F (SessionOnTheBridge, DeviceJoinsIsApprovedFollowsAndIsEndedByStop)
{
    const int port = sessiontest::freeLoopbackPort();
    send ("SESSION_START_SERVER", { { "port", port } });
    const auto status = lastOf ("SESSION_SERVER_STATUS");
    ASSERT_TRUE (status.isObject());
    ASSERT_TRUE ((bool) status["running"]);
    EXPECT_EQ ((int) status["port"], port);
    // No mode was sent with the start, so this checks the default.
    EXPECT_EQ (status["mode"].toString(), "teleprompter");
    const auto code = status["token"].toString();
    ASSERT_EQ (code.length(), 6);

    RawClient device;
    // rfind with position 0 is a prefix test: 0 when the reply starts with the status line, npos
    // otherwise. The code goes in lower case to show that its letters match regardless of case.
    ASSERT_EQ (device.open (port, "?token=" + code.toLowerCase().toStdString()).rfind ("HTTP/1.1 101", 0), 0u);
    device.sendText ("{\"type\":\"IDENTIFY\",\"name\":\"Tablet\",\"role\":\"viewer\",\"deviceId\":\"dev-1\"}");
    const auto request = lastOf ("SESSION_CLIENT_REQUEST");
    ASSERT_TRUE (request.isObject());
    EXPECT_EQ (request["clientName"].toString(), "Tablet");
    EXPECT_EQ (request["deviceId"].toString(), "dev-1");
    // This id comes with the request and is separate from the "dev-1" the device gave itself.
    // Approval, command results and the connected event all refer to the device by it.
    const auto id = request["clientId"].toString();

    send ("SESSION_APPROVE_CLIENT", { { "clientId", id }, { "approved", true } });
    EXPECT_EQ (deviceReads (device, "APPROVED")["role"].toString(), "viewer");
    EXPECT_EQ (lastOf ("SESSION_CLIENT_CONNECTED")["clientId"].toString(), id);

    // The raw pointer needs no delete: DynamicObject is reference counted and juce::var takes a
    // reference below.
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("name", "Coro");
    send ("SESSION_BROADCAST_RAW", { { "raw", "{\"type\":\"ONLY_CONTROLLERS\"}" }, { "soloPapel", "controller" } });
    send ("SESSION_BROADCAST_SECTION", { { "payload", juce::var (payload) } });
    const auto section = deviceReads (device, "SECTION");
    EXPECT_EQ (section["type"].toString(), "SECTION");
    EXPECT_EQ (section["data"]["name"].toString(), "Coro");

    send ("SESSION_COMMAND_RESULT", { { "clientId", id }, { "commandId", "k1" }, { "success", true }, { "error", "" } });
    const auto result = deviceReads (device, "COMMAND_RESULT");
    EXPECT_EQ (result["commandId"].toString(), "k1");
    // Checks that the key is absent, since indexing a missing property would only return a void
    // value.
    EXPECT_FALSE (result.hasProperty ("error"));

    send ("SESSION_SET_ACCEPTS_CONTROL", { { "accepts", true } });
    send ("SESSION_SET_LIVE_EVENT", { { "open", true }, { "liveId", "L1" } });
    send ("GET_SESSION_SERVER_STATE", { { "id", "s1" } });
    const auto state = waitFor ("SESSION_SERVER_STATE", "s1");
    const auto servidor = state["servidor"];
    EXPECT_TRUE ((bool) servidor["running"]);
    // Accepting control shows in the discovery announcement checked below; this field stays false
    // even though `accepts` was just sent as true.
    EXPECT_FALSE ((bool) servidor["puertaDelControl"]);
    EXPECT_TRUE ((bool) servidor["puertaDeLectores"]);
    EXPECT_EQ (servidor["token"].toString(), code);
    ASSERT_EQ (servidor["clientes"].size(), 1);
    EXPECT_TRUE ((bool) servidor["clientes"][0]["aprobado"]);
    EXPECT_TRUE (main->getSessionDiscovery().announcesAcceptsControl());

    send ("SESSION_FIREWALL_ALLOW");
    const auto firewall = lastOf ("SESSION_FIREWALL_RESULT");
    EXPECT_FALSE ((bool) firewall["ok"]);
    EXPECT_FALSE ((bool) firewall["ajustesAbiertos"]);

    send ("SESSION_STOP_SERVER");
    EXPECT_EQ (deviceReads (device, "SESSION_ENDED")["type"].toString(), "SESSION_ENDED");
    // The status from the start has running true and is already recorded, so without the filter it
    // would be returned at once.
    const auto stopped = lastOf ("SESSION_SERVER_STATUS", [] (const juce::var& e) { return ! (bool) e["running"]; });
    ASSERT_TRUE (stopped.isObject());
    EXPECT_EQ ((int) stopped["port"], 0);
    EXPECT_TRUE (device.closedWithin (2000));
}

TEST_F (SessionOnTheBridge, TheSongShownOnThePhonesReachesAPhoneThatJoinsLaterAndEveryPhoneWhenTheSongChanges)
{
    // console/phones.js feed(): the song's title and tempo once per song, then its section, both
    // before any phone is let in; console/show.js starts the session.
    const int port = sessiontest::freeLoopbackPort();
    send ("SESSION_START_SERVER", { { "port", port }, { "mode", "teleprompter" } });
    const auto status = lastOf ("SESSION_SERVER_STATUS");
    ASSERT_TRUE ((bool) status["running"]);
    auto transportOf = [] (const juce::String& title, double bpm)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("songTitle", title);
        o->setProperty ("bpm", bpm);
        return juce::var (o);
    };
    // Sent while no phone is connected, so the phone can only receive it later if the server keeps
    // it.
    send ("SESSION_BROADCAST_TRANSPORT", { { "payload", transportOf ("Primera", 96.0) } });
    pumpFor (20);

    RawClient phone;
    ASSERT_EQ (phone.open (port, "?token=" + status["token"].toString().toLowerCase().toStdString()).rfind ("HTTP/1.1 101", 0), 0u);
    phone.sendText ("{\"type\":\"IDENTIFY\",\"name\":\"Phone\",\"role\":\"viewer\",\"deviceId\":\"dev-2\"}");
    const auto request = lastOf ("SESSION_CLIENT_REQUEST");
    ASSERT_TRUE (request.isObject());
    send ("SESSION_APPROVE_CLIENT", { { "clientId", request["clientId"].toString() }, { "approved", true } });
    // The quotes are part of the needle, so only the complete JSON string matches, not a longer
    // word containing it.
    const auto kept = deviceReads (phone, "\"TRANSPORT\"");
    EXPECT_EQ (kept["type"].toString(), "TRANSPORT");
    EXPECT_EQ (kept["data"]["songTitle"].toString(), "Primera") << "the song shown before the phone came in";
    EXPECT_EQ ((double) kept["data"]["bpm"], 96.0);

    send ("SESSION_BROADCAST_TRANSPORT", { { "payload", transportOf ("Segunda", 128.5) } });
    // Waits for the new title rather than the type, because a repeat of the first song's frame
    // would also carry TRANSPORT.
    const auto next = deviceReads (phone, "Segunda");
    EXPECT_EQ (next["type"].toString(), "TRANSPORT");
    // 128.5 is exact in binary, so plain equality holds, and its fraction would expose rounding to
    // a whole tempo.
    EXPECT_EQ ((double) next["data"]["bpm"], 128.5);
    send ("SESSION_STOP_SERVER");
}

TEST_F (SessionOnTheBridge, CodelessReaderThroughTheLiveEventDoor)
{
    const int port = sessiontest::freeLoopbackPort();
    send ("SESSION_START_SERVER", { { "port", port }, { "mode", "teleprompter" } });
    ASSERT_TRUE ((bool) lastOf ("SESSION_SERVER_STATUS")["running"]);

    RawClient early;
    // With the door still closed, a reader without a code is refused at the handshake; the same
    // role is accepted once the live event opens.
    EXPECT_EQ (early.open (port, "?role=viewer").rfind ("HTTP/1.1 401", 0), 0u);

    send ("SESSION_SET_LIVE_EVENT", { { "open", true }, { "liveId", "L1" }, { "liveIsSetlist", true } });
    // The test awaits no reply to the live-event message, so this pumping gives it time to take
    // effect before the next handshake.
    pumpFor (50);
    RawClient reader;
    ASSERT_EQ (reader.open (port, "?role=viewer&name=Phone").rfind ("HTTP/1.1 101", 0), 0u);
    // Asks for controller after entering as viewer, and gives no name. The request must still say
    // viewer, and shows the default name instead of the "Phone" from the query.
    reader.sendText ("{\"type\":\"IDENTIFY\",\"role\":\"controller\"}");
    const auto request = lastOf ("SESSION_CLIENT_REQUEST");
    EXPECT_EQ (request["requestedRole"].toString(), "viewer");
    EXPECT_EQ (request["clientName"].toString(), "Dispositivo");

    // The reader is removed while its request is still unapproved.
    send ("SESSION_KICK_CLIENT", { { "clientId", request["clientId"] } });
    EXPECT_TRUE (deviceReads (reader, "KICKED").isObject());
    const auto id = request["clientId"].toString();
    EXPECT_TRUE (lastOf ("SESSION_CLIENT_DISCONNECTED", [&] (const juce::var& e) { return e["clientId"].toString() == id; }).isObject());
}

TEST_F (SessionOnTheBridge, AForeignPageIsTurnedAwayAndTheApprovalRequestSaysWhereADeviceComesFrom)
{
    const int port = sessiontest::freeLoopbackPort();
    send ("SESSION_START_SERVER", { { "port", port }, { "mode", "teleprompter" } });
    const auto status = lastOf ("SESSION_SERVER_STATUS");
    ASSERT_TRUE ((bool) status["running"]);
    const auto code = "?token=" + status["token"].toString().toStdString();
    // Opens the door for readers without a code, so both queries below would otherwise be admitted
    // and the 403 can only come from the Origin header.
    send ("SESSION_SET_LIVE_EVENT", { { "open", true }, { "liveId", "L1" }, { "liveIsSetlist", true } });
    pumpFor (50);

    for (const auto& query : { code, std::string ("?role=viewer") })
    {
        RawClient foreign;
        // Set before open, since the header travels in the handshake; it carries its own line
        // ending.
        foreign.extraHeaders = "Origin: http://evil.example\r\n";
        EXPECT_EQ (foreign.open (port, query).rfind ("HTTP/1.1 403", 0), 0u) << query;
    }

    // The program's own web view may, and so may the viewer page it serves.
    RawClient own;
    own.extraHeaders = "Origin: juce://juce.backend\r\n";
    EXPECT_EQ (own.open (port, code).rfind ("HTTP/1.1 101", 0), 0u);
    RawClient page;
    page.extraHeaders = "Origin: http://127.0.0.1\r\n";
    ASSERT_EQ (page.open (port, code + "&name=Page").rfind ("HTTP/1.1 101", 0), 0u);
    page.sendText ("{\"type\":\"IDENTIFY\",\"name\":\"Page\"}");
    // `own` is connected too, so the name picks out this page's request.
    const auto request = lastOf ("SESSION_CLIENT_REQUEST", [] (const juce::var& e) { return e["clientName"].toString() == "Page"; });
    EXPECT_EQ (request["origin"].toString(), "http://127.0.0.1");
    send ("SESSION_STOP_SERVER", {});
    pumpFor (50);
}
