/*
 * Answers requests for the viewer's files on a client connection. The request path is made
 * relative and looked up in the manifest's set, which the server loads once and keeps for its
 * connections; the file is then read and sent with its headers. Manifest and files come from the
 * same source: the server's reader callback when it is set, else a folder found on disk. Without a
 * valid manifest nothing is served from here: viewer.html is left to the caller and other paths
 * get a 404.
 */
#include "net/session/ClientConnection.h"

#include "storage/bundle/FrontendBundle.h"
#include "net/session/SessionPages.h"
#include "net/session/ViewerFiles.h"
#include "platform/json/Utf8Text.h"

#include <climits>
#include <cstdlib>

namespace
{
juce::String realPath (const juce::File& f)
{
    char resolved[PATH_MAX];
    return ::realpath (f.getFullPathName().toRawUTF8(), resolved) != nullptr ? corvantix::json::textFromUtf8Checked (resolved) : juce::String();
}

/** Inside the folder once links are followed: a link in the viewer folder cannot reach out. */
bool liesInside (const juce::File& folder, const juce::File& file)
{
    // Both sides are resolved, so a folder that is itself reached through a link still matches.
    // The added slash keeps "/srv/dist2/a" from passing for "/srv/dist", and an empty base must be
    // refused because "/" starts every absolute path.
    const auto base = realPath (folder);
    const auto target = realPath (file);
    return base.isNotEmpty() && target.startsWith (base + "/");
}
} // namespace

juce::File SessionServer::ClientConnection::getViewerDistDir()
{
    // Searched on the first call only; the result, even the empty File when nothing is found,
    // holds for the life of the process.
    static const juce::File folder = []
    {
        const auto frontEnd = corvantix_bundle::carpetaDelFrontend();
        if (frontEnd.getChildFile ("viewer.html").existsAsFile())
            return frontEnd;
        auto dir = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
        // Looks in the executable's own folder and in at most five above it, stopping early at the
        // root, which is its own parent.
        for (int i = 0; i < 6; ++i)
        {
            if (dir.getChildFile ("frontend/viewer.html").existsAsFile())
                return dir.getChildFile ("frontend");
            if (dir.getChildFile ("dist/viewer.html").existsAsFile())
                return dir.getChildFile ("dist");
            const auto parent = dir.getParentDirectory();
            if (parent == dir)
                break;
            dir = parent;
        }
        return juce::File();
    }();
    return folder;
}

std::shared_ptr<const std::set<std::string>> SessionServer::listaDelVisor()
{
    const juce::ScopedLock sl (viewerListLock);
    if (viewerListLoaded)
        return viewerList;
    // Set before the read, so a missing or bad manifest is not tried again and is logged once.
    viewerListLoaded = true;

    juce::MemoryBlock bytes;
    bool read = false;
    if (viewerFileReader)
    {
        read = viewerFileReader ("viewer-files.json", bytes);
    }
    else
    {
        const auto folder = ClientConnection::getViewerDistDir();
        const auto manifest = folder.getChildFile ("viewer-files.json");
        read = folder.isDirectory() && manifest.existsAsFile() && corvantix_bundle::readBundleFile (folder, manifest, bytes);
    }
    if (read)
        if (auto paths = corvantix::net::leerArchivosDelVisor (bytes.toString().toStdString()))
            viewerList = std::make_shared<const std::set<std::string>> (std::move (*paths));

    if (viewerList == nullptr)
        log (juce::String::fromUTF8 ("[SessionServer] sin lista v\xc3\xa1lida del visor (viewer-files.json): s\xc3\xb3lo el visor embebido, todo lo dem\xc3\xa1s 404"));
    return viewerList;
}

bool SessionServer::ClientConnection::serveStaticFile (const juce::String& path)
{
    auto relative = (path.startsWithChar ('/') ? path.substring (1) : path).toStdString();
    if (relative.empty())
        relative = "viewer.html";
    // Refuses ".." anywhere, even within a name such as "a..b.js" that the manifest check lets
    // through.
    if (relative.find ("..") != std::string::npos)
    {
        send404();
        return true;
    }

    const auto lista = owner.listaDelVisor();
    if (lista == nullptr)
    {
        if (relative == "viewer.html")
            return false;
        send404();
        return true;
    }
    if (! corvantix::net::archivoDelVisorPermitido (*lista, relative))
    {
        send404();
        return true;
    }

    juce::MemoryBlock bytes;
    const auto relativeText = corvantix::json::textFromUtf8Checked (relative);
    if (owner.viewerFileReader)
    {
        if (! owner.viewerFileReader (relativeText, bytes))
            return false;
    }
    else
    {
        const auto folder = getViewerDistDir();
        const auto file = folder.getChildFile (relativeText);
        // Being listed is not enough on disk: the file must also resolve to a place inside the
        // folder.
        if (! folder.isDirectory() || ! file.existsAsFile() || ! liesInside (folder, file)
            || ! corvantix_bundle::readBundleFile (folder, file, bytes))
            return false;
    }

    const auto extension = corvantix::net::extensionDe (relative);
    const auto header = "HTTP/1.1 200 OK\r\nContent-Type: " + corvantix::net::mimeForExtension (extension)
                        + "\r\nContent-Length: " + std::to_string (bytes.getSize())
                        + "\r\nCache-Control: " + corvantix::net::cacheControlFor (relative, extension)
                        + "\r\nConnection: close\r\n\r\n";
    // The body is skipped when the header cannot be written.
    return writeText (withPass (header)) && writeAll (bytes.getData(), (int) bytes.getSize());
}
