#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <functional>

/** Makes the song's position jumps sample-accurate: loop wraps, a chain of up to eight armed
    boundary jumps and seeks requested from the audio thread, each splitting the block at the
    exact sample. Message-thread writers publish under a spin lock with an odd-while-writing
    version; the audio thread never takes the lock. */
class LoopRegionSource : public juce::PositionableAudioSource
{
public:
    enum class SeekKind { BoundaryJump = 0, LoopWrap = 1, RequestedSeek = 2 };
    static constexpr int maxChain = 8;

    struct SeamStats
    {
        std::atomic<int> seamsMeasured { 0 }, seamClicks { 0 }, lateBoundaries { 0 }, controlsMeasured { 0 }, controlClicks { 0 };
        std::atomic<float> worstSeamStep { 0 }, worstSeamNeighbourhood { 0 };
        std::atomic<int> worstSeamKind { -1 };
        std::atomic<float> worstControlStep { 0 }, worstControlNeighbourhood { 0 };
    };

    explicit LoopRegionSource (juce::PositionableAudioSource* input) : input (input) {}
    ~LoopRegionSource() override = default;

    void prepareToPlay (int blockSize, double rate) override;
    void releaseResources() override { if (input != nullptr) input->releaseResources(); }
    //==== audio thread only: no allocation, no locks, no logging ====
    void getNextAudioBlock (const juce::AudioSourceChannelInfo&) override;
    void setNextReadPosition (juce::int64 p) override { if (input != nullptr) input->setNextReadPosition (p); }
    juce::int64 getNextReadPosition() const override { return input != nullptr ? input->getNextReadPosition() : 0; }
    juce::int64 getTotalLength() const override { return input != nullptr ? input->getTotalLength() : 0; }
    bool isLooping() const override { return false; }
    void setLooping (bool) override {}

    /** Message thread. */
    void setBoundarySeekChain (const juce::int64* triggers, const juce::int64* targets, const bool* countBefore,
                               const bool* isClick, const double* seconds, int count, bool keepStep);
    void setPendingLoopRegion (juce::int64 start, juce::int64 end, bool active);
    /** Audio thread. */
    void requestImmediateSeek (juce::int64 target) noexcept;

    SeamStats seamStats;
    std::atomic<bool> loopWrapped { false }, jumpFired { false }, staleJumpDropped { false }, immediateSeekDone { false };
    std::atomic<juce::int64> loopWrapTarget { 0 }, loopWrapPosition { 0 }, lastJumpTarget { 0 }, lastJumpPosition { 0 },
                             stalePosition { 0 }, staleTrigger { 0 }, positionBeforeImmediateSeek { 0 }, immediateSeekPosition { 0 };
    std::atomic<bool> countRequested { false };
    /** The music's fade ahead of a jump into a click section: once the armed jump lies within the
        lead (samples; 0 off), the fade-started flag is raised once and the callback is told the
        seconds left until the jump (audio thread). */
    std::atomic<juce::int64> preJumpFadeLead { 0 };
    std::atomic<bool> preJumpFadeStarted { false };
    std::function<void (double)> onPreJumpFade;
    std::atomic<uint64_t> chainProgress { 0 };

    std::function<void (const char*)> onTrace;
    std::function<void (juce::int64, double, SeekKind)> onSeek;
    std::function<void()> afterJump;

private:
    void aplicarArmadoPedido() noexcept;
    void armarSiguienteDeLaCadena() noexcept;
    void terminarCadena() noexcept;
    void publicarProgreso (uint32_t version, uint32_t low) noexcept;
    void medirCosturaDelBloque (const juce::AudioSourceChannelInfo& info, int k, int kind) noexcept;
    void render (const juce::AudioSourceChannelInfo& info, int offset, int count);
    void seekInput (juce::int64 p) { input->setNextReadPosition (p); }
    void trace (const char* t) { if (onTrace) onTrace (t); }
    void seekHook (juce::int64 p, SeekKind k) { if (onSeek) onSeek (p, sampleRate, k); }

    juce::PositionableAudioSource* input;
    juce::SpinLock armLock;

    juce::int64 loopStart = 0, loopEnd = 0;
    bool loopActive = false;
    std::atomic<int> loopSeq { 0 };
    std::atomic<juce::int64> pendingLoopStart { 0 }, pendingLoopEnd { 0 };
    std::atomic<bool> pendingLoopActive { false };
    int appliedLoopSeq = 0;

    juce::int64 jumpTrigger = 0, jumpTarget = 0;
    bool jumpArmed = false, jumpCountBefore = false, jumpIsClick = false;
    int chainStep = -1, chainLength = 0;
    uint32_t appliedChainSeq = 0;
    std::atomic<uint32_t> chainSeq { 0 };
    std::atomic<juce::int64> pendingTrigger { 0 }, pendingTarget { 0 };
    std::atomic<bool> pendingArmed { false }, pendingCountBefore { false }, pendingIsClick { false }, pendingKeepStep { false };
    std::atomic<juce::int64> chainTriggers[maxChain] {}, chainTargets[maxChain] {};
    std::atomic<bool> chainCountBefore[maxChain] {}, chainIsClick[maxChain] {};
    std::atomic<double> chainSeconds[maxChain] {};
    std::atomic<int> pendingChainLength { 0 };

    std::atomic<bool> immediateSeekRequested { false };
    std::atomic<juce::int64> immediateSeekTarget { 0 };
    double sampleRate = 48000.0;
};
