/*
 * Checks which keys a typed FlatBuffers command puts into the JSON message dispatched for it, with
 * values chosen to fall on either side of the omission rules. A row's build function serialises
 * one table into a base64 envelope, and run feeds that to a new Rig, so no row sees what another
 * left behind. The adapters rebuild the message, Recorder turns it into a line of text, and the
 * joined text is compared with the row's literal. Refusals and debug notes land in the same text,
 * so a row that expects "" also shows that neither was reported. Separate tests cover float
 * widening, bytes behind a zero byte and very long broadcast payloads.
 */
#include "tests/bridge/typed/TypedCommandSupport.h"
#include "tests/support/RowNames.h"

#include <gtest/gtest.h>

using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;

namespace
{
using namespace typedtest;

// The table is built inside a lambda without captures, so nothing is serialised until the test
// calls build, and make can name the builder b that the lambda declares. T picks only the union
// tag while make picks the table; Union() drops the table's type, so the compiler won't notice
// when the two disagree. A make with statements is written as a lambda called on the spot, and the
// parentheses around it stop the commas inside its braces from being taken as macro argument
// separators.
#define ROW(name, T, make, json) \
    Row { name, [] { FlatBufferBuilder b; const auto t = make; return envelope (b, cb::ToNativePayload_##T, t.Union()); }, json }
// Leaves the JSON object open, so each use must add its keys and the closing brace. In the Play
// rows a startPosition of 0.0 is written while -0.5 is left out, and a countInBars of 1 is written
// while 2 and 3 are not. Zero or negative count values, such as a tempo of -3.0 with a metre of 0
// over -1, leave out their keys too.
#define TC(cmd) "{\"action\": \"TRANSPORT_CONTROL\", \"command\": \"" cmd "\""

// Members set to values that pass or fail their rule of omission.
const Row rules[] = {
    ROW ("Play with every member given", Play, cb::CreatePlayDirect (b, "r-1", true, true, 0.0, "coro", true, 90.0, 3, 8, 1.5, true, 0.25, 1),
         TC ("PLAY") ", \"fromStart\": true, \"forceCountIn\": true, \"startPosition\": 0.0, \"sectionKey\": \"coro\", \"sectionPreRoll\": true, "
                     "\"countInBpm\": 90.0, \"countInNumerator\": 3, \"countInDenominator\": 8, \"countInTruncateSec\": 1.5, \"countTempoPropio\": true, "
                     "\"countInStartOffsetSec\": 0.25, \"countInBars\": 1}"),
    ROW ("Play's markers for not given", Play, cb::CreatePlayDirect (b, "r", false, false, -0.5, "", false, -3.0, 0, -1, 0.0, false, 0.0, 2),
         TC ("PLAY") "}"),
    ROW ("Play with three bars takes the JSON default", Play, cb::CreatePlay (b, 0, false, false, 12.0, 0, false, 0, 0, 0, -1.0, false, -1.0, 3),
         TC ("PLAY") ", \"startPosition\": 12.0}"),
    ROW ("Seek with a section count", Seek, cb::CreateSeekDirect (b, "r", 7.5, "puente", true, 100.0, 6, 8),
         TC ("SEEK") ", \"position\": 7.5, \"sectionKey\": \"puente\", \"sectionPreRoll\": true, \"countInBpm\": 100.0, \"countInNumerator\": 6, \"countInDenominator\": 8}"),
    ROW ("a user's fade", FadeOut, cb::CreateFadeOut (b, 0, 2.5, true), TC ("FADE_OUT") ", \"duration\": 2.5, \"deLaPersona\": true}"),
    ROW ("an active loop region", SetLoopRegion, cb::CreateSetLoopRegion (b, 0, true, 4.0, 8.0), TC ("SET_LOOP_REGION") ", \"active\": true, \"start\": 4.0, \"end\": 8.0}"),
    ROW ("an inactive loop region keeps its times to itself", SetLoopRegion, cb::CreateSetLoopRegion (b, 0, false, 4.0, 8.0), TC ("SET_LOOP_REGION") ", \"active\": false}"),
    ROW ("an armed sample-accurate boundary seek", SetBoundarySeekSampleAccurate, cb::CreateSetBoundarySeekSampleAccurate (b, 0, true, 30.0, 10.0),
         TC ("SET_BOUNDARY_SEEK_SA") ", \"active\": true, \"triggerTime\": 30.0, \"targetPosition\": 10.0}"),
    ROW ("the whole mix", BatchMixState,
         ([&b] {
             // Child tables, strings and vectors must be finished before the table that refers to
             // them is started, because a FlatBufferBuilder can't nest them. That is why the parts
             // come first and BatchMixState last.
             const auto master = cb::CreateMasterMixState (b, -3.0f);
             // The two tracks mirror each other. In t1 the highpass of 0.0 and the espacio of -1.0
             // vanish, while lowpassHz 8000.0 and a reverb of 0.0 stay. In t2 the lowpass of 0.0
             // and the reverb of -1.0 vanish, while highpassHz 120.0 and espacio 0.25 stay. Zero
             // therefore means absent for a filter but is a real amount for reverb, whose marker
             // is negative.
             std::vector<Offset<cb::TrackMixState>> tracks { cb::CreateTrackMixStateDirect (b, "t1", -6.0f, true, false, 0.0f, 8000.0f, 0.0f, -1.0f),
                                                             cb::CreateTrackMixStateDirect (b, "t2", 0.5f, false, true, 120.0f, 0.0f, -1.0f, 0.25f) };
             const auto guide = cb::CreateGuideMixState (b, -1.5f, true, false);
             // The flags come before the volume here, the reverse of CreateGuideMixState. Bools
             // and floats convert to each other silently, so arguments in the wrong order would
             // still compile and only show up in the compared text.
             const auto metronome = cb::CreateMetronomeMixState (b, false, true, -2.0f);
             // -4.5 is exact in binary, like the other volumes of this row, so widening the float
             // to a double keeps the expected text short. A value such as 0.1f would bring extra
             // digits into it.
             std::vector<Offset<cb::BusVolume>> buses { cb::CreateBusVolumeDirect (b, "drums", -4.5f) };
             std::vector<Offset<cb::SeqGuideOverride>> seq { cb::CreateSeqGuideOverrideDirect (b, "g1", -9.0f, true) };
             // The tracks are passed ahead of guide and metronome, yet the message lists guide and
             // metronome before tracks. The comparison is on text, so the order of the keys is
             // part of what the row checks.
             return cb::CreateBatchMixStateDirect (b, "r", master, &tracks, guide, metronome, &buses, &seq);
         }()),
         "{\"action\": \"BATCH_MIX_STATE\", \"master\": {\"volume\": -3.0}, \"guide\": {\"volume\": -1.5, \"muted\": true, \"soloed\": false}, "
         "\"metronome\": {\"muted\": false, \"soloed\": true, \"volume\": -2.0}, \"tracks\": [{\"id\": \"t1\", \"volume\": -6.0, \"muted\": true, "
         "\"soloed\": false, \"lowpassHz\": 8000.0, \"reverb\": 0.0}, {\"id\": \"t2\", \"volume\": 0.5, \"muted\": false, \"soloed\": true, "
         "\"highpassHz\": 120.0, \"espacio\": 0.25}], \"buses\": [{\"groupId\": \"drums\", \"volume\": -4.5}], "
         "\"seqGuideOverrides\": [{\"id\": \"g1\", \"volume\": -9.0, \"muted\": true}]}"),
    ROW ("a click source of the sequence", SetClickSource, cb::CreateSetClickSource (b, 0, 1), "{\"action\": \"SET_CLICK_SOURCE\", \"source\": \"SEQ\"}"),
    ROW ("a guide source byte of 255", SetGuideSource, cb::CreateSetGuideSource (b, 0, 255), "{\"action\": \"SET_GUIDE_SOURCE\", \"source\": \"SEQ\"}"),
    ROW ("two routes with one name", SetBusRouting,
         ([&b] {
             // The builder copies a vector's elements into its buffer, so first can serve two
             // routes and both vectors may go out of scope when this lambda returns.
             std::vector<int32_t> first { 1, 2 }, second { 7 };
             // The name "click" comes twice, but a JSON object holds a key once. The later entry
             // replaces the value, MONO with channel 7 instead of STEREO with 1 and 2, while the
             // key keeps its first place ahead of "drums".
             std::vector<Offset<cb::BusRouteEntry>> routes { cb::CreateBusRouteEntryDirect (b, "click", "STEREO", &first),
                                                             cb::CreateBusRouteEntryDirect (b, "drums", "MONO", &first),
                                                             cb::CreateBusRouteEntryDirect (b, "click", "MONO", &second) };
             return cb::CreateSetBusRoutingDirect (b, "r", &routes);
         }()),
         "{\"action\": \"SET_BUS_ROUTING\", \"routing\": {\"click\": {\"mode\": \"MONO\", \"channels\": [7]}, \"drums\": {\"mode\": \"MONO\", \"channels\": [1, 2]}}}"),
    ROW ("a repeated override keeps the last value", SetChannelOverrides,
         ([&b] {
             // Both entries use the key "a", so "2" overwrites "1". The values stay strings in the
             // message even though they look like numbers.
             std::vector<Offset<cb::ChannelOverrideEntry>> e { cb::CreateChannelOverrideEntryDirect (b, "a", "1"), cb::CreateChannelOverrideEntryDirect (b, "a", "2") };
             return cb::CreateSetChannelOverridesDirect (b, "r", &e);
         }()),
         "{\"action\": \"SET_CHANNEL_OVERRIDES\", \"overrides\": {\"a\": \"2\"}}"),

    ROW ("beat volumes without their flag stay out", UpdateMetronome, cb::CreateUpdateMetronomeDirect (b, "r", 0.5f, "wood", false, 0.25f, 0.0f, 0.0f, 0.0f, true, false),
         "{\"action\": \"UPDATE_METRONOME\", \"volume\": 0.5, \"sound\": \"wood\", \"noAccents\": false}"),
    ROW ("beat volumes with their flag", UpdateMetronome, cb::CreateUpdateMetronomeDirect (b, "r", 1.0f, "", true, 0.25f, 0.5f, 0.75f, 1.0f, false, true),
         "{\"action\": \"UPDATE_METRONOME\", \"volume\": 1.0, \"accentVol\": 0.25, \"quarterVol\": 0.5, \"eighthVol\": 0.75, \"sixteenthVol\": 1.0}"),
    ROW ("a one-bar count into a section", StartCountIn, cb::CreateStartCountInDirect (b, "r", 96.0, 3, 4, "intro", 1),
         "{\"action\": \"START_COUNT_IN\", \"bpm\": 96.0, \"numerator\": 3, \"denominator\": 4, \"sectionKey\": \"intro\", \"countInBars\": 1}"),
    ROW ("a two-bar count takes the JSON default", StartCountIn, cb::CreateStartCountIn (b, 0, 96.0, 3, 4, 0, 2),
         "{\"action\": \"START_COUNT_IN\", \"bpm\": 96.0, \"numerator\": 3, \"denominator\": 4}"),
    ROW ("a metre map point without its metre", SetTimeSignatureMap,
         ([&b] {
             // The second point gives only its time, so its metre comes from the schema's defaults
             // and is written out as 4 over 4 instead of being omitted.
             std::vector<Offset<cb::TimeSignaturePoint>> p { cb::CreateTimeSignaturePoint (b, 0.0, 6, 8), cb::CreateTimeSignaturePoint (b, 12.5) };
             return cb::CreateSetTimeSignatureMapDirect (b, "r", &p);
         }()),
         "{\"action\": \"SET_TIME_SIGNATURE_MAP\", \"map\": [{\"time\": 0.0, \"numerator\": 6, \"denominator\": 8}, {\"time\": 12.5, \"numerator\": 4, \"denominator\": 4}]}"),
    ROW ("a click section's own text", StartClickSection, cb::CreateStartClickSectionDirect (b, "r", "{\"entryId\": \"e1\", \"action\": \"X\", \"bars\": 2}"),
         "{\"entryId\": \"e1\", \"action\": \"START_CLICK_SECTION\", \"bars\": 2}"),
    ROW ("a click section text that is an array", StartClickSection, cb::CreateStartClickSectionDirect (b, "r", "[1, 2]"), ""),
    ROW ("the repeat and loop switches", SetClickSectionRepeat, cb::CreateSetClickSectionRepeatDirect (b, "r", "e1", true),
         "{\"action\": \"SET_CLICK_SECTION_REPEAT\", \"entryId\": \"e1\", \"repeat\": true}"),
    ROW ("a jump with its warnings", SetClickSectionNextSeekTarget, cb::CreateSetClickSectionNextSeekTargetDirect (b, "r", "e2", 0.0, "ind", "Coro", true),
         "{\"action\": \"SET_CLICK_SECTION_NEXT_SEEK_TARGET\", \"entryId\": \"e2\", \"target\": 0.0, \"warningIndicationId\": \"ind\", \"warningSectionName\": \"Coro\", \"warningCount\": true}"),
    ROW ("sections with and without a trigger", UpdateSections,
         ([&b] {
             // A trigger time of 0.0 counts as not given and loses its key, while 12.5 is written.
             // The empty type of section A is kept as "", so an empty text isn't a marker for
             // absence here.
             std::vector<Offset<cb::SectionMarker>> s { cb::CreateSectionMarkerDirect (b, "A", 0.0, "", 0.0), cb::CreateSectionMarkerDirect (b, "B", 10.0, "chorus", 12.5) };
             return cb::CreateUpdateSectionsDirect (b, "r", &s);
         }()),
         "{\"action\": \"UPDATE_SECTIONS\", \"sections\": [{\"name\": \"A\", \"startTime\": 0.0, \"type\": \"\"}, {\"name\": \"B\", \"startTime\": 10.0, \"type\": \"chorus\", \"triggerTime\": 12.5}]}"),
    ROW ("indications cut and not cut", SetIndicationSchedule,
         ([&b] {
             // The first entry leaves its last argument to the generated default and gets no
             // truncateAtSec; the second passes 0.0 and gets the key. Zero is thus a real cut
             // position, unlike a section's trigger time, and the default has to read back as
             // something other than 0.0 for the two to differ.
             std::vector<Offset<cb::IndicationScheduleEntry>> e { cb::CreateIndicationScheduleEntryDirect (b, "m1", "i1", 3.0),
                                                                  cb::CreateIndicationScheduleEntryDirect (b, "m2", "i2", 4.0, 0.0) };
             return cb::CreateSetIndicationScheduleDirect (b, "r", &e);
         }()),
         "{\"action\": \"SET_INDICATION_SCHEDULE\", \"schedule\": [{\"markerId\": \"m1\", \"indicationId\": \"i1\", \"playbackPositionSec\": 3.0}, "
         "{\"markerId\": \"m2\", \"indicationId\": \"i2\", \"playbackPositionSec\": 4.0, \"truncateAtSec\": 0.0}]}"),
    ROW ("the largest stretch job number", ApplyStretch, cb::CreateApplyStretch (b, 0, 0.0, -2.0, 4294967295u),
         "{\"action\": \"APPLY_STRETCH\", \"bpm\": 0.0, \"semitones\": -2.0, \"trabajo\": 4294967295}"),
    ROW ("a song's own text", LoadSong, cb::CreateLoadSongDirect (b, "r", "{\"action\": \"PLAY\", \"songId\": \"a\"}"), "{\"action\": \"LOAD_SONG\", \"songId\": \"a\"}"),
    ROW ("a song text that is not JSON", LoadSong, cb::CreateLoadSongDirect (b, "r", "{nope"), "REFUSED LOAD_SONG"),
    ROW ("a song text nested beyond the caps", LoadSong,
         cb::CreateLoadSongDirect (b, "r", ("{\"a\": " + std::string (40000, '[') + std::string (40000, ']') + "}").c_str()), "REFUSED LOAD_SONG"),
    ROW ("an export text with a number beyond 64 bits", ExportMix, cb::CreateExportMixDirect (b, "r", "{\"n\": 123456789012345678901}"),
         "REFUSED EXPORT_MIX"),
    ROW ("a preload text without an action", PreloadSong, cb::CreatePreloadSongDirect (b, "r", "{\"songId\": \"b\", \"messageId\": 7}"),
         "{\"songId\": \"b\", \"messageId\": 7, \"action\": \"PRELOAD_SONG\"}"),
    ROW ("an activation that starts at 3.25", ActivatePreloaded, cb::CreateActivatePreloadedDirect (b, "r", "s1", true, 3.25, true),
         "{\"action\": \"ACTIVATE_PRELOADED\", \"songId\": \"s1\", \"autoPlay\": true, \"startPosition\": 3.25, \"fastReset\": true}"),
    ROW ("a cache-only cancel", CancelPreload, cb::CreateCancelPreload (b, 0, true), "{\"action\": \"CANCEL_PRELOAD\", \"soloSiEsCacheOnly\": true}"),

    ROW ("the second pad with every setting", UpdatePad, cb::CreateUpdatePadDirect (b, "r", true, true, "/p/a.cxop", 0.5f, 2.0f, "Am", -998.5f, 80.0f, 9000.0f),
         "{\"action\": \"UPDATE_PAD2\", \"enabled\": true, \"file\": \"/p/a.cxop\", \"volume\": 0.5, \"fadeTime\": 2.0, \"key\": \"Am\", \"masterVolume\": -998.5, "
         "\"highpassHz\": 80.0, \"lowpassHz\": 9000.0}"),
    ROW ("a pad master volume of -999 is not given", UpdatePad, cb::CreateUpdatePadDirect (b, "r", false, true, "f", 1.0f, 0.0f, "", -999.0f, -5.0f, 0.0f),
         "{\"action\": \"UPDATE_PAD\", \"enabled\": true, \"file\": \"f\", \"volume\": 1.0, \"fadeTime\": 0.0}"),
    ROW ("an audio upload", EnqueueUpload,
         ([&b] {
             // These ids sit in a nested table but come out flat, among the upload's own keys. The
             // two empty pad ids are still written as "".
             const auto refs = cb::CreateCloudRefIdsDirect (b, "s", "t", "", "", "ev");
             const auto audio = cb::CreateCloudAudioMeta (b, 48000.0, 2, 24, 181.5);
             // 5000000000 is beyond 4294967295, the largest unsigned 32-bit number, so the row
             // fails if sizeBytes is narrowed on its way to the text. The 0 before "alta" is a
             // null offset in place of an image table; mimeType, imageWidth and imageHeight still
             // appear, as "" and 0.
             return cb::CreateEnqueueUploadDirect (b, "r", "h", "/x.flac", 5000000000LL, "w", "audio", "track", refs, audio, 0, "alta");
         }()),
         "{\"action\": \"ENQUEUE_UPLOAD\", \"contentHash\": \"h\", \"localPath\": \"/x.flac\", \"sizeBytes\": 5000000000, \"workspaceId\": \"w\", \"kind\": \"audio\", "
         "\"refKind\": \"track\", \"songId\": \"s\", \"trackId\": \"t\", \"padId\": \"\", \"padFileId\": \"\", \"eventId\": \"ev\", \"sampleRate\": 48000.0, "
         "\"channels\": 2, \"bitDepth\": 24, \"duration\": 181.5, \"mimeType\": \"\", \"imageWidth\": 0, \"imageHeight\": 0, \"prioridad\": \"alta\"}"),
    ROW ("a download with its references", EnqueueDownload,
         ([&b] {
             const auto refs = cb::CreateCloudRefIdsDirect (b, "s", "", "p", "pf", "");
             // The last argument is an empty priority, and its key stays in the message as "" just
             // like the empty ids.
             return cb::CreateEnqueueDownloadDirect (b, "r", "af", "pad", "pad", refs, 1234, "h2", "");
         }()),
         "{\"action\": \"ENQUEUE_DOWNLOAD\", \"audioFileId\": \"af\", \"kind\": \"pad\", \"refKind\": \"pad\", \"songId\": \"s\", \"trackId\": \"\", \"padId\": \"p\", "
         "\"padFileId\": \"pf\", \"eventId\": \"\", \"expectedBytes\": 1234, \"contentHash\": \"h2\", \"prioridad\": \"\"}"),
    ROW ("a cancel with only its job", CancelDownload, cb::CreateCancelDownloadDirect (b, "r", "j9"),
         "{\"action\": \"CANCEL_DOWNLOAD\", \"jobId\": \"j9\", \"audioFileId\": \"\", \"kind\": \"\", \"refKind\": \"\", \"songId\": \"\", \"trackId\": \"\", "
         "\"padId\": \"\", \"padFileId\": \"\", \"indicationId\": \"\", \"eventId\": \"\"}"),
    ROW ("two local files to look for", CheckLocalFiles,
         ([&b] {
             // An item with an empty path isn't dropped: both items reach the message, in the
             // order given.
             std::vector<Offset<cb::LocalFileCheckItem>> i { cb::CreateLocalFileCheckItemDirect (b, "t1", "/a"), cb::CreateLocalFileCheckItemDirect (b, "t2", "") };
             return cb::CreateCheckLocalFilesDirect (b, "r", "q1", &i);
         }()),
         "{\"action\": \"CHECK_LOCAL_FILES\", \"id\": \"q1\", \"items\": [{\"trackId\": \"t1\", \"path\": \"/a\"}, {\"trackId\": \"t2\", \"path\": \"\"}]}"),
    ROW ("an export text of null", ExportMix, cb::CreateExportMixDirect (b, "r", "null"), ""),

    ROW ("MIDI buses with and without a port", SetMidiBuses,
         ([&b] {
             // An empty port becomes a JSON null, not "". The id "b1" is repeated, so its last
             // entry wins as a whole: channel 9 and disabled, not channel 3 and enabled, though
             // "b1" still stands before "b2".
             std::vector<Offset<cb::MidiBusEntry>> e { cb::CreateMidiBusEntryDirect (b, "b1", "", 3, true), cb::CreateMidiBusEntryDirect (b, "b2", "abc", 1, false),
                                                       cb::CreateMidiBusEntryDirect (b, "b1", "", 9, false) };
             return cb::CreateSetMidiBusesDirect (b, "r", &e);
         }()),
         "{\"action\": \"SET_MIDI_BUSES\", \"buses\": {\"b1\": {\"portId\": null, \"channel\": 9, \"enabled\": false}, \"b2\": {\"portId\": \"abc\", \"channel\": 1, \"enabled\": false}}}"),
    ROW ("cues with and without velocity and name", UpdateMidiCues,
         ([&b] {
             // Cue c1 has an empty name and no velocity, and loses both keys along with
             // disableOnLoop and description. Cue c2 passes a velocity of 0 and keeps it, so zero
             // is a value and the default stands for absence.
             std::vector<Offset<cb::MidiCueEntry>> c { cb::CreateMidiCueEntryDirect (b, "c1", "", 1.5, "b1", "PC", 4),
                                                       cb::CreateMidiCueEntryDirect (b, "c2", "Luz", 2.0, "b1", "NOTE_ON", 60, 0, true, "flash") };
             return cb::CreateUpdateMidiCuesDirect (b, "r", &c);
         }()),
         "{\"action\": \"UPDATE_MIDI_CUES\", \"cues\": [{\"id\": \"c1\", \"time\": 1.5, \"busId\": \"b1\", \"messageType\": \"PC\", \"value\": 4}, "
         "{\"id\": \"c2\", \"time\": 2.0, \"busId\": \"b1\", \"messageType\": \"NOTE_ON\", \"value\": 60, \"name\": \"Luz\", \"velocity\": 0, \"disableOnLoop\": true, \"description\": \"flash\"}]}"),
    ROW ("a broadcast of an array", SessionBroadcastTransport, cb::CreateSessionBroadcastTransportDirect (b, "r", "[1, 2]"),
         "{\"action\": \"SESSION_BROADCAST_TRANSPORT\", \"payload\": [1, 2]}"),
    ROW ("a server on its own port", SessionStartServer, cb::CreateSessionStartServerDirect (b, "r", 9000, "session"),
         "{\"action\": \"SESSION_START_SERVER\", \"port\": 9000, \"mode\": \"session\"}"),
    ROW ("a failed command with its text", SessionCommandResult, cb::CreateSessionCommandResultDirect (b, "r", "c", "k", false, "no"),
         "{\"action\": \"SESSION_COMMAND_RESULT\", \"clientId\": \"c\", \"commandId\": \"k\", \"success\": false, \"error\": \"no\"}"),
};

class OmissionRules : public ::testing::TestWithParam<Row> {};

// Rows that carry JSON as text follow rules of their own. An "action" inside the text is
// overwritten where it stands, so a song text saying PLAY goes out as LOAD_SONG, and a missing one
// is appended at the end. Text that doesn't parse, nests too deep or holds too large a number
// expects a REFUSED line, while an array or null expects no line at all.
TEST_P (OmissionRules, WriteExactlyTheKeysTheirValuesCall)
{
    // The whole text must match, so key order, spacing and number format count as much as the
    // values.
    EXPECT_EQ (run (GetParam().build()), juce::String (GetParam().expected)) << GetParam().name;
}

// Row names contain spaces and apostrophes, which googletest doesn't accept in test names, so a
// naming functor is passed. Names must also stay distinct within the array, because duplicate
// parameter names are rejected.
INSTANTIATE_TEST_SUITE_P (Members, OmissionRules, ::testing::ValuesIn (rules),
                          corvantix::testing::RowName {});

TEST (TypedCommandValues, FloatsArriveAsTheirOwnValueAndTextsWhole)
{
    Rig rig;
    FlatBufferBuilder b;
    // The length of 3 is needed: without it the constructor would stop at the zero byte and the
    // string would be just "a".
    const std::string withZero ("a\0b", 3);
    const auto id = b.CreateString (withZero);
    rig.bridge.handleIncoming (envelope (b, cb::ToNativePayload_SetTrackVolume, cb::CreateSetTrackVolume (b, 0, id, 0.1f).Union()));
    // This has to be an ASSERT, since the next line would read past the end of an empty vector if
    // nothing was dispatched.
    ASSERT_EQ (rig.host.messages.size(), size_t (1));
    const auto& m = rig.host.messages[0];
    EXPECT_EQ ((double) m["volume"], (double) 0.1f);
    // 0.1f widened to double is about 0.1000000015, so it differs from the double 0.1. The pair of
    // checks shows that the volume was widened directly and not rounded to a neat decimal.
    EXPECT_NE ((double) m["volume"], 0.1);

    // The record keeps every byte; a framework text ends at the zero byte.
    std::string seen;
    // Replaces the handler that Rig installed for this command, so the second message is seen as a
    // decoded record and not as a dispatched message. The lambda holds seen by reference, so seen
    // must be alive whenever the bridge handles this command.
    corvantix::typed::on<cb::SetTrackVolume> (rig.bridge) = [&seen] (const cb::SetTrackVolumeT& a) { seen = a.id; };
    // envelope finishes the builder it is given, and a finished builder can't take more data
    // unless it is cleared, hence a second one.
    FlatBufferBuilder again;
    const auto id2 = again.CreateString (withZero);
    rig.bridge.handleIncoming (envelope (again, cb::ToNativePayload_SetTrackVolume, cb::CreateSetTrackVolume (again, 0, id2, 1.0f).Union()));
    EXPECT_EQ (seen, withZero);
}
} // namespace

TEST (TypedCommandValues, ABroadcastPayloadMayBeAnyJsonValue)
{
    // Scalars, texts and objects pass through as they are. The word no isn't JSON and becomes
    // null, as do 100000 nested arrays; unlike a song text, neither leads to a REFUSED line, and
    // the broadcast still goes out.
    for (const auto& [text, expected] : std::vector<std::pair<std::string, juce::String>> {
             { "42", "42" }, { "\"coro\"", "\"coro\"" }, { "true", "true" }, { "null", "null" }, { "{\"a\": 1}", "{\"a\": 1}" }, { "no", "null" },
             { std::string (100000, '[') + std::string (100000, ']'), "null" } })
    {
        FlatBufferBuilder b;
        const auto t = cb::CreateSessionBroadcastSectionDirect (b, "r", text.c_str());
        // The message on failure is cut to 40 characters because the nested text alone is 200000
        // long.
        EXPECT_EQ (run (envelope (b, cb::ToNativePayload_SessionBroadcastSection, t.Union())),
                   "{\"action\": \"SESSION_BROADCAST_SECTION\", \"payload\": " + expected + "}")
            << text.substr (0, 40);
    }
}
