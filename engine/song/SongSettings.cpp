/*
 * Applies the song's switches and the music fade. The click and guide source switches change a
 * mezclador flag and then recalculate the gains; the count-in and announcement switches are kept
 * in memory and persisted through persistFlag. The fade stores nothing: it reports a diagnostic
 * event when someone listens, then posts a request to the music fader.
 */
#include "engine/song/Song.h"

#include <cmath>

namespace corvantix::song
{
void Song::setClickSourceInternal (bool internal)
{
    // The flag has to change before updateGains, or the recalculation would still run with the old
    // source.
    mezclador.clickSourceInternal = internal;
    juce::Logger::writeToLog (juce::String ("AudioEngine: Click Source = ") + (internal ? "INT" : "SEQ"));
    updateGains();
}

void Song::setGuideSourceInternal (bool internal)
{
    mezclador.guideSourceInternal = internal;
    juce::Logger::writeToLog (juce::String ("AudioEngine: Guide Source = ") + (internal ? "INT" : "SEQ"));
    updateGains();
}

namespace
{
void persistFlag (juce::PropertiesFile* settings, const char* key, bool value)
{
    // The containsKey test matters for a first write of false: a missing key also reads as false,
    // so comparing values alone would never store it. Without a settings file the switch still
    // works, but is not persisted.
    if (settings == nullptr || (settings->containsKey (key) && settings->getBoolValue (key) == value))
        return;
    settings->setValue (key, value);
    settings->saveIfNeeded();
}
} // namespace

void Song::setCountInEnabled (bool enabled)
{
    countInEnabled = enabled;
    persistFlag (needs.settingsFile(), "countInEnabled", enabled);
    juce::Logger::writeToLog (juce::String ("AudioEngine: Count-in ") + (enabled ? "enabled" : "disabled"));
}

void Song::setSectionAnnounceFullBar (bool enabled)
{
    sectionAnnounceFullBar = enabled;
    needs.guide().setAnnounceFullBar (enabled);
    persistFlag (needs.settingsFile(), "sectionAnnounceFullBar", enabled);
    juce::Logger::writeToLog (juce::String ("AudioEngine: Section Announce Full Bar ") + (enabled ? "enabled" : "disabled"));
}

void Song::setMusicFade (bool fadeOut, float d, bool deLaPersona)
{
    auto* musicFader = needs.musicFader();
    if (musicFader == nullptr)
        return;
    // A person's fade is measured from the user gain, an engine fade from the current gain,
    // matching the two kinds of request posted below.
    const float g = deLaPersona ? musicFader->getUserGain() : musicFader->getCurrentGain();
    // The floor of 0.00001 keeps log10 finite: a gain of 0 is reported as -100 dB.
    const double fromDb = juce::jmax (-120.0, 20.0 * std::log10 (juce::jmax ((double) g, 0.00001)));
    const float target = fadeOut ? 0.0f : 1.0f;
    const float distance = std::abs (target - g);
    // This figure is only reported; the fader is given d itself. Fading out over 2 s from a gain
    // of 0.25 reports 2 * 0.25 = 0.5 s.
    const double effectiveRamp = d > 0.05f ? (distance > 0.0001f ? d * distance : d) : d;
    if (needs.hasListener())
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", "FADE_DIAG");
        o->setProperty ("kind", fadeOut ? "fadeOut" : "fadeIn");
        o->setProperty ("curve", "cosine-s");
        o->setProperty ("requestedDuration", d);
        o->setProperty ("effectiveRamp", effectiveRamp);
        o->setProperty ("fromGain", g);
        o->setProperty ("targetGain", target);
        o->setProperty ("fromDb", fromDb);
        o->setProperty ("toDb", fadeOut ? -72 : 0);
        o->setProperty ("deLaPersona", deLaPersona);
        needs.emit (juce::var (o));
    }
    if (deLaPersona)
        musicFader->postUserRequest (target, d);
    else
        musicFader->postEngineRequest (target, d > 0 ? d : 0.0f);
}

} // namespace corvantix::song
