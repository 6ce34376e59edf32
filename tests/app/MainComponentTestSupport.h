#pragma once

#include "storage/RememberedMode.h"
#include "storage/StorageRoot.h"
#include "app/webview/AppOnlyBrowser.h"
#include "bridge/typed/TypedEventEmitter.h"
#include "engine/stretch/PracticeStretchSource.h"
#include "engine/transport/Transport.h"
#include "platform/linux/audio/VirtualAudioDevice.h"
#include "tests/support/ClickFixtures.h"
#include "tests/support/TestPump.h"
#include "tests/support/TypedEventDecoder.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

/** Small pieces the tests of a whole main component share. */
namespace maintest
{
/** A page message with its keys. */
inline juce::var message (const juce::String& action, std::initializer_list<std::pair<const char*, juce::var>> keys = {})
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", action);
    for (const auto& [k, v] : keys)
        o->setProperty (k, v);
    return juce::var (o);
}

/** A "TRANSPORT_CONTROL" command as the page sends it, then a little time for its work. */
inline void transport (AppOnlyBrowser& browser, const juce::String& command, std::initializer_list<std::pair<const char*, juce::var>> keys = {})
{
    auto m = message ("TRANSPORT_CONTROL", keys);
    m.getDynamicObject()->setProperty ("command", command);
    browser.injectPageEvent ("toNative", m);
    pumpFor (30);
}

/** The "fromNative" events of one action the page has received so far. An action that
    leaves only in typed form is read back from its envelopes. */
inline std::vector<juce::var> eventsOf (const AppOnlyBrowser& browser, const juce::String& action)
{
    const bool typedOnly = corvantix::typed::isTypedOnlyAction (action);
    std::vector<juce::var> out;
    for (const auto& e : browser.getEmittedEvents())
    {
        if (e.eventId != "fromNative")
            continue;
        const auto name = e.payload.getProperty ("action", {}).toString();
        if (name == action)
            out.push_back (e.payload);
        else if (typedOnly && name == "TYPED_BRIDGE_V1")
            if (auto decoded = typedtest::decodeEvent (e.payload.getProperty ("data", {}).toString()); decoded.getProperty ("action", {}) == action)
                out.push_back (decoded);
    }
    return out;
}

/** Whether some "DEBUG_LOG" line the page received begins with the text. */
inline bool hasLogStartingWith (const AppOnlyBrowser& browser, const juce::String& start)
{
    for (const auto& e : eventsOf (browser, "DEBUG_LOG"))
        if (e["message"].toString().startsWith (start))
            return true;
    return false;
}

/** The typed events of one action (its "TYPED_BRIDGE_V1" envelopes, read back). */
inline std::vector<juce::var> typedEventsOf (const AppOnlyBrowser& browser, const juce::String& action)
{
    std::vector<juce::var> out;
    for (const auto& e : browser.getEmittedEvents())
        if (e.eventId == "fromNative" && e.payload.getProperty ("action", {}).toString() == "TYPED_BRIDGE_V1")
            if (auto decoded = typedtest::decodeEvent (e.payload.getProperty ("data", {}).toString()); decoded.getProperty ("action", {}) == action)
                out.push_back (decoded);
    return out;
}

/** The saved setup: a virtual device with these outputs on ("11" for two), at the given rate. */
inline bool saveVirtualSetup (const juce::String& device, const juce::String& outputs, int rate, int bufferSize)
{
    const auto root = corvantix::storage::getRoot();
    root.createDirectory();
    juce::PropertiesFile::Options o;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    juce::PropertiesFile settings (root.getChildFile ("audio-settings.xml"), o);
    settings.setValue ("driverType", "Virtual");
    settings.setValue ("deviceName", device);
    settings.setValue ("deviceManagerState", "<?xml version=\"1.0\"?><DEVICESETUP deviceType=\"Virtual\" audioOutputDeviceName=\"" + device
                                             + "\" audioDeviceRate=\"" + juce::String (rate) + "\" audioDeviceBufferSize=\"" + juce::String (bufferSize)
                                             + "\" audioDeviceOutChans=\"" + outputs + "\"/>");
    return settings.save();
}

/** The saved setup: the 8-channel virtual device with every output on, at the given rate. */
inline bool saveVirtual8Setup (int rate, int bufferSize)
{
    return saveVirtualSetup ("Virtual 8", "11111111", rate, bufferSize);
}

/** One bus's route as the page sends it: a stereo pair from output `first` (counted from 0). */
inline juce::var stereoRoute (int first)
{
    juce::Array<juce::var> channels { first, first + 1 };
    return message ("", { { "mode", "STEREO" }, { "channels", channels } });
}

/** The drums bus on outputs 3-4 and the click alone on 5-6, routed as the page routes them. */
inline void routeDrumsAndClickApart (AppOnlyBrowser& browser)
{
    browser.injectPageEvent ("toNative", message ("SET_BUS_ROUTING", { { "routing", message ("", { { "drums", stereoRoute (2) }, { "click", stereoRoute (4) } }) } }));
    pumpFor (40);
}

/** Starts the program on standby, gives it the front-end folder under `assets` (with what the
    test put there, click sounds for one), then starts the engine as the page asks. */
template <typename Program>
bool startWithFrontEndFolder (std::unique_ptr<Program>& main, const juce::File& assets)
{
    corvantix::modo_recordado::guardar ("charts");   // on standby, so the folders are set before it starts
    main = std::make_unique<Program>();
    main->getAudioEngine().getAssets().setFrontEndFolder (assets.getChildFile ("frontend"));
    main->getAudioEngine().getAssets().setAssetSearchStart (assets);
    main->getWebBrowser().injectPageEvent ("toNative", message ("SET_APP_MODE", { { "mode", "player" } }));
    return pumpUntil ([&] { return main->getAudioEngine().isEngineReady() && main->getAudioEngine().getBackgroundLoader().isDone(); }, 60000);
}

/** The end-to-end rows' program: the front-end folder under assets with the click's two sounds
    at the device's rate, the program started on the 8-output virtual device at rate and block,
    which keeps captureSeconds of what it played. The device, or nullptr when any step failed. */
template <typename Program>
corvantix::platform::VirtualAudioDevice* startOnVirtual8WithClicks (std::unique_ptr<Program>& main, const juce::File& assets, int rate, int block,
                                                                   double captureSeconds)
{
    if (! writeClickSound (assets.getChildFile ("frontend/clicks/clic_high.wav"), 0.5f, rate, 24)
        || ! writeClickSound (assets.getChildFile ("frontend/clicks/clic_low.wav"), -0.5f, rate, 24)
        || ! saveVirtual8Setup (rate, block) || ! startWithFrontEndFolder (main, assets))
        return nullptr;
    auto* device = corvantix::platform::VirtualAudioDevice::getOpened ("Virtual 8");
    if (device == nullptr || (int) device->getCurrentSampleRate() != rate)
        return nullptr;
    device->setCaptureCapacity ((juce::int64) (captureSeconds * rate));
    return device;
}

/** Steps a stepped device two blocks at a time while the message thread turns, until the condition holds. */
template <typename Device>
bool stepUntil (Device& device, const std::function<bool()>& condition, int maxBlocks)
{
    for (int b = 0; b < maxBlocks; b += 2)
    {
        if (condition()) return true;
        device.step (2);
        pumpFor (2);
    }
    return condition();
}

/** "TRANSPORT_CONTROL" PLAY as the page sends it, then `seconds` of the stepped device's output
    at `rate`; two blocks run first so that the capture starts on a settled device. */
template <typename Program, typename Device>
std::vector<std::vector<float>> playAndCapture (Program& main, Device& device, double seconds, double rate, int block)
{
    pumpFor (40);
    device.step (2);
    device.clearCaptured();
    main.getWebBrowser().injectPageEvent ("toNative", message ("TRANSPORT_CONTROL", { { "command", "PLAY" } }));
    pumpFor (30);
    device.step ((int) std::ceil (seconds * rate / block));
    return device.getCaptured();
}

/** Steps the stepped device `blocks` blocks, each once every track the worker threads stretch
    in real time holds the block's audio: a device's own clock gives them that time, a stepped
    one runs as fast as it is stepped. A seek whose landing the message loop awaits lands first:
    the stepped device plays on this thread, the message thread, and would otherwise take the
    stems' time for the old place and run the landing's wait out while the loop stands still. */
template <typename Program, typename Device>
void stepWithLiveTracks (Program& main, Device& device, int blocks)
{
    pumpUntil ([&] { return ! main.getAudioEngine().getTransport().isLandingPending(); }, 5000);
    std::vector<const corvantix::stretch::PracticeStretchSource*> live;
    for (const auto& [id, t] : main.getAudioEngine().getSong().getTracks())
        if (const auto* s = t != nullptr ? dynamic_cast<const corvantix::stretch::PracticeStretchSource*> (t->source.get()) : nullptr)
            live.push_back (s);
    const int frames = 2 * device.getCurrentBufferSizeSamples();
    for (int b = 0; b < blocks; ++b)
    {
        for (const auto* s : live)
            for (int spin = 0; spin < 2000 && ! s->isFilledAhead (frames); ++spin)
                juce::Thread::sleep (1);
        device.step (1);
    }
}

/** After "PLAY" or "RESUME": the music plays. A start after a live tempo or key set with the
    transport standing waits, from the message loop, for the live-stretched tracks' seed. */
template <typename Program>
bool musicStarted (Program& main, int timeoutMs = 5000)
{
    return pumpUntil ([&] { return main.getAudioEngine().getMasterTransport().isPlaying(); }, timeoutMs);
}

/** Ends a program a test started: its engine start joined, the program gone, the test's songs removed. */
template <typename Program>
void closeProgram (std::unique_ptr<Program>& main)
{
    if (main != nullptr)
        main->joinEngineStart();
    main.reset();
    corvantix::storage::getRoot().getChildFile ("Songs").deleteRecursively();
}

/** closeProgram for a program started with its own front end folder: the folder goes too, and
    the next program starts in the player. */
template <typename Program>
void closeProgramWithAssets (std::unique_ptr<Program>& main, const juce::File& assets)
{
    closeProgram (main);
    corvantix::modo_recordado::guardar ("player");
    assets.deleteRecursively();
}
} // namespace maintest
