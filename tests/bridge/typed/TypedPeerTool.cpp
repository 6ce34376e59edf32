// The native end of the typed wire for an outside peer: reads one item per line on
// standard input and writes one JSON line per item.
//   intake  base64 envelopes through the dispatcher's frame, the intake and the adapters:
//           {"dispatched": [rebuilt messages], "debug": [...], "log": [...]}
//   emit    JSON event messages through the emitter: {"json": sent as JSON, "typed": [base64...]}
//   direct  no input; the events the dispatcher and the quit handshake send themselves
//   decode  base64 event buffers read back by the tests' own decoder: the event, or null

#include "bridge/BridgeDispatcher.h"
#include "bridge/typed/TypedEventEmitter.h"
#include "tests/bridge/typed/TypedEventSamples.h"
#include "bridge/typed/adapters/TypedCommandAdapters.h"
#include "tests/support/TypedEventDecoder.h"

#include <iostream>
#include <string>

namespace
{
struct Page : FrontendView
{
    juce::Array<juce::var> events;
    void evaluarScript (const juce::String& script) override
    {
        // Takes the single-quoted argument of the script and drops one level of backslashes, so
        // `\\n` becomes the JSON escape `\n` before parsing.
        std::string json;
        const auto raw = script.fromFirstOccurrenceOf (", '", false, false).upToLastOccurrenceOf ("');", false, false).toStdString();
        for (size_t i = 0; i < raw.size(); ++i)
            json.push_back (raw[i] == '\\' ? raw[++i] : raw[i]);
        events.add (juce::JSON::fromString (json));
    }
};

struct Capture : juce::Logger
{
    juce::Array<juce::var> lines;
    void logMessage (const juce::String& m) override { lines.add (m); }
};

// Stands in for the program behind the adapters: it records the rebuilt commands and debug texts
// instead of acting on them.
struct Recorder : TypedAdapterHost
{
    juce::Array<juce::var> dispatched, debug;
    void handleBridgeCommand (const juce::var& m) override { dispatched.add (m); }
    void sendDebugMessage (const juce::String& t) override { debug.add (t); }
};

struct Frame : BridgeDispatcher::Host
{
    // Only a reference is held, so the bridge has to outlive the frame; intake declares it first.
    explicit Frame (TypedBridge& b) : bridge (b) {}
    TypedBridge& bridge;
    bool isEngineReady() const override { return true; }
    bool isEngineLaunched() const override { return true; }
    void sendDebugMessage (const juce::String&) override {}
    void sendAcknowledgement (const juce::var&) override {}
    void deferMessage (const juce::var&, int) override {}
    void handleTypedEnvelope (const std::string& text) override { bridge.handleIncoming (text); }
    void reportHandlerFailure (const juce::String&, const juce::String&) override {}
};

// The var takes over the object, so callers must not delete it. The flush after each line lets a
// peer read an answer before it sends the next item, where buffered output could leave both sides
// waiting.
void print (juce::DynamicObject* o) { std::cout << juce::JSON::toString (juce::var (o), true).toStdString() << "\n" << std::flush; }

juce::Array<juce::var> typedData (const Page& page)
{
    juce::Array<juce::var> out;
    // Events in plain JSON form are passed over, and the order of the envelopes is kept.
    for (const auto& e : page.events)
        if (e.getProperty ("action", {}) == juce::var ("TYPED_BRIDGE_V1"))
            out.add (e.getProperty ("data", {}));
    return out;
}

void intake (const std::string& line)
{
    // Everything is built anew for each line, so no item can affect the next. The adapters are
    // installed before the dispatch because they supply the handlers that fill the recorder.
    Page page;
    TypedBridge bridge (page);
    Recorder recorder;
    installTypedCommandAdapters (bridge, recorder);
    Frame frame (bridge);
    BridgeDispatcher dispatcher (frame);
    Capture capture;
    // The logger is global while capture is local, so it must be unset before this function
    // returns. It is set only around the dispatch, which keeps other log lines out of the answer.
    juce::Logger::setCurrentLogger (&capture);
    auto* envelope = new juce::DynamicObject();
    envelope->setProperty ("action", "TYPED_BRIDGE_V1");
    envelope->setProperty ("data", juce::String::fromUTF8 (line.data(), (int) line.size()));
    dispatcher.dispatch (juce::var (envelope), BridgeDispatcher::Entry::fresh);
    juce::Logger::setCurrentLogger (nullptr);

    auto* o = new juce::DynamicObject();
    o->setProperty ("dispatched", recorder.dispatched);
    o->setProperty ("debug", recorder.debug);
    o->setProperty ("log", capture.lines);
    print (o);
}

void emit (const std::string& line)
{
    Page page;
    TypedBridge bridge (page);
    // JSON::fromString lets a line hold a bare value as well as an object. The callback for the
    // server status is left empty.
    corvantix::typed::emitEvent (page, bridge, "fromNative", juce::JSON::fromString (line), {});
    bool json = false;
    // One event outside an envelope is enough for true. A bare value has no action and therefore
    // counts as JSON too.
    for (const auto& e : page.events)
        json |= e.getProperty ("action", {}) != juce::var ("TYPED_BRIDGE_V1");
    auto* o = new juce::DynamicObject();
    o->setProperty ("json", json);
    o->setProperty ("typed", typedData (page));
    print (o);
}

void direct()
{
    Page page;
    TypedBridge bridge (page);
    using corvantix::typed::sendEvent;
    // 5000000000 does not fit in 32 bits, so the peer can check that it reads file sizes as 64-bit
    // values.
    sendEvent (bridge, typedtest::localFilesStatus ("q1", { { "t1", true, 5000000000LL }, { "t2", false, 0 } }));
    sendEvent (bridge, typedtest::imageSaveComplete ("img", true, "file:///a.png", "abc123", 42, "image/png", ""));
    sendEvent (bridge, typedtest::fileSaved ("f1", "/tmp/x.json", "file:///tmp/x.json"));
    sendEvent (bridge, corvantix::bridge::AppQuitRequestT {});
    auto* o = new juce::DynamicObject();
    o->setProperty ("typed", typedData (page));
    print (o);
}
} // namespace

int main (int argc, char** argv)
{
    // Without an argument the mode is empty, which ends in the usage text and exit code 2.
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "direct")
    {
        direct();
        return 0;
    }
    if (mode != "intake" && mode != "emit" && mode != "decode")
    {
        std::cerr << "usage: corvantix-typed-peer intake|emit|direct|decode\n";
        return 2;
    }
    std::string line;
    // Each input line, even an empty one, gives exactly one output line, so a peer can match
    // answers to items by position. The loop ends when the input does.
    while (std::getline (std::cin, line))
    {
        if (mode == "decode")
            std::cout << juce::JSON::toString (typedtest::decodeEvent (juce::String::fromUTF8 (line.data(), (int) line.size())), true).toStdString()
                      << "\n" << std::flush;
        else
            mode == "intake" ? intake (line) : emit (line);
    }
    return 0;
}
