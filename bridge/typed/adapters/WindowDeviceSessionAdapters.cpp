#include "bridge/typed/adapters/AdapterSupport.h"

using namespace corvantix::typed;

namespace
{
using B = TypedBridge;

juce::var midiBuses (const B::SetMidiBusesArgs& a)
{
    auto* buses = new juce::DynamicObject();
    juce::var busesVar (buses);
    for (const auto& b : a.buses)
    {
        // A bus without a port is written with a null port, not an empty text.
        auto entry = Message::group();
        entry.set ("portId", b.portId.empty() ? juce::var() : juce::var (utf8 (b.portId)))
            .integer ("channel", b.channel)
            .boolean ("enabled", b.enabled);
        buses->setProperty (utf8 (b.busId), entry.release());
    }
    return Message ("SET_MIDI_BUSES").set ("buses", busesVar).release();
}

juce::var midiCues (const B::UpdateMidiCuesArgs& a)
{
    juce::Array<juce::var> cues;
    cues.ensureStorageAllocated ((int) a.cues.size());
    for (const auto& c : a.cues)
    {
        auto cue = Message::group();
        cue.text ("id", c.id).number ("time", c.time).text ("busId", c.busId).text ("messageType", c.messageType).integer ("value", c.value)
            .nonEmpty ("name", c.name);
        if (c.velocity >= 0)
            cue.integer ("velocity", c.velocity);
        cue.flag ("disableOnLoop", c.disableOnLoop).nonEmpty ("description", c.description);
        cues.add (cue.release());
    }
    return Message ("UPDATE_MIDI_CUES").set ("cues", cues).release();
}

juce::var broadcast (const char* action, const B::SessionBroadcastArgs& a)
{
    // Whatever the text parses to is the payload, a bare number or text too; text that does not
    // parse, or goes beyond the caps of a page's JSON, leaves it void.
    const auto decoded = corvantix::json::decodePageJson (std::string_view (a.payload));
    return Message (action).set ("payload", decoded.ok() ? decoded.value : juce::var()).release();
}
} // namespace

void installWindowDeviceSessionAdapters (TypedBridge& bridge, TypedAdapterHost& host)
{
    auto& h = host;
    bridge.onWindowMinimize = plain (h, "WINDOW_MINIMIZE");
    bridge.onWindowToggleMaximize = plain (h, "WINDOW_TOGGLE_MAXIMIZE");
    bridge.onWindowBeginDrag = plain (h, "WINDOW_BEGIN_DRAG");
    bridge.onWindowClose = plain (h, "WINDOW_CLOSE");

    bridge.onGetAudioDevices = plain (h, "GET_AUDIO_DEVICES");
    bridge.onSetAudioDriver = [&h] (const B::SetAudioDriverArgs& a) { h.handleBridgeCommand (Message ("SET_AUDIO_DRIVER").text ("driver", a.driver).release()); };
    bridge.onSetAudioDevice = [&h] (const B::SetAudioDeviceArgs& a) { h.handleBridgeCommand (Message ("SET_AUDIO_DEVICE").text ("device", a.device).release()); };
    bridge.onSetSampleRate = [&h] (const B::SetSampleRateArgs& a) { h.handleBridgeCommand (Message ("SET_SAMPLE_RATE").number ("sampleRate", a.sampleRate).release()); };
    bridge.onSetBufferSize = [&h] (const B::SetBufferSizeArgs& a) { h.handleBridgeCommand (Message ("SET_BUFFER_SIZE").integer ("bufferSize", a.bufferSize).release()); };
    bridge.onOpenAsioPanel = plain (h, "OPEN_ASIO_PANEL");
    bridge.onSetSplitMonitor = [&h] (const B::SetSplitMonitorArgs& a) { h.handleBridgeCommand (Message ("SET_SPLIT_MONITOR").boolean ("enabled", a.enabled).release()); };
    bridge.onSetPerformanceLevel = [&h] (const B::SetPerformanceLevelArgs& a) { h.handleBridgeCommand (Message ("SET_PERFORMANCE_LEVEL").text ("level", a.level).release()); };

    bridge.onRedundancyEnable = [&h] (const B::RedundancyEnableArgs& a) { h.handleBridgeCommand (Message ("REDUNDANCY_ENABLE").text ("role", a.role).release()); };
    bridge.onRedundancyDisable = plain (h, "REDUNDANCY_DISABLE");
    bridge.onRedundancyForceTakeover = plain (h, "REDUNDANCY_FORCE_TAKEOVER");
    bridge.onFullReset = plain (h, "FULL_RESET");

    bridge.onGetMidiDevices = plain (h, "GET_MIDI_DEVICES");
    bridge.onGetMidiInputDevices = plain (h, "GET_MIDI_INPUT_DEVICES");
    bridge.onSetMidiMaster = [&h] (const B::SetMidiMasterArgs& a) { h.handleBridgeCommand (Message ("SET_MIDI_MASTER").boolean ("enabled", a.enabled).release()); };
    bridge.onSetMidiBuses = [&h] (const B::SetMidiBusesArgs& a) { h.handleBridgeCommand (midiBuses (a)); };
    bridge.onEnableMidiInput = [&h] (const B::MidiDeviceIdArgs& a) { h.handleBridgeCommand (Message ("ENABLE_MIDI_INPUT").text ("deviceId", a.deviceId).release()); };
    bridge.onDisableMidiInput = [&h] (const B::MidiDeviceIdArgs& a) { h.handleBridgeCommand (Message ("DISABLE_MIDI_INPUT").text ("deviceId", a.deviceId).release()); };
    bridge.onSendMidiMessage = [&h] (const B::SendMidiMessageArgs& a)
    {
        h.handleBridgeCommand (Message ("SEND_MIDI_MESSAGE").integer ("channel", a.channel).text ("type", a.type).integer ("value", a.value)
                                   .integer ("subValue", a.subValue).release());
    };
    bridge.onUpdateMidiCues = [&h] (const B::UpdateMidiCuesArgs& a) { h.handleBridgeCommand (midiCues (a)); };

    bridge.onSessionStartServer = [&h] (const B::SessionStartServerArgs& a)
    {
        Message m ("SESSION_START_SERVER");
        if (a.port != 0)
            m.integer ("port", a.port);
        h.handleBridgeCommand (m.text ("mode", a.mode).release());
    };
    bridge.onSessionStopServer = plain (h, "SESSION_STOP_SERVER");
    bridge.onSessionApproveClient = [&h] (const B::SessionApproveClientArgs& a)
    { h.handleBridgeCommand (Message ("SESSION_APPROVE_CLIENT").text ("clientId", a.clientId).boolean ("approved", a.approved).release()); };
    bridge.onSessionKickClient = [&h] (const B::SessionClientArgs& a) { h.handleBridgeCommand (Message ("SESSION_KICK_CLIENT").text ("clientId", a.clientId).release()); };
    bridge.onSessionBroadcastSection = [&h] (const B::SessionBroadcastArgs& a) { h.handleBridgeCommand (broadcast ("SESSION_BROADCAST_SECTION", a)); };
    bridge.onSessionBroadcastTransport = [&h] (const B::SessionBroadcastArgs& a) { h.handleBridgeCommand (broadcast ("SESSION_BROADCAST_TRANSPORT", a)); };
    bridge.onSessionCommandResult = [&h] (const B::SessionCommandResultArgs& a)
    {
        h.handleBridgeCommand (Message ("SESSION_COMMAND_RESULT").text ("clientId", a.clientId).text ("commandId", a.commandId)
                                   .boolean ("success", a.success).nonEmpty ("error", a.error).release());
    };
}
