#pragma once

#include "bridge/ActionTable.h"
#include "engine/export/ExportJob.h"

/** What the mix export commands need of the engine and the page. */
struct ExportCommandsHost
{
    virtual ~ExportCommandsHost() = default;
    virtual double currentBpm() = 0;
    virtual void startMixExport (corvantix::mixexport::Job job) = 0;
    /** False without a renderer. */
    virtual bool cancelMixExport() = 0;
    /** Through the emitter (the export's events leave typed). */
    virtual void sendEvent (const juce::var& message) = 0;
    /** JSON only, straight to the page. */
    virtual void sendToPage (const juce::var& message) = 0;
    virtual void sendDebugMessage (const juce::String& text) = 0;
    virtual juce::File musicFolder() = 0;
    virtual juce::File storageRoot() = 0;
};

/** EXPORT_MIX, EXPORT_MIX_CANCEL, CHECK_EXPORT_TARGET. */
void registerExportCommandHandlers (ActionTable& table, ExportCommandsHost& host);
