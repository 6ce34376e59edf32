/*
 * Feeds small hand-written Live sets to the parser and checks the tempo map, metres, sections and
 * lengths it returns, with beats turned into seconds. Two model sets carry most of the cases, and
 * short inline fragments cover single rules. Helpers pack the first model set as gzip, zlib and a
 * gzip member with a full header; each must yield the same sections as the plain text. The
 * remaining tests hand over damaged, hostile or oversized input, which must come back as not
 * parsed or empty. One helper runs the gzip command, so that tool must be on the path.
 */
#include "core/calls/AbletonSet.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

using namespace corvantix;
using song::parseAbletonFile;
using song::parseAbletonXML;

namespace
{
    using Bytes = std::vector<std::uint8_t>;

    // Modelled on a Live 11 set: the tempo and metre live in the master track's mixer, their
    // automation in the track's envelopes keyed by the parameter's AutomationTarget id; the
    // first event of an envelope sits at a large negative time.
    const char* kLive11 = R"(<?xml version="1.0" encoding="UTF-8"?>
<Ableton MajorVersion="5" MinorVersion="11.0_433" SchemaChangeCount="3" Creator="Ableton Live 11.3.4" Revision="">
  <LiveSet>
    <NextPointeeId Value="22"/>
    <Tracks>
      <AudioTrack Id="8"><Name><EffectiveName Value="Drums"/></Name>
        <DeviceChain><Mixer><Tempo><Manual Value="60"/></Tempo></Mixer></DeviceChain></AudioTrack>
    </Tracks>
    <MasterTrack>
      <LomId Value="0"/>
      <AutomationEnvelopes>
        <Envelopes>
          <AutomationEnvelope Id="0">
            <EnvelopeTarget><PointeeId Value="8"/></EnvelopeTarget>
            <Automation><Events>
              <FloatEvent Id="1" Time="-63072000" Value="100"/>
              <FloatEvent Id="2" Time="0" Value="100"/>
              <FloatEvent Id="3" Time="16" Value="140"/>
            </Events></Automation>
          </AutomationEnvelope>
          <AutomationEnvelope Id="1">
            <EnvelopeTarget><PointeeId Value="9"/></EnvelopeTarget>
            <Automation><Events>
              <EnumEvent Id="4" Time="-63072000" Value="201"/>
              <EnumEvent Id="5" Time="32" Value="200"/>
            </Events></Automation>
          </AutomationEnvelope>
        </Envelopes>
      </AutomationEnvelopes>
      <DeviceChain>
        <Mixer>
          <LomId Value="0"/>
          <Tempo>
            <LomId Value="0"/>
            <Manual Value="100"/>
            <MidiControllerRange><Min Value="60"/><Max Value="200"/></MidiControllerRange>
            <AutomationTarget Id="8"><LockEnvelope Value="0"/></AutomationTarget>
            <ModulationTarget Id="10"><LockEnvelope Value="0"/></ModulationTarget>
          </Tempo>
          <TimeSignature>
            <LomId Value="0"/>
            <Manual Value="201"/>
            <AutomationTarget Id="9"><LockEnvelope Value="0"/></AutomationTarget>
          </TimeSignature>
        </Mixer>
      </DeviceChain>
    </MasterTrack>
    <Locators>
      <Locators>
        <Locator Id="0"><LomId Value="0"/><Time Value="0"/><Name Value="Intro"/><Annotation Value=""/><IsSongStart Value="false"/></Locator>
        <Locator Id="1"><LomId Value="0"/><Time Value="16"/><Name Value="Verse 1"/><Annotation Value=""/><IsSongStart Value="false"/></Locator>
        <Locator Id="2"><LomId Value="0"/><Time Value="48"/><Name Value=" Error "/></Locator>
        <Locator Id="3"><LomId Value="0"/><Time Value="40"/><Name Value="Chorus"/></Locator>
        <Locator Id="4"><LomId Value="0"/><Time Value="44"/></Locator>
        <Locator Id="5"><LomId Value="0"/><Time Value="46"/><Name Value=""/></Locator>
      </Locators>
    </Locators>
  </LiveSet>
</Ableton>
)";

    // Modelled on a Live 12 set: the master is "MainTrack"; here the mixer's metre code is
    // out of range, so the two-value metre decides; the length comes from the loop's end.
    const char* kLive12 = R"(<?xml version="1.0" encoding="UTF-8"?>
<Ableton MajorVersion="5" MinorVersion="12.0_12049" SchemaChangeCount="7" Creator="Ableton Live 12.0.5" Revision="">
  <LiveSet>
    <MainTrack>
      <AutomationEnvelopes><Envelopes/></AutomationEnvelopes>
      <DeviceChain>
        <Mixer>
          <Tempo><Manual Value="120"/><AutomationTarget Id="8"><LockEnvelope Value="0"/></AutomationTarget>
            <ArrangerAutomation><Events><FloatEvent Id="1" Time="-63072000" Value="120"/></Events></ArrangerAutomation></Tempo>
          <TimeSignature>
            <Manual Value="495"/>
            <TimeSignatures>
              <RemoteableTimeSignature Id="0"><Numerator Value="6"/><Denominator><Manual Value="3"/></Denominator><Time Value="0"/></RemoteableTimeSignature>
            </TimeSignatures>
          </TimeSignature>
        </Mixer>
      </DeviceChain>
      <ArrangementLoop><Start Value="0"/><End Value="128"/></ArrangementLoop>
    </MainTrack>
    <Locators><Locators>
      <Locator Id="0"><Time Value="126"/><Name Value="Outro"/></Locator>
      <Locator Id="1"><Time Value="0"/><Name Value="Count in"/></Locator>
    </Locators></Locators>
  </LiveSet>
</Ableton>
)";

    // The sign and size of windowBits choose the wrapping: 15 writes a zlib header, 31 (15 + 16) a
    // gzip header, and -15 bare deflate data with neither header nor trailer.
    Bytes zlibCompress (const std::string& text, int windowBits)
    {
        z_stream s {};
        EXPECT_EQ (deflateInit2 (&s, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
        // The buffer is sized for the worst case, because deflate is called just once with
        // Z_FINISH. With too little room it would not return Z_STREAM_END and the stream would be
        // cut short.
        Bytes out (deflateBound (&s, text.size()) + 64);
        s.next_in = reinterpret_cast<Bytef*> (const_cast<char*> (text.data()));
        s.avail_in = static_cast<uInt> (text.size());
        s.next_out = out.data();
        s.avail_out = static_cast<uInt> (out.size());
        EXPECT_EQ (deflate (&s, Z_FINISH), Z_STREAM_END);
        out.resize (s.total_out);
        deflateEnd (&s);
        return out;
    }

    /** The gzip tool itself, as users' sets are written by the application. */
    Bytes gzipTool (const std::string& text, const char* flags)
    {
        const auto path = testing::TempDir() + "/set.xml";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before gzip opens the file.
        std::ofstream (path, std::ios::binary) << text;
        // Without flags gzip stores the file name in the header; with -n it leaves it out. Both
        // header layouts are therefore covered.
        const auto command = std::string ("gzip -c ") + flags + " '" + path + "'";
        Bytes out;
        // If the pipe cannot be opened the result stays empty, which the caller's size check
        // reports.
        if (auto* pipe = popen (command.c_str(), "r"))
        {
            // Must be an int: in a char, the data byte 0xFF could not be told from EOF.
            int c;
            while ((c = fgetc (pipe)) != EOF)
                out.push_back (static_cast<std::uint8_t> (c));
            pclose (pipe);
        }
        return out;
    }

    /** A gzip member with a file name, a comment, an extra field and a header checksum. */
    Bytes gzipWithEveryHeaderField (const std::string& text)
    {
        // The flag byte announces all four optional fields, which gzip lays out in a fixed order:
        // extra field, name, comment, header checksum. The extra field comes first, with its
        // length in two bytes, low byte first (4, 0), and then its four bytes.
        Bytes out { 0x1F, 0x8B, 8, 0x02 | 0x04 | 0x08 | 0x10, 0, 0, 0, 0, 0, 3, 4, 0, 'a', 'b', 'c', 'd' };
        for (const char c : std::string ("Song.als"))
            out.push_back (static_cast<std::uint8_t> (c));
        // Name and comment carry no length; a zero byte ends each, and a reader has to scan for
        // it.
        out.push_back (0);
        for (const char c : std::string ("a comment"))
            out.push_back (static_cast<std::uint8_t> (c));
        out.push_back (0);
        out.push_back (0x12);
        out.push_back (0x34);   // header checksum: not checked
        // Bare deflate data, since the header above and the trailer below are written by hand.
        const auto raw = zlibCompress (text, -15);
        out.insert (out.end(), raw.begin(), raw.end());
        for (int i = 0; i < 8; ++i)
            out.push_back (0xEE);   // a trailer that matches nothing: not compared
        return out;
    }

    // Reduces sections to name and start time, so a test can compare the order and both values in
    // one go without the durations.
    std::vector<std::pair<std::string, double>> starts (const song::ParsedSections& s)
    {
        std::vector<std::pair<std::string, double>> out;
        for (const auto& x : s)
            out.emplace_back (x.name, x.startTime);
        return out;
    }
}

TEST (AbletonSet, Live11TempoRampMetreChangesAndLocators)
{
    const auto r = parseAbletonXML (kLive11);
    ASSERT_TRUE (r.parsed);
    // The tempo of 60 on the audio track must not be taken for the song's. The event at the large
    // negative time and the one at 0 both say 100 and leave a single entry at 0.
    EXPECT_EQ (r.tempoMap, (timing::TempoMap { { 0, 100 }, { 16, 140 } }));

    // The ramp from 100 to 140 bpm over 16 beats is integrated, not taken at its start.
    const double ramp = std::log (1.4) * 16 * 60 / 40;
    // Six locators give four sections: " Error " and the one with an empty name are dropped, while
    // the one with no Name element at all is kept. They are ordered by time, since the file lists
    // beat 48 before 40.
    ASSERT_EQ (r.sections.size(), 4u);
    EXPECT_EQ (r.sections[0].name, "Intro");
    EXPECT_EQ (r.sections[1].name, "Verso 1");
    EXPECT_NEAR (r.sections[1].startTime, ramp, 1e-5);
    // The literal guards the formula itself: 24 * ln(1.4) = 8.075334 s. Taking the 16 beats at a
    // constant 100 bpm would give 9.6 s.
    EXPECT_NEAR (r.sections[1].startTime, 8.075334, 1e-5);
    EXPECT_EQ (r.sections[2].name, "Coro");
    EXPECT_EQ (r.sections[3].name, "Tag 1");   // no name: "Marker"
    // From beat 16 on the tempo stays at 140, so beat 44 is 28 beats or 12 s after the ramp, at
    // about 20.08 s.
    EXPECT_NEAR (r.sections[3].startTime, ramp + 28 * 60.0 / 140, 1e-5);
    // With neither a next section nor a song length to end it, the last section gets 8 s.
    EXPECT_EQ (r.sections[3].duration, 8.0);   // no length in the set

    ASSERT_TRUE (r.timeSignature);
    // The metre is one number: 99 times the power of two of the denominator, plus the numerator
    // less one. 201 = 99 * 2 + 3 gives 4/4, and 200 = 99 * 2 + 2 gives 3/4.
    EXPECT_EQ (*r.timeSignature, (timing::TimeSignature { 4, 4 }));
    ASSERT_EQ (r.timeSignatureMap.size(), 2u);
    EXPECT_EQ (r.timeSignatureMap[0], (timing::TimeSignatureMapEntry { 0.0, { 4, 4 } }));
    // The change at beat 32 lies 16 beats after the ramp, 6.857 s at 140 bpm, so it falls at about
    // 14.93 s.
    EXPECT_NEAR (r.timeSignatureMap[1].time, ramp + 16 * 60.0 / 140, 1e-5);
    EXPECT_EQ (r.timeSignatureMap[1].timeSignature, (timing::TimeSignature { 3, 4 }));
    EXPECT_EQ (r.duration, 0.0);
}

TEST (AbletonSet, Live12TwoValueMetreAndLoopLength)
{
    const auto r = parseAbletonXML (kLive12);
    ASSERT_TRUE (r.parsed);
    EXPECT_EQ (r.tempoMap, (timing::TempoMap { { 0, 120 } }));
    ASSERT_TRUE (r.timeSignature);
    // The mixer's code 495 is 99 * 5, beyond the accepted denominators. The fallback holds a
    // numerator of 6 and a denominator exponent of 3, so 2^3 = 8 gives 6/8.
    EXPECT_EQ (*r.timeSignature, (timing::TimeSignature { 6, 8 }));
    // A metre that never changes is reported by timeSignature alone; the map stays empty.
    EXPECT_TRUE (r.timeSignatureMap.empty());
    // The loop ends at beat 128, and at 120 bpm a beat lasts half a second.
    EXPECT_DOUBLE_EQ (r.duration, 64.0);
    // The file lists beat 126 first, so this also checks the sorting: 126 beats are 63 s. "Count
    // in" is translated, while "Outro" keeps its name.
    EXPECT_EQ (starts (r.sections), (std::vector<std::pair<std::string, double>> { { "Cuenta", 0.0 }, { "Outro", 63.0 } }));
    EXPECT_DOUBLE_EQ (r.sections[1].duration, 1.0);   // at least one second before the end
    // A section lasts until the next one starts, here at 63 s.
    EXPECT_DOUBLE_EQ (r.sections[0].duration, 63.0);
}

TEST (AbletonSet, MetreCodesAndLengthPaths)
{
    // Builds a set with nothing but a metre code in the master's mixer; extra is put after the
    // master track.
    const auto withMixerMetre = [] (int code, const char* extra) {
        return std::string ("<LiveSet><MasterTrack><DeviceChain><Mixer><TimeSignature><Manual Value=\"") + std::to_string (code)
               + "\"/></TimeSignature></Mixer></DeviceChain></MasterTrack>" + extra + "</LiveSet>";
    };
    EXPECT_EQ (*parseAbletonXML (withMixerMetre (201, "")).timeSignature, (timing::TimeSignature { 4, 4 }));
    // 99 * 3 + 5 = 302 has numerator 5 + 1 = 6 and denominator 2^3 = 8.
    EXPECT_EQ (*parseAbletonXML (withMixerMetre (99 * 3 + 5, "")).timeSignature, (timing::TimeSignature { 6, 8 }));
    // An exponent of 5 would mean a denominator of 32. The code is refused, and with no two-value
    // metre to fall back on there is no metre at all.
    EXPECT_FALSE (parseAbletonXML (withMixerMetre (99 * 5, "")).timeSignature);

    // A found length of 0 does not fall back to the loop.
    EXPECT_EQ (parseAbletonXML ("<LiveSet><ArrangementLength Value=\"0\"/><MasterTrack><ArrangementLoop><End Value=\"8\"/></ArrangementLoop></MasterTrack></LiveSet>").duration, 0.0);
    // The length is in beats, and without any tempo in the set 120 bpm is assumed: 8 beats are 4
    // s.
    EXPECT_EQ (parseAbletonXML ("<LiveSet><ArrangementLength Value=\"8\"/></LiveSet>").duration, 4.0);

    // A first change at 10 s with no metre before it gets 4/4 at 0; one at 0.005 s does not.
    const auto changes = [] (double firstBeat) {
        // The envelope's PointeeId 9 has to equal the metre's AutomationTarget id, or the events
        // would not be tied to the metre. There is no Manual metre, so nothing states what holds
        // before the first event.
        return "<LiveSet><MasterTrack><AutomationEnvelopes><Envelopes><AutomationEnvelope><EnvelopeTarget><PointeeId Value=\"9\"/></EnvelopeTarget>"
               "<Automation><Events><EnumEvent Time=\"" + std::to_string (firstBeat) + "\" Value=\"200\"/><EnumEvent Time=\"40\" Value=\"201\"/>"
               "</Events></Automation></AutomationEnvelope></Envelopes></AutomationEnvelopes><DeviceChain><Mixer><Tempo><Manual Value=\"120\"/></Tempo>"
               "<TimeSignature><AutomationTarget Id=\"9\"/></TimeSignature></Mixer></DeviceChain></MasterTrack></LiveSet>";
    };
    // Beat 20 at 120 bpm is 10 s. The two events plus the 4/4 put in at 0 make three entries.
    const auto late = parseAbletonXML (changes (20));
    ASSERT_EQ (late.timeSignatureMap.size(), 3u);
    EXPECT_EQ (late.timeSignatureMap[0], (timing::TimeSignatureMapEntry { 0.0, { 4, 4 } }));
    // 0.01 beats are 0.005 s, near enough to the start to count as the opening metre, so nothing
    // is put in front and the two events remain.
    EXPECT_EQ (parseAbletonXML (changes (0.01)).timeSignatureMap.size(), 2u);

    // A two-value metre whose numerator is no number is reported, not guessed.
    EXPECT_THROW (parseAbletonXML ("<LiveSet><TimeSignature><TimeSignatures><RemoteableTimeSignature><Numerator Value=\"\"/><Denominator Value=\"2\"/>"
                                   "</RemoteableTimeSignature></TimeSignatures></TimeSignature></LiveSet>"),
                  std::invalid_argument);
}

// Parsed tells whether the text could be read as a set, not whether it held anything: an empty
// LiveSet is parsed and gets the default tempo, while cut-off markup is not.
TEST (AbletonSet, NotASet)
{
    EXPECT_FALSE (parseAbletonXML ("<Live").parsed);
    EXPECT_FALSE (parseAbletonXML ("<LiveSet><Broken").parsed);
    const auto empty = parseAbletonXML ("<LiveSet/>");
    EXPECT_TRUE (empty.parsed);
    EXPECT_EQ (empty.tempoMap, (timing::TempoMap { { 0, 120 } }));
    EXPECT_FALSE (empty.timeSignature);
    // Plain XML bytes are not a compressed set.
    const std::string plain (kLive11);
    // The same text is accepted by parseAbletonXML in the tests above; parseAbletonFile takes only
    // compressed bytes.
    EXPECT_FALSE (parseAbletonFile (Bytes (plain.begin(), plain.end())).parsed);
}

// The document declares one internal entity and one that points to a local file. Neither may be
// replaced by its content, yet the set itself still has to parse.
TEST (AbletonSet, NoDtdOrEntityIsExpanded)
{
    const auto r = parseAbletonXML (R"(<?xml version="1.0"?>
<!DOCTYPE LiveSet [ <!ENTITY e1 "Chorus"> <!ENTITY passwd SYSTEM "file:///etc/passwd"> ]>
<LiveSet><Locators><Locators>
  <Locator><Time Value="0"/><Name Value="&e1;"/></Locator>
  <Locator><Time Value="4"/><Name Value="&passwd;"/></Locator>
  <Locator><Time Value="8"/><Name Value="Verse &amp; more"/></Locator>
</Locators></Locators></LiveSet>)");
    ASSERT_TRUE (r.parsed);
    // A locator whose name is an unexpanded reference is kept, not dropped.
    ASSERT_EQ (r.sections.size(), 3u);
    EXPECT_EQ (r.sections[0].name, "Tag 1");   // "&e1;" stays text: not "Coro"
    // A name that matches no known section becomes a tag, so the reference to the file shows up as
    // nothing more than that.
    EXPECT_EQ (r.sections[1].name, "Tag 1");
    // The predefined &amp; does not get in the way: the name is still recognised as a verse.
    EXPECT_EQ (r.sections[2].name, "Verso");
}

TEST (AbletonSet, CompressedFormsInflate)
{
    const std::string xml (kLive11);
    const auto expected = parseAbletonXML (xml).sections;
    // Five packings of one text: the gzip tool with and without a stored name, zlib's gzip form,
    // its zlib form, and the hand-made header with every optional field.
    for (const auto& bytes : { gzipTool (xml, ""), gzipTool (xml, "-n"), zlibCompress (xml, 31), zlibCompress (xml, 15), gzipWithEveryHeaderField (xml) })
    {
        // Catches a gzip tool that did not run or read nothing: even empty input packs to 20 bytes
        // when no name is stored.
        ASSERT_GT (bytes.size(), 20u);
        const auto r = parseAbletonFile (bytes);
        EXPECT_TRUE (r.parsed);
        EXPECT_EQ (r.sections, expected);
    }
}

TEST (AbletonSet, DamagedStreamsGiveNothing)
{
    const std::string xml (kLive11);
    auto gz = zlibCompress (xml, 31);
    // The header is intact but the deflate data stops halfway, so whatever was inflated up to
    // there must be thrown away.
    const Bytes truncated (gz.begin(), gz.begin() + static_cast<long> (gz.size() / 2));
    EXPECT_FALSE (parseAbletonFile (truncated).parsed);
    // Right signature and method, but the input ends inside the ten-byte fixed header.
    EXPECT_FALSE (parseAbletonFile ({ 0x1F, 0x8B, 8, 0 }).parsed);
    // Long enough for a header, but its method byte is 7, and gzip data is only ever deflate,
    // method 8.
    EXPECT_FALSE (parseAbletonFile ({ 0x1F, 0x8B, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }).parsed);
    EXPECT_FALSE (parseAbletonFile ({ 0x1F, 0x8B, 8, 0x04, 0, 0, 0, 0, 0, 3, 0xFF, 0xFF, 1, 2, 3 }).parsed);   // extra field past the end
    // The flags promise a name, but no zero byte ends it; the scan has to stop at the end of the
    // input.
    EXPECT_FALSE (parseAbletonFile ({ 0x1F, 0x8B, 8, 0x08, 0, 0, 0, 0, 0, 3, 'n', 'o', 'z', 'e', 'r', 'o' }).parsed);
    EXPECT_FALSE (parseAbletonFile ({ 0x78 }).parsed);
    EXPECT_FALSE (parseAbletonFile ({}).parsed);
    // zlib's own gzip header has ten bytes and no name, so index 12 lies in the deflate data. It
    // is changed only now because the truncated copy above had to come from good bytes.
    gz[12] ^= 0xFF;   // corrupt the deflate data
    EXPECT_FALSE (parseAbletonFile (gz).parsed);
}

TEST (AbletonSet, InflationStopsAtItsCap)
{
    // 2 MiB of zeros compress to a couple of kilobytes.
    const auto raw = zlibCompress (std::string (2u << 20, '\0'), -15);
    EXPECT_EQ (song::inflateRawDeflate (raw.data(), raw.size(), 4u << 20).size(), 2u << 20);
    // Output beyond the cap gives nothing at all, not the first 1 MiB, so a caller cannot take a
    // cut-off text for a whole one.
    EXPECT_TRUE (song::inflateRawDeflate (raw.data(), raw.size(), 1u << 20).empty());
    EXPECT_EQ (song::inflateRawDeflate (raw.data(), raw.size(), 2u << 20).size(), 2u << 20);   // exactly the cap passes
}

// The input is made block by block, so the test does not hold the inflated text either; only the
// compressed bytes are collected.
TEST (AbletonSet, ABombIsRefusedWithoutHoldingItsOutput)
{
    // A set whose XML would inflate past the cap: a small valid head, then zeros.
    z_stream s {};
    ASSERT_EQ (deflateInit2 (&s, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out;
    // One block of 1 MiB of spaces is fed again and again. White space is allowed inside an
    // element, and such a run packs very tightly.
    std::vector<std::uint8_t> in (1u << 20, ' ');
    const std::string head = "<LiveSet>";
    std::copy (head.begin(), head.end(), in.begin());
    std::vector<std::uint8_t> buffer (1u << 16);
    // The division rounds down, so adding 2 puts the total more than 1 MiB past the cap, whether
    // or not the cap is a whole number of blocks.
    const auto total = song::kMaxInflatedSetBytes / in.size() + 2;
    for (std::size_t i = 0; i < total; ++i)
    {
        s.next_in = in.data();
        s.avail_in = static_cast<uInt> (in.size());
        // Z_FINISH may come only with the last block, since it ends the stream; the blocks before
        // it leave deflate free to hold data back.
        const int flush = i + 1 == total ? Z_FINISH : Z_NO_FLUSH;
        // A full buffer means deflate may have more to give, so it is called again. Space left
        // over means that this block is used up, and in may be refilled.
        do
        {
            s.next_out = buffer.data();
            s.avail_out = static_cast<uInt> (buffer.size());
            deflate (&s, flush);
            out.insert (out.end(), buffer.data(), buffer.data() + (buffer.size() - s.avail_out));
        } while (s.avail_out == 0);
        // The opening tag belongs in the first block only. It is blanked after that block has been
        // consumed, so each later block is pure spaces.
        if (i == 0)
            std::fill (in.begin(), in.begin() + static_cast<long> (head.size()), ' ');
    }
    deflateEnd (&s);
    // Shows the imbalance being tested: under 4 MiB of input stands for a text larger than
    // kMaxInflatedSetBytes.
    ASSERT_LT (out.size(), 4u << 20);
    EXPECT_FALSE (parseAbletonFile (out).parsed);
}
