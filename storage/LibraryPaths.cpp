/*
 * Turns names and relative paths into library locations and tells whether a location stays inside
 * a root. The text side cuts a path into cleaned pieces, and resolveSubfolderSanitized walks those
 * pieces down from its base. The disk side compares two paths after realpath has resolved their
 * links. No state is kept between calls.
 */
#include "storage/LibraryPaths.h"

#include <climits>
#include <cstring>
#include <cstdlib>
#include <memory>

namespace corvantix::storage
{
namespace
{
bool soloPuntos (const juce::String& s) { return s.isNotEmpty() && s.removeCharacters (".").isEmpty(); }

/** realpath of the deepest existing ancestor, with the missing tail appended as written. */
std::string rutaResuelta (const juce::File& file)
{
    // Climbs to the nearest ancestor that exists, putting each missing name in front of the tail:
    // for /m/Songs/new/a.wav with only /m/Songs present, the tail grows from "/a.wav" to
    // "/new/a.wav". Comparing with the parent ends the climb at the filesystem root.
    juce::File existing = file;
    juce::String tail;
    while (! existing.exists() && existing.getParentDirectory() != existing)
    {
        tail = "/" + existing.getFileName() + tail;
        existing = existing.getParentDirectory();
    }
    // realpath allocates its result with malloc, so free has to release it.
    std::unique_ptr<char, decltype (&std::free)> real (::realpath (existing.getFullPathName().toRawUTF8(), nullptr), &std::free);
    if (real == nullptr)
        return {};
    return std::string (real.get()) + tail.toStdString();
}
} // namespace

bool esNombreSimple (const juce::String& name)
{
    return name.isNotEmpty() && ! soloPuntos (name) && ! name.containsAnyOf ("/\\:");
}

juce::StringArray piezasDeSubcarpeta (const juce::String& relative)
{
    juce::StringArray pieces;
    for (const auto& raw : juce::StringArray::fromTokens (relative, "/\\", {}))
    {
        if (raw.isEmpty())
            continue;
        const auto piece = juce::File::createLegalFileName (raw);
        // Tested after the clean-up because the legal name, not the raw piece, becomes the folder.
        // "a/../b" yields "a" and "b": the ".." is dropped, not stepped through.
        if (piece.isEmpty() || piece.containsAnyOf ("/\\:") || soloPuntos (piece))
            continue;
        pieces.add (piece);
    }
    return pieces;
}

juce::File resolveSubfolderSanitized (const juce::File& base, const juce::String& relative, bool create)
{
    auto folder = base;
    for (const auto& piece : piezasDeSubcarpeta (relative))
    {
        folder = folder.getChildFile (piece);
        if (create && ! folder.exists())
            folder.createDirectory();
    }
    return folder;
}

bool esNombreReservadoDeLaRaiz (const juce::String& name)
{
    // The index and the temporaries its atomic write leaves beside it.
    return name == "library.json" || name.startsWith (".library.json.");
}

bool quedaDentroDeLaRaiz (const juce::File& file, const juce::File& root)
{
    const auto resolvedRoot = rutaResuelta (root);
    const auto resolved = rutaResuelta (file);
    if (resolvedRoot.empty() || resolved.empty())
        return false;
    if (resolved == resolvedRoot)
        return true;
    // The closing slash keeps siblings out: /m/Corvantix2 begins with /m/Corvantix but not with
    // /m/Corvantix/.
    const auto prefix = resolvedRoot.back() == '/' ? resolvedRoot : resolvedRoot + "/";
    return resolved.compare (0, prefix.size(), prefix) == 0;
}

juce::String urlDelArchivo (const juce::File& file) { return "file://" + file.getFullPathName(); }

juce::String base64DelTexto (const juce::String& text)
{
    const auto* utf8 = text.toRawUTF8();
    return juce::Base64::toBase64 (utf8, std::strlen (utf8));
}
} // namespace corvantix::storage
