// The audio event log: "audio-events.log" and its previous file, written on the message thread.
#include "engine/diagnostics/AudioEventLog.h"

#include "platform/sonda/TareaMedida.h"
#include "platform/json/Utf8Text.h"

namespace
{
bool onMessageThread()
{
    // Asks without creating a message manager: when none exists the answer is false and the
    // callers write nothing.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}
}

AudioEventLog::AudioEventLog (Needs n) : needs (std::move (n))
{
    // Other threads make weak references to the log: the shared master exists first.
    const juce::WeakReference<AudioEventLog> prime (this);
    juce::ignoreUnused (prime);
}

void AudioEventLog::abrirElRegistroDeAudio (const juce::File& file, const juce::String& firstLine)
{
    if (! onMessageThread())
        return;
    registroDeAudio.actual = file;
    // "audio-events.log" gets "audio-events.1.log" beside it as its previous file.
    registroDeAudio.anterior = file.getSiblingFile (file.getFileNameWithoutExtension() + ".1" + file.getFileExtension());
    // Set after both paths and before the first line: a thread that sees the log open also sees
    // the paths, and the writer drops lines while it is closed.
    registroAbierto.store (true, std::memory_order_release);
    escribirLineaDelRegistroDeAudio (juce::Time::getCurrentTime(), firstLine);
}

void AudioEventLog::escribirLineaDelRegistroDeAudio (const juce::Time& when, const juce::String& text)
{
    if (! isAudioLogOpen() || ! onMessageThread())
        return;
    corvantix::sonda::TareaMedida task ("registro de audio", "audio-events.log");
    const auto line = when.toISO8601 (true) + " " + text;
    const auto utf8 = line.toUTF8();
    // sizeInBytes counts the closing zero, which must not reach the file.
    const auto result = corvantix::audio::agregarAlRegistro (registroDeAudio, std::string_view (utf8.getAddress(), utf8.sizeInBytes() - 1),
                                                            limiteDelRegistro);
    // A failed rotation is reported once per log object, not again for each later line.
    if (result.rotacionFallida && ! falloDeRotacionAvisado)
    {
        juce::Logger::writeToLog (juce::String ("[REGISTRO-DE-AUDIO] no se pudo rotar audio-events.log: ")
                                  + (result.escrita ? "se empezo de cero" : "la linea no se escribio"));
        falloDeRotacionAvisado = true;
    }
}

void AudioEventLog::anotarEnElRegistroDeAudio (const juce::String& text)
{
    if (! isAudioLogOpen())
        return;
    // The time is taken here, not when the posted call runs, so lines can land out of order: one
    // noted on a worker at .100 may follow one the message thread wrote at .120.
    const auto now = juce::Time::getCurrentTime();
    if (onMessageThread())
    {
        escribirLineaDelRegistroDeAudio (now, text);
        return;
    }
    juce::WeakReference<AudioEventLog> weak (this);
    auto vivo = needs.engineAlive;
    // The shared flag outlives the log, so the posted call can read it at any time; the weak
    // reference then covers a log that has already been deleted.
    juce::MessageManager::callAsync ([weak, vivo, now, text]
    {
        if (vivo->load())
            if (auto* self = weak.get())
                self->escribirLineaDelRegistroDeAudio (now, text);
    });
}

// Reading uses up the interval: the call count, xruns and peak start over even if the log is
// closed and the line is dropped.
void AudioEventLog::escribirElLatidoDelRegistro()
{
    corvantix::sonda::TareaMedida task ("latido", "registro de audio");
    corvantix::audio::EstadoDelLatido e;
    auto* device = needs.devices.getCurrentAudioDevice();
    if (device != nullptr)
    {
        e.hayDispositivo = true;
        e.nombre = device->getName().toStdString();
        e.tipo = device->getTypeName().toStdString();
        e.abierta = device->isOpen();
        e.arrancada = device->isPlaying();
        e.frecuencia = device->getCurrentSampleRate();
        e.bufer = device->getCurrentBufferSizeSamples();
    }
    const auto calls = needs.outputCallback.llamadas.load();
    // Calls since the previous heartbeat: 5000 now against 4400 before gives 600, and 0 means the
    // callback did not run.
    e.vueltas = calls - ultimasVueltas;
    ultimasVueltas = calls;
    if (device != nullptr)
    {
        const int x = device->getXRunCount();
        // A negative count means the device can't tell, and xruns keeps its default. From 10 to 13
        // gives 3; from 10 to 2 the device's counter started over, so 2 is taken whole.
        if (x >= 0)
            e.xruns = (ultimasXruns >= 0 && (unsigned) ultimasXruns <= (unsigned) x) ? x - ultimasXruns : x;
        ultimasXruns = x;
    }
    else
    {
        // Forgets the count, so the next device is not measured against the one that went away.
        ultimasXruns = -1;
    }
    e.cadena = needs.outputCallback.arrancada.load();
    e.perdida = needs.outputLost();
    e.sonando = needs.transport.isPlaying();
    // Frames over the song's rate give seconds: 441000 at 44100 is 10. The floor of 1.0 avoids
    // dividing by zero when no rate is set.
    e.posicion = (double) needs.transport.getNextReadPosition() / juce::jmax (1.0, needs.songSampleRate.load());
    e.hayMusica = needs.musicFader != nullptr;
    // Read and reset in one step, so a peak stored in between is not lost.
    e.pico = needs.router.heartbeatPeak.exchange (0.0f);
    escribirLineaDelRegistroDeAudio (juce::Time::getCurrentTime(), corvantix::audio::lineaDelLatido (e));
}

void AudioEventLog::empezarElLatido()
{
    // Takes the present counts as the baseline, so the first heartbeat leaves out whatever came
    // before the start.
    ultimasVueltas = needs.outputCallback.llamadas.load();
    auto* device = needs.devices.getCurrentAudioDevice();
    ultimasXruns = device != nullptr ? device->getXRunCount() : -1;
    needs.router.heartbeatPeak.store (0.0f);
}

juce::MemoryBlock AudioEventLog::bytesDelRegistroDeAudio() const
{
    juce::MemoryBlock all;
    if (! onMessageThread() || ! isAudioLogOpen())
        return all;
    // Previous file first, so the bytes run from oldest to newest. A file that is missing or
    // unreadable is skipped.
    for (const auto& f : { registroDeAudio.anterior, registroDeAudio.actual })
    {
        juce::MemoryBlock part;
        if (f.existsAsFile() && f.loadFileAsData (part))
            all.append (part.getData(), part.getSize());
    }
    return all;
}

void AudioEventLog::anotarLaEnergiaDelEquipo (bool goingToSleep)
{
    if (! onMessageThread())
        return;
    const auto now = juce::Time::currentTimeMillis();
    const auto notice = goingToSleep ? energiaDelEquipo.alSuspenderse (now) : energiaDelEquipo.alVolver (now);
    // An empty notice means there is nothing to tell, and no heartbeat is written either.
    if (notice.empty())
        return;
    needs.log (corvantix::json::textFromUtf8Checked (notice));
    if (isAudioLogOpen())
        escribirElLatidoDelRegistro();
}

void AudioEventLog::appendMemoryBreadcrumb (const juce::String& text)
{
    if (memoryEventsLog == juce::File() || ! onMessageThread())
        return;
    constexpr juce::int64 limit = 256 * 1024;
    juce::FileOutputStream out (memoryEventsLog);   // opens at the end of the file
    if (! out.openedOk())
        return;
    // A breadcrumb file only says what happened lately: past its limit it starts over.
    if (out.getPosition() > limit && (! out.setPosition (0) || out.truncate().failed()))
        return;
    out.writeText (juce::Time::getCurrentTime().toISO8601 (true) + " " + text + "\n", false, false, nullptr);
}
