// The click section's runner: its start message, the plan it publishes to the audio thread and
// what it reports.
#include "engine/click/ClickSectionRunner.h"

#include "platform/json/MessageNumbers.h"
#include "engine/click/MetronomeAudioSource.h"
#include "engine/click/SampleOfTime.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
    // The numbers are those of modeNow and of the state machine's states as validate compares
    // them, so the cases must stay in step with both.
    const char* modeName (int m)
    {
        switch (m)
        {
            case 1: return "Playing";
            case 2: return "ExitPending";
            case 3: return "ExitWarning";
            default: return "Inactive";
        }
    }

    // Spellings for the report keys, kept apart from the log names above; changing one set does
    // not affect the other.
    const char* phaseName (int m)
    {
        switch (m)
        {
            case 1: return "playing";
            case 2: return "exit-pending";
            case 3: return "exit-warning";
            default: return "inactive";
        }
    }

    // Text such as "12" and booleans do not count as numbers, even though a var would convert
    // them.
    bool isNumber (const juce::var& v) { return v.isDouble() || v.isInt() || v.isInt64(); }
}

// Reads the start message without rejecting anything: a missing field gets a fallback, so a start
// with no tempo or metre comes back with zeros for the caller to judge.
ClickSectionStart ClickSectionStart::fromMessage (const juce::var& m)
{
    ClickSectionStart r;
    auto text = [&m] (const char* k) { return m.getProperty (k, "").toString(); };
    auto flag = [&m] (const char* k) { return corvantix::json::flagOr (m, k, false); };
    // A null or textual nextSeekTarget must fall back to -1, meaning no target; a plain conversion
    // could give 0, which is a valid target at the start of the song.
    auto numeric = [&m] (const char* k, double fallback) { const auto v = m.getProperty (k, {}); return isNumber (v) ? corvantix::json::toDouble (v, fallback) : fallback; };
    r.entryId = text ("entryId");
    // A missing mode means "fixed", while a mode that is present but empty stays empty.
    r.mode = m.hasProperty ("mode") ? text ("mode") : juce::String ("fixed");
    r.bpm = corvantix::json::numberOr (m, "bpm", 0.0);
    r.numerator = corvantix::json::integerOr (m, "numerator", 0);
    r.denominator = corvantix::json::integerOr (m, "denominator", 0);
    r.bars = corvantix::json::integerOr (m, "bars", 0);
    r.nextSeekTarget = numeric ("nextSeekTarget", -1.0);
    r.indications = m.getProperty ("indications", {});
    r.warningIndicationId = text ("warningIndicationId");
    r.warningSectionName = text ("warningSectionName");
    r.warningSelfIndicationId = text ("warningSelfIndicationId");
    r.warningSelfSectionName = text ("warningSelfSectionName");
    r.repeatOnce = flag ("repeatOnce");
    r.suppressFirstFire = flag ("suppressFirstFire");
    r.startOffsetSec = numeric ("startOffsetSec", 0.0);
    r.nextEsClick = flag ("nextEsClick");
    r.midiCues = m.getProperty ("midiCues", {});
    r.automationCues = m.getProperty ("automationCues", {});
    r.warningCount = flag ("warningCount");
    r.noAccent = flag ("noAccent");
    r.rampaDesdeBpm = corvantix::json::numberOr (m, "rampaDesdeBpm", 0.0);
    r.rampaHastaBpm = corvantix::json::numberOr (m, "rampaHastaBpm", 0.0);
    return r;
}

ClickSectionRunner::ClickSectionRunner (Links l) : links (std::move (l)) {}

// The raw pointer is withdrawn before the members are destroyed, current among them, which owns
// the plan it points to.
ClickSectionRunner::~ClickSectionRunner()
{
    plan.store (nullptr);
}

//==============================================================================
void ClickSectionRunner::publish (std::unique_ptr<Plan> next)
{
    // The swap must come before the epoch is read. In the reverse order, a step could begin in
    // between, load the old plan and still be using it when the epoch passes the recorded value.
    plan.store (next.get(), std::memory_order_seq_cst);
    // A step that loaded the old plan before the swap has finished once the epoch moves on.
    if (current != nullptr)
        retired.push_back ({ std::move (current), audioEpoch.load (std::memory_order_seq_cst) });
    // Moving the unique_ptr does not move the plan, so the address stored above stays valid. A
    // null next leaves the audio step with no plan.
    current = std::move (next);
    freeRetired();
}

// A plan retired at epoch 41 stays until the epoch reads 42 or more. While the epoch stands still
// nothing is freed, so pollBeforeMidi tries again on each call.
void ClickSectionRunner::freeRetired()
{
    const auto now = audioEpoch.load (std::memory_order_seq_cst);
    retired.erase (std::remove_if (retired.begin(), retired.end(), [now] (const Retired& r) { return now > r.epoch; }), retired.end());
}

// Without an emit link the fill callback is not run either, so it must not do work that is needed
// for its own sake.
void ClickSectionRunner::emitAction (const juce::String& action, std::function<void (juce::DynamicObject&)> fill)
{
    if (! links.emit)
        return;
    // The object is reference counted: the var made at the end takes hold of it, so there is no
    // delete here.
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", action);
    if (fill)
        fill (*o);
    links.emit (juce::var (o));
}

// Returns a copy taken under the lock. Do not call it while holding clickLock: a juce::SpinLock is
// not re-entrant and the thread would wait for itself.
juce::String ClickSectionRunner::activeEntryId() const
{
    const juce::SpinLock::ScopedLockType sl (clickLock);
    return entryId;
}

// Leaves the same zeros as setNextIsClick with value false, both in the runner and in the click
// source, but does not touch nextIsClick itself.
void ClickSectionRunner::clearNextShape()
{
    nextBpm = 0; nextNumerator = 0; nextDenominator = 0; nextBars = 0; nextRampFrom = 0; nextRampTo = 0;
    if (links.click == nullptr)
        return;
    links.click->prepareNextGridShape (0, 0, 0, 0, 0, 0);
    // Taken only after prepareNextGridShape has returned, in the same order as setNextIsClick.
    const juce::SpinLock::ScopedLockType sl (links.click->lock);
    links.click->nextGridNoAccent = false;
}

// Runs for sections without automation too; the box link is told which case it is, so
// sectionHasAutomation may only be reset after that call.
void ClickSectionRunner::endAutomation()
{
    if (links.clearBoxAutomation)
        links.clearBoxAutomation (sectionHasAutomation);
    if (auto* a = automation.load())
        a->sectionEnded();
    sectionHasAutomation = false;
}

void ClickSectionRunner::automationTick()
{
    auto* a = automation.load();
    // The position is turned into seconds at the start's rate, so 96000 samples at 48000 give 2.0
    // s. The rate check avoids a division by zero.
    if (a != nullptr && sectionHasAutomation && isActive() && startRate > 0)
        a->sectionTick ((double) positionSamples.load() / startRate, iterations.load());
}

void ClickSectionRunner::switchGridOff()
{
    if (links.click == nullptr)
        return;
    links.click->setFixedClock (false, 0, 0, 0, 0, false, 0, false, 0, false, 0, 0, 0);
}

// Turns a song time into the sample the section will jump to, and returns it, or -1 for no jump. A
// negative target, a missing link and a target past the end all lead to -1.
juce::int64 ClickSectionRunner::setTargetFor (double target)
{
    const double place = target >= 0 && links.musicPlaceOf ? links.musicPlaceOf (target) : -1.0;
    auto sample = place >= 0 ? sampleAtTime (place, 1.0) : (juce::int64) -1;
    const auto length = links.musicLength ? links.musicLength() : (juce::int64) 0;
    // A length of 0 skips the check. With 480000 samples the last one is 479999, so a target of
    // exactly 480000 is already past the end.
    if (sample >= 0 && length > 0 && sample >= length)
    {
        log ("[CLICK-SECTION] seek target " + juce::String (target, 3)
             + juce::String::fromUTF8 ("s lies past the song's end — the section ends without a jump"));
        sample = -1;
    }
    // Place and sample agree on whether there is a target: a sample refused above also sets the
    // place to -1.
    targetPlace = sample >= 0 ? place : -1.0;
    targetSample = sample;
    return sample;
}

// Compares the state machine with modeNow and logs a difference, correcting neither. Call it after
// both have been changed, or a half-finished transition is reported as drift.
void ClickSectionRunner::validate (const char* label)
{
    const auto s = (int) machine.snapshot().state;
    int m = modeNow.load();
    if (m > 3) m = 0;
    if (s == m)
        return;
    const char* sm = s == 0 ? "Inactive" : s == 1 ? "Playing" : s == 2 ? "ExitPending" : s == 3 ? "ExitWarning" : "Unknown";
    log (juce::String ("[CLICK-SM-DRIFT] at=") + label + " legacy=" + modeName (m) + " sm=" + sm);
}

// Guards requests that name a section: a late message for an earlier one is logged with both ids
// and refused, so it cannot alter the section now running.
bool ClickSectionRunner::matches (const juce::String& requested, const char* tag, const char* sep)
{
    const auto active = activeEntryId();
    if (active == requested)
        return true;
    log (juce::String (tag) + juce::String::fromUTF8 (sep) + active + " requested=" + requested);
    return false;
}

void ClickSectionRunner::transportPlayed (const char* label)
{
    machine.onTransportPlay();
    validate (label);
}

void ClickSectionRunner::transportPaused (const char* label)
{
    machine.onTransportPause();
    validate (label);
}

// Adds nothing while no section is active, so the absence of these keys is itself the sign of
// that.
void ClickSectionRunner::addReportKeys (juce::DynamicObject& o) const
{
    const int m = modeNow.load();
    if (m == inactive)
        return;
    // Read once, so the sample and the seconds reported describe the same moment even as the audio
    // thread advances.
    const auto pos = positionSamples.load();
    o.setProperty ("clickSectionEntryId", activeEntryId());
    o.setProperty ("clickSectionSample", pos);
    o.setProperty ("clickSectionSec", startRate > 0 ? (double) pos / startRate : 0.0);
    o.setProperty ("clickSectionPhase", phaseName (m));
    o.setProperty ("clickSectionLoopIteration", wraps.load());
}
