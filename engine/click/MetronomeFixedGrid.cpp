// The click section's fixed grid inside the click: where its tick 0 lies and how a block of it renders.
#include "engine/click/MetronomeAudioSource.h"

#include "core/song/ClickShape.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double sampleSlack = 1.0e-6;

    // The tolerance scales with the larger value, about 1.2e-7 at 120 BPM. It is meant for values
    // that are not negative; two zeros compare equal.
    bool sameRelative (double a, double b) noexcept { return std::abs (a - b) <= 1.0e-9 * std::max (a, b); }

    /** Main clicks every 12 ticks in compound metres (9/8, 12/8, ...), else every beat. */
    int ticksPerMainClick (int numerator, int denominator) noexcept
    {
        // Each beat has 4 ticks, so 12 ticks are three eighths. 6/8 falls below the limit of 7 and
        // clicks on every beat.
        return denominator == 8 && numerator >= 7 && numerator % 3 == 0 ? 12 : 4;
    }
}

// Expects the caller to hold the lock. A ramp needs both ends above zero; otherwise both are
// stored as 0. Setting a shape also cancels a pending request to turn the grid off.
void MetronomeAudioSource::setGridShapeLocked (double newBpm, int num, int den, double rampFromBpm, double rampToBpm, int bars) noexcept
{
    const bool ramp = rampFromBpm > 0 && rampToBpm > 0;
    gridActive = true;
    gridBpm = newBpm;
    gridNumerator = num;
    gridDenominator = den;
    gridHasRamp = ramp;
    gridRampFromBpm = ramp ? rampFromBpm : 0.0;
    gridRampToBpm = ramp ? rampToBpm : 0.0;
    gridBars = bars;
    gridOffRequested = false;
}

namespace
{
    // Allocates and sums the shape, so it must run off the audio thread and outside the lock.
    std::unique_ptr<const corvantix::state::FormaDeClickPreparada> prepareShape (double bpm, int num, int den, double rampFrom, double rampTo, int bars)
    {
        // Written as a negated comparison so that a NaN tempo is refused too.
        if (! (bpm > 0) || num <= 0 || den < 2)
            return nullptr;
        const bool ramp = rampFrom > 0 && rampTo > 0;
        corvantix::state::FormaDeClick f;
        f.bpm = bpm;
        f.numerador = num;
        f.denominador = den;
        f.compases = bars;
        f.conRampa = ramp;
        f.rampaDesdeBpm = ramp ? rampFrom : 0.0;
        f.rampaHastaBpm = ramp ? rampTo : 0.0;
        return std::make_unique<const corvantix::state::FormaDeClickPreparada> (corvantix::state::prepararFormaDeClick (f));
    }

    bool shapeIs (const corvantix::state::FormaDeClick& f, double bpm, int num, int den, double rampFrom, double rampTo, int bars) noexcept
    {
        const bool ramp = rampFrom > 0 && rampTo > 0;
        // The bar count matters only with a ramp; two steady shapes match whatever their bars.
        return sameRelative (f.bpm, bpm) && f.numerador == num && f.denominador == den && f.conRampa == ramp
            && (! ramp || (f.compases == bars && sameRelative (f.rampaDesdeBpm, rampFrom) && sameRelative (f.rampaHastaBpm, rampTo)));
    }
}

void MetronomeAudioSource::prepareNextGridShape (double bpm, int num, int den, double rampFromBpm, double rampToBpm, int bars)
{
    // Values that prepareShape refuses give a null here, and the swap then empties the slot.
    auto shape = prepareShape (bpm, num, den, rampFromBpm, rampToBpm, bars);
    const juce::SpinLock::ScopedLockType sl (lock);
    nextGridShape.swap (shape);
}   // what the slot held is freed here, after the lock

// Does one of three things under the lock: adopts a grid already running with the same shape,
// turns the grid off, or seeds a new one. The result holds the grid's sample count and whether it
// is in phase with what was already heard.
MetronomeAudioSource::GridSeed MetronomeAudioSource::setFixedClock (bool enabled, double newBpm, int num, int den, juce::int64 endSample,
                                                                   bool suppressFirstAccentOnDownbeat, juce::int64 seedSamples,
                                                                   bool alignToLastClick, juce::int64 seedLimit, bool adoptRunningGrid,
                                                                   double rampFromBpm, double rampToBpm, int bars)
{
    const bool ramp = rampFromBpm > 0 && rampToBpm > 0;
    // Summed here, before the lock: the audio thread only looks the grid's ticks up. The shape it
    // replaces is freed when this returns, after the lock.
    auto shape = enabled ? prepareShape (newBpm, num, den, rampFromBpm, rampToBpm, bars) : nullptr;
    // Declared outside the locked scope so that its shape is freed after the lock is released.
    std::unique_ptr<const corvantix::state::FormaDeClickPreparada> retired;
    GridSeed result;
    // Records which path was taken, so that the log text can be built after the lock; building
    // strings allocates.
    enum class Line { none, adopted, anchored, shifted, fresh } line = Line::none;
    juce::int64 since = -1, positionAtSeed = 0, lastClickAtSeed = -1;
    double rate = 0;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        // Emptying this slot also makes room: regridInPlaceLocked sets a shape aside only when the
        // slot is empty.
        retired.swap (retiredGridShape);
        rate = sampleRate;
        // Metre, tempo and ramp must all match the running grid. Bars and ramp ends are compared
        // only when there is a ramp.
        const bool adopt = adoptRunningGrid && enabled && gridActive && newBpm > 0 && gridBpm > 0 && gridNumerator > 0
                        && num >= 1 && gridDenominator >= 2 && num == gridNumerator && den == gridDenominator
                        && sameRelative (gridBpm, newBpm) && ramp == gridHasRamp
                        && (! ramp || (bars == gridBars && sameRelative (gridRampFromBpm, rampFromBpm) && sameRelative (gridRampToBpm, rampToBpm)));
        if (adopt)
        {
            gridOffRequested = false;
            gridEndSample = endSample;
            suppressFirstGridAccent = false;
            // gridSamples is read and not written, so the running grid keeps its phase. Only its
            // end and its pending flags change.
            result = { gridSamples.load(), true };
            line = Line::adopted;
        }
        else if (! enabled || newBpm <= 0 || num <= 0 || den < 2)
        {
            gridActive = false;
            gridEndSample = 0;
            gridContinuesAtEnd = gridNoAccent = nextGridNoAccent = handOverAtEnd = suppressFirstGridAccent = false;
            return {};
        }
        else
        {
            setGridShapeLocked (newBpm, num, den, rampFromBpm, rampToBpm, bars);
            gridShape.swap (shape);

            // -1 means no usable last click: either none has sounded or position has since moved
            // back behind it.
            since = lastClickSample >= 0 && position - lastClickSample >= 0 ? position - lastClickSample : -1;
            // Prefers the length of the beat that last sounded on the grid, which on a ramp
            // differs from the new tempo. Otherwise 120 BPM in 4/4 at 48000 Hz gives 24000.
            const juce::int64 beat = lastClickBeatSamples > 0 ? lastClickBeatSamples
                                                              : (juce::int64) (60.0 / newBpm * 4.0 / den * std::max (0.0, sampleRate));
            const bool lastWasDownbeat = lastDownbeatSample >= 0 && lastDownbeatSample == lastClickSample;
            juce::int64 seed = 0;
            bool aligned = false;
            // An explicit seed takes priority over alignment. One at or above the limit is dropped
            // to 0, not clamped.
            if (seedSamples > 0)
                seed = seedSamples < seedLimit ? seedSamples : 0;
            else if (alignToLastClick && since >= 0 && since < beat)
            {
                // With a beat of 24000 and a click 2000 samples ago, a downbeat gives 2000: that
                // click was already tick 0. Any other beat gives -22000, which puts tick 0 one
                // beat after that click.
                const juce::int64 d = lastWasDownbeat ? since : since - beat;
                if (d != 0)
                {
                    // A distance at or beyond the limit is given up, and the grid starts from
                    // zero.
                    aligned = -seedLimit < d && d < seedLimit;
                    seed = aligned ? d : 0;
                }
            }
            gridSamples = seed;
            gridEndSample = endSample;

            suppressFirstGridAccent = false;
            // Applies when the beat map has just sounded a downbeat and the grid would start with
            // another on tick 0. Requiring the last beat passed to be the last one fired excludes
            // a downbeat that was silenced.
            if (suppressFirstAccentOnDownbeat && ! aligned && seed <= 0 && lastBeatIndex >= 0 && lastBeatIndex == lastFiredBeatIndex
                && isDownbeat (lastBeatIndex))
            {
                const double d = songTimeOf (position) - beatTimes[(size_t) lastBeatIndex];
                // Position must be from 10 ms before that downbeat up to, but not including, 50 ms
                // after it.
                suppressFirstGridAccent = d >= -0.01 && d < 0.05;
            }

            const int m = ticksPerMainClick (num, den);
            // Restarts the gap measurement that renderGridBlock fills in, so that gaps from an
            // earlier grid do not mix with this one.
            gapsToMeasure = 4;
            measuredGapCount = 0;
            badGapCount = 0;
            // Milliseconds between main clicks: 500 at 120 BPM in 4/4, and 750 in 12/8, where a
            // main click spans three eighths.
            expectedGapMs = (int) std::lround (4.0 / den * 60.0 / newBpm * 1000.0 * m / 4.0);
            result = { seed, aligned };
            // The sign of the seed separates the two aligned cases: positive when tick 0 has
            // already sounded, negative when it is still to come.
            line = aligned ? (seed > 0 ? Line::anchored : Line::shifted) : Line::fresh;
        }
        // Copied under the lock so that the logged positions belong to the same moment as the
        // seed.
        positionAtSeed = position;
        lastClickAtSeed = lastClickSample;
    }

    if (logLine && line != Line::none)
    {
        const juce::String distance = since >= 0 && rate > 0 ? juce::String ((double) since / rate * 1000.0, 1) + " ms"
                                                              : juce::String ("(ningun golpe reciente)");
        juce::String first;
        switch (line)
        {
            case Line::adopted:
                first = "[CLICK-SECTION] grilla ADOPTADA del empalme: nunca se apago, viene corriendo en fase desde el borde. El puente tardo "
                      + juce::String (rate > 0 ? (double) result.seed / rate * 1000.0 : 0.0, 1) + " ms y no se le sumo al pulso";
                break;
            case Line::anchored:
                first = "[CLICK-SECTION] grilla ANCLADA al golpe que ya sono (" + distance + " atras): ese ES el golpe 1, el tick 0 no se repite";
                break;
            case Line::shifted:
                first = "[CLICK-SECTION] grilla CORRIDA al pulso siguiente: lo ultimo que sono (" + distance + " atras) NO era el golpe 1";
                break;
            default:
                first = "[CLICK-SECTION] grilla nace AHORA: ultimo golpe " + distance + juce::String::fromUTF8 (" \xe2\x80\x94 su tick 0 ES el golpe 1");
                break;
        }
        logLine (first);
        logLine ("[CLICK-SECTION] grilla sembrada EN EL LOCK: pos=" + juce::String (result.seed) + " smp (pos al sembrar="
                 + juce::String (positionAtSeed) + ", ultimo golpe abs=" + juce::String (lastClickAtSeed) + ")");
    }
    return result;
}

// Changes the shape of a running grid without allocating or freeing. The caller must hold the lock
// and gives the sample count the new grid starts from.
void MetronomeAudioSource::regridInPlaceLocked (double newBpm, int num, int den, double rampFromBpm, double rampToBpm, int bars,
                                                juce::int64 samples) noexcept
{
    setGridShapeLocked (newBpm, num, den, rampFromBpm, rampToBpm, bars);
    // Shapes are summed off the audio thread. The one prepared for this hand-off is exchanged in
    // (the shape it replaces waits in the slot, freed by the message thread); without it, a shape
    // that no longer matches is set aside (never freed here) and the grid renders at its steady tempo.
    if (nextGridShape != nullptr && shapeIs (nextGridShape->forma, newBpm, num, den, rampFromBpm, rampToBpm, bars))
        gridShape.swap (nextGridShape);
    else if (gridShape != nullptr && ! shapeIs (gridShape->forma, newBpm, num, den, rampFromBpm, rampToBpm, bars) && retiredGridShape == nullptr)
        retiredGridShape = std::move (gridShape);
    gridSamples = samples;
    // Zero means the grid has no end, so the previous end cannot cut the new section.
    gridEndSample = 0;
    suppressFirstGridAccent = false;
    gridContinuesAtEnd = false;
    // The accent setting prepared for the next section becomes the current one at the hand-off.
    gridNoAccent = nextGridNoAccent;
}

void MetronomeAudioSource::renderGridBlock (const juce::AudioSourceChannelInfo& info, int n,
                                            const std::array<float, 4>& gains, bool noAccents) noexcept
{
    double armed = -2.0;
    // Turns off an anchor still armed, so that a later beat map block does not start its lead-in
    // subdivisions from it.
    startAnchor.compare_exchange_strong (armed, -1.0);
    blockWindowValid = false;   // the song-time window does not apply on the grid

    const double beat = 60.0 / gridBpm * 4.0 / gridDenominator;
    const juce::int64 s0 = gridSamples.load();
    const juce::int64 E = gridEndSample;
    // a lookup in the prepared shape: the cost of a block does not grow with the ramp's length
    const auto* shape = gridShape.get();
    // Taken from the prepared shape and not from gridHasRamp, so a grid without a shape uses the
    // steady tempo.
    const bool ramp = shape != nullptr && corvantix::state::tieneRampa (shape->forma);
    const double a = (double) s0 / sampleRate, b = (double) (s0 + n) / sampleRate;
    const double q = 0.25 * beat;
    // Block edges in ticks. At 120 BPM in 4/4 and 48000 Hz, a 512-sample block starting at 5800
    // runs from 0.967 to 1.052, so tick 1 plays at offset 200.
    const double ka = ramp ? corvantix::state::ticksEnElSegundo (*shape, a) : a / q;
    const double kb = ramp ? corvantix::state::ticksEnElSegundo (*shape, b) : b / q;
    auto tickTime = [&] (juce::int64 k) { return ramp ? corvantix::state::segundosDelTick (*shape, (double) k) : (double) k * q; };
    const int m = ticksPerMainClick (gridNumerator, gridDenominator);
    const juce::int64 ticksPerBar = 4 * std::max (1, gridNumerator);

    // The range is slightly wide on purpose; the sample test below decides which block owns a tick
    // on the boundary.
    for (auto k = (juce::int64) std::ceil (ka - 1.0e-6); (double) k < kb + 1.0e-6; ++k)
    {
        const double ts = tickTime (k);
        const double rel = ts * sampleRate - (double) s0;
        if (rel < -sampleSlack || rel >= n - sampleSlack)
            continue;
        const auto tickSample = (juce::int64) std::floor (ts * sampleRate + sampleSlack);
        if (E > 0 && tickSample >= E)
        {
            // When the grid continues past its end, ticks less than half a tick beyond it still
            // play: with 6000-sample ticks and an end at 96000, those below 99000. This keeps the
            // tick on the border itself.
            const double len = ramp ? tickTime (k + 1) - ts : q;
            if (! gridContinuesAtEnd || tickSample >= E + (juce::int64) (len * sampleRate * 0.5))
                continue;
        }
        // Tested before any click state changes, so a muted tick uses up neither the accent
        // suppression nor a gap measurement.
        if (boxWindowMutes (tickSample))
        {
            boxMutedClicks.fetch_add (1);
            continue;
        }
        const int offset = (int) std::max<juce::int64> (0, tickSample - s0);
        if (offset >= n)
            continue;
        // A negative seed makes k negative. From -22000 with 6000-sample ticks, the first k is -3,
        // which in 4/4 becomes 13, a sixteenth.
        const juce::int64 x = ((k % ticksPerBar) + ticksPerBar) % ticksPerBar;
        const juce::int64 y = x % m;
        if (y != 0)
        {
            // In compound metres this also takes the beats between main clicks: in 12/8, x = 4 is
            // even and plays on layer 2.
            const int layer = x % 2 == 0 ? 2 : 3;
            if (gains[(size_t) layer] > 0)
                startClickVoice (info, offset, layer, false, gains[(size_t) layer]);
            continue;
        }
        const juce::int64 j = x / m;
        // One beat of 4 ticks, even where main clicks are 12 ticks apart. On a ramp it is measured
        // from this tick, since beat lengths differ.
        const double beatLength = ramp ? tickTime (k + 4) - ts : beat;
        if (j == 0 && suppressFirstGridAccent)
        {
            // Cleared on use, so only one bar start is skipped and the next one is accented as
            // usual.
            suppressFirstGridAccent = false;
            EventoDeDiag e;
            e.label[0] = "[CLICK-FIRE-ALL] suppressed (first ACC of fixed clock \xe2\x80\x94 boundary-seek entry)";
            e.formatter = textosDeDiag::literal;
            post (e);
            continue;
        }
        // A main click at or past the end already belongs to the next section when a hand-over is
        // due, so it takes that section's accent setting.
        const bool f = E > 0 && E <= tickSample && handOverAtEnd ? nextGridNoAccent : gridNoAccent;
        const bool plain = f || noAccents || j != 0 || tomarClicSinAcento();
        const int layer = ! plain ? (gains[0] > 0 ? 0 : -1) : (gains[1] > 0 ? 1 : -1);
        if (layer < 0 || ! startClickVoice (info, offset, layer, ! plain, gains[(size_t) layer]))
            continue;

        const juce::int64 s = position + offset;
        if (gapsToMeasure > 0 && lastClickSample >= 0 && sampleRate > 0)
        {
            const double g = (double) (s - lastClickSample) / sampleRate * 1000.0;
            // A gap of zero, a negative one or one of 4 s or more is counted as bad and does not
            // use up one of the four measurements.
            if (g > 0 && g < 4000)
            {
                if (measuredGapCount <= 3)
                {
                    measuredGapsMs[(size_t) measuredGapCount++] = (int) std::lround (g);
                    // Raised only after the fourth value is stored.
                    if (measuredGapCount == 4)
                        gapsReady = true;
                }
                --gapsToMeasure;
            }
            else
                badGapCount.fetch_add (1);
        }
        const auto beatSamples = (juce::int64) (sampleRate * beatLength);
        sellarGolpeYMedirJunta (absoluteClock + offset - n, beatSamples);
        // Left for the next setFixedClock, which uses it as the beat length when aligning to this
        // click.
        lastClickBeatSamples = beatSamples;
        lastClickSample = s;
    }
    // Advances by the whole block whether or not anything sounded; the next block finds its ticks
    // from this count alone.
    gridSamples.fetch_add (n);
}
