#pragma once

#include "engine/loading/Int16MemoryAudioSource.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace corvantix::stretch
{
/** Milliseconds the teardown waits before it leaves a reading that will not stop to end on its own. */
struct OriginalsReadingWaits
{
    int teardown = 500;
};

/** "LecturaDeOriginales": reads the tracks' original files back into 16-bit memory for the
    return to the original audio, off the message thread. One reading at a time: a new one asks
    the previous to stop and never waits for it; one still inside a read (a disk that stopped
    answering) is left to end on its own, never joined and never killed. */
class OriginalsReader
{
public:
    using ReaderFactory = std::function<std::unique_ptr<juce::AudioFormatReader> (const juce::File&)>;
    using Log = std::function<void (const juce::String&)>;
    using Waits = OriginalsReadingWaits;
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

    explicit OriginalsReader (ReaderFactory readers, Log log = {}, Waits waits = {});
    /** Asks a reading in progress to stop and waits up to the teardown's time for it. */
    ~OriginalsReader();

    /** Message thread; never waits. done runs on the message thread with what was read, unless
        this object is gone or the reading was stopped first. False, with done never called, when
        no thread could be started: the caller then reads the originals itself. */
    bool start (std::vector<Request> requests, double leadPadSec, double songRate, std::function<void (Originals)> done);
    /** Message thread; never waits. Any other reading of the track's files on this reader's
        thread, in place of the one in progress; work is handed its stop request and posts its
        own answer. False when no thread could be started. */
    bool startWork (std::function<void (const std::function<bool()>& stopping)> work);
    /** Message thread: asks a reading in progress to stop between files and chunks; does not wait. */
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
    /** One reading's thread: its stop request and its end, shared with the thread so that one
        left to end on its own touches nothing of this object. */
    struct Run
    {
        std::atomic<bool> stopping { false };
        std::mutex lock;
        std::condition_variable ended;
        bool finished = false;
    };
    bool waitForEnd (int ms);
    /** Asks the previous reading to stop: joined when it has ended, else left to end on its own. */
    void leavePrevious();

    ReaderFactory readers;
    Log log;
    Waits waits;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    std::shared_ptr<Run> run;   // the last reading started, until it is known to have ended
    std::thread worker;
};
} // namespace corvantix::stretch
