// Audio thread: the click section's step in the click's per-block hook (the click's lock held; no
// allocation, no log): indications, warnings, loop turns and the section's exit.
#include "engine/click/ClickSectionRunner.h"

#include "engine/click/MetronomeAudioSource.h"
#include "engine/loading/LoopRegionSource.h"
#include "engine/output/CosineSmoothedGainAudioSource.h"
#include "engine/output/ZeroLatencyResamplingSource.h"

#include <algorithm>
#include <cmath>
#include <limits>

void ClickSectionRunner::fireIndications (const Plan& p, juce::int64 h, juce::int64 m, GuideHold& hold) noexcept
{
    // after a busy block the cues it left are due now, wherever they lie
    const juce::int64 from = indicationRetry.load() ? std::numeric_limits<juce::int64>::min() : h;
    int i = nextIndication.load();
    for (; i < (int) p.indications.size(); ++i)
    {
        const auto& c = p.indications[(size_t) i];
        if (c.offset >= m)
            break;
        if (c.offset < from)
            continue;
        auto* g = hold.get();
        if (g == nullptr)
        {
            indicationRetry = true;
            nextIndication = i;
            return;
        }
        g->triggerIndicationImmediate (c.indicationId, c.markerId);
    }
    indicationRetry = false;
    nextIndication = i;
}

bool ClickSectionRunner::giveWarning (const Plan& p, bool self, bool loopWarning, GuideHold& hold) noexcept
{
    const auto& indication = self ? p.warnSelfIndication : p.warnNextIndication;
    const auto& section = self ? p.warnSelfSection : p.warnNextSection;
    if (indication.isEmpty() && section.isEmpty())
    {
        warningDone = true;
        return true;
    }
    auto* g = hold.get();
    if (g == nullptr)
        return false;
    bool fired = false;
    if (indication.isNotEmpty())
    {
        fired = g->triggerIndicationImmediate (indication, juce::String());
        if (! fired && section.isNotEmpty())
            g->triggerCueByName (section);
    }
    else
        g->triggerCueByName (section);
    const double beat = p.bpm > 0 ? 60.0 / p.bpm * 4.0 / p.denominator : 0.0;
    const bool count = p.warningCount && ! self;
    if (loopWarning)
        g->scheduleClickBarCount (p.numerator, p.denominator, beat, count, nullptr, 0);
    else
        g->scheduleClickBarCount (p.numerator, p.denominator, beat, count, p.ramp ? &p.shape : nullptr, (p.bars - 1) * p.numerator);
    if (links.diag)
    {
        EventoDeDiag e;
        e.label[0] = loopWarning ? "Loop" : "Fixed";
        e.text = indication;
        e.text2 = section;
        e.integer[0] = (self ? 1 : 0) + (fired ? 2 : 0) + (count ? 4 : 0);
        e.formatter = textosDeDiag::clickWarn;
        links.diag (e);
    }
    warningDone = true;
    return true;
}

void ClickSectionRunner::startNextTurn (juce::int64 m, juce::int64 spi, double L, bool repeat, bool wrap) noexcept
{
    if (repeat)
    {
        repeatsLeft.fetch_sub (1);
        repeatFired = true;
    }
    positionSamples = m - spi;
    // the grid's tick 0 moves to the exact (fractional) turn end
    if (links.click != nullptr)
        links.click->gridSamples = (juce::int64) std::llround ((double) m - L);
    nextIndication = 0;
    indicationRetry = false;
    warningDone = false;
    warningRetry = false;
    if (wrap)
        wraps.fetch_add (1);
    iterations.fetch_add (1);
}

void ClickSectionRunner::advance (int n) noexcept
{
    struct EpochOnExit
    {
        std::atomic<juce::uint64>& e;
        ~EpochOnExit() { e.fetch_add (1, std::memory_order_seq_cst); }
    } epochOnExit { audioEpoch };

    const int mode = modeNow.load();
    if (mode == inactive)
    {
        // only the end of the song-time mute window is watched: the automation's gains come back
        if (links.click != nullptr && links.click->muteWindowEndedInLastBlock())
            if (auto* a = automation.load(); a != nullptr && a->restoreGains() && links.restoreCounter != nullptr)
                links.restoreCounter->fetch_add (1);
        return;
    }
    const Plan* p = plan.load (std::memory_order_seq_cst);
    if (p == nullptr || links.click == nullptr)
        return;
    auto& click = *links.click;
    const double rate = click.getSampleRate();
    const juce::int64 h = positionSamples.fetch_add (n), m = h + n;
    const juce::int64 spi = p->samplesPerIteration, lastBar = p->lastBarSamples;
    struct RestoresOnExit
    {
        ClickSectionRunner& r; const Plan& p; juce::int64 h, m; double rate;
        ~RestoresOnExit() { r.watchRestores (p, h, m, rate); }
    } restoresOnExit { *this, *p, h, m, rate };

    // the hand-off at the end, decided every block
    const bool nic = nextIsClick.load();
    const double nb = nextBpm.load(), nFrom = nextRampFrom.load(), nTo = nextRampTo.load();
    const int nn = nextNumerator.load(), nd = nextDenominator.load();
    const bool nextRamps = nFrom > 0 && nTo > 0;
    const bool sameGrid = nic && ! p->ramp && ! nextRamps && p->bpm > 0 && nb > 0 && p->numerator >= 1 && nn >= 1 && p->denominator >= 2
                       && p->numerator == nn && p->denominator == nd && std::abs (p->bpm - nb) <= 1.0e-9 * std::max (p->bpm, nb);
    const bool nextClick = nic && ! sameGrid && nb > 0 && nn > 0 && nd > 1;
    const bool exitWithSeek = ! nic && targetSample.load() >= 0;
    const bool previousExitWithSeek = std::exchange (exitWithSeekNote, exitWithSeek);
    const bool fixedLoop = loopFixed.load();
    const int left = repeatsLeft.load();
    const bool loopingNow = mode == playing && p->loop;
    click.gridContinuesAtEnd = exitWithSeek || sameGrid || nextClick || fixedLoop || left > 0 || loopingNow;
    click.handOverAtEnd = (sameGrid || nextClick) && ! (loopingNow || fixedLoop || left > 0);

    double L = (double) spi;
    if (p->ramp && p->iterationSeconds > 0 && rate > 0)
        L = p->iterationSeconds * rate;
    else if (p->bpm > 0 && p->denominator >= 2 && rate > 0)
        L = (60.0 / p->bpm) * (4.0 / p->denominator) * p->numerator * p->bars * rate;
    // Past the boundary at the block's end, in seconds: negative when the exit is found on the
    // whole samples of the iteration before its exact end (the music then starts just before
    // its target, so the target still plays on the boundary).
    const double overrun = previousExitWithSeek && rate > 0 ? ((double) m - L) / rate : 0.0;

    GuideHold hold { guide.load() };
    const bool haveGuide = hold.guide != nullptr;
    const bool crossesLastBar = spi > 0 && lastBar > 0 && h < spi - lastBar && spi - lastBar <= m;
    if (mode == playing && p->loop)
    {
        if (haveGuide)
            fireIndications (*p, h, m, hold);
        if (spi > 0 && m >= spi)
            startNextTurn (m, spi, L, false, true);
    }
    else if (mode == playing)
    {
        if (haveGuide)
            fireIndications (*p, h, m, hold);
        const bool self = left > 0 || fixedLoop;
        if (haveGuide && ! warningDone.load() && spi > 0 && lastBar > 0 && (crossesLastBar || warningRetry.load()))
            warningRetry = ! giveWarning (*p, self, false, hold);
        if (m >= spi && h < spi)
        {
            if (fixedLoop || left > 0)
                startNextTurn (m, spi, L, ! fixedLoop, false);
            else
            {
                resolveExit (*p, m, spi, L, sameGrid, nextClick, overrun);
                exitCrossed = true;
            }
        }
    }
    else
    {
        if (mode == exitPending && haveGuide && ! warningDone.load() && crossesLastBar)
        {
            modeNow = exitWarning;
            warningStarted = true;
            warningRetry = ! giveWarning (*p, left > 0, true, hold);
        }
        else if (mode == exitWarning && haveGuide && ! warningDone.load() && warningRetry.load())
            warningRetry = ! giveWarning (*p, left > 0, true, hold);
        if (h < spi && spi <= m)
        {
            if (left > 0)
            {
                startNextTurn (m, spi, L, true, true);
                modeNow = exitPending;
            }
            else
            {
                resolveExit (*p, m, spi, L, sameGrid, nextClick, overrun);
                exitCrossed = true;
            }
        }
    }
}

void ClickSectionRunner::watchRestores (const Plan&, juce::int64 h, juce::int64 m, double rate) noexcept
{
    auto& click = *links.click;
    click.boxOriginSamples = click.gridSamples.load() - positionSamples.load();
    if (click.boxWindowEndsIn (h, m, (juce::int64) (rate * 0.001)))
        if (auto* a = automation.load(); a != nullptr && a->restoreGains() && links.boxRestoreCounter != nullptr)
            links.boxRestoreCounter->fetch_add (1);
}

void ClickSectionRunner::resolveExit (const Plan&, juce::int64 m, juce::int64 end, double L, bool sameGrid, bool nextClick, double overrun) noexcept
{
    auto& click = *links.click;
    const auto seeded = end < 1 || m < end ? (juce::int64) 0 : (juce::int64) std::llround ((double) m - L);
    if (sameGrid)
    {
        click.gridSamples = seeded;
        click.gridNoAccent = click.nextGridNoAccent;
        gridContinues = true;
        completeFromAudio (true, 0.0);
        return;
    }
    if (nextClick)
    {
        click.regridInPlaceLocked (nextBpm.load(), nextNumerator.load(), nextDenominator.load(), nextRampFrom.load(), nextRampTo.load(),
                                   nextBars.load(), seeded);
        gridContinues = true;
        regridOffset = seeded;
        audioCompletion = true;
        boundaryStamp = links.routerClock != nullptr ? links.routerClock->load() : 0;
        click.measureSeam = true;
        if (const auto t = targetSample.load(); t >= 0 && links.loopRegion != nullptr)
            links.loopRegion->requestImmediateSeek (t);
        running = false;
        return;
    }
    completeFromAudio (false, overrun);
}

juce::int64 ClickSectionRunner::musicLandingFrom (double exact, double targetFraction, bool known) noexcept
{
    const auto* b = links.musicBlock;
    if (! known)
        return (juce::int64) std::floor (exact + 0.5);
    // An interpolating resampler drops what it carries and starts on the fraction itself, the
    // target's own fraction of a sample included.
    const double place = exact + targetFraction;
    const auto whole = (juce::int64) std::floor (place);
    if (links.musicResampler != nullptr && links.musicResampler->startNextBlockAtPhase (place - (double) whole))
        return whole;
    // Otherwise the next block plays whole source samples after the ones the resampler carries
    // over (none when they pass through): the target's own sample then sounds on the sample that
    // holds the exact boundary, with the downbeat.
    const double carried = b != nullptr && b->listo ? (double) b->guardar - b->faseFinal : 0.0;
    return (juce::int64) std::ceil (exact + carried - 1.0e-6);
}

void ClickSectionRunner::completeFromAudio (bool sameGrid, double overrun) noexcept
{
    audioCompletion = true;
    if (links.audioCompleted)
        links.audioCompleted();
    const bool nic = nextIsClick.load();
    if (nic)
    {
        boundaryStamp = links.routerClock != nullptr ? links.routerClock->load() : 0;
        if (links.click != nullptr)
            links.click->measureSeam = true;
    }
    auto target = targetSample.load();
    if (target >= 0 && ! nic)
    {
        // The music starts with the samples of this block that lie past the boundary already
        // played, so it lands in phase with the grid: the next block's first output sample plays
        // the target's frame plus the overrun, a fraction included.
        // A target between two samples: resampled, the music starts on its exact place; played
        // sample by sample, on its whole sample.
        const double musicRate = links.musicRate != nullptr ? links.musicRate->load() : 0.0;
        const double place = targetPlace.load();
        const auto from = musicLandingFrom ((double) target + overrun * musicRate, place >= (double) target ? place - (double) target : 0.0,
                                            musicRate > 0);
        const auto extra = from - target;
        target = std::max<juce::int64> (0, from);
        if (extra > 0)
            earlyExitOverrun = extra;
        if (overrun > 0)
        {
            // the outgoing grid sounded the downbeat on the boundary
            if (links.exitKeepTails != nullptr) links.exitKeepTails->store (true);
            if (links.exitNoSnapBack != nullptr) links.exitNoSnapBack->store (true);
        }
    }
    if (target >= 0 && links.loopRegion != nullptr)
        links.loopRegion->requestImmediateSeek (target);
    if (! sameGrid && links.click != nullptr)
        links.click->gridOffRequested = true;
    running = false;
    if (target >= 0 && fadeInAtEnd.load() && ! nic && links.musicFader != nullptr)
        links.musicFader->postAudioRequest (1.0f, 0.005f);
}
