#pragma once

#include "engine/output/MultiBusRouter.h"

#include <functional>

/** What the completion handler needs of the click, the guide and the count beyond the router's
    flags; the engine implements it over its own sources. Audio thread, never blocking. */
class CountInCompletionPeers
{
public:
    virtual ~CountInCompletionPeers() = default;
    virtual bool hasClick() const noexcept = 0;
    /** The click takes the position of its next block as its anchor. */
    virtual void armClickAnchor() noexcept = 0;
    virtual juce::int64 clickSamplePosition() const noexcept = 0;
    /** Arms the click's seam measurement against the count's last beat. */
    virtual void armClickSeam (juce::int64 lastBeatReference, juce::int64 expectedGap) noexcept = 0;
    /** Hands the count's pending announcement to the guide (try-locks only); false when skipped. */
    virtual bool handAnnouncementToGuide() noexcept = 0;
    // count figures, read under the count's lock or as atomics by the implementation
    virtual juce::int64 countLastBeatSample() const noexcept = 0;   // -1 none
    virtual juce::int64 countTotal() const noexcept = 0;
    virtual juce::int64 countMusicLead() const noexcept = 0;
    virtual juce::int64 countBeatInterval() const noexcept = 0;
};

/** Engine state the handler reads and writes. */
struct CountInCompletionContext
{
    MusicTransport* transport = nullptr;
    RouterEngineFlags* flags = nullptr;
    CountInHandoff* handoff = nullptr;
    CountInState* count = nullptr;
    CountInCompletionPeers* peers = nullptr;
    std::atomic<bool>* countInRunning = nullptr;
    std::atomic<int>* transportState = nullptr;             // 1 counting in, 2 playing
    const std::atomic<double>* sessionSampleRate = nullptr;
    const std::atomic<double>* deviceSampleRate = nullptr;
    /** Receives the completion record; called on the handler's thread, must only queue. */
    std::function<void (const corvantix::audio::DiagDelRouter&)> report;
};

/** Builds the function the router runs when the count hands over: starts the transport on that
    block and lets the click, the guide and a continuing count carry on without a seam. */
std::function<void (int)> makeCountInCompletionHandler (CountInCompletionContext context);

/** The text of a completion record, for the message thread. */
juce::String textoDeCuentaCompleta (const corvantix::audio::DiagDelRouter& d);
