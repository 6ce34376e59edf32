#pragma once

#include "engine/loading/Preloader.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

/** The next song's count region mixed into one stereo buffer, to be laid over the end of the
    song that plays: its music, its click track or its guide track. */
namespace corvantix::loading
{
    enum class CountOverlayPart { Music = 0, Click = 1, Cues = 2 };

    /** The tempo ratio the session's audio was stretched by (1 when it was not). */
    double preloadStretchRatio (const PreloadedSession& session) noexcept;

    /** [startSec, endSec) of the song's own time line, mixed from the tracks of part at their
        levels; none for an empty region, one of two minutes or more, or no eligible track. Frames
        not in memory stay silent (logLine, when given, hears of them once). Any thread; only reads
        the session. */
    std::unique_ptr<juce::AudioBuffer<float>> buildCountOverlayBuffer (const PreloadedSession& session, double startSec, double endSec,
                                                                       CountOverlayPart part,
                                                                       const std::function<void (const juce::String&)>& logLine = {});
}
