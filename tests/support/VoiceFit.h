#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <utility>
#include <vector>

/** How well a capture holds a voice from a sample on: the gain that best fits the capture to the
    voice over its first n samples, and the relative residual ({0, 1} when either is too short). */
inline std::pair<double, double> fitVoice (const std::vector<float>& captured, juce::int64 at, const juce::AudioBuffer<float>& voice, int n)
{
    if (at < 0 || at + n > (juce::int64) captured.size() || n > voice.getNumSamples())
        return { 0.0, 1.0 };
    double cv = 0, vv = 0;
    for (int i = 0; i < n; ++i)
    {
        const double c = captured[(size_t) (at + i)], v = voice.getSample (0, i);
        cv += c * v;
        vv += v * v;
    }
    const double g = vv > 0 ? cv / vv : 0.0;
    double r = 0;
    for (int i = 0; i < n; ++i)
    {
        const double d = captured[(size_t) (at + i)] - g * voice.getSample (0, i);
        r += d * d;
    }
    return { g, vv > 0 ? std::sqrt (r / (g * g * vv + 1e-30)) : 1.0 };
}
