/*
 * Feeds base64 envelopes to the incoming side of the bridge and checks what comes out: a typed
 * record given to a handler, a call for an unknown type, or a log line when the input is refused.
 * Buffers are built with FlatBuffers, some are then damaged on purpose, and they enter through
 * handleIncoming or, for the size cap, through the dispatcher. The framework's logger is global,
 * so a capture object must exist before the call whose lines it should catch. Later tests check
 * how absent fields appear in the records and in the messages rebuilt from them.
 */
#include "tests/bridge/typed/TypedCommandSupport.h"

#include "bridge/BridgeDispatcher.h"
#include "platform/json/BridgeLimits.h"

#include <gtest/gtest.h>

using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;

namespace
{
using namespace typedtest;
using corvantix::typed::on;

/** Captures the framework log for one test. */
struct LogCapture : juce::Logger
{
    // The current logger is one pointer for the whole process. The destructor puts back null and
    // not the logger before it, so captures must not be nested.
    LogCapture() { juce::Logger::setCurrentLogger (this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger (nullptr); }
    void logMessage (const juce::String& m) override { lines.add (m); }
    juce::StringArray lines;
};

const juce::String verifyFailed ("[TypedBridge] FlatBuffer verification failed");
const juce::String decodeFailed ("[TypedBridge] base64 decode failed");

std::string base64Of (const std::vector<uint8_t>& bytes) { return juce::Base64::toBase64 (bytes.data(), bytes.size()).toStdString(); }

// Copies the bytes out, since the builder's memory goes away with the builder, which is local in
// playBuffer.
std::vector<uint8_t> bytesOf (const FlatBufferBuilder& b) { return { b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize() }; }

std::vector<uint8_t> playBuffer()
{
    FlatBufferBuilder b;
    // A child table must be complete before its parent is started. Passing the finished Play as an
    // argument ensures that. The text "coro" is the mark that the unterminated case below searches
    // for.
    b.Finish (cb::CreateToNativeMessage (b, cb::ToNativePayload_Play, cb::CreatePlayDirect (b, "req", true, false, 5.0, "coro").Union()));
    return bytesOf (b);
}

/** A bridge whose every command handler counts its calls. */
struct Counted
{
    // The handlers capture this, so a Counted has to stay where it was built. The view comes
    // before the bridge that is made from it.
    NoView view;
    TypedBridge bridge { view };
    int commands = 0;
    std::vector<int> unknown;
    Counted()
    {
        on<cb::Play> (bridge) = [this] (const cb::PlayT&) { ++commands; };
        on<cb::SetTimeSignatureMap> (bridge) = [this] (const cb::SetTimeSignatureMapT&) { ++commands; };
        on<cb::SetMasterVolume> (bridge) = [this] (const cb::SetMasterVolumeT&) { ++commands; };
        on<cb::UpdateSections> (bridge) = [this] (const cb::UpdateSectionsT&) { ++commands; };
        bridge.onUnknownPayload = [this] (corvantix::bridge::ToNativePayload t) { unknown.push_back ((int) t); };
    }
};
} // namespace

TEST (TypedIntake, TextThatIsNotBase64OrNotABufferIsRefusedWithItsLogLine)
{
    struct Case { const char* name; std::string text; juce::String line; };
    std::vector<uint8_t> eleven (11, 0);
    auto truncated = playBuffer();
    truncated.resize (truncated.size() - 6);
    auto zeroRoot = playBuffer();
    // The first four bytes hold the offset of the root table, lowest byte first.
    zeroRoot[0] = zeroRoot[1] = zeroRoot[2] = zeroRoot[3] = 0;
    auto farRoot = playBuffer();
    // With 0x7f in the highest byte the offset is at least 2130706432, far beyond this small
    // buffer; with 0xff, as in the next case, it is negative when read as signed.
    farRoot[3] = 0x7f;
    auto negativeRoot = playBuffer();
    negativeRoot[3] = 0xff;
    auto unterminated = playBuffer();
    // The string's length stays 4 and only its closing zero is overwritten, so the verifier has
    // nothing else to object to. The bound i + 3 keeps the comparison inside the buffer.
    for (size_t i = 0; i + 3 < unterminated.size(); ++i) // the NUL after "coro"
        if (unterminated[i] == 'c' && unterminated[i + 1] == 'o' && unterminated[i + 2] == 'r' && unterminated[i + 3] == 'o')
            unterminated[i + 4] = 'x';

    // The expected line tells which stage refused the input. Empty text decodes to zero bytes and
    // so fails only in the verifier. A line break or a blank is not skipped: it fails the
    // decoding, although the characters around it would decode without it.
    const Case cases[] = {
        { "empty text", "", verifyFailed },
        { "a line break", "QUJD\nREVG", decodeFailed },
        { "a blank", "QUJD REVG", decodeFailed },
        { "a character outside the alphabet", "QUJD*EVG", decodeFailed },
        { "a length that is not a multiple of four", "QUJDRA", decodeFailed },
        { "eleven bytes", base64Of (eleven), verifyFailed },
        { "a truncated buffer", base64Of (truncated), verifyFailed },
        { "a root offset of 0", base64Of (zeroRoot), verifyFailed },
        { "a root offset beyond the buffer", base64Of (farRoot), verifyFailed },
        { "a negative root offset", base64Of (negativeRoot), verifyFailed },
        { "a string without its zero byte", base64Of (unterminated), verifyFailed },
    };
    for (const auto& c : cases)
    {
        LogCapture log;
        Counted counted;
        counted.bridge.handleIncoming (c.text);
        // Comparing the whole list demands exactly one line, so a failed decode must not go on to
        // the verifier and log again.
        EXPECT_EQ (log.lines, juce::StringArray (c.line)) << c.name;
        EXPECT_EQ (counted.commands, 0) << c.name;
        EXPECT_TRUE (counted.unknown.empty()) << c.name;
    }
}

TEST (TypedIntake, AUnionTypeThatNamesAnotherTableFailsTheVerifier)
{
    // The float of a volume read as the offset of a section list points far outside.
    LogCapture log;
    Counted counted;
    FlatBufferBuilder b;
    // The bits of 0.5f are 0x3F000000, which as an offset is about one thousand million bytes
    // ahead. Counted does have a handler for UpdateSections, so a count of 0 shows that the
    // refusal comes before the dispatch.
    counted.bridge.handleIncoming (envelope (b, cb::ToNativePayload_UpdateSections, cb::CreateSetMasterVolume (b, 0, 0.5f).Union()));
    EXPECT_EQ (log.lines, juce::StringArray (verifyFailed));
    EXPECT_EQ (counted.commands, 0);
}

TEST (TypedIntake, TheSmallestBufferPassesAndCarriesNoType)
{
    // Root offset 8, a four-byte vtable at 4, the empty root table at 8.
    const std::vector<uint8_t> twelve { 8, 0, 0, 0, 4, 0, 4, 0, 4, 0, 0, 0 };
    LogCapture log;
    Counted counted;
    counted.bridge.handleIncoming (base64Of (twelve));
    EXPECT_TRUE (log.lines.isEmpty());
    // An absent union type reads as 0. The buffer is valid, so nothing is logged and the 0 goes to
    // onUnknownPayload.
    EXPECT_EQ (counted.unknown, std::vector<int> { 0 });
}

TEST (TypedIntake, EmptyHandlersAndMissingTablesDispatchNothing)
{
    LogCapture log;
    NoView view;
    TypedBridge bridge (view);
    int unknown = 0;
    bridge.onUnknownPayload = [&unknown] (corvantix::bridge::ToNativePayload) { ++unknown; };
    bridge.handleIncoming (base64Of (playBuffer())); // onPlay empty: silent
    EXPECT_TRUE (log.lines.isEmpty());

    int plays = 0;
    on<cb::Play> (bridge) = [&plays] (const cb::PlayT&) { ++plays; };
    FlatBufferBuilder b;
    // The 0 is a null offset, so the message names Play but has no payload. It must neither reach
    // the handler nor count as an unknown type; one log line is its only trace.
    bridge.handleIncoming (envelope (b, cb::ToNativePayload_Play, 0)); // a known type without its table
    EXPECT_EQ (plays, 0);
    EXPECT_EQ (unknown, 0);
    EXPECT_EQ (log.lines.size(), 1);
}

TEST (TypedIntake, TheTableLimitCountsTheRootAndTheCommand)
{
    const auto mapOf = [] (size_t points)
    {
        // The initial size is a rough estimate per point that spares the builder repeated growth.
        // The points are empty tables, because only their number matters here.
        FlatBufferBuilder b (points * 12 + 1024);
        std::vector<Offset<cb::TimeSignaturePoint>> p;
        p.reserve (points);
        for (size_t i = 0; i < points; ++i)
            p.push_back (cb::CreateTimeSignaturePoint (b));
        return envelope (b, cb::ToNativePayload_SetTimeSignatureMap, cb::CreateSetTimeSignatureMapDirect (b, nullptr, &p).Union());
    };
    LogCapture log;
    Counted counted;
    // 999998 points, the command and the root make 1000000 tables, which still passes. One more
    // point makes 1000001 and is refused.
    counted.bridge.handleIncoming (mapOf (999998));
    EXPECT_EQ (counted.commands, 1);
    EXPECT_TRUE (log.lines.isEmpty());
    counted.bridge.handleIncoming (mapOf (999999));
    // The count is still 1 from the first map, so the second did not reach the handler.
    EXPECT_EQ (counted.commands, 1);
    EXPECT_EQ (log.lines, juce::StringArray (verifyFailed));
}

TEST (TypedIntake, TheDispatcherRefusesAnEnvelopeOverTheCapBeforeTheIntake)
{
    // Both engine questions are answered with yes and the callbacks without a part in this test do
    // nothing, leaving the envelope count and the failures to observe.
    struct Host : BridgeDispatcher::Host
    {
        int envelopes = 0;
        bool throwing = false;
        juce::StringArray failures;
        bool isEngineReady() const override { return true; }
        bool isEngineLaunched() const override { return true; }
        void sendDebugMessage (const juce::String&) override {}
        void sendAcknowledgement (const juce::var&) override {}
        void deferMessage (const juce::var&, int) override {}
        void handleTypedEnvelope (const std::string&) override
        {
            // Counted before the throw, so a call that fails is still seen as a call.
            ++envelopes;
            if (throwing)
                throw std::bad_alloc();
        }
        void reportHandlerFailure (const juce::String& a, const juce::String& r) override { failures.add (a + ": " + r); }
    } host;
    BridgeDispatcher dispatcher (host);
    LogCapture log;

    // The Ptr keeps its own reference, so the same object can be wrapped in a var for each
    // dispatch and have its data replaced in between.
    juce::DynamicObject::Ptr o (new juce::DynamicObject());
    o->setProperty ("action", "TYPED_BRIDGE_V1");
    // One character over the cap: 67108865 against 67108864.
    o->setProperty ("data", juce::String::repeatedString ("A", corvantix_bridge_limits::typedEnvelopeCap + 1));
    dispatcher.dispatch (juce::var (o.get()), BridgeDispatcher::Entry::fresh);
    EXPECT_EQ (host.envelopes, 0);
    EXPECT_EQ (log.lines, juce::StringArray ("[BRIDGE-LIMIT] payload rechazado: TYPED_BRIDGE_V1 len=67108865 cap=67108864"));

    o->setProperty ("data", juce::String::repeatedString ("A", 8));
    dispatcher.dispatch (juce::var (o.get()), BridgeDispatcher::Entry::fresh);
    EXPECT_EQ (host.envelopes, 1);

    // What the intake throws becomes a failure report, not the end of the program.
    host.throwing = true;
    dispatcher.dispatch (juce::var (o.get()), BridgeDispatcher::Entry::fresh);
    // The reason is the exception's what() text, whose wording for bad_alloc is up to the standard
    // library.
    EXPECT_EQ (host.failures, juce::StringArray ("TYPED_BRIDGE_V1: std::bad_alloc"));
}

TEST (TypedRecords, AbsentFieldsTakeTheirTableDefaults)
{
    NoView view;
    TypedBridge bridge (view);
    cb::PlayT play;
    on<cb::Play> (bridge) = [&play] (const cb::PlayT& a) { play = a; };
    {
        // Written by an older schema: a vtable that ends after slot 1.
        FlatBufferBuilder b;
        const auto start = b.StartTable();
        // The table is written by hand because the builder's trailing fields are then simply
        // missing from the vtable. The 1 differs from the default 0 given as the last argument, so
        // it is stored.
        b.AddElement<uint8_t> (cb::Play::VT_FROMSTART, 1, 0);
        const auto table = Offset<cb::Play> (b.EndTable (start));
        bridge.handleIncoming (envelope (b, cb::ToNativePayload_Play, table.Union()));
    }
    EXPECT_TRUE (play.fromStart);
    // -1 marks these values as not given, which keeps them apart from a real position or offset of
    // 0.
    EXPECT_EQ (play.startPosition, -1.0);
    EXPECT_EQ (play.countInTruncateSec, -1.0);
    EXPECT_EQ (play.countInStartOffsetSec, -1.0);
    EXPECT_EQ (play.countInBars, 0);

    cb::BatchMixStateT mix;
    // Filled beforehand so that the check for null below proves something: the record from the
    // handler must replace these, and absent tables must arrive as null pointers.
    mix.master = std::make_unique<cb::MasterMixStateT>();
    mix.guide = std::make_unique<cb::GuideMixStateT>();
    on<cb::BatchMixState> (bridge) = [&mix] (const cb::BatchMixStateT& a) { mix = a; };
    {
        FlatBufferBuilder b;
        std::vector<Offset<cb::TrackMixState>> tracks { cb::CreateTrackMixStateDirect (b, "t") };
        bridge.handleIncoming (envelope (b, cb::ToNativePayload_BatchMixState, cb::CreateBatchMixStateDirect (b, nullptr, 0, &tracks).Union()));
    }
    EXPECT_FALSE (mix.master || mix.guide || mix.metronome);
    ASSERT_EQ (mix.tracks.size(), size_t (1));
    EXPECT_EQ (mix.tracks[0]->reverb, -1.0f);
    EXPECT_EQ (mix.tracks[0]->espacio, -1.0f);
    // The defaults differ by field: reverb and espacio use -1 when absent, but highpassHz uses 0.
    EXPECT_EQ (mix.tracks[0]->highpassHz, 0.0f);

    // The source byte: absent or 0 is the internal click, anything else the sequence's.
    std::vector<bool> sources;
    Rig rig;
    rig.host.messages.clear();
    // The -1 is not sent; it selects the call that leaves the source out. Any non-zero byte, up to
    // 255, must give the same result as 1.
    for (const int byte : { -1, 0, 1, 2, 255 })
    {
        FlatBufferBuilder b;
        const auto t = byte < 0 ? cb::CreateSetClickSource (b) : cb::CreateSetClickSource (b, 0, (uint8_t) byte);
        rig.bridge.handleIncoming (envelope (b, cb::ToNativePayload_SetClickSource, t.Union()));
    }
    for (const auto& m : rig.host.messages)
        sources.push_back (m["source"] == juce::var ("INT"));
    EXPECT_EQ (sources, (std::vector<bool> { true, true, false, false, false }));

    // Any non-zero secondPad byte is the second slot; an absent master volume stays out.
    cb::UpdatePadT pad;
    on<cb::UpdatePad> (bridge) = [&pad] (const cb::UpdatePadT& a) { pad = a; };
    {
        FlatBufferBuilder b;
        bridge.handleIncoming (envelope (b, cb::ToNativePayload_UpdatePad, cb::CreateUpdatePad (b, 0, true).Union()));
    }
    EXPECT_NE (pad.secondPad, 0);
    // -1000 is what the record holds when no volume was sent. The rebuilt messages checked below
    // then have no masterVolume property at all.
    EXPECT_EQ (pad.masterVolume, -1000.0f);
    for (const auto& [byte, action] : std::vector<std::pair<int, const char*>> { { -1, "UPDATE_PAD" }, { 0, "UPDATE_PAD" }, { 1, "UPDATE_PAD2" }, { 7, "UPDATE_PAD2" } })
    {
        FlatBufferBuilder b;
        const auto t = byte < 0 ? cb::CreateUpdatePad (b) : cb::CreateUpdatePad (b, 0, (uint8_t) byte);
        // Cleared on each round, since the check is for exactly one message per envelope.
        rig.host.messages.clear();
        rig.bridge.handleIncoming (envelope (b, cb::ToNativePayload_UpdatePad, t.Union()));
        ASSERT_EQ (rig.host.messages.size(), size_t (1)) << byte;
        EXPECT_EQ (rig.host.messages[0]["action"], juce::var (action)) << byte;
        EXPECT_FALSE (rig.host.messages[0].hasProperty ("masterVolume")) << byte;
    }

    cb::UpdateMidiCuesT cues;
    on<cb::UpdateMidiCues> (bridge) = [&cues] (const cb::UpdateMidiCuesT& a) { cues = a; };
    {
        FlatBufferBuilder b;
        std::vector<Offset<cb::MidiCueEntry>> c { cb::CreateMidiCueEntryDirect (b, "c") };
        bridge.handleIncoming (envelope (b, cb::ToNativePayload_UpdateMidiCues, cb::CreateUpdateMidiCuesDirect (b, nullptr, &c).Union()));
    }
    ASSERT_EQ (cues.cues.size(), size_t (1));
    EXPECT_EQ (cues.cues[0]->velocity, -1);
    EXPECT_EQ (cues.cues[0]->value, 0);

    cb::EnqueueUploadT upload;
    upload.audio = std::make_unique<cb::CloudAudioMetaT>();
    // A value that would stay visible if the handler's record did not overwrite the old audio.
    upload.audio->channels = 9;
    on<cb::EnqueueUpload> (bridge) = [&upload] (const cb::EnqueueUploadT& a) { upload = a; };
    {
        FlatBufferBuilder b;
        bridge.handleIncoming (envelope (b, cb::ToNativePayload_EnqueueUpload, cb::CreateEnqueueUploadDirect (b, "r", "h").Union()));
    }
    EXPECT_EQ (upload.requestId, "r");
    EXPECT_EQ (upload.contentHash, "h");
    EXPECT_EQ (upload.audio, nullptr);
    rig.host.messages.clear();
    {
        FlatBufferBuilder b;
        rig.bridge.handleIncoming (envelope (b, cb::ToNativePayload_EnqueueUpload, cb::CreateEnqueueUploadDirect (b, "r", "h").Union()));
    }
    ASSERT_EQ (rig.host.messages.size(), size_t (1));
    // The record has a null audio here, but the rebuilt message still carries the fields, with
    // zeros in them.
    EXPECT_EQ (rig.host.messages[0]["channels"], juce::var (0));
    EXPECT_EQ (rig.host.messages[0]["sampleRate"], juce::var (0.0));
}

TEST (TypedRecords, FadeInAndFadeOutShareARecordButNotAHandler)
{
    NoView view;
    TypedBridge bridge (view);
    // The letter records which handler ran, because the two records look alike and the duration
    // alone would not show a mix-up.
    std::vector<std::pair<char, double>> calls;
    on<cb::FadeIn> (bridge) = [&calls] (const cb::FadeInT& a) { calls.emplace_back ('i', a.duration); };
    on<cb::FadeOut> (bridge) = [&calls] (const cb::FadeOutT& a) { calls.emplace_back ('o', a.duration); };
    // One builder for each message, since a builder holds a single finished buffer until it is
    // cleared.
    FlatBufferBuilder in, out;
    bridge.handleIncoming (envelope (in, cb::ToNativePayload_FadeIn, cb::CreateFadeIn (in, 0, 1.5).Union()));
    bridge.handleIncoming (envelope (out, cb::ToNativePayload_FadeOut, cb::CreateFadeOut (out, 0, 3.0).Union()));
    EXPECT_EQ (calls, (std::vector<std::pair<char, double>> { { 'i', 1.5 }, { 'o', 3.0 } }));
}
