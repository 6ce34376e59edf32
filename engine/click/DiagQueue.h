#pragma once

#include "engine/click/DiagRecord.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <functional>

/** The 128 slots that carry diagnostic records from the audio thread to the message thread.
    One writer (the audio thread) and one reader (the tick); a full queue loses the record and
    counts the drop. The reader puts a fresh record back in every slot it takes, so the writer's
    copy only ever replaces empty strings and never frees text on the audio thread. */
class DiagQueue
{
public:
    static constexpr int capacity = 128;

    //==== audio thread only: no allocation, no locks, no logging ====
    /** False when the queue was full (the record is dropped and counted). */
    bool push (const EventoDeDiag& e) noexcept;

    //==== message thread ====
    /** Formats and hands every queued record, in order, to `deliver` (line, logOnly). */
    int drain (const std::function<void (const juce::String&, bool)>& deliver);

    int takeDropped() noexcept { return dropped.exchange (0); }   // any thread
    int size() const noexcept { return fifo.getNumReady(); }

private:
    juce::AbstractFifo fifo { capacity + 1 };   // AbstractFifo keeps one slot free
    std::array<EventoDeDiag, capacity + 1> slots;
    std::atomic<int> dropped { 0 };   // written: audio, read: message
};

/** A sink that posts through the queue on the audio thread and formats at once elsewhere, as the
    owners of the click, the count and the guide expect of `diagSink`. `isAudioThread` says
    which thread runs; `deliver` gets (line, logOnly) off the audio thread. */
std::function<void (const EventoDeDiag&)> makeDiagSink (DiagQueue& queue, std::function<bool()> isAudioThread,
                                                        std::function<void (const juce::String&, bool)> deliver);
