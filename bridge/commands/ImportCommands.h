#pragma once

#include "bridge/ActionTable.h"

/** What the import commands need: the engine's transcoder and the page. */
struct ImportCommandsHost
{
    virtual ~ImportCommandsHost() = default;
    virtual void enqueueTranscodeBase64 (const juce::String& id, const juce::String& trackId, const juce::String& subfolder,
                                         const juce::String& filename, juce::String&& data) = 0;
    virtual void enqueueTranscodeFromPath (const juce::String& id, const juce::String& trackId, const juce::String& subfolder,
                                           const juce::String& filename, const juce::String& sourcePath, bool deleteSourceAfterRead,
                                           double trimStartSec, double trimEndSec, double fadeMs) = 0;
    /** False when there is no transcoder yet. */
    virtual bool cancelTranscodes() = 0;
    /** JSON and typed, as the emitter decides. */
    virtual void sendEvent (const juce::var& message) = 0;
};

/** SAVE_AND_TRANSCODE, SAVE_AND_TRANSCODE_FROM_PATH, CANCEL_TRANSCODES. */
void registerImportCommandHandlers (ActionTable& table, ImportCommandsHost& host);

/** A long page path in the form the platform opens (unchanged on this platform's short paths). */
juce::String rutaDelFrontendParaWindows (const juce::String& path);
