#include "app/webview/PageBridgeScript.h"

#include "bridge/NativeBridge.h"
#include "bridge/PageJson.h"
#include "bridge/PostedCoreCall.h"
#include "bridge/PostedLibrarySave.h"
#include "bridge/PostedLocalFilesCheck.h"
#include "bridge/typed/PostedTypedCommand.h"
#include "platform/json/JsonWriter.h"

#include <string>

namespace corvantix::web
{
namespace
{
    const juce::String emitHead ("window.__JUCE__.backend.emitByBackend(");
} // namespace

juce::String scriptForNativeEvent (const juce::String& eventId, const juce::var& payload)
{
    return corvantix::puente::scriptDelEvento (eventId, payload);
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

    if (! id.isString())
        return std::nullopt;

    // The escapes are a backslash before a backslash or a quote, all ASCII, so the body's
    // UTF-8 bytes are unescaped as bytes, in one pass.
    const auto body = rest.substring (sep + 4, rest.length() - 3);
    const std::string_view escaped (body.toRawUTF8(), body.getNumBytesAsUTF8());
    std::string json;
    json.reserve (escaped.size());

    for (size_t i = 0; i < escaped.size(); ++i)
    {
        if (escaped[i] == '\\' && i + 1 < escaped.size())
            ++i;
        json.push_back (escaped[i]);
    }

    // As the page reads it: a NUL character stays in its text.
    auto limits = corvantix::bridge::pageMessageLimits();
    limits.nul = corvantix::json::NulInText::keep;
    auto decoded = corvantix::bridge::decodePageJson (std::string_view (json), limits);
    return PageEvent { id.toString(), decoded.ok() ? decoded.value : juce::var() };
}

juce::String pageBridgeUserScript (const juce::var& initialisationData)
{
    // The JSON is embedded as a literal; "</" is split so the text is safe inside markup too.
    const auto data = corvantix::json::jsonText (initialisationData.isObject() ? initialisationData : juce::var (new juce::DynamicObject()))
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

namespace
{
    /** The action a message names, read from its text without its JSON: for the answer to one
        that could not be read. */
    juce::String actionNamedIn (std::string_view text)
    {
        static constexpr std::string_view key = "\"action\"";
        const auto at = text.find (key);
        if (at == std::string_view::npos)
            return {};
        auto i = at + key.size();
        while (i < text.size() && (text[i] == ' ' || text[i] == ':' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
            ++i;
        if (i >= text.size() || text[i] != '"')
            return {};
        const auto start = ++i;
        while (i < text.size() && i - start < 64 && ((text[i] >= 'A' && text[i] <= 'Z') || (text[i] >= '0' && text[i] <= '9') || text[i] == '_'))
            ++i;
        return i < text.size() && text[i] == '"' ? juce::String (text.data() + start, i - start) : juce::String();
    }
} // namespace

juce::var answerForUnreadMessage (const juce::String& action, const juce::String& reason)
{
    return corvantix::bridge::answerForUnreadMessage (action, reason);
}

std::optional<PageEvent> decodePageMessage (std::string_view utf8, RefusedPageMessage* refused, const std::shared_ptr<const void>& owner)
{
    // A typed command is read by its own short road: its base64 is decoded once, straight
    // into the bytes its verifier reads.
    if (auto typed = corvantix::typed::readPostedTypedCommand (utf8))
    {
        static const juce::String toNative ("toNative");
        return PageEvent { toNative, std::move (*typed) };
    }

    // So is a call of the core: its argument is read in the same pass as the message.
    if (auto call = corvantix::bridge::readPostedCoreCall (utf8))
    {
        static const juce::String toNative ("toNative");
        return PageEvent { toNative, std::move (*call) };
    }

    // And the library's index, the largest text the page sends: unquoted once, not parsed.
    if (auto save = corvantix::bridge::readPostedLibrarySave (utf8, owner))
    {
        static const juce::String toNative ("toNative");
        return PageEvent { toNative, std::move (*save) };
    }

    // And the check of every stem of the library: its list is read on the file job that checks.
    if (auto check = corvantix::bridge::readPostedLocalFilesCheck (utf8, owner))
    {
        static const juce::String toNative ("toNative");
        return PageEvent { toNative, std::move (*check) };
    }

    const auto decoded = corvantix::bridge::decodePageMessageJson (utf8);

    auto refuse = [&] (const juce::String& why) -> std::optional<PageEvent>
    {
        juce::Logger::writeToLog ("[WEBVIEW] mensaje de la pagina rechazado: " + why);
        if (refused != nullptr)
            *refused = { actionNamedIn (utf8), why };
        return std::nullopt;
    };

    if (! decoded.ok())
        return refuse (decoded.error);

    const auto& message = decoded.value;

    if (! message.isObject())
        return refuse ("not an object");

    const auto id = message.getProperty ("eventId", {});

    if (! id.isString() || id.toString().isEmpty())
        return refuse ("no eventId");

    return PageEvent { id.toString(), message.getProperty ("payload", {}) };
}
} // namespace corvantix::web
