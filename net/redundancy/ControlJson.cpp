#include "net/redundancy/ControlJson.h"

#include <nlohmann/json.hpp>

namespace corvantix::redundancy
{
namespace
{
nlohmann::json valueOf (const juce::var& v)
{
    if (v.isBool())
        return (bool) v;
    if (v.isInt() || v.isInt64())
        return (juce::int64) v;
    if (v.isDouble())
        return (double) v;   // the writer puts a number that is not finite as null
    if (v.isString())
        return v.toString().toStdString();
    if (const auto* array = v.getArray())
    {
        auto out = nlohmann::json::array();
        for (const auto& item : *array)
            out.push_back (valueOf (item));
        return out;
    }
    if (auto* object = v.getDynamicObject())
    {
        auto out = nlohmann::json::object();
        for (const auto& p : object->getProperties())
            out[p.name.toString().toStdString()] = valueOf (p.value);
        return out;
    }
    return nullptr;
}
} // namespace

std::string jsonDeControl (const juce::var& message)
{
    return valueOf (message).dump (-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
} // namespace corvantix::redundancy
