#pragma once

#include "bridge/typed/adapters/TypedCommandAdapters.h"
#include "platform/json/PageJson.h"
#include "platform/json/Utf8Text.h"

#include "corvantix_bridge_generated.h"

#include <memory>
#include <string>
#include <string_view>

/** The rebuilt JSON message of one typed command: "action" first, then its keys in order,
    each under its rule of omission. */
namespace corvantix::typed
{
inline juce::String utf8 (const std::string& s) { return corvantix::json::textFromUtf8Checked (s.data(), s.size()); }

class Message
{
public:
    explicit Message (const char* action)
    {
        static const juce::Identifier actionKey ("action");
        o->setProperty (actionKey, action);
    }

    /** A nested object of a message (a group, a list entry). */
    static Message group() { return Message(); }

    /** Always written, whatever it holds. */
    Message& set (const char* key, const juce::var& value) { o->setProperty (key, value); return *this; }
    Message& text (const char* key, const std::string& s) { return set (key, utf8 (s)); }
    Message& number (const char* key, double d) { return set (key, d); }
    Message& integer (const char* key, int32_t i) { return set (key, (int) i); }
    Message& boolean (const char* key, bool b) { return set (key, b); }

    /** Written as true only when true. */
    Message& flag (const char* key, bool b) { return b ? set (key, true) : *this; }
    Message& nonEmpty (const char* key, const std::string& s) { return s.empty() ? *this : text (key, s); }
    Message& numberIf (bool written, const char* key, double d) { return written ? number (key, d) : *this; }

    juce::DynamicObject& object() { return *o; }
    juce::var release() const { return juce::var (o.get()); }

private:
    Message() = default;

    juce::DynamicObject::Ptr o { new juce::DynamicObject() };
};

/** A nested table of a command, or one at its defaults when the page left it out. */
template <typename Native>
const Native& orDefaults (const std::unique_ptr<Native>& nested)
{
    static const Native none {};
    return nested != nullptr ? *nested : none;
}

/** A command whose table holds nothing but requestId. */
inline auto plain (TypedAdapterHost& host, const char* action)
{
    return [&host, action] (const auto&) { host.handleBridgeCommand (Message (action).release()); };
}

/** One of the ten transport commands, all "TRANSPORT_CONTROL". */
inline Message transport (const char* command)
{
    Message m ("TRANSPORT_CONTROL");
    m.set ("command", command);
    return m;
}

/** A whole JSON body carried as text: only an object is dispatched, under this action. The
    text is the page's, read with the same caps as its JSON messages; a refused one is answered. */
inline void dispatchJsonText (TypedAdapterHost& host, std::string_view text, const char* action)
{
    if (text.empty())
        return;   // the table's default: nothing was sent
    auto decoded = corvantix::json::decodePageJson (text);
    if (! decoded.ok())
    {
        host.reportRefusedCommand (action, decoded.error);
        return;
    }
    auto parsed = decoded.value;
    if (auto* object = parsed.getDynamicObject())
    {
        object->setProperty ("action", action);
        host.handleBridgeCommand (parsed);
    }
}

/** The bytes of a text field of a verified table, where they lie; empty when it is absent. */
inline std::string_view textOf (const flatbuffers::String* s) { return s == nullptr ? std::string_view() : std::string_view (s->data(), s->size()); }

/** The adapter of a command that is a JSON body carried as text: the text is read where it
    lies in the verified buffer, not copied out into the table's native form first. */
template <typename Table>
void onJsonText (TypedBridge& bridge, TypedAdapterHost& host, const char* action)
{
    bridge.setCommandHandler (corvantix::bridge::ToNativePayloadTraits<Table>::enum_value,
                              [&host, action] (const void* table) { dispatchJsonText (host, textOf (static_cast<const Table*> (table)->json()), action); });
}
} // namespace corvantix::typed
