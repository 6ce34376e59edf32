#pragma once

#include "bridge/typed/TypedBridge.h"

#include "corvantix_bridge_generated.h"

namespace corvantix::typed
{
/** One typed event from its generated native form (`cb::FileSavedT` and the rest), for the
    callers that send theirs straight: the generated code packs the table, which goes out
    inside FromNativeMessage under its number. */
template <typename Native>
void sendEvent (TypedBridge& bridge, const Native& event)
{
    namespace cb = corvantix::bridge;
    using Table = typename Native::TableType;
    static_assert (cb::FromNativePayloadTraits<Table>::enum_value != cb::FromNativePayload_NONE);
    flatbuffers::FlatBufferBuilder b (256);
    const auto table = Table::Pack (b, &event);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayloadTraits<Table>::enum_value, table.Union()));
    bridge.emitEnvelope (b.GetBufferPointer(), b.GetSize());
}
} // namespace corvantix::typed
