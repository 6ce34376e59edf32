/*
 * Checks the virtual audio output from opening to close, through a JUCE device manager as a
 * program would use it. Most device tests share a fixture whose stepped pace runs a callback block
 * only when the test calls step, so block counts, sample positions and capture lengths are exact
 * numbers; two tests switch to real time and wait on counters instead. A callback writes a
 * computable pattern, and the captured audio or WAV file is compared with the same formula.
 * Default pace and injected faults are process-wide state, which the fixture sets before a test
 * and puts back after it. The last tests cover the program's own manager and its choice of device
 * types.
 */
#include "tests/support/TempFolder.h"
#include "platform/linux/audio/DeviceTypes.h"
#include "platform/linux/audio/VirtualAudioDevice.h"
#include "platform/linux/audio/VirtualAudioDeviceType.h"
#include "platform/linux/audio/VirtualFaultScript.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace corvantix::platform;

namespace
{
// A value every (frame, channel) pair owns, exact in float, so a shifted, skipped or
// misrouted sample shows.
float patternValue (juce::int64 frame, int channel)
{
    // For frame 100 on channel 1 this is (700 + 131) / 65536 = 831/65536. A numerator below 65536
    // fits a float's 24-bit mantissa, so the tests can compare with == and need no tolerance.
    // Since 7 is odd, a channel repeats its values only after 65536 frames.
    return (float) ((frame * 7 + channel * 131) % 65536) / 65536.0f;
}

// Plays the pattern and records what the device did to it. The fields are plain, not atomic, so
// tests read them only in stepped pace; the real-time stall test uses this callback but looks at
// the device's counter instead.
struct PatternCallback : juce::AudioIODeviceCallback
{
    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                           int numSamples, const juce::AudioIODeviceCallbackContext&) override
    {
        // ch counts the channels handed to the callback, which are the active ones packed
        // together, not the device's physical outputs.
        for (int ch = 0; ch < numOutputs; ++ch)
            for (int i = 0; i < numSamples; ++i)
                outputs[ch][i] = patternValue (frame + i, ch);

        // Carried on across blocks and never reset on a restart, so the pattern runs unbroken when
        // the device is reopened with another buffer size.
        frame += numSamples;
        blockSizes.push_back (numSamples);
    }

    void audioDeviceAboutToStart (juce::AudioIODevice*) override { ++starts; }
    void audioDeviceStopped() override { ++stops; }
    void audioDeviceError (const juce::String& message) override { errors.add (message); }

    juce::int64 frame = 0;
    std::vector<int> blockSizes;
    int starts = 0, stops = 0;
    juce::StringArray errors;
};

// A manager holding only the virtual type, so tests never probe the machine's cards.
struct VirtualOnlyManager : juce::AudioDeviceManager
{
    // Replaces JUCE's own list of types. The OwnedArray takes ownership of the new type.
    void createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types) override
    {
        types.add (new VirtualAudioDeviceType());
    }
};

// Holds one manager and one callback per test, with the device in stepped pace unless the test
// changes it before opening.
class VirtualDevice : public ::testing::Test
{
protected:
    // Set before a test opens its device, so no block runs until the test asks for one.
    void SetUp() override { VirtualAudioDevice::setDefaultPace (VirtualAudioDevice::Pace::stepped); }

    void TearDown() override
    {
        // The callback is declared after the manager and so destroyed before it; it has to be
        // unregistered here or the manager would keep a pointer to a dead object. Faults and pace
        // are static and would otherwise carry over into the next test.
        manager.removeAudioCallback (&callback);
        manager.closeAudioDevice();
        VirtualFaultScript::reset();
        VirtualAudioDevice::setDefaultPace (VirtualAudioDevice::Pace::realTime);
    }

    // Opens the named device with its first numOutputs channels active and returns the manager's
    // error text.
    juce::String openDevice (const juce::String& name, double rate, int bufferSize, int numOutputs)
    {
        // With no saved state, initialise tries a default device by itself. Its result is dropped,
        // because only the explicit setup below decides whether the open succeeded.
        manager.initialise (0, numOutputs, nullptr, false);
        auto setup = manager.getAudioDeviceSetup();
        setup.outputDeviceName = name;
        setup.sampleRate = rate;
        setup.bufferSize = bufferSize;
        return manager.setAudioDeviceSetup (setup, true);
    }

    VirtualOnlyManager manager;
    PatternCallback callback;
};

// Polls pred every 2 ms and returns false once the timeout has passed. The condition is looked at
// before the clock, so one that already holds succeeds without a sleep. It reports no failure
// itself; callers wrap it in ASSERT_TRUE.
template <typename Pred>
bool waitFor (Pred&& pred, int timeoutMs = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (! pred())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    return true;
}
} // namespace

TEST (VirtualDeviceType, ListsItsDevicesWithTheirChannelsRatesAndBuffers)
{
    VirtualAudioDeviceType type;
    EXPECT_EQ (type.getTypeName(), "Virtual");
    EXPECT_EQ (type.getDeviceNames (false), juce::StringArray ({ "Virtual Stereo", "Virtual 8", "Virtual 64" }));
    EXPECT_EQ (type.getDeviceNames (true), juce::StringArray ({ "Virtual Stereo", "Virtual Mic" }));

    struct Row { const char* name; int outs, ins; };
    for (const auto& r : { Row { "Virtual Stereo", 2, 2 }, Row { "Virtual 8", 8, 0 }, Row { "Virtual 64", 64, 0 }, Row { "Virtual Mic", 0, 1 } })
    {
        // A direction without channels gets no device name, so "Virtual Mic" is created as input
        // only and "Virtual 8" as output only, while "Virtual Stereo" is named on both sides.
        std::unique_ptr<juce::AudioIODevice> d (type.createDevice (r.outs > 0 ? r.name : "", r.ins > 0 ? r.name : ""));
        ASSERT_NE (d, nullptr) << r.name;
        EXPECT_EQ (d->getOutputChannelNames().size(), r.outs) << r.name;
        EXPECT_EQ (d->getInputChannelNames().size(), r.ins) << r.name;
        EXPECT_EQ (d->getAvailableSampleRates(), juce::Array<double> ({ 44100.0, 48000.0, 88200.0, 96000.0 }));
        EXPECT_EQ (d->getAvailableBufferSizes().getFirst(), 32);
        EXPECT_EQ (d->getAvailableBufferSizes().getLast(), 4096);
    }

    EXPECT_EQ (type.createDevice ("No Such Device", ""), nullptr);
}

TEST_F (VirtualDevice, OpensThroughTheManagerAndReportsWhatItOpened)
{
    struct Row { const char* name; double rate; int buffer, outs; };
    // The rows take both ends of the buffer range, 32 and 4096, and return to "Virtual 8" with
    // another rate and size, so a setting left over from the earlier open would show.
    for (const auto& r : { Row { "Virtual Stereo", 44100.0, 32, 2 }, Row { "Virtual 8", 88200.0, 4096, 8 },
                           Row { "Virtual 64", 96000.0, 256, 64 }, Row { "Virtual 8", 48000.0, 128, 8 } })
    {
        ASSERT_EQ (openDevice (r.name, r.rate, r.buffer, r.outs), "") << r.name;
        auto* d = manager.getCurrentAudioDevice();
        ASSERT_NE (d, nullptr);
        EXPECT_EQ (d->getName(), r.name);
        EXPECT_EQ (d->getTypeName(), "Virtual");
        EXPECT_EQ (d->getCurrentSampleRate(), r.rate);
        EXPECT_EQ (d->getCurrentBufferSizeSamples(), r.buffer);
        EXPECT_EQ (d->getActiveOutputChannels().countNumberOfSetBits(), r.outs);
        // The static lookup has to give the very object the manager holds, since the other tests
        // step and inspect the device through it.
        EXPECT_EQ (VirtualAudioDevice::getOpened (r.name), d);
    }
}

TEST_F (VirtualDevice, SteppedCallbacksOfChangingBufferSizesAreCapturedSampleExact)
{
    ASSERT_EQ (openDevice ("Virtual 8", 48000.0, 256, 8), "");
    manager.addAudioCallback (&callback);

    auto* device = VirtualAudioDevice::getOpened ("Virtual 8");
    ASSERT_NE (device, nullptr);
    // step returns the number of blocks it really ran, which is why each call is checked against
    // the count asked for.
    EXPECT_EQ (device->step (4), 4);

    // A new buffer size reopens the same device; what was captured so far stays.
    for (const auto& [size, blocks] : { std::pair { 64, 7 }, std::pair { 4096, 1 }, std::pair { 32, 3 } })
    {
        auto setup = manager.getAudioDeviceSetup();
        setup.bufferSize = size;
        ASSERT_EQ (manager.setAudioDeviceSetup (setup, true), "");
        // The same pointer must come back after the reopen: the capture belongs to the device
        // object, and a new object would start with none.
        ASSERT_EQ (VirtualAudioDevice::getOpened ("Virtual 8"), device);
        EXPECT_EQ (device->getCurrentBufferSizeSamples(), size);
        EXPECT_EQ (device->step (blocks), blocks);
    }

    EXPECT_EQ (callback.blockSizes, (std::vector<int> { 256, 256, 256, 256, 64, 64, 64, 64, 64, 64, 64, 4096, 32, 32, 32 }));

    const auto captured = device->getCapturedAudio();
    ASSERT_EQ (captured.getNumChannels(), 8);
    // Both sides come to 4 * 256 + 7 * 64 + 1 * 4096 + 3 * 32 = 5664 frames, so nothing was lost
    // or added at the three reopens.
    ASSERT_EQ (captured.getNumSamples(), callback.frame);
    EXPECT_EQ (device->getDroppedCaptureFrames(), 0);

    // Mismatches are counted and checked once, so a shift by one frame gives a single failure
    // instead of tens of thousands.
    int mismatches = 0;
    for (int ch = 0; ch < 8; ++ch)
        for (int i = 0; i < captured.getNumSamples(); ++i)
            mismatches += captured.getSample (ch, i) != patternValue (i, ch);

    EXPECT_EQ (mismatches, 0);

    device->clearCapture();
    EXPECT_EQ (device->getNumCapturedFrames(), 0);
    EXPECT_EQ (device->step (2), 2);
    // Two blocks of the last size, 2 * 32; the frames captured before the clear no longer count.
    EXPECT_EQ (device->getNumCapturedFrames(), 64);
}

TEST_F (VirtualDevice, InactiveOutputsAreCapturedAsSilenceAndActiveOnesInPlace)
{
    manager.initialise (0, 2, nullptr, false);
    auto setup = manager.getAudioDeviceSetup();
    setup.outputDeviceName = "Virtual 8";
    // Without this the manager would ignore the bits set below and activate the first two outputs.
    setup.useDefaultOutputChannels = false;
    setup.outputChannels.clear();
    setup.outputChannels.setBit (1);
    setup.outputChannels.setBit (5);
    ASSERT_EQ (manager.setAudioDeviceSetup (setup, true), "");
    manager.addAudioCallback (&callback);

    auto* device = VirtualAudioDevice::getOpened ("Virtual 8");
    ASSERT_NE (device, nullptr);
    ASSERT_EQ (device->step (3), 3);

    const auto captured = device->getCapturedAudio();
    ASSERT_EQ (captured.getNumChannels(), 8);

    for (int ch = 0; ch < 8; ++ch)
    {
        // Physical outputs 1 and 5 carry callback channels 0 and 1. Frame 10 of output 5 is
        // therefore patternValue (10, 1) = 201/65536, while outputs such as 0 and 2 must hold 0.
        const auto callbackChannel = ch == 1 ? 0 : ch == 5 ? 1 : -1;

        for (int i = 0; i < captured.getNumSamples(); ++i)
        {
            const auto expected = callbackChannel < 0 ? 0.0f : patternValue (i, callbackChannel);
            ASSERT_EQ (captured.getSample (ch, i), expected) << "channel " << ch << " frame " << i;
        }
    }
}

TEST_F (VirtualDevice, AFailedOpenIsReportedAndClearsAgain)
{
    VirtualFaultScript::setOpenFailure ("Virtual Stereo", "simulated open failure");
    EXPECT_EQ (openDevice ("Virtual Stereo", 48000.0, 512, 2), "simulated open failure");
    EXPECT_EQ (manager.getCurrentAudioDevice(), nullptr);
    // A failed open may leave nothing behind, neither in the manager nor in the static lookup.
    EXPECT_EQ (VirtualAudioDevice::getOpened ("Virtual Stereo"), nullptr);

    // Another device is not affected, and clearing the fault lets the device open.
    EXPECT_EQ (openDevice ("Virtual 8", 48000.0, 512, 2), "");
    VirtualFaultScript::setOpenFailure ("Virtual Stereo", {});
    EXPECT_EQ (openDevice ("Virtual Stereo", 48000.0, 512, 2), "");
    EXPECT_EQ (manager.getCurrentAudioDevice()->getName(), "Virtual Stereo");
}

TEST_F (VirtualDevice, UnplugStopsTheDeviceReportsTheErrorAndRemovesItUntilReplugged)
{
    ASSERT_EQ (openDevice ("Virtual Stereo", 48000.0, 128, 2), "");
    manager.addAudioCallback (&callback);
    auto* device = VirtualAudioDevice::getOpened ("Virtual Stereo");
    ASSERT_NE (device, nullptr);
    ASSERT_EQ (device->step (2), 2);

    // The checks below follow without a wait, so the error, the stop and the new device list must
    // all be in place when unplug returns. The old device pointer is not used past this point, as
    // the manager may have deleted that object.
    VirtualFaultScript::unplug ("Virtual Stereo");

    EXPECT_EQ (callback.errors, juce::StringArray ({ VirtualFaultScript::unpluggedError }));
    // A lower bound, because the manager's move to another device can stop the callback again.
    EXPECT_GE (callback.stops, 1);
    EXPECT_FALSE (manager.getAvailableDeviceTypes()[0]->getDeviceNames (false).contains ("Virtual Stereo"));
    EXPECT_EQ (VirtualAudioDevice::getOpened ("Virtual Stereo"), nullptr);

    // The manager moved to another device, as it does for lost hardware; the lost one cannot open.
    if (auto* current = manager.getCurrentAudioDevice())
    {
        EXPECT_NE (current->getName(), "Virtual Stereo");
    }

    // This text is the manager's own: it looks the name up in the type's device list before it
    // creates anything, so it shows that the list has dropped the device.
    EXPECT_EQ (openDevice ("Virtual Stereo", 48000.0, 128, 2), "No such device: Virtual Stereo");

    VirtualFaultScript::replug ("Virtual Stereo");
    EXPECT_TRUE (manager.getAvailableDeviceTypes()[0]->getDeviceNames (false).contains ("Virtual Stereo"));
    ASSERT_EQ (openDevice ("Virtual Stereo", 48000.0, 128, 2), "");
    EXPECT_EQ (VirtualAudioDevice::getOpened ("Virtual Stereo")->step (1), 1);
}

TEST_F (VirtualDevice, AStalledDeviceRunsNoCallbacksUntilTheStallEnds)
{
    ASSERT_EQ (openDevice ("Virtual Stereo", 44100.0, 64, 2), "");
    manager.addAudioCallback (&callback);
    auto* device = VirtualAudioDevice::getOpened();
    ASSERT_NE (device, nullptr);

    VirtualFaultScript::setStalled ("Virtual Stereo", true);
    // A stalled device makes step return 0 at once instead of blocking until the stall ends.
    EXPECT_EQ (device->step (5), 0);
    EXPECT_TRUE (callback.blockSizes.empty());

    VirtualFaultScript::setStalled ("Virtual Stereo", false);
    EXPECT_EQ (device->step (5), 5);
}

TEST_F (VirtualDevice, RealTimeModeRunsOnItsOwnThreadAndSwitchesToSteppedAndBack)
{
    // Overrides the fixture's stepped default, and has to come before the open.
    VirtualAudioDevice::setDefaultPace (VirtualAudioDevice::Pace::realTime);
    ASSERT_EQ (openDevice ("Virtual Stereo", 48000.0, 256, 2), "");

    std::atomic<int> calls { 0 };
    std::atomic<bool> onCallerThread { false };
    const auto callerThread = std::this_thread::get_id();

    // Counts blocks and notes whether one of them ran on the test's thread. It works through
    // references to atomics, because the device's thread writes them while the test reads.
    struct Counting : juce::AudioIODeviceCallback
    {
        std::atomic<int>& n; std::atomic<bool>& sameThread; std::thread::id caller;
        Counting (std::atomic<int>& c, std::atomic<bool>& s, std::thread::id t) : n (c), sameThread (s), caller (t) {}
        void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* out, int numOut, int numSamples,
                                               const juce::AudioIODeviceCallbackContext&) override
        {
            // 0.25 is exact in float, so the captured sample can be compared with == further down.
            for (int ch = 0; ch < numOut; ++ch)
                juce::FloatVectorOperations::fill (out[ch], 0.25f, numSamples);
            // Once true it stays true, so a single block on the test's thread is enough to fail
            // the check.
            sameThread = sameThread || std::this_thread::get_id() == caller;
            ++n;
        }
        void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
        void audioDeviceStopped() override {}
    } counting (calls, onCallerThread, callerThread);

    manager.addAudioCallback (&counting);
    auto* device = VirtualAudioDevice::getOpened();
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->step (1), 0); // stepping does nothing in real time

    ASSERT_TRUE (waitFor ([&] { return calls.load() >= 10; }));
    // Checked before the change to stepped pace, while step has run no block and each call counted
    // came from the device itself.
    EXPECT_FALSE (onCallerThread.load());

    // No callback may still be running or follow once setPace returns, or the count taken next
    // would be out of date. A block of 256 frames at 48000 Hz lasts about 5.3 ms, so the 30 ms
    // pause would let five or so more through if the thread still ran.
    device->setPace (VirtualAudioDevice::Pace::stepped);
    const auto frozen = calls.load();
    std::this_thread::sleep_for (std::chrono::milliseconds (30));
    EXPECT_EQ (calls.load(), frozen);
    // Every block the thread ran was captured (the first ones came before the callback was added).
    EXPECT_EQ (device->getNumCapturedFrames(), device->getFramesRendered());
    device->clearCapture();
    EXPECT_EQ (device->step (3), 3);
    EXPECT_EQ (calls.load(), frozen + 3);
    EXPECT_EQ (device->getNumCapturedFrames(), 3 * 256);
    // Frame 100 lies in the first of the three stepped blocks.
    EXPECT_EQ (device->getCapturedAudio().getSample (1, 100), 0.25f);

    device->setPace (VirtualAudioDevice::Pace::realTime);
    ASSERT_TRUE (waitFor ([&] { return calls.load() >= frozen + 10; }));
    // counting is a local and dies before TearDown, which removes only the fixture's own callback,
    // so it must be unregistered here.
    manager.removeAudioCallback (&counting);
}

TEST_F (VirtualDevice, RealTimeStallCountsMissedBlocksAsXRuns)
{
    VirtualAudioDevice::setDefaultPace (VirtualAudioDevice::Pace::realTime);
    // The smallest block at the highest rate lasts 32 / 96000 s, a third of a millisecond, so five
    // missed blocks take under 2 ms and the wait is normally short.
    ASSERT_EQ (openDevice ("Virtual Stereo", 96000.0, 32, 2), "");
    manager.addAudioCallback (&callback);
    auto* device = VirtualAudioDevice::getOpened();
    ASSERT_NE (device, nullptr);

    VirtualFaultScript::setStalled ("Virtual Stereo", true);
    ASSERT_TRUE (waitFor ([&] { return device->getXRunCount() >= 5; }));
    manager.removeAudioCallback (&callback);
}

TEST_F (VirtualDevice, WavCaptureWritesEveryOutputChannelExactly)
{
    const auto dir = uniqueTempFolder ("virtual-wav");
    ASSERT_TRUE (dir.createDirectory());
    const auto target = dir.getChildFile ("capture.wav");

    ASSERT_EQ (openDevice ("Virtual 8", 44100.0, 512, 8), "");
    manager.addAudioCallback (&callback);
    auto* device = VirtualAudioDevice::getOpened();
    ASSERT_NE (device, nullptr);
    ASSERT_TRUE (device->startWavCapture (target));
    ASSERT_EQ (device->step (200), 200); // more than the FIFO holds: the stepped caller waits for room
    // The file is read only after this call, which ends the writing and puts it under its final
    // name.
    ASSERT_TRUE (device->stopWavCapture());

    // Only the finished file is there: it was written under another name and moved.
    EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFiles), 1);

    juce::WavAudioFormat wav;
    // The reader takes over the released stream, and the true argument has the stream deleted if
    // no reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (target.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->numChannels, 8u);
    // 102400 frames, well past the 65536 after which the pattern repeats.
    ASSERT_EQ (reader->lengthInSamples, 200 * 512);

    juce::AudioBuffer<float> read (8, (int) reader->lengthInSamples);
    reader->read (&read, 0, read.getNumSamples(), 0, true, true);
    int mismatches = 0;
    for (int ch = 0; ch < 8; ++ch)
        for (int i = 0; i < read.getNumSamples(); ++i)
            mismatches += read.getSample (ch, i) != patternValue (i, ch);

    // Exact equality requires the file's sample format to hold steps of 1/65536 without rounding.
    EXPECT_EQ (mismatches, 0);
    // Closes the file before its folder is deleted.
    reader.reset();
    dir.deleteRecursively();
}

// A whole program under test starts no capture itself: the environment names the file, and
// the device's close leaves it there with everything it played since its last open.
TEST_F (VirtualDevice, WavCaptureNamedByTheEnvironmentStartsAtOpenAndEndsAtClose)
{
    const auto dir = uniqueTempFolder ("virtual-wav-env");
    ASSERT_TRUE (dir.createDirectory());
    const auto target = dir.getChildFile ("program.wav");
    ::setenv ("CORVANTIX_VIRTUAL_CAPTURE_WAV", target.getFullPathName().toRawUTF8(), 1);
    // The variable is set only around this call, so the device has to read it while opening.
    // openDevice may open a default device first and then reopen; no block is stepped until later,
    // so the file's length is not affected.
    ASSERT_EQ (openDevice ("Virtual Stereo", 48000.0, 256, 2), "");
    ::unsetenv ("CORVANTIX_VIRTUAL_CAPTURE_WAV");
    manager.addAudioCallback (&callback);
    auto* device = VirtualAudioDevice::getOpened();
    ASSERT_NE (device, nullptr);
    ASSERT_EQ (device->step (40), 40);
    manager.removeAudioCallback (&callback);
    // Closing finishes the file, so it must come before the reader below. TearDown repeats both
    // calls, which does nothing the second time.
    manager.closeAudioDevice();

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (target.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    // 10240 frames: exactly the stepped blocks, with nothing added at open or close.
    EXPECT_EQ (reader->lengthInSamples, 40 * 256);
    juce::AudioBuffer<float> read (2, (int) reader->lengthInSamples);
    reader->read (&read, 0, read.getNumSamples(), 0, true, true);
    int mismatches = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < read.getNumSamples(); ++i)
            mismatches += read.getSample (ch, i) != patternValue (i, ch);
    EXPECT_EQ (mismatches, 0);
    reader.reset();
    dir.deleteRecursively();
}

//==============================================================================
namespace
{
// A card that is listed but never opens, as a busy or broken one does.
struct BrokenCardType : juce::AudioIODeviceType
{
    BrokenCardType() : juce::AudioIODeviceType ("BrokenCard") {}
    void scanForDevices() override {}
    // The card has to be listed, or the manager would have no reason to try this type.
    juce::StringArray getDeviceNames (bool) const override { return { "Busy Card" }; }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice*, bool) const override { return -1; }
    bool hasSeparateInputsAndOutputs() const override { return false; }
    // A null device is how the open fails here; the manager turns it into an error.
    juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override { return nullptr; }
};

struct BrokenCardManager : CorvantixAudioDeviceManager
{
    void createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types) override
    {
        // Added first, so that the broken card is tried before the virtual type and the fallback
        // has to change type, not just device.
        types.add (new BrokenCardType());
        types.add (new VirtualAudioDeviceType());
    }
};
} // namespace

// Runs outside the fixture, so the default pace applies and the test closes the device itself.
TEST (CorvantixDeviceManager, FallsBackToTheVirtualDeviceWhenNoOtherOutputOpens)
{
    BrokenCardManager manager;
    EXPECT_EQ (manager.initialiseWithFallback (0, 2, nullptr), "");
    ASSERT_NE (manager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (manager.getCurrentAudioDeviceType(), "Virtual");
    EXPECT_EQ (manager.getCurrentAudioDevice()->getName(), "Virtual Stereo");
    manager.closeAudioDevice();
}

TEST (CorvantixDeviceManager, TheEnvironmentPutsTheVirtualTypeFirst)
{
    ::setenv ("CORVANTIX_AUDIO_DEVICE", "virtual", 1);
    juce::OwnedArray<juce::AudioIODeviceType> types;
    // The variable is read on this call and not remembered from an earlier one: the second list,
    // built after it is unset, has the virtual type last again.
    addCorvantixDeviceTypes (types);
    ::unsetenv ("CORVANTIX_AUDIO_DEVICE");

    ASSERT_GE (types.size(), 2);
    EXPECT_EQ (types[0]->getTypeName(), "Virtual");

    juce::StringArray names;
    for (auto* t : types)
        names.add (t->getTypeName());
    // Asking for the virtual type only changes the order; the hardware types stay in the list.
    EXPECT_TRUE (names.contains ("ALSA"));
    EXPECT_TRUE (names.contains ("JACK"));

    juce::OwnedArray<juce::AudioIODeviceType> plain;
    addCorvantixDeviceTypes (plain);
    EXPECT_EQ (plain.getLast()->getTypeName(), "Virtual");
}
