// The library's error paths an unprivileged user meets, run as "nobody" through setpriv: CI
// runs as root, where EACCES and read-only folders never happen.
#include "tests/support/RunAsNobody.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The fixture hands files over by these numeric ids, so they have to be the ids the child process
// runs under; otherwise the writable half would be as closed to it as root's half.
constexpr uid_t nobody = 65534;
constexpr gid_t nogroup = 65534;

// The mode is set with chmod after writing, so the umask of the run does not decide it. Parent
// folders created on the way stay root's, as with Songs/s1 in the read-only half.
juce::File make (const juce::File& f, const juce::String& text, bool ownedByNobody, mode_t mode)
{
    f.getParentDirectory().createDirectory();
    f.replaceWithText (text);
    if (ownedByNobody)
        ::chown (f.getFullPathName().toRawUTF8(), nobody, nogroup);
    ::chmod (f.getFullPathName().toRawUTF8(), mode);
    return f;
}

// Owner and mode go to the last folder alone; parents that createDirectory has to make keep the
// defaults, so the test makes outer folders first.
void folderFor (const juce::File& f, bool ownedByNobody, mode_t mode)
{
    f.createDirectory();
    if (ownedByNobody)
        ::chown (f.getFullPathName().toRawUTF8(), nobody, nogroup);
    ::chmod (f.getFullPathName().toRawUTF8(), mode);
}
} // namespace

TEST (UnprivilegedLibrary, CasesRunAsNobody)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to switch to the user nobody with setpriv";
    if (! juce::File ("/usr/bin/setpriv").existsAsFile())
        GTEST_SKIP() << "setpriv is not installed";

    const auto fx = uniqueTempFolder ("unprivileged");
    folderFor (fx, false, 0755);
    folderFor (fx.getChildFile ("ro"), false, 0755);
    const auto ro = fx.getChildFile ("ro/Corvantix");
    folderFor (ro, false, 0755);
    make (ro.getChildFile ("library.json"), "old index", false, 0644);
    make (ro.getChildFile ("Songs/s1/drums.wav"), "take", false, 0644);
    make (ro.getChildFile ("legacy/t.wav"), "t", false, 0644);
    // Nobody owns this file but not its folder: it can rewrite the contents, but cannot rename or
    // delete the entry.
    make (fx.getChildFile ("user.wav"), "mine", true, 0644);
    make (fx.getChildFile ("open.wav"), "open", false, 0644);
    // Root's 0600 makes opening fail for nobody, unlike open.wav, which it can read but not write.
    make (fx.getChildFile ("secret.wav"), "secret", false, 0600);
    folderFor (fx.getChildFile ("secretdir"), false, 0700);

    folderFor (fx.getChildFile ("rw"), true, 0755);
    const auto rw = fx.getChildFile ("rw/Corvantix");
    folderFor (rw, true, 0755);
    const auto shm = juce::File ("/dev/shm").getNonexistentChildFile ("corvantix-nobody", {}, false);
    folderFor (shm, true, 0755);
    // Songs lies on /dev/shm, normally a tmpfs mount of its own, so a rename from rw into Songs
    // crosses file systems and fails with EXDEV. The lchown after it changes the link itself,
    // where chown would follow it to the target.
    ASSERT_TRUE (shm.createSymbolicLink (rw.getChildFile ("Songs"), true));
    ::lchown (rw.getChildFile ("Songs").getFullPathName().toRawUTF8(), nobody, nogroup);
    folderFor (rw.getChildFile ("half"), true, 0755);
    {
        juce::MemoryBlock big (4 * 1048576, true);
        const auto a = rw.getChildFile ("half/a.wav");
        a.replaceWithData (big.getData(), big.getSize());
        ::chown (a.getFullPathName().toRawUTF8(), nobody, nogroup);
    }
    // Nobody owns the folder half, so it may delete z.wav although it cannot read it: a move that
    // copies and then removes could lose the file here.
    make (rw.getChildFile ("half/z.wav"), "unreadable", false, 0600);
    folderFor (rw.getChildFile ("fine"), true, 0755);
    make (rw.getChildFile ("fine/b.wav"), "b", true, 0644);

    // What the cases need is copied into the fixture: nobody may not enter the build tree (a
    // clone under /root), neither for the binary nor for the sanitizers' suppressions.
    const auto bin = fx.getChildFile ("bin");
    folderFor (bin, false, 0755);
    const auto cases = bin.getChildFile ("unprivileged-cases");
    ASSERT_TRUE (juce::File (CORVANTIX_UNPRIVILEGED_CASES).copyFileTo (cases));
    ASSERT_EQ (::chmod (cases.getFullPathName().toRawUTF8(), 0755), 0);

    const auto log = fx.getChildFile ("run.log");
    const auto env = testsupport::environmentForNobody (bin.getFullPathName().toStdString(),
                                                        { "CORVANTIX_FIXTURE=" + fx.getFullPathName().toStdString(), "TMPDIR=/tmp" });
    const int status = testsupport::runAsNobody ({ cases.getFullPathName().toStdString(), "--gtest_brief=1" }, env, log.getFullPathName().toStdString());
    const auto output = log.loadFileAsString();
    // Status 0 is not enough: gtest also exits with 0 when cases skip, hence the checks on the
    // count and on SKIPPED. A case added to the binary changes the expected count.
    EXPECT_EQ (status, 0) << output;
    EXPECT_TRUE (output.contains ("3 tests")) << output;
    EXPECT_FALSE (output.contains ("SKIPPED")) << output;

    // Seen from outside, as root: nothing the user had was lost.
    EXPECT_EQ (ro.getChildFile ("library.json").loadFileAsString(), "old index");
    EXPECT_EQ (ro.getChildFile ("Songs/s1/drums.wav").loadFileAsString(), "take");
    EXPECT_EQ (fx.getChildFile ("user.wav").loadFileAsString(), "mine");
    EXPECT_EQ (rw.getChildFile ("half/z.wav").loadFileAsString(), "unreadable");

    // shm is outside fx, which holds just a link to it, so it is removed on its own.
    shm.deleteRecursively();
    fx.deleteRecursively();
}
