#pragma once

#include "engine/output/AddingSource.h"
#include "engine/output/SharedTable.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <vector>

/** Sums its inputs; the scratch for the second and later inputs is sized in prepareToPlay and a
    larger block is summed in chunks of it. The audio thread reads the input list as a published
    table and never waits for the message thread. */
class MezcladorQueConservaElBufer : public juce::AudioSource, public AddingSource
{
public:
    MezcladorQueConservaElBufer() = default;
    ~MezcladorQueConservaElBufer() override = default;

    void addInputSource (juce::AudioSource* s);      // message thread
    void removeInputSource (juce::AudioSource* s);   // message thread; releases s afterwards
    int getNumInputs() const;                        // message thread

    void prepareToPlay (int blockSize, double sampleRate) override;
    void releaseResources() override;

    //==== audio thread only: no allocation, no locks, no logging ====
    void getNextAudioBlock (const juce::AudioSourceChannelInfo&) override;
    /** Adds every input to the mix, at unity and unmetered. */
    bool addNextAudioBlock (const juce::AudioSourceChannelInfo& mix, float gain, float* peak) noexcept override;

private:
    /** Each input with the adding side of it, or null where it has none. */
    struct Inputs { std::vector<juce::AudioSource*> list; std::vector<AddingSource*> adders; std::vector<AddingChain> chains; };
    /** Adds inputs from `first` on to the block: each that adds adds itself, the rest render into
        the scratch and are added from there. */
    void addInputs (const Inputs& t, size_t first, const juce::AudioSourceChannelInfo& info) noexcept;
    corvantix::audio::SharedTable<Inputs> entradas;
    juce::AudioBuffer<float> buferDeMezcla;
    std::atomic<double> frecuenciaActual { 0 };
    std::atomic<int> bloqueEsperado { 0 };
    /** How many inputs the table holds, written after each change: a mixer with none (a bus's
        key-keeping half, mostly) skips reading the table, whose reader count costs two locked
        operations a block. A stale count only moves a change by a block. */
    std::atomic<int> inputCount { 0 };
};

class PositionableMixerSource : public juce::PositionableAudioSource, public AddingSource
{
public:
    PositionableMixerSource() = default;
    ~PositionableMixerSource() override = default;

    void addInputSource (juce::PositionableAudioSource* s);      // message thread
    void removeInputSource (juce::PositionableAudioSource* s);   // message thread
    int getNumInputs() const;

    /** Message thread: length reported, and played as silence, while there are no inputs. */
    void setVirtualLength (juce::int64 samples) noexcept { virtualLength.store (juce::jmax ((juce::int64) 0, samples)); }

    void prepareToPlay (int blockSize, double sampleRate) override;
    void releaseResources() override;

    //==== audio thread only: no allocation, no locks, no logging ====
    void getNextAudioBlock (const juce::AudioSourceChannelInfo&) override;
    bool addNextAudioBlock (const juce::AudioSourceChannelInfo& mix, float gain, float* peak) noexcept override;
    void setNextReadPosition (juce::int64 p) override;   // any thread
    juce::int64 getNextReadPosition() const override;
    juce::int64 getTotalLength() const override;
    bool isLooping() const override { return false; }
    void setLooping (bool) override {}

private:
    struct Inputs { std::vector<juce::PositionableAudioSource*> list; };
    MezcladorQueConservaElBufer mezclador;
    corvantix::audio::SharedTable<Inputs> inputs;
    std::atomic<juce::int64> position { 0 };        // used only while there are no inputs
    std::atomic<juce::int64> virtualLength { 0 };
};

/** The sum of a bus's two halves, fixed for its life: a table and its reader count bought
    nothing where the inputs never change, and each block and each position query read it. */
class PairSumSource : public juce::PositionableAudioSource, public AddingSource
{
public:
    PairSumSource() = default;
    ~PairSumSource() override = default;

    /** Message thread, once, before the first prepare. */
    void setInputs (juce::PositionableAudioSource* first, juce::PositionableAudioSource* second);

    void prepareToPlay (int blockSize, double sampleRate) override;
    void releaseResources() override;

    //==== audio thread only: no allocation, no locks, no logging ====
    void getNextAudioBlock (const juce::AudioSourceChannelInfo&) override;
    /** Adds both inputs to the mix, at unity and unmetered. */
    bool addNextAudioBlock (const juce::AudioSourceChannelInfo& mix, float gain, float* peak) noexcept override;
    void setNextReadPosition (juce::int64 p) override;   // any thread
    juce::int64 getNextReadPosition() const override;
    juce::int64 getTotalLength() const override;
    bool isLooping() const override { return false; }
    void setLooping (bool) override {}

private:
    /** Adds input k to the block: itself where it adds, else through the scratch. */
    void addInput (int k, const juce::AudioSourceChannelInfo& info) noexcept;

    juce::PositionableAudioSource* inputs[2] = {};
    AddingSource* adders[2] = {};
    AddingChain chains[2];
    juce::AudioBuffer<float> scratch;
};
