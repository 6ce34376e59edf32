// Typed against JSON, per message, for the two directions of the bridge: a command from the
// page up to the dispatcher, and an event from the emitter out to the page's script. Small
// messages, ones carrying about 1 MB, and a small song load. nlohmann-json parses the same JSON as the reference.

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

// The song of a small LOAD_SONG, which the typed form carries as its JSON text.
const std::string songBody = R"({"songId": "cancion-1", "name": "Cancion", "bpm": 120, "numBars": 64, "tracks": [{"id": "t1", "url": "/a.flac"}]})";

/** 0: a small command of plain fields, 1: one carrying 1 MB, 2: a small song load. */
std::string typedCommand (int64_t kind)
{
    flatbuffers::FlatBufferBuilder b (kind == 1 ? megabyte.size() + 256 : 256);
    flatbuffers::Offset<void> payload = kind == 1 ? cb::CreateSaveFileDirect (b, "r", "id", "a.bin", "sub", megabyte.c_str()).Union()
                                        : kind == 2 ? cb::CreateLoadSongDirect (b, "r", songBody.c_str()).Union()
                                                    : cb::CreateSetMasterVolume (b, 0, -3.0f).Union();
    b.Finish (cb::CreateToNativeMessage (b, kind == 1 ? cb::ToNativePayload_SaveFile : kind == 2 ? cb::ToNativePayload_LoadSong : cb::ToNativePayload_SetMasterVolume,
                                         payload));
    return juce::Base64::toBase64 (b.GetBufferPointer(), b.GetSize()).toStdString();
}

std::string jsonCommand (int64_t kind)
{
    if (kind == 2)
        return R"({"action": "LOAD_SONG", )" + songBody.substr (1);
    return kind == 1 ? R"({"action": "SAVE_FILE", "id": "id", "filename": "a.bin", "subfolder": "sub", "data": ")" + megabyte + "\"}"
                     : R"({"action": "SET_MASTER_VOLUME", "volume": -3.0})";
}

void TypedIntake (benchmark::State& state)
{
    const auto text = typedCommand (state.range (0));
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
    const auto text = juce::String (jsonCommand (state.range (0)));
    Sink sink;
    for (auto _ : state)
        sink.handleBridgeCommand (juce::JSON::parse (text));
    state.SetBytesProcessed ((int64_t) (state.iterations() * text.length()));
}

void NlohmannParse (benchmark::State& state)
{
    const auto text = jsonCommand (state.range (0));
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

BENCHMARK (TypedIntake)->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
BENCHMARK (JsonIntake)->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
BENCHMARK (NlohmannParse)->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
BENCHMARK (TypedEmission)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
BENCHMARK (JsonEmission)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
