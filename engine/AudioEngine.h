#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>

/** The playback engine. Built on the message thread without any device, so the main
    component can exist before audio does; initialise() opens the device later on the
    engine-start thread. Every event leaves through eventCallback as ("fromNative", message). */
class AudioEngine : private juce::Timer,
                    private juce::ChangeListener
{
public:
    using EventCallback = std::function<void (const juce::String& eventId, const juce::var& message)>;

    AudioEngine();
    ~AudioEngine() override;

    /** Engine-start thread, once. Opens the saved setup or the defaults, registers the audio
        callback, posts the tick to the message thread, then sets the ready flag and emits
        "BACKEND_READY". Returns also when no device opens. */
    void initialise();

    bool isEngineReady() const noexcept { return engineReady.load (std::memory_order_acquire); }

    /** Set by the owner right after construction; message thread. */
    EventCallback eventCallback;

    /** Any thread: native log, audio event log when it passes, and "DEBUG_LOG" to the page. */
    void sendDebugMessage (const juce::String& text);

    juce::var construirBackendReady() const;
    static juce::var construirBackendReadySinMotor();
    static void agregarIdentidadDeLaCascara (juce::DynamicObject& message);
    static juce::String getEngineBuildStamp();

    /** Message thread: stops the transport and silences every source. */
    void fullReset();

    /** Message thread only: makes file the audio event log and writes its first line. */
    void abrirElRegistroDeAudio (const juce::File& file, const juce::String& firstLine);
    void setMemoryEventsLog (const juce::File& file) { memoryEventsLog = file; }

    /** Message thread only: a system sleep (true) or wake (false) notice. */
    void anotarLaEnergiaDelEquipo (bool goingToSleep);

    juce::AudioDeviceManager& getDeviceManager() noexcept { return deviceManager; }

    /** How many 16 ms ticks have run (for tests and health reports). */
    juce::int64 getTickCount() const noexcept { return tickCount.load (std::memory_order_relaxed); }

    void setAvailableMemorySource (std::function<juce::int64()> source) { availableMemory = std::move (source); }

private:
    /** The device-manager whose types include the program's own virtual device. */
    class EngineDeviceManager : public juce::AudioDeviceManager
    {
    public:
        void createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types) override;
    };

    /** Renders the graph into the device's buffers. */
    class OutputCallback : public juce::AudioIODeviceCallback
    {
    public:
        //==== audio thread only: no allocation, no locks, no logging ====
        void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                               int numOutputs, int numSamples,
                                               const juce::AudioIODeviceCallbackContext& context) override;
        void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
        void audioDeviceStopped() override;

        std::atomic<juce::int64> renderedSamples { 0 }; // written: audio, read: message
    };

    void timerCallback() override; // the 16 ms tick, message thread
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void emit (const juce::var& message);
    void openOutputDevice();
    void writeAudioLog (const juce::String& text);

    EngineDeviceManager deviceManager;
    OutputCallback outputCallback;
    std::atomic<bool> engineReady { false }; // written: engine-start thread, read: any
    std::atomic<juce::int64> tickCount { 0 };
    juce::File audioEventsLog, memoryEventsLog;
    std::atomic<bool> audioLogOpen { false };
    juce::CriticalSection audioLogLock;
    std::function<juce::int64()> availableMemory;
    juce::WeakReference<AudioEngine>::Master masterReference;
    friend class juce::WeakReference<AudioEngine>;
};
