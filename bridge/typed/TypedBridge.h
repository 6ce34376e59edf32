#pragma once

// Written from the bridge's table description; keep in step with corvantix_bridge.fbs.

#include "bridge/NativeBridge.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corvantix::bridge
{
enum ToNativePayload : uint8_t;
}

/** The binary form of the bridge. Commands arrive as FlatBuffers tables inside
    {"action": "TYPED_BRIDGE_V1", "data": base64}; the intake verifies them, copies the
    table into its plain record and calls the one handler the owner installed. Events
    leave the same way through the send operations. Message thread only. */
class TypedBridge
{
public:
    //==== records handed to the handlers (member 0 is always requestId, never acted on) ====
    struct MidiBusEntryArgs
    {
        std::string busId;
        std::string portId;
        int32_t channel = 0;
        bool enabled = false;
    };

    struct MidiCueEntryArgs
    {
        std::string id;
        std::string name;
        double time = 0;
        std::string busId;
        std::string messageType;
        int32_t value = 0;
        int32_t velocity = -1;
        bool disableOnLoop = false;
        std::string description;
    };

    struct PlayArgs
    {
        std::string requestId;
        bool fromStart = false;
        bool forceCountIn = false;
        double startPosition = -1.0;
        std::string sectionKey;
        bool sectionPreRoll = false;
        double countInBpm = 0;
        int32_t countInNumerator = 0;
        int32_t countInDenominator = 0;
        double countInTruncateSec = -1.0;
        bool countTempoPropio = false;
        double countInStartOffsetSec = -1.0;
        int32_t countInBars = 0;
    };

    struct SeekArgs
    {
        std::string requestId;
        double position = 0;
        std::string sectionKey;
        bool sectionPreRoll = false;
        double countInBpm = 0;
        int32_t countInNumerator = 0;
        int32_t countInDenominator = 0;
    };

    struct LoopSeekArgs
    {
        std::string requestId;
        double position = 0;
    };

    struct FadeArgs
    {
        std::string requestId;
        double duration = 0;
        bool deLaPersona = false;
    };

    struct SetLoopRegionArgs
    {
        std::string requestId;
        bool active = false;
        double start = 0;
        double end = 0;
    };

    struct SetBoundarySeekArgs
    {
        std::string requestId;
        bool active = false;
        double triggerTime = 0;
        double targetPosition = 0;
    };

    struct BatchMixStateArgs
    {
        struct Track
        {
            std::string id;
            float volume = 0;
            bool muted = false;
            bool soloed = false;
            float highpassHz = 0;
            float lowpassHz = 0;
            float reverb = -1.0f;
            float espacio = -1.0f;
        };

        struct Bus
        {
            std::string groupId;
            float volume = 0;
        };

        struct SeqOverride
        {
            std::string id;
            float volume = 0;
            bool muted = false;
        };

        std::string requestId;
        bool hasMaster = false;
        float masterVolume = 0;
        std::vector<Track> tracks;
        bool hasGuide = false;
        float guideVolume = 0;
        bool guideMuted = false;
        bool guideSoloed = false;
        bool hasMetronome = false;
        bool metronomeMuted = false;
        bool metronomeSoloed = false;
        float metronomeVolume = 0;
        std::vector<Bus> buses;
        std::vector<SeqOverride> seqGuideOverrides;
    };

    struct SetTrackVolumeArgs
    {
        std::string requestId;
        std::string id;
        float volume = 0;
    };

    struct SetTrackMuteArgs
    {
        std::string requestId;
        std::string id;
        bool muted = false;
    };

    struct SetTrackSoloArgs
    {
        std::string requestId;
        std::string id;
        bool soloed = false;
    };

    struct SetVolumeArgs
    {
        std::string requestId;
        float volume = 0;
    };

    struct SetMuteArgs
    {
        std::string requestId;
        bool muted = false;
    };

    struct SetSoloArgs
    {
        std::string requestId;
        bool soloed = false;
    };

    struct UpdateMetronomeArgs
    {
        std::string requestId;
        float volume = 0;
        std::string sound;
        bool hasVolumes = false;
        float accentVol = 0;
        float quarterVol = 0;
        float eighthVol = 0;
        float sixteenthVol = 0;
        bool hasNoAccents = false;
        bool noAccents = false;
    };

    struct SetSourceArgs
    {
        std::string requestId;
        bool source = true;
    };

    struct SetEnabledArgs
    {
        std::string requestId;
        bool enabled = false;
    };

    struct StartCountInArgs
    {
        std::string requestId;
        double bpm = 120.0;
        int32_t numerator = 4;
        int32_t denominator = 4;
        std::string sectionKey;
        int32_t countInBars = 0;
    };

    struct SetTimeSignatureArgs
    {
        std::string requestId;
        int32_t numerator = 4;
        int32_t denominator = 4;
    };

    struct SetTimeSignatureMapArgs
    {
        struct Point
        {
            double time = 0;
            int32_t numerator = 4;
            int32_t denominator = 4;
        };

        std::string requestId;
        std::vector<Point> map;
    };

    struct SetBusVolumeArgs
    {
        std::string requestId;
        std::string groupId;
        float volume = 0;
    };

    struct SetBusRoutingArgs
    {
        struct Route
        {
            std::string busName;
            std::string mode;
            std::vector<int32_t> channels;
        };

        std::string requestId;
        std::vector<Route> routing;
    };

    struct SetChannelOverridesArgs
    {
        struct Entry
        {
            std::string key;
            std::string value;
        };

        std::string requestId;
        std::vector<Entry> overrides;
    };

    struct StartClickSectionArgs
    {
        std::string requestId;
        std::string json;
    };

    struct ClickEntryArgs
    {
        std::string requestId;
        std::string entryId;
        bool enabled = false;
    };

    struct SetClickSectionNextSeekTargetArgs
    {
        std::string requestId;
        std::string entryId;
        double target = -1.0;
        std::string warningIndicationId;
        std::string warningSectionName;
        bool warningCount = false;
    };

    struct UpdatePadArgs
    {
        std::string requestId;
        int32_t slot = 1;
        bool enabled = false;
        std::string file;
        float volume = 0;
        float fadeTime = 0;
        std::string key;
        float masterVolume = -1000.0f;
        float highpassHz = 0;
        float lowpassHz = 0;
    };

    struct PadFileArgs
    {
        std::string requestId;
        std::string file;
    };

    struct SetContinuePadArgs
    {
        std::string requestId;
        bool pad1 = false;
        bool pad2 = false;
    };

    struct UpdateGuideStateArgs
    {
        std::string requestId;
        bool looping = false;
        bool repeating = false;
        std::string queuedSection;
        bool sinProxima = false;
    };

    struct UpdateSectionsArgs
    {
        struct Section
        {
            std::string name;
            double startTime = 0;
            std::string type;
            double triggerTime = 0;
        };

        std::string requestId;
        std::vector<Section> sections;
    };

    struct LoadIndicationToRamArgs
    {
        std::string requestId;
        std::string indicationId;
        std::string filePath;
    };

    struct UnloadIndicationFromRamArgs
    {
        std::string requestId;
        std::string indicationId;
    };

    struct SetIndicationScheduleArgs
    {
        struct Entry
        {
            std::string markerId;
            std::string indicationId;
            double playbackPositionSec = 0;
            double truncateAtSec = -1.0;
        };

        std::string requestId;
        std::vector<Entry> schedule;
    };

    struct SaveFileArgs
    {
        std::string requestId;
        std::string id;
        std::string filename;
        std::string subfolder;
        std::string data;
    };

    struct SaveAndHashImageArgs
    {
        std::string requestId;
        std::string id;
        std::string filename;
        std::string subfolder;
        std::string mimeType;
        std::string data;
    };

    struct SaveLibraryArgs
    {
        std::string requestId;
        std::string data;
    };

    struct DeleteSongFilesArgs
    {
        std::string requestId;
        std::string songId;
    };

    struct SetAudioDriverArgs
    {
        std::string requestId;
        std::string driver;
    };

    struct SetAudioDeviceArgs
    {
        std::string requestId;
        std::string device;
    };

    struct SetSampleRateArgs
    {
        std::string requestId;
        double sampleRate = 0;
    };

    struct SetBufferSizeArgs
    {
        std::string requestId;
        int32_t bufferSize = 0;
    };

    struct SetSplitMonitorArgs
    {
        std::string requestId;
        bool enabled = false;
    };

    struct SetPerformanceLevelArgs
    {
        std::string requestId;
        std::string level;
    };

    struct RedundancyEnableArgs
    {
        std::string requestId;
        std::string role;
    };

    struct ApplyStretchArgs
    {
        std::string requestId;
        double bpm = -1.0;
        double semitones = 0;
        uint32_t trabajo = 0;
    };

    struct SaveAndTranscodeArgs
    {
        std::string requestId;
        std::string id;
        std::string filename;
        std::string subfolder;
        std::string trackId;
        std::string data;
    };

    struct ExportMixArgs
    {
        std::string requestId;
        std::string json;
    };

    struct SetMidiMasterArgs
    {
        std::string requestId;
        bool enabled = false;
    };

    struct SetMidiBusesArgs
    {
        std::string requestId;
        std::vector<MidiBusEntryArgs> buses;
    };

    struct MidiDeviceIdArgs
    {
        std::string requestId;
        std::string deviceId;
    };

    struct SendMidiMessageArgs
    {
        std::string requestId;
        int32_t channel = 0;
        std::string type;
        int32_t value = 0;
        int32_t subValue = 0;
    };

    struct UpdateMidiCuesArgs
    {
        std::string requestId;
        std::vector<MidiCueEntryArgs> cues;
    };

    struct SessionStartServerArgs
    {
        std::string requestId;
        int32_t port = 0;
        std::string mode;
    };

    struct SessionApproveClientArgs
    {
        std::string requestId;
        std::string clientId;
        bool approved = false;
    };

    struct SessionClientArgs
    {
        std::string requestId;
        std::string clientId;
    };

    struct SessionBroadcastArgs
    {
        std::string requestId;
        std::string payload;
    };

    struct SessionCommandResultArgs
    {
        std::string requestId;
        std::string clientId;
        std::string commandId;
        bool success = false;
        std::string error;
    };

    struct SetCloudConfigArgs
    {
        std::string requestId;
        std::string supabaseUrl;
        std::string anonKey;
        std::string authToken;
        std::string workspaceId;
    };

    struct EnqueueUploadArgs
    {
        std::string requestId;
        std::string contentHash;
        std::string localPath;
        int64_t sizeBytes = 0;
        std::string workspaceId;
        std::string kind;
        std::string refKind;
        std::string songId;
        std::string trackId;
        std::string padId;
        std::string padFileId;
        std::string eventId;
        double sampleRate = 0;
        int32_t channels = 0;
        int32_t bitDepth = 0;
        double duration = 0;
        std::string mimeType;
        int32_t imageWidth = 0;
        int32_t imageHeight = 0;
        std::string prioridad;
    };

    struct EnqueueDownloadArgs
    {
        std::string requestId;
        std::string audioFileId;
        std::string kind;
        std::string refKind;
        std::string songId;
        std::string trackId;
        std::string padId;
        std::string padFileId;
        std::string eventId;
        int64_t expectedBytes = 0;
        std::string contentHash;
        std::string prioridad;
    };

    struct CloudCorrelatedArgs
    {
        std::string requestId;
        std::string id;
    };

    struct CheckLocalFilesArgs
    {
        struct Item
        {
            std::string trackId;
            std::string path;
        };

        std::string requestId;
        std::string id;
        std::vector<Item> items;
    };

    struct LoadSongArgs
    {
        std::string requestId;
        std::string json;
    };

    struct PreloadSongArgs
    {
        std::string requestId;
        std::string json;
    };

    struct ActivatePreloadedArgs
    {
        std::string requestId;
        std::string songId;
        bool autoPlay = false;
        double startPosition = 0;
        bool fastReset = false;
    };

    struct CancelDownloadArgs
    {
        std::string requestId;
        std::string jobId;
        std::string audioFileId;
        std::string kind;
        std::string refKind;
        std::string songId;
        std::string trackId;
        std::string padId;
        std::string padFileId;
        std::string indicationId;
        std::string eventId;
    };

    struct MidiDeviceArg
    {
        std::string id;
        std::string name;
    };

    struct AudioDevicesListArgs
    {
        struct CanalDeSalida
        {
            int32_t index = 0;
            std::string name;
        };

        std::vector<std::string> drivers;
        std::string currentDriver;
        std::vector<std::string> devices;
        std::string currentDevice;
        std::vector<double> sampleRates;
        std::vector<int32_t> bufferSizes;
        double currentSampleRate = 0.0;
        int32_t currentBufferSize = 0;
        int32_t maxOutputChannels = 2;
        std::vector<CanalDeSalida> activeOutputChannels;
    };

    struct LocalFileStatusArg
    {
        std::string trackId;
        bool exists = false;
        int64_t sizeBytes = 0;
    };

    //==== command handlers, one per typed command; empty until the owner assigns them ====
    std::function<void (const PlayArgs&)> onPlay;
    std::function<void (const std::string& requestId)> onPause;
    std::function<void (const std::string& requestId)> onStop;
    std::function<void (const std::string& requestId)> onResume;
    std::function<void (const SeekArgs&)> onSeek;
    std::function<void (const LoopSeekArgs&)> onLoopSeek;
    std::function<void (const FadeArgs&)> onFadeIn;
    std::function<void (const FadeArgs&)> onFadeOut;
    std::function<void (const SetLoopRegionArgs&)> onSetLoopRegion;
    std::function<void (const SetBoundarySeekArgs&)> onSetBoundarySeek;
    std::function<void (const SetBoundarySeekArgs&)> onSetBoundarySeekSampleAccurate;
    std::function<void (const SetTrackVolumeArgs&)> onSetTrackVolume;
    std::function<void (const SetTrackMuteArgs&)> onSetTrackMute;
    std::function<void (const SetTrackSoloArgs&)> onSetTrackSolo;
    std::function<void (const SetVolumeArgs&)> onSetMasterVolume;
    std::function<void (const SetVolumeArgs&)> onSetGuideVolume;
    std::function<void (const SetMuteArgs&)> onSetGuideMute;
    std::function<void (const SetSoloArgs&)> onSetGuideSolo;
    std::function<void (const SetMuteArgs&)> onSetMetronomeMute;
    std::function<void (const SetSoloArgs&)> onSetMetronomeSolo;
    std::function<void (const BatchMixStateArgs&)> onBatchMixState;
    std::function<void (const UpdateMetronomeArgs&)> onUpdateMetronome;
    std::function<void (const SetSourceArgs&)> onSetClickSource;
    std::function<void (const SetSourceArgs&)> onSetGuideSource;
    std::function<void (const SetEnabledArgs&)> onSetCountIn;
    std::function<void (const SetEnabledArgs&)> onSetSectionAnnounceFullbar;
    std::function<void (const StartCountInArgs&)> onStartCountIn;
    std::function<void (const std::string& requestId)> onStopCountIn;
    std::function<void (const SetTimeSignatureArgs&)> onSetTimeSignature;
    std::function<void (const SetTimeSignatureMapArgs&)> onSetTimeSignatureMap;
    std::function<void (const SetBusVolumeArgs&)> onSetBusVolume;
    std::function<void (const SetBusRoutingArgs&)> onSetBusRouting;
    std::function<void (const SetChannelOverridesArgs&)> onSetChannelOverrides;
    std::function<void (const LoadSongArgs&)> onLoadSong;
    std::function<void (const PreloadSongArgs&)> onPreloadSong;
    std::function<void (const ActivatePreloadedArgs&)> onActivatePreloaded;
    std::function<void (const std::string& requestId, bool soloSiEsCacheOnly)> onCancelPreload;
    std::function<void (const std::string& requestId)> onCancelLoad;
    std::function<void (const std::string& requestId)> onPreserveSession;
    std::function<void (const StartClickSectionArgs&)> onStartClickSection;
    std::function<void (const std::string& requestId)> onCancelClick;
    std::function<void (const std::string& requestId)> onDeactivateClickSectionLoop;
    std::function<void (const std::string& requestId)> onReactivateClickSectionLoop;
    std::function<void (const ClickEntryArgs&)> onSetClickSectionRepeat;
    std::function<void (const ClickEntryArgs&)> onSetClickSectionLoop;
    std::function<void (const SetClickSectionNextSeekTargetArgs&)> onSetClickSectionNextSeekTarget;
    std::function<void (const UpdatePadArgs&)> onUpdatePad;
    std::function<void (const PadFileArgs&)> onPreloadPad;
    std::function<void (const PadFileArgs&)> onReleasePad;
    std::function<void (const std::string& requestId)> onReleaseAllPads;
    std::function<void (const SetContinuePadArgs&)> onSetContinuePad;
    std::function<void (const UpdateGuideStateArgs&)> onUpdateGuideState;
    std::function<void (const UpdateSectionsArgs&)> onUpdateSections;
    std::function<void (const std::string& requestId)> onWindowMinimize;
    std::function<void (const std::string& requestId)> onWindowToggleMaximize;
    std::function<void (const std::string& requestId)> onWindowBeginDrag;
    std::function<void (const std::string& requestId)> onWindowClose;
    std::function<void (const LoadIndicationToRamArgs&)> onLoadIndicationToRam;
    std::function<void (const UnloadIndicationFromRamArgs&)> onUnloadIndicationFromRam;
    std::function<void (const std::string& requestId)> onClearIndications;
    std::function<void (const SetIndicationScheduleArgs&)> onSetIndicationSchedule;
    std::function<void (const SaveFileArgs&)> onSaveFile;
    std::function<void (const SaveAndHashImageArgs&)> onSaveAndHashImage;
    std::function<void (const SaveLibraryArgs&)> onSaveLibrary;
    std::function<void (const DeleteSongFilesArgs&)> onDeleteSongFiles;
    std::function<void (const std::string& requestId)> onGetAudioDevices;
    std::function<void (const SetAudioDriverArgs&)> onSetAudioDriver;
    std::function<void (const SetAudioDeviceArgs&)> onSetAudioDevice;
    std::function<void (const SetSampleRateArgs&)> onSetSampleRate;
    std::function<void (const SetBufferSizeArgs&)> onSetBufferSize;
    std::function<void (const std::string& requestId)> onOpenAsioPanel;
    std::function<void (const SetSplitMonitorArgs&)> onSetSplitMonitor;
    std::function<void (const SetPerformanceLevelArgs&)> onSetPerformanceLevel;
    std::function<void (const RedundancyEnableArgs&)> onRedundancyEnable;
    std::function<void (const std::string& requestId)> onRedundancyDisable;
    std::function<void (const std::string& requestId)> onRedundancyForceTakeover;
    std::function<void (const std::string& requestId)> onFullReset;
    std::function<void (const std::string& requestId)> onGetMidiDevices;
    std::function<void (const std::string& requestId)> onGetMidiInputDevices;
    std::function<void (const SetMidiMasterArgs&)> onSetMidiMaster;
    std::function<void (const SetMidiBusesArgs&)> onSetMidiBuses;
    std::function<void (const MidiDeviceIdArgs&)> onEnableMidiInput;
    std::function<void (const MidiDeviceIdArgs&)> onDisableMidiInput;
    std::function<void (const SendMidiMessageArgs&)> onSendMidiMessage;
    std::function<void (const UpdateMidiCuesArgs&)> onUpdateMidiCues;
    std::function<void (const ApplyStretchArgs&)> onApplyStretch;
    std::function<void (const std::string& requestId)> onClearStretchCache;
    std::function<void (const SaveAndTranscodeArgs&)> onSaveAndTranscode;
    std::function<void (const std::string& requestId)> onCancelTranscodes;
    std::function<void (const ExportMixArgs&)> onExportMix;
    std::function<void (const std::string& requestId)> onExportMixCancel;
    std::function<void (const SessionStartServerArgs&)> onSessionStartServer;
    std::function<void (const std::string& requestId)> onSessionStopServer;
    std::function<void (const SessionApproveClientArgs&)> onSessionApproveClient;
    std::function<void (const SessionClientArgs&)> onSessionKickClient;
    std::function<void (const SessionBroadcastArgs&)> onSessionBroadcastSection;
    std::function<void (const SessionBroadcastArgs&)> onSessionBroadcastTransport;
    std::function<void (const SessionCommandResultArgs&)> onSessionCommandResult;
    std::function<void (const SetCloudConfigArgs&)> onSetCloudConfig;
    std::function<void (const EnqueueUploadArgs&)> onEnqueueUpload;
    std::function<void (const EnqueueDownloadArgs&)> onEnqueueDownload;
    std::function<void (const CancelDownloadArgs&)> onCancelDownload;
    std::function<void (const CloudCorrelatedArgs&)> onGetUploadQueue;
    std::function<void (const CheckLocalFilesArgs&)> onCheckLocalFiles;

    /** A payload type with no handler member (0, 35, 99, 100, 107, 109 and up). */
    std::function<void (corvantix::bridge::ToNativePayload)> onUnknownPayload;

    explicit TypedBridge (FrontendView& view) : webView (view) {}

    /** Decodes, checks and verifies one typed command and hands it to its handler.
        A failure is logged ("[TypedBridge] ...") and nothing is dispatched. */
    void handleIncoming (const std::string& base64Text);

    //==== typed events: each builds one FromNativeMessage and sends its envelope ====
    void sendSessionLoaded (const std::string& songId, double audioDuration, int32_t sampleRate, int32_t trackCount, const std::string& error, bool wasPreloaded, bool wasPreStretched);
    void sendAppQuitRequest ();
    void sendDebugLog (const std::string& message);
    void sendLoopTriggered (double newPosition);
    void sendBoundarySeekTriggered (double newPosition);
    void sendRedundancyStatus (const std::string& role, bool peerConnected, const std::string& peerIp, int32_t latencyMs, bool linkProtected);
    void sendLoadProgress (const std::string& songId, int32_t trackIndex, int32_t totalTracks, int32_t progress);
    void sendPreloadProgress (const std::string& songId, int32_t trackIndex, int32_t totalTracks, int32_t progress);
    void sendPreloadComplete (const std::string& songId, int32_t trackCount, int32_t sampleRate);
    void sendTrackLoadError (const std::string& songId, const std::string& trackId, const std::string& trackName, const std::string& url, const std::string& diag);
    void sendStretchStarted (const std::string& songId, int32_t totalTracks);
    void sendStretchProgress (const std::string& songId, int32_t tracksDone, int32_t totalTracks, int32_t percent);
    void sendStretchComplete (const std::string& songId, uint32_t trabajo);
    void sendTranscodeProgress (const std::string& id, const std::string& trackId, int32_t progress, const std::string& message);
    void sendTranscodeComplete (const std::string& id, const std::string& trackId, const std::string& url, const std::string& path, bool transcoded, const std::string& outputFormat, const std::string& error, bool hasContentHash, const std::string& contentHash, int64_t sizeBytes, double sampleRate, int32_t channels, int32_t bitDepth, double duration);
    void sendExportMixProgress (double percent);
    void sendExportMixComplete (const std::string& filePath);
    void sendExportMixCancelled ();
    void sendExportMixError (const std::string& message);
    void sendFileSaved (const std::string& id, const std::string& path, const std::string& url);
    void sendImageSaveComplete (const std::string& id, bool success, const std::string& url, const std::string& contentHash, int64_t sizeBytes, const std::string& mimeType, const std::string& error);
    void sendWaveformUpdate (const std::string& songId, const std::vector<float>& peaks, const std::vector<float>& peaksMin, const std::vector<float>& peaksMax);
    void sendMidiDevicesList (const std::vector<MidiDeviceArg>& devices);
    void sendMidiInputDevicesList (const std::vector<MidiDeviceArg>& devices);
    void sendMidiInputMessage (const std::string& deviceId, int32_t status, int32_t data1, int32_t data2);
    void sendUploadProgress (const std::string& jobId, int64_t bytesUploaded, int64_t totalBytes, int32_t progress);
    void sendUploadComplete (const std::string& jobId, const std::string& audioFileId, bool success, const std::string& detail, bool hasRefKind, const std::string& refKind, const std::string& trackId, const std::string& songId, const std::string& padFileId, const std::string& padId);
    void sendDownloadProgress (const std::string& jobId, int64_t bytesDownloaded, int64_t totalBytes, int32_t progress);
    void sendDownloadComplete (const std::string& jobId, const std::string& audioFileId, const std::string& kind, const std::string& refKind, const std::string& songId, const std::string& trackId, const std::string& padId, const std::string& padFileId, const std::string& localUrl, bool success, const std::string& detail);
    void sendLocalFilesStatus (const std::string& id, const std::vector<LocalFileStatusArg>& items);
    void sendAudioDevicesList (const AudioDevicesListArgs& a);
    void sendAudioDeviceLost ();
    void sendAudioConfigError (const std::string& operation, const std::string& error);
    void sendClickSectionStarted (const std::string& entryId, const std::string& mode, int64_t totalSamples, int64_t samplesPerIteration, int64_t samplesPerBar);
    void sendClickSectionComplete (const std::string& entryId, double seekTarget);
    void sendClickSectionWarningStart (const std::string& entryId);
    void sendClickSectionRepeatFired (const std::string& entryId);
    void sendSessionServerStatus (bool running, int32_t port, const std::string& ip, const std::string& mode, const std::string& token);
    void sendSessionClientConnected (const std::string& clientId, const std::string& clientName, const std::string& clientRole);
    void sendSessionClientDisconnected (const std::string& clientId);
    void sendSessionClientRequest (const std::string& clientId, const std::string& clientName, const std::string& requestedRole, const std::string& deviceId, const std::string& clientIp, const std::string& origin);
    void sendSessionRemoteCommand (const std::string& clientId, const std::string& commandId, const std::string& command);
    void sendRedundancySongSync (const std::string& songId, double bpm, double position, bool isPlaying, const std::string& setlistId, const std::string& versionId);
    void sendRedundancyFailover (const std::string& reason, bool peerWasCounting);

    /** Wraps a finished buffer as {"action": "TYPED_BRIDGE_V1", "data": base64} and sends it. */
    void emitEnvelope (const unsigned char* data, size_t size);

private:
    FrontendView& webView;

    JUCE_DECLARE_NON_COPYABLE (TypedBridge)
};
