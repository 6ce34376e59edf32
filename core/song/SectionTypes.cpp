#include "core/song/SectionTypes.h"

#include "core/song/GuideVoiceKeys.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

namespace corvantix::song
{
    namespace
    {
        using Words = std::vector<std::string>;
        using List = std::initializer_list<std::string_view>;

        constexpr std::array<std::pair<std::string_view, std::string_view>, 36> kOrdinales { {
            { "primer", "1" },  { "primera", "1" },  { "primero", "1" }, { "primeiro", "1" }, { "primeira", "1" }, { "first", "1" },
            { "segundo", "2" }, { "segunda", "2" },  { "second", "2" },
            { "tercer", "3" },  { "tercera", "3" },  { "tercero", "3" }, { "terceiro", "3" }, { "terceira", "3" }, { "third", "3" },
            { "cuarto", "4" },  { "cuarta", "4" },   { "quarto", "4" },  { "quarta", "4" },   { "fourth", "4" },
            { "quinto", "5" },  { "quinta", "5" },   { "fifth", "5" },
            { "sexto", "6" },   { "sexta", "6" },    { "sixth", "6" },
            { "septimo", "7" }, { "septima", "7" },  { "setimo", "7" },  { "setima", "7" },   { "seventh", "7" },
            { "octavo", "8" },  { "octava", "8" },   { "oitavo", "8" },  { "oitava", "8" },   { "eighth", "8" },
        } };

        bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }
        bool isTokenChar (char c) noexcept { return (c >= 'a' && c <= 'z') || isDigit (c); }
        bool startsWith (std::string_view s, std::string_view prefix) noexcept { return s.substr (0, prefix.size()) == prefix; }

        bool oneOf (std::string_view w, List list)
        {
            return std::find (list.begin(), list.end(), w) != list.end();
        }

        std::optional<std::string_view> numeroOrdinal (std::string_view word)
        {
            for (const auto& [w, n] : kOrdinales)
                if (w == word)
                    return n;
            return std::nullopt;
        }

        bool esPalabraDeCoro (std::string_view w)
        {
            return oneOf (w, { "coro", "coros", "estribillo", "estribillos", "refrao", "refroes" }) || startsWith (w, "chorus");
        }

        /** "x2", "2x", "x12": an x at exactly one end and digits everywhere else. */
        bool isRepetitionToken (std::string_view t)
        {
            if (t.size() < 2)
                return false;
            const bool front = t.front() == 'x', back = t.back() == 'x';
            if (front == back)
                return false;
            const auto digits = front ? t.substr (1) : t.substr (0, t.size() - 1);
            return std::all_of (digits.begin(), digits.end(), isDigit);
        }

        struct Pieza
        {
            std::string text;
            bool digits = false;
        };

        struct Analysis
        {
            Words words;
            std::string number;   // N
            bool anyDigits = false;
            bool chorus = false;

            const std::string& first() const
            {
                static const std::string none;
                return words.empty() ? none : words.front();
            }

            bool someIs (List list) const
            {
                return std::any_of (words.begin(), words.end(), [&] (const auto& w) { return oneOf (w, list); });
            }

            bool someBeginsWith (List list) const
            {
                return std::any_of (words.begin(), words.end(), [&] (const auto& w) {
                    return std::any_of (list.begin(), list.end(), [&] (auto p) { return startsWith (w, p); });
                });
            }

            bool someContains (std::string_view part) const
            {
                return std::any_of (words.begin(), words.end(), [&] (const auto& w) { return w.find (part) != std::string::npos; });
            }

            bool exactly (List list) const { return std::equal (words.begin(), words.end(), list.begin(), list.end()); }
            bool firstIs (List list) const { return oneOf (first(), list); }

            bool neighbours (std::string_view a, std::string_view b) const
            {
                for (std::size_t i = 0; i + 1 < words.size(); ++i)
                    if (words[i] == a && words[i + 1] == b)
                        return true;
                return false;
            }

            /** A word with the prefix whose remainder is a chorus word ("prechorus", "postcoro"). */
            bool prefixedChorus (std::string_view prefix) const
            {
                return std::any_of (words.begin(), words.end(), [&] (const auto& w) {
                    return startsWith (w, prefix) && esPalabraDeCoro (std::string_view (w).substr (prefix.size()));
                });
            }
        };

        Analysis analyse (std::string_view name)
        {
            std::string copy;
            copy.reserve (name.size());
            for (std::size_t i = 0; i < name.size(); ++i)
            {
                if (static_cast<unsigned char> (name[i]) == 0xC3 && i + 1 < name.size() && static_cast<unsigned char> (name[i + 1]) == 0x97)
                {
                    copy += 'x';   // the multiplication sign
                    ++i;
                    continue;
                }
                copy += name[i];
            }

            const auto normal = guia::normalizarNombreDeVoz (copy);

            std::vector<std::string> tokens;
            for (std::size_t i = 0; i < normal.size();)
            {
                if (! isTokenChar (normal[i]))
                {
                    ++i;
                    continue;
                }
                std::size_t j = i;
                while (j < normal.size() && isTokenChar (normal[j]))
                    ++j;
                tokens.emplace_back (normal.substr (i, j - i));
                i = j;
            }

            std::vector<Pieza> pieces;
            for (const auto& t : tokens)
            {
                if (isRepetitionToken (t))
                    continue;
                for (std::size_t i = 0; i < t.size();)
                {
                    const bool d = isDigit (t[i]);
                    std::size_t j = i;
                    while (j < t.size() && isDigit (t[j]) == d)
                        ++j;
                    pieces.push_back ({ t.substr (i, j - i), d });
                    i = j;
                }
            }

            std::vector<Pieza> kept;
            for (std::size_t i = 0; i < pieces.size(); ++i)
            {
                if (i + 1 < pieces.size())
                {
                    const auto& a = pieces[i];
                    const auto& b = pieces[i + 1];
                    const bool xThenDigits = ! a.digits && a.text == "x" && b.digits;
                    const bool digitsThenMark = a.digits && ! b.digits && oneOf (b.text, { "x", "vez", "veces", "times" });
                    if (xThenDigits || digitsThenMark)
                    {
                        ++i;
                        continue;
                    }
                }
                kept.push_back (pieces[i]);
            }

            Analysis a;
            for (const auto& p : kept)
            {
                if (! p.digits)
                {
                    a.words.push_back (p.text);
                    continue;
                }
                a.anyDigits = true;
                if (a.number.empty())
                {
                    const auto nonZero = p.text.find_first_not_of ('0');
                    a.number = nonZero == std::string::npos ? "0" : p.text.substr (nonZero);
                }
            }

            if (! a.anyDigits)
                for (const auto& w : a.words)
                    if (const auto n = numeroOrdinal (w))
                    {
                        a.number = std::string (*n);
                        break;
                    }

            a.chorus = std::any_of (a.words.begin(), a.words.end(), [] (const auto& w) { return esPalabraDeCoro (w); });
            return a;
        }

        std::optional<std::string> rule (const Analysis& a)
        {
            const auto numbered = [&] (std::string base) { return a.number.empty() ? base : base + " " + a.number; };
            const auto& w = a.words;

            // 1, 2
            if (a.neighbours ("count", "off"))
                return "Cuenta Inicial";
            for (std::size_t i = 0; i + 1 < w.size(); ++i)
                if (oneOf (w[i], { "cuenta", "conteo", "contagem" }) && startsWith (w[i + 1], "ini"))
                    return "Cuenta Inicial";
            if (a.someIs ({ "countoff" }))
                return "Cuenta Inicial";
            // 3, 4
            if (a.exactly ({ "count", "in" }) || (w.size() == 1 && oneOf (w[0], { "count", "cuenta", "conteo", "countin" })))
                return "Cuenta";
            if (a.exactly ({ "countdown" }) || a.exactly ({ "count", "down" }) || a.exactly ({ "contagem" }))
                return "Cuenta";
            // 5
            if (a.someContains ("intro"))
                return numbered ("Intro");
            // 6
            if ((a.someIs ({ "pre" }) && a.chorus) || a.firstIs ({ "pc" }) || a.exactly ({ "pre" }) || a.prefixedChorus ("pre"))
                return numbered ("Pre Coro");
            // 7
            if ((a.someIs ({ "post", "pos" }) && a.chorus) || a.prefixedChorus ("post") || a.prefixedChorus ("pos"))
                return numbered ("Post Coro");
            // 8
            if (a.someIs ({ "verse", "verses", "verso", "versos", "estrofa", "estrofas", "strophe" }) || a.firstIs ({ "v", "vs", "vrs", "vers" })
                || (w.size() == 2 && w[1] == "parte" && numeroOrdinal (w[0])))
                return numbered ("Verso");
            // 9
            if (a.chorus || a.firstIs ({ "ch", "cho", "chor" }) || (a.first() == "c" && a.anyDigits) || a.exactly ({ "hook" }))
                return numbered ("Coro");
            // 10
            if (a.someIs ({ "puente", "puentes", "bridge", "bridges", "ponte", "pontes" }) || a.firstIs ({ "br", "brg", "brdg", "bdg" }))
                return numbered ("Puente");
            // 11 - 13
            if (a.someBeginsWith ({ "instr" }) || a.firstIs ({ "inst" }))
                return "Instrumental";
            if (a.someBeginsWith ({ "solo" }))
                return "Solo";
            if (a.someBeginsWith ({ "interl", "interm" }) || a.someIs ({ "inter", "turnaround", "turnarounds" }) || a.firstIs ({ "turn" }))
                return "Interludio";
            // 14, 15
            if (a.someBeginsWith ({ "outro" }) || a.someIs ({ "salida", "salidas" }) || a.exactly ({ "out" }))
                return numbered ("Outro");
            if (a.someBeginsWith ({ "final" }) || a.someIs ({ "ending", "endings", "cierre", "coda" }) || a.exactly ({ "end" }) || a.exactly ({ "fin" }))
                return numbered ("Final");
            // 16 - 18
            if (a.someIs ({ "tag", "tags" }))
                return "Tag " + (a.number.empty() ? std::string ("1") : a.number);
            if (a.someBeginsWith ({ "vamp" }))
                return "Vamp";
            if (a.someBeginsWith ({ "refrain" }))
                return numbered ("Refrain");
            // 19 - 21
            if (a.someBeginsWith ({ "build" }))
                return "Subir intensidad";
            if (a.someIs ({ "down", "breakdown", "breakdowns", "baja", "bajada" }) || a.someBeginsWith ({ "bajar", "suave" }))
                return "Bajar intensidad";
            if (a.someBeginsWith ({ "subir" }) || a.someIs ({ "sube", "subida" }))
                return "Subir intensidad";
            // 22 - 24
            if (a.someBeginsWith ({ "acento", "accent" }) || a.someIs ({ "hits" }))
                return "Acentos";
            if (a.someIs ({ "pausa", "pause", "stop", "silencio", "silence" }) || a.exactly ({ "break" }))
                return "Pausa";
            if (a.someIs ({ "acapela", "acapella", "acappella" }))
                return "Acapela";
            for (std::size_t i = 0; i + 1 < w.size(); ++i)
                if (w[i] == "a" && oneOf (w[i + 1], { "capella", "cappella", "capela" }))
                    return "Acapela";
            // 25 - 29
            if (a.someBeginsWith ({ "exhort" }))
                return "Exhortaci\xc3\xb3n";
            if (a.someIs ({ "rap" }))
                return "Rap";
            if (a.someIs ({ "repetir", "repeat", "repite", "repeticion" }))
                return "Repetir";
            if (a.someIs ({ "baje", "bajen", "bajemos" }))
                return "Bajar intensidad";
            if (a.someIs ({ "suba", "suban", "subamos", "creciendo", "crescendo" }))
                return "Subir intensidad";
            return std::nullopt;
        }
    }

    SectionTypeMapping mapMarkerToSectionType (std::string_view name)
    {
        if (auto result = rule (analyse (name)))
            return { *result, *result };

        const bool blank = std::all_of (name.begin(), name.end(), [] (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
        if (blank)
            return { std::string (name), std::string (name) };
        return { "Tag 1", "Tag 1" };
    }
}
