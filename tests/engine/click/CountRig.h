#pragma once

#include "OfflineRender.h"
#include "engine/click/CountInAudioSource.h"
#include "core/song/CountInSchedule.h"

#include <cmath>
#include <vector>

/** A count-in source with one-sample impulses: the voice of key "k" is 0.01 x k (an announcement
    0.5), the strokes 1.0 (accent) and 0.5 (normal), so every event shows on its own sample.
    Rendered block by block as the router pulls it; the hand-off offset is taken per block. */
struct CountRig
{
    CountVoiceTable voices;
    juce::AudioBuffer<float> high = impulse (1.0f), low = impulse (0.5f);
    CountInHandoff handoff;
    CountInAudioSource count;
    std::vector<EventoDeDiag> diags;
    std::vector<juce::String> logs;
    juce::int64 handoffAt = -1;   // absolute sample of the hand-off, -1 none yet
    int wraps = 0;

    static juce::AudioBuffer<float> impulse (float v, int length = 1)
    {
        juce::AudioBuffer<float> b (1, length);
        b.clear();
        b.setSample (0, 0, v);
        return b;
    }

    explicit CountRig (double rate = 48000, double bpm = 120, int num = 4, int den = 4, int bars = 2, bool initialCount = false)
    {
        for (int k = 1; k <= 12; ++k)
            voices[juce::String (k)] = impulse (0.01f * (float) k);
        voices["intro"] = impulse (0.003f);
        if (initialCount)
            voices["cuenta_inicial"] = impulse (0.007f);
        count.cueSamples = &voices;
        count.handoff = &handoff;
        count.highClick = &high;
        count.lowClick = &low;
        count.diagSink = [this] (const EventoDeDiag& e) { if (diags.size() < diags.capacity()) diags.push_back (e); };
        count.logSink = [this] (const juce::String& s) { logs.push_back (s); };
        diags.reserve (256);
        count.sourceRate = rate;
        count.prepareToPlay (512, rate);
        count.bpm = bpm;
        count.numerator = num;
        count.denominator = den;
        count.bars = bars;
    }

    /** Renders `total` samples in blocks of `block`; takes the hand-off and the wraps per block. */
    std::vector<float> render (int total, int block)
    {
        return renderOffline (count, total, block, [this] (juce::int64 blockStart)
        {
            if (const int j = handoff.offset.exchange (-1); j >= 0 && handoffAt < 0)
                handoffAt = blockStart + j;
            if (count.loopWrapped.exchange (false))
                ++wraps;
        });
    }

    static std::vector<juce::int64> nonZero (const std::vector<float>& s)
    {
        std::vector<juce::int64> at;
        for (size_t i = 0; i < s.size(); ++i)
            if (s[i] != 0.0f) at.push_back ((juce::int64) i);
        return at;
    }
};
