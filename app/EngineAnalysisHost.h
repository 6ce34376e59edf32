#pragma once

#include "analysis/JobQueue.h"
#include "storage/StorageRoot.h"
#include "bridge/BridgeDispatcher.h"
#include "bridge/commands/AnalysisCommands.h"
#include "engine/AudioEngine.h"
#include "engine/waveform/CurrentWaveform.h"

#include <functional>

/** The analysis commands' side of the main component: owns the bounded job queue, whose
    answers come back through the dispatcher's post and leave for the page as JSON only. */
class EngineAnalysisHost : public AnalysisCommandsHost
{
public:
    EngineAnalysisHost (AudioEngine& e, BridgeDispatcher& d, std::function<void (const juce::var&)> toFrontend)
        : engine (e), dispatcher (d), frontend (std::move (toFrontend)) {}

    bool submit (const juce::String& label, corvantix::analysis::ColaDeAnalisis::Trabajo job) override
    {
        return queue.encolar (label, std::move (job));
    }
    void sendToFrontend (const juce::var& message) override { if (frontend) frontend (message); }
    void writeToLog (const juce::String& line) override { juce::Logger::writeToLog (line); }
    juce::File storageRoot() override { return corvantix::storage::getRoot(); }
    void requestWaveformPrecache (const juce::var& m) override { engine.getWaveform().requestWaveformPrecache (m); }
    void cancelWaveformPrecache() override { engine.getWaveform().cancelWaveformPrecache(); }
    void requestGridPhaseMeasurement (const juce::var& m) override { engine.getWaveform().requestGridPhaseMeasurement (m); }
    void requestHeadPulseMeasurement (const juce::var& m) override { engine.getWaveform().requestHeadPulseMeasurement (m); }
    void cancelGridPhase() override { engine.getWaveform().cancelGridPhase(); }

private:
    AudioEngine& engine;
    BridgeDispatcher& dispatcher;
    std::function<void (const juce::var&)> frontend;
    // Last: it stops its running job before the members above are gone.
    corvantix::analysis::ColaDeAnalisis queue { [this] (std::function<void()> answer) { dispatcher.post (std::move (answer)); } };
};
