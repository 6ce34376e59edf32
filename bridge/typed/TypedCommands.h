#pragma once

#include "bridge/typed/TypedBridge.h"

#include "corvantix_bridge_generated.h"

#include <utility>

namespace corvantix::typed
{
/** The handler slot of one command table: `on<cb::Play> (bridge) = [] (const cb::PlayT& a) {...};`
    The intake hands over the verified table; the slot unpacks it into the generated native
    type (absent fields at their defaults, texts byte for byte) and calls the handler. */
template <typename Table>
struct CommandSlot
{
    TypedBridge& bridge;

    template <typename Handler>
    void operator= (Handler handler)
    {
        static_assert (corvantix::bridge::ToNativePayloadTraits<Table>::enum_value != corvantix::bridge::ToNativePayload_NONE);
        bridge.setCommandHandler (corvantix::bridge::ToNativePayloadTraits<Table>::enum_value,
                                  [handler = std::move (handler)] (const void* table)
                                  {
                                      typename Table::NativeTableType record;
                                      static_cast<const Table*> (table)->UnPackTo (&record);
                                      handler (std::as_const (record));
                                  });
    }
};

template <typename Table>
CommandSlot<Table> on (TypedBridge& bridge)
{
    return { bridge };
}
} // namespace corvantix::typed
