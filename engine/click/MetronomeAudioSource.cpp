#include "engine/click/MetronomeAudioSource.h"

namespace
{
/** The bytes of a file of the front-end folder, ready to decode. */
bool leerArchivoDelPaquete (const juce::File& /*bundleFolder*/, const juce::File& file, juce::MemoryBlock& out)
{
    out.reset();
    return file.existsAsFile() && file.loadFileAsData (out);
}

constexpr float mechTrimGain = 1.1748976f;   // +1.4 dB
}

juce::String MetronomeAudioSource::soundForClickKey (const juce::String& key)
{
    if (key == "clic_high" || key == "clic_low")
        return "estandar";
    if (key.startsWith ("clic_") && (key.endsWith ("_high") || key.endsWith ("_low")))
    {
        const int last = key.lastIndexOfChar ('_');
        if (last > 5)
            return key.substring (5, last);
    }
    return {};
}

juce::String MetronomeAudioSource::keyForFile (const juce::File& file)
{
    return file.getFileNameWithoutExtension().toLowerCase().trim();
}

MetronomeAudioSource::SampleMap MetronomeAudioSource::remuestrearClicks (const SampleMap& in, double outputRate)
{
    SampleMap out;
    for (const auto& [key, data] : in)
    {
        SampleData r;
        r.sampleRate = outputRate;
        const int channels = data.buffer.getNumChannels();
        if (outputRate <= 0 || data.sampleRate <= 0 || std::abs (outputRate - data.sampleRate) < 1e-6)
        {
            r.buffer.makeCopyOf (data.buffer);
            r.sampleRate = data.sampleRate;
        }
        else
        {
            const double ratio = data.sampleRate / outputRate;
            const int outLength = (int) std::ceil (data.buffer.getNumSamples() / ratio);
            r.buffer.setSize (channels, outLength);
            for (int c = 0; c < channels; ++c)
            {
                // Padded input so the interpolator's look-ahead reads zeros past the end.
                juce::HeapBlock<float> padded ((size_t) data.buffer.getNumSamples() + 8, true);
                juce::FloatVectorOperations::copy (padded.get(), data.buffer.getReadPointer (c), data.buffer.getNumSamples());
                juce::LagrangeInterpolator interpolator;
                interpolator.process (ratio, padded.get(), r.buffer.getWritePointer (c), outLength);
            }
        }
        out.emplace (key, std::move (r));
    }
    return out;
}

void MetronomeAudioSource::log (const juce::String& text) const
{
    if (logSink)
        logSink (text);
    else
        juce::Logger::writeToLog (text);
}

void MetronomeAudioSource::loadClickSamples (const juce::File& folder, juce::AudioFormatManager& formats, const juce::File& bundleFolder)
{
    const auto files = folder.findChildFiles (juce::File::findFiles, false, "*.wav;*.mp3;*.flac;*.ogg;*.aiff;*.aif;*.m4a;*.aac",
                                              juce::File::FollowSymlinks::yes);
    log ("MetronomeAudioSource: Loading click samples from " + folder.getFullPathName());

    SampleMap loaded;
    for (const auto& file : files)
    {
        juce::MemoryBlock bytes;
        if (! leerArchivoDelPaquete (bundleFolder, file, bytes))
        {
            log ("MetronomeAudioSource: cannot read " + file.getFileName());
            continue;
        }
        std::unique_ptr<juce::AudioFormatReader> reader (
            formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (bytes, false)));
        if (reader == nullptr || reader->lengthInSamples <= 0 || reader->lengthInSamples > (1 << 24))
            continue;
        SampleData data;
        data.sampleRate = reader->sampleRate;
        data.buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&data.buffer, 0, (int) reader->lengthInSamples, 0, true, true);

        const auto key = keyForFile (file);
        const bool trimmed = soundForClickKey (key) == "mech";
        if (trimmed)
            data.buffer.applyGain (mechTrimGain);
        const auto length = data.buffer.getNumSamples();
        const auto rate = data.sampleRate;
        loaded[key] = std::move (data);
        log ("MetronomeAudioSource: Loaded " + key + " (" + juce::String (length) + " samples, " + juce::String (rate, 0) + " Hz"
             + (trimmed ? juce::String (", trim ") + juce::String (1.4, 1) + " dB" : juce::String()) + ")");
    }
    log ("MetronomeAudioSource: Total click samples loaded: " + juce::String ((int) loaded.size()));

    // Resample outside the lock; when the device rate moved meanwhile, do it again.
    SampleMap oldSamples, oldResampled;
    bool missingSound = false;
    juce::String currentSound;
    for (;;)
    {
        double rate;
        {
            const juce::SpinLock::ScopedLockType sl (lock);
            rate = deviceRate;
        }
        auto fresh = remuestrearClicks (loaded, rate);
        const juce::SpinLock::ScopedLockType sl (lock);
        if (deviceRate != rate)
            continue;
        std::swap (samples, loaded);
        std::swap (resampled, fresh);
        oldSamples = std::move (loaded);
        oldResampled = std::move (fresh);
        activeHigh = activeLow = nullptr;
        if (deviceRate > 0)
            missingSound = ! updateActiveBuffersInternal();
        currentSound = sound;
        break;
    }
    if (missingSound)
        log ("MetronomeAudioSource: WARNING - Could not find samples for sound: " + currentSound);
    // oldSamples and oldResampled are freed here, outside the lock.
}

bool MetronomeAudioSource::updateActiveBuffersInternal()
{
    const auto prefix = sound == "estandar" ? juce::String ("clic_") : "clic_" + sound + "_";
    auto high = resampled.find (prefix + "high");
    auto low = resampled.find (prefix + "low");
    activeHigh = high != resampled.end() ? &high->second : nullptr;
    activeLow = low != resampled.end() ? &low->second : nullptr;
    return activeHigh != nullptr && activeLow != nullptr;
}

void MetronomeAudioSource::setSound (const juce::String& s)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    sound = s;
    updateActiveBuffersInternal();
}

juce::String MetronomeAudioSource::getSound() const
{
    const juce::SpinLock::ScopedLockType sl (lock);
    return sound;
}

double MetronomeAudioSource::getDeviceRate() const
{
    const juce::SpinLock::ScopedLockType sl (lock);
    return deviceRate;
}

juce::StringArray MetronomeAudioSource::getLoadedKeys() const
{
    const juce::SpinLock::ScopedLockType sl (lock);
    juce::StringArray keys;
    for (const auto& [k, v] : samples)
        keys.add (k);
    return keys;
}

MetronomeAudioSource::SampleData MetronomeAudioSource::getResampled (const juce::String& key) const
{
    const juce::SpinLock::ScopedLockType sl (lock);
    SampleData copy;
    if (auto it = resampled.find (key); it != resampled.end())
    {
        copy.buffer.makeCopyOf (it->second.buffer);
        copy.sampleRate = it->second.sampleRate;
    }
    return copy;
}

bool MetronomeAudioSource::hasActiveBuffers() const
{
    const juce::SpinLock::ScopedLockType sl (lock);
    return activeHigh != nullptr && activeLow != nullptr;
}

void MetronomeAudioSource::prepareToPlay (int, double sampleRate)
{
    // A new device rate asks for a new resampling of the bank, done off this thread.
    SampleMap fresh, old;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        if (deviceRate == sampleRate)
            return;
    }
    SampleMap source;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        for (const auto& [k, v] : samples)
        {
            SampleData d;
            d.buffer.makeCopyOf (v.buffer);
            d.sampleRate = v.sampleRate;
            source.emplace (k, std::move (d));
        }
    }
    fresh = remuestrearClicks (source, sampleRate);
    const juce::SpinLock::ScopedLockType sl (lock);
    deviceRate = sampleRate;
    std::swap (resampled, fresh);
    old = std::move (fresh);
    updateActiveBuffersInternal();
}

void MetronomeAudioSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    // The beat clock belongs to the click's own rules; until a section or song drives it the
    // click is silent.
    info.clearActiveBufferRegion();
}
