// The limits every download, feed and archive is held to: the watch over one transfer's
// deadline and rate, the capped copy, and what makes an archive too much.
#include "storage/TransferLimits.h"

#include <gtest/gtest.h>

using corvantix::limits::Vigilante;

TEST (TransferLimits, TheWatchTripsOnTheDeadlineOrOnAWindowBelowTheRateAndNeverWithoutLimits)
{
    struct Step
    {
        juce::int64 atMs, bytes;
        const char* tripped;
    };
    // 100 B/s over 1 s windows, 10 s in all, started at t = 0
    const Step steps[] = {
        { 500, 0, nullptr },        // a window not yet full says nothing
        { 1000, 100, nullptr },     // exactly the rate
        { 1900, 120, nullptr },
        { 2000, 199, Vigilante::lento },
    };
    Vigilante watch ({ 10000, 100, 1000 }, 0);
    for (const auto& s : steps)
        EXPECT_STREQ (watch.revisar (s.bytes, s.atMs), s.tripped) << s.atMs;

    Vigilante fast ({ 10000, 100, 1000 }, 0);
    for (juce::int64 t = 1000; t < 10000; t += 1000)
        EXPECT_EQ (fast.revisar (t * 1000, t), nullptr) << t;
    EXPECT_STREQ (fast.revisar (10000000, 10000), Vigilante::plazo);

    Vigilante none ({}, 0);
    EXPECT_EQ (none.revisar (0, (juce::int64) 1 << 40), nullptr);
}

TEST (TransferLimits, ACappedCopyTakesExactlyTheCapAndRefusesOneByteMore)
{
    const juce::MemoryBlock body (100000, true);
    for (const juce::int64 cap : { 100000, 99999, 1 })
    {
        juce::MemoryInputStream in (body, false);
        juce::MemoryOutputStream out;
        const auto r = corvantix::limits::copiarConLimites (in, out, cap, {});
        EXPECT_EQ (r.ok, cap >= 100000) << cap;
        EXPECT_EQ (r.motivo, cap >= 100000 ? juce::String() : juce::String (corvantix::limits::demasiadoGrande)) << cap;
        EXPECT_LE ((juce::int64) out.getDataSize(), cap) << cap;
    }
    juce::MemoryInputStream in (body, false);
    juce::MemoryOutputStream out;
    EXPECT_EQ (corvantix::limits::copiarConLimites (in, out, 1 << 20, {}, [] { return true; }).motivo, "detenida");
}

TEST (TransferLimits, AnArchiveIsTooMuchByEntriesContentOrExpansion)
{
    const corvantix::limits::Archivo limits { 100, 100, 1 << 30 };
    struct Case
    {
        juce::int64 archive, entries, content;
        const char* reason;   // part of the text, empty when accepted
    } cases[] = {
        { 1000, 100, 100000, "" },
        { 1000, 101, 100, "101 entries" },
        { 1 << 29, 5, ((juce::int64) 1 << 30) + 1, "bytes (at most" },
        { 1000, 5, 100001, "expands 100 times" },
        { 0, 1, 100, "" },
    };
    for (const auto& c : cases)
    {
        const auto why = corvantix::limits::archivoExcesivo (c.archive, c.entries, c.content, limits);
        if (juce::String (c.reason).isEmpty())
            EXPECT_TRUE (why.isEmpty()) << why;
        else
            EXPECT_TRUE (why.contains (c.reason)) << why;
    }
}
