/*
 * Pins down how free-form section names in several languages map to the song model's section
 * types. The names go through one mapping function: first a table of single cases, then blank
 * names, then names that share words but not numbers. The last group runs in both directions,
 * because a result must not depend on what was mapped before it.
 */
#include "core/song/SectionTypes.h"

#include <gtest/gtest.h>

using corvantix::song::mapMarkerToSectionType;

TEST (MarkerSectionTypes, NamesOfTheUsualToolsAndLanguages)
{
    // Repeat counts are dropped and section numbers kept: "Verse 2 x2" gives "Verso 2", and
    // "Chorus x2" gives plain "Coro". An ordinal word counts as a number, but a digit beats it, so
    // "Second chorus 3" is "Coro 3". Leading zeros go: 02 becomes 2 and 00 becomes 0. "Guitar" and
    // "123" fall back to "Tag 1".
    const std::pair<const char*, const char*> cases[] = {
        { "Verse 2", "Verso 2" },       { "Verso 02", "Verso 2" },       { "V2", "Verso 2" },            { "V", "Verso" },
        { "Chorus x2", "Coro" },        { "CORO \xc3\x97" "2", "Coro" }, { "Coro 2x", "Coro" },          { "Coro x 2", "Coro" },
        { "Coro 2 veces", "Coro" },     { "Chorus 3 times", "Coro" },    { "Verse 2 x2", "Verso 2" },    { "Segundo coro", "Coro 2" },
        { "Coro segundo", "Coro 2" },   { "Second chorus 3", "Coro 3" }, { "Primera parte", "Verso 1" }, { "C2", "Coro 2" },
        { "C", "Tag 1" },               { "Pre-Chorus", "Pre Coro" },    { "Prechorus", "Pre Coro" },    { "PC", "Pre Coro" },
        { "Pre", "Pre Coro" },          { "Pre 2", "Pre Coro 2" },       { "Post-Chorus", "Post Coro" }, { "Postcoro", "Post Coro" },
        { "Introducci\xc3\xb3n 1", "Intro 1" }, { "Count-In", "Cuenta" }, { "Countin", "Cuenta" },      { "Cuenta", "Cuenta" },
        { "Count off", "Cuenta Inicial" }, { "Cuenta inicial", "Cuenta Inicial" }, { "Contagem inicial", "Cuenta Inicial" },
        { "Countdown", "Cuenta" },      { "Count down", "Cuenta" },      { "Cuenta 4", "Cuenta" },       { "Coro final", "Coro" },
        { "Final", "Final" },           { "Fin", "Final" },              { "Tag", "Tag 1" },             { "Tag 3", "Tag 3" },
        { "Estribillo", "Coro" },       { "Refr\xc3\xa3o", "Coro" },     { "Hook", "Coro" },             { "Refrain", "Refrain" },
        { "Guitar solo", "Solo" },      { "Break", "Pausa" },            { "Breakdown", "Bajar intensidad" }, { "A capella", "Acapela" },
        { "Guitar", "Tag 1" },          { "123", "Tag 1" },              { "x2", "Tag 1" },              { "Bridge 2", "Puente 2" },
        { "Outro", "Outro" },           { "Interlude", "Interludio" },   { "Build up", "Subir intensidad" }, { "Exhortaci\xc3\xb3n", "Exhortaci\xc3\xb3n" },
        { "Intro 007", "Intro 7" },     { "Verse 00", "Verso 0" },       { "Turnaround", "Interludio" }, { "Crescendo", "Subir intensidad" },
    };
    for (const auto& [name, expected] : cases)
    {
        const auto m = mapMarkerToSectionType (name);
        EXPECT_EQ (m.type, expected) << name;
        EXPECT_EQ (m.cleanName, m.type) << name;
    }
}

TEST (MarkerSectionTypes, BlankNamesComeBackUnchanged)
{
    EXPECT_EQ (mapMarkerToSectionType ("").type, "");
    EXPECT_EQ (mapMarkerToSectionType ("  ").type, "  ");
    EXPECT_EQ (mapMarkerToSectionType ("\t\r\n").cleanName, "\t\r\n");
    // Dashes are not blank: with no letters to go by, the name falls back to "Tag 1".
    EXPECT_EQ (mapMarkerToSectionType ("--").type, "Tag 1");
}

// Names that share their words and differ in their number, one after another in both orders:
// what the words make of a name is kept, but each name keeps its own number.
TEST (MarkerSectionTypes, NamesWithTheSameWordsKeepTheirOwnNumbers)
{
    // The first number wins, so "Verse 1 take 7" is "Verso 1", while "Verse take 7" has just the
    // 7. With C the type itself depends on the number: "Coro 2" with one, "Tag 1" without.
    const std::pair<const char*, const char*> cases[] = {
        { "Verse 1 take 7", "Verso 1" }, { "Verse 2 take 7", "Verso 2" }, { "Verse take 7", "Verso 7" }, { "Verse take", "Verso" },
        { "Tag take 5", "Tag 5" },       { "Tag take", "Tag 1" },         { "C 2 take", "Coro 2" },       { "C take", "Tag 1" },
    };
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t i = 0; i < std::size (cases); ++i)
        {
            // The second pass walks the table backwards, from index 7 down to 0, so "C take" now
            // comes before "C 2 take".
            const auto& [name, expected] = cases[pass == 0 ? i : std::size (cases) - 1 - i];
            EXPECT_EQ (mapMarkerToSectionType (name).type, expected) << name << " (pass " << pass << ")";
        }
}
