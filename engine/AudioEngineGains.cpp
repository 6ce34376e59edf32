/*
 * Applies level, mute and solo settings to the engine. Track, click and cue changes are passed on
 * to mezclador, while bus gains, the master volume and the metronome layers are set here directly.
 * aplicarMezclaDeCuenta takes an already computed count mix and publishes it to the count source
 * and its window. batchMixState applies a whole mix from one message, in the order master,
 * mezclador's part, buses.
 */
#include "engine/AudioEngine.h"
#include "platform/json/MessageNumbers.h"

#include <cmath>

using corvantix::loading::gananciaDesdeDb;

void AudioEngine::updateGains (GainRamps ramps)
{
    // Traces are bound before the mixer recomputes, so the binding is in place for the gains set
    // by this pass.
    gainTrace.bindTraces();
    clicCalladoPorElReinicio = false;
    mezclador.updateGains (ramps);
}

void AudioEngine::aplicarMezclaDeCuenta (const corvantix::loading::MezclaDeCuenta& m)
{
    automation.refrescarSemillasTrasRecalcular();
    // Plain stores the count source reads at its next block; it ramps to them over that block.
    counts->source().defaultClickLevel.store (m.click);
    counts->source().defaultVoiceLevel.store (m.voz);
    // The window holds its own copy of both gains, so the two pairs of stores must change together
    // or the count would have two different levels.
    counts->getCountSourceWindow().gananciaDelClic.store (m.click);
    counts->getCountSourceWindow().gananciaDeLaGuia.store (m.voz);
    // Below this point there is only logging; the stores above have already taken effect. The
    // comparison is with the last logged mix, not the last applied one, so slow drift still shows:
    // two steps of 0.00006 add up to 0.00012 and log on the second.
    if (std::abs (m.click - lastLoggedCountMix.first) <= 0.0001f && std::abs (m.voz - lastLoggedCountMix.second) <= 0.0001f)
        return;
    lastLoggedCountMix = { m.click, m.voz };
    const auto yn = [] (bool b) { return juce::String (b ? "Y" : "N"); };
    // A negative value stands for no stem level and prints as a dash, while a real zero prints as
    // 0.000.
    const auto stem = [] (float v) { return v >= 0 ? juce::String (v, 3) : juce::String::fromUTF8 ("\xe2\x80\x94"); };
    sendDebugMessage (juce::String::fromUTF8 ("[COUNT-MIX] gains cuenta \xe2\x86\x92 click=") + juce::String (m.click, 3) + " voz=" + juce::String (m.voz, 3)
                      + (m.voz <= 0.0001f ? " (VOZ MUDA)" : "") + " | anySolo=" + yn (m.anySolo)
                      + " | CLICK: solo=" + yn (m.clickSolo) + " mute=" + yn (m.clickMute) + " base=" + juce::String (m.clickBase, 3) + " int=" + yn (m.clickInterno)
                      + " | GUIA: solo=" + yn (m.guiaSolo) + " mute=" + yn (m.guiaMute) + " base=" + juce::String (m.guiaBase, 3) + " int=" + yn (m.guiaInterna)
                      + " | stem SEQ: click=" + stem (m.stemClick) + " guia=" + stem (m.stemGuia)
                      + " | override(pin)=" + juce::String (counts->source().clickLevelOverride.load(), 3));
}

void AudioEngine::setTrackVolume (const juce::String& id, float db) { mezclador.setTrackVolume (id, db); }
void AudioEngine::setTrackMute (const juce::String& id, bool muted) { mezclador.setTrackMute (id, muted); }
void AudioEngine::setTrackSolo (const juce::String& id, bool soloed) { mezclador.setTrackSolo (id, soloed); }
void AudioEngine::setTrackFilters (const juce::String& id, float hp, float lp) { mezclador.setTrackFilters (id, hp, lp); }
void AudioEngine::setTrackReverb (const juce::String& id, float mix, float space) { mezclador.setTrackReverb (id, mix, space); }
void AudioEngine::setMetronomeMute (bool muted, bool fromUser)
{
    // unmuting by hand inside an automation mute window dismisses that window
    clickMuteWindows.onMetronomeMute (muted, fromUser, audioPosition, mixExport.isBusy());
    mezclador.setMetronomeMute (muted);
}
void AudioEngine::setMetronomeSolo (bool soloed) { mezclador.setMetronomeSolo (soloed); }
void AudioEngine::setCueMute (bool muted) { mezclador.setCueMute (muted); }
void AudioEngine::setCueSolo (bool soloed) { mezclador.setCueSolo (soloed); }
void AudioEngine::setClickVolumeDb (float db) { mezclador.setClickVolumeDb (db); }
void AudioEngine::setGuideVolumeDb (float db) { mezclador.setGuideVolumeDb (db); }

void AudioEngine::setMetronomeLayerVolumes (float accentDb, float quarterDb, float eighthDb, float sixteenthDb)
{
    // The layers hold linear gains, so the decibel arguments are converted here.
    metronome.gainAccent = gananciaDesdeDb (accentDb);
    metronome.gainQuarter = gananciaDesdeDb (quarterDb);
    metronome.gainEighth = gananciaDesdeDb (eighthDb);
    metronome.gainSixteenth = gananciaDesdeDb (sixteenthDb);
}

void AudioEngine::setNivelacionDeCancion (const juce::String& songId, float db)
{
    // The number of tracks changed is used just for the log line.
    const int changed = mezclador.setNivelacionDeCancion (songId, db);
    sendDebugMessage ("[NIVELACION] cancion=" + songId + " db=" + juce::String (db, 1) + " pistas=" + juce::String (changed));
}

// Takes a linear gain, not decibels. The value is remembered under its name even when no such bus
// exists, and then goes to whichever live objects match: the pads, the group bus with a gain
// stage, and for "click" also the count sources.
void AudioEngine::setBusGainLinear (const juce::String& name, float gain)
{
    busGains[name] = gain;
    if (name == "pad")
        pads->setBusGain (gain);
    if (auto* bus = getGroupBus (name); bus != nullptr && bus->gainStage != nullptr)
        bus->gainStage->setGain (gain, 0.05f);
    if (name == "click")
    {
        // The count's clicks sound on the click bus level too, whichever source renders them.
        clickBusGain.setGain (gain, 0.05f);
        clickBusMirrorGain = gain;
        // The two count sources are fed to the router directly, so the click bus stage does not
        // reach them and they need the same gain set by name.
        router.setDirectSourceGain ("countIn", gain);
        router.setDirectSourceGain ("countOverlayClick", gain);
    }
}

float AudioEngine::getBusGainLinear (const juce::String& name) const
{
    // A bus that was never set reads as unity; find is used because operator[] would insert an
    // entry and cannot be called on a const map.
    const auto it = busGains.find (name);
    return it != busGains.end() ? it->second : 1.0f;
}

void AudioEngine::setMasterVolumeDb (float db)
{
    router.masterVolume.exchange (gananciaDesdeDb (db));
}

void AudioEngine::batchMixState (const juce::var& m)
{
    // The guard lives until the function returns, so it spans the master, track and bus changes
    // together.
    corvantix::loading::MezcladorDePistas::GainsBatchGuard guard (mezclador);
    const auto master = m.getProperty ("master", {});
    // A message without a master volume leaves the current one alone rather than resetting it.
    if (master.isObject() && master.hasProperty ("volume"))
        setMasterVolumeDb (corvantix::json::floatNumber (master, "volume"));
    mezclador.applyBatchMixState (m);
    const auto buses = m.getProperty ("buses", {});
    if (buses.isArray())
        for (const auto& b : *buses.getArray())
        {
            // Entries without a groupId are skipped; if an id appears twice, the later entry wins.
            const auto id = b.getProperty ("groupId", "").toString();
            if (id.isNotEmpty())
                setBusGainLinear (id, gananciaDesdeDb (corvantix::json::floatNumber (b, "volume")));
        }
}
