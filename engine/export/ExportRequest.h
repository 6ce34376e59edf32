#pragma once

#include "engine/export/ExportJob.h"

namespace corvantix::mixexport
{
/** "EXPORT_MIX" read into a job (the destination still unresolved). */
struct ExportRequest
{
    Job job;
    juce::String folder, filename;
    juce::String automationError; // not empty: "automationJson" did not parse; no automation
};

/** A text key read from its base64 twin when that decodes to non-empty UTF-8. */
juce::String readB64First (const juce::var& message, const char* key, const char* twin);

ExportRequest parseExportRequest (const juce::var& message);

/** An absolute folder as given; "Music/Corvantix/..." under the storage root; "Music/..." and
    anything else under the user's Music folder. Only the last part of the file name is used and
    names made of dots are refused, so a name from the page cannot leave the folder. */
juce::File resolveExportTarget (const juce::String& folder, const juce::String& fileName, const juce::File& musicFolder,
                                const juce::File& storageRoot);
} // namespace corvantix::mixexport
