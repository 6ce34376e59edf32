/*
 * Pins down how a track's type and name are sorted into percussive, vocal or neither, and how text
 * is folded before it is matched.
 */
#include "core/song/TrackClasses.h"

#include <gtest/gtest.h>

using namespace corvantix::audio;

TEST (TrackClasses, TypesAndNamesDecideAsTheTableSays)
{
    struct Case { const char* type; const char* name; bool percussive; };
    // Types match with their case, so drums named Piano is not percussive while DRUMS with no name
    // is; names match in either case, as sfx and Fx-Riser show. Cues counts but Cuerdas does not,
    // so a bare prefix is not enough.
    const Case cases[] = {
        { "DRUMS", "", true }, { "drums", "Piano", false }, { "drums", "Drums L", true }, { "MELODIC", "Perc", true },
        { "MELODIC", "Percussion", true }, { "MELODIC", "Per", false }, { "MELODIC", "Click", true }, { "MELODIC", "Clic", false },
        { "MELODIC", "Cue 1", true }, { "MELODIC", "Cues", true }, { "MELODIC", "Cuerdas", false }, { "MELODIC", "Cuesta", false },
        { "MELODIC", "Efectos FX", true }, { "MELODIC", "sfx", true }, { "MELODIC", "Fx-Riser", true },
        { "MELODIC", "Gu\xC3\xAD" "a", true }, { "MELODIC", "Gu\xED" "a", false }, { "MELODIC", "Drum1", true },
        { "MELODIC", "Loop2", true }, { "MELODIC", "", false }, { "MELODIC", "Percusi\xC3\xB3n 2", true },
        { "SLEIGH_BELLS", "x", true }, { "KEYS", "Loops", true }, { "KEYS", "Clicks", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isPercussiveTrack (c.type, c.name), c.percussive) << c.type << " / " << c.name;

    EXPECT_TRUE (isVocalTrack ("VOCALS"));
    EXPECT_TRUE (isVocalTrack ("BARITONE"));
    EXPECT_FALSE (isVocalTrack ("VOCAL"));
    EXPECT_FALSE (isVocalTrack ("Vocals"));
    EXPECT_TRUE (isPercussiveGroup ("percussion"));
    EXPECT_FALSE (isPercussiveGroup ("Drums"));
    EXPECT_FALSE (isPercussiveGroup ("bass"));

    // Ñ and ú lose their accents, while the space, the 3, the hyphen and the cut-off last byte
    // give one space each. The literal is split before a, which would otherwise be read as another
    // hex digit.
    EXPECT_EQ (normalizeForMatch ("\xC3\x91" "and\xC3\xBA 3-B\xC3"), "nandu   b ");
    EXPECT_EQ (normalizeForMatch ("\xC3\xA7" "a"), " a");
}
