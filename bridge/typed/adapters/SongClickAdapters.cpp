#include "bridge/typed/adapters/AdapterSupport.h"

using namespace corvantix::typed;

namespace
{
using B = TypedBridge;

juce::var updateMetronome (const B::UpdateMetronomeArgs& a)
{
    Message m ("UPDATE_METRONOME");
    m.number ("volume", a.volume).nonEmpty ("sound", a.sound);
    // The two presence flags say whether the later groups are meant at all.
    if (a.hasVolumes)
        m.number ("accentVol", a.accentVol).number ("quarterVol", a.quarterVol).number ("eighthVol", a.eighthVol).number ("sixteenthVol", a.sixteenthVol);
    if (a.hasNoAccents)
        m.boolean ("noAccents", a.noAccents);
    return m.release();
}

juce::var startCountIn (const B::StartCountInArgs& a)
{
    Message m ("START_COUNT_IN");
    m.number ("bpm", a.bpm).integer ("numerator", a.numerator).integer ("denominator", a.denominator).nonEmpty ("sectionKey", a.sectionKey);
    if (a.countInBars == 1)
        m.integer ("countInBars", 1);
    return m.release();
}

juce::var timeSignatureMap (const B::SetTimeSignatureMapArgs& a)
{
    juce::Array<juce::var> map;
    for (const auto& p : a.map)
        map.add (Message::group().number ("time", p.time).integer ("numerator", p.numerator).integer ("denominator", p.denominator).release());
    return Message ("SET_TIME_SIGNATURE_MAP").set ("map", map).release();
}

juce::var nextSeekTarget (const B::SetClickSectionNextSeekTargetArgs& a)
{
    return Message ("SET_CLICK_SECTION_NEXT_SEEK_TARGET")
        .text ("entryId", a.entryId)
        .number ("target", a.target)
        .nonEmpty ("warningIndicationId", a.warningIndicationId)
        .nonEmpty ("warningSectionName", a.warningSectionName)
        .flag ("warningCount", a.warningCount)
        .release();
}

juce::var guideState (const B::UpdateGuideStateArgs& a)
{
    return Message ("UPDATE_GUIDE_STATE")
        .boolean ("looping", a.looping)
        .boolean ("repeating", a.repeating)
        .text ("queuedSection", a.queuedSection)
        .boolean ("sinProxima", a.sinProxima)
        .release();
}

juce::var sections (const B::UpdateSectionsArgs& a)
{
    juce::Array<juce::var> list;
    for (const auto& s : a.sections)
        list.add (Message::group()
                      .text ("name", s.name).number ("startTime", s.startTime).text ("type", s.type)
                      .numberIf (s.triggerTime > 0, "triggerTime", s.triggerTime)
                      .release());
    return Message ("UPDATE_SECTIONS").set ("sections", list).release();
}

juce::var indicationSchedule (const B::SetIndicationScheduleArgs& a)
{
    juce::Array<juce::var> list;
    for (const auto& e : a.schedule)
        list.add (Message::group()
                      .text ("markerId", e.markerId).text ("indicationId", e.indicationId).number ("playbackPositionSec", e.playbackPositionSec)
                      .numberIf (e.truncateAtSec >= 0, "truncateAtSec", e.truncateAtSec)
                      .release());
    return Message ("SET_INDICATION_SCHEDULE").set ("schedule", list).release();
}

juce::var applyStretch (const B::ApplyStretchArgs& a)
{
    return Message ("APPLY_STRETCH")
        .numberIf (a.bpm >= 0, "bpm", a.bpm)
        .number ("semitones", a.semitones)
        .set ("trabajo", (juce::int64) a.trabajo) // unsigned: never negative in the message
        .release();
}

juce::var activatePreloaded (const B::ActivatePreloadedArgs& a)
{
    // A typed start of 0 means "not given": the engine's own default applies.
    return Message ("ACTIVATE_PRELOADED")
        .text ("songId", a.songId)
        .flag ("autoPlay", a.autoPlay)
        .numberIf (a.startPosition != 0, "startPosition", a.startPosition)
        .flag ("fastReset", a.fastReset)
        .release();
}
} // namespace

void installSongClickAdapters (TypedBridge& bridge, TypedAdapterHost& host)
{
    auto& h = host;
    bridge.onUpdateMetronome = [&h] (const B::UpdateMetronomeArgs& a) { h.handleBridgeCommand (updateMetronome (a)); };
    bridge.onStartCountIn = [&h] (const B::StartCountInArgs& a) { h.handleBridgeCommand (startCountIn (a)); };
    bridge.onStopCountIn = plain (h, "STOP_COUNT_IN");
    bridge.onSetTimeSignature = [&h] (const B::SetTimeSignatureArgs& a)
    { h.handleBridgeCommand (Message ("SET_TIME_SIGNATURE").integer ("numerator", a.numerator).integer ("denominator", a.denominator).release()); };
    bridge.onSetTimeSignatureMap = [&h] (const B::SetTimeSignatureMapArgs& a) { h.handleBridgeCommand (timeSignatureMap (a)); };

    bridge.onLoadSong = [&h] (const B::LoadSongArgs& a) { dispatchJsonText (h, a.json, "LOAD_SONG"); };
    bridge.onPreloadSong = [&h] (const B::PreloadSongArgs& a) { dispatchJsonText (h, a.json, "PRELOAD_SONG"); };
    bridge.onActivatePreloaded = [&h] (const B::ActivatePreloadedArgs& a) { h.handleBridgeCommand (activatePreloaded (a)); };
    bridge.onCancelPreload = [&h] (const std::string&, bool soloSiEsCacheOnly)
    { h.handleBridgeCommand (Message ("CANCEL_PRELOAD").flag ("soloSiEsCacheOnly", soloSiEsCacheOnly).release()); };
    bridge.onCancelLoad = plain (h, "CANCEL_LOAD");
    bridge.onPreserveSession = plain (h, "PRESERVE_SESSION");

    bridge.onStartClickSection = [&h] (const B::StartClickSectionArgs& a) { dispatchJsonText (h, a.json, "START_CLICK_SECTION"); };
    bridge.onCancelClick = plain (h, "CANCEL_CLICK_SECTION");
    bridge.onDeactivateClickSectionLoop = plain (h, "CLICK_SECTION_DEACTIVATE_LOOP");
    bridge.onReactivateClickSectionLoop = plain (h, "CLICK_SECTION_REACTIVATE_LOOP");
    bridge.onSetClickSectionRepeat = [&h] (const B::ClickEntryArgs& a)
    { h.handleBridgeCommand (Message ("SET_CLICK_SECTION_REPEAT").text ("entryId", a.entryId).boolean ("repeat", a.enabled).release()); };
    bridge.onSetClickSectionLoop = [&h] (const B::ClickEntryArgs& a)
    { h.handleBridgeCommand (Message ("SET_CLICK_SECTION_LOOP").text ("entryId", a.entryId).boolean ("enabled", a.enabled).release()); };
    bridge.onSetClickSectionNextSeekTarget = [&h] (const B::SetClickSectionNextSeekTargetArgs& a) { h.handleBridgeCommand (nextSeekTarget (a)); };

    bridge.onUpdateGuideState = [&h] (const B::UpdateGuideStateArgs& a) { h.handleBridgeCommand (guideState (a)); };
    bridge.onUpdateSections = [&h] (const B::UpdateSectionsArgs& a) { h.handleBridgeCommand (sections (a)); };
    bridge.onLoadIndicationToRam = [&h] (const B::LoadIndicationToRamArgs& a)
    { h.handleBridgeCommand (Message ("LOAD_INDICATION_TO_RAM").text ("indicationId", a.indicationId).text ("filePath", a.filePath).release()); };
    bridge.onUnloadIndicationFromRam = [&h] (const B::UnloadIndicationFromRamArgs& a)
    { h.handleBridgeCommand (Message ("UNLOAD_INDICATION_FROM_RAM").text ("indicationId", a.indicationId).release()); };
    bridge.onClearIndications = plain (h, "CLEAR_INDICATIONS");
    bridge.onSetIndicationSchedule = [&h] (const B::SetIndicationScheduleArgs& a) { h.handleBridgeCommand (indicationSchedule (a)); };

    bridge.onApplyStretch = [&h] (const B::ApplyStretchArgs& a) { h.handleBridgeCommand (applyStretch (a)); };
    bridge.onClearStretchCache = plain (h, "CLEAR_STRETCH_CACHE");
}
