/*
 * Turns base64 text into a checked FlatBuffers message, then finds its payload type in the
 * schema's member list to copy that table into a dynamic object.
 */
#include "tests/support/TypedEventDecoder.h"

#include "tests/support/BridgeSchema.h"

#include "corvantix_bridge_generated.h"

namespace cb = corvantix::bridge;

namespace typedtest
{
juce::var decodeEvent (const juce::String& base64)
{
    juce::MemoryOutputStream bytes;
    if (! juce::Base64::convertFromBase64 (bytes, base64))
        return {};
    const auto* data = static_cast<const uint8_t*> (bytes.getData());
    flatbuffers::Verifier verifier (data, bytes.getDataSize());
    // Must precede GetRoot, whose accessors follow offsets in the bytes without bounds checks.
    if (! verifier.VerifyBuffer<cb::FromNativeMessage> (nullptr))
        return {};
    const auto* m = flatbuffers::GetRoot<cb::FromNativeMessage> (data);
    if (m->payload() == nullptr)
        return {};

    auto* o = new juce::DynamicObject();
    // The var's reference keeps the object alive, so o stays usable until the return.
    juce::var event (o);
    for (const auto& member : schema::members ("FromNativePayload"))
    {
        if (member.type != (int64_t) m->payload_type())
            continue;
        o->setProperty ("action", schema::actionOf (schema::shortName (*member.table)));
        const auto fields = schema::read (*member.table, *static_cast<const flatbuffers::Table*> (m->payload()));
        // Runs after "action" is set, so a field of that name would replace it.
        for (const auto& field : fields.getDynamicObject()->getProperties())
            o->setProperty (field.name, field.value);
        return event;
    }
    // Reached when no schema member has the payload's type number.
    o->setProperty ("action", "UNKNOWN_TYPED_EVENT");
    return event;
}
} // namespace typedtest
