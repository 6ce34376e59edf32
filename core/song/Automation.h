#pragma once

#include <map>
#include <string>
#include <variant>
#include <vector>

/** The automation model (cues of control changes, the song map they play along) and the one
    question asked of it: which value every automated control has at a moment of the song.

    A cue is written once inside its section and sounds in every appearance of that section
    unless the appearance is customised; a ramp begun in an earlier appearance is evaluated on
    the time that has really played since. Times are seconds on the song's own timeline,
    transitions are beats of 60 / bpm seconds. Pure functions, any thread, no state.
*/
namespace corvantix::automation
{
    /** A number, a boolean or a text, in that order of alternatives. */
    using AutomationValue = std::variant<double, bool, std::string>;

    struct Action
    {
        std::string targetId;   // a track id or "click", "guide", "master", "pad", "pad1", "pad2"
        std::string control;    // "volume" (dB), "mute", "solo", "hpf", "lpf" (Hz) or any other
        AutomationValue value;

        bool operator== (const Action&) const = default;
    };

    struct Cue
    {
        std::string id;
        double time = 0.0;              // s
        double transitionBeats = 0.0;   // 0 or less: the values apply at once
        std::vector<Action> actions;
        std::string aparicionId;        // empty: the cue belongs to its section

        bool operator== (const Cue&) const = default;
    };

    /** A control the user has taken over by hand; automation leaves it alone. */
    struct Override
    {
        std::string targetId;
        std::string control;

        bool operator== (const Override&) const = default;
    };

    struct Section
    {
        std::string id;
        double startTime = 0.0;   // s
        double duration = 0.0;    // s

        bool operator== (const Section&) const = default;
    };

    /** One entry of the song map, in playing order. */
    struct Entry
    {
        std::string sectionId;
        double trimStart = 0.0;
        double trimEnd = 0.0;
        std::string id;                     // also the appearance id cues name
        bool automatizacionPropia = false;  // customised for automation

        bool operator== (const Entry&) const = default;
    };

    /** Audio that plays outside every entry, after entry `entrada` (-1: before the first). */
    struct TramoSinSeccion
    {
        int entrada = -1;
        double inicio = 0.0;
        double fin = 0.0;   // +infinity: runs to the end of the song

        bool operator== (const TramoSinSeccion&) const = default;
    };

    struct SongMapContext
    {
        bool active = false;   // false: the cues are read as a plain timeline
        int index = -1;        // entry playing now
        std::vector<Entry> entries;
        std::vector<Section> sections;
        std::vector<TramoSinSeccion> sinSeccion;

        bool operator== (const SongMapContext&) const = default;
    };

    /** Keyed by keyOf (target, control); keys order by plain byte comparison. */
    using StateMap = std::map<std::string, AutomationValue>;

    /** The first section with that id, or null. */
    const Section* findSection (const std::vector<Section>& sections, const std::string& id);

    /** "target:control", with no escaping. */
    std::string keyOf (const std::string& targetId, const std::string& control);

    /** The timeline span [start, end) an entry plays; false when its section is missing or
        the trims leave nothing. */
    bool rangoDeLaEntrada (const Entry& entry, const std::vector<Section>& sections, double& start, double& end);

    /** The stretches that play after entry `index`, in their order. */
    std::vector<TramoSinSeccion> tramosDeLaEntrada (const SongMapContext& context, int index);

    /** Seconds played from the end of entry `from` up to `time` inside entry `to`; +infinity
        when a section between them is missing (ramps from before it count as finished). */
    double sonoDespuesDeLaEntrada (int from, int to, double time, const SongMapContext& context);

    /** Applies one cue's actions evaluated at `evaluationTime`; `numericMemory` holds the
        number in force per key, from which a ramp starts. */
    void applyCueToState (const Cue& cue, double evaluationTime, double beatSeconds, const StateMap& baseState,
                          StateMap& state, std::map<std::string, double>& numericMemory);

    /** The base state with the effect of every cue that has sounded by `time`, less the
        overridden keys. With bpm not above 0 the base state comes back untouched. A time that
        is not a number is a moment no cue has reached. */
    StateMap resolveAutomationAtTime (const std::vector<Cue>& cues, double time, double bpm, const StateMap& baseState,
                                      const std::vector<Override>& overrides, const SongMapContext& context);
}
