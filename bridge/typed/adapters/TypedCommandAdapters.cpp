/*
 * Wires the adapter groups to one bridge and one host, then sets a fallback that reports payload
 * types nobody handles as debug text. The fallback holds the host by reference, so the host must
 * live as long as the bridge can call it.
 */
#include "bridge/typed/adapters/TypedCommandAdapters.h"

#include "bridge/typed/adapters/FieldsByName.h"

#include "corvantix_bridge_generated.h"

void installTypedCommandAdapters (TypedBridge& bridge, TypedAdapterHost& host)
{
    corvantix::typed::installFieldsByName (bridge, host);
    installTransportMixAdapters (bridge, host);
    installSongClickAdapters (bridge, host);
    installPadFileCloudAdapters (bridge, host);
    installWindowDeviceSessionAdapters (bridge, host);

    // Types without a handler only leave a trace; nothing is dispatched or acknowledged.
    bridge.onUnknownPayload = [&host] (corvantix::bridge::ToNativePayload type)
    {
        host.sendDebugMessage ("[TypedBridge] unknown payload type=" + juce::String ((int) type)
                               + juce::String::fromUTF8 (" \xe2\x80\x94 Sprint 1 progresivo, agregar al switch al migrar la familia."));
    };
}
