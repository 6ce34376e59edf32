#pragma once

#include "corvantix_bridge_generated.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace typedtest
{
/** A song's JSON as the typed fields a page sends in its place, in document order (the ordered
    JSON keeps the text's order of keys, as the page's reader does). */
struct SongFieldsOf
{
    std::vector<int32_t> kinds, counts;
    std::vector<double> numbers;
    std::vector<std::string> texts, keys;

    explicit SongFieldsOf (const std::string& json) { walk (nlohmann::ordered_json::parse (json)); }

    flatbuffers::Offset<corvantix::bridge::SongFields> build (flatbuffers::FlatBufferBuilder& b) const
    {
        const auto t = b.CreateVectorOfStrings (texts), k = b.CreateVectorOfStrings (keys);
        return corvantix::bridge::CreateSongFields (b, b.CreateVector (kinds), b.CreateVector (counts), b.CreateVector (numbers), t, k);
    }

private:
    void walk (const nlohmann::ordered_json& j)
    {
        if (j.is_null()) kinds.push_back (0);
        else if (j.is_boolean()) kinds.push_back (j.get<bool>() ? 2 : 1);
        else if (j.is_number_integer()) { kinds.push_back (4); numbers.push_back (j.get<double>()); }
        else if (j.is_number()) { kinds.push_back (3); numbers.push_back (j.get<double>()); }
        else if (j.is_string()) { kinds.push_back (5); texts.push_back (j.get<std::string>()); }
        else
        {
            kinds.push_back (j.is_array() ? 6 : 7);
            counts.push_back ((int32_t) j.size());
            for (const auto& [key, item] : j.items())
            {
                if (! j.is_array())
                    keys.push_back (key);
                walk (item);
            }
        }
    }
};
} // namespace typedtest
