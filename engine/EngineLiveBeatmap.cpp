// "UPDATE_LIVE_BEATMAP": the beat map the page edits while the song plays, to the click, the guide
// and the engine's copy of it.
#include "engine/AudioEngine.h"
#include "engine/guide/SpokenGuide.h"
#include "engine/song/Song.h"

void AudioEngine::updateLiveBeatmap (const std::vector<double>& times, const std::vector<int>& beatNums)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (times.empty())
        graph.metronome.clearBeatmap();
    else
        graph.metronome.setBeatmap (times, beatNums);
    spokenGuide->source().setBeatmap (times, beatNums);
    juce::Array<juce::var> copy;
    for (size_t i = 0; i < times.size(); ++i)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("time", times[i]);
        o->setProperty ("beatNum", i < beatNums.size() ? beatNums[i] : 0);
        copy.add (juce::var (o));
    }
    song->songBeatmap = copy;
}
