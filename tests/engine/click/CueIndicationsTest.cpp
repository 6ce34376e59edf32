// Recorded indications: loaded at the device rate, fired by their schedule (or by the schedule
// armed for a jump's landing), skipped once for a count's markers, cut short with their fade.
#include "GuideRig.h"
#include "tests/support/ConstantWav.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace
{
// The length is cut to whole frames, so 2.0 s gives 96000. The file has the rig's default rate of
// 48 kHz, and the levels used here, 0.5 and 0.25, are exact in 24-bit samples, which is why the
// tests can compare captured samples with plain equality.
juce::File writeConstant (const juce::File& f, float value, double seconds)
{
    return writeConstantWav (f, value, (int) (seconds * 48000.0), 48000.0, 24);
}

// Builds the array of objects that the guide takes as a schedule. Each juce::var holds a reference
// to its DynamicObject, so nothing here has to be deleted.
juce::var schedule (std::initializer_list<std::tuple<const char*, const char*, double, double>> entries)
{
    juce::Array<juce::var> a;
    for (const auto& [marker, id, at, truncate] : entries)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("markerId", marker);
        o->setProperty ("indicationId", id);
        o->setProperty ("playbackPositionSec", at);
        // Zero or a negative value, such as the -1 used below, leaves the property out instead of
        // writing it, and the entry then has no cut.
        if (truncate > 0) o->setProperty ("truncateAtSec", truncate);
        a.add (juce::var (o));
    }
    return a;
}

// Each test gets its own rig at 48 kHz with blocks of 512, a fresh folder, and "ind1" already
// loaded: two seconds at a constant 0.5.
class Indications : public ::testing::Test
{
protected:
    void SetUp() override
    {
        formats.registerBasicFormats();
        folder = uniqueTempFolder ("indications");
        ASSERT_EQ (rig.guide.loadIndicationFromFile ("ind1", writeConstant (folder.getChildFile ("ind1.wav"), 0.5f, 2.0), formats, false), 0);
    }
    void TearDown() override { folder.deleteRecursively(); }

    // The capture is emptied before the seek so that earlier sound cannot count. The run is
    // rounded up to whole blocks: 0.05 s is 2400 samples, which takes 5 blocks or 2560 samples.
    bool soundedAt (double from, double seconds)
    {
        rig.captured.clear();
        rig.guide.requestReposition (from);
        rig.runSeconds (seconds);
        for (float v : rig.captured) if (v != 0.0f) return true;
        return false;
    }

    juce::AudioFormatManager formats;
    juce::File folder;
    GuideRig rig;
};
} // namespace

TEST_F (Indications, AnEntryFiresWithinOneMillisecondAfterASeekAndIsPassedOverBeyondIt)
{
    struct Row { double seek, entry; bool fires; };
    // The seeks lie 0.5 ms, 2 ms, 40 ms and 0.5 ms past their entries. The second row also needs
    // the first row's two-second recording to have been stopped, since any sound left over would
    // read as a fire.
    for (const auto& r : { Row { 12.0005, 12.0, true }, Row { 12.002, 12.0, false }, Row { 30.0, 29.96, false }, Row { 30.0, 29.9995, true } })
    {
        rig.guide.setIndicationSchedule (schedule ({ { "m", "ind1", r.entry, -1 } }));
        EXPECT_EQ (soundedAt (r.seek, 0.05), r.fires) << r.seek << " " << r.entry;
    }
    // a schedule installed at 12.0005 s finds its entry at 12.0 s in the next block
    rig.guide.setNextReadPosition ((juce::int64) (12.0005 * 48000.0));
    rig.captured.clear();
    rig.guide.setIndicationSchedule (schedule ({ { "m", "ind1", 12.0, -1 } }));
    rig.run (2);
    EXPECT_NE (std::count (rig.captured.begin(), rig.captured.end(), 0.5f), 0);
}

TEST_F (Indications, ATruncationFadesLinearlyOverThirtyMillisecondsToSilenceAtItsTime)
{
    // The entry lies 10 ms, or 480 samples, after the seek, which is inside the first block of
    // 512.
    rig.guide.setIndicationSchedule (schedule ({ { "m", "ind1", 9.0, 10.0 } }));
    rig.captured.clear();
    rig.guide.requestReposition (8.99);
    rig.runSeconds (1.2);
    const juce::int64 origin = (juce::int64) (8.99 * 48000.0);
    for (size_t i = 0; i < rig.captured.size(); ++i)
    {
        // the entry is due in the first block, so the recording starts at its first sample
        const double t = (double) (origin + (juce::int64) i) / 48000.0;
        // Full level until 9.97 s, then a straight line to zero at 10.0 s: at 9.985 s half the
        // fade is done and 0.25 is expected. One sample of the fade is about 0.00035, so the
        // tolerance of 0.002 allows a slip of some five samples.
        const double expected = t < 9.97 ? 0.5 : t >= 10.0 ? 0.0 : 0.5 * (1.0 - (t - 9.97) / 0.03);
        ASSERT_NEAR (rig.captured[i], expected, 2e-3) << t;
    }
}

TEST_F (Indications, AMarkerTheCountAlreadySpokeIsSkippedOnceAndALaterOnePlays)
{
    // Both entries carry the same marker, so suppressing "m1" has to use itself up on the first
    // one for the second to be heard.
    rig.guide.setIndicationSchedule (schedule ({ { "m1", "ind1", 1.0, 1.1 }, { "m1", "ind1", 2.0, 2.1 } }));
    ASSERT_TRUE (rig.guide.trySuppressMarkers (MarcadoresASuprimir::desdeTexto ("m1")));
    rig.guide.requestReposition (0.5);
    rig.runSeconds (2.5);
    const auto onsets = rig.onsets();
    ASSERT_FALSE (onsets.empty());
    // The second entry is 72000 samples after the seek. The integer division comes first on
    // purpose: 72000 / 512 is 140, and 140 * 512 is 71680, the start of its block. Had the first
    // entry played, the first onset would be at 23552.
    EXPECT_EQ (onsets.front().sample, (96000 - 24000) / 512 * 512);   // blocks run from the seek's sample
}

TEST_F (Indications, AJumpLandingNearItsDestinationSwitchesToTheJumpSchedule)
{
    // The landings are 30 ms and 60 ms past the destination of 45.0 s, and the first of them is
    // near enough to switch.
    for (const auto& [landing, switches] : { std::pair { 45.03, true }, std::pair { 45.06, false } })
    {
        // With the normal schedule empty, any sound must come from the jump's schedule.
        rig.guide.setIndicationSchedule (schedule ({}));
        auto* m = new juce::DynamicObject();
        m->setProperty ("destinoSec", 45.0);
        m->setProperty ("schedule", schedule ({ { "j", "ind1", 45.2, -1 } }));
        rig.guide.setHorarioAlSaltar (juce::var (m));
        rig.captured.clear();
        rig.guide.alSaltarEnElAudio (landing, true);
        // From either landing, 0.3 s reaches beyond the entry at 45.2 s, so silence means that the
        // schedule was not switched, not that the run was too short.
        rig.runSeconds (0.3);
        EXPECT_EQ (std::count (rig.captured.begin(), rig.captured.end(), 0.5f) > 0, switches) << landing;
    }
}

TEST_F (Indications, ClearingDuringPlaybackSilencesAtOnceAndTheLoadResultsTellWhy)
{
    rig.guide.setIndicationSchedule (schedule ({ { "m", "ind1", 1.0, -1 } }));
    rig.guide.requestReposition (0.99);
    rig.runSeconds (0.1);
    ASSERT_NE (rig.captured.back(), 0.0f);
    // sounding: a re-read waits; an unknown id or another file is refused
    EXPECT_EQ (rig.guide.loadIndicationFromFile ("ind1", folder.getChildFile ("ind1.wav"), formats, true), 3);
    // Result 2 comes back although the file exists, because no indication called "other" was
    // loaded; a file that does not exist gives 1 on the next line.
    EXPECT_EQ (rig.guide.loadIndicationFromFile ("other", folder.getChildFile ("ind1.wav"), formats, true), 2);
    EXPECT_EQ (rig.guide.loadIndicationFromFile ("x", folder.getChildFile ("missing.wav"), formats, false), 1);

    rig.guide.clearAllIndications();
    rig.captured.clear();
    rig.run (2);
    // Exact zeros from the first sample on: clearing leaves no fade or tail.
    for (float v : rig.captured) ASSERT_EQ (v, 0.0f);
    // The lookup gives null for an id that has been cleared, so its result has to be checked
    // before use.
    EXPECT_EQ (rig.guide.getIndicationBuffer ("ind1"), nullptr);
}

TEST_F (Indications, ARecordingReplacedWhileItSoundsPlaysOnToItsEndFromTheOldBuffer)
{
    rig.guide.setIndicationSchedule (schedule ({ { "m", "ind1", 1.0, -1 } }));
    rig.guide.requestReposition (0.99);
    rig.runSeconds (0.1);
    // With the last argument false the load succeeds while the old recording sounds; with true,
    // the test above gets 3 in the same situation.
    ASSERT_EQ (rig.guide.loadIndicationFromFile ("ind1", writeConstant (folder.getChildFile ("ind1b.wav"), 0.25f, 1.0), formats, false), 0);
    rig.captured.clear();
    rig.runSeconds (0.5);
    EXPECT_EQ (rig.captured.back(), 0.5f);   // still the first recording
    // The first recording runs from 1.0 s to about 3.0 s and this run ends after 3.5 s, so the
    // voice has finished before the retired buffers are released.
    rig.runSeconds (2.0);
    rig.guide.soltarBuffersRetirados();
    EXPECT_EQ (rig.captured.back(), 0.0f);
    EXPECT_EQ (rig.guide.getIndicationBuffer ("ind1")->getSample (0, 100), 0.25f);
}
