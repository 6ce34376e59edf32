/*
 * Plain records for what a USB audio device says about itself, and the parser entry points that
 * return them. One UacDeviceInfo comes back by value and owns everything below it: clocks and
 * terminals in flat lists, and streams that each hold their own endpoints. Entries refer to one
 * another by number, as clockSourceId and terminalLink do, not by pointer, so a result can be
 * copied or moved without breaking a link. Scalars start at zero or false, so a zero can also mean
 * that nothing was read.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/** The USB Audio Class 1.0 and 2.0 descriptors of an interface, read from the raw bytes the
    system reports (device descriptor, then the active configuration set). Pure: never throws,
    never reads past the buffer; problems are warnings in the result. */
namespace corvantix::usb
{
enum class UacVersion : std::uint8_t { None = 0, Uac1 = 1, Uac2 = 2, Uac3 = 3, Unrecognized = 4 };
// The numbers equal bits 2 and 3 of an isochronous endpoint's attributes byte in USB.
enum class SyncType : std::uint8_t { None = 0, Async = 1, Adaptive = 2, Sync = 3 };
// The numbers equal bits 4 and 5 of the same byte: 0x25 is isochronous, Async and
// ImplicitFeedbackData.
enum class EndpointUsage : std::uint8_t { Data = 0, Feedback = 1, ImplicitFeedbackData = 2, Other = 3 };

const char* toString (UacVersion v);
const char* toString (SyncType s);
const char* toString (EndpointUsage u);

struct ClockSource
{
    std::uint8_t id = 0, attributes = 0, controls = 0;
    bool isInternal = false, frequencyWritable = false;
};

struct ClockSelector
{
    std::uint8_t id = 0;
    std::vector<std::uint8_t> inputPins;
    std::uint8_t controls = 0;
};

struct InputTerminal
{
    std::uint8_t terminalId = 0;
    std::uint16_t terminalType = 0;
    std::uint8_t clockSourceId = 0, numChannels = 0;
};

struct OutputTerminal
{
    std::uint8_t terminalId = 0;
    std::uint16_t terminalType = 0;
    std::uint8_t sourceId = 0, clockSourceId = 0;
};

struct EndpointInfo
{
    std::uint8_t address = 0, attributes = 0;
    std::uint16_t maxPacketSize = 0;
    std::uint8_t interval = 0, syncAddress = 0;
    bool isIsochronous = false, isInput = false;
    SyncType syncType = SyncType::None;
    EndpointUsage usage = EndpointUsage::Data;
    bool maxPacketsOnly = false;
};

struct StreamingAltsetting
{
    std::uint8_t interfaceNumber = 0, altSetting = 0;
    UacVersion uacVersion = UacVersion::None;
    std::uint8_t terminalLink = 0, numChannels = 0, subslotSize = 0, bitResolution = 0;
    std::vector<std::uint32_t> sampleRates;
    // Guards minRate and maxRate: the JSON reply carries the two bounds only when this is set,
    // while discrete rates go in sampleRates.
    bool hasContinuousRange = false;
    std::uint32_t minRate = 0, maxRate = 0;
    std::vector<EndpointInfo> endpoints;
    bool isOutputStream = false, hasExplicitFeedbackEp = false, needsFeedbackSource = false;
};

struct UacDeviceInfo
{
    std::uint16_t vendorId = 0, productId = 0, bcdDevice = 0, bcdUsb = 0;
    std::uint8_t deviceClass = 0;
    bool hasAudioControl = false;
    UacVersion uacVersion = UacVersion::None;
    std::vector<ClockSource> clockSources;
    std::vector<ClockSelector> clockSelectors;
    std::vector<InputTerminal> inputTerminals;
    std::vector<OutputTerminal> outputTerminals;
    std::vector<StreamingAltsetting> streams;
    bool hasVendorSpecificInterface = false, hasMassStorageInterface = false, hasMidiStreamingInterface = false;
    std::uint8_t maxOutputChannels = 0;
    std::vector<std::uint32_t> outputSampleRates;
    bool anyOutputNeedsFeedback = false, hasImplicitFeedbackInput = false;
    std::vector<std::string> warnings;
};

UacDeviceInfo parseRawDescriptors (const std::uint8_t* data, std::size_t size);
UacDeviceInfo parseRawDescriptors (const std::vector<std::uint8_t>& bytes);
} // namespace corvantix::usb
