#include "bridge/typed/adapters/AdapterSupport.h"
#include "bridge/typed/TypedCommands.h"
#include "bridge/typed/adapters/FieldsByName.h"

using namespace corvantix::typed;

namespace
{
namespace cb = corvantix::bridge;

juce::var midiBuses (const cb::SetMidiBusesT& a)
{
    auto* buses = new juce::DynamicObject();
    juce::var busesVar (buses);
    for (const auto& b : a.buses)
    {
        // A bus without a port is written with a null port, not an empty text.
        auto entry = Message::group();
        entry.set ("portId", b->portId.empty() ? juce::var() : juce::var (utf8 (b->portId)))
            .integer ("channel", b->channel)
            .boolean ("enabled", b->enabled);
        buses->setProperty (utf8 (b->busId), entry.release());
    }
    return Message ("SET_MIDI_BUSES").set ("buses", busesVar).release();
}

juce::var midiCues (const cb::UpdateMidiCuesT& a)
{
    juce::Array<juce::var> cues;
    cues.ensureStorageAllocated ((int) a.cues.size());
    for (const auto& c : a.cues)
    {
        auto cue = Message::group();
        cue.text ("id", c->id).number ("time", c->time).text ("busId", c->busId).text ("messageType", c->messageType).integer ("value", c->value)
            .nonEmpty ("name", c->name);
        if (c->velocity >= 0)
            cue.integer ("velocity", c->velocity);
        cue.flag ("disableOnLoop", c->disableOnLoop).nonEmpty ("description", c->description);
        cues.add (cue.release());
    }
    return Message ("UPDATE_MIDI_CUES").set ("cues", cues).release();
}

template <typename Broadcast>
juce::var broadcast (const char* action, const Broadcast& a)
{
    // Whatever the text parses to is the payload, a bare number or text too; text that does not
    // parse, or goes beyond the caps of a page's JSON, leaves it void.
    const auto decoded = corvantix::json::decodePageJson (std::string_view (a.payload));
    return Message (action).set ("payload", decoded.ok() ? decoded.value : juce::var()).release();
}
// The commands whose JSON is their table's fields by name.
constexpr ByName windowDeviceSessionByName[] {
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
} // namespace

void installWindowDeviceSessionAdapters (TypedBridge& bridge, TypedAdapterHost& host)
{
    installByName (bridge, host, windowDeviceSessionByName);
    auto& h = host;
    on<cb::SetMidiBuses> (bridge) = [&h] (const cb::SetMidiBusesT& a) { h.handleBridgeCommand (midiBuses (a)); };
    on<cb::UpdateMidiCues> (bridge) = [&h] (const cb::UpdateMidiCuesT& a) { h.handleBridgeCommand (midiCues (a)); };

    on<cb::SessionStartServer> (bridge) = [&h] (const cb::SessionStartServerT& a)
    {
        Message m ("SESSION_START_SERVER");
        if (a.port != 0)
            m.integer ("port", a.port);
        h.handleBridgeCommand (m.text ("mode", a.mode).release());
    };
    on<cb::SessionBroadcastSection> (bridge) = [&h] (const cb::SessionBroadcastSectionT& a) { h.handleBridgeCommand (broadcast ("SESSION_BROADCAST_SECTION", a)); };
    on<cb::SessionBroadcastTransport> (bridge) = [&h] (const cb::SessionBroadcastTransportT& a) { h.handleBridgeCommand (broadcast ("SESSION_BROADCAST_TRANSPORT", a)); };
    on<cb::SessionCommandResult> (bridge) = [&h] (const cb::SessionCommandResultT& a)
    {
        h.handleBridgeCommand (Message ("SESSION_COMMAND_RESULT").text ("clientId", a.clientId).text ("commandId", a.commandId)
                                   .boolean ("success", a.success).nonEmpty ("error", a.error).release());
    };
}
