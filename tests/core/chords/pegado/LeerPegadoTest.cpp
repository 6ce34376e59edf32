#include "core/chords/lector/TextoDeFila.h"
#include "core/chords/pegado/Bloques.h"
#include "core/chords/pegado/Importador.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace
{
    using namespace corvantix::acordes::pegado;
    using nlohmann::json;

    json leer (std::string_view texto, std::string tono = {})
    {
        return leerPegado (texto, Opciones { std::move (tono) });
    }

    std::vector<std::string> tipos (const json& bloque)
    {
        std::vector<std::string> r;
        for (const auto& f : bloque["filas"]) r.push_back (f["tipo"]);
        return r;
    }

    using V = std::vector<std::string>;
}

TEST (LeerPegado, KeyHeadingChordsAndLyrics)
{
    const auto r = leer ("Tono: G\n\n[Coro]\nG    D\nTe alabamos Se\xC3\xB1or");
    EXPECT_EQ (r["tonoDeOrigen"], "G");
    EXPECT_EQ (r["sugerencias"], json::array());
    ASSERT_EQ (r["bloques"].size(), 1u);
    const auto& b = r["bloques"][0];
    EXPECT_EQ (b, json::parse (R"({"nombre":"Coro","vinculo":{"familia":"Coro","numero":null},"repeticiones":1,"repiteA":null,
        "indicacion":null,"sugerencias":[],"filas":[{"tipo":"acordes","texto":"G    D"},{"tipo":"letra","texto":"Te alabamos Se\u00f1or"}]})"));
}

TEST (LeerPegado, EmptyAndKeyOnlySheets)
{
    for (const char* s : { "", "\n\n\n", "Publicidad\nadvertisement" })
    {
        const auto r = leer (s);
        EXPECT_EQ (r["bloques"], json::array()) << s;
        EXPECT_TRUE (r["tonoDeOrigen"].is_null());
    }
    const auto k = leer ("Tono: G\nTono: A");
    EXPECT_EQ (k["tonoDeOrigen"], "G");
    EXPECT_EQ (k["bloques"], json::array());
    EXPECT_TRUE (leer ("Hola", "D")["tonoDeOrigen"].is_null());
}

TEST (LeerPegado, HeadinglessSheetGivesUnnamedBlocks)
{
    const auto r = leer ("Linea uno\nLinea dos\n\n\nOtra linea\nY otra mas");
    ASSERT_EQ (r["bloques"].size(), 2u);
    for (const auto& b : r["bloques"])
    {
        EXPECT_TRUE (b["nombre"].is_null());
        EXPECT_TRUE (b["vinculo"].is_null());
    }
    EXPECT_EQ (r["bloques"][0]["sugerencias"], json::array ({ "cortes_propuestos" }));
    EXPECT_EQ (r["bloques"][1]["sugerencias"], json::array());
}

TEST (LeerPegado, IntroEndsAtLyrics)
{
    const auto r = leer ("[Intro]\nG  D  Em  C\nQue hermoso es\nestar aqui");
    ASSERT_GE (r["bloques"].size(), 2u);
    EXPECT_EQ (r["bloques"][0]["nombre"], "Intro");
    EXPECT_TRUE (r["bloques"][0]["filas"].empty() || tipos (r["bloques"][0]) == V { "acordes" });
    EXPECT_TRUE (r["bloques"][1]["nombre"].is_null());

    const auto h = leer ("[Intro] G D Em C\nQue hermoso es\nestar aqui");
    EXPECT_EQ (tipos (h["bloques"][0]), V { "acordes" });
    EXPECT_TRUE (h["bloques"][1]["nombre"].is_null());
}

TEST (LeerPegado, TabHeadingKeepsFixedText)
{
    const auto r = leer ("[Tab]\ne|---0---3---|   \nB|---1---0---|\n\nalgo");
    ASSERT_EQ (r["bloques"].size(), 1u);
    const auto& f = r["bloques"][0]["filas"];
    ASSERT_EQ (f.size(), 3u);
    EXPECT_EQ (f[0], json::parse (R"({"tipo":"textoFijo","texto":"e|---0---3---|"})"));
    EXPECT_EQ (f[2]["texto"], "algo");
}

TEST (LeerPegado, PendingIndicationGoesToTheNextHeading)
{
    const auto r = leer ("[Verso]\nLinea uno\n\nSe repite el coro\n[Coro]\nLinea dos");
    ASSERT_EQ (r["bloques"].size(), 2u);
    EXPECT_EQ (r["bloques"][0]["filas"].size(), 1u);
    EXPECT_EQ (r["bloques"][1]["indicacion"], "Se repite el coro");
}

TEST (LeerPegado, HeadingRepeatCounts)
{
    EXPECT_EQ (leer ("Coro x2\nLinea uno")["bloques"][0]["repeticiones"], 2);
    EXPECT_EQ (leer ("[Coro]\nLinea uno")["bloques"][0]["repeticiones"], 1);
}

TEST (LeerPegado, EmptyHeadingRepeatsTheSectionItNames)
{
    const auto r = leer ("[Coro]\nAleluya\n[Verso]\nOtra cosa\n[Coro]\n[Coro 2]");
    ASSERT_EQ (r["bloques"].size(), 4u);
    EXPECT_EQ (r["bloques"][2]["repiteA"], 0);
    EXPECT_EQ (r["bloques"][2]["filas"], r["bloques"][0]["filas"]);
    EXPECT_EQ (r["bloques"][2]["sugerencias"], json::array ({ "repite_otro_bloque" }));
    EXPECT_TRUE (r["bloques"][3]["repiteA"].is_null());
    EXPECT_TRUE (r["bloques"][3]["filas"].empty());
}

TEST (LeerPegado, SameContentLinksOnlySameNames)
{
    const auto mismo = leer ("[Verso]\nAleluya\n[Verso]\nAleluya");
    EXPECT_EQ (mismo["bloques"][1]["repiteA"], 0);
    const auto otro = leer ("[Verso 1]\nAleluya\n[Verso 2]\nAleluya");
    EXPECT_TRUE (otro["bloques"][1]["repiteA"].is_null());
}

TEST (LeerPegado, DoubtfulDeclaredKey)
{
    auto hoja = [] (int n, bool conSol)
    {
        const char* acordes[] = { "Em", "C", "D" };
        std::string s = "Tono: G\n";
        for (int i = 0; i < n; ++i) s += std::string (conSol && i == 0 ? "G" : acordes[i % 3]) + "   " + acordes[(i + 1) % 3] + "\n";
        return s;
    };
    // each chord line holds two chords: four lines are eight chords
    EXPECT_EQ (leer (hoja (4, false))["sugerencias"], json::array ({ "tono_declarado_dudoso" }));
    EXPECT_EQ (leer (hoja (4, true))["sugerencias"], json::array());
    EXPECT_EQ (leer ("Tono: G\nEm  C  D\nEm  C  D\nEm")["sugerencias"], json::array());
}

TEST (BloquesSinNombre, VerseChorusVerseChorus)
{
    const std::vector<std::u32string> claves { U"v1", U"v2", U"c1", U"c2", U"v3", U"v4", U"c1", U"c2" };
    EXPECT_EQ (cortesDeRepeticion (claves), (std::vector<std::size_t> { 0, 2, 4, 6, 8 }));
    const std::vector<std::u32string> doble { U"a", U"b", U"c", U"a", U"b", U"c" };
    EXPECT_EQ (cortesDeRepeticion (doble), (std::vector<std::size_t> { 0, 6 }));
    const std::vector<std::u32string> vacias (8, U"");
    EXPECT_EQ (cortesDeRepeticion (vacias), (std::vector<std::size_t> { 0, 8 }));

    const auto r = leer ("uno a\ndos b\ntres c\nuno a\ndos b\ntres c");
    ASSERT_EQ (r["bloques"].size(), 1u);
    EXPECT_EQ (r["bloques"][0]["repeticiones"], 2);
    EXPECT_EQ (r["bloques"][0]["filas"].size(), 3u);

    const auto vc = leer ("verso uno\nverso dos\ncoro uno\ncoro dos\nverso tres\nverso cuatro\ncoro uno\ncoro dos");
    ASSERT_EQ (vc["bloques"].size(), 4u);
    EXPECT_EQ (vc["bloques"][3]["repiteA"], 1);
}

TEST (BloquesSinNombre, AbbreviatedReferenceAndLoneIndication)
{
    const auto r = leer ("Linea uno\nLinea dos\n\n\nCuando vienes a m\xC3\xAD...");
    ASSERT_EQ (r["bloques"].size(), 2u);
    EXPECT_EQ (r["bloques"][1]["filas"][0], json::parse (R"({"tipo":"indicacion","texto":"Cuando vienes a m\u00ed...","sugerencias":["referencia_abreviada"]})"));

    const auto s = leer ("Aleluya uno\nAleluya dos\n\n\nBis\n\n\n");
    ASSERT_EQ (s["bloques"].size(), 1u);
    EXPECT_EQ (s["bloques"][0]["filas"][2], json::parse (R"({"tipo":"indicacion","texto":"Bis","sugerencias":["posible_indicacion"]})"));
}

TEST (BloquesSinNombre, ContentComparison)
{
    FilaP a, b;
    a.tipo = b.tipo = "acordes";
    a.acordes = { { 0, "C" }, { 6, "G" } };
    b.acordes = { { 2, "C" }, { 8, "G" } };
    EXPECT_TRUE (mismoContenido ({ a }, 0, { b }, 0, 1));
    b.acordes[1].columna = 9;
    EXPECT_FALSE (mismoContenido ({ a }, 0, { b }, 0, 1));
    EXPECT_EQ (claveDeLetra (U"\u00a1Aleluya, aleluya!"), U"aleluya aleluya");
    EXPECT_EQ (claveDeLetra (U"pre-coro"), U"precoro");
    std::vector<std::string> s { "x" };
    agregarSugerencia (s, "x");
    EXPECT_EQ (s.size(), 1u);
}

TEST (BloquesSinNombre, LyricRowsMatchWhenTheirKeysDo)
{
    // Case, accents, punctuation, runs of blanks and padding fills make no difference;
    // words, digits and their order do. The key as claveDeLetra spells it is the reference.
    struct Par { const char* a; const char* b; bool igual; };
    for (const auto& p : { Par { "Aleluya, aleluya!", "aleluya   ALELUYA", true },
                           Par { "  Canci\xC3\xB3n de amor ", "cancion de amor...", true },
                           Par { "Ale\xE2\x80\x87\xE2\x80\x87luya", "Ale luya", true },
                           Par { "pre-coro", "precoro", true },
                           Par { "a , b", "a b", true },
                           Par { "", "  ...  ", true },
                           Par { "verso 1", "verso 2", false },
                           Par { "luz del dia", "luz de dia", false },
                           Par { "ab", "a b", false },
                           Par { "", "a", false } })
    {
        FilaP a, b;
        a.tipo = b.tipo = "letra";
        a.texto = p.a;
        b.texto = p.b;
        EXPECT_EQ (mismoContenido ({ a }, 0, { b }, 0, 1), p.igual) << p.a << " / " << p.b;
        EXPECT_EQ (claveDeLetra (std::string_view (p.a)) == claveDeLetra (std::string_view (p.b)), p.igual) << p.a << " / " << p.b;
    }
}

TEST (LeerPegado, ChordProFileFromChordii)
{
    const std::filesystem::path archivo = "/usr/share/doc/chordii/examples/swing-low.cho";
    if (! std::filesystem::exists (archivo)) GTEST_SKIP() << "chordii is not installed";
    std::ifstream f (archivo);
    std::stringstream ss;
    ss << f.rdbuf();
    const auto r = leer (ss.str());
    const auto& b = r["bloques"];
    ASSERT_GE (b.size(), 2u);
    // the title directives stay as written; the chorus is raised into chord rows over lyrics
    EXPECT_TRUE (b[0]["nombre"].is_null());
    EXPECT_EQ (b[1]["nombre"], "Coro");
    EXPECT_EQ (b[1]["filas"][0], json::parse (R"({"tipo":"acordes","texto":"      D          G    D"})"));
    EXPECT_EQ (b[1]["filas"][1]["texto"], "Swing low, sweet chariot,");
    EXPECT_EQ (b[2]["nombre"], "Chorus");
    EXPECT_EQ (b[2]["vinculo"]["familia"], "Coro");
}

TEST (LeerPegado, UsualWebLayoutAndSpanishSpellings)
{
    const auto r = leer ("Capo: 2\n\n[Verse 1]\nAm       G\nHello my friend\n\n[Pre-Chorus]\nF    C\nOh oh\n\nESTRIBILLO:\nLam   Sol\nCanta conmigo\n\n[Refr\xC3\xA3o]\nC7M    D7(9)\nCanta comigo");
    const auto& b = r["bloques"];
    ASSERT_EQ (b.size(), 5u);
    EXPECT_EQ (b[0]["filas"][0], json::parse (R"({"tipo":"indicacion","texto":"Capo: 2","sugerencias":["texto_del_sitio"]})"));
    EXPECT_EQ (b[1]["vinculo"], json::parse (R"({"familia":"Verso","numero":1})"));
    EXPECT_EQ (b[2]["vinculo"]["familia"], "Pre Coro");
    EXPECT_EQ (b[3]["nombre"], "Estribillo");
    EXPECT_EQ (b[3]["vinculo"]["familia"], "Coro");
    EXPECT_EQ (tipos (b[3]), (V { "acordes", "letra" }));
    EXPECT_EQ (b[3]["filas"][0]["texto"].get<std::string>().substr (0, 2), "Am");
    EXPECT_EQ (b[4]["vinculo"]["familia"], "Coro");
    EXPECT_EQ (tipos (b[4]), (V { "acordes", "letra" }));
}

TEST (LeerPegado, AdversarialInputsReturn)
{
    const std::vector<std::string> casos {
        std::string (1 << 20, 'x'),
        "C" + std::string (100000, '1') + "x",
        [] { std::string s; for (int i = 0; i < 25000; ++i) s += "Am-G-"; return s; }(),
        "Tono: " + std::string (100000, ' ') + "G",
        std::string (100000, '['),
        [] { std::string s; for (int i = 0; i < 1500; ++i) s += (i % 3 == 0 ? "el coro vuelve\n" : "linea " + std::to_string (i) + "\n"); return s; }(),
    };
    for (const auto& c : casos)
    {
        const auto r = leer (c);
        EXPECT_TRUE (r["bloques"].is_array());
    }
}
