// The threads that feed the callback (read-ahead, live-stretch workers) sit below the callback
// thread's own priority, read from that thread once it runs, on JACK (whose client thread keeps
// what the server gave it) and on the program's own device (whose thread asks for itself).
#include "PrivateJackServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPump.h"

#include "engine/KeepAliveOutputCallback.h"
#include "engine/stretch/PracticeStretchSource.h"
#include "platform/linux/RealtimeThreads.h"
#include "platform/linux/audio/DeviceTypes.h"
#include "platform/linux/audio/VirtualAudioDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sched.h>

namespace feederpriorities
{
namespace
{
using corvantix::stretch::PracticeStretchSource;
using corvantix::stretch::PracticeStretchWorkers;

/** A thread's real-time priority, 0 when it runs without real time. */
int prioridadDe (pid_t tid)
{
    const int policy = sched_getscheduler (tid) & ~SCHED_RESET_ON_FORK;
    sched_param p {};
    return (policy == SCHED_FIFO || policy == SCHED_RR) && sched_getparam (tid, &p) == 0 ? p.sched_priority : 0;
}

/** The threads of a process by the name the kernel keeps (15 characters at most). */
std::multimap<juce::String, pid_t> hilosDe (pid_t process)
{
    std::multimap<juce::String, pid_t> out;
    for (const auto& task : juce::File ("/proc/" + juce::String ((int) process) + "/task").findChildFiles (juce::File::findDirectories, false))
        out.emplace (task.getChildFile ("comm").loadFileAsString().trim(), (pid_t) task.getFileName().getIntValue());
    return out;
}

int prioridadMasAltaDe (pid_t process)
{
    int most = 0;
    for (const auto& [name, tid] : hilosDe (process))
        most = juce::jmax (most, prioridadDe (tid));
    return most;
}

class FeederPriorities : public ::testing::Test
{
protected:
    void SetUp() override
    {
        permitidoAntes = corvantix::mac::tiempoRealPermitido();
        corvantix::mac::permitirTiempoReal (true);
        dir = uniqueTempFolder ("cx-feeders");
        dir.createDirectory();
    }

    void TearDown() override
    {
        practice.reset();
        workers.reset();
        if (readAhead != nullptr)
        {
            readAhead->removeTimeSliceClient (&pedido);
            readAhead->stopThread (-1);
        }
        if (manager != nullptr)
        {
            manager->removeAudioCallback (&output);
            manager->closeAudioDevice();
        }
        manager.reset();
        corvantix::platform::VirtualAudioDevice::setDefaultPace (corvantix::platform::VirtualAudioDevice::Pace::stepped);
        corvantix::mac::permitirTiempoReal (permitidoAntes);
        dir.deleteRecursively();
    }

    /** The read-ahead runs before any device, as the engine's does; the device opens and its
        callback runs; then a live-stretch worker starts. */
    void run (const juce::String& type, const juce::String& device)
    {
        readAhead = std::make_unique<juce::TimeSliceThread> ("Feeder Ahead");
        readAhead->addTimeSliceClient (&pedido);
        readAhead->startThread();

        manager = std::make_unique<corvantix::platform::CorvantixAudioDeviceManager>();
        // The device by type and name, whatever else the machine offers.
        juce::XmlElement state ("DEVICESETUP");
        state.setAttribute ("deviceType", type);
        state.setAttribute ("audioOutputDeviceName", device);
        ASSERT_EQ (manager->initialise (0, 2, &state, false), "");
        ASSERT_NE (manager->getCurrentAudioDevice(), nullptr);
        ASSERT_EQ (manager->getCurrentAudioDevice()->getTypeName(), type);
        manager->addAudioCallback (&output);
        ASSERT_TRUE (pumpUntil ([&] { return output.tidDelAudio.load() > 0; }, 10000)) << "the callback never ran";

        const auto wav = dir.getChildFile ("stem.wav");
        {
            juce::WavAudioFormat format;
            std::unique_ptr<juce::AudioFormatWriter> w (format.createWriterFor (new juce::FileOutputStream (wav), 48000, 1, 16, {}, 0));
            juce::AudioBuffer<float> b (1, 48000 * 4);
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample (0, i, 0.25f * (float) std::sin (i * 0.05));
            w->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
        }
        juce::WavAudioFormat format;
        // The worker is the thread that was not there before (its name is longer than the kernel keeps).
        const auto before = hilosDe (::getpid());
        workers = std::make_shared<PracticeStretchWorkers> (1);
        practice = std::make_unique<PracticeStretchSource> (std::unique_ptr<juce::AudioFormatReader> (format.createReaderFor (new juce::FileInputStream (wav), true)),
                                                            corvantix::audio::ParametrosDeEstirado { 1.08, 0.0f, false, false, true }, workers);
        audio = (pid_t) output.tidDelAudio.load();
        ASSERT_TRUE (pumpUntil ([&] {
            for (const auto& [name, tid] : hilosDe (::getpid()))
                if (std::none_of (before.begin(), before.end(), [t = tid] (const auto& b) { return b.second == t; }))
                    feeders.push_back (tid);
            return ! feeders.empty();
        }, 5000));
        for (const auto& [name, tid] : hilosDe (::getpid()))
            if (name == "Feeder Ahead")
                feeders.push_back (tid);
        ASSERT_GE (feeders.size(), 2u);
    }

    /** Every feeder below the callback thread: one level down when that runs real-time, out of
        real time when it does not. */
    bool feedersBelow()
    {
        const int callback = prioridadDe (audio);
        return std::all_of (feeders.begin(), feeders.end(), [&] (pid_t tid) {
            const int feeder = prioridadDe (tid);
            return callback > 1 ? feeder == callback - 1 : feeder == 0;
        });
    }

    std::string describe()
    {
        std::string out = "callback at " + std::to_string (prioridadDe (audio)) + "; feeders:";
        for (auto tid : feeders)
            out += " " + juce::File ("/proc/self/task/" + juce::String ((int) tid) + "/comm").loadFileAsString().trim().toStdString()
                   + " at " + std::to_string (prioridadDe (tid));
        return out;
    }

    bool permitidoAntes = false;
    juce::File dir;
    corvantix::mac::PedidoDeTiempoReal pedido { "Feeder Ahead" };
    std::unique_ptr<juce::TimeSliceThread> readAhead;
    juce::AudioSourcePlayer player;
    KeepAliveOutputCallback output { player };
    std::unique_ptr<corvantix::platform::CorvantixAudioDeviceManager> manager;
    std::shared_ptr<PracticeStretchWorkers> workers;
    std::unique_ptr<PracticeStretchSource> practice;
    pid_t audio = 0;
    std::vector<pid_t> feeders;
};
} // namespace

TEST_F (FeederPriorities, OnJackTheCallbackKeepsTheClientThreadsPriorityAndTheFeedersSitBelowIt)
{
    if (! PrivateJackServer::installed())
        GTEST_SKIP() << "jackd is not installed";
    PrivateJackServer server;
    ASSERT_TRUE (server.start());
    run ("JACK", "system");
    if (HasFatalFailure())
        return;
    EXPECT_TRUE (pumpUntil ([&] { return feedersBelow(); }, 10000)) << describe();

    // The callback asked for nothing above what the server gave its client thread.
    EXPECT_EQ ((corvantix::mac::Planificacion) output.planificacion.load(), corvantix::mac::Planificacion::delDriver);
    const int callback = prioridadDe (audio), serverTop = prioridadMasAltaDe (server.processId());
    if (serverTop == 0)
        GTEST_SKIP() << "the server runs without real time here: nothing to compare";
    EXPECT_GT (callback, 0);
    EXPECT_LT (callback, serverTop);
    manager->removeAudioCallback (&output);
    manager->closeAudioDevice();
}

TEST_F (FeederPriorities, OnTheProgramsOwnDeviceTheFeedersSitBelowTheCallbackThreadItRaised)
{
    corvantix::platform::VirtualAudioDevice::setDefaultPace (corvantix::platform::VirtualAudioDevice::Pace::realTime);
    run (corvantix::platform::virtualDeviceTypeName(), "Virtual Stereo");
    if (HasFatalFailure())
        return;
    EXPECT_TRUE (pumpUntil ([&] { return feedersBelow(); }, 10000)) << describe();
    if (prioridadDe (audio) == 0)
        GTEST_SKIP() << "real time is not granted here: the feeders were only checked to stay out of it";
}
} // namespace feederpriorities
