#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <string_view>

/** What the bridge transport needs of a web view: a way to run a script in its page.
    The main and projection web views both provide it. */
struct FrontendView
{
    virtual ~FrontendView() = default;
    virtual void evaluarScript (const juce::String& script) = 0;
    /** An event's script, named by its action: a view may hold an event of a kind that only
        the newest counts for (a position) while the page is still busy with the last one. */
    virtual void enviarEvento (const juce::String& label, const juce::String& script)
    {
        juce::ignoreUnused (label);
        evaluarScript (script);
    }
};

namespace corvantix::puente
{
/** Puts a backslash before every backslash and single quote; nothing else changes. */
std::string escaparParaComillasSimples (std::string_view text);

/** window.__JUCE__.backend.emitByBackend("id", '<json>'): the payload written by the one JSON
    writer (every control character as \u00XX, the text ASCII), quoted for the single-quoted
    argument in the same pass. */
juce::String scriptDelEvento (const juce::String& eventId, const juce::var& payload);
} // namespace corvantix::puente

/** Sends one native event to the page as window.__JUCE__.backend.emitByBackend(id, 'json').
    Message thread. */
void emitirAlFrontend (FrontendView& browser, const juce::Identifier& eventId, const juce::var& payload);

/** Sends an event whose script is already written (PageEventScript); `label` names it in the
    measured tasks as emitirAlFrontend names an event by its action. Message thread. */
void emitirScriptAlFrontend (FrontendView& browser, const juce::String& label, const juce::String& script);

/** Receives every "toNative" message: logs it, answers the connection test itself and
    hands everything else to the dispatcher. */
struct NativeBridge
{
    FrontendView* browser = nullptr;
    std::function<void (const juce::var&)> handler;

    void processCommand (const juce::var& message);
};
