#include "engine/AudioEngine.h"
#include "platform/json/MessageNumbers.h"

#include "engine/loading/CompressedTrackSource.h"

#include <cmath>

bool AudioEngine::setTimeSignature (int numerator, int denominator)
{
    if (numerator == metreNumerator && denominator == metreDenominator)
        return false;
    metreNumerator = numerator;
    metreDenominator = denominator;
    metronome.setTimeSignature (numerator, denominator);
    cueGuide.setSongTiming (0.0, numerator, denominator);
    sendDebugMessage ("[CLICK-CPP] AudioEngine::setTimeSignature " + juce::String (numerator) + "/" + juce::String (denominator));
    return true;
}

void AudioEngine::setTimeSignatureMap (const juce::var& map)
{
    std::vector<TimeSignatureEntry> entries;
    if (map.isArray())
        for (const auto& e : *map.getArray())
            entries.push_back ({ corvantix::json::numberOr (e, "time", 0.0), corvantix::json::integerOr (e, "numerator", 4),
                                 corvantix::json::integerOr (e, "denominator", 4) });
    timeSignatureMap = std::move (entries);
    std::vector<MetronomeAudioSource::TSMapEntry> clickMap;
    for (const auto& e : timeSignatureMap)
        clickMap.push_back ({ e.time, e.numerator, e.denominator });
    metronome.setTimeSignatureMap (std::move (clickMap));
    std::vector<CueAudioSource::TimeSignatureEntry> guideMap;
    for (const auto& e : timeSignatureMap)
        guideMap.push_back ({ e.time, e.numerator, e.denominator });
    cueGuide.setTimeSignatureMap (std::move (guideMap));
    auto line = "[CLICK-CPP] setTimeSignatureMap entries=" + juce::String ((int) timeSignatureMap.size());
    if (! timeSignatureMap.empty())
    {
        const auto& f = timeSignatureMap.front();
        line += " first=" + juce::String (f.numerator) + "/" + juce::String (f.denominator) + "@" + juce::String (f.time, 3) + "s";
    }
    sendDebugMessage (line);
}

namespace
{
int beatNumberOf (const juce::var& v)
{
    return corvantix::json::toInt (v);   // a number from the page, kept inside int
}
} // namespace

int AudioEngine::entregarGolpesAlClickYALaGuia (const juce::var& beatMap, double songBpm)
{
    std::vector<double> times;
    std::vector<int> numbers;
    if (const auto* beats = beatMap.getArray())
    {
        times.reserve ((size_t) beats->size());
        numbers.reserve ((size_t) beats->size());
        for (const auto& b : *beats)
        {
            times.push_back (corvantix::json::toDouble (b.getProperty ("time", 0.0), 0.0));
            numbers.push_back (beatNumberOf (b.getProperty ("beatNum", 0)));
        }
    }
    // The song's own tempo first, map or not: the click never scales the new song by the old
    // song's tempo (a constant-tempo click would land off its beats after a seek).
    metronome.setOriginalBpm (songBpm);
    if (times.empty())
        metronome.clearBeatmap();
    else
        metronome.setBeatmap (times, numbers);
    cueGuide.setBeatmap (times, numbers);   // the guide takes the same map, empty or not
    return (int) times.size();
}

void AudioEngine::setBpm (double bpm)
{
    if (! (bpm > 0) || masterTransport.isPlaying())
        return;
    if (preStretched)
    {
        // The renders carry their tempo: a new one for the click alone would leave the music.
        sendDebugMessage ("AudioEngine: setBpm " + juce::String (bpm) + " ignorado: la cancion suena pre-estirada a " + juce::String (currentBpm, 1));
        return;
    }
    const double moment = transport->musicSongTime();
    currentBpm = bpm;
    metronome.setBpm (bpm);
    cueGuide.setBpm (bpm);
    const double ratio = originalBpm > 0 ? currentBpm / originalBpm : 1.0;
    sendDebugMessage ("AudioEngine: setBpm " + juce::String (bpm) + " (Orig: " + juce::String (originalBpm) + ") -> Ratio: " + juce::String (ratio));
    tempoRatio = ratio;
    transportJumps->setMapping (tempoRatio, stretchDelaySec, sessionSampleRate.load());
    applyLiveTempoAndKey (moment);   // stores the ratio in every bus's stage
}

void AudioEngine::setPitch (float semitones)
{
    if (masterTransport.isPlaying())
        return;
    const double moment = transport->musicSongTime();
    sendDebugMessage ("AudioEngine: setPitch " + juce::String (semitones));
    liveSemitones = std::isfinite (semitones) ? semitones : 0.0f;
    applyLiveTempoAndKey (moment);
}

void AudioEngine::applyLiveTempoAndKey (double moment)
{
    // A pre-stretched song's renders already carry its tempo and key, and practice mode stretches
    // each track itself: the buses' stages stay out of the path then.
    const bool allowed = ! preStretched && ! practiceStretch;
    const float ratio = tempoRatio > 0 ? (float) tempoRatio : 1.0f;
    bool moved = false;
    for (auto& [id, bus] : groupBuses)
        moved = bus->setLiveTempoAndKey (ratio, liveSemitones, allowed) || moved;
    // Entering or leaving the path, or a new key's delay, realigns the stages with the song.
    if (moved && moment >= 0 && ! tracks.empty())
        transport->setPosition (moment, false);
}

void AudioEngine::setClickSourceInternal (bool internal)
{
    mezclador.clickSourceInternal = internal;
    juce::Logger::writeToLog (juce::String ("AudioEngine: Click Source = ") + (internal ? "INT" : "SEQ"));
    updateGains();
}

void AudioEngine::setGuideSourceInternal (bool internal)
{
    mezclador.guideSourceInternal = internal;
    juce::Logger::writeToLog (juce::String ("AudioEngine: Guide Source = ") + (internal ? "INT" : "SEQ"));
    updateGains();
}

namespace
{
void persistFlag (juce::PropertiesFile* settings, const char* key, bool value)
{
    if (settings == nullptr || (settings->containsKey (key) && settings->getBoolValue (key) == value))
        return;
    settings->setValue (key, value);
    settings->saveIfNeeded();
}
} // namespace

void AudioEngine::setCountInEnabled (bool enabled)
{
    countInEnabled = enabled;
    persistFlag (outputDevices->getSettingsFile(), "countInEnabled", enabled);
    juce::Logger::writeToLog (juce::String ("AudioEngine: Count-in ") + (enabled ? "enabled" : "disabled"));
}

void AudioEngine::setSectionAnnounceFullBar (bool enabled)
{
    sectionAnnounceFullBar = enabled;
    cueGuide.setAnnounceFullBar (enabled);
    persistFlag (outputDevices->getSettingsFile(), "sectionAnnounceFullBar", enabled);
    juce::Logger::writeToLog (juce::String ("AudioEngine: Section Announce Full Bar ") + (enabled ? "enabled" : "disabled"));
}

void AudioEngine::setMusicFade (bool fadeOut, float d, bool deLaPersona)
{
    if (musicFader == nullptr)
        return;
    const float g = deLaPersona ? musicFader->getUserGain() : musicFader->getCurrentGain();
    const double fromDb = juce::jmax (-120.0, 20.0 * std::log10 (juce::jmax ((double) g, 0.00001)));
    const float target = fadeOut ? 0.0f : 1.0f;
    const float distance = std::abs (target - g);
    const double effectiveRamp = d > 0.05f ? (distance > 0.0001f ? d * distance : d) : d;
    if (eventCallback)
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
        emit (juce::var (o));
    }
    if (deLaPersona)
        musicFader->postUserRequest (target, d);
    else
        musicFader->postEngineRequest (target, d > 0 ? d : 0.0f);
}

juce::var AudioEngine::buildTransportSnapshot() const
{
    bool anyDisk = false, anyCompressed = false, bodyReady = true;
    for (const auto& [id, t] : tracks)
        if (auto* c = dynamic_cast<const CompressedTrackSource*> (t->source.get()))
        {
            anyCompressed = true;
            anyDisk = anyDisk || c->esCuerpoEnDisco();
            if (! c->esCuerpoEnDisco() && c->bytesDelCuerpoEnMemoria() <= 0)
                bodyReady = false;
            for (const auto& r : c->getRegiones())
                bodyReady = bodyReady && r.lista;
        }
    const double rate = sessionSampleRate.load();
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "TRANSPORT_SNAPSHOT");
    o->setProperty ("activeSongId", activeSongId);
    o->setProperty ("isPlaying", masterTransport.isPlaying());
    o->setProperty ("positionSec", rate > 0 ? (double) masterTransport.getNextReadPosition() / rate : 0.0);
    o->setProperty ("planArmed", nextPlan.armed);
    o->setProperty ("planFired", nextPlan.fired);
    o->setProperty ("planKind", nextPlan.armed ? nextPlan.kind : juce::String ("NONE"));
    o->setProperty ("lastAdvanceResult", lastAdvanceResult);
    o->setProperty ("lastAdvanceSongId", lastAdvanceSongId);
    o->setProperty ("lastAdvanceAtSec", lastAdvanceResult.isEmpty() ? -1.0 : lastAdvanceAtSec);
    o->setProperty ("backingStore", anyDisk ? "disk" : anyCompressed ? "compressed" : "pcm");
    o->setProperty ("bodyReady", bodyReady);
    return juce::var (o);
}
