// The click's and the count's audio-thread paths allocate nothing.
#include "ClickRig.h"
#include "../../core/song/AllocationCounter.h"
#include "engine/DiagQueue.h"

#include <gtest/gtest.h>

// Set-up may allocate, so it is finished before the counter is read; the same counter after the
// blocks must show no difference. This is done twice, first with a beat map and then with the grid
// followed by constant tempo.
TEST (ClickAudioThread, BlocksOfEveryModeAllocateNothing)
{
    corvantix::diag::ColaDeEventos<EventoDeDiag, 128> queue;
    ClickRig rig (48000, true);
    rig.click.diagSink = [&queue] (const EventoDeDiag& e) { queue.push (e); };
    std::vector<double> times;
    std::vector<int> numbers;
    // 64 beats half a second apart, from 0 to 31.5 s, numbered from 1.
    for (int i = 0; i < 64; ++i) { times.push_back (i * 0.5); numbers.push_back (i + 1); }
    rig.click.setBeatmap (times, numbers);
    rig.click.publishMuteWindow (3.0, 4.0);
    rig.click.jumpCutoffTime = 6.0;
    rig.click.auditClicksLeft = 10;
    juce::AudioBuffer<float> buffer (2, 4096);

    const auto before = corvantix::testing::allocationCount();
    // No size may exceed the buffer's 4096 samples. Forty blocks of each add up to 203240 samples,
    // about 4.23 s at 48000, which is longer than the mute window's end at 4.0.
    for (int n : { 32, 512, 4096, 441 })
        for (int i = 0; i < 40; ++i)
            rig.click.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, n));
    // The target lies 3 ms past the beat at 1.0, so the seek does not land exactly on a beat.
    rig.click.pendingSeekTime = 1.003;
    rig.click.pendingSeekAtBoundary = true;
    for (int i = 0; i < 20; ++i)
        rig.click.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, 512));
    EXPECT_EQ (corvantix::testing::allocationCount(), before) << "beat map";
    queue.drenar ([] (const EventoDeDiag&) {});

    rig.click.setFixedClock (true, 100, 4, 4, 0, false, 0, false, 0, false, 100, 140, 2);
    rig.click.armBoxWindows (96000, { { 0, 100 } });
    rig.click.clearBeatmap();
    // A second baseline is needed because the calls just above run outside the measured part and
    // may allocate.
    const auto grid = corvantix::testing::allocationCount();
    for (int i = 0; i < 200; ++i)
        rig.click.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, 512));
    rig.click.gridOffRequested = true;
    for (int i = 0; i < 200; ++i)   // constant tempo
        rig.click.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, 512));
    EXPECT_EQ (corvantix::testing::allocationCount(), grid) << "grid and constant tempo";
    // Silence allocates nothing either, so this proves that clicks really fired.
    EXPECT_GT (rig.click.getFireCount(), 10);
}

#include "CountRig.h"

// The prelude, the count, a voice swap and the overlay are all requested before the baseline, so
// the measured blocks only have to play them.
TEST (CountAudioThread, CountPreludeTailAndOverlayAllocateNothing)
{
    CountRig rig (48000, 150, 4, 4, 2, true);
    auto a = std::make_shared<juce::AudioBuffer<float>> (CountRig::impulse (0.2f, 3000));
    rig.count.armPrelude ({ a }, 0.1, "m1");
    const float levels[4] = { 1.0f, 0.7f, 0.5f, 0.25f };
    rig.count.loopsRemaining = 1;
    rig.count.startCountIn ("intro", true, levels, 0.0);
    rig.count.requestSectionVoiceSwap ("3");
    rig.count.startVoiceOverlay ({ { "1", 0 }, { "coro", 1000 } }, 48000, false);
    juce::AudioBuffer<float> buffer (2, 4096);

    const auto before = corvantix::testing::allocationCount();
    // Sixty blocks of each size make 550620 samples, about 11.5 s, enough for the count to run
    // out.
    for (int n : { 32, 512, 4096, 441, 4096 })
        for (int i = 0; i < 60; ++i)
        {
            rig.count.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, n));
            // Puts the offset back to -1 so that a value left by one block does not carry into the
            // next.
            rig.handoff.offset = -1;
        }
    EXPECT_EQ (corvantix::testing::allocationCount(), before);
    // The count has ended by now, so the blocks covered its finish and not just its start.
    EXPECT_FALSE (rig.count.active.load());
}

#include "GuideRig.h"
#include "tests/support/ConstantWav.h"
#include "tests/support/TempFolder.h"

// Plays a song in three stretches, with a jump and a loop wrap between them, and compares the
// allocation counter once at the end. Sections, schedules and the indication's audio are loaded
// beforehand, because reading files and parsing JSON allocate.
TEST (GuideAudioThread, AWholeSongWithAnnouncementsCountsJumpsAndIndicationsAllocatesNothing)
{
    GuideRig rig (48000, 512);
    rig.constantBeats (0.5, 4, 200);
    rig.guide.setSections (GuideRig::sectionsJson ({ { "Intro", 0.0 }, { "Verse", 4.0 }, { "Chorus", 8.0 }, { "Bridge", 12.0 },
                                                     { "Verse 2", 16.0 }, { "Outro", 20.0 }, { "Nada", 24.0 } }));
    rig.guide.setAnnounceFullBar (true);
    rig.guide.setSectionAnnouncementOverrides (R"([{"sectionStartTime":16.0,"sectionName":"Verse 2","forceFullBar":true}])");
    rig.guide.setPlaybackState (false, false, "Bridge", false);

    const auto folder = uniqueTempFolder ("guide-alloc");
    folder.createDirectory();
    const auto file = writeConstantWav (folder.getChildFile ("ind.wav"), 0.25f, 48000, 44100.0);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // Zero means the file loaded. The test stops otherwise, since the schedules below would have
    // no indication to play.
    ASSERT_EQ (rig.guide.loadIndicationFromFile ("ind", file, formats, false), 0);
    rig.guide.setIndicationSchedule (juce::JSON::parse (R"([{"markerId":"a","indicationId":"ind","playbackPositionSec":3.0,"truncateAtSec":3.5},
        {"markerId":"b","indicationId":"ind","playbackPositionSec":9.0},{"markerId":"c","indicationId":"ind","playbackPositionSec":13.0}])"));
    // The destination of 10.0 is the one the jump below uses, and its entry at 10.5 falls within
    // the six seconds rendered after it.
    rig.guide.setHorarioAlSaltar (juce::JSON::parse (R"({"destinoSec":10.0,"schedule":[{"markerId":"d","indicationId":"ind","playbackPositionSec":10.5}]})"));
    rig.guide.trySuppressMarkers (MarcadoresASuprimir::desdeTexto ("b"));
    juce::AudioBuffer<float> buffer (2, 4096);

    const auto before = corvantix::testing::allocationCount();
    int rendered = 0, sounding = 0;
    auto render = [&] (double seconds)
    {
        // The cast drops a partial block: 9.9 s is 928.125 blocks, so 928 are rendered, ending
        // just short of 10.0.
        for (int i = 0; i < (int) (seconds * 48000 / 512); ++i, ++rendered)
        {
            rig.guide.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, 512));
            sounding += buffer.getMagnitude (0, 0, 512) > 0.0f ? 1 : 0;
            // Draining happens inside the measured stretch, so it must not allocate either.
            rig.diag.drenar ([] (const EventoDeDiag&) {});   // the consumer side only clears slots
        }
    };
    render (9.9);
    rig.guide.alSaltarEnElAudio (10.0, true);   // a jump lands: the jump schedule takes over
    render (6.0);
    rig.guide.alSaltarEnElAudio (6.0, false);   // a loop wrap
    render (20.0);
    EXPECT_EQ (corvantix::testing::allocationCount(), before);
    // The three stretches give 928 + 562 + 1875 = 3365 blocks.
    EXPECT_GT (rendered, 1000);
    EXPECT_GT (sounding, 100);   // the voices and the indications did play
    folder.deleteRecursively();
}
