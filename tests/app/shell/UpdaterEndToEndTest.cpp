// Updates as the page asks for them, from a release feed signed with openssl and served by a
// stand-in server on loopback: a newer release is announced, a tampered feed or package is
// refused with an event, and a sound package replaces the installed program and arms the restart.
#include "tests/app/LibraryTestSupport.h"

#include "storage/TransferLimits.h"
#include "app/updates/FeedSignature.h"
#include "app/updates/Updater.h"

#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Each bridge test writes a package, a feed and its signature as plain files under www, sends a
// message as the page would, and pumps until the answering event arrives. The updater finds the
// server and the key through two environment variables that SetUp sets before the page starts.
// Those variables, the install target and the armed restart belong to the whole process, so
// TearDown has to put them back for later tests. Events pile up during a test, which is why
// errorAfter is told how many errors were already seen. The last test needs neither page nor
// server: it plants files in the temporary folder and runs the start-up sweep over them.
extern char** environ;

namespace
{
class UpdatesOnTheBridge : public LibraryPage
{
protected:
    void SetUp() override
    {
        site = uniqueTempFolder ("updates-site");
        ASSERT_TRUE (site.getChildFile ("www").createDirectory().wasOk());
        key = site.getChildFile ("release.pem");
        int rc = 0;
        shell ("openssl genrsa -out " + key.getFullPathName().quoted() + " 2048 2>/dev/null", &rc);
        ASSERT_EQ (rc, 0);
        const auto modulus = shell ("openssl rsa -in " + key.getFullPathName().quoted() + " -noout -modulus").trim().fromFirstOccurrenceOf ("=", false, false);
        // 2048 bits are 512 hex digits; any other length means that the openssl output was not cut
        // as expected.
        ASSERT_EQ (modulus.length(), 512);
        ::setenv ("CORVANTIX_RELEASE_PUBLIC_KEY", ("10001," + modulus.toLowerCase()).toRawUTF8(), 1);

        // The stand-in release server: a free loopback port, written down once it listens.
        const auto portFile = site.getChildFile ("port");
        // Port 0 lets the system choose a free one. The number is written to a ".t" file and then
        // renamed, so whoever sees the port file finds it complete. The socket already listens
        // once the server object is built, so a request made before serve_forever simply waits.
        const std::string script = "import http.server,functools,sys\n"
                                   "h=functools.partial(http.server.SimpleHTTPRequestHandler,directory=sys.argv[1])\n"
                                   "s=http.server.ThreadingHTTPServer(('127.0.0.1',0),h)\n"
                                   "open(sys.argv[2]+'.t','w').write(str(s.server_address[1]))\n"
                                   "import os; os.rename(sys.argv[2]+'.t',sys.argv[2])\n"
                                   "s.serve_forever()\n";
        // Named strings, because argv keeps bare pointers into them that must stay valid until the
        // spawn returns.
        const std::string folder = site.getChildFile ("www").getFullPathName().toStdString(), written = portFile.getFullPathName().toStdString();
        // With -c, Python puts "-c" itself in sys.argv[0], so the folder is argv[1] and the port
        // file argv[2] in the script.
        const char* argv[] = { "python3", "-c", script.c_str(), folder.c_str(), written.c_str(), nullptr };
        // Spawned, not forked from this many-threaded process.
        ASSERT_EQ (::posix_spawnp (&server, "python3", nullptr, nullptr, const_cast<char**> (argv), environ), 0);
        ASSERT_TRUE (pumpUntil ([&] { return portFile.existsAsFile(); }, 10000));
        ::setenv ("CORVANTIX_UPDATE_FEED_URL", ("http://127.0.0.1:" + portFile.loadFileAsString().trim()).toRawUTF8(), 1);

        installed = site.getChildFile ("installed-program");
        ASSERT_TRUE (installed.replaceWithText ("#!/bin/sh\necho old\n", false, false, "\n"));
        // Set before the page starts, so that an update replaces this small script and not the
        // test program.
        corvantix::updates::setInstallTarget (installed);
        LibraryPage::SetUp();
    }

    void TearDown() override
    {
        // The page goes first, while the server and the folder it may still be using exist; the
        // settings are reset after it.
        LibraryPage::TearDown();
        corvantix::updates::setInstallTarget ({});
        corvantix::updates::disarmRestart();
        // The pid stays 0 if SetUp stopped before the spawn, and kill with pid 0 would signal the
        // whole process group, this test included. The waitpid then collects the child so that no
        // zombie is left.
        if (server > 0)
        {
            ::kill (server, SIGTERM);
            ::waitpid (server, nullptr, 0);
        }
        server = 0;
        site.deleteRecursively();
        ::unsetenv ("CORVANTIX_RELEASE_PUBLIC_KEY");
        ::setenv ("CORVANTIX_UPDATE_FEED_URL", "http://127.0.0.1:9", 1);   // as the test main leaves it
    }

    juce::File www (const juce::String& name) const { return site.getChildFile ("www").getChildFile (name); }

    /** The package, and a feed naming it with this hash, signed by the release key. */
    void publish (const juce::String& version, const juce::String& packageText, const juce::String& claimedHash = {})
    {
        ASSERT_TRUE (www ("corvantix-" + version).replaceWithText (packageText, false, false, "\n"));
        // sha256sum prints the hash, a space and the file name, so the text before the first space
        // is the hash. A caller passes claimedHash to get a feed that is properly signed but
        // promises other bytes.
        const auto hash = claimedHash.isNotEmpty() ? claimedHash : shell ("sha256sum " + www ("corvantix-" + version).getFullPathName().quoted()).upToFirstOccurrenceOf (" ", false, false);
        ASSERT_TRUE (www ("releases.osx.json").replaceWithText ("{\"version\": \"" + version + "\", \"url\": \"corvantix-" + version + "\", \"sha256\": \"" + hash
                                                                + "\", \"size\": " + juce::String (packageText.getNumBytesAsUTF8()) + "}"));
        int rc = 0;
        // Signing comes last because the signature covers the feed file's exact bytes; a feed
        // rewritten afterwards no longer matches. Without -A, base64 breaks the signature over
        // several lines here.
        shell ("openssl dgst -sha256 -sign " + key.getFullPathName().quoted() + " " + www ("releases.osx.json").getFullPathName().quoted() + " | openssl base64 > "
                   + www ("releases.osx.json.sig").getFullPathName().quoted(), &rc);
        ASSERT_EQ (rc, 0);
    }

    juce::var errorAfter (size_t seen)
    {
        // Waits until there are more errors than seen, then returns the one at that index:
        // errorAfter (1) gives the second. On a timeout it returns an empty var, whose members
        // read as empty, so the caller's comparison fails without an access past the end.
        pumpUntil ([&] { return events ("UPDATE_ERROR").size() > seen; }, 10000);
        const auto errors = events ("UPDATE_ERROR");
        return errors.size() > seen ? errors[seen] : juce::var();
    }

    juce::File site, key, installed;
    pid_t server = 0;
};
} // namespace

TEST_F (UpdatesOnTheBridge, SignedFeedAnnouncesANewerReleaseAndAChangedOrUnsignedFeedIsRefused)
{
    publish ("1.9.3", "#!/bin/sh\necho new\n");
    send ("CHECK_FOR_UPDATES");
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("UPDATE_AVAILABLE").empty(); }, 10000));
    EXPECT_EQ (events ("UPDATE_AVAILABLE")[0]["version"].toString(), "1.9.3");

    // One byte changed after signing.
    auto feed = www ("releases.osx.json").loadFileAsString();
    // Only the feed is rewritten; the .sig beside it still belongs to the text with 1.9.3.
    ASSERT_TRUE (www ("releases.osx.json").replaceWithText (feed.replace ("1.9.3", "1.9.4")));
    send ("CHECK_FOR_UPDATES");
    auto refused = errorAfter (0);
    EXPECT_EQ (refused["stage"].toString(), "check");
    EXPECT_EQ (refused["error"].toString(), "firma del feed INVALIDA");

    ASSERT_TRUE (www ("releases.osx.json.sig").deleteFile());
    send ("CHECK_FOR_UPDATES");
    // The feed is still the altered one, yet the error is now the missing signature: without a
    // .sig there is nothing to compare.
    EXPECT_EQ (errorAfter (1)["error"].toString(), "feed sin firma (.sig ausente)");

    // The same version as the running one is no update.
    publish ("1.9.2", "same");
    send ("CHECK_FOR_UPDATES");
    // No event is expected, so there is nothing to wait for and a fixed 1.5 s has to do. The
    // counts below are those of the earlier steps: one announcement and two refusals.
    pumpFor (1500);
    EXPECT_EQ (events ("UPDATE_AVAILABLE").size(), 1u);
    EXPECT_EQ (events ("UPDATE_ERROR").size(), 2u);
}

TEST_F (UpdatesOnTheBridge, AFeedOrSignaturePastItsCapIsRefusedWithoutBeingHeld)
{
    // The cap holds for the whole process, so the old value is kept and put back at the end.
    const auto saved = corvantix::limits::limiteDelFeed();
    corvantix::limits::setLimiteDelFeed (4096);
    publish ("1.9.3", "#!/bin/sh\necho new\n");
    const auto signature = www ("releases.osx.json.sig").loadFileAsString();
    // The feed stays small and only the signature passes 4096 bytes, which the "firma del feed:"
    // prefix of the error makes visible.
    ASSERT_TRUE (www ("releases.osx.json.sig").replaceWithText (signature + juce::String::repeatedString ("A", 8192)));
    send ("CHECK_FOR_UPDATES");
    EXPECT_EQ (errorAfter (0)["error"].toString(), "firma del feed: el feed pasa de 4096 bytes");

    // 64 << 10 is 65536 spaces, sixteen times the cap. The signature file is still too long as
    // well, but the error comes without the prefix: the feed is judged first.
    ASSERT_TRUE (www ("releases.osx.json").replaceWithText (juce::String::repeatedString (" ", 64 << 10)));
    send ("CHECK_FOR_UPDATES");
    const auto refused = errorAfter (1);
    EXPECT_EQ (refused["stage"].toString(), "check");
    EXPECT_EQ (refused["error"].toString(), "el feed pasa de 4096 bytes");
    EXPECT_TRUE (events ("UPDATE_AVAILABLE").empty());
    corvantix::limits::setLimiteDelFeed (saved);
}

TEST_F (UpdatesOnTheBridge, InstallChecksTheDownloadedBytesReplacesTheProgramAndArmsTheRestart)
{
    // A feed that promises other bytes than the package: refused, the program untouched.
    publish ("1.9.3", "#!/bin/sh\necho tampered\n", juce::String::repeatedString ("ab", 32));
    // "ab" 32 times makes 64 hex digits, a well-formed SHA-256 that is simply not the package's.
    // The feed is signed with that hash in it, so the signature passes and the refusal comes from
    // comparing the downloaded bytes.
    send ("APPLY_UPDATE");
    const auto refused = errorAfter (0);
    EXPECT_EQ (refused["stage"].toString(), "apply");
    EXPECT_TRUE (refused["error"].toString().startsWith ("paquete ALTERADO")) << refused["error"].toString();
    EXPECT_EQ (installed.loadFileAsString(), "#!/bin/sh\necho old\n");
    EXPECT_EQ (corvantix::updates::armedRestart(), juce::File());

    // A package a little over a megabyte, so that the download reports its progress.
    juce::String package ("#!/bin/sh\necho new\n#");
    package += juce::String::repeatedString ("x", 1100000) + "\n";
    // The package is 20 bytes of script, 1100000 of "x" and a newline, 1100021 in all. The "#"
    // before the filler makes it a shell comment, so the file remains a valid script.
    publish ("1.10.0", package);
    send ("APPLY_UPDATE");
    ASSERT_TRUE (pumpUntil ([&] { return corvantix::updates::armedRestart() != juce::File(); }, 15000));
    EXPECT_EQ (corvantix::updates::armedRestart(), installed);
    EXPECT_EQ (installed.loadFileAsString(), package);
    // Nothing in this test sets the execute bit, so it has to come from the update itself.
    EXPECT_EQ (::access (installed.getFullPathName().toRawUTF8(), X_OK), 0) << "still a program";
    // Gives progress events still on their way to the page a moment to arrive before they are
    // read.
    pumpFor (50);
    const auto progress = events ("UPDATE_DOWNLOAD_PROGRESS");
    // At least two reports, one of them from before the end; the assertion also keeps back() from
    // being called on an empty list.
    ASSERT_GE (progress.size(), 2u);
    EXPECT_EQ ((juce::int64) progress.back()["receivedBytes"], (juce::int64) package.getNumBytesAsUTF8());
    EXPECT_EQ ((juce::int64) progress.back()["totalBytes"], (juce::int64) package.getNumBytesAsUTF8());
    EXPECT_EQ (progress.back()["version"].toString(), "1.10.0");
    // The single error is the refusal from the first half; the good package added none.
    EXPECT_EQ (events ("UPDATE_ERROR").size(), 1u);
}

// A signed feed with many members besides the four it needs (one of them text beyond ASCII) is
// read in one pass and still announces its release.
TEST_F (UpdatesOnTheBridge, AFeedWithManyOtherMembersIsReadInOnePass)
{
    publish ("1.9.3", "#!/bin/sh\necho new\n");
    // Cuts the closing brace so that more members can be appended; trailing white space goes
    // first, or the cut could take that instead. The brace returns with the notes member.
    auto feed = www ("releases.osx.json").loadFileAsString().trimEnd().dropLastCharacters (1).toStdString();
    for (int i = 0; i < 20000; ++i)
        feed += ", \"k" + std::to_string (i) + "\": " + std::to_string (i);
    feed += ", \"notes\": \"caf\xc3\xa9\"}";
    ASSERT_TRUE (www ("releases.osx.json").replaceWithData (feed.data(), feed.size()));
    int rc = 0;
    // publish signed the short feed, so the enlarged one needs a new signature over its new bytes.
    shell ("openssl dgst -sha256 -sign " + key.getFullPathName().quoted() + " " + www ("releases.osx.json").getFullPathName().quoted() + " | openssl base64 > "
               + www ("releases.osx.json.sig").getFullPathName().quoted(), &rc);
    ASSERT_EQ (rc, 0);
    send ("CHECK_FOR_UPDATES");
    // Waiting for either event lets a refusal end the wait at once, and the next line then prints
    // its text instead of a bare timeout.
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("UPDATE_AVAILABLE").empty() || ! events ("UPDATE_ERROR").empty(); }, 10000));
    ASSERT_FALSE (events ("UPDATE_AVAILABLE").empty()) << juce::JSON::toString (events ("UPDATE_ERROR")[0]);
    EXPECT_EQ (events ("UPDATE_AVAILABLE")[0]["version"].toString(), "1.9.3");
}

// The start-up sweep of the shared temporary folder removes the downloads of programs that
// are gone and leaves alone the one a running program is still writing.
TEST (UpdaterStartUpSweep, RemovesOnlyTheDownloadsOfProgramsThatAreGone)
{
    const ScopedTemporaryFolder temporary ("updates-sweep");
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory);

    const auto spawned = [] (const char* program, const char* argument)
    {
        pid_t pid = 0;
        const char* argv[] = { program, argument, nullptr };
        EXPECT_EQ (::posix_spawnp (&pid, program, nullptr, nullptr, const_cast<char**> (argv), environ), 0);
        return pid;
    };
    const auto running = spawned ("sleep", "60");
    // This child exits at once and is collected by waitpid, so its pid names no process any more.
    // Uncollected, it would remain as a zombie, and its pid would still look taken.
    const auto gone = spawned ("true", nullptr);
    ::waitpid (gone, nullptr, 0);

    const auto part = [&] (const juce::String& name)
    {
        const auto f = folder.getChildFile (name);
        EXPECT_TRUE (f.replaceWithText ("partial"));
        return f;
    };
    // The number after "corvantix-update-" is the pid of the program that is downloading, and the
    // sweep decides by it. sleep 60 keeps this one alive throughout the sweep.
    const auto underWay = part ("corvantix-update-" + juce::String (running) + "-0.part");
    const auto leftByTheDead = part ("corvantix-update-" + juce::String (gone) + "-3.part");
    const auto leftByThisProcessId = part ("corvantix-update-" + juce::String (::getpid()) + "-0.part");
    // No pid in this name, so no running program can be tied to it and it is removed. The file
    // below lacks the prefix and must be left alone.
    const auto olderName = part ("corvantix-update-2.0.0.part");
    const auto notOurs = part ("other-program.part");

    corvantix::updates::setInstallTarget (folder.getChildFile ("installed-program"));
    corvantix::updates::alArrancar();
    corvantix::updates::setInstallTarget ({});

    EXPECT_TRUE (underWay.existsAsFile());
    EXPECT_FALSE (leftByTheDead.existsAsFile());
    // A pid can be given out again, so a file bearing this process's number at start-up was left
    // by an earlier program.
    EXPECT_FALSE (leftByThisProcessId.existsAsFile()) << "at start nothing of this process's own is under way";
    EXPECT_FALSE (olderName.existsAsFile());
    EXPECT_TRUE (notOurs.existsAsFile());

    ::kill (running, SIGTERM);
    ::waitpid (running, nullptr, 0);
}
