/*
 * Records go into a ring of slots on the audio thread and become text when the message thread
 * drains them. The sink picks that route or immediate delivery by asking which thread is running.
 */
#include "engine/click/DiagQueue.h"

bool DiagQueue::push (const EventoDeDiag& e) noexcept
{
    const auto scope = fifo.write (1);
    if (scope.blockSize1 + scope.blockSize2 < 1)
    {
        dropped.fetch_add (1, std::memory_order_relaxed);
        return false;
    }
    // The single slot may lie in either block of the ring. The scope publishes it when it is
    // destroyed, after this copy.
    slots[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)] = e;
    return true;
}

int DiagQueue::drain (const std::function<void (const juce::String&, bool)>& deliver)
{
    int taken = 0;
    for (;;)
    {
        EventoDeDiag e;
        {
            // The inner block returns the slot before the text is formatted and delivered, so a
            // slow receiver does not hold it.
            const auto scope = fifo.read (1);
            if (scope.blockSize1 + scope.blockSize2 < 1)
                break;
            auto& slot = slots[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)];
            e = slot;
            slot = EventoDeDiag();   // the strings are released here, off the audio thread
        }
        ++taken;
        if (deliver)
            deliver (e.line(), e.logOnly);
    }
    return taken;
}

std::function<void (const EventoDeDiag&)> makeDiagSink (DiagQueue& queue, std::function<bool()> isAudioThread,
                                                        std::function<void (const juce::String&, bool)> deliver)
{
    // The queue is captured by reference and must outlive the sink. Without an isAudioThread
    // function, records are delivered directly.
    return [&queue, isAudioThread = std::move (isAudioThread), deliver = std::move (deliver)] (const EventoDeDiag& e)
    {
        if (isAudioThread && isAudioThread())
            queue.push (e);
        else if (deliver)
            deliver (e.line(), e.logOnly);
    };
}
