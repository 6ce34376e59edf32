/*
 * Turns pad requests into playing audio chains for two slots. updatePad compares a request with
 * the last one, then adjusts, silences or retires the pad or asks the cache for another;
 * onPadLoaded takes the answer, builds the chain and hands over from the old pad. currentPadFile
 * names the file wanted and stream->id the one attached, so they differ while a load is under way.
 * An acquired pad carries one cache use, which has to be given back when the pad is refused or
 * retired.
 */
#include "engine/pads/PadSlots.h"

#include "media/AppAudioFormats.h"
#include "engine/pads/FuenteDeBytesDePad.h"
#include "platform/json/Utf8Text.h"

#include <cmath>

namespace corvantix::pads
{
PadSlots::PadSlots (Entorno e) : entorno (std::move (e))
{
    corvantix::registerAppAudioFormats (formatManager);
    // Leading digits of the switch; anything else reads as 0 and switches pad playback off.
    padColchonEnabled = corvantix::json::environmentText ("CORVANTIX_PAD_COLCHON", "1").getIntValue() != 0;
    slot1.numero = 1;
    slot2.numero = 2;
    padReadAheadThread.startThread();
    padReadAheadThread.addTimeSliceClient (&padReadAheadPriority);
    // Both functions run on the cache's threads and hold a bare pointer to this object, so the
    // destructor ends the cache while the members they use still exist.
    cache = std::make_unique<PadCache> ([this] (const juce::String& f) { return createReaderForUrl (f); },
                                        [this] (const juce::String& f, const juce::String& r) { sendPadLoadError (f, r); });
}

PadSlots::~PadSlots()
{
    *vivo = false;
    // The order matters: pads leave the mixer before they are destroyed, then the disposer and the
    // cache join their threads, and the read-ahead thread stops last because pad streams are
    // registered with it.
    for (auto* s : { &slot1, &slot2 })
    {
        padMixer.removeInputSource (s->gain.get());
        padMixer.removeInputSource (s->previousGain.get());
        s->gain.reset();
        s->previousGain.reset();
        s->stream.reset();
        s->previousStream.reset();
    }
    for (auto& r : padsEnRetiro)
        padMixer.removeInputSource (r.gain.get());
    padsEnRetiro.clear();
    disposer.joinAll();
    cache.reset();
    padReadAheadThread.signalThreadShouldExit();
    padReadAheadThread.notify();
    padReadAheadThread.waitForThreadToExit (-1);
}

void PadSlots::later (int ms, std::function<void()> task)
{
    juce::Timer::callAfterDelay (juce::jmax (0, ms), [alive = std::weak_ptr<bool> (vivo), task = std::move (task)]
    {
        // The task usually holds a bare pointer to this object. The flag is owned by the object,
        // so a timer that fires after its end finds it false or gone and does nothing.
        if (auto a = alive.lock(); a != nullptr && *a)
            task();
    });
}

//==============================================================================
void PadSlots::setContinuePads (bool pad1, bool pad2)
{
    slot1.continuePad = pad1;
    slot2.continuePad = pad2;
}

void PadSlots::updatePad (int slot, bool enabled, const juce::String& file, float volumeDb, float fadeSeconds, const AjustesDePad& ajustes)
{
    auto& s = slotOf (slot);
    // Values at or below these limits mean no change, so a request can alter one setting and leave
    // the others as they were.
    if (ajustes.masterVolume > -999.0f) padSettings.masterVolume = ajustes.masterVolume;
    if (ajustes.highpassHz > 0.0f) padSettings.highpassHz = ajustes.highpassHz;
    if (ajustes.lowpassHz > 0.0f) padSettings.lowpassHz = ajustes.lowpassHz;

    // A change under 0.1 dB counts as the same request: -12 and -12.05 match, -12 and -12.5 do
    // not.
    const bool repeated = enabled == s.lastPadRequest.enabled && file == s.lastPadRequest.file
                          && std::abs (volumeDb - s.lastPadRequest.volume) < 0.1f;
    // A repeat is still acted on when its file is not the slot's current one, as after a song
    // reset, unless that file is known to fail.
    if (repeated && ! (file.isNotEmpty() && file != s.currentPadFile && failedPadFiles.count (file) == 0))
    {
        // Only the settings: the fade time of a repeated request is not used.
        if (s.stream != nullptr && s.gain != nullptr && s.stream->id == s.currentPadFile)
            aplicarAjustesAlPad (*s.stream);
        s.continuePad = false;
        return;
    }

    s.lastPadRequest = { enabled, file, volumeDb, fadeSeconds };
    const float g = gananciaDePad (volumeDb);
    const float fade = juce::jmax (0.05f, fadeSeconds);

    if (file.isEmpty())
    {
        // No file means no pad: the slot is emptied, even when the request is enabled.
        s.padActive = enabled;
        retirarPadDelSlot (s, fade);
        s.continuePad = false;
        return;
    }
    if (! enabled)
    {
        // The pad stays attached and keeps its place in the loop, silent.
        s.padActive = false;
        if (s.gain != nullptr)
            s.gain->setGain (0.0f, fade);
        s.continuePad = false;
        return;
    }
    s.padActive = true;
    s.padTargetGain = g;
    // The old pad is retired too, so it does not play on under a request for another file.
    if (file != s.currentPadFile && failedPadFiles.count (file) > 0)
    {
        juce::Logger::writeToLog (etiqueta (s, "AudioEngine: Pad load skipped (known-bad) ", "AudioEngine: Pad2 load skipped (known-bad) ") + file);
        retirarPadDelSlot (s, fade);
        s.continuePad = false;
        return;
    }
    if (file != s.currentPadFile)
    {
        juce::Logger::writeToLog (etiqueta (s, "AudioEngine: Loading Pad ", "AudioEngine: Loading Pad2 ") + file);
        // Set before the answer comes, so that onPadLoaded can tell a late answer from the wanted
        // one. The old pad keeps playing until then.
        s.currentPadFile = file;
        // The flag and the fade are taken as they stand at the request; a change made during the
        // load does not alter this handover.
        const bool c = s.continuePad;
        const int numero = s.numero;
        cache->acquirePadAsync (file, [this, numero, file, fade, c] (std::shared_ptr<LoadedPad> pad)
        {
            onPadLoaded (slotOf (numero), std::move (pad), file, fade, c);
        }, false);
        return;
    }
    if (s.stream != nullptr && s.gain != nullptr && s.stream->id == s.currentPadFile)
    {
        // Also the way back from a disabled request: the pad was still attached, so it rises from
        // where it is in the loop without a new load.
        s.padBaseGain = s.padTargetGain;
        aplicarAjustesAlPad (*s.stream);
        s.gain->setGain (s.padBaseGain, fade);
        juce::Logger::writeToLog (etiqueta (s, "AudioEngine: Pad Set Gain Target: ", "AudioEngine: Pad2 Set Gain Target: ")
                                  + juce::String (s.padBaseGain) + " Fade: " + juce::String (fade));
    }
    s.continuePad = false;
}

void PadSlots::onPadLoaded (Slot& s, std::shared_ptr<LoadedPad> pad, const juce::String& file, float fade, bool c)
{
    const auto fin = [&s] { s.continuePad = false; };
    if (pad == nullptr)
    {
        juce::Logger::writeToLog (etiqueta (s, "AudioEngine: Pad load failed (no buffer) ", "AudioEngine: Pad2 load failed (no buffer) ") + file);
        failedPadFiles.insert (file);
        // Only when the slot still wants this file; a failure that arrives late must not remove
        // the pad of a newer request.
        if (s.currentPadFile == file)
            retirarPadDelSlot (s, fade);
        // Forgetting the file keeps the next request for it from counting as a repeat. It is still
        // skipped until the failed mark is cleared, by a preload for instance.
        s.lastPadRequest.file = {};
        return fin();
    }
    // The slot has moved on to another file. The answer came with one use, which no stream will
    // hold, so it goes back here.
    if (s.currentPadFile != file)
    {
        juce::Logger::writeToLog (etiqueta (s, "AudioEngine: Pad load stale, discarding ", "AudioEngine: Pad2 load stale, discarding ") + file);
        cache->releasePad (file);
        return fin();
    }
    failedPadFiles.erase (file);
    auto stream = std::make_shared<PadStream>();
    stream->pad = pad;
    stream->id = file;
    if (! padColchonEnabled)
    {
        juce::Logger::writeToLog (etiqueta (s, "AudioEngine: pad sin colchon (apagador puesto) \xe2\x80\x94 ",
                                            "AudioEngine: pad2 sin colchon (apagador puesto) \xe2\x80\x94 ") + file);
        cache->releasePad (file);
        retirarPadDelSlot (s, fade);
        return fin();
    }
    // The use goes back before the slot is touched, because this stream was never attached and its
    // retirement will not do it. The slot's old pad is retired as well.
    if (! abrirPadConColchon (stream, file, pad))
    {
        juce::Logger::writeToLog (etiqueta (s, "AudioEngine: Pad colchon open failed ", "AudioEngine: Pad2 colchon open failed ") + file);
        stream.reset();
        cache->releasePad (file);
        failedPadFiles.insert (file);
        s.lastPadRequest.file = {};
        retirarPadDelSlot (s, fade);
        sendPadLoadError (file, "No se pudo abrir el archivo del pad");
        return fin();
    }
    // Each stage reads from a bare pointer to the one before: source, resampler, filter, level.
    // They are built in that order, and the stream owns them together.
    stream->source->setNextReadPosition (0);
    stream->resampler = std::make_unique<ResamplerQueConservaElBufer> (stream->source.get(), juce::jmax (2, pad->numChannels), pad->sampleRate);
    stream->filter = std::make_unique<FilteredAudioSource> (stream->resampler.get());
    stream->filter->setCutoffs (20000.0f, 20.0f);
    stream->level = std::make_unique<SimpleSmoothedGainAudioSource> (stream->filter.get());
    aplicarAjustesAlPad (*stream);
    // Two gain stages, so the fades of a slot and the pads' master volume can ramp without
    // disturbing each other.
    auto newGain = std::make_unique<SimpleSmoothedGainAudioSource> (stream->level.get());

    // The handover: the new pad rises over the fade, the old one falls over 0.6 of it.
    const float caida = juce::jmax (0.05f, 0.6f * fade);
    // After a song reset that kept the pad, this is where it begins to fall. One that is already
    // silent leaves at once; otherwise it moves to the retiring list and frees the place for the
    // slot's own pad.
    if (s.previousGain != nullptr && c)
    {
        if (s.previousGain->getCurrentGain() < 0.0001f)
        {
            padMixer.removeInputSource (s.previousGain.get());
            disposeSilent (std::move (s.previousGain), std::move (s.previousStream));
        }
        else
            conservarPadHastaQueSeApague (std::move (s.previousGain), std::move (s.previousStream), fade, true);
    }
    // With the flag, the slot's pad becomes the previous one and crossfadeCleanup removes it.
    // Without it, the pad goes to the retiring list, and the generation stays as it was, so a
    // previous pad left by a reset keeps its valid timer.
    if (s.gain != nullptr && s.stream != nullptr && c)
    {
        if (s.previousGain != nullptr)
        {
            padMixer.removeInputSource (s.previousGain.get());
            s.previousGain.reset();
        }
        s.previousGain = std::move (s.gain);
        s.previousStream = std::move (s.stream);
        s.previousGain->setGain (0.0f, caida);
        const int generation = ++s.generation;
        const int numero = s.numero;
        // Timed by the whole fade, not by the shorter fall: with 2 s the old pad reaches zero at
        // 1.2 s and is removed at 2100 ms.
        later ((int) (fade * 1000.0f) + 100, [this, numero, generation] { crossfadeCleanup (numero, generation); });
    }
    else
        conservarPadHastaQueSeApague (std::move (s.gain), std::move (s.stream), fade, true);

    s.padBaseGain = s.padTargetGain;
    // The target stays at silence while the pad is prepared and joins the mixer; the rise starts
    // at the end, once the slot owns it.
    newGain->setGain (0.0f, 0.02f);
    prepararPadParaEnganchar (*newGain);
    const auto t0 = juce::Time::getHighResolutionTicks();
    padMixer.addInputSource (newGain.get());
    const auto t1 = juce::Time::getHighResolutionTicks();
    s.gain = std::move (newGain);
    s.stream = std::move (stream);
    juce::Logger::writeToLog (etiqueta (s, "AudioEngine: Pad attached from cache ", "AudioEngine: Pad2 attached from cache ") + file
                              + " | tMs=" + juce::String (juce::Time::getMillisecondCounter())
                              + " | addInputSourceMs=" + juce::String (juce::Time::highResolutionTicksToSeconds (t1 - t0) * 1000.0, 3));
    // The slot may have been disabled during the load. The pad is then attached all the same, but
    // silent, ready for the next enabled request.
    s.gain->setGain (s.padActive ? s.padBaseGain : 0.0f, fade);
    fin();
}

void PadSlots::aplicarAjustesAlPad (PadStream& stream)
{
    if (stream.filter != nullptr)
    {
        // Cutoffs stay within 20 to 20000 Hz, so a request for 5 Hz is applied as 20. The low-pass
        // value goes first in setCutoffs.
        const auto clamp = [] (float hz) { return juce::jlimit (20.0f, 20000.0f, hz); };
        stream.filter->setCutoffs (clamp (padSettings.lowpassHz), clamp (padSettings.highpassHz));
        stream.filter->updateCoefficients();
    }
    if (stream.level != nullptr)
        stream.level->setGain (gananciaDePad (padSettings.masterVolume), 0.05f);
}

void PadSlots::prepararPadParaEnganchar (juce::AudioSource& source)
{
    auto [block, rate] = entorno.salida ? entorno.salida() : std::pair<int, double> { 0, 0.0 };
    if (block < 1) block = 512;
    // Written as a negation so that a rate that is not a number also falls back. With no output
    // the pad is prepared for blocks of 512 at 48000.
    if (! (rate > 0.0)) rate = 48000.0;
    source.prepareToPlay (juce::jmax (1, block), rate);
}

//==============================================================================
void PadSlots::preloadPad (const juce::String& file)
{
    failedPadFiles.erase (file);
    // The callback is empty, but the preload still holds a use. Preload gives 1, a slot that plays
    // the file makes it 2, its retirement brings back 1, and releasePad then evicts the entry.
    cache->acquirePadAsync (file, [] (std::shared_ptr<LoadedPad>) {}, true);
}

void PadSlots::releaseAllPads()
{
    cache->releaseAllPads();
    failedPadFiles.clear();
}

void PadSlots::fadeOutForAdvance()
{
    for (auto* s : { &slot1, &slot2 })
    {
        const float f = s->lastPadRequest.fade > 0.0f ? s->lastPadRequest.fade : 0.5f;
        // Sent as a disabled request with the slot's own file and volume, so a pad stays attached
        // and silent. A slot already disabled is normally a repeat and does not fade again.
        updatePad (s->numero, false, s->lastPadRequest.file, s->lastPadRequest.volume, f, {});
    }
}

bool PadSlots::suena() const
{
    const auto above = [] (const Gain& g) { return g != nullptr && g->getCurrentGain() > 0.001f; };
    for (const auto* s : { &slot1, &slot2 })
        if (above (s->gain) || above (s->previousGain))
            return true;
    // Pads that have left their slot are still in the mixer while they fade, so they count as
    // sounding too.
    for (const auto& r : padsEnRetiro)
        if (above (r.gain))
            return true;
    return false;
}

juce::int64 PadSlots::directReads() const
{
    juce::int64 n = 0;
    // Counts the slots' current pads; respaldo() below also takes in the outgoing ones.
    for (const auto* s : { &slot1, &slot2 })
        if (s->stream != nullptr && s->stream->bytes != nullptr)
            n += s->stream->bytes->getLecturasDirectas();
    return n;
}
PadSlots::Respaldo PadSlots::respaldo() const
{
    Respaldo r;
    for (const auto* stream : { &slot1.stream, &slot1.previousStream, &slot2.stream, &slot2.previousStream })
    {
        const auto& s = *stream;
        if (s == nullptr || s->bytes == nullptr)
            continue;
        ++r.streams;
        r.memoryBytes += s->bytes->bytesDeCabeza() + s->bytes->bytesDeVentana();
        r.directReads += s->bytes->getLecturasDirectas();
        if (s->source != nullptr)
        {
            r.memoryBytes += s->source->bytesDeAnillos();
            // Laps are the highest of the streams, not a sum. The position is that of the last
            // stream with a valid rate, in the order of the list above, so slot 2 wins over slot
            // 1.
            r.laps = juce::jmax (r.laps, s->source->vueltasDecodificadas.load (std::memory_order_relaxed));
            if (const double rate = s->source->getFrecuencia(); rate > 0)
                r.positionSeconds = (double) s->source->getNextReadPosition() / rate;
        }
    }
    return r;
}
} // namespace corvantix::pads
