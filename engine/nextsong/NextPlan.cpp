#include "engine/nextsong/NextPlan.h"

#include "platform/json/MessageNumbers.h"

#include "core/song/SongAdvance.h"

namespace corvantix::nextsong
{
namespace
{
juce::String short8 (const juce::String& id) { return id.isEmpty() ? juce::String ("-") : id.substring (0, 8); }

// A linked advance asks the output for the song's last part this far ahead of its end: a few
// ticks, well inside what the output can render ahead.
constexpr double kEndLeadSec = 0.25;
// A hold not at the end after this much more output than the lead was never going to be.
constexpr double kEndHoldGiveUpSec = 1.0;

using corvantix::json::numberOr;

/** The plan's activation object as the advance uses it: a copy (the plan keeps what the page
    sent) that names the planned song when it names none. */
juce::var activationForNextSong (const juce::var& activate, const juce::String& nextSongId)
{
    juce::DynamicObject::Ptr copy = activate.getDynamicObject() != nullptr ? activate.getDynamicObject()->clone() : juce::DynamicObject::Ptr (new juce::DynamicObject());
    if (copy->getProperty ("songId").toString().isEmpty())
        copy->setProperty ("songId", nextSongId);
    return juce::var (copy.get());
}
} // namespace

NextPlan::NextPlan (Needs n) : needs (std::move (n)) {}

void NextPlan::setNextPlan (const juce::var& plan)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto kind = plan.getProperty ("kind", "NONE").toString();
    clickEndReached = false;
    // The song held goes on from where it is heard, if it is still the one installed.
    giveUpEndHold (nextPlan.forSongId == needs.activeSongId(), "plan replaced");
    if (kind != "STOP" && kind != "AUTO" && kind != "AUTOLINK")
    {
        if (nextPlan.armed)
            needs.debug ("[NEXT-PLAN] desarmado (kind=" + kind + ")");
        nextPlan = {};
        return;
    }
    nextPlan.armed = true;
    nextPlan.fired = false;
    nextPlan.kind = kind;
    nextPlan.forSongId = plan.getProperty ("forSongId", "").toString();
    nextPlan.nextSongId = plan.getProperty ("nextSongId", "").toString();
    nextPlan.endSec = numberOr (plan, "endSec", 0.0);
    nextPlan.continuePad = plan.getProperty ("continuePad", false);
    nextPlan.activate = plan.getProperty ("activate", {});
    nextPlan.finPorClic = plan.getProperty ("finPorClic", "").toString();
    needs.debug ("[NEXT-PLAN] armado kind=" + kind + " for=" + nextPlan.forSongId.substring (0, 8) + " next=" + short8 (nextPlan.nextSongId)
                      + " end=" + juce::String (nextPlan.endSec, 2) + "s"
                      + (nextPlan.finPorClic.isNotEmpty() ? " fin=clic " + nextPlan.finPorClic.substring (0, 8) : juce::String()));
}

void NextPlan::noteClickSectionEvent (const juce::var& event)
{
    const auto action = event.getProperty ("action", "").toString();
    if (action == "CLICK_SECTION_STARTED")
        playDuringClickSection = false;
    if (action != "CLICK_SECTION_COMPLETE" || ! nextPlan.armed || nextPlan.fired || nextPlan.finPorClic.isEmpty())
        return;
    // The song ends with this section only when nothing moves it on: no exit jump, no play.
    if (event.getProperty ("entryId", "").toString() == nextPlan.finPorClic && numberOr (event, "seekTarget", -1.0) < 0 && ! playDuringClickSection)
    {
        clickEndReached = true;
        needs.debug ("[NEXT-PLAN] fin por clic alcanzado | entry=" + nextPlan.finPorClic.substring (0, 8));
    }
}

bool NextPlan::checkNextPlan (double positionSec, bool songEnded)
{
    const bool due = nextPlan.armed && ! nextPlan.fired && nextPlan.endSec > 0 && needs.isPlaying();
    nextSongDueInSec.store (due ? nextPlan.endSec - positionSec : -1.0);
    if (! nextPlan.armed || nextPlan.fired)
        return false;
    corvantix::state::AdvanceTriggerInputs in;
    in.planArmed = true;
    in.planForCurrentSong = nextPlan.forSongId == needs.activeSongId();
    in.isPlaying = needs.isPlaying();
    in.songEnded = songEnded;
    in.positionSec = positionSec;
    if (nextPlan.endSec > 0)
        in.endSec = nextPlan.endSec;
    in.loopRegionActive = needs.loopRegionActive();
    in.boundarySeekActive = needs.boundarySeekActive();
    in.countInActive = needs.countInActive();
    in.clickSectionActive = needs.clickSectionActive();
    in.overlapTransitionPending = needs.overlapTransitionPending();
    in.finPorClic = nextPlan.finPorClic.isNotEmpty();
    in.clickEndReached = clickEndReached;

    // A linked advance at the end: the song's last part is rendered ahead and held, so the next
    // song is built while it sounds and follows its last sample; this tick only confirms.
    if (nextPlan.kind == "AUTOLINK" && ! in.finPorClic && needs.holdSongToItsEnd != nullptr)
    {
        // Once asked, the song may stop itself at its end inside the part rendered ahead: a
        // pause or a stop withdraws the hold on their own (onTransportMoved).
        auto near = in;
        near.positionSec = positionSec + kEndLeadSec;
        near.isPlaying = in.isPlaying || endHoldAsked;
        near.songEnded = false;
        const auto parked = needs.parkedSession();
        const bool nearTheEnd = corvantix::state::evaluateAdvanceTrigger (near) && parked != nullptr && parked->songId == nextPlan.nextSongId;
        if (! endHoldAsked && nearTheEnd && ! songEnded && needs.holdSongToItsEnd (nextPlan.endSec))
        {
            endHoldAsked = true;
            endHoldAskedAt = needs.outputSamplesPlayed();
            needs.debug ("[NEXT-PLAN] fin de la cancion pedido por adelantado | end=" + juce::String (nextPlan.endSec, 3) + "s");
        }
        if (endHoldAsked)
        {
            // Held to its end only counts while the end is still due: a loop or a jump the page
            // made since then plays on from where the listener is instead.
            if (nearTheEnd && needs.isSongHeldToItsEnd())
            {
                endHoldAsked = false;
                executeNextPlanAdvance (juce::jmax (positionSec, nextPlan.endSec));
                return true;
            }
            const double rate = needs.outputRate();
            const bool stale = rate > 0 && (double) (needs.outputSamplesPlayed() - endHoldAskedAt) > (kEndLeadSec + kEndHoldGiveUpSec) * rate;
            if (nearTheEnd && ! stale)
                return false;
            giveUpEndHold (! stale && in.planForCurrentSong, stale ? "never reached the end" : "no longer due");
        }
    }
    if (! corvantix::state::evaluateAdvanceTrigger (in))
        return false;
    executeNextPlanAdvance (positionSec);
    return true;
}

void NextPlan::giveUpEndHold (bool putBack, const char* why)
{
    if (! std::exchange (endHoldAsked, false))
        return;
    if (needs.giveUpSongEndHold != nullptr)
        needs.giveUpSongEndHold (putBack);
    needs.debug (juce::String ("[NEXT-PLAN] fin de la cancion por adelantado retirado | ") + why);
}

void NextPlan::onTransportMoved (bool putBack)
{
    giveUpEndHold (putBack, "the transport moved");
}

void NextPlan::executeNextPlanAdvance (double atSec)
{
    JUCE_ASSERT_MESSAGE_THREAD
    nextPlan.fired = true;
    clickEndReached = false;
    const auto kind = nextPlan.kind;
    const auto next = nextPlan.nextSongId;
    needs.debug ("[NEXT-PLAN] FIRE kind=" + kind + " @" + juce::String (atSec, 2) + "s next=" + short8 (next));
    if (kind == "STOP")
    {
        needs.stop();
        needs.setPosition (0.0, true);
        emitEngineAdvanceResult ("stopped", nextPlan.forSongId, atSec);
        return;
    }
    // The song the activation will ask for must be the parked one, or the page would hear of an
    // advance that then does not happen. An activation that names no song is for the planned one.
    const auto activate = activationForNextSong (nextPlan.activate, next);
    const auto wanted = activate.getProperty ("songId", "").toString();
    if (const auto parked = needs.parkedSession(); parked == nullptr || parked->songId != next || wanted != next)
    {
        needs.stop();
        needs.debug ("[NEXT-PLAN] FAIL preload no casado (preloaded=" + (parked != nullptr ? parked->songId.substring (0, 8) : juce::String ("NULL"))
                          + " esperado=" + next.substring (0, 8) + juce::String::fromUTF8 (") \xe2\x80\x94 parado limpio, el frontend decide"));
        emitEngineAdvanceResult ("failed-preload", next, atSec);
        return;
    }
    emitEngineAdvanceResult (kind == "AUTOLINK" ? "advanced-playing" : "advanced-paused", next, atSec);
    if (! nextPlan.continuePad)
        needs.fadeOutPadsForAdvance();
    needs.activatePreloaded (activate);
}

void NextPlan::emitEngineAdvanceResult (const juce::String& result, const juce::String& songId, double atSec)
{
    lastAdvanceResult = result;
    lastAdvanceSongId = songId;
    lastAdvanceAtSec = atSec;
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "ENGINE_ADVANCE_RESULT");
    o->setProperty ("result", result);
    o->setProperty ("songId", songId);
    o->setProperty ("continuePad", nextPlan.continuePad);
    o->setProperty ("atSec", atSec);
    needs.emit (juce::var (o));
}

void NextPlan::noteClickSectionEndedTheSong (const juce::String& id)
{
    if (nextPlan.armed && ! nextPlan.fired && nextPlan.finPorClic.isNotEmpty() && nextPlan.finPorClic == id)
        clickEndReached = true;
}

void NextPlan::addToSnapshot (juce::DynamicObject& o) const
{
    o.setProperty ("planArmed", nextPlan.armed);
    o.setProperty ("planFired", nextPlan.fired);
    o.setProperty ("planKind", nextPlan.armed ? nextPlan.kind : juce::String ("NONE"));
    o.setProperty ("lastAdvanceResult", lastAdvanceResult);
    o.setProperty ("lastAdvanceSongId", lastAdvanceSongId);
    o.setProperty ("lastAdvanceAtSec", lastAdvanceResult.isEmpty() ? -1.0 : lastAdvanceAtSec);
}
} // namespace corvantix::nextsong
