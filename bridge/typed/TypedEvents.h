#pragma once

#include "bridge/typed/TypedBridge.h"

#include "corvantix_bridge_generated.h"

namespace corvantix::typed
{
/** The event's table packed by the generated code inside FromNativeMessage under its number,
    handed to `use` as bytes. */
template <typename Native, typename Use>
auto withPackedEvent (const Native& event, Use&& use)
{
    namespace cb = corvantix::bridge;
    using Table = typename Native::TableType;
    static_assert (cb::FromNativePayloadTraits<Table>::enum_value != cb::FromNativePayload_NONE);
    flatbuffers::FlatBufferBuilder b (256);
    const auto table = Table::Pack (b, &event);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayloadTraits<Table>::enum_value, table.Union()));
    return use (b.GetBufferPointer(), (size_t) b.GetSize());
}

/** One typed event from its generated native form (`cb::FileSavedT` and the rest), for the
    callers that send theirs straight. */
template <typename Native>
void sendEvent (TypedBridge& bridge, const Native& event)
{
    withPackedEvent (event, [&bridge] (const unsigned char* data, size_t size) { bridge.emitEnvelope (data, size); });
}

/** The script sendEvent hands the view, written on any thread, so a large event's text is not
    written on the message thread; TypedBridge::emitEnvelopeScript sends it. */
template <typename Native>
juce::String scriptOfEvent (const Native& event)
{
    return withPackedEvent (event, [] (const unsigned char* data, size_t size) { return TypedBridge::scriptOfEnvelope (data, size); });
}
} // namespace corvantix::typed
