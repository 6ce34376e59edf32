/*
 * Turns the MIDI bus, MIDI cue and session commands from typed tables into JSON messages for the
 * host's dispatcher. Buses and cues have builders, since they need a keyed object and a list; the
 * session start and the command result are built in their handlers. The two broadcasts share a
 * template that parses their JSON text and nests the result under one key. Handlers keep no state
 * beyond the host reference.
 */
#include "bridge/typed/adapters/AdapterSupport.h"
#include "bridge/typed/TypedCommands.h"

using namespace corvantix::typed;

namespace
{
namespace cb = corvantix::bridge;

juce::var midiBuses (const cb::SetMidiBusesT& a)
{
    auto* buses = new juce::DynamicObject();
    // Holds the new object from here on, so it is freed with the last var that refers to it.
    juce::var busesVar (buses);
    for (const auto& b : a.buses)
    {
        // A bus without a port is written with a null port, not an empty text.
        auto entry = Message::group();
        entry.set ("portId", b->portId.empty() ? juce::var() : juce::var (utf8 (b->portId)))
            .integer ("channel", b->channel)
            .boolean ("enabled", b->enabled);
        // The bus id is the member name, so of two entries with the same id the later one stands.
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
        // Velocity 0 is a real value and is written; a negative one means the cue has none.
        if (c->velocity >= 0)
            cue.integer ("velocity", c->velocity);
        cue.flag ("disableOnLoop", c->disableOnLoop).nonEmpty ("description", c->description);
        cues.add (cue.release());
    }
    return Message ("UPDATE_MIDI_CUES").set ("cues", cues).release();
}

/** A broadcast's payload, read where it lies in the verified buffer. */
template <typename Broadcast>
void onBroadcast (TypedBridge& bridge, TypedAdapterHost& host, const char* action)
{
    // Registered on the table itself and not on its native form, so the payload text is not copied
    // into one first. The handler keeps the action pointer, not the text, so callers must pass a
    // string that lives as long, such as a literal.
    bridge.setCommandHandler (cb::ToNativePayloadTraits<Broadcast>::enum_value, [&host, action] (const void* table)
    {
        // Whatever the text parses to is the payload, a bare number or text too; text that does not
        // parse, or goes beyond the caps of a page's JSON, leaves it void.
        const auto decoded = corvantix::json::decodePageJson (textOf (static_cast<const Broadcast*> (table)->payload()));
        // The message goes out even when parsing fails, so the receiver must cope with a void
        // payload.
        host.handleBridgeCommand (Message (action).set ("payload", decoded.ok() ? decoded.value : juce::var()).release());
    });
}
} // namespace

void installWindowDeviceSessionAdapters (TypedBridge& bridge, TypedAdapterHost& host)
{
    auto& h = host;
    on<cb::SetMidiBuses> (bridge) = [&h] (const cb::SetMidiBusesT& a) { h.handleBridgeCommand (midiBuses (a)); };
    on<cb::UpdateMidiCues> (bridge) = [&h] (const cb::UpdateMidiCuesT& a) { h.handleBridgeCommand (midiCues (a)); };

    on<cb::SessionStartServer> (bridge) = [&h] (const cb::SessionStartServerT& a)
    {
        Message m ("SESSION_START_SERVER");
        // Port 0 means none was chosen; leaving the key out lets the receiver pick.
        if (a.port != 0)
            m.integer ("port", a.port);
        h.handleBridgeCommand (m.text ("mode", a.mode).release());
    };
    onBroadcast<cb::SessionBroadcastSection> (bridge, h, "SESSION_BROADCAST_SECTION");
    onBroadcast<cb::SessionBroadcastTransport> (bridge, h, "SESSION_BROADCAST_TRANSPORT");
    // The error text is left out when empty, so a plain success carries no error key.
    on<cb::SessionCommandResult> (bridge) = [&h] (const cb::SessionCommandResultT& a)
    {
        h.handleBridgeCommand (Message ("SESSION_COMMAND_RESULT").text ("clientId", a.clientId).text ("commandId", a.commandId)
                                   .boolean ("success", a.success).nonEmpty ("error", a.error).release());
    };
}
