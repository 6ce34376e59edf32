#pragma once

#include "engine/loading/TrackStream.h"
#include "engine/output/MixerSources.h"

#include <memory>
#include <vector>

namespace corvantix::stretch
{
/** Message thread. Puts 16-bit channels under a track in place of whatever it played: the
    output head leaves the bus mixer, the source and the stages above it are rebuilt over the
    new audio with the same gain, the head goes back into the mixer, and the new source takes
    the old raw read position (clamped to its length). The old audio is freed only after the
    head has left the mixer, so the audio thread never reads it again. Keeping the musical
    moment when the time base changes is the caller's work. Returns false and changes nothing
    without channels. */
bool swapTrackSourceToInt16 (TrackStream& track, PositionableMixerSource& busMixer,
                             std::unique_ptr<std::vector<Int16Channel>> channels);
/** The same with float audio (an original of more than 16 bits), played in place and not
    looping: a song ends instead of starting over. */
bool swapTrackSourceToFloat (TrackStream& track, PositionableMixerSource& busMixer, std::unique_ptr<juce::AudioBuffer<float>> audio);
/** The audio a swap took out of a track, no longer read by any chain: freeing a long song's
    decoded stems takes tens of milliseconds, which the caller may spend on another thread. */
struct DetachedTrackAudio
{
    std::vector<std::unique_ptr<juce::AudioBuffer<float>>> floats;
    std::vector<std::unique_ptr<std::vector<Int16Channel>>> int16s;

    DetachedTrackAudio() = default;
    DetachedTrackAudio (DetachedTrackAudio&&) = default;
    DetachedTrackAudio& operator= (DetachedTrackAudio&&) = default;
    /** Never on the audio thread: the float stems' pages go back a slice at a time, as the
        16-bit ones' do, before their blocks are freed. */
    ~DetachedTrackAudio();
};
/** The same with any source the track will own (a practice track's real-time stretch). With
    keep, the track's old audio goes there instead of being freed here; at (>= 0) places it there, not where the old one stood. */
bool swapTrackSourceTo (TrackStream& track, PositionableMixerSource& busMixer, std::unique_ptr<juce::PositionableAudioSource> source,
                        DetachedTrackAudio* keep = nullptr, juce::int64 at = -1);
} // namespace corvantix::stretch
