#include "app/webview/AppOnlyBrowser.h"

namespace
{
/** Reads back emitByBackend("id", '<json with \' and \\ escaped>'); as the page's bridge would. */
bool decodeEmitScript (const juce::String& script, juce::String& eventId, juce::var& payload)
{
    const juce::String head ("window.__JUCE__.backend.emitByBackend(\"");
    if (! script.startsWith (head) || ! script.endsWith ("');"))
        return false;
    const auto rest = script.substring (head.length());
    const auto quote = rest.indexOf ("\", '");
    if (quote < 0)
        return false;
    eventId = rest.substring (0, quote);
    const auto body = rest.substring (quote + 4, rest.length() - 3);
    juce::String json;
    json.preallocateBytes (body.getNumBytesAsUTF8());
    for (auto p = body.getCharPointer(); ! p.isEmpty();)
    {
        auto c = p.getAndAdvance();
        if (c == '\\' && ! p.isEmpty())
            c = p.getAndAdvance();
        json += juce::String::charToString (c);
    }
    payload = juce::JSON::parse (json);
    return true;
}
} // namespace

AppOnlyBrowser::AppOnlyBrowser (Options o) : options (std::move (o)) {}

void AppOnlyBrowser::goToURL (const juce::String& url) { lastUrl = url; }

void AppOnlyBrowser::evaluateJavascript (const juce::String& script)
{
    scripts.add (script);
    juce::String eventId;
    juce::var payload;
    if (decodeEmitScript (script, eventId, payload))
        emitted.push_back ({ eventId, payload });
}

void AppOnlyBrowser::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& payload)
{
    if (isVisible())
        emitted.push_back ({ eventId.toString(), payload });
}

void AppOnlyBrowser::injectPageEvent (const juce::String& eventId, const juce::var& payload)
{
    if (const auto it = options.listeners.find (eventId); it != options.listeners.end() && it->second)
        it->second (payload);
}

std::optional<AppOnlyBrowser::Resource> AppOnlyBrowser::fetchResource (const juce::String& path) const
{
    if (! options.resourceProvider)
        return std::nullopt;
    return options.resourceProvider (path);
}
