#pragma once

#include "OfflineRender.h"
#include "engine/click/MetronomeAudioSource.h"

#include <atomic>
#include <initializer_list>
#include <map>
#include <vector>

/** A click with one-sample impulses at the device rate (accent 1.0, normal 0.5) and layer gains
    that tell the layers apart in the rendered signal, rendered offline block by block. */
struct ClickRig
{
    static constexpr float accentGain = 1.0f, quarterGain = 0.5f, eighthGain = 0.25f, sixteenthGain = 0.125f;

    std::atomic<bool> playing { true }, countingIn { false };
    MetronomeAudioSource click;
    std::vector<EventoDeDiag> diags;
    double rate;

    explicit ClickRig (double sampleRate = 48000.0, bool subdivisions = false) : rate (sampleRate)
    {
        click.playingFlag = &playing;
        click.countingInFlag = &countingIn;
        click.diagSink = [this] (const EventoDeDiag& e) { diags.push_back (e); };
        click.prepareToPlay (512, rate);
        std::map<juce::String, MetronomeAudioSource::SampleData> samples;
        samples["clic_high"] = { impulse (1.0f), rate };
        samples["clic_low"] = { impulse (0.5f), rate };
        click.installClickSamples (std::move (samples));
        click.gainAccent = accentGain;
        click.gainQuarter = quarterGain;
        click.gainEighth = subdivisions ? eighthGain : 0.0f;
        click.gainSixteenth = subdivisions ? sixteenthGain : 0.0f;
    }

    static juce::AudioBuffer<float> impulse (float v)
    {
        juce::AudioBuffer<float> b (1, 1);
        b.setSample (0, 0, v);
        return b;
    }

    /** Renders `total` samples in blocks of `block` (the last one shorter); returns channel 0. */
    std::vector<float> render (int total, int block) { return renderOffline (click, total, block); }

    struct Hit { juce::int64 at; float value; bool operator== (const Hit&) const = default; };

    /** Every non-zero sample, with its index offset by `origin`. */
    static std::vector<Hit> hits (const std::vector<float>& s, juce::int64 origin = 0)
    {
        std::vector<Hit> h;
        for (size_t i = 0; i < s.size(); ++i)
            if (s[i] != 0.0f)
                h.push_back ({ origin + (juce::int64) i, s[i] });
        return h;
    }
};

inline std::ostream& operator<< (std::ostream& os, const ClickRig::Hit& h) { return os << "{" << h.at << ", " << h.value << "}"; }
