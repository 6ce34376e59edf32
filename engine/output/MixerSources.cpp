/*
 * Sums audio sources into one block, for a list that can change during playback and for a fixed
 * pair. An input that is also an AddingSource is asked to add itself straight into the block; one
 * that cannot, or that declines, is rendered into a scratch buffer and added from there.
 * PositionableMixerSource keeps a second list, used for seeking and position queries, beside the
 * summing mixer it wraps. Inputs are raw pointers that are not owned here, so they must outlive
 * their stay in a list.
 */
#include "engine/output/MixerSources.h"
#include "platform/VectorClones.h"

#include <algorithm>

namespace
{
    constexpr int scratchChannels = 8;

    /** Sizes a mixer's scratch for a block: twice it, as the block size may vary. */
    void sizeScratch (juce::AudioBuffer<float>& scratch, int blockSize)
    {
        const int len = 2 * juce::jmax (1, blockSize);
        // The buffer only grows, so preparing again with a smaller block keeps the memory it has.
        if (scratch.getNumSamples() < len || scratch.getNumChannels() < scratchChannels)
            scratch.setSize (scratchChannels, len, false, true, true);
        scratch.clear();
    }

    /** dst += src. Every track of a bus passes here on every block; at small blocks the
        framework's general add spends more on choosing its path than on the samples. Whole runs
        of eight with a fixed count, so the compiler vectorises them at any level. */
    CORVANTIX_VECTOR_CLONES void addInto (float* __restrict dst, const float* __restrict src, int n) noexcept
    {
        constexpr int lanes = 8;
        int i = 0;
        for (; i + lanes <= n; i += lanes)
            for (int j = 0; j < lanes; ++j)
                dst[i + j] += src[i + j];
        for (; i < n; ++i)
            dst[i] += src[i];
    }

    /** Renders `source` into the scratch a chunk at a time and adds it to the block; a silent
        block adds nothing. */
    void addThroughScratch (juce::AudioSource& source, juce::AudioBuffer<float>& scratch, const juce::AudioSourceChannelInfo& info) noexcept
    {
        const int outCh = info.buffer->getNumChannels();
        // At least one channel is rendered even when the block has none, so the source still
        // advances by the right number of samples.
        const int ch = juce::jmin (juce::jmax (1, outCh), scratch.getNumChannels());
        const int cap = scratch.getNumSamples();
        if (cap < 1)
            return;
        for (int done = 0; done < info.numSamples;)
        {
            // After preparing for 512 samples the scratch holds 1024, so a block of 2500 is
            // rendered in chunks of 1024, 1024 and 452.
            const int len = juce::jmin (cap, info.numSamples - done);
            juce::AudioBuffer<float> view (scratch.getArrayOfWritePointers(), ch, len);
            source.getNextAudioBlock (juce::AudioSourceChannelInfo (&view, 0, len));
            if (! view.hasBeenCleared())
                for (int c = 0; c < juce::jmin (ch, outCh); ++c)
                    addInto (info.buffer->getWritePointer (c, info.startSample + done), view.getReadPointer (c), len);
            done += len;
        }
    }
}

void MezcladorQueConservaElBufer::addInputSource (juce::AudioSource* s)
{
    if (s == nullptr)
        return;
    // Checked before preparing, because preparing a source that is already playing here could
    // reset it.
    const bool present = entradas.inspect ([s] (const Inputs& t)
        { return std::find (t.list.begin(), t.list.end(), s) != t.list.end(); });
    if (present)
        return;
    const double rate = frecuenciaActual.load();
    // Prepared before it is published, so the audio thread never pulls an unprepared input. A rate
    // of 0 means the mixer itself is not prepared; prepareToPlay() will then reach this source
    // through the list.
    if (rate > 0)
        s->prepareToPlay (bloqueEsperado.load(), rate);
    entradas.update ([this, s] (Inputs& t)
    {
        if (std::find (t.list.begin(), t.list.end(), s) == t.list.end())
        {
            // The three vectors run in parallel: one index has to mean the same input in all of
            // them, so they grow and shrink together.
            t.list.push_back (s);
            t.adders.push_back (dynamic_cast<AddingSource*> (s));
            t.chains.emplace_back (t.adders.back());
        }
        inputCount.store ((int) t.list.size(), std::memory_order_release);
    });
}

void MezcladorQueConservaElBufer::removeInputSource (juce::AudioSource* s)
{
    if (s == nullptr)
        return;
    bool removed = false;
    entradas.update ([this, s, &removed] (Inputs& t)
    {
        auto it = std::find (t.list.begin(), t.list.end(), s);
        if (it != t.list.end())
        {
            // The iterator belongs to list, so the other two erasures take their offset from it
            // before list.erase() invalidates it.
            t.adders.erase (t.adders.begin() + (it - t.list.begin()));
            t.chains.erase (t.chains.begin() + (it - t.list.begin()));
            t.list.erase (it);
            removed = true;
        }
        inputCount.store ((int) t.list.size(), std::memory_order_release);
    });
    if (removed)
        s->releaseResources();   // the audio thread no longer sees it
}

int MezcladorQueConservaElBufer::getNumInputs() const
{
    return entradas.inspect ([] (const Inputs& t) { return (int) t.list.size(); });
}

void MezcladorQueConservaElBufer::prepareToPlay (int blockSize, double sampleRate)
{
    sizeScratch (buferDeMezcla, blockSize);
    frecuenciaActual.store (sampleRate);
    bloqueEsperado.store (blockSize);
    auto t = entradas.read();
    for (auto it = t->list.rbegin(); it != t->list.rend(); ++it)
        (*it)->prepareToPlay (blockSize, sampleRate);
}

void MezcladorQueConservaElBufer::releaseResources()
{
    {
        auto t = entradas.read();
        for (auto it = t->list.rbegin(); it != t->list.rend(); ++it)
            (*it)->releaseResources();
    }
    // A rate of 0 tells addInputSource() to leave new inputs unprepared until the next
    // prepareToPlay().
    frecuenciaActual.store (0);
    bloqueEsperado.store (0);
}

void MezcladorQueConservaElBufer::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    if (info.buffer == nullptr || info.numSamples <= 0)
        return;
    if (inputCount.load (std::memory_order_acquire) == 0)
    {
        info.clearActiveBufferRegion();
        return;
    }
    auto t = entradas.read();
    // inputCount may be one change behind the table, so the list is tested again before front() is
    // used.
    if (t->list.empty())
    {
        info.clearActiveBufferRegion();
        return;
    }
    // The first input writes the block: one that adds adds to silence, which is the same sum.
    if (auto* first = t->adders.front(); first != nullptr)
    {
        info.clearActiveBufferRegion();
        // An input that declines has added nothing, so it can write the cleared block directly,
        // with no need for the scratch.
        if (! first->addNextAudioBlock (info, 1.0f, nullptr))
            t->list.front()->getNextAudioBlock (info);
    }
    else
    {
        t->list.front()->getNextAudioBlock (info);
    }
    addInputs (*t, 1, info);
}

bool MezcladorQueConservaElBufer::addNextAudioBlock (const juce::AudioSourceChannelInfo& mix, float gain, float* peak) noexcept
{
    // False tells the caller that nothing was added and that it must render this source another
    // way. There is no gain or metering on this path, so any request for them is declined before
    // an input is pulled.
    if (gain != 1.0f || peak != nullptr)
        return false;
    if (mix.buffer == nullptr || mix.numSamples <= 0 || inputCount.load (std::memory_order_acquire) == 0)
        return true;
    auto t = entradas.read();
    addInputs (*t, 0, mix);
    return true;
}

void MezcladorQueConservaElBufer::addInputs (const Inputs& t, size_t first, const juce::AudioSourceChannelInfo& info) noexcept
{
    constexpr size_t ahead = 1;   // inputs
    for (size_t k = first; k < t.list.size(); ++k)
    {
        // Fetches the next input's chain while the current one renders, so that its data is closer
        // when its turn comes.
        if (k + ahead < t.list.size())
            t.chains[k + ahead].prefetch();
        if (t.adders[k] != nullptr && t.adders[k]->addNextAudioBlock (info, 1.0f, nullptr))
            continue;
        addThroughScratch (*t.list[k], buferDeMezcla, info);
    }
}

//==============================================================================
void PositionableMixerSource::addInputSource (juce::PositionableAudioSource* s)
{
    if (s == nullptr)
        return;
    // The seek list is filled before the summing list, so a source that can be heard can also be
    // moved. Removal runs the other way round.
    inputs.update ([s] (Inputs& t)
    {
        if (std::find (t.list.begin(), t.list.end(), s) == t.list.end())
            t.list.push_back (s);
    });
    mezclador.addInputSource (s);
}

void PositionableMixerSource::removeInputSource (juce::PositionableAudioSource* s)
{
    if (s == nullptr)
        return;
    // The summing list goes first so the audio thread never renders a source it cannot seek.
    mezclador.removeInputSource (s);
    inputs.update ([s] (Inputs& t)
    {
        auto it = std::find (t.list.begin(), t.list.end(), s);
        if (it != t.list.end())
            t.list.erase (it);
    });
}

int PositionableMixerSource::getNumInputs() const
{
    return inputs.inspect ([] (const Inputs& t) { return (int) t.list.size(); });
}

void PositionableMixerSource::prepareToPlay (int blockSize, double sampleRate) { mezclador.prepareToPlay (blockSize, sampleRate); }
void PositionableMixerSource::releaseResources() { mezclador.releaseResources(); }

void PositionableMixerSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    mezclador.getNextAudioBlock (info);
    // With no inputs nothing else moves the clock, so the mixer advances its own position by the
    // block length. Once there are inputs, the position comes from them.
    if (virtualLength.load (std::memory_order_acquire) > 0)
    {
        auto t = inputs.read();
        if (t->list.empty())
        {
            info.clearActiveBufferRegion();
            position.fetch_add (juce::jmax (0, info.numSamples));
        }
    }
}

bool PositionableMixerSource::addNextAudioBlock (const juce::AudioSourceChannelInfo& mix, float gain, float* peak) noexcept
{
    // Position must not move on a refusal: the caller then falls back to getNextAudioBlock(),
    // which advances it, and the block would count twice.
    if (! mezclador.addNextAudioBlock (mix, gain, peak))
        return false;
    if (virtualLength.load (std::memory_order_acquire) > 0)
    {
        auto t = inputs.read();
        if (t->list.empty())
            position.fetch_add (juce::jmax (0, mix.numSamples));   // silence adds nothing
    }
    return true;
}

void PositionableMixerSource::setNextReadPosition (juce::int64 p)
{
    // Stored even when there are inputs, so a mixer that is later emptied has a position to
    // report: that of the last seek, plus any silent blocks counted since.
    position.store (p);
    auto t = inputs.read();
    for (auto* s : t->list)
        s->setNextReadPosition (p);
}

juce::int64 PositionableMixerSource::getNextReadPosition() const
{
    auto t = inputs.read();
    if (t->list.empty())
        return position.load();
    // The first input with a position above zero answers for all: 0, 48000 and 47000 give 48000.
    // If none is above zero, the first input's own value is returned.
    for (auto* s : t->list)
        if (const auto p = s->getNextReadPosition(); p > 0)
            return p;
    return t->list.front()->getNextReadPosition();
}

juce::int64 PositionableMixerSource::getTotalLength() const
{
    juce::int64 longest = 0;
    {
        auto t = inputs.read();
        for (auto* s : t->list)
            longest = juce::jmax (longest, s->getTotalLength());
    }
    // The virtual length acts as a minimum even when there are inputs: a longest input of 3000
    // gives 3000 against a virtual 2000, but 5000 against a virtual 5000.
    return juce::jmax (longest, virtualLength.load());
}

//==============================================================================
void PairSumSource::setInputs (juce::PositionableAudioSource* first, juce::PositionableAudioSource* second)
{
    juce::PositionableAudioSource* given[2] = { first, second };
    for (int k = 0; k < 2; ++k)
    {
        // The adding side is looked up once here, so the audio thread needs no dynamic_cast. A
        // null adder sends that input through the scratch.
        inputs[k] = given[k];
        adders[k] = dynamic_cast<AddingSource*> (given[k]);
        chains[k] = AddingChain (adders[k]);
    }
}

void PairSumSource::prepareToPlay (int blockSize, double sampleRate)
{
    sizeScratch (scratch, blockSize);
    for (int k = 1; k >= 0; --k)   // last first, as the mixer does
        if (inputs[k] != nullptr)
            inputs[k]->prepareToPlay (blockSize, sampleRate);
}

void PairSumSource::releaseResources()
{
    for (int k = 1; k >= 0; --k)
        if (inputs[k] != nullptr)
            inputs[k]->releaseResources();
}

// Both inputs can share one scratch because each is added to the block before the other is
// rendered.
void PairSumSource::addInput (int k, const juce::AudioSourceChannelInfo& info) noexcept
{
    if (inputs[k] == nullptr)
        return;
    if (adders[k] != nullptr && adders[k]->addNextAudioBlock (info, 1.0f, nullptr))
        return;
    addThroughScratch (*inputs[k], scratch, info);
}

void PairSumSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    if (info.buffer == nullptr || info.numSamples <= 0)
        return;
    // The second input's chain is fetched now so that it can arrive while the first input renders.
    chains[1].prefetch();
    // The first input writes the block: one that adds adds to silence, which is the same sum.
    if (inputs[0] == nullptr)
    {
        info.clearActiveBufferRegion();
    }
    else if (adders[0] != nullptr)
    {
        info.clearActiveBufferRegion();
        if (! adders[0]->addNextAudioBlock (info, 1.0f, nullptr))
            inputs[0]->getNextAudioBlock (info);
    }
    else
    {
        inputs[0]->getNextAudioBlock (info);
    }
    addInput (1, info);
}

bool PairSumSource::addNextAudioBlock (const juce::AudioSourceChannelInfo& mix, float gain, float* peak) noexcept
{
    if (gain != 1.0f || peak != nullptr)
        return false;
    // Having nothing to add counts as success; false would make the caller render the pair through
    // its scratch.
    if (mix.buffer == nullptr || mix.numSamples <= 0)
        return true;
    chains[1].prefetch();
    addInput (0, mix);
    addInput (1, mix);
    return true;
}

void PairSumSource::setNextReadPosition (juce::int64 p)
{
    for (auto* s : inputs)
        if (s != nullptr)
            s->setNextReadPosition (p);
}

juce::int64 PairSumSource::getNextReadPosition() const
{
    // Same rule as in the mixer: the first position above zero wins, then the first input's own,
    // and 0 when there is no first input.
    for (auto* s : inputs)
        if (s != nullptr)
            if (const auto p = s->getNextReadPosition(); p > 0)
                return p;
    return inputs[0] != nullptr ? inputs[0]->getNextReadPosition() : 0;
}

juce::int64 PairSumSource::getTotalLength() const
{
    juce::int64 longest = 0;
    for (auto* s : inputs)
        if (s != nullptr)
            longest = juce::jmax (longest, s->getTotalLength());
    return longest;
}
