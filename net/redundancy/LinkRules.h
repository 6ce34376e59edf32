#pragma once

#include "net/redundancy/Datagrams.h"

#include <cstdint>
#include <string>

// The decisions of the backup link as pure functions over small records: socket waits, the
// heartbeat clock, retries, latency buckets, path scores, following and the role decision.
// Times are milliseconds of a monotonic counter; 0 means never.
namespace corvantix::redundancy
{
enum class WaitClass { Ready = 0, NotReady = 1, SustainedError = 2 };

struct LinkClock
{
    int64_t lastHeardMs = 0;
    int64_t lastEvaluatedMs = 0;
    bool graceUsed = false;
    bool armed = false;
};

struct LinkThresholds
{
    int64_t degradedAfterMs = 1500;
    int64_t lostAfterMs = 3000;
    int64_t stallGapMs = 20000;
};

enum class LinkHealth { Healthy = 0, Degraded = 1, Lost = 2 };

struct LinkStatus
{
    uint8_t peerConnected = 0;
    uint8_t role = 0;
    uint32_t controlChannelDown = 0;
    uint32_t reserved = 0;
    uint32_t latencyBucketMs = 0;
};

struct FollowState
{
    bool inSync = false;
    int64_t lastSeekMs = 0;
    int64_t windowStartMs = 0;
    int32_t seeksInWindow = 0;
    bool gaveUp = false;
};

struct FollowThresholds
{
    double seekAboveSec = 0.15;
    double inSyncBelowSec = 0.04;
    int64_t minSeekGapMs = 400;
    int32_t maxSeeksPerWindow = 6;
    int64_t windowMs = 5000;
};

enum class FollowDecision { Hold = 0, Seek = 1, GiveUp = 2 };

/** An offset under the seek threshold is taken out by a quiet move of the standby's own place,
    sample for sample, once two reports in a row agree on it; a report measured before the last
    move had landed says nothing about it. */
struct NudgeState
{
    int64_t settleUntilMs = 0;   // reports before this are from before the last move landed
    int64_t lastNudgeMs = 0;
    bool havePrevious = false;
    double previousDriftSec = 0;
};

struct NudgeThresholds
{
    double aboveSec = 0.002;        // well inside one block at any buffer the program offers
    double agreeWithinSec = 0.002;  // two measures of the same offset
    int64_t minGapMs = 500;
    int64_t settleMs = 150;         // a posted move lands within a block or two
};
enum class RolePreference { Auto = 0, Primary = 1, Standby = 2 };

/** waitResult: positive ready, 0 time-out, negative error. */
WaitClass classifyWait (int waitResult, int& consecutiveErrors, int errorLimit);

void armLink (LinkClock&, int64_t nowMs);
void noteHeartbeat (LinkClock&, int64_t nowMs);
void disarmLink (LinkClock&);
LinkHealth evaluateLink (LinkClock&, int64_t nowMs, const LinkThresholds&);

int64_t retryDelayMs (int attempt);
int latencyBucketMs (int ms);
bool shouldPublish (const LinkStatus& previous, const LinkStatus& current, int64_t elapsedMs, int64_t intervalMs);

/** Dotted-quad texts or null: 10 same subnet off the main address, 5 same subnet on it, 1 another subnet, 0 no path. */
int scorePath (const char* localAddress, const char* subnetMask, const char* peerAddress, bool isMainAddress);
/** A strict dotted quad (four fields of one to three digits up to 255). */
bool parseDottedQuad (const char* text, uint32_t& value);

FollowDecision decideFollow (FollowState&, double driftSec, int64_t nowMs, const FollowThresholds&);

/** Whether a place the primary sent is one to seek or play from here: within this song (its
    length in seconds, 0 while not known, then within a day), a second past its end allowed for
    the place carried forward on the way. */
bool placeWithinTheSong (double positionSec, double songLengthSec);
void rearmFollow (FollowState&);
/** signedDriftSec: the standby's place less the primary's, both while they play. True: move now. */
bool decideNudge (NudgeState&, double signedDriftSec, int64_t nowMs, const NudgeThresholds&);
/** A move (a nudge or a seek) was ordered at nowMs. */
void noteMoved (NudgeState&, int64_t nowMs, const NudgeThresholds&);
bool identityMatches (uint32_t mine, uint32_t theirs);

RolePreference parseRolePreference (const std::string&);
Role decideRole (RolePreference, Role localRole, Role peerRole, const std::string& localId, const std::string& peerId);
} // namespace corvantix::redundancy
