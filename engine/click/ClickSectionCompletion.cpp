// Message thread: a click section completes or is cancelled; the tick's polls finish what the
// audio thread decided.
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
}

// Ends the active section and hands over to one of three things: a following click section when
// nextIsClick is set, otherwise the music when there is a seek target, otherwise the end of the
// song. The grid, seek and fader work is done here only if the audio thread has not already
// completed the section. A second call finds the mode inactive and returns.
void ClickSectionRunner::complete()
{
    juce::String id;
    double target = -1.0;
    {
        // The id and target are copied under the same lock that guards their change in
        // setNextSeekTarget, so both belong to one section. The rest of the method must use the
        // copies, since entryId is emptied here.
        const juce::SpinLock::ScopedLockType sl (clickLock);
        if (modeNow.load() == inactive)
            return;
        id = entryId;
        target = nextSeekTarget;
        entryId.clear();
        warnNextIndication.clear();
        sectionMidiCues.clear();
    }
    endAutomation();
    modeNow = inactive;
    exitCrossed = false;
    warningStarted = false;
    positionSamples = 0;
    wraps = 0;
    repeatsLeft = 0;
    repeatFired = false;
    loopFixed = false;
    // The audio step gets no plan from now on; the old one goes to the retired list, because a
    // block in progress may still be reading it.
    publish (nullptr);

    const bool sounding = soundingAtStart.load();
    // Reading with exchange also consumes the flag, so it cannot make the next section's
    // completion look audio-fired.
    const bool fromAudio = audioCompletion.exchange (false);
    if (! fromAudio)
    {
        running = false;
        switchGridOff();
        if (target >= 0 && links.seekTransport)
            links.seekTransport (target);
        // With another click section following, the music's gain is left as it is; the chained
        // deadline below covers the case where that section never starts.
        if (sounding && ! nextIsClick.load() && links.musicFader != nullptr)
            links.musicFader->postEngineRequest (1.0f, 0.005f);
    }
    const bool followed = nextIsClick.exchange (false);
    // Armed at 10000 ms on the counter, the net expires at 10700. pollBeforeMidi then restores the
    // music's gain if no section is active.
    if (followed && sounding)
        chainedDeadline = juce::Time::getMillisecondCounter() + 700;
    // The floor of 1 keeps completedAt from being 0 when the counter itself reads 0.
    if (! followed && target < 0)
        completedAt = juce::jmax<juce::uint32> (1, juce::Time::getMillisecondCounter());

    // Both measurements use -1 for none, so 0 is a real result and is logged. Exchanging them for
    // -1 makes each appear in one completion's log only.
    const auto regrid = regridOffset.exchange (-1);
    const auto overrun = earlyExitOverrun.exchange (-1);
    const double musicRate = links.musicRate != nullptr ? links.musicRate->load() : 0.0;
    // For example, an overrun of 441 samples at a music rate of 44100 is logged as 10.00 ms.
    if (overrun >= 0 && musicRate > 0)
        log ("[CLICK-SECTION] salida ADELANTADA hacia audio: " + juce::String (overrun) + " muestras (" + juce::String ((double) overrun / musicRate * 1000.0, 2)
             + juce::String::fromUTF8 (" ms) \xe2\x80\x94 el golpe 1 lo toco la grilla saliente en el borde y la musica cae en su lugar"));
    log ("[CLICK-SECTION] COMPLETE entryId=" + id + (target >= 0 ? juce::String::fromUTF8 (" seek\xe2\x86\x92") + juce::String (target, 3) : juce::String (" (no seek target)"))
         + (fromAudio ? " [audio-thread-fired]" : " [msg-thread-fallback]") + " | gain: sonaba=" + yn (sounding) + " sigueClick=" + yn (followed)
         + " restaurado=" + yn (sounding && ! followed && target >= 0) + " red=" + (followed && sounding ? "armada(700ms)" : "no")
         + (regrid >= 0 ? " | grilla RE-SEMBRADA en el borde: pos=+" + juce::String (regrid)
                              + juce::String::fromUTF8 (" smp \xe2\x80\x94 el golpe del borde lo toco la saliente, sin puente en el medio")
                        : juce::String()));
    if (links.setAudible)
        links.setAudible (sounding || followed);
    soundingAtStart = false;
    targetSample = -1;
    targetPlace = -1.0;
    fadeInAtEnd = false;
    emitAction ("CLICK_SECTION_COMPLETE", [&] (juce::DynamicObject& o)
    {
        o.setProperty ("entryId", id);
        o.setProperty ("seekTarget", target);
    });
    if (! followed && target < 0 && links.endedTheSong)
        links.endedTheSong (id);
    // The state machine moves after modeNow is already inactive; validate compares the two and
    // would log a drift if it ran between the changes.
    machine.onTransportStop();
    validate ("completeClickSection");
}

// Stops the section without handing over: no seek, no completion action, and any following click
// is dropped with its shape. The grid is switched off unconditionally, unlike in complete, where
// the audio thread may have dealt with it.
void ClickSectionRunner::cancel()
{
    juce::String id;
    {
        const juce::SpinLock::ScopedLockType sl (clickLock);
        if (modeNow.load() == inactive)
            return;
        id = entryId;
        entryId.clear();
        warnNextIndication.clear();
        sectionMidiCues.clear();
    }
    endAutomation();
    modeNow = inactive;
    publish (nullptr);
    positionSamples = 0;
    exitCrossed = false;
    warningStarted = false;
    wraps = 0;
    repeatsLeft = 0;
    repeatFired = false;
    loopFixed = false;
    running = false;
    switchGridOff();
    if (auto* g = guide.load())
        g->clearClickCountVoices();
    const bool sounding = soundingAtStart.load();
    // The fader request ignores nextIsClick because that chain is cancelled too, so no later
    // section would bring the music back.
    if (sounding && links.musicFader != nullptr)
        links.musicFader->postEngineRequest (1.0f, 0.005f);
    if (links.setAudible)
        links.setAudible (sounding);
    soundingAtStart = false;
    audioCompletion = false;
    targetSample = -1;
    targetPlace = -1.0;
    fadeInAtEnd = false;
    nextIsClick = false;
    chainedDeadline = 0;
    gridContinues = false;
    clearNextShape();
    log ("[CLICK-SECTION] CANCEL entryId=" + id);
    machine.cancel();
    validate ("cancel");
}

void ClickSectionRunner::pollBeforeMidi()
{
    freeRetired();
    // The signed difference survives the counter's wrap: with a deadline of 200 and the counter at
    // 4294967000, it gives -496, so the net waits instead of firing early.
    if (chainedDeadline != 0 && (juce::int32) (juce::Time::getMillisecondCounter() - chainedDeadline) >= 0)
    {
        chainedDeadline = 0;
        if (! isActive() && links.musicFader != nullptr)
        {
            links.musicFader->postEngineRequest (1.0f, 0.02f);
            // A grid kept running for the next section has no owner once that section fails to
            // arrive, so it is switched off here.
            const bool orphan = gridContinues.exchange (false);
            if (orphan)
                switchGridOff();
            clearNextShape();
            log (juce::String::fromUTF8 ("[CLICK-SECTION] red del empalme: el START encadenado no llego en 700 ms \xe2\x80\x94 gain restaurado")
                 + (orphan ? " + grilla huerfana apagada" : ""));
        }
    }
    // Positions and targets are counted in samples of the rate at the start, so a change such as
    // 44100 to 48000 would make them mean other times. Half a hertz of tolerance absorbs rounding.
    if (isActive() && links.click != nullptr && std::abs (links.click->getSampleRate() - startRate) > 0.5)
    {
        log ("[CLICK-SECTION] Device SR changed mid-flight \xe2\x80\x94 cancelling");
        cancel();
    }
}

// Turns the audio thread's flags into actions and logs. The warning goes first because complete
// empties entryId and clears warningStarted. complete also clears repeatFired, so a repeat flagged
// before an exit in the same tick is not reported.
void ClickSectionRunner::pollAfterMidi()
{
    if (warningStarted.exchange (false))
    {
        const auto id = activeEntryId();
        emitAction ("CLICK_SECTION_WARNING_START", [&] (juce::DynamicObject& o) { o.setProperty ("entryId", id); });
        log ("[CLICK-SECTION] WARNING_START entryId=" + id);
    }
    if (exitCrossed.exchange (false))
        complete();
    if (repeatFired.exchange (false))
    {
        const auto id = activeEntryId();
        if (id.isNotEmpty())
            emitAction ("CLICK_SECTION_REPEAT_FIRED", [&] (juce::DynamicObject& o) { o.setProperty ("entryId", id); });
        log ("[CLICK-SECTION] REPEAT_FIRED entryId=" + id);
    }
}
