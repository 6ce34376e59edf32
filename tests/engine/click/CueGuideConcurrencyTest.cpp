// The guide rendered on its own thread while the message thread replaces everything it reads:
// run under ThreadSanitizer and AddressSanitizer in CI.
#include "GuideRig.h"
#include "tests/support/ConstantWav.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <thread>

// The test's own thread stands in for the message thread and replaces sections, voices,
// indications and playback state, while a second thread renders blocks without pause. The sound is
// not checked; the assertion only makes sure that enough blocks ran alongside the changes.
TEST (CueGuideThreads, RenderingWhileTablesVoicesAndIndicationsAreReplacedIsRaceFree)
{
    GuideRig rig (48000, 256);
    rig.constantBeats (0.5, 4, 400);
    rig.guide.setAnnounceFullBar (true);
    const auto folder = uniqueTempFolder ("guide-threads");
    folder.createDirectory();
    const auto file = writeConstantWav (folder.getChildFile ("ind.wav"), 0.1f, 4800, 44100.0);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    // The thread uses rig, running and blocks by reference, so it must be joined before any of
    // them goes out of scope.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> out (2, 256);
        while (running.load())
        {
            rig.guide.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, 256));
            rig.diag.drenar ([] (const EventoDeDiag&) {});
            // Jumps are made from the rendering thread itself, on blocks 0, 200, 400 and so on, to
            // meet the jump schedule that the other thread keeps replacing.
            if (blocks.fetch_add (1) % 200 == 0)
                rig.guide.alSaltarEnElAudio (1.0, true);
        }
    });

    // The different divisors vary the mix of states from round to round. Voices alternate between
    // two rates, and the indication is unloaded or cleared in some rounds and loaded again in the
    // next.
    for (int round = 0; round < 60; ++round)
    {
        rig.guide.setSections (GuideRig::sectionsJson ({ { "Verse", 0.5 + 0.01 * round }, { "Chorus", 1.0 }, { "Bridge", 2.0 } }));
        rig.guide.publicarCueSamples (GuideRig::library (GuideRig::allKeys(), round % 2 == 0 ? 48000.0 : 44100.0, 64));
        rig.guide.loadIndicationFromFile ("ind", file, formats, round % 3 == 0);
        rig.guide.setIndicationSchedule (juce::JSON::parse (R"([{"markerId":"m","indicationId":"ind","playbackPositionSec":0.6,"truncateAtSec":0.7}])"));
        rig.guide.setHorarioAlSaltar (juce::JSON::parse (R"({"destinoSec":1.0,"schedule":[{"indicationId":"ind","playbackPositionSec":1.01}]})"));
        rig.guide.setPlaybackState (round % 4 == 1, round % 4 == 2, round % 5 == 0 ? "Bridge" : "", false);
        rig.guide.setExitPoint (round % 7 == 0 ? 1.5 : 0.0);
        rig.guide.setSectionAnnouncementOverrides (R"([{"sectionStartTime":1.0,"skip":true}])");
        rig.guide.requestReposition (0.4);
        if (round % 10 == 9) rig.guide.unloadIndication ("ind");
        if (round % 15 == 14) rig.guide.clearAllIndications();
        // Called on the thread that replaces the voices, not in the rendering loop.
        rig.guide.soltarBuffersRetirados();
        juce::ignoreUnused (rig.guide.getAuxAudioBytes(), rig.guide.copiarVocesParaLaCuenta());
        // The pause lets blocks run between two rounds of changes.
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    // The order matters: the flag ends the loop, the join waits for the last block, and only then
    // are the count read and the folder deleted.
    running = false;
    audio.join();
    EXPECT_GT (blocks.load(), 60);
    folder.deleteRecursively();
}
