#pragma once

#include "app/storage/StorageRoot.h"
#include "app/webview/AppOnlyBrowser.h"
#include "bridge/typed/TypedEventEmitter.h"
#include "tests/support/TestPump.h"
#include "tests/support/TypedEventDecoder.h"

#include <juce_data_structures/juce_data_structures.h>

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

/** Ends a program a test started: its engine start joined, the program gone, the test's songs removed. */
template <typename Program>
void closeProgram (std::unique_ptr<Program>& main)
{
    if (main != nullptr)
        main->joinEngineStart();
    main.reset();
    corvantix::storage::getRoot().getChildFile ("Songs").deleteRecursively();
}
} // namespace maintest
