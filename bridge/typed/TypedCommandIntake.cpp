#include "bridge/typed/TypedBridge.h"

// Written from the bridge's table description; keep in step with corvantix_bridge.fbs.

#include "bridge/typed/CommandBufferCheck.h"
#include "corvantix_bridge_generated.h"

namespace cb = corvantix::bridge;

namespace
{
std::string text (const flatbuffers::String* s)
{
    return s == nullptr ? std::string() : std::string (s->data(), s->size());
}

template <typename T>
std::vector<T> numbers (const flatbuffers::Vector<T>* v)
{
    std::vector<T> out;
    if (v == nullptr)
        return out;
    out.reserve (v->size());
    for (const auto x : *v)
        out.push_back (x);
    return out;
}

template <typename T, typename Read>
auto tables (const flatbuffers::Vector<flatbuffers::Offset<T>>* v, Read read)
{
    std::vector<decltype (read (std::declval<const T&>()))> out;
    if (v == nullptr)
        return out;
    out.reserve (v->size());
    for (const auto* e : *v)
        out.push_back (read (*e));
    return out;
}

// A known type whose table is absent passes the verifier; it is dropped, never read.
void reportMissingPayload (uint8_t type)
{
    juce::Logger::writeToLog ("[TypedBridge] payload ausente type=" + juce::String ((int) type));
}

TypedBridge::BatchMixStateArgs::Track readTrackMixState (const cb::TrackMixState& t)
{
    TypedBridge::BatchMixStateArgs::Track r;
    r.id = text (t.id());
    r.volume = t.volume();
    r.muted = t.muted();
    r.soloed = t.soloed();
    r.highpassHz = t.highpassHz();
    r.lowpassHz = t.lowpassHz();
    r.reverb = t.reverb();
    r.espacio = t.espacio();
    return r;
}

TypedBridge::BatchMixStateArgs::Bus readBusVolume (const cb::BusVolume& t)
{
    TypedBridge::BatchMixStateArgs::Bus r;
    r.groupId = text (t.groupId());
    r.volume = t.volume();
    return r;
}

TypedBridge::BatchMixStateArgs::SeqOverride readSeqGuideOverride (const cb::SeqGuideOverride& t)
{
    TypedBridge::BatchMixStateArgs::SeqOverride r;
    r.id = text (t.id());
    r.volume = t.volume();
    r.muted = t.muted();
    return r;
}

TypedBridge::SetBusRoutingArgs::Route readBusRouteEntry (const cb::BusRouteEntry& t)
{
    TypedBridge::SetBusRoutingArgs::Route r;
    r.busName = text (t.busName());
    r.mode = text (t.mode());
    r.channels = numbers (t.channels());
    return r;
}

TypedBridge::SetChannelOverridesArgs::Entry readChannelOverrideEntry (const cb::ChannelOverrideEntry& t)
{
    TypedBridge::SetChannelOverridesArgs::Entry r;
    r.key = text (t.key());
    r.value = text (t.value());
    return r;
}

TypedBridge::SetTimeSignatureMapArgs::Point readTimeSignaturePoint (const cb::TimeSignaturePoint& t)
{
    TypedBridge::SetTimeSignatureMapArgs::Point r;
    r.time = t.time();
    r.numerator = t.numerator();
    r.denominator = t.denominator();
    return r;
}

TypedBridge::UpdateSectionsArgs::Section readSectionMarker (const cb::SectionMarker& t)
{
    TypedBridge::UpdateSectionsArgs::Section r;
    r.name = text (t.name());
    r.startTime = t.startTime();
    r.type = text (t.type());
    r.triggerTime = t.triggerTime();
    return r;
}

TypedBridge::SetIndicationScheduleArgs::Entry readIndicationScheduleEntry (const cb::IndicationScheduleEntry& t)
{
    TypedBridge::SetIndicationScheduleArgs::Entry r;
    r.markerId = text (t.markerId());
    r.indicationId = text (t.indicationId());
    r.playbackPositionSec = t.playbackPositionSec();
    r.truncateAtSec = t.truncateAtSec();
    return r;
}

TypedBridge::CheckLocalFilesArgs::Item readLocalFileCheckItem (const cb::LocalFileCheckItem& t)
{
    TypedBridge::CheckLocalFilesArgs::Item r;
    r.trackId = text (t.trackId());
    r.path = text (t.path());
    return r;
}

TypedBridge::MidiBusEntryArgs readMidiBusEntry (const cb::MidiBusEntry& t)
{
    TypedBridge::MidiBusEntryArgs r;
    r.busId = text (t.busId());
    r.portId = text (t.portId());
    r.channel = t.channel();
    r.enabled = t.enabled();
    return r;
}

TypedBridge::MidiCueEntryArgs readMidiCueEntry (const cb::MidiCueEntry& t)
{
    TypedBridge::MidiCueEntryArgs r;
    r.id = text (t.id());
    r.name = text (t.name());
    r.time = t.time();
    r.busId = text (t.busId());
    r.messageType = text (t.messageType());
    r.value = t.value();
    r.velocity = t.velocity();
    r.disableOnLoop = t.disableOnLoop();
    r.description = text (t.description());
    return r;
}

TypedBridge::PlayArgs readPlay (const cb::Play& t)
{
    TypedBridge::PlayArgs r;
    r.requestId = text (t.requestId());
    r.fromStart = t.fromStart();
    r.forceCountIn = t.forceCountIn();
    r.startPosition = t.startPosition();
    r.sectionKey = text (t.sectionKey());
    r.sectionPreRoll = t.sectionPreRoll();
    r.countInBpm = t.countInBpm();
    r.countInNumerator = t.countInNumerator();
    r.countInDenominator = t.countInDenominator();
    r.countInTruncateSec = t.countInTruncateSec();
    r.countTempoPropio = t.countTempoPropio();
    r.countInStartOffsetSec = t.countInStartOffsetSec();
    r.countInBars = t.countInBars();
    return r;
}

TypedBridge::SeekArgs readSeek (const cb::Seek& t)
{
    TypedBridge::SeekArgs r;
    r.requestId = text (t.requestId());
    r.position = t.position();
    r.sectionKey = text (t.sectionKey());
    r.sectionPreRoll = t.sectionPreRoll();
    r.countInBpm = t.countInBpm();
    r.countInNumerator = t.countInNumerator();
    r.countInDenominator = t.countInDenominator();
    return r;
}

TypedBridge::LoopSeekArgs readLoopSeek (const cb::LoopSeek& t)
{
    TypedBridge::LoopSeekArgs r;
    r.requestId = text (t.requestId());
    r.position = t.position();
    return r;
}

template <typename Table>
TypedBridge::FadeArgs readFadeArgs (const Table& t)
{
    TypedBridge::FadeArgs r;
    r.requestId = text (t.requestId());
    r.duration = t.duration();
    r.deLaPersona = t.deLaPersona();
    return r;
}

TypedBridge::SetLoopRegionArgs readSetLoopRegion (const cb::SetLoopRegion& t)
{
    TypedBridge::SetLoopRegionArgs r;
    r.requestId = text (t.requestId());
    r.active = t.active();
    r.start = t.start();
    r.end = t.end();
    return r;
}

template <typename Table>
TypedBridge::SetBoundarySeekArgs readSetBoundarySeekArgs (const Table& t)
{
    TypedBridge::SetBoundarySeekArgs r;
    r.requestId = text (t.requestId());
    r.active = t.active();
    r.triggerTime = t.triggerTime();
    r.targetPosition = t.targetPosition();
    return r;
}

TypedBridge::BatchMixStateArgs readBatchMixState (const cb::BatchMixState& t)
{
    TypedBridge::BatchMixStateArgs r;
    r.requestId = text (t.requestId());
    if (const auto* m = t.master())
    {
        r.hasMaster = true;
        r.masterVolume = m->volume();
    }
    r.tracks = tables (t.tracks(), readTrackMixState);
    if (const auto* g = t.guide())
    {
        r.hasGuide = true;
        r.guideVolume = g->volume();
        r.guideMuted = g->muted();
        r.guideSoloed = g->soloed();
    }
    if (const auto* m = t.metronome())
    {
        r.hasMetronome = true;
        r.metronomeMuted = m->muted();
        r.metronomeSoloed = m->soloed();
        r.metronomeVolume = m->volume();
    }
    r.buses = tables (t.buses(), readBusVolume);
    r.seqGuideOverrides = tables (t.seqGuideOverrides(), readSeqGuideOverride);
    return r;
}

TypedBridge::SetTrackVolumeArgs readSetTrackVolume (const cb::SetTrackVolume& t)
{
    TypedBridge::SetTrackVolumeArgs r;
    r.requestId = text (t.requestId());
    r.id = text (t.id());
    r.volume = t.volume();
    return r;
}

TypedBridge::SetTrackMuteArgs readSetTrackMute (const cb::SetTrackMute& t)
{
    TypedBridge::SetTrackMuteArgs r;
    r.requestId = text (t.requestId());
    r.id = text (t.id());
    r.muted = t.muted();
    return r;
}

TypedBridge::SetTrackSoloArgs readSetTrackSolo (const cb::SetTrackSolo& t)
{
    TypedBridge::SetTrackSoloArgs r;
    r.requestId = text (t.requestId());
    r.id = text (t.id());
    r.soloed = t.soloed();
    return r;
}

template <typename Table>
TypedBridge::SetVolumeArgs readSetVolumeArgs (const Table& t)
{
    TypedBridge::SetVolumeArgs r;
    r.requestId = text (t.requestId());
    r.volume = t.volume();
    return r;
}

template <typename Table>
TypedBridge::SetMuteArgs readSetMuteArgs (const Table& t)
{
    TypedBridge::SetMuteArgs r;
    r.requestId = text (t.requestId());
    r.muted = t.muted();
    return r;
}

template <typename Table>
TypedBridge::SetSoloArgs readSetSoloArgs (const Table& t)
{
    TypedBridge::SetSoloArgs r;
    r.requestId = text (t.requestId());
    r.soloed = t.soloed();
    return r;
}

TypedBridge::UpdateMetronomeArgs readUpdateMetronome (const cb::UpdateMetronome& t)
{
    TypedBridge::UpdateMetronomeArgs r;
    r.requestId = text (t.requestId());
    r.volume = t.volume();
    r.sound = text (t.sound());
    r.hasVolumes = t.hasVolumes();
    r.accentVol = t.accentVol();
    r.quarterVol = t.quarterVol();
    r.eighthVol = t.eighthVol();
    r.sixteenthVol = t.sixteenthVol();
    r.hasNoAccents = t.hasNoAccents();
    r.noAccents = t.noAccents();
    return r;
}

template <typename Table>
TypedBridge::SetSourceArgs readSetSourceArgs (const Table& t)
{
    TypedBridge::SetSourceArgs r;
    r.requestId = text (t.requestId());
    r.source = t.source() == 0; // 0 or absent: the internal source
    return r;
}

template <typename Table>
TypedBridge::SetEnabledArgs readSetEnabledArgs (const Table& t)
{
    TypedBridge::SetEnabledArgs r;
    r.requestId = text (t.requestId());
    r.enabled = t.enabled();
    return r;
}

TypedBridge::StartCountInArgs readStartCountIn (const cb::StartCountIn& t)
{
    TypedBridge::StartCountInArgs r;
    r.requestId = text (t.requestId());
    r.bpm = t.bpm();
    r.numerator = t.numerator();
    r.denominator = t.denominator();
    r.sectionKey = text (t.sectionKey());
    r.countInBars = t.countInBars();
    return r;
}

TypedBridge::SetTimeSignatureArgs readSetTimeSignature (const cb::SetTimeSignature& t)
{
    TypedBridge::SetTimeSignatureArgs r;
    r.requestId = text (t.requestId());
    r.numerator = t.numerator();
    r.denominator = t.denominator();
    return r;
}

TypedBridge::SetTimeSignatureMapArgs readSetTimeSignatureMap (const cb::SetTimeSignatureMap& t)
{
    TypedBridge::SetTimeSignatureMapArgs r;
    r.requestId = text (t.requestId());
    r.map = tables (t.map(), readTimeSignaturePoint);
    return r;
}

TypedBridge::SetBusVolumeArgs readSetBusVolume (const cb::SetBusVolume& t)
{
    TypedBridge::SetBusVolumeArgs r;
    r.requestId = text (t.requestId());
    r.groupId = text (t.groupId());
    r.volume = t.volume();
    return r;
}

TypedBridge::SetBusRoutingArgs readSetBusRouting (const cb::SetBusRouting& t)
{
    TypedBridge::SetBusRoutingArgs r;
    r.requestId = text (t.requestId());
    r.routing = tables (t.routing(), readBusRouteEntry);
    return r;
}

TypedBridge::SetChannelOverridesArgs readSetChannelOverrides (const cb::SetChannelOverrides& t)
{
    TypedBridge::SetChannelOverridesArgs r;
    r.requestId = text (t.requestId());
    r.overrides = tables (t.overrides(), readChannelOverrideEntry);
    return r;
}

TypedBridge::StartClickSectionArgs readStartClickSection (const cb::StartClickSection& t)
{
    TypedBridge::StartClickSectionArgs r;
    r.requestId = text (t.requestId());
    r.json = text (t.json());
    return r;
}

TypedBridge::ClickEntryArgs readSetClickSectionRepeat (const cb::SetClickSectionRepeat& t)
{
    TypedBridge::ClickEntryArgs r;
    r.requestId = text (t.requestId());
    r.entryId = text (t.entryId());
    r.enabled = t.repeat();
    return r;
}

TypedBridge::ClickEntryArgs readSetClickSectionLoop (const cb::SetClickSectionLoop& t)
{
    TypedBridge::ClickEntryArgs r;
    r.requestId = text (t.requestId());
    r.entryId = text (t.entryId());
    r.enabled = t.enabled();
    return r;
}

TypedBridge::SetClickSectionNextSeekTargetArgs readSetClickSectionNextSeekTarget (const cb::SetClickSectionNextSeekTarget& t)
{
    TypedBridge::SetClickSectionNextSeekTargetArgs r;
    r.requestId = text (t.requestId());
    r.entryId = text (t.entryId());
    r.target = t.target();
    r.warningIndicationId = text (t.warningIndicationId());
    r.warningSectionName = text (t.warningSectionName());
    r.warningCount = t.warningCount();
    return r;
}

TypedBridge::UpdatePadArgs readUpdatePad (const cb::UpdatePad& t)
{
    TypedBridge::UpdatePadArgs r;
    r.requestId = text (t.requestId());
    r.slot = t.secondPad() ? 2 : 1;
    r.enabled = t.enabled();
    r.file = text (t.file());
    r.volume = t.volume();
    r.fadeTime = t.fadeTime();
    r.key = text (t.key());
    r.masterVolume = t.masterVolume();
    r.highpassHz = t.highpassHz();
    r.lowpassHz = t.lowpassHz();
    return r;
}

template <typename Table>
TypedBridge::PadFileArgs readPadFileArgs (const Table& t)
{
    TypedBridge::PadFileArgs r;
    r.requestId = text (t.requestId());
    r.file = text (t.file());
    return r;
}

TypedBridge::SetContinuePadArgs readSetContinuePad (const cb::SetContinuePad& t)
{
    TypedBridge::SetContinuePadArgs r;
    r.requestId = text (t.requestId());
    r.pad1 = t.pad1();
    r.pad2 = t.pad2();
    return r;
}

TypedBridge::UpdateGuideStateArgs readUpdateGuideState (const cb::UpdateGuideState& t)
{
    TypedBridge::UpdateGuideStateArgs r;
    r.requestId = text (t.requestId());
    r.looping = t.looping();
    r.repeating = t.repeating();
    r.queuedSection = text (t.queuedSection());
    r.sinProxima = t.sinProxima();
    return r;
}

TypedBridge::UpdateSectionsArgs readUpdateSections (const cb::UpdateSections& t)
{
    TypedBridge::UpdateSectionsArgs r;
    r.requestId = text (t.requestId());
    r.sections = tables (t.sections(), readSectionMarker);
    return r;
}

TypedBridge::LoadIndicationToRamArgs readLoadIndicationToRam (const cb::LoadIndicationToRam& t)
{
    TypedBridge::LoadIndicationToRamArgs r;
    r.requestId = text (t.requestId());
    r.indicationId = text (t.indicationId());
    r.filePath = text (t.filePath());
    return r;
}

TypedBridge::UnloadIndicationFromRamArgs readUnloadIndicationFromRam (const cb::UnloadIndicationFromRam& t)
{
    TypedBridge::UnloadIndicationFromRamArgs r;
    r.requestId = text (t.requestId());
    r.indicationId = text (t.indicationId());
    return r;
}

TypedBridge::SetIndicationScheduleArgs readSetIndicationSchedule (const cb::SetIndicationSchedule& t)
{
    TypedBridge::SetIndicationScheduleArgs r;
    r.requestId = text (t.requestId());
    r.schedule = tables (t.schedule(), readIndicationScheduleEntry);
    return r;
}

TypedBridge::SaveFileArgs readSaveFile (const cb::SaveFile& t)
{
    TypedBridge::SaveFileArgs r;
    r.requestId = text (t.requestId());
    r.id = text (t.id());
    r.filename = text (t.filename());
    r.subfolder = text (t.subfolder());
    r.data = text (t.data());
    return r;
}

TypedBridge::SaveAndHashImageArgs readSaveAndHashImage (const cb::SaveAndHashImage& t)
{
    TypedBridge::SaveAndHashImageArgs r;
    r.requestId = text (t.requestId());
    r.id = text (t.id());
    r.filename = text (t.filename());
    r.subfolder = text (t.subfolder());
    r.mimeType = text (t.mimeType());
    r.data = text (t.data());
    return r;
}

TypedBridge::SaveLibraryArgs readSaveLibrary (const cb::SaveLibrary& t)
{
    TypedBridge::SaveLibraryArgs r;
    r.requestId = text (t.requestId());
    r.data = text (t.data());
    return r;
}

TypedBridge::DeleteSongFilesArgs readDeleteSongFiles (const cb::DeleteSongFiles& t)
{
    TypedBridge::DeleteSongFilesArgs r;
    r.requestId = text (t.requestId());
    r.songId = text (t.songId());
    return r;
}

TypedBridge::SetAudioDriverArgs readSetAudioDriver (const cb::SetAudioDriver& t)
{
    TypedBridge::SetAudioDriverArgs r;
    r.requestId = text (t.requestId());
    r.driver = text (t.driver());
    return r;
}

TypedBridge::SetAudioDeviceArgs readSetAudioDevice (const cb::SetAudioDevice& t)
{
    TypedBridge::SetAudioDeviceArgs r;
    r.requestId = text (t.requestId());
    r.device = text (t.device());
    return r;
}

TypedBridge::SetSampleRateArgs readSetSampleRate (const cb::SetSampleRate& t)
{
    TypedBridge::SetSampleRateArgs r;
    r.requestId = text (t.requestId());
    r.sampleRate = t.sampleRate();
    return r;
}

TypedBridge::SetBufferSizeArgs readSetBufferSize (const cb::SetBufferSize& t)
{
    TypedBridge::SetBufferSizeArgs r;
    r.requestId = text (t.requestId());
    r.bufferSize = t.bufferSize();
    return r;
}

TypedBridge::SetSplitMonitorArgs readSetSplitMonitor (const cb::SetSplitMonitor& t)
{
    TypedBridge::SetSplitMonitorArgs r;
    r.requestId = text (t.requestId());
    r.enabled = t.enabled();
    return r;
}

TypedBridge::SetPerformanceLevelArgs readSetPerformanceLevel (const cb::SetPerformanceLevel& t)
{
    TypedBridge::SetPerformanceLevelArgs r;
    r.requestId = text (t.requestId());
    r.level = text (t.level());
    return r;
}

TypedBridge::RedundancyEnableArgs readRedundancyEnable (const cb::RedundancyEnable& t)
{
    TypedBridge::RedundancyEnableArgs r;
    r.requestId = text (t.requestId());
    r.role = text (t.role());
    return r;
}

TypedBridge::ApplyStretchArgs readApplyStretch (const cb::ApplyStretch& t)
{
    TypedBridge::ApplyStretchArgs r;
    r.requestId = text (t.requestId());
    r.bpm = t.bpm();
    r.semitones = t.semitones();
    r.trabajo = t.trabajo();
    return r;
}

TypedBridge::SaveAndTranscodeArgs readSaveAndTranscode (const cb::SaveAndTranscode& t)
{
    TypedBridge::SaveAndTranscodeArgs r;
    r.requestId = text (t.requestId());
    r.id = text (t.id());
    r.filename = text (t.filename());
    r.subfolder = text (t.subfolder());
    r.trackId = text (t.trackId());
    r.data = text (t.data());
    return r;
}

TypedBridge::ExportMixArgs readExportMix (const cb::ExportMix& t)
{
    TypedBridge::ExportMixArgs r;
    r.requestId = text (t.requestId());
    r.json = text (t.json());
    return r;
}

TypedBridge::SetMidiMasterArgs readSetMidiMaster (const cb::SetMidiMaster& t)
{
    TypedBridge::SetMidiMasterArgs r;
    r.requestId = text (t.requestId());
    r.enabled = t.enabled();
    return r;
}

TypedBridge::SetMidiBusesArgs readSetMidiBuses (const cb::SetMidiBuses& t)
{
    TypedBridge::SetMidiBusesArgs r;
    r.requestId = text (t.requestId());
    r.buses = tables (t.buses(), readMidiBusEntry);
    return r;
}

template <typename Table>
TypedBridge::MidiDeviceIdArgs readMidiDeviceIdArgs (const Table& t)
{
    TypedBridge::MidiDeviceIdArgs r;
    r.requestId = text (t.requestId());
    r.deviceId = text (t.deviceId());
    return r;
}

TypedBridge::SendMidiMessageArgs readSendMidiMessage (const cb::SendMidiMessage& t)
{
    TypedBridge::SendMidiMessageArgs r;
    r.requestId = text (t.requestId());
    r.channel = t.channel();
    r.type = text (t.type());
    r.value = t.value();
    r.subValue = t.subValue();
    return r;
}

TypedBridge::UpdateMidiCuesArgs readUpdateMidiCues (const cb::UpdateMidiCues& t)
{
    TypedBridge::UpdateMidiCuesArgs r;
    r.requestId = text (t.requestId());
    r.cues = tables (t.cues(), readMidiCueEntry);
    return r;
}

TypedBridge::SessionStartServerArgs readSessionStartServer (const cb::SessionStartServer& t)
{
    TypedBridge::SessionStartServerArgs r;
    r.requestId = text (t.requestId());
    r.port = t.port();
    r.mode = text (t.mode());
    return r;
}

TypedBridge::SessionApproveClientArgs readSessionApproveClient (const cb::SessionApproveClient& t)
{
    TypedBridge::SessionApproveClientArgs r;
    r.requestId = text (t.requestId());
    r.clientId = text (t.clientId());
    r.approved = t.approved();
    return r;
}

TypedBridge::SessionClientArgs readSessionKickClient (const cb::SessionKickClient& t)
{
    TypedBridge::SessionClientArgs r;
    r.requestId = text (t.requestId());
    r.clientId = text (t.clientId());
    return r;
}

template <typename Table>
TypedBridge::SessionBroadcastArgs readSessionBroadcastArgs (const Table& t)
{
    TypedBridge::SessionBroadcastArgs r;
    r.requestId = text (t.requestId());
    r.payload = text (t.payload());
    return r;
}

TypedBridge::SessionCommandResultArgs readSessionCommandResult (const cb::SessionCommandResult& t)
{
    TypedBridge::SessionCommandResultArgs r;
    r.requestId = text (t.requestId());
    r.clientId = text (t.clientId());
    r.commandId = text (t.commandId());
    r.success = t.success();
    r.error = text (t.error());
    return r;
}

TypedBridge::SetCloudConfigArgs readSetCloudConfig (const cb::SetCloudConfig& t)
{
    TypedBridge::SetCloudConfigArgs r;
    r.requestId = text (t.requestId());
    r.supabaseUrl = text (t.supabaseUrl());
    r.anonKey = text (t.anonKey());
    r.authToken = text (t.authToken());
    r.workspaceId = text (t.workspaceId());
    return r;
}

TypedBridge::EnqueueUploadArgs readEnqueueUpload (const cb::EnqueueUpload& t)
{
    TypedBridge::EnqueueUploadArgs r;
    r.requestId = text (t.requestId());
    r.contentHash = text (t.contentHash());
    r.localPath = text (t.localPath());
    r.sizeBytes = t.sizeBytes();
    r.workspaceId = text (t.workspaceId());
    r.kind = text (t.kind());
    r.refKind = text (t.refKind());
    if (const auto* g = t.refs())
    {
        r.songId = text (g->songId());
        r.trackId = text (g->trackId());
        r.padId = text (g->padId());
        r.padFileId = text (g->padFileId());
        r.eventId = text (g->eventId());
    }
    if (const auto* g = t.audio())
    {
        r.sampleRate = g->sampleRate();
        r.channels = g->channels();
        r.bitDepth = g->bitDepth();
        r.duration = g->duration();
    }
    if (const auto* g = t.image())
    {
        r.mimeType = text (g->mimeType());
        r.imageWidth = g->imageWidth();
        r.imageHeight = g->imageHeight();
    }
    r.prioridad = text (t.prioridad());
    return r;
}

TypedBridge::EnqueueDownloadArgs readEnqueueDownload (const cb::EnqueueDownload& t)
{
    TypedBridge::EnqueueDownloadArgs r;
    r.requestId = text (t.requestId());
    r.audioFileId = text (t.audioFileId());
    r.kind = text (t.kind());
    r.refKind = text (t.refKind());
    if (const auto* g = t.refs())
    {
        r.songId = text (g->songId());
        r.trackId = text (g->trackId());
        r.padId = text (g->padId());
        r.padFileId = text (g->padFileId());
        r.eventId = text (g->eventId());
    }
    r.expectedBytes = t.expectedBytes();
    r.contentHash = text (t.contentHash());
    r.prioridad = text (t.prioridad());
    return r;
}

TypedBridge::CloudCorrelatedArgs readGetUploadQueue (const cb::GetUploadQueue& t)
{
    TypedBridge::CloudCorrelatedArgs r;
    r.requestId = text (t.requestId());
    r.id = text (t.id());
    return r;
}

TypedBridge::CheckLocalFilesArgs readCheckLocalFiles (const cb::CheckLocalFiles& t)
{
    TypedBridge::CheckLocalFilesArgs r;
    r.requestId = text (t.requestId());
    r.id = text (t.id());
    r.items = tables (t.items(), readLocalFileCheckItem);
    return r;
}

TypedBridge::LoadSongArgs readLoadSong (const cb::LoadSong& t)
{
    TypedBridge::LoadSongArgs r;
    r.requestId = text (t.requestId());
    r.json = text (t.json());
    return r;
}

TypedBridge::PreloadSongArgs readPreloadSong (const cb::PreloadSong& t)
{
    TypedBridge::PreloadSongArgs r;
    r.requestId = text (t.requestId());
    r.json = text (t.json());
    return r;
}

TypedBridge::ActivatePreloadedArgs readActivatePreloaded (const cb::ActivatePreloaded& t)
{
    TypedBridge::ActivatePreloadedArgs r;
    r.requestId = text (t.requestId());
    r.songId = text (t.songId());
    r.autoPlay = t.autoPlay();
    r.startPosition = t.startPosition();
    r.fastReset = t.fastReset();
    return r;
}

TypedBridge::CancelDownloadArgs readCancelDownload (const cb::CancelDownload& t)
{
    TypedBridge::CancelDownloadArgs r;
    r.requestId = text (t.requestId());
    r.jobId = text (t.jobId());
    r.audioFileId = text (t.audioFileId());
    r.kind = text (t.kind());
    r.refKind = text (t.refKind());
    r.songId = text (t.songId());
    r.trackId = text (t.trackId());
    r.padId = text (t.padId());
    r.padFileId = text (t.padFileId());
    r.indicationId = text (t.indicationId());
    r.eventId = text (t.eventId());
    return r;
}

} // namespace

void TypedBridge::handleIncoming (const std::string& base64Text)
{
    juce::MemoryOutputStream decoded (256);
    if (! juce::Base64::convertFromBase64 (decoded, juce::String::fromUTF8 (base64Text.data(), (int) base64Text.size())))
    {
        juce::Logger::writeToLog ("[TypedBridge] base64 decode failed");
        return;
    }

    const auto* bytes = static_cast<const uint8_t*> (decoded.getData());
    const auto size = decoded.getDataSize();
    if (! corvantix::typed::verifyCommandBuffer (bytes, size))
    {
        juce::Logger::writeToLog ("[TypedBridge] FlatBuffer verification failed");
        return;
    }

    const auto& message = *flatbuffers::GetRoot<cb::ToNativeMessage> (bytes);
    const auto type = static_cast<uint8_t> (message.payload_type());
    switch (message.payload_type())
    {
    case cb::ToNativePayload_Play:
        if (! onPlay)
            return;
        if (const auto* t = message.payload_as_Play())
            onPlay (readPlay (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_Pause:
        if (! onPause)
            return;
        if (const auto* t = message.payload_as_Pause())
            onPause (text (t->requestId()));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_Stop:
        if (! onStop)
            return;
        if (const auto* t = message.payload_as_Stop())
            onStop (text (t->requestId()));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_Resume:
        if (! onResume)
            return;
        if (const auto* t = message.payload_as_Resume())
            onResume (text (t->requestId()));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_Seek:
        if (! onSeek)
            return;
        if (const auto* t = message.payload_as_Seek())
            onSeek (readSeek (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_LoopSeek:
        if (! onLoopSeek)
            return;
        if (const auto* t = message.payload_as_LoopSeek())
            onLoopSeek (readLoopSeek (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_FadeIn:
        if (! onFadeIn)
            return;
        if (const auto* t = message.payload_as_FadeIn())
            onFadeIn (readFadeArgs (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_FadeOut:
        if (! onFadeOut)
            return;
        if (const auto* t = message.payload_as_FadeOut())
            onFadeOut (readFadeArgs (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SetLoopRegion:
        if (! onSetLoopRegion)
            return;
        if (const auto* t = message.payload_as_SetLoopRegion())
            onSetLoopRegion (readSetLoopRegion (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SetBoundarySeek:
        if (! onSetBoundarySeek)
            return;
        if (const auto* t = message.payload_as_SetBoundarySeek())
            onSetBoundarySeek (readSetBoundarySeekArgs (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SetBoundarySeekSampleAccurate:
        if (! onSetBoundarySeekSampleAccurate)
            return;
        if (const auto* t = message.payload_as_SetBoundarySeekSampleAccurate())
            onSetBoundarySeekSampleAccurate (readSetBoundarySeekArgs (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SetTrackVolume:
        if (! onSetTrackVolume)
            return;
        if (const auto* t = message.payload_as_SetTrackVolume())
            onSetTrackVolume (readSetTrackVolume (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SetTrackMute:
        if (! onSetTrackMute)
            return;
        if (const auto* t = message.payload_as_SetTrackMute())
            onSetTrackMute (readSetTrackMute (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SetTrackSolo:
        if (! onSetTrackSolo)
            return;
        if (const auto* t = message.payload_as_SetTrackSolo())
            onSetTrackSolo (readSetTrackSolo (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SetMasterVolume:
        if (! onSetMasterVolume)
            return;
        if (const auto* t = message.payload_as_SetMasterVolume())
            onSetMasterVolume (readSetVolumeArgs (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SetGuideVolume:
        if (! onSetGuideVolume)
            return;
        if (const auto* t = message.payload_as_SetGuideVolume())
            onSetGuideVolume (readSetVolumeArgs (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SetGuideMute:
        if (! onSetGuideMute)
            return;
        if (const auto* t = message.payload_as_SetGuideMute())
            onSetGuideMute (readSetMuteArgs (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SetGuideSolo:
        if (! onSetGuideSolo)
            return;
        if (const auto* t = message.payload_as_SetGuideSolo())
            onSetGuideSolo (readSetSoloArgs (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SetMetronomeMute:
        if (! onSetMetronomeMute)
            return;
        if (const auto* t = message.payload_as_SetMetronomeMute())
            onSetMetronomeMute (readSetMuteArgs (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SetMetronomeSolo:
        if (! onSetMetronomeSolo)
            return;
        if (const auto* t = message.payload_as_SetMetronomeSolo())
            onSetMetronomeSolo (readSetSoloArgs (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_BatchMixState:
        if (! onBatchMixState)
            return;
        if (const auto* t = message.payload_as_BatchMixState())
            onBatchMixState (readBatchMixState (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_UpdateMetronome:
        if (! onUpdateMetronome)
            return;
        if (const auto* t = message.payload_as_UpdateMetronome())
            onUpdateMetronome (readUpdateMetronome (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SetClickSource:
        if (! onSetClickSource)
            return;
        if (const auto* t = message.payload_as_SetClickSource())
            onSetClickSource (readSetSourceArgs (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SetGuideSource:
        if (! onSetGuideSource)
            return;
        if (const auto* t = message.payload_as_SetGuideSource())
            onSetGuideSource (readSetSourceArgs (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SetCountIn:
        if (! onSetCountIn)
            return;
        if (const auto* t = message.payload_as_SetCountIn())
            onSetCountIn (readSetEnabledArgs (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SetSectionAnnounceFullbar:
        if (! onSetSectionAnnounceFullbar)
            return;
        if (const auto* t = message.payload_as_SetSectionAnnounceFullbar())
            onSetSectionAnnounceFullbar (readSetEnabledArgs (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_StartCountIn:
        if (! onStartCountIn)
            return;
        if (const auto* t = message.payload_as_StartCountIn())
            onStartCountIn (readStartCountIn (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_StopCountIn:
        if (! onStopCountIn)
            return;
        if (const auto* t = message.payload_as_StopCountIn())
            onStopCountIn (text (t->requestId()));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SetTimeSignature:
        if (! onSetTimeSignature)
            return;
        if (const auto* t = message.payload_as_SetTimeSignature())
            onSetTimeSignature (readSetTimeSignature (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SetTimeSignatureMap:
        if (! onSetTimeSignatureMap)
            return;
        if (const auto* t = message.payload_as_SetTimeSignatureMap())
            onSetTimeSignatureMap (readSetTimeSignatureMap (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SetBusVolume:
        if (! onSetBusVolume)
            return;
        if (const auto* t = message.payload_as_SetBusVolume())
            onSetBusVolume (readSetBusVolume (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SetBusRouting:
        if (! onSetBusRouting)
            return;
        if (const auto* t = message.payload_as_SetBusRouting())
            onSetBusRouting (readSetBusRouting (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SetChannelOverrides:
        if (! onSetChannelOverrides)
            return;
        if (const auto* t = message.payload_as_SetChannelOverrides())
            onSetChannelOverrides (readSetChannelOverrides (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_LoadSong:
        if (! onLoadSong)
            return;
        if (const auto* t = message.payload_as_LoadSong())
            onLoadSong (readLoadSong (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_PreloadSong:
        if (! onPreloadSong)
            return;
        if (const auto* t = message.payload_as_PreloadSong())
            onPreloadSong (readPreloadSong (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_ActivatePreloaded:
        if (! onActivatePreloaded)
            return;
        if (const auto* t = message.payload_as_ActivatePreloaded())
            onActivatePreloaded (readActivatePreloaded (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_CancelPreload:
        if (! onCancelPreload)
            return;
        if (const auto* t = message.payload_as_CancelPreload())
            onCancelPreload (text (t->requestId()), t->soloSiEsCacheOnly());
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_CancelLoad:
        if (! onCancelLoad)
            return;
        if (const auto* t = message.payload_as_CancelLoad())
            onCancelLoad (text (t->requestId()));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_PreserveSession:
        if (! onPreserveSession)
            return;
        if (const auto* t = message.payload_as_PreserveSession())
            onPreserveSession (text (t->requestId()));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_StartClickSection:
        if (! onStartClickSection)
            return;
        if (const auto* t = message.payload_as_StartClickSection())
            onStartClickSection (readStartClickSection (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_CancelClick:
        if (! onCancelClick)
            return;
        if (const auto* t = message.payload_as_CancelClick())
            onCancelClick (text (t->requestId()));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_DeactivateClickSectionLoop:
        if (! onDeactivateClickSectionLoop)
            return;
        if (const auto* t = message.payload_as_DeactivateClickSectionLoop())
            onDeactivateClickSectionLoop (text (t->requestId()));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_ReactivateClickSectionLoop:
        if (! onReactivateClickSectionLoop)
            return;
        if (const auto* t = message.payload_as_ReactivateClickSectionLoop())
            onReactivateClickSectionLoop (text (t->requestId()));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SetClickSectionRepeat:
        if (! onSetClickSectionRepeat)
            return;
        if (const auto* t = message.payload_as_SetClickSectionRepeat())
            onSetClickSectionRepeat (readSetClickSectionRepeat (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SetClickSectionLoop:
        if (! onSetClickSectionLoop)
            return;
        if (const auto* t = message.payload_as_SetClickSectionLoop())
            onSetClickSectionLoop (readSetClickSectionLoop (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SetClickSectionNextSeekTarget:
        if (! onSetClickSectionNextSeekTarget)
            return;
        if (const auto* t = message.payload_as_SetClickSectionNextSeekTarget())
            onSetClickSectionNextSeekTarget (readSetClickSectionNextSeekTarget (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_UpdatePad:
        if (! onUpdatePad)
            return;
        if (const auto* t = message.payload_as_UpdatePad())
            onUpdatePad (readUpdatePad (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_PreloadPad:
        if (! onPreloadPad)
            return;
        if (const auto* t = message.payload_as_PreloadPad())
            onPreloadPad (readPadFileArgs (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_ReleasePad:
        if (! onReleasePad)
            return;
        if (const auto* t = message.payload_as_ReleasePad())
            onReleasePad (readPadFileArgs (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_ReleaseAllPads:
        if (! onReleaseAllPads)
            return;
        if (const auto* t = message.payload_as_ReleaseAllPads())
            onReleaseAllPads (text (t->requestId()));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SetContinuePad:
        if (! onSetContinuePad)
            return;
        if (const auto* t = message.payload_as_SetContinuePad())
            onSetContinuePad (readSetContinuePad (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_UpdateGuideState:
        if (! onUpdateGuideState)
            return;
        if (const auto* t = message.payload_as_UpdateGuideState())
            onUpdateGuideState (readUpdateGuideState (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_UpdateSections:
        if (! onUpdateSections)
            return;
        if (const auto* t = message.payload_as_UpdateSections())
            onUpdateSections (readUpdateSections (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_WindowMinimize:
        if (! onWindowMinimize)
            return;
        if (const auto* t = message.payload_as_WindowMinimize())
            onWindowMinimize (text (t->requestId()));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_WindowToggleMaximize:
        if (! onWindowToggleMaximize)
            return;
        if (const auto* t = message.payload_as_WindowToggleMaximize())
            onWindowToggleMaximize (text (t->requestId()));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_WindowBeginDrag:
        if (! onWindowBeginDrag)
            return;
        if (const auto* t = message.payload_as_WindowBeginDrag())
            onWindowBeginDrag (text (t->requestId()));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_WindowClose:
        if (! onWindowClose)
            return;
        if (const auto* t = message.payload_as_WindowClose())
            onWindowClose (text (t->requestId()));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_LoadIndicationToRam:
        if (! onLoadIndicationToRam)
            return;
        if (const auto* t = message.payload_as_LoadIndicationToRam())
            onLoadIndicationToRam (readLoadIndicationToRam (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_UnloadIndicationFromRam:
        if (! onUnloadIndicationFromRam)
            return;
        if (const auto* t = message.payload_as_UnloadIndicationFromRam())
            onUnloadIndicationFromRam (readUnloadIndicationFromRam (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_ClearIndications:
        if (! onClearIndications)
            return;
        if (const auto* t = message.payload_as_ClearIndications())
            onClearIndications (text (t->requestId()));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SetIndicationSchedule:
        if (! onSetIndicationSchedule)
            return;
        if (const auto* t = message.payload_as_SetIndicationSchedule())
            onSetIndicationSchedule (readSetIndicationSchedule (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SaveFile:
        if (! onSaveFile)
            return;
        if (const auto* t = message.payload_as_SaveFile())
            onSaveFile (readSaveFile (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SaveAndHashImage:
        if (! onSaveAndHashImage)
            return;
        if (const auto* t = message.payload_as_SaveAndHashImage())
            onSaveAndHashImage (readSaveAndHashImage (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SaveLibrary:
        if (! onSaveLibrary)
            return;
        if (const auto* t = message.payload_as_SaveLibrary())
            onSaveLibrary (readSaveLibrary (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_DeleteSongFiles:
        if (! onDeleteSongFiles)
            return;
        if (const auto* t = message.payload_as_DeleteSongFiles())
            onDeleteSongFiles (readDeleteSongFiles (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_GetAudioDevices:
        if (! onGetAudioDevices)
            return;
        if (const auto* t = message.payload_as_GetAudioDevices())
            onGetAudioDevices (text (t->requestId()));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SetAudioDriver:
        if (! onSetAudioDriver)
            return;
        if (const auto* t = message.payload_as_SetAudioDriver())
            onSetAudioDriver (readSetAudioDriver (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SetAudioDevice:
        if (! onSetAudioDevice)
            return;
        if (const auto* t = message.payload_as_SetAudioDevice())
            onSetAudioDevice (readSetAudioDevice (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SetSampleRate:
        if (! onSetSampleRate)
            return;
        if (const auto* t = message.payload_as_SetSampleRate())
            onSetSampleRate (readSetSampleRate (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SetBufferSize:
        if (! onSetBufferSize)
            return;
        if (const auto* t = message.payload_as_SetBufferSize())
            onSetBufferSize (readSetBufferSize (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_OpenAsioPanel:
        if (! onOpenAsioPanel)
            return;
        if (const auto* t = message.payload_as_OpenAsioPanel())
            onOpenAsioPanel (text (t->requestId()));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SetSplitMonitor:
        if (! onSetSplitMonitor)
            return;
        if (const auto* t = message.payload_as_SetSplitMonitor())
            onSetSplitMonitor (readSetSplitMonitor (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SetPerformanceLevel:
        if (! onSetPerformanceLevel)
            return;
        if (const auto* t = message.payload_as_SetPerformanceLevel())
            onSetPerformanceLevel (readSetPerformanceLevel (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_RedundancyEnable:
        if (! onRedundancyEnable)
            return;
        if (const auto* t = message.payload_as_RedundancyEnable())
            onRedundancyEnable (readRedundancyEnable (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_RedundancyDisable:
        if (! onRedundancyDisable)
            return;
        if (const auto* t = message.payload_as_RedundancyDisable())
            onRedundancyDisable (text (t->requestId()));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_RedundancyForceTakeover:
        if (! onRedundancyForceTakeover)
            return;
        if (const auto* t = message.payload_as_RedundancyForceTakeover())
            onRedundancyForceTakeover (text (t->requestId()));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_FullReset:
        if (! onFullReset)
            return;
        if (const auto* t = message.payload_as_FullReset())
            onFullReset (text (t->requestId()));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_GetMidiDevices:
        if (! onGetMidiDevices)
            return;
        if (const auto* t = message.payload_as_GetMidiDevices())
            onGetMidiDevices (text (t->requestId()));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_GetMidiInputDevices:
        if (! onGetMidiInputDevices)
            return;
        if (const auto* t = message.payload_as_GetMidiInputDevices())
            onGetMidiInputDevices (text (t->requestId()));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SetMidiMaster:
        if (! onSetMidiMaster)
            return;
        if (const auto* t = message.payload_as_SetMidiMaster())
            onSetMidiMaster (readSetMidiMaster (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SetMidiBuses:
        if (! onSetMidiBuses)
            return;
        if (const auto* t = message.payload_as_SetMidiBuses())
            onSetMidiBuses (readSetMidiBuses (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_EnableMidiInput:
        if (! onEnableMidiInput)
            return;
        if (const auto* t = message.payload_as_EnableMidiInput())
            onEnableMidiInput (readMidiDeviceIdArgs (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_DisableMidiInput:
        if (! onDisableMidiInput)
            return;
        if (const auto* t = message.payload_as_DisableMidiInput())
            onDisableMidiInput (readMidiDeviceIdArgs (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SendMidiMessage:
        if (! onSendMidiMessage)
            return;
        if (const auto* t = message.payload_as_SendMidiMessage())
            onSendMidiMessage (readSendMidiMessage (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_UpdateMidiCues:
        if (! onUpdateMidiCues)
            return;
        if (const auto* t = message.payload_as_UpdateMidiCues())
            onUpdateMidiCues (readUpdateMidiCues (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_ApplyStretch:
        if (! onApplyStretch)
            return;
        if (const auto* t = message.payload_as_ApplyStretch())
            onApplyStretch (readApplyStretch (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_ClearStretchCache:
        if (! onClearStretchCache)
            return;
        if (const auto* t = message.payload_as_ClearStretchCache())
            onClearStretchCache (text (t->requestId()));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SaveAndTranscode:
        if (! onSaveAndTranscode)
            return;
        if (const auto* t = message.payload_as_SaveAndTranscode())
            onSaveAndTranscode (readSaveAndTranscode (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_CancelTranscodes:
        if (! onCancelTranscodes)
            return;
        if (const auto* t = message.payload_as_CancelTranscodes())
            onCancelTranscodes (text (t->requestId()));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_ExportMix:
        if (! onExportMix)
            return;
        if (const auto* t = message.payload_as_ExportMix())
            onExportMix (readExportMix (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_ExportMixCancel:
        if (! onExportMixCancel)
            return;
        if (const auto* t = message.payload_as_ExportMixCancel())
            onExportMixCancel (text (t->requestId()));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SessionStartServer:
        if (! onSessionStartServer)
            return;
        if (const auto* t = message.payload_as_SessionStartServer())
            onSessionStartServer (readSessionStartServer (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SessionStopServer:
        if (! onSessionStopServer)
            return;
        if (const auto* t = message.payload_as_SessionStopServer())
            onSessionStopServer (text (t->requestId()));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SessionApproveClient:
        if (! onSessionApproveClient)
            return;
        if (const auto* t = message.payload_as_SessionApproveClient())
            onSessionApproveClient (readSessionApproveClient (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SessionKickClient:
        if (! onSessionKickClient)
            return;
        if (const auto* t = message.payload_as_SessionKickClient())
            onSessionKickClient (readSessionKickClient (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SessionBroadcastSection:
        if (! onSessionBroadcastSection)
            return;
        if (const auto* t = message.payload_as_SessionBroadcastSection())
            onSessionBroadcastSection (readSessionBroadcastArgs (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SessionBroadcastTransport:
        if (! onSessionBroadcastTransport)
            return;
        if (const auto* t = message.payload_as_SessionBroadcastTransport())
            onSessionBroadcastTransport (readSessionBroadcastArgs (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SessionCommandResult:
        if (! onSessionCommandResult)
            return;
        if (const auto* t = message.payload_as_SessionCommandResult())
            onSessionCommandResult (readSessionCommandResult (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_SetCloudConfig:
        if (! onSetCloudConfig)
            return;
        if (const auto* t = message.payload_as_SetCloudConfig())
            onSetCloudConfig (readSetCloudConfig (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_EnqueueUpload:
        if (! onEnqueueUpload)
            return;
        if (const auto* t = message.payload_as_EnqueueUpload())
            onEnqueueUpload (readEnqueueUpload (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_EnqueueDownload:
        if (! onEnqueueDownload)
            return;
        if (const auto* t = message.payload_as_EnqueueDownload())
            onEnqueueDownload (readEnqueueDownload (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_CancelDownload:
        if (! onCancelDownload)
            return;
        if (const auto* t = message.payload_as_CancelDownload())
            onCancelDownload (readCancelDownload (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_GetUploadQueue:
        if (! onGetUploadQueue)
            return;
        if (const auto* t = message.payload_as_GetUploadQueue())
            onGetUploadQueue (readGetUploadQueue (*t));
        else
            reportMissingPayload (type);
        return;
    case cb::ToNativePayload_CheckLocalFiles:
        if (! onCheckLocalFiles)
            return;
        if (const auto* t = message.payload_as_CheckLocalFiles())
            onCheckLocalFiles (readCheckLocalFiles (*t));
        else
            reportMissingPayload (type);
        return;
    default:
        break;
    }

    if (onUnknownPayload)
        onUnknownPayload (static_cast<cb::ToNativePayload> (type));
}
