/*
 * Turns the numbers, labels and texts of a diagnostic record into one log line. The code that
 * reports an event fills the slots and stores one of these functions as the record's formatter, as
 * the deferred setup does with transitionDeferred. Slots have no names, so the writer and its
 * formatter must agree on what each index holds; changing one side alone mislabels the values. The
 * functions build strings and so allocate, which is why formatting is left to a thread other than
 * the audio one.
 */
#include "engine/click/DiagRecord.h"

namespace
{
    using S = juce::String;
    const char* const dq = "\"";

    S fixed (double v, int decimals) { return S (v, decimals); }
    S num (std::int64_t v) { return S ((juce::int64) v); }
    S yn (bool b) { return b ? "Y" : "N"; }
    // A label that was not set prints as empty text. The index is not checked, so callers pass
    // constants.
    S lab (const EventoDeDiag& e, int i) { return e.label[(size_t) i] != nullptr ? S::fromUTF8 (e.label[(size_t) i]) : S(); }
    S quoted (const S& s) { return dq + s + dq; }
    // Several yes/no values share one integer slot, one bit each; the bit argument is a mask (1,
    // 2, 4, 8), not a position.
    bool flag (const EventoDeDiag& e, int slot, std::int64_t bit) { return (e.integer[(size_t) slot] & bit) != 0; }
}

namespace textosDeDiag
{
    // For fixed messages: label 0 is the whole line.
    S literal (const EventoDeDiag& e) { return lab (e, 0); }

    S metroSilent (const EventoDeDiag& e)
    {
        // Text with bytes above 127 goes through fromUTF8, since juce::String's plain char
        // constructor expects ASCII.
        return "[METRO-SILENT] sampleRate=" + fixed (e.real[0], 0) + S::fromUTF8 (" \xe2\x86\x92 block silenced");
    }

    S metroRatio (const EventoDeDiag& e)
    {
        // Reals 0 to 4 hold the tempo, the original tempo, their ratio, the sample rate and the
        // block start, in that order.
        return "[METRO-RATIO] bpm=" + fixed (e.real[0], 1) + " orig=" + fixed (e.real[1], 1) + " ratio=" + fixed (e.real[2], 4)
             + " sr=" + fixed (e.real[3], 0) + " blockStart=" + fixed (e.real[4], 3);
    }

    S metroFirstBlock (const EventoDeDiag& e)
    {
        // The closing useBeatmap=Y is fixed text and not read from the record, so this formatter
        // suits just blocks that follow a beat map.
        return "[METRO-FIRSTBLOCK] curSamplePos=" + num (e.integer[0]) + " | blockStart=" + fixed (e.real[0], 3) + "s"
             + " | blockEnd=" + fixed (e.real[1], 3) + "s" + " | bpmRatio=" + fixed (e.real[2], 4)
             + " | lastBeatmapIdx=" + num (e.integer[1]) + " | beatmapSize=" + num (e.integer[2]) + " | useBeatmap=Y";
    }

    S metroFirstBeat (const EventoDeDiag& e)
    {
        // Nine decimals keep differences far below one sample visible (a sample at 48 kHz lasts
        // about 0.000021 s), which matters when a beat lies right at a block edge or the cutoff.
        // Label 0 gives the outcome.
        return "[METRO-FIRSTBEAT] i=" + num (e.integer[0]) + " bt=" + fixed (e.real[0], 9) + " blockStart=" + fixed (e.real[1], 9)
             + " blockEnd=" + fixed (e.real[2], 9) + " cutoff=" + fixed (e.real[3], 9) + " boundaryActive=" + yn (e.integer[1] != 0)
             + " -> " + lab (e, 0);
    }

    S clickFireAllBoundary (const EventoDeDiag& e)
    {
        return "[CLICK-FIRE-ALL] suppressed (downbeat-to-downbeat boundary jump) beat=#" + num (e.integer[0]) + " bt=" + fixed (e.real[0], 4);
    }

    S clickFireAll (const EventoDeDiag& e)
    {
        // The remaining length travels in a real slot and is cut back to a whole number here.
        // Above 0 it adds the OVERWRITE mark; at 0 or below the line ends after the number.
        const auto prev = (std::int64_t) e.real[1];
        S s = "[CLICK-FIRE-ALL] #" + num (e.integer[0]) + " v=" + num (e.integer[1]) + "(" + lab (e, 0) + ")"
            + " sampleAbs=" + num (e.integer[2]) + " curPos=" + num (e.integer[3]) + " off=+" + num (e.integer[4])
            + " totalLen=" + num (e.integer[5]) + " gain=" + fixed (e.real[0], 3) + " prevRemaining=" + num (prev);
        if (prev > 0)
            s << S::fromUTF8 (" \xe2\x9a\xa0 OVERWRITE");
        return s;
    }

    S clickAuditFire (const EventoDeDiag& e)
    {
        // The source is a label when one was set; otherwise it comes from the record's text.
        const S audit = e.label[1] != nullptr ? lab (e, 1) : e.text;
        S s = "[CLICK-AUDIT] FIRE v=" + num (e.integer[0]) + "(" + lab (e, 0) + ")";
        if (flag (e, 4, 1)) s << S::fromUTF8 (" \xe2\x98\x85");
        // A negative real 1 means there was no earlier click to measure from, so "first" is
        // printed instead of a distance; 0 still prints as a distance in milliseconds.
        s << " src=" << audit << " mode=" << lab (e, 2) << " bn=" << num (e.integer[1]) << " bt=" << fixed (e.real[0], 4) << "s"
          << " sampleAbs=" << num (e.integer[2]) << " off=+" << num (e.integer[3]) << S::fromUTF8 (" | \xce\x94prev=")
          << (e.real[1] < 0 ? S ("first") : fixed (e.real[1], 2) + "ms");
        // Integer 4 holds the flags: 1 adds the mark after the voice, 2 the wall gap, 4 the
        // duplicate note. A value of 6 therefore prints wallGap and DUP-CANDIDATE without the
        // mark.
        if (flag (e, 4, 2))
            s << " wallGap=" << (e.real[2] < 0 ? S ("first") : fixed (e.real[2], 0) + "ms");
        if (flag (e, 4, 4))
            s << S::fromUTF8 (" \xe2\x9a\xa0 DUP-CANDIDATE");
        return s;
    }

    S metroSetPos (const EventoDeDiag& e)
    {
        // The two tempos share one field: real 1 before the slash, real 2 after it.
        return "[METRO-SETPOS] newPos=" + num (e.integer[0]) + " | prevPos=" + num (e.integer[1]) + " | sr=" + fixed (e.real[0], 0)
             + " | bpm=" + fixed (e.real[1], 1) + "/" + fixed (e.real[2], 1) + " | useBM=" + yn (e.integer[2] != 0);
    }

    S cdBpmSet (const EventoDeDiag& e) { return "[CD] BPM-SET origBpm: " + fixed (e.real[0], 1) + " -> " + fixed (e.real[1], 1); }

    S clickSetBeatmap (const EventoDeDiag& e)
    {
        // The entry count also decides the YES or NO: an empty beat map prints 0 entries and
        // useBeatmap=NO.
        return "[CLICK-CPP] setBeatmap: " + num (e.integer[0]) + " entries | useBeatmap=" + (e.integer[0] > 0 ? "YES" : "NO")
             + " | ts=" + num (e.integer[1]) + "/" + num (e.integer[2]);
    }

    // Reads the metre from integers 1 and 2, the same places as clickSetBeatmap, and ignores
    // integer 0.
    S clickClearBeatmap (const EventoDeDiag& e) { return "[CLICK-CPP] clearBeatmap | ts=" + num (e.integer[1]) + "/" + num (e.integer[2]); }

    S clickSetTimeSignature (const EventoDeDiag& e) { return "[CLICK-CPP] setTimeSignature: " + num (e.integer[0]) + "/" + num (e.integer[1]); }

    S clickWarn (const EventoDeDiag& e)
    {
        // Integer 0 is a set of flags: 1 chooses self(repeat) over next, 2 is tsFired, 4 is
        // conteoPorMarca. A value of 5 prints self(repeat), tsFired=N and conteoPorMarca=Y.
        return "[CLICK-WARN] " + lab (e, 0) + " | path=" + (flag (e, 0, 1) ? "self(repeat)" : "next") + " indId=" + quoted (e.text)
             + " tsFired=" + yn (flag (e, 0, 2)) + " sectionName=" + quoted (e.text2) + " conteoPorMarca=" + yn (flag (e, 0, 4));
    }

    S clickBarCount (const EventoDeDiag& e)
    {
        // Integers 2 and 3 form the fraction in brackets, after the units and the step.
        return "[CLICK-WARN] conteo programado: " + num (e.integer[0]) + " unidades, paso " + num (e.integer[1]) + " (" + num (e.integer[2]) + "/"
             + num (e.integer[3]) + ")";
    }

    S countVoiceSkip (const EventoDeDiag& e)
    {
        return "[COUNT-VOICE] beatIdx=" + num (e.integer[0]) + " key=" + quoted (e.text)
             + S::fromUTF8 (" SKIP frontera \xe2\x86\x92 la da la regi\xc3\xb3n (handoff)");
    }

    S countVoice (const EventoDeDiag& e)
    {
        // Integer 1 holds the flags for what follows: 1 section announce, 2 override, 4 loop, 8
        // voice found. With 9 the line carries the announce mark and voiceFound=Y; the first three
        // add text only when set, while voiceFound is printed either way.
        S s = "[COUNT-VOICE] beatIdx=" + num (e.integer[0]) + " key=" + quoted (e.text);
        if (flag (e, 1, 1)) s << S::fromUTF8 (" \xe2\x98\x85SECTION-ANNOUNCE");
        if (flag (e, 1, 2)) s << " [OVERRIDE->salto]";
        if (flag (e, 1, 4)) s << " [LOOP->" << quoted ("cuenta_inicial") << "]";
        s << " voiceFound=" << yn (flag (e, 1, 8));
        return s;
    }

    S triggerCueByName (const EventoDeDiag& e)
    {
        // Integer 0 tells how far the trigger got: 0 no file key, 1 a key without a sample, any
        // other value fired. The key in text2 is printed just for the last two.
        const S head = "[CLICK-WARN-LEGACY] triggerCueByName(" + quoted (e.text) + ")";
        if (e.integer[0] == 0)
            return head + S::fromUTF8 (" \xe2\x86\x92 NO file key");
        return head + " fileKey=" + quoted (e.text2)
             + (e.integer[0] == 1 ? S::fromUTF8 (" \xe2\x86\x92 NOT in cueSamples") : S::fromUTF8 (" \xe2\x86\x92 FIRED"));
    }

    S countMixSalidaCallado (const EventoDeDiag& e)
    {
        return "[COUNT-MIX] ANUNCIO del punto de salida CALLADO @" + fixed (e.real[0], 4)
             + S::fromUTF8 ("s \xe2\x80\x94 cae dentro de la region de") + " cuenta y la voz de la region ya nombra la seccion (un solo dueno)";
    }

    S countMixSeccionCallada (const EventoDeDiag& e)
    {
        return "[COUNT-MIX] ANUNCIO de seccion idx=" + num (e.integer[0]) + " CALLADO @" + fixed (e.real[0], 4)
             + S::fromUTF8 ("s \xe2\x80\x94 dentro de la region") + " de cuenta (un solo dueno: la voz de la region)";
    }

    S guideSalidaMudo (const EventoDeDiag& e)
    {
        // Here loop and rep each have a whole integer slot, and any nonzero value prints Y, unlike
        // the packed flags of loopAuditCueTrigger.
        return "[GUIDE] punto de salida MUDO @" + fixed (e.real[0], 4)
             + S::fromUTF8 ("s \xe2\x80\x94 el latch seguia cerrado (handoffFired) | queued=") + quoted (e.text)
             + " loop=" + yn (e.integer[0] != 0) + " rep=" + yn (e.integer[1] != 0);
    }

    S guideSinProxima (const EventoDeDiag& e)
    {
        return "[GUIDE] anuncio de la seccion idx=" + num (e.integer[0]) + " @" + fixed (e.real[0], 4)
             + "s CALLADO: en el arreglo no viene nada despues (esa seccion del audio original no va a sonar)";
    }

    S loopAuditSuprimido (const EventoDeDiag& e)
    {
        // Real 0 is the time of the suppressed section cue, real 1 that of the exit point which
        // announces it instead.
        return "[LOOP-AUDIT] CUE-TRIGGER section idx=" + num (e.integer[0]) + " @" + fixed (e.real[0], 4)
             + "s suprimido (lo anuncia el punto de salida @" + fixed (e.real[1], 4) + "s)";
    }

    S loopAuditCueTrigger (const EventoDeDiag& e)
    {
        // Integer 0 is the section index, integer 1 the flags: 1 loop, 2 repeat, 4 queued. A value
        // of 5 prints loop=Y repeat=N queued=Y.
        return "[LOOP-AUDIT] CUE-TRIGGER path=" + lab (e, 0) + " | origin=" + lab (e, 1) + " | target=" + quoted (e.text)
             + " | scheduledTrigger=" + fixed (e.real[0], 4) + "s" + " | nextSectionStart=" + fixed (e.real[1], 4) + "s"
             + " | nextSectionIdx=" + num (e.integer[0]) + " | flags loop=" + yn (flag (e, 1, 1)) + " repeat=" + yn (flag (e, 1, 2))
             + " queued=" + yn (flag (e, 1, 4)) + " recuadro=" + lab (e, 2);
    }

    S cueTriggerJump (const EventoDeDiag& e) { return "Cue Trigger: Jump to " + e.text; }
    S cueTriggerLoopRepeat (const EventoDeDiag& e) { return "Cue Trigger: Loop/Repeat " + e.text; }
    S cueTriggerNormal (const EventoDeDiag& e) { return "Cue Trigger: Normal Next " + e.text; }
    // Both times are printed without a fixed number of decimals, so their width varies from line
    // to line.
    S cueTriggerAt (const EventoDeDiag& e) { return "Cue Trigger at " + S (e.real[0]) + " (Target: " + S (e.real[1]) + ")"; }
    S playingCue (const EventoDeDiag& e) { return "Playing Cue: " + e.text; }
    S cueSkipped (const EventoDeDiag& e) { return "Cue Skipped (per-entry override): " + e.text; }
    S cueFileNotFound (const EventoDeDiag& e) { return "Cue File NOT FOUND for section: " + e.text; }

    S cueOverrideHit (const EventoDeDiag& e)
    {
        // All three flags are bits of integer 0: 1 skip, 2 forceFullBar, 4 the global setting.
        return "[CUE-OVERRIDE] HIT for " + quoted (e.text) + " @" + fixed (e.real[0], 3) + "s" + " skip=" + yn (flag (e, 0, 1))
             + " forceFullBar=" + yn (flag (e, 0, 2)) + " | global announceFullBar=" + yn (flag (e, 0, 4));
    }

    S cueOverrideMiss (const EventoDeDiag& e)
    {
        // Unlike the HIT line, integer 0 is a count here and the global setting has integer 1 to
        // itself.
        return "[CUE-OVERRIDE] MISS for " + quoted (e.text) + " @" + fixed (e.real[0], 3) + "s" + " | overrides count="
             + num (e.integer[0]) + " | global announceFullBar=" + yn (e.integer[1] != 0);
    }

    S cueOverrideSkip (const EventoDeDiag& e)
    {
        return "[CUE-OVERRIDE] SKIP cue for " + quoted (e.text) + " (per-entry skipVoiceCue ON in linear playback)";
    }

    S fullBarCompas (const EventoDeDiag& e)
    {
        // Integer 1 names where the bar's beats came from: nonzero for the beat map, 0 for the bar
        // map. Integers 3 and 4 are the resulting units and step.
        return S::fromUTF8 ("[FULL-BAR] comp\xc3\xa1s contado: ") + num (e.integer[0]) + " golpes" + " ("
             + (e.integer[1] != 0 ? "beatmap" : "mapa de compases") + ")" + " den=" + num (e.integer[2])
             + S::fromUTF8 (" \xe2\x86\x92 ") + num (e.integer[3]) + " unidades, paso " + num (e.integer[4]);
    }

    S fullBarBeatmapSync (const EventoDeDiag& e)
    {
        S s = "[FULL-BAR] beatmap-sync " + num (e.integer[0]) + " beats after " + quoted (e.text) + " | triggerTime=" + fixed (e.real[0], 4) + "s";
        // Real 0 is taken by the trigger time, so at most real.size() - 1 beats can be listed. The
        // limit keeps a larger or negative integer 1 from reading outside the array, while integer
        // 0 still shows the full count.
        const auto listed = juce::jlimit<std::int64_t> (0, (std::int64_t) e.real.size() - 1, e.integer[1]);
        // Numbering starts at 2: with three listed beats, reals 1, 2 and 3 print as beat2, beat3
        // and beat4.
        for (std::int64_t i = 0; i < listed; ++i)
            s << " | beat" << num (i + 2) << "@" << fixed (e.real[(size_t) i + 1], 4) << "s";
        return s;
    }

    S fullBarWalkInsuficiente (const EventoDeDiag& e)
    {
        return "[FULL-BAR] beatmap walk insuficiente (got " + num (e.integer[0]) + " want " + num (e.integer[1])
             + S::fromUTF8 (") \xe2\x86\x92 fallback constant-BPM");
    }

    S fullBarScheduled (const EventoDeDiag& e)
    {
        return "[FULL-BAR] Scheduled " + num (e.integer[0]) + " numeric beats after " + e.text + " | path="
             + (e.integer[1] != 0 ? "beatmap" : "constant-BPM");
    }

    S cueSetBeatmap (const EventoDeDiag& e)
    {
        return "[CUE-CPP] setBeatmap: " + num (e.integer[0]) + " entries" + (e.integer[1] == 0 ? " (sin beatNums)" : "");
    }

    S handoff (const EventoDeDiag& e)
    {
        // tSamples is derived here and not stored: completedAt=100 and n=512 give 412.
        return "[HANDOFF] completedAt=" + num (e.integer[0]) + " n=" + num (e.integer[1]) + " tSamples=" + num (e.integer[1] - e.integer[0]);
    }

    S transitionDeferred (const EventoDeDiag& e)
    {
        // Slots as filled by DeferredCueSetup::adoptOnAudioThread: real 0 the tempo, integer 0 the
        // number of beats, integer 1 whether a metre came along.
        return "[TRANSITION] deferred metronome FIRING (audio thread, overlapStart) | bpm=" + fixed (e.real[0], 1)
             + " | beatmap=" + num (e.integer[0]) + " | hasTs=" + yn (e.integer[1] != 0);
    }
}

// Gives the text of a small number by reference, so a caller need not build a string: 7 gives "7",
// while -1 and 33 give the empty string. Both the table and the empty string are static, so the
// reference stays valid after the call.
const juce::String& claveDeNumero (int n)
{
    // Built once, on the first call, which allocates the strings; later calls just index the
    // table.
    static const std::array<juce::String, 33> table = []
    {
        std::array<juce::String, 33> t;
        for (int i = 0; i <= 32; ++i)
            t[(size_t) i] = juce::String (i);
        return t;
    }();
    static const juce::String empty;
    return n >= 0 && n <= 32 ? table[(size_t) n] : empty;
}
