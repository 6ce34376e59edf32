// The typed events as the page reads them: {"action": "TYPED_BRIDGE_V1", "data": base64 of a
// FlatBuffers buffer rooted in FromNativeMessage (slot 0 the payload's type, slot 1 its
// table)}. The tables below are those of bridge/typed/corvantix_bridge.fbs, fields in slot
// order; keep them in step (tests/console checks them against the program's own bytes).
// An event comes out as its JSON form would: {"action": "TRACK_LOAD_ERROR", "trackId": ...}.
(function (global) {
  'use strict';

  var FlatBuffers = global.FlatBuffers || (typeof require === 'function' && require('./flatbuffers.js'));

  var NESTED = {
    MidiDeviceEntry: 'id:string name:string',
    LocalFileStatusItem: 'trackId:string exists:bool sizeBytes:long',
    OutputChannel: 'index:int name:string'
  };

  var PROGRESS = 'songId:string trackIndex:int totalTracks:int progress:int';
  var DEVICES = 'devices:[MidiDeviceEntry]';
  var CLICK_ENTRY = 'entryId:string';

  // Union number: [table, fields].
  var EVENTS = {
    3: ['SessionLoaded', 'requestId:string songId:string audioDuration:double sampleRate:int trackCount:int error:string '
                         + 'wasPreloaded:bool wasPreStretched:bool'],
    7: ['AppQuitRequest', ''],
    8: ['DebugLog', 'message:string'],
    9: ['LoopTriggered', 'newPosition:double'],
    10: ['BoundarySeekTriggered', 'newPosition:double'],
    11: ['RedundancyStatus', 'role:string peerConnected:bool peerIp:string latencyMs:int linkProtected:bool'],
    12: ['LoadProgress', PROGRESS],
    13: ['PreloadProgress', PROGRESS],
    14: ['PreloadComplete', 'songId:string trackCount:int sampleRate:int'],
    15: ['TrackLoadError', 'songId:string trackId:string trackName:string url:string diag:string'],
    16: ['StretchStarted', 'songId:string totalTracks:int'],
    17: ['StretchProgress', 'songId:string tracksDone:int totalTracks:int percent:int'],
    18: ['StretchComplete', 'songId:string trabajo:uint'],
    19: ['TranscodeProgress', 'id:string trackId:string progress:int message:string'],
    20: ['TranscodeComplete', 'id:string trackId:string url:string path:string transcoded:bool outputFormat:string error:string '
                              + 'hasContentHash:bool contentHash:string sizeBytes:long sampleRate:double channels:int bitDepth:int duration:double'],
    21: ['ExportMixProgress', 'percent:double'],
    22: ['ExportMixComplete', 'filePath:string'],
    23: ['ExportMixCancelled', ''],
    24: ['ExportMixError', 'message:string'],
    25: ['FileSaved', 'id:string path:string url:string'],
    26: ['ImageSaveComplete', 'id:string success:bool url:string contentHash:string sizeBytes:long mimeType:string error:string'],
    27: ['WaveformUpdate', 'songId:string peaks:[float] peaksMin:[float] peaksMax:[float]'],
    28: ['MidiDevicesList', DEVICES],
    29: ['MidiInputDevicesList', DEVICES],
    30: ['MidiInputMessage', 'deviceId:string status:int data1:int data2:int'],
    31: ['UploadProgress', 'jobId:string bytesUploaded:long totalBytes:long progress:int'],
    32: ['UploadComplete', 'jobId:string audioFileId:string success:bool detail:string hasRefKind:bool refKind:string trackId:string '
                           + 'songId:string padFileId:string padId:string'],
    33: ['DownloadProgress', 'jobId:string bytesDownloaded:long totalBytes:long progress:int'],
    34: ['DownloadComplete', 'jobId:string audioFileId:string kind:string refKind:string songId:string trackId:string padId:string '
                             + 'padFileId:string localUrl:string success:bool detail:string'],
    36: ['LocalFilesStatus', 'id:string items:[LocalFileStatusItem]'],
    37: ['AudioDevicesList', 'drivers:[string] currentDriver:string devices:[string] currentDevice:string sampleRates:[double] '
                             + 'bufferSizes:[int] currentSampleRate:double currentBufferSize:int maxOutputChannels:int=2 '
                             + 'activeOutputChannels:[OutputChannel]'],
    38: ['AudioDeviceLost', ''],
    39: ['AudioConfigError', 'operation:string error:string'],
    40: ['ClickSectionStarted', 'entryId:string mode:string totalSamples:long samplesPerIteration:long samplesPerBar:long'],
    41: ['ClickSectionComplete', 'entryId:string seekTarget:double=-1'],
    42: ['ClickSectionWarningStart', CLICK_ENTRY],
    43: ['ClickSectionRepeatFired', CLICK_ENTRY],
    44: ['SessionServerStatus', 'running:bool port:int ip:string mode:string token:string lanAddresses:[string]'],
    45: ['SessionClientConnected', 'clientId:string clientName:string clientRole:string'],
    46: ['SessionClientDisconnected', 'clientId:string'],
    47: ['SessionClientRequest', 'clientId:string clientName:string requestedRole:string deviceId:string clientIp:string origin:string'],
    48: ['SessionRemoteCommand', 'clientId:string commandId:string command:string'],
    49: ['RedundancySongSync', 'songId:string bpm:double position:double isPlaying:bool setlistId:string versionId:string'],
    50: ['RedundancyFailover', 'reason:string peerWasCounting:bool']
  };

  // "TrackLoadError" -> "TRACK_LOAD_ERROR", the event's JSON name.
  function actionOf(table) { return table.replace(/(.)([A-Z])/g, '$1_$2').toUpperCase(); }

  // The event in an envelope's "data". A type the page does not know comes back as
  // {"action": null, "payloadType": n}; a buffer that cannot be read throws.
  function decodeEvent(base64) {
    var payload = FlatBuffers.union(FlatBuffers.root(FlatBuffers.fromBase64(base64)), 0, 1);
    var known = EVENTS[payload.type];
    if (!known) return { action: null, payloadType: payload.type };
    var event = payload.read(known[1], NESTED);
    event.action = actionOf(known[0]);
    return event;
  }

  var api = { decodeEvent: decodeEvent, actionOf: actionOf, EVENTS: EVENTS };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  else global.TypedEvents = api;
})(this);
