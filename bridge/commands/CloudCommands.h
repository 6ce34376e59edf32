#pragma once

#include "bridge/ActionTable.h"

class UploadQueue;
class UploadWorker;
class DownloadWorker;

/** What the cloud queue commands need of their owner. */
class CloudCommandsHost
{
public:
    virtual ~CloudCommandsHost() = default;
    virtual UploadQueue& uploadQueue() = 0;
    virtual UploadWorker& uploadWorker() = 0;
    virtual DownloadWorker& downloadWorker() = 0;
    /** A reply that goes to the page as JSON only. */
    virtual void replyJson (const juce::var& message) = 0;
};

/** The backend configuration, new upload and download jobs, download cancels and the
    snapshots of both queues. */
void registerCloudQueueHandlers (ActionTable& table, CloudCommandsHost& host);
