// The click's samples: loaded from the click folder, resampled to the device rate and installed
// without stopping the click.
#include "engine/click/MetronomeAudioSource.h"

#include "storage/bundle/FrontendBundle.h"

#include "engine/output/ZeroLatencyResamplingSource.h"

#include <algorithm>
#include <cmath>

namespace
{
    // The factor is 10^(1.4 / 20), so a sample of 0.5 becomes about 0.587. The log line in
    // loadClickSamples writes 1.4 as a figure of its own, so the two must change together.
    constexpr float mechTrimGain = 1.1748976f;   // +1.4 dB
}

// The caller holds the lock. The two pointers lead into resampledSamples, so this must run again
// after that map is swapped or the keys change. Only a missing high sample counts as not found: a
// missing low one leaves activeLow null and still returns true.
bool MetronomeAudioSource::updateActiveBuffersInternal() noexcept
{
    auto find = [this] (const juce::String& key) -> const juce::AudioBuffer<float>*
    {
        auto it = resampledSamples.find (key);
        return it != resampledSamples.end() ? &it->second : nullptr;
    };
    activeHigh = find (highKey);
    activeLow = find (lowKey);
    return activeHigh != nullptr;
}

// The standard sound has bare keys; another carries its name, so "mech" gives clic_mech_high and
// clic_mech_low. The name must already be in lower case, because keyForFile lower-cases the keys
// it has to match.
void MetronomeAudioSource::clickKeysForSound (const juce::String& sound, juce::String& high, juce::String& low)
{
    if (sound == "estandar") { high = "clic_high"; low = "clic_low"; return; }
    high = "clic_" + sound + "_high";
    low = "clic_" + sound + "_low";
}

// Builds a whole new set without using any member, so it can run with no lock held. While the
// device rate is still 0 the result is empty.
std::map<juce::String, juce::AudioBuffer<float>> MetronomeAudioSource::remuestrearClicks (const std::map<juce::String, SampleData>& originals,
                                                                                          double deviceRate)
{
    std::map<juce::String, juce::AudioBuffer<float>> out;
    if (deviceRate <= 0)
        return out;
    for (const auto& [key, data] : originals)
    {
        if (data.sampleRate == deviceRate || data.sampleRate <= 0 || data.buffer.getNumSamples() == 0)
        {
            out[key] = data.buffer;
            continue;
        }
        // Source samples per device sample: 44100 Hz on a 48000 Hz device gives 0.91875, so 4410
        // samples become 4800, plus 16 spare ones so that rounding down does not cut the end.
        const double ratio = data.sampleRate / deviceRate;
        const int channels = data.buffer.getNumChannels();
        const int length = (int) ((double) data.buffer.getNumSamples() / ratio) + 16;
        juce::AudioBuffer<float> result (channels, length);
        result.clear();
        // The memory source reads this copy in place (its second argument is false), so the copy
        // is declared first and outlives it.
        juce::AudioBuffer<float> copy (data.buffer);
        juce::MemoryAudioSource memory (copy, false, false);
        juce::ResamplingAudioSource resampler (&memory, false, channels);
        resampler.setResamplingRatio (ratio);
        resampler.prepareToPlay (length, deviceRate);
        resampler.getNextAudioBlock (juce::AudioSourceChannelInfo (&result, 0, length));
        out[key] = std::move (result);
    }
    return out;
}

juce::String MetronomeAudioSource::soundForClickKey (const juce::String& key)
{
    if (key == "clic_high" || key == "clic_low")
        return "estandar";
    if (key.startsWith ("clic_") && (key.endsWith ("_high") || key.endsWith ("_low")))
    {
        // In clic_mech_high the last underscore is at index 9, and characters 5 to 8 are "mech".
        // At 5 or below, as in clic__high, there is no name to return.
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

// Takes no lock while it reads and decodes; only the finished set goes to installClickSamples.
// That set replaces the former one outright, so a folder with no usable file installs an empty
// set.
void MetronomeAudioSource::loadClickSamples (const juce::File& folder, juce::AudioFormatManager& formats, const juce::File& bundleFolder)
{
    auto log = [this] (const juce::String& text) { if (logSink) logSink (text); else juce::Logger::writeToLog (text); };
    const auto files = folder.findChildFiles (juce::File::findFiles, false, "*.wav;*.mp3;*.flac;*.ogg;*.aiff;*.aif;*.m4a;*.aac",
                                              juce::File::FollowSymlinks::yes);
    log ("MetronomeAudioSource: Loading click samples from " + folder.getFullPathName());

    SampleMap loaded;
    for (const auto& file : files)
    {
        juce::MemoryBlock bytes;
        // deciphered and checked against its seal when the folder belongs to a sealed front end
        if (! corvantix_bundle::readBundleFile (bundleFolder, file, bytes))
        {
            log ("MetronomeAudioSource: cannot read " + file.getFileName());
            continue;
        }
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (bytes, false)));
        // 1 << 24 is 16777216 samples, close to 350 seconds at 48 kHz. The bound also keeps the
        // casts to int below in range.
        if (reader == nullptr || reader->lengthInSamples <= 0 || reader->lengthInSamples > (1 << 24))
            continue;
        SampleData data;
        data.sampleRate = reader->sampleRate;
        data.buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&data.buffer, 0, (int) reader->lengthInSamples, 0, true, true);

        const auto key = keyForFile (file);
        const bool trimmed = soundForClickKey (key) == "mech";
        // Applied to the original, so whatever is resampled from it already carries the trim and
        // must not be given it again.
        if (trimmed)
            data.buffer.applyGain (mechTrimGain);
        const auto length = data.buffer.getNumSamples();
        const auto rate = data.sampleRate;
        loaded[key] = std::move (data);
        log ("MetronomeAudioSource: Loaded " + key + " (" + juce::String (length) + " samples, " + juce::String (rate, 0) + " Hz"
             + (trimmed ? juce::String (", trim ") + juce::String (1.4, 1) + " dB" : juce::String()) + ")");
    }
    log ("MetronomeAudioSource: Total click samples loaded: " + juce::String ((int) loaded.size()));
    installClickSamples (std::move (loaded));
}

juce::String MetronomeAudioSource::getSound() const
{
    const juce::SpinLock::ScopedLockType sl (lock);
    return clickSound;
}

double MetronomeAudioSource::getDeviceRate() const
{
    const juce::SpinLock::ScopedLockType sl (lock);
    return sampleRate;
}

juce::StringArray MetronomeAudioSource::getLoadedKeys() const
{
    const juce::SpinLock::ScopedLockType sl (lock);
    juce::StringArray keys;
    for (const auto& [k, v] : originalSamples)
        keys.add (k);
    return keys;
}

// Copies under the lock, so the result outlives a later install. An unknown key gives an empty
// buffer.
MetronomeAudioSource::SampleData MetronomeAudioSource::getResampled (const juce::String& key) const
{
    const juce::SpinLock::ScopedLockType sl (lock);
    SampleData copy;
    if (auto it = resampledSamples.find (key); it != resampledSamples.end())
    {
        copy.buffer.makeCopyOf (it->second);
        copy.sampleRate = sampleRate;
    }
    return copy;
}

// Stricter than updateActiveBuffersInternal, which accepts a missing low sample.
bool MetronomeAudioSource::hasActiveBuffers() const
{
    const juce::SpinLock::ScopedLockType sl (lock);
    return activeHigh != nullptr && activeLow != nullptr;
}

void MetronomeAudioSource::setClickSound (const juce::String& sound)
{
    auto lower = sound.toLowerCase();
    juce::String high, low;
    clickKeysForSound (lower, high, low);
    bool found;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        clickSound.swapWith (lower);
        highKey.swapWith (high);
        lowKey.swapWith (low);
        // The update is the left operand so that it runs even before the first install, when a
        // miss is expected and raises no warning.
        found = updateActiveBuffersInternal() || ! samplesInstalled;
    }
    if (! found)
    {
        const auto line = "MetronomeAudioSource: WARNING - Could not find samples for sound: " + sound;
        if (logSink) logSink (line); else juce::Logger::writeToLog (line);
    }
}

// Resampling runs unlocked between two short locks. The rate is compared again under the same lock
// as the swap, so a set made for a former rate is never installed. On a retry the originals are
// still whole, since they are swapped only after that comparison.
void MetronomeAudioSource::installClickSamples (std::map<juce::String, SampleData> originals)
{
    for (;;)
    {
        double rate;
        {
            const juce::SpinLock::ScopedLockType sl (lock);
            rate = sampleRate;
        }
        auto resampled = remuestrearClicks (originals, rate);
        bool found;
        {
            const juce::SpinLock::ScopedLockType sl (lock);
            if (rate != sampleRate)
                continue;   // the device changed rate meanwhile: resample again
            originalSamples.swap (originals);
            resampledSamples.swap (resampled);
            samplesInstalled = true;
            // the old samples are freed below, outside the lock; voices read the new active ones
            found = updateActiveBuffersInternal();
        }
        if (! found && sampleRate > 0)
        {
            const auto line = "MetronomeAudioSource: WARNING - Could not find samples for sound: " + clickSound;
            if (logSink) logSink (line); else juce::Logger::writeToLog (line);
        }
        return;
    }
}

// Hands out pointers into resampledSamples, not copies, so they hold only as long as that set
// does. Both samples must exist and be non-empty; otherwise high and low are left as they were.
bool MetronomeAudioSource::getBuffersForSound (const juce::String& sound, const juce::AudioBuffer<float>*& high,
                                               const juce::AudioBuffer<float>*& low) const
{
    const auto s = sound.trim().toLowerCase();
    if (s.isEmpty())
        return false;
    juce::String hk, lk;
    clickKeysForSound (s, hk, lk);
    const juce::SpinLock::ScopedLockType sl (lock);
    auto h = resampledSamples.find (hk), l = resampledSamples.find (lk);
    if (h == resampledSamples.end() || l == resampledSamples.end() || h->second.getNumSamples() < 1 || l->second.getNumSamples() < 1)
        return false;
    high = &h->second;
    low = &l->second;
    return true;
}
