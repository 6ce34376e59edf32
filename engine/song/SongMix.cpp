/*
 * Routes mix changes to whoever holds the level concerned: track, click and guide values go to
 * mezclador, bus gains to busGains and the group buses, and the master and click layer gains
 * straight to the router and the metronome. Levels given in dB are turned linear here where they
 * skip mezclador. A recalculation starts in updateGains, while aplicarMezclaDeCuenta takes the
 * resulting count-in levels and hands them on. batchMixState reuses the single setters under one
 * guard, so a change to a setter also changes the batch.
 */
#include "engine/song/Song.h"
#include "platform/json/MessageNumbers.h"

#include <cmath>

using corvantix::loading::gananciaDesdeDb;

namespace corvantix::song
{

// The gain traces are bound before mezclador recalculates. Each call also clears
// clicCalladoPorElReinicio, so that flag lasts only until the next recalculation made through
// here.
void Song::updateGains (GainRamps ramps)
{
    needs.bindGainTraces();
    clicCalladoPorElReinicio = false;
    mezclador.updateGains (ramps);
}

void Song::aplicarMezclaDeCuenta (const corvantix::loading::MezclaDeCuenta& m)
{
    needs.refreshAutomationSeeds();
    needs.countLevels (m.click, m.voz);
    // The levels above are handed over on each call, but the log line needs a move of more than
    // 0.0001 from the last logged pair, not from the last call. Two steps of 0.00006 therefore log
    // once, at the second. A solo or mute change that leaves both levels alone logs nothing.
    if (std::abs (m.click - lastLoggedCountMix.first) <= 0.0001f && std::abs (m.voz - lastLoggedCountMix.second) <= 0.0001f)
        return;
    lastLoggedCountMix = { m.click, m.voz };
    const auto yn = [] (bool b) { return juce::String (b ? "Y" : "N"); };
    // A negative stem level means there is no number to show, so a placeholder is printed instead.
    const auto stem = [] (float v) { return v >= 0 ? juce::String (v, 3) : juce::String::fromUTF8 ("\xe2\x80\x94"); };
    sendDebugMessage (juce::String::fromUTF8 ("[COUNT-MIX] gains cuenta \xe2\x86\x92 click=") + juce::String (m.click, 3) + " voz=" + juce::String (m.voz, 3)
                      + (m.voz <= 0.0001f ? " (VOZ MUDA)" : "") + " | anySolo=" + yn (m.anySolo)
                      + " | CLICK: solo=" + yn (m.clickSolo) + " mute=" + yn (m.clickMute) + " base=" + juce::String (m.clickBase, 3) + " int=" + yn (m.clickInterno)
                      + " | GUIA: solo=" + yn (m.guiaSolo) + " mute=" + yn (m.guiaMute) + " base=" + juce::String (m.guiaBase, 3) + " int=" + yn (m.guiaInterna)
                      + " | stem SEQ: click=" + stem (m.stemClick) + " guia=" + stem (m.stemGuia)
                      + " | override(pin)=" + juce::String (needs.countClickOverride(), 3));
}

void Song::setTrackVolume (const juce::String& id, float db) { mezclador.setTrackVolume (id, db); }
void Song::setTrackMute (const juce::String& id, bool muted) { mezclador.setTrackMute (id, muted); }
void Song::setTrackSolo (const juce::String& id, bool soloed) { mezclador.setTrackSolo (id, soloed); }
void Song::setTrackFilters (const juce::String& id, float hp, float lp) { mezclador.setTrackFilters (id, hp, lp); }
void Song::setTrackReverb (const juce::String& id, float mix, float space) { mezclador.setTrackReverb (id, mix, space); }
void Song::setMetronomeMute (bool muted, bool fromUser)
{
    // unmuting by hand inside an automation mute window dismisses that window
    needs.clickMuteWritten (muted, fromUser);
    // The mixer gets the mute whoever asked for it; fromUser matters only to the callback above.
    mezclador.setMetronomeMute (muted);
}
void Song::setMetronomeSolo (bool soloed) { mezclador.setMetronomeSolo (soloed); }
void Song::setCueMute (bool muted) { mezclador.setCueMute (muted); }
void Song::setCueSolo (bool soloed) { mezclador.setCueSolo (soloed); }
void Song::setClickVolumeDb (float db) { mezclador.setClickVolumeDb (db); }
void Song::setGuideVolumeDb (float db) { mezclador.setGuideVolumeDb (db); }

// These gains bypass mezclador, so changing a layer triggers no gain recalculation.
void Song::setMetronomeLayerVolumes (float accentDb, float quarterDb, float eighthDb, float sixteenthDb)
{
    needs.metronome.gainAccent = gananciaDesdeDb (accentDb);
    needs.metronome.gainQuarter = gananciaDesdeDb (quarterDb);
    needs.metronome.gainEighth = gananciaDesdeDb (eighthDb);
    needs.metronome.gainSixteenth = gananciaDesdeDb (sixteenthDb);
}

void Song::setNivelacionDeCancion (const juce::String& songId, float db)
{
    const int changed = mezclador.setNivelacionDeCancion (songId, db);
    sendDebugMessage ("[NIVELACION] cancion=" + songId + " db=" + juce::String (db, 1) + " pistas=" + juce::String (changed));
}

// The gain is remembered before the bus is looked up, so an unknown name given 0.5 still reads
// back 0.5 from getBusGainLinear while isKnownBus says false. "pad" and "click" also reach their
// own callbacks, whether or not a group bus of that name exists.
void Song::setBusGainLinear (const juce::String& name, float gain)
{
    busGains[name] = gain;
    if (name == "pad")
        needs.padBusGain (gain);
    if (auto* bus = getGroupBus (name); bus != nullptr && bus->gainStage != nullptr)
        bus->gainStage->setGain (gain, 0.05f);
    if (name == "click")
        needs.clickBusGain (gain);
}

float Song::getBusGainLinear (const juce::String& name) const
{
    const auto it = busGains.find (name);
    // A bus that was never set reads as unity. Using find keeps the query from inserting an entry
    // of 0, as operator[] would.
    return it != busGains.end() ? it->second : 1.0f;
}

void Song::setMasterVolumeDb (float db)
{
    needs.router.masterVolume.exchange (gananciaDesdeDb (db));
}

void Song::batchMixState (const juce::var& m)
{
    // The guard must be a named local declared first: it then lives until the bus loop is done,
    // whereas an unnamed temporary would end on this line.
    corvantix::loading::MezcladorDePistas::GainsBatchGuard guard (mezclador);
    const auto master = m.getProperty ("master", {});
    // A message without a master volume leaves the current master level as it was.
    if (master.isObject() && master.hasProperty ("volume"))
        setMasterVolumeDb (corvantix::json::floatNumber (master, "volume"));
    mezclador.applyBatchMixState (m);
    const auto buses = m.getProperty ("buses", {});
    if (buses.isArray())
        for (const auto& b : *buses.getArray())
        {
            const auto id = b.getProperty ("groupId", "").toString();
            // Entries without a groupId are skipped. If an id appears twice, the later entry wins,
            // since they are applied in array order.
            if (id.isNotEmpty())
                setBusGainLinear (id, gananciaDesdeDb (corvantix::json::floatNumber (b, "volume")));
        }
}
} // namespace corvantix::song
