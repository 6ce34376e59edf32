#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

/** Readers of single members of a JSON object that never throw: a missing member or one of
    another kind gives the fallback. Shared by the core's JSON forms and the core-logic
    gateway, which both take their input from the front end as it comes.
*/
namespace corvantix::cloud
{
    /** The member when `json` is an object that holds the key (null included); else none. */
    const nlohmann::json* findMember (const nlohmann::json& json, const std::string& key);

    /** The member as text when `json` is an object and the member is a JSON string. */
    std::string getString (const nlohmann::json& json, const std::string& key, const std::string& fallback);

    /** The member as a 32-bit whole number: integers as they are, floating values truncated
        toward zero; values beyond the 32-bit range are held at its limits and a floating
        value that is not a number gives the fallback. */
    std::int32_t getInt (const nlohmann::json& json, const std::string& key, std::int32_t fallback);

    /** The member as a double when it is any JSON number. */
    double getDouble (const nlohmann::json& json, const std::string& key, double fallback);

    /** The member when it is a JSON boolean. */
    bool getBool (const nlohmann::json& json, const std::string& key, bool fallback);

    /** The member when it is of the given kind, else a static empty value of that kind. */
    const nlohmann::json& getArray (const nlohmann::json& json, const std::string& key);
    const nlohmann::json& getObject (const nlohmann::json& json, const std::string& key);
}
