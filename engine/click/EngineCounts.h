#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <optional>
#include <utility>
#include <vector>

/** The click of the song a transition count leads into. */
struct IncomingClickConfig
{
    bool useIncoming = false;
    float accentDb = 0.0f, quarterDb = -3.0f, eighthDb = -60.0f, sixteenthDb = -60.0f;   // -60 or less: off
    juce::String clickSound;   // empty keeps the active one
};

/** A standalone count-in as "START_COUNT_IN" asks for it, defaults applied. */
struct StandaloneCountRequest
{
    double bpm = 120.0;
    int numerator = 4, denominator = 4;
    juce::String sectionKey { "intro" };
    bool renderClicks = true, renderVoice = true;
    float clickGain = -1.0f, voiceGain = -1.0f;
    IncomingClickConfig incoming;
    int bars = 2;
    /** Where on the playing song's transport the count starts, in seconds of it (the count of
        the next song laid over this one's end); -1: at once. */
    double atSec = -1.0;
    /** Recorded indications spoken before this count, armed on its own rates (the export's
        prelude). Without them any prelude armed earlier is dropped. */
    juce::StringArray preludeIndicationIds, preludeMarkerIds;
    double preludeGapSeconds = 0.2;
};

struct CountRegionVoiceRequest
{
    double bpm = 0.0;
    int numerator = 4, denominator = 4;
    double regionStartSec = -1.0, regionEndSec = -1.0, voiceDelaySec = 0.0, voiceSpanSec = -1.0;
    bool armAfterCountIn = false;
    juce::String sectionKey;
    int bars = 2;
};

/** The pure rules of the counts the engine starts by itself: layer levels, the spoken beats of
    a count region and the window's samples. */
namespace corvantix::counts
{
    /** 10^(d/20) above -60 dB, else 0, for the four layers (accent, quarter, eighth, sixteenth). */
    std::array<float, 4> layerLevelsFromDb (const IncomingClickConfig& c) noexcept;

    struct RegionVoicePlan
    {
        std::vector<std::pair<juce::String, juce::int64>> beats;   // key, trigger in output samples
        juce::int64 lengthSamples = 0;
        double scheduleSeconds = 0.0;
    };

    /** The count spoken over a count region: the schedule's numbers and its announcement, shifted
        by the delay and cut at the span. */
    RegionVoicePlan planRegionVoice (double bpm, int numerator, int denominator, const juce::String& announceKey, int bars,
                                     double voiceDelaySec, double voiceSpanSec, double rate);

    /** The window's transport samples, or nothing when no mute is asked, the window is empty or
        inverted, or the rate is unknown. `ratio` is the stretch tempo over the song's own tempo. */
    std::optional<std::pair<juce::int64, juce::int64>> countSourceWindowSamples (double startSec, double endSec, bool muteClick,
                                                                                 bool muteGuide, double ratio, double delaySec, double rate) noexcept;

    /** The late region voice: the elapsed part of the region (seconds, never negative). */
    double elapsedInRegion (double transportSeconds, double tempoRatio, double stretchDelaySec, double regionStartSec) noexcept;
}
