#pragma once

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace corvantix::testing
{
    /** Text as a test name: its letters and digits, every run of anything else one underscore,
        at most 48 characters; "empty" for text with neither. CTest shows and matches these
        names as they are, so they stay short and never hold bytes that differ between builds. */
    inline std::string nameFromText (std::string_view text)
    {
        constexpr std::size_t longest = 48;
        std::string out;
        bool gap = false;
        for (const char c : text)
        {
            if (std::isalnum (static_cast<unsigned char> (c)) == 0 || static_cast<unsigned char> (c) >= 0x80)
            {
                gap = ! out.empty();
                continue;
            }
            if (out.size() + (gap ? 2 : 1) > longest)
                break;
            if (gap)
                out += '_';
            gap = false;
            out += c;
        }
        return out.empty() ? std::string ("empty") : out;
    }

    /** Names a table row's test after one of the row's texts (its `name` unless told which)
        and its place in the table: it reads as a sentence in a failure, is the same in every
        build, and stays unique where two texts differ only in what a name cannot hold. */
    template <auto text = nullptr>
    struct RowName
    {
        template <typename Info>
        std::string operator() (const Info& info) const
        {
            if constexpr (std::is_null_pointer_v<decltype (text)>)
                return nameFromText (info.param.name) + "_" + std::to_string (info.index);
            else
                return nameFromText (info.param.*text) + "_" + std::to_string (info.index);
        }
    };

    /** "device48000_song44100_block512": a case of a table over device rate, song rate and
        block size. */
    inline std::string ratesName (int device, int song, int block)
    {
        return "device" + std::to_string (device) + "_song" + std::to_string (song) + "_block" + std::to_string (block);
    }
}
