// Opening beneath a folder's handle: both roads (openat2, and the step-by-step walk it falls back
// on) refuse a link at any step and any step out, and open what really lies there.
#include "platform/linux/Beneath.h"
#include "platform/linux/FileWrite.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace
{
using Opener = corvantix::files::Descriptor (*) (int, std::string_view, int, mode_t);

// Builds a small tree for each test: lib, whose handle is the starting point of every opening, and
// beside it outside, which must stay out of reach. Three links lie under lib: one to the outside
// folder, one to a file in it, and one to a file in the link's own folder.
class Beneath : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (base.getChildFile ("lib/a/b").createDirectory().wasOk());
        ASSERT_TRUE (base.getChildFile ("lib/a/b/take.wav").replaceWithText ("inside"));
        ASSERT_TRUE (base.getChildFile ("outside").createDirectory().wasOk());
        ASSERT_TRUE (base.getChildFile ("outside/secret").replaceWithText ("secret"));
        ASSERT_TRUE (base.getChildFile ("outside").createSymbolicLink (base.getChildFile ("lib/a/out"), true));
        ASSERT_TRUE (base.getChildFile ("outside/secret").createSymbolicLink (base.getChildFile ("lib/a/b/link.wav"), true));
        // The far end of this link lies inside lib, so its refusal shows that a link is refused
        // for being one, not for where it leads.
        ASSERT_TRUE (base.getChildFile ("lib/a/b/take.wav").createSymbolicLink (base.getChildFile ("lib/a/b/inner-link.wav"), true));
        lib = corvantix::files::openFolder (base.getChildFile ("lib").getFullPathName().toStdString());
        ASSERT_TRUE (lib);
    }
    // The lib handle is still held while the tree goes; Linux lets a folder be removed while it is
    // open.
    void TearDown() override { base.deleteRecursively(); }

    static std::string contentOf (const corvantix::files::Descriptor& fd)
    {
        char buffer[64] {};
        // Reads from offset 0 without moving the file position. An empty file and a failed read
        // both give an empty string.
        const auto n = ::pread (fd.get(), buffer, sizeof (buffer), 0);
        return n > 0 ? std::string (buffer, (size_t) n) : std::string();
    }

    const juce::File base { uniqueTempFolder ("beneath") };
    corvantix::files::Descriptor lib;
};
} // namespace

TEST_F (Beneath, BothRoadsOpenWhatLiesThereAndRefuseEveryLinkAndStepOut)
{
    struct Row { const char* relative; int error; };   // 0: opens "inside"
    // In "a/b/../../../outside/secret" the first two ".." lead back to lib and the third one
    // leaves it, hence EXDEV, although the file named at the end exists.
    const Row rows[] = {
        { "a/b/take.wav", 0 }, { "./a//b/./take.wav", 0 },
        { "a/out/secret", ELOOP }, { "a/b/link.wav", ELOOP }, { "a/b/inner-link.wav", ELOOP },
        { "a/b/../../../outside/secret", EXDEV }, { "../outside/secret", EXDEV }, { "/etc/passwd", EXDEV },
        { "a/b/missing.wav", ENOENT },
    };
    for (const auto opener : { (Opener) &corvantix::files::openBeneath, (Opener) &corvantix::files::openBeneathStepByStep })
        for (const auto& r : rows)
        {
            SCOPED_TRACE (r.relative);
            // Cleared so that a value left by the row before cannot satisfy the check on errno
            // below.
            errno = 0;
            const auto fd = opener (lib.get(), r.relative, O_RDONLY, 0);
            if (r.error == 0)
            {
                ASSERT_TRUE (fd);
                EXPECT_EQ (contentOf (fd), "inside");
            }
            else
            {
                EXPECT_FALSE (fd);
                // A link met on the way may also read as "not a folder".
                EXPECT_TRUE (errno == r.error || (r.error == ELOOP && errno == ENOTDIR)) << std::strerror (errno);
            }
        }
}

TEST_F (Beneath, FoldersAreMadeStepByStepAndNeverThroughALink)
{
    const auto made = corvantix::files::openFolderBeneath (lib.get(), { "a", "new", "deeper" }, true);
    ASSERT_TRUE (made);
    EXPECT_TRUE (base.getChildFile ("lib/a/new/deeper").isDirectory());
    EXPECT_EQ (corvantix::files::replaceIn (made.get(), "x.txt", "bytes", "x.txt"), 0);
    EXPECT_EQ (base.getChildFile ("lib/a/new/deeper/x.txt").loadFileAsString(), "bytes");

    // "a/out" leads to a folder that exists, so a walk that followed it would succeed and leave
    // made-outside there.
    EXPECT_FALSE (corvantix::files::openFolderBeneath (lib.get(), { "a", "out", "made-outside" }, true));
    EXPECT_FALSE (base.getChildFile ("outside/made-outside").exists());
    // "a/.." would end at lib itself, still inside, yet the step up is refused all the same.
    EXPECT_FALSE (corvantix::files::openFolderBeneath (lib.get(), { "a", ".." }, true));
    // A save over a link's name replaces the link itself, never its far end.
    const auto b = corvantix::files::openFolderBeneath (lib.get(), { "a", "b" }, false);
    ASSERT_TRUE (b);
    EXPECT_EQ (corvantix::files::replaceIn (b.get(), "link.wav", "new", "link.wav"), 0);
    EXPECT_EQ (base.getChildFile ("outside/secret").loadFileAsString(), "secret");
    EXPECT_FALSE (base.getChildFile ("lib/a/b/link.wav").isSymbolicLink());
    // The pattern takes only names that begin with a dot, so take.wav and the links do not count.
    EXPECT_TRUE (base.getChildFile ("lib/a/b").findChildFiles (juce::File::findFiles, false, ".*").isEmpty());
}
