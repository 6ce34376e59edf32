#include "bridge/typed/TypedBridge.h"

void TypedBridge::emitEnvelope (const unsigned char* data, size_t size)
{
    juce::MemoryOutputStream base64 (256);
    juce::Base64::convertToBase64 (base64, data, size);
    auto* envelope = new juce::DynamicObject();
    envelope->setProperty ("action", "TYPED_BRIDGE_V1");
    envelope->setProperty ("data", base64.toString());
    emitirAlFrontend (webView, "fromNative", juce::var (envelope));
}
