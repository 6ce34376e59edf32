#pragma once

#include "engine/loading/Int16MemoryAudioSource.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace corvantix::stretch
{
/** "LecturaDeOriginales": reads the tracks' original files back into 16-bit memory for the
    return to the original audio, off the message thread. One reading at a time; a new one
    waits for the previous to stop (it is asked to, never killed). */
class OriginalsReader
{
public:
    using ReaderFactory = std::function<std::unique_ptr<juce::AudioFormatReader> (const juce::File&)>;
    /** One track's unstretched audio: 16-bit channels for files of up to 16 integer bits,
        float audio for wider or floating-point files. */
    struct Original
    {
        std::unique_ptr<std::vector<Int16Channel>> int16;
        std::unique_ptr<juce::AudioBuffer<float>> floats;
        bool empty() const noexcept { return int16 == nullptr && floats == nullptr; }
    };
    using Originals = std::map<juce::String, Original>;
    struct Request { juce::String trackId, url; };

    explicit OriginalsReader (ReaderFactory readers);
    ~OriginalsReader();

    /** Message thread. done runs on the message thread with what was read, unless this object
        is gone or the reading was stopped first. */
    void start (std::vector<Request> requests, double leadPadSec, double songRate, std::function<void (Originals)> done);
    /** Message thread: stops a reading in progress and waits for its thread. */
    void stop();

    /** A whole file of integer samples of up to 16 bits as 16-bit channels, or null. */
    static std::unique_ptr<std::vector<Int16Channel>> readAsInt16 (juce::AudioFormatReader& reader,
                                                                   const std::function<bool()>& shouldStop);
    /** A whole file as its original: 16-bit when it fits, float otherwise; empty on failure.
        A file at another rate than songRate (when given) is converted to it, as float. */
    static Original readOriginal (juce::AudioFormatReader& reader, const std::function<bool()>& shouldStop, double songRate = 0);
    /** A local path or "file://" URL as an absolute file, or the empty file. */
    static juce::File localFileOf (const juce::String& url);

private:
    ReaderFactory readers;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    std::atomic<bool> stopFlag { false };
    std::thread worker;
};
} // namespace corvantix::stretch
