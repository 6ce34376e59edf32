// Where downloaded library files go, which ids a download needs, and the indication names.
#include "cloud/DownloadWorker.h"

#include "storage/StorageRoot.h"
#include "platform/json/Utf8Text.h"

namespace
{
/** One path component: not empty, no separator or drive colon, not only dots. */
bool esComponente (const juce::String& id)
{
    if (id.isEmpty() || id.containsAnyOf ("/\\:") || id.containsChar (0))
        return false;
    // "." and ".." would lead to the folder itself or its parent, so a name made only of dots is
    // refused; "v1.2" passes.
    return ! id.containsOnly (".");
}
} // namespace

namespace corvantix::indications
{
// Same rule as esComponente, on raw bytes; a refused id gives an empty string. "intro" becomes
// "intro.wav", while ".." and "a/b" give "".
std::string nombreDelWav (std::string_view id)
{
    if (id.empty() || id.find_first_of ("/:\\") != std::string_view::npos || id.find ('\0') != std::string_view::npos)
        return {};
    if (id.find_first_not_of ('.') == std::string_view::npos)
        return {};
    return std::string (id) + ".wav";
}

// The folder name must stay equal to the one in the indication branch of rutaDeSalida, or this
// path would not point to where the download lands.
std::string rutaRelativaDelWav (std::string_view id)
{
    const auto name = nombreDelWav (id);
    return name.empty() ? std::string() : "indications/" + name;
}

// 0 needs the file both on disk and in memory. Otherwise an open request gives 1 and none gives 2,
// so an entry on disk but not in memory, with pedido false, gives 2.
int decidirAccion (const EstadoDeCache& s)
{
    if (s.enDisco && s.enMemoria)
        return 0;
    return s.pedido ? 1 : 2;
}

// Input order is kept inside each list, entries without an id are dropped, and a repeated id is
// listed again.
Clasificacion clasificar (const std::vector<EstadoDeCache>& states)
{
    Clasificacion c;
    for (const auto& s : states)
    {
        if (s.id.empty())
            continue;
        const int a = decidirAccion (s);
        (a == 0 ? c.listas : (a == 1 ? c.pedir : c.bajar)).push_back (s.id);
    }
    return c;
}
} // namespace corvantix::indications

// The values are matched by position, so this order must follow the order of the struct's members.
DownloadWorker::ReferenciasDelTrabajo DownloadWorker::referenciasDe (const Job& j)
{
    return { j.kind.toStdString(), j.refKind.toStdString(), j.songId.toStdString(), j.trackId.toStdString(),
             j.padId.toStdString(), j.padFileId.toStdString(), j.indicationId.toStdString(), j.eventId.toStdString() };
}

// Uppercase hex is refused too. A job whose hash fails here is not asked of the peer and gets no
// content check.
bool DownloadWorker::esHashValido (const juce::String& hash)
{
    return hash.length() == 64 && hash.containsOnly ("0123456789abcdef");
}

// An empty File means that an id was refused or an image refKind is unknown, and callers must test
// for it. With crear false the disk is left untouched, so the path can be worked out just to look.
juce::File DownloadWorker::rutaDeSalida (const Job& job, bool crear)
{
    const auto root = corvantix::storage::getRoot();
    juce::File folder;
    juce::String name;
    if (job.kind == "image")
    {
        juce::String id;
        if (job.refKind == "event_cover") id = job.eventId;
        else if (job.refKind == "song_cover") id = job.songId;
        else if (job.refKind == "pad_cover") id = job.padId;
        else return {};
        if (! esComponente (id))
            return {};
        folder = root.getChildFile ("Covers").getChildFile (id);
        name = "cover." + (job.extensionDeImagen.isEmpty() ? juce::String ("jpg") : job.extensionDeImagen);
    }
    else if (job.refKind == "pad_file")
    {
        if (! esComponente (job.padId) || ! esComponente (job.padFileId))
            return {};
        folder = root.getChildFile ("Pads").getChildFile (job.padId);
        name = job.padFileId + ".flac";
    }
    else if (job.refKind == "song_original")
    {
        if (! esComponente (job.songId))
            return {};
        folder = root.getChildFile ("Songs").getChildFile (job.songId);
        name = "original.flac";
    }
    else if (job.refKind == "indication")
    {
        const auto wav = corvantix::indications::nombreDelWav (job.indicationId.toStdString());
        if (wav.empty())
            return {};
        const auto file = root.getChildFile ("indications").getChildFile (corvantix::json::textFromUtf8Checked (wav));
        if (crear && ! file.getParentDirectory().isDirectory())
            file.getParentDirectory().createDirectory();
        return file;
    }
    else
    {
        // Any other refKind, "stem" included, lands here: song s1 and track t3 give
        // Songs/s1/t3.flac.
        if (! esComponente (job.songId) || ! esComponente (job.trackId))
            return {};
        folder = root.getChildFile ("Songs").getChildFile (job.songId);
        name = job.trackId + ".flac";
    }
    if (crear && ! folder.isDirectory())
        folder.createDirectory();
    return folder.getChildFile (name);
}

juce::File DownloadWorker::padOpusSiCoincide (const juce::File& target, juce::int64 size)
{
    if (size <= 0)
        return {};
    const auto candidate = target.getSiblingFile (target.getFileNameWithoutExtension() + ".cxop");
    return candidate.existsAsFile() && candidate.getSize() == size ? candidate : juce::File();
}
