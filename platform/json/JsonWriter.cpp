#include "platform/json/JsonWriter.h"

#include "platform/json/Utf8Text.h"

namespace corvantix::json
{
std::string jsonOf (const juce::var& v, bool multiLine)
{
    std::string out;
    JsonWriter<std::string> (out, false, multiLine).value (v);
    return out;
}

juce::String jsonText (const juce::var& v, bool multiLine)
{
    // ASCII throughout: copied whole into the framework's string.
    return textOfValidUtf8 (jsonOf (v, multiLine));
}
} // namespace corvantix::json
