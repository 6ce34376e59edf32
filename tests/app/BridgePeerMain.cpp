// One whole main component driven like the page drives it, for tests that need a second
// program (in another network namespace): page messages arrive as JSON lines on standard
// input, and everything the page receives on "fromNative" leaves as JSON lines on standard
// output, typed envelopes read back into their plain form. With "--player" it starts in the
// player, its engine on the saved audio device (bench/stretch/soak_live_tempo_set.py).
#include "tests/support/DesktopBeforeThreads.h"
#include "tests/support/TestMachine.h"
#include "app/MainComponent.h"
#include "storage/RememberedMode.h"
#include "storage/StorageRoot.h"
#include "tests/support/TestPump.h"
#include "tests/support/TypedEventDecoder.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

int main (int argc, char** argv)
{
    showOnNoDisplay();
    juce::ScopedJuceInitialiser_GUI gui;
    makeTheDesktopBeforeAnyThread();
    const auto root = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Corvantix");
    root.createDirectory();
    corvantix::storage::setRoot (root);
    // The engine stays on standby, unless the peer is to play (a soak run of a set).
    const bool player = argc > 1 && std::string (argv[1]) == "--player";
    corvantix::modo_recordado::guardar (player ? "player" : "charts");

    std::mutex inLock;
    std::deque<std::string> lines;
    std::atomic<bool> inputEnded { false };
    std::thread reader ([&]
    {
        std::string line;
        while (std::getline (std::cin, line))
        {
            const std::lock_guard<std::mutex> l (inLock);
            lines.push_back (line);
        }
        inputEnded = true;
    });

    {
        auto main = std::make_unique<MainComponent>();
        main->quitApplication = [] {};
        size_t printed = 0;
        std::cout << "{\"action\":\"PEER_READY\"}" << std::endl;
        while (! inputEnded)
        {
            pumpFor (10);
            std::deque<std::string> batch;
            {
                const std::lock_guard<std::mutex> l (inLock);
                batch.swap (lines);
            }
            for (const auto& line : batch)
                main->getWebBrowser().injectPageEvent ("toNative", juce::JSON::parse (juce::String::fromUTF8 (line.c_str())));

            const auto& emitted = main->getWebBrowser().getEmittedEvents();
            for (; printed < emitted.size(); ++printed)
            {
                const auto& e = emitted[printed];
                if (e.eventId != "fromNative")
                    continue;
                auto payload = e.payload;
                if (payload.getProperty ("action", {}).toString() == "TYPED_BRIDGE_V1")
                    payload = typedtest::decodeEvent (payload.getProperty ("data", {}).toString());
                std::cout << juce::JSON::toString (payload, true).toStdString() << std::endl;
            }
            // What has been printed is not kept: an hour's run would otherwise hold every
            // event it ever sent and hide the program's own memory behind the harness's.
            main->getWebBrowser().clearEmittedEvents();
            main->getWebBrowser().clearEvaluatedScripts();
            printed = 0;
        }
        main->joinEngineStart();
    }
    reader.join();
    return 0;
}
