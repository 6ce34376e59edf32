/*
 * Parses a raw block of USB descriptors into a summary of a device's audio functions. A Walker
 * goes through the bytes once, using the last interface seen to decide how the class-specific
 * descriptors after it are read, and collects each streaming alternate setting until the next
 * interface closes it. A second pass over the collected streams then works out which ones play
 * audio and which lack a feedback source. Malformed input ends up as text in the result's
 * warnings, next to whatever was read before it.
 */
#include "core/calls/UsbDescriptors.h"

#include <algorithm>

namespace corvantix::usb
{
const char* toString (UacVersion v)
{
    switch (v)
    {
        case UacVersion::None: return "none";
        case UacVersion::Uac1: return "uac1";
        case UacVersion::Uac2: return "uac2";
        case UacVersion::Uac3: return "uac3";
        // Also covers UacVersion::Unrecognized, which the parser sets when a header's version
        // matches none of the known ones.
        default: return "unknown";
    }
}

const char* toString (SyncType s)
{
    switch (s)
    {
        case SyncType::Async: return "async";
        case SyncType::Adaptive: return "adaptive";
        case SyncType::Sync: return "sync";
        default: return "none";
    }
}

const char* toString (EndpointUsage u)
{
    switch (u)
    {
        case EndpointUsage::Data: return "data";
        case EndpointUsage::Feedback: return "feedback";
        case EndpointUsage::ImplicitFeedbackData: return "implicit-feedback-data";
        default: return "other";
    }
}

namespace
{
enum : std::uint8_t
{
    kDevice = 1, kConfiguration = 2, kInterface = 4, kEndpoint = 5, kCsInterface = 0x24, kCsEndpoint = 0x25,
    kAudio = 1, kAudioControl = 1, kAudioStreaming = 2, kMidiStreaming = 3, kMassStorage = 0x08, kVendor = 0xFF,
};

/** One descriptor: fields past its bLength read as 0. */
struct Descriptor
{
    // Points into the caller's buffer and owns nothing. walk() has already checked that length
    // bytes fit there, so the bound in u8 is enough to keep reads inside it.
    const std::uint8_t* p;
    std::size_t length;
    std::uint8_t u8 (std::size_t i) const { return i < length ? p[i] : 0; }
    // USB fields are little-endian: bytes 34 12 give 0x1234.
    std::uint16_t u16 (std::size_t i) const { return (std::uint16_t) (u8 (i) | (u8 (i + 1) << 8)); }
    // Sample rates in format descriptors take three bytes: 44 AC 00 gives 0x00AC44, which is
    // 44100.
    std::uint32_t u24 (std::size_t i) const { return (std::uint32_t) u8 (i) | ((std::uint32_t) u8 (i + 1) << 8) | ((std::uint32_t) u8 (i + 2) << 16); }
};

// The kind of interface last opened. Class-specific descriptors don't name their interface, so the
// same subtype number means different things depending on this.
enum class Context { none, audioControl, audioStreaming, other };

// Holds the state of one parse. walk() must run before roles(), and an instance serves a single
// buffer because nothing resets info or the seen flags.
struct Walker
{
    UacDeviceInfo info;
    Context context = Context::none;
    // True while setting belongs to an open streaming interface; endpoints and format descriptors
    // are stored only then.
    bool pending = false;
    StreamingAltsetting setting;
    bool seenConfiguration = false, seenHeader = false;

    // Closes the open alternate setting. One with no endpoints, terminal link or channels is
    // dropped, as with the usual idle setting 0. The reset happens in either case, so endpoints or
    // rates can't carry over into the next setting. Calling it again with nothing open changes
    // nothing.
    void flush()
    {
        if (pending && (! setting.endpoints.empty() || setting.terminalLink != 0 || setting.numChannels != 0))
            info.streams.push_back (setting);
        pending = false;
        setting = {};
    }

    void warn (std::string text) { info.warnings.push_back (std::move (text)); }

    void device (const Descriptor& d)
    {
        // A short descriptor only earns a warning; its fields are still read, and those past the
        // end come out as 0.
        if (d.length < 18)
            warn ("device descriptor corto (" + std::to_string (d.length) + " bytes)");
        info.bcdUsb = d.u16 (2);
        info.deviceClass = d.u8 (4);
        info.vendorId = d.u16 (8);
        info.productId = d.u16 (10);
        info.bcdDevice = d.u16 (12);
    }

    void interface (const Descriptor& d)
    {
        // A new interface descriptor, even another alternate setting of the same interface, ends
        // the previous one, so this must come before setting is written again.
        flush();
        const std::uint8_t cls = d.length >= 6 ? d.u8 (5) : 0;
        const std::uint8_t sub = d.length >= 7 ? d.u8 (6) : 0;
        if (cls == kAudio && sub == kAudioControl)
        {
            info.hasAudioControl = true;
            context = Context::audioControl;
            return;
        }
        if (cls == kAudio && sub == kAudioStreaming)
        {
            pending = true;
            setting.interfaceNumber = d.u8 (2);
            setting.altSetting = d.u8 (3);
            // The version from the control header wins, since it describes the whole audio
            // function. Without one, the interface protocol byte decides: 0x20 means UAC2 and any
            // other value is taken as UAC1.
            setting.uacVersion = info.uacVersion != UacVersion::None ? info.uacVersion : (d.u8 (7) == 0x20 ? UacVersion::Uac2 : UacVersion::Uac1);
            context = Context::audioStreaming;
            return;
        }
        if (cls == kMassStorage)
            info.hasMassStorageInterface = true;
        else if (cls == kVendor)
            info.hasVendorSpecificInterface = true;
        else if (cls == kAudio && sub == kMidiStreaming)
            info.hasMidiStreamingInterface = true;
        // Leaving the audio contexts makes the endpoints and class-specific descriptors that
        // follow, such as MIDI ones, be skipped instead of added to an audio stream.
        context = Context::other;
    }

    void endpoint (const Descriptor& d)
    {
        if (context != Context::audioStreaming || ! pending)
            return;
        EndpointInfo e;
        e.address = d.u8 (2);
        e.attributes = d.u8 (3);
        e.maxPacketSize = d.length >= 6 ? d.u16 (4) : 0;
        e.interval = d.length >= 7 ? d.u8 (6) : 0;
        // Only the nine-byte endpoint form used by UAC1 has this field; in the standard seven-byte
        // form it stays 0.
        e.syncAddress = d.length >= 9 ? d.u8 (8) : 0;
        // The attributes byte packs transfer type in bits 0-1, synchronization in bits 2-3 and
        // usage in bits 4-5. For 0x25 these are 1 (isochronous), 1 and 2. The two casts below need
        // the enumerators to have the same values as the raw fields.
        e.isIsochronous = (e.attributes & 0x03) == 0x01;
        // Bit 7 of the address is the direction seen from the host: 0x81 is an input, 0x01 an
        // output.
        e.isInput = (e.address & 0x80) != 0;
        e.syncType = (SyncType) ((e.attributes >> 2) & 0x03);
        e.usage = (EndpointUsage) ((e.attributes >> 4) & 0x03);
        setting.endpoints.push_back (e);
    }

    void audioControl (const Descriptor& d, std::size_t offset)
    {
        // Terminal layouts depend on the version, so the header has to come before the terminals.
        // Until one is read, they are parsed with the UAC1 layout.
        const bool uac2 = info.uacVersion == UacVersion::Uac2;
        switch (d.u8 (2))
        {
            case 1:   // HEADER
                // The first header fixes the version for the whole parse; a later one is reported
                // and can't change it.
                if (seenHeader)
                {
                    warn ("AC header adicional ignorado en offset " + std::to_string (offset) + " (composite con más de una función de audio)");
                    return;
                }
                seenHeader = true;
                if (info.uacVersion == UacVersion::None)
                {
                    // The release number is in BCD. For 1 and 3 the major byte is enough, but UAC2
                    // needs exactly 0x0200, so 0x0210 is Unrecognized.
                    const std::uint16_t bcd = d.u16 (3);
                    if (d.length < 5)
                        info.uacVersion = UacVersion::Unrecognized;
                    else if ((bcd >> 8) == 0x01)
                        info.uacVersion = UacVersion::Uac1;
                    else if (bcd == 0x0200)
                        info.uacVersion = UacVersion::Uac2;
                    else if ((bcd >> 8) == 0x03)
                        info.uacVersion = UacVersion::Uac3;
                    else
                        info.uacVersion = UacVersion::Unrecognized;
                }
                return;
            case 2:   // INPUT_TERMINAL
            {
                InputTerminal t;
                t.terminalId = d.u8 (3);
                t.terminalType = d.u16 (4);
                // UAC2 puts a clock source id at byte 7, which moves the channel count to byte 8.
                if (uac2)
                {
                    t.clockSourceId = d.u8 (7);
                    t.numChannels = d.u8 (8);
                }
                else
                    t.numChannels = d.u8 (7);
                info.inputTerminals.push_back (t);
                return;
            }
            case 3:   // OUTPUT_TERMINAL
            {
                OutputTerminal t;
                t.terminalId = d.u8 (3);
                t.terminalType = d.u16 (4);
                t.sourceId = d.u8 (7);
                // The source id is at byte 7 in both layouts; UAC2 adds the clock id after it.
                if (uac2)
                    t.clockSourceId = d.u8 (8);
                info.outputTerminals.push_back (t);
                return;
            }
            case 0x0A:   // CLOCK_SOURCE
                if (uac2)
                {
                    ClockSource c;
                    c.id = d.u8 (3);
                    c.attributes = d.u8 (4);
                    c.controls = d.u8 (5);
                    // Bits 0-1 give the clock type: 0 is external, and 1 to 3 are kinds of
                    // internal clock.
                    c.isInternal = (c.attributes & 0x03) != 0;
                    // Bits 0-1 are the frequency control: 3 means the host may set it, 1 that it
                    // can only read it. So 0x07 counts as writable and 0x05 does not.
                    c.frequencyWritable = (c.controls & 0x03) == 0x03;
                    info.clockSources.push_back (c);
                }
                return;
            case 0x0B:   // CLOCK_SELECTOR
                if (uac2)
                {
                    ClockSelector s;
                    s.id = d.u8 (3);
                    const std::size_t pins = d.u8 (4);
                    std::size_t i = 0;
                    // Stops at the declared pin count or at the descriptor's end, whichever comes
                    // first. With 2 pins, they sit at bytes 5 and 6 and the controls at byte 7; if
                    // the list was cut short, the controls read as 0.
                    for (; i < pins && 5 + i < d.length; ++i)
                        s.inputPins.push_back (d.u8 (5 + i));
                    s.controls = d.u8 (5 + i);
                    info.clockSelectors.push_back (s);
                }
                return;
            default:
                return;
        }
    }

    void audioStreaming (const Descriptor& d)
    {
        // Uses the version stored in the setting, which may come from the interface protocol byte
        // when no header was seen.
        const bool uac2 = setting.uacVersion == UacVersion::Uac2;
        const auto iface = std::to_string (setting.interfaceNumber);
        switch (d.u8 (2))
        {
            case 1:   // AS_GENERAL
                setting.terminalLink = d.u8 (3);
                // UAC2 gives the channel count here, while UAC1 gives it in the format descriptor
                // below.
                if (uac2 && d.length >= 11)
                    setting.numChannels = d.u8 (10);
                return;
            case 2:   // FORMAT_TYPE
            {
                if (d.length < 4 || d.u8 (3) != 1)
                {
                    warn ("format type no-PCM (" + std::to_string (d.u8 (3)) + ") en iface " + iface);
                    return;
                }
                // UAC2 formats carry no rate table, because rates belong to the clock source, so
                // sampleRates stays empty for these streams.
                if (uac2)
                {
                    setting.subslotSize = d.u8 (4);
                    setting.bitResolution = d.u8 (5);
                    return;
                }
                setting.numChannels = d.u8 (4);
                setting.subslotSize = d.u8 (5);
                setting.bitResolution = d.u8 (6);
                // With no rate count the stream is marked as a continuous range whose 0 bounds
                // mean unknown.
                if (d.length < 8)
                {
                    setting.hasContinuousRange = true;
                    setting.minRate = setting.maxRate = 0;
                    return;
                }
                const std::size_t n = d.u8 (7);
                // A count of 0 means a continuous range: the lower bound is at bytes 8-10 and the
                // upper at 11-13. A bound that doesn't fit whole becomes 0, not a partly read
                // number.
                if (n == 0)
                {
                    setting.hasContinuousRange = true;
                    setting.minRate = d.length >= 11 ? d.u24 (8) : 0;
                    setting.maxRate = d.length >= 14 ? d.u24 (11) : 0;
                    return;
                }
                std::size_t i = 0;
                // Rate i takes bytes 8 + 3i to 10 + 3i. A 14-byte descriptor that declares 3 rates
                // holds two, which are kept, and the warning below reports the cut.
                for (; i < n && 8 + 3 * i + 3 <= d.length; ++i)
                    setting.sampleRates.push_back (d.u24 (8 + 3 * i));
                if (i < n)
                    warn ("tabla de rates truncada en iface " + iface);
                return;
            }
            default:
                return;
        }
    }

    void walk (const std::uint8_t* data, std::size_t size)
    {
        std::size_t offset = 0;
        // Each descriptor starts with its length and type, so at least two bytes must remain; a
        // single leftover byte is ignored.
        while (offset + 2 <= size)
        {
            const std::size_t length = data[offset];
            // A length of 0 would never advance the offset and the loop would not end; 1 could not
            // even cover the type byte.
            if (length < 2)
            {
                warn ("bLength inválido (<2) en offset " + std::to_string (offset));
                break;
            }
            // Must come before the Descriptor is built, since its reads trust the length. Parsing
            // stops here because the position of the next descriptor is unknown, but what was
            // already collected is kept.
            if (offset + length > size)
            {
                warn ("descriptor truncado en offset " + std::to_string (offset));
                break;
            }
            const Descriptor d { data + offset, length };
            const std::uint8_t type = data[offset + 1];
            if (type == kDevice)
                device (d);
            else if (type == kConfiguration)
            {
                // Interfaces of two configurations would mix in one result, so the walk ends at
                // the second one.
                if (seenConfiguration)
                {
                    flush();
                    warn ("configuración adicional omitida en offset " + std::to_string (offset) + " (solo se parsea la activa)");
                    break;
                }
                seenConfiguration = true;
                const std::size_t total = d.u16 (2);
                // The declared total is only compared for the warning; the loop is bounded by the
                // real buffer size.
                if (offset + total > size)
                    warn ("wTotalLength del config excede el buffer (" + std::to_string (total) + " desde offset " + std::to_string (offset) + ")");
            }
            else if (type == kInterface)
                interface (d);
            else if (type == kEndpoint)
                endpoint (d);
            else if (type == kCsInterface)
            {
                // The same subtype byte goes to a different reader depending on the open
                // interface; under any other interface the descriptor is skipped.
                if (context == Context::audioControl)
                    audioControl (d, offset);
                else if (context == Context::audioStreaming && pending)
                    audioStreaming (d);
            }
            else if (type == kCsEndpoint)
            {
                // Applies to the endpoint just before it, so the list must not be empty. Bit 7 of
                // the attributes says that the endpoint accepts only full-size packets.
                if (context == Context::audioStreaming && pending && ! setting.endpoints.empty() && d.u8 (2) == 1)
                    setting.endpoints.back().maxPacketsOnly = (d.u8 (3) & 0x80) != 0;
            }
            offset += length;
        }
        // The last alternate setting has no interface after it to close it, and a break on bad
        // data also leaves one open.
        flush();
    }

    // Runs after the walk because a stream's role depends on all its endpoints together, and the
    // feedback endpoint may come after the data endpoint it serves.
    void roles()
    {
        for (auto& s : info.streams)
        {
            for (const auto& e : s.endpoints)
            {
                if (! e.isIsochronous)
                    continue;
                if (e.isInput)
                {
                    // Recorded for the whole device, as implicit feedback may arrive on a
                    // different interface from the output. It does not clear any stream's
                    // needsFeedbackSource.
                    if (e.usage == EndpointUsage::ImplicitFeedbackData)
                        info.hasImplicitFeedbackInput = true;
                    else if (e.usage == EndpointUsage::Feedback)
                        s.hasExplicitFeedbackEp = true;
                }
                else if (e.usage == EndpointUsage::Feedback)
                    s.hasExplicitFeedbackEp = true;
                else
                {
                    s.isOutputStream = true;
                    // An asynchronous output runs on the device's own clock, so the host needs
                    // feedback to know how much data to send.
                    if (e.syncType == SyncType::Async)
                        s.needsFeedbackSource = true;
                }
            }
            // Settled after the endpoint loop so that order doesn't matter: an async output plus a
            // feedback endpoint ends as false either way round.
            if (s.hasExplicitFeedbackEp)
                s.needsFeedbackSource = false;
            // Capture-only settings add nothing to the output totals below.
            if (! s.isOutputStream)
                continue;
            info.maxOutputChannels = std::max (info.maxOutputChannels, s.numChannels);
            info.anyOutputNeedsFeedback = info.anyOutputNeedsFeedback || s.needsFeedbackSource;
            // Alternate settings often repeat rates, so 48000 offered in both a 16-bit and a
            // 24-bit setting is listed once.
            for (auto r : s.sampleRates)
                if (std::find (info.outputSampleRates.begin(), info.outputSampleRates.end(), r) == info.outputSampleRates.end())
                    info.outputSampleRates.push_back (r);
        }
        std::sort (info.outputSampleRates.begin(), info.outputSampleRates.end());
    }
};
} // namespace

UacDeviceInfo parseRawDescriptors (const std::uint8_t* data, std::size_t size)
{
    Walker w;
    if (data == nullptr || size == 0)
    {
        w.warn ("buffer vacío");
        // Moved explicitly because a member of a local object would otherwise be copied on return.
        return std::move (w.info);
    }
    w.walk (data, size);
    w.roles();
    return std::move (w.info);
}

UacDeviceInfo parseRawDescriptors (const std::vector<std::uint8_t>& bytes)
{
    // An empty vector may return a null data pointer; the overload above handles that along with
    // size 0.
    return parseRawDescriptors (bytes.data(), bytes.size());
}
} // namespace corvantix::usb
