/*
 * Spreads request structs and beat lists into the arguments that the engine's counts, overlap and
 * song parts take.
 */
#include "app/EngineCommandHosts.h"
#include "engine/song/Song.h"
#include "engine/nextsong/Overlap.h"
#include "engine/transport/Counts.h"

void EngineCountInHost::armCountPrelude (const CountPreludeRequest& r)
{
    engine.getCounts().armCountPrelude (r.indicationIds, r.markerIds, r.gapSeconds);
}

void EngineCountInHost::scheduleOverlapTransition (const OverlapTransitionRequest& r)
{
    // The count overlay fields of the same request are not used here; startCountOverlay passes
    // those on, so a transition with an overlay needs both calls.
    engine.getOverlap().scheduleOverlapTransition (r.songId, r.startPosition, r.songEndTime, r.fadeIn, r.fadeDuration, r.startImmediately);
}

void EngineClickHost::setMetronomeLayerVolumes (float a, float q, float e, float s)
{
    engine.getSong().setMetronomeLayerVolumes (a, q, e, s);
}

void EngineClickHost::updateLiveBeatmap (const std::vector<double>& times, const std::vector<int>& beatNums)
{
    engine.updateLiveBeatmap (times, beatNums);
}
