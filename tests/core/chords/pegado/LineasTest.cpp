#include "core/chords/IndicacionDeFila.h"
#include "core/chords/lector/TextoDeFila.h"
#include "core/chords/pegado/Clasificacion.h"
#include "core/chords/pegado/Filas.h"
#include "core/chords/pegado/Preparacion.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lineas
{

namespace
{
    using namespace corvantix::acordes::pegado;
    using corvantix::acordes::lector::aCaracteres;
    using corvantix::acordes::lector::aTexto;

    std::u32string u (std::string_view s) { return aCaracteres (s); }

    std::vector<std::string> lineas (std::string_view texto, std::vector<std::string>* sug = nullptr)
    {
        std::vector<std::string> s;
        const auto l = prepararLineas (texto, sug ? *sug : s);
        return { l.begin(), l.end() };
    }

    std::vector<Linea> clasificadas (const std::vector<std::string>& textos)
    {
        std::optional<std::u32string> tono;
        std::vector<Linea> r;
        for (const auto& t : textos) r.push_back (clasificar (u (t), tono));
        return r;
    }
}

TEST (Preparacion, DropsAdvertisementLines)
{
    EXPECT_EQ (lineas ("Publicidad\nADVERTISEMENT\nContin\xC3\xBA" "a despu\xC3\xA9s del anuncio\npublicidad de la radio"),
               std::vector<std::string> { "publicidad de la radio" });
    EXPECT_EQ (lineas (""), std::vector<std::string> { "" });
    EXPECT_EQ (lineas ("a\n"), (std::vector<std::string> { "a", "" }));
    // The longest of them, with runs of blanks and dashes folded away; one word longer is kept.
    EXPECT_EQ (lineas ("  El  contenido -- contin\xC3\xBA" "a_despu\xC3\xA9s  \xE2\x80\x93 de la publicidad   \n"
                       "el contenido continua despues de la publicidad si\nsponsored"),
               (std::vector<std::string> { "el contenido continua despues de la publicidad si" }));
}

TEST (Preparacion, RewritesChordProDirectives)
{
    struct Row { const char* in; const char* out; };
    for (const auto& r : { Row { "{c: Coro}", "[Coro]" }, Row { "{comment}", "" }, Row { "{soc}", "[Coro]" },
                           Row { "{sob: Puente 2}", "[Puente 2]" }, Row { "{start_of_verse: Verso 2}", "[Verso 2]" },
                           Row { "{eoc}", "" }, Row { "{end_of_chorus}", "" }, Row { "{key: Am}", "Tono: Am" },
                           Row { "{key:}", "{key:}" }, Row { "{title: Song}", "{title: Song}" }, Row { "{}", "{}" } })
        EXPECT_EQ (lineas (r.in), std::vector<std::string> { r.out }) << r.in;
}

TEST (Preparacion, RaisesInlineChordsButNotLinks)
{
    const auto l = lineas ("[G]Hola [C]mundo");
    ASSERT_EQ (l.size(), 2u);
    EXPECT_EQ (l[0].find ('G'), 0u);
    EXPECT_NE (l[0].find ('C'), std::string::npos);
    EXPECT_EQ (l[1], "Hola mundo");
    EXPECT_EQ (lineas ("ver [texto](destino)").size(), 1u);
}

TEST (Preparacion, RepairsLetterAPaddingOnlyWithThreeLines)
{
    EXPECT_EQ (lineas ("aaC aaG aaD\nD a A\naG"), (std::vector<std::string> { "  C   G   D", "D   A", " G" }));
    EXPECT_EQ (lineas ("aaC aaG aaD\nD a A"), (std::vector<std::string> { "aaC aaG aaD", "D a A" }));
    EXPECT_EQ (lineas ("aaaa\naaC aaG aaD\nD a A\naG"), (std::vector<std::string> { "", "  C   G   D", "D   A", " G" }));
    EXPECT_EQ (lineas ("aaaa\naaC aaG aaD\nD a A"), (std::vector<std::string> { "aaaa", "aaC aaG aaD", "D a A" }));
    EXPECT_EQ (lineas ("Intro: aC\naaC aaG aaD\nD a A\naG")[0], "Intro: aC");
}

TEST (Preparacion, LongLineSuggestsMissingBreaksOnce)
{
    std::vector<std::string> sug;
    lineas (std::string (600, 'x') + "\n" + std::string (600, 'y'), &sug);
    EXPECT_EQ (sug, std::vector<std::string> { "sin_saltos_de_linea" });
}

TEST (Preparacion, ALineWrittenAgainIsPreparedAsTheFirstTime)
{
    // Each case three times over: every copy counts, whether its line was worked out again or not.
    const auto tresVeces = [] (const std::string& linea) { return linea + "\n" + linea + "\n" + linea; };
    EXPECT_EQ (lineas (tresVeces ("aaC aaG aaD")), (std::vector<std::string> (3, "  C   G   D")));
    EXPECT_EQ (lineas ("aaC aaG aaD\naaC aaG aaD"), (std::vector<std::string> (2, "aaC aaG aaD")));
    EXPECT_TRUE (lineas (tresVeces ("Publicidad")).empty());
    EXPECT_EQ (lineas (tresVeces ("[G]Hola [C]mundo")).size(), 6u);
    EXPECT_EQ (lineas (tresVeces ("{soc}")), (std::vector<std::string> (3, "[Coro]")));

    // Tabs widen this short line past the length that suggests missing breaks; a later sheet
    // holding it alone finds what the first one worked out.
    const auto tabulada = "x" + std::string (100, '\t') + "x";
    std::vector<std::string> sug;
    const auto largas = lineas (tresVeces (tabulada), &sug);
    EXPECT_EQ (sug, std::vector<std::string> { "sin_saltos_de_linea" });
    ASSERT_EQ (largas.size(), 3u);
    EXPECT_EQ (largas[0], largas[2]);
    EXPECT_EQ (largas[0].size(), 801u);
    std::vector<std::string> sola;
    EXPECT_EQ (lineas (tabulada, &sola), std::vector<std::string> { largas[0] });
    EXPECT_EQ (sola, std::vector<std::string> { "sin_saltos_de_linea" });
}

TEST (Clasificacion, KeyLinesAndKinds)
{
    std::optional<std::u32string> tono;
    EXPECT_EQ (clasificar (u ("Tono: G"), tono).tipo, TipoDeLinea::vacia);
    ASSERT_TRUE (tono);
    EXPECT_EQ (*tono, U"G");
    EXPECT_EQ (clasificar (u ("Key: D"), tono).tipo, TipoDeLinea::vacia);
    EXPECT_EQ (*tono, U"G");
    std::optional<std::u32string> otro;
    clasificar (u ("Tonalidad: Sol"), otro);
    EXPECT_EQ (otro.value_or (U""), U"G");
    EXPECT_NE (clasificar (u ("Tono: G mayor"), tono).tipo, TipoDeLinea::vacia);

    EXPECT_EQ (clasificar (u ("   \xE2\x80\x87 "), tono).tipo, TipoDeLinea::vacia);
    EXPECT_NE (clasificar (u ("\t"), tono).tipo, TipoDeLinea::vacia);
    EXPECT_EQ (clasificar (u ("[Coro]"), tono).tipo, TipoDeLinea::encabezado);
    EXPECT_EQ (clasificar (u ("Am   G   C"), tono).tipo, TipoDeLinea::acordes);
    EXPECT_EQ (clasificar (u ("Y te alabar\xC3\xA9 Se\xC3\xB1or"), tono).tipo, TipoDeLinea::letra);
    EXPECT_EQ (clasificar (u ("e|---0---3---|"), tono).tipo, TipoDeLinea::tablatura);

    const auto bis = clasificar (u ("(bis)"), tono);
    EXPECT_EQ (bis.tipo, TipoDeLinea::indicacion);
    EXPECT_FALSE (bis.indicacionReconocida);
    EXPECT_TRUE (bis.textoDeIndicacion().empty());
}

TEST (Clasificacion, RecognisedIndications)
{
    std::optional<std::u32string> tono;
    for (const char* s : { "Bis", "Se repite todo", "Letra coro" })
    {
        const auto l = clasificar (u (s), tono);
        EXPECT_TRUE (l.indicacionReconocida) << s;
        EXPECT_EQ (aTexto (l.textoDeIndicacion()), s);
    }
    EXPECT_FALSE (clasificar (u ("Repetir:"), tono).indicacionReconocida);
    EXPECT_FALSE (clasificar (u ("Letra del coro"), tono).indicacionReconocida);
    EXPECT_FALSE (clasificar (u ("Se repite " + std::string (40, 'o')), tono).indicacionReconocida);

    const auto x2 = clasificar (u ("Se repite (x2)"), tono);
    EXPECT_EQ (x2.repeticiones, 2);
    EXPECT_EQ (x2.textoDeIndicacion(), U"Se repite");
    const auto sinCuenta = clasificar (u ("Se repite (bis)"), tono);
    EXPECT_EQ (sinCuenta.repeticiones, 0);
    EXPECT_EQ (sinCuenta.textoDeIndicacion(), U"Se repite (bis)");

    const auto sitio = clasificar (u ("Letra y m\xC3\xBAsica: Fulano"), tono);
    EXPECT_TRUE (sitio.textoDelSitio);
}

TEST (Clasificacion, SiteTextAndLooseNotes)
{
    for (const char* s : { "Capo 2", "capo: 3", "\xC2\xA9 2020", "BPM 120", "Comp\xC3\xA1s 4/4", "P\xC3\xA1gina 1 de 3" })
        EXPECT_TRUE (esTextoDelSitio (u (s))) << s;
    for (const char* s : { "Capo", "Tempo lento" })
        EXPECT_FALSE (esTextoDelSitio (u (s))) << s;
    for (const char* s : { "\xE2\x86\x92 Al coro", "* guitarra sola", "* Rasgueo suave", "// solo guitarra" })
        EXPECT_TRUE (esIndicacionSuelta (u (s))) << s;
    for (const char* s : { "\xE2\x86\x92", "**Coro**", "*Coro*", "///", "* 1 2 3" })
        EXPECT_FALSE (esIndicacionSuelta (u (s))) << s;
}

namespace
{
    // Everything a classification gives, in one text, for comparing two of them.
    std::string descrito (const Linea& l)
    {
        std::string d = l.texto + "|" + std::to_string (static_cast<int> (l.tipo)) + "|" + std::to_string (l.repeticiones)
                      + (l.indicacionReconocida ? "R" : "-") + (l.textoDelSitio ? "S" : "-") + (l.gradosDeSuSeccion ? "G" : "-") + "|"
                      + (l.sugerenciaDeLectura ? l.sugerenciaDeLectura : "(none)") + "|" + aTexto (l.textoDeIndicacion()) + "|";
        if (l.acordes)
        {
            const auto& a = *l.acordes;
            d += "A:" + std::string (a.fila.tipo) + "/" + a.fila.texto + "/" + a.fila.indicacion() + "/";
            for (const auto& s : a.fila.sugerencias()) d += s + ",";
            for (const auto& c : a.fila.acordes) d += std::to_string (c.columna) + "=" + c.acorde + ",";
            d += std::to_string (a.repeticiones) + "@" + std::to_string (a.columnaDeLaCuenta) + (a.hayCuenta ? "c" : "-")
               + (a.acordeAmbiguo ? "m" : "-") + (a.latina ? "l" : "-") + "|";
        }
        if (l.lectura)
        {
            d += "L:" + std::to_string (static_cast<int> (l.lectura->tipo)) + "/" + l.lectura->texto + "/";
            for (const auto& e : l.lectura->elementos) d += std::to_string (static_cast<int> (e.clase)) + e.texto + "@" + std::to_string (e.columna) + ",";
            d += "|";
        }
        if (l.encabezado)
        {
            const auto& e = *l.encabezado;
            d += "E:" + aTexto (e.nombre) + "/" + aTexto (e.indicacion) + "/" + std::to_string (e.repeticiones) + "/" + e.familia + "/"
               + std::to_string (e.numero) + (e.textoFijo ? "f" : "-") + "/" + aTexto (e.resto) + "/" + aTexto (e.sobrante);
        }
        return d;
    }
}

TEST (Clasificacion, ALineWrittenAgainIsClassifiedAsItWasTheFirstTime)
{
    const std::vector<std::string> textos {
        "[Coro] G D Em C", "[Verso 2] x2", "Em  C  D  x4", "Am G C  * suave", "y las luces *suave", "Se repite (x2)",
        "Capo: 3", "e|---0---3---|", "I  IV  V  vi", "Mi", "(Am G) F  C/E  //  m\xC3\xA1s lento", "Canta conmigo", "",
        "ESTRIBILLO:", "Tono: D" };
    // What each line gives on a thread that never classified it before.
    std::vector<std::string> primeras;
    std::thread ([&] {
        for (const auto& t : textos)
        {
            std::optional<std::u32string> tono;
            primeras.push_back (descrito (clasificar (std::string (t), tono)));
        }
    }).join();

    // The same lines again and again on one thread, where later ones find the earlier.
    for (int vuelta = 0; vuelta < 3; ++vuelta)
        for (std::size_t i = 0; i < textos.size(); ++i)
        {
            std::optional<std::u32string> tono;
            EXPECT_EQ (descrito (clasificar (std::string (textos[i]), tono)), primeras[i]) << "vuelta " << vuelta << ": " << textos[i];
        }

    // A key line sets the key of every sheet it is in, however often it was seen before.
    for (int vuelta = 0; vuelta < 3; ++vuelta)
    {
        std::optional<std::u32string> tono;
        clasificar (std::string ("Key: D"), tono);
        ASSERT_TRUE (tono.has_value());
        EXPECT_EQ (aTexto (*tono), "D");
    }
}

TEST (Filas, ChordLineOverLyricGivesTwoRows)
{
    const auto l = clasificadas ({ "", "[Coro]", "C       G", "Hermoso eres" });
    EXPECT_TRUE (filasDe (l, 0, 2, {}).empty());
    const auto f = filasDe (l, 0, l.size(), {});
    ASSERT_EQ (f.size(), 2u);
    EXPECT_EQ (f[0].tipo, "acordes");
    EXPECT_EQ (f[0].acordes.size(), 2u);
    EXPECT_EQ (f[1].tipo, "letra");
    EXPECT_EQ (lecturasDeAcordes (l, 0, l.size()).size(), 2u);
    // the first line of a range is never filled against a chord line before it
    const auto solo = filasDe (l, 3, 4, {});
    ASSERT_EQ (solo.size(), 1u);
    EXPECT_EQ (solo[0].texto, "Hermoso eres");
}

TEST (Filas, SplitSyllablesUnderChordsAreJoinedByFills)
{
    // U+2007 joins the pieces of a word split under chords; a lyric row without chords above,
    // or without a hyphen or underscore run, is its line without its final blanks.
    const std::string fill = "\xE2\x80\x87";
    struct Row { const char* encima; const char* letra; std::string fila; };
    for (const auto& r : { Row { "C      G", "Ale-   luya", "Ale" + fill + fill + fill + fill + "luya" },
                           Row { "C      G", "Ale__luya  ", "Ale" + fill + fill + "luya" },
                           Row { "C      G", "Ale luya   ", "Ale luya" },
                           Row { "C   G   Am", "Can -  ta co-   mi-go", "Can" + fill + fill + fill + fill + "ta co" + fill + fill + fill + fill + "mi-go" },
                           Row { "", "Ale-   luya  ", "Ale-   luya" },
                           Row { "C      G", "Se\xC3\xB1-  or  ", "Se\xC3\xB1" + fill + fill + fill + "or" } })
    {
        const auto l = clasificadas ({ r.encima, r.letra });
        const auto f = filasDe (l, 0, l.size(), {});
        ASSERT_FALSE (f.empty()) << r.letra;
        EXPECT_EQ (f.back().tipo, "letra") << r.letra;
        EXPECT_EQ (f.back().texto, r.fila) << r.letra;
    }
}

TEST (Filas, TailsOfLyricRows)
{
    const auto conCola = filasDe (clasificadas ({ "Y te alabar\xC3\xA9        al coro..." }), 0, 1, {});
    ASSERT_EQ (conCola.size(), 1u);
    EXPECT_EQ (conCola[0].indicacion(), "al coro...");
    EXPECT_EQ (conCola[0].texto, "Y te alabar\xC3\xA9        al coro...");
    EXPECT_TRUE (filasDe (clasificadas ({ "Y te alabar\xC3\xA9        al coro" }), 0, 1, {})[0].indicacion().empty());
    EXPECT_TRUE (filasDe (clasificadas ({ "Y te alabar\xC3\xA9        al coro de nuevo..." }), 0, 1, {})[0].indicacion().empty());
    EXPECT_EQ (filasDe (clasificadas ({ "        al coro..." }), 0, 1, {})[0].indicacion(), "al coro...");
}

TEST (Filas, ChordRowTailBecomesEndIndication)
{
    const auto f = filasDe (clasificadas ({ "Am  G  \xE2\x86\x92 Al coro" }), 0, 1, {});
    ASSERT_EQ (f.size(), 1u);
    EXPECT_EQ (f[0].indicacion(), "Al coro");
    EXPECT_EQ (corvantix::acordes::indicacionFinalDeFila (f[0].texto), "Al coro");
    EXPECT_EQ (corvantix::acordes::filaSinIndicacionFinal (f[0].texto), "Am  G");
}

TEST (Filas, DegreeRowsNeedAKey)
{
    const auto l = clasificadas ({ "1   4   5" });
    ASSERT_EQ (l[0].tipo, TipoDeLinea::grados);
    const auto sinTono = filasDe (l, 0, 1, {});
    EXPECT_EQ (sinTono[0].tipo, "acordes");
    EXPECT_EQ (sinTono[0].texto, "1   4   5");
    EXPECT_EQ (sinTono[0].sugerencias(), std::vector<std::string> { "grados_sin_tono" });
    Contexto c;
    c.tono = "G";
    const auto enSol = filasDe (l, 0, 1, c);
    EXPECT_EQ (enSol[0].texto.substr (0, 1), "G");
    EXPECT_TRUE (enSol[0].sugerencias().empty());
}

TEST (Filas, OnlyChordRowLendsItsRepeatToTheBlock)
{
    const auto l = clasificadas ({ "Am G C x2" });
    ASSERT_EQ (l[0].tipo, TipoDeLinea::acordes);
    ASSERT_EQ (l[0].acordes->repeticiones, 2);
    for (const bool escritas : { false, true })
    {
        BloqueP b;
        b.repeticionesEscritas = escritas;
        b.repeticiones = escritas ? 3 : 1;
        b.filas = filasDe (l, 0, 1, {});
        repeticionDeLaUnicaFila (b, lecturasDeAcordes (l, 0, 1));
        EXPECT_EQ (b.filas[0].texto, "Am G C");
        EXPECT_EQ (b.repeticiones, escritas ? 3 : 2);
    }
}

} // namespace lineas
