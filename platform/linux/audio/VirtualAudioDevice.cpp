/*
 * Simulates a sound card in memory: a render step clears the output scratch, fills the inputs,
 * runs the callback, and hands the outputs to the memory capture and the WAV writer. That step is
 * driven either by a device thread that keeps time with the buffer, or by a caller asking for a
 * number of blocks. Control calls share a recursive mutex that the render step never takes, so
 * whatever the step reads without atomics changes only after the device thread has been joined. An
 * open settles the format, buffers, microphone and captures; a start then registers the callback,
 * and a close undoes both. Faults, default pace and microphone choice come from a process-wide
 * registry with its own lock.
 */
#include "VirtualAudioDevice.h"

#include "VirtualAudioRegistry.h"
#include "VirtualFaultScript.h"
#include "platform/json/Utf8Text.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace corvantix::platform
{
namespace
{
    constexpr int minBufferSize = 32;
    constexpr int maxBufferSize = 4096;
    constexpr double supportedRates[] { 44100.0, 48000.0, 88200.0, 96000.0 };

    // A tie keeps the lower rate, because only a strictly smaller distance replaces the best so
    // far: 46050 is 1950 away from both 44100 and 48000 and gives 44100. Zero or a negative rate
    // gives 44100, and 192000 gives 96000.
    double nearestSupportedRate (double wanted)
    {
        if (wanted <= 0)
            return supportedRates[0];

        auto best = supportedRates[0];

        for (auto r : supportedRates)
            if (std::abs (r - wanted) < std::abs (best - wanted))
                best = r;

        return best;
    }
} // namespace

//==============================================================================
/** Calls the device's render step at the pace of its buffer, on a thread of its own. */
class VirtualAudioDevice::RealTimeThread : public juce::Thread
{
public:
    explicit RealTimeThread (VirtualAudioDevice& d) : juce::Thread ("VirtualAudio"), device (d) {}

    void run() override
    {
        using Clock = std::chrono::steady_clock;
        // 512 frames at 48000 Hz make a period of about 10.67 ms. It is computed once, so the
        // buffer size and rate must stay fixed while this thread lives; open meets that by closing
        // first.
        const auto period = std::chrono::duration_cast<Clock::duration> (
            std::chrono::duration<double> ((double) device.bufferSize / device.sampleRate));
        auto next = Clock::now();

        while (! threadShouldExit())
        {
            // A stalled device renders nothing but keeps its pace, so each block it misses counts
            // as one xrun.
            if (! device.renderBlock())
                device.xruns.fetch_add (1, std::memory_order_relaxed);

            // The deadline advances from the previous deadline, not from the present time, so
            // small delays do not add up. After a short delay the next blocks run without waiting
            // until the schedule is met again.
            next += period;
            auto now = Clock::now();

            // Far behind (a stall of the machine): restart the clock rather than burst.
            if (now - next > 4 * period)
            {
                device.xruns.fetch_add (1, std::memory_order_relaxed);
                next = now;
            }

            // The loop is needed because a wait can end early. With 10.6 ms left it waits 9 ms on
            // the thread's event, which a stop can interrupt, and leaves the last stretch to the
            // finer sleep, which is under 2 ms and so delays a stop very little.
            while (! threadShouldExit() && (now = Clock::now()) < next)
            {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (next - now).count();

                if (ms >= 2)
                    wait ((int) ms - 1);   // woken early by stop
                else
                    std::this_thread::sleep_until (next);
            }
        }
    }

private:
    VirtualAudioDevice& device;
};

//==============================================================================
VirtualAudioDevice::VirtualAudioDevice (const VirtualDeviceSpec& output, const VirtualDeviceSpec* input)
    : juce::AudioIODevice (output.name, typeName),
      outputSpec (output),
      inputSpec (input != nullptr ? *input : VirtualDeviceSpec { {}, 0, 0 }),
      pace (getDefaultPace())
{
    // Picks up a stall that was scripted before this object existed; later changes come through
    // setStalled.
    stalled.store (VirtualAudioRegistry::get().faultsFor (output.name).stalled);
}

VirtualAudioDevice::~VirtualAudioDevice()
{
    // Closing here joins the device thread while the members it uses are still alive.
    VirtualAudioDevice::close();
}

juce::StringArray VirtualAudioDevice::getOutputChannelNames()
{
    juce::StringArray names;

    for (int i = 0; i < outputSpec.numOutputs; ++i)
        names.add ("Output " + juce::String (i + 1));

    return names;
}

juce::StringArray VirtualAudioDevice::getInputChannelNames()
{
    juce::StringArray names;

    for (int i = 0; i < inputSpec.numInputs; ++i)
        names.add ("Input " + juce::String (i + 1));

    return names;
}

juce::Array<double> VirtualAudioDevice::getAvailableSampleRates()
{
    juce::Array<double> rates;

    for (auto r : supportedRates)
        rates.add (r);

    return rates;
}

juce::Array<int> VirtualAudioDevice::getAvailableBufferSizes()
{
    juce::Array<int> sizes;

    // Doubling from 32 to 4096 gives eight sizes. They are what the device advertises; open also
    // accepts sizes between them, such as 100.
    for (int s = minBufferSize; s <= maxBufferSize; s *= 2)
        sizes.add (s);

    return sizes;
}

// Called by open with controlMutex held, so other control calls on this device wait as well. The
// registry's lock is taken only to change the count of waiting opens, not during the wait, so that
// the stall can be ended from another thread.
void VirtualAudioDevice::waitWhileTheOpenIsStalled()
{
    auto& r = VirtualAudioRegistry::get();
    if (! r.faultsFor (getName()).openStalled)
        return;
    {
        const std::scoped_lock g (r.lock);
        ++r.opensWaiting[getName()];
    }
    while (r.faultsFor (getName()).openStalled)
        juce::Thread::sleep (1);
    const std::scoped_lock g (r.lock);
    --r.opensWaiting[getName()];
}

juce::String VirtualAudioDevice::open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                                       double newSampleRate, int bufferSizeSamples)
{
    const std::scoped_lock sl (controlMutex);
    // The mutex is recursive, so close can take it again. An open that fails below therefore
    // leaves the device closed, whatever it was before.
    close();
    waitWhileTheOpenIsStalled();

    // Read after the stall, so that an unplug or an open error scripted during the wait still
    // takes effect.
    const auto faults = VirtualAudioRegistry::get().faultsFor (getName());

    // The device's own flag is checked too: nothing in this class clears it, so an object once
    // unplugged refuses every later open.
    if (faults.unplugged || unplugged.load())
        return lastError = VirtualFaultScript::unpluggedError;

    if (faults.openError.isNotEmpty())
        return lastError = faults.openError;

    sampleRate = nearestSupportedRate (newSampleRate);
    // Zero or less takes the default of 512; 20 becomes 32 and 10000 becomes 4096. The upper limit
    // also keeps a block within the scratch buffers, which are sized for 4096 frames.
    bufferSize = bufferSizeSamples <= 0 ? getDefaultBufferSize()
                                        : juce::jlimit (minBufferSize, maxBufferSize, bufferSizeSamples);

    const auto numOut = outputSpec.numOutputs;
    const auto numIn = inputSpec.numInputs;
    activeOutputs = outputChannels;
    // Drops requested channels the device lacks. With 2 outputs and bits 0 to 7 set, the highest
    // bit is 7, so 6 bits from bit 2 on are cleared. An empty set has highest bit -1, and jmax
    // turns the negative count into 0.
    activeOutputs.setRange (numOut, juce::jmax (0, activeOutputs.getHighestBit() + 1 - numOut), false);
    activeInputs = inputChannels;
    activeInputs.setRange (numIn, juce::jmax (0, activeInputs.getHighestBit() + 1 - numIn), false);

    outputScratch.setSize (numOut, maxBufferSize);
    inputScratch.setSize (numIn, maxBufferSize);
    outputScratch.clear();
    // The render step writes the inputs only when a microphone is loaded, so this clear is what
    // makes them silent otherwise.
    inputScratch.clear();

    activeOutputPointers.clear();
    captureChannelPointers.assign ((size_t) numOut, nullptr);

    for (int ch = 0; ch < numOut; ++ch)
    {
        // Inactive outputs get a capture pointer too. The callback never receives them, and their
        // scratch is cleared for each block, so they are captured as silence and channel numbers
        // in the capture match the device's.
        captureChannelPointers[(size_t) ch] = outputScratch.getReadPointer (ch);

        if (activeOutputs[ch])
            activeOutputPointers.push_back (outputScratch.getWritePointer (ch));
    }

    activeInputPointers.clear();

    for (int ch = 0; ch < numIn; ++ch)
        if (activeInputs[ch])
            activeInputPointers.push_back (inputScratch.getReadPointer (ch));

    // What was captured survives a reopen of the same device (a new buffer size, say);
    // clearCapture empties it.
    if (capture.getNumChannels() != numOut)
        capture.prepare (numOut, getPace() == Pace::realTime ? captureCapacity : 16 * maxBufferSize);
    else if (getPace() == Pace::realTime)
        capture.reserve (captureCapacity);

    // Must come after the sample rate is settled, since the recording is converted to it.
    loadMicrophone();
    lastError.clear();
    opened = true;
    VirtualAudioRegistry::get().addOpened (this);

    // A whole program under test has no caller to start a capture: the environment names the file.
    const auto captureTo = corvantix::json::environmentText ("CORVANTIX_VIRTUAL_CAPTURE_WAV").trim();
    // The writer gets room for one second of frames, as every supported rate exceeds 8 * 4096 =
    // 32768. A failure here is only logged and the open still succeeds.
    if (juce::File::isAbsolutePath (captureTo) && ! wavWriter.begin (juce::File (captureTo), numOut, sampleRate, juce::jmax (8 * maxBufferSize, (int) sampleRate)))
        juce::Logger::writeToLog ("[VIRTUAL-AUDIO] la captura WAV no se pudo abrir: " + wavWriter.getLastError());
    return {};
}

void VirtualAudioDevice::close()
{
    const std::scoped_lock sl (controlMutex);

    if (! opened)
        return;

    // Rendering must end before the WAV file is finished, because the render step writes to it.
    stop();
    wavWriter.finish();
    opened = false;
    VirtualAudioRegistry::get().removeOpened (this);
}

void VirtualAudioDevice::start (juce::AudioIODeviceCallback* newCallback)
{
    const std::scoped_lock sl (controlMutex);

    if (! opened || newCallback == nullptr || unplugged.load())
        return;

    // Starting the callback that already plays changes nothing, so it gets no second
    // audioDeviceAboutToStart.
    if (newCallback == callback && playing.load())
        return;

    // The previous callback hears audioDeviceStopped before the new one is prepared. The new one
    // is prepared before it is registered, and the device thread starts last, so no block reaches
    // an unprepared callback.
    stop();
    newCallback->audioDeviceAboutToStart (this);
    callback = newCallback;
    playing.store (true, std::memory_order_release);

    if (getPace() == Pace::realTime)
        startRealTimeThread();
}

void VirtualAudioDevice::stop()
{
    const std::scoped_lock sl (controlMutex);
    // Joined first, so the callback is not inside a block when it is told that the device stopped.
    // The exchange below clears the pointer, so a repeated stop does not notify it twice.
    stopRealTimeThread();
    playing.store (false, std::memory_order_release);

    if (auto* old = std::exchange (callback, nullptr))
        old->audioDeviceStopped();
}

bool VirtualAudioDevice::isPlaying()
{
    // An unplug leaves the playing flag set, so both are checked here. This is also what makes
    // step return 0 and keeps setPace from restarting the thread on an unplugged device.
    return playing.load (std::memory_order_acquire) && ! unplugged.load (std::memory_order_acquire);
}

//==============================================================================
VirtualAudioDevice* VirtualAudioDevice::getOpened (const juce::String& name)
{
    auto& r = VirtualAudioRegistry::get();
    const std::scoped_lock sl (r.lock);

    // Searched from the back, where the latest opened device stands.
    for (auto it = r.opened.rbegin(); it != r.opened.rend(); ++it)
        if (name.isEmpty() || (*it)->getName() == name)
            return *it;

    return nullptr;
}

void VirtualAudioDevice::setDefaultPace (Pace m)
{
    auto& r = VirtualAudioRegistry::get();
    const std::scoped_lock sl (r.lock);
    r.defaultPace = m;
}

VirtualAudioDevice::Pace VirtualAudioDevice::getDefaultPace()
{
    auto& r = VirtualAudioRegistry::get();
    const std::scoped_lock sl (r.lock);
    return r.defaultPace;
}

void VirtualAudioDevice::setPace (Pace newPace)
{
    const std::scoped_lock sl (controlMutex);

    if (newPace == getPace())
        return;

    // Only the thread stops: the callback stays registered and is not told, so rendering goes on
    // under the new pace.
    stopRealTimeThread();
    pace.store (newPace, std::memory_order_release);

    if (newPace == Pace::realTime && opened)
    {
        // The memory is reserved before the thread starts, since the render step must not
        // allocate.
        capture.reserve (captureCapacity);

        if (isPlaying())
            startRealTimeThread();
    }
}

int VirtualAudioDevice::step (int numCallbacks)
{
    const std::scoped_lock sl (controlMutex);

    if (getPace() != Pace::stepped || ! isPlaying())
        return 0;

    int done = 0;

    for (; done < numCallbacks; ++done)
    {
        // Room is made here, between blocks, so the block itself never allocates.
        capture.reserve (capture.getNumFrames() + bufferSize);

        // Stepped blocks follow no clock, so any waiting for the writer is done here, between
        // blocks; the render step itself must not wait.
        if (wavWriter.isActive())
            wavWriter.waitForRoom (bufferSize);

        if (! renderBlock())
            break;
    }

    return done;
}

void VirtualAudioDevice::setCaptureCapacity (juce::int64 frames)
{
    const std::scoped_lock sl (controlMutex);
    captureCapacity = juce::jmax<juce::int64> (0, frames);

    // With the device thread running, the storage it writes to is left alone and the new capacity
    // is only remembered.
    if (opened && realTimeThread == nullptr)
        capture.reserve (captureCapacity);
}

bool VirtualAudioDevice::startWavCapture (const juce::File& target)
{
    const std::scoped_lock sl (controlMutex);

    if (! opened)
        return false;

    // The render loop must not see the FIFO while it is rebuilt.
    const auto wasRunning = realTimeThread != nullptr;
    stopRealTimeThread();
    const auto ok = wavWriter.begin (target, outputSpec.numOutputs, sampleRate,
                                     juce::jmax (8 * maxBufferSize, (int) sampleRate));

    if (! ok)
        lastError = wavWriter.getLastError();

    // Restarted even when the new capture failed: playback goes on either way, and the callback
    // hears of no interruption.
    if (wasRunning)
        startRealTimeThread();

    return ok;
}

bool VirtualAudioDevice::stopWavCapture()
{
    const std::scoped_lock sl (controlMutex);
    const auto wasRunning = realTimeThread != nullptr;
    stopRealTimeThread();
    const auto ok = wavWriter.finish();

    if (wasRunning)
        startRealTimeThread();

    return ok;
}

std::vector<std::vector<float>> VirtualAudioDevice::getCaptured() const
{
    const auto audio = capture.copy();
    std::vector<std::vector<float>> channels ((size_t) audio.getNumChannels());

    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        channels[(size_t) ch].assign (audio.getReadPointer (ch), audio.getReadPointer (ch) + audio.getNumSamples());

    return channels;
}

void VirtualAudioDevice::setMicrophoneWav (const juce::File& wav)
{
    auto& r = VirtualAudioRegistry::get();
    const std::scoped_lock sl (r.lock);
    r.microphoneWav = wav;
}

juce::File VirtualAudioDevice::getMicrophoneWav()
{
    {
        auto& r = VirtualAudioRegistry::get();
        const std::scoped_lock sl (r.lock);
        if (r.microphoneWav != juce::File())
            return r.microphoneWav;
    }
    // The environment is consulted only when no file was set. A relative path counts as no
    // microphone.
    const auto named = corvantix::json::environmentText ("CORVANTIX_VIRTUAL_MIC_WAV").trim();
    return juce::File::isAbsolutePath (named) ? juce::File (named) : juce::File();
}

void VirtualAudioDevice::loadMicrophone()
{
    microphone.clear();
    microphonePosition = 0;
    const auto wav = getMicrophoneWav();
    if (inputSpec.numInputs <= 0 || ! wav.existsAsFile())
        return;

    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (wav.createInputStream().release(), true));
    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->sampleRate <= 0)
    {
        juce::Logger::writeToLog ("[VIRTUAL-AUDIO] el WAV del micro no se pudo leer: " + wav.getFullPathName());
        return;
    }
    // Caps the recording at 28,800,000 frames, ten minutes at 48 kHz, which also keeps the count
    // within an int.
    const auto frames = (int) juce::jmin<juce::int64> (reader->lengthInSamples, 48000 * 600);
    juce::AudioBuffer<float> source ((int) reader->numChannels, frames);
    reader->read (&source, 0, frames, 0, true, true);

    // Mono mix, then linear interpolation to the device's rate.
    std::vector<float> mono ((size_t) frames, 0.0f);
    for (int ch = 0; ch < source.getNumChannels(); ++ch)
        for (int i = 0; i < frames; ++i)
            mono[(size_t) i] += source.getSample (ch, i) / (float) source.getNumChannels();

    const auto ratio = reader->sampleRate / sampleRate;
    // For 5 frames at 24000 Hz on a 48000 Hz device the ratio is 0.5, giving floor(4 / 0.5) + 1 =
    // 9 frames. Output 1 lies at 0.5, halfway between frames 0 and 1, and output 8 lands exactly
    // on frame 4, so no position passes the last frame.
    const auto outFrames = (size_t) std::floor ((double) (frames - 1) / ratio) + 1;
    microphone.resize (outFrames);
    for (size_t i = 0; i < outFrames; ++i)
    {
        const auto pos = (double) i * ratio;
        const auto k = (size_t) pos;
        const auto frac = (float) (pos - (double) k);
        const auto a = mono[k];
        const auto b = k + 1 < mono.size() ? mono[k + 1] : a;
        microphone[i] = a + (b - a) * frac;
    }
    microphone.resize (outFrames + (size_t) (sampleRate * 0.3), 0.0f);   // a breath between repeats
}

void VirtualAudioDevice::unplug()
{
    VirtualFaultScript::unplug (getName());
}

// The flag is set before the thread is joined, so blocks not yet begun are refused. The device
// still reads as open afterwards; only a close ends that.
void VirtualAudioDevice::applyUnplug()
{
    const std::scoped_lock sl (controlMutex);
    unplugged.store (true, std::memory_order_release);
    stopRealTimeThread();
    lastError = VirtualFaultScript::unpluggedError;

    // The callback stays registered so that the manager's close still reports audioDeviceStopped.
    if (callback != nullptr)
        callback->audioDeviceError (lastError);
}

//==============================================================================
bool VirtualAudioDevice::renderBlock() noexcept
{
    // A refused block leaves the capture, the microphone position and the counters untouched.
    if (stalled.load (std::memory_order_acquire) || unplugged.load (std::memory_order_acquire) || callback == nullptr)
        return false;

    const auto n = bufferSize;
    outputScratch.clear (0, n);

    if (! microphone.empty())
    {
        for (int ch = 0; ch < inputScratch.getNumChannels(); ++ch)
        {
            auto* dest = inputScratch.getWritePointer (ch);
            // Every input channel gets the same samples, wrapping at the end: with 10 samples,
            // position 8 and a block of 4 it reads 8, 9, 0, 1, and the next block begins at 2.
            for (int i = 0; i < n; ++i)
                dest[i] = microphone[(microphonePosition + (size_t) i) % microphone.size()];
        }
        microphonePosition = (microphonePosition + (size_t) n) % microphone.size();
    }

    const auto rendered = framesRendered.load (std::memory_order_relaxed);
    // Host time follows the frames rendered, not the wall clock: 48000 frames at 48000 Hz give
    // 1,000,000,000 ns. Stepped runs therefore see the same times however fast they go.
    const auto hostTimeNs = (uint64_t) ((double) rendered * 1.0e9 / sampleRate);
    juce::AudioIODeviceCallbackContext context;
    context.hostTimeNs = &hostTimeNs;

    callback->audioDeviceIOCallbackWithContext (activeInputPointers.data(), (int) activeInputPointers.size(),
                                                activeOutputPointers.data(), (int) activeOutputPointers.size(),
                                                n, context);

    capture.write (captureChannelPointers.data(), n);
    wavWriter.write (captureChannelPointers.data(), n);
    // Published after the capture is written, so a thread that sees the new count is not ahead of
    // the captured block.
    framesRendered.store (rendered + n, std::memory_order_release);
    callbackCount.fetch_add (1, std::memory_order_acq_rel);
    return true;
}

void VirtualAudioDevice::startRealTimeThread()
{
    if (realTimeThread != nullptr)
        return;

    realTimeThread = std::make_unique<RealTimeThread> (*this);
    realTimeThread->startThread (juce::Thread::Priority::highest);
}

// For control threads only: called from a callback on the device thread, it would wait for itself.
void VirtualAudioDevice::stopRealTimeThread()
{
    if (realTimeThread == nullptr)
        return;

    // The exit flag goes up before the wake, so a thread roused from its wait finds it set and
    // leaves.
    realTimeThread->signalThreadShouldExit();
    realTimeThread->notify();

    // Never killed: a callback that takes long is waited for.
    while (! realTimeThread->waitForThreadToExit (1000))
        juce::Logger::writeToLog ("[VIRTUAL-AUDIO] esperando a que termine el bloque en curso de " + getName());

    realTimeThread.reset();
}
} // namespace corvantix::platform
