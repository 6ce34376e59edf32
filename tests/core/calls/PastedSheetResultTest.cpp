// The whole "parseChordChart" answer for a table of pasted sheets, compared byte for byte
// with the answers the importer gave before its row loop was rewritten for speed.
#include "core/calls/Gateway.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
    /** A web-style sheet of about `bytes`: every kind of line a paste holds, in changing company. */
    std::string variedSheet (std::size_t bytes)
    {
        // There are 50 lines here against the CRLF period of 7 below; the two share no factor, so
        // a line's ending varies from pass to pass. A line added or removed changes the sheets
        // built from this table, and with them the stored answers.
        static const char* const kLines[] = {
            "[Verso 1]",
            "Am          F           C        G",
            "Cuando la noche cae sobre la ciudad",
            "Dm7    G7(b9)   Cmaj7   |  A7sus4  A7  |",
            "y las luces se apagan una a una *suave",
            "",
            "CORO:",
            "Sol   Re/Fa#   Mim7   Do   x2",
            "Canta conmigo esta canci\xC3\xB3n",
            "(Am G) F  C/E  //  m\xC3\xA1s lento",
            "Que nunca se acaba        al coro...",
            "",
            "[Pre-Chorus]",
            "Bb - F - Gm7 - Eb(add9)",
            "Oh oh oh \xE2\x80\xA6",
            "",
            "[Puente] G D Em C",
            "Mi",
            "Mi coraz\xC3\xB3n te alaba",
            "La",
            "",
            "[Tab]",
            "e|---0---3---|   ",
            "B|---1---0---|",
            "",
            "[Intro]",
            "I  IV  V  vi",
            "",
            "{soc}",
            "[C]Sing a[G]long with [Am]me",
            "{eoc}",
            "Se repite el coro",
            "Tono: D",
            "Capo: 3",
            "\tTabs\tand  trailing   ",
            "Bis",
            "[Refr\xC3\xA3o]",
            "C7M    D7(9)  >> F#m7(b5)",
            "Canta comigo \xE2\x86\x92 outra vez",
            "",
            "[Solo]",
            "Em  C  D  x4",
            "Letra tras el solo",
            "",
            "Estribillo x2",
            "A",
            "",
            "Final: ritardando",
            "[Coro 2]",
            "\xF0\x9F\x8E\xB8 guitarra sola",
        };
        std::string sheet = "Tono: G\r\nCapo: 2\r\n\r\n";
        // The size is tested before a line is added, so the sheet ends on a whole line, may run a
        // little past the wanted size and never cuts a UTF-8 sequence.
        for (std::size_t i = 0; sheet.size() < bytes; ++i)
        {
            sheet += kLines[i % std::size (kLines)];
            sheet += i % 7 == 0 ? "\r\n" : "\n";
            // The third line of a pass is followed by a numbered one that cycles through five
            // values: i = 2 gives 0, i = 52 gives 1 and i = 252 gives 0 again. Neighbouring passes
            // thus differ, while later ones repeat.
            if (i % std::size (kLines) == 2) sheet += "verso numero " + std::to_string (i / std::size (kLines) % 5) + "\n";
        }
        return sheet;
    }

    struct Sheet
    {
        std::string text;
        // Empty means that no songKey option is sent at all, rather than an empty one.
        std::string key;
    };

    // Builds the table in a fixed order. A sheet's position is the line number of its answer in
    // the stored file, so an insertion, removal or swap misaligns the answers that follow.
    std::vector<Sheet> sheets()
    {
        std::vector<Sheet> s {
            { "", "" },
            { "\n\n\n", "" },
            { "Publicidad\nadvertisement", "" },
            { "Tono: G\nTono: A", "" },
            { "Hola", "D" },
            { "Tono: G\n\n[Coro]\nG    D\nTe alabamos Se\xC3\xB1or", "" },
            { "Linea uno\nLinea dos\n\n\nOtra linea\nY otra mas", "" },
            { "[Intro]\nG  D  Em  C\nQue hermoso es\nestar aqui", "" },
            { "[Intro] G D Em C\nQue hermoso es\nestar aqui", "" },
            { "[Tab]\ne|---0---3---|   \nB|---1---0---|\n\nalgo", "" },
            { "[Verso]\nLinea uno\n\nSe repite el coro\n[Coro]\nLinea dos", "" },
            { "Coro x2\nLinea uno", "" },
            { "[Coro]\nAleluya\n[Verso]\nOtra cosa\n[Coro]\n[Coro 2]", "" },
            { "[Verso]\nAleluya\n[Verso]\nAleluya", "" },
            { "[Verso 1]\nAleluya\n[Verso 2]\nAleluya", "" },
            { "Tono: G\nEm  C  D\nEm  C  D\nEm", "" },
            { "uno a\ndos b\ntres c\nuno a\ndos b\ntres c", "" },
            { "verso uno\nverso dos\ncoro uno\ncoro dos\nverso tres\nverso cuatro\ncoro uno\ncoro dos", "" },
            { "Linea uno\nLinea dos\n\n\nCuando vienes a m\xC3\xAD...", "" },
            { "Aleluya uno\nAleluya dos\n\n\nBis\n\n\n", "" },
            { "Capo: 2\n\n[Verse 1]\nAm       G\nHello my friend\n\n[Pre-Chorus]\nF    C\nOh oh\n\nESTRIBILLO:\nLam   Sol\nCanta conmigo\n\n"
              "[Refr\xC3\xA3o]\nC7M    D7(9)\nCanta comigo", "" },
            { "[Intro]\nI IV V\n\n[Verso]\nvi IV I V\nLetra", "A" },
            { "[Intro]\nI IV V\n\n[Verso]\nvi IV I V\nLetra", "" },
            { "Mal \xC3\x28 formado \xFF\xFE bytes\n[Coro]\nC \xE2\x82\n", "" },
            { std::string (20000, 'x'), "" },
            { [] { std::string t; for (int i = 0; i < 2000; ++i) t += "Am-G-"; return t; }(), "" },
            { [] { std::string t; for (int i = 0; i < 300; ++i) t += i % 3 == 0 ? "el coro vuelve\n" : "linea " + std::to_string (i) + "\n"; return t; }(), "" },
            { variedSheet (3000), "" },
            { variedSheet (3000), "E" },
            { variedSheet (20000), "G" },
            // Rows the reader decodes by hand: accented chord names, blanks of every kind,
            // marks and tails, a long chord row and code points of every UTF-8 length.
            { "[Coro]\nR\xC3\xA9  F\xC3\xA1#m  L\xC3\xA1" "7  D\xC3\xB3\nCanci\xC3\xB3n con acentos \xC3\xA1\xC3\xA9\xC3\xAD\xC3\xB3\xC3\xBA \xC3\xB1\n"
              "Mi\xC2\xA0\xC2\xA0Si\xE2\x80\x83\xE2\x80\x83La\xE3\x80\x80Re\nC\u200B\u200BG\xEF\xBB\xBF  Am\nAm\tG\tC\tF\n"
              "Caf\x65\xCC\x81 y ma\xC2\xADna\xC2\xADna \xE2\x80\xAE" "al rev\xC3\xA9s\xE2\x80\xAC\n"
              "C7 (b9)  C sus4  C (add9)  (x2)\nG  D  (3 veces)\n|Am|  [Am  x 2  N.C.\nAm  G  \xE2\x81\xA0suave aqui\xE2\x81\xA1\n"
              "Am G C  * suave\nF  G  >> fuerte\nEm \xE2\x86\x92 D\nAm \xF0\x9F\x8E\xB8 G \xF0\x9F\x8E\xB8 C\nla a\xE2\x80\x87\xE2\x80\x87mor\n"
              "\r\rSola\rcon CR\n\xE2\x81\xA1suelta\n" + [] { std::string t; for (int i = 0; i < 150; ++i) t += "Am  G  "; return t; }() + "\nFin", "C" },
            // Chord lines padded with "a", one with a combining mark left once a zero-width space goes.
            { "aaCaaGaaAm\naaFaaC/EaaDm7\naaG7aaC\nLa letra va aqui\naaDaaA\xE2\x80\x8B\xCC\x81" "aaBm\naaG\xCC\x81" "aaB\naaCaaD\nCanta", "" },
            { "Tonalidad: Bb\n[Verso]\nBb  Eb  F7\nLetra\n\n[Coro]\nGm  Cm  D7(b9\nOtra\n{c: Suave}\n{key: D}\n{start_of_chorus}\nD  A\n{end_of_chorus}", "" },
        };
        // Appended last because it may be absent: the positions of the sheets above stay the same
        // with or without it.
        const std::filesystem::path chordii = "/usr/share/doc/chordii/examples/swing-low.cho";
        if (std::filesystem::exists (chordii))
        {
            std::ifstream f (chordii);
            std::stringstream ss;
            ss << f.rdbuf();
            s.push_back ({ ss.str(), "" });
        }
        return s;
    }

    // Sends the sheet as a JSON payload by command name, so the comparison covers the whole
    // response text.
    std::string answerFor (const Sheet& s)
    {
        nlohmann::json payload { { "rawText", s.text } };
        if (! s.key.empty()) payload["options"] = { { "songKey", s.key } };
        // Some sheets hold bytes that are not UTF-8, on which dump throws by default. With the
        // replace handler they go out as U+FFFD, so that is what the importer sees of a 0xFF byte.
        return corvantix::cloud::coreInvokeResponse ("parseChordChart", payload.dump (-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }

    // Splits the file at LF alone. Binary mode keeps a CR where there is one, and a final newline
    // adds no empty entry. A file that cannot be opened gives an empty list, which the size check
    // in the test then reports.
    std::vector<std::string> linesOf (const std::filesystem::path& file)
    {
        std::vector<std::string> lines;
        std::ifstream f (file, std::ios::binary);
        for (std::string line; std::getline (f, line);) lines.push_back (line);
        return lines;
    }
}

TEST (PastedSheetResult, EveryAnswerIsTheBytesOfTheFirstImporter)
{
    const auto all = sheets();
    const auto expected = linesOf (std::filesystem::path (CORVANTIX_CALLS_TEST_DATA) / "pasted-sheet-answers.txt");

    // What this build answers, written beside the test for a diff when a line differs.
    const auto actualFile = std::filesystem::path (::testing::TempDir()) / "pasted-sheet-answers.txt";
    std::ofstream actual (actualFile, std::ios::binary);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < all.size(); ++i)
    {
        const auto answer = answerFor (all[i]);
        // Written before any comparison, so the file also holds answers that have no stored line.
        // One answer goes on one line, to match linesOf.
        actual << answer << '\n';
        // The chordii sample is on some machines only: it is the last line when there.
        if (i >= expected.size()) continue;
        if (answer != expected[i]) ++differing;
        EXPECT_EQ (answer, expected[i]) << "sheet " << i;
        // After three differences the loop ends, and the written file then stops at the third
        // differing answer.
        if (differing >= 3) break;
    }
    // Allows one sheet more than there are stored lines, the room the optional sample needs.
    // Without this check a missing or short file would pass, since sheets with no stored line are
    // skipped.
    EXPECT_GE (expected.size() + 1, all.size()) << "answers written to " << actualFile;
    // Repeats the verdict after the loop to print where the answers were written.
    EXPECT_EQ (differing, 0u) << "answers written to " << actualFile;
}
