#include "bridge/typed/TypedBridge.h"

#include "bridge/ScriptBytes.h"
#include "bridge/typed/Base64Bytes.h"

#include <string_view>

juce::String TypedBridge::scriptOfEnvelope (const unsigned char* data, size_t size)
{
    // The script emitirAlFrontend writes for {"action": "TYPED_BRIDGE_V1", "data": base64}:
    // base64 needs no escaping in JSON or in the single-quoted argument, so it is written as is.
    constexpr std::string_view head = "window.__JUCE__.backend.emitByBackend(\"fromNative\", '{\"action\": \"TYPED_BRIDGE_V1\", \"data\": \"";
    constexpr std::string_view tail = "\"}');";

    const auto encoded = corvantix::typed::Base64Bytes::encodedSize (size);
    ScriptBytes script;
    script.reserve (head.size() + encoded + tail.size());
    script.append (head);
    corvantix::typed::Base64Bytes::encode (data, size, script.extend (encoded));
    script.append (tail);
    return script.take();
}

void TypedBridge::emitEnvelopeScript (const juce::String& script)
{
    static const juce::String label ("TYPED_BRIDGE_V1");
    emitirScriptAlFrontend (webView, label, script);
}

void TypedBridge::emitEnvelope (const unsigned char* data, size_t size)
{
    emitEnvelopeScript (scriptOfEnvelope (data, size));
}
