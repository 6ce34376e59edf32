#include "bridge/typed/TypedBridge.h"

#include "bridge/typed/Base64Bytes.h"
#include "bridge/typed/CommandBufferCheck.h"
#include "corvantix_bridge_generated.h"
#include "platform/json/Utf8Text.h"

#include <algorithm>
#include <array>
#include <memory>

namespace cb = corvantix::bridge;

namespace
{
// Members of the union that carry no command: they go to onUnknownPayload like any number
// outside it.
constexpr std::array<cb::ToNativePayload, 4> withoutCommand { cb::ToNativePayload_RequestClickExit, cb::ToNativePayload_LoadSession,
                                                              cb::ToNativePayload_UnloadSession, cb::ToNativePayload_FrontendReady };

bool isCommand (cb::ToNativePayload type)
{
    return type != cb::ToNativePayload_NONE && type <= cb::ToNativePayload_MAX && *cb::EnumNameToNativePayload (type) != 0
           && std::find (withoutCommand.begin(), withoutCommand.end(), type) == withoutCommand.end();
}

// A known type whose table is absent passes the verifier; it is dropped, never read.
void reportMissingPayload (uint8_t type)
{
    juce::Logger::writeToLog ("[TypedBridge] payload ausente type=" + juce::String ((int) type));
}
} // namespace

void TypedBridge::setCommandHandler (cb::ToNativePayload type, CommandHandler handler)
{
    jassert (isCommand (type));
    commandHandlers[type] = std::move (handler);
}

void TypedBridge::handleIncoming (const std::string& base64Text)
{
    // A small command is decoded on the stack; the verifier wants its tables aligned, as they
    // are in a block of the heap.
    alignas (16) uint8_t small[512];
    std::unique_ptr<uint8_t[]> large;
    const auto room = corvantix::typed::Base64Bytes::maxDecodedSize (base64Text.size());
    auto* bytes = small;
    if (room > sizeof (small))
    {
        large.reset (new uint8_t[room]);
        bytes = large.get();
    }
    size_t size = 0;
    if (! corvantix::typed::Base64Bytes::decode (base64Text, bytes, size))
    {
        juce::Logger::writeToLog ("[TypedBridge] base64 decode failed");
        return;
    }
    handleDecoded (bytes, size);
}

void TypedBridge::handleDecoded (const uint8_t* bytes, size_t size)
{
    if (! corvantix::typed::verifyCommandBuffer (bytes, size))
    {
        juce::Logger::writeToLog ("[TypedBridge] FlatBuffer verification failed");
        return;
    }

    const auto& message = *flatbuffers::GetRoot<cb::ToNativeMessage> (bytes);
    const auto type = message.payload_type();
    if (! isCommand (type))
    {
        if (onUnknownPayload)
            onUnknownPayload (type);
        return;
    }

    // A command nobody installed a handler for is dropped without a word.
    const auto& handler = commandHandlers[type];
    if (! handler)
        return;
    if (message.payload() == nullptr)
        reportMissingPayload (static_cast<uint8_t> (type));
    else
        handler (message.payload());
}
