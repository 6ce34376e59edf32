/*
 * Tests the indication at the end of a chord row, a text held between an opening and a closing
 * marker. One function writes, replaces or removes it; the others read it, strip it, or tell
 * whether the row has content of its own.
 */
#include "core/chords/IndicacionDeFila.h"

#include <gtest/gtest.h>

#include <vector>

namespace indicaciondefila
{

using namespace corvantix::acordes;

namespace
{
    const std::string A (kAbre), C (kCierra);
}

TEST (IndicacionDeFila, SetReadAndStrip)
{
    const auto fila = ponerIndicacionFinalDeFila ("C G Am", ">>");
    EXPECT_EQ (fila, "C G Am " + A + ">>" + C);
    EXPECT_EQ (indicacionFinalDeFila (fila), ">>");
    EXPECT_EQ (filaSinIndicacionFinal (fila), "C G Am");
    // Same indication, also with extra blanks: the row comes back byte for byte.
    EXPECT_EQ (ponerIndicacionFinalDeFila (fila, ">>"), fila);
    // The text is trimmed before it is compared or stored.
    EXPECT_EQ (ponerIndicacionFinalDeFila (fila, "  >>\t"), fila);
    // Replacing and removing.
    EXPECT_EQ (ponerIndicacionFinalDeFila (fila, "rit."), "C G Am " + A + "rit." + C);
    // Removing also takes the blanks around the span, but a row with no indication keeps its
    // trailing blanks, as the next check shows.
    EXPECT_EQ (ponerIndicacionFinalDeFila (fila + "  ", ""), "C G Am");
    EXPECT_EQ (ponerIndicacionFinalDeFila ("C G  ", " \t"), "C G  ");
}

TEST (IndicacionDeFila, IndicationTextIsCleaned)
{
    // Markers inside the text are dropped, since they would break the span, and runs of blanks
    // become one.
    EXPECT_EQ (ponerIndicacionFinalDeFila ("Am", "muy   " + A + "lento\t\tya" + C), "Am " + A + "muy lento ya" + C);
}

TEST (IndicacionDeFila, RowsWithoutOwnContentGetNothing)
{
    // Blanks and complete spans are not content.
    for (const auto& fila : std::vector<std::string> { std::string(), std::string (" \t "), A + "x" + C, "  " + A + "x" + C + " " + A + C })
    {
        EXPECT_FALSE (filaTieneContenidoPropio (fila));
        EXPECT_EQ (ponerIndicacionFinalDeFila (fila, "rit."), fila);
    }
}

TEST (IndicacionDeFila, OnlyATrailingSpanCounts)
{
    const auto conTexto = "Am " + A + "x" + C + " G";
    EXPECT_EQ (indicacionFinalDeFila (conTexto), "");
    EXPECT_EQ (filaSinIndicacionFinal (conTexto), conTexto);
    // The earlier span is followed by G, so it is kept and a new one is appended.
    EXPECT_EQ (ponerIndicacionFinalDeFila (conTexto, "y"), conTexto + " " + A + "y" + C);

    // Blanks and line ends after the span are ignored, and only the last span is stripped.
    const auto dos = "Am " + A + "uno" + C + A + "dos" + C + " \r\n";
    EXPECT_EQ (indicacionFinalDeFila (dos), "dos");
    EXPECT_EQ (filaSinIndicacionFinal (dos), "Am " + A + "uno" + C);
}

TEST (IndicacionDeFila, UnpairedAndPartialMarkers)
{
    // An unpaired marker counts as content, not as a span.
    EXPECT_TRUE (filaTieneContenidoPropio (A + "abc"));
    EXPECT_TRUE (filaTieneContenidoPropio (" " + A));
    EXPECT_EQ (indicacionFinalDeFila ("Am " + A + "abc"), "");
    EXPECT_EQ (indicacionFinalDeFila ("Am " + C), "");
    EXPECT_EQ (indicacionFinalDeFila (C), "");
    EXPECT_EQ (indicacionFinalDeFila ("Am \xE2\x81" "x\xE2\x81"), "");  // two bytes of each marker: no span
}

} // namespace indicaciondefila
