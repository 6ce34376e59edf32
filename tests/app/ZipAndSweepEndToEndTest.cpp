// Dropped archives extracted as the page asks, with archives made by python's zipfile, Info-ZIP
// and 7-Zip; and the sweep of song and pad folders nothing refers to.
#include "tests/app/LibraryTestSupport.h"

#include "storage/TransferLimits.h"

#include "platform/linux/audio/VirtualAudioDevice.h"
#include "tests/support/ConstantWav.h"

namespace
{
using maintest::message;

// Sends the page's messages for extracting archives and for sweeping unused folders, then checks
// the replies, the log lines and what is left on disk. Archives are built on the spot with python
// or command line tools under base, and their contents land in a folder of their own under root's
// "tmp". The extraction helpers find that folder from the first path of the reply, so they need a
// reply that lists at least one path. The sweep tests write folders with back-dated times, send
// the list of names still in use and wait for the summary in the log. Each sweep clears the
// emitted events first, so log checks see only what came after it.
class ZipOnTheBridge : public LibraryPage
{
protected:
    // The reply is looked up by id, so each request within a test needs an id of its own.
    juce::var extract (const juce::String& id, const juce::File& archive)
    {
        send ("EXTRACT_ZIP", { { "id", id }, { "pathB64", b64 (archive.getFullPathName()) } });
        return waitFor ("EXTRACT_ZIP_RESULT", id);
    }

    /** Runs a python3 script that writes the archive at the path given as its argument. */
    juce::File python (const juce::String& name, const juce::String& script)
    {
        const auto archive = base.getChildFile (name);
        const auto file = base.getChildFile (name + ".py");
        // The script runs with z already open for writing and must leave it open: the closing line
        // writes the central directory, without which the file is no readable archive.
        file.replaceWithText ("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n" + script + "\nz.close()\n");
        // Starts as a failure, so the check below passes only if the command really reported 0.
        int status = -1;
        shell ("python3 " + quoted (file) + " " + quoted (archive) + " 2>&1", &status);
        EXPECT_EQ (status, 0) << name;
        return archive;
    }

    /** The extracted paths below their "unzip-" folder, sorted, joined by "|". */
    juce::String relativePaths (const juce::var& reply) const
    {
        juce::StringArray out;
        if (const auto* paths = reply["paths"].getArray())
            for (const auto& p : *paths)
                out.add (juce::File (p.toString()).getRelativePathFrom (destinationOf (reply)));
        // Case-sensitive sorting makes the result independent of the order of entries in the
        // archive, so tests can compare it with one fixed string.
        out.sort (false);
        return out.joinIntoString ("|");
    }

    /** The "unzip-" folder the first extracted path lies in. */
    juce::File destinationOf (const juce::var& reply) const
    {
        // The folder name is the text between "tmp/" and the next slash:
        // "<root>/tmp/unzip-ab/x/y.wav" gives "unzip-ab".
        const auto tmp = root.getChildFile ("tmp").getFullPathName() + "/";
        const auto below = reply["paths"][0].toString().fromFirstOccurrenceOf (tmp, false, false);
        return root.getChildFile ("tmp").getChildFile (below.upToFirstOccurrenceOf ("/", false, false));
    }
};

class SweepOnTheBridge : public LibraryPage
{
protected:
    // Makes a folder holding one file of 1000 bytes. A negative fileMinutesOld gives the file the
    // same age as the folder; any other value lets the two ages differ.
    juce::File folder (const juce::String& relative, double minutesOld, double fileMinutesOld = -1)
    {
        const auto f = root.getChildFile (relative);
        f.createDirectory();
        const auto file = f.getChildFile ("take.wav");
        file.replaceWithText (juce::String::repeatedString ("x", 1000));
        const auto now = juce::Time::getCurrentTime();
        file.setLastModificationTime (now - juce::RelativeTime::minutes (fileMinutesOld >= 0 ? fileMinutesOld : minutesOld));
        // The folder's time has to be set last, because creating the file inside it renews the
        // folder's own modification time.
        f.setLastModificationTime (now - juce::RelativeTime::minutes (minutesOld));
        return f;
    }

    /** Sends the sweep and waits for its summary lines (songs, and pads when asked). */
    void sweep (const juce::var& songIds, const juce::var& pads, bool expectPadSummary)
    {
        // A summary line left by an earlier sweep in the same test would otherwise end the wait
        // below at once.
        main->getWebBrowser().clearEmittedEvents();
        auto m = message ("SWEEP_ORPHAN_SONG_FOLDERS", { { "songIds", songIds } });
        // A void pads leaves the property out of the message altogether, which is not the same as
        // sending an empty list. That is why the message is built by hand here.
        if (! pads.isVoid())
            m.getDynamicObject()->setProperty ("padFoldersB64", pads);
        m.getDynamicObject()->setProperty ("messageId", ++messageId);
        main->getWebBrowser().injectPageEvent ("toNative", m);
        // Running out of the 10 seconds is not reported here; the caller's checks then fail
        // instead. Pass false for expectPadSummary when no pad sweep is due, or the wait lasts its
        // full length.
        pumpUntil ([&] { return logged (juce::String::fromUTF8 ("carpeta(s) hu\xc3\xa9rfana(s)")) && (! expectPadSummary || logged ("carpeta(s) de pad")); }, 10000);
    }

    bool logged (const juce::String& text) const
    {
        for (const auto& e : events ("DEBUG_LOG"))
            if (e["message"].toString().contains (text))
                return true;
        return false;
    }
};

// The same folder helpers with the program started in player mode, for the test that loads a song
// before sweeping.
class SweepWhilePlaying : public SweepOnTheBridge
{
protected:
    juce::String startMode() const override { return "player"; }
};
} // namespace

TEST_F (ZipOnTheBridge, NamesInUtf8AndCp850AreExtractedWhole)
{
    // "Canci\xc3\xb3n" in code page 850 has the same length as "Cancixn": the name is patched in.
    auto archive = python ("names.zip", "z.writestr('Mi Canci\\u00f3n/Drums.wav', b'drums' * 1000)\n"
                                        "z.writestr('Cancixn/Bass.wav', b'bass')\n"
                                        "z.writestr('empty/', b'')\n"
                                        "z.writestr('twice.txt', b'first')\n"
                                        "z.writestr('twice.txt', b'second')\n");
    juce::MemoryBlock bytes;
    archive.loadFileAsData (bytes);
    auto text = std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
    // The name stands uncompressed both in the local header and in the central directory, so both
    // copies are patched, and no checksum covers them. Index 5 is the "x" of "Cancixn". Python
    // sets the UTF-8 flag only for names outside ASCII, so this entry carries none, while "Mi
    // Canción" does.
    for (size_t at = 0; (at = text.find ("Cancixn", at)) != std::string::npos;)
        text[at + 5] = '\xa2';
    archive.replaceWithData (text.data(), text.size());

    const auto reply = extract ("u1", archive);
    ASSERT_TRUE ((bool) reply["success"]) << reply["error"].toString();
    // Five entries give three paths: the empty folder is created but not listed, and the repeated
    // name is listed once.
    EXPECT_EQ (relativePaths (reply), juce::String::fromUTF8 ("Canci\xc3\xb3n/Bass.wav|Mi Canci\xc3\xb3n/Drums.wav|twice.txt"));
    const auto dest = destinationOf (reply);
    EXPECT_EQ (dest.getParentDirectory(), root.getChildFile ("tmp"));
    EXPECT_TRUE (dest.getFileName().startsWith ("unzip-"));
    // Six characters of "unzip-" and 32 that follow it.
    EXPECT_EQ (dest.getFileName().length(), 6 + 32);
    EXPECT_EQ (dest.getChildFile ("twice.txt").loadFileAsString(), "second");   // the later entry wins
    // Five bytes of "drums" repeated 1000 times.
    EXPECT_EQ (dest.getChildFile (juce::String::fromUTF8 ("Mi Canci\xc3\xb3n/Drums.wav")).getSize(), 5000);
    EXPECT_TRUE (dest.getChildFile ("empty").isDirectory());
    EXPECT_EQ (reply["pathsB64"].size(), 3);
    EXPECT_EQ (reply["pathsB64"][0].toString(), b64 (reply["paths"][0].toString()));
}

TEST_F (ZipOnTheBridge, EscapingNamesStopTheExtractionAndLinksAreSkipped)
{
    struct Row { const char* name; const char* script; const char* error; };
    // Each archive puts the refused name between two harmless ones, to show where extraction
    // stops. The name in "inside.zip" would resolve to a place within the target, yet it is
    // refused as well: a ".." in the path is enough.
    const Row rows[] = {
        { "climb.zip", "z.writestr('first.txt', b'1')\nz.writestr('../evil.txt', b'x')\nz.writestr('after.txt', b'2')", "../evil.txt" },
        { "inside.zip", "z.writestr('first.txt', b'1')\nz.writestr('a/../b.txt', b'x')\nz.writestr('after.txt', b'2')", "a/../b.txt" },
        { "absolute.zip", "z.writestr('first.txt', b'1')\nz.writestr(zipfile.ZipInfo('/abs.txt'), b'x')\nz.writestr('after.txt', b'2')", "/abs.txt" },
    };
    int n = 0;
    for (const auto& r : rows)
    {
        const auto id = "e" + juce::String (++n);
        const auto reply = extract (id, python (r.name, r.script));
        EXPECT_FALSE ((bool) reply["success"]) << r.name;
        EXPECT_EQ (reply["error"].toString(), "Error descomprimiendo ZIP: Entry " + juce::String (r.error) + " is outside the target directory");
    }
    EXPECT_FALSE (base.getChildFile ("evil.txt").exists());
    EXPECT_FALSE (juce::File ("/abs.txt").exists());
    // A refused archive leaves its folder behind, one for each row. This count has to come before
    // the link archive below, which adds a fourth folder.
    const auto folders = root.getChildFile ("tmp").findChildFiles (juce::File::findDirectories, false, "unzip-*");
    ASSERT_EQ (folders.size(), 3);
    for (const auto& f : folders)
    {
        EXPECT_TRUE (f.getChildFile ("first.txt").existsAsFile());   // what came before stays
        EXPECT_FALSE (f.getChildFile ("after.txt").exists());       // nothing after
    }

    // Info-ZIP storing a link as a link: the link is not created, the rest is.
    const auto src = base.getChildFile ("withlink");
    src.createDirectory();
    src.getChildFile ("a.txt").replaceWithText ("a");
    ASSERT_TRUE (juce::File ("/etc/passwd").createSymbolicLink (src.getChildFile ("l"), true));
    int status = -1;
    // With -y zip stores the link itself; without it zip would follow the link and pack the
    // target's contents as an ordinary file named "l".
    shell ("cd " + quoted (src) + " && zip -q -y ../links.zip a.txt l", &status);
    ASSERT_EQ (status, 0);
    const auto reply = extract ("links", base.getChildFile ("links.zip"));
    ASSERT_TRUE ((bool) reply["success"]) << reply["error"].toString();
    EXPECT_EQ (relativePaths (reply), "a.txt");
    EXPECT_FALSE (destinationOf (reply).getChildFile ("l").existsAsFile());
}

TEST_F (ZipOnTheBridge, SevenZipArchivesExtractAndZip64AndDamageAreRefused)
{
    const auto src = base.getChildFile ("album");
    src.getChildFile ("stems").createDirectory();
    // The fixed seed gives the same noise on every run. Noise hardly compresses while the repeated
    // text below shrinks a lot, so the archive holds both kinds of data.
    juce::Random random (3);
    juce::MemoryBlock noise (300000);
    random.fillBitsRandomly (noise.getData(), noise.getSize());
    src.getChildFile ("stems/keys.wav").replaceWithData (noise.getData(), noise.getSize());
    src.getChildFile ("notes.txt").replaceWithText (juce::String::repeatedString ("la ", 10000));
    int status = -1;
    shell ("cd " + quoted (base) + " && 7z a -tzip -bd -bso0 seven.zip album", &status);
    ASSERT_EQ (status, 0);
    auto reply = extract ("7z", base.getChildFile ("seven.zip"));
    ASSERT_TRUE ((bool) reply["success"]) << reply["error"].toString();
    EXPECT_EQ (relativePaths (reply), "album/notes.txt|album/stems/keys.wav");
    EXPECT_EQ (sha256sum (destinationOf (reply).getChildFile ("album/stems/keys.wav")), sha256sum (src.getChildFile ("stems/keys.wav")));
    const auto progress = events ("EXTRACT_ZIP_PROGRESS");
    ASSERT_FALSE (progress.empty());
    EXPECT_EQ (progress.back()["id"].toString(), "7z");
    EXPECT_EQ ((int) progress.back()["entriesDone"], (int) progress.back()["entriesTotal"]);
    // The last progress event counts uncompressed bytes: 300000 of noise plus 10000 times the
    // three characters of "la ".
    EXPECT_EQ ((juce::int64) progress.back()["bytesWritten"], 300000 + 30000);

    // -fz forces the Zip64 format even for this small file. It is refused with the same message as
    // a file that is no archive at all.
    shell ("cd " + quoted (base) + " && zip -q -fz z64.zip album/notes.txt", &status);
    ASSERT_EQ (status, 0);
    // The literal is split after \xb1 because "a" and "d" are hexadecimal digits and would be read
    // as part of the escape.
    const juce::String damaged = juce::String::fromUTF8 ("El archivo ZIP est\xc3\xa1 vac\xc3\xado o da\xc3\xb1" "ado.");
    EXPECT_EQ (extract ("z64", base.getChildFile ("z64.zip"))["error"].toString(), damaged);

    const auto notZip = base.getChildFile ("not.zip");
    notZip.replaceWithText ("just text");
    EXPECT_EQ (extract ("text", notZip)["error"].toString(), damaged);

    // An archive of folders alone is a success with an empty list, not an error.
    reply = extract ("folders", python ("folders.zip", "z.writestr('a/', b'')\nz.writestr('a/b/', b'')"));
    EXPECT_TRUE ((bool) reply["success"]);
    EXPECT_EQ (reply["paths"].size(), 0);

    // With no path given the message ends right after the colon. In the next request "***" is not
    // base64, so the plain zipPath is used and shows up in the error.
    send ("EXTRACT_ZIP", { { "id", "none" } });
    EXPECT_EQ (waitFor ("EXTRACT_ZIP_RESULT", "none")["error"].toString(), "Archivo ZIP no encontrado: ");
    send ("EXTRACT_ZIP", { { "id", "plain" }, { "pathB64", "***" }, { "zipPath", base.getChildFile ("missing.zip").getFullPathName() } });
    EXPECT_EQ (waitFor ("EXTRACT_ZIP_RESULT", "plain")["error"].toString(), "Archivo ZIP no encontrado: " + base.getChildFile ("missing.zip").getFullPathName());
}

TEST_F (ZipOnTheBridge, AnEntryLargerThanItsDeclaredSizeIsRefused)
{
    // The directory says 10 bytes; the data inflates to 100000.
    auto archive = python ("liar.zip", "z.writestr('big.bin', b'\\0' * 100000)");
    const auto script = base.getChildFile ("patch.py");
    // The uncompressed size is a little-endian 32-bit number at offset 24 of the central header
    // and at offset 22 of the local one. Both are set to 10 so that they agree with each other and
    // only the data contradicts them.
    script.replaceWithText ("import sys, struct\nd = bytearray(open(sys.argv[1], 'rb').read())\n"
                            "c = d.find(b'PK\\x01\\x02')\nstruct.pack_into('<I', d, c + 24, 10)\n"
                            "l = d.find(b'PK\\x03\\x04')\nstruct.pack_into('<I', d, l + 22, 10)\nopen(sys.argv[1], 'wb').write(d)\n");
    int status = -1;
    shell ("python3 " + quoted (script) + " " + quoted (archive), &status);
    ASSERT_EQ (status, 0);
    const auto reply = extract ("liar", archive);
    EXPECT_FALSE ((bool) reply["success"]);
    EXPECT_TRUE (reply["error"].toString().startsWith ("Error descomprimiendo ZIP: ")) << reply["error"].toString();
    // A partly written file may remain, but the bound is below the 100000 bytes of data, so
    // writing must have stopped before the end.
    for (const auto& f : root.getChildFile ("tmp").findChildFiles (juce::File::findFiles, true, "*"))
        EXPECT_LE (f.getSize(), 65536) << f.getFullPathName();
}

TEST_F (ZipOnTheBridge, BombsAndFloodsOfEntriesAreRefusedBeforeAnythingIsWritten)
{
    // The limits are shared with the code under test and outlive this test, so they are put back
    // at the end. The checks in between are EXPECTs because a failing ASSERT would return early
    // and leave the lowered limit for later tests.
    const auto saved = corvantix::limits::archivos();
    corvantix::limits::setArchivos ({ 200, saved.maxRatio, saved.maxContenido });
    struct Case
    {
        const char* name;
        const char* script;
        const char* error;
    } cases[] = {
        // 64 MB of zeros in some 60 KB: far past any ratio real songs reach
        { "bomb.zip", "z.writestr('a.wav', b'\\0' * (64 << 20))", "expands" },
        { "flood.zip", "for i in range(201): z.writestr('e%d.txt' % i, b'x')", "201 entries" },
    };
    for (const auto& c : cases)
    {
        const auto archive = python (c.name, c.script);
        const auto reply = extract (c.name, archive);
        EXPECT_FALSE ((bool) reply["success"]) << c.name;
        EXPECT_TRUE (reply["error"].toString().startsWith ("Error descomprimiendo ZIP: ")) << reply["error"].toString();
        EXPECT_TRUE (reply["error"].toString().contains (c.error)) << reply["error"].toString();
        // Refusal has to come before the first file is written, so even a partial file fails this;
        // an empty folder would not.
        EXPECT_TRUE (root.getChildFile ("tmp").findChildFiles (juce::File::findFiles, true, "*").isEmpty()) << c.name;
    }
    // the same flood under the limit is extracted whole
    corvantix::limits::setArchivos ({ 201, saved.maxRatio, saved.maxContenido });
    const auto reply = extract ("flood-ok", base.getChildFile ("flood.zip"));
    EXPECT_TRUE ((bool) reply["success"]) << reply["error"].toString();
    EXPECT_EQ (reply["paths"].size(), 201);
    corvantix::limits::setArchivos (saved);
}

TEST_F (SweepOnTheBridge, OnlyUnnamedFoldersOldEnoughGo)
{
    // The ages of 31 and 29 minutes lie on either side of the age a folder must reach to be swept.
    // "touched" is an old folder with a file only 10 minutes old, which is enough to keep it.
    // "kept" and "KEPT" are two folders only on a file system that tells letter case apart.
    const auto kept = folder ("Songs/kept", 120);
    const auto orphan = folder ("Songs/orphan", 31);
    const auto young = folder ("Songs/young", 29);
    const auto touched = folder ("Songs/touched", 120, 10);
    const auto caseOnly = folder ("Songs/KEPT", 120);
    const auto padKept = folder ("Pads/Pad1", 120);
    const auto padGone = folder ("Pads/old-pad", 120);

    // The empty id among the songs neither protects a folder nor stops the sweep.
    sweep (juce::Array<juce::var> { "kept", "" }, juce::Array<juce::var> { b64 ("pad1"), b64 ("other") }, true);
    EXPECT_TRUE (kept.isDirectory());
    EXPECT_FALSE (orphan.exists());
    EXPECT_TRUE (young.isDirectory());
    EXPECT_TRUE (touched.isDirectory());
    EXPECT_FALSE (caseOnly.exists());   // song ids match exactly
    EXPECT_TRUE (padKept.isDirectory());   // pad folders ignore letter case
    EXPECT_FALSE (padGone.exists());
    EXPECT_TRUE (logged (juce::String::fromUTF8 ("[OrphanSweep] borrada carpeta sin due\xc3\xb1o: Songs/orphan")));
    // The two are "orphan" and "KEPT"; at 1000 bytes each the freed space shows as 0 MB.
    EXPECT_TRUE (logged (juce::String::fromUTF8 ("[OrphanSweep] 2 carpeta(s) hu\xc3\xa9rfana(s), 0 MB liberados")));
    EXPECT_TRUE (logged ("[OrphanSweep] 1 carpeta(s) de pad, 0 MB liberados"));

    // A pad list that lost an entry in decoding sweeps no pad; an empty song list sweeps nothing.
    const auto another = folder ("Songs/another", 60);
    const auto padOld = folder ("Pads/pad-old", 60);
    // "%%%" does not decode, so two pads are sent and one is understood. The songs are still
    // swept, but no pad summary is to be expected.
    sweep (juce::Array<juce::var> { "kept" }, juce::Array<juce::var> { b64 ("pad1"), "%%%" }, false);
    EXPECT_FALSE (another.exists());
    EXPECT_TRUE (padOld.isDirectory());
    EXPECT_TRUE (logged ("[OrphanSweep] pads: 2 enviadas y 1 decodificadas"));

    const auto lonely = folder ("Songs/lonely", 60);
    main->getWebBrowser().clearEmittedEvents();
    // Sent directly because sweep() would wait its full time for a song summary that does not
    // come. "Pad1" and "PAD1" become one name once letter case is ignored, so this list too counts
    // as 2 sent and 1 decoded.
    send ("SWEEP_ORPHAN_SONG_FOLDERS", { { "songIds", juce::Array<juce::var>() }, { "padFoldersB64", juce::Array<juce::var> { b64 ("Pad1"), b64 ("PAD1") } } });
    EXPECT_TRUE (logged ("[OrphanSweep] pads: 2 enviadas y 1 decodificadas"));
    // There is no event to wait for when nothing is swept, so a wrongly started sweep is given
    // time to do its damage before the folders are checked.
    pumpFor (300);
    EXPECT_TRUE (lonely.isDirectory());
    EXPECT_TRUE (padOld.isDirectory());
}

TEST_F (SweepWhilePlaying, ThePlayingSongsFolderIsNeverSwept)
{
    const auto playing = root.getChildFile ("Songs/playing");
    const auto stem = writeConstantWav (playing.getChildFile ("drums.wav"), 0.25f, 48000, 48000.0);
    send ("LOAD_SONG", { { "songId", "playing" }, { "duration", 1.0 },
                         { "tracks", juce::Array<juce::var> { message ({}, { { "id", "t1" }, { "url", stem.getFullPathName() } }) } } });
    // The song has to be loaded before the sweep, since being in use is what must protect its
    // folder.
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 20000));
    // File and folder are both made two hours old and the list sent below does not name the song,
    // so neither age nor name can be what saves it. The orphan beside it shows that the sweep did
    // run.
    const auto old = juce::Time::getCurrentTime() - juce::RelativeTime::hours (2);
    stem.setLastModificationTime (old);
    playing.setLastModificationTime (old);
    const auto orphan = folder ("Songs/orphan", 60);

    sweep (juce::Array<juce::var> { "somethingElse" }, {}, false);
    EXPECT_FALSE (orphan.exists());
    EXPECT_TRUE (stem.existsAsFile());
}
