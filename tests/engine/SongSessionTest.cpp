/*
 * Checks small song and mix rules against fixed values: which bus an instrument type goes to,
 * which tracks take part in levelling, how large the gain trace ring gets, and what a fade or a
 * metre change reports. The first two tests call plain functions, while the others build an
 * AudioEngine from engineParts() and drive it through getSong() or getGainTrace(). Messages come
 * back through eventCallback, so a test sets it before the call whose message it reads.
 */
#include "tests/support/TempFolder.h"
#include "engine/AudioEngine.h"
#include "tests/support/EngineParts.h"
#include "engine/diagnostics/GainTrace.h"
#include "engine/song/Song.h"
#include "engine/loading/TrackGains.h"

#include <gtest/gtest.h>

TEST (InstrumentGroups, TypesOverridesAndNumberedFamiliesPickTheirBus)
{
    const std::map<juce::String, juce::String> none, vocalsToPad { { "VOCALS", "pad" } };
    // Matching is case-sensitive: "DRUMS" has its own bus while "drums" falls to aux, as do the
    // empty type and numbers such as GUITAR_EL_7.
    const std::pair<const char*, const char*> cases[] = {
        { "GUITAR_EL_3", "electric_gtr" }, { "GUITAR_EL_7", "aux" }, { "GUITAR_EL_10", "aux" }, { "KEYS_1", "keys" },
        { "MELODIC", "aux" }, { "", "aux" }, { "drums", "aux" }, { "DRUMS", "drums" }, { "SHAKER", "percussion" },
        { "CUES", "guide" }, { "CLICK", "click" }, { "DOBRO", "acoustic_gtr" }, { "SPOKEN_WORD", "vocals" },
    };
    for (const auto& [type, group] : cases)
        EXPECT_EQ (corvantix::song::Song::getGroupForInstrument (type, none), group) << type;
    EXPECT_EQ (corvantix::song::Song::getGroupForInstrument ("VOCALS", vocalsToPad), "pad");
}

TEST (SongLevelling, ClickAndGuideKeepTheirLevel)
{
    using corvantix::loading::pistaEntraEnLaNivelacion;
    // Either argument alone keeps a track out: the type does here, the bus on the next line.
    // Lower-case "click" is still levelled.
    EXPECT_FALSE (pistaEntraEnLaNivelacion ("CLICK", "drums"));
    EXPECT_FALSE (pistaEntraEnLaNivelacion ("DRUMS", "guide"));
    EXPECT_TRUE (pistaEntraEnLaNivelacion ("MELODIC", "keys"));
    EXPECT_TRUE (pistaEntraEnLaNivelacion ("click", "drums"));
}

TEST (GainTrace, ArmingSizesTheRingForTheSecondsAsked)
{
    AudioEngine engine { engineParts() };   // no device: 1024-sample blocks at the stored rate
    engine.getGainTrace().arm (10.0);
    // 44100 / 1024 x 8 sources = 344.5 a second: 3445 asked, 4096 held.
    EXPECT_EQ (engine.getGainTrace().ring().capacity(), size_t (4096));
    // A thousandth of a second needs less than one entry and gets the floor of 1024; the huge
    // request below stops at 2097152 (2^21).
    engine.getGainTrace().arm (0.001);
    EXPECT_EQ (engine.getGainTrace().ring().capacity(), size_t (1024));
    engine.getGainTrace().arm (1.0e9);
    EXPECT_EQ (engine.getGainTrace().ring().capacity(), size_t (2097152));
    // Zero seconds disarms the trace instead of giving the smallest ring.
    engine.getGainTrace().arm (0.0);
    EXPECT_FALSE (engine.getGainTrace().ring().isArmed());

    // A dump without a capture still writes a well-formed file.
    const auto folder = uniqueTempFolder ("cx-trace");
    juce::var written;
    engine.eventCallback = [&] (const juce::String&, const juce::var& m) { if (m["action"] == "GAIN_TRACE_WRITTEN") written = m; };
    AudioEngine fresh { engineParts() };
    // This engine was never armed, hence the zero capacity below; the copied callback still fills
    // the same variable.
    fresh.eventCallback = engine.eventCallback;
    fresh.getGainTrace().dump (folder);
    ASSERT_TRUE ((bool) written["ok"]);
    const auto json = juce::JSON::parse (juce::File (written["path"].toString()));
    EXPECT_EQ ((int) json["capacity"], 0);
    EXPECT_EQ ((int) json["totalWrites"], 0);
    EXPECT_EQ (json["entries"].size(), 0);
    EXPECT_EQ (json["legend"].getDynamicObject()->getProperties().size(), 4);
    folder.deleteRecursively();
}

TEST (MusicFade, ReportsTheRampScaledByTheDistanceLeft)
{
    AudioEngine engine { engineParts() };
    juce::var diag;
    engine.eventCallback = [&] (const juce::String&, const juce::var& m) { if (m["action"] == "FADE_DIAG") diag = m; };
    engine.getSong().setMusicFade (true, 2.0f, false);   // from unity: the whole distance
    EXPECT_EQ ((double) diag["effectiveRamp"], 2.0);
    EXPECT_EQ ((double) diag["fromDb"], 0.0);
    // The cast drops decimals, so a target of -72.04 would pass too.
    EXPECT_EQ ((int) diag["toDb"], -72);
    engine.getSong().setMusicFade (false, 0.0f, false);
    EXPECT_EQ (diag["kind"].toString(), "fadeIn");
    EXPECT_EQ ((double) diag["effectiveRamp"], 0.0);
}

TEST (TimeSignature, UnchangedMetreIsNotResent)
{
    AudioEngine engine { engineParts() };
    // A new engine already stands at 4/4, so setting it changes nothing and returns false.
    EXPECT_FALSE (engine.getSong().setTimeSignature (4, 4));
    EXPECT_TRUE (engine.getSong().setTimeSignature (7, 8));
    EXPECT_FALSE (engine.getSong().setTimeSignature (7, 8));
    engine.getSong().setTimeSignatureMap (juce::JSON::parse (R"([{"time":0,"numerator":3,"denominator":4}])"));
    EXPECT_EQ (engine.getSong().getTimeSignatureMapSize(), size_t (1));
    // An empty value clears the map instead of keeping the last one.
    engine.getSong().setTimeSignatureMap ({});
    EXPECT_EQ (engine.getSong().getTimeSignatureMapSize(), size_t (0));
}
