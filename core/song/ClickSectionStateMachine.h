#pragma once

#include "core/song/FixedText.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

/** The pure model of one running click section, counted in samples.

    A click section is either Fixed (a number of bars played once, repeated a number of times
    or looped without end) or Loop (a two-bar grid that repeats until released, then finishes
    its turn, plays one exit bar carrying the spoken warning, and ends). The machine keeps the
    state, how far into the current pass it is and how many passes are done and left, and
    raises one-shot flags for the moments the caller has not yet heard about (a wrap, a
    repeat, the warning bar, the end).

    The caller serialises every call on one thread. No operation allocates or throws, so a
    caller may advance it block by block from the audio thread; ids longer than
    `maxEntryIdLength` bytes are kept by their first bytes.
*/
namespace corvantix::state
{
    enum class ClickSectionState : std::uint8_t
    {
        Inactive = 0,
        Playing = 1,
        ExitPending = 2,   // Loop released: finish this iteration, then the exit bar
        ExitWarning = 3    // Loop: the exit bar that carries the spoken warning
    };

    /** The bridge calls these "fixed" (the default) and "loop". */
    enum class ClickSectionMode : std::uint8_t
    {
        Fixed = 0,
        Loop = 1
    };

    inline constexpr std::size_t maxEntryIdLength = 128;
    using ClickEntryId = FixedText<maxEntryIdLength>;

    struct ClickSectionStartArgs
    {
        std::string entryId;
        bool isLoop = false;
        std::int64_t iterationSamples = 0;    // Loop: one iteration
        std::int64_t exitSamples = 0;         // Loop: the exit bar
        std::int64_t repeatSamples = 0;       // Fixed: one pass
        bool loopFixed = false;               // Fixed: loop the pass without end
        std::int32_t repeatCount = 0;         // Fixed: passes to repeat
        std::int64_t startOffsetSamples = 0;
        bool isPlaying = false;
    };

    struct ClickSectionSnapshot
    {
        ClickSectionState state = ClickSectionState::Inactive;
        ClickEntryId entryId;
        std::int64_t positionSamples = 0;
        std::int32_t iteration = 0;
        std::int32_t repeatsLeft = 0;
        bool loopFixed = false;
        bool active = false;

        // One-shot flags raised since the caller last drained them.
        bool deactivated = false;
        bool completed = false;
        bool looped = false;
        bool warningStarted = false;
        bool repeated = false;
    };

    class ClickSectionStateMachine
    {
    public:
        /** Every operation but reset returns the snapshot taken after it. The commands below
            also drain the one-shot flags into it (reported once, then cleared). */
        ClickSectionSnapshot start (const ClickSectionStartArgs& args) noexcept;
        ClickSectionSnapshot cancel() noexcept;
        ClickSectionSnapshot deactivateLoop() noexcept;
        ClickSectionSnapshot reactivateLoop() noexcept;
        ClickSectionSnapshot setRepeat (bool repeat) noexcept;
        ClickSectionSnapshot setLoopFixed (bool loop) noexcept;
        ClickSectionSnapshot onTransportPlay() noexcept;
        ClickSectionSnapshot onTransportPause() noexcept;
        ClickSectionSnapshot onTransportStop() noexcept;
        void reset() noexcept;
        ClickSectionSnapshot drainSnapshot() noexcept;

        /** Moves the running section on by one block. It does not drain: the flags it raises
            wait for the next draining call (drainSnapshot, typically once per tick), so a
            caller that advances per block and reports per tick loses none. The returned
            snapshot reports the flags false, as snapshot() does. */
        ClickSectionSnapshot advance (std::int64_t samples) noexcept;

        /** The state without draining: the flags stay raised and are reported false. */
        ClickSectionSnapshot snapshot() const noexcept;

        ClickSectionMode mode() const noexcept { return currentMode; }
        bool isPlaying() const noexcept { return playing; }

    private:
        bool active() const noexcept { return state != ClickSectionState::Inactive; }
        void advanceLoop() noexcept;
        void advanceFixed() noexcept;
        void finish() noexcept;

        ClickSectionState state = ClickSectionState::Inactive;
        ClickSectionMode currentMode = ClickSectionMode::Fixed;
        ClickEntryId entryId;
        std::int64_t positionSamples = 0;
        std::int32_t iteration = 0;
        std::int32_t repeatsLeft = 0;
        std::int64_t iterationSamples = 0;
        std::int64_t exitSamples = 0;
        std::int64_t repeatSamples = 0;
        bool loopFixed = false;
        bool playing = false;
        bool deactivationHeld = false;   // cancelled while stopped: reported at the next play

        bool deactivated = false;
        bool completed = false;
        bool looped = false;
        bool warningStarted = false;
        bool repeated = false;
    };

    /** A song-map entry as the click-section exit rules see it. */
    struct ClickExitEntry
    {
        std::string id;
        std::string kind;        // "click" marks a click entry
        std::string sectionId;
        double trimStart = 0.0;
    };

    struct ClickExitSection
    {
        std::string id;
        double startTime = 0.0;
    };

    /** Where a click section at entry `current` leaves to: (requested, its start) when the
        request is a usable entry other than the current and the next one, else (-1, start of
        the next entry), the start being -1 when that entry is a click entry or has no section. */
    std::pair<std::int32_t, double> resolveClickExitTarget (std::int32_t current,
                                                            const std::vector<ClickExitEntry>& entries,
                                                            const std::vector<ClickExitSection>& sections,
                                                            std::int32_t requested);
}
