// Typed against JSON, per message, for the two directions of the bridge: a command from the
// page up to the dispatcher, and an event from the emitter out to the page's script. Small
// messages, ones carrying about 1 MB, and a small song load. nlohmann-json parses the same JSON as the reference.
// A command enters as the page posts it: the text of the "toNative" event, read as the web view
// hands it over, on both roads. TypedOverJsonRounds gives the ratio of the two roads as the
// median of interleaved rounds' own ratios, with the smallest and largest.
// PageMixOverJsonRounds does the same for the commands our page sends over one song, as often as
// it sends them: the song's load, a play, two seeks, a pause and a resume, a stop, four mix
// batches from its strips, and the note the page logs before each ("FRONTEND_LOG" has no typed
// table: the page posts it as JSON on either road). Each round's figures are printed. The row
// runs twice: the song's load as pages send it today, its JSON text inside the typed table, and
// the song as the table's typed fields, which the program reads without parsing text again.

#include "bridge/typed/TypedEventEmitter.h"
#include "bridge/typed/adapters/TypedCommandAdapters.h"
#include "bridge/PageJson.h"
#include "bridge/typed/PostedTypedCommand.h"
#include "tests/bridge/typed/SongFieldsOf.h"

#include "corvantix_bridge_generated.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>
#include <vector>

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

/** The text the page posts for a command: the "toNative" event around it. */
std::string postedText (const std::string& command)
{
    return R"({"eventId": "toNative", "payload": )" + command + "}";
}

std::string postedTyped (int64_t kind)
{
    return postedText (R"({"action": "TYPED_BRIDGE_V1", "messageId": 7, "data": ")" + typedCommand (kind) + "\"}");
}

std::string postedJson (int64_t kind)
{
    auto command = jsonCommand (kind);
    command.insert (1, R"("messageId": 7, )");
    return postedText (command);
}

// ---- the page's mix over one song ------------------------------------------------------------

constexpr int kMixTracks = 16;

/** The song as the page's "LOAD_SONG" carries it: its keys, sixteen stems, four sections. */
std::string pageSongBody()
{
    std::string tracks, sections;
    for (int k = 0; k < kMixTracks; ++k)
        tracks += std::string (k > 0 ? ", " : "") + R"({"id": "t)" + std::to_string (k) + R"(", "name": "Stem )" + std::to_string (k)
                  + R"(", "url": "/library/Songs/cancion-1/stem)" + std::to_string (k) + R"(.flac", "instrumentType": "KEYS", "volume": -3.5})";
    for (int k = 0; k < 4; ++k)
        sections += std::string (k > 0 ? ", " : "") + R"({"id": "s)" + std::to_string (k) + R"(", "name": "Part )" + std::to_string (k)
                    + R"(", "startTime": )" + std::to_string (30 * k) + R"(, "endTime": )" + std::to_string (30 * k + 30) + "}";
    return R"({"songId": "cancion-1", "name": "Cancion", "bpm": 120, "timeSignature": [4, 4], "numBars": 1600, "beatmap": [], "sections": [)"
           + sections + R"(], "duration": 240.5, "tracks": [)" + tracks + "]}";
}

std::string base64Of (flatbuffers::FlatBufferBuilder& b, cb::ToNativePayload type, flatbuffers::Offset<void> payload)
{
    b.Finish (cb::CreateToNativeMessage (b, type, payload));
    return juce::Base64::toBase64 (b.GetBufferPointer(), b.GetSize()).toStdString();
}

std::string postedTypedData (const std::string& base64)
{
    return postedText (R"({"action": "TYPED_BRIDGE_V1", "messageId": 7, "data": ")" + base64 + "\"}");
}

std::string postedJsonCommand (const std::string& action, const std::string& keys)
{
    return postedText (R"({"action": ")" + action + R"(", "messageId": 7)" + (keys.empty() ? "" : ", " + keys) + "}");
}

/** A strip's change as the page sends it: every track and bus, the click and the guide. */
std::pair<std::string, std::string> mixBatch()
{
    flatbuffers::FlatBufferBuilder b (2048);
    std::vector<flatbuffers::Offset<cb::TrackMixState>> tracks;
    std::vector<flatbuffers::Offset<cb::BusVolume>> buses;
    std::string jsonTracks, jsonBuses;
    for (int k = 0; k < kMixTracks; ++k)
    {
        const auto id = "t" + std::to_string (k), group = "group" + std::to_string (k);
        tracks.push_back (cb::CreateTrackMixStateDirect (b, id.c_str(), -3.5f, k == 3, false));
        buses.push_back (cb::CreateBusVolumeDirect (b, group.c_str(), -1.5f));
        jsonTracks += std::string (k > 0 ? ", " : "") + R"({"id": ")" + id + R"(", "volume": -3.5, "muted": )" + (k == 3 ? "true" : "false") + R"(, "soloed": false})";
        jsonBuses += std::string (k > 0 ? ", " : "") + R"({"groupId": ")" + group + R"(", "volume": -1.5})";
    }
    const auto metronome = cb::CreateMetronomeMixState (b, false, false, -6.0f);
    const auto guide = cb::CreateGuideMixState (b, -6.0f, false, false);
    const auto typed = base64Of (b, cb::ToNativePayload_BatchMixState,
                                 cb::CreateBatchMixStateDirect (b, "r", 0, &tracks, guide, metronome, &buses).Union());
    return { postedTypedData (typed),
             postedJsonCommand ("BATCH_MIX_STATE", R"("tracks": [)" + jsonTracks + R"(], "buses": [)" + jsonBuses
                                + R"(], "metronome": {"volume": -6.0, "muted": false, "soloed": false}, "guide": {"volume": -6.0, "muted": false, "soloed": false})") };
}

/** The posted texts of one song's commands, typed road and JSON road, in the page's order. */
struct PageMix
{
    std::vector<std::string> typed, json;

    void add (std::pair<std::string, std::string> both) { typed.push_back (std::move (both.first)); json.push_back (std::move (both.second)); }
    void note (const std::string& text)
    {
        const auto log = postedJsonCommand ("FRONTEND_LOG", R"("message": "console: )" + text + "\"");
        add ({ log, log });
    }
    template <typename Make>
    void command (const std::string& action, const std::string& jsonKeys, cb::ToNativePayload type, Make&& make)
    {
        flatbuffers::FlatBufferBuilder b (4096);
        const auto payload = make (b);
        add ({ postedTypedData (base64Of (b, type, payload)), postedJsonCommand (action, jsonKeys) });
    }

    /** songAsFields: the song's load carries it as typed fields, not as its JSON text. */
    explicit PageMix (bool songAsFields)
    {
        const auto song = pageSongBody();
        note ("loading cancion-1");
        command ("LOAD_SONG", song.substr (1, song.size() - 2), cb::ToNativePayload_LoadSong, [&] (auto& b) {
            if (! songAsFields)
                return cb::CreateLoadSongDirect (b, "r", song.c_str()).Union();
            const auto fields = typedtest::SongFieldsOf (song).build (b);
            return cb::CreateLoadSongDirect (b, "r", nullptr, fields).Union();
        });
        note ("play");
        command ("TRANSPORT_CONTROL", R"("command": "PLAY", "fromStart": true)", cb::ToNativePayload_Play,
                 [] (auto& b) { return cb::CreatePlayDirect (b, "r", true).Union(); });
        for (const double at : { 42.5, 96.25 })
        {
            note ("seek to " + std::to_string (at));
            command ("TRANSPORT_CONTROL", R"("command": "SEEK", "position": )" + std::to_string (at), cb::ToNativePayload_Seek,
                     [at] (auto& b) { return cb::CreateSeekDirect (b, "r", at).Union(); });
        }
        for (int k = 0; k < 4; ++k)
            add (mixBatch());
        note ("pause");
        command ("TRANSPORT_CONTROL", R"("command": "PAUSE")", cb::ToNativePayload_Pause, [] (auto& b) { return cb::CreatePauseDirect (b, "r").Union(); });
        note ("resume");
        command ("TRANSPORT_CONTROL", R"("command": "RESUME")", cb::ToNativePayload_Resume, [] (auto& b) { return cb::CreateResumeDirect (b, "r").Union(); });
        note ("stop");
        command ("TRANSPORT_CONTROL", R"("command": "STOP")", cb::ToNativePayload_Stop, [] (auto& b) { return cb::CreateStopDirect (b, "r").Union(); });
    }
};

/** One typed command from the posted text: read, its envelope's data handed over as the
    dispatcher hands it, decoded and adapted into the message the handlers take. */
struct TypedRoad
{
    NoView view;
    TypedBridge bridge { view };
    Sink sink;
    TypedRoad() { installTypedCommandAdapters (bridge, sink); }
    void operator() (const std::string& text)
    {
        // As the web view reads it: the typed envelope's own reader first, the general one
        // for anything it leaves.
        if (const auto payload = corvantix::typed::readPostedTypedCommand (text))
        {
            const auto* bytes = payload->getDynamicObject()->getProperties().getVarPointer ("data")->getBinaryData();
            bridge.handleDecoded (static_cast<const uint8_t*> (bytes->getData()), bytes->getSize());
            return;
        }
        const auto decoded = corvantix::bridge::decodePageMessageJson (text);
        const auto payload = decoded.value.getProperty ("payload", {});
        if (payload.getProperty ("action", {}).toString() != "TYPED_BRIDGE_V1")
        {
            sink.handleBridgeCommand (payload);   // a command the page posts as JSON on this road too
            return;
        }
        bridge.handleIncoming (payload.getProperty ("data", {}).toString().toStdString());
    }
};

/** One JSON command from the posted text: read into the message the handlers take. */
struct JsonRoad
{
    Sink sink;
    void operator() (const std::string& text)
    {
        const auto decoded = corvantix::bridge::decodePageMessageJson (text);
        sink.handleBridgeCommand (decoded.value.getProperty ("payload", {}));
    }
};

void TypedIntake (benchmark::State& state)
{
    const auto text = postedTyped (state.range (0));
    TypedRoad road;
    for (auto _ : state)
        road (text);
    state.SetBytesProcessed ((int64_t) (state.iterations() * text.size()));
}

void JsonIntake (benchmark::State& state)
{
    const auto text = postedJson (state.range (0));
    JsonRoad road;
    for (auto _ : state)
        road (text);
    state.SetBytesProcessed ((int64_t) (state.iterations() * text.size()));
}

/** Rounds of both roads turn by turn, the order swapped every round; each round's ratio
    typed / JSON, and the median, smallest and largest of them. */
void TypedOverJsonRounds (benchmark::State& state)
{
    const auto kind = state.range (0);
    const auto typedText = postedTyped (kind), jsonText = postedJson (kind);
    const int perRound = kind == 1 ? 4 : 2000;
    TypedRoad typed;
    JsonRoad json;
    std::vector<double> ratios;
    const auto timeOf = [perRound] (auto& road, const std::string& text) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < perRound; ++i)
            road (text);
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    };
    for (auto _ : state)
    {
        const bool typedFirst = ratios.size() % 2 == 0;
        const double a = typedFirst ? timeOf (typed, typedText) : timeOf (json, jsonText);
        const double b = typedFirst ? timeOf (json, jsonText) : timeOf (typed, typedText);
        ratios.push_back (typedFirst ? a / b : b / a);
    }
    std::sort (ratios.begin(), ratios.end());
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_max"] = ratios.back();
    state.counters["rounds"] = (double) ratios.size();
}

/** Rounds of one song's commands on both roads turn by turn, the order swapped every round;
    each round's figures and ratio typed / JSON printed, and the median, smallest and largest. */
void PageMixOverJsonRounds (benchmark::State& state)
{
    const PageMix mix (state.range (0) != 0);
    constexpr int songsPerRound = 200;
    TypedRoad typed;
    JsonRoad json;
    std::vector<double> ratios;
    const auto timeOf = [] (auto& road, const std::vector<std::string>& texts) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < songsPerRound; ++i)
            for (const auto& t : texts)
                road (t);
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    };
    for (auto _ : state)
    {
        const bool typedFirst = ratios.size() % 2 == 0;
        const double a = typedFirst ? timeOf (typed, mix.typed) : timeOf (json, mix.json);
        const double b = typedFirst ? timeOf (json, mix.json) : timeOf (typed, mix.typed);
        const double typedSeconds = typedFirst ? a : b, jsonSeconds = typedFirst ? b : a;
        ratios.push_back (typedSeconds / jsonSeconds);
        std::printf ("page mix round %zu (%s first): typed %.2f us, JSON %.2f us per song's commands, ratio %.3f\n", ratios.size(),
                     typedFirst ? "typed" : "JSON", 1e6 * typedSeconds / songsPerRound, 1e6 * jsonSeconds / songsPerRound, ratios.back());
    }
    if (typed.sink.dispatched != json.sink.dispatched)
        state.SkipWithError ("the two roads dispatched different counts");
    std::sort (ratios.begin(), ratios.end());
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_max"] = ratios.back();
    state.counters["commands"] = (double) mix.typed.size();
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
// 0: the song's load as pages send it today (its JSON text in the table); 1: as typed fields.
BENCHMARK (PageMixOverJsonRounds)->Arg (0)->Arg (1)->Iterations (15)->Unit (benchmark::kMillisecond);
BENCHMARK (TypedOverJsonRounds)->Arg (0)->Arg (1)->Arg (2)->Iterations (31)->Unit (benchmark::kMillisecond);
BENCHMARK (NlohmannParse)->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
BENCHMARK (TypedEmission)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
BENCHMARK (JsonEmission)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
