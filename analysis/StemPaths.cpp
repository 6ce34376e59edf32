/*
 * Turns the fields of a bridge message into stem paths, gains and files. A path can arrive as
 * plain text and as a base64 twin, and the twin wins when it yields text. rutasDelJson() keeps
 * each path's message index, which gananciasDeLasRutas() later uses to find the matching gain.
 * Unusable input shows up as an empty text, an empty file or a gain of 1, so callers test for
 * those values rather than for an error.
 */
#include "analysis/StemPaths.h"

#include "storage/LibraryHandles.h"
#include "platform/json/BridgeLimits.h"
#include "platform/json/Utf8Text.h"

#include <cmath>
#include <cstdlib>

namespace corvantix::stems
{
    namespace
    {
        // Counts encoded characters, not decoded bytes: 8192 base64 characters hold at most 6144
        // bytes of path.
        constexpr int maxTwinChars = 8192;
    }

    juce::StringArray textosDe (const juce::var& v)
    {
        juce::StringArray out;
        if (const auto* a = v.getArray())
            for (const auto& e : *a)
                out.add (e.toString());
        return out;
    }

    juce::String rutaDesdeB64 (const juce::String& text, const char* label)
    {
        if (text.isEmpty() || corvantix_bridge_limits::exceedsCap (text, maxTwinChars, label))
            return {};
        juce::MemoryOutputStream bytes;
        if (! juce::Base64::convertFromBase64 (bytes, text))
            return {};
        return corvantix::json::textFromUtf8Checked (bytes.getData(), bytes.getDataSize());
    }

    juce::String rutaDelGemelo (const juce::var& object, const char* twinKey, const char* plainKey)
    {
        if (object.hasProperty (twinKey))
        {
            juce::MemoryOutputStream bytes;
            if (juce::Base64::convertFromBase64 (bytes, object.getProperty (twinKey, {}).toString()))
                if (auto path = corvantix::json::textFromUtf8Checked (bytes.getData(), bytes.getDataSize()); path.isNotEmpty())
                    return path;
        }
        return object.getProperty (plainKey, {}).toString();
    }

    juce::String rutaDelJson (const juce::var& message, const char* key, const char* label)
    {
        const juce::Identifier twin (juce::String (key) + "B64");
        if (message.hasProperty (twin))
            if (auto decoded = rutaDesdeB64 (message.getProperty (twin, {}).toString(), label); decoded.isNotEmpty())
                return decoded;
        return message.getProperty (key, {}).toString();
    }

    std::vector<RutaConIndice> rutasDelJson (const juce::var& message, const char* key, const char* label)
    {
        const auto plain = textosDe (message.getProperty (key, {}));
        const auto twins = textosDe (message.getProperty (juce::String (key) + "B64", {}));
        std::vector<RutaConIndice> out;
        // Runs to the longer list, so a short or absent twin list still lets the plain entries
        // through. Plain entries "a", "" and "c" without twins give "a" with index 0 and "c" with
        // index 2.
        for (int i = 0; i < juce::jmax (plain.size(), twins.size()); ++i)
        {
            juce::String path = i < twins.size() ? rutaDesdeB64 (twins[i], label) : juce::String();
            if (path.isEmpty() && i < plain.size())
                path = plain[i];
            if (path.isNotEmpty())
                out.push_back ({ path, i });
        }
        return out;
    }

    std::vector<float> gananciasDelJson (const juce::var& message, const char* key, int count)
    {
        std::vector<float> gains ((std::size_t) juce::jmax (0, count), 1.0f);
        if (const auto* a = message.getProperty (key, {}).getArray())
            for (int i = 0; i < juce::jmin (count, a->size()); ++i)
            {
                const double v = (*a)[i];
                // NaN, infinite, zero and negative values leave the 1 in place, so a sent 0 means
                // full level, not silence.
                if (std::isfinite (v) && v > 0)
                    gains[(std::size_t) i] = (float) v;
            }
        return gains;
    }

    std::vector<float> gananciasDeLasRutas (const juce::var& message, const char* key, const std::vector<RutaConIndice>& rutas)
    {
        // The highest index plus one, not the number of paths: kept indices 0 and 2 need three
        // gains, and from 0.5, 0.8 and 0.6 the result is 0.5 and 0.6. Asking for only two would
        // put the read at index 2 past the end.
        int needed = 0;
        for (const auto& r : rutas)
            needed = juce::jmax (needed, r.indice + 1);
        const auto all = gananciasDelJson (message, key, needed);
        std::vector<float> out;
        for (const auto& r : rutas)
            out.push_back (all[(std::size_t) r.indice]);
        return out;
    }

    juce::File resolverArchivo (const juce::String& text)
    {
        if (juce::File::isAbsolutePath (text))
            return juce::File (text);
        if (text.startsWith ("file://"))
        {
            const auto rest = text.substring (7);
            if (juce::File::isAbsolutePath (rest))
                return juce::File (rest);
        }
        return {};
    }

    bool sePuedeEscribir (const juce::File& file)
    {
        return corvantix::storage::sePuedeEscribirPorLaPagina (file);
    }
}

namespace corvantix
{
    juce::File carpetaDeLosGruposDelDetector (const juce::File& storageRoot, const juce::String& songId)
    {
        juce::String key;
        for (const auto c : songId.toLowerCase())
        {
            // The limit counts kept characters, so dropped ones do not use it up.
            if (key.length() >= 64)
                break;
            // Dots and separators are dropped, so the id cannot add folder levels to the path:
            // "Song-12/A" becomes "song12a".
            if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
                key += juce::String::charToString (c);
        }
        // Without this test, every id with no usable character would share one folder, and an
        // empty root would give a path that hangs from no storage folder.
        if (key.isEmpty() || storageRoot.getFullPathName().isEmpty())
            return {};
        return storageRoot.getChildFile ("tmp").getChildFile ("detectar-por-la-musica-" + key);
    }
}
