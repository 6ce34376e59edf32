#pragma once

#include "engine/health/EngineFigures.h"
#include "engine/health/EngineHealth.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>

/** The native side's performance figures for the front end's panel ("METRICS_NATIVE_SNAPSHOT"
    on a timer), and the front end's finished metrics records appended to "metrics.jsonl" by a
    writer thread of its own, so a slow disk never holds the message thread up. Needs the device,
    the router's block timing, the last health line's figures, the engine's memory figures and a
    log line sink, and the download counters the app reads for it. Message thread but for the
    writer. */
class MetricsCollector : private juce::Timer
{
public:
    /** The download worker's process-wide counters at one moment. */
    struct DownloadFigures
    {
        int active = 0;
        juce::int64 bytes = 0, events = 0, reads = 0, readAverageBytes = 0, readMinimumBytes = 0;
    };

    struct Needs
    {
        juce::AudioDeviceManager& devices;
        const MultiBusRouter& router;
        const EngineHealth& health;
        const EngineFigures& figures;
        std::function<void (const juce::String&)> log;
        std::function<DownloadFigures()> downloads;   // message thread; unset: all zero
    };

    MetricsCollector (Needs needs, std::function<void (const juce::var&)> sink, const juce::File& logsFolder);
    ~MetricsCollector() override;

    /** Message thread, once the engine has started: snapshots every 250 ms when active, else 2 s. */
    void start();
    /** "METRICS_SET_ACTIVE": a running timer takes the new period at once. */
    void setActive (bool active);
    bool isActive() const noexcept { return active; }
    /** "WRITE_METRICS_JSONL": queued for the writer; the oldest line gives way past 120. */
    void encolarJsonl (const juce::String& line);

    juce::var buildSnapshot() const;
    juce::File getMetricsFile() const { return metricsFile; }
    /** Tests: waits until the queue is empty and the writer idle, at most timeoutMs. */
    bool waitUntilWritten (int timeoutMs) const;

    static constexpr int queueCapacity = 120;
    static constexpr juce::int64 rotationBytes = 52428800;

private:
    class HiloDeEscritura : public juce::Thread
    {
    public:
        explicit HiloDeEscritura (MetricsCollector& o) : juce::Thread ("Escritura de metricas"), owner (o) {}
        void run() override;
    private:
        MetricsCollector& owner;
    };

    void timerCallback() override;
    void informarPerdidas();
    void escribirLoPendiente();                // writer thread
    void appendJsonl (const juce::String& line);   // writer thread
    void ensureStreamOpen();                   // writer thread

    Needs needs;
    std::function<void (const juce::var&)> sink;
    juce::File metricsFile, rotatedFile;
    std::unique_ptr<juce::FileOutputStream> metricsStream;   // writer thread only
    int linesSinceSizeCheck = 0;
    juce::CriticalSection queueLock;
    std::deque<juce::String> pendingLines;
    std::atomic<int> writing { 0 };
    HiloDeEscritura writer { *this };
    std::atomic<juce::int64> lostLines { 0 };
    bool writerStartFailed = false;
    std::atomic<int> rotationFailures { 0 };
    double lastLossReportMs = 0;
    bool rotationFailureReported = false, writerFailureReported = false;
    bool active = false, started = false;
    double startMs = juce::Time::getMillisecondCounterHiRes();
};
