#pragma once

#include "bridge/EventSink.h"

#include <juce_core/juce_core.h>

/** The persisted queue of library uploads. Owned by the main component from start-up to shutdown. */
class UploadQueue : public ReportsThroughSink
{
public:
    /** Message thread. Where the queue is saved from now on (after a change of storage root);
        the old file is neither moved nor deleted. */
    void rebindStorageFile (const juce::File& file) { storageFile = file; }
    const juce::File& getStorageFile() const noexcept { return storageFile; }

private:
    juce::File storageFile;
};
