#pragma once

#include "engine/loading/CompressedTrackSource.h"
#include "engine/loading/TrackStream.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

/** The work left after a song from the preload starts playing: streamed tracks get their whole
    compressed body in memory (the body phase), head-only 16-bit tracks get the frames after their
    head (the fill phase). The jobs point at installed tracks; the engine keeps those alive while
    a phase may still run. */
namespace corvantix::loading
{
    /** One head-only 16-bit track whose frames after the head are still to be decoded. */
    struct FillJob
    {
        TrackStream* track = nullptr;   // not owned
        juce::String url;               // a path or a "file://" URL
        juce::int64 fromFrame = 0;      // the end of the head
        juce::int64 toFrame = 0;        // the song's frame count
        bool markComplete = true;       // the track becomes int16Complete when the range is decoded
        bool applyLeadPad = true;       // frame numbers match channels that carry the lead-in silence
    };

    /** One streamed track whose body is loaded into memory and whose pending regions are decoded. */
    struct CuerpoJob
    {
        CompressedTrackSource* source = nullptr;   // not owned
        juce::String url;
        bool applyLeadPad = true;
    };

    /** Frames per decode step of both phases; the exit request is honoured between steps. */
    constexpr juce::int64 kBloqueDeRelleno = 131072;

    /** Decodes [startFrame, startFrame + numFrames) of an integer reader into the 16-bit channels
        (channel frame = reader frame - baseFrame), widened to whole blocks of kBloqueDeRelleno
        frames and capped at the reader's length. After each step the bitmap blocks lying wholly
        inside the decoded span are marked (the last partial block counts once the span reaches
        the bitmap's end), so a block is marked only after all its frames are stored.
        scratch holds one buffer per reader channel; scratchPointers points at them.
        False for a null or floating-point reader, channels too short for the range, a range below
        baseFrame, a failed read, or when the thread is asked to exit. Any thread but the audio one. */
    bool decodeRangeInto (juce::AudioFormatReader* reader, std::vector<Int16Channel>& channels,
                          std::vector<std::vector<int>>& scratch, std::vector<int*>& scratchPointers,
                          juce::int64 startFrame, juce::int64 numFrames, FilledRegionBitmap* bitmap,
                          juce::Thread& thread, juce::int64 baseFrame);
}
