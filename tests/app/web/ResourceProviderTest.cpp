/*
 * Asks for paths as the web view does and checks what comes back from the packed front end, the
 * library index and the local files under storage. A lookup has two stages: recursoEnCrudo finds
 * the bytes and appends header lines to the MIME type, then recursoParaElWebView reduces that to a
 * plain type, moves the policy into the page and turns a refused local file into no resource.
 * Tests use raw to see the headers and refusal reasons, and served to see what the page gets.
 * Messages land in two places: logger takes the program log, sink the local-file log.
 */
#include "app/web/ResourceProvider.h"
#include "tests/app/web/WebFixtures.h"
#include "tests/support/TestFifo.h"

#include <future>

#include <sys/stat.h>
#include <unistd.h>

using namespace corvantix::web;

namespace
{
// Adds a packed front end, its start-time decision and an empty storage folder to the base
// fixture. frontend and estado belong together: a test that swaps one must swap the other.
class Provider : public corvantix::testing::WebFolder
{
protected:
    void SetUp() override
    {
        // Runs first because root, src and the logger used below are set up there.
        WebFolder::SetUp();
        frontend = pack ("frontend");
        estado = corvantix_bundle::decidirElFrontend (frontend);
        storage = root.getChildFile ("Corvantix");
        storage.createDirectory();
        registroDeArchivosLocales() = [this] (const juce::String& line) { sink.add (line); };
    }

    void TearDown() override
    {
        // The installed function holds this fixture's address, so it is removed before the fixture
        // goes away.
        registroDeArchivosLocales() = nullptr;
        WebFolder::TearDown();
    }

    // The context is built afresh for each call, so a test can change frontend or estado and the
    // next lookup sees it.
    std::optional<Resource> raw (const juce::String& path) { return recursoEnCrudo ({ frontend, storage, &estado }, path); }
    std::optional<Resource> served (const juce::String& path) { return recursoParaElWebView (raw (path)); }

    static juce::String refusalOf (const std::optional<Resource>& r)
    {
        if (! r)
            return "not found";
        // Takes the header's value up to the end of its line. A served file lacks the header and
        // gives an empty string, which keeps it apart from "not found".
        return r->mimeType.fromFirstOccurrenceOf ("x-corvantix-localfile: ", false, false).upToFirstOccurrenceOf ("\n", false, false);
    }

    static void link (const juce::File& target, const juce::File& at)
    {
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), at.getFullPathName().toRawUTF8()), 0) << at.getFullPathName();
    }

    juce::File frontend, storage;
    corvantix_bundle::EstadoDelFrontend estado;
    juce::StringArray sink;
};
} // namespace

TEST_F (Provider, FrontEndFilesAreDecipheredTypedAndPagesCarryThePolicyAsMeta)
{
    const auto index = raw ("/");
    ASSERT_TRUE (index.has_value());
    // The policy travels as a header line after the type, separated by a line break, and the page
    // text is still untouched at this stage.
    EXPECT_TRUE (index->mimeType.startsWith ("text/html\nContent-Security-Policy: default-src 'self'; base-uri 'self'; object-src 'none'"));
    EXPECT_EQ (text (*index), "<html><head><title>t</title></head><body>hola</body></html>");

    const auto page = served ("/index.html");
    ASSERT_TRUE (page.has_value());
    EXPECT_EQ (page->mimeType, "text/html");
    // The tag goes straight after the opening head tag, since a policy given as meta does not
    // govern content that precedes it.
    EXPECT_TRUE (text (*page).startsWith ("<html><head><meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'; base-uri 'self';"));
    EXPECT_TRUE (text (*page).contains ("'wasm-unsafe-eval'"));
    EXPECT_TRUE (text (*page).endsWith ("<title>t</title></head><body>hola</body></html>"));

    const auto script = served ("/assets/app.js");
    ASSERT_TRUE (script.has_value());
    EXPECT_EQ (script->mimeType, "text/javascript");
    EXPECT_EQ (text (*script), "console.log('app');");

    // Twelve directives in order.
    const auto policy = lineaDeLaPoliticaDeSeguridad().fromFirstOccurrenceOf (": ", false, false);
    juce::StringArray names;
    for (const auto& d : juce::StringArray::fromTokens (policy, ";", {}))
        names.add (d.trim().upToFirstOccurrenceOf (" ", false, false));
    EXPECT_EQ (names.joinIntoString (","), "default-src,base-uri,object-src,frame-ancestors,script-src,style-src,font-src,img-src,media-src,worker-src,connect-src,frame-src");
    EXPECT_TRUE (policy.contains ("media-src 'self' blob: https://juce.backend juce://juce.backend"));
}

TEST_F (Provider, FrontEndPathsThatAreNotServed)
{
    for (const auto* path : { "/missing.js", "/../src/index.html", "/assets/..x.js", "/a..b", "/.integridad", "/.encrypted" })
        EXPECT_FALSE (raw (path).has_value()) << path;
    // The manifest does exist in the folder, but it is not in its own table, so the per-file check
    // refuses it and logs the code.
    EXPECT_TRUE (logger.has ("[A-21-04] .integridad"));
}

TEST_F (Provider, TamperedFrontEndShowsTheFixedPageForIndexOnly)
{
    // The bundle was accepted in SetUp, before this flip, so the refusal comes from the per-file
    // check.
    flipByte (frontend.getChildFile ("index.html"), 5);
    const auto page = served ("/");
    ASSERT_TRUE (page.has_value());
    EXPECT_EQ (page->mimeType, "text/html");
    EXPECT_TRUE (text (*page).contains ("Corvantix no pudo abrir"));
    EXPECT_TRUE (text (*page).contains ("<meta http-equiv=\"Content-Security-Policy\""));
    EXPECT_TRUE (served ("/assets/app.js").has_value()) << "only the changed file is refused";

    // A refused start-time decision serves nothing but that page.
    estado = corvantix_bundle::decidirElFrontend (pack ("clear", false));
    frontend = root.getChildFile ("clear");
    EXPECT_TRUE (text (*served ("/index.html")).contains ("no coinciden con los originales"));
    // This file is intact and readable in the clear pack; the start-time decision alone keeps it
    // back.
    EXPECT_FALSE (raw ("/assets/app.js").has_value());
}

TEST_F (Provider, LibraryIndexIsServedOrAnEmptyOneOnlyWhenThereIsNone)
{
    auto r = served ("/library.json");
    ASSERT_TRUE (r.has_value());
    // Storage starts empty, so a first run gets an empty index and not an error.
    EXPECT_EQ (text (*r), "{}");
    EXPECT_EQ (r->mimeType, "application/json");

    storage.getChildFile ("library.json").replaceWithText ("{\"songs\":[1]}");
    EXPECT_EQ (text (*served ("/library.json")), "{\"songs\":[1]}");

    // Present but unreadable (a folder in its place reads as nothing): an error, never "{}".
    storage.getChildFile ("library.json").deleteFile();
    storage.getChildFile ("library.json").createDirectory();
    // With no answer the page can tell a failed read from an empty library.
    EXPECT_FALSE (served ("/library.json").has_value());
    EXPECT_TRUE (logger.has ("[RESOURCE] library.json EXISTE"));
}

TEST_F (Provider, LocalFilesResolveUnderTheRootOnly)
{
    storage.getChildFile ("Songs/a b").createDirectory();
    storage.getChildFile ("Songs/a b/mix 1.wav").replaceWithText ("RIFF");
    storage.getChildFile ("Covers").createDirectory();
    storage.getChildFile ("Covers/c.PNG").replaceWithText ("png");
    root.getChildFile ("secret.wav").replaceWithText ("secret");
    // The targets of these links exist, so a refusal below is due to where they lead and not to a
    // dangling link.
    link (root.getChildFile ("secret.wav"), storage.getChildFile ("Songs/escape.wav"));
    link (root, storage.getChildFile ("Songs/outside"));
    link (storage.getChildFile ("Songs/a b/mix 1.wav"), storage.getChildFile ("Songs/inside.wav"));

    // Query and fragment are dropped and escapes decoded, which leaves "Songs/a b/mix 1.wav".
    const auto wav = raw ("/localfile/Songs/a%20b/mix%201.wav?v=3#t");
    ASSERT_TRUE (wav.has_value());
    EXPECT_EQ (wav->mimeType, "audio/wav");
    EXPECT_EQ (text (*wav), "RIFF");
    // A plus counts as a space and an empty segment is skipped, so this names the same file.
    EXPECT_EQ (text (*raw ("/localfile/Songs//a+b/mix+1.wav")), "RIFF");
    // The extension is matched without regard to case. Covers carry a cache lifetime, the audio
    // file above does not.
    EXPECT_EQ (raw ("/localfile/Covers/c.PNG")->mimeType, "image/png\nCache-Control: max-age=3600");
    EXPECT_EQ (served ("/localfile/Covers/c.PNG")->mimeType, "image/png");
    EXPECT_EQ (text (*raw ("/localfile/Songs/inside.wav")), "RIFF") << "a link that stays inside is fine";

    struct Row { const char* path; const char* reason; };
    // "rechazada" answers a path whose text is not acceptable, also once decoded: %2E%2E counts as
    // "..". "falta" answers a well-formed path that reaches no regular file under the root, be it
    // absent, a folder or outside through a link. In "/localfile//etc/passwd" the empty segment is
    // skipped, so it stays relative to the root and is simply missing.
    for (const auto& r : { Row { "/localfile/", "rechazada" }, Row { "/localfile/?x", "rechazada" },
                           Row { "/localfile/../secret.wav", "rechazada" }, Row { "/localfile/Songs/%2E%2E/x", "rechazada" },
                           Row { "/localfile/Songs/.../x", "rechazada" }, Row { "/localfile/C:/x.wav", "rechazada" },
                           Row { "/localfile/Songs\\..\\x", "rechazada" }, Row { "/localfile/Songs/none.wav", "falta" },
                           Row { "/localfile/Songs/escape.wav", "falta" }, Row { "/localfile/Songs/outside/secret.wav", "falta" },
                           Row { "/localfile/Songs", "falta" }, Row { "/localfile//etc/passwd", "falta" } })
        EXPECT_EQ (refusalOf (raw (r.path)), r.reason) << r.path;

    // The web view answers a refused local file as not found (404), never as an empty file.
    for (const auto* path : { "/localfile/Songs/none.wav", "/localfile/../secret.wav", "/localfile/Songs/escape.wav" })
        EXPECT_FALSE (served (path).has_value()) << path;
    // The expose header lets a script from another origin read the reason, and no-store keeps a
    // refusal from being replayed once the file exists.
    EXPECT_TRUE (raw ("/localfile/x")->mimeType.endsWith ("\nAccess-Control-Expose-Headers: x-corvantix-localfile\nCache-Control: no-store"));
}

TEST_F (Provider, EscapesThatAreNotUtf8AreRefusedAndUtf8NamesAreServed)
{
    storage.getChildFile ("Songs").createDirectory();
    // The letter between "ni" and "o" is U+00F1, stored as the two bytes C3 B1; the requests below
    // spell those bytes in either case of hex.
    storage.getChildFile ("Songs").getChildFile (juce::String::fromUTF8 ("ni\xc3\xb1o.wav")).replaceWithText ("RIFF");
    EXPECT_EQ (text (*raw ("/localfile/Songs/ni%C3%B1o.wav")), "RIFF");
    EXPECT_EQ (text (*raw ("/localfile/Songs/ni%c3%b1o.wav")), "RIFF");

    // Each once hung the message thread or wrote past the end of a string.
    for (const char* path : { "%C3//a", "%FF%FF//x.wav", "NQU%BB%AA%BA%A0%AA%AF%B3%AEADU", "Songs/%E0%80%AF.wav", "Songs/%ED%A0%80.wav",
                              "Songs/%F4%90%80%80.wav", "Songs/%C0%AF.wav", "Songs/a%00.wav", "%2F%2F%2F%C3",
                              "/outd@)uSET%80CL_SOURCE/do%FF%8F%8F/td%F3)E/doICK_SOURCE/do%FF%8F%8F/td%F3)E/d/%00@%9C" })
    {
        // The list covers several kinds of bad UTF-8: a lead byte with nothing after it (%C3),
        // overlong forms of a slash (%C0%AF, %E0%80%AF), the surrogate U+D800 (%ED%A0%80) and
        // U+110000, one past the last code point (%F4%90%80%80). %00 is valid UTF-8 but is refused
        // too.
        const auto answer = raw (juce::String ("/localfile/") + path);
        EXPECT_EQ (refusalOf (answer), "rechazada") << path;
    }
    // Empty segments alone are no reason to refuse: this path is accepted and then not found.
    EXPECT_EQ (refusalOf (raw ("/localfile/Songs//s1//a.wav")), "falta");
}

TEST_F (Provider, PipesAndDevicesAreNeverOpened)
{
    const TestFifo fifo (storage.getChildFile ("Songs/pipe.wav"));
    const TestFifo index (storage.getChildFile ("library.json"));
    ASSERT_TRUE (fifo.ok() && index.ok());
    // This link stays under the root, where links are served, so only the kind of its target can
    // refuse it.
    link (fifo.getFile(), storage.getChildFile ("Songs/to-pipe.wav"));
    link (juce::File ("/dev/zero"), storage.getChildFile ("Songs/zero.wav"));

    // Each lookup on its own thread: a reader stuck in a pipe is set free below instead of hanging the run.
    auto answers = std::async (std::launch::async, [&]
    {
        // The lookups run one after another, so a single blocked open would hold up all those
        // after it.
        return juce::StringArray { refusalOf (raw ("/localfile/Songs/pipe.wav")), refusalOf (raw ("/localfile/Songs/to-pipe.wav")),
                                   refusalOf (raw ("/localfile/Songs/zero.wav")), juce::String (served ("/library.json").has_value() ? "served" : "error") };
    });
    const bool prompt = answers.wait_for (std::chrono::seconds (10)) == std::future_status::ready;
    // Expected and not asserted: leaving here would skip the release loop, and the future's
    // destructor would then wait for the stuck thread.
    EXPECT_TRUE (prompt) << "a lookup opened a pipe";
    if (! prompt)
        while (answers.wait_for (std::chrono::milliseconds (0)) != std::future_status::ready)
        {
            // Repeated until the thread ends, because a lookup set free may be followed by another
            // that blocks on the other pipe.
            fifo.releaseReaders (1);
            index.releaseReaders (1);
        }
    // The index pipe counts as present but unreadable, so it gives an error and not the empty
    // index.
    EXPECT_EQ (answers.get().joinIntoString (","), "falta,falta,falta,error");
}

TEST_F (Provider, LargeLocalFilesAreLoggedFromEightMebibytes)
{
    for (const auto size : { juce::int64 (8388607), juce::int64 (8388608) })
    {
        // Writing one byte at position size - 1 makes a file of exactly that size without filling
        // it.
        const auto f = storage.getChildFile ("big" + juce::String (size) + ".bin");
        { juce::FileOutputStream out (f); out.setPosition (size - 1); out.writeByte (1); }
        // Cleared each round, so after the loop sink holds only the line for 8388608 bytes, which
        // is 8 * 1024 * 1024.
        sink.clear();
        ASSERT_TRUE (raw ("/localfile/" + f.getFileName()).has_value());
        EXPECT_EQ (sink.size(), size >= 8388608 ? 1 : 0) << size;
    }
    // An index past the end of a StringArray gives an empty string, so a missing line fails here
    // without a crash.
    EXPECT_TRUE (sink[0].startsWith (juce::String::fromUTF8 ("[LOCALFILE] sirvi\xc3\xb3 big8388608.bin (8388608 bytes) en ")));
    EXPECT_TRUE (sink[0].endsWith (" ms"));
}

TEST_F (Provider, CappedReadRefusesOneByteMoreThanTheCap)
{
    // One byte at position 99 makes the file 100 bytes long: a cap of 100 still reads it, a cap of
    // 99 does not.
    const auto f = root.getChildFile ("capped.bin");
    { juce::FileOutputStream out (f); out.setPosition (99); out.writeByte (7); }
    std::vector<std::byte> bytes;
    EXPECT_TRUE (lecturaLimitada (f, bytes, 100));
    EXPECT_EQ (bytes.size(), 100u);
    EXPECT_FALSE (lecturaLimitada (f, bytes, 99));
    EXPECT_TRUE (logger.has ("[BRIDGE-LIMIT] capped.bin 100 bytes > cap 99"));
    EXPECT_FALSE (lecturaLimitada (root.getChildFile ("absent"), bytes));

    // The program's cap, on a sparse file one byte over it.
    const auto huge = storage.getChildFile ("huge.wav");
    { juce::FileOutputStream out (huge); out.setPosition (limiteDeLectura); out.writeByte (1); }
    // The file is there but over the cap of 128 * 1024 * 1024 bytes, so the reason is neither
    // "falta" nor "rechazada". The size goes to the program log and the refusal to the local-file
    // log.
    EXPECT_EQ (refusalOf (raw ("/localfile/huge.wav")), "ilegible");
    EXPECT_TRUE (logger.has ("[BRIDGE-LIMIT] huge.wav 134217729 bytes > cap 134217728"));
    EXPECT_TRUE (sink.contains ("[LOCALFILE] ilegible: huge.wav"));
}
