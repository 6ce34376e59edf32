#include "engine/click/MetronomeAudioSource.h"
#include "platform/json/MessageNumbers.h"

#include "storage/bundle/FrontendBundle.h"

#include "engine/click/ClickSubdivisions.h"
#include "engine/click/LandingInBlock.h"
#include "engine/click/SampleOfTime.h"
#include "engine/output/ZeroLatencyResamplingSource.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr const char* layerNames[4] = { "ACC", "Q", "8th", "16th" };
    constexpr double sampleSlack = 1.0e-6;   // floating noise when a time is turned into a sample

    int toOffset (double rel) noexcept { return (int) std::max (0.0, std::floor (rel + sampleSlack)); }

    std::atomic<int> silentBlocks { 0 };   // shared by every click, as the report is about the device
}

//==============================================================================
void MetronomeAudioSource::logOrFramework (const juce::String& s) const
{
    if (logLine) logLine (s);
    else juce::Logger::writeToLog (s);
}

int MetronomeAudioSource::getNumeratorAtTime (double songTime) const noexcept
{
    if (! useTimeSignatureMap || timeSignatureMap.empty())
        return numerator;
    auto it = std::upper_bound (timeSignatureMap.begin(), timeSignatureMap.end(), songTime,
                                [] (double t, const TSMapEntry& e) { return t < e.time; });
    return it == timeSignatureMap.begin() ? timeSignatureMap.front().numerator : std::prev (it)->numerator;
}

MetronomeAudioSource::SeekView MetronomeAudioSource::getSeekView() const
{
    const juce::SpinLock::ScopedLockType sl (lock);
    SeekView v;
    v.lastBeat = lastBeatIndex;
    v.seekTime = songTimeOf (position);
    auto numberOf = [this] (int i) { return (size_t) i < beatNumbers.size() ? beatNumbers[(size_t) i] : i + 1; };
    const int next = lastBeatIndex + 1;
    if (next >= 0 && (size_t) next < beatTimes.size())
    {
        v.hasNext = true;
        v.nextTime = beatTimes[(size_t) next];
        v.nextNumber = numberOf (next);
        // one entry is the song's own metre, which the click's numerator already holds
        v.barLength = timeSignatureMap.size() > 1 ? getNumeratorAtTime (v.nextTime) : numerator;
    }
    if (lastBeatIndex >= 0 && (size_t) lastBeatIndex < beatTimes.size())
    {
        v.hasPrevious = true;
        v.previousTime = beatTimes[(size_t) lastBeatIndex];
        v.previousNumber = numberOf (lastBeatIndex);
    }
    return v;
}

bool MetronomeAudioSource::isDownbeat (int i) const noexcept
{
    if (i < 0 || (size_t) i >= beatTimes.size() || (size_t) i >= beatNumbers.size())
        return false;
    const int num = getNumeratorAtTime (beatTimes[(size_t) i]);
    return num > 0 && (beatNumbers[(size_t) i] - 1) % num == 0;
}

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

void MetronomeAudioSource::clickKeysForSound (const juce::String& sound, juce::String& high, juce::String& low)
{
    if (sound == "estandar") { high = "clic_high"; low = "clic_low"; return; }
    high = "clic_" + sound + "_high";
    low = "clic_" + sound + "_low";
}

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
        const double ratio = data.sampleRate / deviceRate;
        const int channels = data.buffer.getNumChannels();
        const int length = (int) ((double) data.buffer.getNumSamples() / ratio) + 16;
        juce::AudioBuffer<float> result (channels, length);
        result.clear();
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

//==============================================================================
namespace
{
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

bool MetronomeAudioSource::hasActiveBuffers() const
{
    const juce::SpinLock::ScopedLockType sl (lock);
    return activeHigh != nullptr && activeLow != nullptr;
}

//==============================================================================
void MetronomeAudioSource::prepareToPlay (int, double rate)
{
    bool found = true, changed = false;
    double previousRate = 0;
    juce::int64 previousPosition = 0;
    bool previousUse = false;
    int previousIndex = -1;
    size_t count = 0;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        previousRate = sampleRate;
        previousPosition = position;
        previousUse = useBeatmap;
        previousIndex = lastBeatIndex;
        count = beatTimes.size();
        changed = rate != sampleRate;
        if (changed)
        {
            resampledSamples = remuestrearClicks (originalSamples, rate);   // no block runs during a device start
            found = rate <= 0 || updateActiveBuffersInternal();
            sampleRate = rate;
            silenceVoices();
            position = 0;
            positionFraction = 0.0;
            tickPosition = 0;
            lastFireSample = fireGateSample = -1;
            lastBeatIndex = -1;
            sealedClickClock = -1;
            lastClickBeatSamples = sealedBeatSamples = 0;
        }
        else
        {
            sampleRate = rate;
            silenceVoices();
        }
        logFirstBlock = true;
        stretchLatencySamples = 0;
    }
    if (changed)
    {
        if (! found)
            juce::Logger::writeToLog ("MetronomeAudioSource: WARNING - Could not find samples for sound: " + clickSound);
        if (previousRate > 0 && sampleRateChangedFlag != nullptr)
            sampleRateChangedFlag->store (true);
    }
    if (logLine)
        logLine ("[METRO-PREPARE] newSR=" + juce::String (rate, 0) + " | prevSR=" + juce::String (previousRate, 0)
                 + " | prevCurSamplePos=" + juce::String (previousPosition)
                 + (changed ? juce::String::fromUTF8 (" (RESET COMPLETO: pos+idx \xe2\x80\x94 SR cambio)")
                            : juce::String::fromUTF8 (" (PRESERVADO \xe2\x80\x94 mismo SR, la posicion sigue)"))
                 + " | useBeatmap=" + (previousUse ? "Y" : "N") + " | beatmapSize=" + juce::String ((int) count)
                 + " | prevLastIdx=" + juce::String (previousIndex));
}

//==============================================================================
void MetronomeAudioSource::setBpm (double newBpm)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    if (useBeatmap && sampleRate > 0 && newBpm > 0 && bpm > 0 && originalBpm > 0)
    {
        const double oldR = bpm / originalBpm, newR = newBpm / originalBpm;
        const auto L = latency();
        position = corvantix::json::toSamplePosition ((double) (position - L) * oldR / newR + (double) L);
        positionFraction = 0.0;
        lastFireSample = fireGateSample = -1;
    }
    bpm = newBpm;
}

void MetronomeAudioSource::setOriginalBpm (double value)
{
    double old;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        old = originalBpm;
        originalBpm = value;
    }
    if (std::abs (old - value) > 0.01 && logLine)
        logLine ("[CD] BPM-SET origBpm: " + juce::String (old, 1) + " -> " + juce::String (value, 1));
}

void MetronomeAudioSource::setOriginalBpmDesdeElHiloDeAudio (double value) noexcept
{
    double old;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        old = originalBpm;
        originalBpm = value;
    }
    if (std::abs (old - value) > 0.01)
    {
        EventoDeDiag e;
        e.real[0] = old;
        e.real[1] = value;
        e.formatter = textosDeDiag::cdBpmSet;
        post (e);
    }
}

void MetronomeAudioSource::setTimeSignature (int num, int den)
{
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        if (num == numerator && den == denominator)
            return;
        numerator = num;
        denominator = den;
    }
    logOrFramework ("[CLICK-CPP] setTimeSignature: " + juce::String (num) + "/" + juce::String (den));
}

void MetronomeAudioSource::setTimeSignatureDesdeElHiloDeAudio (int num, int den) noexcept
{
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        if (num == numerator && den == denominator)
            return;
        numerator = num;
        denominator = den;
    }
    EventoDeDiag e;
    e.integer[0] = num;
    e.integer[1] = den;
    e.formatter = textosDeDiag::clickSetTimeSignature;
    post (e);
}

void MetronomeAudioSource::setTimeSignatureMap (std::vector<TSMapEntry> entries)
{
    const bool use = ! entries.empty();
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        timeSignatureMap.swap (entries);
        useTimeSignatureMap = use;
    }
}   // the old map is freed here, outside the lock

void MetronomeAudioSource::setBeatmap (const std::vector<double>& times, const std::vector<int>& numbers)
{
    auto t = times;
    auto b = numbers;
    int num, den;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        beatTimes.swap (t);
        beatNumbers.swap (b);
        useBeatmap = ! beatTimes.empty();
        lastBeatIndex = -1;
        startAnchor = -1.0;
        num = numerator;
        den = denominator;
    }
    logOrFramework ("[CLICK-CPP] setBeatmap: " + juce::String ((int) times.size()) + " entries | useBeatmap="
                    + (times.empty() ? "NO" : "YES") + " | ts=" + juce::String (num) + "/" + juce::String (den));
}

void MetronomeAudioSource::clearBeatmap()
{
    int num, den;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        beatTimes.clear();
        beatNumbers.clear();
        useBeatmap = false;
        lastBeatIndex = -1;
        startAnchor = -1.0;
        num = numerator;
        den = denominator;
    }
    logOrFramework ("[CLICK-CPP] clearBeatmap | ts=" + juce::String (num) + "/" + juce::String (den));
}

void MetronomeAudioSource::adoptarBeatmapPreparado (std::vector<double>& times, std::vector<int>& numbers) noexcept
{
    EventoDeDiag e;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        beatTimes.swap (times);
        beatNumbers.swap (numbers);
        useBeatmap = ! beatTimes.empty();
        lastBeatIndex = -1;
        startAnchor = -1.0;
        e.integer[0] = (std::int64_t) beatTimes.size();
        e.integer[1] = numerator;
        e.integer[2] = denominator;
    }
    e.formatter = e.integer[0] == 0 ? textosDeDiag::clickClearBeatmap : textosDeDiag::clickSetBeatmap;
    post (e);
}

std::vector<std::pair<double, double>> MetronomeAudioSource::copyAccentSuppressRanges() const
{
    const juce::SpinLock::ScopedLockType sl (lock);
    return accentSuppressRanges;
}

void MetronomeAudioSource::setAccentSuppressRanges (const std::vector<std::pair<double, double>>& ranges)
{
    auto copy = ranges;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        accentSuppressRanges.swap (copy);
    }
    const auto line = "[CLICK-CPP] setAccentSuppressRanges: " + juce::String ((int) ranges.size()) + " ranges";
    juce::Logger::writeToLog (line);
    if (logLine) logLine (line);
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
        found = updateActiveBuffersInternal();
    }
    if (! found)
        juce::Logger::writeToLog ("MetronomeAudioSource: WARNING - Could not find samples for sound: " + sound);
}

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

//==============================================================================
void MetronomeAudioSource::walkBackFrom (double c, bool noSnapBack) noexcept
{
    const int count = (int) std::min (beatTimes.size(), beatNumbers.size());
    for (int j = (int) beatTimes.size() - 1; j >= 0; --j)
    {
        const double t = beatTimes[(size_t) j];
        if (t > c)
            continue;
        if (c - t > 0.005 || (noSnapBack && t < c) || j >= count)
            lastBeatIndex = j;
        else
        {
            const double r = ratio();
            if (r > 0 && sampleRate > 0)
            {
                position = sampleAtTime (t / r, sampleRate) + latency();
                positionFraction = 0.0;
            }
            c = t;
            lastBeatIndex = j - 1;
        }
        break;
    }
    lastSeekSongTime = c;
}

void MetronomeAudioSource::seekLocked (double songTime, bool keepTails, bool noSnapBack, double leadSamples) noexcept
{
    if (sampleRate <= 0)
        return;
    const double r = ratio();
    positionFraction = 0.0;
    if (leadSamples >= 0)
    {
        // the music's clock: the landing's time plus the output samples played since it
        const double exact = songTime / r * sampleRate + leadSamples;
        position = corvantix::numeric::floorToInt64 (corvantix::json::clampToSamplePositions (exact + 1.0e-6)) + latency();
        positionFraction = std::max (0.0, exact - (double) (position - latency()));
    }
    else
        position = sampleAtTime (songTime / r, sampleRate) + latency();
    fireGateSample = -1;
    const double anchor = startAnchor.load();
    if (anchor >= 0 && std::abs (anchor - songTime) > 0.05)
        startAnchor = -1.0;
    if (! keepTails)
        silenceVoices();
    logFirstBlock = true;
    lastBeatIndex = -1;
    suppressNextDownbeat = false;
    lastFireSample = -1;
    if (useBeatmap)
        walkBackFrom (songTimeOf (position), noSnapBack);
    else
    {
        const double tick = bpm > 0 && denominator > 0 ? 60.0 / bpm * 4.0 / denominator * 0.25 : 0.0;
        tickPosition = tick > 0 ? ((double) (position - latency()) + positionFraction) / sampleRate / tick : 0.0;
    }
}

void MetronomeAudioSource::seekToTime (double songTime, bool keepTails, bool noSnapBack)
{
    seekGeneration.fetch_add (1);   // a landing deferred to the next block gives way
    const juce::SpinLock::ScopedLockType sl (lock);
    seekLocked (songTime, keepTails, noSnapBack);
}

void MetronomeAudioSource::setNextReadPosition (juce::int64 samplePosition)
{
    seekGeneration.fetch_add (1);
    EventoDeDiag e;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        e.integer[1] = position;
        position = samplePosition;
        positionFraction = 0.0;
        fireGateSample = -1;
        silenceVoices();
        logFirstBlock = true;
        e.integer[0] = position;
        e.real[0] = sampleRate;
        e.real[1] = bpm;
        e.real[2] = originalBpm;
        e.integer[2] = useBeatmap ? 1 : 0;
    }
    e.formatter = textosDeDiag::metroSetPos;
    post (e);

    const juce::SpinLock::ScopedLockType sl (lock);
    lastFireSample = -1;
    if (useBeatmap)
    {
        const double c = songTimeOf (position);
        const double anchor = startAnchor.load();
        if (anchor >= 0 && std::abs (anchor - c) > 0.05)
            startAnchor = -1.0;
        lastBeatIndex = -1;
        walkBackFrom (c, false);
    }
    else
    {
        const double tick = bpm > 0 && denominator > 0 ? 60.0 / bpm * 4.0 / denominator * 0.25 : 0.0;
        tickPosition = tick > 0 && sampleRate > 0 ? (double) (position - latency()) / sampleRate / tick : 0.0;
    }
}

//==============================================================================
void MetronomeAudioSource::publishMuteWindow (double start, double end) noexcept
{
    const int k = muteWindowSeq.load (std::memory_order_relaxed);
    muteWindowSeq.store (k + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    muteWindowStart.store (start, std::memory_order_relaxed);
    muteWindowEnd.store (end, std::memory_order_relaxed);
    muteWindowSeq.store (k + 2, std::memory_order_release);
}

bool MetronomeAudioSource::songWindowMutes (double c) const noexcept
{
    const int before = muteWindowSeq.load (std::memory_order_acquire);
    if ((before & 1) != 0)
        return false;
    const double start = muteWindowStart.load (std::memory_order_relaxed);
    const double end = muteWindowEnd.load (std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_acquire);
    if (muteWindowSeq.load (std::memory_order_relaxed) != before || start < 0)
        return false;
    return c >= start - 0.001 && (end < 0 || c < end - 0.001);
}

int MetronomeAudioSource::armBoxWindows (juce::int64 periodSamples, const std::vector<std::pair<juce::int64, juce::int64>>& spans) noexcept
{
    const int n = (int) std::min<size_t> (spans.size(), 8);
    boxMutedClicks = 0;
    const int k = boxWindowSeq.load (std::memory_order_relaxed);
    boxWindowSeq.store (k + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    boxPeriodSamples.store (periodSamples, std::memory_order_relaxed);
    for (int i = 0; i < n; ++i)
    {
        boxWindowStart[(size_t) i].store (spans[(size_t) i].first, std::memory_order_relaxed);
        boxWindowEnd[(size_t) i].store (spans[(size_t) i].second, std::memory_order_relaxed);
    }
    boxWindowCount.store (n, std::memory_order_relaxed);
    boxWindowSeq.store (k + 2, std::memory_order_release);
    return n;
}

void MetronomeAudioSource::disarmBoxWindows() noexcept
{
    if (boxWindowCount.load() == 0)
        return;
    const int k = boxWindowSeq.load (std::memory_order_relaxed);
    boxWindowSeq.store (k + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    boxWindowCount.store (0, std::memory_order_relaxed);
    boxWindowSeq.store (k + 2, std::memory_order_release);
}

bool MetronomeAudioSource::boxWindowEndsIn (juce::int64 from, juce::int64 to, juce::int64 margin) const noexcept
{
    const int before = boxWindowSeq.load (std::memory_order_acquire);
    if ((before & 1) != 0)
        return false;
    const int count = std::min (boxWindowCount.load (std::memory_order_relaxed), 8);
    bool ends = false;
    for (int i = 0; i < count && ! ends; ++i)
    {
        const auto e = boxWindowEnd[(size_t) i].load (std::memory_order_relaxed) - margin;
        ends = from < e && e <= to;
    }
    std::atomic_thread_fence (std::memory_order_acquire);
    return ends && boxWindowSeq.load (std::memory_order_relaxed) == before;
}

bool MetronomeAudioSource::muteWindowEndedInLastBlock() const noexcept
{
    if (! blockWindowValid || muteWindowDisabled.load())
        return false;
    const int before = muteWindowSeq.load (std::memory_order_acquire);
    if ((before & 1) != 0)
        return false;
    const double start = muteWindowStart.load (std::memory_order_relaxed), end = muteWindowEnd.load (std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_acquire);
    if (muteWindowSeq.load (std::memory_order_relaxed) != before || start < 0 || end < 0)
        return false;
    const double x = end - 0.001;
    return blockStartTime < x && x <= blockEndTime;
}

bool MetronomeAudioSource::boxWindowMutes (juce::int64 gridSample) const noexcept
{
    if (boxWindowCount.load (std::memory_order_relaxed) == 0)
        return false;
    juce::int64 rel = gridSample - boxOriginSamples.load (std::memory_order_relaxed);
    if (rel < 0)
        return false;
    const int before = boxWindowSeq.load (std::memory_order_acquire);
    if ((before & 1) != 0)
        return false;
    const int count = std::min (boxWindowCount.load (std::memory_order_relaxed), 8);
    const auto period = boxPeriodSamples.load (std::memory_order_relaxed);
    std::array<juce::int64, 8> starts {}, ends {};
    for (int i = 0; i < count; ++i)
    {
        starts[(size_t) i] = boxWindowStart[(size_t) i].load (std::memory_order_relaxed);
        ends[(size_t) i] = boxWindowEnd[(size_t) i].load (std::memory_order_relaxed);
    }
    std::atomic_thread_fence (std::memory_order_acquire);
    if (boxWindowSeq.load (std::memory_order_relaxed) != before || count <= 0 || period <= 0)
        return false;
    rel %= period;
    const auto tolerance = (juce::int64) (sampleRate * 0.001);
    for (int i = 0; i < count; ++i)
        if (starts[(size_t) i] - tolerance <= rel && rel < ends[(size_t) i] - tolerance)
            return true;
    return false;
}

//==============================================================================
bool MetronomeAudioSource::startClickVoice (const juce::AudioSourceChannelInfo& info, int offset, int layer, bool accent, float gain) noexcept
{
    const juce::int64 at = position + offset;
    if (minGapSamples > 0 && lastFireSample >= 0)
    {
        const juce::int64 d = at - lastFireSample;
        if (d >= 0 && d < minGapSamples)
        {
            duplicateCount.fetch_add (1);
            duplicateInFixedGrid = gridActive;
            duplicateGapMs = sampleRate > 0 ? (int) std::lround ((double) d / sampleRate * 1000.0) : -1;
            duplicateMinGapMs = sampleRate > 0 ? (int) std::lround ((double) minGapSamples / sampleRate * 1000.0) : -1;
            return false;
        }
    }
    if (blockWindowValid && ! muteWindowDisabled.load() && songWindowMutes (offset * secondsPerSample + blockStartTime))
    {
        mutedClicks.fetch_add (1);
        return false;
    }
    const auto* sample = accent ? activeHigh : activeLow;
    if (sample == nullptr || sample->getNumSamples() == 0 || sample->getNumChannels() == 0)
        return false;

    auto& v = voices[(size_t) layer];
    const int previous = v.remaining;
    v.accent = accent;
    v.gain = gain;
    v.length = v.remaining = sample->getNumSamples();
    v.readPosition = 0;
    ++fireCount;
    lastFireSample = at;
    if (previous > 0 && diagSink)
    {
        EventoDeDiag e;
        e.integer = { fireCount, layer, at, position, offset, v.length };
        e.label[0] = layerNames[layer];
        e.real[0] = gain;
        e.real[1] = previous;
        e.formatter = textosDeDiag::clickFireAll;
        post (e);
    }
    renderVoiceTail (info, offset, layer);
    return true;
}

void MetronomeAudioSource::renderVoiceTail (const juce::AudioSourceChannelInfo& info, int offset, int layer) noexcept
{
    auto& v = voices[(size_t) layer];
    const auto* sample = v.accent ? activeHigh : activeLow;
    if (v.remaining <= 0 || sample == nullptr || sample->getNumChannels() == 0)
        return;
    // a tail never reads past the sample it reads (the samples may have been replaced meanwhile)
    const int count = std::min ({ info.numSamples - offset, v.remaining, sample->getNumSamples() - v.readPosition });
    if (count <= 0)
    {
        if (v.readPosition >= sample->getNumSamples()) v.remaining = 0;
        return;
    }
    auto* out = info.buffer;
    out->setNotClear();
    const float* src = sample->getReadPointer (0, v.readPosition);
    const bool unity = v.gain >= 0.999f && v.gain <= 1.001f;
    for (int ch = 0; ch < std::min (2, out->getNumChannels()); ++ch)
    {
        auto* dst = out->getWritePointer (ch, info.startSample + offset);
        if (unity) juce::FloatVectorOperations::add (dst, src, count);
        else juce::FloatVectorOperations::addWithMultiply (dst, src, v.gain, count);
    }
    v.readPosition += count;
    v.remaining -= count;
}

void MetronomeAudioSource::sellarGolpeYMedirJunta (juce::int64 clock, juce::int64 beatSamples) noexcept
{
    if (measureSeam.exchange (false))
    {
        const bool publish = publishSeam.exchange (false);
        if (sealedClickClock >= 0 && sampleRate > 0)
        {
            const double gap = (double) (clock - sealedClickClock) / sampleRate * 1000.0;
            if (gap > 0 && gap < 4000)
            {
                seamGapMs = (int) std::lround (gap);
                seamExpectedMs = sealedBeatSamples > 0 ? (int) std::lround ((double) sealedBeatSamples / sampleRate * 1000.0) : -1;
                if (publish)
                {
                    publishedSeamGapMs = seamGapMs;
                    publishedSeamExpectedMs = seamExpectedMs;
                    seamPublished = true;
                }
            }
        }
    }
    sealedClickClock = clock;
    sealedBeatSamples = beatSamples;
}

void MetronomeAudioSource::logClickAuditFire (int layer, int offset, int beatNumber, double beatTime, bool accent, const char* source) noexcept
{
    const juce::int64 s = position + offset;
    auto& lastS = lastAuditSample[(size_t) layer];
    auto& lastW = lastAuditWallMs[(size_t) layer];
    const double gap = lastS >= 0 && sampleRate > 0 ? (double) (s - lastS) * 1000.0 / sampleRate : -1.0;
    const double w = juce::Time::getMillisecondCounterHiRes();
    const double wallGap = lastW >= 0 ? w - lastW : -1.0;
    lastS = s;
    lastW = w;
    if (auditClicksLeft.fetch_sub (1) - 1 < 0)
        auditClicksLeft = 0;
    if (diagSink)
    {
        EventoDeDiag e;
        e.integer[0] = layer;
        e.label[0] = layerNames[layer];
        e.label[1] = auditLabelText != nullptr ? auditLabelText : "audit";
        e.label[2] = source;
        e.integer[1] = beatNumber;
        e.real[0] = beatTime;
        e.integer[2] = s;
        e.integer[3] = offset;
        e.real[1] = gap;
        e.real[2] = wallGap;
        const bool near = gap >= 0 && gap < 50;
        e.integer[4] = (accent ? 1 : 0) | (near ? 2 : 0) | (near && wallGap >= 0 && wallGap < 50 ? 4 : 0);
        e.formatter = textosDeDiag::clickAuditFire;
        post (e);
    }
    if (auditClicksLeft.load() == 0)
        auditLabelText = nullptr;
}

//==============================================================================
void MetronomeAudioSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    const int n = info.numSamples;
    for (int ch = 0; ch < info.buffer->getNumChannels(); ++ch)
        info.buffer->clear (ch, info.startSample, n);
    if (info.startSample == 0 && n == info.buffer->getNumSamples())
        info.buffer->clear();

    auto isSet = [] (const std::atomic<bool>* f) { return f != nullptr && f->load(); };
    if (! isSet (playingFlag) || isSet (countingInFlag))
    {
        deferredLanding.armed = false;   // a landing waits one block, never across a stop
        return;
    }

    if (gridOffRequested.exchange (false))
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        gridActive = false;
        gridEndSample = 0;
        gridContinuesAtEnd = gridNoAccent = nextGridNoAccent = handOverAtEnd = suppressFirstGridAccent = false;
    }

    const double seekTo = pendingSeekTime.exchange (-1.0);
    const bool atBoundary = pendingSeekAtBoundary.exchange (false);
    const bool keepTails = pendingSeekKeepTails.exchange (false);
    const bool noSnapBack = pendingSeekNoSnapBack.exchange (false);
    const auto landedAt = pendingSeekSourceSample.exchange (-1);
    const int handoffOffset = handoffOffsetSource != nullptr ? std::max (0, handoffOffsetSource->load()) : 0;

    // The music renders before the click in each callback. When it landed from a jump, the click
    // keeps its old position up to the first output sample that plays the landing and jumps there,
    // onto the music's own clock, part of a sample included: a resampled landing falls between
    // two output samples. The resampler reads ahead of what it plays, so the landing may only be
    // heard in the next block.
    // A landing heard between the last block's last sample and this block's first (at a negative
    // offset) is already that part of a sample along at the first: it keeps that lead too.
    double landing = 0.0;
    bool heardHere = false;   // the landing's place in the output is known
    DeferredLanding jump { seekTo >= 0, seekTo, 0.0, atBoundary, keepTails, noSnapBack, 0 };
    if (seekTo >= 0)
    {
        deferredLanding.armed = false;
        if (landedAt >= 0 && musicClock)
        {
            const auto after = musicClock() - landedAt;
            const auto* m = musicBlock;
            landing = m != nullptr && m->listo ? landingOutputOffset (after, m->paso, m->inicio, m->disponibles)
                                               : (double) n - (double) after * outputPerSourceSample.load();
            heardHere = true;
        }
    }
    else if (deferredLanding.armed && deferredLanding.generation == seekGeneration.load())
    {
        jump = deferredLanding;
        deferredLanding.armed = false;
        landing = jump.offset;
        heardHere = true;
    }
    if (jump.armed && heardHere)
    {
        const int k = firstSampleAfterLanding (landing);
        const double lead = (double) k - landing;
        if (k >= n)
        {
            deferredLanding = jump;
            deferredLanding.armed = true;
            deferredLanding.generation = seekGeneration.load();
            deferredLanding.offset = landing - n;
            renderSpan (info, -1.0, false, false, false, handoffOffset);
            return;
        }
        if (k > 0)
        {
            renderSpan (juce::AudioSourceChannelInfo (info.buffer, info.startSample, k), -1.0, false, false, false, handoffOffset);
            renderSpan (juce::AudioSourceChannelInfo (info.buffer, info.startSample + k, n - k), jump.time, jump.atBoundary,
                        jump.keepTails, jump.noSnapBack, 0, lead);
            return;
        }
        renderSpan (info, jump.time, jump.atBoundary, jump.keepTails, jump.noSnapBack, handoffOffset, lead);
        return;
    }
    renderSpan (info, jump.time, jump.atBoundary, jump.keepTails, jump.noSnapBack, handoffOffset);
}

void MetronomeAudioSource::renderSpan (const juce::AudioSourceChannelInfo& info, double seekTo, bool atBoundary, bool keepTails,
                                       bool noSnapBack, int handoffOffset, double leadSamples) noexcept
{
    const int n = info.numSamples;
    auto isSet = [] (const std::atomic<bool>* f) { return f != nullptr && f->load(); };
    absoluteClock += n + handoffOffset;

    const auto waitStart = juce::Time::getHighResolutionTicks();
    const juce::SpinLock::ScopedLockType sl (lock);
    const auto waited = (juce::int64) (juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - waitStart) * 1.0e6);
    for (auto seen = maxLockWaitMicros.load(); waited > seen && ! maxLockWaitMicros.compare_exchange_weak (seen, waited);) {}

    if (seekTo >= 0)
    {
        bool landsOnDownbeat = false;
        if (atBoundary && useBeatmap && sampleRate > 0 && isDownbeat (lastBeatIndex))
        {
            const double last = beatTimes[(size_t) lastBeatIndex];
            const double now = songTimeOf (position);
            if (now >= last - 0.01 && now < last + 0.08)
            {
                for (size_t i = 0; i < beatTimes.size() && beatTimes[i] <= seekTo + 0.01; ++i)
                    if (std::abs (beatTimes[i] - seekTo) <= 0.01)
                    {
                        if (getNumeratorAtTime (beatTimes[i]) >= 1)
                            landsOnDownbeat = isDownbeat ((int) i);
                        break;
                    }
            }
        }
        seekLocked (seekTo, keepTails, noSnapBack, leadSamples);
        if (landsOnDownbeat)
            suppressNextDownbeat = true;   // the downbeat that sounded at the source stands for the landing one
    }

    if (! isSet (playingFlag))
        return;

    if (sampleRate <= 0)
    {
        if (silentBlocks.fetch_add (1) % 1024 == 0)
        {
            EventoDeDiag e;
            e.real[0] = sampleRate;
            e.formatter = textosDeDiag::metroSilent;
            post (e);
        }
        position += n;
        return;
    }

    const double r = ratio();
    secondsPerSample = r / sampleRate;
    blockStartTime = ((double) (position - latency()) + positionFraction) * secondsPerSample;
    blockEndTime = blockStartTime + n * secondsPerSample;
    blockWindowValid = true;
    ++blockCount;

    for (int layer = 0; layer < 4; ++layer)
        renderVoiceTail (info, 0, layer);

    const std::array<float, 4> gains { gainAccent.load(), gainQuarter.load(), gainEighth.load(), gainSixteenth.load() };
    const bool noAccents = accentOff.load();

    double interval = 0.0;
    const int count = (int) beatTimes.size();
    if (lastBeatIndex >= 1 && lastBeatIndex < count)
    {
        double x = beatTimes[(size_t) lastBeatIndex] - beatTimes[(size_t) lastBeatIndex - 1];
        if (lastBeatIndex + 1 < count)
        {
            const double w = beatTimes[(size_t) lastBeatIndex + 1] - beatTimes[(size_t) lastBeatIndex];
            if (w > 0) x = x <= 0 ? w : std::min (x, w);
        }
        interval = x > 0 && r > 0 ? x / r : 0.0;
    }
    if (gridActive && gridDenominator >= 2 && gridBpm > 0)
        interval = 60.0 / gridBpm * 4.0 / gridDenominator;
    else if (interval <= 0)
        interval = bpm > 0 && denominator >= 2 ? 60.0 / bpm * 4.0 / denominator : 0.0;
    const double f = gains[3] > 0 ? 0.25 : gains[2] > 0 ? 0.5 : 1.0;
    minGapSamples = interval > 0 ? corvantix::json::toSamplePosition (sampleRate * interval * f * 0.6) : 0;

    if (gridActive && gridBpm > 0 && gridDenominator >= 2)
        renderGridBlock (info, n, gains, noAccents);
    else if (! useBeatmap)
    {
        double armed = -2.0;
        startAnchor.compare_exchange_strong (armed, -1.0);
        renderConstantBlock (info, n, gains, noAccents);
    }
    else
        renderBeatmapBlock (info, n, gains, noAccents);

    position += n;
    if (blockHook)
        blockHook (n);
}

//==============================================================================
void MetronomeAudioSource::renderBeatmapBlock (const juce::AudioSourceChannelInfo& info, int n,
                                               const std::array<float, 4>& gains, bool noAccents) noexcept
{
    const double bs = blockStartTime, be = blockEndTime, r = ratio();
    const double samplesPerSecond = sampleRate / r;
    const double origin = (double) (position - latency()) + positionFraction;
    auto rel = [&] (double t) { return t * samplesPerSecond - origin; };   // output samples from the block start

    const double loopCut = loopCutoffTime.load(), jumpCut = jumpCutoffTime.load(), endCut = endCutoffTime.load();
    auto inWindow = [&] (double c) { return c >= 0 && c >= bs - 0.01 && c < be + 0.01; };
    double cutoff = -1.0;
    bool byLoop = false;
    if (inWindow (loopCut)) { cutoff = loopCut; byLoop = true; }
    if (inWindow (jumpCut) && (cutoff < 0 || jumpCut < cutoff)) { cutoff = jumpCut; byLoop = false; }

    double limitRel = n;   // no limit: the block end, compared in samples
    if (cutoff >= 0)
    {
        truncatedAt = cutoff;
        truncatedBlockEnd = be;
        truncatedByLoop = byLoop;
        truncationPending = true;   // reported by the tick, never from here
        limitRel = rel (cutoff - 0.01);
    }
    const double reference = originalBpm > 0 ? originalBpm : bpm;
    if (jumpCut >= bs - 0.01 && jumpCut >= 0 && reference > 0)
        limitRel = std::min (limitRel, rel (jumpCut - 0.24 * 60.0 / reference));
    if (endCut > 0)
        limitRel = std::min (limitRel, rel (endCut - 0.05));
    const double limitTime = bs + limitRel * secondsPerSample;

    if (bpm != lastLoggedBpm || originalBpm != lastLoggedOriginalBpm)
    {
        EventoDeDiag e;
        e.real[0] = bpm; e.real[1] = originalBpm; e.real[2] = r; e.real[3] = sampleRate; e.real[4] = bs;
        e.formatter = textosDeDiag::metroRatio;
        post (e);
        lastLoggedBpm = bpm;
        lastLoggedOriginalBpm = originalBpm;
    }
    const bool firstBlock = logFirstBlock;
    if (firstBlock)
    {
        logFirstBlock = false;
        EventoDeDiag e;
        e.integer[0] = position; e.real[0] = bs; e.real[1] = be; e.real[2] = r;
        e.integer[1] = lastBeatIndex; e.integer[2] = (std::int64_t) beatTimes.size();
        e.formatter = textosDeDiag::metroFirstBlock;
        post (e);
    }

    const int count = (int) std::min (beatTimes.size(), beatNumbers.size());
    const bool eighths = gains[2] > 0, sixteenths = gains[3] > 0;

    auto playSub = [&] (double t, int layer, int beatNumber, const char* source)
    {
        const double x = rel (t);
        if (x < -sampleSlack || x >= limitRel - sampleSlack)
            return;
        const int offset = toOffset (x);
        if (offset >= n || ! gateAllows (offset))
            return;
        if (startClickVoice (info, offset, layer, false, gains[(size_t) layer]) && auditClicksLeft.load() > 0)
            logClickAuditFire (layer, offset, beatNumber, t, false, source);
    };
    // the eighth and sixteenths of beat j that fall in this block before `before` (song seconds)
    auto subsOf = [&] (int j, double before)
    {
        if (j < 0 || j + 1 >= count || (! eighths && ! sixteenths))
            return;
        const double base = beatTimes[(size_t) j], span = beatTimes[(size_t) j + 1] - base;
        const struct { double at; int layer; bool on; } subs[] = {
            { base + 0.25 * span, 3, sixteenths }, { base + 0.5 * span, 2, eighths }, { base + 0.75 * span, 3, sixteenths }
        };
        for (const auto& s : subs)
            if (s.on && s.at < before)
                playSub (s.at, s.layer, -1, "beatmap-sub");
    };

    // the start anchor: subdivisions before the first beat after a count-in
    double armed = -2.0;
    startAnchor.compare_exchange_strong (armed, std::max (bs, 0.0));
    const double anchor = startAnchor.load();
    if (anchor >= 0)
    {
        if (lastBeatIndex >= 0)
            startAnchor = -1.0;
        else if (count >= 2 && (eighths || sixteenths))
        {
            const auto pre = corvantix::state::subdivisionesAntesDelPrimerGolpe (beatTimes[0], beatTimes[1], anchor, eighths, sixteenths, 0.05 * r);
            for (int i = 0; i < pre.count; ++i)
            {
                const auto& entry = pre.entries[(size_t) i];
                const double x = rel (entry.time);
                if (x < -0.5 / r || x >= limitRel - sampleSlack)
                    continue;
                const int offset = toOffset (x);
                if (offset < n && gateAllows (offset)
                    && startClickVoice (info, offset, entry.layer, false, gains[(size_t) entry.layer]) && auditClicksLeft.load() > 0)
                    logClickAuditFire (entry.layer, offset, -1, entry.time, false, "antes-del-primer-golpe");
            }
        }
    }

    bool firstOfPass = true;
    for (int i = lastBeatIndex + 1; i < count; ++i)
    {
        const double t = beatTimes[(size_t) i];
        const double x = rel (t);
        if (firstBlock && firstOfPass && diagSink)
        {
            const bool breaks = x >= limitRel - sampleSlack;
            const bool behind = x < -sampleSlack;
            if (breaks || behind)
            {
                EventoDeDiag e;
                e.integer[0] = i; e.real[0] = t; e.real[1] = bs; e.real[2] = be; e.real[3] = limitTime;
                e.integer[1] = cutoff >= 0 ? 1 : 0;
                e.label[0] = breaks ? "BREAK(cutoff)" : "SKIP(behind-block)";
                e.formatter = textosDeDiag::metroFirstBeat;
                post (e);
            }
        }
        firstOfPass = false;
        if (x >= limitRel - sampleSlack)
            break;
        if (x < -0.5 / r)
            continue;
        const int offset = toOffset (x);
        if (offset >= n)
            continue;

        subsOf (i - 1, t);   // the previous beat's subdivisions in this block come before this beat

        const int b = beatNumbers[(size_t) i];
        const bool downbeat = isDownbeat (i);
        bool plain = ! downbeat || noAccents;
        if (downbeat)
        {
            if (suppressNextDownbeat.exchange (false))
            {
                EventoDeDiag e;
                e.integer[0] = i; e.real[0] = t;
                e.formatter = textosDeDiag::clickFireAllBoundary;
                post (e);
                lastBeatIndex = i;
                continue;
            }
            for (const auto& range : accentSuppressRanges)
                if (t >= range.first - 0.001 && t < range.second - 0.001)
                    plain = true;
        }
        const int layer = plain ? (gains[1] > 0 ? 1 : -1) : (gains[0] > 0 ? 0 : -1);
        if (layer < 0 || ! gateAllows (offset) || ! startClickVoice (info, offset, layer, ! plain, gains[(size_t) layer]))
        {
            lastBeatIndex = i;
            continue;
        }
        if (auditClicksLeft.load() > 0)
            logClickAuditFire (layer, offset, b, t, ! plain, "beatmap");
        lastBeatIndex = lastFiredBeatIndex = i;
        const juce::int64 e = i >= 1 && r > 0 ? (juce::int64) (sampleRate * (t - beatTimes[(size_t) i - 1]) / r) : 0;
        sellarGolpeYMedirJunta (absoluteClock - n + offset, e);
        lastClickBeatSamples = 0;
        lastClickSample = position + offset;
        if (downbeat)
            lastDownbeatSample = position + offset;
    }

    subsOf (lastBeatIndex, 1.0e300);
}

void MetronomeAudioSource::renderConstantBlock (const juce::AudioSourceChannelInfo& info, int n,
                                                const std::array<float, 4>& gains, bool noAccents) noexcept
{
    if (bpm <= 0 || denominator <= 0)
        return;
    const double tick = 60.0 / bpm * 4.0 / denominator * 0.25;
    const double samplesPerTick = tick * sampleRate;
    const double endTick = tickPosition + n / samplesPerTick;
    const int num = std::max (1, getNumeratorAtTime (tickPosition * tick));
    const juce::int64 ticksPerBar = 4 * num;
    constexpr double tickSlack = 1.0e-9;   // a tick on the block's end belongs to the next block

    for (auto k = (juce::int64) std::ceil (tickPosition - tickSlack); (double) k < endTick - tickSlack; ++k)
    {
        const int offset = toOffset (((double) k - tickPosition) * samplesPerTick);
        if (offset >= n)
            continue;
        const juce::int64 x = ((k % ticksPerBar) + ticksPerBar) % ticksPerBar;
        int layer = -1, beatNumber = -1;
        bool accent = false;
        if (x % 4 != 0)
            layer = (x % 2 == 0) ? (gains[2] > 0 ? 2 : -1) : (gains[3] > 0 ? 3 : -1);
        else
        {
            beatNumber = (int) (x / 4) + 1;
            if (x == 0 && ! noAccents) { layer = gains[0] > 0 ? 0 : -1; accent = true; }
            else layer = gains[1] > 0 ? 1 : -1;
        }
        if (layer < 0 || ! gateAllows (offset))
            continue;
        if (startClickVoice (info, offset, layer, accent, gains[(size_t) layer]))
        {
            if (auditClicksLeft.load() > 0)
                logClickAuditFire (layer, offset, beatNumber, (double) k * tick, accent, "non-beatmap");
        }
    }
    tickPosition = endTick;
}

corvantix::timing::AlcanceAlPausar MetronomeAudioSource::alcanzarALaMusica (double x)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    const double r = ratio();
    // the music's time as an output sample of the click's clock, part of a sample included
    auto exactOf = [&] (double t) -> double
    {
        const double v = sampleRate * t / r;
        if (! std::isfinite (t) || t < 0 || ! std::isfinite (r) || ! (v >= 0 && v < 9.0e18))
            return -1.0;
        return v;
    };
    if (! (sampleRate > 0))
        return { 2, 0 };
    const double target = exactOf (x);
    const double pending = pendingSeekTime.load();
    const bool hasPending = std::isfinite (pending) && pending >= 0;
    if (target < 0)
        return { 2, 0 };
    // the nearest whole step onto the music: the click keeps its own part of a sample
    const juce::int64 gap = hasPending ? std::llround (target) - std::llround (exactOf (pending))
                                       : std::llround (target - ((double) (position - latency()) + positionFraction));
    if (gap == 0)
        return { 0, 0 };
    if ((double) std::abs (gap) > 0.25 * sampleRate)
        return { 2, gap };
    if (hasPending)
    {
        pendingSeekTime = x;
        return { 1, gap };
    }
    if (gap < 0 && fireGateSample < position)
        fireGateSample = position;   // no click sounds twice when the position moves back
    position += gap;
    if (useBeatmap && gap > 0)
    {
        const double now = (double) (position - latency()) / sampleRate * r - 0.5 / sampleRate;
        while (lastBeatIndex + 1 < (int) beatTimes.size() && beatTimes[(size_t) lastBeatIndex + 1] < now)
            ++lastBeatIndex;
    }
    else if (! useBeatmap && bpm > 0 && denominator > 0)
        tickPosition += (double) gap / sampleRate / ((60.0 / bpm) * (4.0 / denominator) * 0.25);
    return { 1, gap };
}

juce::String MetronomeAudioSource::takeTruncationReport()
{
    if (! truncationPending.exchange (false))
        return {};
    double at, blockEnd;
    bool byLoop;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        at = truncatedAt;
        blockEnd = truncatedBlockEnd;
        byLoop = truncatedByLoop;
    }
    const auto line = "[METRO-BOUNDARY] truncate block @ " + juce::String (at, 4) + "s" + " (orig blockEnd=" + juce::String (blockEnd, 4)
                    + "s)" + " src=" + (byLoop ? "loop" : "jump");
    if (logLine) logLine (line);
    return line;
}
