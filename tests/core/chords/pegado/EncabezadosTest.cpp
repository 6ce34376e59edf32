/*
 * Tests the reading of section headings from the bottom up: text folding and repeat counts, then a
 * section name, then what may follow it, and finally whole heading lines where all of these come
 * together. Names and lines run from tables, the rest from direct calls. Byte strings go through u
 * to become code points, and results usually return through aTexto so that a failure prints as
 * text. A reader that gives no value has found no heading, and the shared bodies settle that
 * before they look at any field.
 */
#include "core/chords/lector/TextoDeFila.h"
#include "core/chords/pegado/Encabezados.h"
#include "core/chords/pegado/LoQueSigue.h"
#include "core/chords/pegado/Nombres.h"
#include "core/chords/pegado/TextoPegado.h"
#include "tests/support/RowNames.h"

#include <gtest/gtest.h>

namespace
{
    using namespace corvantix::acordes::pegado;
    using corvantix::acordes::lector::aCaracteres;
    using corvantix::acordes::lector::aTexto;

    std::u32string u (std::string_view s) { return aCaracteres (s); }
}

TEST (TextoPegado, TrimsFoldsAndCountsRepeats)
{
    // Folding lowers the case, trims the ends, strips accents and turns a hyphen into a blank, so
    // different ways of typing one name end up equal.
    EXPECT_EQ (normalizar (u ("Tonalidad ")), U"tonalidad");
    EXPECT_EQ (normalizar (u ("Pre-Coro")), U"pre coro");
    EXPECT_EQ (normalizar (u ("P\xC3\xA1gina")), U"pagina");
    // The outer characters are U+2007, a figure space, which has to be trimmed along with the
    // ordinary blank beside it.
    EXPECT_EQ (recortar (u ("\xE2\x80\x87 a \xE2\x80\x87")), U"a");

    EXPECT_EQ (repeticionesDeTexto (u ("2 veces")), 2);
    EXPECT_EQ (repeticionesDeTexto (u ("  3 Vez ")), 3);
    EXPECT_EQ (repeticionesDeTexto (u ("12 vez")), 12);
    EXPECT_EQ (repeticionesDeTexto (u ("veces")), 0);
    // Two digits are the most a count can have, as with 12 just above.
    EXPECT_EQ (repeticionesDeTexto (u ("100 veces")), 0);
    EXPECT_EQ (repeticionesDeTexto (u ("(x2)")), 2);
    EXPECT_EQ (repeticionesDeTexto (u ("(3 veces)")), 3);
    // The word does ask for a repeat but gives no number, so there is nothing to count.
    EXPECT_EQ (repeticionesDeTexto (u ("(bis)")), 0);
    // Padding is not held against the text: twenty blanks after the count change nothing, while
    // the long phrase below gives 0.
    EXPECT_EQ (repeticionesDeTexto (u ("2 veces                    ")), 2);
    EXPECT_EQ (repeticionesDeTexto (u ("una frase de mas de veinte letras")), 0);
    // Blanks between the number and the x are fine here, on either side, whereas the single-word
    // test repeticionesDe refuses x 2.
    EXPECT_EQ (repeticionesDeTexto (u ("x 2")), 2);
    EXPECT_EQ (repeticionesDeTexto (u (" 3  X ")), 3);
    EXPECT_EQ (repeticionesDeTexto (u ("x2")), 2);
    EXPECT_EQ (repeticionesDeTexto (u ("numero 12")), 0);
    // The whole text must be one count; a second one, or a stray x as below, cancels it.
    EXPECT_EQ (repeticionesDeTexto (u ("x2 x2")), 0);
    EXPECT_EQ (repeticionesDeTexto (u ("x 2 x")), 0);
}

TEST (TextoPegado, CaseChanges)
{
    EXPECT_TRUE (todoEnMayusculas (u ("CORO")));
    // Digits and blanks are ignored, but one capital alone, as in the A below, is not enough to
    // call a text upper case.
    EXPECT_TRUE (todoEnMayusculas (u ("CORO 2")));
    EXPECT_TRUE (todoEnMayusculas (u ("\xC3\x89XITO")));
    EXPECT_FALSE (todoEnMayusculas (u ("A")));
    EXPECT_FALSE (todoEnMayusculas (u ("Coro")));
    EXPECT_FALSE (todoEnMayusculas (U""));
    EXPECT_EQ (enFrase (u ("CORO SUAVE")), u ("Coro suave"));
    // The first letter keeps its capital even behind a digit, so 2DO turns into 2Do here. enTitulo
    // below takes the digit as the start of the word and gives 2do.
    EXPECT_EQ (enFrase (u ("2DO CORO")), u ("2Do coro"));
    EXPECT_EQ (enFrase (u ("(SUAVE)")), u ("(Suave)"));
    // A hyphen starts a new word, which is how both halves keep their capital.
    EXPECT_EQ (enTitulo (u ("PRE-CORO 2")), u ("Pre-Coro 2"));
    EXPECT_EQ (enTitulo (u ("2DO")), u ("2do"));
}

// The three flags go to analizarNombre in this order: desconocido admits names outside the
// vocabulary, solo refuses a name with an indication behind it, and errata tolerates one wrong
// letter. hay tells whether a name is expected at all, and the columns after it count only when it
// is true.
struct NombreRow
{
    const char* texto;
    bool desconocido, solo, errata;
    bool hay;
    const char* nombre;
    const char* familia;
    int numero, repeticiones;
    const char* indicacion;
};

class Nombre : public ::testing::TestWithParam<NombreRow> {};

TEST_P (Nombre, Reads)
{
    const auto& r = GetParam();
    // The flags are part of the row, so the same text can be listed twice with different outcomes:
    // Versp gives nothing with errata off and a Verso with it on.
    const auto e = analizarNombre (u (r.texto), r.desconocido, r.solo, r.errata);
    // A mismatch has to end the test here, because the lines below dereference the result.
    ASSERT_EQ (e.has_value(), r.hay) << r.texto;
    if (! e) return;
    EXPECT_EQ (aTexto (e->nombre), r.nombre) << r.texto;
    EXPECT_EQ (e->familia, r.familia) << r.texto;
    EXPECT_EQ (e->numero, r.numero) << r.texto;
    EXPECT_EQ (e->repeticiones, r.repeticiones) << r.texto;
    EXPECT_EQ (aTexto (e->indicacion), r.indicacion) << r.texto;
}

// nombre keeps the spelling and familia groups it: Estribillo stays as typed but belongs to Coro.
// Capitals are recased and a zero inside a word is read as an o, so C0RO becomes Coro. Written
// digits win over a number implied by the name: Primera parte is 1, Primera parte 3 is 3. An
// unknown name is kept whole, x2 included, with no family. For errata, Estribilo lacks one letter
// and passes, Puenet needs two edits and fails, and Coros fails although it is one letter from
// Coro.
INSTANTIATE_TEST_SUITE_P (Vocabulario, Nombre, ::testing::Values (
    NombreRow { "Coro", false, false, false, true, "Coro", "Coro", 0, 0, "" },
    NombreRow { "Estribillo", false, false, false, true, "Estribillo", "Coro", 0, 0, "" },
    NombreRow { "CORO 2", false, false, false, true, "Coro 2", "Coro", 2, 0, "" },
    NombreRow { "Coro 03", false, false, false, true, "Coro 03", "Coro", 3, 0, "" },
    NombreRow { "Primera parte", false, false, false, true, "Primera parte", "Verso", 1, 0, "" },
    NombreRow { "Primera parte 3", false, false, false, true, "Primera parte 3", "Verso", 3, 0, "" },
    NombreRow { "Pre-Coro", false, false, false, true, "Pre-Coro", "Pre Coro", 0, 0, "" },
    NombreRow { "Precoro", false, false, false, true, "Precoro", "Pre Coro", 0, 0, "" },
    NombreRow { "Pre Chorus", false, false, false, true, "Pre Chorus", "Pre Coro", 0, 0, "" },
    NombreRow { "Pr\xC3\xA9-coro", false, false, false, true, "Pr\xC3\xA9-coro", "Pre Coro", 0, 0, "" },
    NombreRow { "Coro 2 veces", false, false, false, true, "Coro", "Coro", 0, 2, "" },
    NombreRow { "Verso 1 x2", false, false, false, true, "Verso 1", "Verso", 1, 2, "" },
    NombreRow { "Coro2", false, false, false, true, "Coro2", "Coro", 2, 0, "" },
    NombreRow { "Coro123", false, false, false, false, "", "", 0, 0, "" },
    NombreRow { "Coro suave", false, false, false, true, "Coro", "Coro", 0, 0, "suave" },
    NombreRow { "Coro suave", false, true, false, false, "", "", 0, 0, "" },
    NombreRow { "Coro suave x2", false, false, false, true, "Coro", "Coro", 0, 2, "suave" },
    NombreRow { "PRE-CORO SUAVE", false, false, false, true, "Pre-Coro", "Pre Coro", 0, 0, "Suave" },
    NombreRow { "Tag", false, false, false, true, "Tag", "Tag", 1, 0, "" },
    NombreRow { "Versp", false, false, false, false, "", "", 0, 0, "" },
    NombreRow { "Versp", false, false, true, true, "Versp", "Verso", 0, 0, "" },
    NombreRow { "Coros", false, false, true, false, "", "", 0, 0, "" },
    NombreRow { "Segundo Coro", false, false, false, false, "", "", 0, 0, "" },
    NombreRow { "Segundo Coro", true, false, false, true, "Segundo Coro", "", 0, 0, "" },
    NombreRow { "Segundo Coro x2", true, false, false, true, "Segundo Coro x2", "", 0, 0, "" },
    NombreRow { "C0RO", false, false, false, true, "Coro", "Coro", 0, 0, "" },
    NombreRow { "Outro", false, false, false, true, "Outro", "Outro", 0, 0, "" },
    NombreRow { "Coda", false, false, false, true, "Coda", "Final", 0, 0, "" },
    NombreRow { "", true, false, false, false, "", "", 0, 0, "" },
    NombreRow { "---", true, false, false, false, "", "", 0, 0, "" },
    // The first word as the vocabulary sees it: folded, past blanks and hyphens, misspelt at its first letter.
    NombreRow { "Khorus", false, false, true, true, "Khorus", "Coro", 0, 0, "" },
    NombreRow { "Khorus", false, false, false, false, "", "", 0, 0, "" },
    NombreRow { "Xoro", false, false, true, false, "", "", 0, 0, "" },
    NombreRow { "\xC3\x89stribillo", false, false, false, true, "\xC3\x89stribillo", "Coro", 0, 0, "" },
    NombreRow { "- Coro", false, false, false, true, "- Coro", "Coro", 0, 0, "" },
    NombreRow { "\xE2\x80\x87 Coro", false, false, false, true, "Coro", "Coro", 0, 0, "" },
    NombreRow { "_Coro", false, false, false, true, "_Coro", "Coro", 0, 0, "" },
    NombreRow { "\xE2\x80\x93Intro", false, false, false, true, "\xE2\x80\x93Intro", "Intro", 0, 0, "" },
    NombreRow { "INTRO", false, false, false, true, "Intro", "Intro", 0, 0, "" },
    NombreRow { "Cuando la noche", false, false, true, false, "", "", 0, 0, "" },
    NombreRow { "Intr0", false, false, false, true, "Intro", "Intro", 0, 0, "" },
    NombreRow { "Pre_coro", false, false, false, true, "Pre_coro", "Pre Coro", 0, 0, "" },
    NombreRow { "Verso12", false, false, false, true, "Verso12", "Verso", 12, 0, "" },
    NombreRow { "Cor0 2", false, false, false, true, "Coro 2", "Coro", 2, 0, "" },
    NombreRow { "Primera_parte", false, false, false, true, "Primera_parte", "Verso", 1, 0, "" },
    NombreRow { "Interludioo", false, false, true, true, "Interludioo", "Interludio", 0, 0, "" },
    NombreRow { "Estribillos largos y muchos", false, false, false, false, "", "", 0, 0, "" },
    // One edit and no more: a letter dropped, added, changed; two letters swapped are two edits.
    NombreRow { "Estribilo", false, false, true, true, "Estribilo", "Coro", 0, 0, "" },
    NombreRow { "Interludi", false, false, true, true, "Interludi", "Interludio", 0, 0, "" },
    NombreRow { "Pxente", false, false, true, true, "Pxente", "Puente", 0, 0, "" },
    NombreRow { "Puenet", false, false, true, false, "", "", 0, 0, "" },
    NombreRow { "Bridgge", false, false, true, true, "Bridgge", "Puente", 0, 0, "" },
    NombreRow { "Brdge", false, false, true, true, "Brdge", "Puente", 0, 0, "" },
    NombreRow { "Bri", false, false, true, false, "", "", 0, 0, "" }),
                          corvantix::testing::RowName<&NombreRow::texto> {});

TEST (LoQueSigue, ReadsWhatFollowsAHeading)
{
    auto lee = [] (std::string_view s) { return leerLoQueSigue (u (s)); };
    EXPECT_TRUE (lee ("").valido);
    // Nothing after the heading is a valid ending, and blanks count as nothing.
    EXPECT_TRUE (lee ("   ").valido);
    EXPECT_EQ (lee ("x2").repeticiones, 2);
    EXPECT_EQ (lee ("2 veces").repeticiones, 2);
    EXPECT_EQ (lee ("- suave").indicacion, U"suave");
    // A dash normally opens an indication, but one with nothing behind it does not spoil the
    // heading.
    EXPECT_TRUE (lee ("-").valido);
    EXPECT_EQ (lee ("\xE2\x80\x94  muy   suave").indicacion, U"muy suave");
    EXPECT_EQ (lee (": Am G").resto, U"Am G");
    EXPECT_EQ (lee (": x3").repeticiones, 3);
    // After a colon any text is taken as the rest of the row. Without one only chords are, which
    // is why Am G C passes below and a bare suave does not.
    EXPECT_EQ (lee (": letra").resto, U"letra");
    EXPECT_EQ (lee ("Am G C").resto, U"Am G C");
    EXPECT_FALSE (lee ("suave").valido);
    EXPECT_EQ (lee ("(suave)").indicacion, U"suave");
    EXPECT_EQ (lee ("[suave]").indicacion, U"suave");
    // The closing bracket may be missing.
    EXPECT_EQ (lee ("(suave").indicacion, U"suave");
    const auto a = lee ("x2 (suave)");
    EXPECT_EQ (a.repeticiones, 2);
    EXPECT_EQ (a.indicacion, U"suave");
    const auto b = lee ("(x2) - suave");
    EXPECT_EQ (b.repeticiones, 2);
    EXPECT_EQ (b.indicacion, U"suave");
    const auto c = lee ("(x2) suave");
    // The count was read before the part that fails, so it is still filled in. A non-zero
    // repeticiones is therefore no proof that the result is valid; valido has to be looked at on
    // its own.
    EXPECT_EQ (c.repeticiones, 2);
    EXPECT_FALSE (c.valido);

    std::string veinte, veintiuna;
    // Twenty words of five letters with 19 blanks make 119 characters, which is accepted. The
    // extra word brings the text to 21 words and 121 characters, the same length as the unbroken
    // word refused at the end.
    for (int i = 0; i < 20; ++i) veinte += i ? " abcde" : "abcde";
    veintiuna = veinte + " f";
    EXPECT_TRUE (lee ("- " + veinte).valido);
    EXPECT_FALSE (lee ("- " + veintiuna).valido);
    EXPECT_FALSE (lee ("- " + std::string (121, 'a')).valido);

    EXPECT_EQ (conEspaciosJuntos (U"a  b   c"), U"a b c");
    // Runs shrink to a single blank but the ends are not trimmed, so one leading blank survives.
    EXPECT_EQ (conEspaciosJuntos (U"  a"), U" a");
    EXPECT_EQ (sinSignosSueltos (U"**"), U"");
    EXPECT_EQ (sinSignosSueltos (U"suave ]"), U"suave");
    // A bracket goes only when its partner is missing, as in the line above; a matched pair stays.
    EXPECT_EQ (sinSignosSueltos (U"[suave]"), U"[suave]");
    EXPECT_EQ (sinSignosSueltos (u ("**m\xC3\xA1s lento**")), u ("m\xC3\xA1s lento"));
    EXPECT_EQ (sinSignosSueltos (U"_ suave _"), U"suave");
}

// resto is what the heading leaves over to be read as a row of its own, and textoFijo is expected
// only for the tab headings. When hay is false the remaining columns are not compared.
struct EncabezadoRow
{
    const char* linea;
    bool hay;
    const char* nombre;
    const char* familia;
    int numero, repeticiones;
    const char* indicacion;
    const char* resto;
    bool textoFijo;
};

class Encabezados : public ::testing::TestWithParam<EncabezadoRow> {};

TEST_P (Encabezados, Reads)
{
    const auto& r = GetParam();
    // Only the line goes in, with no flags, so its shape decides how strict the name is: square
    // brackets let Segundo Coro through, curly ones do not.
    const auto e = leerEncabezado (u (r.linea));
    ASSERT_EQ (e.has_value(), r.hay) << r.linea;
    if (! e) return;
    EXPECT_EQ (aTexto (e->nombre), r.nombre) << r.linea;
    EXPECT_EQ (e->familia, r.familia) << r.linea;
    EXPECT_EQ (e->numero, r.numero) << r.linea;
    EXPECT_EQ (e->repeticiones, r.repeticiones) << r.linea;
    EXPECT_EQ (aTexto (e->indicacion), r.indicacion) << r.linea;
    EXPECT_EQ (aTexto (e->resto), r.resto) << r.linea;
    EXPECT_EQ (e->textoFijo, r.textoFijo) << r.linea;
}

// Brackets that hold chords, such as [Am G], are not headings. After [Coro] an unmarked suave is
// dropped and the heading stands, but after == Coro == it refuses the line. A bare name needs
// chords or nothing behind it: Coro Am G C is a heading, Coro de la iglesia is a lyric. A colon
// passes the rest on, yet a bullet and a colon together are refused. One or two # signs work and
// four do not. A tab heading joins its parts as Tab · Solo and reports no rest, even with string
// notation behind it.
INSTANTIATE_TEST_SUITE_P (Formas, Encabezados, ::testing::Values (
    EncabezadoRow { "", false, "", "", 0, 0, "", "", false },
    EncabezadoRow { "   ", false, "", "", 0, 0, "", "", false },
    EncabezadoRow { "**", false, "", "", 0, 0, "", "", false },
    EncabezadoRow { "-----", false, "", "", 0, 0, "", "", false },
    EncabezadoRow { "#### Verso", false, "", "", 0, 0, "", "", false },
    EncabezadoRow { "[Am]", false, "", "", 0, 0, "", "", false },
    EncabezadoRow { "[C#m7]", false, "", "", 0, 0, "", "", false },
    EncabezadoRow { "[Am G]", false, "", "", 0, 0, "", "", false },
    EncabezadoRow { "[]", false, "", "", 0, 0, "", "", false },
    EncabezadoRow { "[Coro 2] x2", true, "Coro 2", "Coro", 2, 2, "", "", false },
    EncabezadoRow { "[Intro] Am G C", true, "Intro", "Intro", 0, 0, "", "Am G C", false },
    EncabezadoRow { "[Coro] (suave)", true, "Coro", "Coro", 0, 0, "suave", "", false },
    EncabezadoRow { "[Coro] suave", true, "Coro", "Coro", 0, 0, "", "", false },
    EncabezadoRow { "[Tab]", true, "Tab", "", 0, 0, "", "", true },
    EncabezadoRow { "[TAB - Solo] e|--3--|", true, "Tab \xC2\xB7 Solo", "", 0, 0, "", "", true },
    EncabezadoRow { "[Segundo Coro]", true, "Segundo Coro", "", 0, 0, "", "", false },
    EncabezadoRow { "{Segundo Coro}", false, "", "", 0, 0, "", "", false },
    EncabezadoRow { "== Puente ==", true, "Puente", "Puente", 0, 0, "", "", false },
    EncabezadoRow { "-- Puente --", true, "Puente", "Puente", 0, 0, "", "", false },
    EncabezadoRow { "== Coro == suave", false, "", "", 0, 0, "", "", false },
    EncabezadoRow { "# Coro", true, "Coro", "Coro", 0, 0, "", "", false },
    EncabezadoRow { "## Verso 2", true, "Verso 2", "Verso", 2, 0, "", "", false },
    EncabezadoRow { "(Coro)", true, "Coro", "Coro", 0, 0, "", "", false },
    EncabezadoRow { "\xE2\x80\xA2 Coro", true, "Coro", "Coro", 0, 0, "", "", false },
    EncabezadoRow { "*Coro*", true, "Coro", "Coro", 0, 0, "", "", false },
    EncabezadoRow { "**Coro**", true, "Coro", "Coro", 0, 0, "", "", false },
    EncabezadoRow { "{Coro 2 suave}", false, "", "", 0, 0, "", "", false },
    EncabezadoRow { "[Coro 2 suave]", true, "Coro 2", "Coro", 2, 0, "suave", "", false },
    EncabezadoRow { "Coro:", true, "Coro", "Coro", 0, 0, "", "", false },
    EncabezadoRow { "CORO:", true, "Coro", "Coro", 0, 0, "", "", false },
    EncabezadoRow { "Coro: Am G C", true, "Coro", "Coro", 0, 0, "", "Am G C", false },
    EncabezadoRow { "Coro suave: Am G", true, "Coro", "Coro", 0, 0, "suave", "Am G", false },
    EncabezadoRow { "Nota: algo", false, "", "", 0, 0, "", "", false },
    EncabezadoRow { "\xE2\x80\xA2 Coro: Am G", false, "", "", 0, 0, "", "", false },
    EncabezadoRow { "Coro)", true, "Coro", "Coro", 0, 0, "", "", false },
    EncabezadoRow { "Coro Am G C", true, "Coro", "Coro", 0, 0, "", "Am G C", false },
    EncabezadoRow { "Coro de la iglesia", false, "", "", 0, 0, "", "", false },
    EncabezadoRow { "Versp", true, "Versp", "Verso", 0, 0, "", "", false }),
                          corvantix::testing::RowName<&EncabezadoRow::linea> {});
