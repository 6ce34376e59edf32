/*
 * Sends each handled union member through the typed bridge as a table with no field set, and
 * compares the rebuilt JSON with the message expected from the defaults alone. The emptyTables
 * array drives a parameterised test in which each row gets its own builder and, through run, its
 * own Rig. A second test guards the array itself by counting its rows and their distinct names.
 * The last one takes the other path: a tag without a handler must dispatch nothing and leave a
 * single debug line that holds the tag's number.
 */
#include "tests/bridge/typed/TypedCommandSupport.h"
#include "tests/support/RowNames.h"

#include <gtest/gtest.h>

using flatbuffers::FlatBufferBuilder;

namespace
{
using namespace typedtest;

// The end of the debug line, which has to match the bridge's wording byte for byte. It holds a
// dash outside ASCII, written as its three UTF-8 bytes, so it must go through fromUTF8;
// juce::String's plain constructor expects ASCII. The space after the last escape also ends it, as
// a hex escape takes in every hex digit that follows.
const juce::String unknownTail = juce::String::fromUTF8 (" \xe2\x80\x94 Sprint 1 progresivo, agregar al switch al migrar la familia.");

// One token T gives the row's name, the union tag and the create function, so the three can't
// drift apart. Create is called with the builder alone, which leaves text and vector fields as
// null offsets, not as empty ones. The rows thus show what the adapters make of absent fields:
// mostly "" or an empty list, but null for a broadcast payload and no message at all for
// StartClickSection, ExportMix, LoadSong and PreloadSong.
#define EMPTY(T, json) \
    Row { #T " with no fields", [] { FlatBufferBuilder b; return envelope (b, cb::ToNativePayload_##T, cb::Create##T (b).Union()); }, json }
// Leaves the object open so that a row can add keys such as position before it writes the closing
// brace; Play, Pause, Stop and Resume close it at once.
#define TC(cmd) "{\"action\": \"TRANSPORT_CONTROL\", \"command\": \"" cmd "\""
// A complete message with no key but its action. It doesn't imply that the table has no fields:
// CancelPreload has a flag whose key is left out while it is false. Defaults aren't always zero
// either, as StartCountIn expects 120.0 with 4 over 4 and SetClickSectionNextSeekTarget expects a
// target of -1.0.
#define ONLY(action) "{\"action\": \"" action "\"}"

// Every member of the union with an empty table: the defaults and what they leave out.
const Row emptyTables[] = {
    EMPTY (Play, TC ("PLAY") "}"),
    EMPTY (Pause, TC ("PAUSE") "}"),
    EMPTY (Stop, TC ("STOP") "}"),
    EMPTY (Resume, TC ("RESUME") "}"),
    EMPTY (Seek, TC ("SEEK") ", \"position\": 0.0}"),
    EMPTY (LoopSeek, TC ("LOOP_SEEK") ", \"position\": 0.0}"),
    EMPTY (FadeIn, TC ("FADE_IN") ", \"duration\": 0.0}"),
    EMPTY (FadeOut, TC ("FADE_OUT") ", \"duration\": 0.0}"),
    EMPTY (SetLoopRegion, TC ("SET_LOOP_REGION") ", \"active\": false}"),
    EMPTY (SetBoundarySeek, TC ("SET_BOUNDARY_SEEK") ", \"active\": false}"),
    EMPTY (SetBoundarySeekSampleAccurate, TC ("SET_BOUNDARY_SEEK_SA") ", \"active\": false}"),
    EMPTY (BatchMixState, "{\"action\": \"BATCH_MIX_STATE\", \"tracks\": [], \"buses\": [], \"seqGuideOverrides\": []}"),
    EMPTY (SetTrackVolume, "{\"action\": \"SET_TRACK_VOLUME\", \"id\": \"\", \"volume\": 0.0}"),
    EMPTY (SetTrackMute, "{\"action\": \"SET_TRACK_MUTE\", \"id\": \"\", \"muted\": false}"),
    EMPTY (SetTrackSolo, "{\"action\": \"SET_TRACK_SOLO\", \"id\": \"\", \"soloed\": false}"),
    EMPTY (SetMasterVolume, "{\"action\": \"SET_MASTER_VOLUME\", \"volume\": 0.0}"),
    EMPTY (SetGuideVolume, "{\"action\": \"SET_GUIDE_VOLUME\", \"volume\": 0.0}"),
    EMPTY (SetGuideMute, "{\"action\": \"SET_GUIDE_MUTE\", \"muted\": false}"),
    EMPTY (SetGuideSolo, "{\"action\": \"SET_GUIDE_SOLO\", \"soloed\": false}"),
    EMPTY (SetMetronomeMute, "{\"action\": \"SET_METRONOME_MUTE\", \"muted\": false}"),
    EMPTY (SetMetronomeSolo, "{\"action\": \"SET_METRONOME_SOLO\", \"soloed\": false}"),
    EMPTY (UpdateMetronome, "{\"action\": \"UPDATE_METRONOME\", \"volume\": 0.0}"),
    EMPTY (SetClickSource, "{\"action\": \"SET_CLICK_SOURCE\", \"source\": \"INT\"}"),
    EMPTY (SetGuideSource, "{\"action\": \"SET_GUIDE_SOURCE\", \"source\": \"INT\"}"),
    EMPTY (SetCountIn, "{\"action\": \"SET_COUNT_IN\", \"enabled\": false}"),
    EMPTY (SetSectionAnnounceFullbar, "{\"action\": \"SET_SECTION_ANNOUNCE_FULLBAR\", \"enabled\": false}"),
    EMPTY (StartCountIn, "{\"action\": \"START_COUNT_IN\", \"bpm\": 120.0, \"numerator\": 4, \"denominator\": 4}"),
    EMPTY (StopCountIn, ONLY ("STOP_COUNT_IN")),
    EMPTY (SetTimeSignature, "{\"action\": \"SET_TIME_SIGNATURE\", \"numerator\": 4, \"denominator\": 4}"),
    EMPTY (SetTimeSignatureMap, "{\"action\": \"SET_TIME_SIGNATURE_MAP\", \"map\": []}"),
    EMPTY (SetBusVolume, "{\"action\": \"SET_BUS_VOLUME\", \"groupId\": \"\", \"volume\": 0.0}"),
    EMPTY (SetBusRouting, "{\"action\": \"SET_BUS_ROUTING\", \"routing\": {}}"),
    EMPTY (SetChannelOverrides, "{\"action\": \"SET_CHANNEL_OVERRIDES\", \"overrides\": {}}"),
    EMPTY (StartClickSection, ""),
    EMPTY (CancelClick, ONLY ("CANCEL_CLICK_SECTION")),
    EMPTY (DeactivateClickSectionLoop, ONLY ("CLICK_SECTION_DEACTIVATE_LOOP")),
    EMPTY (ReactivateClickSectionLoop, ONLY ("CLICK_SECTION_REACTIVATE_LOOP")),
    EMPTY (SetClickSectionRepeat, "{\"action\": \"SET_CLICK_SECTION_REPEAT\", \"entryId\": \"\", \"repeat\": false}"),
    EMPTY (SetClickSectionLoop, "{\"action\": \"SET_CLICK_SECTION_LOOP\", \"entryId\": \"\", \"enabled\": false}"),
    EMPTY (SetClickSectionNextSeekTarget, "{\"action\": \"SET_CLICK_SECTION_NEXT_SEEK_TARGET\", \"entryId\": \"\", \"target\": -1.0}"),
    EMPTY (UpdatePad, "{\"action\": \"UPDATE_PAD\", \"enabled\": false, \"file\": \"\", \"volume\": 0.0, \"fadeTime\": 0.0}"),
    EMPTY (PreloadPad, "{\"action\": \"PRELOAD_PAD\", \"file\": \"\"}"),
    EMPTY (ReleasePad, "{\"action\": \"RELEASE_PAD\", \"file\": \"\"}"),
    EMPTY (ReleaseAllPads, ONLY ("RELEASE_ALL_PADS")),
    EMPTY (SetContinuePad, "{\"action\": \"SET_CONTINUE_PAD\", \"pad1\": false, \"pad2\": false}"),
    EMPTY (UpdateGuideState, "{\"action\": \"UPDATE_GUIDE_STATE\", \"looping\": false, \"repeating\": false, \"queuedSection\": \"\", \"sinProxima\": false}"),
    EMPTY (UpdateSections, "{\"action\": \"UPDATE_SECTIONS\", \"sections\": []}"),
    EMPTY (WindowMinimize, ONLY ("WINDOW_MINIMIZE")),
    EMPTY (WindowToggleMaximize, ONLY ("WINDOW_TOGGLE_MAXIMIZE")),
    EMPTY (WindowBeginDrag, ONLY ("WINDOW_BEGIN_DRAG")),
    EMPTY (WindowClose, ONLY ("WINDOW_CLOSE")),
    EMPTY (LoadIndicationToRam, "{\"action\": \"LOAD_INDICATION_TO_RAM\", \"indicationId\": \"\", \"filePath\": \"\"}"),
    EMPTY (UnloadIndicationFromRam, "{\"action\": \"UNLOAD_INDICATION_FROM_RAM\", \"indicationId\": \"\"}"),
    EMPTY (ClearIndications, ONLY ("CLEAR_INDICATIONS")),
    EMPTY (SetIndicationSchedule, "{\"action\": \"SET_INDICATION_SCHEDULE\", \"schedule\": []}"),
    EMPTY (SaveFile, "{\"action\": \"SAVE_FILE\", \"id\": \"\", \"filename\": \"\", \"subfolder\": \"\", \"data\": \"\"}"),
    EMPTY (SaveAndHashImage, "{\"action\": \"SAVE_AND_HASH_IMAGE\", \"id\": \"\", \"filename\": \"\", \"subfolder\": \"\", \"mimeType\": \"\", \"data\": \"\"}"),
    EMPTY (SaveLibrary, "{\"action\": \"SAVE_LIBRARY\", \"data\": \"\"}"),
    EMPTY (DeleteSongFiles, "{\"action\": \"DELETE_SONG_FILES\", \"songId\": \"\"}"),
    EMPTY (GetAudioDevices, ONLY ("GET_AUDIO_DEVICES")),
    EMPTY (SetAudioDriver, "{\"action\": \"SET_AUDIO_DRIVER\", \"driver\": \"\"}"),
    EMPTY (SetAudioDevice, "{\"action\": \"SET_AUDIO_DEVICE\", \"device\": \"\"}"),
    EMPTY (SetSampleRate, "{\"action\": \"SET_SAMPLE_RATE\", \"sampleRate\": 0.0}"),
    EMPTY (SetBufferSize, "{\"action\": \"SET_BUFFER_SIZE\", \"bufferSize\": 0}"),
    EMPTY (OpenAsioPanel, ONLY ("OPEN_ASIO_PANEL")),
    EMPTY (SetSplitMonitor, "{\"action\": \"SET_SPLIT_MONITOR\", \"enabled\": false}"),
    EMPTY (SetPerformanceLevel, "{\"action\": \"SET_PERFORMANCE_LEVEL\", \"level\": \"\"}"),
    EMPTY (RedundancyEnable, "{\"action\": \"REDUNDANCY_ENABLE\", \"role\": \"\"}"),
    EMPTY (RedundancyDisable, ONLY ("REDUNDANCY_DISABLE")),
    EMPTY (RedundancyForceTakeover, ONLY ("REDUNDANCY_FORCE_TAKEOVER")),
    EMPTY (FullReset, ONLY ("FULL_RESET")),
    EMPTY (ApplyStretch, "{\"action\": \"APPLY_STRETCH\", \"semitones\": 0.0, \"trabajo\": 0}"),
    EMPTY (ClearStretchCache, ONLY ("CLEAR_STRETCH_CACHE")),
    EMPTY (SaveAndTranscode, "{\"action\": \"SAVE_AND_TRANSCODE\", \"id\": \"\", \"filename\": \"\", \"subfolder\": \"\", \"trackId\": \"\", \"data\": \"\"}"),
    EMPTY (CancelTranscodes, ONLY ("CANCEL_TRANSCODES")),
    EMPTY (ExportMix, ""),
    EMPTY (ExportMixCancel, ONLY ("EXPORT_MIX_CANCEL")),
    EMPTY (GetMidiDevices, ONLY ("GET_MIDI_DEVICES")),
    EMPTY (GetMidiInputDevices, ONLY ("GET_MIDI_INPUT_DEVICES")),
    EMPTY (SetMidiMaster, "{\"action\": \"SET_MIDI_MASTER\", \"enabled\": false}"),
    EMPTY (SetMidiBuses, "{\"action\": \"SET_MIDI_BUSES\", \"buses\": {}}"),
    EMPTY (EnableMidiInput, "{\"action\": \"ENABLE_MIDI_INPUT\", \"deviceId\": \"\"}"),
    EMPTY (DisableMidiInput, "{\"action\": \"DISABLE_MIDI_INPUT\", \"deviceId\": \"\"}"),
    EMPTY (SendMidiMessage, "{\"action\": \"SEND_MIDI_MESSAGE\", \"channel\": 0, \"type\": \"\", \"value\": 0, \"subValue\": 0}"),
    EMPTY (UpdateMidiCues, "{\"action\": \"UPDATE_MIDI_CUES\", \"cues\": []}"),
    EMPTY (SessionStartServer, "{\"action\": \"SESSION_START_SERVER\", \"mode\": \"\"}"),
    EMPTY (SessionStopServer, ONLY ("SESSION_STOP_SERVER")),
    EMPTY (SessionApproveClient, "{\"action\": \"SESSION_APPROVE_CLIENT\", \"clientId\": \"\", \"approved\": false}"),
    EMPTY (SessionKickClient, "{\"action\": \"SESSION_KICK_CLIENT\", \"clientId\": \"\"}"),
    EMPTY (SessionBroadcastSection, "{\"action\": \"SESSION_BROADCAST_SECTION\", \"payload\": null}"),
    EMPTY (SessionBroadcastTransport, "{\"action\": \"SESSION_BROADCAST_TRANSPORT\", \"payload\": null}"),
    EMPTY (SessionCommandResult, "{\"action\": \"SESSION_COMMAND_RESULT\", \"clientId\": \"\", \"commandId\": \"\", \"success\": false}"),
    EMPTY (SetCloudConfig, "{\"action\": \"SET_CLOUD_CONFIG\", \"supabaseUrl\": \"\", \"anonKey\": \"\", \"authToken\": \"\", \"workspaceId\": \"\"}"),
    EMPTY (EnqueueUpload, "{\"action\": \"ENQUEUE_UPLOAD\", \"contentHash\": \"\", \"localPath\": \"\", \"sizeBytes\": 0, \"workspaceId\": \"\", \"kind\": \"\", "
                          "\"refKind\": \"\", \"songId\": \"\", \"trackId\": \"\", \"padId\": \"\", \"padFileId\": \"\", \"eventId\": \"\", \"sampleRate\": 0.0, "
                          "\"channels\": 0, \"bitDepth\": 0, \"duration\": 0.0, \"mimeType\": \"\", \"imageWidth\": 0, \"imageHeight\": 0, \"prioridad\": \"\"}"),
    EMPTY (EnqueueDownload, "{\"action\": \"ENQUEUE_DOWNLOAD\", \"audioFileId\": \"\", \"kind\": \"\", \"refKind\": \"\", \"songId\": \"\", \"trackId\": \"\", "
                            "\"padId\": \"\", \"padFileId\": \"\", \"eventId\": \"\", \"expectedBytes\": 0, \"contentHash\": \"\", \"prioridad\": \"\"}"),
    EMPTY (GetUploadQueue, "{\"action\": \"GET_UPLOAD_QUEUE\", \"id\": \"\"}"),
    EMPTY (CheckLocalFiles, "{\"action\": \"CHECK_LOCAL_FILES\", \"id\": \"\", \"items\": []}"),
    EMPTY (LoadSong, ""),
    EMPTY (PreloadSong, ""),
    EMPTY (ActivatePreloaded, "{\"action\": \"ACTIVATE_PRELOADED\", \"songId\": \"\"}"),
    EMPTY (CancelPreload, ONLY ("CANCEL_PRELOAD")),
    EMPTY (CancelLoad, ONLY ("CANCEL_LOAD")),
    EMPTY (PreserveSession, ONLY ("PRESERVE_SESSION")),
    EMPTY (CancelDownload, "{\"action\": \"CANCEL_DOWNLOAD\", \"jobId\": \"\", \"audioFileId\": \"\", \"kind\": \"\", \"refKind\": \"\", \"songId\": \"\", "
                           "\"trackId\": \"\", \"padId\": \"\", \"padFileId\": \"\", \"indicationId\": \"\", \"eventId\": \"\"}"),
};

// Holds no state of its own; the type exists to bind the Row parameter and to give these cases a
// suite name apart from other tests that use Row.
class EmptyTables : public ::testing::TestWithParam<Row> {};

// A key that is present with its default and a key that is left out are different results here.
// ApplyStretch, for instance, must write semitones 0.0 and trabajo 0 but no bpm, and
// SessionStartServer must write its empty mode but no port.
TEST_P (EmptyTables, RebuildTheJsonMessageWithTheDefaultsLeftOut)
{
    // run joins dispatched messages and debug lines into one text, so a row expecting "" fails if
    // its member merely falls through to the unknown type message.
    EXPECT_EQ (run (GetParam().build()), juce::String (GetParam().expected)) << GetParam().name;
}

// The functor turns a Row into the name of its test case, so a failure is reported under the
// member's name and not under an index.
INSTANTIATE_TEST_SUITE_P (EveryHandledMember, EmptyTables, ::testing::ValuesIn (emptyTables),
                          corvantix::testing::RowName {});

// Nothing ties the array to the generated union, so the number is the reminder: giving another
// member a handler means adding a row and raising both counts.
TEST (TypedCommandTable, EveryHandledMemberOfTheUnionHasARow)
{
    // 104 handled members; the four with no handler and the undefined values have their own test.
    EXPECT_EQ (std::size (emptyTables), size_t (104));
    // The row count alone would miss a slip in copying. With Pause entered twice and Stop left out
    // there would still be 104 rows, but only 103 distinct names. The names can stand for the
    // members because EMPTY derives them from the type.
    std::set<juce::String> names;
    for (const auto& r : emptyTables)
        names.insert (r.name);
    EXPECT_EQ (names.size(), size_t (104));
}

// The dispatcher must stay untouched for these tags: a dispatched message would add a JSON line to
// the text and break the match with the lone debug line.
TEST (TypedCommandTable, TypesWithoutAHandlerOnlyLeaveTheDebugLine)
{
    // 35, 99, 100 and 107 are the members without a handler. 0 is the tag of an empty union, 109
    // the first value past the last member, and 255 the largest that the one-byte tag can hold.
    for (const int type : { 0, 35, 99, 100, 107, 109, 200, 255 })
    {
        FlatBufferBuilder b;
        // Stays a null offset for type 0, where no branch below applies, so that envelope carries
        // neither a tag nor a table.
        flatbuffers::Offset<void> payload;
        // Tags that name a member get their own kind of table, so the envelope is well formed and
        // the missing handler is the only thing out of the ordinary. For LoadSession the text and
        // the vector are arguments, and so are finished before its table is started.
        if (type == 35)
            payload = cb::CreateRequestClickExit (b).Union();
        else if (type == 99)
            payload = cb::CreateLoadSession (b, 0, b.CreateString ("x"), b.CreateVectorOfStrings ({ "a", "b" })).Union();
        else if (type == 100)
            payload = cb::CreateUnloadSession (b).Union();
        else if (type == 107)
            payload = cb::CreateFrontendReady (b).Union();
        else if (type >= 109)
            payload = cb::CreatePause (b).Union(); // whatever table the offset names
        // The cast is needed because the generated enum has no names for 109, 200 and 255. The
        // leading DEBUG is added by Recorder and isn't part of the bridge's own text. As type is
        // an int, juce::String prints it as decimal digits.
        EXPECT_EQ (run (envelope (b, static_cast<cb::ToNativePayload> (type), payload)),
                   "DEBUG [TypedBridge] unknown payload type=" + juce::String (type) + unknownTail)
            << type;
    }
}
} // namespace
