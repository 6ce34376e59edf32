#include "bridge/typed/adapters/AdapterSupport.h"

using namespace corvantix::typed;

namespace
{
using B = TypedBridge;

juce::var fadeMessage (const char* command, const B::FadeArgs& a)
{
    return transport (command).number ("duration", a.duration).flag ("deLaPersona", a.deLaPersona).release();
}

juce::var boundarySeekMessage (const char* command, const B::SetBoundarySeekArgs& a)
{
    auto m = transport (command);
    m.boolean ("active", a.active);
    if (a.active)
        m.number ("triggerTime", a.triggerTime).number ("targetPosition", a.targetPosition);
    return m.release();
}

juce::var sourceText (bool internal) { return internal ? "INT" : "SEQ"; }

juce::var batchMixState (const B::BatchMixStateArgs& a)
{
    Message m ("BATCH_MIX_STATE");
    if (a.hasMaster)
        m.set ("master", Message::group().number ("volume", a.masterVolume).release());
    if (a.hasGuide)
        m.set ("guide", Message::group().number ("volume", a.guideVolume).boolean ("muted", a.guideMuted).boolean ("soloed", a.guideSoloed).release());
    if (a.hasMetronome) // flags before the volume, unlike the guide
        m.set ("metronome", Message::group().boolean ("muted", a.metronomeMuted).boolean ("soloed", a.metronomeSoloed).number ("volume", a.metronomeVolume).release());

    juce::Array<juce::var> tracks;
    for (const auto& t : a.tracks)
        tracks.add (Message::group()
                        .text ("id", t.id).number ("volume", t.volume).boolean ("muted", t.muted).boolean ("soloed", t.soloed)
                        .numberIf (t.highpassHz > 0, "highpassHz", t.highpassHz)
                        .numberIf (t.lowpassHz > 0, "lowpassHz", t.lowpassHz)
                        .numberIf (t.reverb >= 0, "reverb", t.reverb)
                        .numberIf (t.espacio >= 0, "espacio", t.espacio)
                        .release());
    m.set ("tracks", tracks);

    juce::Array<juce::var> buses;
    for (const auto& b : a.buses)
        buses.add (Message::group().text ("groupId", b.groupId).number ("volume", b.volume).release());
    m.set ("buses", buses);

    juce::Array<juce::var> overrides;
    for (const auto& s : a.seqGuideOverrides)
        overrides.add (Message::group().text ("id", s.id).number ("volume", s.volume).boolean ("muted", s.muted).release());
    m.set ("seqGuideOverrides", overrides);
    return m.release();
}

juce::var busRouting (const B::SetBusRoutingArgs& a)
{
    auto* routing = new juce::DynamicObject();
    juce::var routingVar (routing);
    for (const auto& r : a.routing)
    {
        juce::Array<juce::var> channels;
        for (const auto c : r.channels)
            channels.add ((int) c);
        // A repeated name replaces the earlier entry in its place.
        routing->setProperty (utf8 (r.busName), Message::group().text ("mode", r.mode).set ("channels", channels).release());
    }
    return Message ("SET_BUS_ROUTING").set ("routing", routingVar).release();
}

juce::var channelOverrides (const B::SetChannelOverridesArgs& a)
{
    auto* overrides = new juce::DynamicObject();
    juce::var overridesVar (overrides);
    for (const auto& e : a.overrides)
        overrides->setProperty (utf8 (e.key), utf8 (e.value));
    return Message ("SET_CHANNEL_OVERRIDES").set ("overrides", overridesVar).release();
}
} // namespace

void installTransportMixAdapters (TypedBridge& bridge, TypedAdapterHost& host)
{
    auto& h = host;
    bridge.onPlay = [&h] (const B::PlayArgs& a)
    {
        auto m = transport ("PLAY");
        m.flag ("fromStart", a.fromStart)
            .flag ("forceCountIn", a.forceCountIn)
            .numberIf (a.startPosition >= 0, "startPosition", a.startPosition)
            .nonEmpty ("sectionKey", a.sectionKey)
            .flag ("sectionPreRoll", a.sectionPreRoll)
            .numberIf (a.countInBpm > 0, "countInBpm", a.countInBpm);
        if (a.countInNumerator > 0)
            m.integer ("countInNumerator", a.countInNumerator);
        if (a.countInDenominator > 0)
            m.integer ("countInDenominator", a.countInDenominator);
        m.numberIf (a.countInTruncateSec > 0, "countInTruncateSec", a.countInTruncateSec)
            .flag ("countTempoPropio", a.countTempoPropio)
            .numberIf (a.countInStartOffsetSec > 0, "countInStartOffsetSec", a.countInStartOffsetSec);
        // Only a count of one bar is passed on; anything else takes the JSON form's default.
        if (a.countInBars == 1)
            m.integer ("countInBars", 1);
        h.handleBridgeCommand (m.release());
    };
    bridge.onPause = [&h] (const std::string&) { h.handleBridgeCommand (transport ("PAUSE").release()); };
    bridge.onStop = [&h] (const std::string&) { h.handleBridgeCommand (transport ("STOP").release()); };
    bridge.onResume = [&h] (const std::string&) { h.handleBridgeCommand (transport ("RESUME").release()); };
    bridge.onSeek = [&h] (const B::SeekArgs& a)
    {
        auto m = transport ("SEEK");
        m.number ("position", a.position)
            .nonEmpty ("sectionKey", a.sectionKey)
            .flag ("sectionPreRoll", a.sectionPreRoll)
            .numberIf (a.countInBpm > 0, "countInBpm", a.countInBpm);
        if (a.countInNumerator > 0)
            m.integer ("countInNumerator", a.countInNumerator);
        if (a.countInDenominator > 0)
            m.integer ("countInDenominator", a.countInDenominator);
        h.handleBridgeCommand (m.release());
    };
    bridge.onLoopSeek = [&h] (const B::LoopSeekArgs& a) { h.handleBridgeCommand (transport ("LOOP_SEEK").number ("position", a.position).release()); };
    bridge.onFadeIn = [&h] (const B::FadeArgs& a) { h.handleBridgeCommand (fadeMessage ("FADE_IN", a)); };
    bridge.onFadeOut = [&h] (const B::FadeArgs& a) { h.handleBridgeCommand (fadeMessage ("FADE_OUT", a)); };
    bridge.onSetLoopRegion = [&h] (const B::SetLoopRegionArgs& a)
    {
        auto m = transport ("SET_LOOP_REGION");
        m.boolean ("active", a.active);
        if (a.active)
            m.number ("start", a.start).number ("end", a.end);
        h.handleBridgeCommand (m.release());
    };
    bridge.onSetBoundarySeek = [&h] (const B::SetBoundarySeekArgs& a) { h.handleBridgeCommand (boundarySeekMessage ("SET_BOUNDARY_SEEK", a)); };
    bridge.onSetBoundarySeekSampleAccurate = [&h] (const B::SetBoundarySeekArgs& a) { h.handleBridgeCommand (boundarySeekMessage ("SET_BOUNDARY_SEEK_SA", a)); };

    bridge.onSetTrackVolume = [&h] (const B::SetTrackVolumeArgs& a) { h.handleBridgeCommand (Message ("SET_TRACK_VOLUME").text ("id", a.id).number ("volume", a.volume).release()); };
    bridge.onSetTrackMute = [&h] (const B::SetTrackMuteArgs& a) { h.handleBridgeCommand (Message ("SET_TRACK_MUTE").text ("id", a.id).boolean ("muted", a.muted).release()); };
    bridge.onSetTrackSolo = [&h] (const B::SetTrackSoloArgs& a) { h.handleBridgeCommand (Message ("SET_TRACK_SOLO").text ("id", a.id).boolean ("soloed", a.soloed).release()); };
    bridge.onSetMasterVolume = [&h] (const B::SetVolumeArgs& a) { h.handleBridgeCommand (Message ("SET_MASTER_VOLUME").number ("volume", a.volume).release()); };
    bridge.onSetGuideVolume = [&h] (const B::SetVolumeArgs& a) { h.handleBridgeCommand (Message ("SET_GUIDE_VOLUME").number ("volume", a.volume).release()); };
    bridge.onSetGuideMute = [&h] (const B::SetMuteArgs& a) { h.handleBridgeCommand (Message ("SET_GUIDE_MUTE").boolean ("muted", a.muted).release()); };
    bridge.onSetGuideSolo = [&h] (const B::SetSoloArgs& a) { h.handleBridgeCommand (Message ("SET_GUIDE_SOLO").boolean ("soloed", a.soloed).release()); };
    bridge.onSetMetronomeMute = [&h] (const B::SetMuteArgs& a) { h.handleBridgeCommand (Message ("SET_METRONOME_MUTE").boolean ("muted", a.muted).release()); };
    bridge.onSetMetronomeSolo = [&h] (const B::SetSoloArgs& a) { h.handleBridgeCommand (Message ("SET_METRONOME_SOLO").boolean ("soloed", a.soloed).release()); };
    bridge.onBatchMixState = [&h] (const B::BatchMixStateArgs& a) { h.handleBridgeCommand (batchMixState (a)); };
    bridge.onSetClickSource = [&h] (const B::SetSourceArgs& a) { h.handleBridgeCommand (Message ("SET_CLICK_SOURCE").set ("source", sourceText (a.source)).release()); };
    bridge.onSetGuideSource = [&h] (const B::SetSourceArgs& a) { h.handleBridgeCommand (Message ("SET_GUIDE_SOURCE").set ("source", sourceText (a.source)).release()); };
    bridge.onSetCountIn = [&h] (const B::SetEnabledArgs& a) { h.handleBridgeCommand (Message ("SET_COUNT_IN").boolean ("enabled", a.enabled).release()); };
    bridge.onSetSectionAnnounceFullbar = [&h] (const B::SetEnabledArgs& a) { h.handleBridgeCommand (Message ("SET_SECTION_ANNOUNCE_FULLBAR").boolean ("enabled", a.enabled).release()); };
    bridge.onSetBusVolume = [&h] (const B::SetBusVolumeArgs& a) { h.handleBridgeCommand (Message ("SET_BUS_VOLUME").text ("groupId", a.groupId).number ("volume", a.volume).release()); };
    bridge.onSetBusRouting = [&h] (const B::SetBusRoutingArgs& a) { h.handleBridgeCommand (busRouting (a)); };
    bridge.onSetChannelOverrides = [&h] (const B::SetChannelOverridesArgs& a) { h.handleBridgeCommand (channelOverrides (a)); };
}
