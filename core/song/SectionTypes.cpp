/*
 * Turns a free marker name into a canonical section name. analyse normalises the text and cuts it
 * into words plus at most one number, classify picks the first rule those words meet, and rule
 * joins the number to the name that was picked. The words are views into the text held by the same
 * Analysis, so that text must not change while they are in use. The Analysis and the table of
 * outcomes already worked out are kept per thread, so calls share no data between threads and take
 * no lock.
 */
#include "core/song/SectionTypes.h"

#include "core/song/GuideVoiceKeys.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvantix::song
{
    namespace
    {
        using Words = std::vector<std::string>;
        using List = std::initializer_list<std::string_view>;

        // Spelt with a to z only, because the words from analyse hold no other letters and an
        // accented entry could never match. Words are compared whole, so each gender and short
        // form needs its own entry.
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
        // Lower case ASCII only: the text has to be normalised first, and any other byte ends a
        // token.
        bool isTokenChar (char c) noexcept { return (c >= 'a' && c <= 'z') || isDigit (c); }
        // substr stops at the end of s, so an s shorter than the prefix compares unequal instead
        // of being read past its end.
        bool startsWith (std::string_view s, std::string_view prefix) noexcept { return s.substr (0, prefix.size()) == prefix; }

        bool oneOf (std::string_view w, List list)
        {
            // The length and first letter settle most comparisons without a call to compare.
            return std::any_of (list.begin(), list.end(), [w] (std::string_view c) { return c.size() == w.size() && (w.empty() || c[0] == w[0]) && c == w; });
        }

        std::optional<std::string_view> numeroOrdinal (std::string_view word)
        {
            for (const auto& [w, n] : kOrdinales)
                if (w == word)
                    return n;
            return std::nullopt;
        }

        // The Spanish and Portuguese words must match whole, so "corona" is not a chorus; "chorus"
        // matches as a prefix, so "choruses" is.
        bool esPalabraDeCoro (std::string_view w)
        {
            return oneOf (w, { "coro", "coros", "estribillo", "estribillos", "refrao", "refroes" }) || startsWith (w, "chorus");
        }

        /** "x2", "2x", "x12": an x at exactly one end and digits everywhere else. */
        bool isRepetitionToken (std::string_view t)
        {
            if (t.size() < 2)
                return false;
            // An x at both ends or at neither is no mark: "x2x" is refused, and so is a plain
            // "12", which has to survive as a section number.
            const bool front = t.front() == 'x', back = t.back() == 'x';
            if (front == back)
                return false;
            const auto digits = front ? t.substr (1) : t.substr (0, t.size() - 1);
            return std::all_of (digits.begin(), digits.end(), isDigit);
        }

        // A run of one kind, all letters or all digits, viewed inside Analysis::normal.
        struct Pieza
        {
            std::string_view text;
            bool digits = false;
        };

        /** The words of a name, as views into its normalised text, which it holds. A long list
            of different names maps each one: the analysis makes no string per word. */
        struct Analysis
        {
            std::string normal;
            std::vector<std::string_view> words;
            std::string number;   // N
            // Set only by digits that are not part of a repetition mark. "Tercer coro x2" leaves
            // it false, so the ordinal still gives the 3.
            bool anyDigits = false;
            bool chorus = false;
            std::vector<Pieza> pieces;   // the tokens' parts, before repetition marks go

            /** Empty again, keeping the room it grew: a long list analyses name after name. */
            void clear()
            {
                normal.clear();
                words.clear();
                number.clear();
                // pieces is not emptied here but at the start of its use in analyse; until then
                // its views refer to the previous name's text and must not be read.
                anyDigits = chorus = false;
            }

            Analysis() = default;
            // A copy's words would still point into the text of the Analysis it was copied from,
            // so copying is ruled out.
            Analysis (const Analysis&) = delete;
            Analysis& operator= (const Analysis&) = delete;

            // With no words this gives an empty view, which equals no entry of the lists passed to
            // firstIs, so those tests simply fail.
            std::string_view first() const { return words.empty() ? std::string_view() : words.front(); }

            bool someIs (List list) const
            {
                return std::any_of (words.begin(), words.end(), [&] (auto w) { return oneOf (w, list); });
            }

            bool someBeginsWith (List list) const
            {
                return std::any_of (words.begin(), words.end(), [&] (auto w) {
                    return std::any_of (list.begin(), list.end(), [&] (auto p) { return startsWith (w, p); });
                });
            }

            bool someContains (std::string_view part) const
            {
                return std::any_of (words.begin(), words.end(), [&] (auto w) { return w.find (part) != std::string_view::npos; });
            }

            // Same words, same order and same count. Digits are not words, so "Count in 2" still
            // meets { "count", "in" }.
            bool exactly (List list) const { return std::equal (words.begin(), words.end(), list.begin(), list.end()); }
            bool firstIs (List list) const { return oneOf (first(), list); }

            bool neighbours (std::string_view a, std::string_view b) const
            {
                // Written as i + 1 < size because size is unsigned: size - 1 would wrap round when
                // there are no words.
                for (std::size_t i = 0; i + 1 < words.size(); ++i)
                    if (words[i] == a && words[i + 1] == b)
                        return true;
                return false;
            }

            /** A word with the prefix whose remainder is a chorus word ("prechorus", "postcoro"). */
            bool prefixedChorus (std::string_view prefix) const
            {
                return std::any_of (words.begin(), words.end(), [&] (auto w) {
                    return startsWith (w, prefix) && esPalabraDeCoro (w.substr (prefix.size()));
                });
            }
        };

        /** The multiplication sign read as an x; the name itself when it has none. */
        std::string_view withTimesAsX (std::string_view name, std::string& scratch)
        {
            // The two UTF-8 bytes of the sign. It has to become an x before tokens are cut, since
            // neither byte is a token character and "Coro ×2" would otherwise keep its 2 as a
            // section number.
            constexpr std::string_view times = "\xC3\x97";
            if (name.find (times) == std::string_view::npos)
                return name;
            scratch.reserve (name.size());
            for (std::size_t i = 0; i < name.size(); ++i)
            {
                if (name.substr (i, 2) == times)
                {
                    scratch += 'x';
                    // Steps over the sign's second byte; the loop's own step covers the first.
                    ++i;
                    continue;
                }
                scratch += name[i];
            }
            return scratch;
        }

        void analyse (std::string_view name, Analysis& a)
        {
            std::string scratch;
            // The text is stored before any view is taken from it. scratch has to outlive this
            // call, because withTimesAsX may return a view into it.
            a.normal = guia::normalizarNombreDeVoz (withTimesAsX (name, scratch));
            const std::string_view normal = a.normal;

            // Tokens of letters and digits, less repetition marks ("x2"), split where letters
            // and digits meet.
            auto& pieces = a.pieces;
            pieces.clear();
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
                const auto t = normal.substr (i, j - i);
                i = j;
                // Tested on the whole token, before the split below. In "Coro 1 x2" the x2 goes
                // and the 1 stays; split first, "1" and "x" would pair up as a mark and leave the
                // 2 as the number.
                if (isRepetitionToken (t))
                    continue;
                // Cuts where letters and digits meet, so "v2" gives "v" and "2" and is read just
                // like "v 2".
                for (std::size_t k = 0; k < t.size();)
                {
                    const bool d = isDigit (t[k]);
                    std::size_t l = k;
                    while (l < t.size() && isDigit (t[l]) == d)
                        ++l;
                    pieces.push_back ({ t.substr (k, l - k), d });
                    k = l;
                }
            }

            for (std::size_t i = 0; i < pieces.size(); ++i)
            {
                if (i + 1 < pieces.size())
                {
                    const auto& p = pieces[i];
                    const auto& q = pieces[i + 1];
                    const bool xThenDigits = ! p.digits && p.text == "x" && q.digits;
                    const bool digitsThenMark = p.digits && ! q.digits && oneOf (q.text, { "x", "vez", "veces", "times" });
                    // Marks written as two pieces: "Coro x 2" and "Coro 2 veces" both lose the
                    // pair and end as plain "Coro". The extra ++i drops the second piece along
                    // with the first.
                    if (xThenDigits || digitsThenMark)
                    {
                        ++i;
                        continue;
                    }
                }
                const auto& p = pieces[i];
                if (! p.digits)
                {
                    a.words.push_back (p.text);
                    continue;
                }
                a.anyDigits = true;
                // The first number wins: "Verse 1 take 7" is "Verso 1". Later digits are dropped
                // but never become words.
                if (a.number.empty())
                {
                    // Leading zeros go, so "02" gives "2", while a run of zeros gives "0". The
                    // number stays text, so a long one cannot overflow.
                    const auto nonZero = p.text.find_first_not_of ('0');
                    a.number = nonZero == std::string_view::npos ? std::string ("0") : std::string (p.text.substr (nonZero));
                }
            }

            // Digits outrank ordinals: "Segundo coro 3" is "Coro 3". The ordinal also stays among
            // the words, where classify needs it to read "Segunda parte" as a verse.
            if (! a.anyDigits)
                for (const auto w : a.words)
                    if (const auto n = numeroOrdinal (w))
                    {
                        a.number = std::string (*n);
                        break;
                    }

            // Has to follow the loop that fills words; the pre-chorus, post-chorus and chorus
            // rules all read it.
            a.chorus = std::any_of (a.words.begin(), a.words.end(), [] (auto w) { return esPalabraDeCoro (w); });
        }

        /** What a name's words make of it: a section's name, and whether the name's number
            joins it. It hangs on the words alone (and whether digits came with them), never on
            the number itself. */
        struct Outcome
        {
            enum How
            {
                none,       // no rule holds
                plain,      // the name as it is
                numbered,   // the name, then the number when there is one
                tag         // "Tag", then the number or 1
            };
            std::string_view name;
            How how = none;
        };

        // The first rule that holds wins, so the order is part of the result. "Pre chorus"
        // contains a chorus word and must be tried before the chorus rule; "Coro final" is a
        // chorus because that rule precedes the one for endings. Two limits keep the cache in rule
        // correct: nothing here may read a.number or a.normal, and each name must be a string
        // literal, since Outcome keeps only a view of it.
        Outcome classify (const Analysis& a)
        {
            const auto numbered = [] (std::string_view base) { return Outcome { base, Outcome::numbered }; };
            const auto& w = a.words;

            // 1, 2
            if (a.neighbours ("count", "off"))
                return { "Cuenta Inicial", Outcome::plain };
            // The two words must be adjacent and in this order. The prefix covers "inicial" and
            // "inicio" alike.
            for (std::size_t i = 0; i + 1 < w.size(); ++i)
                if (oneOf (w[i], { "cuenta", "conteo", "contagem" }) && startsWith (w[i + 1], "ini"))
                    return { "Cuenta Inicial", Outcome::plain };
            if (a.someIs ({ "countoff" }))
                return { "Cuenta Inicial", Outcome::plain };
            // 3, 4
            if (a.exactly ({ "count", "in" }) || (w.size() == 1 && oneOf (w[0], { "count", "cuenta", "conteo", "countin" })))
                return { "Cuenta", Outcome::plain };
            // Has to come before the "down" test further on, which would otherwise turn "Count
            // down" into "Bajar intensidad".
            if (a.exactly ({ "countdown" }) || a.exactly ({ "count", "down" }) || a.exactly ({ "contagem" }))
                return { "Cuenta", Outcome::plain };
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
                return { "Instrumental", Outcome::plain };
            if (a.someBeginsWith ({ "solo" }))
                return { "Solo", Outcome::plain };
            if (a.someBeginsWith ({ "interl", "interm" }) || a.someIs ({ "inter", "turnaround", "turnarounds" }) || a.firstIs ({ "turn" }))
                return { "Interludio", Outcome::plain };
            // 14, 15
            if (a.someBeginsWith ({ "outro" }) || a.someIs ({ "salida", "salidas" }) || a.exactly ({ "out" }))
                return numbered ("Outro");
            if (a.someBeginsWith ({ "final" }) || a.someIs ({ "ending", "endings", "cierre", "coda" }) || a.exactly ({ "end" }) || a.exactly ({ "fin" }))
                return numbered ("Final");
            // 16 - 18
            if (a.someIs ({ "tag", "tags" }))
                return { "Tag", Outcome::tag };
            if (a.someBeginsWith ({ "vamp" }))
                return { "Vamp", Outcome::plain };
            if (a.someBeginsWith ({ "refrain" }))
                return numbered ("Refrain");
            // 19 - 21
            if (a.someBeginsWith ({ "build" }))
                return { "Subir intensidad", Outcome::plain };
            if (a.someIs ({ "down", "breakdown", "breakdowns", "baja", "bajada" }) || a.someBeginsWith ({ "bajar", "suave" }))
                return { "Bajar intensidad", Outcome::plain };
            if (a.someBeginsWith ({ "subir" }) || a.someIs ({ "sube", "subida" }))
                return { "Subir intensidad", Outcome::plain };
            // 22 - 24
            if (a.someBeginsWith ({ "acento", "accent" }) || a.someIs ({ "hits" }))
                return { "Acentos", Outcome::plain };
            // "break" counts only as the sole word, whereas "pausa" or "stop" counts anywhere in
            // the name.
            if (a.someIs ({ "pausa", "pause", "stop", "silencio", "silence" }) || a.exactly ({ "break" }))
                return { "Pausa", Outcome::plain };
            if (a.someIs ({ "acapela", "acapella", "acappella" }))
                return { "Acapela", Outcome::plain };
            // Catches the spelling in two words, which the whole-word test above cannot see.
            for (std::size_t i = 0; i + 1 < w.size(); ++i)
                if (w[i] == "a" && oneOf (w[i + 1], { "capella", "cappella", "capela" }))
                    return { "Acapela", Outcome::plain };
            // 25 - 29
            if (a.someBeginsWith ({ "exhort" }))
                return { "Exhortaci\xc3\xb3n", Outcome::plain };
            if (a.someIs ({ "rap" }))
                return { "Rap", Outcome::plain };
            if (a.someIs ({ "repetir", "repeat", "repite", "repeticion" }))
                return { "Repetir", Outcome::plain };
            if (a.someIs ({ "baje", "bajen", "bajemos" }))
                return { "Bajar intensidad", Outcome::plain };
            if (a.someIs ({ "suba", "suban", "subamos", "creciendo", "crescendo" }))
                return { "Subir intensidad", Outcome::plain };
            return {};
        }

        /** The section name of an analysed name. Names all different often share their words
            ("Verse 1 take 7", "Verse 1 take 8"): what the words make of a name is kept for
            the words, so the rules run once for each set of them. */
        std::optional<std::string> rule (const Analysis& a)
        {
            // Holds names that met no rule too, so repeated unknown words are not tried against
            // the rules again.
            thread_local std::unordered_map<std::string, Outcome> byWords;
            thread_local std::string key;
            // Each word is closed by a zero byte, which no word can contain, so "a", "b" and "ab"
            // give different keys. The number is left out on purpose: "Verse 1" and "Verse 2"
            // share one entry.
            key.clear();
            for (const auto w : a.words)
                key.append (w).push_back ('\0');
            // Needed because one rule depends on it: "C2" is a chorus but a lone "C" is not,
            // although both have the same words.
            key.push_back (a.anyDigits ? '1' : '0');
            Outcome outcome;
            if (const auto it = byWords.find (key); it != byWords.end())
                outcome = it->second;
            else
            {
                outcome = classify (a);
                // Bounded: the words of a long list of different names need not all stay.
                if (byWords.size() < 4096)
                    byWords.emplace (key, outcome);
            }
            // The number comes from this name, not from the cached entry. "Verse 7" gives "Verso
            // 7" and "Verse" gives "Verso", while a bare "Tag" becomes "Tag 1".
            switch (outcome.how)
            {
                case Outcome::none: return std::nullopt;
                case Outcome::plain: return std::string (outcome.name);
                case Outcome::numbered: return a.number.empty() ? std::string (outcome.name) : std::string (outcome.name) + " " + a.number;
                case Outcome::tag: return std::string (outcome.name) + " " + (a.number.empty() ? std::string ("1") : a.number);
            }
            return std::nullopt;
        }
    }

    SectionTypeMapping mapMarkerToSectionType (std::string_view name)
    {
        // One per thread, reused: the words of a name are views, only their room is kept.
        thread_local Analysis analysis;
        // Must run before analyse, which appends to words and sets the number only when it is
        // empty: after "Verse 2", a plain "Coro" would inherit the 2.
        analysis.clear();
        analyse (name, analysis);
        if (auto result = rule (analysis))
            return { *result, *result };

        // all_of holds for an empty range, so an empty name counts as blank and comes back as it
        // is.
        const bool blank = std::all_of (name.begin(), name.end(), [] (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
        if (blank)
            return { std::string (name), std::string (name) };
        // The name's own number is not used here: digits alone make no words, so "12" gives "Tag
        // 1".
        return { "Tag 1", "Tag 1" };
    }
}
