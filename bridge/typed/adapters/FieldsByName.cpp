/*
 * Turns typed commands into the JSON messages the host handles, by walking the schema's
 * description of each table instead of hand-written code per command. Installation registers one
 * handler per row of the action list; when a command arrives, its handler builds an object from
 * the action and the table's fields, then passes it to the host. The field lists are built from
 * the schema once, on first use, and shared by the type check and the message building. A new row
 * therefore needs a table made up of supported scalars and strings.
 */
#include "bridge/typed/adapters/FieldsByName.h"

#include "bridge/typed/SchemaTables.h"
#include "platform/json/Utf8Text.h"

#include <algorithm>
#include <array>
#include <vector>

namespace corvantix::typed
{
namespace
{
using BT = reflection::BaseType;
namespace cb = corvantix::bridge;

// What is needed to read one field from a raw table without its generated accessor.
struct Field
{
    // Made once with the list, so building a message does not create the identifier again.
    juce::Identifier key;
    BT type;
    // The field's offset in the vtable, not its slot number or its place in the data: slot 0 is at
    // 4, slot 1 at 6.
    flatbuffers::voffset_t at;
    int64_t wholeDefault; // an absent field reads as its schema default
    // Used for Float and Double only; whole numbers and Bool take theirs from wholeDefault.
    double realDefault;
};

/** Each command table's fields but requestId, in slot order, read once from the schema. */
std::vector<Field> fieldsOf (cb::ToNativePayload type)
{
    std::vector<Field> out;
    const auto* table = schema::memberTable ("ToNativePayload", type);
    // A type without a table in the schema gets an empty list, so its message would hold the
    // action alone.
    if (table == nullptr)
        return out;
    // Slot order here becomes the order of the keys in the message. requestId is left out and so
    // never reaches the host through this path.
    for (const auto* f : schema::slotOrder (*table))
        if (std::string_view (schema::nameOf (*f)) != "requestId")
            out.push_back ({ juce::Identifier (schema::nameOf (*f)), schema::typeOf (*f).base_type(), f->offset(), f->default_integer(), f->default_real() });
    return out;
}

// The reference points into a static, so it stays valid after the call and callers need no copy.
const std::vector<Field>& fieldsFor (cb::ToNativePayload type)
{
    // Initialisation of a local static runs once even if several threads arrive together;
    // afterwards the lists are only read.
    static const auto all = [] {
        // Indexed directly by the union's type number. Entry 0, the NONE value, stays empty
        // because the loop starts at 1.
        std::array<std::vector<Field>, 256> tables;
        for (int t = 1; t <= cb::ToNativePayload_MAX; ++t)
            tables[(size_t) t] = fieldsOf (static_cast<cb::ToNativePayload> (t));
        return tables;
    }();
    return all[type];
}

/** The commands whose JSON message is their table's fields by name, and its action. */
constexpr ByName byName[] {
    // transport and mix
    { cb::ToNativePayload_SetTrackVolume, "SET_TRACK_VOLUME" },
    { cb::ToNativePayload_SetTrackMute, "SET_TRACK_MUTE" },
    { cb::ToNativePayload_SetTrackSolo, "SET_TRACK_SOLO" },
    { cb::ToNativePayload_SetMasterVolume, "SET_MASTER_VOLUME" },
    { cb::ToNativePayload_SetGuideVolume, "SET_GUIDE_VOLUME" },
    { cb::ToNativePayload_SetGuideMute, "SET_GUIDE_MUTE" },
    { cb::ToNativePayload_SetGuideSolo, "SET_GUIDE_SOLO" },
    { cb::ToNativePayload_SetMetronomeMute, "SET_METRONOME_MUTE" },
    { cb::ToNativePayload_SetMetronomeSolo, "SET_METRONOME_SOLO" },
    { cb::ToNativePayload_SetCountIn, "SET_COUNT_IN" },
    { cb::ToNativePayload_SetSectionAnnounceFullbar, "SET_SECTION_ANNOUNCE_FULLBAR" },
    { cb::ToNativePayload_SetBusVolume, "SET_BUS_VOLUME" },

    // songs, click, guide and sections
    { cb::ToNativePayload_StopCountIn, "STOP_COUNT_IN" },
    { cb::ToNativePayload_SetTimeSignature, "SET_TIME_SIGNATURE" },
    { cb::ToNativePayload_CancelLoad, "CANCEL_LOAD" },
    { cb::ToNativePayload_PreserveSession, "PRESERVE_SESSION" },
    { cb::ToNativePayload_CancelClick, "CANCEL_CLICK_SECTION" },
    { cb::ToNativePayload_DeactivateClickSectionLoop, "CLICK_SECTION_DEACTIVATE_LOOP" },
    { cb::ToNativePayload_ReactivateClickSectionLoop, "CLICK_SECTION_REACTIVATE_LOOP" },
    { cb::ToNativePayload_SetClickSectionRepeat, "SET_CLICK_SECTION_REPEAT" },
    { cb::ToNativePayload_SetClickSectionLoop, "SET_CLICK_SECTION_LOOP" },
    { cb::ToNativePayload_UpdateGuideState, "UPDATE_GUIDE_STATE" },
    { cb::ToNativePayload_LoadIndicationToRam, "LOAD_INDICATION_TO_RAM" },
    { cb::ToNativePayload_UnloadIndicationFromRam, "UNLOAD_INDICATION_FROM_RAM" },
    { cb::ToNativePayload_ClearIndications, "CLEAR_INDICATIONS" },
    { cb::ToNativePayload_ClearStretchCache, "CLEAR_STRETCH_CACHE" },

    // pads, files and cloud
    { cb::ToNativePayload_PreloadPad, "PRELOAD_PAD" },
    { cb::ToNativePayload_ReleasePad, "RELEASE_PAD" },
    { cb::ToNativePayload_ReleaseAllPads, "RELEASE_ALL_PADS" },
    { cb::ToNativePayload_SetContinuePad, "SET_CONTINUE_PAD" },
    { cb::ToNativePayload_SaveFile, "SAVE_FILE" },
    { cb::ToNativePayload_SaveAndHashImage, "SAVE_AND_HASH_IMAGE" },
    { cb::ToNativePayload_SaveLibrary, "SAVE_LIBRARY" },
    { cb::ToNativePayload_DeleteSongFiles, "DELETE_SONG_FILES" },
    { cb::ToNativePayload_SaveAndTranscode, "SAVE_AND_TRANSCODE" },
    { cb::ToNativePayload_CancelTranscodes, "CANCEL_TRANSCODES" },
    { cb::ToNativePayload_ExportMixCancel, "EXPORT_MIX_CANCEL" },
    { cb::ToNativePayload_SetCloudConfig, "SET_CLOUD_CONFIG" },
    { cb::ToNativePayload_CancelDownload, "CANCEL_DOWNLOAD" },
    { cb::ToNativePayload_GetUploadQueue, "GET_UPLOAD_QUEUE" },

    // window, devices, MIDI and session
    { cb::ToNativePayload_WindowMinimize, "WINDOW_MINIMIZE" },
    { cb::ToNativePayload_WindowToggleMaximize, "WINDOW_TOGGLE_MAXIMIZE" },
    { cb::ToNativePayload_WindowBeginDrag, "WINDOW_BEGIN_DRAG" },
    { cb::ToNativePayload_WindowClose, "WINDOW_CLOSE" },
    { cb::ToNativePayload_GetAudioDevices, "GET_AUDIO_DEVICES" },
    { cb::ToNativePayload_SetAudioDriver, "SET_AUDIO_DRIVER" },
    { cb::ToNativePayload_SetAudioDevice, "SET_AUDIO_DEVICE" },
    { cb::ToNativePayload_SetSampleRate, "SET_SAMPLE_RATE" },
    { cb::ToNativePayload_SetBufferSize, "SET_BUFFER_SIZE" },
    { cb::ToNativePayload_OpenAsioPanel, "OPEN_ASIO_PANEL" },
    { cb::ToNativePayload_SetSplitMonitor, "SET_SPLIT_MONITOR" },
    { cb::ToNativePayload_SetPerformanceLevel, "SET_PERFORMANCE_LEVEL" },
    { cb::ToNativePayload_RedundancyEnable, "REDUNDANCY_ENABLE" },
    { cb::ToNativePayload_RedundancyDisable, "REDUNDANCY_DISABLE" },
    { cb::ToNativePayload_RedundancyForceTakeover, "REDUNDANCY_FORCE_TAKEOVER" },
    { cb::ToNativePayload_FullReset, "FULL_RESET" },
    { cb::ToNativePayload_GetMidiDevices, "GET_MIDI_DEVICES" },
    { cb::ToNativePayload_GetMidiInputDevices, "GET_MIDI_INPUT_DEVICES" },
    { cb::ToNativePayload_SetMidiMaster, "SET_MIDI_MASTER" },
    { cb::ToNativePayload_EnableMidiInput, "ENABLE_MIDI_INPUT" },
    { cb::ToNativePayload_DisableMidiInput, "DISABLE_MIDI_INPUT" },
    { cb::ToNativePayload_SendMidiMessage, "SEND_MIDI_MESSAGE" },
    { cb::ToNativePayload_SessionStopServer, "SESSION_STOP_SERVER" },
    { cb::ToNativePayload_SessionApproveClient, "SESSION_APPROVE_CLIENT" },
    { cb::ToNativePayload_SessionKickClient, "SESSION_KICK_CLIENT" },
};

// Reads one field as the var its JSON key will hold. The stored type must match the template
// argument exactly, since GetField reads that many bytes at the offset.
juce::var valueOf (const flatbuffers::Table& t, const Field& f)
{
    switch (f.type)
    {
    case BT::String:
    {
        // Strings have no default here: an absent one gives a null pointer and becomes an empty
        // string, so the key is still written.
        const auto* s = t.GetPointer<const flatbuffers::String*> (f.at);
        return s == nullptr ? juce::String() : corvantix::json::textFromUtf8Checked (s->data(), s->size());
    }
    // A Bool is stored as one byte, and any value but 0 reads as true.
    case BT::Bool: return t.GetField<uint8_t> (f.at, static_cast<uint8_t> (f.wholeDefault)) != 0;
    case BT::Int: return (int) t.GetField<int32_t> (f.at, static_cast<int32_t> (f.wholeDefault));
    // Widened to 64 bits because a var's int is signed 32-bit: 4294967295 would turn into -1
    // there.
    case BT::UInt: return (juce::int64) t.GetField<uint32_t> (f.at, static_cast<uint32_t> (f.wholeDefault));
    case BT::Long: return (juce::int64) t.GetField<int64_t> (f.at, f.wholeDefault);
    case BT::Float: return (double) t.GetField<float> (f.at, static_cast<float> (f.realDefault));
    case BT::Double: return t.GetField<double> (f.at, f.realDefault);
    // Other types, such as vectors and nested tables, give a void var; readsByName tells
    // beforehand whether a table has one.
    default: return {};
    }
}
} // namespace

// True when valueOf has a case for each field of the table, so the two type lists must change
// together. An empty field list also passes.
bool readsByName (corvantix::bridge::ToNativePayload type)
{
    const auto& fields = fieldsFor (type);
    return std::all_of (fields.begin(), fields.end(), [] (const Field& f) {
        return f.type == BT::String || f.type == BT::Bool || f.type == BT::Int || f.type == BT::UInt || f.type == BT::Long || f.type == BT::Float
               || f.type == BT::Double;
    });
}

// The handlers keep a reference to the host, which must outlive them.
void installFieldsByName (TypedBridge& bridge, TypedAdapterHost& host)
{
    for (const auto& row : byName)
    {
        // Checked in debug builds only; elsewhere a field of another type would reach the host as
        // a void value.
        jassert (readsByName (row.type));
        // The row is captured by value, while the message is built afresh from the table on each
        // call.
        bridge.setCommandHandler (row.type, [&host, row] (const void* table) { host.handleBridgeCommand (messageByName (row.action.data(), row.type, table)); });
    }
}

// `table` must be a table of exactly this `type`, because the offsets come from the type's field
// list and nothing here checks the match. Unlike Message::flag or nonEmpty, no key is omitted: a
// false flag or an empty text is written too.
juce::var messageByName (const char* action, corvantix::bridge::ToNativePayload type, const void* table)
{
    const auto& t = *static_cast<const flatbuffers::Table*> (table);
    auto* o = new juce::DynamicObject();
    // The var takes shared ownership of the object at once, so `o` remains usable below and needs
    // no delete.
    juce::var message (o);
    static const juce::Identifier actionKey ("action");
    // Set first so that it leads the keys.
    o->setProperty (actionKey, action);
    for (const auto& f : fieldsFor (type))
        o->setProperty (f.key, valueOf (t, f));
    return message;
}
} // namespace corvantix::typed
