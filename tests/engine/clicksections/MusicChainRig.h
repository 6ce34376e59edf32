#pragma once

#include "../click/ClickRig.h"
#include "../output/TestSources.h"
#include "engine/click/TransportJumps.h"
#include "engine/loading/LoopRegionSource.h"
#include "engine/output/CosineSmoothedGainAudioSource.h"

#include <atomic>
#include <vector>

/** The music as the engine cuts it: a song whose every sample is 1, its fader, and the loop-region
    source over them, with the click the jumps move and the song-time mapping. */
struct MusicChainRig
{
    double rate;
    FunctionSource song { [] (juce::int64) { return 1.0f; } };
    CosineSmoothedGainAudioSource fader { &song };
    LoopRegionSource loop { &fader };
    ClickRig clickRig;
    std::vector<juce::String> lines;
    TransportJumps jumps { &loop, &clickRig.click, [this] (const juce::String& s) { lines.push_back (s); } };
    std::atomic<double> songRate;

    explicit MusicChainRig (double r) : rate (r), clickRig (r), songRate (r)
    {
        fader.prepareToPlay (512, rate);
        loop.prepareToPlay (512, rate);
        jumps.setMapping (1.0, 0.0, rate);
    }

    /** The last sample of n rendered ones: the music's level once the fader has done its ramp. */
    float renderLevel (int n = 4096)
    {
        juce::AudioBuffer<float> b (2, 512);
        float last = 0.0f;
        for (int done = 0; done < n; done += 512)
        {
            b.clear();
            loop.getNextAudioBlock (juce::AudioSourceChannelInfo (&b, 0, 512));
            last = b.getSample (0, 511);
        }
        return last;
    }
};
