/*
 * Sorts tracks and group buses into percussive, vocal or neither by comparing text with fixed word
 * lists. Instrument types and group ids must match a list entry exactly, case included. Only
 * isPercussiveTrack also looks at the free-form track name, which it first passes through
 * normalizeForMatch so that case, accents and punctuation no longer matter.
 */
#include "core/song/TrackClasses.h"

#include <algorithm>
#include <array>

namespace corvantix::audio
{
    namespace
    {
        template <std::size_t N>
        bool oneOf (std::string_view word, const std::array<std::string_view, N>& list)
        {
            return std::find (list.begin(), list.end(), word) != list.end();
        }

        // Takes the byte that follows 0xC3 in UTF-8. Capital and small forms lie 0x20 apart, so
        // 0x8D and 0xAD both give 'i'. Letters outside the list become a blank and therefore split
        // a word.
        char foldLatin1 (unsigned char second)
        {
            switch (second)
            {
                case 0x81: case 0xA1: return 'a';
                case 0x89: case 0xA9: return 'e';
                case 0x8D: case 0xAD: return 'i';
                case 0x91: case 0xB1: return 'n';
                case 0x93: case 0xB3: return 'o';
                case 0x9A: case 0x9C: case 0xBA: case 0xBC: return 'u';
                default: return ' ';
            }
        }
    }

    std::string normalizeForMatch (std::string_view text)
    {
        std::string out;
        out.reserve (text.size());
        for (std::size_t i = 0; i < text.size(); ++i)
        {
            const auto c = static_cast<unsigned char> (text[i]);
            if (c == 0xC3)
            {
                // A lead byte at the very end has no partner to read, so it becomes one blank.
                if (i + 1 >= text.size())
                {
                    out += ' ';
                    break;
                }
                // The increment consumes the second byte, so the pair yields one character: "Guía
                // 2" is 7 bytes long and gives "guia" and two blanks.
                out += foldLatin1 (static_cast<unsigned char> (text[++i]));
            }
            else if (c >= 'A' && c <= 'Z')
                out += static_cast<char> (c - 'A' + 'a');
            else if (c >= 'a' && c <= 'z')
                out += static_cast<char> (c);
            else
                out += ' ';
        }
        return out;
    }

    bool isPercussiveTrack (std::string_view instrumentType, std::string_view name)
    {
        static constexpr std::array<std::string_view, 21> types {
            "DRUMS", "PERC", "CLICK", "CUES", "LOOP", "FX", "CAJON", "CONGAS", "BONGOS", "DJEMBE", "TIMBALES",
            "TAMBOURINE", "SHAKER", "COWBELL", "GUIRO", "CLAPS", "SNAPS", "STOMPS", "SLEIGH_BELLS", "JANGGU", "BEATBOX"
        };
        if (oneOf (instrumentType, types))
            return true;

        const auto n = normalizeForMatch (name);
        // This looks anywhere in the name, even inside a word, so "SFX 1" matches.
        if (n.find ("fx") != std::string::npos)
            return true;

        std::size_t pos = 0;
        while (pos < n.size())
        {
            if (n[pos] == ' ')
            {
                ++pos;
                continue;
            }
            // The last word has no blank after it; find then returns npos, and min turns that into
            // the end of the text.
            const auto end = std::min (n.find (' ', pos), n.size());
            const std::string_view word (n.data() + pos, end - pos);
            // These two must be whole words, so that "cuerda" does not match. The tests below
            // accept prefixes: "Drumset" and "Percusion" match, but "Snowdrum" does not.
            if (word == "cue" || word == "cues")
                return true;
            if (word.size() >= 4 && (word.starts_with ("drum") || word.starts_with ("perc") || word.starts_with ("guia") || word.starts_with ("loop")))
                return true;
            if (word.size() >= 5 && word.starts_with ("click"))
                return true;
            pos = end;
        }
        return false;
    }

    bool isVocalTrack (std::string_view instrumentType)
    {
        static constexpr std::array<std::string_view, 7> types { "VOCALS", "BGV", "CHOIR", "ALTO", "TENOR", "SOPRANO", "BARITONE" };
        return oneOf (instrumentType, types);
    }

    bool isPercussiveGroup (std::string_view groupId)
    {
        // Ids are lower case, unlike the instrument types. AudioEngine::buildGraph passes the
        // negated answer to each bus it creates.
        static constexpr std::array<std::string_view, 6> groups { "click", "guide", "drums", "percussion", "loops", "fx" };
        return oneOf (groupId, groups);
    }
}
