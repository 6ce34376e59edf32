/*
 * Turns raw observations of the link (wait results, heartbeat times, addresses, drifts, roles)
 * into decisions. The caller owns each state record and passes the current time in, so nothing
 * here reads a clock, blocks or locks. Silence is judged by evaluateLink from what armLink and
 * noteHeartbeat recorded. Large drifts go through decideFollow, which stops after too many seeks
 * until rearmFollow; small ones go through decideNudge, which relies on noteMoved being told of
 * each move.
 */
#include "net/redundancy/LinkRules.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvantix::redundancy
{
// A time-out clears the count just as readiness does, so only errors in a row add up. With a limit
// of 3, two errors give NotReady and the third SustainedError; a limit below 1 acts as 1.
WaitClass classifyWait (int waitResult, int& consecutiveErrors, int errorLimit)
{
    if (waitResult >= 0)
    {
        consecutiveErrors = 0;
        return waitResult > 0 ? WaitClass::Ready : WaitClass::NotReady;
    }
    ++consecutiveErrors;
    return consecutiveErrors >= std::max (errorLimit, 1) ? WaitClass::SustainedError : WaitClass::NotReady;
}

void armLink (LinkClock& c, int64_t now)
{
    // Silence is counted from the moment of arming, so a link not heard yet gets the full
    // lostAfterMs.
    c.lastHeardMs = c.lastEvaluatedMs = now;
    c.graceUsed = false;
    c.armed = true;
}

void noteHeartbeat (LinkClock& c, int64_t now)
{
    // lastEvaluatedMs stays untouched: it measures the pauses of the evaluator, not of the peer.
    c.lastHeardMs = now;
    c.graceUsed = false;
    c.armed = true;
}

void disarmLink (LinkClock& c)
{
    c = LinkClock {};
}

LinkHealth evaluateLink (LinkClock& c, int64_t now, const LinkThresholds& t)
{
    if (! c.armed)
        return LinkHealth::Healthy;
    const int64_t gap = now - c.lastEvaluatedMs;
    c.lastEvaluatedMs = now;
    // The evaluator itself did not run (sleep, a stopped process): that silence says nothing
    // about the peer, so the clock restarts once.
    if (gap > t.stallGapMs && ! c.graceUsed)
    {
        // Only a heartbeat or a new arming gives the grace back, so a second stall with nothing
        // heard in between is judged as silence.
        c.graceUsed = true;
        c.lastHeardMs = now;
        return LinkHealth::Healthy;
    }
    const int64_t silence = now - c.lastHeardMs;
    // Both limits are inclusive: with the defaults, 1499 ms is Healthy, 1500 Degraded and 3000
    // Lost.
    if (silence >= t.lostAfterMs)
        return LinkHealth::Lost;
    return silence >= t.degradedAfterMs ? LinkHealth::Degraded : LinkHealth::Healthy;
}

int64_t retryDelayMs (int attempt)
{
    static constexpr int64_t delays[] = { 0, 250, 500, 1000, 2000 };
    if (attempt <= 0)
        return 0;
    return attempt < 5 ? delays[attempt] : 4000;
}

// Steps widen with the latency so that small jitter does not look like a change: 37 gives 30, 130
// gives 100, 499 gives 450. A bucket maps to itself, so shouldPublish may apply this to values
// already bucketed.
int latencyBucketMs (int ms)
{
    if (ms < 0) return 0;
    if (ms <= 20) return ms;
    if (ms <= 100) return ms - ms % 10;
    if (ms <= 500) return ms - ms % 50;
    return 500;
}

bool shouldPublish (const LinkStatus& a, const LinkStatus& b, int64_t elapsed, int64_t interval)
{
    if (a.peerConnected != b.peerConnected || a.role != b.role || a.controlChannelDown != b.controlChannelDown || a.reserved != b.reserved)
        return true;
    return latencyBucketMs ((int) a.latencyBucketMs) != latencyBucketMs ((int) b.latencyBucketMs) || elapsed >= interval;
}

bool parseDottedQuad (const char* text, uint32_t& value)
{
    if (text == nullptr)
        return false;
    uint32_t result = 0;
    const char* p = text;
    for (int field = 0; field < 4; ++field)
    {
        int digits = 0, number = 0;
        // Up to four digits are read so that a fourth is seen and refused below; number stays far
        // from overflow.
        while (*p >= '0' && *p <= '9' && digits < 4)
        {
            number = number * 10 + (*p++ - '0');
            ++digits;
        }
        if (digits == 0 || digits > 3 || number > 255)
            return false;
        result = (result << 8) | (uint32_t) number;
        if (field < 3 && *p++ != '.')
            return false;
    }
    if (*p != 0)
        return false;
    value = result;
    return true;
}

int scorePath (const char* local, const char* mask, const char* peer, bool isMainAddress)
{
    uint32_t l = 0, m = 0, r = 0;
    if (! parseDottedQuad (local, l) || ! parseDottedQuad (peer, r))
        return 0;
    // A missing or unreadable mask is taken as 255.255.255.0.
    if (! parseDottedQuad (mask, m))
        m = 0xffffff00u;
    if (((l ^ r) & m) == 0)
        return isMainAddress ? 5 : 10;
    return 1;
}

// Expects the size of the drift: a negative value counts as in sync and never seeks, and a NaN
// holds. With the defaults and a steady drift of 0.2, seeks go out at 1000, 1400 and so on to
// 3000; the seventh try at 3400 falls in the same window and gives up.
FollowDecision decideFollow (FollowState& s, double drift, int64_t now, const FollowThresholds& t)
{
    // Updated before any early return, so inSync stays current even after giving up.
    s.inSync = drift < t.inSyncBelowSec;
    if (s.gaveUp)
        return FollowDecision::Hold;
    if (s.lastSeekMs != 0 && now - s.lastSeekMs < t.minSeekGapMs)
        return FollowDecision::Hold;
    if (! (drift > t.seekAboveSec))
        return FollowDecision::Hold;
    if (s.windowStartMs != 0 && now - s.windowStartMs <= t.windowMs)
    {
        const int32_t n = s.seeksInWindow++;
        if (n < t.maxSeeksPerWindow)
        {
            s.lastSeekMs = now;
            return FollowDecision::Seek;
        }
        s.gaveUp = true;
        return FollowDecision::GiveUp;
    }
    // The first seek, or one after the window ran out, opens a new window and counts as its first.
    s.windowStartMs = now;
    s.seeksInWindow = 1;
    if (t.maxSeeksPerWindow > 0)
    {
        s.lastSeekMs = now;
        return FollowDecision::Seek;
    }
    s.gaveUp = true;
    return FollowDecision::GiveUp;
}

void rearmFollow (FollowState& s)
{
    s = FollowState {};
}

bool identityMatches (uint32_t mine, uint32_t theirs)
{
    // An own identity of 0 matches nothing, while a peer's 0 is accepted by any other: (7, 7) and
    // (7, 0) match, (0, 0) does not.
    return mine != 0 && (mine == theirs || theirs == 0);
}

RolePreference parseRolePreference (const std::string& text)
{
    if (text == "primary") return RolePreference::Primary;
    if (text == "standby") return RolePreference::Standby;
    return RolePreference::Auto;
}

// A set preference wins without looking at the peer. On Auto, a lone primary stays primary, then a
// lone standby stays standby, then the ids decide; two machines with different ids, each passing
// its own side as local, therefore reach opposite roles.
Role decideRole (RolePreference preference, Role local, Role peer, const std::string& localId, const std::string& peerId)
{
    if (preference == RolePreference::Primary) return Role::Primary;
    if (preference == RolePreference::Standby) return Role::Standby;
    const bool localPrimary = local == Role::Primary, peerPrimary = peer == Role::Primary;
    if (localPrimary != peerPrimary)
        return localPrimary ? Role::Primary : Role::Standby;
    if (! localPrimary)
    {
        const bool localStandby = local == Role::Standby, peerStandby = peer == Role::Standby;
        if (localStandby != peerStandby)
            return localStandby ? Role::Standby : Role::Primary;
    }
    // Both or neither: the smaller id leads. std::string compares bytes, a prefix first.
    const int c = localId.compare (peerId);
    return c < 0 ? Role::Primary : Role::Standby;
}
bool placeWithinTheSong (double positionSec, double songLengthSec)
{
    constexpr double pastTheEndSec = 1.0, longestSongSec = 86400.0;
    const double last = songLengthSec > 0 ? songLengthSec + pastTheEndSec : longestSongSec;
    // A 180 s song accepts 181 and refuses 181.5; a NaN position fails both comparisons and is
    // refused.
    return positionSec >= 0 && positionSec <= last;
}

bool decideNudge (NudgeState& s, double drift, int64_t nowMs, const NudgeThresholds& t)
{
    if (! std::isfinite (drift) || nowMs < s.settleUntilMs)
        return false;
    // Signed drifts are compared, so +0.003 and -0.003 do not agree. With the defaults, 0.010 then
    // 0.011 orders a move on the second report.
    const bool agrees = s.havePrevious && std::abs (drift - s.previousDriftSec) <= t.agreeWithinSec;
    s.havePrevious = true;
    // Stored even when no move follows, so each report is compared with the one just before it.
    s.previousDriftSec = drift;
    if (! agrees || std::abs (drift) <= t.aboveSec)
        return false;
    if (s.lastNudgeMs != 0 && nowMs - s.lastNudgeMs < t.minGapMs)
        return false;
    s.lastNudgeMs = nowMs;
    return true;
}

void noteMoved (NudgeState& s, int64_t nowMs, const NudgeThresholds& t)
{
    s.settleUntilMs = nowMs + t.settleMs;
    // Forgetting the earlier drift means two fresh reports must agree before the next nudge.
    s.havePrevious = false;
}
} // namespace corvantix::redundancy
