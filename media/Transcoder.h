#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include "platform/linux/Beneath.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace corvantix::media
{
/** One import request, moved into the queue by value. */
struct TranscodeJob
{
    juce::String id, trackId, subfolder, filename;
    juce::MemoryBlock body;          // decoded bytes of a base64 job
    juce::String dataBase64;         // cleared once decoded
    juce::int64 dataBytes = 0;       // UTF-8 size of dataBase64, counted once at enqueue
    juce::String sourcePath;         // a path job exactly when not empty
    bool deleteSourceAfterRead = false;
    double trimStartSec = 0, trimEndSec = 0, fadeMs = 0;
    juce::int64 generation = 0;
    bool isPathJob() const noexcept { return sourcePath.isNotEmpty(); }
};

/** Turns imported audio into the library's canonical FLAC (44.1 kHz, 16 bits, the source's
    channels) under the storage root, and pads into pad containers. A dispatcher thread takes the
    whole queue at once and runs the batch on max(2, cores) - 1 workers. Every outcome is one
    "TRANSCODE_COMPLETE"; progress is "TRANSCODE_PROGRESS". An existing library file is replaced
    only by a complete new one. */
class Transcoder : public juce::Thread
{
public:
    /** Called on worker threads; the owner posts the event to the message thread. */
    using EventSink = std::function<void (const juce::var& message)>;

    struct AudioFileMeta
    {
        juce::String contentHash;
        juce::int64 sizeBytes = 0;
        double sampleRate = 0;
        int channels = 0, bitDepth = 0;
        double duration = 0;
    };

    Transcoder (juce::AudioFormatManager& formats, EventSink sink, std::function<juce::File()> storageRoot);
    /** Asks the threads to end and waits for them (never killed); queued jobs are dropped. */
    ~Transcoder() override;

    /** Message thread. */
    void enqueue (TranscodeJob job);
    /** Message thread: every queued job is answered "Cancelled"; running ones stop at their next check. */
    void cancelAll();
    /** Bytes held by queued jobs and the batch in flight (memory report). */
    juce::int64 heldBytes() const;

    juce::int64 getGeneration() const noexcept { return generation.load(); }

private:
    void run() override;
    void workerLoop (std::vector<TranscodeJob>& batch, std::atomic<size_t>& next);
    void processJob (TranscodeJob& job);
    bool cancelled (const TranscodeJob& job) const;
    void sendProgress (const TranscodeJob& job, int percent, const juce::String& message);
    void sendComplete (const TranscodeJob& job, const juce::String& url, const juce::String& path, bool transcoded,
                       const juce::String& outputFormat, const juce::String& error, const AudioFileMeta& meta);
    void sendCancelled (const TranscodeJob& job);
    /** False when the raw copy could not be written. */
    bool saveFallback (TranscodeJob& job, const juce::String& reason);
    /** The job's output folder: its real path (what the page is told) and, for every write
        there, the same folder reached through its handle ("/proc/self/fd/<n>"), which the handle
        keeps as long as `handle` lives. Empty paths when it cannot be made. */
    struct OutputFolder
    {
        juce::File real, viaHandle;
        std::shared_ptr<corvantix::files::Descriptor> handle;
    };
    OutputFolder getOutputFolder (const TranscodeJob& job);
    juce::File aOpusSiEsPad (const TranscodeJob& job, const juce::File& file);
    AudioFileMeta computeAudioFileMeta (const juce::File& file);
    std::unique_ptr<juce::AudioFormatReader> readerFor (const TranscodeJob& job);

    juce::AudioFormatManager& formats;
    EventSink sink;
    std::function<juce::File()> storageRoot;
    mutable juce::SpinLock queueLock;
    std::vector<TranscodeJob> queue;
    std::atomic<juce::int64> generation { 0 };
    std::atomic<juce::int64> inFlightBytes { 0 };
    juce::CriticalSection folderLock;
    juce::WaitableEvent wake;
};
} // namespace corvantix::media
