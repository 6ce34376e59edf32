// A download from a stand-in server on this machine: its body whole, or nothing and why.
#include "platform/linux/BoundedDownload.h"
#include "tests/support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <csignal>

using corvantix::net::DownloadLimits;
using corvantix::net::DownloadOutcome;

namespace
{
// Fills a block with 3, 10, 17 and so on, modulo 256. As 7 is odd, all 256 values come up before
// the pattern repeats, so a piece lost or moved shows in a comparison unless the shift is a
// multiple of 256.
juce::MemoryBlock bytes (size_t n)
{
    juce::MemoryBlock b (n);
    for (size_t i = 0; i < n; ++i)
        static_cast<char*> (b.getData())[i] = (char) (i * 7 + 3);
    return b;
}
}

TEST (BoundedDownload, TakesTheWholeBodyOrNothing)
{
    // The stand-in writes on after a refused download hangs up: that must not end the test.
    std::signal (SIGPIPE, SIG_IGN);
    LoopbackHttpServer server;
    const auto body = bytes (300000);
    LoopbackHttpServer::Route ok { 200, body, 65536, 0 };
    server.set ("/ok", ok);
    auto unsized = ok;
    unsized.announced = -1;
    server.set ("/unsized", unsized);
    // The body still has 300000 bytes: the last 100000 of those announced never come.
    auto shortBody = ok;
    shortBody.announced = 400000;
    server.set ("/short", shortBody);
    server.set ("/missing", { 404, bytes (10), 1 << 20, 0 });
    server.set ("/empty", { 200, {}, 1 << 20, 0 });
    server.set ("/slow", { 200, bytes (1000), 100, 100 });

    DownloadLimits plain;
    DownloadLimits smallCap;
    smallCap.capWithoutSize = 100000;
    DownloadLimits hardCap;
    // Under the 300000 bytes that "/ok" announces, while smallCap is tried on the route that
    // announces no size.
    hardCap.hardCap = 200000;
    DownloadLimits impatient;
    impatient.graceMs = 200;
    impatient.minBytesPerSecond = 100000;
    DownloadLimits hurried;
    hurried.deadlineMs = 300;
    // No rate can be below 0, so on the same slow route it is the deadline that ends this download
    // and not the rate.
    hurried.minBytesPerSecond = 0;

    // A body cut short may also fail in the client while it connects, before any read.
    struct Row { const char* name; const char* path; DownloadLimits limits; DownloadOutcome outcome, orElse = DownloadOutcome::ok; };
    const Row rows[] = {
        { "announced and whole", "/ok", plain, DownloadOutcome::ok },
        { "no size announced, under the cap", "/unsized", plain, DownloadOutcome::ok },
        { "no size announced, over the cap", "/unsized", smallCap, DownloadOutcome::tooLarge },
        { "announced over the hard cap", "/ok", hardCap, DownloadOutcome::tooLarge },
        { "fewer bytes than announced", "/short", plain, DownloadOutcome::shortBody, DownloadOutcome::noStream },
        { "an error status", "/missing", plain, DownloadOutcome::refused },
        { "an empty body", "/empty", plain, DownloadOutcome::empty },
        { "slower than the least rate", "/slow", impatient, DownloadOutcome::tooSlow },
        { "past the deadline", "/slow", hurried, DownloadOutcome::deadline },
    };
    for (const auto& row : rows)
    {
        // A new block for each row, so bytes from the row before cannot pass for this one's.
        juce::MemoryBlock got;
        const auto outcome = corvantix::net::downloadBounded (server.url (row.path), got, row.limits, {});
        // An orElse of ok means that the row has no second outcome. Where there is one and it
        // occurs, the block still has to be empty.
        if (row.orElse != DownloadOutcome::ok && outcome == row.orElse)
            EXPECT_EQ (got.getSize(), 0u) << row.name;
        else
            EXPECT_EQ (outcome, row.outcome) << row.name;
        // Both rows that end in ok serve the same 300000 bytes, so one body is enough to compare
        // with.
        if (row.outcome == DownloadOutcome::ok)
            EXPECT_EQ (got, body) << row.name;
        else
            EXPECT_EQ (got.getSize(), 0u) << row.name;
    }

    // Asked to stop between reads: nothing is kept.
    juce::MemoryBlock got;
    // The first two calls let the download go on; from the third, it goes on only while soFar is
    // still 0. The stop therefore falls after something has arrived, and the empty block shows
    // that it was dropped.
    int asked = 0;
    EXPECT_EQ (corvantix::net::downloadBounded (server.url ("/ok"), got, plain, [&] (juce::int64 soFar) { return ++asked < 3 || soFar == 0; }),
               DownloadOutcome::stopped);
    EXPECT_EQ (got.getSize(), 0u);
}
