#include "bridge/NativeBridge.h"

#include "bridge/ScriptBytes.h"
#include "platform/json/JsonWriter.h"
#include "platform/json/TextBytes.h"
#include "platform/sonda/TareaMedida.h"

namespace corvantix::puente
{
std::string escaparParaComillasSimples (std::string_view text)
{
    std::string out;
    out.reserve (text.size() + text.size() / 16 + 16);
    for (const char c : text)
    {
        if (c == '\\' || c == '\'')
            out.push_back ('\\');
        out.push_back (c);
    }
    return out;
}

namespace
{
    /** The bytes of the texts a value holds: room the script needs at least, made once, so a
        long text is not copied again at each growth. */
    size_t textBytesIn (const juce::var& v)
    {
        if (v.isString())
            return v.toString().getNumBytesAsUTF8();
        if (const auto* bytes = corvantix::json::TextBytes::in (v))
            return bytes->text.size();
        size_t n = 0;
        if (const auto* array = v.getArray())
            for (const auto& item : *array)
                n += textBytesIn (item);
        else if (auto* object = v.getDynamicObject())
            for (const auto& p : object->getProperties())
                n += (size_t) p.name.toString().getNumBytesAsUTF8() + textBytesIn (p.value);
        return n;
    }
} // namespace

juce::String scriptDelEvento (const juce::String& eventId, const juce::var& payload)
{
    // The JSON is written and quoted for the single-quoted argument in the same pass, straight
    // into the string handed to the view: one copy of the event's texts, none of the whole.
    static constexpr std::string_view head = "window.__JUCE__.backend.emitByBackend(";
    ScriptBytes script;
    // A text escaped every few bytes, as an index of JSON is, grows by half again and more in
    // the script; room that is never written costs no memory.
    const auto texts = textBytesIn (payload);
    if (texts > (1u << 16))
        script.reserve (texts * 2 + 256);
    script.append (head);
    corvantix::json::JsonWriter<ScriptBytes> (script).string (std::string_view (eventId.toRawUTF8(), eventId.getNumBytesAsUTF8()));
    script.append (std::string_view (", '"));
    corvantix::json::JsonWriter<ScriptBytes> (script, true).value (payload);
    script.append (std::string_view ("');"));
    return script.take();
}
} // namespace corvantix::puente

void emitirAlFrontend (FrontendView& browser, const juce::Identifier& eventId, const juce::var& payload)
{
    // A hidden view still runs its page, so the event is delivered all the same:
    // replies the page waits for must arrive exactly once, shown or not.
    const auto label = payload.hasProperty ("action") ? payload.getProperty ("action", {}).toString() : eventId.toString();
    corvantix::sonda::TareaMedida task ("env\xc3\xado", label);

    browser.enviarEvento (label, corvantix::puente::scriptDelEvento (eventId.toString(), payload));
}

void emitirScriptAlFrontend (FrontendView& browser, const juce::String& label, const juce::String& script)
{
    corvantix::sonda::TareaMedida task ("env\xc3\xado", label);
    browser.enviarEvento (label, script);
}

void NativeBridge::processCommand (const juce::var& message)
{
    if (! message.isObject())
        return;

    const auto action = message.getProperty ("action", {}).toString();
    juce::Logger::writeToLog ("Received Frontend Action: " + action);

    if (action == "TEST_CONNECTION")
    {
        auto* reply = new juce::DynamicObject();
        reply->setProperty ("status", "CONNECTED");
        reply->setProperty ("serverTime", (double) juce::Time::currentTimeMillis());
        if (browser != nullptr)
            emitirAlFrontend (*browser, "fromNative", juce::var (reply));
        return;
    }

    if (handler)
        handler (message);
}
