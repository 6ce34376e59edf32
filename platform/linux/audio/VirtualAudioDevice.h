#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace corvantix::platform
{
/** An output device of the program's own, for machines without a sound card and for
    tests: callbacks come at real-time pace from a thread of its own, or are stepped by
    a test from its thread; every output channel is captured to memory. */
class VirtualAudioDevice : public juce::AudioIODevice
{
public:
    enum class Pace { realTime, stepped };

    VirtualAudioDevice (const juce::String& name, int numOutputs, int numInputs);
    ~VirtualAudioDevice() override;

    /** The device opened most recently and still open, or null. */
    static VirtualAudioDevice* getOpened();
    /** The pace new devices open with (tests set stepped before the engine opens one). */
    static void setDefaultPace (Pace pace);

    //==== juce::AudioIODevice ====
    juce::StringArray getOutputChannelNames() override;
    juce::StringArray getInputChannelNames() override;
    juce::Array<double> getAvailableSampleRates() override { return { 44100.0, 48000.0, 88200.0, 96000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override;
    int getDefaultBufferSize() override { return 512; }
    juce::String open (const juce::BigInteger& inputs, const juce::BigInteger& outputs, double sampleRate, int bufferSize) override;
    void close() override;
    bool isOpen() override { return opened; }
    void start (juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override { return callbackTarget.load() != nullptr; }
    juce::String getLastError() override { return lastError; }
    int getCurrentBufferSizeSamples() override { return bufferSize; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    //==== test seams ====
    void setPace (Pace pace);
    /** Runs numBlocks callbacks of the current buffer size on the calling thread (stepped pace). */
    void step (int numBlocks);
    /** Changes the block size the next callbacks use (within 32..4096). */
    void setBlockSize (int newSize);
    /** A copy of everything written to the outputs since the last clear, one vector per channel. */
    std::vector<std::vector<float>> getCaptured() const;
    void clearCaptured();
    /** Faults: the next open fails; the device disappears while running. */
    static void failNextOpen (bool shouldFail);
    void unplug();

private:
    void runBlock();
    void realTimeLoop();

    int numOutputs, numInputs;
    bool opened = false;
    juce::String lastError;
    double sampleRate = 48000.0;
    int bufferSize = 512;
    juce::BigInteger activeOutputs, activeInputs;
    std::atomic<juce::AudioIODeviceCallback*> callbackTarget { nullptr };
    std::atomic<Pace> pace { Pace::realTime };
    std::atomic<bool> threadShouldRun { false };
    std::thread paceThread;
    std::mutex renderMutex; // serialises a test's steps with the pace thread, never the audio callback's inside
    juce::AudioBuffer<float> scratch;
    mutable std::mutex captureMutex;
    std::vector<std::vector<float>> captured;
};

/** The type "Virtual": a stereo, an 8-channel and a 64-channel device. */
class VirtualAudioDeviceType : public juce::AudioIODeviceType
{
public:
    VirtualAudioDeviceType();
    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool wantInputNames) const override;
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice (const juce::String& outputName, const juce::String& inputName) override;
};
} // namespace corvantix::platform
