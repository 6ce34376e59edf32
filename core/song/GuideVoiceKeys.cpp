/*
 * Reduces a free-form name to a lower-case key with plain letters and single underscores, then
 * looks for a key that the caller's exists test accepts. The key itself is tried first, then its
 * alias, and then both again without a trailing number. An empty string means that nothing
 * matched.
 */
#include "core/song/GuideVoiceKeys.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace corvantix::guia
{
    namespace
    {
        bool isSeparator (unsigned char c) noexcept { return c == ' ' || c == '\t' || c == '-' || c == '_'; }

        /** The plain letter for the second byte of a two-byte UTF-8 letter led by 0xC3, after
            lower case has been lowered onto the capitals. */
        std::optional<char> foldLatin1Letter (unsigned char capital) noexcept
        {
            if (capital >= 0x80 && capital <= 0x85) return 'a';   // A grave ... A ring
            if (capital == 0x87)                    return 'c';   // C cedilla
            if (capital >= 0x88 && capital <= 0x8B) return 'e';
            if (capital >= 0x8C && capital <= 0x8F) return 'i';
            if (capital == 0x91)                    return 'n';   // N tilde
            if (capital >= 0x92 && capital <= 0x96) return 'o';
            if (capital >= 0x99 && capital <= 0x9C) return 'u';
            return std::nullopt;                                  // AE, eth, O stroke, thorn, sharp s...
        }

        constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kAlias { {
            { "exhortation", "exhortacion" },
            { "salida", "outro" },
        } };

        // The name's own key goes before its alias, so "salida" gives "outro" only when "salida"
        // itself does not exist. Aliases are not chained.
        std::string lookUp (const std::string& key, const std::function<bool (const std::string&)>& exists)
        {
            if (exists (key))
                return key;

            for (const auto& [from, to] : kAlias)
            {
                if (key == from)
                {
                    std::string alias (to);
                    if (exists (alias))
                        return alias;
                }
            }
            return {};
        }
    }

    std::string normalizarNombreDeVoz (std::string_view name)
    {
        std::string out;
        // Held back until another character is written, so runs of separators collapse and
        // trailing ones vanish: " Coro - 2 " becomes "coro_2".
        bool pendingUnderscore = false;

        auto write = [&] (char c)
        {
            if (pendingUnderscore)
                out += '_';
            pendingUnderscore = false;
            out += c;
        };

        for (std::size_t i = 0; i < name.size(); ++i)
        {
            const auto c = static_cast<unsigned char> (name[i]);

            if (isSeparator (c))
            {
                pendingUnderscore = ! out.empty();
                continue;
            }

            if (c == 0xC3 && i + 1 < name.size())
            {
                auto second = static_cast<unsigned char> (name[i + 1]);
                // Lower-case letters sit 0x20 above their capitals: e acute is C3 A9, which drops
                // to 89 and folds to 'e'.
                if (second >= 0xA0)
                    second = static_cast<unsigned char> (second - 0x20);
                if (const auto plain = foldLatin1Letter (second))
                {
                    write (*plain);
                    // Skips the second byte, already consumed. A pair with no plain letter falls
                    // through, and its bytes are copied unchanged.
                    ++i;
                    continue;
                }
            }

            write (c >= 'A' && c <= 'Z' ? static_cast<char> (c - 'A' + 'a') : static_cast<char> (c));
        }

        return out;
    }

    std::string claveDeVoz (std::string_view name, const std::function<bool (const std::string&)>& exists)
    {
        const auto stem = normalizarNombreDeVoz (name);
        if (stem.empty())
            return {};

        if (auto key = lookUp (stem, exists); ! key.empty())
            return key;

        // "coro_2" falls back to the plain "coro" sample.
        const auto underscore = stem.rfind ('_');
        // A number needs text on both sides of the underscore; with nothing after it, all_of would
        // accept the empty range as digits.
        if (underscore == std::string::npos || underscore == 0 || underscore == stem.size() - 1)
            return {};

        const bool numbered = std::all_of (stem.begin() + static_cast<std::ptrdiff_t> (underscore) + 1, stem.end(),
                                           [] (char c) { return c >= '0' && c <= '9'; });
        // Only the last number is removed, so "coro_2_3" tries "coro_2" but not "coro". Aliases
        // still apply: "salida_2" can reach "outro".
        return numbered ? lookUp (stem.substr (0, underscore), exists) : std::string {};
    }
}
