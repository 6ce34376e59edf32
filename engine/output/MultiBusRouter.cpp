/*
 * Routes the song transport, the buses and the direct sources such as the count-in to output
 * channels, and measures what the pulls cost. Setters change the maps under a lock and then
 * publish a complete Snapshot, which readers use instead of the maps. prepareToPlay() sizes the
 * work buffers, prepares the transport and the direct sources, and records the song position if
 * preparing lost it; tomarRelojes() hands that record over once. The remaining functions are steps
 * of an audio block: pulling sources, applying gains, adding to channels and measuring the result.
 */
#include "engine/output/MultiBusRouter.h"

#include <cmath>

namespace corvantix::audio
{
    // Resamples by linear interpolation over one numbered run of samples: first the h kept from
    // the previous block, then the new input. With h = 2, inicio = 0.5 and paso = 1.5, output 0 is
    // the mean of the two kept samples and output 1, at position 2.0, is input[0].
    void SalidaQueSigueALaCadena::remuestrear (const float* input, const BloqueDelRemuestreo& block, float* output) noexcept
    {
        const int h = juce::jlimit (0, 2, block.historia);
        auto sample = [&] (int k) -> float
        {
            if (k < 0 || k >= block.disponibles) return 0.0f;
            return k < h ? historia[k] : input[k - h];
        };
        for (int i = 0; i < block.salidas; ++i)
        {
            const double pos = block.inicio + i * block.paso;
            const int k = (int) std::floor (pos);
            // The last available sample has no right neighbour and is used as it is; beyond it the
            // output is silence.
            if (k + 1 < block.disponibles)  output[i] = sample (k) + (sample (k + 1) - sample (k)) * (float) (pos - k);
            else if (k < block.disponibles) output[i] = sample (k);
            else                            output[i] = 0.0f;
        }
        // Both samples are collected before historia is written, because sample() may still be
        // reading them from historia. guardarDesde uses the same numbering as the positions above.
        float next[2] = {};
        for (int j = 0; j < juce::jmin (2, block.guardar); ++j)
            next[j] = sample (block.guardarDesde + j);
        historia[0] = next[0];
        historia[1] = next[1];
    }
}

MultiBusRouter::MultiBusRouter() = default;
MultiBusRouter::~MultiBusRouter() = default;

//==============================================================================
void MultiBusRouter::registerBus (const juce::String& name, TapAudioSource* tap)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    // Registering a name again replaces the whole entry, so its routing and monitor role go back
    // to the defaults and have to be set afterwards.
    busMap[name] = BusEntry { tap, {}, false };
    refreshRoutingSnapshot();
}

void MultiBusRouter::registerDirectSource (const juce::String& name, juce::AudioSource* source)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    directMap[name] = DirectEntry { source, {}, false, 1.0f };
    refreshRoutingSnapshot();
}

void MultiBusRouter::setSplitMonitorRole (const juce::String& name, bool role)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    // A name may be in either map, so both are tried; an unknown name changes nothing.
    if (auto it = busMap.find (name); it != busMap.end()) it->second.splitMonitorRole = role;
    if (auto it = directMap.find (name); it != directMap.end()) it->second.splitMonitorRole = role;
    refreshRoutingSnapshot();
}

void MultiBusRouter::setDirectSourceGain (const juce::String& name, float gain)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    if (auto it = directMap.find (name); it != directMap.end()) it->second.gain = gain;
    // The count-in gain is also kept outside the map, so it survives when the source is registered
    // later or again, which sets the entry's own gain to 1.
    if (name == "countIn") countInGain = gain;
    refreshRoutingSnapshot();
}

void MultiBusRouter::setBusRouting (const juce::String& name, int firstChannel, bool stereo)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    if (auto it = busMap.find (name); it != busMap.end()) it->second.routing = { firstChannel, stereo };
    if (auto it = directMap.find (name); it != directMap.end()) it->second.routing = { firstChannel, stereo };
    refreshRoutingSnapshot();
}

bool MultiBusRouter::hasCustomRouting() const
{
    return published.inspect ([] (const Snapshot& s) { return s.customRouting; });
}

juce::StringArray MultiBusRouter::getSnapshotNames() const
{
    return published.inspect ([] (const Snapshot& s)
    {
        juce::StringArray names;
        for (int i = 0; i < s.busCount + s.directCount; ++i)
            names.add (s.entries[(size_t) i].name);
        return names;
    });
}

// Expects the caller to hold lock, since it walks both maps. The table is built in a local and
// published in one update, so a reader never sees it half filled.
void MultiBusRouter::refreshRoutingSnapshot()
{
    Snapshot next;
    auto isDefault = [] (const BusRouting& r) { return r.firstChannel == 0 && r.stereo; };
    int i = 0;
    for (const auto& [name, e] : busMap)
    {
        // Buses fill the table first and direct sources follow from busCount on; other functions
        // rely on that order to find the direct ones.
        if (i >= maxEntries) break;
        next.entries[(size_t) i++] = { name, e.routing, e.tap, nullptr, e.splitMonitorRole, 1.0f, Kind::other };
        next.customRouting = next.customRouting || ! isDefault (e.routing);
    }
    next.busCount = i;
    for (const auto& [name, e] : directMap)
    {
        next.customRouting = next.customRouting || ! isDefault (e.routing);
        const Kind kind = name == "countIn" ? Kind::countIn : name == "metronomeTap" ? Kind::metronomeTap
                        : name == "cueTap" ? Kind::cueTap : Kind::other;
        if (kind == Kind::countIn)
        {
            next.countIn = dynamic_cast<CountInState*> (e.source);
            next.countInSource = e.source;
            next.countInRouting = e.routing;
        }
        if (name == "countOverlay")
            next.countOverlay = dynamic_cast<OverlaySampleSource*> (e.source);
        // Skips the entry rather than ending the loop, so the count-in, the overlay and the
        // custom-routing flag are still picked up when the table is full.
        if (i >= maxEntries) continue;
        const bool song = kind == Kind::metronomeTap || kind == Kind::cueTap || name.startsWith ("countOverlay");
        next.entries[(size_t) i++] = { name, e.routing, dynamic_cast<TapAudioSource*> (e.source), e.source,
                                       e.splitMonitorRole, e.gain, kind, song };
    }
    next.directCount = i - next.busCount;
    next.countInGain = countInGain;
    published.update ([&next] (Snapshot& s) { s = std::move (next); });
}

//==============================================================================
void MultiBusRouter::prepareToPlay (int samplesPerBlockExpected, double sampleRate)
{
    // The time one block lasts: 512 samples at 48000 Hz give 10666 microseconds.
    if (samplesPerBlockExpected > 0 && sampleRate > 0)
        blockBudgetMicros.store ((juce::int64) ((double) samplesPerBlockExpected * 1000000.0 / sampleRate));
    // Taking the release time also resets it, so a prepare with no release before it reports a gap
    // of -1.
    const double released = releasedAtMs.exchange (-1.0);
    releaseGapMs.store (released >= 0 ? highResolutionMs() - released : -1.0);
    preparedSinceTick.store (true);

    // Preparing resets the chain; a device reopened under a playing song must not lose its place.
    const double rateForSeconds = songSampleRate.load() > 0 ? songSampleRate.load() : sampleRate;
    // State and position have to be read before the transport is prepared, as that call may reset
    // both.
    const bool wasPlaying = transport != nullptr && transport->isPlaying();
    const juce::int64 readBefore = transport != nullptr ? transport->getNextReadPosition() : 0;
    const double secondsBefore = rateForSeconds > 0 ? (double) readBefore / rateForSeconds : 0.0;

    if (transport != nullptr)
        transport->prepareToPlay (samplesPerBlockExpected, sampleRate);
    {
        auto snap = published.read();
        // Only direct sources are walked here; bus entries carry a tap and a null source.
        for (int i = snap->busCount; i < snap->busCount + snap->directCount; ++i)
            if (auto* s = snap->entries[(size_t) i].source)
                s->prepareToPlay (samplesPerBlockExpected, sampleRate);
    }
    const int len = 2 * juce::jmax (1, samplesPerBlockExpected);
    if (musicScratch.getNumSamples() != len) musicScratch.setSize (2, len);
    if (countScratch.getNumSamples() != len) countScratch.setSize (2, len);
    // The routed buses are resampled from what the chain below gave the music's resampler: up to
    // its window, over twice the block for a song at 96 kHz on a 44.1 kHz device.
    const int window = ZeroLatencyResamplingSource::inputBlockFor (samplesPerBlockExpected, largestSongOverDeviceRate);
    if (resampleInput.getNumSamples() != window) resampleInput.setSize (maxChannels, window);
    deviceSampleRate.store (sampleRate);
    openChannelCount = openChannelCountCallback ? juce::jlimit (0, maxChannels, openChannelCountCallback()) : maxChannels;
    // The part of the outgoing song rendered ahead over a change of song: a change takes a few
    // blocks of the message thread, more on a loaded machine.
    const int ahead = (int) std::ceil (sampleRate * changeAheadSeconds) + len;
    const int aheadChannels = juce::jmax (2, openChannelCount);
    if (changeAhead.getNumSamples() != ahead || changeAhead.getNumChannels() != aheadChannels)
        changeAhead.setSize (aheadChannels, ahead);
    changeAheadFill = changeAheadRead = 0;
    // Published last, with release order, so a thread that sees the new capacity also sees the
    // resized buffer and the cleared counters.
    changeAheadCapacity.store (ahead, std::memory_order_release);
    for (int c = 0; c < openChannelCount; ++c)
        monitorCrossfades[(size_t) c].reservar (9600);
    for (auto& f : channelFollowers)
        f.reiniciar();
    deviceRate.reiniciar (sampleRate);

    if (logCallback)
        logCallback (prepareLine (sampleRate, samplesPerBlockExpected));

    if (transport != nullptr && rateForSeconds > 0)
    {
        const double secondsNow = (double) transport->getNextReadPosition() / rateForSeconds;
        // An untaken record keeps the place from before the first of several re-preparations.
        if (secondsNow < secondsBefore - 0.5 && ! relojes.pendiente.load (std::memory_order_acquire))
        {
            relojes.posicionAntes = secondsBefore;
            relojes.lecturaAntes = readBefore;
            relojes.sonabaAntes = wasPlaying;
            // The flag is raised after the three fields, so a reader that sees it also sees their
            // values.
            relojes.pendiente.store (true, std::memory_order_release);
        }
    }
}

juce::String MultiBusRouter::prepareLine (double sampleRate, int blockSize)
{
    return "[SR-DEBUG] MultiBusRouter::prepareToPlay: expectedSR=" + juce::String (sampleRate)
         + " blockSize=" + juce::String (blockSize)
         + juce::String::fromUTF8 (" \xe2\x80\x94 propagated prepareToPlay to ALL transport+direct sources (cascade resets)");
}

// Returns false and leaves the arguments alone when there is no record.
bool MultiBusRouter::tomarRelojes (double& posicion, juce::int64& lectura, bool& sonaba) noexcept
{
    if (! relojes.pendiente.load (std::memory_order_acquire))
        return false;
    posicion = relojes.posicionAntes;
    lectura = relojes.lecturaAntes;
    sonaba = relojes.sonabaAntes;
    // Cleared only after the copies: while the flag is up prepareToPlay() does not write the
    // fields, so they cannot change during the read.
    relojes.pendiente.store (false, std::memory_order_release);
    return true;
}

void MultiBusRouter::releaseResources()
{
    releasedAtMs.store (highResolutionMs());
    if (transport != nullptr)
        transport->releaseResources();
    auto snap = published.read();
    for (int i = snap->busCount; i < snap->busCount + snap->directCount; ++i)
        if (auto* s = snap->entries[(size_t) i].source)
            s->releaseResources();
}

//==============================================================================
void MultiBusRouter::addToChannels (juce::AudioBuffer<float>& dest, int destStart, const juce::AudioBuffer<float>& src,
                                    int numSamples, const BusRouting& routing, int numDestChannels) noexcept
{
    if (numSamples <= 0 || src.hasBeenCleared() || src.getNumChannels() < 1)
        return;
    const int f = routing.firstChannel;
    // A mono source uses channel 0 for both sides. Under mono routing the two halves then add up
    // to the full signal, while a stereo source gives the average of left and right.
    const int right = juce::jmin (1, src.getNumChannels() - 1);
    if (routing.stereo)
    {
        // Each side is checked on its own, so a pair starting at the last open channel still plays
        // its left side.
        if (f >= 0 && f < numDestChannels) dest.addFrom (f, destStart, src, 0, 0, numSamples);
        if (f + 1 >= 0 && f + 1 < numDestChannels) dest.addFrom (f + 1, destStart, src, right, 0, numSamples);
    }
    else if (f >= 0 && f < numDestChannels)
    {
        dest.addFrom (f, destStart, src, 0, 0, numSamples, 0.5f);
        dest.addFrom (f, destStart, src, right, 0, numSamples, 0.5f);
    }
}

void MultiBusRouter::applyMasterStep (juce::AudioBuffer<float>& b, int start, int n, int numChannels,
                                      const corvantix::audio::RampStep& step) noexcept
{
    const int chans = juce::jmin (numChannels, b.getNumChannels());
    if (step.ramp)
    {
        for (int c = 0; c < chans; ++c)
            b.applyGainRamp (c, start, n, step.startGain, step.endGain);
        return;
    }
    // A steady gain this close to 1 is taken as unity and costs no multiplication.
    if (step.endGain >= 0.9999f && step.endGain <= 1.0001f)
        return;
    if (b.hasBeenCleared())
        return;
    for (int c = 0; c < chans; ++c)
    {
        // Clearing writes true zeros whatever the samples held, which multiplying by 0 does not do
        // for NaN or infinity.
        if (step.endGain == 0.0f) b.clear (c, start, n);
        else b.applyGain (c, start, n, step.endGain);
    }
}

void MultiBusRouter::aplicarGananciaDeLaMusica (juce::AudioBuffer<float>& b, int start, int n, int numChannels) const noexcept
{
    const auto* r = musicGainRecord;
    // With no record, an empty one or a constant gain of 1 the block stays as it is.
    if (r == nullptr || r->validCount < 1 || numChannels < 1 || (r->constant && r->gain == 1.0f))
        return;
    const int chans = juce::jmin (numChannels, b.getNumChannels());
    for (int c = 0; c < chans; ++c)
    {
        float* d = b.getWritePointer (c, start);
        if (r->constant)
        {
            if (r->gain == 0.0f) juce::FloatVectorOperations::clear (d, n);
            else juce::FloatVectorOperations::multiply (d, r->gain, n);
            continue;
        }
        // The curve covers the first k samples and the fixed gain the rest: with n = 512 and 480
        // valid values, the last 32 samples are multiplied by r->gain.
        const int k = juce::jmin (n, r->validCount, (int) r->curve.size());
        juce::FloatVectorOperations::multiply (d, r->curve.data(), k);
        if (n > k)
            juce::FloatVectorOperations::multiply (d + k, r->gain, n - k);
    }
}

void MultiBusRouter::crossfadeChannels (juce::AudioBuffer<float>& b, int start, int n, juce::uint32 mask) noexcept
{
    if (n <= 0 || crossfadeRegistry == nullptr || openChannelCount <= 0)
        return;
    // Bit ch of mask selects channel ch, so a mask of 5 crossfades channels 0 and 2.
    for (int ch = 0; ch < juce::jmin (openChannelCount, b.getNumChannels()); ++ch)
        if ((mask >> ch) & 1u)
            monitorCrossfades[(size_t) ch].cruzarConLaMusica (b.getWritePointer (ch, start), n, crossfadeRegistry);
}

void MultiBusRouter::finalizeOutputBlock (juce::AudioBuffer<float>& b, int start, int n) noexcept
{
    // A block still marked as cleared is silent and cannot raise a peak, so the scan is skipped.
    if (n > 0 && ! b.hasBeenCleared())
    {
        float peak = 0.0f;
        for (int c = 0; c < b.getNumChannels(); ++c)
            peak = juce::jmax (peak, b.getMagnitude (c, start, n));
        corvantix::audio::raiseAtomic (outputPeak, peak);
        corvantix::audio::raiseAtomic (heartbeatPeak, peak);
    }
    if (transport != nullptr && ! transport->isPlaying() && diagCallback)
    {
        // Only a fixed record leaves the audio thread; the engine decides whether to write it.
        if (++postPauseBlocks % 100 == 0)
            sendDiag ({ corvantix::audio::DiagDelRouter::Tipo::postPause, "", postPauseBlocks, 0,
                        (double) outputPeak.load(), (double) masterVolume.load() });
    }
}

void MultiBusRouter::pullTransport (const juce::AudioSourceChannelInfo& info) noexcept
{
    if (transport == nullptr)
        return;
    const auto t0 = juce::Time::getHighResolutionTicks();
    // Read before the pull, which may itself stop the transport; a block that began playing is
    // still reported to the clock.
    const bool playing = transport->isPlaying();
    transport->getNextAudioBlock (info);
    // The position is the one after the block, together with the block's length. A step of 0
    // stands for a block with no resampling in effect.
    if (playing)
        blockClock.pulled (transport->getNextReadPosition(), info.numSamples, resampleBlock.listo && resampleBlock.paso > 0 ? resampleBlock.paso : 0.0);
    musicPullMicros.fetch_add (corvantix::audio::microsDesde (t0), std::memory_order_relaxed);
}

// Adds to the running total and remembers the slowest single pull with its index. The maximum is
// compared and stored in separate steps, so this needs a single writing thread.
void MultiBusRouter::addPullTime (juce::int64 micros, int index) noexcept
{
    directPullMicros.fetch_add (micros, std::memory_order_relaxed);
    if (micros > maxPullMicros.load (std::memory_order_relaxed))
    {
        maxPullMicros.store (micros, std::memory_order_relaxed);
        maxPullIndex.store (index, std::memory_order_relaxed);
    }
}

void MultiBusRouter::renderCount (int n) noexcept
{
    if (current == nullptr || current->countInSource == nullptr)
        return;
    if (! countScratch.hasBeenCleared())
        countScratch.clear();
    // Asking for the write pointers removes countScratch's clear mark, and the view keeps a mark
    // of its own. That is why the view is the one tested after rendering.
    juce::AudioBuffer<float> view (countScratch.getArrayOfWritePointers(), 2, n);
    const auto t0 = juce::Time::getHighResolutionTicks();
    current->countInSource->getNextAudioBlock (juce::AudioSourceChannelInfo (&view, 0, n));
    // The count-in is reported as index -2, which no direct source has.
    addPullTime (corvantix::audio::microsDesde (t0), -2);
    if (view.hasBeenCleared())
        countScratch.clear();   // keeps the clear mark for the readers
}

void MultiBusRouter::pullDirect (const SnapshotEntry& e, int index, int n, int skip) noexcept
{
    // Cleared before the early return, so a skip that covers the whole block leaves silence and
    // not the previous source's samples. This buffer is shared with renderCount(), so each result
    // must be used before the next pull.
    if (! countScratch.hasBeenCleared())
        countScratch.clear();
    if (n - skip <= 0)
        return;
    // The samples start at 0 of the scratch, not at skip: n = 512 and skip = 100 fill samples 0 to
    // 411.
    juce::AudioBuffer<float> view (countScratch.getArrayOfWritePointers(), 2, n - skip);
    const auto t0 = juce::Time::getHighResolutionTicks();
    e.source->getNextAudioBlock (juce::AudioSourceChannelInfo (&view, 0, n - skip));
    addPullTime (corvantix::audio::microsDesde (t0), index);
    if (view.hasBeenCleared())
        countScratch.clear();
}

// Stops the count-in and cancels any pending handoff, so that no jump stays armed and the music is
// no longer held.
void MultiBusRouter::silenceCount() noexcept
{
    auto* c = current != nullptr ? current->countIn : nullptr;
    if (c == nullptr)
        return;
    c->regionVoiceArmed = false; c->regionVoiceActive = false; c->preludeActive = false;
    c->handoffSignalled = false; c->tailRinging = false; c->restartedOverMusic = false;
    c->restoreTotalRequested = false;
    c->loopsRemaining = 0;
    if (handoff != nullptr)
    {
        handoff->endJumpArmed = false; handoff->endJumpFired = false;
        handoff->offset = -1; handoff->holdsMusic = false;
    }
    c->active = false;
    // Only tries the lock, so the caller never waits; if another thread holds it, the ringing
    // samples are not dropped in this call.
    const juce::SpinLock::ScopedTryLockType tl (c->countLock);
    if (tl.isLocked())
        c->dropRingingSamples();
}

void MultiBusRouter::anotarRamaDelSalto (int branch, const char* text) noexcept
{
    // Only a change of branch is sent, so a branch that repeats on every block produces one
    // record.
    if (branch == lastJumpBranch)
        return;
    lastJumpBranch = branch;
    sendDiag ({ corvantix::audio::DiagDelRouter::Tipo::literal, text, 0, 0, 0, 0 });
}

juce::String MultiBusRouter::directSourceName (int index)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    auto snap = published.read();
    // The index counts from the first direct source: with 16 buses, index 3 is entry 19. The -2
    // used for the count-in gets the out-of-range text.
    const int at = snap->busCount + index;
    if (index < 0 || index >= snap->directCount || at >= maxEntries)
        return "(indice fuera del snapshot)";
    return snap->entries[(size_t) at].name;
}
