/*
 * Works out, from a snapshot of the song position and the record of what is armed, which loop,
 * seek or click-repeat commands to send next. The entry point copies the incoming dispatch into
 * the decision and hands it to a small helper, which edits commands and armed state together so
 * the two can't drift apart. The rules then run top-down: click entry, endless loop, chosen jump,
 * single repeat, click hand-over, written jump, and last a plain disarm. Jumps onto a click entry
 * borrow their landing point from the click exit resolver, which is why entries and sections are
 * converted to its types here.
 */
#include "core/song/BoundaryDecision.h"

#include <algorithm>

namespace corvantix::state
{
    namespace
    {
        // An id with no record reads as neither looping nor repeating, the same as an empty id.
        EntryLoopRepeatFlags flagsFor (const BoundarySnapshot& s, const std::string& entryId)
        {
            if (entryId.empty())
                return {};
            const auto found = s.entryLoopRepeat.find (entryId);
            return found == s.entryLoopRepeat.end() ? EntryLoopRepeatFlags {} : found->second;
        }

        // Compares in 64 bits, so callers can pass songMapIndex + 1 without overflow, and an index
        // of -1 fails before any cast to size_t.
        bool validIndex (std::int64_t index, std::size_t count) noexcept
        {
            return index >= 0 && index < static_cast<std::int64_t> (count);
        }

        /** The command list and armed state as the rules build them. */
        class Arming
        {
        public:
            explicit Arming (BoundaryDecision& d) : decision (d) {}

            // Sends the disarm only when a seek is armed, which keeps repeated calls silent. The
            // pending index goes with the seek, since it only gains meaning when that seek fires.
            void disarmSeek()
            {
                auto& armed = decision.newDispatch;
                if (! armed.activeBoundarySeek)
                    return;
                armed.activeBoundarySeek.reset();
                armed.pendingSongMapIndex.reset();
                decision.setBoundarySeek.push_back ({ false, 0.0, 0.0 });
            }

            // Must run before armSeek. With index 3 pending and index 5 wanted, the old seek is
            // disarmed here and armSeek then sends the new one, even if both have the same times.
            // In the opposite order the fresh seek would be the one dropped.
            void setPendingIndex (std::int32_t index)
            {
                auto& armed = decision.newDispatch;
                // A seek armed for another entry goes first, so it cannot land on the wrong one.
                if (armed.activeBoundarySeek && armed.pendingSongMapIndex && *armed.pendingSongMapIndex != index)
                {
                    decision.setBoundarySeek.push_back ({ false, 0.0, 0.0 });
                    armed.activeBoundarySeek.reset();
                }
                armed.pendingSongMapIndex = index;
            }

            // An empty optional never equals a value, so the first seek is always sent; after that
            // only a changed trigger or target is.
            void armSeek (double trigger, double target)
            {
                auto& armed = decision.newDispatch;
                const BoundarySeek wanted { trigger, target };
                if (armed.activeBoundarySeek == wanted)
                    return;
                armed.activeBoundarySeek = wanted;
                decision.setBoundarySeek.push_back ({ true, trigger, target });
            }

            // The one-shot flag is updated even when the region is unchanged. Turning a repeat
            // into an endless loop over the same block therefore changes newDispatch but sends no
            // command.
            void armLoop (double start, double end, bool oneShot)
            {
                auto& armed = decision.newDispatch;
                const LoopRegion wanted { start, end };
                if (armed.activeLoopRegion != wanted)
                {
                    decision.setLoopRegion = SetLoopRegion { true, start, end };
                    armed.activeLoopRegion = wanted;
                }
                armed.loopRegionIsOneShot = oneShot;
            }

            void clearLoop()
            {
                auto& armed = decision.newDispatch;
                decision.setLoopRegion = SetLoopRegion { false, 0.0, 0.0 };
                armed.activeLoopRegion.reset();
                armed.loopRegionIsOneShot = false;
            }

            BoundaryDecision& finish (const char* tag)
            {
                decision.priorityTag = tag;
                return decision;
            }

        private:
            BoundaryDecision& decision;
        };

        struct JumpTarget
        {
            double position = 0.0;
            std::optional<std::int32_t> pendingIndex;
        };

        // Finds where a chosen jump lands and which entry becomes pending. In entry mode a chosen
        // entry index wins over a chosen section, and a bad index gives no target instead of
        // falling back to the section.
        std::optional<JumpTarget> findJumpTarget (const BoundarySnapshot& s, bool entryMode)
        {
            if (entryMode && s.nextEntryIndex)
            {
                const auto n = *s.nextEntryIndex;
                if (! validIndex (n, s.entries.size()))
                    return std::nullopt;

                const auto& next = s.entries[static_cast<std::size_t> (n)];
                if (next.isClick)
                {
                    // A click entry is never landed on: the jump goes where that click section leaves to.
                    const auto exit = resolveClickExitTarget (n, toClickExitEntries (s.entries),
                                                              toClickExitSections (s.sections), -1);
                    // Written as a negation so that NaN is rejected along with the resolver's -1.
                    if (! (exit.second >= 0.0))
                        return std::nullopt;
                    return JumpTarget { exit.second, n };
                }

                const auto* section = findSection (s.sections, next.sectionId);
                if (section == nullptr)
                    return std::nullopt;
                return JumpTarget { section->startTime + next.trimStart, n };
            }

            const auto* section = findSection (s.sections, s.nextSectionId);
            if (section == nullptr)
                return std::nullopt;

            // A section jump lands on the section's start without any entry trim.
            JumpTarget target { section->startTime, std::nullopt };
            if (entryMode)
            {
                auto plays = [&s] (std::size_t i) { return s.entries[i].sectionId == s.nextSectionId; };
                // Looks for the nearest entry after the current one that plays the section, then
                // wraps to the top of the map. With sections A, B, A, C and index 1, choosing A
                // pends entry 2; from index 2 it wraps to entry 0. If no entry plays it, the jump
                // goes ahead without a pending index.
                for (auto i = static_cast<std::size_t> (s.songMapIndex) + 1; i < s.entries.size() && ! target.pendingIndex; ++i)
                    if (plays (i))
                        target.pendingIndex = static_cast<std::int32_t> (i);
                for (std::size_t i = 0; i < s.entries.size() && ! target.pendingIndex; ++i)
                    if (plays (i))
                        target.pendingIndex = static_cast<std::int32_t> (i);
            }
            return target;
        }
    }

    // A value outside the enum falls into the default and reads as contiguous.
    std::string_view textOf (BoundaryTransitionKind kind) noexcept
    {
        switch (kind)
        {
            case BoundaryTransitionKind::LinearGap: return "linear-gap";
            case BoundaryTransitionKind::Jump:      return "jump";
            case BoundaryTransitionKind::Contiguous:
            default:                                return "contiguous";
        }
    }

    BoundaryTransitionKind boundaryTransitionKindFromText (std::string_view text) noexcept
    {
        if (text == "linear-gap")
            return BoundaryTransitionKind::LinearGap;
        if (text == "jump")
            return BoundaryTransitionKind::Jump;
        return BoundaryTransitionKind::Contiguous;
    }

    // The pointer refers into the caller's vector and is valid only while that vector stays
    // unchanged.
    const BoundarySection* findSection (const std::vector<BoundarySection>& sections, std::string_view id) noexcept
    {
        if (id.empty())
            return nullptr;
        const auto found = std::find_if (sections.begin(), sections.end(),
                                         [id] (const BoundarySection& s) { return s.id == id; });
        return found == sections.end() ? nullptr : &*found;
    }

    // Keeps order and count, because findJumpTarget uses the same index on the converted list. The
    // "click" text is what exitEntryStart compares against.
    std::vector<ClickExitEntry> toClickExitEntries (const std::vector<BoundaryEntry>& entries)
    {
        std::vector<ClickExitEntry> out;
        out.reserve (entries.size());
        for (const auto& e : entries)
            out.push_back ({ e.id, e.isClick ? "click" : "section", e.sectionId, e.trimStart });
        return out;
    }

    std::vector<ClickExitSection> toClickExitSections (const std::vector<BoundarySection>& sections)
    {
        std::vector<ClickExitSection> out;
        out.reserve (sections.size());
        for (const auto& s : sections)
            out.push_back ({ s.id, s.startTime });
        return out;
    }

    // Each call starts from the previous dispatch, so the caller has to pass back the newDispatch
    // of the last decision; a stale one would suppress or repeat commands.
    BoundaryDecision decideBoundaryAction (const BoundarySnapshot& s, const BoundaryDispatch& dispatch)
    {
        BoundaryDecision decision;
        decision.newDispatch = dispatch;
        Arming arm (decision);

        // Without playback or a song, the armed state comes back untouched, with no command and an
        // empty tag.
        if (! (s.isPlaying && s.hasCurrentSong))
            return decision;

        // A songMapIndex of -1, an empty map or section editing selects section mode, where entry
        // stays null and the current section's own id and flags apply.
        const bool entryMode = ! s.entries.empty() && validIndex (s.songMapIndex, s.entries.size()) && ! s.editModeIsSections;
        const BoundaryEntry* entry = entryMode ? &s.entries[static_cast<std::size_t> (s.songMapIndex)] : nullptr;

        if (entry != nullptr && entry->isClick)
        {
            // The entry id is part of the comparison, so moving from one fixed click entry to
            // another sends a command even if the repeat value is the same.
            const ClickRepeat wanted { entry->id, flagsFor (s, entry->id).isRepeating };
            if (entry->clickMode == "fixed" && decision.newDispatch.activeClickRepeat != wanted)
            {
                decision.setClickSectionRepeat = SetClickSectionRepeat { wanted.entryId, wanted.value };
                decision.newDispatch.activeClickRepeat = wanted;
            }
            arm.disarmSeek();
            return arm.finish ("P0-CLICK");
        }

        // Past a click entry nothing keeps a click repeat armed; no command is needed for it.
        decision.newDispatch.activeClickRepeat.reset();

        const auto* section = findSection (s.sections, entry != nullptr ? entry->sectionId : s.currentSectionId);
        if (section == nullptr)
            return decision;

        // Section trims narrow the block: start 10, duration 8, trimStart 1 and trimEnd 2 give a
        // block from 11 to 16.
        double blockStart = section->startTime;
        double blockEnd = section->startTime + section->duration;
        bool looping = s.currentSectionIsLooping;
        bool repeating = s.currentSectionIsRepeating;
        if (entry != nullptr)
        {
            blockStart += entry->trimStart;
            blockEnd -= entry->trimEnd;
            // In entry mode the entry's flags replace the section's, so two entries playing the
            // same section can loop independently.
            const auto flags = flagsFor (s, entry->id);
            looping = flags.isLooping;
            repeating = flags.isRepeating;
        }

        const bool hasNext = ! s.nextSectionId.empty() || s.nextEntryIndex.has_value();

        if (! repeating && ! hasNext && (looping || s.isInfiniteLoop))
        {
            // A loop chosen over a repeat of the same block is a loop without end again.
            arm.armLoop (blockStart, blockEnd, false);
            arm.disarmSeek();
            return arm.finish ("P1-LOOP");
        }

        // This and the arming under P3-REPEAT exclude each other through `repeating`, and P1-LOOP
        // has returned by now, so one decision carries at most one loop command.
        if (! repeating && decision.newDispatch.activeLoopRegion)
            arm.clearLoop();

        if (hasNext)
        {
            // A failed lookup leaves any armed seek as it was.
            const auto target = findJumpTarget (s, entryMode);
            if (! target)
                return arm.finish ("P2-JUMP-NO-TARGET");

            if (target->pendingIndex)
                arm.setPendingIndex (*target->pendingIndex);
            arm.armSeek (blockEnd, target->position);
            return arm.finish ("P2-JUMP");
        }

        if (repeating)
        {
            arm.armLoop (blockStart, blockEnd, true);
            arm.disarmSeek();
            return arm.finish ("P3-REPEAT");
        }

        if (entryMode)
        {
            // Comes before the written transitions, so a click entry that follows takes precedence
            // over a jump leaving the same entry.
            const auto next = static_cast<std::int64_t> (s.songMapIndex) + 1;
            if (validIndex (next, s.entries.size()) && s.entries[static_cast<std::size_t> (next)].isClick)
            {
                // A seek onto the same position marks the hand-over to the click entry.
                arm.setPendingIndex (static_cast<std::int32_t> (next));
                arm.armSeek (blockEnd, blockEnd);
                return arm.finish ("P3.5-CLICK-ENTRY-TRIGGER");
            }

            // The first Jump leaving this entry is used, with its own trigger time and not
            // blockEnd. Contiguous and LinearGap transitions are passed over and end in the plain
            // disarm.
            for (const auto& t : s.transitions)
            {
                if (t.fromEntryIndex == s.songMapIndex && t.kind == BoundaryTransitionKind::Jump)
                {
                    arm.setPendingIndex (t.toEntryIndex);
                    arm.armSeek (t.triggerTime, t.targetPosition);
                    return arm.finish ("P4-SONGMAP-JUMP");
                }
            }
        }

        arm.disarmSeek();
        return arm.finish ("FALL-DEACTIVATE");
    }
}
