#include "platform/linux/audio/VirtualAudioDevice.h"

#include "platform/linux/audio/DeviceTypes.h"

#include <chrono>

namespace corvantix::platform
{
namespace
{
std::atomic<VirtualAudioDevice*> openedDevice { nullptr };
std::atomic<VirtualAudioDevice::Pace> defaultPace { VirtualAudioDevice::Pace::realTime };
std::atomic<bool> failOpen { false };

struct DeviceSpec { const char* name; int outputs; int inputs; };
constexpr DeviceSpec specs[] = { { "Virtual Stereo", 2, 2 }, { "Virtual 8", 8, 0 }, { "Virtual 64", 64, 0 } };
} // namespace

juce::String virtualDeviceTypeName() { return "Virtual"; }

void addCorvantixDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types)
{
    if (auto* alsa = juce::AudioIODeviceType::createAudioIODeviceType_ALSA())
        types.add (alsa);
    if (auto* jack = juce::AudioIODeviceType::createAudioIODeviceType_JACK())
        types.add (jack);
    types.add (new VirtualAudioDeviceType());
}

VirtualAudioDevice::VirtualAudioDevice (const juce::String& name, int outs, int ins)
    : juce::AudioIODevice (name, virtualDeviceTypeName()), numOutputs (outs), numInputs (ins)
{
}

VirtualAudioDevice::~VirtualAudioDevice() { close(); }

VirtualAudioDevice* VirtualAudioDevice::getOpened() { return openedDevice.load(); }
void VirtualAudioDevice::setDefaultPace (Pace p) { defaultPace.store (p); }
void VirtualAudioDevice::failNextOpen (bool shouldFail) { failOpen.store (shouldFail); }

juce::StringArray VirtualAudioDevice::getOutputChannelNames()
{
    juce::StringArray names;
    for (int i = 0; i < numOutputs; ++i)
        names.add ("Out " + juce::String (i + 1));
    return names;
}

juce::StringArray VirtualAudioDevice::getInputChannelNames()
{
    juce::StringArray names;
    for (int i = 0; i < numInputs; ++i)
        names.add ("In " + juce::String (i + 1));
    return names;
}

juce::Array<int> VirtualAudioDevice::getAvailableBufferSizes()
{
    return { 32, 64, 128, 256, 512, 1024, 2048, 4096 };
}

juce::String VirtualAudioDevice::open (const juce::BigInteger& inputs, const juce::BigInteger& outputs, double rate, int size)
{
    close();
    if (failOpen.exchange (false))
        return lastError = "virtual device: open refused by the fault script";

    sampleRate = getAvailableSampleRates().contains (rate) ? rate : 48000.0;
    bufferSize = juce::jlimit (32, 4096, size > 0 ? size : getDefaultBufferSize());
    activeOutputs = outputs;
    activeOutputs.setRange (numOutputs, juce::jmax (0, activeOutputs.getHighestBit() + 1 - numOutputs), false);
    activeInputs = inputs;
    activeInputs.setRange (numInputs, juce::jmax (0, activeInputs.getHighestBit() + 1 - numInputs), false);
    scratch.setSize (numOutputs + numInputs, 4096);
    clearCaptured();
    pace.store (defaultPace.load());
    opened = true;
    lastError = {};
    openedDevice.store (this);
    return {};
}

void VirtualAudioDevice::close()
{
    stop();
    opened = false;
    auto* self = this;
    openedDevice.compare_exchange_strong (self, nullptr);
}

void VirtualAudioDevice::start (juce::AudioIODeviceCallback* callback)
{
    if (! opened || callback == nullptr)
        return;
    stop();
    callback->audioDeviceAboutToStart (this);
    callbackTarget.store (callback);
    if (pace.load() == Pace::realTime)
    {
        threadShouldRun.store (true);
        paceThread = std::thread ([this] { realTimeLoop(); });
    }
}

void VirtualAudioDevice::stop()
{
    threadShouldRun.store (false);
    if (paceThread.joinable())
        paceThread.join();
    std::lock_guard<std::mutex> sl (renderMutex);
    if (auto* previous = callbackTarget.exchange (nullptr))
        previous->audioDeviceStopped();
}

void VirtualAudioDevice::setPace (Pace p)
{
    if (pace.load() == p)
        return;
    auto* callback = callbackTarget.load();
    if (callback != nullptr)
    {
        threadShouldRun.store (false);
        if (paceThread.joinable())
            paceThread.join();
    }
    pace.store (p);
    if (callback != nullptr && p == Pace::realTime)
    {
        threadShouldRun.store (true);
        paceThread = std::thread ([this] { realTimeLoop(); });
    }
}

void VirtualAudioDevice::setBlockSize (int newSize) { bufferSize = juce::jlimit (32, 4096, newSize); }

void VirtualAudioDevice::step (int numBlocks)
{
    for (int i = 0; i < numBlocks; ++i)
        runBlock();
}

void VirtualAudioDevice::runBlock()
{
    std::lock_guard<std::mutex> sl (renderMutex);
    auto* callback = callbackTarget.load();
    if (callback == nullptr)
        return;

    const int n = bufferSize;
    scratch.clear();
    std::vector<const float*> ins;
    std::vector<float*> outs;
    for (int ch = 0; ch < numInputs; ++ch)
        ins.push_back (scratch.getReadPointer (numOutputs + ch));
    for (int ch = 0; ch < numOutputs; ++ch)
        outs.push_back (scratch.getWritePointer (ch));
    callback->audioDeviceIOCallbackWithContext (ins.data(), numInputs, outs.data(), numOutputs, n, {});

    std::lock_guard<std::mutex> cl (captureMutex);
    for (int ch = 0; ch < numOutputs; ++ch)
        captured[(size_t) ch].insert (captured[(size_t) ch].end(), outs[(size_t) ch], outs[(size_t) ch] + n);
}

void VirtualAudioDevice::realTimeLoop()
{
    using clock = std::chrono::steady_clock;
    auto next = clock::now();
    while (threadShouldRun.load())
    {
        runBlock();
        next += std::chrono::microseconds ((long long) (1.0e6 * bufferSize / sampleRate));
        std::this_thread::sleep_until (next);
    }
}

std::vector<std::vector<float>> VirtualAudioDevice::getCaptured() const
{
    std::lock_guard<std::mutex> cl (captureMutex);
    return captured;
}

void VirtualAudioDevice::clearCaptured()
{
    std::lock_guard<std::mutex> cl (captureMutex);
    captured.assign ((size_t) numOutputs, {});
}

void VirtualAudioDevice::unplug()
{
    stop();
    opened = false;
    lastError = "virtual device: unplugged";
    auto* self = this;
    openedDevice.compare_exchange_strong (self, nullptr);
}

//==============================================================================
VirtualAudioDeviceType::VirtualAudioDeviceType() : juce::AudioIODeviceType (virtualDeviceTypeName()) {}

juce::StringArray VirtualAudioDeviceType::getDeviceNames (bool wantInputNames) const
{
    juce::StringArray names;
    for (const auto& s : specs)
        if (! wantInputNames || s.inputs > 0)
            names.add (s.name);
    return names;
}

int VirtualAudioDeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    return device == nullptr ? -1 : getDeviceNames (asInput).indexOf (device->getName());
}

juce::AudioIODevice* VirtualAudioDeviceType::createDevice (const juce::String& outputName, const juce::String& inputName)
{
    const auto& name = outputName.isNotEmpty() ? outputName : inputName;
    for (const auto& s : specs)
        if (name == s.name || name.isEmpty())
            return new VirtualAudioDevice (s.name, s.outputs, s.inputs);
    return nullptr;
}
} // namespace corvantix::platform
