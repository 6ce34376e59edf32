#include "tests/support/TempFolder.h"
#include "platform/linux/SystemServices.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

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
    const auto tmp = juce::File::getSpecialLocation (juce::File::tempDirectory);
    const auto existing = clasificarVolumen (tmp.getFullPathName().toStdString());
    EXPECT_NE (existing, 3);
    EXPECT_EQ (clasificarVolumen (tmp.getChildFile ("no/such/folder/yet").getFullPathName().toStdString()), existing);
    EXPECT_EQ (clasificarVolumen ("/tmp/\xff\xfe"), 3);

    const auto space = espacioEnDisco (tmp.getChildFile ("no/such/folder").getFullPathName().toStdString());
    ASSERT_TRUE (space.ok);
    EXPECT_GT (space.totalBytes, 0);
    EXPECT_LE (space.libresBytes, space.totalBytes);
    EXPECT_FALSE (espacioEnDisco ("\xff").ok);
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
