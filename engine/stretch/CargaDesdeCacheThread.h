#pragma once

#include "engine/loading/TrackStream.h"
#include "engine/stretch/StretchCacheActivation.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace corvantix::stretch
{
    /** The thread that reads a song's renders out of the stretch cache into track streams, one
        job at a time, off the message thread. A job's streams belong to no mixer until its
        completion installs them on the message thread; a job asked to end stops between tracks
        and posts nothing. A running job is waited for, never killed. */
    class CargaDesdeCacheThread : public juce::Thread
    {
    public:
        using Results = std::vector<std::pair<CacheEntry, std::unique_ptr<TrackStream>>>;
        /** Builds one track's stream on this thread; null when the file cannot be read. */
        using Prepare = std::function<std::unique_ptr<TrackStream> (const CacheEntry&, double bpmRatio, const std::vector<double>& residentStarts,
                                                                    double firstSectionStart)>;
        /** Message thread: the job's streams, in the order of its entries, and the job's ticket. */
        using OnReady = std::function<void (Results, int ticket)>;

        explicit CargaDesdeCacheThread (std::function<void (const juce::String&)> log);
        ~CargaDesdeCacheThread() override;

        /** Message thread: ends a job still running (3 s, then 10 s more, never killed) and starts
            this one; false when the earlier job would not end or the thread would not start. */
        bool empezar (std::vector<CacheEntry> entries, double bpmRatio, std::vector<double> residentStarts, double firstSectionStart, int ticket,
                      Prepare prepare, OnReady onReady);

        void run() override;

    private:
        std::function<void (const juce::String&)> log;
        Prepare prepare;
        std::vector<CacheEntry> entries;
        std::vector<double> residentStarts;
        double bpmRatio = 1.0, firstSectionStart = 0.0;
        int ticket = 0;
        OnReady onReady;
        std::shared_ptr<Results> delivered;   // the last job's streams until the owner takes them
        std::shared_ptr<bool> alive = std::make_shared<bool> (true);   // message thread: posted results reach only a living owner
    };
}
