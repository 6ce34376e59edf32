#pragma once

#include "bridge/typed/TypedCommands.h"
#include "bridge/typed/adapters/TypedCommandAdapters.h"

#include "corvantix_bridge_generated.h"

#include <functional>
#include <ostream>

/** A typed bridge with its adapters, whose dispatcher only records what it receives. */
namespace typedtest
{
namespace cb = corvantix::bridge;

struct NoView : FrontendView
{
    void evaluarScript (const juce::String&) override {}
};

struct Recorder : TypedAdapterHost
{
    std::vector<juce::String> lines;
    std::vector<juce::var> messages;
    void handleBridgeCommand (const juce::var& m) override
    {
        messages.push_back (m);
        lines.push_back (juce::JSON::toString (m, true));
    }
    void sendDebugMessage (const juce::String& t) override { lines.push_back ("DEBUG " + t); }
    void reportRefusedCommand (const char* action, const juce::String&) override { lines.push_back ("REFUSED " + juce::String (action)); }
    juce::String joined() const { return juce::StringArray (lines.data(), (int) lines.size()).joinIntoString ("\n"); }
};

struct Rig
{
    NoView view;
    TypedBridge bridge { view };
    Recorder host;
    Rig() { installTypedCommandAdapters (bridge, host); }
};

inline std::string base64Of (const flatbuffers::FlatBufferBuilder& b) { return juce::Base64::toBase64 (b.GetBufferPointer(), b.GetSize()).toStdString(); }

inline std::string envelope (flatbuffers::FlatBufferBuilder& b, cb::ToNativePayload type, flatbuffers::Offset<void> payload)
{
    b.Finish (cb::CreateToNativeMessage (b, type, payload));
    return base64Of (b);
}

/** What the adapters dispatch for one envelope: one JSON line per message, debug lines too. */
inline juce::String run (const std::string& base64)
{
    Rig rig;
    rig.bridge.handleIncoming (base64);
    return rig.host.joined();
}

struct Row
{
    const char* name;
    std::function<std::string()> build;
    const char* expected; // the dispatched messages, one per line; "" for none
};

inline std::ostream& operator<< (std::ostream& os, const Row& r) { return os << r.name; }
} // namespace typedtest
