// Audio thread: the count-in's voices (no allocation, no waiting, no logging): the beats started,
// mixed and resampled, the count's body, the prelude and the overlay, and a rewind of the front.
#include "engine/click/CountInAudioSource.h"

#include "core/song/CountInSchedule.h"
#include "engine/output/SharedTable.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Rounds to the nearest sample for times from zero up: 0.05 s at 44100 Hz gives 2205.
    juce::int64 toSamples (double seconds, double rate) noexcept { return (juce::int64) (seconds * rate + 0.5); }
}

// Restarts the count from its first beat but makes it end after frontSeconds. It gives up without
// changing anything when the lock is busy, there are no beats, or the landing is not inside the
// full length. The negated comparisons also turn away NaN.
bool CountInAudioSource::tryRewindFront (double frontSeconds) noexcept
{
    const juce::SpinLock::ScopedTryLockType tl (countLock);
    if (! tl.isLocked() || beats.empty() || ! (frontSeconds > 0) || ! (outputRate > 0))
        return false;
    const auto landing = toSamples (frontSeconds, outputRate);
    // After an earlier rewind totalSamples is already the shortened length, so the larger of the
    // two keeps the real full length for restoreFullLength and extendAtEnd.
    const auto total = totalSamples.load(), full = std::max (total, fullTotalSamples.load());
    if (landing < 1 || landing >= full)
        return false;
    fullTotalSamples = full;
    totalSamples = landing;
    rendered = 0;
    nextBeat = 0;
    playPosition.store (0, std::memory_order_relaxed);
    sounding.clear();
    handoffSignalled = false;
    restartedOverMusic = false;
    musicLeadSamples = 0;
    // Beats in the last 50 ms before the landing are skipped by renderCountBody. A landing at
    // 96000 at 48000 Hz puts the cut at 93600.
    cutSample = std::max<juce::int64> (landing - toSamples (0.05, outputRate), 0);
    loopsRemaining = 0;
    downbeatVoiceUsed = false;
    if (handoff != nullptr)
    {
        // An offset of -1 stands until renderCountBody writes the sample in the block where the
        // music may start; until then the music is held.
        handoff->offset = -1;
        handoff->holdsMusic = true;
    }
    active = true;
    return true;
}

// Undoes the shortening of tryRewindFront while the count is still running, and returns false when
// there is nothing to restore or the full length is already behind.
bool CountInAudioSource::restoreFullLength() noexcept
{
    const auto full = fullTotalSamples.load();
    if (full <= totalSamples.load() || rendered >= full)
        return false;
    totalSamples = full;
    cutSample = -1;
    // A beat whose trigger has passed would be clamped to the start of the next piece and sound
    // late, so it is stepped over.
    while (nextBeat < (int) beats.size() && beats[(size_t) nextBeat].trigger < rendered)
        ++nextBeat;
    return true;
}

// A list with no reserved room drops the new sound, because push_back would allocate.
void CountInAudioSource::appendSounding (const ActiveSample& s) noexcept
{
    if (sounding.size() == sounding.capacity() && ! sounding.empty())
        sounding.erase (sounding.begin());   // never grow on the audio thread: the oldest gives way
    if (sounding.size() < sounding.capacity())
        sounding.push_back (s);
}

// Adds one sound to the output by linear interpolation, reading speedRatio source samples per
// output sample, and leaves s.position where the next call goes on. The position must not be
// negative on entry, as it becomes an index. The returned peak is that of this sound alone, after
// gain.
float CountInAudioSource::writeResampledSamples (ActiveSample& s, const juce::AudioSourceChannelInfo& info, int start, int length,
                                                 float from, float to) noexcept
{
    const auto& b = *s.buffer;
    const int len = b.getNumSamples();
    const int outChannels = info.buffer->getNumChannels();
    const int srcChannels = b.getNumChannels();
    const double step = speedRatio > 0 ? speedRatio : 1.0;
    // The last sample stops one step short of the end gain, and the next piece begins on it: 0 to
    // 1 over 4 samples gives 0, 0.25, 0.5, 0.75.
    const float g = length > 0 ? (to - from) / (float) length : 0.0f;
    float peak = 0.0f;
    if (outChannels == 0 || srcChannels == 0)
    {
        // With no channels nothing can be written, but the position still moves so the sound ends
        // on time.
        s.position += step * length;
        return 0.0f;
    }
    for (int i = 0; i < length && s.position < len; ++i)
    {
        const float gain = from + (float) i * g;
        const int idx = (int) s.position;
        const float frac = (float) (s.position - idx);
        // The last source sample has no neighbour, so it is interpolated with itself.
        const int next = idx + 1 < len ? idx + 1 : idx;
        for (int c = 0; c < outChannels; ++c)
        {
            // Extra output channels repeat the last source channel, so a mono sound reaches all of
            // them.
            const float* src = b.getReadPointer (std::min (c, srcChannels - 1));
            const float v = (src[idx] + (src[next] - src[idx]) * frac) * gain;
            info.buffer->addSample (c, info.startSample + start + i, v);
            peak = std::max (peak, std::abs (v));
        }
        s.position += step;
    }
    info.buffer->setNotClear();
    return peak;
}

// Mixes the sounding list into one piece of a block. Callers cut a block at its beats, so blockPos
// and blockLength place the piece on one shared ramp: going from 1.0 to 0.5 over 512 samples, a
// piece of 128 at position 128 runs from 0.875 to 0.75.
void CountInAudioSource::mezclarGolpesActivos (const juce::AudioSourceChannelInfo& info, int start, int length, int blockPos, int blockLength) noexcept
{
    if (length <= 0)
        return;
    const float clickTarget = clickLevelOverride.load() >= 0 ? clickLevelOverride.load() : defaultClickLevel.load();
    const float voiceTarget = voiceLevelOverride.load() >= 0 ? voiceLevelOverride.load() : defaultVoiceLevel.load();
    // A tail keeps its own levels, because renderVoiceOverlay may be moving voiceLevel in the same
    // block.
    const bool tail = tailRinging.load() && ! active.load();
    float& clickNow = tail ? tailClickLevel : clickLevel;
    float& voiceNow = tail ? tailVoiceLevel : voiceLevel;
    // the level ramps across the whole block, whatever piece of it this is
    auto at = [blockLength] (float a, float b, int pos) { return blockLength > 0 ? a + (b - a) * (float) pos / (float) blockLength : b; };
    // Backwards, so that erasing a finished sound does not shift the ones still to be visited.
    for (int i = (int) sounding.size() - 1; i >= 0; --i)
    {
        auto& s = sounding[(size_t) i];
        const float a = s.isVoice ? voiceNow : clickNow, b = s.isVoice ? voiceTarget : clickTarget;
        const float peak = writeResampledSamples (s, info, start, length, at (a, b, blockPos) * s.gain, at (a, b, blockPos + length) * s.gain);
        corvantix::audio::raiseAtomic (s.isVoice ? voicePeak : clickPeak, peak);
        if (s.position >= s.buffer->getNumSamples())
            sounding.erase (sounding.begin() + i);
    }
    // The reached level is stored with the piece that ends the block; storing it sooner would
    // flatten the ramp for the pieces after it.
    if (blockPos + length >= blockLength)
    {
        clickNow = clickTarget;
        voiceNow = voiceTarget;
    }
}

// Chooses the voice and the click for one beat and adds them to the sounding list. The flags go to
// the diagnostic event: 1 for a speaking downbeat, 2 for the swapped voice, 4 for the initial
// count, 8 for having a voice. A repeating downbeat that uses the initial count gives 13.
void CountInAudioSource::startBeat (const CountInBeat& beat, int index) noexcept
{
    const juce::AudioBuffer<float>* voice = beat.voice;
    std::int64_t flags = 0;
    const bool speaksDownbeat = beat.downbeat && (index != 0 || firstBeatSpeaks);
    if (speaksDownbeat)
    {
        downbeatVoiceUsed = true;
        flags |= 1;
        // A count that will repeat prefers the initial count over downbeatVoice, which is used
        // when no repeat is due or no initial count is loaded.
        const bool repeats = loopsRemaining.load() != 0 || (unitRepeats && ! preRoll);
        if (repeats && initialCountCopy.getNumSamples() > 0)
        {
            voice = &initialCountCopy;
            flags |= 4;
        }
        else if (auto* swapped = downbeatVoice.load(); swapped != nullptr)
        {
            voice = swapped;
            flags |= 2;
        }
    }
    // This reports that a voice exists, even if voiceOn is off and it does not sound.
    if (voice != nullptr)
        flags |= 8;
    if (voiceOn.load() && voice != nullptr && voice->getNumSamples() > 0)
    {
        for (int i = (int) sounding.size() - 1; i >= 0; --i)
            if (sounding[(size_t) i].isVoice)
                sounding.erase (sounding.begin() + i);   // a new number cuts the previous one
        appendSounding ({ voice, 0.0, true, 1.0f });
    }
    // A negative level means unset and picks layer 0 for a downbeat, 1 otherwise. Set levels are
    // clamped, so 7 becomes 3.
    const int layer = beat.level < 0 ? (beat.downbeat ? 0 : 1) : juce::jlimit (0, 3, (int) beat.level);
    const float gain = layerLevels[(size_t) layer] >= 0 ? layerLevels[(size_t) layer] : defaultLayerLevels[(size_t) layer];
    const auto& stroke = beat.downbeat ? highClickCopy : lowClickCopy;
    if (clickOn.load() && stroke.getNumSamples() > 0 && gain > 0)
    {
        appendSounding ({ &stroke, 0.0, false, gain });
        // After a loop wraps, the first trigger is smaller than the last one, so the interval
        // measured before is kept: clicks at 0 and 24000 leave 24000.
        if (lastClickSample >= 0 && beat.trigger > lastClickSample)
            lastClickInterval = beat.trigger - lastClickSample;
        lastClickSample = beat.trigger;
    }
    if (beat.key.isNotEmpty() && diagSink)
    {
        EventoDeDiag e;
        e.integer[0] = index;
        e.text = beat.key;
        e.integer[1] = flags;
        e.formatter = textosDeDiag::countVoice;
        post (e);
    }
}

// Plays the overlay again from its first beat without waiting for finishTurn. The tables and the
// length stay as startVoiceOverlay left them.
bool CountInAudioSource::rewindRegionVoice() noexcept
{
    const juce::SpinLock::ScopedTryLockType tl (countLock);
    if (! tl.isLocked() || overlayBeats.empty())
        return false;
    overlayNext = 0;
    overlayPosition = 0;
    overlaySounding.clear();
    regionVoiceArmed = false;
    regionVoiceActive = true;
    return true;
}

void CountInAudioSource::finishTurn (int) noexcept
{
    // The exchange uses the armed flag up, so a later turn's end does not start the overlay again.
    if (regionVoiceArmed.exchange (false))
        regionVoiceActive = true;   // the voice overlay starts with the next block
}

// Renders up to length samples of the count from sample rs of the block. Beats split the block
// into pieces, and at the end the cases are tried in order: music already handed over, another
// loop, extension to the full length, plain end.
void CountInAudioSource::renderCountBody (const juce::AudioSourceChannelInfo& info, int rs, int length) noexcept
{
    const int blockLength = info.numSamples;
    const auto total = totalSamples.load();
    if (rendered >= total)
    {
        // a start offset at or past the end
        if (fullTotalSamples.load() > rendered && extendAtEnd.exchange (false))
        {
            totalSamples = fullTotalSamples.load();
            cutSample = -1;
            renderCountBody (info, rs, length);
            // Written after the nested call, which may set its own offset at the end of the
            // extended count. The music is released here, where the shortened count ended, while
            // the rest plays over it.
            if (handoff != nullptr) { handoff->offset = rs; handoff->holdsMusic = false; }
            return;
        }
        active = false;
        sounding.clear();
        if (handoff != nullptr)
        {
            // An early hand-off has already given the music its offset, and it must not be
            // overwritten.
            if (! handoffSignalled.load()) handoff->offset = rs;
            handoff->holdsMusic = false;
        }
        finishTurn (rs);
        return;
    }

    if (applyClickLevel.exchange (false)) clickLevel = clickLevelOverride.load() >= 0 ? clickLevelOverride.load() : defaultClickLevel.load();
    if (applyVoiceLevel.exchange (false)) voiceLevel = voiceLevelOverride.load() >= 0 ? voiceLevelOverride.load() : defaultVoiceLevel.load();

    const int n = (int) std::min<juce::int64> (total - rendered, length);
    const auto cut = cutSample.load();
    int cursor = 0;   // each beat starts on its own sample
    while (nextBeat < (int) beats.size())
    {
        const auto& beat = beats[(size_t) nextBeat];
        if (beat.trigger >= rendered + n)
            break;
        const int at = (int) std::max<juce::int64> (0, beat.trigger - rendered);
        if (at > cursor)
        {
            // What is sounding is mixed up to the beat before the beat joins the list. With
            // rendered at 1000 and a trigger at 1100, 100 samples are mixed first and the new
            // sound starts on sample 100.
            mezclarGolpesActivos (info, rs + cursor, at - cursor, rs + cursor, blockLength);
            cursor = at;
        }
        // A beat past the cut is stepped over, not postponed: nextBeat still moves on.
        if (cut >= 0 && beat.trigger >= cut)
        {
            if (beat.key.isNotEmpty() && diagSink)
            {
                EventoDeDiag e;
                e.integer[0] = nextBeat;
                e.text = beat.key;
                e.formatter = textosDeDiag::countVoiceSkip;
                post (e);
            }
        }
        else
            startBeat (beat, nextBeat);
        ++nextBeat;
    }
    mezclarGolpesActivos (info, rs + cursor, n - cursor, rs + cursor, blockLength);
    rendered += n;

    const auto lead = musicLeadSamples.load();
    if (lead > 0 && ! handoffSignalled.load() && loopsRemaining.load() == 0 && (handoff == nullptr || ! handoff->endJumpArmed.load()))
    {
        // The music may start lead samples before the count ends, on the last pass alone. With a
        // total of 96000 and a lead of 4800, h is 91200; a block covering 90880 to 91392 sets the
        // offset to rs + 320.
        const auto h = total - lead;
        if (rendered - n < h && h <= rendered)
        {
            handoffSignalled = true;
            if (handoff != nullptr)
            {
                handoff->offset = (int) (rs + h - (rendered - n));
                handoff->holdsMusic = false;
            }
        }
    }
    if (rendered < total)
        return;

    // The music has been running since the early hand-off, so no offset is written. The exchange
    // clears the mark for the next count.
    if (handoffSignalled.exchange (false))
    {
        active = false;
        sounding.clear();   // the count's last sounds stop at its end
        finishTurn (rs + n);
        return;
    }
    if (const int loops = loopsRemaining.load(); loops != 0)
    {
        // A negative loop count is never decremented, so it repeats until something changes it.
        if (loops > 0)
        {
            loopsRemaining = loops - 1;
            loopWrapped = true;
        }
        rendered = 0;
        nextBeat = 0;
        sounding.clear();
        downbeatVoiceUsed = false;
        return;   // the rest of this block stays silent; the music stays held
    }
    if (fullTotalSamples.load() > total && extendAtEnd.exchange (false))
    {
        totalSamples = fullTotalSamples.load();
        cutSample = -1;
        // The full length goes on in the same block, right after the last sample of the shortened
        // count.
        renderCountBody (info, rs + n, length - n);
        if (handoff != nullptr) { handoff->offset = rs + n; handoff->holdsMusic = false; }
        return;
    }
    if (handoff != nullptr) handoff->offset = rs + n;
    if (cut >= 0)
    {
        // A shortened count lets its sounds ring on. This mix must come before active goes false,
        // so that it still uses the count's levels; they are then copied to the tail's levels,
        // from which getNextAudioBlock carries on.
        mezclarGolpesActivos (info, rs + n, length - n, rs + n, blockLength);
        tailClickLevel = clickLevel;
        tailVoiceLevel = voiceLevel;
        tailRinging = ! sounding.empty();
    }
    else
        sounding.clear();
    active = false;
    if (handoff != nullptr) handoff->holdsMusic = false;
    finishTurn (rs + n);
}

// Plays the prelude's buffers and gaps and returns the samples used, so the caller can start the
// count right after. Index, position and remaining gap carry over between blocks. A gap of 24000
// starting on a block of 512 fills 46 blocks, and the 47th returns 448 if it was the last gap.
int CountInAudioSource::renderPrelude (const juce::AudioSourceChannelInfo& info, int rs, int length) noexcept
{
    int used = 0;
    while (used < length)
    {
        if (preludeGapLeft > 0)
        {
            const auto g = (int) std::min<juce::int64> (length - used, preludeGapLeft);
            used += g;
            preludeGapLeft -= g;
            continue;
        }
        if (preludeIndex >= (int) playingPrelude.size())
            break;
        ActiveSample s { playingPrelude[(size_t) preludeIndex].get(), preludePosition, true, 1.0f };
        const double step = speedRatio > 0 ? speedRatio : 1.0;
        // Output samples still needed, rounded up: 1000 source samples at step 1.5 take 667.
        const int left = (int) std::ceil ((s.buffer->getNumSamples() - s.position) / step);
        const int k = std::min (length - used, std::max (0, left));
        writeResampledSamples (s, info, rs + used, k, 1.0f, 1.0f);
        used += k;
        preludePosition = s.position;
        if (preludePosition >= s.buffer->getNumSamples())
        {
            ++preludeIndex;
            preludePosition = 0;
            preludeGapLeft = preludeGapSamples;   // every indication, the last one too, is followed by the gap
        }
    }
    if (preludeGapLeft == 0 && preludeIndex >= (int) playingPrelude.size())
    {
        preludePlaying = false;
        preludeActive = false;
        // Without room the finished buffers stay in playingPrelude, and beginPreludeIfArmed tries
        // to retire them later.
        if (retiredPrelude.capacity() - retiredPrelude.size() >= playingPrelude.size())
        {
            for (auto& b : playingPrelude) retiredPrelude.push_back (b);
            playingPrelude.clear();
        }
    }
    return used;
}

// The count's own position stands still during the prelude; its body begins on the first sample
// the prelude leaves free.
void CountInAudioSource::renderCountIn (const juce::AudioSourceChannelInfo& info, int rs, int length) noexcept
{
    if (preludePlaying)
    {
        const int used = renderPrelude (info, rs, length);
        if (used < length)
            renderCountBody (info, rs + used, length - used);
        return;
    }
    renderCountBody (info, rs, length);
}

// Starts the overlay beats that fall in this block, mixes their voice and moves overlayPosition
// on. Once overlayLength is reached it switches itself off, cutting a voice that still sounds.
void CountInAudioSource::renderVoiceOverlay (const juce::AudioSourceChannelInfo& info) noexcept
{
    const int n = info.numSamples;
    if (overlayPosition >= overlayLength)
    {
        regionVoiceActive = false;
        overlaySounding.clear();
        return;
    }
    while (overlayNext < (int) overlayBeats.size() && overlayBeats[(size_t) overlayNext].trigger < overlayPosition + n)
    {
        const auto& b = overlayBeats[(size_t) overlayNext++];
        // A beat already behind is dropped rather than spoken late.
        if (b.trigger < overlayPosition)
            continue;
        const juce::AudioBuffer<float>* voice = b.voice;
        if (b.isAnnouncement)
        {
            if (announceValidFlag != nullptr && ! announceValidFlag->load())
            {
                overlaySilenced = true;
                continue;
            }
            // In a repeating unit the announcement gives way to the initial count.
            if (unitRepeats && overlayInitialCount != nullptr)
            {
                voice = overlayInitialCount;
                overlayUsedInitialCount = true;
            }
        }
        if (voice == nullptr || voice->getNumSamples() == 0)
            continue;
        // One voice at a time: a new one removes the previous from the start of this block.
        overlaySounding.clear();
        // A negative position is the wait before the voice, in source samples. A trigger 300
        // samples ahead at ratio 1.5 gives -450, which the mixing loop turns back into a start of
        // 300.
        if (overlaySounding.size() < overlaySounding.capacity())
            overlaySounding.push_back ({ voice, -(double) (b.trigger - overlayPosition) * (speedRatio > 0 ? speedRatio : 1.0), true, 1.0f });
    }
    const float target = voiceLevelOverride.load() >= 0 ? voiceLevelOverride.load() : defaultVoiceLevel.load();
    if (applyVoiceLevel.exchange (false))
        voiceLevel = target;
    for (int i = (int) overlaySounding.size() - 1; i >= 0; --i)
    {
        auto& s = overlaySounding[(size_t) i];
        // a voice that starts inside the block waits for its own sample
        int start = 0;
        if (s.position < 0)
        {
            const double step = speedRatio > 0 ? speedRatio : 1.0;
            start = std::min (n, (int) std::llround (-s.position / step));
            s.position = 0;
        }
        const float peak = writeResampledSamples (s, info, start, n - start, voiceLevel * s.gain, target * s.gain);
        corvantix::audio::raiseAtomic (voicePeak, peak);
        if (s.position >= s.buffer->getNumSamples())
            overlaySounding.erase (overlaySounding.begin() + i);
    }
    voiceLevel = target;
    overlayPosition += n;
}

// Clears the output, then adds a ringing tail and either the overlay or the count. The lock is
// only tried: when it is busy, that part adds nothing to this block.
void CountInAudioSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    if (! info.buffer->hasBeenCleared())
    {
        for (int c = 0; c < info.buffer->getNumChannels(); ++c)
            info.buffer->clear (c, info.startSample, info.numSamples);
        if (info.startSample == 0 && info.numSamples == info.buffer->getNumSamples())
            info.buffer->clear();
    }

    if (tailRinging.load() && ! active.load())
    {
        const juce::SpinLock::ScopedTryLockType tl (countLock);
        if (tl.isLocked())
        {
            // If the overlay is about to speak in this block, the tail's voices stop so that two
            // voices do not overlap; its clicks ring on.
            if (regionVoiceActive.load() && overlayNext < (int) overlayBeats.size())
            {
                const auto& b = overlayBeats[(size_t) overlayNext];
                if (b.trigger < overlayPosition + info.numSamples && (b.isAnnouncement || b.voice != nullptr))
                    for (int i = (int) sounding.size() - 1; i >= 0; --i)
                        if (sounding[(size_t) i].isVoice)
                            sounding.erase (sounding.begin() + i);
            }
            mezclarGolpesActivos (info, 0, info.numSamples, 0, info.numSamples);
            if (sounding.empty())
                tailRinging = false;
        }
    }

    if (regionVoiceActive.load())
    {
        const juce::SpinLock::ScopedTryLockType tl (countLock);
        if (tl.isLocked())
            renderVoiceOverlay (info);
        // The count is not rendered while the overlay is active, and playPosition keeps its last
        // value.
        return;
    }

    if (active.load() && cueSamples != nullptr)
    {
        const juce::SpinLock::ScopedTryLockType tl (countLock);
        // The first check ran without the lock, so active is read again now that it is held.
        if (tl.isLocked() && active.load())
        {
            // A start of -1 means none was set and becomes 0. A start of 200 in a block of 512
            // leaves 312 samples to render.
            const int from = juce::jlimit (0, info.numSamples, startInBlock.exchange (-1));
            if (const auto skip = skipAtStart.exchange (0); skip > 0)
            {
                // started late on its place: what was already due is not played
                rendered = std::min (rendered + skip, totalSamples.load());
                while (nextBeat < (int) beats.size() && beats[(size_t) nextBeat].trigger < rendered)
                    ++nextBeat;
            }
            renderCountIn (info, from, info.numSamples - from);
        }
    }
    playPosition.store (rendered, std::memory_order_relaxed);
}
