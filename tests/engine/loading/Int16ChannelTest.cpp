// A track's 16-bit channel: short ones on the heap, long ones in a mapping of their own. Both
// read as silence when asked for it, keep their samples when they grow, and a long one takes
// memory only as it is written and grows without holding a second copy.
#include "engine/loading/Int16Channel.h"
#include "platform/linux/SamplePages.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace
{
    long statusKiB (const char* field)
    {
        std::ifstream f ("/proc/self/status");
        for (std::string line; std::getline (f, line);)
            if (line.rfind (field, 0) == 0) return std::stol (line.substr (std::string (field).size()));
        return -1;
    }

    /** Starts a peak measurement; the resident KiB now. */
    long resetPeak()
    {
        std::ofstream ("/proc/self/clear_refs") << "5";
        return statusKiB ("VmRSS:");
    }

    int16_t pattern (juce::int64 i) { return (int16_t) (i * 7919 % 65536 - 32768); }

    constexpr juce::int64 kLong = (juce::int64) (corvantix::memory::kSamplePagesMinBytes / sizeof (int16_t)) * 8;
}

TEST (Int16Channel, SilenceAndGrowthKeepTheSamplesOnTheHeapAndInAMapping)
{
    struct Row { const char* name; juce::int64 frames, grownTo; };
    const Row rows[] = {
        { "short", 1000, 5000 },
        { "short into long", 1000, kLong },
        { "long", kLong, kLong * 2 + 3 },
        { "long by a frame", kLong, kLong + 1 },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        Int16Channel silent (r.frames);
        ASSERT_NE (silent.datos, nullptr);
        EXPECT_EQ (silent.largo, r.frames);
        for (juce::int64 i = 0; i < r.frames; i += 997)
            ASSERT_EQ (silent.datos[(size_t) i], 0) << i;
        EXPECT_EQ (silent.datos[(size_t) (r.frames - 1)], 0);

        Int16Channel c (r.frames, Int16Channel::uninitialised);
        for (juce::int64 i = 0; i < r.frames; ++i) c.datos[(size_t) i] = pattern (i);
        ASSERT_TRUE (c.growTo (r.grownTo));
        ASSERT_EQ (c.largo, r.grownTo);
        for (juce::int64 i = 0; i < r.frames; ++i)
            if (c.datos[(size_t) i] != pattern (i)) FAIL() << "frame " << i << " lost in the growth";
        // The new part is there to be written.
        c.datos[(size_t) (r.grownTo - 1)] = 5;
        EXPECT_EQ (c.datos[(size_t) (r.grownTo - 1)], 5);
        EXPECT_TRUE (c.growTo (r.frames)) << "a smaller size is already held";
        EXPECT_EQ (c.largo, r.grownTo);
    }
}

// A silent channel that a fill writes region by region must not cost the whole track up front,
// and a decode that outgrows its first guess must not hold the old and the new buffer at once.
TEST (Int16Channel, ALongChannelTakesMemoryAsWrittenAndGrowsWithoutASecondCopy)
{
    constexpr juce::int64 frames = 32 * 1024 * 1024;   // 64 MiB
    const long mib = 1024;

    auto before = resetPeak();
    Int16Channel silent (frames);
    EXPECT_LT (statusKiB ("VmHWM:") - before, 8 * mib) << "the silence was written out";

    Int16Channel c (frames, Int16Channel::uninitialised);
    for (juce::int64 i = 0; i < frames; ++i) c.datos[(size_t) i] = pattern (i);
    before = resetPeak();
    ASSERT_TRUE (c.growTo (frames * 2));
    EXPECT_LT (statusKiB ("VmHWM:") - before, 8 * mib) << "the growth copied the samples";
    EXPECT_EQ (c.datos[(size_t) (frames - 1)], pattern (frames - 1));
    EXPECT_EQ (c.datos[0], pattern (0));
}
