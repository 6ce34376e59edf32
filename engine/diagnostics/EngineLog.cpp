/*
 * Writes debug lines to the framework log, to a "DEBUG_LOG" event while someone is listening, and
 * to the audio event log when it is open and the line passes its filter. Code on the audio thread
 * pushes records into one of two queues, and drenarLogsDeAudio turns them into text later on the
 * message thread. Both routes end in sendDebugMessage, except for records marked logOnly, which
 * reach the framework log alone.
 */
#include "engine/diagnostics/EngineLog.h"
#include "engine/diagnostics/AudioEventLog.h"
#include "engine/diagnostics/Base64Text.h"
#include "engine/output/AudioEventLogRules.h"

#include <string_view>

namespace
{
/** The router's audio-thread records as log lines. */
juce::String lineaDelRouter (const corvantix::audio::DiagDelRouter& d)
{
    using Tipo = corvantix::audio::DiagDelRouter::Tipo;
    // What a, b and v1 to v3 mean depends on tipo: v1 is a peak with four decimals in postPause
    // but the session rate in countInComplete. A new kind needs its own case, or it prints only
    // its texto.
    switch (d.tipo)
    {
        case Tipo::handoff:
            return "[COUNT-IN] handoff @ muestra " + juce::String (d.a) + " | bloque=" + juce::String (d.b);
        case Tipo::postPause:
            return "[POST-PAUSE-DIAG] bloques=" + juce::String (d.a) + " pico=" + juce::String (d.v1, 4) + " master=" + juce::String (d.v2, 3);
        case Tipo::countInComplete:
            return "[COUNT-IN] COMPLETE offset=" + juce::String (d.a) + " sesSR=" + juce::String (d.v1, 0) + " devSR=" + juce::String (d.v2, 0)
                   + " pos=" + juce::String (d.v3, 3) + "s";
        case Tipo::literal:
        default:
            return juce::String (d.texto);
    }
}
} // namespace

bool EngineLog::isAudioThread() const noexcept
{
    // Relaxed order is enough because only the id itself is compared. A default thread id equals
    // no running thread, so until one is stored nobody counts as the audio thread.
    return needs.audioThread.load (std::memory_order_relaxed) == std::this_thread::get_id();
}

void EngineLog::sendDebugMessage (const juce::String& text)
{
    if (needs.listening())
    {
        // The juce::var made below takes a counted reference to this object and frees it with the
        // last one, so there is no delete here.
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", "DEBUG_LOG");
        o->setProperty ("message", text);
        o->setProperty ("messageB64", base64OfUtf8 (text));
        needs.emit (juce::var (o));
    }
    juce::Logger::writeToLog (text);
    if (auto* audioLog = needs.audioLog(); audioLog->isAudioLogOpen())
    {
        const auto utf8 = text.toUTF8();
        // sizeInBytes counts the closing zero, hence the minus one: "abc" reports 4 and the view
        // covers 3. The view points into text's own storage, so it must not outlive this call.
        if (corvantix::audio::vaAlRegistroDeAudio (std::string_view (utf8.getAddress(), utf8.sizeInBytes() - 1)))
            audioLog->anotarEnElRegistroDeAudio (text);
    }
}

void EngineLog::logDesdeHiloDeAudio (const char* literal) noexcept
{
    corvantix::diag::EventoDeDiag e;
    // The line is built only at the drain, so the characters must still exist then; a string
    // literal does.
    e.label[0] = literal;
    e.formatter = textosDeDiag::literal;
    diagQueue.push (e);
}

void EngineLog::diagSegunElHilo (const corvantix::diag::EventoDeDiag& e)
{
    // Building the line makes a juce::String, which may allocate, so the audio thread leaves that
    // to the drain. Other threads write at once, and their lines can come out ahead of audio
    // records still waiting.
    if (isAudioThread())
    {
        diagQueue.push (e);
        return;
    }
    const auto line = e.line();
    if (line.isEmpty())
        return;
    if (e.logOnly)
        juce::Logger::writeToLog (line);
    else
        sendDebugMessage (line);
}

void EngineLog::drenarLogsDeAudio()
{
    diagQueue.drenar ([this] (const corvantix::diag::EventoDeDiag& e)
    {
        const auto line = e.line();
        if (e.logOnly)
            juce::Logger::writeToLog (line);
        else
            sendDebugMessage (line);
    });
    // The router's records are written after those of diagQueue, so the order in the log is not
    // the order of events across the two queues.
    routerDiagQueue.drenar ([this] (const corvantix::audio::DiagDelRouter& d) { sendDebugMessage (lineaDelRouter (d)); });
    const auto dropped = diagQueue.tomarDescartados() + routerDiagQueue.tomarDescartados();
    if (dropped > 0)
        sendDebugMessage ("[LOG-AUDIO] " + juce::String ((int) dropped)
                          + juce::String::fromUTF8 (" mensaje(s) del hilo de audio DESCARTADOS (cola llena) \xe2\x80\x94 hubo una rafaga de logs; el audio no se toco, pero falta ese diagnostico"));
}

