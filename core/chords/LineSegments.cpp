/*
 * Cuts a line from left to right into runs, trying at each position a closed indication span
 * first, then white space, then a word. Words go to classifyChordLineToken, and any kind but other
 * makes a chord segment. Each branch moves i past the bytes it stored, so no byte is lost or
 * repeated.
 */
#include "core/chords/LineSegments.h"

#include "core/chords/ChordLineToken.h"
#include "core/chords/IndicacionDeFila.h"
#include "core/chords/MusicText.h"

namespace corvantix::music
{
    namespace
    {
        // Forward search whose answer is remembered: positions only grow during the scan,
        // so a line full of markers is still read in one pass.
        struct NextOf
        {
            std::string_view line, needle;
            std::size_t cached = 0;
            bool valid = false;

            std::size_t from (std::size_t pos)
            {
                // A remembered npos stays valid, since a search from further on cannot find more;
                // a hit is searched again only once pos has passed it.
                if (! valid || (cached != std::string_view::npos && cached < pos))
                {
                    cached = line.find (needle, pos);
                    valid = true;
                }
                return cached;
            }
        };
    }

    std::vector<LineSegment> parseLineSegments (std::string_view line)
    {
        using Type = LineSegment::Type;
        std::vector<LineSegment> out;
        NextOf nextCloser { line, acordes::kCierra };
        NextOf nextOpener { line, acordes::kAbre };

        std::size_t i = 0;
        while (i < line.size())
        {
            const bool opensHere = line.compare (i, 3, acordes::kAbre) == 0;
            // Six bytes are the least that an opener and a closer take together.
            if (opensHere && line.size() - i >= 6)
            {
                const auto closer = nextCloser.from (i + 3);
                if (closer != std::string_view::npos)
                {
                    out.push_back ({ Type::indication, std::string (line.substr (i, closer + 3 - i)) });
                    i = closer + 3;
                    continue;
                }
            }
            if (detail::isWhite (line[i]))
            {
                auto j = i;
                while (j < line.size() && detail::isWhite (line[j])) ++j;
                out.push_back ({ Type::space, std::string (line.substr (i, j - i)) });
                i = j;
                continue;
            }
            // A word also ends where an opener starts. The search begins at i + 1 so that an
            // opener without a closer at i is taken as word bytes and the scan still advances.
            const auto opener = nextOpener.from (i + 1);
            const auto limit = opener == std::string_view::npos ? line.size() : opener;
            auto j = i + 1;
            while (j < limit && ! detail::isWhite (line[j])) ++j;
            const auto word = line.substr (i, j - i);
            const auto kind = classifyChordLineToken (word).kind;
            out.push_back ({ kind == ChordLineToken::Kind::other ? Type::text : Type::chord, std::string (word) });
            i = j;
        }
        return out;
    }
}
