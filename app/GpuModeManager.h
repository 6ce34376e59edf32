#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

/** Record of the web view's boots in "gpu-mode.json" with its log "gpu-events.log":
    each start marks a boot, "FRONTEND_READY" marks it good, so a boot that never
    reached the page is counted at the next start. It only counts and logs. */
class GpuModeManager
{
public:
    static GpuModeManager& getInstance();

    /** Message thread, once per run, before the web view exists. Writes on a job of its own
        (after any write still on its way, which it reads back). */
    void loadAndMarkBoot();
    /** Message thread, on every "FRONTEND_READY" (on the page's road to its ready answer):
        writes on a job of its own after the ones before it. */
    void markBootSuccessful();

    juce::File getStateFile() const;
    juce::File getLogFile() const;
    juce::String formatLogLine (const juce::String& event, const juce::String& details) const;

    /** Waits until every write asked so far is on the disk (tests). */
    bool waitForWrites (int milliseconds);

private:
    GpuModeManager() = default;
    // The last write is joined before the record goes at exit, and each write joins the one
    // before it, so no thread outlives what it writes to and the writes land in their order.
    ~GpuModeManager();

    juce::String buildJsonLocked() const;
    /** Under lock: runs the job on a thread of its own once the writes before it are done. */
    void queueWriteLocked (std::function<void()> job);
    void appendLogLine (const juce::String& line) const;
    void writeStateString (const juce::String& json) const;

    bool lastBootSucceeded = true;
    int consecutiveFailures = 0;
    juce::String lastBootAt, lastSuccessAt;
    bool legacyAutoMigrated = false;
    bool cleanupV2Migrated = false;
    juce::int64 bootStartMs = 0;
    juce::CriticalSection lock;
    std::thread writer;   // the last write asked for
    std::mutex pendingLock;
    std::condition_variable pendingDone;
    int pending = 0;
};
