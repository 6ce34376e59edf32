/*
 * Checks the JSON forms around the boundary decision: reading snapshots and dispatches, writing
 * dispatches and decisions, and a full call through decideBoundaryActionFromJson. In these cases a
 * value of the wrong kind is read as its default instead of throwing. The dispatch returned by one
 * call is input to the next, so it must survive the trip through JSON unchanged.
 */
#include "core/calls/BoundaryForms.h"

#include <gtest/gtest.h>

using namespace corvantix;
using nlohmann::json;

TEST (CoreBoundaryForms, SnapshotReadsForgivingly)
{
    // A boolean is not taken as a number, so songMapIndex stays at -1, while 2.9 is cut to 2. The
    // stray 5 still yields an empty entry: dropping it would move "a" from index 1 to 0 and shift
    // the indexes into entries.
    const auto s = cloud::snapshotFromJson (json::parse (R"({"songMapIndex":true,"nextEntryIndex":2.9,"entries":[5,{"id":"a"}],
        "transitions":[{"kind":"Jump"},{"kind":"linear_gap"},{"kind":"jump"},{"kind":"linear-gap"}],
        "entryLoopRepeat":{"a":{"isLooping":true},"b":3}})"));
    EXPECT_EQ (s.songMapIndex, -1);
    EXPECT_EQ (s.nextEntryIndex, std::optional<std::int32_t> (2));
    ASSERT_EQ (s.entries.size(), 2u);
    EXPECT_EQ (s.entries[0].id, "");
    EXPECT_EQ (s.entries[1].id, "a");
    ASSERT_EQ (s.transitions.size(), 4u);
    EXPECT_EQ (s.transitions[0].kind, state::BoundaryTransitionKind::Contiguous);
    EXPECT_EQ (s.transitions[1].kind, state::BoundaryTransitionKind::Contiguous);
    EXPECT_EQ (s.transitions[2].kind, state::BoundaryTransitionKind::Jump);
    EXPECT_EQ (s.transitions[3].kind, state::BoundaryTransitionKind::LinearGap);
    EXPECT_EQ (s.transitions[0].fromEntryIndex, 0);
    EXPECT_TRUE (s.entryLoopRepeat.at ("a").isLooping);
    EXPECT_FALSE (s.entryLoopRepeat.at ("b").isRepeating);

    for (const char* v : { "null", R"("2")" })
        EXPECT_FALSE (cloud::snapshotFromJson (json::parse (std::string (R"({"nextEntryIndex":)") + v + "}")).nextEntryIndex) << v;
}

TEST (CoreBoundaryForms, DispatchPartsNeedObjectsAndRoundTrip)
{
    // An array gives no region, but an empty object gives one from 0 to 0: presence depends on the
    // kind of the value, not on its members.
    EXPECT_FALSE (cloud::dispatchFromJson (json::parse (R"({"activeLoopRegion":[1,2]})")).activeLoopRegion);
    EXPECT_EQ (cloud::dispatchFromJson (json::parse (R"({"activeLoopRegion":{}})")).activeLoopRegion, (state::LoopRegion { 0, 0 }));

    state::BoundaryDispatch d;
    d.activeLoopRegion = state::LoopRegion { 1.5, 3.0 };
    d.loopRegionIsOneShot = true;
    d.activeBoundarySeek = state::BoundarySeek { 4.0, 8.0 };
    d.pendingSongMapIndex = 3;
    d.activeClickRepeat = state::ClickRepeat { "e", true };
    EXPECT_EQ (cloud::dispatchFromJson (cloud::dispatchToJson (d)), d);
    EXPECT_EQ (cloud::dispatchFromJson (cloud::dispatchToJson ({})), state::BoundaryDispatch {});
    // An empty dispatch still writes its five keys, so a reader can count on finding them.
    EXPECT_EQ (cloud::dispatchToJson ({}).size(), 5u);
}

TEST (CoreBoundaryForms, DecisionWritesTimesOnlyWhenActive)
{
    state::BoundaryDecision decision;
    decision.priorityTag = "P1-LOOP";
    // The region is inactive but carries the times 1.0 and 2.0, so the expected text proves that
    // they are left out.
    decision.setLoopRegion = state::SetLoopRegion { false, 1.0, 2.0 };
    decision.setBoundarySeek = { { true, 4.0, 8.0 }, { false, 1.0, 1.0 } };
    const auto out = cloud::decisionToJson (decision);
    EXPECT_EQ (out["setLoopRegion"].dump(), R"({"active":false})");
    EXPECT_EQ (out["setBoundarySeek"].dump(), R"([{"active":true,"targetPositionSeconds":8.0,"triggerTimeSeconds":4.0},{"active":false}])");
    EXPECT_EQ (out["setClickSectionRepeat"], nullptr);
}

TEST (CoreBoundaryForms, ALoopingSectionArmsItsLoopAndTheDispatchComesBack)
{
    const auto payload = json::parse (R"({"snapshot":{"isPlaying":true,"hasCurrentSong":true,"songMapIndex":0,"currentSectionId":"s1",
        "currentSectionIsLooping":true,"entries":[{"id":"e1","sectionId":"s1"}],"sections":[{"id":"s1","startTime":4,"duration":8}],
        "entryLoopRepeat":{"e1":{"isLooping":true}}},"dispatch":{}})");
    const auto first = cloud::decideBoundaryActionFromJson (payload);
    // Only the dispatch differs between the two calls. With playback where it was, the second
    // decision must end in the same state as the first, so the loop settles after one call.
    auto again = payload;
    again["dispatch"] = first["newDispatch"];
    const auto second = cloud::decideBoundaryActionFromJson (again);
    EXPECT_EQ (second["newDispatch"], first["newDispatch"]);
    EXPECT_FALSE (first["priorityTag"].get<std::string>().empty());
}
