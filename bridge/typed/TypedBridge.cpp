/*
 * Carries FlatBuffers tables over the text bridge as Base64. An incoming command is decoded,
 * verified and then passed to the handler for its payload type, or to the fallback; an outgoing
 * event is built, finished and wrapped in an envelope object.
 */
#include "bridge/typed/TypedBridge.h"

#include "corvantix_bridge_generated.h"

void TypedBridge::handleIncoming (const std::string& base64Text)
{
    juce::MemoryOutputStream decoded;
    if (! juce::Base64::convertFromBase64 (decoded, juce::String::fromUTF8 (base64Text.data(), (int) base64Text.size())))
    {
        juce::Logger::writeToLog ("[TypedBridge] base64 decode failed");
        return;
    }

    const auto* bytes = static_cast<const uint8_t*> (decoded.getData());
    flatbuffers::Verifier verifier (bytes, decoded.getDataSize());
    // The accessors used below follow offsets without bounds checks, so no field may be read
    // before this passes.
    if (! corvantix::bridge::VerifyToNativeMessageBuffer (verifier))
    {
        juce::Logger::writeToLog ("[TypedBridge] FlatBuffer verification failed");
        return;
    }

    // message points into decoded, so a handler may use it only until it returns.
    const auto* message = corvantix::bridge::GetToNativeMessage (bytes);
    const auto type = static_cast<uint8_t> (message->payload_type());
    if (const auto& handler = handlers[type]; handler)
        handler (*message);
    else if (unknownHandler)
        unknownHandler (*message);
}

void TypedBridge::sendAppQuitRequest()
{
    flatbuffers::FlatBufferBuilder builder (64);
    const auto quit = corvantix::bridge::CreateAppQuitRequest (builder);
    // A table can't be built inside another, so quit is complete before the message that refers to
    // it.
    const auto root = corvantix::bridge::CreateFromNativeMessage (builder, corvantix::bridge::FromNativePayload_AppQuitRequest,
                                                                  quit.Union());
    builder.Finish (root);
    sendEnvelope (builder.GetBufferPointer(), builder.GetSize());
}

void TypedBridge::sendEnvelope (const uint8_t* data, size_t size)
{
    auto* envelope = new juce::DynamicObject();
    envelope->setProperty ("action", "TYPED_BRIDGE_V1");
    envelope->setProperty ("data", juce::Base64::toBase64 (data, size));
    emitirAlFrontend (webView, "fromNative", juce::var (envelope));
}
