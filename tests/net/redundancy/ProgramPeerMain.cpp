// The whole program without a window, for the two-machine test: the main component on the
// virtual stereo device at real-time pace, driven only by page messages. Each line on
// standard input is a page message ({"page": {...}}) or a capture command
// ({"do":"capture","path":...}, {"do":"stopCapture"}, {"do":"midiSent"}, {"do":"quit"}); the
// MIDI goes to a virtual port "out-1", whose messages "midiSent" lists; the events the page
// would receive leave as JSON lines on standard output (typed ones decoded).
// The one argument is the home folder of this machine.
#include "tests/support/DesktopBeforeThreads.h"
#include "tests/support/TestMachine.h"
#include "app/MainComponent.h"
#include "storage/RememberedMode.h"
#include "engine/midi/VirtualMidiBackend.h"
#include "platform/linux/audio/VirtualAudioDevice.h"
#include "tests/app/MainComponentTestSupport.h"
#include "tests/support/TypedEventDecoder.h"
#include "engine/devices/MidiDevices.h"

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

namespace
{
void print (const juce::var& m)
{
    std::cout << juce::JSON::toString (m, true).toStdString() << std::endl;
}

/** What the test needs to see of the page's events. */
bool wanted (const juce::String& action)
{
    return action.startsWith ("REDUNDANCY") || action == "SESSION_LOADED" || action == "BACKEND_READY" || action == "TRACK_LOAD_ERROR"
           || action == "PLAYBACK_UPDATE";
}

class Relay : public juce::Timer
{
public:
    explicit Relay (MainComponent& m) : main (m) { startTimer (10); }

    void timerCallback() override
    {
        auto& browser = main.getWebBrowser();
        for (const auto& e : browser.getEmittedEvents())
        {
            auto payload = e.payload;
            auto action = payload.getProperty ("action", {}).toString();
            if (action == "TYPED_BRIDGE_V1")
            {
                payload = typedtest::decodeEvent (payload.getProperty ("data", {}).toString());
                action = payload.getProperty ("action", {}).toString();
            }
            if (! wanted (action))
                continue;
            if (action == "PLAYBACK_UPDATE")
            {
                auto* o = new juce::DynamicObject();
                o->setProperty ("action", action);
                o->setProperty ("time", payload.getProperty ("time", 0.0));
                o->setProperty ("isPlaying", payload.getProperty ("isPlaying", false));
                o->setProperty ("at", juce::Time::getMillisecondCounterHiRes());
                payload = juce::var (o);
            }
            print (payload);
        }
        browser.clearEmittedEvents();
    }

    MainComponent& main;
};
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string home = argv[1];
    setenv ("HOME", home.c_str(), 1);
    setenv ("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv ("XDG_MUSIC_DIR", (home + "/Music").c_str(), 1);
    showOnNoDisplay();
    defaultToTheVirtualDevice();
    juce::ScopedJuceInitialiser_GUI framework;
    makeTheDesktopBeforeAnyThread();
    corvantix::modo_recordado::guardar ("player");
    // The device's rate and block, as the test asks for them (44.1 kHz and 512 frames when it does not).
    const char* deviceRate = std::getenv ("CORVANTIX_PEER_DEVICE_RATE");
    const char* deviceBlock = std::getenv ("CORVANTIX_PEER_DEVICE_BLOCK");
    if (! maintest::saveVirtualSetup ("Virtual Stereo", "11", deviceRate != nullptr ? std::atoi (deviceRate) : 44100,
                                      deviceBlock != nullptr ? std::atoi (deviceBlock) : 512))
        return 3;
    auto main = std::make_unique<MainComponent>();
    main->quitApplication = [] {};
    auto midi = std::make_shared<VirtualMidiBackend>();
    midi->plugOutput ("out-1", "Lights");
    main->getAudioEngine().getMidiDevices().setMidiBackend (midi);
    Relay relay (*main);
    std::atomic<bool> done { false };

    std::thread input ([&]
    {
        std::string line;
        while (std::getline (std::cin, line))
        {
            const auto m = juce::JSON::parse (juce::String::fromUTF8 (line.c_str()));
            juce::MessageManager::callAsync ([&, m]
            {
                if (m.hasProperty ("page"))
                {
                    main->getWebBrowser().injectPageEvent ("toNative", m["page"]);
                    return;
                }
                const auto what = m["do"].toString();
                auto* device = corvantix::platform::VirtualAudioDevice::getOpened ("Virtual Stereo");
                auto* o = new juce::DynamicObject();
                if (what == "capture")
                {
                    // The device's first captured block is rendered inside the call, as its
                    // clock starts again: "before" and "at" bound when.
                    o->setProperty ("action", "CAPTURING");
                    o->setProperty ("before", juce::Time::getMillisecondCounterHiRes());
                    o->setProperty ("ok", device != nullptr && device->startWavCapture (juce::File (m["path"].toString())));
                    o->setProperty ("at", juce::Time::getMillisecondCounterHiRes());
                    o->setProperty ("xruns", device != nullptr ? device->getXRunCount() : -1);
                }
                else if (what == "stopCapture")
                {
                    o->setProperty ("action", "CAPTURE_DONE");
                    o->setProperty ("xruns", device != nullptr ? device->getXRunCount() : -1);
                    o->setProperty ("ok", device != nullptr && device->stopWavCapture());
                }
                else if (what == "midiSent")
                {
                    o->setProperty ("action", "MIDI_SENT");
                    o->setProperty ("silenced", main->getAudioEngine().isStandbySilenced());
                    juce::Array<juce::var> messages;
                    for (const auto& sent : midi->sentTo ("out-1"))
                    {
                        juce::Array<juce::var> bytes;
                        for (int i = 0; i < sent.getRawDataSize(); ++i)
                            bytes.add ((int) sent.getRawData()[i]);
                        messages.add (bytes);
                    }
                    o->setProperty ("messages", messages);
                }
                else if (what == "quit")
                {
                    done = true;
                    return;
                }
                print (juce::var (o));
            });
        }
        done = true;
    });
    input.detach();

    while (! done.load())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    main->joinEngineStart();
    std::_Exit (0);
}
