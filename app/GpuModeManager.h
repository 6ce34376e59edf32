#pragma once

#include <juce_core/juce_core.h>

#include <thread>

/** Record of the web view's boots in "gpu-mode.json" with its log "gpu-events.log":
    each start marks a boot, "FRONTEND_READY" marks it good, so a boot that never
    reached the page is counted at the next start. It only counts and logs. */
class GpuModeManager
{
public:
    static GpuModeManager& getInstance();

    /** Message thread, once per run, before the web view exists. Writes on a job of its own. */
    void loadAndMarkBoot();
    /** Message thread, on every "FRONTEND_READY". */
    void markBootSuccessful();

    juce::File getStateFile() const;
    juce::File getLogFile() const;
    juce::String formatLogLine (const juce::String& event, const juce::String& details) const;

    /** Waits for the start-up write (tests and orderly shutdown). */
    bool waitForStartupWrite (int milliseconds) { return written.wait (milliseconds); }

private:
    GpuModeManager() = default;
    // The write of the last boot is joined before the next one starts and before the record
    // goes at exit, so its thread never outlives what it writes to.
    ~GpuModeManager();

    juce::String buildJsonLocked() const;
    void appendLogLine (const juce::String& line) const;
    void writeStateString (const juce::String& json) const;

    bool lastBootSucceeded = true;
    int consecutiveFailures = 0;
    juce::String lastBootAt, lastSuccessAt;
    bool legacyAutoMigrated = false;
    bool cleanupV2Migrated = false;
    juce::int64 bootStartMs = 0;
    bool successMarked = false; // guarded by lock
    juce::WaitableEvent written;
    juce::CriticalSection lock;
    std::thread writer;
};
