/*
 * Records rendered audio in two ways: into memory sized beforehand, or through a FIFO to a WAV
 * file written by a separate thread. In both, the render side copies planar blocks without waiting
 * and counts what does not fit. The memory store publishes its frame count after the samples; the
 * file writer is switched on after its buffers are ready and switched off before its thread is
 * stopped.
 */
#include "VirtualCapture.h"

#include <algorithm>
#include <cstring>

namespace corvantix::platform
{
void CaptureStore::prepare (int numChannels, juce::int64 capacityFrames)
{
    channels.assign ((size_t) std::max (0, numChannels), std::vector<float> ((size_t) std::max<juce::int64> (0, capacityFrames)));
    capacity.store (capacityFrames, std::memory_order_release);
    written.store (0, std::memory_order_release);
    dropped.store (0, std::memory_order_relaxed);
    clearRequested.store (false, std::memory_order_release);
}

void CaptureStore::reserve (juce::int64 totalFrames)
{
    if (totalFrames <= capacity.load (std::memory_order_acquire))
        return;

    // Grow geometrically so that stepping many small blocks stays linear.
    const auto newCapacity = std::max (totalFrames, capacity.load() * 2);

    // Resizing may move the samples, which is why no render may run meanwhile. The new capacity is
    // published only once every channel has grown.
    for (auto& c : channels)
        c.resize ((size_t) newCapacity);

    capacity.store (newCapacity, std::memory_order_release);
}

void CaptureStore::clear() noexcept
{
    // Only a request is left here; the next write resets the counters, so the frame position is
    // not changed under a running render. Until then getNumFrames reports 0.
    clearRequested.store (true, std::memory_order_release);
}

void CaptureStore::write (const float* const* channelData, int numSamples) noexcept
{
    if (clearRequested.exchange (false, std::memory_order_acq_rel))
    {
        written.store (0, std::memory_order_release);
        dropped.store (0, std::memory_order_relaxed);
    }

    const auto start = written.load (std::memory_order_relaxed);
    const auto room = capacity.load (std::memory_order_acquire) - start;
    // A block may be kept in part: with capacity 1000, 900 frames written and 256 arriving, 100
    // are kept and 156 counted as dropped.
    const auto n = (int) std::clamp<juce::int64> (room, 0, numSamples);

    if (n < numSamples)
        dropped.fetch_add (numSamples - n, std::memory_order_relaxed);

    if (n <= 0)
        return;

    for (size_t ch = 0; ch < channels.size(); ++ch)
    {
        auto* dest = channels[ch].data() + start;

        if (channelData[ch] != nullptr)
            std::memcpy (dest, channelData[ch], sizeof (float) * (size_t) n);
        else
            std::fill (dest, dest + n, 0.0f);
    }

    // Stored after the copies, with release order, so a reader that sees the new count also sees
    // the samples behind it.
    written.store (start + n, std::memory_order_release);
}

juce::int64 CaptureStore::getNumFrames() const noexcept
{
    return clearRequested.load (std::memory_order_acquire) ? 0 : written.load (std::memory_order_acquire);
}

juce::AudioBuffer<float> CaptureStore::copy() const
{
    const auto frames = (int) getNumFrames();
    juce::AudioBuffer<float> out ((int) channels.size(), frames);

    for (size_t ch = 0; ch < channels.size(); ++ch)
        out.copyFrom ((int) ch, 0, channels[ch].data(), frames);

    return out;
}

//==============================================================================
WavCaptureWriter::WavCaptureWriter() : juce::Thread ("VirtualAudioWav") {}

WavCaptureWriter::~WavCaptureWriter()
{
    finish();
}

bool WavCaptureWriter::begin (const juce::File& target, int numChannels, double sampleRate, int fifoFrames)
{
    // A recording still active is completed first, since the buffers and the writer below are
    // reused.
    finish();
    lastError.clear();
    dropped.store (0, std::memory_order_relaxed);

    tempFile = std::make_unique<juce::TemporaryFile> (target);
    auto stream = tempFile->getFile().createOutputStream();

    if (stream == nullptr)
    {
        lastError = "cannot write " + tempFile->getFile().getFullPathName();
        tempFile.reset();
        return false;
    }

    juce::WavAudioFormat wav;
    writer.reset (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, 32, {}, 0));

    if (writer == nullptr)
    {
        lastError = "the WAV writer refused the format";
        tempFile.reset();
        return false;
    }

    stream.release(); // the writer owns the stream now

    // AbstractFifo holds one item less than its total size, so the extra slot makes fifoFrames
    // usable.
    fifo.setTotalSize (fifoFrames + 1);
    fifo.reset();
    fifoBuffer.setSize (numChannels, fifoFrames + 1);
    chunkPointers.assign ((size_t) numChannels, nullptr);
    // Set after the buffers are sized, because write relies on this flag before touching them.
    active.store (true, std::memory_order_release);
    startThread();
    return true;
}

bool WavCaptureWriter::finish()
{
    // The exchange lets one call do the closing; a later one, such as the destructor's, returns
    // false and does nothing.
    if (! active.exchange (false, std::memory_order_acq_rel))
        return false;

    signalThreadShouldExit();
    notify();

    // Never killed: wait however long the last write takes.
    while (! waitForThreadToExit (1000))
        DBG ("[VIRTUAL-AUDIO] esperando al escritor WAV");

    // The thread has ended, so this caller is now the sole reader of the FIFO and can take what
    // the last pass left.
    drain();
    writer.reset(); // flushes and closes the stream
    const auto moved = tempFile->overwriteTargetFileWithTemporary();
    tempFile.reset();

    if (! moved)
        lastError = "could not move the WAV file over its target";

    return moved;
}

// numSamples must not exceed the fifoFrames given to begin, as free space never rises above that.
void WavCaptureWriter::waitForRoom (int numSamples)
{
    while (active.load (std::memory_order_acquire) && fifo.getFreeSpace() < numSamples)
    {
        notify();
        juce::Thread::sleep (1);
    }
}

void WavCaptureWriter::write (const float* const* channelData, int numSamples) noexcept
{
    if (! active.load (std::memory_order_acquire))
        return;

    // Unlike the memory store, a block that does not fit is dropped whole.
    if (fifo.getFreeSpace() < numSamples)
    {
        dropped.fetch_add (numSamples, std::memory_order_relaxed);
        return;
    }

    const auto scope = fifo.write (numSamples);

    for (int ch = 0; ch < fifoBuffer.getNumChannels(); ++ch)
    {
        const auto copyPart = [&] (int destStart, int size, int srcOffset)
        {
            if (size <= 0)
                return;

            if (channelData[ch] != nullptr)
                fifoBuffer.copyFrom (ch, destStart, channelData[ch] + srcOffset, size);
            else
                fifoBuffer.clear (ch, destStart, size);
        };

        // The FIFO may split a block at its end: with 1025 slots, 100 samples starting at 1000 go
        // as 25 there and 75 at index 0, read from source offset 25.
        copyPart (scope.startIndex1, scope.blockSize1, 0);
        copyPart (scope.startIndex2, scope.blockSize2, scope.blockSize1);
    }
}

void WavCaptureWriter::run()
{
    while (! threadShouldExit())
    {
        drain();
        wait (20);
    }
}

void WavCaptureWriter::drain()
{
    // The slots return to the render side when scope is destroyed, so both parts must be written
    // out before this function ends.
    const auto scope = fifo.read (fifo.getNumReady());

    const auto writePart = [this] (int start, int size)
    {
        if (size <= 0 || writer == nullptr)
            return;

        for (int ch = 0; ch < fifoBuffer.getNumChannels(); ++ch)
            chunkPointers[(size_t) ch] = fifoBuffer.getReadPointer (ch, start);

        writer->writeFromFloatArrays (chunkPointers.data(), fifoBuffer.getNumChannels(), size);
    };

    writePart (scope.startIndex1, scope.blockSize1);
    writePart (scope.startIndex2, scope.blockSize2);
}
} // namespace corvantix::platform
