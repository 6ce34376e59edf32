#pragma once

#include "bridge/NativeBridge.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace corvantix::bridge
{
struct ToNativeMessage;
}

/** The binary form of the bridge: FlatBuffers tables wrapped as
    {"action": "TYPED_BRIDGE_V1", "data": base64}. One handler slot per command type,
    plus one for a payload type nobody handles. Message thread. */
class TypedBridge
{
public:
    using Handler = std::function<void (const corvantix::bridge::ToNativeMessage&)>;

    explicit TypedBridge (FrontendView& view) : webView (view) {}

    void setHandler (uint8_t payloadType, Handler handler) { handlers[payloadType] = std::move (handler); }
    void setUnknownHandler (Handler handler) { unknownHandler = std::move (handler); }

    /** Decodes, verifies and hands the command to its slot; logs and returns on failure. */
    void handleIncoming (const std::string& base64Text);

    /** The application quit request: typed only, no JSON twin. */
    void sendAppQuitRequest();

private:
    void sendEnvelope (const uint8_t* data, size_t size);

    FrontendView& webView;
    std::array<Handler, 256> handlers;
    Handler unknownHandler;
};
