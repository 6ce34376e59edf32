#!/usr/bin/python3
"""The typed wire seen from an independent peer: Debian's flatbuffers runtime for Python,
with code that flatc generates from the schema when the test runs. Commands built here must
be accepted by the native intake and rebuilt into their JSON messages; every typed event the
native side writes must decode here with the values it was given."""

import argparse
import base64
import importlib
import json
import os
import subprocess
import sys
import tempfile
import unittest

import flatbuffers

ARGS = None
UNKNOWN_TAIL = " \u2014 Sprint 1 progresivo, agregar al switch al migrar la familia."
VERIFY_FAILED = "[TypedBridge] FlatBuffer verification failed"


def cap(name):
    return name[0].upper() + name[1:]


def snake(name):
    out = ""
    for i, c in enumerate(name):
        if c.isupper() and i:
            out += "_"
        out += c.upper()
    return out


def bridge_module(table):
    return importlib.import_module("corvantix.bridge." + table)


class Nested:
    def __init__(self, table, fields):
        self.table, self.fields = table, fields


class Tables:
    def __init__(self, table, items):
        self.table, self.items = table, items


class Ints(list):
    pass


class Strings(list):
    pass


def build(b, table, fields):
    """One table from (field, value) pairs: strings, vectors and nested tables first."""
    mod = bridge_module(table)
    ready = []
    for name, value in fields:
        if isinstance(value, str):
            value = b.CreateString(value)
        elif isinstance(value, Nested):
            value = build(b, value.table, value.fields)
        elif isinstance(value, Tables):
            offsets = [build(b, value.table, f) for f in value.items]
            getattr(mod, "Start" + cap(name) + "Vector")(b, len(offsets))
            for o in reversed(offsets):
                b.PrependUOffsetTRelative(o)
            value = b.EndVector()
        elif isinstance(value, Ints):
            getattr(mod, "Start" + cap(name) + "Vector")(b, len(value))
            for v in reversed(value):
                b.PrependInt32(v)
            value = b.EndVector()
        elif isinstance(value, Strings):
            offsets = [b.CreateString(s) for s in value]
            getattr(mod, "Start" + cap(name) + "Vector")(b, len(offsets))
            for o in reversed(offsets):
                b.PrependUOffsetTRelative(o)
            value = b.EndVector()
        ready.append((name, value))
    mod.Start(b)
    for name, value in ready:
        getattr(mod, "Add" + cap(name))(b, value)
    return mod.End(b)


def command_buffer(table, fields, type_value=None):
    from corvantix.bridge.ToNativePayload import ToNativePayload
    import corvantix.bridge.ToNativeMessage as root
    b = flatbuffers.Builder(256)
    payload = build(b, table, [("requestId", "rq-1")] + fields) if table else None
    root.Start(b)
    root.AddPayloadType(b, getattr(ToNativePayload, table) if type_value is None else type_value)
    if payload is not None:
        root.AddPayload(b, payload)
    b.Finish(root.End(b))
    return bytes(b.Output())


def b64(data):
    return base64.b64encode(data).decode()


def run_peer(mode, lines):
    out = subprocess.run([ARGS.peer, mode], input="".join(l + "\n" for l in lines), capture_output=True, text=True, check=True)
    return [json.loads(l, object_pairs_hook=list) for l in out.stdout.splitlines()]


def lists(value):
    """The peer's objects read as pairs, with every pair as a list."""
    if isinstance(value, (list, tuple)):
        return [lists(v) for v in value]
    return value


def tc(command, *pairs):
    return [("action", "TRANSPORT_CONTROL"), ("command", command)] + list(pairs)


def msg(action, *pairs):
    return [("action", action)] + list(pairs)


def same(action, fields):
    return msg(action, *fields)


REFS = Nested("CloudRefIds", [("songId", "s"), ("trackId", "t"), ("padId", "p"), ("padFileId", "pf"), ("eventId", "ev")])
CANCEL_DOWNLOAD = [(k, k + "-v") for k in ["jobId", "audioFileId", "kind", "refKind", "songId", "trackId", "padId", "padFileId", "indicationId", "eventId"]]

# (table, fields, the rebuilt message as ordered pairs; None: only the unknown-type line)
COMMANDS = [
    ("Play", [("fromStart", True), ("forceCountIn", True), ("startPosition", 2.5), ("sectionKey", "coro"), ("sectionPreRoll", True),
              ("countInBpm", 90.0), ("countInNumerator", 3), ("countInDenominator", 4), ("countInTruncateSec", 1.5), ("countTempoPropio", True),
              ("countInStartOffsetSec", 0.5), ("countInBars", 1)],
     tc("PLAY", ("fromStart", True), ("forceCountIn", True), ("startPosition", 2.5), ("sectionKey", "coro"), ("sectionPreRoll", True),
        ("countInBpm", 90.0), ("countInNumerator", 3), ("countInDenominator", 4), ("countInTruncateSec", 1.5), ("countTempoPropio", True),
        ("countInStartOffsetSec", 0.5), ("countInBars", 1))),
    ("Pause", [], tc("PAUSE")),
    ("Stop", [], tc("STOP")),
    ("Resume", [], tc("RESUME")),
    ("Seek", [("position", 4.0), ("sectionKey", "a"), ("sectionPreRoll", True), ("countInBpm", 100.0), ("countInNumerator", 6), ("countInDenominator", 8)],
     tc("SEEK", ("position", 4.0), ("sectionKey", "a"), ("sectionPreRoll", True), ("countInBpm", 100.0), ("countInNumerator", 6), ("countInDenominator", 8))),
    ("LoopSeek", [("position", 3.0)], tc("LOOP_SEEK", ("position", 3.0))),
    ("FadeIn", [("duration", 2.0), ("deLaPersona", True)], tc("FADE_IN", ("duration", 2.0), ("deLaPersona", True))),
    ("FadeOut", [("duration", 0.5)], tc("FADE_OUT", ("duration", 0.5))),
    ("SetLoopRegion", [("active", True), ("start", 1.0), ("end", 2.0)], tc("SET_LOOP_REGION", ("active", True), ("start", 1.0), ("end", 2.0))),
    ("SetBoundarySeek", [("active", True), ("triggerTime", 5.0), ("targetPosition", 1.0)],
     tc("SET_BOUNDARY_SEEK", ("active", True), ("triggerTime", 5.0), ("targetPosition", 1.0))),
    ("SetBoundarySeekSampleAccurate", [("active", False), ("triggerTime", 5.0)], tc("SET_BOUNDARY_SEEK_SA", ("active", False))),
    ("BatchMixState", [("master", Nested("MasterMixState", [("volume", -3.0)])),
                       ("tracks", Tables("TrackMixState", [[("id", "t1"), ("volume", -6.0), ("muted", True), ("highpassHz", 100.0), ("lowpassHz", 5000.0),
                                                           ("reverb", 0.5), ("espacio", 0.25)]])),
                       ("guide", Nested("GuideMixState", [("volume", -1.0), ("muted", True), ("soloed", True)])),
                       ("metronome", Nested("MetronomeMixState", [("muted", True), ("volume", -2.0)])),
                       ("buses", Tables("BusVolume", [[("groupId", "g"), ("volume", -4.0)]])),
                       ("seqGuideOverrides", Tables("SeqGuideOverride", [[("id", "s"), ("volume", -5.0), ("muted", True)]]))],
     msg("BATCH_MIX_STATE", ("master", [["volume", -3.0]]), ("guide", [["volume", -1.0], ["muted", True], ["soloed", True]]),
         ("metronome", [["muted", True], ["soloed", False], ["volume", -2.0]]),
         ("tracks", [[["id", "t1"], ["volume", -6.0], ["muted", True], ["soloed", False], ["highpassHz", 100.0], ["lowpassHz", 5000.0],
                      ["reverb", 0.5], ["espacio", 0.25]]]),
         ("buses", [[["groupId", "g"], ["volume", -4.0]]]), ("seqGuideOverrides", [[["id", "s"], ["volume", -5.0], ["muted", True]]]))),
    ("SetTrackVolume", [("id", "t"), ("volume", -6.0)], same("SET_TRACK_VOLUME", [("id", "t"), ("volume", -6.0)])),
    ("SetTrackMute", [("id", "t"), ("muted", True)], same("SET_TRACK_MUTE", [("id", "t"), ("muted", True)])),
    ("SetTrackSolo", [("id", "t"), ("soloed", True)], same("SET_TRACK_SOLO", [("id", "t"), ("soloed", True)])),
    ("SetMasterVolume", [("volume", -1.5)], same("SET_MASTER_VOLUME", [("volume", -1.5)])),
    ("SetGuideVolume", [("volume", -2.5)], same("SET_GUIDE_VOLUME", [("volume", -2.5)])),
    ("SetGuideMute", [("muted", True)], same("SET_GUIDE_MUTE", [("muted", True)])),
    ("SetGuideSolo", [("soloed", True)], same("SET_GUIDE_SOLO", [("soloed", True)])),
    ("SetMetronomeMute", [("muted", True)], same("SET_METRONOME_MUTE", [("muted", True)])),
    ("SetMetronomeSolo", [("soloed", True)], same("SET_METRONOME_SOLO", [("soloed", True)])),
    ("UpdateMetronome", [("volume", 0.5), ("sound", "wood"), ("hasVolumes", True), ("accentVol", 1.0), ("quarterVol", 0.75), ("eighthVol", 0.5),
                         ("sixteenthVol", 0.25), ("hasNoAccents", True), ("noAccents", True)],
     msg("UPDATE_METRONOME", ("volume", 0.5), ("sound", "wood"), ("accentVol", 1.0), ("quarterVol", 0.75), ("eighthVol", 0.5), ("sixteenthVol", 0.25),
         ("noAccents", True))),
    ("SetClickSource", [("source", 1)], msg("SET_CLICK_SOURCE", ("source", "SEQ"))),
    ("SetGuideSource", [("source", 0)], msg("SET_GUIDE_SOURCE", ("source", "INT"))),
    ("SetCountIn", [("enabled", True)], same("SET_COUNT_IN", [("enabled", True)])),
    ("SetSectionAnnounceFullbar", [("enabled", True)], same("SET_SECTION_ANNOUNCE_FULLBAR", [("enabled", True)])),
    ("StartCountIn", [("bpm", 96.0), ("numerator", 3), ("denominator", 8), ("sectionKey", "x"), ("countInBars", 1)],
     same("START_COUNT_IN", [("bpm", 96.0), ("numerator", 3), ("denominator", 8), ("sectionKey", "x"), ("countInBars", 1)])),
    ("StopCountIn", [], msg("STOP_COUNT_IN")),
    ("SetTimeSignature", [("numerator", 7), ("denominator", 8)], same("SET_TIME_SIGNATURE", [("numerator", 7), ("denominator", 8)])),
    ("SetTimeSignatureMap", [("map", Tables("TimeSignaturePoint", [[("time", 0.0), ("numerator", 3), ("denominator", 4)], [("time", 10.0)]]))],
     msg("SET_TIME_SIGNATURE_MAP", ("map", [[["time", 0.0], ["numerator", 3], ["denominator", 4]], [["time", 10.0], ["numerator", 4], ["denominator", 4]]]))),
    ("SetBusVolume", [("groupId", "g"), ("volume", -3.0)], same("SET_BUS_VOLUME", [("groupId", "g"), ("volume", -3.0)])),
    ("SetBusRouting", [("routing", Tables("BusRouteEntry", [[("busName", "click"), ("mode", "MONO"), ("channels", Ints([3]))],
                                                            [("busName", "drums"), ("mode", "STEREO"), ("channels", Ints([0, 1]))]]))],
     msg("SET_BUS_ROUTING", ("routing", [["click", [["mode", "MONO"], ["channels", [3]]]], ["drums", [["mode", "STEREO"], ["channels", [0, 1]]]]]))),
    ("SetChannelOverrides", [("overrides", Tables("ChannelOverrideEntry", [[("key", "a"), ("value", "b")]]))],
     msg("SET_CHANNEL_OVERRIDES", ("overrides", [["a", "b"]]))),
    ("StartClickSection", [("json", '{"entryId": "e", "bars": 4}')], [("entryId", "e"), ("bars", 4), ("action", "START_CLICK_SECTION")]),
    ("RequestClickExit", [], None),
    ("CancelClick", [], msg("CANCEL_CLICK_SECTION")),
    ("DeactivateClickSectionLoop", [], msg("CLICK_SECTION_DEACTIVATE_LOOP")),
    ("ReactivateClickSectionLoop", [], msg("CLICK_SECTION_REACTIVATE_LOOP")),
    ("SetClickSectionRepeat", [("entryId", "e"), ("repeat", True)], same("SET_CLICK_SECTION_REPEAT", [("entryId", "e"), ("repeat", True)])),
    ("SetClickSectionLoop", [("entryId", "e"), ("enabled", True)], same("SET_CLICK_SECTION_LOOP", [("entryId", "e"), ("enabled", True)])),
    ("SetClickSectionNextSeekTarget", [("entryId", "e"), ("target", 12.0), ("warningIndicationId", "i"), ("warningSectionName", "s"), ("warningCount", True)],
     same("SET_CLICK_SECTION_NEXT_SEEK_TARGET", [("entryId", "e"), ("target", 12.0), ("warningIndicationId", "i"), ("warningSectionName", "s"),
                                                 ("warningCount", True)])),
    ("UpdatePad", [("secondPad", True), ("enabled", True), ("file", "f"), ("volume", 0.5), ("fadeTime", 2.0), ("key", "Am"), ("masterVolume", -3.0),
                   ("highpassHz", 80.0), ("lowpassHz", 9000.0)],
     msg("UPDATE_PAD2", ("enabled", True), ("file", "f"), ("volume", 0.5), ("fadeTime", 2.0), ("key", "Am"), ("masterVolume", -3.0), ("highpassHz", 80.0),
         ("lowpassHz", 9000.0))),
    ("PreloadPad", [("file", "f")], same("PRELOAD_PAD", [("file", "f")])),
    ("ReleasePad", [("file", "f")], same("RELEASE_PAD", [("file", "f")])),
    ("ReleaseAllPads", [], msg("RELEASE_ALL_PADS")),
    ("SetContinuePad", [("pad1", True)], same("SET_CONTINUE_PAD", [("pad1", True), ("pad2", False)])),
    ("UpdateGuideState", [("looping", True), ("repeating", True), ("queuedSection", "q"), ("sinProxima", True)],
     same("UPDATE_GUIDE_STATE", [("looping", True), ("repeating", True), ("queuedSection", "q"), ("sinProxima", True)])),
    ("UpdateSections", [("sections", Tables("SectionMarker", [[("name", "A"), ("startTime", 0.0), ("type", "verse"), ("triggerTime", 1.5)]]))],
     msg("UPDATE_SECTIONS", ("sections", [[["name", "A"], ["startTime", 0.0], ["type", "verse"], ["triggerTime", 1.5]]]))),
    ("WindowMinimize", [], msg("WINDOW_MINIMIZE")),
    ("WindowToggleMaximize", [], msg("WINDOW_TOGGLE_MAXIMIZE")),
    ("WindowBeginDrag", [], msg("WINDOW_BEGIN_DRAG")),
    ("WindowClose", [], msg("WINDOW_CLOSE")),
    ("LoadIndicationToRam", [("indicationId", "i"), ("filePath", "/p")], same("LOAD_INDICATION_TO_RAM", [("indicationId", "i"), ("filePath", "/p")])),
    ("UnloadIndicationFromRam", [("indicationId", "i")], same("UNLOAD_INDICATION_FROM_RAM", [("indicationId", "i")])),
    ("ClearIndications", [], msg("CLEAR_INDICATIONS")),
    ("SetIndicationSchedule", [("schedule", Tables("IndicationScheduleEntry", [[("markerId", "m"), ("indicationId", "i"), ("playbackPositionSec", 3.0),
                                                                                ("truncateAtSec", 2.0)]]))],
     msg("SET_INDICATION_SCHEDULE", ("schedule", [[["markerId", "m"], ["indicationId", "i"], ["playbackPositionSec", 3.0], ["truncateAtSec", 2.0]]]))),
    ("SaveFile", [("id", "a"), ("filename", "b"), ("subfolder", "c"), ("data", "d")],
     same("SAVE_FILE", [("id", "a"), ("filename", "b"), ("subfolder", "c"), ("data", "d")])),
    ("SaveAndHashImage", [("id", "a"), ("filename", "b"), ("subfolder", "c"), ("mimeType", "image/png"), ("data", "d")],
     same("SAVE_AND_HASH_IMAGE", [("id", "a"), ("filename", "b"), ("subfolder", "c"), ("mimeType", "image/png"), ("data", "d")])),
    ("SaveLibrary", [("data", "{}")], same("SAVE_LIBRARY", [("data", "{}")])),
    ("DeleteSongFiles", [("songId", "s")], same("DELETE_SONG_FILES", [("songId", "s")])),
    ("GetAudioDevices", [], msg("GET_AUDIO_DEVICES")),
    ("SetAudioDriver", [("driver", "ALSA")], same("SET_AUDIO_DRIVER", [("driver", "ALSA")])),
    ("SetAudioDevice", [("device", "Virtual 8")], same("SET_AUDIO_DEVICE", [("device", "Virtual 8")])),
    ("SetSampleRate", [("sampleRate", 48000.0)], same("SET_SAMPLE_RATE", [("sampleRate", 48000.0)])),
    ("SetBufferSize", [("bufferSize", 256)], same("SET_BUFFER_SIZE", [("bufferSize", 256)])),
    ("OpenAsioPanel", [], msg("OPEN_ASIO_PANEL")),
    ("SetSplitMonitor", [("enabled", True)], same("SET_SPLIT_MONITOR", [("enabled", True)])),
    ("SetPerformanceLevel", [("level", "alto")], same("SET_PERFORMANCE_LEVEL", [("level", "alto")])),
    ("RedundancyEnable", [("role", "primary")], same("REDUNDANCY_ENABLE", [("role", "primary")])),
    ("RedundancyDisable", [], msg("REDUNDANCY_DISABLE")),
    ("RedundancyForceTakeover", [], msg("REDUNDANCY_FORCE_TAKEOVER")),
    ("FullReset", [], msg("FULL_RESET")),
    ("ApplyStretch", [("bpm", 128.0), ("semitones", -2.0), ("trabajo", 4294967295)],
     same("APPLY_STRETCH", [("bpm", 128.0), ("semitones", -2.0), ("trabajo", 4294967295)])),
    ("ClearStretchCache", [], msg("CLEAR_STRETCH_CACHE")),
    ("SaveAndTranscode", [("id", "a"), ("filename", "b.wav"), ("subfolder", "c"), ("trackId", "t"), ("data", "d")],
     same("SAVE_AND_TRANSCODE", [("id", "a"), ("filename", "b.wav"), ("subfolder", "c"), ("trackId", "t"), ("data", "d")])),
    ("CancelTranscodes", [], msg("CANCEL_TRANSCODES")),
    ("ExportMix", [("json", '{"songId": "x", "format": "wav"}')], [("songId", "x"), ("format", "wav"), ("action", "EXPORT_MIX")]),
    ("ExportMixCancel", [], msg("EXPORT_MIX_CANCEL")),
    ("GetMidiDevices", [], msg("GET_MIDI_DEVICES")),
    ("GetMidiInputDevices", [], msg("GET_MIDI_INPUT_DEVICES")),
    ("SetMidiMaster", [("enabled", True)], same("SET_MIDI_MASTER", [("enabled", True)])),
    ("SetMidiBuses", [("buses", Tables("MidiBusEntry", [[("busId", "b1"), ("portId", "p"), ("channel", 2), ("enabled", True)], [("busId", "b2")]]))],
     msg("SET_MIDI_BUSES", ("buses", [["b1", [["portId", "p"], ["channel", 2], ["enabled", True]]], ["b2", [["portId", None], ["channel", 0], ["enabled", False]]]]))),
    ("EnableMidiInput", [("deviceId", "d")], same("ENABLE_MIDI_INPUT", [("deviceId", "d")])),
    ("DisableMidiInput", [("deviceId", "d")], same("DISABLE_MIDI_INPUT", [("deviceId", "d")])),
    ("SendMidiMessage", [("channel", 1), ("type", "CC"), ("value", 64), ("subValue", 127)],
     same("SEND_MIDI_MESSAGE", [("channel", 1), ("type", "CC"), ("value", 64), ("subValue", 127)])),
    ("UpdateMidiCues", [("cues", Tables("MidiCueEntry", [[("id", "c"), ("name", "n"), ("time", 1.0), ("busId", "b"), ("messageType", "CC"), ("value", 7),
                                                           ("velocity", 100), ("disableOnLoop", True), ("description", "d")]]))],
     msg("UPDATE_MIDI_CUES", ("cues", [[["id", "c"], ["time", 1.0], ["busId", "b"], ["messageType", "CC"], ["value", 7], ["name", "n"], ["velocity", 100],
                                        ["disableOnLoop", True], ["description", "d"]]]))),
    ("SessionStartServer", [("port", 9000), ("mode", "session")], same("SESSION_START_SERVER", [("port", 9000), ("mode", "session")])),
    ("SessionStopServer", [], msg("SESSION_STOP_SERVER")),
    ("SessionApproveClient", [("clientId", "c"), ("approved", True)], same("SESSION_APPROVE_CLIENT", [("clientId", "c"), ("approved", True)])),
    ("SessionKickClient", [("clientId", "c")], same("SESSION_KICK_CLIENT", [("clientId", "c")])),
    ("SessionBroadcastSection", [("payload", '{"s": 1}')], msg("SESSION_BROADCAST_SECTION", ("payload", [["s", 1]]))),
    ("SessionBroadcastTransport", [("payload", "[1, 2]")], msg("SESSION_BROADCAST_TRANSPORT", ("payload", [1, 2]))),
    ("SessionCommandResult", [("clientId", "c"), ("commandId", "k"), ("success", True), ("error", "e")],
     same("SESSION_COMMAND_RESULT", [("clientId", "c"), ("commandId", "k"), ("success", True), ("error", "e")])),
    ("SetCloudConfig", [("supabaseUrl", "http://127.0.0.1:1"), ("anonKey", "k"), ("authToken", "t"), ("workspaceId", "w")],
     same("SET_CLOUD_CONFIG", [("supabaseUrl", "http://127.0.0.1:1"), ("anonKey", "k"), ("authToken", "t"), ("workspaceId", "w")])),
    ("EnqueueUpload", [("contentHash", "h"), ("localPath", "/x.flac"), ("sizeBytes", 5000000000), ("workspaceId", "w"), ("kind", "audio"), ("refKind", "track"),
                       ("refs", REFS), ("audio", Nested("CloudAudioMeta", [("sampleRate", 44100.0), ("channels", 2), ("bitDepth", 16), ("duration", 3.5)])),
                       ("image", Nested("CloudImageMeta", [("mimeType", "image/png"), ("imageWidth", 10), ("imageHeight", 20)])), ("prioridad", "alta")],
     same("ENQUEUE_UPLOAD", [("contentHash", "h"), ("localPath", "/x.flac"), ("sizeBytes", 5000000000), ("workspaceId", "w"), ("kind", "audio"),
                             ("refKind", "track"), ("songId", "s"), ("trackId", "t"), ("padId", "p"), ("padFileId", "pf"), ("eventId", "ev"),
                             ("sampleRate", 44100.0), ("channels", 2), ("bitDepth", 16), ("duration", 3.5), ("mimeType", "image/png"), ("imageWidth", 10),
                             ("imageHeight", 20), ("prioridad", "alta")])),
    ("EnqueueDownload", [("audioFileId", "af"), ("kind", "pad"), ("refKind", "pad"), ("refs", REFS), ("expectedBytes", 123), ("contentHash", "h"),
                         ("prioridad", "baja")],
     same("ENQUEUE_DOWNLOAD", [("audioFileId", "af"), ("kind", "pad"), ("refKind", "pad"), ("songId", "s"), ("trackId", "t"), ("padId", "p"),
                               ("padFileId", "pf"), ("eventId", "ev"), ("expectedBytes", 123), ("contentHash", "h"), ("prioridad", "baja")])),
    ("GetUploadQueue", [("id", "q")], same("GET_UPLOAD_QUEUE", [("id", "q")])),
    ("CheckLocalFiles", [("id", "q"), ("items", Tables("LocalFileCheckItem", [[("trackId", "t"), ("path", "/p")]]))],
     msg("CHECK_LOCAL_FILES", ("id", "q"), ("items", [[["trackId", "t"], ["path", "/p"]]]))),
    ("LoadSession", [("sessionText", "x"), ("sessionItems", Strings(["a", "b"]))], None),
    ("UnloadSession", [], None),
    ("LoadSong", [("json", '{"songId": "s", "bpm": 120}')], [("songId", "s"), ("bpm", 120), ("action", "LOAD_SONG")]),
    ("PreloadSong", [("json", '{"action": "X", "songId": "s"}')], [("action", "PRELOAD_SONG"), ("songId", "s")]),
    ("ActivatePreloaded", [("songId", "s"), ("autoPlay", True), ("startPosition", 3.25), ("fastReset", True)],
     same("ACTIVATE_PRELOADED", [("songId", "s"), ("autoPlay", True), ("startPosition", 3.25), ("fastReset", True)])),
    ("CancelPreload", [("soloSiEsCacheOnly", True)], same("CANCEL_PRELOAD", [("soloSiEsCacheOnly", True)])),
    ("CancelLoad", [], msg("CANCEL_LOAD")),
    ("PreserveSession", [], msg("PRESERVE_SESSION")),
    ("FrontendReady", [], None),
    ("CancelDownload", CANCEL_DOWNLOAD, same("CANCEL_DOWNLOAD", CANCEL_DOWNLOAD)),
]

TYPED_ONLY = {"EXPORT_MIX_PROGRESS", "EXPORT_MIX_COMPLETE", "EXPORT_MIX_CANCELLED", "EXPORT_MIX_ERROR", "STRETCH_STARTED", "STRETCH_PROGRESS",
              "STRETCH_COMPLETE", "DEBUG_LOG", "LOOP_TRIGGERED", "BOUNDARY_SEEK_TRIGGERED", "CLICK_SECTION_STARTED", "CLICK_SECTION_WARNING_START",
              "CLICK_SECTION_REPEAT_FIRED", "CLICK_SECTION_COMPLETE", "AUDIO_DEVICES_LIST", "AUDIO_DEVICE_LOST", "AUDIO_CONFIG_ERROR",
              "SESSION_SERVER_STATUS", "SESSION_CLIENT_CONNECTED", "SESSION_CLIENT_DISCONNECTED", "SESSION_CLIENT_REQUEST", "SESSION_REMOTE_COMMAND",
              "REDUNDANCY_STATUS", "REDUNDANCY_FAILOVER", "REDUNDANCY_SONG_SYNC", "MIDI_DEVICES_LIST", "MIDI_INPUT_DEVICES_LIST", "MIDI_INPUT_MESSAGE",
              "LOAD_PROGRESS", "PRELOAD_PROGRESS", "PRELOAD_COMPLETE", "TRACK_LOAD_ERROR"}

# Every event of the emitter's table, as the engine and the services write it (shared with
# the console's reader test).
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "event_samples.json"), encoding="utf-8") as samples:
    EVENTS = json.load(samples)


def decode_event(data):
    from corvantix.bridge.FromNativeMessage import FromNativeMessage
    from corvantix.bridge.FromNativePayload import FromNativePayload
    root = FromNativeMessage.GetRootAs(bytearray(base64.b64decode(data)), 0)
    names = {v: k for k, v in vars(FromNativePayload).items() if not k.startswith("_")}
    table = names[root.PayloadType()]
    cls = getattr(bridge_module(table), table)
    t = cls()
    payload = root.Payload()
    t.Init(payload.Bytes, payload.Pos)
    return table, t


def text(b):
    return b.decode() if isinstance(b, bytes) else b


class TypedPeer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        subprocess.run([ARGS.flatc, "--python", "--no-warnings", "-o", cls.tmp.name, ARGS.schema], check=True)
        sys.path.insert(0, cls.tmp.name)

    def test_every_command_reaches_its_json_message(self):
        results = run_peer("intake", [b64(command_buffer(t, f)) for t, f, _ in COMMANDS])
        self.assertEqual(len(results), len(COMMANDS))
        from corvantix.bridge.ToNativePayload import ToNativePayload
        for (table, _, expected), result in zip(COMMANDS, results):
            got = dict(result)
            self.assertEqual(got["log"], [], table)
            if expected is None:
                self.assertEqual(got["dispatched"], [], table)
                self.assertEqual(got["debug"], ["[TypedBridge] unknown payload type=%d%s" % (getattr(ToNativePayload, table), UNKNOWN_TAIL)], table)
            else:
                self.assertEqual(got["debug"], [], table)
                self.assertEqual(lists(got["dispatched"]), [lists(expected)], table)
        self.assertEqual(len({t for t, _, _ in COMMANDS}), 108)

    def test_broken_envelopes_reach_no_handler(self):
        good = command_buffer("SetMasterVolume", [("volume", 0.5)])
        cases = [
            ("empty", "", [VERIFY_FAILED]),
            ("eleven bytes", b64(good[:11]), [VERIFY_FAILED]),
            ("truncated", b64(good[:-5]), [VERIFY_FAILED]),
            ("not base64", "@@@@", ["[TypedBridge] base64 decode failed"]),
            # a volume's float read as the offset of a section list
            ("wrong union type", b64(command_buffer("SetMasterVolume", [("volume", 0.5)], type_value=48)), [VERIFY_FAILED]),
            ("over the cap", "A" * (67108864 + 4), ["[BRIDGE-LIMIT] payload rechazado: TYPED_BRIDGE_V1 len=67108868 cap=67108864"]),
        ]
        results = run_peer("intake", [c[1] for c in cases])
        for (name, _, log), result in zip(cases, results):
            got = dict(result)
            self.assertEqual(got["dispatched"], [], name)
            self.assertEqual(got["debug"], [], name)
            self.assertEqual(got["log"], log, name)

        # A type outside the union names no table: it only reports itself.
        got = dict(run_peer("intake", [b64(command_buffer("Pause", [], type_value=200))])[0])
        self.assertEqual(got["debug"], ["[TypedBridge] unknown payload type=200" + UNKNOWN_TAIL])
        self.assertEqual(got["dispatched"], [])

    def check_table(self, t, event, name):
        for key, value in event.items():
            if key == "action":
                continue
            accessor = cap(key)
            if isinstance(value, list):
                n = getattr(t, accessor + "Length")()
                self.assertEqual(n, len(value), (name, key))
                for j, v in enumerate(value):
                    item = getattr(t, accessor)(j)
                    if isinstance(v, dict):
                        for k2, v2 in v.items():
                            self.assertEqual(text(getattr(item, cap(k2))()), v2, (name, key, k2))
                    elif isinstance(v, str):
                        self.assertEqual(text(item), v, (name, key))
                    else:
                        self.assertAlmostEqual(item, v, places=6, msg=(name, key))
            else:
                self.assertEqual(text(getattr(t, accessor)()), value, (name, key))

    def test_every_event_decodes_with_its_values(self):
        results = run_peer("emit", [json.dumps(e) for e in EVENTS])
        self.assertEqual(len(results), 40)
        seen = set()
        for event, result in zip(EVENTS, results):
            got = dict(result)
            name = event["action"]
            self.assertEqual(got["json"], name not in TYPED_ONLY, name)
            self.assertEqual(len(got["typed"]), 1, name)
            table, t = decode_event(got["typed"][0])
            self.assertEqual(snake(table), name)
            seen.add(table)
            self.check_table(t, event, name)
        self.assertEqual(len(seen), 40)

        # The rows' own readings.
        results = run_peer("emit", [json.dumps(e) for e in [
            {"action": "TRANSCODE_COMPLETE", "contentHash": ""}, {"action": "TRANSCODE_COMPLETE"},
            {"action": "UPLOAD_COMPLETE", "refKind": "x"}, {"action": "CLICK_SECTION_COMPLETE"},
            {"action": "AUDIO_DEVICES_LIST"}, {"action": "SESSION_LOADED", "songId": "s"},
            {"action": "SESSION_REMOTE_COMMAND", "command": {"a": 1}}, {"action": "STRETCH_COMPLETE", "trabajo": 2 ** 32 + 5}]])
        tables = [decode_event(dict(r)["typed"][0])[1] for r in results]
        self.assertTrue(tables[0].HasContentHash())
        self.assertFalse(tables[1].HasContentHash())
        self.assertTrue(tables[2].HasRefKind())
        self.assertEqual(tables[3].SeekTarget(), -1.0)
        self.assertEqual(tables[4].MaxOutputChannels(), 2)
        self.assertEqual(tables[4].DriversLength(), 0)
        self.assertEqual(text(tables[5].RequestId()), "")
        self.assertEqual(json.loads(text(tables[6].Command())), {"a": 1})
        self.assertEqual(tables[7].Trabajo(), 5)

    def test_the_direct_events_decode(self):
        data = dict(run_peer("direct", [])[0])["typed"]
        kinds = [decode_event(d) for d in data]
        self.assertEqual([k for k, _ in kinds], ["LocalFilesStatus", "ImageSaveComplete", "FileSaved", "AppQuitRequest"])
        files = kinds[0][1]
        self.assertEqual(files.ItemsLength(), 2)
        self.assertEqual(text(files.Items(0).TrackId()), "t1")
        self.assertEqual(files.Items(0).SizeBytes(), 5000000000)
        self.assertFalse(files.Items(1).Exists())
        image = kinds[1][1]
        self.assertTrue(image.Success())
        self.assertEqual(text(image.ContentHash()), "abc123")
        self.assertEqual(text(kinds[2][1].Url()), "file:///tmp/x.json")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--flatc", required=True)
    parser.add_argument("--schema", required=True)
    parser.add_argument("--peer", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=1)
