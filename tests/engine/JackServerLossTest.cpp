// The engine on a JACK server of the test's own that stalls, dies, refuses new clients and comes
// back at every step of the watchdog's reconnect: the program lives through all of it, tells the
// page the output was lost and found again, and its chain renders again each time.
#include "EngineTestSupport.h"
#include "PrivateJackServer.h"

#include "storage/StorageRoot.h"
#include "engine/devices/OutputDevices.h"
#include "engine/output/LecturaDeLaSalida.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <random>
#include <thread>

namespace jackserverloss
{
namespace
{
using corvantix::audio::LecturaDeLaSalida;

bool saveJackSetup()
{
    const auto root = corvantix::storage::getRoot();
    root.createDirectory();
    juce::PropertiesFile::Options o;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    juce::PropertiesFile settings (root.getChildFile ("audio-settings.xml"), o);
    settings.setValue ("driverType", "JACK");
    settings.setValue ("deviceName", "system");
    settings.setValue ("deviceManagerState", "<?xml version=\"1.0\"?><DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" "
                                             "audioDeviceRate=\"48000\" audioDeviceBufferSize=\"128\"/>");
    return settings.save();
}

/** What is done to the server, and at which step of the reconnect. */
enum class Fault
{
    stallWhilePlaying,        // stopped past the watchdog's judgement, then resumed
    shortStallWhilePlaying,   // stopped for less than the watchdog needs to call it lost
    killThenBackBetweenRetries,
    killWhileReopening,       // dies while the reconnect creates its client and opens
    stallWhileReopening,      // stops answering while the reconnect creates its client
};

const char* nameOf (Fault f)
{
    switch (f)
    {
        case Fault::stallWhilePlaying:          return "stall while playing";
        case Fault::shortStallWhilePlaying:     return "short stall while playing";
        case Fault::killThenBackBetweenRetries: return "kill, back between retries";
        case Fault::killWhileReopening:         return "kill while reopening";
        case Fault::stallWhileReopening:        return "stall while reopening";
    }
    return "";
}

class JackServerLoss : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! PrivateJackServer::installed())
            GTEST_SKIP() << "jackd is not installed";
        corvantix::storage::getRoot().getChildFile ("audio-settings.xml").deleteFile();
        ASSERT_TRUE (server.start()) << "the private JACK server did not start";
        ASSERT_TRUE (saveJackSetup());
        engine = std::make_unique<AudioEngine> (engineParts());
        engine->setRuidoDeFondoSiempre (true);
        log.attach (*engine);
        startEngine (*engine);
        auto* device = engine->getDeviceManager().getCurrentAudioDevice();
        ASSERT_NE (device, nullptr);
        ASSERT_EQ (device->getTypeName(), "JACK");
        ASSERT_TRUE (sounds (20000)) << "the engine never sounded on the private JACK server";
    }

    void TearDown() override
    {
        server.resume();
        engine.reset();
        corvantix::storage::getRoot().getChildFile ("audio-settings.xml").deleteFile();
    }

    corvantix::devices::OutputDevices& outputs() { return engine->getOutputDevices(); }

    /** The watchdog hears the output and the chain renders blocks. */
    bool sounds (int withinMs)
    {
        return pumpUntil ([&] {
            return ! outputs().isOutputLost() && outputs().getLecturaDeLaSalida() == LecturaDeLaSalida::suena
                   && engine->getOutputCallback().arrancada.load();
        }, withinMs);
    }

    size_t count (const char* action) const { return log.of (action).size(); }

    /** Reconnect attempts as the retry timer makes them, only closer together (the attempt itself
        waits a second between tries), until the output sounds again. */
    bool recovers (int withinMs)
    {
        const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) withinMs;
        while (juce::Time::getMillisecondCounter() < until)
        {
            if (! outputs().isOutputLost() && sounds (1))
                return true;
            outputs().attemptDeviceReconnect();
            pumpFor (300);
        }
        return false;
    }

    /** Sounds again and the chain renders a quarter of a second on the reopened client. A kill
        that lands just after the reopen found the server loses the output once more: the
        program says so and reopens again, and the round goes on until it renders. */
    bool recoversAndRenders (int withinMs)
    {
        const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) withinMs;
        for (auto now = juce::Time::getMillisecondCounter(); now < until; now = juce::Time::getMillisecondCounter())
        {
            if (! recovers ((int) (until - now)))
                return false;
            const auto rendered = engine->getOutputCallback().renderedSamples.load();
            if (pumpUntil ([&] { return engine->getOutputCallback().renderedSamples.load() > rendered + 48000 / 4; }, 5000))
                return true;
        }
        return false;
    }

    /** The next reconnect attempt, with `fault` done to the server from another thread `afterMs`
        after it begins. */
    void reconnectWhile (const std::function<void()>& fault, int afterMs)
    {
        std::atomic<bool> begun { false };
        std::thread t ([&] {
            while (! begun.load())
                std::this_thread::yield();
            std::this_thread::sleep_for (std::chrono::milliseconds (afterMs));
            fault();
        });
        // The attempt waits a second after the previous one.
        pumpFor (1100);
        begun.store (true);
        outputs().attemptDeviceReconnect();
        t.join();
    }

    bool lostDeclared (size_t before, int withinMs)
    {
        return pumpUntil ([&] { return count ("AUDIO_DEVICE_LOST") > before && outputs().isOutputLost(); }, withinMs);
    }

    PrivateJackServer server;
    EventLog log;   // outlives the engine: its threads may still report while it stops
    std::unique_ptr<AudioEngine> engine;
};
} // namespace

TEST_F (JackServerLoss, TheProgramLivesThroughAServerThatStallsDiesAndReturnsAtEveryStepOfTheReconnect)
{
    // CORVANTIX_JACK_LOSS_ROUNDS makes the soak longer by hand; the default keeps CI's stages short.
    const auto rounds = juce::jmax (1, juce::String (std::getenv ("CORVANTIX_JACK_LOSS_ROUNDS")).getIntValue());
    const int cycles = std::getenv ("CORVANTIX_JACK_LOSS_ROUNDS") != nullptr ? rounds : 10;
    std::mt19937 random (80);
    const Fault faults[] { Fault::stallWhilePlaying, Fault::killWhileReopening, Fault::shortStallWhilePlaying,
                           Fault::stallWhileReopening, Fault::killThenBackBetweenRetries };

    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        const auto fault = faults[(size_t) cycle % std::size (faults)];
        const auto began = juce::Time::getMillisecondCounterHiRes();
        SCOPED_TRACE (juce::String (nameOf (fault)) + ", cycle " + juce::String (cycle));
        const auto lostBefore = count ("AUDIO_DEVICE_LOST"), backBefore = count ("AUDIO_DEVICE_RECONNECTED");
        const int offset = std::uniform_int_distribution<int> (0, 120) (random);

        switch (fault)
        {
            case Fault::stallWhilePlaying:
                server.stall();
                ASSERT_TRUE (lostDeclared (lostBefore, 8000));
                pumpFor (offset * 10);
                server.resume();
                break;
            case Fault::shortStallWhilePlaying:
                server.stall();
                pumpFor (500 + offset * 5);
                server.resume();
                break;
            case Fault::killThenBackBetweenRetries:
                server.kill();
                ASSERT_TRUE (lostDeclared (lostBefore, 8000));
                // A retry or two finds no server at all.
                pumpFor (2500 + offset * 10);
                ASSERT_TRUE (server.start());
                break;
            case Fault::killWhileReopening:
                server.kill();
                ASSERT_TRUE (lostDeclared (lostBefore, 8000));
                ASSERT_TRUE (server.start());
                reconnectWhile ([&] { server.kill(); }, offset);
                pumpFor (300);
                ASSERT_TRUE (server.start());
                break;
            case Fault::stallWhileReopening:
                server.kill();
                ASSERT_TRUE (lostDeclared (lostBefore, 8000));
                ASSERT_TRUE (server.start());
                // Resumed from the other thread: an open that waits on the stalled server must not
                // hold up the test's own thread, or nothing would resume it.
                reconnectWhile ([&] {
                    server.stall();
                    std::this_thread::sleep_for (std::chrono::milliseconds (1500));
                    server.resume();
                }, offset);
                break;
        }

        ASSERT_TRUE (recoversAndRenders (60000)) << "the output never sounded again";
        if (fault != Fault::shortStallWhilePlaying)
        {
            EXPECT_GT (count ("AUDIO_DEVICE_LOST"), lostBefore);
            EXPECT_GT (count ("AUDIO_DEVICE_RECONNECTED"), backBefore);
        }
        // For the soak script: the rounds lived, and how long each took.
        std::cout << "[ soak ] cycle " << cycle << " lived: " << nameOf (fault) << ", "
                  << juce::String ((juce::Time::getMillisecondCounterHiRes() - began) / 1000.0, 1) << " s" << std::endl;
    }
}
TEST_F (JackServerLoss, AReconnectToAStalledServerLeavesTheMessageThreadTurningAndOpensOnceTheServerAnswers)
{
    const auto lostBefore = count ("AUDIO_DEVICE_LOST"), backBefore = count ("AUDIO_DEVICE_RECONNECTED");
    server.kill();
    ASSERT_TRUE (lostDeclared (lostBefore, 8000));
    ASSERT_TRUE (server.start());
    server.stall();

    // Resumed by this thread when the test says so, or at last anyway, so a reconnect that waits
    // on the server shows as a message thread that turned only after that.
    std::atomic<bool> release { false }, resumed { false };
    std::thread guard ([&] {
        for (int i = 0; i < 2000 && ! release.load(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        server.resume();
        resumed.store (true);
    });
    pumpFor (1100);   // a second after the previous attempt
    outputs().attemptDeviceReconnect();
    const auto ticks = engine->getTickCount();
    const bool turned = pumpUntil ([&] { return engine->getTickCount() > ticks + 10; }, 15000);
    const bool whileStalled = ! resumed.load();
    release.store (true);
    guard.join();
    EXPECT_TRUE (turned);
    EXPECT_TRUE (whileStalled) << "the message thread waited for the stalled server";

    ASSERT_TRUE (recovers (40000));
    EXPECT_GT (count ("AUDIO_DEVICE_RECONNECTED"), backBefore);
    EXPECT_TRUE (log.hasDebugLine ("[CFG-FIX] reconnect: 'system' reabierta, esperando prueba de vida"));
}
} // namespace jackserverloss
