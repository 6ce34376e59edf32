/*
 * Gives the cloud and upload-by-path command handlers one object through which they reach the
 * upload queue, the two workers and the one-off uploads, and sends their replies through a single
 * function.
 */
#pragma once

#include "bridge/commands/CloudCommands.h"
#include "bridge/commands/UploadByPathCommands.h"
#include "cloud/DownloadWorker.h"
#include "cloud/UploadQueue.h"
#include "cloud/UploadWorker.h"
#include "cloud/UploadsByPath.h"

#include <functional>

/** The cloud commands served by the main component's queue, workers and one-off uploads. */
class MainCloudHost : public CloudCommandsHost, public UploadByPathCommandsHost
{
public:
    /* The four objects are kept as references and not owned, so they must outlive this host. The
       function is called without a test for empty, so it has to be set. */
    MainCloudHost (UploadQueue& q, UploadWorker& u, DownloadWorker& d, SubidasPorRuta& s, std::function<void (const juce::var&)> jsonOnly)
        : queue (q), uploads (u), downloads (d), byPath (s), replyJsonOnly (std::move (jsonOnly)) {}

    UploadQueue& uploadQueue() override { return queue; }
    UploadWorker& uploadWorker() override { return uploads; }
    DownloadWorker& downloadWorker() override { return downloads; }
    SubidasPorRuta& subidasPorRuta() override { return byPath; }
    void replyJson (const juce::var& message) override { replyJsonOnly (message); }

private:
    UploadQueue& queue;
    UploadWorker& uploads;
    DownloadWorker& downloads;
    SubidasPorRuta& byPath;
    std::function<void (const juce::var&)> replyJsonOnly;
};
