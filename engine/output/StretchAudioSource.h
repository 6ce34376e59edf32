#pragma once

#include "engine/output/AddingSource.h"
#include "engine/stretch/RealtimeStretcher.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>

/** Real-time tempo and pitch stage of a group bus. Seeks and resets asked from the message thread
    are taken by the audio thread at the start of its next block, so the stretcher is only ever
    touched by the thread that renders it. After a reset the stage reads its source ahead by the
    stretcher's delay, so stretched buses stay on time with the click and with bypassed buses. */
class StretchAudioSource : public juce::PositionableAudioSource, public AddingSource
{
public:
    explicit StretchAudioSource (juce::PositionableAudioSource* input);
    ~StretchAudioSource() override = default;

    void prepareToPlay (int blockSize, double sampleRate) override;
    /** Message thread, while the stage still plays at its old rate: builds a stretcher for the
        rate and block of the next prepare, which then only swaps it in (building one takes far
        longer than a callback). */
    void prepareRateAhead (int blockSize, double sampleRate);
    /** Message thread, after that prepare: the stretcher it replaced, for the caller to free. */
    std::unique_ptr<corvantix::stretch::RealtimeStretcher> takeReplacedStretcher() noexcept
    { standbyRate = 0; standbyBlock = 0; return std::move (standby); }
    void releaseResources() override { if (source != nullptr) source->releaseResources(); }

    // Controls: one atomic store each, any thread.
    void setTempoRatio (float r) noexcept { if (r > 0) tempoRatio.store (r); }
    void setSemitones (float s) noexcept { semitones.store (s); }
    void setFormantPreserved (bool f) noexcept { formants.store (f); }
    /** A stage taken into the path gets its stretcher at the next prepare (out of the path it
        builds none) and plays its source unstretched until then. */
    void setBypass (bool b) noexcept { bypass.store (b); }
    void keepStateOnNextSeek() noexcept { keepStateOnNextSeekFlag.store (true); }
    /** Message thread while the device runs: the next block starts from a clean stretcher. */
    void reiniciarSinReservar() noexcept { resetPending.store (2); }

    float getTempoRatio() const noexcept { return tempoRatio.load(); }
    bool isBypassed() const noexcept { return bypass.load(); }
    float getSemitones() const noexcept { return semitones.load(); }

    //==== audio thread only: no allocation, no locks, no logging ====
    void getNextAudioBlock (const juce::AudioSourceChannelInfo&) override;
    /** Out of the path with no reset to take, over an input that adds: the input adds itself. */
    bool addNextAudioBlock (const juce::AudioSourceChannelInfo& mix, float gain, float* peak) noexcept override;
    void setNextReadPosition (juce::int64 p) override;
    juce::int64 getNextReadPosition() const override { return position.load(); }
    juce::int64 getTotalLength() const override;
    bool isLooping() const override { return source != nullptr && source->isLooping(); }
    void setLooping (bool l) override { if (source != nullptr) source->setLooping (l); }

private:
    /** Audio thread: the position moves on by n. A plain store, not a locked add: every bus has
        two stages, and each locked add waited on all the tracks' reads before it. A seek while the
        music plays is taken on this thread before the pull, so no store crosses it. */
    void advance (int n) noexcept { position.store (position.load (std::memory_order_relaxed) + n, std::memory_order_release); }
    void renderStretched (juce::AudioBuffer<float>& out, int start, int n) noexcept;
    void applyControls() noexcept;
    /** Feeds the stretcher the source it holds back, right after a reset. */
    void readAhead() noexcept;
    /** Reads m source samples (m within the input buffer) into the input buffer. */
    void pullSource (int m) noexcept;

    double configuredRate = 0;
    bool built = false;   // the stretcher matches the last prepare; written only by the prepare
    juce::PositionableAudioSource* source;
    AddingSource* const adder;
    static int stretcherBlockFor (int blockSize) noexcept { return 8 * juce::jmax (1, blockSize) + 8192; }

    std::unique_ptr<corvantix::stretch::RealtimeStretcher> stretcher = std::make_unique<corvantix::stretch::RealtimeStretcher>();
    /** Built ahead for the next prepare (or the one it replaced); never read by the audio thread. */
    std::unique_ptr<corvantix::stretch::RealtimeStretcher> standby;
    double standbyRate = 0;
    int standbyBlock = 0;
    juce::AudioBuffer<float> inputBuffer;
    double sampleRate = 44100;
    std::atomic<float> tempoRatio { 1.0f }, semitones { 0.0f };
    std::atomic<bool> formants { false };
    float appliedSemitones = 0.0f, appliedRatio = 1.0f;
    bool appliedFormants = false;
    std::atomic<juce::int64> position { 0 };
    double inputFraction = 0;
    std::atomic<bool> keepStateOnNextSeekFlag { false }, bypass { false };
    std::atomic<int> resetPending { 0 };   // 1: stretcher reset, 2: also position and input
};
