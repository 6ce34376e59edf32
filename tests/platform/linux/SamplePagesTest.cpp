#include "platform/linux/SamplePages.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
const std::size_t kPage = (std::size_t) sysconf (_SC_PAGESIZE);

/** Which pages of [p, p + bytes) are resident; p page-aligned. */
std::vector<bool> resident (void* p, std::size_t bytes)
{
    std::vector<unsigned char> v ((bytes + kPage - 1) / kPage);
    EXPECT_EQ (mincore (p, bytes, v.data()), 0);
    std::vector<bool> out;
    for (auto c : v) out.push_back ((c & 1) != 0);
    return out;
}
} // namespace

// A long stem's pages go back in slices: the whole pages inside the range are gone and read as
// zero, the pages it only partly covers keep every byte (they hold another buffer's data on the
// heap), and the memory stays usable.
TEST (SamplePages, SlicesGiveBackTheWholePagesInsideTheRangeAndNothingAround)
{
    const std::size_t bytes = (std::size_t) 9 << 20;
    auto* p = static_cast<unsigned char*> (corvantix::memory::mapSamplePages (bytes));
    ASSERT_NE (p, nullptr);
    std::memset (p, 0x5a, bytes);
    const std::size_t head = 100, tail = 200;
    corvantix::memory::givePagesBackInSlices (p + head, bytes - head - tail);

    const auto pages = resident (p, bytes);
    EXPECT_TRUE (pages.front()) << "the first page is shared with what lies before the range";
    EXPECT_TRUE (pages.back()) << "the last page is shared with what lies after it";
    for (std::size_t i = 1; i + 1 < pages.size(); ++i)
        ASSERT_FALSE (pages[i]) << "page " << i << " is still resident";
    for (std::size_t i = 0; i < kPage; ++i)
        ASSERT_EQ (p[i], 0x5a) << "byte " << i << " of the first page";
    for (std::size_t i = bytes - kPage; i < bytes; ++i)
        ASSERT_EQ (p[i], 0x5a) << "byte " << i << " of the last page";
    EXPECT_EQ (p[kPage], 0);
    EXPECT_EQ (p[bytes / 2], 0);
    p[bytes / 2] = 7;
    EXPECT_EQ (p[bytes / 2], 7);
    corvantix::memory::unmapSamplePages (p, bytes);
}

TEST (SamplePages, ARangeShorterThanASliceIsLeftAlone)
{
    const std::size_t bytes = (std::size_t) 1 << 20;
    auto* p = static_cast<unsigned char*> (corvantix::memory::mapSamplePages (bytes));
    ASSERT_NE (p, nullptr);
    std::memset (p, 0x33, bytes);
    corvantix::memory::givePagesBackInSlices (p, bytes - 1);
    corvantix::memory::givePagesBackInSlices (nullptr, bytes * 4);
    EXPECT_EQ (p[bytes / 2], 0x33);
    corvantix::memory::unmapSamplePages (p, bytes);
}
