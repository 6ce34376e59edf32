#include "bridge/typed/adapters/AdapterSupport.h"
#include "bridge/typed/TypedCommands.h"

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
} // namespace

void installWindowDeviceSessionAdapters (TypedBridge& bridge, TypedAdapterHost& host)
{
    auto& h = host;
    on<cb::WindowMinimize> (bridge) = plain (h, "WINDOW_MINIMIZE");
    on<cb::WindowToggleMaximize> (bridge) = plain (h, "WINDOW_TOGGLE_MAXIMIZE");
    on<cb::WindowBeginDrag> (bridge) = plain (h, "WINDOW_BEGIN_DRAG");
    on<cb::WindowClose> (bridge) = plain (h, "WINDOW_CLOSE");

    on<cb::GetAudioDevices> (bridge) = plain (h, "GET_AUDIO_DEVICES");
    on<cb::SetAudioDriver> (bridge) = [&h] (const cb::SetAudioDriverT& a) { h.handleBridgeCommand (Message ("SET_AUDIO_DRIVER").text ("driver", a.driver).release()); };
    on<cb::SetAudioDevice> (bridge) = [&h] (const cb::SetAudioDeviceT& a) { h.handleBridgeCommand (Message ("SET_AUDIO_DEVICE").text ("device", a.device).release()); };
    on<cb::SetSampleRate> (bridge) = [&h] (const cb::SetSampleRateT& a) { h.handleBridgeCommand (Message ("SET_SAMPLE_RATE").number ("sampleRate", a.sampleRate).release()); };
    on<cb::SetBufferSize> (bridge) = [&h] (const cb::SetBufferSizeT& a) { h.handleBridgeCommand (Message ("SET_BUFFER_SIZE").integer ("bufferSize", a.bufferSize).release()); };
    on<cb::OpenAsioPanel> (bridge) = plain (h, "OPEN_ASIO_PANEL");
    on<cb::SetSplitMonitor> (bridge) = [&h] (const cb::SetSplitMonitorT& a) { h.handleBridgeCommand (Message ("SET_SPLIT_MONITOR").boolean ("enabled", a.enabled).release()); };
    on<cb::SetPerformanceLevel> (bridge) = [&h] (const cb::SetPerformanceLevelT& a) { h.handleBridgeCommand (Message ("SET_PERFORMANCE_LEVEL").text ("level", a.level).release()); };

    on<cb::RedundancyEnable> (bridge) = [&h] (const cb::RedundancyEnableT& a) { h.handleBridgeCommand (Message ("REDUNDANCY_ENABLE").text ("role", a.role).release()); };
    on<cb::RedundancyDisable> (bridge) = plain (h, "REDUNDANCY_DISABLE");
    on<cb::RedundancyForceTakeover> (bridge) = plain (h, "REDUNDANCY_FORCE_TAKEOVER");
    on<cb::FullReset> (bridge) = plain (h, "FULL_RESET");

    on<cb::GetMidiDevices> (bridge) = plain (h, "GET_MIDI_DEVICES");
    on<cb::GetMidiInputDevices> (bridge) = plain (h, "GET_MIDI_INPUT_DEVICES");
    on<cb::SetMidiMaster> (bridge) = [&h] (const cb::SetMidiMasterT& a) { h.handleBridgeCommand (Message ("SET_MIDI_MASTER").boolean ("enabled", a.enabled).release()); };
    on<cb::SetMidiBuses> (bridge) = [&h] (const cb::SetMidiBusesT& a) { h.handleBridgeCommand (midiBuses (a)); };
    on<cb::EnableMidiInput> (bridge) = [&h] (const cb::EnableMidiInputT& a) { h.handleBridgeCommand (Message ("ENABLE_MIDI_INPUT").text ("deviceId", a.deviceId).release()); };
    on<cb::DisableMidiInput> (bridge) = [&h] (const cb::DisableMidiInputT& a) { h.handleBridgeCommand (Message ("DISABLE_MIDI_INPUT").text ("deviceId", a.deviceId).release()); };
    on<cb::SendMidiMessage> (bridge) = [&h] (const cb::SendMidiMessageT& a)
    {
        h.handleBridgeCommand (Message ("SEND_MIDI_MESSAGE").integer ("channel", a.channel).text ("type", a.type).integer ("value", a.value)
                                   .integer ("subValue", a.subValue).release());
    };
    on<cb::UpdateMidiCues> (bridge) = [&h] (const cb::UpdateMidiCuesT& a) { h.handleBridgeCommand (midiCues (a)); };

    on<cb::SessionStartServer> (bridge) = [&h] (const cb::SessionStartServerT& a)
    {
        Message m ("SESSION_START_SERVER");
        if (a.port != 0)
            m.integer ("port", a.port);
        h.handleBridgeCommand (m.text ("mode", a.mode).release());
    };
    on<cb::SessionStopServer> (bridge) = plain (h, "SESSION_STOP_SERVER");
    on<cb::SessionApproveClient> (bridge) = [&h] (const cb::SessionApproveClientT& a)
    { h.handleBridgeCommand (Message ("SESSION_APPROVE_CLIENT").text ("clientId", a.clientId).boolean ("approved", a.approved).release()); };
    on<cb::SessionKickClient> (bridge) = [&h] (const cb::SessionKickClientT& a) { h.handleBridgeCommand (Message ("SESSION_KICK_CLIENT").text ("clientId", a.clientId).release()); };
    on<cb::SessionBroadcastSection> (bridge) = [&h] (const cb::SessionBroadcastSectionT& a) { h.handleBridgeCommand (broadcast ("SESSION_BROADCAST_SECTION", a)); };
    on<cb::SessionBroadcastTransport> (bridge) = [&h] (const cb::SessionBroadcastTransportT& a) { h.handleBridgeCommand (broadcast ("SESSION_BROADCAST_TRANSPORT", a)); };
    on<cb::SessionCommandResult> (bridge) = [&h] (const cb::SessionCommandResultT& a)
    {
        h.handleBridgeCommand (Message ("SESSION_COMMAND_RESULT").text ("clientId", a.clientId).text ("commandId", a.commandId)
                                   .boolean ("success", a.success).nonEmpty ("error", a.error).release());
    };
}
