#pragma once

#include "engine/loading/Int16MemoryAudioSource.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace corvantix::stretch
{
/** One track of a tempo and key change, as the message thread saw it when the job was made. */
struct StretchTrackRequest
{
    juce::String trackId;
    juce::String sourceUrl;
    float semitones = 0;     // 0 for a track that keeps its pitch
    bool vocal = false;
    /** The track plays its own unstretched audio now: a track that needs no render keeps it. */
    bool playsOriginal = true;
};

struct StretchJob
{
    juce::String songId;
    double ratio = 1;        // target bpm / the song's own bpm
    float semitones = 0;
    int ticket = 0;          // the engine's load ticket when the job was accepted
    juce::uint32 jobNumber = 0;
    double sampleRate = 44100;
    double leadPadSec = 0;   // silence in front of every source file, as the song was loaded
    /** Memory allows no rendered audio to be held: the tracks are installed one at a time
        from their cache files, each once the message thread has installed the one before. */
    bool trickle = false;
    /** The song plays from compressed sources: renders stay on disk and the tracks are
        re-armed over their cache files. */
    bool compressedSession = false;
    int workers = 0;         // 0: from the hardware
    std::vector<StretchTrackRequest> tracks;
};

struct StretchTrackResult
{
    juce::String trackId;
    /** The audio to install: 16-bit channels, or float audio (an original of more than 16 bits). */
    std::unique_ptr<std::vector<Int16Channel>> channels;
    std::unique_ptr<juce::AudioBuffer<float>> floatAudio;
    /** The track's render on disk, when one was published or found valid. */
    juce::File cacheFile;
    bool verified = false;           // cacheFile checked; trickle and compressed installs read it later
    bool rearmFromOriginal = false;  // compressed session, no render needed: back to the original file
    bool fromCache = false;
    bool original = false;           // the result is the track's unstretched audio
    bool unchanged = false;          // the track keeps what it plays (tempo and key of its own)
    bool installedByTrickle = false;
    bool diskFull = false;           // its render found the disk full
    /** It plays its render from memory: the cache file could not be written or published. */
    bool withoutCacheFile = false;

    bool hasOutcome() const noexcept
    {
        return channels != nullptr || floatAudio != nullptr || verified || rearmFromOriginal || unchanged;
    }
};

struct StretchJobResult
{
    StretchJob job;
    std::vector<StretchTrackResult> tracks;
    bool replaced = false;   // a newer job took its place before it started
    /** Tracks that needed a render and got none: nothing is installed, so the song never plays
        at two tempos at once. */
    juce::StringArray failedTracks;
    bool diskFull = false;   // one of them failed because the disk took no more
    /** Tracks installed from a render in memory, with no cache file on disk, and whether a
        full disk was the reason for any of them. */
    juce::StringArray withoutCacheFile;
    bool cacheDiskFull = false;
};

/** The "OfflineStretch" processor: runs one tempo and key job at a time on its own thread and
    a pool of workers it starts and joins per job. Each track is taken from the stretch cache
    when a valid file is there, otherwise rendered into it, then read back as 16-bit audio.
    Results and progress reach the message thread through the callbacks, posted with
    juce::MessageManager::callAsync and dropped once this object is gone. A thread stuck in a
    read of a disk that stopped answering is never waited for: everything it touches is its own
    (the reader factory and callbacks are copied into it), its results are dropped and it ends on
    its own. */
class OfflineStretchJobs
{
public:
    using ReaderFactory = std::function<std::unique_ptr<juce::AudioFormatReader> (const juce::File&)>;
    struct Callbacks
    {
        std::function<void (std::unique_ptr<StretchJobResult>)> finished;        // message thread
        std::function<void (const juce::String& songId, int tracksDone, int totalTracks, int percent)> progress;   // message thread
        /** Any thread; never called once this object is gone. */
        std::function<void (const juce::String&)> log;
        /** Message thread, trickle jobs: installs one track (16-bit channels, or the verified
            cache file of a compressed session) when the ticket is still current. */
        std::function<void (StretchTrackResult& track, int ticket)> installOne;
    };

    /** The factory runs on the job's threads, which may outlive this object: it must own what
        it uses. */
    OfflineStretchJobs (ReaderFactory readers, Callbacks callbacks);
    /** Stops the running job between or inside renders and waits for it up to a second; a job
        still in a read then is left to end on its own. */
    ~OfflineStretchJobs();

    /** Message thread. A job waiting for its turn is replaced (and answered as replaced). A
        stopped job still running (a read stuck on its disk) is left behind: the new one runs
        on a thread of its own. */
    void startJob (StretchJob job);
    /** Message thread: stops the running job (it posts nothing from then on) without waiting
        for it; a job still waiting is dropped and its number returned, so the caller can answer it. */
    std::optional<juce::uint32> stop();
    bool isBusy() const noexcept;
    /** Threads left behind in a read so far, for logs and tests. */
    int getAbandoned() const noexcept { return abandoned; }

    static int workersFor (int tracks);

private:
    struct Processor;
    void startProcessor();
    /** Leaves the processor's thread to end on its own; nothing it does reaches anyone. */
    void abandon (const char* why);

    ReaderFactory readers;
    Callbacks callbacks;
    std::shared_ptr<Processor> processor;
    std::thread thread;
    int abandoned = 0;
};
} // namespace corvantix::stretch
