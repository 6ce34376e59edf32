#pragma once

#include "core/song/JsonReaders.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

/** The member readers of the core-logic gateway beyond the shared ones (getString, getInt,
    getDouble, getBool). A reader never fails for a missing member or one of another kind;
    only parseOptionalString is strict, because the forms that use it must tell a wrong
    type from an absent value.
*/
namespace corvantix::cloud
{
    /** Present (empty included) when the member is a JSON string. */
    std::optional<std::string> getOptionalString (const nlohmann::json& json, const std::string& key);

    /** Present when the member is any JSON number. */
    std::optional<double> getOptionalDouble (const nlohmann::json& json, const std::string& key);

    /** Present when the member is any JSON number: truncated toward zero, held at the
        32-bit limits (and absent for a floating value that is not a number). */
    std::optional<std::int32_t> getOptionalInt (const nlohmann::json& json, const std::string& key);

    /** Any JSON number as a 64-bit whole number, floating values truncated toward zero and
        held at the 64-bit limits. */
    std::int64_t getInt64 (const nlohmann::json& json, const std::string& key, std::int64_t fallback);

    /** Absent when missing or null; the string otherwise. A member of any other kind raises
        the JSON library's type error ("type must be string, but is ..."). */
    std::optional<std::string> parseOptionalString (const nlohmann::json& json, const std::string& key);

    /** The JSON library's strict integer conversion of a value: integers, floating values
        (truncated, held at the 32-bit limits) and booleans (1, 0); any other kind raises its
        type error ("type must be number, but is ..."). */
    std::int32_t strictInt (const nlohmann::json& value);

    /** The string elements of an array, in order; a non-array gives none. */
    std::vector<std::string> parseStringArrayDirect (const nlohmann::json& value);

    /** The string elements of the array under the key. */
    std::vector<std::string> leerTextos (const nlohmann::json& json, const std::string& key);

    /** The string members of an object. */
    std::map<std::string, std::string> parseStringMap (const nlohmann::json& value);
    nlohmann::json mapToJson (const std::map<std::string, std::string>& map);

    /** Texts longer than this decode to nothing: 96 MiB of base64 is far beyond any file the
        gateway reads whole. */
    inline constexpr std::size_t kMaxBase64Chars = 100663296;

    /** Lenient standard base64: blanks, "=" and any foreign byte are skipped, padding is
        neither needed nor checked, leftover bits are dropped. */
    std::vector<std::uint8_t> parseBase64 (const std::string& text);
}
