/*
 * Connects the page's local-network session commands to the session server, the host discovery and
 * the session client, all reached through SessionCommandsHost. Starting and stopping the server
 * are posted; the other handlers call their target within the dispatch. Messages for phones are
 * built here as JSON text, except the raw ones, which the page has already written. Queries answer
 * through replyJson and echo the request's id.
 */
#include "bridge/commands/SessionCommands.h"
#include "platform/json/JsonWriter.h"

#include "bridge/MessageNumbers.h"
#include "platform/json/NumberDomains.h"
#include "net/session/SessionClientNative.h"
#include "net/session/SessionDiscovery.h"
#include "net/session/SessionServer.h"
#include "platform/json/Utf8Text.h"

namespace
{
// A missing key reads as empty text, which several handlers pass on without a check.
juce::String text (const juce::var& m, const char* key)
{
    return m.getProperty (key, {}).toString();
}

// A missing key reads as false, so admitting a client or opening a door takes an explicit true
// from the page.
bool flag (const juce::var& m, const char* key)
{
    return corvantix::bridge::flagOr (m, key, false);
}

/** The text of "<key>B64" decoded as UTF-8 when it decodes to something, else the plain key. */
juce::String textPreferringBase64 (const juce::var& m, const char* key)
{
    // For the key "name" the twin is "nameB64", which is tried first.
    const juce::String twin = juce::String (key) + "B64";
    if (m.hasProperty (juce::Identifier (twin)))
    {
        juce::MemoryOutputStream bytes;
        // Both tests must hold. Text that is not valid Base64, or that decodes to zero bytes,
        // falls through to the plain key, so a broken twin does not hide a usable plain value.
        if (juce::Base64::convertFromBase64 (bytes, m.getProperty (juce::Identifier (twin), {}).toString()) && bytes.getDataSize() > 0)
            return corvantix::json::textFromUtf8Checked (bytes.getData(), bytes.getDataSize());
    }
    return text (m, key);
}

} // namespace

// The data is placed under "data" unchanged. A broadcast without "payload" still goes out, with a
// void value there.
juce::String phoneMessage (const char* type, const juce::var& data)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("type", type);
    o->setProperty ("data", data);
    return corvantix::json::jsonText (juce::var (o), true);
}

// The result carries the page's "commandId" back so the phone can tell which of its commands was
// answered. A missing "success" is reported as false.
juce::String phoneCommandResult (const juce::var& m)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("type", "COMMAND_RESULT");
    o->setProperty ("commandId", text (m, "commandId"));
    o->setProperty ("success", flag (m, "success"));
    // The error key is left out when empty, so a phone sees "error" only when there is a text to
    // show.
    if (text (m, "error").isNotEmpty())
        o->setProperty ("error", text (m, "error"));
    return corvantix::json::jsonText (juce::var (o), true);
}

void registerSessionCommandHandlers (ActionTable& table, SessionCommandsHost& host)
{
    table.add ("SESSION_START_SERVER", [&host] (const juce::var& m)
    {
        // Port and mode are read here because the task runs after the dispatch and captures
        // values, not the message. The port falls back to 8765, the same default that
        // SESSION_CLIENT_CONNECT uses, so two ends that both omit it still meet.
        const int port = corvantix::json::portWithin (m, "port", 8765);
        const auto mode = m.hasProperty ("mode") ? text (m, "mode") : juce::String ("teleprompter");
        host.post ([&host, port, mode] { host.sessionServer().startServer (port, mode); });
    });
    table.add ("SESSION_STOP_SERVER", [&host] (const juce::var&)
    {
        host.post ([&host] { host.sessionServer().stopServer(); });
    });
    table.add ("SESSION_APPROVE_CLIENT", [&host] (const juce::var& m)
    {
        // Also carries the refusal: with "approved" false or missing, the server is told the
        // client was not approved.
        host.sessionServer().approveClient (text (m, "clientId"), flag (m, "approved"));
    });
    table.add ("SESSION_KICK_CLIENT", [&host] (const juce::var& m) { host.sessionServer().kickClient (text (m, "clientId")); });
    table.add ("SESSION_END_CLIENT", [&host] (const juce::var& m) { host.sessionServer().despedirCliente (text (m, "clientId")); });

    table.add ("SESSION_BROADCAST_SECTION", [&host] (const juce::var& m)
    {
        // The full text is built before the server is called, so the server receives a finished
        // string and not the message's live objects.
        host.sessionServer().broadcastSection (phoneMessage ("SECTION", m.getProperty ("payload", {})));
    });
    table.add ("SESSION_BROADCAST_TRANSPORT", [&host] (const juce::var& m)
    {
        host.sessionServer().broadcastTransport (phoneMessage ("TRANSPORT", m.getProperty ("payload", {})));
    });
    table.add ("SESSION_BROADCAST_RAW", [&host] (const juce::var& m)
    {
        // "raw" is sent as the page wrote it, with no type and data wrapper added here. Missing
        // "keep" or "soloPapel" arrive as empty text.
        host.sessionServer().broadcastAndKeep (text (m, "raw"), text (m, "keep"), text (m, "soloPapel"));
    });
    table.add ("SESSION_KEEP_RAW", [&host] (const juce::var& m)
    {
        // Takes the same "raw" and "keep" pair as the broadcast above, but goes to the call that
        // stores without broadcasting, so there is no "soloPapel" to pass.
        host.sessionServer().guardarSinDifundir (text (m, "raw"), text (m, "keep"));
    });
    table.add ("SESSION_COMMAND_RESULT", [&host] (const juce::var& m)
    {
        // "clientId" only selects the receiver; it is not part of the JSON, which
        // phoneCommandResult builds from the same message.
        host.sessionServer().sendToClient (text (m, "clientId"), phoneCommandResult (m));
    });
    table.add ("SESSION_NOTIFY_CLIENT", [&host] (const juce::var& m)
    {
        const auto clientId = text (m, "clientId");
        const auto type = text (m, "notifyType");
        // Without a receiver or a type there is nothing meaningful to send, so the request is
        // dropped without a reply.
        if (clientId.isEmpty() || type.isEmpty())
            return;
        auto* o = new juce::DynamicObject();
        o->setProperty ("type", type);
        host.sessionServer().sendToClient (clientId, corvantix::json::jsonText (juce::var (o), true));
    });

    table.add ("SESSION_SET_ACCEPTS_CONTROL", [&host] (const juce::var& m)
    {
        const bool accepts = flag (m, "accepts");
        host.setAnnouncedAcceptsControl (accepts);
        // The door needs both flags. With "accepts" false and "sinCodigo" true the server gets
        // false, so switching control off also shuts the door, whatever the page says about codes.
        host.sessionServer().setPuertaDelControl (accepts && flag (m, "sinCodigo"));
    });
    table.add ("SESSION_SET_LIVE_EVENT", [&host] (const juce::var& m)
    {
        const bool open = flag (m, "open");
        // The announcement and the readers' door take the same value, so what other devices are
        // told matches what the server admits. Change both together.
        host.setAnnouncedLiveEvent (text (m, "liveId"), flag (m, "liveIsSetlist"), open);
        host.sessionServer().setPuertaDeLectores (open);
    });
    table.add ("SESSION_SET_PROJECTION_DOOR", [&host] (const juce::var& m)
    {
        host.sessionServer().setPuertaDeLasPantallas (flag (m, "open"));
    });
    table.add ("SESSION_FIREWALL_ALLOW", [&host] (const juce::var&)
    {
        // This system has no settings pane for local-network access and the program adds no
        // rule itself: the answer says so, and the user opens the port if a firewall runs.
        juce::Logger::writeToLog ("[Firewall] SESSION_FIREWALL_ALLOW: este sistema no tiene ajustes de Red local -> NO abrieron");
        // Both results are fixed at false, but a reply is still sent so the page learns the
        // outcome.
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", "SESSION_FIREWALL_RESULT");
        o->setProperty ("ok", false);
        o->setProperty ("ajustesAbiertos", false);
        host.replyJson (juce::var (o));
    });
    table.add ("SESSION_DISCOVERY_START", [&host] (const juce::var&) { host.sessionDiscovery().startListening(); });
    table.add ("SESSION_DISCOVERY_STOP", [&host] (const juce::var&) { host.sessionDiscovery().stopListening(); });
    table.add ("GET_SESSION_HOSTS", [&host] (const juce::var& m)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("id", text (m, "id"));
        o->setProperty ("action", "SESSION_HOSTS");
        // The host list is a snapshot of what discovery holds now. The query does not start
        // listening itself; that takes SESSION_DISCOVERY_START.
        o->setProperty ("hosts", SessionDiscovery::hostsToVar (host.sessionDiscovery().snapshot()));
        host.replyJson (juce::var (o));
    });

    table.add ("SESSION_CLIENT_CONNECT", [&host] (const juce::var& m)
    {
        const int port = corvantix::json::portWithin (m, "port", 8765);
        // A missing role means "controller"; one that is present but empty is passed on empty.
        const auto role = m.hasProperty ("role") ? text (m, "role") : juce::String ("controller");
        host.sessionClient().connect (text (m, "connectionId"), text (m, "ip"), port, textPreferringBase64 (m, "name"), role, text (m, "token"));
    });
    table.add ("SESSION_CLIENT_SEND", [&host] (const juce::var& m)
    {
        // Empty text is not sent. That covers a message with neither "jsonB64" nor "json".
        if (const auto json = textPreferringBase64 (m, "json"); json.isNotEmpty())
            host.sessionClient().sendText (json);
    });
    table.add ("SESSION_CLIENT_DISCONNECT", [&host] (const juce::var&) { host.sessionClient().disconnect(); });

    table.add ("GET_SESSION_SERVER_STATE", [&host] (const juce::var& m)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("id", text (m, "id"));
        o->setProperty ("action", "SESSION_SERVER_STATE");
        o->setProperty ("servidor", host.sessionServer().retratoDelServidor());
        host.replyJson (juce::var (o));
    });
}
