// The spoken guide's source: its diagnostics, the quantities its blocks share (lock held) and the
// device rate it renders at.
#include "engine/click/CueAudioSource.h"

#include "platform/json/MessageNumbers.h"

#include <algorithm>
#include <cmath>

CueAudioSource::CueAudioSource()
{
    claveDeNumero (0);   // the number table is built here, never on the audio thread
}
CueAudioSource::~CueAudioSource() = default;

void CueAudioSource::log (const juce::String& s) const
{
    if (logSink) logSink (s);
    else juce::Logger::writeToLog (s);
}

void CueAudioSource::post (EventoDeDiag::Formatter f, bool logOnly, const juce::String& text, double a, double b) const noexcept
{
    if (! diagSink)
        return;
    EventoDeDiag e;
    e.formatter = f;
    e.logOnly = logOnly;
    e.text = text;   // shares the table's string; the table outlives the record's copy here
    e.real[0] = a;
    e.real[1] = b;
    diagSink (e);
}

//==============================================================================
// Common quantities (lock held)

double CueAudioSource::songTimeOf (juce::int64 p) const noexcept
{
    // At 48000 Hz, playing at 90 a song written at 120, the ratio is 0.75: position 96000 is 2 s
    // heard and 1.5 s of song.
    return sampleRate > 0 ? (double) p / sampleRate * ratio() : 0.0;
}

juce::int64 CueAudioSource::positionOfSongTime (double songSeconds) const noexcept
{
    // The position counts output samples at the current tempo, as the heard music does: the
    // transport's stretch delay is already behind what is heard.
    const double r = ratio() > 0 ? ratio() : 1.0;
    // The inverse of songTimeOf: 1.5 s at ratio 0.75 and 48000 Hz gives 96000. The fallback to 1
    // avoids dividing by zero.
    return corvantix::json::toSamplePosition (sampleRate * songSeconds / r);   // a seek far past any song stays a position
}

// In song time, hence the base tempo and not the playback one. 6/8 at 120 gives 6 * 0.5 * 0.5 =
// 1.5 s.
double CueAudioSource::barLength() const noexcept
{
    const double bpm = baseBpm > 0 ? baseBpm : 120.0;
    return numerator * (4.0 / juce::jmax (1, denominator)) * (60.0 / bpm);
}

double CueAudioSource::announcementPoint (const Section& s) const noexcept
{
    // A trigger time above 0 wins; otherwise a section at 10 s in 4/4 at 120 is announced at 8 s.
    return s.triggerTime > 0 ? s.triggerTime : s.startTime - barLength();
}

// Strictly after t, so a section whose point is exactly t counts as passed. With none left the
// result is the size, one past the last index.
int CueAudioSource::firstPendingSection (double t) const noexcept
{
    for (size_t i = 0; i < sections.size(); ++i)
        if (announcementPoint (sections[i]) > t)
            return (int) i;
    return (int) sections.size();
}

// The 50 ms allowance keeps an entry just behind the landing: from 10.0 s, one at 9.96 is still
// played and one at 9.90 is not.
int CueAudioSource::firstIndicationFrom (double t) const noexcept
{
    for (size_t i = 0; i < activeSchedule.size(); ++i)
        if (activeSchedule[i].playbackPositionSec >= t - 0.05)
            return (int) i;
    return (int) activeSchedule.size();
}

std::pair<int, int> CueAudioSource::metreAt (double t) const noexcept
{
    if (timeSignatureMap.empty())
        return { numerator, denominator };
    // Times before the first entry take the first entry's metre. The last match in list order
    // wins, so the map has to be sorted by time.
    const TimeSignatureEntry* found = &timeSignatureMap.front();
    for (const auto& e : timeSignatureMap)
        if (e.time <= t)
            found = &e;
    return { found->numerator, found->denominator };
}

bool CueAudioSource::countRegionHolds (double x) const noexcept
{
    if (countRegionActiveView == nullptr || ! countRegionActiveView->load() || ! regionAnnouncementValid.load())
        return false;
    const double a = countRegionStart.load(), b = countRegionEnd.load();
    // Opens 50 ms early and excludes its end: a region from 8 to 12 holds 7.96 but not 12. An
    // unset start of -1 fails the first test.
    return a >= 0 && b > a && a - 0.05 <= x && x < b;
}

// The raw pointer is good only while cueSamples keeps that buffer, so it must be obtained under
// the lock.
const juce::AudioBuffer<float>* CueAudioSource::cueBuffer (const juce::String& key) const noexcept
{
    if (key.isEmpty())
        return nullptr;
    const auto it = cueSamples.find (key);
    return it != cueSamples.end() && it->second != nullptr ? it->second.get() : nullptr;
}

void CueAudioSource::setNextReadPosition (juce::int64 p)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    posicionarBajoCandado (p);
}

void CueAudioSource::prepareToPlay (int, double rate)
{
    NativeTable natives;
    // Declared outside the locked scope so that the replaced buffers are freed after the lock is
    // released.
    CueTable oldCues;
    std::map<juce::String, Buffer> oldIndications;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        if (rate != sampleRate && rate > 0)
        {
            // Resampled off the audio thread: a device start runs no block meanwhile.
            CueTable cues;
            // Voices are remade from their native samples, so repeated rate changes do not pile up
            // resampling losses.
            for (const auto& [k, s] : nativeSamples)
                cues[k] = resampleBufferToRate (s.buffer, s.sampleRate, rate);
            // Two swaps move the old table out and the new one in, leaving the local one empty, so
            // its destructor frees no buffers under the lock.
            oldCues.swap (cueSamples);
            cueSamples.swap (cues);
            std::map<juce::String, Buffer> resampled;
            for (const auto& [id, b] : indicationBuffers)
            {
                const auto f = indicationFiles.find (id);
                // Indications have only their current buffer to convert from, which is why a
                // reread is requested below. One without a file entry has no known rate and is
                // kept as it is.
                resampled[id] = f != indicationFiles.end() ? resampleBufferToRate (b, f->second.sampleRate, rate) : b;
                // Must follow the buffer's new rate, or the next change would convert by the wrong
                // ratio.
                if (f != indicationFiles.end()) f->second.sampleRate = rate;
            }
            oldIndications.swap (indicationBuffers);
            indicationBuffers.swap (resampled);
            if (! indicationBuffers.empty())
                needsReread = true;
        }
        sampleRate = rate;
        position.store (0);
        positionGeneration.fetch_add (1);
        // Needed even though the position was just reset: voices and queue may point into the old
        // tables, which are freed when this method returns.
        stopVoicesAndQueue();
        nextIndication = 0;
        exitPoint = 0.0;
        exitPointFired = false;
    }
    juce::Logger::writeToLog ("CueAudioSource: Prepared. SR: " + juce::String (rate));
}

// With nothing to convert, or an invalid rate, the same shared buffer is returned. One second from
// 44100 to 48000 gives about 48016 samples, the extra 16 leaving room for the tail.
CueAudioSource::Buffer CueAudioSource::resampleBufferToRate (const Buffer& buffer, double from, double to)
{
    if (to <= 0 || from <= 0 || buffer == nullptr || from == to)
        return buffer;
    const int channels = buffer->getNumChannels();
    const int length = (int) ((double) buffer->getNumSamples() / (from / to)) + 16;
    auto out = std::make_shared<juce::AudioBuffer<float>> (channels, length);
    out->clear();
    if (channels > 0)
    {
        // The source refers to the buffer without copying it, and only reads, so the const_cast
        // changes nothing. Both sources live on the stack, hence the false that keeps the
        // resampler from deleting its input.
        juce::MemoryAudioSource memory (const_cast<juce::AudioBuffer<float>&> (*buffer), false, false);
        juce::ResamplingAudioSource resampler (&memory, false, channels);
        // The ratio is input samples per output sample, 0.91875 in that example; a single call
        // then renders the whole length.
        resampler.setResamplingRatio (from / to);
        resampler.prepareToPlay (length, to);
        resampler.getNextAudioBlock (juce::AudioSourceChannelInfo (out.get(), 0, length));
    }
    return out;
}
