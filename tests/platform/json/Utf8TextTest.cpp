#include "platform/json/PercentEscapes.h"
#include "platform/json/Utf8Text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

using namespace corvantix::json;

TEST (Utf8Text, OnlyWellFormedUtf8IsTextAndEachBadStretchBecomesOneReplacement)
{
    const std::string r = "\xef\xbf\xbd";
    struct Row { std::string bytes; bool text; std::string repaired; };
    for (const auto& row : std::vector<Row> {
             { "plain", true, "plain" },
             { "ni\xc3\xb1o \xe2\x82\xac \xf0\x9f\x8e\xb8 \xf4\x8f\xbf\xbf", true, "ni\xc3\xb1o \xe2\x82\xac \xf0\x9f\x8e\xb8 \xf4\x8f\xbf\xbf" },
             { "\xe0" "AAAA", false, r + "AAAA" },                       // a lead byte with no continuation
             { "\xc0\xaf", false, r + r },                              // overlong '/'
             { "\xe0\x80\xaf", false, r + r + r },                      // overlong '/' in three bytes
             { "\xf0\x80\x80\xaf", false, r + r + r + r },              // and in four
             { "\xed\xa0\x80", false, r + r + r },                      // a surrogate
             { "\xf4\x90\x80\x80", false, r + r + r + r },              // past U+10FFFF
             { "\xf5\x80", false, r + r },
             { "\xff\xfe", false, r + r },
             { "\x80" "a", false, r + "a" },                            // a stray continuation byte
             { "a\xe2\x82", false, "a" + r },                           // a cut sequence at the end
             { "\xe2\x82" "b", false, r + "b" },
             { "\xf0\x9f\x8e", false, r },
             { std::string ("a\0b", 3), false, "a" },                  // a NUL ends the text, as fromUTF8 does
         })
    {
        EXPECT_EQ (isUtf8Text (row.bytes), row.text) << row.repaired;
        EXPECT_EQ (repairedUtf8 (row.bytes), row.repaired);
        const auto text = textFromUtf8Checked (row.bytes);
        EXPECT_EQ (std::string (text.toRawUTF8()), row.repaired);
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (text.toRawUTF8(), (int) text.getNumBytesAsUTF8()));
    }
    EXPECT_EQ (textFromUtf8Checked (static_cast<const char*> (nullptr)), juce::String());
    EXPECT_EQ (textFromUtf8Checked (nullptr, 4), juce::String());
}

TEST (Utf8Text, PercentEscapesDecodeToBytesNotText)
{
    EXPECT_EQ (percentDecoded ("a%20b+c%2fd%2"), "a b c/d%2");
    EXPECT_EQ (percentDecoded ("%zz%4"), "%zz%4");
    EXPECT_EQ (percentDecoded ("%E0%41"), "\xe0" "A");
    EXPECT_FALSE (isUtf8Text (percentDecoded ("%C3//a")));
    EXPECT_TRUE (isUtf8Text (percentDecoded ("ni%C3%B1o")));
}

// A file named on another system (Latin-1 bytes) in a folder the program lists: the framework's
// listing skips it instead of writing past a string, and lists every other entry.
TEST (Utf8Text, FrameworkListingsSkipNamesThatAreNotText)
{
    juce::TemporaryFile folder;
    const auto dir = folder.getFile();
    ASSERT_TRUE (dir.createDirectory());
    const auto touch = [&] (const std::string& name)
    {
        std::FILE* f = std::fopen ((dir.getFullPathName().toStdString() + "/" + name).c_str(), "w");
        ASSERT_NE (f, nullptr);
        std::fclose (f);
    };
    touch ("\xe0" + std::string (200, 'A'));
    touch ("canci\xf3n.wav");
    touch ("canci\xc3\xb3n.wav");
    touch ("plain.wav");
    for (int round = 0; round < 50; ++round)
    {
        auto names = dir.findChildFiles (juce::File::findFiles, false);
        ASSERT_EQ (names.size(), 2);
        juce::StringArray seen;
        for (const auto& f : names)
            seen.add (f.getFileName());
        seen.sort (false);
        EXPECT_EQ (seen.joinIntoString ("|"), juce::String::fromUTF8 ("canci\xc3\xb3n.wav|plain.wav"));
    }
    int iterated = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (dir, false, "*"))
        iterated += entry.getFile().getFileName().isNotEmpty() ? 1 : 0;
    EXPECT_EQ (iterated, 2);
    // The skipped files are left on disk: the folder is not empty after the framework's delete.
    EXPECT_FALSE (dir.deleteRecursively());
    EXPECT_EQ (std::distance (std::filesystem::directory_iterator (dir.getFullPathName().toStdString()), std::filesystem::directory_iterator()), 2);
    std::filesystem::remove_all (dir.getFullPathName().toStdString());
}
