/*
 * Checks the text that an EventoDeDiag turns into when line() is called. An event carries numbered
 * slots for integers, reals and labels plus free text, and its formatter decides what each slot
 * means, so the same index stands for different things from one test to the next. The tests fill
 * the slots, pick a formatter and compare the result, nearly always as a whole line, so a change
 * in spacing, decimals or order shows up. Expected texts with symbols go through fromUTF8, since
 * they are written as raw UTF-8 bytes.
 */
#include "engine/click/DiagRecord.h"

#include <gtest/gtest.h>

namespace
{
    EventoDeDiag make (EventoDeDiag::Formatter f) { EventoDeDiag e; e.formatter = f; return e; }
}

TEST (DiagRecord, WithoutFormatterTheLineIsTheText)
{
    EventoDeDiag e;
    e.text = "plain line";
    EXPECT_EQ (e.line(), "plain line");
    EXPECT_FALSE (e.logOnly);
}

TEST (DiagRecord, FireAllMarksAnOverwrittenVoice)
{
    auto e = make (textosDeDiag::clickFireAll);
    // The slots are, in order, the number after #, the voice, sampleAbs, curPos, the offset and
    // the total length. The offset agrees with the positions: 48000 - 47616 = 384.
    e.integer = { 7, 1, 48000, 47616, 384, 4410 };
    e.label[0] = "Q";
    e.real[0] = 0.708;
    EXPECT_EQ (e.line(), "[CLICK-FIRE-ALL] #7 v=1(Q) sampleAbs=48000 curPos=47616 off=+384 totalLen=4410 gain=0.708 prevRemaining=0");
    // A remainder above zero adds the overwrite mark. It is printed cut, not rounded: 12.7 gives
    // 12.
    e.real[1] = 12.7;
    EXPECT_TRUE (e.line().endsWith (juce::String::fromUTF8 ("prevRemaining=12 \xe2\x9a\xa0 OVERWRITE")));
}

TEST (DiagRecord, AuditFireFlags)
{
    auto e = make (textosDeDiag::clickAuditFire);
    // With label[1] null, the source shown is the one in text.
    e.integer[0] = 0; e.label[0] = "ACC"; e.label[1] = nullptr; e.text = "tras-cuenta"; e.label[2] = "beatmap";
    // The two -1 values mean that there is no earlier fire to measure from: the line says "first"
    // and leaves wallGap out.
    e.integer[1] = 1; e.real[0] = 2.5; e.integer[2] = 120000; e.integer[3] = 64; e.real[1] = -1; e.real[2] = -1;
    e.integer[4] = 1;
    EXPECT_EQ (e.line(), juce::String::fromUTF8 ("[CLICK-AUDIT] FIRE v=0(ACC) \xe2\x98\x85 src=tras-cuenta mode=beatmap bn=1 bt=2.5000s sampleAbs=120000 off=+64 | \xce\x94prev=first"));
    // integer[4] is a set of bits. Bit 1 gave the star above; without it the star is gone, and 2
    // and 4 together bring the duplicate mark.
    e.integer[4] = 2 | 4;
    e.real[1] = 12.345; e.real[2] = 13;
    EXPECT_EQ (e.line(), juce::String::fromUTF8 ("[CLICK-AUDIT] FIRE v=0(ACC) src=tras-cuenta mode=beatmap bn=1 bt=2.5000s sampleAbs=120000 off=+64 | \xce\x94prev=12.35ms wallGap=13ms \xe2\x9a\xa0 DUP-CANDIDATE"));
}

TEST (DiagRecord, FullBarSyncListsTheGivenBeats)
{
    auto e = make (textosDeDiag::fullBarBeatmapSync);
    e.integer[0] = 3; e.text = "Coro"; e.real[0] = 10.0;
    EXPECT_EQ (e.line(), "[FULL-BAR] beatmap-sync 3 beats after \"Coro\" | triggerTime=10.0000s");
    // integer[1] says how many of the beat times are filled in. It was unset above, so no beats
    // were listed although integer[0] was already 3. real[1] holds beat 2, real[2] beat 3 and so
    // on.
    e.integer[1] = 3; e.real[1] = 10.5; e.real[2] = 11.0; e.real[3] = 11.5;
    EXPECT_EQ (e.line(), "[FULL-BAR] beatmap-sync 3 beats after \"Coro\" | triggerTime=10.0000s | beat2@10.5000s | beat3@11.0000s | beat4@11.5000s");
}

TEST (DiagRecord, TextsOfTheClickCountAndHandOff)
{
    struct Row { EventoDeDiag e; const char* want; };
    // Builds and fills an event in one expression, so the table below can stay const.
    auto with = [] (EventoDeDiag::Formatter f, auto fill) { auto e = make (f); fill (e); return e; };
    // Some parts of these lines are derived and have no slot of their own: tSamples=412 is 512 -
    // 100, and useBeatmap=NO goes with a count of 0 entries.
    const Row rows[] = {
        { with (textosDeDiag::metroRatio, [] (auto& e) { e.real[0] = 132; e.real[1] = 120; e.real[2] = 1.1; e.real[3] = 48000; e.real[4] = 1.25; }),
          "[METRO-RATIO] bpm=132.0 orig=120.0 ratio=1.1000 sr=48000 blockStart=1.250" },
        { with (textosDeDiag::metroSetPos, [] (auto& e) { e.integer[0] = 10; e.integer[1] = 5; e.real[0] = 44100; e.real[1] = 90; e.real[2] = 120; e.integer[2] = 1; }),
          "[METRO-SETPOS] newPos=10 | prevPos=5 | sr=44100 | bpm=90.0/120.0 | useBM=Y" },
        { with (textosDeDiag::clickSetBeatmap, [] (auto& e) { e.integer[0] = 0; e.integer[1] = 6; e.integer[2] = 8; }),
          "[CLICK-CPP] setBeatmap: 0 entries | useBeatmap=NO | ts=6/8" },
        { with (textosDeDiag::countVoice, [] (auto& e) { e.integer[0] = 4; e.text = "1"; e.integer[1] = 4 | 8; }),
          "[COUNT-VOICE] beatIdx=4 key=\"1\" [LOOP->\"cuenta_inicial\"] voiceFound=Y" },
        { with (textosDeDiag::handoff, [] (auto& e) { e.integer[0] = 100; e.integer[1] = 512; }),
          "[HANDOFF] completedAt=100 n=512 tSamples=412" },
        { with (textosDeDiag::cueSetBeatmap, [] (auto& e) { e.integer[0] = 12; }), "[CUE-CPP] setBeatmap: 12 entries (sin beatNums)" },
        { with (textosDeDiag::triggerCueByName, [] (auto& e) { e.integer[0] = 2; e.text = "Coro"; e.text2 = "coro"; }),
          "[CLICK-WARN-LEGACY] triggerCueByName(\"Coro\") fileKey=\"coro\" \xe2\x86\x92 FIRED" },
    };
    for (const auto& r : rows)
        EXPECT_EQ (r.e.line(), juce::String::fromUTF8 (r.want));
}
