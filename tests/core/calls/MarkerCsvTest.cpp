#include "core/calls/MarkerCsv.h"

#include <gtest/gtest.h>

#include <regex>

using namespace corvantix;
using song::parseCSVSections;

namespace
{
    std::vector<std::pair<std::string, double>> starts (const song::ParsedSections& s)
    {
        std::vector<std::pair<std::string, double>> out;
        for (const auto& x : s)
            out.emplace_back (x.name, x.startTime);
        return out;
    }

    using Starts = std::vector<std::pair<std::string, double>>;
}

TEST (MarkerCsv, RegionExportOfACommonDaw)
{
    const auto s = parseCSVSections ("#,Name,Start,End,Length,Color\nM1,Intro,1.1.00,,\nR1,Verse 1,5.1.00,13.1.00,8.0.00,FF0000\n", 120, {}, {});
    ASSERT_EQ (s.size(), 2u);
    EXPECT_EQ (s[0], (song::ParsedCsvSection { "Intro", "Intro", 0.0, 8.0 }));
    EXPECT_EQ (s[1], (song::ParsedCsvSection { "Verso 1", "Verso 1", 8.0, 8.0 }));
}

TEST (MarkerCsv, PositionsThroughMetreAndMetreMap)
{
    EXPECT_EQ (starts (parseCSVSections ("M1,Verse,5.3.50", 120, {}, {})), (Starts { { "Verso", 9.0 } }));
    EXPECT_EQ (starts (parseCSVSections ("M1,Verse,2.1.00", 120, { 6, 8 }, {})), (Starts { { "Verso", 1.5 } }));
    const timing::TimeSignatureMap map { { 0.0, { 4, 4 } }, { 8.0, { 3, 4 } } };
    EXPECT_EQ (starts (parseCSVSections ("M1,Verse,6.1.00", 120, {}, map)), (Starts { { "Verso", 9.5 } }));
    // A single map entry is ignored: the metre argument decides.
    EXPECT_EQ (starts (parseCSVSections ("M1,Verse,2.1.00", 120, { 3, 4 }, { { 0.0, { 7, 8 } } })), (Starts { { "Verso", 1.5 } }));
    EXPECT_TRUE (parseCSVSections ("M1,Verse,2.1.00", 0, {}, {}).empty());
    EXPECT_TRUE (parseCSVSections ("M1,Verse,2.1.00", -5, {}, {}).empty());
}

TEST (MarkerCsv, LinesThatCannotBeUsed)
{
    const auto s = parseCSVSections ("#,Name,Start\n#,Intro,1.1.00\nM1,,1.1.00\nM1,Intro,\nM1,Intro\nM2,Outro,abc\nM3,Coda,7\n\n", 120, {}, {});
    EXPECT_EQ (starts (s), (Starts { { "Intro", 0.0 }, { "Outro", 0.0 }, { "Final", 12.0 } }));
    // Unquoted commas split the name, as the export's own layout does.
    EXPECT_EQ (starts (parseCSVSections ("M1,Verse, part 2,9.1.00", 120, {}, {})), (Starts { { "Verso", 0.0 } }));
}

TEST (MarkerCsv, MarkersOutOfOrderAreSorted)
{
    const auto s = parseCSVSections ("M2,Chorus,9.1.00\nM1,Intro,1.1.00\nM3,Verse,5.1.00\n", 120, {}, {});
    EXPECT_EQ (starts (s), (Starts { { "Intro", 0.0 }, { "Verso", 8.0 }, { "Coro", 16.0 } }));
    EXPECT_EQ (s[1].duration, 8.0);
    EXPECT_EQ (s[2].duration, 8.0);
}

TEST (MarkerCsv, ByteOrderMarkCrlfAndQuotedNames)
{
    // A spreadsheet's save of the same list: a BOM ahead of the header, CRLF line ends and
    // quoted names, one with a comma and a doubled quote.
    const std::string text = "\xEF\xBB\xBF#,Name,Start,End,Length\r\n"
                             "M1,\"Intro\",1.1.00,,\r\n"
                             "R1,\"Verse 1, part \"\"A\"\"\",5.1.00,13.1.00,8.0.00\r\n"
                             "R2,\"Chorus\",9.1.00,13.1.00,4.0.00\r\n";
    const auto s = parseCSVSections (text, 120, {}, {});
    EXPECT_EQ (starts (s), (Starts { { "Intro", 0.0 }, { "Verso 1", 8.0 }, { "Coro", 16.0 } }));
}

TEST (MarkerCsv, ClockPositionsAreSeconds)
{
    // The same export with the ruler in minutes and seconds: "1:24.500" is 84.5 s, not bar 1 beat 500.
    const auto s = parseCSVSections ("#,Name,Start,End,Length\nM1,Intro,0:00.000,,\nM2,Verse,0:08.250,,\nM3,Chorus,1:24.500,,\nM4,Outro,1:02:03.5,,\n",
                                     120, {}, {});
    EXPECT_EQ (starts (s), (Starts { { "Intro", 0.0 }, { "Verso", 8.25 }, { "Coro", 84.5 }, { "Outro", 3723.5 } }));
    // A clock that is not one reads as bar.beat.
    EXPECT_EQ (starts (parseCSVSections ("M1,Verse,5:x.1", 120, {}, {})), (Starts { { "Verso", 8.0 } }));
}

TEST (MarkerCsv, HeaderTest)
{
    EXPECT_TRUE (song::isHeaderLine ("#,Name,Start"));
    EXPECT_TRUE (song::isHeaderLine ("# ,NAME"));
    EXPECT_FALSE (song::isHeaderLine ("#,Intro,1.1.00"));
    EXPECT_FALSE (song::isHeaderLine ("M1,Name,1.1"));
}

TEST (MarkerCsv, HeaderTestAcceptsWhatTheExpressionAccepts)
{
    // The header rule as an expression, for short inputs only: "^#\\s*," without regard to
    // case, and "name" somewhere in the lower-case line.
    const std::regex header ("^#\\s*,", std::regex::icase);
    const auto byExpression = [&] (const std::string& line) {
        std::string lower (line);
        for (auto& ch : lower)
            ch = static_cast<char> (std::tolower (static_cast<unsigned char> (ch)));
        return std::regex_search (line, header) && lower.find ("name") != std::string::npos;
    };

    const std::string alphabet = "# \t\v,nN";
    std::vector<std::string> lines { "" };
    for (int length = 1; length <= 6; ++length)
    {
        std::vector<std::string> longer;
        for (const auto& l : lines)
            if (l.size() + 1 == static_cast<std::size_t> (length))
                for (const char ch : alphabet)
                    longer.push_back (l + ch);
        lines.insert (lines.end(), longer.begin(), longer.end());
    }
    for (const auto& l : lines)
        for (const auto& tail : { std::string(), std::string ("ame"), std::string ("AME,x") })
            EXPECT_EQ (song::isHeaderLine (l + tail), byExpression (l + tail)) << "[" << l + tail << "]";
}
