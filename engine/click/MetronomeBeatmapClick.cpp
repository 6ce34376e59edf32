// Audio thread: the clicks of one block on the song's beat map, or on a constant tempo when there
// is no map.
#include "engine/click/MetronomeAudioSource.h"

#include "engine/click/ClickSubdivisions.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double sampleSlack = 1.0e-6;   // floating noise when a time is turned into a sample
    // Adding the slack before the floor keeps 479.9999995 from landing on sample 479 instead of
    // 480. A time slightly before the block is clamped to sample 0.
    int toOffset (double rel) noexcept { return (int) std::max (0.0, std::floor (rel + sampleSlack)); }
}

// Progress is carried between blocks by lastBeatIndex: the loop starts at the beat after it and
// converts each beat time to a sample offset. Subdivisions have no index of their own; they are
// worked out again in each block from the beat they follow.
void MetronomeAudioSource::renderBeatmapBlock (const juce::AudioSourceChannelInfo& info, int n,
                                               const std::array<float, 4>& gains, bool noAccents) noexcept
{
    const double bs = blockStartTime, be = blockEndTime, r = ratio();
    // Output samples per song second. At 48000 Hz and a ratio of 1.25, one song second takes 38400
    // output samples.
    const double samplesPerSecond = sampleRate / r;
    const double origin = (double) (position - latency()) + positionFraction;
    auto rel = [&] (double t) { return t * samplesPerSecond - origin; };   // output samples from the block start

    const double loopCut = loopCutoffTime.load(), jumpCut = jumpCutoffTime.load(), endCut = endCutoffTime.load();
    // A negative cutoff means none is set. The 10 ms margin on both sides means a block from
    // 10.000 to 10.010 s accepts cutoffs from 9.990 up to, but not including, 10.020.
    auto inWindow = [&] (double c) { return c >= 0 && c >= bs - 0.01 && c < be + 0.01; };
    double cutoff = -1.0;
    bool byLoop = false;
    if (inWindow (loopCut)) { cutoff = loopCut; byLoop = true; }
    // The earlier cutoff wins. On a tie the loop keeps it, because the jump must be strictly
    // earlier to replace it.
    if (inWindow (jumpCut) && (cutoff < 0 || jumpCut < cutoff)) { cutoff = jumpCut; byLoop = false; }

    double limitRel = n;   // no limit: the block end, compared in samples
    if (cutoff >= 0)
    {
        truncatedAt = cutoff;
        truncatedBlockEnd = be;
        truncatedByLoop = byLoop;
        truncationPending = true;   // reported by the tick, never from here
        // Clicks stop 10 ms ahead of the cutoff, so a beat lying exactly on it does not sound
        // here.
        limitRel = rel (cutoff - 0.01);
    }
    const double reference = originalBpm > 0 ? originalBpm : bpm;
    // Holds back clicks in the last 0.24 beat before a jump, which is 0.12 s at 120 BPM. There is
    // no upper bound on jumpCut, because this stretch can begin blocks before the jump enters the
    // window above.
    if (jumpCut >= bs - 0.01 && jumpCut >= 0 && reference > 0)
        limitRel = std::min (limitRel, rel (jumpCut - 0.24 * 60.0 / reference));
    // There is no lower bound here: once the block has passed the end, the limit is negative and
    // clicks stay held back until the end cutoff is cleared or moved.
    if (endCut > 0)
        limitRel = std::min (limitRel, rel (endCut - 0.05));
    const double limitTime = bs + limitRel * secondsPerSample;

    // Posted only when a tempo changes, so that steady playback does not queue an event for every
    // block.
    if (bpm != lastLoggedBpm || originalBpm != lastLoggedOriginalBpm)
    {
        EventoDeDiag e;
        e.real[0] = bpm; e.real[1] = originalBpm; e.real[2] = r; e.real[3] = sampleRate; e.real[4] = bs;
        e.formatter = textosDeDiag::metroRatio;
        post (e);
        lastLoggedBpm = bpm;
        lastLoggedOriginalBpm = originalBpm;
    }
    // Kept in a local because the flag is cleared here, while the beat loop further down still
    // needs to know.
    const bool firstBlock = logFirstBlock;
    if (firstBlock)
    {
        logFirstBlock = false;
        EventoDeDiag e;
        e.integer[0] = position; e.real[0] = bs; e.real[1] = be; e.real[2] = r;
        e.integer[1] = lastBeatIndex; e.integer[2] = (std::int64_t) beatTimes.size();
        e.formatter = textosDeDiag::metroFirstBlock;
        post (e);
    }

    // The two tables may differ in length; an index below the shorter one is valid in both.
    const int count = (int) std::min (beatTimes.size(), beatNumbers.size());
    const bool eighths = gains[2] > 0, sixteenths = gains[3] > 0;

    auto playSub = [&] (double t, int layer, int beatNumber, const char* source)
    {
        const double x = rel (t);
        if (x < -sampleSlack || x >= limitRel - sampleSlack)
            return;
        // The cutoff branch replaces n as the limit, so the offset is checked against the block
        // length separately.
        const int offset = toOffset (x);
        if (offset >= n || ! gateAllows (offset))
            return;
        if (startClickVoice (info, offset, layer, false, gains[(size_t) layer]) && auditClicksLeft.load() > 0)
            logClickAuditFire (layer, offset, beatNumber, t, false, source);
    };
    // the eighth and sixteenths of beat j that fall in this block before `before` (song seconds)
    auto subsOf = [&] (int j, double before)
    {
        // The last beat has no following beat to measure against, so it gets no subdivisions.
        if (j < 0 || j + 1 >= count || (! eighths && ! sixteenths))
            return;
        const double base = beatTimes[(size_t) j], span = beatTimes[(size_t) j + 1] - base;
        // Beats at 10.0 and 10.5 s give sixteenths at 10.125 and 10.375 and an eighth at 10.25.
        // The spacing follows each pair of beats, not the nominal tempo.
        const struct { double at; int layer; bool on; } subs[] = {
            { base + 0.25 * span, 3, sixteenths }, { base + 0.5 * span, 2, eighths }, { base + 0.75 * span, 3, sixteenths }
        };
        for (const auto& s : subs)
            if (s.on && s.at < before)
                playSub (s.at, s.layer, -1, "beatmap-sub");
    };

    // the start anchor: subdivisions before the first beat after a count-in
    double armed = -2.0;
    // Only the armed value -2 is replaced, so an anchor already set, or turned off with -1, is
    // left alone. The first block after arming fixes the anchor at its own start, never below
    // zero.
    startAnchor.compare_exchange_strong (armed, std::max (bs, 0.0));
    const double anchor = startAnchor.load();
    if (anchor >= 0)
    {
        // Once a beat has been passed there is no lead-in left to fill, so the anchor is turned
        // off.
        if (lastBeatIndex >= 0)
            startAnchor = -1.0;
        else if (count >= 2 && (eighths || sixteenths))
        {
            const auto pre = corvantix::state::subdivisionesAntesDelPrimerGolpe (beatTimes[0], beatTimes[1], anchor, eighths, sixteenths, 0.05 * r);
            for (int i = 0; i < pre.count; ++i)
            {
                const auto& entry = pre.entries[(size_t) i];
                const double x = rel (entry.time);
                // An entry less than half a song sample late still plays, at offset 0: at ratio 1,
                // x = -0.3 sounds and x = -0.7 is dropped.
                if (x < -0.5 / r || x >= limitRel - sampleSlack)
                    continue;
                const int offset = toOffset (x);
                if (offset < n && gateAllows (offset)
                    && startClickVoice (info, offset, entry.layer, false, gains[(size_t) entry.layer]) && auditClicksLeft.load() > 0)
                    logClickAuditFire (entry.layer, offset, -1, entry.time, false, "antes-del-primer-golpe");
            }
        }
    }

    // Read and cleared together, so the exemption lasts for one block. The landing beat skips the
    // lateness test below and sounds at offset 0 even if it lies before the block start.
    const int landingBeat = landingBeatIndex;   // only in the landing's own block
    landingBeatIndex = -1;
    bool firstOfPass = true;
    for (int i = lastBeatIndex + 1; i < count; ++i)
    {
        const double t = beatTimes[(size_t) i];
        const double x = rel (t);
        if (firstBlock && firstOfPass && diagSink)
        {
            const bool breaks = x >= limitRel - sampleSlack;
            const bool behind = x < -sampleSlack;
            if (breaks || behind)
            {
                EventoDeDiag e;
                e.integer[0] = i; e.real[0] = t; e.real[1] = bs; e.real[2] = be; e.real[3] = limitTime;
                e.integer[1] = cutoff >= 0 ? 1 : 0;
                e.label[0] = breaks ? "BREAK(cutoff)" : "SKIP(behind-block)";
                e.formatter = textosDeDiag::metroFirstBeat;
                post (e);
            }
        }
        firstOfPass = false;
        // Leaving the loop without moving lastBeatIndex keeps this beat and the later ones pending
        // for the next block.
        if (x >= limitRel - sampleSlack)
            break;
        if (x < -0.5 / r && i != landingBeat)
            continue;
        const int offset = toOffset (x);
        if (offset >= n)
            continue;

        subsOf (i - 1, t);   // the previous beat's subdivisions in this block come before this beat

        const int b = beatNumbers[(size_t) i];
        const bool downbeat = isDownbeat (i);
        bool plain = ! downbeat || noAccents;
        if (downbeat)
        {
            // The exchange consumes the request, so one downbeat is silenced. It counts as passed
            // but not as fired: lastFiredBeatIndex stays behind, and setFixedClock compares the
            // two to learn whether the beat really sounded.
            if (suppressNextDownbeat.exchange (false))
            {
                EventoDeDiag e;
                e.integer[0] = i; e.real[0] = t;
                e.formatter = textosDeDiag::clickFireAllBoundary;
                post (e);
                lastBeatIndex = i;
                continue;
            }
            // Both ends are shifted 1 ms early to absorb rounding. For a range of 20 to 24 s, a
            // beat at 19.9995 loses its accent and one at 23.9995 keeps it.
            for (const auto& range : accentSuppressRanges)
                if (t >= range.first - 0.001 && t < range.second - 0.001)
                    plain = true;
            if (! plain && tomarClicSinAcento())
                plain = true;
        }
        // A muted accent layer does not fall back to the plain click: with gains[0] at zero, an
        // accented downbeat is silent.
        const int layer = plain ? (gains[1] > 0 ? 1 : -1) : (gains[0] > 0 ? 0 : -1);
        if (layer < 0 || ! gateAllows (offset) || ! startClickVoice (info, offset, layer, ! plain, gains[(size_t) layer]))
        {
            // A beat that could not sound is still marked as passed, so it is not retried late in
            // the next block.
            lastBeatIndex = i;
            continue;
        }
        if (auditClicksLeft.load() > 0)
            logClickAuditFire (layer, offset, b, t, ! plain, "beatmap");
        lastBeatIndex = lastFiredBeatIndex = i;
        // Output samples since the previous beat, or 0 for the first one. Beats 0.5 s apart at
        // 48000 Hz and ratio 1.25 give 19200.
        const juce::int64 e = i >= 1 && r > 0 ? (juce::int64) (sampleRate * (t - beatTimes[(size_t) i - 1]) / r) : 0;
        // absoluteClock is taken as the end of this block, hence the subtraction of n.
        sellarGolpeYMedirJunta (absoluteClock - n + offset, e);
        // Zero makes setFixedClock work out the beat length from its new tempo instead of using
        // the grid's last one.
        lastClickBeatSamples = 0;
        lastClickSample = position + offset;
        // setFixedClock recognises a downbeat by this value being equal to lastClickSample, so
        // both must be written from the same offset.
        if (downbeat)
            lastDownbeatSample = position + offset;
    }

    // Covers the subdivisions after the last beat passed, including a beat from an earlier block.
    // The huge bound means no next beat limits them; playSub drops those outside this block.
    subsOf (lastBeatIndex, 1.0e300);
}

void MetronomeAudioSource::renderConstantBlock (const juce::AudioSourceChannelInfo& info, int n,
                                                const std::array<float, 4>& gains, bool noAccents) noexcept
{
    if (bpm <= 0 || denominator <= 0)
        return;
    // A tick is a quarter of a beat: 0.125 s at 120 BPM in 4/4, 0.0625 s in 6/8.
    const double tick = 60.0 / bpm * 4.0 / denominator * 0.25;
    const double samplesPerTick = tick * sampleRate;
    const double endTick = tickPosition + n / samplesPerTick;
    // Read once at the block start, so a metre change takes effect from the next block. The
    // minimum of 1 keeps the modulo below from dividing by zero.
    const int num = std::max (1, getNumeratorAtTime (tickPosition * tick));
    const juce::int64 ticksPerBar = 4 * num;
    constexpr double tickSlack = 1.0e-9;   // a tick on the block's end belongs to the next block

    // The same slack at both ends gives a tick on a block boundary to exactly one block. A start
    // of 3.0000000005 still includes tick 3.
    for (auto k = (juce::int64) std::ceil (tickPosition - tickSlack); (double) k < endTick - tickSlack; ++k)
    {
        const int offset = toOffset (((double) k - tickPosition) * samplesPerTick);
        if (offset >= n)
            continue;
        // The second modulo keeps the result positive for ticks before zero: in 4/4, k = -1 gives
        // 15.
        const juce::int64 x = ((k % ticksPerBar) + ticksPerBar) % ticksPerBar;
        int layer = -1, beatNumber = -1;
        bool accent = false;
        if (x % 4 != 0)
            layer = (x % 2 == 0) ? (gains[2] > 0 ? 2 : -1) : (gains[3] > 0 ? 3 : -1);
        else
        {
            beatNumber = (int) (x / 4) + 1;
            if (x == 0 && ! noAccents && ! tomarClicSinAcento()) { layer = gains[0] > 0 ? 0 : -1; accent = true; }
            else layer = gains[1] > 0 ? 1 : -1;
        }
        if (layer < 0 || ! gateAllows (offset))
            continue;
        if (startClickVoice (info, offset, layer, accent, gains[(size_t) layer]))
        {
            if (auditClicksLeft.load() > 0)
                logClickAuditFire (layer, offset, beatNumber, (double) k * tick, accent, "non-beatmap");
        }
    }
    // Advances even when ticks were muted or refused, so silence does not shift the phase.
    tickPosition = endTick;
}
