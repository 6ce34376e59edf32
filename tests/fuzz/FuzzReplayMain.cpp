// Replays a harness's saved corpus through the same entry point libFuzzer calls, so a plain
// build (and CI) runs every input that once crashed a parser.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);
// The harness's saved inputs, named by each replay program.
extern const char* const corvantixFuzzCorpus;

TEST (FuzzCorpus, EveryInputIsReadWithoutFault)
{
    const std::filesystem::path folder (corvantixFuzzCorpus);
    ASSERT_TRUE (std::filesystem::is_directory (folder)) << folder;
    int inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator (folder))
    {
        if (! entry.is_regular_file())
            continue;
        std::ifstream in (entry.path(), std::ios::binary);
        const std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE (entry.path().filename().string());
        EXPECT_EQ (LLVMFuzzerTestOneInput (reinterpret_cast<const uint8_t*> (bytes.data()), bytes.size()), 0);
        ++inputs;
    }
    EXPECT_GT (inputs, 0) << "empty corpus";
    // The empty input is every parser's first edge.
    EXPECT_EQ (LLVMFuzzerTestOneInput (nullptr, 0), 0);
}
