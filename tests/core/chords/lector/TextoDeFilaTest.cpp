/*
 * Checks decoding from UTF-8 and back, column counting and the clean-up of lines and of text with
 * invisible characters. Those characters and broken sequences are written as hex escapes so that
 * the exact bytes are visible.
 */
#include "core/chords/lector/TextoDeFila.h"

#include <gtest/gtest.h>

using namespace corvantix::acordes::lector;

TEST (TextoDeFila, DecodingAndColumns)
{
    EXPECT_EQ (columnas ("a\xC3\xB1" "b"), 3u);
    EXPECT_EQ (columnas ("\xF0\x9F\x8E\xB8"), 1u);
    EXPECT_EQ (columnas (""), 0u);
    EXPECT_EQ (columnas ("\x80" "a"), 2u);
    EXPECT_EQ (aCaracteres ("\xC3"), U"\uFFFD");
    EXPECT_EQ (aCaracteres ("\xE2\x80"), U"\uFFFD\uFFFD");
    // The second byte is masked, not checked: 3 shifted left by six, plus 0x28, is 0xE8.
    EXPECT_EQ (aCaracteres ("\xC3\x28"), U"\u00E8");
    EXPECT_EQ (aCaracteres ("\xC0\xAF"), U"/");
    EXPECT_EQ (aCaracteres ("\xED\xA0\x80"), std::u32string (1, char32_t (0xD800)));
    for (const char32_t c : { char32_t (0x41), char32_t (0x7FF), char32_t (0x2007), char32_t (0xFFFF), char32_t (0x10000), char32_t (0x1FFFFF) })
        EXPECT_EQ (aCaracteres (aTexto (std::u32string (1, c))), std::u32string (1, c));
}

TEST (TextoDeFila, LimpiarLinea)
{
    EXPECT_EQ (limpiarLinea ("x\xE2\x80\x87y"), "x\xE2\x80\x87y");
    EXPECT_EQ (limpiarLinea ("x\xE2\x80\x88\xE2\x80\x89\xE2\x80\x8Ay"), "x   y");
    EXPECT_EQ (limpiarLinea ("\xEF\xBB\xBF" "abc"), "abc");
    EXPECT_EQ (limpiarLinea ("a\tb"), "a       b");
    // A tab fills up to the next multiple of eight, so it adds seven blanks after one letter and a
    // full eight after eight.
    EXPECT_EQ (limpiarLinea ("abcdefgh\tz"), "abcdefgh        z");
    EXPECT_EQ (limpiarLinea ("  a\xC2\xA0 "), "  a  ");
    EXPECT_EQ (limpiarLinea ("e\xCC\x81"), "\xC3\xA9");
    EXPECT_EQ (limpiarLinea ("\xE3\x80\x80\xE2\x80\x8B|"), " |");
}

TEST (TextoDeFila, TextoPegadoDeAfuera)
{
    const std::string A ("\xE2\x81\xA0"), C ("\xE2\x81\xA1"), F ("\xE2\x80\x87");
    EXPECT_EQ (textoPegadoDeAfuera ("a" + F + F + "b\n" + F), "a  b\n ");
    EXPECT_EQ (textoPegadoDeAfuera ("x" + A + "y"), "xy");
    // A line that opens with one of these marks loses the opening ones and keeps those further in.
    // A line that opens with text loses them all, and each line is judged separately.
    EXPECT_EQ (textoPegadoDeAfuera (A + "a" + A + "b" + C + "c"), "a" + A + "b" + C + "c");
    EXPECT_EQ (textoPegadoDeAfuera (C + A), "");
    EXPECT_EQ (textoPegadoDeAfuera ("a" + A + "\n" + C + "b\n"), "a\nb\n");
    EXPECT_EQ (textoPegadoDeAfuera (""), "");
    EXPECT_EQ (textoPegadoDeAfuera ("\n"), "\n");
}
