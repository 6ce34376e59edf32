/*
 * Counts samples through a click section that either loops until asked to leave or plays a fixed
 * length with optional repeats. start sets the lengths, advance moves the position and changes
 * state, and the other commands alter how the section ends. Events such as completed or repeated
 * are latched as flags and stay set until a draining call hands them out once. The playing flag
 * decides whether an ending is also reported as a deactivation. The free function at the end
 * computes where playback goes after a click entry.
 */
#include "core/song/ClickSectionStateMachine.h"

#include "core/song/NumberGuards.h"

#include <algorithm>

namespace corvantix::state
{
    // Copies none of the event flags, so reading the state this way never consumes an event.
    ClickSectionSnapshot ClickSectionStateMachine::snapshot() const noexcept
    {
        ClickSectionSnapshot s;
        s.state = state;
        s.entryId = entryId;
        s.positionSamples = positionSamples;
        s.iteration = iteration;
        s.repeatsLeft = repeatsLeft;
        s.loopFixed = loopFixed;
        s.active = active();
        return s;
    }

    // Each flag is read and cleared in one step, so an event shows up in exactly one drained
    // snapshot.
    ClickSectionSnapshot ClickSectionStateMachine::drainSnapshot() noexcept
    {
        auto s = snapshot();
        s.deactivated = std::exchange (deactivated, false);
        s.completed = std::exchange (completed, false);
        s.looped = std::exchange (looped, false);
        s.warningStarted = std::exchange (warningStarted, false);
        s.repeated = std::exchange (repeated, false);
        return s;
    }

    // Replaces whatever was running. Events latched earlier and not yet drained come out in the
    // snapshot returned here, while a held deactivation is discarded.
    ClickSectionSnapshot ClickSectionStateMachine::start (const ClickSectionStartArgs& args) noexcept
    {
        state = ClickSectionState::Playing;
        currentMode = args.isLoop ? ClickSectionMode::Loop : ClickSectionMode::Fixed;
        entryId.assign (args.entryId);

        const auto passLength = args.isLoop ? args.iterationSamples : args.repeatSamples;
        const auto offset = args.startOffsetSamples;
        // An offset is kept only strictly inside one pass: with a pass of 48000, 12000 is used,
        // but 48000 or a negative value starts at 0.
        positionSamples = (offset > 0 && offset < passLength) ? offset : 0;

        iteration = 0;
        repeatsLeft = args.repeatCount;
        iterationSamples = args.iterationSamples;
        exitSamples = args.exitSamples;
        repeatSamples = args.repeatSamples;
        loopFixed = args.loopFixed;
        playing = args.isPlaying;
        deactivationHeld = false;
        return drainSnapshot();
    }

    // Returns a plain snapshot, so events raised here wait for drainSnapshot or the next command.
    ClickSectionSnapshot ClickSectionStateMachine::advance (std::int64_t samples) noexcept
    {
        if (samples <= 0 || ! active())
            return snapshot();

        positionSamples = numeric::addSaturating (positionSamples, samples);

        if (currentMode == ClickSectionMode::Loop)
            advanceLoop();
        else
            advanceFixed();

        return snapshot();
    }

    void ClickSectionStateMachine::advanceLoop() noexcept
    {
        if (state == ClickSectionState::Playing)
        {
            if (iterationSamples > 0 && positionSamples >= iterationSamples)
            {
                // Whole iterations at once: a long block never loops sample by sample.
                iteration = numeric::addSaturating32 (iteration, positionSamples / iterationSamples);
                // With iterationSamples 1000 and a position of 3200, iteration grows by 3 and the
                // position becomes 200. looped is set once, however many iterations were crossed.
                positionSamples %= iterationSamples;
                looped = true;
            }
            return;
        }

        if (state == ClickSectionState::ExitPending && iterationSamples > 0 && positionSamples >= iterationSamples)
        {
            // The remainder carries into the warning, and the check below runs in the same call.
            // With an iteration of 1000 and exitSamples 500, a position of 1600 becomes 600 and
            // the section finishes at once.
            positionSamples -= iterationSamples;
            iteration = numeric::addSaturating32 (iteration, 1);
            state = ClickSectionState::ExitWarning;
            warningStarted = true;
        }

        if (state == ClickSectionState::ExitWarning && exitSamples > 0 && positionSamples >= exitSamples)
            finish();
    }

    // Handles a block that spans several passes. With repeatSamples 1000, position 2500 and one
    // repeat left, one repeat is taken, 1500 remains and the section finishes; with three left,
    // two are taken, the position is 500 and one is still owed.
    void ClickSectionStateMachine::advanceFixed() noexcept
    {
        if (repeatSamples <= 0 || positionSamples < repeatSamples)
            return;

        const auto passes = positionSamples / repeatSamples;

        if (loopFixed)
        {
            // While loopFixed is on, repeatsLeft is not consumed, so repeats still owed apply
            // again once it is switched off.
            iteration = numeric::addSaturating32 (iteration, passes);
            positionSamples %= repeatSamples;
            repeated = true;
            return;
        }

        // The repeats still owed are taken in one step; any pass beyond them ends the section.
        const auto owed = static_cast<std::int64_t> (std::max (repeatsLeft, 0));
        const auto taken = std::min (passes, owed);
        if (taken > 0)
        {
            positionSamples -= taken * repeatSamples;
            iteration = numeric::addSaturating32 (iteration, taken);
            // taken is at most the repeats owed, so the count can't go below zero and the cast
            // can't lose anything.
            repeatsLeft = static_cast<std::int32_t> (repeatsLeft - taken);
            repeated = true;
        }

        if (positionSamples >= repeatSamples)
        {
            finish();
            loopFixed = false;
        }
    }

    // Natural end of a section. entryId and iteration are left in place, so the following snapshot
    // still tells which entry completed. Zeroing the lengths means callers must not use them
    // afterwards.
    void ClickSectionStateMachine::finish() noexcept
    {
        state = ClickSectionState::Inactive;
        completed = true;
        if (playing)
            deactivated = true;
        positionSamples = 0;
        iterationSamples = 0;
        exitSamples = 0;
        repeatSamples = 0;
    }

    // Ends the section early without raising completed, and clears entryId as well. If it was
    // active while paused, the deactivation is held until onTransportPlay.
    ClickSectionSnapshot ClickSectionStateMachine::cancel() noexcept
    {
        if (active())
        {
            if (playing)
                deactivated = true;
            else
                deactivationHeld = true;
        }

        state = ClickSectionState::Inactive;
        entryId.clear();
        positionSamples = 0;
        iteration = 0;
        repeatsLeft = 0;
        iterationSamples = 0;
        exitSamples = 0;
        repeatSamples = 0;
        loopFixed = false;
        return drainSnapshot();
    }

    // Only asks for the exit: the current iteration plays to its end before advanceLoop starts the
    // warning.
    ClickSectionSnapshot ClickSectionStateMachine::deactivateLoop() noexcept
    {
        if (currentMode == ClickSectionMode::Loop && state == ClickSectionState::Playing)
            state = ClickSectionState::ExitPending;
        return drainSnapshot();
    }

    // Works only while the exit is still pending; once ExitWarning has begun, the exit can't be
    // taken back.
    ClickSectionSnapshot ClickSectionStateMachine::reactivateLoop() noexcept
    {
        if (currentMode == ClickSectionMode::Loop && state == ClickSectionState::ExitPending)
            state = ClickSectionState::Playing;
        return drainSnapshot();
    }

    // Sets the count instead of adding to it, so asking twice still gives one repeat, and false
    // drops all that were owed by start.
    ClickSectionSnapshot ClickSectionStateMachine::setRepeat (bool repeat) noexcept
    {
        if (currentMode == ClickSectionMode::Fixed)
            repeatsLeft = repeat ? 1 : 0;
        return drainSnapshot();
    }

    ClickSectionSnapshot ClickSectionStateMachine::setLoopFixed (bool loop) noexcept
    {
        if (currentMode == ClickSectionMode::Fixed)
            loopFixed = loop;
        return drainSnapshot();
    }

    // Releases a held deactivation first, so it is part of the snapshot returned by this same
    // call.
    ClickSectionSnapshot ClickSectionStateMachine::onTransportPlay() noexcept
    {
        if (std::exchange (deactivationHeld, false))
            deactivated = true;
        if (active())
            playing = true;
        return drainSnapshot();
    }

    ClickSectionSnapshot ClickSectionStateMachine::onTransportPause() noexcept
    {
        if (active())
            playing = false;
        return drainSnapshot();
    }

    // The reset comes before the drain, so undrained events and a held deactivation are dropped,
    // not reported.
    ClickSectionSnapshot ClickSectionStateMachine::onTransportStop() noexcept
    {
        reset();
        return drainSnapshot();
    }

    void ClickSectionStateMachine::reset() noexcept
    {
        *this = ClickSectionStateMachine {};
    }

    namespace
    {
        // Returns -1.0 when there is no usable target. Otherwise it adds the trim: a section at 30
        // with trimStart 2 gives 32.
        double exitEntryStart (std::int64_t index, const std::vector<ClickExitEntry>& entries,
                               const std::vector<ClickExitSection>& sections)
        {
            if (index < 0 || index >= static_cast<std::int64_t> (entries.size()))
                return -1.0;

            const auto& entry = entries[static_cast<std::size_t> (index)];
            if (entry.kind == "click" || entry.sectionId.empty())   // a click entry is never an exit target
                return -1.0;

            const auto section = std::find_if (sections.begin(), sections.end(),
                                               [&entry] (const ClickExitSection& s) { return s.id == entry.sectionId; });
            return section == sections.end() ? -1.0 : section->startTime + entry.trimStart;
        }
    }

    // Returns the requested index only for a real jump; -1 means simply going on to the next
    // entry. From entry 2, a request for 5 at 41.5 gives {5, 41.5}, while a request for 3, for 2
    // itself or for a click entry gives -1 with the start of entry 3. That start is -1.0 if entry
    // 3 can't be landed on either.
    std::pair<std::int32_t, double> resolveClickExitTarget (std::int32_t current,
                                                            const std::vector<ClickExitEntry>& entries,
                                                            const std::vector<ClickExitSection>& sections,
                                                            std::int32_t requested)
    {
        // Widened before adding, so the largest index doesn't overflow.
        const auto next = static_cast<std::int64_t> (current) + 1;
        const auto wanted = static_cast<std::int64_t> (requested);

        if (wanted >= 0 && wanted < static_cast<std::int64_t> (entries.size()) && wanted != current && wanted != next)
        {
            const double start = exitEntryStart (wanted, entries, sections);
            if (start >= 0.0)
                return { requested, start };
        }

        return { -1, exitEntryStart (next, entries, sections) };
    }
}
