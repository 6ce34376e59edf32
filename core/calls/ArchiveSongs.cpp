/*
 * Decides from paths alone whether an archive holds one song or several, and groups the paths
 * accordingly. Paths are split into segments, then the search walks down through folders as long
 * as a single child folder holds all the audio. Where the audio branches into two or more folders,
 * tell-tale names and files decide whether these are separate songs. The audio filter shapes only
 * this decision: the paths handed back are the caller's own strings, with other kinds of files
 * included.
 */
#include "core/calls/ArchiveSongs.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>

namespace corvantix::song
{
    namespace
    {
        // Pairs the normalised segments with a pointer to the caller's original string. The
        // pointer does not own it, so the list of paths must outlive the entries and stay
        // unchanged.
        struct Entrada
        {
            const std::string* ruta;
            std::vector<std::string> segmentos;
        };

        using Prefijo = std::vector<std::string>;

        // Touches only A to Z, so the bytes of UTF-8 letters pass through unchanged whatever the
        // locale.
        std::string lowerAscii (std::string_view s)
        {
            std::string out (s);
            for (auto& c : out)
                if (c >= 'A' && c <= 'Z')
                    c = static_cast<char> (c - 'A' + 'a');
            return out;
        }

        // Makes differently written paths comparable: backslashes become slashes, and empty
        // segments vanish. Both "./Song//Bass.wav" and "Song\Bass.wav" give Song and Bass.wav.
        Entrada entradaDe (const std::string& ruta)
        {
            std::string text (ruta);
            std::replace (text.begin(), text.end(), '\\', '/');
            std::string_view rest (text);
            // Loops because prefixes can be stacked: ".//./a" takes three rounds to become "a".
            while (true)
            {
                if (rest.substr (0, 2) == "./")
                    rest.remove_prefix (2);
                else if (rest.substr (0, 1) == "/")
                    rest.remove_prefix (1);
                else
                    break;
            }

            Entrada e { &ruta, {} };
            for (std::size_t start = 0; start <= rest.size();)
            {
                const auto slash = rest.find ('/', start);
                const auto seg = rest.substr (start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
                if (! seg.empty())
                    e.segmentos.emplace_back (seg);
                if (slash == std::string_view::npos)
                    break;
                start = slash + 1;
            }
            return e;
        }

        // Cuts at the last dot only, so "a.b.wav" gives "a.b". The result is a view into the
        // argument.
        std::string_view stemOf (std::string_view fileName)
        {
            const auto dot = fileName.rfind ('.');
            return dot == std::string_view::npos ? fileName : fileName.substr (0, dot);
        }

        bool pasaElFiltro (const Entrada& e)
        {
            if (e.segmentos.empty())
                return false;
            const auto& file = e.segmentos.back();
            // macOS companion files carry the extension of the file they belong to, so the
            // extension test alone would let them through.
            if (file.rfind ("._", 0) == 0)
                return false;
            const auto dot = file.rfind ('.');
            if (dot == std::string::npos)
                return false;
            static const std::set<std::string, std::less<>> audio { ".wav", ".aif", ".aiff", ".flac", ".ogg", ".mp3", ".m4a", ".aac", ".mp4", ".wma" };
            if (audio.count (lowerAscii (std::string_view (file).substr (dot))) == 0)
                return false;
            // Stops before the last segment: only folders are checked, and a file named like one
            // of these is not refused for it.
            for (std::size_t i = 0; i + 1 < e.segmentos.size(); ++i)
            {
                const auto folder = lowerAscii (e.segmentos[i]);
                if (folder == "backup" || folder == "__macosx" || folder == "ableton project info")
                    return false;
            }
            return true;
        }

        bool bajo (const Entrada& e, const Prefijo& p)
        {
            // The entry must be longer than the prefix. That keeps the comparison in range and
            // guarantees that segmentos[p.size()] exists, which callers rely on.
            return e.segmentos.size() > p.size() && std::equal (p.begin(), p.end(), e.segmentos.begin());
        }

        // Compares depth only, so it means something just for an entry that bajo has already
        // accepted.
        bool directo (const Entrada& e, const Prefijo& p) { return e.segmentos.size() == p.size() + 1; }

        /** Words of a file name: ASCII letters and digits, Latin-1 letters folded, combining
            marks skipped; every other byte ends a word. */
        std::vector<std::string> palabras (std::string_view fileName)
        {
            const auto s = stemOf (fileName);
            std::vector<std::string> words;
            std::string current;
            const auto finish = [&] {
                if (! current.empty())
                    words.push_back (std::move (current));
                // A moved-from string has unspecified content, so it is cleared before the next
                // word starts.
                current.clear();
            };
            for (std::size_t i = 0; i < s.size(); ++i)
            {
                const auto c = static_cast<unsigned char> (s[i]);
                if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
                {
                    current += static_cast<char> (c);
                    continue;
                }
                if (c >= 'A' && c <= 'Z')
                {
                    current += static_cast<char> (c - 'A' + 'a');
                    continue;
                }
                if (i + 1 < s.size())
                {
                    const auto d = static_cast<unsigned char> (s[i + 1]);
                    // These byte pairs are U+0300 to U+036F. An i followed by a separate accent
                    // therefore stays in its word, and a decomposed "guía" reads as "guia".
                    if ((c == 0xCC && d >= 0x80) || (c == 0xCD && d < 0xB0))
                    {
                        ++i;   // a combining mark: the word goes on
                        continue;
                    }
                    // The precomposed letters: C3 AD is an accented i and becomes 'i'. A pair not
                    // listed falls through and ends the word.
                    if (c == 0xC3)
                    {
                        char folded = 0;
                        switch (d)
                        {
                            case 0x81: case 0xA1: folded = 'a'; break;
                            case 0x89: case 0xA9: folded = 'e'; break;
                            case 0x8D: case 0xAD: folded = 'i'; break;
                            case 0x91: case 0xB1: folded = 'n'; break;
                            case 0x93: case 0xB3: folded = 'o'; break;
                            case 0x9A: case 0x9C: case 0xBA: case 0xBC: folded = 'u'; break;
                            default: break;
                        }
                        if (folded != 0)
                        {
                            current += folded;
                            ++i;
                            continue;
                        }
                    }
                }
                finish();
            }
            // The last word has no separator after it and would be lost without this call.
            finish();
            return words;
        }

        bool esClic (const std::string& fileName)
        {
            // Matching word beginnings covers "click", "clics" and "metronomo" alike; in
            // "01_Click.wav" the underscore ends the first word, so "click" is found.
            const auto w = palabras (fileName);
            return std::any_of (w.begin(), w.end(), [] (const auto& x) { return x.rfind ("clic", 0) == 0 || x.rfind ("metronom", 0) == 0; });
        }

        bool esGuia (const std::string& fileName)
        {
            const auto w = palabras (fileName);
            return std::any_of (w.begin(), w.end(), [] (const auto& x) {
                // "cue" must be the whole word, otherwise a file such as "cuerdas.wav" would count
                // as a guide.
                return x.rfind ("guia", 0) == 0 || x.rfind ("guide", 0) == 0 || x == "cue" || x == "cues";
            });
        }

        // Gives one spelling for names that differ in case, spacing or extension: "  Lead  Vox
        // .wav" becomes "lead vox". A blank is written only once another character follows, which
        // drops trailing ones.
        std::string nombreDeStem (std::string_view fileName)
        {
            const auto lower = lowerAscii (stemOf (fileName));
            std::string out;
            bool pendingBlank = false;
            for (const char c : lower)
            {
                if (c == ' ')
                {
                    pendingBlank = ! out.empty();
                    continue;
                }
                if (pendingBlank)
                    out += ' ';
                pendingBlank = false;
                out += c;
            }
            return out;
        }

        // Any one of the signs below is enough. hijos must be the child folders found under p.
        bool esVarias (const std::vector<Entrada>& entradas, const Prefijo& p, const std::vector<std::string>& hijos)
        {
            // For entries below a child folder this is that folder's name; for a direct file it
            // would be the file itself, hence the directo tests before its use.
            const auto hijoDe = [&] (const Entrada& e) -> const std::string& { return e.segmentos[p.size()]; };

            // 1. Twin zips beside their folders.
            std::set<std::string> directos;
            // The audio filter is left out here because it would discard the zip files being
            // looked for.
            for (const auto& e : entradas)
                if (bajo (e, p) && directo (e, p))
                    directos.insert (lowerAscii (e.segmentos.back()));
            const auto gemelos = std::count_if (hijos.begin(), hijos.end(), [&] (const auto& c) { return directos.count (lowerAscii (c) + ".zip") > 0; });
            // One pair proves little; A.zip and B.zip beside folders A and B do.
            if (gemelos > 1)
                return true;

            // 2. A stem name found under two child folders.
            std::map<std::string, std::string> carpetaDelNombre;
            for (const auto& e : entradas)
            {
                if (! bajo (e, p) || directo (e, p) || ! pasaElFiltro (e))
                    continue;
                const auto [it, nuevo] = carpetaDelNombre.emplace (nombreDeStem (e.segmentos.back()), hijoDe (e));
                // Repeats within one child folder do not count. "A/Bass.wav" and "B/bass.flac" do,
                // as both reduce to "bass" in different folders.
                if (! nuevo && it->second != hijoDe (e))
                    return true;
            }

            // 3 and 4. Click or guide files in more than one child folder.
            std::set<std::string> conClic, conGuia;
            // Sets of folders are kept instead of file counts, so three click files in one folder
            // still count as one.
            for (const auto& e : entradas)
            {
                if (! bajo (e, p) || directo (e, p) || ! pasaElFiltro (e))
                    continue;
                if (esClic (e.segmentos.back()))
                    conClic.insert (hijoDe (e));
                if (esGuia (e.segmentos.back()))
                    conGuia.insert (hijoDe (e));
            }
            return conClic.size() > 1 || conGuia.size() > 1;
        }
    }

    CancionesDelArchivo cancionesDelArchivo (const std::vector<std::string>& rutas)
    {
        CancionesDelArchivo result;
        if (rutas.empty())
            return result;

        std::vector<Entrada> entradas;
        entradas.reserve (rutas.size());
        for (const auto& r : rutas)
            entradas.push_back (entradaDe (r));

        Prefijo p;
        std::vector<std::string> hijos;
        // For "Pack/Songs/A/x.wav" and "Pack/Songs/B/x.wav" the prefix grows to Pack, then Songs,
        // and stops with A and B as children. The loop ends because each round lengthens the
        // prefix and entries must be longer than it.
        while (true)
        {
            std::size_t directos = 0;
            hijos.clear();
            // Keeps duplicates out while hijos preserves the order of first appearance, which
            // becomes the order of the songs.
            std::set<std::string> vistos;
            for (const auto& e : entradas)
            {
                if (! bajo (e, p) || ! pasaElFiltro (e))
                    continue;
                if (directo (e, p))
                    ++directos;
                else if (vistos.insert (e.segmentos[p.size()]).second)
                    hijos.push_back (e.segmentos[p.size()]);
            }
            // An audio file lying directly at this level stops the descent, even beside a single
            // folder.
            if (directos == 0 && hijos.size() == 1)
            {
                p.push_back (hijos.front());
                continue;
            }
            break;
        }

        if (hijos.size() >= 2 && esVarias (entradas, p, hijos))
        {
            result.varias = true;
            for (const auto& hijo : hijos)
            {
                CancionDelArchivo song { hijo, {} };
                // No audio filter here, so a song also receives its other files. Paths outside the
                // child folders that hold audio go to no song.
                for (const auto& e : entradas)
                    if (bajo (e, p) && ! directo (e, p) && e.segmentos[p.size()] == hijo)
                        song.rutas.push_back (*e.ruta);
                result.canciones.push_back (std::move (song));
            }
            return result;
        }

        // A single song takes the name of the last folder descended into, or an empty one if there
        // was none, and keeps the whole list of paths.
        result.canciones.push_back ({ p.empty() ? std::string() : p.back(), rutas });
        return result;
    }
}
