/*
 * Fades pads out of the slots and clears away what they used. A removal has two steps: the gain is
 * ramped to zero while the objects move to the slot's previous pair or to padsEnRetiro, and a
 * timer from later() then detaches them from the mixer. Timers for the previous pair carry the
 * slot's generation, so one set for an earlier handover does nothing; timers for the list carry an
 * id. The song reset, the full reset and the arrival of a new pad all use these steps.
 */
#include "engine/pads/PadSlots.h"

// A pad that leaves a slot fades to silence while it still plays through the pad mixer; only
// then is it taken out, its cache use given back and its objects freed off this thread.
namespace corvantix::pads
{
void PadSlots::retirarPadDelSlot (Slot& s, float fadeSeconds)
{
    // The moves leave the slot's pointers null, so the slot can take a new pad at once while the
    // old ones ring out in the list.
    conservarPadHastaQueSeApague (std::move (s.gain), std::move (s.stream), fadeSeconds, false);
    conservarPadHastaQueSeApague (std::move (s.previousGain), std::move (s.previousStream), fadeSeconds, false);
    s.currentPadFile = {};
}

void PadSlots::conservarPadHastaQueSeApague (Gain gain, Stream stream, float fadeSeconds, bool crossfade)
{
    // Without a gain stage there is nothing in the mixer to fade, so only the cache use is given
    // back.
    if (gain == nullptr)
    {
        if (stream != nullptr && stream->id.isNotEmpty())
            cache->releasePad (stream->id);
        return;
    }
    // With a fade of 2 s a crossfading pad falls in 1.2 s and another in the full 2 s. The floor
    // of 0.05 s holds for crossfades only; other callers pass a fade that is already long enough
    // for them.
    const float fade = crossfade ? juce::jmax (0.05f, 0.6f * fadeSeconds) : fadeSeconds;
    gain->setGain (0.0f, fade);
    const int id = nextRetiroId++;
    padsEnRetiro.push_back ({ std::move (gain), std::move (stream), id });
    juce::Logger::writeToLog ("AudioEngine: pad en retiro #" + juce::String (id) + " conservado hasta apagarse (" + juce::String ((int) padsEnRetiro.size())
                              + " en cola) | tMs=" + juce::String (juce::Time::getMillisecondCounter()));
    // The timer leaves 150 ms after the ramp: a plain fade of 2 s comes due at 2150 ms.
    later ((int) (fade * 1000.0f) + 150, [this, id] { retirementDue (id); });
}

void PadSlots::retirementDue (int id)
{
    const auto it = std::find_if (padsEnRetiro.begin(), padsEnRetiro.end(), [id] (const PadEnRetiro& r) { return r.id == id; });
    if (it == padsEnRetiro.end())
        return;
    // The mixer is given a bare pointer, so the pad must leave it before the gain stage can be
    // destroyed.
    if (it->gain != nullptr)
        padMixer.removeInputSource (it->gain.get());
    // Moved out before the erase, which ends the life of the list element.
    auto gain = std::move (it->gain);
    auto stream = std::move (it->stream);
    padsEnRetiro.erase (it);
    disposeSilent (std::move (gain), std::move (stream));
    juce::Logger::writeToLog ("AudioEngine: pad en retiro #" + juce::String (id) + " retirado ya en silencio.");
}

void PadSlots::disposeSilent (Gain gain, Stream stream)
{
    // The use goes back at once, while the objects are freed later on the disposer's thread. The
    // caller has to take the gain out of the mixer first.
    if (stream != nullptr && stream->id.isNotEmpty())
        cache->releasePad (stream->id);
    disposer.dispose (std::move (gain), std::move (stream));
}

void PadSlots::crossfadeCleanup (int slot, int generation)
{
    auto& s = slotOf (slot);
    // A later handover raises the generation, so this timer cannot cut off a pad that became the
    // previous one after it was set.
    if (s.previousGain == nullptr || s.generation != generation)
        return;
    padMixer.removeInputSource (s.previousGain.get());
    disposeSilent (std::move (s.previousGain), std::move (s.previousStream));
    juce::Logger::writeToLog (slot == 1 ? "AudioEngine: Old pad cleanup queued after crossfade." : "AudioEngine: Old pad2 cleanup queued after crossfade.");
}

void PadSlots::resetCleanup (int slot, int generation, bool enCola)
{
    auto& s = slotOf (slot);
    if (s.previousGain == nullptr || s.generation != generation)
        return;
    // The cache use stays: the entry is kept until the page releases the file.
    padMixer.removeInputSource (s.previousGain.get());
    s.previousGain.reset();
    s.previousStream.reset();
    juce::Logger::writeToLog (juce::String ("AudioEngine::reset: Fading ") + (slot == 1 ? "pad" : "pad2") + (enCola ? " (en cola)" : "")
                              + " cleaned up after reset.");
}

//==============================================================================
void PadSlots::onSongReset()
{
    for (auto* sp : { &slot1, &slot2 })
    {
        auto& s = *sp;
        const juce::String pad = s.numero == 1 ? "Pad" : "Pad2";
        const float stored = s.lastPadRequest.fade;
        // A slot that has had no request holds a fade of -1, which gives r = 0.5 and d = 0.3 s. A
        // stored fade of 2 s gives d = 1.2 s.
        const float r = stored > 0.05f ? stored : 0.5f;
        const float d = juce::jmax (0.05f, 0.6f * r);
        const auto tMs = " | tMs=" + juce::String (juce::Time::getMillisecondCounter());
        const int numero = s.numero;
        if (s.continuePad && s.gain != nullptr && s.stream != nullptr)
        {
            // Kept at its level: the next song's pad crossfades from it.
            conservarPadHastaQueSeApague (std::move (s.previousGain), std::move (s.previousStream), r, true);
            s.previousGain = std::move (s.gain);
            s.previousStream = std::move (s.stream);
            // No timer is set for the kept pad; raising the generation also voids one still
            // waiting for the pad that was in its place.
            ++s.generation;
            juce::Logger::writeToLog ("AudioEngine::reset: " + pad + " preserved for continuePad crossfade");
        }
        else if (s.previousGain == nullptr)
        {
            if (s.gain == nullptr)
            {
                if (s.stream != nullptr && s.stream->id.isNotEmpty())
                    cache->releasePad (s.stream->id);
                s.stream.reset();
            }
            else
            {
                s.previousGain = std::move (s.gain);
                s.previousStream = std::move (s.stream);
                s.previousGain->setGain (0.0f, d);
                const int generation = ++s.generation;
                juce::Logger::writeToLog ("AudioEngine::reset: " + pad + " fading out, preserved through reset" + tMs);
                later ((int) (d * 1000.0f) + 100, [this, numero, generation] { resetCleanup (numero, generation, false); });
            }
        }
        else if (s.gain == nullptr)
        {
            juce::Logger::writeToLog ("AudioEngine::reset: " + pad + " crossfade in progress, skipping cleanup" + tMs);
        }
        else
        {
            conservarPadHastaQueSeApague (std::move (s.previousGain), std::move (s.previousStream), r, true);
            s.previousGain = std::move (s.gain);
            s.previousStream = std::move (s.stream);
            s.previousGain->setGain (0.0f, d);
            const int generation = ++s.generation;
            later ((int) (d * 1000.0f) + 100, [this, numero, generation] { resetCleanup (numero, generation, true); });
            juce::Logger::writeToLog ("AudioEngine::reset: " + pad + " crossfade in progress - el que estaba puesto entra a fundirse tambien" + tMs);
        }
        // With the name cleared, the next song asking for the same file gets past the repeat test
        // in updatePad and loads it again.
        s.currentPadFile = {};
    }
}

void PadSlots::resetSlot (Slot& s)
{
    // A ramp the audio thread can still run: the pads leave the mixer once silent, not cut off.
    retirarPadDelSlot (s, 0.02f);
    ++s.generation;
    s.padActive = false;
    s.padTargetGain = 1.0f;
    s.padBaseGain = 1.0f;
    s.lastPadRequest = {};
    s.continuePad = false;
}

void PadSlots::fullReset()
{
    // Pads already retiring get a new 20 ms ramp, but leave the mixer when their first timer comes
    // due.
    for (auto& r : padsEnRetiro)
        if (r.gain != nullptr)
            r.gain->setGain (0.0f, 0.02f);
    resetSlot (slot1);
    resetSlot (slot2);
    padSettings = AjustesDePad::porDefecto();
    padGain.setGain (1.0f, 0.02f);
}

void PadSlots::recalcularGanancias (float padRampSec)
{
    for (auto* s : { &slot1, &slot2 })
    {
        // While a new file loads, the stream still belongs to the old one; the names differ and
        // its level is left alone.
        if (s->gain == nullptr || ! s->padActive || s->stream == nullptr || s->stream->id != s->currentPadFile)
            continue;
        s->gain->setGain (s->padBaseGain, padRampSec);
    }
}
} // namespace corvantix::pads
