#include "app/webview/PageBridgeScript.h"

namespace corvantix::web
{
namespace
{
    const juce::String emitHead ("window.__JUCE__.backend.emitByBackend(");

    juce::String jsonOf (const juce::var& v) { return juce::JSON::toString (v, true, 15); }
} // namespace

juce::String scriptForNativeEvent (const juce::String& eventId, const juce::var& payload)
{
    auto body = jsonOf (payload).replace ("\\", "\\\\").replace ("'", "\\'");
    return emitHead + jsonOf (eventId) + ", '" + body + "');";
}

std::optional<PageEvent> decodeNativeEventScript (const juce::String& script)
{
    if (! script.startsWith (emitHead + "\"") || ! script.endsWith ("');"))
        return std::nullopt;

    const auto rest = script.substring (emitHead.length());
    const auto sep = rest.indexOf ("\", '");

    if (sep < 0)
        return std::nullopt;

    const auto id = juce::JSON::fromString (rest.substring (0, sep + 1));
    const auto body = rest.substring (sep + 4, rest.length() - 3);
    juce::String json;
    json.preallocateBytes (body.getNumBytesAsUTF8());

    for (auto p = body.getCharPointer(); ! p.isEmpty();)
    {
        auto c = p.getAndAdvance();

        if (c == '\\' && ! p.isEmpty())
            c = p.getAndAdvance();

        json += juce::String::charToString (c);
    }

    if (! id.isString())
        return std::nullopt;

    return PageEvent { id.toString(), juce::JSON::fromString (json) };
}

juce::String pageBridgeUserScript (const juce::var& initialisationData)
{
    // The JSON is embedded as a literal; "</" is split so the text is safe inside markup too.
    const auto data = jsonOf (initialisationData.isObject() ? initialisationData : juce::var (new juce::DynamicObject()))
                          .replace ("</", "<\\/");

    return "(function () {\n"
           "  if (window.__JUCE__ && window.__JUCE__.backend) return;\n"
           "  var listeners = new Map(); var nextToken = 1;\n"
           "  function post(message) {\n"
           "    var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.__JUCE__;\n"
           "    if (h) h.postMessage(JSON.stringify(message));\n"
           "  }\n"
           "  window.__JUCE__ = {\n"
           "    initialisationData: " + data + ",\n"
           "    backend: {\n"
           "      addEventListener: function (id, fn) { var t = nextToken++; listeners.set(t, [id, fn]); return t; },\n"
           "      removeEventListener: function (token) { listeners.delete(token); },\n"
           "      emitEvent: function (id, payload) { post({ eventId: id, payload: payload }); },\n"
           "      emitByBackend: function (id, json) {\n"
           "        var payload = JSON.parse(json);\n"
           "        listeners.forEach(function (l) { if (l[0] === id) { try { l[1](payload); } catch (e) { console.error(e); } } });\n"
           "      }\n"
           "    }\n"
           "  };\n"
           "})();\n";
}

std::optional<PageEvent> decodePageMessage (const juce::String& json)
{
    juce::var message;

    if (juce::JSON::parse (json, message).failed() || ! message.isObject())
        return std::nullopt;

    const auto id = message.getProperty ("eventId", {});

    if (! id.isString() || id.toString().isEmpty())
        return std::nullopt;

    return PageEvent { id.toString(), message.getProperty ("payload", {}) };
}
} // namespace corvantix::web
