/*
 * Drives the click section from page messages: start or arm one, cancel it, change its loop and
 * repeat, and describe what follows it. Handlers read their keys with defaults, and all but the
 * next-click one log them and call the host directly. That one posts its call and writes no log
 * line here. Most edits carry an entry id, which the host receives along with the new value.
 */
#include "bridge/commands/ClickSectionCommands.h"

#include "bridge/MessageNumbers.h"

using corvantix::bridge::flag;
using corvantix::bridge::integerOr;
using corvantix::bridge::numberOr;

namespace
{
    const char* yn (bool b) { return b ? "Y" : "N"; }
    juce::String quoted (const juce::String& s) { return "\"" + s + "\""; }
    // A missing list or one of another type counts as 0, so the log line below can be built from
    // any request.
    int countOf (const juce::var& v) { return v.isArray() ? v.size() : 0; }
    // Booleans and numeric text do not count as numbers here, even though a juce::var would
    // convert them.
    bool isNumber (const juce::var& v) { return v.isDouble() || v.isInt() || v.isInt64(); }
}

void registerClickSectionCommandHandlers (ActionTable& table, ClickSectionCommandsHost& host)
{
    table.add ("START_CLICK_SECTION", [&host] (const juce::var& m)
    {
        // The request is read once and the same object serves the log and both ways of starting.
        // Rounding touches the log alone: a bpm of 92.46 prints as 92.5, while the host receives
        // the parsed value.
        const auto q = ClickSectionStart::fromMessage (m);
        host.sendDebugMessage ("Native: START_CLICK_SECTION entryId=" + q.entryId + " mode=" + q.mode + " bpm=" + juce::String (q.bpm, 1)
                               + " ts=" + juce::String (q.numerator) + "/" + juce::String (q.denominator) + " bars=" + juce::String (q.bars)
                               + " indications=" + juce::String (countOf (q.indications)) + " midiCues=" + juce::String (countOf (q.midiCues))
                               + " autoCues=" + juce::String (countOf (q.automationCues)) + " warnNext=ind=" + quoted (q.warningIndicationId)
                               + " sec=" + quoted (q.warningSectionName) + " conteo=" + yn (q.warningCount) + " warnSelf=ind="
                               + quoted (q.warningSelfIndicationId) + " sec=" + quoted (q.warningSelfSectionName) + " repeat=" + yn (q.repeatOnce)
                               + " suppressFirstFire=" + yn (q.suppressFirstFire) + " seek=" + juce::String (q.nextSeekTarget, 3));
        // With this flag the section does not start now: the host keeps the whole request until
        // the jump's count sounds. A missing flag is meant to take the ordinary start.
        if (flag (m, "trasLaCuentaDelSalto"))
            host.armJumpClick (q);
        else
            host.startClickSection (q);
    });
    table.add ("CANCEL_CLICK_SECTION", [&host] (const juce::var&)
    {
        host.sendDebugMessage ("Native: CANCEL_CLICK_SECTION");
        host.cancelClickSection();
    });
    table.add ("CLICK_SECTION_DEACTIVATE_LOOP", [&host] (const juce::var&)
    {
        host.sendDebugMessage ("Native: CLICK_SECTION_DEACTIVATE_LOOP");
        host.deactivateClickSectionLoop();
    });
    table.add ("CLICK_SECTION_REACTIVATE_LOOP", [&host] (const juce::var&)
    {
        host.sendDebugMessage ("Native: CLICK_SECTION_REACTIVATE_LOOP");
        host.reactivateClickSectionLoop();
    });
    table.add ("SET_CLICK_SECTION_REPEAT", [&host] (const juce::var& m)
    {
        // The id is passed on as received, even when empty, so matching it to a section is left to
        // the host.
        const auto id = m.getProperty ("entryId", "").toString();
        const bool repeat = flag (m, "repeat");
        host.sendDebugMessage ("Native: SET_CLICK_SECTION_REPEAT entryId=" + id + " value=" + yn (repeat));
        host.setClickSectionRepeat (id, repeat);
    });
    table.add ("SET_CLICK_SECTION_LOOP", [&host] (const juce::var& m)
    {
        const auto id = m.getProperty ("entryId", "").toString();
        const bool enabled = flag (m, "enabled");
        host.sendDebugMessage ("Native: SET_CLICK_SECTION_LOOP entryId=" + id + " value=" + yn (enabled));
        host.setClickSectionLoop (id, enabled);
    });
    table.add ("SET_CLICK_SECTION_NEXT_SEEK_TARGET", [&host] (const juce::var& m)
    {
        const auto id = m.getProperty ("entryId", "").toString();
        const auto t = m.getProperty ("target", {});
        // Only a real number is taken as a target. A target of 12.5 goes through as 12.5, while a
        // missing key, a null or the text "12.5" becomes -1.0. Zero stays a target of its own,
        // which is why the fallback is negative.
        const double target = isNumber (t) ? corvantix::bridge::toDouble (t, -1.0) : -1.0;
        const auto indication = m.getProperty ("warningIndicationId", "").toString();
        const auto section = m.getProperty ("warningSectionName", "").toString();
        // The warning fields are sent along with every target, so a message that leaves them out
        // passes empty texts instead of keeping earlier ones.
        const bool count = flag (m, "warningCount");
        host.sendDebugMessage ("Native: SET_CLICK_SECTION_NEXT_SEEK_TARGET entryId=" + id + " target=" + juce::String (target, 3) + " warnInd="
                               + quoted (indication) + " warnSec=" + quoted (section) + " conteo=" + yn (count));
        host.setClickSectionNextSeekTarget (id, target, indication, section, count);
    });
    table.add ("SET_CLICK_NEXT_ES_CLICK", [&host] (const juce::var& m)
    {
        const auto id = m.getProperty ("entryId", "").toString();
        const bool value = flag (m, "value"), noAccent = flag (m, "nextNoAccent");
        // Absent tempo and metre fields are passed as 0, so the host gets the full set of
        // arguments whatever the message holds.
        const double bpm = numberOr (m, "nextBpm", 0.0), from = numberOr (m, "nextRampaDesdeBpm", 0.0), to = numberOr (m, "nextRampaHastaBpm", 0.0);
        const int n = integerOr (m, "nextNumerator", 0), d = integerOr (m, "nextDenominator", 0), bars = integerOr (m, "nextBars", 0);
        // Every value is captured by copy because the task runs later, when the message may be
        // gone; the host is held by reference.
        host.post ([&host, id, value, bpm, n, d, bars, noAccent, from, to] { host.setClickNextIsClick (id, value, bpm, n, d, bars, noAccent, from, to); });
    });
}
