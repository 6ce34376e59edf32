// The pure rules of the backup link: waits, the heartbeat clock, following, roles, the
// library server's HTTP, the transfer gate, the search diagnosis and catch-up planning.
#include "net/redundancy/CatchupPlan.h"
#include "net/redundancy/LibraryHttp.h"
#include "net/redundancy/LinkRules.h"
#include "net/redundancy/PairingCandidates.h"
#include "net/redundancy/PrimaryClock.h"
#include "net/redundancy/TransferRules.h"

#include <gtest/gtest.h>

#include <limits>
#include <cmath>
#include <utility>

using namespace corvantix::redundancy;

TEST (RedundancyRules, WaitsRetriesAndLatencyBuckets)
{
    // The count lives with the caller and passes from call to call. With a limit of 3, two
    // failures are still NotReady and the third is sustained; a plain 0 clears the count, so the
    // next failure starts again from one.
    int errors = 0;
    EXPECT_EQ (classifyWait (-1, errors, 3), WaitClass::NotReady);
    EXPECT_EQ (classifyWait (-1, errors, 3), WaitClass::NotReady);
    EXPECT_EQ (classifyWait (-1, errors, 3), WaitClass::SustainedError);
    EXPECT_EQ (classifyWait (-1, errors, 3), WaitClass::SustainedError);
    EXPECT_EQ (classifyWait (0, errors, 3), WaitClass::NotReady);
    EXPECT_EQ (classifyWait (-1, errors, 3), WaitClass::NotReady);
    EXPECT_EQ (classifyWait (1, errors, 3), WaitClass::Ready);
    // The wait doubles from 250 ms and stops at 4000: attempt 4 gives 250 × 2 × 2 × 2 = 2000.
    // Attempts of zero or less do not wait.
    for (auto [a, d] : { std::pair { -3, 0 }, { 0, 0 }, { 1, 250 }, { 4, 2000 }, { 50, 4000 } })
        EXPECT_EQ (retryDelayMs (a), d) << a;
    // Latency is rounded down, in steps of 10 below 100 and of 50 from there on: 99 becomes 90 and
    // 149 becomes 100. A negative measure counts as 0.
    for (auto [in, out] : { std::pair { 20, 20 }, { 21, 20 }, { 99, 90 }, { 100, 100 }, { 101, 100 }, { 149, 100 }, { 150, 150 }, { 501, 500 }, { -5, 0 } })
        EXPECT_EQ (latencyBucketMs (in), out) << in;
    // A difference in latency alone waits for the interval, so 999 of 1000 ms is too soon, while a
    // changed role is published even at 0 ms.
    LinkStatus a, b;
    a.latencyBucketMs = 23;
    b.latencyBucketMs = 27;
    EXPECT_FALSE (shouldPublish (a, b, 999, 1000));
    EXPECT_TRUE (shouldPublish (a, b, 1000, 1000));
    b.role = 1;
    EXPECT_TRUE (shouldPublish (a, b, 0, 1000));
}

TEST (RedundancyRules, TheHeartbeatClockDegradesLosesAndForgivesOneStall)
{
    const LinkThresholds t;
    LinkClock c;
    EXPECT_EQ (evaluateLink (c, 5000, t), LinkHealth::Healthy);   // unarmed
    armLink (c, 1000);
    // Silence counts from the arming at 1000: 1499 ms is healthy, 1500 is degraded and 3000 is
    // lost.
    EXPECT_EQ (evaluateLink (c, 2499, t), LinkHealth::Healthy);
    EXPECT_EQ (evaluateLink (c, 2500, t), LinkHealth::Degraded);
    EXPECT_EQ (evaluateLink (c, 4000, t), LinkHealth::Lost);

    armLink (c, 1000);
    // This evaluation matters: it leaves a recent time for the next one to compare with. The 24.9
    // s gap up to 26000 is then read as this machine's own stall and not as the peer's silence.
    EXPECT_EQ (evaluateLink (c, 1100, t), LinkHealth::Healthy);
    EXPECT_EQ (evaluateLink (c, 26000, t), LinkHealth::Healthy);   // the evaluator slept
    EXPECT_EQ (evaluateLink (c, 29000, t), LinkHealth::Lost);
    EXPECT_EQ (evaluateLink (c, 60000, t), LinkHealth::Lost);      // a second stall gets no grace
    // Without this heartbeat the evaluation at 90000 would be lost too, since the single grace was
    // already spent.
    noteHeartbeat (c, 60000);
    EXPECT_EQ (evaluateLink (c, 90000, t), LinkHealth::Healthy);   // a heartbeat in between renews it
}

TEST (RedundancyRules, FollowingSeeksSpacedGivesUpAndWindowsRestart)
{
    const FollowThresholds t;
    FollowState s;
    // An offset of 0.2 s calls for a seek, but 300 ms after the last one it must wait; 400 ms is
    // enough.
    EXPECT_EQ (decideFollow (s, 0.2, 1000, t), FollowDecision::Seek);
    EXPECT_EQ (decideFollow (s, 0.2, 1300, t), FollowDecision::Hold);
    // With the one at 1000 these make six seeks inside one window, all that are allowed.
    for (int64_t at : { 1400, 1800, 2200, 2600, 3000 })
        EXPECT_EQ (decideFollow (s, 0.2, at, t), FollowDecision::Seek) << at;
    // The seventh attempt gives up. The state then holds even at 9000, long after the window has
    // passed, until rearmFollow clears it.
    EXPECT_EQ (decideFollow (s, 0.2, 3400, t), FollowDecision::GiveUp);
    EXPECT_EQ (decideFollow (s, 0.2, 9000, t), FollowDecision::Hold);
    rearmFollow (s);
    // An offset of 0.15 s is still tolerated; 0.03 s also marks the state as in sync.
    EXPECT_EQ (decideFollow (s, 0.15, 1000, t), FollowDecision::Hold);
    EXPECT_EQ (decideFollow (s, 0.03, 1000, t), FollowDecision::Hold);
    EXPECT_TRUE (s.inSync);
    // The time is 1000 again, earlier than the last seek above, so this also shows that rearming
    // cleared the spacing.
    EXPECT_EQ (decideFollow (s, 0.2, 1000, t), FollowDecision::Seek);
    EXPECT_EQ (decideFollow (s, 0.2, 6001, t), FollowDecision::Seek);   // a new window
    // 6001 is 5001 ms after the window began, so the count restarts at 1 instead of reaching 2.
    EXPECT_EQ (s.seeksInWindow, 1);

    // The arguments are not symmetric: a first value of 0 matches nothing, not even 0, while a
    // second value of 0 is accepted against 7.
    EXPECT_FALSE (identityMatches (0, 0));
    EXPECT_TRUE (identityMatches (7, 0));
    EXPECT_TRUE (identityMatches (7, 7));
    EXPECT_FALSE (identityMatches (7, 8));
}

TEST (RedundancyRules, SmallOffsetsAreTakenOutOnceTwoReportsAgreeAndNotBeforeTheLastMoveLanded)
{
    const NudgeThresholds t;
    NudgeState s;
    // One measure alone moves nothing; the second that agrees does.
    EXPECT_FALSE (decideNudge (s, -0.012, 1000, t));
    // The two measures differ by 0.5 ms, close enough to confirm each other.
    EXPECT_TRUE (decideNudge (s, -0.0125, 1100, t));
    noteMoved (s, 1100, t);
    // Measured before the move landed, then spaced: nothing until the gap has passed.
    EXPECT_FALSE (decideNudge (s, -0.012, 1200, t));
    // These two agree with each other, yet 1300 and 1400 are only 200 and 300 ms after the move at
    // 1100. At 1600, 500 ms after it, the nudge is let through.
    EXPECT_FALSE (decideNudge (s, 0.004, 1300, t));
    EXPECT_FALSE (decideNudge (s, 0.004, 1400, t));
    EXPECT_TRUE (decideNudge (s, 0.0041, 1600, t));
    // Inside the band, or two measures that disagree (a report held up on the way), hold.
    NudgeState q;
    // The first two pairs agree but stay under 2 ms, inside the band. The third changes sign, and
    // the last is outside the band both times but 4.5 ms apart.
    for (const auto& [first, second] : { std::pair { 0.001, 0.0015 }, { -0.0019, -0.0018 }, { 0.010, -0.010 }, { 0.004, 0.0085 } })
    {
        // A fresh state for each pair, or its first measure could be compared with the second of
        // the pair before.
        q = {};
        EXPECT_FALSE (decideNudge (q, first, 1000, t));
        EXPECT_FALSE (decideNudge (q, second, 1100, t)) << first << " then " << second;
    }
    q = {};
    // Comparisons with NaN are false, so a NaN that was stored could slip through the agreement
    // check of the next measure.
    EXPECT_FALSE (decideNudge (q, std::nan (""), 1000, t));
    EXPECT_FALSE (decideNudge (q, 0.01, 1100, t));   // a NaN is no measure to agree with
}

TEST (RedundancyRules, ThePrimarysPlaceIsCarriedOnFromWhenItWasHeardByTheQuickestReportsOffset)
{
    // The primary's clock runs 5 s behind this one; reports take 300 us, one of them 40 ms.
    const int64_t apart = 5'000'000;
    // Works in microseconds. The offset is what must be added to a time on the primary's clock to
    // get one on this machine's.
    PrimaryClock clock;
    // Builds the timed form of a report, with both times on the primary's clock; the arrival time
    // on this machine's clock is passed to note() apart.
    auto report = [] (double position, uint64_t heardAtUs, uint64_t sentAtUs, bool playing)
    {
        Position p;
        p.positionSec = position;
        p.positionAtUs = heardAtUs;
        p.sentAtUs = sentAtUs;
        p.speedMicros = playing ? 1'000'000u : 0u;
        p.flags = playing ? Position::playingFlag : 0u;
        p.timed = true;
        return p;
    };
    // Heard at 10.000 s (primary clock) at 12.5 s of song; sent 20 ms later.
    clock.note (report (12.5, 10'000'000, 10'020'000, true), 10'020'300 + apart, 1.0);
    // Arrival less send time: 15,020,300 − 10,020,000 = 5,000,300. The 300 us of travel cannot be
    // told apart from the clock difference, so they stay in the offset.
    EXPECT_EQ (clock.offsetUs(), apart + 300);
    // Heard at 10.0 s there is 15.0003 s here. Asked at 15.1 s, 0.0997 s have run, so the place is
    // 12.5997.
    EXPECT_NEAR (clock.place().at (10'100'000 + apart), 12.6 - 300e-6, 1e-9);
    // A report held up on the way is still placed by its own send time.
    clock.note (report (12.6, 10'100'000, 10'110'000, true), 10'150'000 + apart, 1.0);
    // This report alone would give 40 ms over the true difference. The smallest offset in the
    // window wins, as travel time can only add to it.
    EXPECT_EQ (clock.offsetUs(), apart + 300);
    EXPECT_NEAR (clock.place().at (10'200'000 + apart), 12.7 - 300e-6, 1e-9);
    // Standing, the place does not move; counting in neither.
    clock.note (report (12.7, 10'200'000, 10'210'000, false), 10'210'300 + apart, 1.0);
    // With a speed of 0 the place is still 12.7 almost ten seconds later.
    EXPECT_DOUBLE_EQ (clock.place().at (20'000'000 + apart), 12.7);
    // An offset older than the window gives way to the newer ones.
    clock.note (report (12.7, 30'000'000, 30'000'000, false), 30'002'000 + apart, 1.0);
    // The newer offset is larger, 2 ms against 300 us, and is taken only because the earlier
    // reports are some 20 s old. Without that expiry, clocks that drift apart would keep a stale
    // minimum.
    EXPECT_EQ (clock.offsetUs(), apart + 2000);

    // The short form carries no clock: heard on arrival, moving at this machine's own pace.
    Position old;
    // timed stays false, so the third argument of note() gives the pace: two seconds at 0.5 add
    // one second to 3.0.
    old.positionSec = 3.0;
    old.flags = Position::playingFlag;
    clock.note (old, 50'000'000, 0.5);
    EXPECT_DOUBLE_EQ (clock.place().at (52'000'000), 4.0);
    clock.reset();
    EXPECT_EQ (clock.place().atUs, 0);
}

TEST (RedundancyRules, PathsAndRoles)
{
    // Without a mask the first three octets decide. The same network scores 10, and the flag in
    // the last argument halves it to 5.
    EXPECT_EQ (scorePath ("192.168.1.10", nullptr, "192.168.1.20", false), 10);
    EXPECT_EQ (scorePath ("192.168.1.10", nullptr, "192.168.1.20", true), 5);
    EXPECT_EQ (scorePath ("192.168.1.10", "255.255.0.0", "192.168.7.20", false), 10);
    // Another network is still a possible path and scores 1; an address that is not valid IPv4,
    // such as one with an octet of 256, scores 0.
    EXPECT_EQ (scorePath ("10.0.0.2", nullptr, "192.168.1.20", false), 1);
    EXPECT_EQ (scorePath ("10.0.0.2", nullptr, "fe80::1", false), 0);
    EXPECT_EQ (scorePath ("10.0.0.2", nullptr, "192.168.1.256", false), 0);
    EXPECT_EQ (scorePath ("192.168.01.5", nullptr, "192.168.1.20", false), 10);

    EXPECT_EQ (parseRolePreference ("primary"), RolePreference::Primary);
    // Names are matched by exact case, and one that is not recognised falls back to Auto.
    EXPECT_EQ (parseRolePreference ("Primary"), RolePreference::Auto);
    // With nothing else to go by, the lower identifier becomes primary. Each machine calls this
    // with the identifiers swapped, so the two reach opposite roles without another exchange.
    EXPECT_EQ (decideRole (RolePreference::Auto, Role::None, Role::None, "a1", "b1"), Role::Primary);
    EXPECT_EQ (decideRole (RolePreference::Auto, Role::None, Role::None, "b1", "a1"), Role::Standby);
    // A peer that is already primary keeps that role even against a lower identifier here, so a
    // machine that joins late does not take over.
    EXPECT_EQ (decideRole (RolePreference::Auto, Role::None, Role::Primary, "a1", "b1"), Role::Standby);
    // The role already held outweighs the identifiers, and an explicit preference outweighs the
    // role held.
    EXPECT_EQ (decideRole (RolePreference::Auto, Role::Standby, Role::None, "a1", "b1"), Role::Standby);
    EXPECT_EQ (decideRole (RolePreference::Standby, Role::Primary, Role::None, "a1", "b1"), Role::Standby);
    // When one identifier is the beginning of the other, the shorter one is the lower.
    EXPECT_EQ (decideRole (RolePreference::Auto, Role::None, Role::None, "ab", "abc"), Role::Primary);
    EXPECT_EQ (decideRole (RolePreference::Auto, Role::None, Role::None, "\xf0", "a"), Role::Standby);   // bytes compare unsigned
}

TEST (RedundancyLibraryHttp, RangesTokensAndAnswers)
{
    const std::string hash (64, 'a');
    // start and length are compared only for 200 and 206; in the refused rows they are fillers.
    struct Case { const char* head; int status; int64_t size; int64_t start, length; };
    // A suffix range longer than the file is cut to the whole of it: the last 500 bytes of 200
    // give 0 to 199, still as 206. A start at or past the end, a reversed range, several ranges
    // and any range of an empty file give 416. The unit is read without regard to case.
    const Case cases[] = {
        { "GET /lib/HASH HTTP/1.1\r\nX-Corvantix-Token: 5\r\n\r\n", 200, 10, 0, 10 },
        { "GET /lib/HASH HTTP/1.1\r\nX-Corvantix-Token: 5\r\nRange: bytes=0-0\r\n\r\n", 206, 10, 0, 1 },
        { "GET /lib/HASH HTTP/1.1\r\nX-Corvantix-Token: 5\r\nRange: bytes=-500\r\n\r\n", 206, 200, 0, 200 },
        { "GET /lib/HASH HTTP/1.1\r\nX-Corvantix-Token: 5\r\nRange: bytes=200-\r\n\r\n", 416, 200, 0, 0 },
        { "GET /lib/HASH HTTP/1.1\r\nX-Corvantix-Token: 5\r\nRange: bytes=5-2\r\n\r\n", 416, 200, 0, 0 },
        { "GET /lib/HASH HTTP/1.1\r\nX-Corvantix-Token: 5\r\nRange: bytes=0-1,5-6\r\n\r\n", 416, 200, 0, 0 },
        { "GET /lib/HASH HTTP/1.1\r\nX-Corvantix-Token: 5\r\nRange: BYTES=3-\r\n\r\n", 206, 10, 3, 7 },
        { "GET /lib/HASH HTTP/1.1\r\nX-Corvantix-Token: 5\r\nRange: bytes=3-x\r\n\r\n", 416, 10, 0, 0 },
        { "GET /lib/HASH HTTP/1.1\r\nX-Corvantix-Token: 5\r\nRange: bytes=0-\r\n\r\n", 416, 0, 0, 0 },
        { "GET /lib/HASH HTTP/1.1\r\nX-Corvantix-Token: 6\r\n\r\n", 401, 10, 0, 0 },
        { "GET /lib/HASH?token=5 HTTP/1.1\r\nX-Corvantix-Token: 6\r\n\r\n", 200, 10, 0, 10 },   // the query wins
        { "POST /lib/HASH HTTP/1.1\r\nX-Corvantix-Token: 5\r\n\r\n", 405, 10, 0, 0 },
        { "HEAD /lib/HASH HTTP/1.1\n\nX-Corvantix-Token: 5\n", 401, 10, 0, 0 },   // headers end at the empty line
    };
    for (const auto& c : cases)
    {
        std::string head = c.head;
        // A full 64-character hash takes the marker's place, since a shorter one would not pass as
        // a library path.
        head.replace (head.find ("HASH"), 4, hash);
        LibRequest r;
        ASSERT_TRUE (parseLibRequest (head, r)) << c.head;
        const auto response = decideLibResponse (r, r.token == 5, true, c.size);
        EXPECT_EQ (response.status, c.status) << c.head;
        if (response.status == 206 || response.status == 200)
        {
            EXPECT_EQ (response.start, c.start) << c.head;
            EXPECT_EQ (response.length, c.length) << c.head;
        }
    }
    // Only /lib/ followed by exactly 64 lowercase hex characters yields a hash; capitals or a
    // further path segment are refused.
    EXPECT_EQ (hashDeRuta ("/lib/" + hash), hash);
    EXPECT_EQ (hashDeRuta ("/lib/" + std::string (64, 'A')), "");
    EXPECT_EQ (hashDeRuta ("/lib/" + hash + "/x"), "");
    LibRequest r;
    EXPECT_FALSE (parseLibRequest ("GET", r));
    // The fields are status, start, length and total size. The end in Content-Range is inclusive,
    // start + length − 1, so one byte from 0 of 10 reads 0-0/10.
    EXPECT_EQ (buildLibHeaders ({ 206, 0, 1, 10 }),
               "HTTP/1.1 206 Partial Content\r\nContent-Type: application/octet-stream\r\nContent-Length: 1\r\nAccept-Ranges: bytes\r\n"
               "Cache-Control: public, max-age=31536000, immutable\r\nContent-Range: bytes 0-0/10\r\nConnection: close\r\n\r\n");
    // A refused range still names the total size, which lets the client ask again with a valid
    // one.
    EXPECT_EQ (buildLibHeaders ({ 416, 0, 0, 200 }), "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */200\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    int64_t v = 0;
    // Twenty nines exceed the largest int64_t, about 9.2 × 10^18; the number is refused, not
    // wrapped or clamped.
    EXPECT_FALSE (aEnteroEstricto ("99999999999999999999", v));
}

TEST (RedundancyTransfer, TheGateThePauseRuleAndTheDiagnosis)
{
    TransferConditions c;
    c.localPlaying = true;
    // The missing peer is reported ahead of the other conditions, even while this machine plays.
    EXPECT_EQ (evaluateTransfer (c), TransferDecision::NoPeer);
    // A peer position 2000 ms old is the last that still counts; 2001 is stale, and so is one that
    // was never heard.
    c = { true, false, false, 2000, true };
    EXPECT_EQ (evaluateTransfer (c), TransferDecision::Allowed);
    c.msSincePeerPosition = 2001;
    EXPECT_EQ (evaluateTransfer (c), TransferDecision::PeerPositionStale);
    c.msSincePeerPosition = neverHeard;
    EXPECT_EQ (evaluateTransfer (c), TransferDecision::PeerPositionStale);
    c = { true, false, true, 2000, true };
    // Suspending needs a fresh position as well: the same conditions no longer suspend once the
    // report is 2001 ms old.
    EXPECT_TRUE (debeSuspender (c));
    c.msSincePeerPosition = 2001;
    EXPECT_FALSE (debeSuspender (c));

    HechosDeBusqueda h;
    // Both facts hold, and the differing PIN is the one reported.
    h.pinDistinto = h.versionDistinta = true;
    EXPECT_EQ (diagnosticar (h), Veredicto::PinDistinto);
    h = {};
    // Up to 11999 ms the answer is still that it is searching; from 12000 on a verdict is due, and
    // with two interfaces and no other fact it is NoSabemos.
    h.msBuscando = 11999;
    EXPECT_STREQ (textoDelVeredicto (diagnosticar (h)), "buscando");
    h.msBuscando = 12000;
    h.interfacesDeRed = 2;
    EXPECT_EQ (diagnosticar (h), Veredicto::NoSabemos);
    EXPECT_TRUE (tieneArregloAqui (Veredicto::NoSabemos));
    // A value outside the enumeration gets a fallback text instead of reading past the known ones.
    EXPECT_STREQ (textoDelVeredicto ((Veredicto) 9), "no-sabemos");
}

TEST (RedundancyCatchup, PlansResumeSkipAndCheckAnswers)
{
    const std::string a (64, 'a'), b (64, 'b'), c (64, 'c');
    // The lists are hashes with sizes, hashes to match them against, and bytes already held. a
    // resumes at 400; b is complete and skipped, its second entry of size 5 ignored; c holds 1500
    // of 1000 bytes, so it starts over. The capitalised hash is invalid, and d and e appear in one
    // list only.
    const auto plan = planCatchup ({ { c, 1000 }, { b, 1000 }, { a, 1000 }, { b, 5 }, { std::string (64, 'A'), 10 }, { std::string (64, 'd'), 10 } },
                                   { a, b, c, std::string (64, 'A'), std::string (64, 'e') }, { { a, 400 }, { b, 1000 }, { c, 1500 } });
    ASSERT_EQ (plan.size(), 2u);
    EXPECT_EQ (plan[0].hash, a);
    EXPECT_EQ (plan[0].offset, 400);
    EXPECT_EQ (plan[0].length, 600);
    EXPECT_EQ (plan[1].hash, c);
    EXPECT_EQ (plan[1].offset, 0);
    EXPECT_EQ (plan[1].length, 1000);
    EXPECT_EQ (bytesDelPlan (plan), 1600);
    // A listed size of 0 does not drop the file, even with 400 bytes held: it stays in the plan
    // with length 0.
    const auto open = planCatchup ({ { a, 0 } }, { a }, { { a, 400 } });
    ASSERT_EQ (open.size(), 1u);
    EXPECT_EQ (open[0].length, 0);

    EXPECT_EQ (verificarRespuesta ({ a, 400, 600 }, { 206, 600, 400 }), 0);
    // A 200 carries the file from its start; added after the 400 bytes already held, it would
    // corrupt the result.
    EXPECT_EQ (verificarRespuesta ({ a, 400, 600 }, { 200, 1000, 0 }), 2);
    EXPECT_EQ (verificarRespuesta ({ a, 400, 600 }, { 206, 600, 0 }), 3);
    // Without a resume the reported start is not compared. A length of -1 is accepted too, but a
    // stated length must match the one planned.
    EXPECT_EQ (verificarRespuesta ({ a, 0, 600 }, { 206, 600, 99 }), 0);
    EXPECT_EQ (verificarRespuesta ({ a, 0, 600 }, { 206, -1, 0 }), 0);
    EXPECT_EQ (verificarRespuesta ({ a, 0, 600 }, { 206, 500, 0 }), 4);
    EXPECT_EQ (verificarRespuesta ({ a, 0, 600 }, { 404, 0, 0 }), 1);
}

TEST (RedundancyCandidates, AnAddressMakingUpKeysNeverHidesAnotherAndAnyListedKeyCanBeApproved)
{
    CandidatosDelEnlace list;
    const auto real = nuevoParDeEnlace().publica;
    int64_t now = 1000;
    std::vector<Key> strangers;
    int strangerReports = 0;
    bool realReported = false;
    // Five new keys a second from one address for 30 s, the real machine once a second.
    for (int tick = 0; tick < 150; ++tick, now += 200)
    {
        strangers.push_back (nuevoParDeEnlace().publica);
        strangerReports += list.anotar ("10.0.0.66", strangers.back(), now) ? 1 : 0;
        // Every fifth tick of 200 ms is one second. The result is accumulated because only the
        // first report of the key returns true.
        if (tick % 5 == 0)
            realReported = list.anotar ("10.0.0.1", real, now) || realReported;
    }
    EXPECT_TRUE (realReported);
    // 150 ticks of 200 ms make 30 s, hence about 30 reports, with one of slack either way.
    EXPECT_LE (strangerReports, 31);   // once a second for that address
    EXPECT_GE (strangerReports, 29);
    EXPECT_EQ (list.buscar (huellaDeClave (real)), real);
    EXPECT_EQ (list.buscar (huellaDeClave (strangers.back())), strangers.back());
    EXPECT_FALSE (list.buscar (huellaDeClave (strangers.front())).has_value());   // a few per address are kept
    const auto shown = list.lista();
    // Two addresses give two entries, although more than one key of the first address can still be
    // found by its fingerprint.
    ASSERT_EQ (shown.size(), 2u);
    EXPECT_FALSE (list.anotar ("10.0.0.1", real, now + 5000));   // told once

    // A full list first gives up an address that makes up keys, never one that keeps its own,
    // then a quiet one's place.
    CandidatosDelEnlace full;
    std::vector<Key> steady;
    // Fills the table exactly, each address with one key at time 0. Splitting i by 250 keeps the
    // addresses distinct and their octets valid: 251 becomes 10.1.1.1.
    for (int i = 0; i < (int) CandidatosDelEnlace::maxDirecciones; ++i)
    {
        steady.push_back (nuevoParDeEnlace().publica);
        full.anotar ("10.1." + std::to_string (i / 250) + "." + std::to_string (i % 250), steady.back(), 0);
    }
    full.anotar ("10.1.0.0", nuevoParDeEnlace().publica, 10);   // the first one makes up a second key
    const auto late = nuevoParDeEnlace().publica, later = nuevoParDeEnlace().publica;
    EXPECT_TRUE (full.anotar ("10.2.0.1", late, 1000));
    EXPECT_FALSE (full.buscar (huellaDeClave (steady[0])).has_value());
    // The only address with two keys is gone by now and the others have not been quiet long
    // enough, so the newcomer is turned away.
    EXPECT_FALSE (full.anotar ("10.2.0.2", later, 2000));
    for (size_t i = 1; i < steady.size(); ++i)
        EXPECT_TRUE (full.buscar (huellaDeClave (steady[i])).has_value()) << i;
    // One millisecond past the silence limit, the addresses last heard at 0 may give up their
    // place.
    EXPECT_TRUE (full.anotar ("10.2.0.2", later, CandidatosDelEnlace::silencioMs + 1));
    EXPECT_EQ (full.buscar (huellaDeClave (later)), later);
}

TEST (RedundancyCandidates, ThePaceOfOneSenderLeavesTheOthersAlone)
{
    // At least 300 ms between two passes of one sender, with at most 4 senders remembered.
    RitmoPorRemitente pace (300, 4);
    EXPECT_TRUE (pace.permitir ("a", 0));
    EXPECT_FALSE (pace.permitir ("a", 299));
    EXPECT_TRUE (pace.permitir ("b", 299));
    // The interval runs from the last call that was let through, at 0; the refusal at 299 did not
    // push it back.
    EXPECT_TRUE (pace.permitir ("a", 300));
    for (const char* who : { "c", "d", "e" })
        EXPECT_TRUE (pace.permitir (who, 400));   // the table stays bounded, the oldest goes
    // e was the fifth sender and displaced an older one, yet its own time was stored, so 100 ms
    // later it is held back.
    EXPECT_FALSE (pace.permitir ("e", 500));
}

TEST (RedundancyCandidates, TheAgreementBudgetOfAllSendersRefillsAtItsRateAndNoFaster)
{
    struct Case
    {
        int64_t fromMs, toMs, stepMs;
        int most;   // burst + rate × span
    };
    // A burst of 32, then 64 a second, asked every millisecond or now and then.
    for (const auto& c : { Case { 0, 0, 1, 32 }, Case { 0, 1000, 1, 32 + 64 }, Case { 0, 10000, 3, 32 + 640 }, Case { 500, 2500, 250, 32 + 128 } })
    {
        // 64 a second with a burst of 32. Each instant asks 40 times, more than the burst, so the
        // budget and not the demand sets the limit.
        PresupuestoDeAcuerdos budget (64, 32);
        int allowed = 0;
        for (int64_t t = c.fromMs; t <= c.toMs; t += c.stepMs)
            for (int k = 0; k < 40; ++k)
                allowed += budget.permitir (t) ? 1 : 0;
        EXPECT_LE (allowed, c.most) << c.toMs;
        // The 1 of slack covers a last fraction: in steps of 3 ms the third case ends at 9999,
        // where 639.936 have been refilled and only 671 of 672 can pass.
        EXPECT_GE (allowed, std::min (c.most, (int) ((c.toMs - c.fromMs) / c.stepMs + 1) * 40) - 1) << c.toMs;
    }
    // Quiet, it fills up to its burst and no more; a clock that steps back adds nothing.
    PresupuestoDeAcuerdos budget (64, 32);
    while (budget.permitir (0)) {}
    int after = 0;
    while (budget.permitir (60000)) ++after;
    // A minute at 64 a second would be 3840; the cap leaves 32.
    EXPECT_EQ (after, 32);
    EXPECT_FALSE (budget.permitir (1000));
    // Forgetting restores the full burst and drops the remembered time, so the instant refused
    // just above now passes.
    budget.olvidar();
    EXPECT_TRUE (budget.permitir (1000));
}

// A paired peer's place is finite and not negative by the time it is read; a huge one still
// reached seek and play. Only a place within this song (a second past its end allowed) is one.
TEST (RedundancyRules, APlacePastTheSongsEndIsNoPlaceToSeekTo)
{
    struct Row { double position, length; bool within; };
    // With a length of 240, 240.9 is inside the extra second and 241.5 is not. A length of 0 does
    // not refuse a position of 3600, but 3e9 is still too far; a negative position is refused.
    for (const auto& r : { Row { 0, 240, true }, Row { 240.9, 240, true }, Row { 241.5, 240, false }, Row { 3e9, 240, false },
                           Row { 1e13, 240, false }, Row { 1e300, 240, false }, Row { std::numeric_limits<double>::max(), 240, false },
                           Row { 3600, 0, true }, Row { 3e9, 0, false }, Row { -1, 240, false } })
        EXPECT_EQ (placeWithinTheSong (r.position, r.length), r.within) << r.position << " in " << r.length;
}
