#include "engine/output/MultiBusRouter.h"

#include <cmath>

MultiBusRouter::BudgetGuard::BudgetGuard (MultiBusRouter& r, int numSamples, bool isExporting) noexcept
    : router (r), n (numSamples), exporting (isExporting),
      wallStart (juce::Time::getHighResolutionTicks()),
      cpuStart (! isExporting && r.sampleCpuThisBlock() ? corvantix::audio::cpuDelHiloNanos() : 0)
{
}

bool MultiBusRouter::sampleCpuThisBlock() noexcept
{
    const bool sample = lastBlockWasSlow || blocksSinceCpuSample == 0;
    blocksSinceCpuSample = (blocksSinceCpuSample + 1) % cpuSampleEvery;
    return sample;
}

MultiBusRouter::BudgetGuard::~BudgetGuard()
{
    if (exporting)
        return;
    const auto elapsed = corvantix::audio::microsDesde (wallStart);
    router.lastBlockMicros.store (elapsed, std::memory_order_relaxed);
    corvantix::audio::raiseAtomic (router.maxBlockMicros, elapsed);

    const auto cpuNow = cpuStart != 0 ? corvantix::audio::cpuDelHiloNanos() : 0;
    // Both sides in microseconds: the ratio is the share of the wall time the thread ran.
    const double cpuMicros = cpuNow > cpuStart ? (double) (cpuNow - cpuStart) / 1000.0 : 0.0;
    if (elapsed >= 200 && cpuMicros > 0)
        corvantix::audio::raiseAtomic (router.maxCpuRatio, cpuMicros / (double) elapsed);
    if (cpuMicros > 0)
    {
        const double rate = router.deviceSampleRate.load (std::memory_order_relaxed);
        router.cpuBlocks.fetch_add (1, std::memory_order_relaxed);
        router.cpuMicrosTotal.fetch_add ((juce::int64) cpuMicros, std::memory_order_relaxed);
        if (rate > 0 && cpuMicros > 1.0e6 * n / rate)
            router.cpuOverBlockBlocks.fetch_add (1, std::memory_order_relaxed);
    }

    const auto budget = router.blockBudgetMicros.load (std::memory_order_relaxed);
    router.lastBlockWasSlow = budget > 0 && elapsed * 2 > budget;
    auto& r = router.overrunRecord;
    if (budget > 0 && elapsed > budget && ! r.pendiente.load (std::memory_order_acquire))
    {
        r.micros = elapsed;
        r.musicMicros = router.musicPullMicros.load (std::memory_order_relaxed);
        r.directMicros = router.directPullMicros.load (std::memory_order_relaxed);
        r.maxPullMicros = router.maxPullMicros.load (std::memory_order_relaxed);
        r.maxPullIndex = router.maxPullIndex.load (std::memory_order_relaxed);
        r.samplesRendered = router.samplesRendered.load();
        r.blockSize = n;
        const double ratio = router.maxCpuRatio.load (std::memory_order_relaxed);
        r.cpuSobreRatio = cpuMicros > 0 && ratio > 0 ? cpuMicros / ratio : -1.0;
        r.pendiente.store (true, std::memory_order_release);
    }
}

void MultiBusRouter::measureDeviceRate (int n) noexcept
{
    deviceRate.alBloque (clockMs(), n);
}

juce::int64 MultiBusRouter::medirSaltoDeBorde (const juce::AudioSourceChannelInfo& info) noexcept
{
    if (info.buffer == nullptr || info.numSamples < 2)
        return 0;
    return boundaryDetector.medir (*info.buffer, info.startSample, info.numSamples, samplesRendered.load(), crossfadeStats);
}

void MultiBusRouter::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    if (info.buffer == nullptr || info.numSamples <= 0)
        return;
    musicPullMicros.store (0, std::memory_order_relaxed);
    directPullMicros.store (0, std::memory_order_relaxed);
    maxPullMicros.store (0, std::memory_order_relaxed);
    maxPullIndex.store (-1, std::memory_order_relaxed);
    const bool exporting = offlineRender.load();
    const BudgetGuard budget (*this, info.numSamples, exporting);
    if (exporting)
        deviceRate.vaciar();
    else if (logCallback)
        measureDeviceRate (info.numSamples);

    {
        auto snap = published.read();
        current = &*snap;
        // Every scratch buffer holds twice the prepared block: a longer device block is rendered as
        // consecutive sub-blocks, each a complete pass (hand-off, music, count, direct sources).
        const int chunk = juce::jmax (1, musicScratch.getNumSamples());
        // A stop's fade belongs to the device's blocks; an export renders on its own thread.
        if (! exporting)
            takeStopFade();
        if (exporting)
            fillingAhead = drainingAhead = false;
        else
            takeChangeHold();
        if (fillingAhead)
            renderSongAhead (info.buffer->getNumChannels(), info.numSamples, *snap);
        for (int done = 0; done < info.numSamples;)
        {
            int k = juce::jmin (chunk, info.numSamples - done);
            // A withdrawn hold plays out its part rendered ahead, then the song live from there.
            if (holdingForChange && changeHold.load (std::memory_order_acquire) == changeDraining)
            {
                endDrainedHold();
                if (holdingForChange)
                    k = juce::jmin (k, songAheadLeft());
            }
            const bool fading = ! exporting && fadeLeft > 0;
            // The fade ends a sub-block of its own, so the song is held from its last sample on.
            if (fading)
                k = juce::jmin (k, fadeLeft);
            const float total = fading ? (float) juce::jmax (1, fadeTotal) : 1.0f;
            const SongRamp ramp { fading ? (float) fadeLeft / total : 1.0f, fading ? (float) (fadeLeft - k) / total : 1.0f };
            renderSubBlock (juce::AudioSourceChannelInfo (info.buffer, info.startSample + done, k), *snap, fading ? &ramp : nullptr);
            if (fading)
                advanceStopFade (k);
            done += k;
        }
        noteHeardPlaceAhead();
        current = nullptr;
    }
    // The detector times itself: a second pair of clock reads around it cost every block.
    corvantix::audio::raiseAtomic (maxDetectorMicros, medirSaltoDeBorde (info));
}

void MultiBusRouter::renderSubBlock (const juce::AudioSourceChannelInfo& info, const Snapshot& snap, const SongRamp* ramp) noexcept
{
    auto& out = *info.buffer;
    const int n = info.numSamples, start = info.startSample, numCh = out.getNumChannels();
    // Held after a stop's fade: the music, the count, the click, the guide and the overlays are
    // not read until the stop has taken effect.
    // Held over a change of song as well: the part rendered ahead sounds in their place, and
    // nothing of the song (its taps and records included) is touched while it is rebuilt.
    const bool held = songHeld.load (std::memory_order_acquire) || holdingForChange;
    if (! renderingAhead)
    {
        samplesRendered.fetch_add (n);
        samplesSinceTick.fetch_add (n);
    }

    const bool exporting = offlineRender.load();
    const bool split = ! exporting && splitMonitor.load();
    const bool custom = ! exporting && snap.customRouting;
    const bool fastPath = numCh < 3 && ! split && ! custom;
    const bool noSong = (activeSong != nullptr && ! activeSong->load())
                     && ! (flags != nullptr && flags->countOverMusic.load());

    for (int i = 0; i < snap.busCount + snap.directCount; ++i)
        if (auto* t = snap.entries[(size_t) i].tap; t != nullptr && ! (holdingForChange && (i < snap.busCount || snap.entries[(size_t) i].songSource)))
            t->resetCapture (! fastPath);   // the fast path reads no capture
    if (! holdingForChange)
    {
        if (musicGainRecord != nullptr) musicGainRecord->reset();
        if (crossfadeRegistry != nullptr) crossfadeRegistry->empezarCallback();
    }
    resampleBlock.listo = false;

    bool handedOff = false;
    if (! held && countBeforeMusic && transport != nullptr && snap.countInSource != nullptr)
        countBeforeMusic (blockClock, transport->getNextReadPosition());
    const int J = held ? 0 : processCountInHandoff (n, handedOff);
    const int handoffOffset = (handedOff && J > 0 && J < n) ? J : 0;
    if (! renderingAhead)
        handoffOffsetThisBlock.store (handoffOffset);
    // The click and guide start with the music: from J, and not at all in this block when the
    // count ended on its last sample (J = n) and the music starts with the next one.
    const int followerSkip = (handedOff && J > 0) ? J : 0;
    const int c = n - J;
    // Read before the music is pulled: the sources pulled after it place themselves on the
    // transport's position of this sub-block, not of the next.
    blockClock.begin (transport != nullptr ? transport->getNextReadPosition() : 0, J);
    auto* count = snap.countIn;
    bool countAudible = ! held && snap.countInSource != nullptr && ! overlayBranch
        && (J == n || handedOff || (flags != nullptr && flags->countOverMusic.load())
            || (count != nullptr && count->regionVoiceActive.load()));

    auto pullMusicAt = [&] (bool stereoPair)
    {
        if (noSong || held) { info.clearActiveBufferRegion(); return; }
        if (c <= 0 || transport == nullptr) return;
        if (J <= 0) { pullTransport (info); return; }
        musicScratch.clear();
        juce::AudioBuffer<float> view (musicScratch.getArrayOfWritePointers(), 2, c);
        pullTransport (juce::AudioSourceChannelInfo (&view, 0, c));
        const int chans = stereoPair ? juce::jmin (2, numCh) : numCh;
        for (int ch = 0; ch < chans; ++ch)
            out.copyFrom (ch, start + J, musicScratch, juce::jmin (ch, 1), 0, c);
    };
    // A count that the music's jump switched on in this block sounds from the jump's own sample.
    auto startJumpCount = [&]
    {
        if (held || overlayBranch || snap.countInSource == nullptr || ! countStartAfterMusic)
            return;
        if (countStartAfterMusic (n) >= 0)
        {
            renderCount (n);
            countAudible = true;
        }
    };
    auto skipFor = [&] (const SnapshotEntry& e)
    {
        return (followerSkip > 0 && (e.kind == Kind::metronomeTap || e.kind == Kind::cueTap)) ? followerSkip : 0;
    };

    if (fastPath)
    {
        // "FAST"
        pullMusicAt (false);
        startJumpCount();
        applySongRamp (out, start, n, numCh, ramp, 0, n);
        if (countAudible && numCh > 0 && ! countScratch.hasBeenCleared())
            applySongRamp (countScratch, 0, n, 2, ramp, 0, n);
        if (countAudible && numCh > 0 && ! countScratch.hasBeenCleared())
            for (int ch = 0; ch < numCh; ++ch)
                out.addFrom (ch, start, countScratch, juce::jmin (ch, 1), 0, n, snap.countInGain);
        for (int i = snap.busCount; i < snap.busCount + snap.directCount; ++i)
        {
            const auto& e = snap.entries[(size_t) i];
            if (e.source == nullptr || e.kind == Kind::countIn || (held && e.songSource) || (renderingAhead && ! e.songSource)) continue;
            const int skip = skipFor (e);
            pullDirect (e, i - snap.busCount, n, skip);
            if (e.gain == 0.0f || countScratch.hasBeenCleared() || n - skip <= 0) continue;
            if (e.songSource)
                applySongRamp (countScratch, 0, n - skip, 2, ramp, skip, n);
            for (int ch = 0; ch < numCh; ++ch)
                out.addFrom (ch, start + skip, countScratch, juce::jmin (ch, 1), 0, n - skip, e.gain);
        }
    }
    else if (split && numCh >= 2)
    {
        // "SPLIT": the music chain already produced the split form
        pullMusicAt (true);
        startJumpCount();
        applySongRamp (out, start, n, 2, ramp, 0, n);
        if (countAudible && ! countScratch.hasBeenCleared())
            applySongRamp (countScratch, 0, n, 2, ramp, 0, n);
        if (countAudible && ! countScratch.hasBeenCleared())
            for (int ch = 0; ch < 2; ++ch)
                out.addFrom (1, start, countScratch, ch, 0, n, snap.countInGain * 0.5f);
        for (int i = snap.busCount; i < snap.busCount + snap.directCount; ++i)
        {
            const auto& e = snap.entries[(size_t) i];
            if (e.source == nullptr || e.kind == Kind::countIn || (held && e.songSource) || (renderingAhead && ! e.songSource)) continue;
            const int skip = skipFor (e);
            pullDirect (e, i - snap.busCount, n, skip);
            const float g = e.gain * 0.5f;
            if (g == 0.0f || countScratch.hasBeenCleared() || n - skip <= 0) continue;
            if (e.songSource)
                applySongRamp (countScratch, 0, n - skip, 2, ramp, skip, n);
            for (int ch = 0; ch < 2; ++ch)
                out.addFrom (e.splitMonitorRole ? 1 : 0, start + skip, countScratch, ch, 0, n - skip, g);
        }
    }
    else
    {
        // "CUSTOM": the music chain runs for its taps; each bus goes to its routed channels
        musicScratch.clear();
        if (c > 0 && ! noSong && ! held && transport != nullptr)
        {
            juce::AudioBuffer<float> view (musicScratch.getArrayOfWritePointers(), 2, c);
            pullTransport (juce::AudioSourceChannelInfo (&view, 0, c));
        }
        startJumpCount();
        info.clearActiveBufferRegion();
        const bool musicOn = ! noSong && ! held && (transport == nullptr || transport->isPlaying());
        // While a change's hold fills, or a withdrawn one plays out, the song goes on in the
        // blocks rendered ahead or live after them: their resampling carries on across callbacks.
        if (! musicOn && ! (holdingForChange && (fillingAhead || drainingAhead)))
            for (auto& fo : channelFollowers) fo.reiniciar();

        const double songRate = songSampleRate.load(), devRate = deviceSampleRate.load();
        const int limit = juce::jmin (numCh, maxChannels);
        auto markMask = [limit] (juce::uint32& mask, const BusRouting& r)
        {
            if (r.firstChannel >= 0 && r.firstChannel < limit) mask |= 1u << r.firstChannel;
            if (r.stereo && r.firstChannel + 1 >= 0 && r.firstChannel + 1 < limit) mask |= 1u << (r.firstChannel + 1);
        };

        if (songRate > 0 && devRate > 0 && std::abs (songRate - devRate) > 1.0)
        {
            if (musicOn)
            {
                const auto& rb = resampleBlock;
                const bool usable = rb.listo && rb.entradas <= resampleInput.getNumSamples() && rb.salidas <= c;
                bool anyTap = false;
                for (int i = 0; i < snap.busCount; ++i)
                    if (auto* t = snap.entries[(size_t) i].tap; t != nullptr && t->getPublishedCount() > 0) anyTap = true;
                if (usable && numCh > 0 && anyTap)
                {
                    for (int ch = 0; ch < limit; ++ch)
                        resampleInput.clear (ch, 0, rb.entradas);
                    juce::uint32 mask = 0;
                    int maxLen = 0;
                    for (int i = 0; i < snap.busCount; ++i)
                    {
                        const auto& e = snap.entries[(size_t) i];
                        if (e.tap == nullptr || e.tap->getPublishedCount() <= 0) continue;
                        const int m = juce::jmin (e.tap->getPublishedCount(), rb.entradas);
                        addToChannels (resampleInput, 0, e.tap->getCapture(), m, e.routing, limit);
                        markMask (mask, e.routing);
                        maxLen = juce::jmax (maxLen, m);
                    }
                    crossfadeChannels (resampleInput, 0, maxLen, mask);
                    aplicarGananciaDeLaMusica (resampleInput, 0, rb.entradas, limit);
                    for (int ch = 0; ch < juce::jmax (1, limit) && ch < numCh; ++ch)
                        channelFollowers[(size_t) ch].remuestrear (resampleInput.getReadPointer (ch), rb, out.getWritePointer (ch, start + J));
                }
                else if (! usable && rb.listo)
                    for (auto& fo : channelFollowers) fo.reiniciar();
            }
        }
        else if (musicOn)
        {
            juce::uint32 mask = 0;
            int maxLen = 0;
            for (int i = 0; i < snap.busCount; ++i)
            {
                const auto& e = snap.entries[(size_t) i];
                if (e.tap == nullptr || e.tap->getPublishedCount() <= 0) continue;
                const int m = juce::jmin (e.tap->getPublishedCount(), c);
                addToChannels (out, start + J, e.tap->getCapture(), m, e.routing, numCh);
                markMask (mask, e.routing);
                maxLen = juce::jmax (maxLen, m);
            }
            crossfadeChannels (out, start + J, maxLen, mask);
            aplicarGananciaDeLaMusica (out, start + J, c, numCh);
        }

        applySongRamp (out, start, n, numCh, ramp, 0, n);
        if (countAudible && ! countScratch.hasBeenCleared())
        {
            applySongRamp (countScratch, 0, n, 2, ramp, 0, n);
            if (snap.countInGain < 0.9999f || snap.countInGain > 1.0001f)
                countScratch.applyGain (0, n, snap.countInGain);
            addToChannels (out, start, countScratch, n, snap.countInRouting, numCh);
        }
        for (int i = snap.busCount; i < snap.busCount + snap.directCount; ++i)
        {
            const auto& e = snap.entries[(size_t) i];
            if (e.source == nullptr || e.kind == Kind::countIn || (held && e.songSource) || (renderingAhead && ! e.songSource)) continue;
            const int skip = skipFor (e);
            pullDirect (e, i - snap.busCount, n, skip);
            if (countScratch.hasBeenCleared()) continue;
            if (e.songSource)
                applySongRamp (countScratch, 0, n - skip, 2, ramp, skip, n);
            if (e.gain < 0.9999f || e.gain > 1.0001f)
                countScratch.applyGain (0, n - skip, e.gain);
            addToChannels (out, start + skip, countScratch, n - skip, e.routing, numCh);
        }
    }

    // Ahead, the song alone: the live block it later sounds in takes the master and the meters.
    if (renderingAhead)
        return;
    if (holdingForChange)
        playSongAhead (out, start, n);
    const float master = masterVolume.load();
    const float standby = standbyGainTarget.load (std::memory_order_acquire);
    if (standby <= 0.0f)
    {
        // Every channel of the device's buffer, written or not and whatever its clear flag says:
        // a source that wrote through a pointer it held leaves the flag behind the samples.
        for (int ch = 0; ch < numCh; ++ch)
            juce::FloatVectorOperations::clear (out.getWritePointer (ch, start), n);
        standbyGainNow = 0.0f;
        finalizeOutputBlock (out, start, n);
        return;
    }
    applyMasterStep (out, start, n, numCh, { master * standbyGainNow, master * standby, standbyGainNow != standby });
    standbyGainNow = standby;
    finalizeOutputBlock (out, start, n);
}
