/*
 * Packs a small clear front end with the real packer, damages the result in chosen ways and checks
 * which reads are then refused. The main path runs from pack to decidirElFrontend, whose state is
 * handed to archivoSeSirve with a relative path and the stored, still enciphered bytes.
 * readBundleFile is the second path: it takes folder and file and gives back clear bytes in one
 * call. A refusal is recognised by the bracketed code that starts a captured log line.
 */
#include "tests/app/web/WebFixtures.h"

#include <unistd.h>

using namespace corvantix_bundle;
using namespace corvantix::crypto;
using Gate = corvantix::testing::WebFolder;

TEST_F (Gate, EncipheredSealedFrontEndIsCheckedFileByFile)
{
    const auto bundle = pack ("frontend");
    ASSERT_TRUE (bundle.getChildFile (".encrypted").exists());
    EXPECT_NE (bundle.getChildFile ("index.html").loadFileAsString(), src.getChildFile ("index.html").loadFileAsString());

    const auto estado = decidirElFrontend (bundle);
    EXPECT_EQ (estado.carga, comprobarCifrado);
    ASSERT_NE (estado.tabla, nullptr);
    // The three source files are counted; the .encrypted marker and the .integridad manifest are
    // not.
    EXPECT_EQ (estado.tabla->size(), 3u);
    EXPECT_TRUE (estado.cifrado);
    // Nothing is logged for an accepted bundle, so the code expected further down can only come
    // from the flipped file.
    EXPECT_TRUE (logger.lines.isEmpty());

    juce::MemoryBlock stored;
    bundle.getChildFile ("assets/app.js").loadFileAsData (stored);
    // The check runs on the bytes as stored on disk, so it has to come before decrypt, which
    // changes its vector in place.
    EXPECT_TRUE (archivoSeSirve (estado, "assets/app.js", stored.getData(), stored.getSize()));

    std::vector<std::byte> bytes ((const std::byte*) stored.getData(), (const std::byte*) stored.getData() + stored.getSize());
    decrypt (bytes, "assets/app.js");
    EXPECT_EQ (std::string ((const char*) bytes.data(), bytes.size()), "console.log('app');");

    // One flipped byte refuses only that file.
    flipByte (bundle.getChildFile ("assets/app.js"), 3);
    // The state dates from before the flip and is not decided again: the changed bytes no longer
    // match what it lists.
    bundle.getChildFile ("assets/app.js").loadFileAsData (stored);
    EXPECT_FALSE (archivoSeSirve (estado, "assets/app.js", stored.getData(), stored.getSize()));
    EXPECT_TRUE (logger.has ("[A-21-04] assets/app.js"));
    juce::MemoryBlock index;
    bundle.getChildFile ("index.html").loadFileAsData (index);
    EXPECT_TRUE (archivoSeSirve (estado, "index.html", index.getData(), index.getSize()));
    // These bytes have just passed as index.html; under a path the table does not list they are
    // refused.
    EXPECT_FALSE (archivoSeSirve (estado, "unlisted.js", index.getData(), index.getSize()));
}

TEST_F (Gate, RefusalsAtStartWriteTheirCode)
{
    // Clear front end: refused whatever its manifest.
    const auto clear = pack ("clear", false);
    EXPECT_EQ (decidirElFrontend (clear).carga, rechazar);
    EXPECT_TRUE (logger.has ("[A-21-01]"));

    // Enciphered but the manifest is broken, missing or sealed with another key.
    const auto broken = pack ("broken");
    flipByte (broken.getChildFile (".integridad"), 40);
    EXPECT_EQ (decidirElFrontend (broken).carga, rechazar);
    EXPECT_TRUE (logger.has ("[A-21-03]"));

    const auto missing = pack ("missing");
    missing.getChildFile (".integridad").deleteFile();
    // The log still holds the code written for the broken manifest, so this case and the next
    // assert the decision alone.
    EXPECT_EQ (decidirElFrontend (missing).carga, rechazar);

    OpcionesDelEmpaquetado other;
    other.huella.fill (0x55);
    ASSERT_TRUE (empaquetarCarpeta (src, root.getChildFile ("otherkey"), other).ok);
    EXPECT_EQ (decidirElFrontend (root.getChildFile ("otherkey")).carga, rechazar);
}

TEST_F (Gate, BundleFilesOfOtherFoldersAreDecipheredWhenListedAndReadAsIsInTheClear)
{
    const auto voices = pack ("voces");
    juce::MemoryBlock out;
    ASSERT_TRUE (readBundleFile (voices, voices.getChildFile ("assets/app.js"), out));
    EXPECT_EQ (out.toString(), "console.log('app');");

    flipByte (voices.getChildFile ("pantalla.html"), 0);
    EXPECT_FALSE (readBundleFile (voices, voices.getChildFile ("pantalla.html"), out));
    // This route has its own code, 05, where archivoSeSirve writes 04.
    EXPECT_TRUE (logger.has ("[A-21-05] pantalla.html"));

    // A folder without the marker is read without any check, whatever its manifest says.
    const auto clicks = pack ("clicks", false);
    flipByte (clicks.getChildFile ("pantalla.html"), 0);
    ASSERT_TRUE (readBundleFile (clicks, clicks.getChildFile ("pantalla.html"), out));
    // Flipping the lowest bit of the first byte turns '<' (0x3c) into '=' (0x3d), and the changed
    // text comes back as it is.
    EXPECT_EQ (out.toString(), "=p>pantalla</p>");
}

TEST_F (Gate, KeyIsASettingWithTheProgramsOwnDefault)
{
    // Must be read while CORVANTIX_BUNDLE_KEY is unset, or the comparisons below would measure the
    // setting against itself.
    const auto builtIn = huellaDeLaClave();
    std::array<uint8_t, 32> parsed {};
    EXPECT_TRUE (huellaDesdeHex (juce::String::repeatedString ("aB", 32), parsed));
    // 64 hex digits give 32 bytes, with upper and lower case mixed freely: "aB" becomes 0xab.
    EXPECT_EQ (parsed[0], 0xab);
    EXPECT_FALSE (huellaDesdeHex ("abc", parsed));
    EXPECT_FALSE (huellaDesdeHex (juce::String::repeatedString ("zz", 32), parsed));

    ::setenv ("CORVANTIX_BUNDLE_KEY", juce::String::repeatedString ("01", 32).toRawUTF8(), 1);
    const auto fromSetting = huellaDeLaClave();
    ::setenv ("CORVANTIX_BUNDLE_KEY", "not hex", 1);
    // A value that does not parse falls back to the default. The variable is looked up on each
    // call, so the change shows at once.
    EXPECT_EQ (huellaDeLaClave(), builtIn);
    ::unsetenv ("CORVANTIX_BUNDLE_KEY");
    EXPECT_EQ (fromSetting[0], 0x01);
    EXPECT_NE (fromSetting, builtIn);
}

TEST_F (Gate, PackerRefusesWhatItCannotSeal)
{
    EXPECT_FALSE (empaquetarCarpeta (root.getChildFile ("nope"), root.getChildFile ("t1"), {}).ok);
    const auto busy = root.getChildFile ("busy");
    busy.getChildFile ("x").create();
    EXPECT_FALSE (empaquetarCarpeta (src, busy, {}).ok);
    // A target inside the source is refused, as the packer would be writing into the tree it
    // reads.
    EXPECT_FALSE (empaquetarCarpeta (src, src.getChildFile ("inner"), {}).ok);
    // The link points at a file of the same source folder, so even a link that stays inside is
    // refused. It comes last because it spoils src for later packing.
    ASSERT_EQ (::symlink (src.getChildFile ("index.html").getFullPathName().toRawUTF8(), src.getChildFile ("link.js").getFullPathName().toRawUTF8()), 0);
    EXPECT_FALSE (empaquetarCarpeta (src, root.getChildFile ("t2"), {}).ok);
}
