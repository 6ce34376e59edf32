/*
 * Turns the page's count-in messages into typed requests and hands them to the host. The handlers
 * read their fields while the message is being dispatched, then post a task holding the parsed
 * values and a reference to the host, so no queued task reads the message again. SET_COUNT_IN
 * alone calls the host directly. Absent fields get defaults in the parse functions, often -1 for
 * times and gains, which keeps "not given" apart from 0. The host must outlive both the table and
 * the queued tasks, since both refer to it.
 */
#include "bridge/commands/CountInCommands.h"

#include "bridge/MessageNumbers.h"
#include "platform/json/NumberDomains.h"

namespace
{
    using namespace corvantix::bridge;
    // The fallback covers an absent key only: a key that is present with an empty value gives an
    // empty string, so "sectionKey": "" does not become "intro".
    juce::String text (const juce::var& m, const char* key, const juce::String& fallback = {})
    {
        return m.hasProperty (key) ? m.getProperty (key, fallback).toString() : fallback;
    }
    float raw (const juce::var& m, const char* key) { return corvantix::bridge::floatNumber (m, key); }

    // An absent key or a value that is not an array gives an empty list. Elements are turned into
    // text one by one, with order and duplicates kept.
    juce::StringArray texts (const juce::var& m, const char* key)
    {
        juce::StringArray out;
        // getProperty returns a temporary var, but the array behind it is reference counted and
        // still held by the message, so the pointer stays valid through the loop.
        if (const auto* a = m.getProperty (key, {}).getArray())
            for (const auto& v : *a)
                out.add (v.toString());
        return out;
    }
}

namespace corvantix::bridge
{
    StandaloneCountRequest parseStartCountIn (const juce::var& m)
    {
        StandaloneCountRequest r;
        r.bpm = corvantix::json::tempoOrDefault (m, "bpm", 120.0);
        r.numerator = integerOr (m, "numerator", 4);
        r.denominator = integerOr (m, "denominator", 4);
        // Each half of the meter is corrected on its own: 0/8 becomes 4/8 and 3/0 becomes 3/4.
        // There is no upper bound here.
        if (r.numerator < 1) r.numerator = 4;
        if (r.denominator < 1) r.denominator = 4;
        r.sectionKey = text (m, "sectionKey", "intro");
        r.renderClicks = flagOr (m, "renderClicks", true);
        r.renderVoice = flagOr (m, "renderVoice", true);
        // An absent gain is handed on as -1, which stays distinct from an explicit 0.
        r.clickGain = (float) numberOr (m, "clickGain", -1.0);
        r.voiceGain = (float) numberOr (m, "voiceGain", -1.0);
        // countAccentDb switches the whole group on. The other three levels are read only beside
        // it, so a message with just countQuarterDb leaves the incoming levels as the request
        // initialised them.
        if (m.hasProperty ("countAccentDb"))
        {
            r.incoming.useIncoming = true;
            r.incoming.accentDb = raw (m, "countAccentDb");
            r.incoming.quarterDb = raw (m, "countQuarterDb");
            r.incoming.eighthDb = raw (m, "countEighthDb");
            r.incoming.sixteenthDb = raw (m, "countSixteenthDb");
        }
        // The sound is independent of the levels: it can arrive alone, and useIncoming then keeps
        // its initial value.
        if (m.hasProperty ("countClickSound"))
            r.incoming.clickSound = m.getProperty ("countClickSound", "").toString();
        r.bars = integerOr (m, "countInBars", 2);
        r.atSec = numberOr (m, "atSec", -1.0);
        return r;
    }

    // Unlike the standalone count, this one invents no tempo or section: a missing bpm becomes 0,
    // a missing section key stays empty, and missing region bounds or span become -1.
    CountRegionVoiceRequest parseCountRegionVoice (const juce::var& m)
    {
        CountRegionVoiceRequest r;
        r.bpm = corvantix::json::tempoOrDefault (m, "bpm", 0.0);
        r.numerator = integerOr (m, "numerator", 4);
        r.denominator = integerOr (m, "denominator", 4);
        r.regionStartSec = numberOr (m, "regionStartSec", -1.0);
        r.regionEndSec = numberOr (m, "regionEndSec", -1.0);
        r.voiceDelaySec = numberOr (m, "voiceDelaySec", 0.0);
        r.voiceSpanSec = numberOr (m, "voiceSpanSec", -1.0);
        r.armAfterCountIn = flagOr (m, "armAfterCountIn", false);
        r.sectionKey = text (m, "sectionKey");
        r.bars = integerOr (m, "countInBars", 2);
        return r;
    }

    OverlapTransitionRequest parseOverlapTransition (const juce::var& m)
    {
        OverlapTransitionRequest r;
        r.songId = m.getProperty ("songId", "").toString();
        r.startPosition = numberOr (m, "startPosition", 0.0);
        r.songEndTime = numberOr (m, "songEndTime", 0.0);
        r.fadeIn = flagOr (m, "fadeIn", false);
        r.fadeDuration = numberOr (m, "fadeDuration", 5.0);
        r.startImmediately = flagOr (m, "startImmediately", false);
        r.playCountOverlay = m.hasProperty ("playCountOverlay") && flagOr (m, "playCountOverlay", false);
        // With the overlay off, its fields keep the struct's initial values even if the message
        // carries them: countOverlayStartSec 12 without playCountOverlay still yields 0.
        if (r.playCountOverlay)
        {
            r.countOverlayStartSec = numberOr (m, "countOverlayStartSec", 0.0);
            r.countOverlayEndSec = numberOr (m, "countOverlayEndSec", 0.0);
            r.overlayDrivesHandoff = flagOr (m, "overlayDrivesHandoff", false);
            r.countOverlayDelaySec = numberOr (m, "countOverlayDelaySec", 0.0);
            r.countOverlaySuppressClick = flagOr (m, "countOverlaySuppressClick", false);
            r.countOverlaySuppressVoice = flagOr (m, "countOverlaySuppressVoice", false);
            r.countOverlayAtSec = numberOr (m, "countOverlayAtSec", -1.0);
        }
        return r;
    }

    CountPreludeRequest parseCountPrelude (const juce::var& m)
    {
        // Filled by position, so this order must follow the struct's. The two lists have the same
        // type, and swapping them would compile unnoticed.
        return { texts (m, "indicationIds"), texts (m, "markerIds"), numberOr (m, "gapSeconds", 0.2) };
    }
}

void registerCountInCommandHandlers (ActionTable& table, CountInCommandsHost& host)
{
    using namespace corvantix::bridge;
    // Runs during dispatch, so it can take effect before the task of a START_COUNT_IN that came
    // earlier but is still queued.
    table.add ("SET_COUNT_IN", [&host] (const juce::var& m) { host.setCountInEnabled (flagOr (m, "enabled", false)); });

    table.add ("START_COUNT_IN", [&host] (const juce::var& m)
    { host.post ([&host, r = parseStartCountIn (m)] { host.startCountInStandalone (r); }); });

    table.add ("STOP_COUNT_IN", [&host] (const juce::var&)
    {
        host.post ([&host] { host.stopCountInStandalone(); });
    });

    table.add ("SET_COUNT_IN_LOOP", [&host] (const juce::var& m)
    {
        // The source is looked up when the task runs, not when it is queued. If the engine has not
        // built it by then, the request is dropped.
        host.post ([&host, n = integerOr (m, "remaining", 0)] { if (auto* c = host.countInSource()) c->setCountInLoopRemaining (n); });
    });

    table.add ("SET_COUNT_MUSIC_LEAD", [&host] (const juce::var& m)
    {
        // A negative lead is raised to 0, so -0.5 is stored as 0.0.
        host.post ([&host, s = numberOr (m, "sec", 0.0)] { if (auto* c = host.countInSource()) c->musicLeadRequestSec = std::max (s, 0.0); });
    });

    table.add ("SET_COUNT_SOURCE_WINDOW", [&host] (const juce::var& m)
    {
        // A message with no fields reaches the host as (-1, -1, false, false).
        host.post ([&host, a = numberOr (m, "startSec", -1.0), b = numberOr (m, "endSec", -1.0), click = flagOr (m, "click", false), guide = flagOr (m, "guide", false)]
                   { host.setCountSourceWindow (a, b, click, guide); });
    });

    table.add ("START_COUNT_REGION_VOICE", [&host] (const juce::var& m)
    { host.post ([&host, r = parseCountRegionVoice (m)] { host.startCountRegionVoiceOverlay (r); }); });

    table.add ("UPDATE_COUNT_IN_SECTION", [&host] (const juce::var& m)
    {
        host.post ([&host, name = text (m, "sectionName")]
        {
            auto* c = host.countInSource();
            if (c == nullptr || ! host.hasGuide())
                return;
            // A section without a matching voice requests no swap, so the voice in use is left
            // alone.
            if (const auto key = host.guideKeyForSection (name); key.isNotEmpty())
                c->requestSectionVoiceSwap (key);
        });
    });

    table.add ("CUENTA_SE_REPITE", [&host] (const juce::var& m)
    { host.post ([&host, r = flagOr (m, "repite", false)] { host.setUnidadDeCuentaSeRepite (r); }); });

    table.add ("ARM_COUNT_PRELUDE", [&host] (const juce::var& m)
    { host.post ([&host, r = parseCountPrelude (m)] { host.armCountPrelude (r); }); });

    table.add ("SCHEDULE_OVERLAP_TRANSITION", [&host] (const juce::var& m)
    {
        // Both calls share one task, so no other queued message-thread work can run between the
        // scheduling and the overlay's start.
        host.post ([&host, r = parseOverlapTransition (m)]
        {
            host.scheduleOverlapTransition (r);
            if (r.playCountOverlay)
                host.startCountOverlay (r);   // after the overlap is scheduled, never before
        });
    });

    table.add ("CANCEL_OVERLAP_TRANSITION", [&host] (const juce::var&) { host.post ([&host] { host.cancelOverlapTransition(); }); });
}
