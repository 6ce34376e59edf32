// Reading a page's message: our reader against the framework's and against nlohmann-json's
// own DOM, on an object of many keys (the framework's worst case), a long array of small
// objects (a beat map) and one long string (an upload).
#include "bridge/PageJson.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>

namespace
{
// Keys are distinct and hold their own index: n = 2 gives {"k0":0,"k1":1}. With n = 0 the result
// is still a valid {}.
std::string manyKeys (int n)
{
    std::string s = "{";
    for (int i = 0; i < n; ++i)
        s += (i > 0 ? ",\"k" : "\"k") + std::to_string (i) + "\":" + std::to_string (i);
    return s + "}";
}

std::string beatMap (int n)
{
    std::string s = "{\"action\":\"UPDATE_LIVE_BEATMAP\",\"beatmap\":[";
    // std::to_string writes a double with six decimals, so i = 3 gives "time":1.500000 and
    // "beatNum":4; the beat number wraps to 1 at i = 4.
    for (int i = 0; i < n; ++i)
        s += (i > 0 ? ",{\"time\":" : "{\"time\":") + std::to_string (i * 0.5) + ",\"beatNum\":" + std::to_string (i % 4 + 1) + "}";
    return s + "]}";
}

std::string upload (int bytes) { return "{\"action\":\"SAVE_AND_TRANSCODE\",\"data\":\"" + std::string ((size_t) bytes, 'A') + "\"}"; }

// The three readers share these texts, so each case parses identical bytes, and building them
// stays outside the timed loops. Any `which` other than 0 or 1 gives the upload.
const std::string& text (int which, int n)
{
    // Inserting into a std::map leaves references to its other entries valid, so a returned text
    // outlives later calls.
    static std::map<std::pair<int, int>, std::string> cache;
    auto& t = cache[{ which, n }];
    // Empty means not built yet: no builder returns an empty string, even for n = 0.
    if (t.empty())
        t = which == 0 ? manyKeys (n) : which == 1 ? beatMap (n) : upload (n);
    return t;
}

void ours (benchmark::State& state, int which)
{
    const auto& t = text (which, (int) state.range (0));
    for (auto _ : state)
        benchmark::DoNotOptimize (corvantix::bridge::decodePageJson (std::string_view (t)));
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) t.size());
}

void framework (benchmark::State& state, int which)
{
    // Converted once before the loop, so the framework's time excludes the copy into its own
    // string type.
    const juce::String t (text (which, (int) state.range (0)));
    for (auto _ : state)
        benchmark::DoNotOptimize (juce::JSON::parse (t));
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) t.getNumBytesAsUTF8());
}

void nlohmannDom (benchmark::State& state, int which)
{
    const auto& t = text (which, (int) state.range (0));
    // With false as the last argument, malformed text yields a discarded value instead of an
    // exception.
    for (auto _ : state)
        benchmark::DoNotOptimize (nlohmann::json::parse (t, nullptr, false));
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) t.size());
}
} // namespace

// Objects of up to 4,000 keys (our cap is 4,096); the framework's time grows with the square.
BENCHMARK_CAPTURE (ours, manyKeys, 0)->Arg (250)->Arg (1000)->Arg (4000)->Unit (benchmark::kMicrosecond);
// The middle name only labels the row; the number after it picks the text, so the two must agree.
BENCHMARK_CAPTURE (framework, manyKeys, 0)->Arg (250)->Arg (1000)->Arg (4000)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (nlohmannDom, manyKeys, 0)->Arg (250)->Arg (1000)->Arg (4000)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (ours, beatMap, 1)->Arg (2000)->Arg (20000)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (framework, beatMap, 1)->Arg (2000)->Arg (20000)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (nlohmannDom, beatMap, 1)->Arg (2000)->Arg (20000)->Unit (benchmark::kMicrosecond);
// Here the argument counts the 'A's alone, 1,048,576 and 16,777,216; the JSON around them adds a
// few bytes.
BENCHMARK_CAPTURE (ours, upload, 2)->Arg (1 << 20)->Arg (16 << 20)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (framework, upload, 2)->Arg (1 << 20)->Arg (16 << 20)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (nlohmannDom, upload, 2)->Arg (1 << 20)->Arg (16 << 20)->Unit (benchmark::kMillisecond);
