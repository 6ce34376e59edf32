// The order in which installed ASIO drivers are tried, from their names and the system's
// outputs alone.
#include "engine/output/AsioDriverMatching.h"

#include <gtest/gtest.h>

using namespace corvantix::audio;

namespace
{
using Words = std::vector<std::string>;

// Accented letters lose their accent and case, while a hyphen is treated by what precedes it:
// after a single letter it joins, so "M-Audio" gives "maudio", but after a longer piece it
// separates, so "Built-in" gives "built" and "in".
TEST (AsioDriverMatching, NamesSplitIntoFoldedLowerCaseWords)
{
    struct Case { std::string name; Words words; };
    // Non-ASCII names are spelled as UTF-8 bytes. Two literals are split after the escape because
    // a hex escape takes every hex digit that follows: the "a" of "and" or the "b" would otherwise
    // become part of the byte.
    const std::vector<Case> cases {
        { "ASIO4ALL 2.14", { "asio4all", "2", "14" } },
        { "Focusrite USB ASIO", { "focusrite", "usb", "asio" } },
        { "M-Audio Delta", { "maudio", "delta" } },
        { "E-MU ASIO", { "emu", "asio" } },
        { "Built-in Output", { "built", "in", "output" } },
        { "Interfaz de Audio \xc3\x91" "and\xc3\xba", { "interfaz", "de", "audio", "nandu" } },
        { "a\xc3\x97" "b", { "a", "b" } },                        // the multiplication sign separates
        { "x\xe2\x84\xa2y", { "x", "y" } },                       // any other non-ASCII character too
        { "end\xc3", { "end" } },                                 // a lead byte as the last byte
        { "-- ", {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ (palabras (c.name), c.words) << c.name;
}

TEST (AsioDriverMatching, GenericDriversAreRecognisedByName)
{
    // Word order does not matter for the generic and low latency pair, and "FL Studio" counts
    // although "Studio" alone does not.
    for (const char* name : { "ASIO4ALL v2", "Realtek ASIO", "Generic Low Latency ASIO Driver", "Low Latency Generic", "Built-in Output",
                              "Voicemeeter Virtual ASIO", "VB-Audio ASIO", "VAIO Audio", "FL Studio ASIO", "ASIO Link Pro", "ReaRoute ASIO",
                              "JackRouter", "FlexASIO", "MAGIX Low Latency 2016" })
        EXPECT_TRUE (esDriverAsioGenerico (name)) << name;
    // Near misses: "generic" with only "ASIO" beside it is not enough, nor is "Low Latency" on its
    // own, and an empty name is not generic.
    for (const char* name : { "Generic ASIO", "Focusrite USB ASIO", "", "Studio", "Low Latency" })
        EXPECT_FALSE (esDriverAsioGenerico (name)) << name;
}

TEST (AsioDriverMatching, ADriverMatchesTheOutputThatNamesItsMakerOrModel)
{
    // An empty match means that no output belongs to the driver.
    struct Case { std::string driver; std::vector<std::string> outputs; std::string match; };
    // A link can come from a shared distinctive word ("steinberg") or from a model known for the
    // maker, as Focusrite finds "Scarlett". Model names must end where the word ends or run into a
    // number: "UR22" and "UR 22" match, but "UR", "UMCX" and "M4x" do not.
    const std::vector<Case> cases {
        { "Yamaha Steinberg USB ASIO", { "Speakers (Realtek(R) Audio)", "Line (Steinberg UR22mkII )" }, "Line (Steinberg UR22mkII )" },
        { "Steinberg USB ASIO Driver", { "UR 22" }, "UR 22" },
        { "Steinberg USB ASIO Driver", { "UR" }, "" },
        { "Steinberg USB ASIO Driver", { "UR22" }, "UR22" },
        { "MOTU M Series", { "M4 (MOTU M Series)" }, "M4 (MOTU M Series)" },
        { "MOTU Pro Audio", { "M4" }, "M4" },
        { "MOTU Pro Audio", { "M4x" }, "" },
        { "Focusrite USB ASIO", { "Speakers", "Scarlett 2i2 USB" }, "Scarlett 2i2 USB" },
        { "Focusrite USB ASIO", { "Scarlettx" }, "" },
        { "UMC ASIO Driver", { "UMC204HD 192k" }, "UMC204HD 192k" },
        { "UMC ASIO Driver", { "UMCX" }, "" },
        { "USB Audio ASIO Driver v2", { "USB Audio Device", "v2 Output" }, "" },   // only common words and a version tag
        { "PreSonus Studio", { "Studio 26c" }, "Studio 26c" },   // "studio" is common: found through the maker row
        { "PreSonus ASIO", { "Studio 26c" }, "Studio 26c" },
        { "PreSonus ASIO", { "Studio" }, "" },
    };
    // The result is the output's full original text, not its folded words, so it can be compared
    // with the system's names.
    for (const auto& c : cases)
        EXPECT_EQ (salidaQueCoincideConElDriver (c.driver, c.outputs), c.match) << c.driver;
}

TEST (AsioDriverMatching, CandidatesComeMatchedThenGenericThenTheRestWithTheLastOneFirstInItsGroup)
{
    // Only the second output has a partner among the drivers below, and it is found through the
    // model, since "Focusrite" is not in its text.
    const std::vector<std::string> outputs { "Speakers (Realtek Audio)", "Scarlett 2i2 USB" };
    // Five names give four candidates because the repeated "Other" is kept once. "Another" sounded
    // last, which lifts it above "Other" in the last group but not above the matched or generic
    // drivers.
    const auto c = candidatosDeDriverAsio ({ "Other", "ASIO4ALL v2", "Focusrite USB ASIO", "Other", "Another" }, "Another", outputs);
    // Stops the test here on a wrong count, since the checks below index the vector.
    ASSERT_EQ (c.size(), 4u);
    EXPECT_EQ (c[0].nombre, "Focusrite USB ASIO");
    EXPECT_EQ (c[0].motivo, MotivoDeCandidatoAsio::CoincideConLaSalida);
    EXPECT_EQ (c[0].salida, "Scarlett 2i2 USB");
    EXPECT_EQ (c[1].nombre, "ASIO4ALL v2");
    EXPECT_EQ (c[1].motivo, MotivoDeCandidatoAsio::Generico);
    EXPECT_EQ (c[2].nombre, "Another");
    EXPECT_EQ (c[2].motivo, MotivoDeCandidatoAsio::UltimoQueSono);
    EXPECT_EQ (c[3].nombre, "Other");
    EXPECT_EQ (c[3].motivo, MotivoDeCandidatoAsio::OrdenDeJuce);

    // A generic driver that sounded last still comes after every matched one; it keeps its output field.
    const auto g = candidatosDeDriverAsio ({ "ASIO4ALL v2", "Focusrite USB ASIO" }, "ASIO4ALL v2", outputs);
    ASSERT_EQ (g.size(), 2u);
    EXPECT_EQ (g[0].nombre, "Focusrite USB ASIO");
    EXPECT_EQ (g[1].motivo, MotivoDeCandidatoAsio::UltimoQueSono);

    // Having sounded last takes precedence over the match as the stated reason, yet the matched
    // output is still filled in.
    const auto m = candidatosDeDriverAsio ({ "Focusrite USB ASIO" }, "Focusrite USB ASIO", outputs);
    ASSERT_EQ (m.size(), 1u);
    EXPECT_EQ (m[0].motivo, MotivoDeCandidatoAsio::UltimoQueSono);
    EXPECT_EQ (m[0].salida, "Scarlett 2i2 USB");

    // With no outputs nothing can match, so both names fall in the last group: B leads as the last
    // one used, and A appears once.
    const auto ab = candidatosDeDriverAsio ({ "A", "B", "A" }, "B", {});
    ASSERT_EQ (ab.size(), 2u);
    EXPECT_EQ (ab[0].nombre, "B");
    EXPECT_EQ (ab[1].nombre, "A");
    // The last driver used is not added when it is missing from the installed list.
    EXPECT_TRUE (candidatosDeDriverAsio ({}, "x", outputs).empty());
}

TEST (AsioDriverMatching, ReasonTexts)
{
    EXPECT_STREQ (textoDelMotivo (MotivoDeCandidatoAsio::UltimoQueSono), "ultimo que sono");
    EXPECT_STREQ (textoDelMotivo (MotivoDeCandidatoAsio::CoincideConLaSalida), "coincide con la salida");
    EXPECT_STREQ (textoDelMotivo (MotivoDeCandidatoAsio::Generico), "generico");
    EXPECT_STREQ (textoDelMotivo (MotivoDeCandidatoAsio::OrdenDeJuce), "orden de JUCE");
    // A value outside the four reasons gives an empty string rather than null, which EXPECT_STREQ
    // tells apart.
    EXPECT_STREQ (textoDelMotivo (static_cast<MotivoDeCandidatoAsio> (7)), "");
}
} // namespace
