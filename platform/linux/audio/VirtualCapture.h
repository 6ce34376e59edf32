#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <vector>

namespace corvantix::platform
{
/**
    Keeps every output channel a virtual device renders, so a test can compare it with
    what its callback wrote, sample for sample.

    The store is planar: one vector per device output channel. `write` is called from the
    render loop and never allocates: what does not fit is counted as dropped. Room is made
    beforehand with `reserve` (off the render loop); a stepped device calls it before each
    block, so stepped capture has no limit, while a real-time device keeps what its
    preallocated capacity holds.
*/
class CaptureStore
{
public:
    /** Control thread. Drops what was kept and sizes the store. */
    void prepare (int numChannels, juce::int64 capacityFrames);

    /** Control thread, never while a real-time render may run. Grows, keeping the frames. */
    void reserve (juce::int64 totalFrames);

    /** Control thread. Empties the store now (stopped or stepped device) or at the next block. */
    void clear() noexcept;

    //==== render loop: no allocation, no locks ====
    /** channelData has one entry per device output channel; a null entry is written as silence. */
    void write (const float* const* channelData, int numSamples) noexcept;

    //==== any thread ====
    juce::AudioBuffer<float> copy() const;
    juce::int64 getNumFrames() const noexcept;
    juce::int64 getCapacity() const noexcept { return capacity.load (std::memory_order_acquire); }
    juce::int64 getDroppedFrames() const noexcept { return dropped.load (std::memory_order_relaxed); }
    int getNumChannels() const noexcept { return (int) channels.size(); }

private:
    std::vector<std::vector<float>> channels;
    std::atomic<juce::int64> capacity { 0 };
    std::atomic<juce::int64> written { 0 };       // written: render, read: any (acquire)
    std::atomic<juce::int64> dropped { 0 };
    std::atomic<bool> clearRequested { false };   // written: control, read: render
};

//==============================================================================
/**
    Streams every output channel of a virtual device into a 32-bit float WAV file.

    The render loop pushes into a lock-free FIFO; a writer thread of its own drains it. The
    file is written under a temporary name in the target's folder and moved over the target
    when `finish` is called.
*/
class WavCaptureWriter : private juce::Thread
{
public:
    WavCaptureWriter();
    ~WavCaptureWriter() override;

    /** Control thread. Returns false (with the reason in getLastError) when the file cannot be made. */
    bool begin (const juce::File& target, int numChannels, double sampleRate, int fifoFrames);

    /** Control thread. Writes what is still queued, closes the file and moves it over the target. */
    bool finish();

    bool isActive() const noexcept { return active.load (std::memory_order_acquire); }
    juce::String getLastError() const { return lastError; }
    juce::int64 getDroppedFrames() const noexcept { return dropped.load (std::memory_order_relaxed); }

    /** Control thread (a stepped device's caller): waits until numSamples fit in the FIFO. */
    void waitForRoom (int numSamples);

    //==== render loop: no allocation, no locks ====
    void write (const float* const* channelData, int numSamples) noexcept;

private:
    void run() override;
    void drain();

    juce::AbstractFifo fifo { 1 };
    juce::AudioBuffer<float> fifoBuffer;
    std::unique_ptr<juce::TemporaryFile> tempFile;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    std::vector<const float*> chunkPointers;
    std::atomic<bool> active { false };
    std::atomic<juce::int64> dropped { 0 };
    juce::String lastError;
};
} // namespace corvantix::platform
