#include "engine/stretch/PracticeStretchSource.h"

#include "platform/linux/RealtimeThreads.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace corvantix::stretch
{
//==============================================================================
PracticeStretchWorkers::PracticeStretchWorkers (int count) : least (threadsFor (0, count))
{
    std::lock_guard<std::mutex> g (lanesLock);
    for (int i = 0; i < least; ++i)
        startLane();
}

PracticeStretchWorkers::~PracticeStretchWorkers()
{
    std::lock_guard<std::mutex> g (lanesLock);
    for (auto& lane : lanes)
    {
        {
            // Under the lane's lock: a thread with no tracks waits for this without a timeout.
            std::lock_guard<std::mutex> l (lane->lock);
            lane->quit.store (true);
        }
        wakeLane (*lane);
    }
    // A thread stuck in a read of a disk that stopped answering is left to end on its own: it
    // holds its lane and its tracks, nothing of this object.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (1000);
    for (size_t i = 0; i < lanes.size(); ++i)
    {
        std::unique_lock<std::mutex> l (lanes[i]->lock);
        const bool ended = lanes[i]->done.wait_until (l, until, [&] { return lanes[i]->finished; });
        l.unlock();
        if (ended)
            threads[i].join();
        else
        {
            juce::Logger::writeToLog ("Practica estirado " + juce::String (lanes[i]->number)
                                      + ": el hilo sigue en una lectura (disco sin respuesta); se deja terminar solo, nunca se espera ni se mata");
            threads[i].detach();
        }
    }
}

int PracticeStretchWorkers::threadsFor (int tracks, int least, unsigned cores) noexcept
{
    least = std::max (1, least);
    const int wanted = std::max (least, (std::max (0, tracks) + tracksPerThread - 1) / tracksPerThread);
    if (cores == 0)
        return least;
    // The floor asked for too: three real-time threads on a machine of three cores take them all.
    // A machine of three or four leaves one: two threads there held 14 live-tempo stems on 4
    // cores, three held 20 (bench/stretch/PracticeStretchBench.cpp, LiveStemsThatHoldOnFewCores),
    // and the threads rest after a long fill, so the one core left still turns the message thread.
    const int room = cores > 4 ? (int) cores - 2 : cores > 2 ? (int) cores - 1 : 1;
    return std::min (wanted, room);
}

void PracticeStretchWorkers::startLane()
{
    auto lane = std::make_shared<Lane>();
    lane->number = ++lanesStarted;
    lane->held.store (held || stalled);
    lane->rung = rung;
    lanes.push_back (lane);
    threads.emplace_back ([lane] {
        const auto name = "Practica estirado " + juce::String (lane->number);
        juce::Thread::setCurrentThreadName (name);
        corvantix::mac::SitioDebajoDelAudio sitio (name);
        run (*lane, sitio);
    });
}

void PracticeStretchWorkers::wakeLane (Lane& lane)
{
    lane.wake.notify_all();
    lane.rung->ring();
}

int PracticeStretchWorkers::getNumThreads() const
{
    std::lock_guard<std::mutex> g (lanesLock);
    return (int) lanes.size();
}

void PracticeStretchWorkers::add (std::shared_ptr<PracticeStretchStreams> s)
{
    std::lock_guard<std::mutex> g (lanesLock);
    // Not seeded yet: it starts at the cheaper settings, with nothing to cross over from.
    if (economical)
        s->economical.store (true);
    ++sources;
    weight += weightOf (*s);
    place (std::move (s));
}

// lanesLock held: starts the threads the tracks need and gives s to the one serving fewest.
void PracticeStretchWorkers::place (std::shared_ptr<PracticeStretchStreams> s)
{
    const auto wanted = (size_t) threadsFor (weight, least);
    const bool grew = lanes.size() < wanted;
    while (lanes.size() < wanted)
        startLane();
    Lane* fewest = lanes.front().get();
    for (auto& lane : lanes)
    {
        std::lock_guard<std::mutex> l (lane->lock);
        if (lane->served.size() < fewest->served.size())
            fewest = lane.get();
    }
    {
        std::lock_guard<std::mutex> l (fewest->lock);
        fewest->served.push_back (std::move (s));
    }
    wakeLane (*fewest);
    if (grew)
        spread();
}

// lanesLock held: moves tracks from the fullest threads to the emptiest until no two differ by more than one.
void PracticeStretchWorkers::spread()
{
    for (;;)
    {
        Lane* most = nullptr;
        Lane* fewest = nullptr;
        for (auto& lane : lanes)
        {
            std::lock_guard<std::mutex> l (lane->lock);
            if (most == nullptr || lane->served.size() > most->served.size())
                most = lane.get();
            if (fewest == nullptr || lane->served.size() < fewest->served.size())
                fewest = lane.get();
        }
        std::shared_ptr<PracticeStretchStreams> moved;
        {
            std::lock_guard<std::mutex> l (most->lock);
            if (most->served.size() <= fewest->served.size() + 1)
                return;
            moved = std::move (most->served.back());
            most->served.pop_back();
        }
        {
            std::lock_guard<std::mutex> l (fewest->lock);
            fewest->served.push_back (std::move (moved));
        }
        wakeLane (*fewest);
    }
}

void PracticeStretchWorkers::remove (const PracticeStretchStreams* s)
{
    // The lanes' locks are never held across a fill, so this never waits on a read; a fill
    // still running on s keeps it alive until it returns.
    std::vector<std::shared_ptr<PracticeStretchStreams>> gone;
    {
        std::lock_guard<std::mutex> g (lanesLock);
        for (auto& lane : lanes)
        {
            std::lock_guard<std::mutex> l (lane->lock);
            for (auto it = lane->served.begin(); it != lane->served.end();)
                if (it->get() == s)
                {
                    weight -= weightOf (**it);
                    gone.push_back (std::move (*it));
                    it = lane->served.erase (it);
                    --sources;
                }
                else
                    ++it;
        }
    }
}

int PracticeStretchWorkers::abandonStuck (double stuckMs)
{
    std::lock_guard<std::mutex> g (lanesLock);
    const double now = juce::Time::getMillisecondCounterHiRes();
    int abandoned = 0;
    for (size_t i = 0; i < lanes.size();)
    {
        auto& lane = *lanes[i];
        std::vector<std::shared_ptr<PracticeStretchStreams>> others;
        int keptWeight = 0;
        {
            std::lock_guard<std::mutex> l (lane.lock);
            const auto* busy = lane.busyWith.load();
            const auto stuck = std::find_if (lane.served.begin(), lane.served.end(), [&] (const auto& s) {
                const double since = s->readingSince.load();
                return s.get() == busy && since > 0 && now - since > stuckMs;
            });
            if (stuck == lane.served.end())
            {
                ++i;
                continue;
            }
            auto keep = *stuck;
            keep->failed.store (true);
            keptWeight = weightOf (*keep);
            for (auto& s : lane.served)
                if (s != keep)
                    others.push_back (s);
            // The stuck track stays with its thread, which ends once the read returns.
            lane.served.assign (1, keep);
            lane.quit.store (true);
        }
        juce::Logger::writeToLog ("Practica estirado " + juce::String (lane.number)
                                  + ": una lectura lleva " + juce::String ((int) stuckMs) + " ms sin volver (disco sin respuesta); el hilo se abandona, sus otras pistas pasan a otro");
        threads[i].detach();
        threads.erase (threads.begin() + (std::ptrdiff_t) i);
        lanes.erase (lanes.begin() + (std::ptrdiff_t) i);
        if (i < busySeen.size())
            busySeen.erase (busySeen.begin() + (std::ptrdiff_t) i);
        if (i < stepBackBusySeen.size())
            stepBackBusySeen.erase (stepBackBusySeen.begin() + (std::ptrdiff_t) i);
        --sources;
        weight -= keptWeight;
        ++abandoned;
        if (lanes.empty())
            startLane();
        for (auto& s : others)
            place (std::move (s));
    }
    return abandoned;
}

int PracticeStretchWorkers::weightOf (const PracticeStretchStreams& s) noexcept
{
    return s.longWindow ? longWindowWeight : 1;
}

juce::int64 PracticeStretchWorkers::microsNow() noexcept
{
    return (juce::int64) (juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks()) * 1.0e6);
}

double PracticeStretchWorkers::busiestShareSince (double spanMs, std::vector<juce::int64>& seen) const
{
    seen.resize (lanes.size(), 0);
    double busiest = 0;
    const auto micros = microsNow();
    for (size_t i = 0; i < lanes.size(); ++i)
    {
        // A fill under way counts as far as it has gone: one may outlast a look.
        const auto filling = lanes[i]->fillingSince.load();
        const auto busy = lanes[i]->busyMicros.load() + (filling > 0 ? micros - filling : 0);
        busiest = std::max (busiest, (double) (busy - seen[i]) / (spanMs * 1000.0));
        seen[i] = busy;
    }
    return busiest;
}

int PracticeStretchWorkers::growWhenBusy (double busyShare)
{
    std::lock_guard<std::mutex> g (lanesLock);
    const double now = juce::Time::getMillisecondCounterHiRes();
    const double span = now - lastLookMs;
    if (span < 250.0)
        return 0;
    lastLookMs = now;
    const double busiest = busiestShareSince (span, busySeen);
    // Real-time threads are held to what threadsFor leaves: busy on every core they would keep the
    // message thread from running. Threads that run at normal priority (real time not asked)
    // only share the cores, and may take each of them when a loaded machine leaves them short.
    const int realtimeRoom = threadsFor (1 << 20, least);
    const int room = corvantix::mac::tiempoRealPermitido() ? realtimeRoom : std::max (realtimeRoom, corvantix::threads::usableCores());
    if (span > 2000.0 || busiest <= busyShare || (int) lanes.size() >= std::min (room, sources))
        return 0;   // a first look, or one after a long quiet, measures nothing yet
    startLane();
    busySeen.push_back (0);
    spread();
    return (int) lanes.size();
}

PracticeStretchWorkers::StretchStep PracticeStretchWorkers::adjustToTheLoad (double behindSeconds)
{
    std::vector<std::shared_ptr<PracticeStretchStreams>> all;
    double busiest = 1.0;
    bool cheaper = false;
    {
        std::lock_guard<std::mutex> g (lanesLock);
        const double now = juce::Time::getMillisecondCounterHiRes();
        const double span = now - lastBehindLookMs;
        if (span < 250.0)
            return {};
        lastBehindLookMs = now;
        busiest = busiestShareSince (span, stepBackBusySeen);
        if (span > 2000.0)
            busiest = 1.0;   // after a long quiet the span measures nothing
        cheaper = economical;
        for (auto& lane : lanes)
        {
            std::lock_guard<std::mutex> l (lane->lock);
            all.insert (all.end(), lane->served.begin(), lane->served.end());
        }
    }
    // Every track is looked at each time, so that each one's last looks stay a look apart. The
    // workers as a whole: one track may wait a look while they serve the ones with less ahead.
    double made = 0, asked = 0;
    bool shortAhead = false, dry = false, playing = false, wellAhead = true;
    for (auto& s : all)
        if (const auto l = s->lookAhead(); l.playing)
        {
            made += (double) l.made;
            asked += (double) l.asked;
            shortAhead = shortAhead || l.lead < (juce::int64) (behindSeconds * s->rate);
            dry = dry || l.dry;
            playing = true;
            // The ring close to full: the workers wait for room, not the play head for them.
            wellAhead = wellAhead && l.lead >= s->capacity * 3 / 4;
        }
    // Slower than real time, the play heads eat into what is ahead: once a track is short of it
    // (or ran dry), it is time to go cheaper. A device stepped faster than its clock (a test's,
    // an export's) drains the rings of workers that keep up: that is not falling behind.
    const bool behindNow = asked > 0 && made < 0.9 * asked && (shortAhead || dry);
    // Twice in a row: a busy moment of a look's length is what the rings are there for.
    const bool behind = behindNow && wasBehind;
    wasBehind = behindNow;
    StretchStep step;
    if (behind)
    {
        {
            std::lock_guard<std::mutex> g (lanesLock);
            economical = true;
        }
        for (auto& s : all)
            step.cheaper += s->setEconomical() ? 1 : 0;
        aheadLooks = 0;
        // Back to cheaper after a step up: the next step up waits twice as long, so a machine at
        // the edge does not swing between the two.
        if (step.cheaper > 0 && steppedBackUp)
            looksBeforeStepUp = std::min (2 * looksBeforeStepUp, maxLooksBeforeStepUp);
    }
    else if (cheaper && playing)
    {
        // A step up costs up to three times as much (the long window's), so only workers that
        // keep every ring nearly full while busy under a quarter of the time take it.
        aheadLooks = wellAhead && ! dry && ! behindNow && busiest <= 0.25 ? aheadLooks + 1 : 0;
        if (aheadLooks >= looksBeforeStepUp)
        {
            {
                std::lock_guard<std::mutex> g (lanesLock);
                economical = false;
            }
            for (auto& s : all)
                step.fuller += s->setFullQuality() ? 1 : 0;
            aheadLooks = 0;
            steppedBackUp = true;
        }
    }
    all.clear();   // a track removed meanwhile is freed here, under no lock
    return step;
}

bool PracticeStretchWorkers::isEconomical() const
{
    std::lock_guard<std::mutex> g (lanesLock);
    return economical;
}

void PracticeStretchWorkers::hold (bool h)
{
    std::lock_guard<std::mutex> g (lanesLock);
    held = h;
    holdLanes();
}

void PracticeStretchWorkers::stall (bool s)
{
    std::lock_guard<std::mutex> g (lanesLock);
    stalled = s;
    holdLanes();
}

// lanesLock held: every thread takes the hold and the stall; let go of both, they wake.
void PracticeStretchWorkers::holdLanes()
{
    for (auto& lane : lanes)
    {
        lane->held.store (held || stalled);
        if (! held && ! stalled)
            wakeLane (*lane);
    }
}

void PracticeStretchWorkers::wakeUp()
{
    // The threads with tracks share the word; one with none has nothing a change could give it.
    rung->ring();
}

void PracticeStretchWorkers::run (Lane& lane, corvantix::mac::SitioDebajoDelAudio& sitio)
{
    juce::ScopedNoDenormals noDenormals;
    std::vector<std::shared_ptr<PracticeStretchStreams>> pass;
    std::vector<std::pair<juce::int64, size_t>> order;
    std::unique_lock<std::mutex> g (lane.lock);
    juce::int64 busySince = 0;   // when its fills without a pause began, 0 none
    while (! lane.quit.load())
    {
        // Read before the pass: a change made while it runs cuts the sleep after it short.
        const auto seen = lane.rung->seen();
        // The lock is let go for the fills: a read that hangs holds up only this thread.
        pass = lane.served;
        g.unlock();
        // Below the callback thread, wherever that runs now (never with the lock held: the
        // desktop's real-time service may take its time to answer).
        if (const auto got = sitio.revisar())
            lane.realTime.store (*got == corvantix::mac::Planificacion::tiempoReal || *got == corvantix::mac::Planificacion::tiempoRealServicio);
        // The track with the least audio ready goes first: after a seed or a busy moment the
        // one about to run dry is not kept waiting behind tracks a second ahead.
        order.clear();
        for (size_t i = 0; i < pass.size(); ++i)
            order.emplace_back (pass[i]->framesReadyAhead(), i);
        // Ties keep the served order by their index: a stable sort's order, without the buffer
        // std::stable_sort allocates on every pass.
        std::sort (order.begin(), order.end());
        bool worked = false;
        // How long every track may go without a look; a track not looked at may need one soon.
        juce::int64 idle = order.empty() ? leastSleepMicros : longestSleepMicros;
        for (const auto& [ahead, i] : order)
        {
            auto& s = pass[i];
            if (lane.quit.load() || lane.held.load())
            {
                idle = leastSleepMicros;
                break;
            }
            // A track moved to another thread may still be in this one's fill: one at a time,
            // and never waiting on the other (its read may hang).
            std::unique_lock<std::mutex> one (s->filling, std::try_to_lock);
            if (! one.owns_lock())
            {
                idle = leastSleepMicros;
                continue;
            }
            lane.busyWith.store (s.get());
            const auto since = microsNow();
            lane.fillingSince.store (since);
            const bool filled = s->fill();
            worked = filled || worked;
            if (! filled)
                idle = std::min (idle, s->microsBeforeWork());
            const auto after = microsNow();
            lane.fillingSince.store (0);
            lane.busyMicros.fetch_add (after - since);
            lane.busyWith.store (nullptr);
            one.unlock();
            // A real-time thread that works on without a pause (seeds of many tracks) keeps every
            // thread of normal priority that shares its core from running, the message thread and
            // its timers among them, and the system may leave them there for as long as it works.
            // It lets them in a moment now and then. A thread of normal priority is shared out
            // by the system already, and a pause would only slow its seeds.
            if (! filled || ! lane.realTime.load (std::memory_order_relaxed))
                continue;
            if (busySince == 0)
                busySince = since;
            else if (after - busySince >= restAfterMicros)
            {
                std::this_thread::sleep_for (std::chrono::microseconds (restMicros));
                busySince = microsNow();
            }
        }
        pass.clear();   // a track removed meanwhile is freed here, under no lock
        if (! worked)
            busySince = 0;
        g.lock();
        // A thread with no tracks sleeps until it is given one: looking every 2 ms at nothing
        // woke it 500 times a second (one track kept three threads waking).
        if (! worked && ! lane.quit.load() && lane.served.empty())
            lane.wake.wait (g, [&] { return lane.quit.load() || ! lane.served.empty(); });
        else if (! worked && ! lane.quit.load())
        {
            // Tracks that only wait for the play head to make room sleep until the first has room
            // for a chunk: looking every 2 ms woke a thread 500 times a second for the 43 chunks
            // a second one track is played at. A seek or any other change rings the word.
            g.unlock();
            lane.rung->sleepFor (seen, std::chrono::microseconds (std::clamp<juce::int64> (idle, leastSleepMicros, longestSleepMicros)));
            g.lock();
        }
    }
    lane.finished = true;
    g.unlock();
    lane.done.notify_all();
}

//==============================================================================
namespace
{
double clampedSpeed (double r) { return std::isfinite (r) && r > 0 ? std::clamp (r, 0.05, 4.0) : 1.0; }

juce::int64 outputLengthOf (juce::int64 sourceFrames, double speed)
{
    return sourceFrames > 0 ? (juce::int64) std::ceil ((double) sourceFrames / clampedSpeed (speed)) : 0;
}

// One channel's chunk as 16-bit samples, NaN as silence: rounded half away from zero, as lround
// does, without a branch or a library call per sample (below 2^15 the half added to the product
// is exact in a float), so that the loop runs in vector steps.
void toInt16 (const float* in, int16_t* out, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const float v = in[i] == in[i] ? std::min (std::max (in[i], -1.0f), 1.0f) : 0.0f;
        const float x = v * 32767.0f;
        out[i] = (int16_t) (int) (x + std::copysign (0.5f, x));
    }
}

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }
} // namespace

PracticeStretchStreams::PracticeStretchStreams (std::unique_ptr<juce::AudioFormatReader> r, corvantix::audio::ParametrosDeEstirado p,
                                                PracticeStretchWorkers* w, double ringSeconds)
    : reader (std::move (r)), workers (w), rung (w != nullptr ? w->wakeWord() : nullptr), channels (std::max (1, (int) reader->numChannels)),
      rate (reader->sampleRate > 0 ? reader->sampleRate : 48000.0), capacity ((juce::int64) (std::max (1.0, ringSeconds) * rate)),
      fadeLength (std::max (1, (int) std::lround (0.005 * rate)))
{
    // The time a read began tells the workers' watch a disk that stopped answering.
    auto read = [this] (float* const* dst, int64_t start, int frames)
    {
        readingSince.store (nowMs());
        const bool ok = reader->read (dst, channels, start, frames);
        readingSince.store (0);
        return ok ? frames : -1;
    };
    for (auto& stream : streams)
    {
        stream.producer = std::make_unique<corvantix::audio::ProductorDeEstirado> (channels, rate, reader->lengthInSamples, read);
        stream.ring = std::vector<std::atomic<int16_t>> ((size_t) capacity * (size_t) channels);
    }
    chunk.assign ((size_t) channels, std::vector<float> (kChunk, 0.0f));
    packed.assign ((size_t) channels * kChunk, 0);
    for (auto& c : chunk) chunkPtrs.push_back (c.data());
    vocal = p.esVoz;
    percussive = p.esPercusiva;
    longWindow = p.ventanaLarga;
    economical.store (p.economico);
    speed.store (clampedSpeed (p.razon));
    semitones.store (std::isfinite (p.semitonos) ? p.semitonos : 0.0f);
    totalLength.store (outputLengthOf (reader->lengthInSamples, p.razon));
}

juce::int64 PracticeStretchStreams::bytesReservados() const noexcept
{
    return 2 * capacity * channels * (juce::int64) sizeof (int16_t);
}

void PracticeStretchStreams::setParameters (const corvantix::audio::ParametrosDeEstirado& p)
{
    const double r = clampedSpeed (p.razon);
    const bool sameSpeed = r == speed.load();
    speed.store (r);
    semitones.store (std::isfinite (p.semitonos) ? p.semitonos : 0.0f);
    if (p.economico)
        economical.store (true);
    totalLength.store (outputLengthOf (reader->lengthInSamples, r));
    changeAskedAt.store (nowMs());
    // Generation 0 marks a stream that was never seeded.
    if (requestedGen.fetch_add (1) + 1 == 0)
        requestedGen.fetch_add (1);
    // A new key alone keeps every output position valid.
    if (sameSpeed)
        domainGen.store (requestedGen.load());
    if (workers != nullptr)
        workers->wakeUp();
}

corvantix::audio::ParametrosDeEstirado PracticeStretchStreams::getParameters() const
{
    return { speed.load(), semitones.load(), vocal, percussive, longWindow, economical.load() };
}

bool PracticeStretchStreams::setEconomical()
{
    if (economical.load())
        return false;
    // As a new key at the same speed: every output position stays, the old audio plays on until
    // the new reaches the play head.
    auto p = getParameters();
    p.economico = true;
    setParameters (p);
    return true;
}

bool PracticeStretchStreams::setFullQuality()
{
    if (! economical.exchange (false))
        return false;
    // The same way back: the cheaper audio plays on until the full one reaches the play head.
    setParameters (getParameters());
    return true;
}

PracticeStretchStreams::Look PracticeStretchStreams::lookAhead()
{
    Look l;
    if (failed.load())
        return l;   // a disk that stopped answering, not the workers
    const double now = nowMs();
    const auto lead = framesReadyAhead();
    const auto seeded = seeds.load (std::memory_order_relaxed);
    const auto pos = readPos.load();
    const auto silent = underrunFrames.load (std::memory_order_relaxed) - silentAfterJump.load (std::memory_order_relaxed);
    // The same stream playing on since the last look: no seed, the play head moved on. What the
    // workers hold back on purpose says nothing of them: past the end, past an armed loop's turn,
    // or the old speed or key while a new one is made.
    const auto gen = requestedGen.load();
    l.playing = seeded == lookSeeds && lookPos >= 0 && pos > lookPos && domainGen.load() == gen && ! readerBridging.load()
                && pos + lead < totalLength.load() && loopTurnAhead (pos, gen) < 0 && ! loopArmed.load();
    if (l.playing)
    {
        l.lead = lead;
        l.made = (pos + lead) - (lookPos + lookLead);
        l.asked = (juce::int64) ((now - lookAtMs) * 0.001 * rate);
        l.dry = silent > lookSilent;
    }
    lookLead = lead;
    lookSeeds = seeded;
    lookPos = pos;
    lookSilent = silent;
    lookAtMs = now;
    return l;
}

corvantix::audio::ParametrosDeEstirado PracticeStretchStreams::requested (juce::uint32& gen) const
{
    for (;;)
    {
        const auto g = requestedGen.load();
        const auto p = getParameters();
        if (requestedGen.load() == g)
        {
            gen = g;
            return p;
        }
    }
}

void PracticeStretchStreams::setLoopStart (juce::int64 outputFrame, bool armed, juce::int64 loopEndFrame)
{
    const auto g = requestedGen.load();
    const auto end = loopEndFrame > outputFrame ? loopEndFrame : -1;
    if (loopStart.load() == outputFrame && loopEnd.load() == end && loopArmed.load() == armed && loopGen.load() == g)
        return;
    loopArmed.store (false);
    loopStart.store (outputFrame);
    loopEnd.store (end);
    loopGen.store (g);
    loopArmed.store (armed && outputFrame >= 0);
    if (workers != nullptr)
        workers->wakeUp();
}

void PracticeStretchStreams::prepareLanding (juce::int64 target)
{
    landingTarget.store (-1);
    landingGen.store (requestedGen.load());
    landingAskedAt.store (nowMs());
    landingAskedFrom.store (readPos.load());
    landingTarget.store (std::max<juce::int64> (0, target));
    if (workers != nullptr)
        workers->wakeUp();
}

void PracticeStretchStreams::setNextReadPosition (juce::int64 p)
{
    // The position is now in the time base of the speed set last. This runs on the audio thread
    // at a loop turn: ringing the word takes no lock and waits for nothing.
    const auto to = std::max<juce::int64> (0, p);
    const auto g = requestedGen.load();
    const bool moved = readPos.exchange (to) != to;
    const bool rebased = domainGen.exchange (g) != g;
    if ((moved || rebased) && rung != nullptr)
        rung->ring();   // the workers look at once, not after their sleep
}

bool PracticeStretchStreams::holds (int k, juce::int64 p, juce::uint32 gen, bool reading) const noexcept
{
    const auto& s = streams[k];
    const auto q = s.seq.load();
    if ((q & 1u) != 0)
        return false;
    const auto st = s.start.load(), w = s.written.load();
    auto lo = std::max (st, st + w - capacity);
    if (reading)
        lo = std::max (lo, s.readerAt.load());
    return s.gen.load() == gen && p >= lo && p < st + w && s.seq.load() == q;
}

bool PracticeStretchStreams::holdsForLanding (int k, juce::int64 target, juce::uint32 gen, juce::int64 end) const noexcept
{
    if (! holds (k, target, gen, false))
        return false;
    const auto& s = streams[k];
    return s.start.load() + s.written.load() - target >= std::min (landingFrames, end - target) || freeFrames (k, false) >= kChunk;
}

bool PracticeStretchStreams::isReadyAt (juce::int64 target, juce::int64 frames) const noexcept
{
    const auto g = requestedGen.load();
    const auto end = totalLength.load();
    if (target >= end)
        return true;
    const auto wanted = std::min (frames, end - target);
    for (int k = 0; k < 2; ++k)
        if (holds (k, target, g, k == readerStream.load())
            && streams[k].start.load() + streams[k].written.load() - target >= wanted)
            return true;
    return false;
}

bool PracticeStretchStreams::isFilledAhead (juce::int64 frames) const noexcept
{
    const auto pos = readPos.load();
    const auto end = totalLength.load();
    if (pos >= end)
        return true;
    const auto wanted = std::min (frames, end - pos);
    const auto g = domainGen.load();
    const int R = readerStream.load();
    for (int k = 0; k < 2; ++k)
        if (holds (k, pos, g, k == R) && streams[k].start.load() + streams[k].written.load() - pos >= wanted)
            return true;
    if (! readerBridging.load() || R < 0)
        return false;
    // The old audio plays on up to where the new one's seed starts, and the new one from there.
    const auto& old = streams[R];
    const auto& fresh = streams[1 - R];
    const auto oldAhead = old.start.load() + old.written.load() - old.readerAt.load();
    const auto q = fresh.seq.load();
    const auto from = fresh.start.load(), freshEnd = from + fresh.written.load();
    if ((q & 1u) != 0 || fresh.gen.load() != g || fresh.seq.load() != q)
        return false;   // not seeded yet: where the new one starts is not known
    if (from >= pos + wanted)
        return oldAhead >= wanted;
    return oldAhead >= std::max<juce::int64> (0, from - pos) && freshEnd >= pos + wanted;
}

juce::int64 PracticeStretchStreams::framesReadyAhead() const noexcept
{
    const auto pos = readPos.load();
    const auto end = totalLength.load();
    if (pos >= end || failed.load())
        return std::numeric_limits<juce::int64>::max() / 4;
    const auto g = domainGen.load();
    const int R = readerStream.load();
    juce::int64 ahead = 0;
    for (int k = 0; k < 2; ++k)
        if (holds (k, pos, g, k == R))
            ahead = std::max (ahead, streams[k].start.load() + streams[k].written.load() - pos);
    return ahead;
}

//==============================================================================
// Worker thread.

bool PracticeStretchStreams::seedStream (int k, juce::int64 at, juce::uint32 gen, const corvantix::audio::ParametrosDeEstirado& p)
{
    auto& s = streams[k];
    if (readerStream.load() == k)
        return false;
    s.seq.fetch_add (1);   // odd: the reader leaves this stream alone
    if (readerStream.load() == k)
    {
        s.seq.fetch_add (1);
        return false;
    }
    s.gen.store (gen);
    s.start.store (at);
    s.written.store (0);
    s.readerAt.store (at);
    s.producer->seed (at, p);
    producerLatency.store (s.producer->latency());
    s.seq.fetch_add (1);
    seeds.fetch_add (1, std::memory_order_relaxed);
    return true;
}

bool PracticeStretchStreams::stillHoldsItsStart (int k) const noexcept
{
    return streams[k].written.load() <= capacity;
}

juce::int64 PracticeStretchStreams::freeFrames (int k, bool reading) const noexcept
{
    const auto& s = streams[k];
    const auto st = s.start.load(), w = s.written.load();
    const auto consumed = reading ? std::clamp<juce::int64> (s.readerAt.load() - st, 0, w) : 0;
    return capacity - (w - consumed);
}

juce::int64 PracticeStretchStreams::loopTurnAhead (juce::int64 pos, juce::uint32 gen) const noexcept
{
    if (! loopArmed.load() || loopGen.load() != gen)
        return -1;
    const auto start = loopStart.load(), end = loopEnd.load();
    return start >= 0 && end > start && pos < end ? end : -1;
}

int PracticeStretchStreams::produceInto (int k, int chunks, bool reading, juce::int64 upTo)
{
    auto& s = streams[k];
    int made = 0;
    for (; made < chunks; ++made)
    {
        const auto st = s.start.load(), w = s.written.load (std::memory_order_relaxed);
        // Past the end there is nothing to hear; the reader plays silence there anyway.
        if (freeFrames (k, reading) < kChunk || st + w >= s.producer->outputLength() || st + w >= upTo)
            break;
        s.producer->produce (chunkPtrs.data(), kChunk);
        for (int c = 0; c < channels; ++c)
            toInt16 (chunk[(size_t) c].data(), packed.data() + (size_t) c * kChunk, kChunk);
        // The ring's run up to its end, then its start.
        const auto at = (size_t) (w % capacity);
        const int first = (int) std::min<juce::int64> (kChunk, capacity - (juce::int64) at);
        const auto store = [&] (int from, int to, size_t slot)
        {
            for (int i = from; i < to; ++i, slot += (size_t) channels)
                for (int c = 0; c < channels; ++c)
                    s.ring[slot + (size_t) c].store (packed[(size_t) c * kChunk + (size_t) i], std::memory_order_relaxed);
        };
        store (0, first, at * (size_t) channels);
        store (first, kChunk, 0);
        s.written.store (w + kChunk, std::memory_order_release);
    }
    return made;
}

bool PracticeStretchStreams::fill()
{
    const double now = nowMs();
    const bool worked = fillOnce (now);
    const auto frames = worked ? 0 : std::min<juce::int64> (framesBeforeWork (now), (juce::int64) rate);
    idleMicros.store ((juce::int64) ((double) frames * 1.0e6 / rate), std::memory_order_relaxed);
    return worked;
}

juce::int64 PracticeStretchStreams::framesBeforeWork (double now) noexcept
{
    // A play head that ran more than a long device block past real time since the last look (a
    // stepped device, an export, a seek forward) is looked at as often as before for a while.
    const auto pos = readPos.load();
    if (pacePos >= 0 && pos > pacePos && (double) (pos - pacePos) > (now - paceAtMs) * 0.001 * rate + kScratch)
        fastUntilMs = now + 500.0;
    pacePos = pos;
    paceAtMs = now;
    if (now < fastUntilMs || failed.load())
        return 0;
    // Steady play of the stream at the speed and key set last, with nothing else to make: no
    // landing, no loop's start, no old speed or key playing on.
    const auto gen = requestedGen.load();
    if (domainGen.load() != gen || readerBridging.load() || landingTarget.load() >= 0 || loopArmed.load())
        return 0;
    const auto end = totalLength.load();
    if (pos >= end)
        return std::numeric_limits<juce::int64>::max();   // nothing to make until a seek, which rings
    const int R = readerStream.load();
    if (R < 0)
        return 0;
    const auto& s = streams[R];
    const auto q = s.seq.load();
    const auto st = s.start.load(), w = s.written.load(), at = s.readerAt.load();
    if ((q & 1u) != 0 || s.gen.load() != gen || s.seq.load() != q || pos < std::max (st, at) || pos >= st + w)
        return 0;
    if (st + w >= end)
        return std::numeric_limits<juce::int64>::max();   // made up to the end
    return std::max<juce::int64> (0, kChunk - freeFrames (R, true));
}

bool PracticeStretchStreams::fillOnce (double now)
{
    if (failed.load())
        return false;   // its reader was left behind on a disk that stopped answering
    juce::uint32 gen = 0;
    const auto params = requested (gen);
    // The reader publishes the play head before how far it has read, so reading them in the
    // other order never sees the play head behind the reader in plain play: only a seek puts it there.
    const int R = readerStream.load();
    const auto readerAt = R >= 0 ? streams[R].readerAt.load() : 0;
    const auto pos = readPos.load();
    const auto dom = domainGen.load();
    if (pos != lastSeenPos)
    {
        if (lastSeenPos >= 0 && pos > lastSeenPos && (double) (pos - lastSeenPos) < 0.5 * rate)
            lastAdvanceMs = now;
        lastSeenPos = pos;
    }
    const bool playing = now - lastAdvanceMs < 60.0;
    const auto outLength = outputLengthOf (reader->lengthInSamples, params.razon);

    // The stream the reader hears goes on while the play head is inside it or just past its end,
    // as long as it can grow to reach it: full up to what the reader last read, a stream the play
    // head jumped past would wait for a reader that never comes back to it.
    bool liveOk = false;
    if (R >= 0)
    {
        const auto& s = streams[R];
        const auto st = s.start.load(), w = s.written.load();
        liveOk = (s.seq.load() & 1u) == 0 && s.gen.load() == dom && pos >= std::max (st, readerAt)
                 && (double) (pos - (st + w)) <= 0.25 * rate && (pos < st + w || freeFrames (R, true) >= kChunk);
    }
    // Heading for the armed loop's turn, the reader's stream is heard up to the turn only: what
    // it would hold past it is made again at every turn and never heard. Half a second is kept
    // past it, what steady play keeps ahead, for a loop let go or moved later in its last moment.
    const auto turn = dom == gen ? loopTurnAhead (pos, gen) : -1;
    const auto liveUpTo = turn >= 0 ? turn + (juce::int64) (0.5 * rate) : std::numeric_limits<juce::int64>::max();
    bool worked = false;
    if (liveOk)
        worked = produceInto (R, 6, true, liveUpTo) > 0;
    else if (dom == gen && pos >= outLength)
        return false;   // past the track's end there is nothing to make
    else if (dom == gen)
    {
        // A jump nothing was ready for, or the first play: the other stream takes the play head,
        // landing a little ahead of it while it moves.
        const int u = R >= 0 ? 1 - R : 0;
        const auto lead = playing ? (juce::int64) std::llround (0.2 * rate) : 0;
        // Standing, a landing asked for is where the first block of play goes (a loop set behind
        // the play head): the seed goes there, not where the play head stands, until the play head
        // is moved somewhere else (a seek).
        const auto landing = landingTarget.load();
        const bool standingLanding = ! playing && landing >= 0 && landingGen.load() == gen && landingAskedFrom.load() == pos;
        const auto at = standingLanding ? std::min (landing, outLength) : pos;
        // A seed already made for this jump is kept while the play head moves towards it; a play
        // head that stands still never gets there, so a seed ahead of it is made again.
        const auto& su = streams[u];
        const auto seededAt = su.start.load();
        const auto near = (juce::int64) (0.1 * rate);
        const bool ahead = (su.seq.load() & 1u) == 0 && su.gen.load() == gen && seededAt >= at - near && seededAt - at <= lead + near
                           && (playing || seededAt <= at) && stillHoldsItsStart (u);
        if (ahead || holds (u, at, gen, false))
            worked = produceInto (u, 6, false) > 0;
        else if (seedStream (u, std::clamp<juce::int64> (at + lead, 0, outLength), gen, params))
        {
            produceInto (u, 3, false);
            worked = true;
        }
        // The old speed or key the reader plays on meanwhile is kept half a second ahead of it.
        if (R >= 0 && readerBridging.load())
        {
            const auto& s = streams[R];
            if ((double) (s.start.load() + s.written.load() - s.readerAt.load()) < 0.5 * rate)
                worked = produceInto (R, 2, true) > 0 || worked;
        }
        return worked;
    }
    else if (R >= 0 && streams[R].gen.load() == dom)
        worked = produceInto (R, 6, true) > 0;   // the new speed is not heard yet: the old one goes on

    // The reader's stream comes first while it holds less than half a second.
    if (liveOk && (double) (streams[R].start.load() + streams[R].written.load() - pos) < 0.5 * rate
        && streams[R].start.load() + streams[R].written.load() < std::min<juce::int64> (streams[R].producer->outputLength(), liveUpTo))
        return worked;

    // The standby stream: where the play head is about to go.
    juce::int64 target = -1;
    const auto landing = landingTarget.load();
    if (landing >= 0 && landingGen.load() == gen)
    {
        // Done with once the reader's own stream holds it (a jump forward inside it) or the play
        // head has landed; a landing never taken is dropped after a second.
        const bool held = R >= 0 && holds (R, landing, gen, true);
        const bool landed = R >= 0 && dom == gen && pos >= landing && (double) (pos - landing) < rate && holds (R, pos, gen, true);
        if (held || landed || now - landingAskedAt.load() > 1000.0)
        {
            auto expected = landing;
            landingTarget.compare_exchange_strong (expected, -1);
        }
        else
            target = landing;
    }
    const auto loopAt = loopStart.load();
    if (target < 0 && loopArmed.load() && loopGen.load() == gen && dom == gen && loopAt >= 0 && loopAt < outLength)
        target = loopAt;
    if (target < 0)
        return worked;
    const int spare = R >= 0 ? 1 - R : 1;
    auto& s = streams[spare];
    // The loop's start is heard at the turn, not before: its stream holds a quarter of a second
    // at first and grows as the play head nears the turn, full half a second before it. With the
    // reader's stream stopped at the turn, audio is made at the pace it is heard: a ring filled
    // whole right after each turn makes every track's two seconds at one moment, which on many
    // tracks takes every core the workers have.
    auto upTo = std::numeric_limits<juce::int64>::max();
    if (target == loopAt && turn >= 0 && liveOk)
    {
        const auto least = (juce::int64) (0.25 * rate), early = (juce::int64) (0.5 * rate);
        upTo = target + std::clamp<juce::int64> (capacity - (turn - pos) + early, least, capacity);
        // A loop shorter than the ring is heard from its start up to its turn only.
        upTo = std::min (upTo, liveUpTo);
    }
    // A stream the reader has played on from its start (the loop's previous turn) has the same
    // start but its ring no longer holds it: that one is seeded again.
    if ((s.seq.load() & 1u) == 0 && s.gen.load() == gen && s.start.load() == target && stillHoldsItsStart (spare))
        return produceInto (spare, 2, false, upTo) > 0 || worked;
    // A landing inside what the standby stream already holds is kept: isReadyAt may already have
    // told the message thread so, and the play head may be on its way into it. Not being read,
    // the stream only grows into free room, so topping it up never slides the target out.
    if (target == landing && holdsForLanding (spare, target, gen, outLength))
        return produceInto (spare, 2, false, upTo) > 0 || worked;
    if (! seedStream (spare, target, gen, params))
        return worked;
    produceInto (spare, 2, false, upTo);
    return true;
}

//==============================================================================
// Audio thread.

bool PracticeStretchStreams::holdsForReader (int k, juce::int64 p, juce::uint32 gen) const noexcept
{
    return k >= 0 && holds (k, p, gen, k == current);
}

template <typename Gain>
int PracticeStretchStreams::copyOut (int k, juce::int64 p, int frames, const juce::AudioSourceChannelInfo& info, int offset, bool add,
                                    Gain gain) noexcept
{
    auto& s = streams[k];
    const auto q = s.seq.load (std::memory_order_acquire);
    if ((q & 1u) != 0)
        return 0;
    const auto st = s.start.load (std::memory_order_acquire), w = s.written.load (std::memory_order_acquire);
    const int m = (int) std::clamp<juce::int64> (st + w - p, 0, frames);
    if (m <= 0 || p < st)
        return 0;
    auto& buffer = *info.buffer;
    // The ring's run from p up to its end, then its start.
    const auto at = (size_t) ((p - st) % capacity);
    const int first = (int) std::min<juce::int64> (m, capacity - (juce::int64) at);
    const auto stride = (size_t) channels;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        float* out = buffer.getWritePointer (c, info.startSample + offset);
        const auto from = (size_t) std::min (c, channels - 1);
        const auto run = [&] (int i0, int i1, const std::atomic<int16_t>* slot)
        {
            if (add)
                for (int i = i0; i < i1; ++i, slot += stride)
                    out[i] += (float) slot->load (std::memory_order_relaxed) * (1.0f / 32768.0f) * gain (i);
            else
                for (int i = i0; i < i1; ++i, slot += stride)
                    out[i] = (float) slot->load (std::memory_order_relaxed) * (1.0f / 32768.0f) * gain (i);
        };
        run (0, first, s.ring.data() + at * stride + from);
        run (first, m, s.ring.data() + from);
    }
    std::atomic_thread_fence (std::memory_order_acquire);
    if (s.seq.load (std::memory_order_relaxed) != q)
        return 0;
    return m;
}

void PracticeStretchStreams::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    auto& buffer = *info.buffer;
    const int n = info.numSamples;
    if (n < 1 || buffer.getNumChannels() < 1)
        return;
    const auto pos0 = readPos.load();
    const auto dom = domainGen.load();
    const auto total = totalLength.load();
    if (fromSilence.exchange (false))
    {
        // what sounded before the stop has faded with the transport: nothing of it is heard again
        lastHadAudio = false;
        bridging = false;
    }
    const bool changed = lastEnd >= 0 && dom != lastDomain;
    const bool jumped = lastEnd >= 0 && (pos0 != lastEnd || changed);
    const bool loopTurn = jumped && ! changed && loopArmed.load() && loopGen.load() == dom && pos0 == loopStart.load();
    if (jumped)
        afterJump = true;
    if (changed)
    {
        measuring = true;
        measuringSince = changeAskedAt.load();
    }
    const int previous = current;
    const bool fadeOld = jumped && lastHadAudio && previous >= 0;
    // A new speed or key keeps the old audio sounding until the new is ready; any other jump
    // leaves the old audio at once.
    if (changed && lastHadAudio && previous >= 0)
    {
        if (! bridging)
            bridgeGen = lastDomain;
        bridging = true;
    }
    else if (jumped)
        bridging = false;
    auto pos = pos0;
    int done = 0;
    bool audio = false, counted = ! loopTurn;
    juce::int64 readTo[2] = { -1, -1 };
    while (done < n)
    {
        if (pos >= total)
        {
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                buffer.clear (c, info.startSample + done, n - done);
            pos += n - done;
            audio = false;
            bridging = false;
            break;
        }
        int k = -1;
        if (holdsForReader (current, pos, dom))
            k = current;
        else if (const int other = current >= 0 ? 1 - current : 0; holdsForReader (other, pos, dom))
            k = other;
        else if (current < 0 && holdsForReader (1, pos, dom))
            k = 1;
        int got = 0;
        if (k >= 0)
        {
            // Onto audio that is ready after a jump, or after the old audio of a change: the old
            // and the new cross over 5 ms, except at a loop turn, which joins the loop's end to
            // its start as it is.
            const bool cross = done == 0 && ((fadeOld && ! loopTurn) || bridging);
            const int fade = fadeLength;
            int fadeIn = fadeInAt;
            got = copyOut (k, pos, n - done, info, done, false, [cross, fade, fadeIn] (int i) {
                if (cross)
                    return i < fade ? (float) (i + 1) / (float) fade : 1.0f;
                if (fadeIn >= 0)
                    return fadeIn + i < fade ? (float) (fadeIn + i) / (float) fade : 1.0f;
                return 1.0f;
            });
            if (got > 0)
            {
                if (cross)
                {
                    const int r = std::min (got, fade);
                    copyOut (previous, heardAt, r, info, 0, true, [r] (int i) { return 1.0f - (float) (i + 1) / (float) r; });
                }
                bridging = false;
                if (fadeInAt >= 0)
                    fadeInAt = fadeInAt + got >= fade ? -1 : fadeInAt + got;
                readTo[k] = pos + got;
                if (k != current)
                {
                    readerStream.store (k);
                    current = k;
                }
                if (! counted)
                {
                    loopTurnsReady.fetch_add (1, std::memory_order_relaxed);
                    counted = true;
                }
                if (measuring)
                {
                    const auto us = (juce::int64) ((nowMs() - measuringSince) * 1000.0);
                    lastTimeToHear.store (us, std::memory_order_relaxed);
                    if (us > worstTimeToHear.load (std::memory_order_relaxed))
                        worstTimeToHear.store (us, std::memory_order_relaxed);
                    measuring = false;
                }
                pos += got;
                done += got;
                heardAt = pos;
                audio = true;
                afterJump = false;
                continue;
            }
        }
        if (bridging && current >= 0)
        {
            // The old speed or key plays on from where it was while the new one is made.
            got = holds (current, heardAt, bridgeGen, true) ? copyOut (current, heardAt, n - done, info, done, false, [] (int) { return 1.0f; }) : 0;
            if (got > 0)
            {
                heardAt += got;
                readTo[current] = heardAt;
                pos += got;
                done += got;
                audio = true;
                continue;
            }
            bridging = false;
        }
        // Nothing holds the play head: the old audio fades out, then silence until a stream
        // reaches it, and the audio that follows fades in.
        int ramp = 0;
        if (done == 0 && fadeOld)
        {
            const int r = std::min (n, fadeLength);
            ramp = copyOut (previous, heardAt, r, info, 0, false, [r] (int i) { return 1.0f - (float) (i + 1) / (float) r; });
        }
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.clear (c, info.startSample + done + ramp, n - done - ramp);
        const auto silent = (juce::int64) (n - done - ramp);
        underrunFrames.fetch_add (silent, std::memory_order_relaxed);
        if (afterJump)
            silentAfterJump.fetch_add (silent, std::memory_order_relaxed);
        if (! counted)
        {
            loopTurnsUnready.fetch_add (1, std::memory_order_relaxed);
            counted = true;
        }
        fadeInAt = 0;
        pos += n - done;
        audio = false;
        break;
    }
    lastEnd = pos;
    lastDomain = dom;
    lastHadAudio = audio;
    readerBridging.store (bridging);
    auto expected = pos0;
    readPos.compare_exchange_strong (expected, pos);   // a seek meanwhile wins
    // Only after the play head: see fill().
    for (int k = 0; k < 2; ++k)
        if (readTo[k] >= 0)
            streams[k].readerAt.store (readTo[k]);
}
//==============================================================================
PracticeStretchSource::PracticeStretchSource (std::unique_ptr<juce::AudioFormatReader> reader, corvantix::audio::ParametrosDeEstirado params,
                                              std::shared_ptr<PracticeStretchWorkers> w, double ringSeconds)
    : workers (std::move (w)), shared (std::make_shared<PracticeStretchStreams> (std::move (reader), params, workers.get(), ringSeconds)), s (*shared)
{
    workers->add (shared);
}

PracticeStretchSource::~PracticeStretchSource()
{
    workers->remove (shared.get());
}
} // namespace corvantix::stretch
