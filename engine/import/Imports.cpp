/*
 * Turns import requests into transcode jobs and hands them to one transcoder, created when first
 * needed. Both entry points fill the shared fields through jobFor, add their own source and
 * enqueue the job by move.
 */
#include "engine/import/Imports.h"

#include "storage/StorageRoot.h"

namespace corvantix::import
{
namespace
{
Imports::TranscodeJob jobFor (const juce::String& id, const juce::String& trackId, const juce::String& subfolder,
                              const juce::String& filename)
{
    Imports::TranscodeJob job;
    job.id = id;
    job.trackId = trackId;
    job.subfolder = subfolder;
    job.filename = filename;
    return job;
}
} // namespace

Imports::Imports (Needs n) : needs (std::move (n)) {}

Imports::TranscoderThread& Imports::ensureTranscoder()
{
    // After shutDown the pointer is null again, so a later import would create a new transcoder.
    // The storage root is passed as a function, so it is looked up when called and not fixed here.
    if (transcoder == nullptr)
        transcoder = std::make_unique<TranscoderThread> (needs.formats, needs.emitFromWorker, [] { return corvantix::storage::getRoot(); });
    return *transcoder;
}

void Imports::enqueueTranscodeBase64 (const juce::String& id, const juce::String& trackId, const juce::String& subfolder,
                                      const juce::String& filename, juce::String&& data)
{
    auto job = jobFor (id, trackId, subfolder, filename);
    // The encoded text is moved, not copied, so the caller's string must not be relied on
    // afterwards.
    job.dataBase64 = std::move (data);
    ensureTranscoder().enqueue (std::move (job));
}

void Imports::enqueueTranscodeFromPath (const juce::String& id, const juce::String& trackId, const juce::String& subfolder,
                                        const juce::String& filename, const juce::String& sourcePath, bool deleteSourceAfterRead,
                                        double trimStartSec, double trimEndSec, double fadeMs)
{
    auto job = jobFor (id, trackId, subfolder, filename);
    // Here dataBase64 keeps its default, and the path names the audio.
    job.sourcePath = sourcePath;
    job.deleteSourceAfterRead = deleteSourceAfterRead;
    job.trimStartSec = trimStartSec;
    job.trimEndSec = trimEndSec;
    job.fadeMs = fadeMs;
    ensureTranscoder().enqueue (std::move (job));
}
} // namespace corvantix::import
