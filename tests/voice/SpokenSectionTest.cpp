/*
 * Pins down how section names and command phrases become word lists a speech recogniser with a
 * fixed vocabulary can hear. Text is split into words, unknown words are cut into known pieces or
 * reported, and the surviving phrases end up in a JSON grammar. Digits turn into Spanish words
 * along the way, and section names also get an ordinal form. An empty vocabulary runs through the
 * tests as a case of its own: nothing then counts as unknown.
 */
#include "voice/spoken_section.h"

#include <gtest/gtest.h>

using namespace corvantix::voice;

namespace
{
using Words = std::vector<std::string>;
}

TEST (SpokenWords, SplitsOnAnythingButLettersDigitsAndAccentedLetters)
{
    // Some literals are written in two parts because a hex escape takes every hex digit that
    // follows: in "\xc3\x97" "b" the b would otherwise join the escape.
    const std::vector<std::pair<std::string, Words>> cases {
        { "\xc2\xa1" "Coro-Final!", { "coro", "final" } },
        { "CANCI\xc3\x93N", { "canci\xc3\x93n" } },                     // accented letters keep their case
        { "l'amour 2x3", { "l", "amour", "2x3" } },
        { "a\xc3\x97" "b", { "a", "b" } },                              // the multiplication sign splits
        { "  ", {} },
        { "\xc3", {} },                                                  // a lone lead byte at the end
    };
    for (const auto& [text, words] : cases)
        EXPECT_EQ (palabrasDe (text), words) << text;
}

TEST (SpokenWords, UnknownWordsOnceInOrderAndNoneForAnEmptyVocabulary)
{
    const Vocabulario v { "coro", "final" };
    // "puente" occurs twice but is reported once, at its first place; "coro" is known and left
    // out.
    EXPECT_EQ (palabrasDesconocidas ("puente coro puente verso", v), (Words { "puente", "verso" }));
    EXPECT_TRUE (palabrasDesconocidas ("lo que sea", {}).empty());
    EXPECT_TRUE (fraseReconocible ("Coro final", v));
    EXPECT_FALSE (fraseReconocible ("coro puente", v));
}

TEST (SpokenWords, SplitPrefersFewerPiecesThenVowelEndingsThenEvenLengths)
{
    const Vocabulario v { "entra", "da", "entrad", "a" };
    // Both cuts have two pieces. "entra" + "da" has two vowel endings, "entrad" + "a" only one, so
    // the first wins.
    EXPECT_EQ (descomponerPalabra ("entrada", v, 2), (Words { "entra", "da" }));
    // An empty result means either that no split is needed or that none was found, so a caller has
    // to check first whether the word is known.
    EXPECT_TRUE (descomponerPalabra ("entra", v, 3).empty());            // known words need no split
    EXPECT_TRUE (descomponerPalabra ("entrada", v, 1).empty());
    EXPECT_TRUE (descomponerPalabra ("entrada", {}, 3).empty());
    EXPECT_TRUE (descomponerPalabra ("", v, 3).empty());

    // Three pieces only when two cannot do; never a cut inside a two-byte letter.
    const Vocabulario w { "ab", "cd", "ef", "abc" };
    // "abc" is known but leaves "def", which is not, so no two-piece cut exists.
    EXPECT_EQ (descomponerPalabra ("abcdef", w, 3), (Words { "ab", "cd", "ef" }));
    EXPECT_TRUE (descomponerPalabra ("abcdef", w, 2).empty());
    const Vocabulario accents { "can", "ci\xc3\xb3n", "ci\xc3" };
    EXPECT_EQ (descomponerPalabra ("canci\xc3\xb3n", accents, 2), (Words { "can", "ci\xc3\xb3n" }));

    // Equal counts: more vowel endings win, then the smaller spread of lengths.
    const Vocabulario vowels { "abcde", "f", "abc", "def" };
    // "abcde" + "f" has one vowel ending against none for "abc" + "def", and that outweighs its
    // lengths of 5 and 1.
    EXPECT_EQ (descomponerPalabra ("abcdef", vowels, 2), (Words { "abcde", "f" }));
    const Vocabulario spread { "bcdfg", "h", "bcd", "fgh" };
    // Neither cut has a vowel ending here, so lengths 3 and 3 beat 5 and 1.
    EXPECT_EQ (descomponerPalabra ("bcdfgh", spread, 2), (Words { "bcd", "fgh" }));
}

TEST (SpokenWords, PhraseAdaptationKeepsSplitsAndDropsWhatCannotBeSaid)
{
    const Vocabulario v { "ir", "al", "entra", "da" };
    const auto r = adaptarFraseAlModelo ("Ir al entrada xyz", v);
    EXPECT_EQ (r.frase, "ir al entra da");
    // The list holds the word as spoken before the cut, not its pieces.
    EXPECT_EQ (r.divididas, (Words { "entrada" }));
    EXPECT_EQ (r.imposibles, (Words { "xyz" }));
    EXPECT_EQ (adaptarFraseAlModelo ("  Hola,  MUNDO ", {}).frase, "hola mundo");
}

TEST (SpokenWords, GrammarTextIsTheExactJsonTheRecogniserGets)
{
    // The "[unk]" entry is there even without phrases, so the array is never empty.
    EXPECT_EQ (construirGramaticaJson ({}), "[\"[unk]\"]");
    EXPECT_EQ (construirGramaticaJson ({ "  Hola Mundo ", "" }), "[\"hola mundo\", \"[unk]\"]");
    EXPECT_EQ (construirGramaticaJson ({ "di \"hola\"", "a\tb", "c\\d" }), "[\"di \\\"hola\\\"\", \"a b\", \"c\\\\d\", \"[unk]\"]");
    // Here the accented capital is lowered too, unlike in palabrasDe: 0x93 + 0x20 = 0xb3. The
    // multiplication sign sits among the capitals and must stay, since the same step would make it
    // a division sign.
    EXPECT_EQ (construirGramaticaJson ({ "CANCI\xc3\x93N \xc3\x97" }), "[\"canci\xc3\xb3n \xc3\x97\", \"[unk]\"]");
    EXPECT_EQ (construirGramaticaJson ({ "uno", "uno" }), "[\"uno\", \"uno\", \"[unk]\"]");
}

TEST (SpokenWords, NumbersBecomeSpanishWords)
{
    const std::vector<std::pair<std::string, std::string>> words {
        { "Coro 2", "Coro dos" }, { "Pista 05", "Pista cinco" }, { "Verso 21", "Verso 21" }, { "Toma 123", "Toma 123" },
        { "Puente 20", "Puente veinte" }, { "Puente 2b", "Puente dosb" }, { "16", "diecis\xc3\xa9is" },
    };
    for (const auto& [in, out] : words)
        EXPECT_EQ (numerosAPalabras (in), out) << in;

    // 0 stands for "no usable number", so "Coro 0" and "Coro" give the same answer; 10 is accepted
    // and 11 is not.
    const std::vector<std::pair<std::string, int>> trailing {
        { "Coro 3", 3 }, { "Coro 11", 0 }, { "Coro 003", 0 }, { "Coro", 0 }, { "Coro 0", 0 }, { "Coro 10 \t", 10 }, { "", 0 },
    };
    for (const auto& [in, n] : trailing)
        EXPECT_EQ (numeroFinal (in), n) << in;
}

TEST (SpokenWords, SectionNamesGetPlainAndOrdinalForms)
{
    const Vocabulario v { "coro", "dos", "tres", "puente", "diez", "re", "fren" };
    // The ordinal form is offered although "segundo" is not in the vocabulary.
    EXPECT_EQ (nombreHablado ("Coro 2", v).formas, (Words { "coro dos", "segundo coro" }));
    EXPECT_EQ (nombreHablado ("Puente 10", v).formas, (Words { "puente diez", "d\xc3\xa9" "cimo puente" }));
    EXPECT_EQ (nombreHablado ("Refrain", v).formas, (Words { "re fren" }));
    EXPECT_EQ (nombreHablado ("Refrain", {}).formas, (Words { "refrain" }));
    EXPECT_TRUE (nombreHablado ("   ", v).formas.empty());

    const auto unknown = nombreHablado ("Outro Outro 3", v);
    EXPECT_EQ (unknown.imposibles, (Words { "outro" }));
    // Words that cannot be said are reported, yet they stay in the forms.
    EXPECT_EQ (unknown.formas, (Words { "outro outro tres", "tercer outro outro" }));
    EXPECT_TRUE (nombreHablado ("Outro 3", {}).imposibles.empty());

    // Every loan form the vocabulary can say is offered.
    const Vocabulario loans { "inter", "lu", "dio", "de" };
    EXPECT_EQ (nombreHablado ("Interlude", loans).formas, (Words { "inter lu dio", "inter lu de" }));
    ASSERT_NE (prestamoDe ("refrain"), nullptr);
    // The lookup is case-sensitive, so a caller has to lower-case the word first.
    EXPECT_EQ (prestamoDe ("Refrain"), nullptr);
}
