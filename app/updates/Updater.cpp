/*
 * Finds a newer release and puts it in place of the installed program, working on detached
 * threads. Checks and installs both go through readFeed, which fills a Release from bytes whose
 * signature held, and both end quietly when its version is not newer. install then downloads,
 * compares, writes, arms restart and asks the message thread to quit; restartIntoArmedUpdate picks
 * up what was armed. customTarget and restart are shared between threads under stateLock.
 * alArrancar must run before this process starts a download, because it deletes part files
 * carrying its own process id.
 */
#include "app/updates/Updater.h"

#include "app/updates/FeedSignature.h"
#include "storage/FileHash.h"
#include "storage/TemporaryNotes.h"
#include "storage/TransferLimits.h"
#include "platform/linux/FileWrite.h"
#include "platform/linux/DetachedThread.h"
#include "platform/json/Utf8Text.h"

#include <juce_events/juce_events.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <unistd.h>

namespace corvantix::updates
{
namespace
{
    // Guards customTarget and restart. It is not recursive, so installTarget, armedRestart and the
    // other accessors must not be called while it is held.
    std::mutex stateLock;
    juce::File customTarget;
    juce::File restart;

    // What the feed promises about the package. A size of -1 means the feed gave none, and the
    // length comparison in install is then skipped.
    struct Release
    {
        juce::String version, url, sha256;
        juce::int64 size = -1;
    };

    constexpr const char* prefijoDeDescarga = "corvantix-update-";

    /** "corvantix-update-<pid>-<n>.part": the downloading program's process id, so that another
        program's start leaves a download under way alone. */
    juce::File descargaTemporal()
    {
        // Counts the downloads of this process, so two at once get different names: process 4321
        // writes "corvantix-update-4321-0.part", then "corvantix-update-4321-1.part".
        static std::atomic<unsigned> contador { 0 };
        return juce::File::getSpecialLocation (juce::File::tempDirectory)
            .getChildFile (prefijoDeDescarga + juce::String (::getpid()) + "-" + juce::String (contador.fetch_add (1)) + ".part");
    }

    /** The writer's process id in a download's name; -1 for a name without one (older releases'). */
    int pidDeLaDescarga (const juce::String& nombre)
    {
        // "corvantix-update-4321-0.part" gives 4321. Without a second dash the rest of the name
        // stays, as in "4321.part", and fails the digits test. The length test refuses an empty
        // piece, which containsOnly accepts, and keeps the number within an int.
        const auto pid = nombre.fromFirstOccurrenceOf (prefijoDeDescarga, false, false).upToFirstOccurrenceOf ("-", false, false);
        return pid.containsOnly ("0123456789") && pid.length() >= 1 && pid.length() <= 9 ? pid.getIntValue() : -1;
    }

    void tell (const Informe& informe, const juce::var& event)
    {
        if (informe)
            informe (event);
    }

    // Logs the reason and reports it as an UPDATE_ERROR event; stage is "check" or "apply", so the
    // receiver can tell which of the two failed.
    void refuse (const Informe& informe, const char* stage, const juce::String& reason)
    {
        juce::Logger::writeToLog ("[FEED-VERIFY] " + juce::String (stage) + " RECHAZADO: " + reason);
        // The var takes a counted reference to the object, which is freed with the last var
        // holding it.
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", "UPDATE_ERROR");
        o->setProperty ("stage", stage);
        o->setProperty ("error", reason);
        tell (informe, juce::var (o));
    }

    /** The feed, checked and read; false (after refusing) when it cannot be used. */
    bool readFeed (const juce::String& base, const char* stage, const Informe& informe, Release& release)
    {
        juce::String error;
        juce::MemoryBlock bytes;
        if (! corvantix_feed::verifyFeedSignature (base, error, bytes))
        {
            refuse (informe, stage, error);
            return false;
        }

        // Read in one pass whatever its keys: the framework's object looks each key up anew.
        const auto feed = nlohmann::json::parse (static_cast<const char*> (bytes.getData()),
                                                 static_cast<const char*> (bytes.getData()) + bytes.getSize(), nullptr, false);
        // A missing or null key gives empty text, and a value that is not a string gives its JSON
        // form, so a size of 5000 and a size of "5000" read alike. Parsing was told not to throw:
        // broken JSON is simply not an object here.
        const auto text = [&feed] (const char* key)
        {
            const auto it = feed.is_object() ? feed.find (key) : feed.end();
            if (it == feed.end() || it->is_null())
                return juce::String();
            return corvantix::json::textFromUtf8Checked (it->is_string() ? it->get<std::string>() : it->dump());
        };
        release.version = text ("version");
        release.url = text ("url");
        // Lower-cased because install compares it with the computed digest as text.
        release.sha256 = text ("sha256").toLowerCase();
        release.size = feed.is_object() && feed.contains ("size") ? text ("size").getLargeIntValue() : -1;
        if (! feed.is_object() || release.version.isEmpty() || release.url.isEmpty() || release.sha256.length() != 64)
        {
            refuse (informe, stage, "feed ilegible");
            return false;
        }
        // A relative url hangs from the feed's base: "pkg/app" becomes base + "/pkg/app".
        if (! release.url.startsWithIgnoreCase ("http://") && ! release.url.startsWithIgnoreCase ("https://"))
            release.url = base + "/" + release.url;
        return true;
    }

    /** The package into the temporary folder, with progress; false on any failure. */
    bool download (const Release& release, const juce::File& temporary, const Informe& informe)
    {
        int status = 0;
        auto stream = juce::URL (release.url).createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                                                     .withConnectionTimeoutMs (15000)
                                                                     .withStatusCode (&status));
        if (stream == nullptr || status != 200)
            return false;

        auto out = temporary.createOutputStream();
        if (out == nullptr || ! out->openedOk())
            return false;

        // The length the server declares comes first, then the feed's. It only feeds the progress
        // events and is not positive when neither gave one; the limit is cap, below.
        const auto total = stream->getTotalLength() > 0 ? stream->getTotalLength() : release.size;
        // More than the feed promised is not the package it signed; no promise, the unsized cap.
        const auto cap = release.size > 0 ? release.size : corvantix::limits::limiteSinTamano();
        juce::int64 lastReported = -1;
        const auto read = corvantix::limits::copiarConLimites (*stream, *out, cap, corvantix::limits::transferencias(), {}, [&] (juce::int64 received)
        {
            // About one event per 256 KiB, not one per chunk. Starting from -1, the first comes
            // once 262143 bytes are in, later ones after at least 262144 more, and one when the
            // total is reached.
            if (received - lastReported >= 262144 || received == total)
            {
                lastReported = received;
                auto* o = new juce::DynamicObject();
                o->setProperty ("action", "UPDATE_DOWNLOAD_PROGRESS");
                o->setProperty ("version", release.version);
                o->setProperty ("receivedBytes", received);
                o->setProperty ("totalBytes", total);
                tell (informe, juce::var (o));
            }
        });
        if (! read.ok)
        {
            juce::Logger::writeToLog ("[UPDATE] descarga cortada: " + read.motivo);
            return false;
        }
        // Buffered bytes can still fail to reach the disk, on a full one for instance, so the
        // status is read after the flush.
        out->flush();
        return out->getStatus().wasOk();
    }

    // Runs on a worker thread. Until writeReplacing is called the installed program has not been
    // touched, so each refusal before it leaves the old version in place.
    void install (const juce::String& base, const Informe& informe)
    {
        Release release;
        // The version is compared again here, so an install asked for without a check, or twice,
        // does not write the same or an older release.
        if (! readFeed (base, "apply", informe, release) || ! isNewerVersion (release.version, currentVersion()))
            return;

        const auto temporary = descargaTemporal();
        const bool downloaded = download (release, temporary, informe);

        // What is checked and what is written are one buffer: the file is read once.
        juce::MemoryBlock package;
        const bool read = downloaded && temporary.loadFileAsData (package);
        // Deleted whether or not the download worked: from here on the package exists only in
        // memory.
        temporary.deleteFile();
        if (! downloaded || ! read)
        {
            juce::Logger::writeToLog ("[UPDATE] descarga fallida de " + release.url + " (descargado " + juce::String ((int) downloaded) + ")");
            refuse (informe, "apply", "no se pudo descargar el paquete");
            return;
        }

        // The digest covers the buffer that is written below, not the file, so a change to the
        // temporary file after it was read has no effect.
        const auto digest = corvantix::storage::huellaDeLosBytes (package.getData(), package.getSize());
        if ((release.size >= 0 && (juce::int64) package.getSize() != release.size) || juce::String (digest) != release.sha256)
        {
            refuse (informe, "apply", "paquete ALTERADO (sha256 o largo distinto del feed)");
            return;
        }

        // Read once into a local, so the file written, made executable and armed is the same even
        // if setInstallTarget is called meanwhile.
        const auto target = installTarget();
        if (! corvantix::files::writeReplacing (target, package.getData(), package.getSize()))
        {
            refuse (informe, "apply", "no se pudo reemplazar " + target.getFullPathName());
            return;
        }
        target.setExecutePermission (true);
        juce::Logger::writeToLog ("[UPDATE] " + release.version + " instalada en " + target.getFullPathName() + "; la app se reinicia");

        {
            // Armed before the quit is posted; otherwise the loop could end with nothing to
            // restart into. The inner block releases the lock before callAsync.
            const std::scoped_lock sl (stateLock);
            restart = target;
        }
        // quit belongs to the message thread. A process without an application object, such as a
        // console one, stays armed and keeps running.
        juce::MessageManager::callAsync ([]
        {
            if (juce::JUCEApplicationBase::getInstance() != nullptr)
                juce::JUCEApplicationBase::quit();
        });
    }
} // namespace

juce::String releaseFeedEndpoint()
{
    const auto setting = corvantix::json::environmentText ("CORVANTIX_UPDATE_FEED_URL").trim();
    return setting.isNotEmpty() ? setting : juce::String ("https://updates.corvantix.app/linux");
}

void alArrancar()
{
    // The temporary folder is the machine's: another program (another user's, or one with a
    // folder of its own) may be downloading there now.
    for (const auto& f : juce::File::getSpecialLocation (juce::File::tempDirectory).findChildFiles (juce::File::findFiles, false, juce::String (prefijoDeDescarga) + "*.part"))
    {
        // A live process's download is left alone. A file with this process's own id is stale at
        // start-up: the number was reused, or execv started this program, which keeps the process
        // id.
        const int pid = pidDeLaDescarga (f.getFileName());
        if (pid != (int) ::getpid() && corvantix::storage::procesoVive (pid))
            continue;
        f.deleteFile();
    }
    // An install killed while it wrote the new program left its temporary beside the program;
    // only that name is looked for, the folder holds other programs too.
    corvantix::storage::barrerEscriturasCortadasDe (installTarget(), juce::Time::getCurrentTime());
}

// Compared with the feed's version. If a release shipped with an older number here, the program
// would go on finding that release newer after installing it.
juce::String currentVersion() { return "1.9.2"; }

// Compares number by number, not as text: "1.10.0" is newer than "1.9.2" because 10 > 9 in the
// second place. Equal versions give false.
bool isNewerVersion (const juce::String& a, const juce::String& b)
{
    const auto x = juce::StringArray::fromTokens (a, ".", {});
    const auto y = juce::StringArray::fromTokens (b, ".", {});
    // Runs to the longer of the two. An index past the end gives an empty string, read as 0, so
    // "2.0" and "2.0.0" are equal.
    for (int i = 0; i < juce::jmax (x.size(), y.size()); ++i)
    {
        const auto p = x[i].getLargeIntValue(), q = y[i].getLargeIntValue();
        if (p != q)
            return p > q;
    }
    return false;
}

juce::File installTarget()
{
    const std::scoped_lock sl (stateLock);
    return customTarget != juce::File() ? customTarget : juce::File::getSpecialLocation (juce::File::currentExecutableFile);
}

// An empty File goes back to the running executable.
void setInstallTarget (const juce::File& target)
{
    const std::scoped_lock sl (stateLock);
    customTarget = target;
}

juce::File armedRestart()
{
    const std::scoped_lock sl (stateLock);
    return restart;
}

void disarmRestart()
{
    const std::scoped_lock sl (stateLock);
    restart = juce::File();
}

// Call it when the application's work is over: on success execv does not return and no destructor
// of this process runs.
void restartIntoArmedUpdate (char** argv)
{
    const auto program = armedRestart();
    if (program == juce::File() || argv == nullptr)
        return;
    const auto path = program.getFullPathName().toStdString();
    argv[0] = const_cast<char*> (path.c_str());
    ::execv (path.c_str(), argv);
}

// The thread outlives this call, so it owns copies of the address and of both functions. Without a
// callback the feed is still read, and a refusal still reaches informe.
void checkForUpdatesAsync (juce::String baseAddress, std::function<void (juce::String)> callback, Informe informe)
{
    corvantix::threads::launchDetached ([baseAddress, callback = std::move (callback), informe = std::move (informe)]
    {
        Release release;
        if (! readFeed (baseAddress, "check", informe, release) || ! isNewerVersion (release.version, currentVersion()) || ! callback)
            return;
        juce::MessageManager::callAsync ([callback, version = release.version] { callback (version); });
    });
}

void applyUpdateAsync (juce::String baseAddress, Informe informe)
{
    corvantix::threads::launchDetached ([baseAddress, informe = std::move (informe)] { install (baseAddress, informe); });
}
} // namespace corvantix::updates
