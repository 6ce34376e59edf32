#include "bridge/NativeBridge.h"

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
} // namespace corvantix::puente

void emitirAlFrontend (FrontendView& browser, const juce::Identifier& eventId, const juce::var& payload)
{
    // A hidden view still runs its page, so the event is delivered all the same:
    // replies the page waits for must arrive exactly once, shown or not.
    const auto label = payload.hasProperty ("action") ? payload.getProperty ("action", {}).toString() : eventId.toString();
    corvantix::sonda::TareaMedida task ("env\xc3\xado", label);

    const auto json = juce::JSON::toString (payload, true, 15);
    const auto escaped = juce::String::fromUTF8 (corvantix::puente::escaparParaComillasSimples (json.toStdString()).c_str());
    const auto script = "window.__JUCE__.backend.emitByBackend(" + eventId.toString().quoted() + ", "
                        + escaped.quoted ('\'') + ");";
    browser.evaluarScript (script);
}

void emitirScriptAlFrontend (FrontendView& browser, const juce::String& label, const juce::String& script)
{
    corvantix::sonda::TareaMedida task ("env\xc3\xado", label);
    browser.evaluarScript (script);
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
