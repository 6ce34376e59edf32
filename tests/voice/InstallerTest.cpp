// The model installer against a stand-in download server on loopback: progress, the digest
// check, the package's shape (where the model sits, links and names that leave the folder),
// the swap with the earlier model put back on failure, and cancelling mid-download.
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/RunTool.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPump.h"

#include "storage/FileHash.h"
#include "storage/StorageRoot.h"
#include "storage/TransferLimits.h"
#include "voice/VoiceInstaller.h"

#include <gtest/gtest.h>

#include <mutex>

namespace
{
// The storage root must be a folder of this test before anything resolves it.
const juce::File home = []
{
    // As a namespace-scope constant this is set up before the tests run. The XDG variables are
    // replaced along with HOME because they would otherwise take precedence over it.
    auto h = uniqueTempFolder ("cx-voice-home");
    h.createDirectory();
    ::setenv ("HOME", h.getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_CONFIG_HOME", h.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_MUSIC_DIR", h.getChildFile ("Music").getFullPathName().toRawUTF8(), 1);
    return h;
}();

/** A zip made by Python's zipfile: entries "name" -> text, a name ending in "@" is a link. */
juce::MemoryBlock makeZip (const juce::File& work, const juce::StringArray& entries)
{
    // A fresh name for each call lets one test build several packages in the same folder.
    const auto zip = work.getNonexistentChildFile ("pkg", ".zip");
    juce::String script = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n";
    for (const auto& e : entries)
    {
        // The upper 16 bits of external_attr hold the Unix mode, and 0120777 there marks a
        // symbolic link whose target is the entry's text. Names are pasted between single quotes
        // in the script, so they must contain no quote or backslash.
        if (e.endsWithChar ('@'))
            script << "i=zipfile.ZipInfo('" << e.dropLastCharacters (1) << "'); i.external_attr=(0o120777<<16); z.writestr(i,'/etc/passwd')\n";
        else if (e.endsWithChar ('/'))
            script << "z.writestr('" << e << "','')\n";
        else
            script << "z.writestr('" << e << "','contenido de " << e << "')\n";
    }
    script << "z.close()\n";
    const auto r = runTool ({ "python3", "-c", script, zip.getFullPathName() });
    EXPECT_EQ (r.exitCode, 0) << r.output;
    juce::MemoryBlock bytes;
    zip.loadFileAsData (bytes);
    return bytes;
}

// Lists a complete model's files below prefix, which must be empty or end in a slash because it is
// joined on as it stands. The prefix decides how deep in a package the model sits: "m/" is one
// folder down, "a/b/" two.
juce::StringArray modelAt (const juce::String& prefix)
{
    juce::StringArray out;
    for (const char* e : { "am/final.mdl", "conf/model.conf", "graph/HCLr.fst", "ivector/final.ie", "palabras.txt" })
        out.add (prefix + e);
    return out;
}

juce::String sha256Of (const juce::MemoryBlock& b)
{
    return juce::String (corvantix::storage::huellaDeLosBytes (b.getData(), b.getSize()));
}

// Each test starts with an empty voice folder and a package folder of its own. The installer's
// events are collected under lock, and the helpers wait for them through pumpUntil.
class Installer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        voz = VoiceInstaller::carpetaDeVoz();
        // The recursive delete below must not reach a real voice folder, so setup stops here
        // unless the folder resolved lies under home.
        ASSERT_TRUE (voz.isAChildOf (home));
        // home is shared by the tests of this run, so a model left by an earlier one has to go
        // before the next begins.
        voz.deleteRecursively();
        voz.createDirectory();
        work = uniqueTempFolder ("cx-voice-pkg");
        work.createDirectory();
        installer.setEventSink ([this] (const juce::String&, const juce::var& m)
        {
            const std::scoped_lock sl (lock);
            events.push_back (m);
        });
    }

    void TearDown() override { work.deleteRecursively(); }

    /** Serves the package at /pkg.zip and installs it; the final event. */
    juce::var install (const juce::String& code, const juce::MemoryBlock& zip, juce::int64 bytes, const juce::String& sha,
                       LoopbackHttpServer::Route route = {})
    {
        // The zip replaces the route's body, so callers leave that field empty and choose just the
        // others.
        route.body = zip;
        server.set ("/pkg.zip", route);
        EXPECT_TRUE (installer.instalar ({ code, server.url ("/pkg.zip"), bytes, sha }));
        return waitForEnd();
    }

    // Returns the first event that is not progress. A test that installs more than once must clear
    // events in between, or it gets the result of the previous install. After a time-out the
    // returned value is void, so checks on its fields fail as well.
    juce::var waitForEnd()
    {
        juce::var last;
        EXPECT_TRUE (pumpUntil ([&]
        {
            const std::scoped_lock sl (lock);
            for (const auto& e : events)
                if (e["action"].toString() != "VOICE_INSTALL_PROGRESS")
                    return last = e, true;
            return false;
        }, 20000));
        // The final event alone does not show that the installer is free. A second instalar is
        // refused while one is in progress, so the wait goes on until enCurso is empty.
        EXPECT_TRUE (pumpUntil ([&] { return installer.enCurso().isEmpty(); }));
        return last;
    }

    // Gives a copy made under the lock, so the caller can walk it while the installer goes on
    // reporting.
    std::vector<juce::var> progress()
    {
        const std::scoped_lock sl (lock);
        std::vector<juce::var> out;
        for (const auto& e : events)
            if (e["action"].toString() == "VOICE_INSTALL_PROGRESS")
                out.push_back (e);
        return out;
    }

    // The .descargas folder itself may remain, or may not exist at all; what counts is that
    // nothing is in it.
    void noWorkFilesLeft()
    {
        EXPECT_TRUE (voz.getChildFile (".descargas").findChildFiles (juce::File::findFilesAndDirectories, false).isEmpty());
    }

    juce::File voz, work;
    // Declared before the installer, whose thread reports into them until it is gone.
    std::mutex lock;
    std::vector<juce::var> events;
    // Members are destroyed in reverse order, so the server outlives the installer that downloads
    // from it.
    LoopbackHttpServer server;
    VoiceInstaller installer;
};
} // namespace

TEST_F (Installer, AModelInASubfolderIsInstalledWithProgressAndReplacesTheOldOne)
{
    // An earlier model of the language, to be replaced.
    for (const auto& e : modelAt ("es/"))
        voz.getChildFile (e).create();
    // The new package has no such file, so its absence afterwards shows that the folder was
    // replaced and not merged.
    voz.getChildFile ("es/viejo.txt").create();

    const auto zip = makeZip (work, modelAt ("vosk-model-small-es/"));
    // The digest goes in as upper case to show that case is ignored. The package's own top folder
    // must vanish, with the files landing directly in es/.
    const auto end = install ("es", zip, (juce::int64) zip.getSize(), sha256Of (zip).toUpperCase(), { 200, {}, 97, 0 });
    EXPECT_EQ (end["action"].toString(), "VOICE_INSTALL_COMPLETE") << juce::JSON::toString (end);
    EXPECT_EQ (end["codigo"].toString(), "es");
    EXPECT_TRUE (voz.getChildFile ("es/am/final.mdl").existsAsFile());
    EXPECT_FALSE (voz.getChildFile ("es/viejo.txt").exists());
    EXPECT_FALSE (voz.getChildFile (".es.viejo").exists());
    noWorkFilesLeft();

    const auto p = progress();
    ASSERT_GE (p.size(), 4u);
    EXPECT_EQ ((int) p.front()["porcentaje"], 0);
    EXPECT_FALSE (p.front().hasProperty ("bytes"));
    int last = -1;
    // Leaves out the opening event and the last two, which carry phases. With five events it
    // checks indexes 1 and 2. Starting last at -1 allows a first percentage of 0, and after that a
    // repeated value fails. Adding 2 to i avoids subtracting from an unsigned size.
    for (size_t i = 1; i + 2 < p.size(); ++i)
    {
        EXPECT_GT ((int) p[i]["porcentaje"], last);
        EXPECT_LE ((int) p[i]["porcentaje"], 99);
        last = p[i]["porcentaje"];
    }
    EXPECT_EQ (p[p.size() - 2]["fase"].toString(), "verificando");
    EXPECT_EQ (p.back()["fase"].toString(), "instalando");

    const auto local = VoiceInstaller::estadoLocal();
    EXPECT_EQ (local.idiomas, std::vector<std::string> { "es" });
}

TEST_F (Installer, BadPackagesFailWithTheirReasonAndLeaveTheOldModelInPlace)
{
    for (const auto& e : modelAt ("es/"))
        voz.getChildFile (e).create();
    const auto good = makeZip (work, modelAt ("m/"));

    struct Case
    {
        // bytes is the announced size; the rows with 0 get past the size check, so 0 stands for no
        // announcement. status has a default so that only the HTTP row needs to give one.
        const char* motivo;
        juce::MemoryBlock zip;
        juce::int64 bytes;
        juce::String sha;
        int status = 200;
    };
    // One folder above the model is accepted, as the replacement test shows; two are refused as an
    // incomplete model.
    const auto deep = makeZip (work, modelAt ("a/b/"));
    // The link, and the climbing name below, are added to an otherwise complete model, so the
    // refusal can come only from that extra entry.
    const auto link = makeZip (work, [] { auto e = modelAt ("m/"); e.add ("m/am/enlace@"); return e; }());
    const auto escape = makeZip (work, [] { auto e = modelAt ("m/"); e.add ("../../fuera.txt"); return e; }());
    // The 17 bytes are the text without its terminating null. Their digest is given correctly, so
    // this package gets as far as being opened.
    juce::MemoryBlock notZip ("esto no es un zip", 17);
    // One digit changed, whatever the digest begins with (the zip holds timestamps).
    const auto goodSha = sha256Of (good);
    const auto wrongSha = juce::String (goodSha[0] == '0' ? "1" : "0") + goodSha.substring (1);
    // Each row is wrong in one respect, so its reason is unambiguous. An empty digest is a
    // mismatch and does not switch the check off. A size announced ten bytes too high or too low
    // ends in the same reason.
    const std::vector<Case> cases {
        { "huella-distinta", good, (juce::int64) good.getSize(), wrongSha },
        { "huella-distinta", good, (juce::int64) good.getSize(), "" },
        { "descarga-incompleta", good, (juce::int64) good.getSize() + 10, sha256Of (good) },
        { "descarga-incompleta", good, (juce::int64) good.getSize() - 10, sha256Of (good) },
        { "http", good, 0, sha256Of (good), 404 },
        { "paquete-vacio", notZip, 0, sha256Of (notZip) },
        { "modelo-incompleto", deep, 0, sha256Of (deep) },
        { "no-descomprimio", link, 0, sha256Of (link) },
        { "no-descomprimio", escape, 0, sha256Of (escape) },
    };
    for (const auto& c : cases)
    {
        {
            const std::scoped_lock sl (lock);
            events.clear();
        }
        const auto end = install ("es", c.zip, c.bytes, c.sha, { c.status, {}, 1 << 20, 0 });
        EXPECT_EQ (end["action"].toString(), "VOICE_INSTALL_ERROR") << c.motivo;
        EXPECT_EQ (end["motivo"].toString(), c.motivo) << juce::JSON::toString (end);
        EXPECT_TRUE (voz.getChildFile ("es/am/final.mdl").existsAsFile()) << c.motivo;
        EXPECT_FALSE (voz.getChildFile ("fuera.txt").exists());
        EXPECT_FALSE (home.getChildFile ("fuera.txt").exists());
        noWorkFilesLeft();
    }
    EXPECT_EQ (VoiceInstaller::estadoLocal().idiomas, std::vector<std::string> { "es" });
}

TEST_F (Installer, OversizedSlowAndExplodingPackagesAreStoppedByTheirLimits)
{
    // These limits are global to the process, so both sets are saved here and put back at the end.
    // The entry limit drops to 50 so that the flood package, with 60 tiny files, exceeds it.
    const auto saved = corvantix::limits::transferencias();
    const auto savedZip = corvantix::limits::archivos();
    corvantix::limits::setArchivos ({ 50, savedZip.maxRatio, savedZip.maxContenido });
    const auto good = makeZip (work, modelAt (""));
    // 20 MB of zeros in a few kilobytes, and a flood of tiny entries
    const auto script = [this] (const char* body)
    {
        // body is Python source placed between the opening and closing of the archive, so each
        // statement must end in a newline. ZIP_DEFLATED is needed because zipfile stores without
        // compression by default.
        const auto zip = work.getNonexistentChildFile ("gen", ".zip");
        const auto r = runTool ({ "python3", "-c", juce::String ("import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n") + body + "z.close()\n",
                                  zip.getFullPathName() });
        EXPECT_EQ (r.exitCode, 0) << r.output;
        juce::MemoryBlock bytes;
        zip.loadFileAsData (bytes);
        return bytes;
    };
    const auto bomb = script ("for n in ['am/final.mdl','conf/model.conf','graph/HCLr.fst','ivector/final.ie']: z.writestr(n,'x')\n"
                              "z.writestr('palabras.txt', b'\\0' * (20 << 20))\n");
    const auto flood = script ("for i in range(60): z.writestr('am/f%d' % i, 'x')\n");
    // Confirms that the 20,971,520 zeros really shrank; an archive that merely stored them would
    // not exercise the expansion limit.
    ASSERT_LT (bomb.getSize(), 100000u);

    struct Case
    {
        const char* name;
        juce::MemoryBlock zip;
        juce::int64 bytes;
        LoopbackHttpServer::Route route;
        corvantix::limits::Transferencia limits;
        const char* motivo;
        const char* detail;
    };
    // Each row leaves one limit to do the stopping: the deadline row has zeros for the speed
    // limit, and the trickle row has a zero deadline. The rows with saved use the normal transfer
    // limits.
    const std::vector<Case> cases {
        // the server sends the whole package, the announcement said less: stopped at the announced size
        { "longer", good, (juce::int64) good.getSize() / 2, { 200, {}, 256, 20 }, saved, "descarga-incompleta", "pasa de" },
        { "deadline", good, (juce::int64) good.getSize(), { 200, {}, 16, 100 }, { 1500, 0, 0 }, "plazo-agotado", "" },
        { "trickle", good, (juce::int64) good.getSize(), { 200, {}, 16, 100 }, { 0, 4096, 800 }, "demasiado-lenta", "" },
        { "bomb", bomb, 0, {}, saved, "no-descomprimio", "expands" },
        { "flood", flood, 0, {}, saved, "no-descomprimio", "60 entries" },
    };
    for (const auto& c : cases)
    {
        {
            const std::scoped_lock sl (lock);
            events.clear();
        }
        // The limits have to be in place before the install starts, since the transfer runs on
        // another thread.
        corvantix::limits::setTransferencias (c.limits);
        const auto end = install ("es", c.zip, c.bytes, sha256Of (c.zip), c.route);
        EXPECT_EQ (end["motivo"].toString(), c.motivo) << c.name << " " << juce::JSON::toString (end);
        EXPECT_TRUE (end["error"].toString().contains (c.detail)) << c.name << " " << end["error"].toString();
        EXPECT_FALSE (voz.getChildFile ("es").exists()) << c.name;
        noWorkFilesLeft();
    }
    corvantix::limits::setTransferencias (saved);
    corvantix::limits::setArchivos (savedZip);
}

TEST_F (Installer, ACancelMidDownloadIsNoErrorAndLeavesNoPartFile)
{
    const auto zip = makeZip (work, modelAt (""));
    // The server holds the package's second half until the cancel is made: on a busy machine
    // a slow download alone was whole, and the install done, before the cancel.
    LoopbackHttpServer::Route slow { 200, {}, 32, 100 };
    slow.body = zip;
    slow.holdAt = (juce::int64) zip.getSize() / 2;
    server.set ("/pkg.zip", slow);
    ASSERT_TRUE (installer.instalar ({ "en", server.url ("/pkg.zip"), (juce::int64) zip.getSize(), sha256Of (zip) }));
    EXPECT_FALSE (installer.instalar ({ "fr", server.url ("/pkg.zip"), 1, "x" }));   // one at a time
    // The refused request must not displace the install already running.
    EXPECT_EQ (installer.enCurso(), "en");
    // The download has begun: the package was asked for and its first progress told.
    ASSERT_TRUE (pumpUntil ([&] { return server.requests() >= 1 && ! progress().empty(); }));
    installer.cancelarInstalacion();
    server.release();
    const auto end = waitForEnd();
    EXPECT_EQ (end["action"].toString(), "VOICE_INSTALL_CANCELLED");
    EXPECT_FALSE (voz.getChildFile ("en").exists());
    noWorkFilesLeft();
}

TEST_F (Installer, LocalStateListsOnlyCompleteModelsAndTheLibraryFolder)
{
    voz.getChildFile ("capturas/20260101-000000_coro.wav").create();
    // All five folders get a complete model, so .descargas, .es.viejo and lib can be left out only
    // because of their names. capturas and de are left out with no complete model in them.
    for (const char* f : { "es", "fr", ".descargas", ".es.viejo", "lib" })
        for (const auto& e : modelAt (juce::String (f) + "/"))
            voz.getChildFile (e).create();
    voz.getChildFile ("de/am").createDirectory();   // incomplete
    const auto lib = work.getChildFile ("lib");
    // The library folder is a static setting that would carry over into later tests, so the empty
    // File resets it once the state has been read.
    VoiceInstaller::setCarpetaDeLaLibreria (lib);
    EXPECT_FALSE (VoiceInstaller::estadoLocal().libreriaPresente);
    // An empty file is enough here: libreriaPresente says that the library's file exists, not that
    // it can be loaded.
    lib.getChildFile ("libvosk.so").create();
    const auto local = VoiceInstaller::estadoLocal();
    VoiceInstaller::setCarpetaDeLaLibreria ({});
    EXPECT_TRUE (local.libreriaPresente);
    EXPECT_EQ (local.idiomas, (std::vector<std::string> { "es", "fr" }));
}
