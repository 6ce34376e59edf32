#pragma once

#include "analysis/JobQueue.h"
#include "bridge/ActionTable.h"

/** What the analysis commands need: the bounded job queue, the page, the storage root and
    the engine's analysis threads. */
class AnalysisCommandsHost
{
public:
    virtual ~AnalysisCommandsHost() = default;
    /** False when the queue is full: the job was not taken. */
    virtual bool submit (const juce::String& label, corvantix::analysis::ColaDeAnalisis::Trabajo job) = 0;
    /** JSON only, on "fromNative", to the main web view while it exists. */
    virtual void sendToFrontend (const juce::var& message) = 0;
    virtual void writeToLog (const juce::String& line) = 0;
    virtual juce::File storageRoot() = 0;
    // The engine's analysis threads, which answer with their own events.
    virtual void requestWaveformPrecache (const juce::var& message) = 0;
    virtual void cancelWaveformPrecache() = 0;
    virtual void requestGridPhaseMeasurement (const juce::var& message) = 0;
    virtual void requestHeadPulseMeasurement (const juce::var& message) = 0;
    virtual void cancelGridPhase() = 0;
};

/** The one-shot analysis jobs: each handler copies its keys into a job for the queue; the
    job's single answer goes to the page. A full queue answers at once with "cola llena". */
void registerAnalysisCommandHandlers (ActionTable& table, AnalysisCommandsHost& host);
