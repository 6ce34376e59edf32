#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace corvantix::cloud
{
    /** The document nlohmann::json::parse gives for a call's argument text, and the same
        exception when the text is not one strict JSON value, without a second copy of each
        long string: it is moved out of the reader into the document. */
    nlohmann::json parsePayloadJson (std::string_view text);
}
