// Message thread: the page changes a running section's loop, repeat and what follows it.
#include "engine/click/ClickSectionRunner.h"
#include "engine/click/SectionLogText.h"

#include "engine/click/MetronomeAudioSource.h"
#include "engine/output/CosineSmoothedGainAudioSource.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
    using corvantix::clicksection::yn;
    using corvantix::clicksection::quoted;
}

// Lets a looping section leave at its end by moving it from playing to exitPending. A section
// whose plan does not loop, or one already on its way out, is left alone without a log line.
void ClickSectionRunner::deactivateLoop()
{
    if (modeNow.load() != playing || current == nullptr || ! current->loop)
        return;
    modeNow = exitPending;
    if (links.click != nullptr)
    {
        // The click source's fields are changed under its own lock, which is separate from the
        // runner's clickLock.
        const juce::SpinLock::ScopedLockType sl (links.click->lock);
        links.click->gridContinuesAtEnd = false;
    }
    log (juce::String::fromUTF8 ("[CLICK-SECTION] DEACTIVATE_LOOP entryId=") + activeEntryId() + juce::String::fromUTF8 (" (Playing \xe2\x86\x92 ExitPending)"));
    machine.deactivateLoop();
    validate ("deactivateLoop");
}

// Undoes deactivateLoop while the exit is still only pending. Once the mode is exitWarning the
// exchange fails and the section goes on to its exit.
void ClickSectionRunner::reactivateLoop()
{
    // Check and change are one atomic step, so a mode set in between is not overwritten. A failed
    // exchange writes the mode it found into this local, which is why the constant cannot be
    // passed directly.
    int expected = exitPending;
    if (! modeNow.compare_exchange_strong (expected, playing))
        return;
    log ("[CLICK-SECTION] REACTIVATE_LOOP entryId=" + activeEntryId() + juce::String::fromUTF8 (" (ExitPending \xe2\x86\x92 Playing)"));
    machine.reactivateLoop();
    validate ("reactivateLoop");
}

// Sets the remaining repeats to one or none rather than adding to them: two calls with true still
// give one repeat, and false withdraws one not yet used.
void ClickSectionRunner::setRepeat (const juce::String& id, bool repeat)
{
    if (! matches (id, "[CLICK-SECTION] SET_REPEAT"))
        return;
    repeatsLeft = repeat ? 1 : 0;
    log ("[CLICK-SECTION] SET_REPEAT entryId=" + id + " value=" + yn (repeat));
    machine.setRepeat (repeat);
    validate ("setRepeat");
}

// Makes a section of fixed length loop, or stops it doing so. A section started in loop mode
// refuses the change, since its way out is deactivateLoop.
void ClickSectionRunner::setLoopFixed (const juce::String& id, bool value)
{
    if (! matches (id, "[CLICK-SECTION] SET_LOOP"))
        return;
    if (current != nullptr && current->loop)
    {
        log (juce::String::fromUTF8 ("[CLICK-SECTION] SET_LOOP ignored \xe2\x80\x94 Loop mode entryId=") + id);
        return;
    }
    loopFixed = value;
    log ("[CLICK-SECTION] SET_LOOP entryId=" + id + " value=" + yn (value));
    machine.setLoopFixed (value);
    validate ("setLoopFixed");
}

// Changes where the running section goes and what its warning says, in three steps: the fields
// under the lock, a new plan with the warning texts, then the target's sample. A request for
// another section changes nothing and is logged with both ids.
void ClickSectionRunner::setNextSeekTarget (const juce::String& id, double target, const juce::String& indication,
                                            const juce::String& section, bool count)
{
    double previous = -1.0;
    juce::String previousSection, active;
    bool inactiveNow = false, matched = false;
    {
        // Only copies and assignments happen under the spin lock; the outcome is kept in locals so
        // that the log text is built after it is released.
        const juce::SpinLock::ScopedLockType sl (clickLock);
        if (modeNow.load() == inactive)
            inactiveNow = true;
        else
        {
            previous = nextSeekTarget;
            previousSection = warnNextSection;
            active = entryId;
            matched = active == id;
            if (matched)
            {
                nextSeekTarget = target;
                warnNextIndication = indication;
                warnNextSection = section;
                warnCount = count;
            }
        }
    }
    if (inactiveNow)
    {
        log ("[CLICK-SECTION] SET_NEXT_SEEK skipped \xe2\x80\x94 phase=Inactive entryId=" + id);
        return;
    }
    if (! matched)
    {
        log ("[CLICK-SECTION] SET_NEXT_SEEK skipped \xe2\x80\x94 active=" + active + " requested=" + id);
        return;
    }
    // The audio step reads the warning texts from its plan: a new plan carries the new ones.
    if (current != nullptr)
    {
        // Voices are resolved before the plan naming them is published, because the audio thread
        // cannot do that work itself. The section's own name goes along with the new one, as the
        // call takes both warnings' names.
        if (auto* g = guide.load())
            g->prepareSectionNames ({ section, current->warnSelfSection });
        // The current plan may be in use by the audio step, so it is copied and replaced, never
        // edited. The copy carries over the parts this call does not change.
        auto next = std::make_unique<Plan> (*current);
        next->warnNextIndication = indication;
        next->warnNextSection = section;
        next->warningCount = count;
        publish (std::move (next));
    }
    const auto sample = setTargetFor (target);
    log ("[CLICK-SECTION] SET_NEXT_SEEK entryId=" + id + " target prev=" + juce::String (previous, 3) + " new=" + juce::String (target, 3)
         + " | warnSec prev=" + quoted (previousSection) + " new=" + quoted (section) + " conteo=" + yn (count) + " | atomicSample=" + juce::String (sample));
}

// Announces whether another click section follows the active one and with which grid. With value
// false, the shape is zeroed so that no numbers from an earlier announcement remain.
void ClickSectionRunner::setNextIsClick (const juce::String& id, bool value, double bpm, int numerator, int denominator, int bars,
                                         bool noAccent, double rampFrom, double rampTo)
{
    const auto active = activeEntryId();
    // This must come before the id check: the section has already completed, so entryId is empty
    // and the check would refuse the message. Clearing the deadline keeps pollBeforeMidi from
    // restoring the gain a second time.
    if (! value && chainedDeadline != 0 && ! isActive())
    {
        chainedDeadline = 0;
        clearNextShape();
        if (links.musicFader != nullptr)
            links.musicFader->postEngineRequest (1.0f, 0.02f);
        log (juce::String::fromUTF8 ("[CLICK-SECTION] NEXT_ES_CLICK=N llego tarde \xe2\x80\x94 gain restaurado ya (sin esperar los 700 ms de la red)"));
        return;
    }
    if (active != id)
    {
        log (juce::String::fromUTF8 ("[CLICK-SECTION] NEXT_ES_CLICK skipped \xe2\x80\x94 activeId=") + active + " requested=" + id);
        return;
    }
    // the shape first (summed here, adopted in place by the audio step), then the flag it reads before it
    if (links.click != nullptr)
    {
        if (value)
            links.click->prepareNextGridShape (bpm, numerator, denominator, rampFrom, rampTo, bars);
        else
            links.click->prepareNextGridShape (0, 0, 0, 0, 0, 0);
    }
    nextBpm = value ? bpm : 0.0;
    nextNumerator = value ? numerator : 0;
    nextDenominator = value ? denominator : 0;
    nextBars = value ? bars : 0;
    nextRampFrom = value ? rampFrom : 0.0;
    nextRampTo = value ? rampTo : 0.0;
    if (links.click != nullptr)
    {
        // The accent setting counts only together with a following click, so a message with value
        // false and noAccent true still leaves it off.
        const juce::SpinLock::ScopedLockType sl (links.click->lock);
        links.click->nextGridNoAccent = noAccent && value;
    }
    nextIsClick = value;
    log ("[CLICK-SECTION] NEXT_ES_CLICK entryId=" + id + " value=" + yn (value)
         + (value ? " grillaSig=" + juce::String (bpm, 3) + "bpm " + juce::String (numerator) + "/" + juce::String (denominator)
                        + (rampFrom > 0 && rampTo > 0 ? " rampa=" + juce::String (rampFrom, 2) + "->" + juce::String (rampTo, 2) : juce::String())
                  : juce::String()));
}
