/*
 * Queues audio for transcoding on a worker that is created at the first request. Both enqueue
 * methods start from the same basic job, add either Base64 data or a source path with its trim and
 * fade, and move it into the worker's queue. Messages from the worker return asynchronously to the
 * message thread and leave through emit.
 */
#include "engine/AudioEngine.h"

#include "app/storage/StorageRoot.h"

namespace
{
// Fills the fields common to both kinds of job; the caller still has to add the audio itself, as
// data or as a path.
AudioEngine::TranscodeJob jobFor (const juce::String& id, const juce::String& trackId, const juce::String& subfolder,
                                  const juce::String& filename)
{
    AudioEngine::TranscodeJob job;
    job.id = id;
    job.trackId = trackId;
    job.subfolder = subfolder;
    job.filename = filename;
    return job;
}
} // namespace

AudioEngine::TranscoderThread& AudioEngine::ensureTranscoder()
{
    // Creation takes no lock, so the enqueue methods have to be called from one thread.
    if (transcoder == nullptr)
        transcoder = std::make_unique<TranscoderThread> (
            formatManager,
            [weak = juce::WeakReference<AudioEngine> (this), vivo = motorVivo] (const juce::var& message) {
                // Built on a worker, handed over on the message thread while the engine lives.
                juce::MessageManager::callAsync ([weak, vivo, message] {
                    // The flag is captured by shared value, so it can still be read after the
                    // engine is gone; the weak reference is resolved only once it says the engine
                    // lives.
                    if (! vivo->load())
                        return;
                    if (auto* self = weak.get(); self != nullptr && self->eventCallback)
                        self->emit (message);
                });
            },
            [] { return corvantix::storage::getRoot(); });
    return *transcoder;
}

void AudioEngine::enqueueTranscodeBase64 (const juce::String& id, const juce::String& trackId, const juce::String& subfolder,
                                          const juce::String& filename, juce::String&& data)
{
    auto job = jobFor (id, trackId, subfolder, filename);
    // The caller gives up its string here, and the job then moves into the queue.
    job.dataBase64 = std::move (data);
    ensureTranscoder().enqueue (std::move (job));
}

void AudioEngine::enqueueTranscodeFromPath (const juce::String& id, const juce::String& trackId, const juce::String& subfolder,
                                            const juce::String& filename, const juce::String& sourcePath, bool deleteSourceAfterRead,
                                            double trimStartSec, double trimEndSec, double fadeMs)
{
    auto job = jobFor (id, trackId, subfolder, filename);
    job.sourcePath = sourcePath;
    job.deleteSourceAfterRead = deleteSourceAfterRead;
    // Trim points are in seconds, while the fade is in milliseconds.
    job.trimStartSec = trimStartSec;
    job.trimEndSec = trimEndSec;
    job.fadeMs = fadeMs;
    ensureTranscoder().enqueue (std::move (job));
}
