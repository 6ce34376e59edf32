#pragma once

#include "bridge/typed/TypedBridge.h"

#include "corvantix_bridge_generated.h"

namespace corvantix::typed
{
/** The builder's first block: room for an ordinary event, the waveform's peaks on top. */
inline size_t firstCapacity (const corvantix::bridge::WaveformUpdateT& e)
{
    return (e.peaks.size() + e.peaksMin.size() + e.peaksMax.size()) * sizeof (float) + 256;
}

template <typename Native>
size_t firstCapacity (const Native&)
{
    return 256;
}

/** One typed event from its generated native form (`cb::FileSavedT` and the rest): the
    generated code packs the table, which goes out inside FromNativeMessage under its number. */
template <typename Native>
void sendEvent (TypedBridge& bridge, const Native& event)
{
    namespace cb = corvantix::bridge;
    using Table = typename Native::TableType;
    static_assert (cb::FromNativePayloadTraits<Table>::enum_value != cb::FromNativePayload_NONE);
    flatbuffers::FlatBufferBuilder b (firstCapacity (event));
    const auto table = Table::Pack (b, &event);
    b.Finish (cb::CreateFromNativeMessage (b, cb::FromNativePayloadTraits<Table>::enum_value, table.Union()));
    bridge.emitEnvelope (b.GetBufferPointer(), b.GetSize());
}
} // namespace corvantix::typed
