// Descriptor sets written out byte by byte after the USB Audio Class 1.0 and 2.0 documents.
#include "core/calls/UsbDescriptors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>

using namespace corvantix::usb;
using Bytes = std::vector<std::uint8_t>;

namespace
{
// Joins descriptors end to end without padding: the next one starts where the length byte of the
// last one says.
Bytes cat (std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert (out.end(), p.begin(), p.end());
    return out;
}

// Multi-byte fields are little-endian: 0x34, 0x12 at bytes 8 and 9 is vendor 0x1234, and 0x78,
// 0x56 after it is product 0x5678. The 18 bytes are also the offset at which the configuration
// starts in the sets below.
const Bytes kDevice { 0x12, 0x01, 0x00, 0x02, 0xEF, 0x02, 0x01, 0x40, 0x34, 0x12, 0x78, 0x56, 0x00, 0x01, 0x01, 0x02, 0x03, 0x01 };
const Bytes kConfig { 0x09, 0x02, 0x00, 0x00, 0x02, 0x01, 0x00, 0x80, 0x32 };   // total length patched by withTotal

// Fills in the configuration's total length, which counts from the configuration descriptor to the
// end of the set and leaves the device descriptor out. The set must begin with kDevice and
// kConfig, as the offsets depend on it. For uac1Set the total is 121 - 18 = 103 bytes, stored as
// 0x67, 0x00.
Bytes withTotal (Bytes set)
{
    const auto total = set.size() - kDevice.size();
    set[kDevice.size() + 2] = (std::uint8_t) (total & 0xFF);
    set[kDevice.size() + 3] = (std::uint8_t) (total >> 8);
    return set;
}

/** A stereo 16-bit playback interface: adaptive OUT endpoint, 44.1 and 48 kHz. */
Bytes uac1Set()
{
    // The 0x1E in the control header is the size of the header and its two terminals, 9 + 12 + 9 =
    // 30. Rates take three bytes, low byte first: 0x44, 0xAC, 0x00 is 44100. Endpoint attributes
    // 0x09 mean isochronous in bits 0-1 and adaptive in bits 2-3.
    return withTotal (cat ({ kDevice, kConfig,
        { 0x09, 0x04, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00 },                         // AudioControl interface
        { 0x09, 0x24, 0x01, 0x00, 0x01, 0x1E, 0x00, 0x01, 0x01 },                         // header, bcdADC 1.00
        { 0x0C, 0x24, 0x02, 0x01, 0x01, 0x01, 0x00, 0x02, 0x03, 0x00, 0x00, 0x00 },       // input terminal 1: USB streaming, 2 ch
        { 0x09, 0x24, 0x03, 0x02, 0x01, 0x03, 0x00, 0x01, 0x00 },                         // output terminal 2: speaker, from 1
        { 0x09, 0x04, 0x01, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00 },                         // streaming alt 0: zero bandwidth
        { 0x09, 0x04, 0x01, 0x01, 0x01, 0x01, 0x02, 0x00, 0x00 },                         // streaming alt 1
        { 0x07, 0x24, 0x01, 0x01, 0x01, 0x01, 0x00 },                                     // AS_GENERAL: terminal 1, PCM
        { 0x0E, 0x24, 0x02, 0x01, 0x02, 0x02, 0x10, 0x02, 0x44, 0xAC, 0x00, 0x80, 0xBB, 0x00 },   // Type I, 2 rates
        { 0x09, 0x05, 0x01, 0x09, 0xC8, 0x00, 0x01, 0x00, 0x00 },                         // EP 0x01 OUT iso adaptive, 200 bytes
        { 0x07, 0x25, 0x01, 0x80, 0x00, 0x00, 0x00 },                                     // EP_GENERAL: max packets only
    }));
}

/** An eight-channel 24-bit interface with an internal programmable clock and a selector; the
    OUT endpoint is asynchronous, with (or without) its explicit feedback endpoint. */
Bytes uac2Set (bool withFeedback)
{
    // Attributes 0x05 mean isochronous and asynchronous, and 0x11 means isochronous with usage
    // feedback in bits 4-5. The packet size 0x00, 0x04 is 0x0400 = 1024.
    Bytes endpoints = cat ({ { 0x07, 0x05, 0x01, 0x05, 0x00, 0x04, 0x01 },               // EP 0x01 OUT iso async, 1024 bytes
                             { 0x08, 0x25, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00 } });
    if (withFeedback)
        endpoints = cat ({ endpoints, { 0x07, 0x05, 0x81, 0x11, 0x04, 0x00, 0x04 } });   // EP 0x81 IN iso feedback
    // The endpoint count in alternate setting 1 follows withFeedback, so that it agrees with the
    // descriptors after it. Both terminals name the selector 0x29 as their clock, not one of its
    // two sources.
    return withTotal (cat ({ kDevice, kConfig,
        { 0x08, 0x0B, 0x00, 0x03, 0x01, 0x00, 0x20, 0x00 },                               // interface association (skipped)
        { 0x09, 0x04, 0x00, 0x00, 0x00, 0x01, 0x01, 0x20, 0x00 },
        { 0x09, 0x24, 0x01, 0x00, 0x02, 0x08, 0x40, 0x00, 0x00 },                         // header, bcdADC 2.00
        { 0x08, 0x24, 0x0A, 0x28, 0x03, 0x07, 0x00, 0x00 },                               // clock source 0x28: internal programmable
        { 0x08, 0x24, 0x0A, 0x27, 0x00, 0x01, 0x00, 0x00 },                               // clock source 0x27: external, read only
        { 0x09, 0x24, 0x0B, 0x29, 0x02, 0x28, 0x27, 0x03, 0x00 },                         // selector 0x29 over 0x28 and 0x27
        { 0x11, 0x24, 0x02, 0x01, 0x01, 0x01, 0x00, 0x29, 0x08, 0, 0, 0, 0, 0, 0, 0, 0 },  // input terminal 1: 8 ch
        { 0x0C, 0x24, 0x03, 0x03, 0x01, 0x03, 0x00, 0x01, 0x29, 0x00, 0x00, 0x00 },       // output terminal 3 from 1
        { 0x09, 0x04, 0x01, 0x00, 0x00, 0x01, 0x02, 0x20, 0x00 },
        { 0x09, 0x04, 0x01, 0x01, (std::uint8_t) (withFeedback ? 2 : 1), 0x01, 0x02, 0x20, 0x00 },
        { 0x10, 0x24, 0x01, 0x01, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x08, 0, 0, 0, 0, 0 },   // AS_GENERAL: 8 ch
        { 0x06, 0x24, 0x02, 0x01, 0x04, 0x18 },                                           // Type I: 4-byte slots, 24 bits
        endpoints,
        { 0x09, 0x04, 0x02, 0x00, 0x00, 0x01, 0x03, 0x00, 0x00 },                         // MIDI streaming
        { 0x09, 0x04, 0x03, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00 },                         // vendor specific
    }));
}
} // namespace

TEST (UsbDescriptors, AUac1PlaybackInterface)
{
    const auto info = parseRawDescriptors (uac1Set());
    EXPECT_TRUE (info.warnings.empty());
    EXPECT_EQ (info.vendorId, 0x1234);
    EXPECT_EQ (info.productId, 0x5678);
    EXPECT_EQ (info.bcdDevice, 0x0100);
    EXPECT_EQ (info.bcdUsb, 0x0200);
    EXPECT_EQ (info.deviceClass, 0xEF);
    EXPECT_TRUE (info.hasAudioControl);
    EXPECT_EQ (info.uacVersion, UacVersion::Uac1);
    ASSERT_EQ (info.inputTerminals.size(), 1u);
    EXPECT_EQ (info.inputTerminals[0].terminalType, 0x0101);
    EXPECT_EQ (info.inputTerminals[0].numChannels, 2);
    // UAC1 terminals have no clock field, so 0 stands for none.
    EXPECT_EQ (info.inputTerminals[0].clockSourceId, 0);
    ASSERT_EQ (info.outputTerminals.size(), 1u);
    EXPECT_EQ (info.outputTerminals[0].terminalType, 0x0301);
    EXPECT_EQ (info.outputTerminals[0].sourceId, 1);
    ASSERT_EQ (info.streams.size(), 1u);   // alternate setting 0 carries nothing
    const auto& s = info.streams[0];
    EXPECT_EQ (s.altSetting, 1);
    EXPECT_EQ (s.uacVersion, UacVersion::Uac1);
    EXPECT_EQ (s.terminalLink, 1);
    EXPECT_EQ (s.numChannels, 2);
    EXPECT_EQ (s.subslotSize, 2);
    EXPECT_EQ (s.bitResolution, 16);
    EXPECT_EQ (s.sampleRates, (std::vector<std::uint32_t> { 44100, 48000 }));
    EXPECT_FALSE (s.hasContinuousRange);
    ASSERT_EQ (s.endpoints.size(), 1u);
    const auto& e = s.endpoints[0];
    EXPECT_EQ (e.address, 0x01);
    EXPECT_EQ (e.maxPacketSize, 200);
    EXPECT_TRUE (e.isIsochronous);
    EXPECT_FALSE (e.isInput);
    EXPECT_EQ (e.syncType, SyncType::Adaptive);
    EXPECT_EQ (e.usage, EndpointUsage::Data);
    // Comes from bit 7 of the 0x80 in the class-specific descriptor, which follows the endpoint it
    // describes.
    EXPECT_TRUE (e.maxPacketsOnly);
    EXPECT_TRUE (s.isOutputStream);
    // An adaptive endpoint follows the host's data rate, so it needs no feedback.
    EXPECT_FALSE (s.needsFeedbackSource);
    EXPECT_EQ (info.maxOutputChannels, 2);
    EXPECT_EQ (info.outputSampleRates, (std::vector<std::uint32_t> { 44100, 48000 }));
    EXPECT_FALSE (info.anyOutputNeedsFeedback);
}

TEST (UsbDescriptors, AUac2InterfaceWithClocksAndFeedback)
{
    const auto info = parseRawDescriptors (uac2Set (true));
    EXPECT_TRUE (info.warnings.empty());
    EXPECT_EQ (info.uacVersion, UacVersion::Uac2);
    ASSERT_EQ (info.clockSources.size(), 2u);
    // Attribute bits 0-1 of 0x03 mean internal programmable, and control bits 0-1 of 0x07 are 3,
    // which is host writable. The second source has 0 and 1 there, so it is external and read
    // only.
    EXPECT_EQ (info.clockSources[0].id, 0x28);
    EXPECT_TRUE (info.clockSources[0].isInternal);
    EXPECT_TRUE (info.clockSources[0].frequencyWritable);
    EXPECT_FALSE (info.clockSources[1].isInternal);
    EXPECT_FALSE (info.clockSources[1].frequencyWritable);
    ASSERT_EQ (info.clockSelectors.size(), 1u);
    EXPECT_EQ (info.clockSelectors[0].inputPins, (std::vector<std::uint8_t> { 0x28, 0x27 }));
    // The controls byte sits after the list of pins, so its place moves with the pin count: with
    // two pins it is byte 7.
    EXPECT_EQ (info.clockSelectors[0].controls, 0x03);
    ASSERT_EQ (info.inputTerminals.size(), 1u);
    // The terminal keeps the id it was given, here the selector's; it is not followed on to a
    // source.
    EXPECT_EQ (info.inputTerminals[0].clockSourceId, 0x29);
    EXPECT_EQ (info.inputTerminals[0].numChannels, 8);
    EXPECT_EQ (info.outputTerminals[0].clockSourceId, 0x29);
    EXPECT_TRUE (info.hasMidiStreamingInterface);
    EXPECT_TRUE (info.hasVendorSpecificInterface);
    EXPECT_FALSE (info.hasMassStorageInterface);
    ASSERT_EQ (info.streams.size(), 1u);
    const auto& s = info.streams[0];
    EXPECT_EQ (s.uacVersion, UacVersion::Uac2);
    EXPECT_EQ (s.numChannels, 8);
    EXPECT_EQ (s.subslotSize, 4);
    EXPECT_EQ (s.bitResolution, 24);
    EXPECT_TRUE (s.sampleRates.empty());   // UAC2 rates come from the clock
    ASSERT_EQ (s.endpoints.size(), 2u);
    EXPECT_EQ (s.endpoints[0].syncType, SyncType::Async);
    EXPECT_EQ (s.endpoints[1].usage, EndpointUsage::Feedback);
    EXPECT_TRUE (s.endpoints[1].isInput);
    EXPECT_TRUE (s.isOutputStream);
    EXPECT_TRUE (s.hasExplicitFeedbackEp);
    // Asynchronous output needs feedback, but the IN endpoint of the same alternate setting
    // supplies it. With that endpoint left out, as in bare below, the flag turns true for the
    // stream and for the device.
    EXPECT_FALSE (s.needsFeedbackSource);
    EXPECT_EQ (info.maxOutputChannels, 8);
    EXPECT_FALSE (info.anyOutputNeedsFeedback);

    const auto bare = parseRawDescriptors (uac2Set (false));
    ASSERT_EQ (bare.streams.size(), 1u);
    EXPECT_TRUE (bare.streams[0].needsFeedbackSource);
    EXPECT_TRUE (bare.anyOutputNeedsFeedback);
}

TEST (UsbDescriptors, TheHeaderDecidesTheVersionOverTheInterfaceProtocol)
{
    // The loop below steps by the length byte, which is never 0 in this set, or it would not end.
    // Its i + 8 bound keeps the nine bytes of an interface descriptor inside the buffer.
    auto set = uac2Set (true);
    // The streaming interfaces' protocol byte (0x20) cleared: still UAC2 from the header.
    for (std::size_t i = 0; i + 8 < set.size(); i += set[i])
        if (set[i + 1] == 0x04 && set[i + 5] == 0x01 && set[i + 6] == 0x02)
            set[i + 7] = 0x00;
    EXPECT_EQ (parseRawDescriptors (set).streams.at (0).uacVersion, UacVersion::Uac2);
}

TEST (UsbDescriptors, BrokenAndUnusualSetsAreReadAsFarAsTheyGo)
{
    // The warnings are compared as a whole list, so an extra, missing or reordered one fails the
    // case, and the text must match letter by letter.
    struct Case { const char* what; Bytes bytes; std::vector<std::string> warnings; };
    const Bytes ac { 0x09, 0x04, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00 };
    // Puts the parser inside interface 1, alternate setting 1, so that a format descriptor placed
    // after it belongs to a stream.
    const Bytes as1 { 0x09, 0x04, 0x01, 0x01, 0x01, 0x01, 0x02, 0x00, 0x00 };
    const Bytes header1 { 0x09, 0x24, 0x01, 0x00, 0x01, 0x1E, 0x00, 0x01, 0x01 };
    // The walk goes on past the configuration's total length: "zero length" and "cut descriptor"
    // both declare 9 bytes, yet their trouble is reported at offset 9. A single leftover byte
    // gives no warning. In "cut rate table" the count says 3 rates, which needs 8 + 9 = 17 bytes,
    // while the descriptor has 14.
    const std::vector<Case> cases {
        { "empty", {}, { "buffer vacío" } },
        { "one byte", { 0x12 }, {} },
        { "short device", { 0x0C, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x34, 0x12, 0x78, 0x56 }, { "device descriptor corto (12 bytes)" } },
        { "zero length", { 0x09, 0x02, 0x09, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32, 0x00, 0x04 }, { "bLength inválido (<2) en offset 9" } },
        { "cut descriptor", { 0x09, 0x02, 0x09, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32, 0x09, 0x04, 0x00 }, { "descriptor truncado en offset 9" } },
        { "total past the end", { 0x09, 0x02, 0x40, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32 }, { "wTotalLength del config excede el buffer (64 desde offset 0)" } },
        { "second configuration", cat ({ { 0x09, 0x02, 0x09, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32 }, { 0x09, 0x02, 0x09, 0x00, 0x01, 0x02, 0x00, 0x80, 0x32 } }),
          { "configuración adicional omitida en offset 9 (solo se parsea la activa)" } },
        { "two headers", cat ({ ac, header1, header1 }), { "AC header adicional ignorado en offset 18 (composite con más de una función de audio)" } },
        { "not PCM", cat ({ as1, { 0x06, 0x24, 0x02, 0x02, 0x00, 0x00 } }), { "format type no-PCM (2) en iface 1" } },
        { "cut rate table", cat ({ as1, { 0x0E, 0x24, 0x02, 0x01, 0x02, 0x02, 0x10, 0x03, 0x44, 0xAC, 0x00, 0x80, 0xBB, 0x00 } }),
          { "tabla de rates truncada en iface 1" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseRawDescriptors (c.bytes).warnings, c.warnings) << c.what;

    // A continuous range, and a Type I descriptor too short to hold the rate type.
    const auto range = parseRawDescriptors (cat ({ as1, { 0x0E, 0x24, 0x02, 0x01, 0x02, 0x03, 0x18, 0x00, 0x40, 0x1F, 0x00, 0x00, 0x77, 0x01 } }));
    ASSERT_EQ (range.streams.size(), 1u);
    // A rate count of 0 means a lower and an upper bound instead of a table: 0x40, 0x1F, 0x00 is
    // 8000 and 0x00, 0x77, 0x01 is 96000.
    EXPECT_TRUE (range.streams[0].hasContinuousRange);
    EXPECT_EQ (range.streams[0].minRate, 8000u);
    EXPECT_EQ (range.streams[0].maxRate, 96000u);
    // The seven bytes end at the bit resolution, so there is no rate count to read. The stream is
    // kept and marked continuous, with a maximum of 0.
    const auto shortFormat = parseRawDescriptors (cat ({ as1, { 0x07, 0x24, 0x02, 0x01, 0x02, 0x02, 0x10 } }));
    ASSERT_EQ (shortFormat.streams.size(), 1u);
    EXPECT_TRUE (shortFormat.streams[0].hasContinuousRange);
    EXPECT_EQ (shortFormat.streams[0].maxRate, 0u);
    const auto cut = parseRawDescriptors (cat ({ as1, { 0x0E, 0x24, 0x02, 0x01, 0x02, 0x02, 0x10, 0x03, 0x44, 0xAC, 0x00, 0x80, 0xBB, 0x00 } }));
    EXPECT_EQ (cut.streams.at (0).sampleRates, (std::vector<std::uint32_t> { 44100, 48000 }));

    // A header that names an unknown version, and one too short for bcdADC.
    EXPECT_EQ (parseRawDescriptors (cat ({ ac, { 0x09, 0x24, 0x01, 0x00, 0x05, 0, 0, 0, 0 } })).uacVersion, UacVersion::Unrecognized);
    // bcdADC takes bytes 3 and 4, and this header ends after byte 3.
    EXPECT_EQ (parseRawDescriptors (cat ({ ac, { 0x04, 0x24, 0x01, 0x00 } })).uacVersion, UacVersion::Unrecognized);
    EXPECT_STREQ (toString (UacVersion::Unrecognized), "unknown");
    EXPECT_STREQ (toString ((UacVersion) 9), "unknown");
    EXPECT_STREQ (toString ((SyncType) 0), "none");
    EXPECT_STREQ (toString ((EndpointUsage) 3), "other");
}

TEST (UsbDescriptors, EveryTruncationIsRefusedWithoutReadingPastTheEnd)
{
    for (const auto& full : { uac1Set(), uac2Set (true) })
        for (std::size_t n = 1; n < full.size(); ++n)
        {
            // An exact-size copy, so a read past the end is caught by the address checks.
            const auto prefix = std::make_unique<std::uint8_t[]> (n);
            std::copy (full.begin(), full.begin() + (long) n, prefix.get());
            const auto info = parseRawDescriptors (prefix.get(), n);
            // Works out from the intact set where the last descriptor begun in the prefix starts.
            // With uac1Set and n = 20, start moves from 0 to 18 and stops, as 18 + 9 is more than
            // 20.
            std::size_t start = 0;
            while (start + full[start] <= n && start + full[start] < full.size())
                start += full[start];
            // Two bytes of a descriptor must be present before it counts as cut. So n = 19 leaves
            // one byte and no warning, n = 20 is a cut at offset 18, and n = 27 ends on the
            // boundary after the configuration.
            const bool cutInside = start < n && n - start >= 2 && start + full[start] > n;
            const auto expected = "descriptor truncado en offset " + std::to_string (start);
            // Searched for rather than compared as a whole list, since a shortened set can also
            // draw a warning about a total length that runs past the end.
            const bool warned = std::find (info.warnings.begin(), info.warnings.end(), expected) != info.warnings.end();
            EXPECT_EQ (warned, cutInside) << n;
        }
}

TEST (UsbDescriptors, MutatedSetsNeverCrash)
{
    // CORVANTIX_USB_FUZZ_ROUNDS raises the count for a longer run by hand.
    const char* rounds = std::getenv ("CORVANTIX_USB_FUZZ_ROUNDS");
    const long total = rounds != nullptr ? std::atol (rounds) : 20000;
    // The engine's output is fixed by the standard, unlike the results of the library's
    // distributions, so plain % brings up the same rounds on each run and a failing one can be
    // repeated.
    std::mt19937 random (12345);
    const std::vector<Bytes> seeds { uac1Set(), uac2Set (true), uac2Set (false) };
    for (long round = 0; round < total; ++round)
    {
        auto bytes = seeds[(std::size_t) round % seeds.size()];
        const int edits = 1 + (int) (random() % 8);
        // Stops at an empty buffer, which an edit can leave, because the position is taken modulo
        // the size.
        for (int k = 0; k < edits && ! bytes.empty(); ++k)
        {
            const auto at = random() % bytes.size();
            switch (random() % 4)
            {
                case 0: bytes[at] = (std::uint8_t) random(); break;
                case 1: bytes.erase (bytes.begin() + (long) at); break;
                case 2: bytes.insert (bytes.begin() + (long) at, (std::uint8_t) random()); break;
                default: bytes.resize (at); break;
            }
        }
        const auto copy = std::make_unique<std::uint8_t[]> (bytes.size() + 1);
        std::copy (bytes.begin(), bytes.end(), copy.get());
        const auto info = parseRawDescriptors (copy.get(), bytes.size());
        // Channel counts are one-byte fields, so a larger value could not have come from a
        // descriptor.
        ASSERT_LE (info.maxOutputChannels, 255);
    }
}
