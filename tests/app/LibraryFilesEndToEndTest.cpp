// The library's own files driven as the page drives them: the index, saved files, files taken
// over from disk, chunked blobs, deletions, existence checks, hashes and images.
#include "tests/app/LibraryTestSupport.h"
#include "tests/app/OutsideTheLibrary.h"
#include "tests/support/FileSizeLimit.h"

#include "app/services/FileChoosers.h"
#include "platform/json/TextBytes.h"
#include "storage/ChosenPaths.h"
#include "storage/LibraryFileStore.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace
{
using maintest::message;

class LibraryFiles : public LibraryPage
{
protected:
    juce::var saveFile (const juce::String& id, const juce::String& filename, const juce::String& subfolder, const juce::String& data)
    {
        send ("SAVE_FILE", { { "id", id }, { "filename", filename }, { "subfolder", subfolder }, { "data", data } });
        return waitFor ("FILE_SAVED", id);
    }

    juce::var saveFromPath (const juce::String& id, const juce::File& source, const juce::String& filename, const juce::String& subfolder = {})
    {
        send ("SAVE_FILE_FROM_PATH", { { "id", id }, { "pathB64", b64 (source.getFullPathName()) }, { "filename", filename }, { "subfolder", subfolder } });
        return waitFor ("FILE_SAVED", id);
    }

    juce::var chunk (const juce::String& id, const juce::String& data, bool isLast, int index = -1, const juce::String& suffix = ".wav")
    {
        main->getWebBrowser().clearEmittedEvents();
        auto m = message ("WRITE_BLOB_TEMP_CHUNK", { { "id", id }, { "dataBase64", data }, { "isLast", isLast }, { "suffix", suffix } });
        if (index >= 0)
            m.getDynamicObject()->setProperty ("chunkIndex", index);
        m.getDynamicObject()->setProperty ("messageId", ++messageId);
        main->getWebBrowser().injectPageEvent ("toNative", m);
        for (auto* a : { "BLOB_TEMP_CHUNK_ACK", "BLOB_TEMP_COMPLETE", "BLOB_TEMP_ERROR" })
            if (auto e = events (a); ! e.empty())
                return e.back();
        return {};
    }

    static juce::Array<juce::File> blobFiles()
    {
        return corvantix::storage::carpetaDeBlobs().findChildFiles (juce::File::findFiles, false, juce::String (corvantix::storage::prefijoDeBlob) + "*");
    }
};
} // namespace

TEST_F (LibraryFiles, TheIndexIsSavedWholeAndReadBack)
{
    // The page's own read of the index, from the program's origin, read off the message thread.
    auto fetched = [&]
    {
        const auto r = main->getWebBrowser().getHeadless()->fetch ("/library.json");
        return std::string (reinterpret_cast<const char*> (r.resource.data.data()), r.resource.data.size());
    };
    EXPECT_EQ (fetched(), "{}");

    send ("LOAD_LIBRARY");
    ASSERT_EQ (waitForCount ("LIBRARY_DATA", 1).size(), 1u);
    EXPECT_EQ (events ("LIBRARY_DATA")[0]["data"].toString(), "");

    const auto text = juce::String::fromUTF8 ("{\"songs\":[{\"id\":\"s1\",\"name\":\"Canci\xc3\xb3n\"}]}");
    send ("SAVE_LIBRARY", { { "data", text } });
    ASSERT_EQ (waitForCount ("LIBRARY_SAVED", 1).size(), 1u);
    EXPECT_EQ (root.getChildFile ("library.json").loadFileAsString(), text);
    EXPECT_TRUE ((bool) events ("LIBRARY_SAVED")[0]["ok"]);
    EXPECT_FALSE (events ("LIBRARY_SAVED")[0].hasProperty ("error"));

    // An empty save never empties the index, and says so.
    send ("SAVE_LIBRARY", { { "data", "" } });
    send ("SAVE_LIBRARY");
    ASSERT_EQ (waitForCount ("LIBRARY_SAVED", 3).size(), 3u);
    EXPECT_EQ (root.getChildFile ("library.json").loadFileAsString(), text);
    for (size_t i = 1; i < 3; ++i)
    {
        EXPECT_FALSE ((bool) events ("LIBRARY_SAVED")[i]["ok"]);
        EXPECT_EQ (events ("LIBRARY_SAVED")[i]["error"].toString(), "empty_data");
    }
    EXPECT_TRUE (root.findChildFiles (juce::File::findFiles, false, ".library.json*").isEmpty());   // no temporary left

    send ("LOAD_LIBRARY");
    ASSERT_EQ (waitForCount ("LIBRARY_DATA", 2).size(), 2u);
    EXPECT_EQ (events ("LIBRARY_DATA").back()["data"].toString(), text);
    // Asked without an id, the answer is the action and the text alone; asked with one, it
    // carries that id, so each reader takes its own answer.
    EXPECT_EQ (juce::JSON::toString (events ("LIBRARY_DATA").back(), true), juce::JSON::toString (juce::JSON::parse (
        "{\"action\": \"LIBRARY_DATA\", \"data\": " + juce::JSON::toString (text) + "}"), true));
    send ("LOAD_LIBRARY", { { "id", "read-7" } });
    EXPECT_EQ (waitFor ("LIBRARY_DATA", "read-7")["data"].toString(), text);
    EXPECT_EQ (fetched(), text.toStdString());

    // An index as another program may leave it: its byte-order mark left out, bytes that are not
    // UTF-8 read as U+FFFD, a NUL kept; one in UTF-16 read as text.
    const std::pair<std::string, std::string> onDisk[] = {
        { "\xef\xbb\xbf{\"a\":1}", "{\"a\":1}" },
        { std::string ("{\"a\":\"x\xff\0y\"}", 11), std::string ("{\"a\":\"x\xef\xbf\xbd\0y\"}", 13) },
        { std::string ("\xff\xfe{\0}\0", 6), "{}" },
    };
    int read = 0;
    const auto readBack = [&] (const std::string& bytes, const std::string& page)
    {
        ASSERT_TRUE (root.getChildFile ("library.json").replaceWithData (bytes.data(), bytes.size()));
        const auto id = "odd-" + juce::String (++read);
        send ("LOAD_LIBRARY", { { "id", id } });
        EXPECT_EQ (corvantix::json::bytesOfText (waitFor ("LIBRARY_DATA", id)["data"]), page) << read;
    };
    for (const auto& [bytes, page] : onDisk)
        readBack (bytes, page);

    // A long index is read in pieces: a character whose bytes stand across a piece's end (64 KiB
    // in, after a byte-order mark or not) reads as it does anywhere, and so does a broken one.
    const std::string replacement ("\xef\xbf\xbd");
    for (const std::string mark : { "", "\xef\xbb\xbf" })
        for (const std::string character : { "\xc3\xb1", "\xe2\x82\xac", "\xf0\x9d\x84\x9e" })
            for (size_t before = 1; before <= character.size(); ++before)
            {
                const std::string head ((size_t) 65536 - mark.size() - before, 'a');
                readBack (mark + head + character + "b", head + character + "b");
            }
    const std::string head (65535, 'a');
    readBack (head + "\xe2" + "b", head + replacement + "b");
    readBack (head + "\xe2\x82" + "b", head + replacement + replacement + "b");
    readBack (head + "\xf0\x9d\x84", head + replacement + replacement + replacement);
}

// The index's saves and reads run off the message thread, one after another in the order the
// page sent them: a read asked right after a save is answered with what that save wrote, and
// of saves sent back to back the last one asked is what stays on disk.
TEST_F (LibraryFiles, SavesAndReadsOfTheIndexLandInTheOrderAsked)
{
    const auto big = juce::String::repeatedString ("{\"songs\":[]} ", 200000);
    for (int round = 0; round < 5; ++round)
    {
        const auto last = "{\"songs\":[" + juce::String (round) + "]}";
        send ("SAVE_LIBRARY", { { "data", big }, { "id", "big-" + juce::String (round) } });
        send ("SAVE_LIBRARY", { { "data", last }, { "id", "small-" + juce::String (round) } });
        send ("LOAD_LIBRARY", { { "id", "read-" + juce::String (round) } });
        EXPECT_EQ (waitFor ("LIBRARY_DATA", "read-" + juce::String (round))["data"].toString(), last) << round;
        EXPECT_TRUE ((bool) waitFor ("LIBRARY_SAVED", "small-" + juce::String (round))["ok"]);
        EXPECT_EQ (root.getChildFile ("library.json").loadFileAsString(), last);
    }
    // Every save was answered once, in the order sent.
    const auto saved = events ("LIBRARY_SAVED");
    ASSERT_EQ (saved.size(), 10u);
    for (size_t i = 0; i < saved.size(); ++i)
        EXPECT_EQ (saved[i]["id"].toString(), juce::String (i % 2 == 0 ? "big-" : "small-") + juce::String ((int) i / 2));
}

// The index as the page posts it, text and all: written as the page wrote it, a lone half of a
// character as U+FFFD; one the page's reader refuses (a NUL) is answered, and the index stays.
TEST_F (LibraryFiles, TheIndexAsThePagePostsItIsWrittenAsThePageReaderReadsIt)
{
    auto postSave = [&] (const std::string& quotedIndex, const juce::String& id)
    {
        const auto text = R"({"eventId":"toNative","payload":{"action":"SAVE_LIBRARY","data":)" + quotedIndex + R"(,"id":")"
                          + id.toStdString() + R"(","messageId":)" + std::to_string (++messageId) + "}}";
        EXPECT_TRUE (main->getWebBrowser().getHeadless()->injectPageMessage (juce::String::fromUTF8 (text.data(), (int) text.size())));
    };
    const auto file = root.getChildFile ("library.json");
    postSave (R"("{\"songs\":[{\"name\":\"Caf\u00e9 \\\\ \ud834\udd1e\"}]}")", "plain");
    EXPECT_TRUE ((bool) waitFor ("LIBRARY_SAVED", "plain")["ok"]);
    EXPECT_EQ (file.loadFileAsString(), juce::String::fromUTF8 ("{\"songs\":[{\"name\":\"Caf\xc3\xa9 \\\\ \xf0\x9d\x84\x9e\"}]}"));

    postSave (R"("{\"name\":\"a\ud800b\"}")", "half");
    EXPECT_TRUE ((bool) waitFor ("LIBRARY_SAVED", "half")["ok"]);
    const auto withReplacement = juce::String::fromUTF8 ("{\"name\":\"a\xef\xbf\xbd" "b\"}");
    EXPECT_EQ (file.loadFileAsString(), withReplacement);

    postSave (R"("{\"name\":\"a\u0000b\"}")", "nul");
    const auto refused = waitFor ("LIBRARY_SAVED", "nul");
    EXPECT_FALSE ((bool) refused["ok"]);
    EXPECT_TRUE (refused["error"].toString().startsWith ("json-rechazado")) << refused["error"].toString();
    EXPECT_EQ (file.loadFileAsString(), withReplacement);

    postSave (R"("")", "empty");
    EXPECT_EQ (waitFor ("LIBRARY_SAVED", "empty")["error"].toString(), "empty_data");
}

TEST_F (LibraryFiles, AFullDiskKeepsTheOldIndexAndSaysTheDiskIsFull)
{
    const auto file = root.getChildFile ("library.json");
    send ("SAVE_LIBRARY", { { "data", "{\"songs\":[]}" }, { "id", "lib-1" } });
    ASSERT_TRUE ((bool) waitFor ("LIBRARY_SAVED", "lib-1")["ok"]);
    ASSERT_EQ (file.loadFileAsString(), "{\"songs\":[]}");
    const auto big = "{\"songs\":[\"" + juce::String::repeatedString ("x", 20000) + "\"]}";
    juce::var answer;
    {
        const FileSizeLimit full (8192);
        send ("SAVE_LIBRARY", { { "data", big }, { "id", "lib-2" } });
        answer = waitFor ("LIBRARY_SAVED", "lib-2");
    }
    EXPECT_EQ (file.loadFileAsString(), "{\"songs\":[]}");
    EXPECT_FALSE ((bool) answer["ok"]);
    EXPECT_EQ (answer["id"].toString(), "lib-2");
    EXPECT_TRUE (answer["error"].toString().startsWith ("sin-espacio")) << answer["error"].toString();
    EXPECT_TRUE (root.findChildFiles (juce::File::findFiles, false, ".library.json*").isEmpty());
    // With room again the same save goes through.
    send ("SAVE_LIBRARY", { { "data", big }, { "id", "lib-3" } });
    EXPECT_TRUE ((bool) waitFor ("LIBRARY_SAVED", "lib-3")["ok"]);
    EXPECT_EQ (file.loadFileAsString(), big);

    // The same as the page posts it, an index of several megabytes written as it is unquoted:
    // the disk full partway keeps the old index, and says so.
    std::string quoted, expected;
    for (int i = 0; quoted.size() < (3u << 20); ++i)
    {
        quoted += R"({\"n\":\"Caf\u00e9 )" + std::to_string (i) + R"(\"},)";
        expected += "{\"n\":\"Caf\xc3\xa9 " + std::to_string (i) + "\"},";
    }
    auto post = [&] (const juce::String& id)
    {
        const auto text = R"({"eventId":"toNative","payload":{"action":"SAVE_LIBRARY","data":")" + quoted + R"(","id":")" + id.toStdString()
                          + R"(","messageId":)" + std::to_string (++messageId) + "}}";
        EXPECT_TRUE (main->getWebBrowser().getHeadless()->injectPageMessage (juce::String::fromUTF8 (text.data(), (int) text.size())));
        return waitFor ("LIBRARY_SAVED", id);
    };
    {
        const FileSizeLimit full (2 << 20);
        answer = post ("lib-4");
    }
    EXPECT_EQ (file.loadFileAsString(), big);
    EXPECT_TRUE (answer["error"].toString().startsWith ("sin-espacio")) << answer["error"].toString();
    EXPECT_TRUE (root.findChildFiles (juce::File::findFiles, false, ".library.json*").isEmpty());
    EXPECT_TRUE ((bool) post ("lib-5")["ok"]);
    EXPECT_TRUE (file.loadFileAsString().toStdString() == expected);
}

TEST_F (LibraryFiles, AFileSavedOnAFullDiskKeepsTheOldOneAndSaysTheDiskIsFull)
{
    const auto existing = root.getChildFile ("Songs/s1/drums.wav");
    existing.getParentDirectory().createDirectory();
    existing.replaceWithText ("the user's take");
    juce::var reply;
    {
        const FileSizeLimit full (8192);
        reply = saveFile ("full", "drums.wav", "Songs/s1", b64 (bytesOf (juce::String::repeatedString ("x", 20000))));
    }
    EXPECT_FALSE ((bool) reply["ok"]);
    EXPECT_TRUE (reply["error"].toString().startsWith ("sin-espacio")) << reply["error"].toString();
    EXPECT_EQ (existing.loadFileAsString(), "the user's take");
    EXPECT_TRUE (existing.getParentDirectory().findChildFiles (juce::File::findFiles, false, ".drums.wav*").isEmpty());
}

TEST_F (LibraryFiles, SavedFilesLandWhereTheSanitisedSubfolderSays)
{
    struct Row { const char* subfolder; const char* filename; const char* expectedRelative; const char* error; };
    const Row rows[] = {
        { "../a/./b", "x.wav", "a/b/x.wav", nullptr },
        { "a\\b", "y.wav", "a/b/y.wav", nullptr },
        { "../..", "z.wav", "z.wav", nullptr },
        { "", "n#1.wav", "n#1.wav", nullptr },
        { "Songs/s1", "a/b.wav", nullptr, "write_failed" },
        { "Songs/s1", "...", nullptr, "write_failed" },
        { "Songs/s1", "c:d.wav", nullptr, "write_failed" },
    };
    int n = 0;
    for (const auto& r : rows)
    {
        const auto id = "save-" + juce::String (++n);
        const auto reply = saveFile (id, r.filename, r.subfolder, b64 (bytesOf ("bytes of " + id)));
        ASSERT_TRUE (reply.isObject()) << r.subfolder << " " << r.filename;
        if (r.error != nullptr)
        {
            EXPECT_FALSE ((bool) reply["ok"]) << r.filename;
            EXPECT_EQ (reply["error"].toString(), r.error);
            EXPECT_FALSE (reply.hasProperty ("path"));
            continue;
        }
        const auto target = root.getChildFile (r.expectedRelative);
        EXPECT_TRUE ((bool) reply["ok"]) << r.subfolder;
        EXPECT_EQ (reply["path"].toString(), target.getFullPathName());
        EXPECT_EQ (reply["url"].toString(), "file://" + target.getFullPathName());
        EXPECT_EQ (reply["pathB64"].toString(), b64 (target.getFullPathName()));
        EXPECT_EQ (target.loadFileAsString(), "bytes of " + id);
    }
    // Success is also announced in typed form.
    const auto typed = maintest::typedEventsOf (main->getWebBrowser(), "FILE_SAVED");
    ASSERT_EQ (typed.size(), 4u);
    EXPECT_EQ (typed[0]["path"].toString(), root.getChildFile ("a/b/x.wav").getFullPathName());
}

TEST_F (LibraryFiles, AFailedOrEmptySaveNeverCostsTheFileAndNeverAnswersOk)
{
    const auto existing = root.getChildFile ("Songs/s1/drums.wav");
    existing.getParentDirectory().createDirectory();
    existing.replaceWithText ("the user's take");

    auto reply = saveFile ("empty", "drums.wav", "Songs/s1", "");
    EXPECT_FALSE ((bool) reply["ok"]);
    EXPECT_EQ (reply["error"].toString(), "empty_data");
    EXPECT_EQ (existing.loadFileAsString(), "the user's take");

    reply = saveFile ("garbage", "drums.wav", "Songs/s1", "***not base64***");
    EXPECT_EQ (reply["error"].toString(), "base64_decode_failed");
    EXPECT_EQ (existing.loadFileAsString(), "the user's take");

    // A link inside the root that leads out of it is not followed to write.
    const auto outside = base.getChildFile ("outside");
    outside.createDirectory();
    ASSERT_TRUE (outside.createSymbolicLink (root.getChildFile ("escape"), true));
    reply = saveFile ("escape", "x.wav", "escape/deeper", b64 (bytesOf ("x")));
    EXPECT_EQ (reply["error"].toString(), "write_failed");
    EXPECT_FALSE (outside.getChildFile ("deeper").exists());

    // Exactly at the cap is stored; one character more is refused with nothing written.
    juce::String atCap = juce::String::repeatedString ("QUFB", 16777216 / 4);
    reply = saveFile ("cap", "cap.bin", "", atCap);
    EXPECT_TRUE ((bool) reply["ok"]);
    EXPECT_EQ (root.getChildFile ("cap.bin").getSize(), 16777216 / 4 * 3);
    reply = saveFile ("over", "over.bin", "", atCap + "Q");
    EXPECT_EQ (reply["error"].toString(), "payload_too_large");
    EXPECT_FALSE (reply.hasProperty ("path"));
    EXPECT_FALSE (root.getChildFile ("over.bin").exists());
}

TEST_F (LibraryFiles, FilesTakenOverFromDiskKeepTheUsersOriginal)
{
    // A finished blob is the program's own temporary: it is moved.
    const auto blob = chunk ("b", b64 (bytesOf ("blob bytes")), true);
    ASSERT_EQ (blob["action"].toString(), "BLOB_TEMP_COMPLETE");
    const juce::File temp (blob["path"].toString());
    auto reply = saveFromPath ("move", temp, "blob.wav", "Songs/s1");
    EXPECT_TRUE ((bool) reply["ok"]);
    EXPECT_EQ (root.getChildFile ("Songs/s1/blob.wav").loadFileAsString(), "blob bytes");
    EXPECT_FALSE (temp.exists());

    // A file of the user's elsewhere is copied: it stays where it was.
    const auto users = base.getChildFile ("Desktop/take.wav");
    users.getParentDirectory().createDirectory();
    chooseFolderInTheDialog (users.getParentDirectory());
    users.replaceWithText ("user take");
    reply = saveFromPath ("copy", users, "take.wav", "Songs/s1");
    EXPECT_TRUE ((bool) reply["ok"]);
    EXPECT_EQ (root.getChildFile ("Songs/s1/take.wav").loadFileAsString(), "user take");
    EXPECT_TRUE (users.existsAsFile());

    // A refused name answers move_failed and deletes nothing.
    reply = saveFromPath ("refused", users, "../evil.wav", "Songs/s1");
    EXPECT_EQ (reply["error"].toString(), "move_failed");
    EXPECT_TRUE (users.existsAsFile());

    // Already in place: nothing moves.
    const auto placed = root.getChildFile ("Songs/s1/take.wav");
    reply = saveFromPath ("same", placed, "take.wav", "Songs/s1");
    EXPECT_TRUE ((bool) reply["ok"]);
    EXPECT_EQ (placed.loadFileAsString(), "user take");

    // An over-long twin falls back to "path"; no path at all is a missing source.
    send ("SAVE_FILE_FROM_PATH", { { "id", "long" }, { "pathB64", juce::String::repeatedString ("A", 8193) }, { "path", users.getFullPathName() },
                                   { "filename", "long.wav" } });
    EXPECT_TRUE ((bool) waitFor ("FILE_SAVED", "long")["ok"]);
    send ("SAVE_FILE_FROM_PATH", { { "id", "none" }, { "filename", "x.wav" } });
    EXPECT_EQ (waitFor ("FILE_SAVED", "none")["error"].toString(), "source_not_found");
}

TEST_F (LibraryFiles, BlobChunksArriveInOrderOrTheBlobIsAbandoned)
{
    const ScopedTemporaryFolder temporary ("blobs");
    const auto before = blobFiles().size();
    EXPECT_EQ (chunk ("a", b64 (bytesOf ("one ")), false, 0)["action"].toString(), "BLOB_TEMP_CHUNK_ACK");
    EXPECT_EQ (chunk ("a", b64 (bytesOf ("two ")), false, 1)["action"].toString(), "BLOB_TEMP_CHUNK_ACK");
    auto done = chunk ("a", "", true, 2);
    ASSERT_EQ (done["action"].toString(), "BLOB_TEMP_COMPLETE");
    const juce::File a (done["path"].toString());
    EXPECT_EQ (a.loadFileAsString(), "one two ");
    EXPECT_EQ (a.getFileExtension(), ".wav");
    EXPECT_EQ (done["pathB64"].toString(), b64 (a.getFullPathName()));

    // A chunk that skips one abandons the blob and its file.
    chunk ("b", b64 (bytesOf ("x")), false, 0);
    auto error = chunk ("b", b64 (bytesOf ("z")), false, 2);
    EXPECT_EQ (error["action"].toString(), "BLOB_TEMP_ERROR");
    EXPECT_EQ (error["error"].toString(), "Chunk out of order: expected 1, got 2");
    EXPECT_EQ (blobFiles().size(), before + 1);   // only a's completed file

    // An over-size chunk, undecodable text, and a suffix that tries to climb out.
    chunk ("c", b64 (bytesOf ("x")), false, 0);
    EXPECT_EQ (chunk ("c", juce::String::repeatedString ("A", 4194305), false, 1)["error"].toString(), "Chunk exceeds bridge size limit");
    chunk ("d", b64 (bytesOf ("x")), false, 0);
    EXPECT_EQ (chunk ("d", "!!!", false, 1)["error"].toString(), "Base64 decode failed");
    done = chunk ("e", b64 (bytesOf ("e")), true, 0, "/../../x");
    ASSERT_EQ (done["action"].toString(), "BLOB_TEMP_COMPLETE");
    EXPECT_EQ (juce::File (done["path"].toString()).getParentDirectory(), corvantix::storage::carpetaDeBlobs());

    // An unfinished blob leaves nothing behind when the program ends.
    chunk ("f", b64 (bytesOf ("half")), false, 0);
    EXPECT_EQ (blobFiles().size(), before + 3);
    main.reset();
    EXPECT_EQ (blobFiles().size(), before + 2);
    a.deleteFile();
    juce::File (done["path"].toString()).deleteFile();
}

TEST_F (LibraryFiles, OfTheSystemsTemporaryFolderOnlyWhatTheProgramWroteThereIsOpenToThePage)
{
    const ScopedTemporaryFolder temporary ("other-programs");
    const auto folder = corvantix::storage::carpetaDeBlobs();
    // Another program's credentials cache, and a file planted under a blob's name.
    const auto foreign = folder.getChildFile ("krb5cc_1000");
    const auto planted = folder.getChildFile (juce::String (corvantix::storage::prefijoDeBlob) + "0123abcd.wav");
    foreign.replaceWithText ("ticket");
    planted.replaceWithText ("planted");
    const auto done = chunk ("mine", b64 (bytesOf ("our own bytes")), true, 0);
    ASSERT_EQ (done["action"].toString(), "BLOB_TEMP_COMPLETE");

    send ("READ_FILE_BASE64", { { "id", "foreign" }, { "path", foreign.getFullPathName() } });
    send ("READ_FILE_BASE64", { { "id", "planted" }, { "path", planted.getFullPathName() } });
    send ("READ_FILE_BASE64", { { "id", "mine" }, { "path", done["path"].toString() } });
    for (const auto* id : { "foreign", "planted" })
    {
        const auto r = waitFor ("READ_FILE_BASE64_RESULT", id);
        EXPECT_FALSE ((bool) r["success"]) << id;
        EXPECT_FALSE (r.hasProperty ("base64") && r["base64"].toString().isNotEmpty()) << id;
    }
    const auto mine = waitFor ("READ_FILE_BASE64_RESULT", "mine");
    EXPECT_TRUE ((bool) mine["success"]);
    EXPECT_EQ (mine["base64"].toString(), b64 (bytesOf ("our own bytes")));
    juce::File (done["path"].toString()).deleteFile();
}

TEST_F (LibraryFiles, TrackAndSongDeletionsStayInsideTheSong)
{
    const auto song = root.getChildFile ("Songs/s1");
    song.getChildFile ("sub").createDirectory();
    song.getChildFile ("x.flac").replaceWithText ("x");
    song.getChildFile ("sub/y.flac").replaceWithText ("y");

    struct Row { const char* filename; bool ok; const char* error; };
    const Row rows[] = {
        { "sub/missing.flac", false, "no existe o no es un archivo" },
        { "sub/y.flac", false, "el archivo no quedo dentro de la carpeta de la cancion" },
        { "", false, "songId o filename vacios" },
        { "../x.flac", true, nullptr },
    };
    int n = 0;
    for (const auto& r : rows)
    {
        const auto id = "del-" + juce::String (++n);
        send ("DELETE_TRACK_FILE", { { "id", id }, { "songId", "s1" }, { "filenameB64", b64 (r.filename) } });
        const auto reply = waitFor ("TRACK_FILE_DELETED", id);
        EXPECT_EQ ((bool) reply["ok"], r.ok) << r.filename;
        if (r.error != nullptr)
        {
            EXPECT_EQ (reply["error"].toString(), r.error);
        }
    }
    EXPECT_FALSE (song.getChildFile ("x.flac").exists());
    EXPECT_TRUE (song.getChildFile ("sub/y.flac").exists());

    // The song's folders and its own tempo renders go; other songs' stay.
    root.getChildFile ("s1/old.wav").create();
    const auto cache = root.getChildFile ("stretch_cache");
    cache.createDirectory();
    for (auto* name : { "s1_120.wav", "s1.wav", "s10_90.wav" })
        cache.getChildFile (name).create();
    send ("DELETE_SONG_FILES", { { "songId", "s1" } });
    EXPECT_FALSE (song.exists());
    EXPECT_FALSE (root.getChildFile ("s1").exists());
    EXPECT_FALSE (cache.getChildFile ("s1_120.wav").exists());
    EXPECT_TRUE (cache.getChildFile ("s1.wav").exists());
    EXPECT_TRUE (cache.getChildFile ("s10_90.wav").exists());

    // Names of the root's own folders are never taken for an older song folder.
    root.getChildFile ("Songs/keep").createDirectory();
    for (auto* id : { "Songs", "..", "a/b", "" })
        send ("DELETE_SONG_FILES", { { "songId", id } });
    EXPECT_TRUE (root.getChildFile ("Songs/keep").isDirectory());
}

TEST_F (LibraryFiles, LocalFilesAreCheckedAndHashedAsSha256sumDoes)
{
    chooseFolderInTheDialog (base);
    const auto spaced = base.getChildFile ("with space/a b.wav");
    spaced.getParentDirectory().createDirectory();
    spaced.replaceWithText ("abc");
    const auto empty = base.getChildFile ("empty.bin");
    empty.create();
    const auto big = base.getChildFile ("big.bin");
    {
        juce::FileOutputStream out (big);
        juce::Random r (7);
        for (int i = 0; i < 6 * 1024 * 1024 / 4; ++i)
            out.writeInt (r.nextInt());
    }

    auto items = juce::Array<juce::var> {
        message ({}, { { "trackId", "url" }, { "path", "file://" + juce::URL::addEscapeChars (spaced.getFullPathName(), false).replace ("%2F", "/") } }),
        message ({}, { { "trackId", "fallback" }, { "pathB64", "!!!" }, { "path", spaced.getFullPathName() } }),
        message ({}, { { "trackId", "folder" }, { "path", base.getFullPathName() } }),
        message ({}, { { "trackId", "none" } }),
    };
    send ("CHECK_LOCAL_FILES", { { "id", "c1" }, { "items", items } });
    const auto status = waitFor ("LOCAL_FILES_STATUS", "c1");
    ASSERT_EQ (status["items"].size(), 4);
    EXPECT_TRUE ((bool) status["items"][0]["exists"]);
    EXPECT_EQ ((int) status["items"][0]["sizeBytes"], 3);
    EXPECT_TRUE ((bool) status["items"][1]["exists"]);
    EXPECT_FALSE ((bool) status["items"][2]["exists"]);
    EXPECT_FALSE ((bool) status["items"][3]["exists"]);
    const auto typed = maintest::typedEventsOf (main->getWebBrowser(), "LOCAL_FILES_STATUS");
    ASSERT_EQ (typed.size(), 1u);
    EXPECT_EQ (typed[0]["items"].size(), 4);

    send ("CHECK_LOCAL_FILES", { { "id", "c2" }, { "items", "not a list" } });
    EXPECT_EQ (waitFor ("LOCAL_FILES_STATUS", "c2")["items"].size(), 0);

    // The same check as the page posts it, its list read on the file job: the same answer. A list
    // that is not well-formed is refused as the general reader refuses any message it cannot read.
    auto* page = main->getWebBrowser().getHeadless();
    const auto posted = [&] (const juce::String& id, const juce::String& list) {
        return R"({"eventId":"toNative","payload":{"action":"CHECK_LOCAL_FILES","id":")" + id + R"(","items":)" + list + "}}";
    };
    ASSERT_TRUE (page->injectPageMessage (posted ("c3", juce::JSON::toString (juce::var (items), true))));
    const auto again = waitFor ("LOCAL_FILES_STATUS", "c3");
    ASSERT_TRUE (again.isObject());
    EXPECT_EQ (juce::JSON::toString (again["items"], true), juce::JSON::toString (status["items"], true));
    EXPECT_EQ (maintest::typedEventsOf (main->getWebBrowser(), "LOCAL_FILES_STATUS").size(), 3u);
    EXPECT_TRUE (page->injectPageMessage (posted ("c4", "[{\"path\": 1,}]")));
    EXPECT_FALSE (page->injectPageMessage (R"({"eventId":"toNative","payload":{"action":"HASH_LOCAL_FILES","id":"h0","items":[{"path": 1,}]}})"));
    const auto refused = waitForCount ("BRIDGE_ERROR", 2);
    ASSERT_EQ (refused.size(), 2u);
    EXPECT_EQ (refused[1]["failedAction"].toString(), "CHECK_LOCAL_FILES");
    EXPECT_EQ (refused[0]["failedAction"].toString(), "HASH_LOCAL_FILES");
    // The page's reader's own reason; where it stood is counted from the list's start.
    const auto reason = [] (const juce::var& e) { return e["error"].toString().upToFirstOccurrenceOf (" at line", false, false); };
    EXPECT_TRUE (reason (refused[1]).startsWith ("json-rechazado: [json.exception.parse_error.101]")) << refused[1]["error"].toString();
    EXPECT_EQ (reason (refused[1]), reason (refused[0]));
    EXPECT_EQ (refused[1]["error"].toString().fromFirstOccurrenceOf ("- ", false, false).upToFirstOccurrenceOf (" at byte", false, false),
               refused[0]["error"].toString().fromFirstOccurrenceOf ("- ", false, false).upToFirstOccurrenceOf (" at byte", false, false));
    EXPECT_FALSE (waitFor ("LOCAL_FILES_STATUS", "c4", "id", 0).isObject());

    items = { message ({}, { { "id", "big" }, { "pathB64", b64 (big.getFullPathName()) } }), message ({}, { { "id", "empty" }, { "path", empty.getFullPathName() } }),
              message ({}, { { "id", "spaced" }, { "path", "file://" + spaced.getFullPathName().replace (" ", "%20") } }),
              message ({}, { { "id", "missing" }, { "path", base.getChildFile ("nope").getFullPathName() } }) };
    send ("HASH_LOCAL_FILES", { { "id", "h1" }, { "items", items } });
    const auto hashed = waitFor ("LOCAL_FILES_HASHED", "h1");
    ASSERT_EQ (hashed["items"].size(), 4);
    EXPECT_EQ (hashed["items"][0]["contentHash"].toString(), sha256sum (big));
    EXPECT_EQ ((juce::int64) hashed["items"][0]["sizeBytes"], big.getSize());
    EXPECT_EQ (hashed["items"][1]["contentHash"].toString(), sha256sum (empty));
    EXPECT_EQ ((int) hashed["items"][1]["sizeBytes"], 0);
    EXPECT_EQ (hashed["items"][2]["contentHash"].toString(), sha256sum (spaced));
    EXPECT_EQ (hashed["items"][3]["id"].toString(), "missing");
    EXPECT_FALSE (hashed["items"][3].hasProperty ("contentHash"));

    send ("HASH_LOCAL_FILES", { { "id", "h2" } });
    EXPECT_EQ (waitFor ("LOCAL_FILES_HASHED", "h2")["items"].size(), 0);
}

TEST_F (LibraryFiles, ImagesAreStoredAsReceivedAndAnsweredWithTheirHash)
{
    chooseFolderInTheDialog (base);
    juce::MemoryBlock png;
    for (int i = 0; i < 1000; ++i)
        png.append ("\x89PNG", 4);
    send ("SAVE_AND_HASH_IMAGE", { { "id", "i1" }, { "filename", "co/ver.png" }, { "subfolder", "Covers" }, { "data", b64 (png) }, { "mimeType", "image/png" } });
    auto reply = waitFor ("IMAGE_SAVE_COMPLETE", "i1");
    const auto stored = root.getChildFile ("Covers/cover.png");
    ASSERT_TRUE ((bool) reply["success"]) << reply["error"].toString();
    EXPECT_EQ (reply["url"].toString(), "file://" + stored.getFullPathName());
    EXPECT_EQ (reply["urlB64"].toString(), b64 ("file://" + stored.getFullPathName()));
    EXPECT_EQ (reply["contentHash"].toString(), sha256sum (stored));
    EXPECT_EQ ((int) reply["sizeBytes"], 4000);
    EXPECT_EQ (reply["mimeType"].toString(), "image/png");

    send ("SAVE_AND_HASH_IMAGE", { { "id", "i2" }, { "filename", ".." }, { "data", b64 (png) } });
    EXPECT_TRUE (waitFor ("IMAGE_SAVE_COMPLETE", "i2")["error"].toString().startsWith ("file_write_failed: "));
    send ("SAVE_AND_HASH_IMAGE", { { "id", "i3" }, { "filename", "cover.png" }, { "subfolder", "Covers" }, { "data", "" } });
    EXPECT_FALSE ((bool) waitFor ("IMAGE_SAVE_COMPLETE", "i3")["success"]);
    EXPECT_EQ (stored.getSize(), 4000);   // an empty image never replaces one

    send ("SAVE_AND_HASH_IMAGE", { { "id", "i4" }, { "filename", "x.png" }, { "data", juce::String::repeatedString ("A", 16777217) } });
    EXPECT_EQ (waitFor ("IMAGE_SAVE_COMPLETE", "i4")["error"].toString(), "payload_too_large");
    const auto typed = maintest::typedEventsOf (main->getWebBrowser(), "IMAGE_SAVE_COMPLETE");
    ASSERT_EQ (typed.size(), 4u);
    EXPECT_FALSE ((bool) typed[3]["success"]);
    EXPECT_EQ ((int) typed[3]["sizeBytes"], 0);

    // From disk: the user's picture is copied in, hashed, and stays where it was.
    const auto picture = base.getChildFile ("Pictures/p.jpg");
    picture.getParentDirectory().createDirectory();
    picture.replaceWithText ("jpeg bytes");
    send ("SAVE_AND_HASH_IMAGE_FROM_PATH", { { "id", "p1" }, { "pathB64", juce::String::repeatedString ("A", 8193) }, { "path", picture.getFullPathName() },
                                             { "filename", "p.jpg" }, { "subfolder", "Covers" }, { "mimeType", "image/jpeg" } });
    reply = waitFor ("IMAGE_SAVE_COMPLETE", "p1");
    ASSERT_TRUE ((bool) reply["success"]) << reply["error"].toString();
    EXPECT_EQ (reply["contentHash"].toString(), sha256sum (picture));
    EXPECT_EQ ((int) reply["sizeBytes"], 10);
    EXPECT_TRUE (picture.existsAsFile());
    EXPECT_EQ (root.getChildFile ("Covers/p.jpg").loadFileAsString(), "jpeg bytes");

    send ("SAVE_AND_HASH_IMAGE_FROM_PATH", { { "id", "p2" }, { "path", root.getChildFile ("Covers/p.jpg").getFullPathName() }, { "filename", "p.jpg" }, { "subfolder", "Covers" } });
    EXPECT_TRUE ((bool) waitFor ("IMAGE_SAVE_COMPLETE", "p2")["success"]);
    EXPECT_TRUE (root.getChildFile ("Covers/p.jpg").existsAsFile());
    send ("SAVE_AND_HASH_IMAGE_FROM_PATH", { { "id", "p3" }, { "path", base.getChildFile ("gone.jpg").getFullPathName() }, { "filename", "g.jpg" } });
    EXPECT_EQ (waitFor ("IMAGE_SAVE_COMPLETE", "p3")["error"].toString(), "source_not_found: " + base.getChildFile ("gone.jpg").getFullPathName());
}

TEST_F (LibraryFiles, FilesOutsideTheLibraryAreNeitherReadNorTakenNorQueuedUntilThePersonChoosesThem)
{
    // Where a person's own documents live: neither in the library nor below the temporary folder.
    const auto documents = folderOutsideTheLibrary ("cx-documents");
    ASSERT_TRUE (documents.isDirectory());
    const auto key = documents.getChildFile ("id_ed25519");
    ASSERT_TRUE (key.replaceWithText ("-----BEGIN OPENSSH PRIVATE KEY-----"));
    const auto inside = root.getChildFile ("Songs/s1/t1.flac");
    inside.getParentDirectory().createDirectory();
    ASSERT_TRUE (inside.replaceWithText ("stem"));
    corvantix::storage::olvidarElecciones();

    const auto item = [] (const char* idKey, const juce::File& f) { return message ({}, { { idKey, "x" }, { "pathB64", b64 (f.getFullPathName()) } }); };
    const auto probe = [&] (const juce::String& round)
    {
        send ("READ_FILE_BASE64", { { "id", "r" + round }, { "path", key.getFullPathName() } });
        send ("CHECK_LOCAL_FILES", { { "id", "c" + round }, { "items", juce::Array<juce::var> { item ("trackId", key), item ("trackId", inside) } } });
        send ("HASH_LOCAL_FILES", { { "id", "h" + round }, { "items", juce::Array<juce::var> { item ("id", key) } } });
        struct Seen
        {
            juce::var read, checked, hashed;
        } seen { waitFor ("READ_FILE_BASE64_RESULT", "r" + round), waitFor ("LOCAL_FILES_STATUS", "c" + round), waitFor ("LOCAL_FILES_HASHED", "h" + round) };
        EXPECT_TRUE ((bool) seen.checked["items"][1]["exists"]);   // library content always answers
        return seen;
    };

    const auto before = probe ("1");
    EXPECT_FALSE ((bool) before.read["success"]);
    EXPECT_EQ (before.read["error"].toString(), "ruta_fuera_de_la_biblioteca");
    EXPECT_FALSE (before.read.hasProperty ("base64"));
    EXPECT_FALSE ((bool) before.checked["items"][0]["exists"]);
    EXPECT_EQ ((int) before.checked["items"][0]["sizeBytes"], 0);
    EXPECT_EQ (before.checked["items"][0]["error"].toString(), "ruta_fuera_de_la_biblioteca");
    EXPECT_FALSE (before.hashed["items"][0].hasProperty ("contentHash"));
    EXPECT_EQ (before.hashed["items"][0]["error"].toString(), "ruta_fuera_de_la_biblioteca");

    const auto taken = saveFromPath ("take", key, "key.txt");
    EXPECT_EQ (taken["error"].toString(), "ruta_fuera_de_la_biblioteca");
    send ("SAVE_AND_HASH_IMAGE_FROM_PATH", { { "id", "img" }, { "path", key.getFullPathName() }, { "filename", "key.png" }, { "subfolder", "Covers" } });
    EXPECT_EQ (waitFor ("IMAGE_SAVE_COMPLETE", "img")["error"].toString(), "ruta_fuera_de_la_biblioteca: " + key.getFullPathName());
    EXPECT_TRUE (key.existsAsFile());   // neither moved nor deleted
    EXPECT_FALSE (root.getChildFile ("key.txt").exists());
    EXPECT_FALSE (root.getChildFile ("Covers/key.png").exists());

    send ("ENQUEUE_UPLOAD", { { "contentHash", juce::String::repeatedString ("a", 64) }, { "localPathB64", b64 (key.getFullPathName()) }, { "sizeBytes", 35 },
                              { "workspaceId", "w1" }, { "trackId", "t1" }, { "songId", "s1" } });
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("UPLOAD_COMPLETE").empty(); }, 10000));
    const auto refused = events ("UPLOAD_COMPLETE");
    ASSERT_EQ (refused.size(), 1u);
    EXPECT_FALSE ((bool) refused[0]["success"]);
    EXPECT_EQ (refused[0]["detail"].toString(), "ruta_fuera_de_la_biblioteca");
    EXPECT_EQ (refused[0]["trackId"].toString(), "t1");
    send ("GET_UPLOAD_QUEUE", { { "id", "q" } });
    EXPECT_EQ ((int) waitFor ("UPLOAD_QUEUE_SNAPSHOT", "q")["count"], 0);

    // The same file chosen in the native dialog is the person's to read.
    corvantix::selector::usarDialogoDePrueba ([key] (const auto&, std::function<void (juce::Array<juce::File>)> answer)
    {
        juce::MessageManager::callAsync ([answer, key] { answer ({ key }); });
    });
    send ("OPEN_AUDIO_FILE_PICKER", { { "id", "pick" }, { "filters", "*" } });
    EXPECT_EQ (waitFor ("AUDIO_FILE_PICKER_RESULT", "pick")["paths"].size(), 1);
    corvantix::selector::usarDialogoDePrueba ({});
    const auto after = probe ("2");
    EXPECT_TRUE ((bool) after.read["success"]) << after.read["error"].toString();
    EXPECT_TRUE ((bool) after.checked["items"][0]["exists"]);
    EXPECT_FALSE (after.checked["items"][0].hasProperty ("error"));
    EXPECT_EQ (after.hashed["items"][0]["contentHash"].toString().length(), 64);

    corvantix::storage::olvidarElecciones();
    documents.deleteRecursively();
}

// A hard link made inside the library for a file outside it is that file under a second name:
// no link is followed on the way to it, so the file's count of names is what tells it. Such a
// file is neither read, checked nor hashed for the page; the library's own files are.
TEST_F (LibraryFiles, AHardLinkInsideTheLibraryToAFileOutsideItIsNotRead)
{
    const auto documents = folderOutsideTheLibrary ("cx-hardlink");
    const auto key = documents.getChildFile ("id_ed25519");
    ASSERT_TRUE (key.replaceWithText ("-----BEGIN OPENSSH PRIVATE KEY-----"));
    const auto planted = root.getChildFile ("Songs/s1/t2.flac");
    planted.getParentDirectory().createDirectory();
    if (::link (key.getFullPathName().toRawUTF8(), planted.getFullPathName().toRawUTF8()) != 0)
        GTEST_SKIP() << "no hard link across these folders: " << std::strerror (errno);
    const auto own = root.getChildFile ("Songs/s1/t1.flac");
    ASSERT_TRUE (own.replaceWithText ("stem"));

    const auto item = [] (const juce::File& f) { return message ({}, { { "trackId", "x" }, { "pathB64", b64 (f.getFullPathName()) } }); };
    send ("READ_FILE_BASE64", { { "id", "planted" }, { "path", planted.getFullPathName() } });
    send ("READ_FILE_BASE64", { { "id", "own" }, { "path", own.getFullPathName() } });
    send ("HASH_LOCAL_FILES", { { "id", "h" }, { "items", juce::Array<juce::var> { message ({}, { { "id", "x" }, { "pathB64", b64 (planted.getFullPathName()) } }) } } });
    send ("CHECK_LOCAL_FILES", { { "id", "c" }, { "items", juce::Array<juce::var> { item (planted) } } });

    const auto read = waitFor ("READ_FILE_BASE64_RESULT", "planted");
    EXPECT_FALSE ((bool) read["success"]);
    EXPECT_EQ (read["error"].toString(), "ruta_fuera_de_la_biblioteca");
    EXPECT_FALSE (read.hasProperty ("base64"));
    EXPECT_FALSE (waitFor ("LOCAL_FILES_HASHED", "h")["items"][0].hasProperty ("contentHash"));
    const auto ownRead = waitFor ("READ_FILE_BASE64_RESULT", "own");
    EXPECT_TRUE ((bool) ownRead["success"]);
    EXPECT_EQ (ownRead["base64"].toString(), juce::Base64::toBase64 ("stem"));
    waitFor ("LOCAL_FILES_STATUS", "c");
    EXPECT_TRUE (key.existsAsFile());
}
