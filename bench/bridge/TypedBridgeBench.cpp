// Typed against JSON, per message, for the two directions of the bridge: a command from the
// page up to the dispatcher, and an event from the emitter out to the page's script. Small
// messages and ones carrying about 1 MB. nlohmann-json parses the same JSON as the reference.

#include "bridge/typed/TypedEventEmitter.h"
#include "bridge/typed/adapters/TypedCommandAdapters.h"

#include "corvantix_bridge_generated.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace cb = corvantix::bridge;

namespace
{
struct NoView : FrontendView
{
    size_t bytes = 0;
    void evaluarScript (const juce::String& script) override { bytes += (size_t) script.length(); }
};

struct Sink : TypedAdapterHost
{
    int dispatched = 0;
    void handleBridgeCommand (const juce::var& m) override { dispatched += m.isObject() ? 1 : 0; }
    void sendDebugMessage (const juce::String&) override {}
};

const std::string megabyte (1 << 20, 'x');

std::string typedCommand (bool large)
{
    flatbuffers::FlatBufferBuilder b (large ? megabyte.size() + 256 : 64);
    flatbuffers::Offset<void> payload = large ? cb::CreateSaveFileDirect (b, "r", "id", "a.bin", "sub", megabyte.c_str()).Union()
                                              : cb::CreateSetMasterVolume (b, 0, -3.0f).Union();
    b.Finish (cb::CreateToNativeMessage (b, large ? cb::ToNativePayload_SaveFile : cb::ToNativePayload_SetMasterVolume, payload));
    return juce::Base64::toBase64 (b.GetBufferPointer(), b.GetSize()).toStdString();
}

std::string jsonCommand (bool large)
{
    return large ? R"({"action": "SAVE_FILE", "id": "id", "filename": "a.bin", "subfolder": "sub", "data": ")" + megabyte + "\"}"
                 : R"({"action": "SET_MASTER_VOLUME", "volume": -3.0})";
}

void TypedIntake (benchmark::State& state)
{
    const auto text = typedCommand (state.range (0) != 0);
    NoView view;
    TypedBridge bridge (view);
    Sink sink;
    installTypedCommandAdapters (bridge, sink);
    for (auto _ : state)
        bridge.handleIncoming (text);
    state.SetBytesProcessed ((int64_t) (state.iterations() * text.size()));
}

void JsonIntake (benchmark::State& state)
{
    const auto text = juce::String (jsonCommand (state.range (0) != 0));
    Sink sink;
    for (auto _ : state)
        sink.handleBridgeCommand (juce::JSON::parse (text));
    state.SetBytesProcessed ((int64_t) (state.iterations() * text.length()));
}

void NlohmannParse (benchmark::State& state)
{
    const auto text = jsonCommand (state.range (0) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize (nlohmann::json::parse (text));
    state.SetBytesProcessed ((int64_t) (state.iterations() * text.size()));
}

juce::var event (bool large)
{
    auto* o = new juce::DynamicObject();
    if (! large)
    {
        o->setProperty ("action", "LOAD_PROGRESS");
        o->setProperty ("songId", "cancion-1");
        o->setProperty ("trackIndex", 3);
        o->setProperty ("totalTracks", 12);
        o->setProperty ("progress", 25);
        return juce::var (o);
    }
    // About 1 MB of peaks: 3 lists of 87,381 floats.
    o->setProperty ("action", "WAVEFORM_UPDATE");
    o->setProperty ("songId", "cancion-1");
    for (const auto* key : { "peaks", "peaksMin", "peaksMax" })
    {
        juce::Array<juce::var> peaks;
        peaks.ensureStorageAllocated (87381);
        for (int i = 0; i < 87381; ++i)
            peaks.add (std::sin (i * 0.01) * 0.8);
        o->setProperty (key, peaks);
    }
    return juce::var (o);
}

void TypedEmission (benchmark::State& state)
{
    const auto m = event (state.range (0) != 0);
    const auto action = m["action"].toString();
    NoView view;
    TypedBridge bridge (view);
    for (auto _ : state)
        corvantix::typed::sendTypedForm (bridge, action, m);
    state.counters["scriptBytesPerEvent"] = (double) view.bytes / (double) state.iterations();
}

void JsonEmission (benchmark::State& state)
{
    const auto m = event (state.range (0) != 0);
    NoView view;
    for (auto _ : state)
        emitirAlFrontend (view, "fromNative", m);
    state.counters["scriptBytesPerEvent"] = (double) view.bytes / (double) state.iterations();
}
} // namespace

BENCHMARK (TypedIntake)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
BENCHMARK (JsonIntake)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
BENCHMARK (NlohmannParse)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
BENCHMARK (TypedEmission)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
BENCHMARK (JsonEmission)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
