#pragma once

#include "media/Transcoder.h"

#include <functional>
#include <memory>

namespace corvantix::import
{
/** Imports as a part of the engine: the transcoder, created on the first import, which writes
    the songs' files into the storage root. Needs the audio formats and a sink that hands the
    workers' events to the message thread while the engine lives. Message thread. */
class Imports
{
public:
    using TranscoderThread = corvantix::media::Transcoder;
    using TranscodeJob = corvantix::media::TranscodeJob;

    struct Needs
    {
        juce::AudioFormatManager& formats;
        std::function<void (const juce::var&)> emitFromWorker;   // any thread
    };
    explicit Imports (Needs);

    void enqueueTranscodeBase64 (const juce::String& id, const juce::String& trackId, const juce::String& subfolder,
                                 const juce::String& filename, juce::String&& data);
    void enqueueTranscodeFromPath (const juce::String& id, const juce::String& trackId, const juce::String& subfolder,
                                   const juce::String& filename, const juce::String& sourcePath, bool deleteSourceAfterRead,
                                   double trimStartSec, double trimEndSec, double fadeMs);
    /** None until the first import. */
    TranscoderThread* getTranscoder() noexcept { return transcoder.get(); }
    /** Stops the workers and waits for them; what they post afterwards is dropped. */
    void shutDown() { transcoder.reset(); }

private:
    TranscoderThread& ensureTranscoder();
    Needs needs;
    std::unique_ptr<TranscoderThread> transcoder;
};
} // namespace corvantix::import
