/*
 * Serves the page's shell commands through ShellCommandsHost: window controls, menu titles, crash
 * reports, the login listener, external links and updates. All handlers run within the dispatch.
 * Queries about crash reports and the login listener build an event that repeats the request's id
 * and hand it back to the host to send.
 */
#include "bridge/commands/ShellCommands.h"

#include "bridge/commands/MessageKeys.h"

using corvantix::bridge::newEvent;
using corvantix::bridge::textOf;

namespace
{
/** Only a bare report name of the crash folder: no folder step, the report extension. */
bool isReportName (const juce::String& name)
{
    // "a.dmp" and "A.DMP" pass, since the extension test ignores case. "x/a.dmp" fails on the
    // separator and "a.txt" on its extension.
    return name.isNotEmpty() && ! name.containsAnyOf ("/\\") && name.endsWithIgnoreCase (".dmp") && name != ".." && name != ".";
}

// Builds the answer to GET_PENDING_CRASHES. With no reports the event still goes out with an empty
// array, so the page always gets a reply to its request id.
juce::var crashList (ShellCommandsHost& host, const juce::String& requestId)
{
    juce::Array<juce::var> crashes;
    for (const auto& file : host.pendingCrashDumps())
    {
        const auto url = "file://" + file.getFullPathName();
        auto* o = new juce::DynamicObject();
        o->setProperty ("name", file.getFileName());
        o->setProperty ("url", url);
        // Encodes the UTF-8 bytes of the same URL. The byte count is used, not the character
        // count, because a path with accents takes more bytes than characters and would be cut
        // short.
        o->setProperty ("urlB64", juce::Base64::toBase64 (url.toRawUTF8(), url.getNumBytesAsUTF8()));
        o->setProperty ("sizeBytes", file.getSize());
        crashes.add (juce::var (o));
    }
    auto* e = newEvent ("PENDING_CRASHES_RESULT");
    e->setProperty ("requestId", requestId);
    e->setProperty ("crashes", crashes);
    return juce::var (e);
}
} // namespace

void registerShellHandlers (ActionTable& table, ShellCommandsHost& host)
{
    table.add ("WINDOW_MINIMIZE", [&host] (const juce::var&) { host.minimizeWindow(); });
    table.add ("WINDOW_TOGGLE_MAXIMIZE", [&host] (const juce::var&) { host.toggleMaximizeWindow(); });
    table.add ("WINDOW_BEGIN_DRAG", [&host] (const juce::var&) { host.beginWindowDrag(); });

    table.add ("MAC_MENU_TEXTS", [&host] (const juce::var& m)
    {
        std::map<std::string, std::string> titles;
        // If "textos" is missing or not an object, the pointer is null and the menu is installed
        // with an empty map.
        if (auto* textos = m["textos"].getDynamicObject())
            for (const auto& p : textos->getProperties())
                titles[p.name.toString().toStdString()] = p.value.toString().toStdString();
        host.installMenu (titles);
    });

    table.add ("GET_PENDING_CRASHES", [&host] (const juce::var& m) { host.sendJsonOnly (crashList (host, textOf (m, "requestId"))); });
    table.add ("GET_PREV_SESSION_END", [&host] (const juce::var& m) { host.answerPreviousSession (textOf (m, "requestId")); });
    table.add ("DISCARD_CRASH_DUMP", [&host] (const juce::var& m)
    {
        const auto name = textOf (m, "name");
        // getChildFile resolves "../" steps and takes an absolute path as it stands, so the name
        // has to be checked before it is joined to the folder. Otherwise the delete could reach a
        // file elsewhere.
        if (isReportName (name))
            host.crashFolder().getChildFile (name).deleteFile();
    });

    table.add ("START_OAUTH_LISTENER", [&host] (const juce::var& m)
    {
        // A page that makes its own state checks it in the address it is handed; only a page
        // that asks for the state from here gets it checked here.
        const bool nativeState = m.hasProperty ("nativeState") && (bool) m["nativeState"];
        // The listener has to be started first: the redirect address and the state are read from
        // the host only after this succeeds. On failure the event carries "error" in place of
        // "redirectUri", so the page can tell the two apart and is not left waiting.
        const bool started = host.startLoginListener (nativeState);
        auto* e = newEvent ("OAUTH_LISTENER_STARTED");
        e->setProperty ("id", textOf (m, "id"));
        if (started)
        {
            e->setProperty ("redirectUri", host.loginRedirectUri());
            // The state the provider must send back; the page puts it in its login address.
            if (nativeState)
                e->setProperty ("state", host.loginState());
        }
        else
        {
            e->setProperty ("error", juce::String::fromUTF8 ("No se pudo abrir un puerto local para el login."));
        }
        host.sendShared (juce::var (e));
        host.log (started ? "[OAuth] listener started -> " + host.loginRedirectUri() : juce::String ("[OAuth] FAILED to bind loopback listener"));
    });

    table.add ("OPEN_EXTERNAL_URL", [&host] (const juce::var& m)
    {
        const auto url = textOf (m, "url");
        // The host is asked only when there is an address, and its false return is treated as a
        // refusal, which is logged and ends the handler.
        if (url.isNotEmpty() && ! host.openExternalUrl (url))
        {
            host.log ("[OAuth] OPEN_EXTERNAL_URL rechazada (solo http, https o mailto)");
            return;
        }
        host.log ("[OAuth] OPEN_EXTERNAL_URL (browser launched)");
    });

    table.add ("CHECK_FOR_UPDATES", [&host] (const juce::var&) { host.checkForUpdates(); });
    table.add ("APPLY_UPDATE", [&host] (const juce::var&) { host.applyUpdate(); });
}
