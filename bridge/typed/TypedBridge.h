#pragma once

#include "bridge/NativeBridge.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace corvantix::bridge
{
enum ToNativePayload : uint8_t;
}

/** The binary form of the bridge. Commands arrive as FlatBuffers tables inside
    {"action": "TYPED_BRIDGE_V1", "data": base64}; the intake verifies them and calls the
    one handler the owner installed for the table's type. Events leave the same way through
    the envelope. Message thread only. */
class TypedBridge
{
public:
    /** The one handler of a command table, called with the verified table; see
        TypedCommands.h, which unpacks it into its generated native type. */
    using CommandHandler = std::function<void (const void* table)>;
    void setCommandHandler (corvantix::bridge::ToNativePayload type, CommandHandler handler);

    /** A payload type with no command (0, 35, 99, 100, 107, 109 and up). */
    std::function<void (corvantix::bridge::ToNativePayload)> onUnknownPayload;

    explicit TypedBridge (FrontendView& view) : webView (view) {}

    /** Decodes, checks and verifies one typed command and hands it to its handler.
        A failure is logged ("[TypedBridge] ...") and nothing is dispatched. */
    void handleIncoming (const std::string& base64Text);

    /** The same for a command already decoded: its bytes, which the verifier reads where they
        lie (a block of the heap, aligned as its tables need). */
    void handleDecoded (const uint8_t* bytes, size_t size);

    //==== typed events: see TypedEvents.h, which packs each table from its native form ====

    /** Wraps a finished buffer as {"action": "TYPED_BRIDGE_V1", "data": base64} and sends it. */
    void emitEnvelope (const unsigned char* data, size_t size);
    /** The script emitEnvelope hands the view, written on any thread; and that script sent
        (message thread). */
    static juce::String scriptOfEnvelope (const unsigned char* data, size_t size);
    void emitEnvelopeScript (const juce::String& script);

private:
    FrontendView& webView;
    std::array<CommandHandler, 256> commandHandlers;

    JUCE_DECLARE_NON_COPYABLE (TypedBridge)
};
