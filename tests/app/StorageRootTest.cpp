/*
 * Checks the rules for the storage root one function at a time, without the program around them.
 * The first two tests feed tables of plain strings, so Windows paths are covered on this platform
 * too. The last one works on real folders and follows a root from validation through adoption to
 * being read back from its file, then undoes the change, because the chosen root is shared by the
 * whole process.
 */
#include "tests/support/TempFolder.h"
#include "storage/StorageRoot.h"

#include <gtest/gtest.h>

using namespace corvantix::storage;

TEST (StorageRoot, GuardAcceptsOnlyFoldersNamedCorvantix)
{
    // The last part of the path must be exactly "Corvantix", case included, once trailing slashes
    // are dropped; the bare name with no parent is refused. `isDir` is handed in by the caller.
    struct Row { const char* path; bool isDir; bool expected; };
    const Row rows[] = {
        { "/home/u/Music/Corvantix", true, true },  { "/home/u/Music/Corvantix///", true, true },
        { "/home/u/Music/Corvantix", false, false }, { "/home/u/Music/corvantix", true, false },
        { "/home/u/Music/Corvantix2", true, false }, { "Corvantix", true, false },
        { "///", true, false },                      { "", true, false },
        { "C:\\Users\\u\\Corvantix", true, true },   { "\\\\server\\share\\Corvantix", true, true },
    };
    for (const auto& r : rows)
        EXPECT_EQ (raizDeAlmacenamientoValida (r.path, r.isDir), r.expected) << r.path;
}

TEST (StorageRoot, WindowsLongPathPrefix)
{
    struct Row { const char* in; const char* out; };
    // Slashes are turned, doubled ones merged and a trailing one dropped before the prefix goes
    // on, since Windows takes a prefixed path literally. That is also why a path with ".." is left
    // alone.
    const Row rows[] = {
        { "C:/Users//u/Corvantix/", "\\\\?\\C:\\Users\\u\\Corvantix" },
        { "\\\\server\\share\\file", "\\\\?\\UNC\\server\\share\\file" },
        { "C:\\a\\..\\b", "C:\\a\\..\\b" },
        { "/home/u/Corvantix", "/home/u/Corvantix" },
        { "//server/share", "//server/share" },
        { "\\\\?\\C:\\x", "\\\\?\\C:\\x" },
        { "C:", "C:" },
        { "C:\\", "\\\\?\\C:" },
    };
    for (const auto& r : rows)
        EXPECT_EQ (rutaConPrefijoDeWindows (r.in), r.out) << r.in;
}

TEST (StorageRoot, CandidateValidationAndChange)
{
    EXPECT_EQ (validateCandidate ("relative/Corvantix"), raizNoAbsoluta);
    const auto base = uniqueTempFolder ("roots");
    EXPECT_EQ (validateCandidate (base.getChildFile ("Dropbox").getChildFile ("Corvantix").getFullPathName()), raizEnNube);
    EXPECT_EQ (validateCandidate (base.getChildFile ("Local").getChildFile ("Corvantix").getFullPathName()), raizAceptable);
    // Validation may try a write in the folder; its probe file must not stay behind.
    EXPECT_FALSE (base.getChildFile ("Local").getChildFile ("Corvantix").getChildFile (".corvantix-write-test").exists());

    const auto before = getRoot();
    // A folder with another name is refused and the current root stays as it was.
    EXPECT_FALSE (setRoot (base.getChildFile ("Music")));
    EXPECT_EQ (getRoot(), before);

    const auto chosen = base.getChildFile ("Local").getChildFile ("Corvantix");
    ASSERT_TRUE (setRoot (chosen));
    EXPECT_EQ (getRoot(), chosen);
    EXPECT_TRUE (isConfigured());
    EXPECT_FALSE (needsChoice());

    // A lower-case folder name in the file is ignored; the default is used.
    const auto config = corvantix::datos::carpetaDeDatosDeLaApp().getChildFile ("storage-root");
    config.replaceWithText (base.getChildFile ("corvantix").getFullPathName() + "\n  ");
    EXPECT_EQ (detail::resolveRoot(), getDefaultRoot());
    // The same stray line end and spaces around a good path are trimmed, so the file may be edited
    // by hand.
    config.replaceWithText (chosen.getFullPathName() + "\n  ");
    EXPECT_EQ (detail::resolveRoot(), chosen);

    config.deleteFile();
    // The resolved root is remembered in memory, so deleting the file is not enough: later tests
    // would still get a folder that is about to be removed.
    detail::olvidarRaizResuelta();
    base.deleteRecursively();
}
