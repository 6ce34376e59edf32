#pragma once

#include "engine/DiagQueue.h"
#include "engine/click/CueAudioSource.h"

#include <cmath>
#include <map>
#include <vector>

/** A spoken guide at a device rate with a library of tiny voices: each key is 16 samples of its
    own level, so every onset in a capture names its key and its sample. */
struct GuideRig
{
    static constexpr int voiceLength = 16;

    static float levelOf (const juce::String& key)
    {
        static const std::map<juce::String, float> levels { { "intro", 0.05f }, { "verse", 0.1f }, { "chorus", 0.2f }, { "bridge", 0.3f },
                                                            { "outro", 0.35f }, { "cuenta_inicial", 0.4f } };
        if (const auto it = levels.find (key); it != levels.end())
            return it->second;
        return 0.5f + 0.01f * (float) key.getIntValue();   // the numbers
    }

    static CueAudioSource::BibliotecaDeVoces library (const juce::StringArray& keys, double rate, int length = voiceLength)
    {
        CueAudioSource::BibliotecaDeVoces lib;
        lib.rate = rate;
        for (const auto& k : keys)
        {
            auto b = std::make_shared<juce::AudioBuffer<float>> (1, length);
            for (int i = 0; i < length; ++i)
                b->setSample (0, i, levelOf (k));
            lib.nativas[k] = { b, rate };
            lib.aLaSalida[k] = b;
        }
        return lib;
    }

    static juce::StringArray allKeys()
    {
        juce::StringArray keys { "intro", "verse", "chorus", "bridge", "outro", "cuenta_inicial" };
        for (int i = 0; i <= 32; ++i)
            keys.add (juce::String (i));
        return keys;
    }

    explicit GuideRig (double r = 48000.0, int block = 512) : rate (r), blockSize (block)
    {
        guide.diagSink = [this] (const EventoDeDiag& e) { diag.push (e); };
        guide.audioActiveView = &audible;
        guide.countingInView = &countingIn;
        guide.prepareToPlay (block, rate);
        guide.publicarCueSamples (library (allKeys(), rate));
    }

    /** A beat map of constant tempo: beats every 'beat' seconds numbered 1..perBar. */
    void constantBeats (double beat, int perBar, int count)
    {
        std::vector<double> t;
        std::vector<int> n;
        for (int i = 0; i < count; ++i) { t.push_back (i * beat); n.push_back (i % perBar + 1); }
        guide.setBeatmap (t, n);
    }

    static juce::String sectionsJson (std::initializer_list<std::pair<const char*, double>> list)
    {
        juce::Array<juce::var> a;
        for (const auto& [name, start] : list)
        {
            auto* o = new juce::DynamicObject();
            o->setProperty ("name", name);
            o->setProperty ("startTime", start);
            a.add (juce::var (o));
        }
        return juce::JSON::toString (a);
    }

    /** Renders blocks of blockSize; the first channel is appended to the capture. */
    void run (int blocks)
    {
        juce::AudioBuffer<float> b (2, blockSize);
        for (int i = 0; i < blocks; ++i)
        {
            guide.getNextAudioBlock (juce::AudioSourceChannelInfo (&b, 0, blockSize));
            for (int s = 0; s < blockSize; ++s)
                captured.push_back (b.getSample (0, s));
        }
        diag.drenar ([this] (const EventoDeDiag& e) { lines.add (e.line()); });
    }

    void runSeconds (double seconds) { run ((int) std::ceil (seconds * rate / blockSize)); }

    struct Onset { juce::int64 sample; float level; };
    /** The first sample of each voice: a rise from silence or a change of level. */
    std::vector<Onset> onsets() const
    {
        std::vector<Onset> out;
        float previous = 0.0f;
        for (size_t i = 0; i < captured.size(); ++i)
        {
            const float v = captured[i];
            if (v != 0.0f && std::abs (v - previous) > 1e-6f)
                out.push_back ({ (juce::int64) i, v });
            previous = v;
        }
        return out;
    }

    /** The start of the block that holds a sample (blocks start at 0). */
    juce::int64 blockOf (juce::int64 sample) const { return sample / blockSize * blockSize; }
    juce::int64 blockOfTime (double t) const { return (juce::int64) std::floor (t * rate / blockSize) * blockSize; }

    double rate;
    int blockSize;
    std::atomic<bool> audible { true }, countingIn { false };
    corvantix::diag::ColaDeEventos<EventoDeDiag, 128> diag;
    CueAudioSource guide;
    std::vector<float> captured;
    juce::StringArray lines;
};
