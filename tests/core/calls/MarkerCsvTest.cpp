#include "core/calls/MarkerCsv.h"

#include <gtest/gtest.h>

#include <regex>

namespace markercsv
{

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

TEST (MarkerCsv, EveryPositionFormatOfTheSameReaperListGivesTheSameStarts)
{
    // One list exported with each ruler setting: Intro at 0 s, Verse at 8 s, Chorus at 16.5 s (120 bpm, 4/4).
    struct Row { const char* format; const char* intro; const char* verse; const char* chorus; };
    const Row rows[] = {
        { "measures.beats", "1.1.00", "5.1.00", "9.2.00" },
        { "seconds", "0.000", "8.000", "16.500" },
        { "minutes:seconds", "0:00.000", "0:08.000", "0:16.500" },
        { "hours:minutes:seconds", "0:00:00.000", "0:00:08.000", "0:00:16.500" },
    };
    for (const auto& r : rows)
    {
        const auto text = std::string ("#,Name,Start,End,Length\nM1,Intro,") + r.intro + ",,\nR1,Verse,"
                          + r.verse + ",,\nM2,Chorus," + r.chorus + ",,\n";
        const auto list = song::readMarkerList (text, 120, {}, {});
        EXPECT_TRUE (list.error.empty()) << r.format;
        EXPECT_EQ (starts (list.sections), (Starts { { "Intro", 0.0 }, { "Verso", 8.0 }, { "Coro", 16.5 } })) << r.format;
    }
    // One dot is seconds only as a seconds ruler writes them, to the millisecond; otherwise it
    // is bar and beat, as a bar without its fraction reads.
    struct OneDot { const char* position; double start; };
    for (const auto& r : { OneDot { "5.1", 8.0 }, OneDot { "5.2", 8.5 }, OneDot { "5.12", 13.5 }, OneDot { "5", 8.0 },
                           OneDot { "5.100", 5.1 }, OneDot { " 8.000 ", 8.0 }, OneDot { "5.1.00", 8.0 } })
        EXPECT_EQ (starts (parseCSVSections (std::string ("M1,Verse,") + r.position, 120, {}, {})), (Starts { { "Verso", r.start } }))
            << r.position;
    // Seconds are seconds whatever the tempo or metre map.
    EXPECT_EQ (starts (parseCSVSections ("M1,Verse,8.000", 90, { 3, 4 }, { { 0.0, { 4, 4 } }, { 4.0, { 7, 8 } } })),
               (Starts { { "Verso", 8.0 } }));
}

TEST (MarkerCsv, ListsItCannotPlaceAreRefusedWithAReason)
{
    // h:m:s:f needs the project's frame rate, which the list does not carry.
    const auto frames = song::readMarkerList ("#,Name,Start,End,Length\nM1,Intro,0:00:00:00,,\nM2,Verse,0:00:08:00,,\n", 120, {}, {});
    EXPECT_TRUE (frames.sections.empty());
    EXPECT_NE (frames.error.find ("cuadros"), std::string::npos) << frames.error;
    // Lines, but not one marker among them: no sections, and no error (the import never fails).
    const auto nothing = song::readMarkerList ("this is not\na marker list\n", 120, {}, {});
    EXPECT_TRUE (nothing.sections.empty());
    EXPECT_TRUE (nothing.error.empty()) << nothing.error;
    // An empty list, or one with only its header, is no error either: there are no markers.
    EXPECT_TRUE (song::readMarkerList ("", 120, {}, {}).error.empty());
    EXPECT_TRUE (song::readMarkerList ("#,Name,Start,End,Length\n", 120, {}, {}).error.empty());
}

TEST (MarkerCsv, AnAudacityLabelTrackIsRead)
{
    const auto list = song::readMarkerList ("0.000000\t0.000000\tIntro\n8.000000\t16.000000\tVerse 1\n\\\t200.0\t3000.0\n24.500000\t24.500000\tChorus\n",
                                            120, {}, {});
    EXPECT_TRUE (list.error.empty()) << list.error;
    EXPECT_EQ (starts (list.sections), (Starts { { "Intro", 0.0 }, { "Verso 1", 8.0 }, { "Coro", 24.5 } }));
}

namespace
{
    // The one-bar-at-a-time walk over the metre map, kept here as the reference.
    double walkedBarStart (long long bar, double bpm, timing::TimeSignature ts, const timing::TimeSignatureMap& map)
    {
        double elapsed = 0.0;
        for (long long b = 0; b < bar - 1; ++b)
        {
            const auto s = timing::getTimeSignatureAt (elapsed, map, ts);
            elapsed += s.numerator * 4.0 / s.denominator * 60.0 / bpm;
        }
        return elapsed;
    }
}

TEST (MarkerCsv, BarStartsUnderAMetreMapMatchTheBarByBarWalk)
{
    const std::vector<timing::TimeSignatureMap> maps {
        { { 0.0, { 4, 4 } }, { 8.0, { 3, 4 } } },
        { { 0.0, { 4, 4 } }, { 7.0, { 3, 4 } }, { 7.5, { 5, 8 } }, { 30.0, { 7, 8 } } },   // changes inside a bar
        { { 2.0, { 6, 8 } }, { 10.0, { 2, 2 } } },                                           // the first change after 0
        { { 0.0, { 4, 4 } }, { 0.0, { 3, 4 } }, { 12.0, { 12, 16 } } },                      // two at one time
    };
    for (size_t m = 0; m < maps.size(); ++m)
        for (const long long bar : { 1LL, 2LL, 4LL, 5LL, 6LL, 7LL, 13LL, 40LL, 1001LL })
        {
            const auto text = "M1,Verse," + std::to_string (bar) + ".1.00";
            const auto s = parseCSVSections (text, 120, { 4, 4 }, maps[m]);
            ASSERT_EQ (s.size(), 1u);
            EXPECT_NEAR (s[0].startTime, walkedBarStart (bar, 120, { 4, 4 }, maps[m]), 1e-9) << "map " << m << " bar " << bar;
        }
    // A beat counts in the metre of its bar: bar 6 beat 3 with 3/4 from 8 s.
    EXPECT_EQ (starts (parseCSVSections ("M1,Verse,6.3.00", 120, {}, maps[0])), (Starts { { "Verso", 10.5 } }));
}

TEST (MarkerCsv, ThousandsOfMarkersFarIntoTheSongAreReadInOnePass)
{
    // Each marker used to walk up to a million bars: this list took minutes on the message thread.
    std::string text = "#,Name,Start,End,Length\n";
    for (int i = 0; i < 20000; ++i)
        text += "M" + std::to_string (i) + ",Verse," + std::to_string (1000000 + i) + ".1.00,,\n";
    const auto s = parseCSVSections (text, 120, { 4, 4 }, { { 0.0, { 4, 4 } }, { 8.0, { 3, 4 } } });
    ASSERT_EQ (s.size(), 20000u);
    // 4 bars of 2 s, then 3/4 bars of 1.5 s: bar n (n > 4) starts at 8 + (n - 5) x 1.5.
    EXPECT_DOUBLE_EQ (s.front().startTime, 8.0 + (1000000 - 5) * 1.5);
    EXPECT_DOUBLE_EQ (s.back().startTime, 8.0 + (1000000 + 19999 - 5) * 1.5);
}

} // namespace markercsv
