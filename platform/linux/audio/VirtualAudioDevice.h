#pragma once

#include "DispositivoEnvuelto.h"
#include "VirtualCapture.h"

#include <atomic>
#include <mutex>

namespace corvantix::platform
{
/** One of the virtual devices the "Virtual" type offers. */
struct VirtualDeviceSpec
{
    juce::String name;
    int numOutputs = 2;
    int numInputs = 0;
};

/**
    A sound card that exists only in memory, for tests and for machines with no audio
    hardware.

    Its callbacks run either at real-time pace on a device thread of its own
    (Pace::realTime) or only when a test calls `step` (Pace::stepped), synchronously on the
    test's thread. Every output channel of the device is captured into memory and, when
    asked, into a WAV file. The inputs deliver silence, or the microphone WAV: every input
    channel plays it over and over from the device's open on, converted to the device's rate.

    Control calls (open, close, start, stop, setPace, step, the capture and fault calls) come
    from the message thread or a test's thread, one at a time. The render loop takes no lock
    and allocates nothing; faults reach it through atomics.
*/
class VirtualAudioDevice : public juce::AudioIODevice
{
public:
    enum class Pace { realTime, stepped };

    static constexpr const char* typeName = "Virtual";

    VirtualAudioDevice (const VirtualDeviceSpec& output, const VirtualDeviceSpec* input);
    ~VirtualAudioDevice() override;

    //==============================================================================
    juce::StringArray getOutputChannelNames() override;
    juce::StringArray getInputChannelNames() override;
    juce::Array<double> getAvailableSampleRates() override;
    juce::Array<int> getAvailableBufferSizes() override;
    int getDefaultBufferSize() override { return 512; }

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                       double sampleRate, int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override { return opened; }
    void start (juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override;
    juce::String getLastError() override { return lastError; }

    int getCurrentBufferSizeSamples() override { return bufferSize; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return bufferSize; }
    int getInputLatencyInSamples() override { return bufferSize; }
    int getXRunCount() const noexcept override { return xruns.load (std::memory_order_relaxed); }

    //==== test seam ==============================================================
    /** The device opened most recently under that name (any name when empty); nullptr if none is open. */
    static VirtualAudioDevice* getOpened (const juce::String& name = {});

    /** The pace devices take when they are created; the default is real time. */
    static void setDefaultPace (Pace);
    static Pace getDefaultPace();

    /** Switches pace, before or after opening; a running real-time thread is stopped first. */
    void setPace (Pace);
    Pace getPace() const noexcept { return pace.load (std::memory_order_acquire); }

    /** True for a virtual device that calls back only when stepped: it has no clock of its
        own, so a time without callbacks says nothing about whether it still works. */
    static bool isPacedByItsCaller (juce::AudioIODevice* device) noexcept
    {
        auto* v = dynamic_cast<VirtualAudioDevice*> (DispositivoEnvuelto::sinEnvolver (device));
        return v != nullptr && v->getPace() == Pace::stepped;
    }

    /** Stepped pace: runs that many callbacks of the current buffer size on the calling
        thread and returns how many ran (0 when not started, unplugged, stalled or in real time). */
    int step (int numCallbacks);

    /** Frames rendered since the device was opened. */
    juce::int64 getFramesRendered() const noexcept { return framesRendered.load (std::memory_order_acquire); }
    int getCallbackCount() const noexcept { return callbackCount.load (std::memory_order_acquire); }

    /** A copy of every output channel of the device (inactive ones silent), all frames kept so far. */
    juce::AudioBuffer<float> getCapturedAudio() const { return capture.copy(); }
    juce::int64 getNumCapturedFrames() const noexcept { return capture.getNumFrames(); }
    juce::int64 getDroppedCaptureFrames() const noexcept { return capture.getDroppedFrames(); }
    void clearCapture() noexcept { capture.clear(); }

    /** The same capture as one vector per device output channel. */
    std::vector<std::vector<float>> getCaptured() const;
    void clearCaptured() noexcept { clearCapture(); }

    /** The WAV file the inputs of devices opened from now on play (mono mix of its channels);
        an empty file falls back to the environment variable CORVANTIX_VIRTUAL_MIC_WAV. */
    static void setMicrophoneWav (const juce::File& wav);
    static juce::File getMicrophoneWav();

    /** Unplugs this device through the fault script (see VirtualFaultScript::unplug). */
    void unplug();

    /** Frames a real-time device keeps in memory (taken at the next open; default 10 s at 48 kHz). */
    void setCaptureCapacity (juce::int64 frames);

    /** Streams every output channel into a 32-bit float WAV file, from the next block on;
        the file appears under its name when the capture stops or the device closes. Every
        open starts one by itself when CORVANTIX_VIRTUAL_CAPTURE_WAV names an absolute path
        (a reopen starts that file anew). */
    bool startWavCapture (const juce::File& target);
    bool stopWavCapture();

    /** Fault hooks driven by VirtualFaultScript. */
    void applyUnplug();
    void setStalled (bool shouldStall) noexcept { stalled.store (shouldStall, std::memory_order_release); }
    bool isUnplugged() const noexcept { return unplugged.load (std::memory_order_acquire); }

private:
    class RealTimeThread;

    //==== render loop only: no allocation, no locks, no logging ====
    bool renderBlock() noexcept;

    void startRealTimeThread();
    void stopRealTimeThread();
    /** The fault script's stalled open: waits here until it ends. */
    void waitWhileTheOpenIsStalled();

    VirtualDeviceSpec outputSpec, inputSpec;
    std::atomic<Pace> pace;
    bool opened = false;
    std::atomic<bool> playing { false };
    juce::String lastError;
    double sampleRate = 44100.0;
    int bufferSize = 512;
    juce::BigInteger activeOutputs, activeInputs;

    juce::AudioIODeviceCallback* callback = nullptr;   // changed only while no render runs
    juce::AudioBuffer<float> outputScratch, inputScratch;
    std::vector<float*> activeOutputPointers;
    std::vector<const float*> activeInputPointers;
    std::vector<const float*> captureChannelPointers;  // one per device output, null when inactive

    void loadMicrophone();
    std::vector<float> microphone;       // set at open, read by the render loop
    size_t microphonePosition = 0;       // render loop only

    CaptureStore capture;
    WavCaptureWriter wavWriter;
    juce::int64 captureCapacity = 48000 * 10;

    std::atomic<bool> stalled { false }, unplugged { false };
    std::atomic<int> xruns { 0 }, callbackCount { 0 };
    std::atomic<juce::int64> framesRendered { 0 };
    std::unique_ptr<RealTimeThread> realTimeThread;
    std::recursive_mutex controlMutex;   // control threads only, never the render loop

    friend class RealTimeThread;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VirtualAudioDevice)
};
} // namespace corvantix::platform
