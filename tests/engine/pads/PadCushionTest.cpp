/*
 * Checks that bytes read through the pad's source equal the file, and whether they came from
 * memory or from the file. The source serves a fixed head at the start of the file and a window
 * that follows the position; useTimeSlice fills the window, and reads outside both are counted by
 * getLecturasDirectas. The tests call useTimeSlice themselves in place of the thread, so filling
 * and reading alternate in a known order. A last test goes through a table of URLs that may or may
 * not be fetched.
 */
#include "engine/pads/FuenteDeBytesDePad.h"
#include "engine/pads/PadUrls.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace
{
// Twice the head and window together (50000 + 100000), so the window has to slide to reach the
// end.
constexpr int kSize = 300000;

// Repeats after 251 bytes, a prime, so data shifted by a power of two doesn't match: 4096 bytes
// further on the value is 58 higher modulo 251.
char byteAt (juce::int64 i) { return (char) ((i * 7) % 251); }

class PadCushion : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = uniqueTempFolder ("pad-cushion");
        folder.createDirectory();
        file = folder.getChildFile ("pad.cxop");
        juce::MemoryBlock bytes ((size_t) kSize);
        for (int i = 0; i < kSize; ++i)
            static_cast<char*> (bytes.getData())[i] = byteAt (i);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    }
    void TearDown() override { folder.deleteRecursively(); }

    /** Reads n bytes at the stream position and checks them against the file. */
    static bool readMatches (FuenteDeBytesDePad& s, int n)
    {
        std::vector<char> out ((size_t) n);
        // Taken before the read, which moves the position on.
        const auto from = s.getPosition();
        if (s.read (out.data(), n) != n)
            return false;
        for (int i = 0; i < n; ++i)
            if (out[(size_t) i] != byteAt (from + i))
                return false;
        return true;
    }

    juce::File folder, file;
    juce::TimeSliceThread thread { "test" };   // never started: the slices are called by hand
};
} // namespace

TEST_F (PadCushion, ASequentialReadIsServedFromTheHeadAndTheSlidingWindowOnly)
{
    FuenteDeBytesDePad s (file, 50000, 100000, thread);
    ASSERT_TRUE (s.estaAbierta());
    EXPECT_EQ (s.getTotalLength(), kSize);
    EXPECT_EQ (s.bytesDeCabeza(), 50000);
    while (s.getPosition() < kSize)
    {
        // A return of 0 asks to be called again at once; another value means that there is nothing
        // more to load for now.
        while (s.useTimeSlice() == 0) {}
        ASSERT_LE (s.bytesDeVentana(), 100000);
        // The last read is a short one: 73 x 4096 = 299008, which leaves 992 bytes.
        ASSERT_TRUE (readMatches (s, (int) juce::jmin<juce::int64> (4096, kSize - s.getPosition()))) << s.getPosition();
    }
    EXPECT_EQ (s.getLecturasDirectas(), 0);
    EXPECT_TRUE (s.isExhausted());

    // The loop goes back to the start: the head serves it and the window restarts behind it.
    s.setPosition (0);
    ASSERT_TRUE (readMatches (s, 20000));
    EXPECT_EQ (s.getLecturasDirectas(), 0);
    while (s.useTimeSlice() == 0) {}
    // The window has been refilled behind the head, so the bytes from 50000 to 80000 come from
    // memory.
    s.setPosition (50000);
    ASSERT_TRUE (readMatches (s, 30000));
    EXPECT_EQ (s.getLecturasDirectas(), 0);
}

TEST_F (PadCushion, AJumpOutsideBothBuffersGoesToTheFileUntilTheWindowFollows)
{
    FuenteDeBytesDePad s (file, 50000, 100000, thread);
    s.setPosition (250000);
    ASSERT_TRUE (readMatches (s, 1000));
    EXPECT_EQ (s.getLecturasDirectas(), 1);
    EXPECT_EQ (s.useTimeSlice(), 0);   // the window restarts at the play point
    // The single slice above must have loaded at least these 40000 bytes, or the count of direct
    // reads would rise.
    ASSERT_TRUE (readMatches (s, 40000));
    EXPECT_EQ (s.getLecturasDirectas(), 1);
    // The end of the file: nothing more to read, the thread rests.
    while (s.useTimeSlice() == 0) {}
    EXPECT_EQ (s.useTimeSlice(), 100);
}

TEST_F (PadCushion, PositionsAreLimitedToTheFileAndAnEmptyFileDoesNotOpen)
{
    FuenteDeBytesDePad s (file, 50000, 100000, thread);
    // A position out of range is limited and still counts as success.
    EXPECT_TRUE (s.setPosition (1000000000));
    EXPECT_EQ (s.getPosition(), kSize);
    EXPECT_TRUE (s.isExhausted());
    char b[16];
    EXPECT_EQ (s.read (b, 16), 0);
    EXPECT_TRUE (s.setPosition (-5));
    EXPECT_EQ (s.getPosition(), 0);

    const auto empty = folder.getChildFile ("empty.cxop");
    ASSERT_TRUE (empty.create().wasOk());
    FuenteDeBytesDePad e (empty, 50000, 100000, thread);
    EXPECT_FALSE (e.estaAbierta());
    EXPECT_EQ (e.read (b, 16), 0);
    EXPECT_EQ (e.useTimeSlice(), 500);
    FuenteDeBytesDePad missing (folder.getChildFile ("gone.cxop"), 50000, 100000, thread);
    EXPECT_FALSE (missing.estaAbierta());
}

TEST (PadUrls, OnlyHttpOrHttpsFromThisMachineMayBeFetched)
{
    struct Case { const char* url; bool allowed; };
    const Case cases[] = {
        { "http://localhost:5173/pads/a.cxop", true },
        { "https://localhost/pads/a.cxop", true },
        { "http://127.0.0.1:5173/a.cxop", true },
        { "HTTP://LOCALHOST/a.cxop", true },
        { "https://127.0.0.1/a.cxop", false },
        { "https://example.com/a.cxop", false },
        { "http://localhost.example.com/a.cxop", false },
        { "http://localhost@example.com/a.cxop", false },
        { "http://example.com/localhost", false },
        { "http://localhost:ab/a.cxop", false },
        { "ftp://localhost/a.cxop", false },
        { "smb://server/share/a.cxop", false },
        { "file:///etc/passwd", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (corvantix::pads::padUrlPermitida (c.url), c.allowed) << c.url;
}
