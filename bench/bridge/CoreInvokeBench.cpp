// Time of one "CORE_INVOKE" on the message thread, from the bridge message to the reply
// handed to the page, for payloads of 1 MB and 20 MB: an Ableton set's XML text, and the
// same set gzip-compressed and sent as base64. Beside each, the standard tools doing the
// bare work: nlohmann parse and dump of the same text, and pugixml reading the same XML.
#include "bridge/commands/CoreCommands.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

namespace
{
    /** A Live-style set of about `bytes` of XML: tempo automation and many locators. */
    std::string liveSet (std::size_t bytes)
    {
        // Annotations of scattered text keep the set about as compressible as a real one.
        std::uint32_t seed = 1;
        const auto scatter = [&seed] {
            std::string s;
            for (int i = 0; i < 24; ++i)
            {
                seed = seed * 1664525u + 1013904223u;
                s += static_cast<char> ('a' + (seed >> 24) % 26);
            }
            return s;
        };
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Ableton><LiveSet><MasterTrack><AutomationEnvelopes><Envelopes>"
                          "<AutomationEnvelope><EnvelopeTarget><PointeeId Value=\"8\"/></EnvelopeTarget><Automation><Events>";
        const auto half = bytes / 2;
        for (int i = 0; xml.size() < half; ++i)
            xml += "<FloatEvent Id=\"" + std::to_string (i) + "\" Time=\"" + std::to_string (i * 4) + "\" Value=\"" + std::to_string (100 + i % 40) + "\"/>";
        xml += "</Events></Automation></AutomationEnvelope></Envelopes></AutomationEnvelopes><DeviceChain><Mixer><Tempo><Manual Value=\"120\"/>"
               "<AutomationTarget Id=\"8\"/></Tempo><TimeSignature><Manual Value=\"201\"/></TimeSignature></Mixer></DeviceChain></MasterTrack>"
               "<Locators><Locators>";
        for (int i = 0; xml.size() < bytes; ++i)
            xml += "<Locator Id=\"" + std::to_string (i) + "\"><LomId Value=\"0\"/><Time Value=\"" + std::to_string (i * 16) + "\"/><Name Value=\"Verse "
                   + std::to_string (i % 9) + "\"/><Annotation Value=\"" + scatter() + "\"/><IsSongStart Value=\"false\"/></Locator>";
        xml += "</Locators></Locators></LiveSet></Ableton>";
        return xml;
    }

    juce::String xmlPayload (std::size_t bytes) { return juce::String::fromUTF8 (nlohmann::json ({ { "xmlText", liveSet (bytes) } }).dump().c_str()); }

    /** The set compressed, as base64 text filling about `bytes` of payload. */
    juce::String filePayload (std::size_t bytes)
    {
        std::size_t xmlBytes = bytes * 4;
        for (;;)
        {
            const auto xml = liveSet (xmlBytes);
            juce::MemoryOutputStream gz;
            {
                juce::GZIPCompressorOutputStream zip (gz, 6, 15 + 16);
                zip.write (xml.data(), xml.size());
            }
            const auto base64 = juce::Base64::toBase64 (gz.getData(), gz.getDataSize());
            if ((std::size_t) base64.length() >= bytes || xmlBytes > bytes * 64)
                return "{\"bytesBase64\":\"" + base64 + "\"}";
            xmlBytes *= 2;
        }
    }

    juce::var request (const juce::String& method, const juce::String& payload)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", "CORE_INVOKE");
        o->setProperty ("id", 1);
        o->setProperty ("method", method);
        o->setProperty ("payloadJson", payload);
        return juce::var (o);
    }

    void runCoreInvoke (benchmark::State& state, const char* method, const juce::String& payload)
    {
        ActionTable table;
        std::size_t replyBytes = 0;
        registerCoreCommandHandlers (table, [&] (const juce::String& script) { replyBytes = (std::size_t) script.getNumBytesAsUTF8(); });
        const auto message = request (method, payload);
        const auto& handler = *table.find ("CORE_INVOKE");
        for (auto _ : state)
            handler (message);
        state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) payload.getNumBytesAsUTF8());
        state.counters["replyBytes"] = (double) replyBytes;
    }

    void CoreInvoke_parseAbletonXML (benchmark::State& state)
    {
        const auto payload = xmlPayload ((std::size_t) state.range (0));
        runCoreInvoke (state, "parseAbletonXML", payload);
    }

    void CoreInvoke_parseAbletonFile (benchmark::State& state)
    {
        const auto payload = filePayload ((std::size_t) state.range (0));
        runCoreInvoke (state, "parseAbletonFile", payload);
    }

    /** The floor: the JSON library parsing the payload text and writing it back. */
    void Nlohmann_parseAndDump (benchmark::State& state)
    {
        const auto text = xmlPayload ((std::size_t) state.range (0)).toStdString();
        for (auto _ : state)
            benchmark::DoNotOptimize (nlohmann::json::parse (text).dump());
        state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.size());
    }

    /** The floor of the set reading: pugixml loading the same XML and selecting the locators. */
    void Pugixml_loadAndSelect (benchmark::State& state)
    {
        const auto xml = liveSet ((std::size_t) state.range (0));
        for (auto _ : state)
        {
            pugi::xml_document doc;
            doc.load_buffer (xml.data(), xml.size());
            benchmark::DoNotOptimize (doc.select_nodes ("//Locator").size());
        }
        state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) xml.size());
    }
}

constexpr int64_t kOneMB = 1000000;
constexpr int64_t kTwentyMB = 20000000;

BENCHMARK (CoreInvoke_parseAbletonXML)->Arg (kOneMB)->Arg (kTwentyMB)->Unit (benchmark::kMillisecond);
BENCHMARK (Nlohmann_parseAndDump)->Arg (kOneMB)->Arg (kTwentyMB)->Unit (benchmark::kMillisecond);
BENCHMARK (Pugixml_loadAndSelect)->Arg (kOneMB)->Arg (kTwentyMB)->Unit (benchmark::kMillisecond);
BENCHMARK (CoreInvoke_parseAbletonFile)->Arg (kOneMB)->Arg (kTwentyMB)->Unit (benchmark::kMillisecond);

// A marker list on the page's road: MarkerCsvRoadBench.cpp.

BENCHMARK_MAIN();
