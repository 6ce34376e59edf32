/*
 * Answers a request that carries raw USB descriptors as base64 text with a JSON summary of the
 * device. The text is decoded and parsed in one step, then the clocks, selectors and streams are
 * turned into arrays, each stream nesting its endpoints, and moved into the reply. Terminals, the
 * device class and the USB version are parsed but not reported. Nothing is kept between calls.
 */
#include "core/calls/Methods.h"

#include "core/calls/FieldReaders.h"
#include "core/calls/UsbDescriptors.h"

namespace corvantix::cloud
{
    namespace
    {
        // Widens each value to 64 bits, so byte-sized pins and 32-bit rates share one path into
        // JSON.
        template <typename T>
        Json numbers (const std::vector<T>& values)
        {
            // Starting from an explicit array makes an empty vector come out as [], where a
            // default Json would be null.
            Json out = Json::array();
            for (auto v : values)
                out.push_back ((std::uint64_t) v);
            return out;
        }

        Json endpointToJson (const usb::EndpointInfo& e)
        {
            Json o { { "address", (std::uint64_t) e.address }, { "isInput", e.isInput }, { "isIsochronous", e.isIsochronous },
                     { "syncType", usb::toString (e.syncType) }, { "usage", usb::toString (e.usage) },
                     { "maxPacketSize", (std::uint64_t) e.maxPacketSize }, { "interval", (std::uint64_t) e.interval } };
            // Optional keys are left out instead of written as zero or false, so a reader has to
            // take a missing syncAddress as 0 and a missing maxPacketsOnly as false.
            if (e.syncAddress != 0)
                o["syncAddress"] = (std::uint64_t) e.syncAddress;
            if (e.maxPacketsOnly)
                o["maxPacketsOnly"] = true;
            return o;
        }

        Json streamToJson (const usb::StreamingAltsetting& s)
        {
            Json o { { "interfaceNumber", (std::uint64_t) s.interfaceNumber }, { "altSetting", (std::uint64_t) s.altSetting },
                     { "numChannels", (std::uint64_t) s.numChannels }, { "subslotSize", (std::uint64_t) s.subslotSize },
                     { "bitResolution", (std::uint64_t) s.bitResolution }, { "isOutputStream", s.isOutputStream },
                     { "needsFeedbackSource", s.needsFeedbackSource }, { "hasExplicitFeedbackEp", s.hasExplicitFeedbackEp } };
            // An empty list leaves the key out here, unlike outputSampleRates in the reply, which
            // is present even when empty.
            if (! s.sampleRates.empty())
                o["sampleRates"] = numbers (s.sampleRates);
            // The bounds travel as a pair: either both keys are there or neither is.
            if (s.hasContinuousRange)
            {
                o["minRate"] = (std::uint64_t) s.minRate;
                o["maxRate"] = (std::uint64_t) s.maxRate;
            }
            Json endpoints = Json::array();
            for (const auto& e : s.endpoints)
                endpoints.push_back (endpointToJson (e));
            o["endpoints"] = std::move (endpoints);
            return o;
        }
    }

    Json m_parseUsbDescriptors (const Json& p)
    {
        const auto info = usb::parseRawDescriptors (parseBase64 (getString (p, "rawDescriptorsB64", "")));
        // Created as arrays up front, so a device without clocks or streams still gives [] for
        // each key.
        Json clocks = Json::array(), selectors = Json::array(), streams = Json::array();
        // Every inner pair begins with a string, which is what makes the braces build a JSON
        // object and not a nested array.
        for (const auto& c : info.clockSources)
            clocks.push_back ({ { "id", (std::uint64_t) c.id }, { "isInternal", c.isInternal }, { "frequencyWritable", c.frequencyWritable } });
        for (const auto& s : info.clockSelectors)
            selectors.push_back ({ { "id", (std::uint64_t) s.id }, { "inputPins", numbers (s.inputPins) } });
        for (const auto& s : info.streams)
            streams.push_back (streamToJson (s));
        // The three arrays are moved, so they must not be used after this statement. Problems met
        // while parsing reach the caller through warnings, next to whatever fields were filled.
        return { { "vendorId", (std::uint64_t) info.vendorId },
                 { "productId", (std::uint64_t) info.productId },
                 { "bcdDevice", (std::uint64_t) info.bcdDevice },
                 { "uacVersion", usb::toString (info.uacVersion) },
                 { "hasAudioControl", info.hasAudioControl },
                 { "hasVendorSpecificInterface", info.hasVendorSpecificInterface },
                 { "hasMassStorageInterface", info.hasMassStorageInterface },
                 { "hasMidiStreamingInterface", info.hasMidiStreamingInterface },
                 { "clockSources", std::move (clocks) },
                 { "clockSelectors", std::move (selectors) },
                 { "streams", std::move (streams) },
                 { "maxOutputChannels", (std::uint64_t) info.maxOutputChannels },
                 { "outputSampleRates", numbers (info.outputSampleRates) },
                 { "anyOutputNeedsFeedback", info.anyOutputNeedsFeedback },
                 { "hasImplicitFeedbackInput", info.hasImplicitFeedbackInput },
                 { "warnings", info.warnings } };
    }
}
