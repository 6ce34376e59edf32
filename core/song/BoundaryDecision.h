#pragma once

#include "core/song/ClickSectionStateMachine.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/** What to arm at the end of the section or song-map entry that plays now: play on, loop
    the block, repeat it once, jump to the chosen entry or section, hand over to a click
    entry, or follow a jump written into the song map. Rules are tried in a fixed order of
    priority; the first that applies decides and names itself in `priorityTag`.

    Pure: the caller sends the decision's commands to the engine and keeps `newDispatch` for
    the next call. Re-arming what is already armed sends nothing, so asking twice in the
    same situation yields no command the second time. Times are seconds on the song's
    timeline and are compared for exact equality.
*/
namespace corvantix::state
{
    struct BoundaryEntry
    {
        std::string id;
        std::string sectionId;
        double trimStart = 0.0;
        double trimEnd = 0.0;
        bool isClick = false;
        std::string clickMode;   // "fixed", "loop", ...
    };

    struct BoundarySection
    {
        std::string id;
        double startTime = 0.0;
        double duration = 0.0;
    };

    enum class BoundaryTransitionKind : std::int32_t
    {
        Contiguous = 0,
        LinearGap = 1,
        Jump = 2
    };

    /** "contiguous", "linear-gap" or "jump"; and back, with unknown texts read as contiguous. */
    std::string_view textOf (BoundaryTransitionKind kind) noexcept;
    BoundaryTransitionKind boundaryTransitionKindFromText (std::string_view text) noexcept;

    struct BoundaryTransition
    {
        std::int32_t fromEntryIndex = -1;
        std::int32_t toEntryIndex = -1;
        BoundaryTransitionKind kind = BoundaryTransitionKind::Contiguous;
        double triggerTime = 0.0;
        double targetPosition = 0.0;
    };

    struct EntryLoopRepeatFlags
    {
        bool isLooping = false;
        bool isRepeating = false;
    };

    struct BoundarySnapshot
    {
        bool isPlaying = false;
        bool hasCurrentSong = false;
        std::int32_t songMapIndex = -1;
        bool editModeIsSections = false;
        std::string currentSectionId;
        bool currentSectionIsLooping = false;
        bool currentSectionIsRepeating = false;
        std::string nextSectionId;
        std::optional<std::int32_t> nextEntryIndex;
        bool isInfiniteLoop = false;
        std::vector<BoundaryEntry> entries;
        std::vector<BoundarySection> sections;
        std::vector<BoundaryTransition> transitions;
        std::map<std::string, EntryLoopRepeatFlags> entryLoopRepeat;
    };

    struct LoopRegion
    {
        double start = 0.0;
        double end = 0.0;
        bool operator== (const LoopRegion&) const = default;
    };

    struct BoundarySeek
    {
        double triggerTime = 0.0;
        double targetPosition = 0.0;
        bool operator== (const BoundarySeek&) const = default;
    };

    struct ClickRepeat
    {
        std::string entryId;
        bool value = false;
        bool operator== (const ClickRepeat&) const = default;
    };

    /** What is armed in the engine. */
    struct BoundaryDispatch
    {
        std::optional<LoopRegion> activeLoopRegion;
        bool loopRegionIsOneShot = false;   // the loop plays once more, then lets go
        std::optional<BoundarySeek> activeBoundarySeek;
        std::optional<std::int32_t> pendingSongMapIndex;   // current once the armed seek fires
        std::optional<ClickRepeat> activeClickRepeat;

        bool operator== (const BoundaryDispatch&) const = default;
    };

    struct SetBoundarySeekAction
    {
        bool active = false;   // false disarms; its times are then 0
        double triggerTimeSeconds = 0.0;
        double targetPositionSeconds = 0.0;
        bool operator== (const SetBoundarySeekAction&) const = default;
    };

    struct SetClickSectionRepeat
    {
        std::string entryId;
        bool repeat = false;
        bool operator== (const SetClickSectionRepeat&) const = default;
    };

    struct SetLoopRegion
    {
        bool active = false;   // false clears the loop region; its times are then 0
        double startSeconds = 0.0;
        double endSeconds = 0.0;
        bool operator== (const SetLoopRegion&) const = default;
    };

    struct BoundaryDecision
    {
        std::optional<SetClickSectionRepeat> setClickSectionRepeat;
        std::optional<SetLoopRegion> setLoopRegion;
        std::vector<SetBoundarySeekAction> setBoundarySeek;   // applied in order
        BoundaryDispatch newDispatch;
        std::string priorityTag;   // "P0-CLICK" ... "FALL-DEACTIVATE", or empty
    };

    BoundaryDecision decideBoundaryAction (const BoundarySnapshot& snapshot, const BoundaryDispatch& dispatch);

    /** The first section with that id; none for an empty id or no match. */
    const BoundarySection* findSection (const std::vector<BoundarySection>& sections, std::string_view id) noexcept;

    std::vector<ClickExitEntry> toClickExitEntries (const std::vector<BoundaryEntry>& entries);
    std::vector<ClickExitSection> toClickExitSections (const std::vector<BoundarySection>& sections);
}
