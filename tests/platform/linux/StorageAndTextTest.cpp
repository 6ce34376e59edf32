#include "tests/support/TempFolder.h"
#include "platform/linux/SystemServices.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace corvantix::mac;

TEST (Nfc, ComposesDecomposedAccentsAndLeavesInvalidBytesAlone)
{
    EXPECT_EQ (aNFC ("Cancio\xcc\x81n"), "Canci\xc3\xb3n");         // o + combining acute -> ó
    EXPECT_EQ (aNFC ("Canci\xc3\xb3n"), "Canci\xc3\xb3n");          // already composed
    EXPECT_EQ (aNFC ("plain"), "plain");
    EXPECT_EQ (aNFC (""), "");

    const std::string invalid ("abc\xff\xfe" "def");
    EXPECT_EQ (aNFC (invalid), invalid);
    const std::string withNul ("a\0b\xcc\x81", 4);
    EXPECT_EQ (aNFC (withNul), withNul);
}

TEST (Volumes, MountTypesClassifyAsNetworkRemovableOrLocal)
{
    struct Row { const char* fsType; bool removable; int expected; };
    for (const auto& r : { Row { "nfs4", false, 1 }, Row { "cifs", false, 1 }, Row { "fuse.sshfs", false, 1 },
                           Row { "ext4", true, 2 }, Row { "vfat", true, 2 }, Row { "ext4", false, 0 },
                           Row { "btrfs", false, 0 }, Row { "tmpfs", false, 0 } })
        EXPECT_EQ (volumenDeTipoDeSistema (r.fsType, "/dev/sdz1", r.removable), r.expected) << r.fsType;
}

TEST (Volumes, AFolderNotYetMadeClassifiesLikeItsNearestAncestor)
{
    const auto dir = uniqueTempFolder ("volumes");
    ASSERT_TRUE (dir.getChildFile ("share").createDirectory().wasOk());
    const auto path = dir.getFullPathName().toStdString();
    struct stat st {};
    ASSERT_EQ (::stat (path.c_str(), &st), 0);
    const auto devno = std::to_string (major (st.st_dev)) + ":" + std::to_string (minor (st.st_dev));

    // A table of our own: the folder's device mounted at "/" as ext4, and its "share" folder
    // bind-mounted over NFS (same device number, longer mount point). A blank in a mount
    // point is written as \040, as the kernel does.
    const auto table = "21 1 " + devno + " / / rw,relatime shared:1 - ext4 /dev/zz9 rw\n"
                       "22 21 " + devno + " / " + path + "/share rw - nfs4 server:/export rw\n"
                       "23 21 0:99 / " + path + "/share/other rw - cifs //srv/x rw\n";
    struct Row { const char* relative; int expected; };
    for (const auto& r : { Row { "", 0 }, Row { "/not/made/yet", 0 }, Row { "/share", 1 }, Row { "/share/not/made", 1 },
                           Row { "/share/other/x", 1 } })  // "other" is not made: its entry does not apply
        EXPECT_EQ (clasificarVolumenEn (path + r.relative, table), r.expected) << r.relative;
    ASSERT_TRUE (dir.getChildFile ("a b").createDirectory().wasOk());
    EXPECT_EQ (clasificarVolumenEn (path + "/a b/x", table + "24 21 " + devno + " / " + path + "/a\\040b rw - cifs //srv/y rw\n"), 1);

    // No entry holds the path, as in a chroot whose "/" is not listed: still a class, and
    // the same for a folder not yet made as for its nearest existing ancestor.
    for (const auto& unlisted : { std::string(), std::string ("25 1 0:99 / /elsewhere rw - nfs4 s:/x rw\n") })
    {
        const auto existing = clasificarVolumenEn (path, unlisted);
        EXPECT_NE (existing, 3);
        EXPECT_EQ (clasificarVolumenEn (path + "/no/such/folder/yet", unlisted), existing);
    }
    EXPECT_EQ (clasificarVolumenEn ("/tmp/\xff\xfe", table), 3);
    EXPECT_EQ (clasificarVolumen ("/tmp/\xff\xfe"), 3);
    EXPECT_NE (clasificarVolumen (path + "/no/such/folder/yet"), 3);

    const auto space = espacioEnDisco (path + "/no/such/folder");
    ASSERT_TRUE (space.ok);
    EXPECT_GT (space.totalBytes, 0);
    EXPECT_LE (space.libresBytes, space.totalBytes);
    EXPECT_FALSE (espacioEnDisco ("\xff").ok);
    dir.deleteRecursively();
}

TEST (Markers, AFolderComesBackComposedAndBadMarkersOpenNothing)
{
    const auto dir = uniqueTempFolder ("marcador");
    const auto named = dir.getChildFile (juce::String::fromUTF8 ("Cancio\xcc\x81n"));
    ASSERT_TRUE (named.createDirectory());

    const auto marker = crearMarcador (named.getFullPathName().toStdString());
    ASSERT_FALSE (marker.empty());
    const auto opened = abrirMarcador (marker);
    EXPECT_TRUE (opened.abierto);
    EXPECT_FALSE (opened.obsoleto);
    EXPECT_EQ (opened.ruta, aNFC (named.getFullPathName().toStdString()));
    EXPECT_NE (opened.ruta.find ("Canci\xc3\xb3n"), std::string::npos);

    for (const char* bad : { "", "!!!", "@@@@" })
        EXPECT_FALSE (abrirMarcador (bad).abierto) << bad;

    EXPECT_TRUE (crearMarcador ("relative/path").empty());
    dir.deleteRecursively();
    EXPECT_FALSE (abrirMarcador (marker).abierto);   // the folder is gone
}

TEST (Markers, TheRealMusicFolderIsUnderTheAccountsHome)
{
    const auto music = carpetaDeMusicaReal();
    ASSERT_FALSE (music.empty());
    EXPECT_EQ (music.substr (music.size() - 6), "/Music");
}
