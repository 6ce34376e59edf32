#include "app/EngineCommandHosts.h"

void EngineCountInHost::armCountPrelude (const CountPreludeRequest& r)
{
    // Recorded indications live with the spoken guide; none is resident here, so each is skipped.
    for (const auto& id : r.indicationIds)
        engine.sendDebugMessage ("[COUNT-PRELUDE] indicacion no residente, se salta: " + id);
    engine.getCountInSource().clearPendingPrelude();
}

void EngineCountInHost::scheduleOverlapTransition (const OverlapTransitionRequest& r)
{
    engine.sendDebugMessage ("[TRANSITION] solapamiento no disponible en este motor | song=" + r.songId);
}

void EngineClickHost::setMetronomeLayerVolumes (float a, float q, float e, float s)
{
    auto& m = engine.getMetronome();
    m.gainAccent = corvantix::bridge::gainFromDb (a);
    m.gainQuarter = corvantix::bridge::gainFromDb (q);
    m.gainEighth = corvantix::bridge::gainFromDb (e);
    m.gainSixteenth = corvantix::bridge::gainFromDb (s);
}

bool EngineClickHost::setTimeSignature (int n, int d)
{
    if (n == numerator && d == denominator)
        return false;
    numerator = n;
    denominator = d;
    engine.getMetronome().setTimeSignature (n, d);
    return true;
}

void EngineClickHost::setTimeSignatureMap (const juce::var& map)
{
    std::vector<MetronomeAudioSource::TSMapEntry> entries;
    if (const auto* a = map.getArray())
        for (const auto& e : *a)
            entries.push_back ({ (double) e.getProperty ("time", 0.0), (int) e.getProperty ("numerator", 4), (int) e.getProperty ("denominator", 4) });
    engine.getMetronome().setTimeSignatureMap (std::move (entries));
}

void EngineClickHost::updateLiveBeatmap (const std::vector<double>& times, const std::vector<int>& beatNums)
{
    if (times.empty())
        engine.getMetronome().clearBeatmap();
    else
        engine.getMetronome().setBeatmap (times, beatNums);
}
