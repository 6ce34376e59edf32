/*
 * Puts the replacing write through good saves, a save cut off by a size limit, targets that cannot
 * be replaced and a full file system. Each test has a folder of its own, made before it and
 * deleted after it, and looks at what the target holds and what else lies beside it. Whenever the
 * write reports failure, what was there before has to be whole. The full file system is played out
 * in a forked child, which reports its result as an exit code.
 */
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempFolder.h"
#include "platform/linux/FileWrite.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using corvantix::files::writeReplacing;

namespace
{
struct WriteFolder : ::testing::Test
{
    juce::File folder = uniqueTempFolder ("file-write");
    // Built from folder, so it has to stay declared after it. Nothing exists at this path until a
    // test puts it there.
    juce::File target = folder.getChildFile ("gpu-mode.json");

    void SetUp() override { ASSERT_TRUE (folder.createDirectory().wasOk()); }
    void TearDown() override { folder.deleteRecursively(); }

    // Everything in the folder but the target, hidden names included: a temporary left behind shows up here.
    juce::StringArray strays() const
    {
        juce::StringArray names;
        // Folders count as well as files, and links are listed without being followed.
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
            if (f != target) names.add (f.getFileName());
        return names;
    }
};

} // namespace

TEST_F (WriteFolder, ReplacesTheTargetAndKeepsItsPermissions)
{
    EXPECT_TRUE (writeReplacing (target, juce::String ("first")));
    EXPECT_EQ (target.loadFileAsString(), "first");
    // Set between two writes: a replacement is a new file with a mode of its own unless the old
    // one is carried over, which the check for 0640 below would show.
    ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), 0640), 0);

    // The length 6 is needed to get past the NUL; without it the string would end after "a". The
    // CR LF shows that line ends are not converted.
    const std::string binary ("a\0b\r\nc", 6);
    EXPECT_TRUE (writeReplacing (target.getFullPathName().toStdString(), binary));
    juce::MemoryBlock read;
    ASSERT_TRUE (target.loadFileAsData (read));
    EXPECT_EQ (std::string (static_cast<const char*> (read.getData()), read.getSize()), binary);
    struct stat st {};
    ASSERT_EQ (::stat (target.getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_EQ (st.st_mode & 07777, 0640u);

    // Empty text is a valid content: the file has to be there with size 0, not be removed or keep
    // its old bytes.
    EXPECT_TRUE (writeReplacing (target, juce::String()));
    EXPECT_TRUE (target.existsAsFile());
    EXPECT_EQ (target.getSize(), 0);
    EXPECT_TRUE (strays().isEmpty()) << strays().joinIntoString (" ");
}

TEST_F (WriteFolder, AFailedWriteKeepsTheOldFileAndLeavesNoTemporary)
{
    const juce::String history (R"({"mode":"auto","lastBootSucceeded":false,"consecutiveFailures":3})");
    ASSERT_TRUE (writeReplacing (target, history));

    const juce::String longer = history + juce::String::repeatedString (" ", 4096);
    {
        const FileSizeLimit full (64);
        EXPECT_FALSE (writeReplacing (target, longer));
    }
    EXPECT_EQ (target.loadFileAsString(), history);
    EXPECT_TRUE (strays().isEmpty()) << strays().joinIntoString (" ");
}

TEST_F (WriteFolder, ATargetThatCannotBeReplacedIsLeftAlone)
{
    // A folder in the target's place: the rename fails after a good write.
    ASSERT_TRUE (target.createDirectory().wasOk());
    // Gives the folder something to lose, so the check after the failed write can tell that it was
    // left as it was.
    ASSERT_TRUE (target.getChildFile ("inside").replaceWithText ("x"));
    EXPECT_FALSE (writeReplacing (target, juce::String ("data")));
    EXPECT_TRUE (target.getChildFile ("inside").existsAsFile());
    EXPECT_TRUE (strays().isEmpty()) << strays().joinIntoString (" ");

    EXPECT_FALSE (writeReplacing (folder.getChildFile ("no-such-folder").getChildFile ("f"), juce::String ("data")));
    EXPECT_FALSE (writeReplacing (std::string(), "data"));
}

// A real full disk: a 64 KiB tmpfs in a mount namespace of a child process, so nothing is
// left mounted whatever happens. Needs the right to make mount namespaces.
TEST_F (WriteFolder, AFullFileSystemKeepsTheOldFile)
{
    const auto mountPoint = folder.getChildFile ("small");
    ASSERT_TRUE (mountPoint.createDirectory().wasOk());
    const auto path = mountPoint.getFullPathName().toStdString();

    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    // Every path in the child ends in _exit, since returning would run the rest of the test
    // program a second time and delete the folder under the parent. Code 1 means the first save
    // failed, 2 that the oversized one succeeded, 3 that the old content is gone, 4 that the
    // folder does not hold exactly one entry, and 77 that no mount could be made.
    if (child == 0)
    {
        // The mounts are made private before the tmpfs goes in; in a shared tree the new mount
        // would spread to the parent's namespace as well.
        if (::unshare (CLONE_NEWNS) != 0 || ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount ("tmpfs", path.c_str(), "tmpfs", 0, "size=64k") != 0)
            ::_exit (77);
        const auto file = path + "/settings";
        if (! writeReplacing (file, "kept")) ::_exit (1);
        // 256 KiB is four times what the file system holds, so this write cannot fit.
        if (writeReplacing (file, std::string (256 * 1024, 'x'))) ::_exit (2);
        char buffer[16] {};
        auto* f = std::fopen (file.c_str(), "rb");
        // A file that cannot be opened counts as 0 bytes and so ends in code 3.
        const auto n = f != nullptr ? std::fread (buffer, 1, sizeof (buffer), f) : 0;
        if (f != nullptr) std::fclose (f);
        if (std::string (buffer, n) != "kept") ::_exit (3);
        // Only the target is left: the temporary was removed.
        int entries = 0;
        // If the folder cannot be opened, entries stays 0 and the child ends in code 4.
        if (auto* d = ::opendir (path.c_str()))
        {
            while (const auto* e = ::readdir (d))
                entries += std::string_view (e->d_name) != "." && std::string_view (e->d_name) != "..";
            ::closedir (d);
        }
        if (entries != 1) ::_exit (4);
        ::_exit (0);
    }
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status));
    if (WEXITSTATUS (status) == 77)
        GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ (WEXITSTATUS (status), 0);
    // The tmpfs was mounted only in the child's namespace, so the parent finds the bare folder
    // with nothing in it.
    EXPECT_TRUE (mountPoint.findChildFiles (juce::File::findFilesAndDirectories, false, "*").isEmpty());
}
