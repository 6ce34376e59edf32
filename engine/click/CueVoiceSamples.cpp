// Message thread: the voice library's samples published to the guide, and the retired tables
// freed off the audio thread.
#include "engine/click/CueAudioSource.h"

#include <algorithm>
#include <cmath>

double CueAudioSource::getDeviceRate() const
{
    const juce::SpinLock::ScopedLockType sl (lock);
    return sampleRate;
}

void CueAudioSource::publicarCueSamples (BibliotecaDeVoces library)
{
    const double rate = getDeviceRate();
    if (rate > 0 && rate != library.rate)
    {
        CueTable cues;
        for (const auto& [k, s] : library.nativas)
            cues[k] = resampleBufferToRate (s.buffer, s.sampleRate, rate);
        library.aLaSalida.swap (cues);
        library.rate = rate;
    }
    std::vector<juce::String> keys;
    for (const auto& [k, b] : library.aLaSalida)
        keys.push_back (k);   // the map is ordered, so the list is sorted
    publishedKeys.swap (keys);

    // Section and queued names are resolved against the new keys before the exchange.
    std::vector<Section> current;
    juce::String queued;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        current = sections;
        queued = queuedName;
    }
    auto resolved = resolveKeys (std::move (current));
    const auto queuedResolved = queued.isNotEmpty() ? getFilenameForSection (queued) : juce::String();
    auto clickKeys = resolveClickSectionNames();
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        nativeSamples.swap (library.nativas);
        cueSamples.swap (library.aLaSalida);
        announcement.stop();
        cueVoice.stop();
        queueHead = queueSize = 0;
        if (resolved.size() == sections.size())
            sections.swap (resolved);
        if (queued == queuedName)
            queuedKey = queuedResolved;
        clickSectionKeys.swap (clickKeys);
    }
}   // the library, now holding the previous tables, is freed here

std::map<juce::String, juce::AudioBuffer<float>> CueAudioSource::copiarVocesParaLaCuenta() const
{
    CueTable shared;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        shared = cueSamples;   // only shared pointers are copied under the lock
    }
    std::map<juce::String, juce::AudioBuffer<float>> out;
    for (const auto& [k, b] : shared)
        if (b != nullptr)
            out[k] = *b;
    return out;
}

size_t CueAudioSource::getCueSampleCount() const
{
    const juce::SpinLock::ScopedLockType sl (lock);
    return cueSamples.size();
}

void CueAudioSource::soltarBuffersRetirados()
{
    if (retired.empty())
        return;
    const juce::AudioBuffer<float>* sounding = nullptr;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        sounding = indication.playing ? indication.buffer : nullptr;
    }
    // A retired buffer can no longer start, so one not sounding now is free to go.
    std::vector<Buffer> keep;
    for (auto& b : retired)
        if (b.get() == sounding)
            keep.push_back (std::move (b));
    retired.swap (keep);
}

juce::int64 CueAudioSource::getAuxAudioBytes() const
{
    std::vector<const juce::AudioBuffer<float>*> seen;
    juce::int64 bytes = 0;
    const juce::SpinLock::ScopedLockType sl (lock);
    auto add = [&] (const juce::AudioBuffer<float>* b)
    {
        if (b == nullptr || std::find (seen.begin(), seen.end(), b) != seen.end()) return;
        seen.push_back (b);
        bytes += (juce::int64) b->getNumChannels() * b->getNumSamples() * (juce::int64) sizeof (float);
    };
    for (const auto& [k, s] : nativeSamples) add (s.buffer.get());
    for (const auto& [k, b] : cueSamples) add (b.get());
    for (const auto& [k, b] : indicationBuffers) add (b.get());
    return bytes;
}
