/*
 * Turns the transport, mix, click and guide source, routing and channel override commands from
 * typed tables into JSON messages for the host's dispatcher. Transport messages start from a
 * shared helper and gain their fields in the handler itself or in a template that serves tables of
 * like shape. The mix, routing and override messages have builders of their own because they hold
 * nested groups and lists. In all of them a marker value, a null pointer or an inactive flag keeps
 * a field out of the message, and the marker differs from field to field.
 */
#include "bridge/typed/adapters/AdapterSupport.h"
#include "bridge/typed/TypedCommands.h"

using namespace corvantix::typed;

namespace
{
namespace cb = corvantix::bridge;

// A template because the two fade tables are separate generated types that share these field
// names.
template <typename Fade>
juce::var fadeMessage (const char* command, const Fade& a)
{
    return transport (command).number ("duration", a.duration).flag ("deLaPersona", a.deLaPersona).release();
}

template <typename BoundarySeek>
juce::var boundarySeekMessage (const char* command, const BoundarySeek& a)
{
    auto m = transport (command);
    m.boolean ("active", a.active);
    // Switching the seek off sends active alone; times left in the table are not passed on.
    if (a.active)
        m.number ("triggerTime", a.triggerTime).number ("targetPosition", a.targetPosition);
    return m.release();
}

/** The section a start goes to and the count before it; a value that is not given stays out. */
template <typename Start>
Message& withSectionCount (Message& m, const Start& a)
{
    // Tempo, numerator and denominator are each tested on their own: a table with countInBpm 120
    // and both others at 0 writes only the tempo. The same message comes back, so a caller can go
    // on chaining.
    m.nonEmpty ("sectionKey", a.sectionKey).flag ("sectionPreRoll", a.sectionPreRoll).numberIf (a.countInBpm > 0, "countInBpm", a.countInBpm);
    if (a.countInNumerator > 0)
        m.integer ("countInNumerator", a.countInNumerator);
    if (a.countInDenominator > 0)
        m.integer ("countInDenominator", a.countInDenominator);
    return m;
}

// An absent or zero source byte is the internal one.
juce::var sourceText (bool internal) { return internal ? "INT" : "SEQ"; }

// The master, guide and metronome are optional, and a null one leaves its key out, so the receiver
// can tell "not sent" from "set to zero". The three lists are written even when empty.
juce::var batchMixState (const cb::BatchMixStateT& a)
{
    Message m ("BATCH_MIX_STATE");
    if (a.master != nullptr)
        m.set ("master", Message::group().number ("volume", a.master->volume).release());
    if (const auto* g = a.guide.get())
        m.set ("guide", Message::group().number ("volume", g->volume).boolean ("muted", g->muted).boolean ("soloed", g->soloed).release());
    if (const auto* c = a.metronome.get()) // flags before the volume, unlike the guide
        m.set ("metronome", Message::group().boolean ("muted", c->muted).boolean ("soloed", c->soloed).number ("volume", c->volume).release());

    juce::Array<juce::var> tracks;
    // Two kinds of marker meet here. A filter at 0 Hz is not given, but reverb and espacio count 0
    // as a real amount and only a negative value as not given: reverb 0 is written, reverb -1 is
    // not.
    for (const auto& t : a.tracks)
        tracks.add (Message::group()
                        .text ("id", t->id).number ("volume", t->volume).boolean ("muted", t->muted).boolean ("soloed", t->soloed)
                        .numberIf (t->highpassHz > 0, "highpassHz", t->highpassHz)
                        .numberIf (t->lowpassHz > 0, "lowpassHz", t->lowpassHz)
                        .numberIf (t->reverb >= 0, "reverb", t->reverb)
                        .numberIf (t->espacio >= 0, "espacio", t->espacio)
                        .release());
    m.set ("tracks", tracks);

    juce::Array<juce::var> buses;
    // A bus carries a volume and nothing else here; mute and solo travel with tracks, guide and
    // metronome.
    for (const auto& b : a.buses)
        buses.add (Message::group().text ("groupId", b->groupId).number ("volume", b->volume).release());
    m.set ("buses", buses);

    juce::Array<juce::var> overrides;
    for (const auto& s : a.seqGuideOverrides)
        overrides.add (Message::group().text ("id", s->id).number ("volume", s->volume).boolean ("muted", s->muted).release());
    m.set ("seqGuideOverrides", overrides);
    return m.release();
}

juce::var busRouting (const cb::SetBusRoutingT& a)
{
    auto* routing = new juce::DynamicObject();
    // The var takes shared ownership of the new object at once and frees it on the way out. The
    // raw pointer is used only while this var is alive.
    juce::var routingVar (routing);
    for (const auto& r : a.routing)
    {
        juce::Array<juce::var> channels;
        // Channel order is kept, as it comes from the table.
        for (const auto c : r->channels)
            channels.add ((int) c);
        // A repeated name replaces the earlier entry in its place.
        routing->setProperty (utf8 (r->busName), Message::group().text ("mode", r->mode).set ("channels", channels).release());
    }
    return Message ("SET_BUS_ROUTING").set ("routing", routingVar).release();
}

juce::var channelOverrides (const cb::SetChannelOverridesT& a)
{
    auto* overrides = new juce::DynamicObject();
    juce::var overridesVar (overrides);
    // Keys are member names, so a repeated one keeps its last value: "a" with "x" and then "a"
    // with "y" leaves "y".
    for (const auto& e : a.overrides)
        overrides->setProperty (utf8 (e->key), utf8 (e->value));
    return Message ("SET_CHANNEL_OVERRIDES").set ("overrides", overridesVar).release();
}
} // namespace

void installTransportMixAdapters (TypedBridge& bridge, TypedAdapterHost& host)
{
    // A reference captured by reference still names the host after this function returns, so the
    // host has to outlive the handlers set here.
    auto& h = host;
    on<cb::Play> (bridge) = [&h] (const cb::PlayT& a)
    {
        // The message needs a name because withSectionCount takes a reference it can change, which
        // a temporary cannot bind to.
        auto m = transport ("PLAY");
        // A start at 0 is a real position and is written; a negative one means not given.
        m.flag ("fromStart", a.fromStart)
            .flag ("forceCountIn", a.forceCountIn)
            .numberIf (a.startPosition >= 0, "startPosition", a.startPosition);
        // The remaining count fields use 0 as their marker, so a start offset of 0 is left out,
        // unlike a start position of 0.
        withSectionCount (m, a)
            .numberIf (a.countInTruncateSec > 0, "countInTruncateSec", a.countInTruncateSec)
            .flag ("countTempoPropio", a.countTempoPropio)
            .numberIf (a.countInStartOffsetSec > 0, "countInStartOffsetSec", a.countInStartOffsetSec);
        // Only a count of one bar is passed on; anything else takes the JSON form's default.
        if (a.countInBars == 1)
            m.integer ("countInBars", 1);
        h.handleBridgeCommand (m.release());
    };
    on<cb::Pause> (bridge) = [&h] (const cb::PauseT&) { h.handleBridgeCommand (transport ("PAUSE").release()); };
    on<cb::Stop> (bridge) = [&h] (const cb::StopT&) { h.handleBridgeCommand (transport ("STOP").release()); };
    on<cb::Resume> (bridge) = [&h] (const cb::ResumeT&) { h.handleBridgeCommand (transport ("RESUME").release()); };
    on<cb::Seek> (bridge) = [&h] (const cb::SeekT& a)
    {
        // Shares the section and count fields with PLAY, but position has no marker and is written
        // even at 0.
        auto m = transport ("SEEK");
        m.number ("position", a.position);
        h.handleBridgeCommand (withSectionCount (m, a).release());
    };
    on<cb::LoopSeek> (bridge) = [&h] (const cb::LoopSeekT& a) { h.handleBridgeCommand (transport ("LOOP_SEEK").number ("position", a.position).release()); };
    on<cb::FadeIn> (bridge) = [&h] (const cb::FadeInT& a) { h.handleBridgeCommand (fadeMessage ("FADE_IN", a)); };
    on<cb::FadeOut> (bridge) = [&h] (const cb::FadeOutT& a) { h.handleBridgeCommand (fadeMessage ("FADE_OUT", a)); };
    on<cb::SetLoopRegion> (bridge) = [&h] (const cb::SetLoopRegionT& a)
    {
        auto m = transport ("SET_LOOP_REGION");
        m.boolean ("active", a.active);
        // As with the boundary seek, switching off sends no bounds.
        if (a.active)
            m.number ("start", a.start).number ("end", a.end);
        h.handleBridgeCommand (m.release());
    };
    on<cb::SetBoundarySeek> (bridge) = [&h] (const cb::SetBoundarySeekT& a) { h.handleBridgeCommand (boundarySeekMessage ("SET_BOUNDARY_SEEK", a)); };
    // The action name is shorter than the table's: the dispatcher knows the sample-accurate form
    // by its _SA ending.
    on<cb::SetBoundarySeekSampleAccurate> (bridge) = [&h] (const cb::SetBoundarySeekSampleAccurateT& a) { h.handleBridgeCommand (boundarySeekMessage ("SET_BOUNDARY_SEEK_SA", a)); };

    on<cb::BatchMixState> (bridge) = [&h] (const cb::BatchMixStateT& a) { h.handleBridgeCommand (batchMixState (a)); };
    // The byte becomes a text: 0 gives INT, and 1 or any other value gives SEQ.
    on<cb::SetClickSource> (bridge) = [&h] (const cb::SetClickSourceT& a) { h.handleBridgeCommand (Message ("SET_CLICK_SOURCE").set ("source", sourceText (a.source == 0)).release()); };
    on<cb::SetGuideSource> (bridge) = [&h] (const cb::SetGuideSourceT& a) { h.handleBridgeCommand (Message ("SET_GUIDE_SOURCE").set ("source", sourceText (a.source == 0)).release()); };
    on<cb::SetBusRouting> (bridge) = [&h] (const cb::SetBusRoutingT& a) { h.handleBridgeCommand (busRouting (a)); };
    on<cb::SetChannelOverrides> (bridge) = [&h] (const cb::SetChannelOverridesT& a) { h.handleBridgeCommand (channelOverrides (a)); };
}
