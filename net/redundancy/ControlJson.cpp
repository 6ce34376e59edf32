/*
 * Hands a control message to the shared JSON writer and returns its text.
 */
#include "net/redundancy/ControlJson.h"

#include "platform/json/JsonWriter.h"

namespace corvantix::redundancy
{
std::string jsonDeControl (const juce::var& message)
{
    return corvantix::json::jsonOf (message);
}
} // namespace corvantix::redundancy
