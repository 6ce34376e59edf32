/*
 * Connects three groups of commands to the engine: output devices, song automation and
 * diagnostics. The hosts hold no settings of their own: a call goes straight through to the engine
 * part, flag or collector that keeps the value. The output host can also queue a task through the
 * dispatcher, and the diagnostics host can send messages to the front end.
 */
#pragma once

#include "bridge/BridgeDispatcher.h"
#include "bridge/commands/AudioOutputCommands.h"
#include "bridge/commands/AutomationCommands.h"
#include "bridge/commands/DiagnosticsCommands.h"
#include "engine/DiagFlags.h"
#include "engine/health/MetricsCollector.h"
#include "engine/AudioEngine.h"
#include "engine/automation/SongAutomation.h"
#include "engine/devices/OutputDevices.h"

/** The output device and routing commands served by the engine. */
class EngineAudioOutputHost : public AudioOutputCommandsHost
{
public:
    /* Engine and dispatcher are borrowed, so both must outlive the host. */
    EngineAudioOutputHost (AudioEngine& e, BridgeDispatcher& d) : engine (e), dispatcher (d) {}
    /* The task is moved on to the dispatcher, so it should capture by value what it needs later. */
    void post (std::function<void()> task) override { dispatcher.post (std::move (task)); }
    void sendDebugMessage (const juce::String& text) override { engine.getLog().sendDebugMessage (text); }
    void setAudioDriver (const juce::String& driver) override { engine.getOutputDevices().setAudioDriver (driver); }
    void setAudioDevice (const juce::String& device) override { engine.getOutputDevices().setAudioDevice (device); }
    void setDeviceSampleRate (double rate) override { engine.getOutputDevices().setDeviceSampleRate (rate); }
    void setDeviceBufferSize (int size) override { engine.getOutputDevices().setDeviceBufferSize (size); }
    void openAsioControlPanel() override { engine.getOutputDevices().openAsioControlPanel(); }
    void reiniciarElAudio() override { engine.getOutputDevices().reiniciarElAudio(); }
    void setBusRouting (const juce::var& routing) override { engine.getOutputDevices().setBusRouting (routing); }
    /* Channel overrides go to the engine itself, while the device and routing settings around them
       go to its output devices. */
    void setChannelOverrides (const juce::var& overrides) override { engine.setChannelOverrides (overrides); }
    void setSplitMonitor (bool enabled) override { engine.getOutputDevices().setSplitMonitor (enabled); }
    void setPerformanceLevel (const juce::String& level) override { engine.getOutputDevices().setPerformanceLevel (level); }

private:
    AudioEngine& engine;
    BridgeDispatcher& dispatcher;
};

/** The song automation commands served by the engine. */
class EngineAutomationHost : public AutomationCommandsHost
{
public:
    explicit EngineAutomationHost (AudioEngine& e) : engine (e) {}
    void sendDebugMessage (const juce::String& text) override { engine.getLog().sendDebugMessage (text); }
    /* The inputs arrive as nlohmann JSON, unlike the touched keys below, which come as a
       juce::var; neither is converted here. */
    void setCoreAutomationInputs (const nlohmann::json& inputs) override { engine.getAutomation().setCoreAutomationInputs (inputs); }
    void setUseCoreAutomation (bool on) override { engine.getAutomation().setUseCoreAutomation (on); }
    void setAutomationTouchedKeys (const juce::var& keys) override { engine.getAutomation().setAutomationTouchedKeys (keys); }

private:
    AudioEngine& engine;
};

/** The diagnostics and metrics commands: engine flags, the state dump and the metrics collector. */
class EngineDiagnosticsHost : public DiagnosticsCommandsHost
{
public:
    /* The function given here is called without a test for empty, so it must be set: calling an
       empty std::function throws. */
    EngineDiagnosticsHost (AudioEngine& e, MetricsCollector& m, std::function<void (const juce::var&)> toFrontend)
        : engine (e), metrics (m), send (std::move (toFrontend)) {}
    void sendDebugMessage (const juce::String& text) override { engine.getLog().sendDebugMessage (text); }
    void sendToFrontend (const juce::var& message) override { send (message); }
    /* Relaxed order is enough for a lone on/off flag: no other data is published with it, so a
       thread that sees the change a little late reads nothing inconsistent. */
    void setVerboseDiag (bool on) override { corvantix::diag::verboseNativeDiag.store (on, std::memory_order_relaxed); }
    void setStreamHealthAlways (bool on) override { corvantix::diag::streamHealthAlways.store (on, std::memory_order_relaxed); }
    /* The dump is returned to the caller and not sent from here. */
    juce::var dumpState() override { return engine.dumpStateAsJson(); }
    /* Lines go to the collector's queue, separate from the debug messages above, which go to the
       engine's log. */
    void queueMetricsLine (const juce::String& line) override { metrics.encolarJsonl (line); }
    void setMetricsActive (bool active) override { metrics.setActive (active); }

private:
    AudioEngine& engine;
    MetricsCollector& metrics;
    std::function<void (const juce::var&)> send;
};
