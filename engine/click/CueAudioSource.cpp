#include "engine/click/CueAudioSource.h"

#include "platform/json/PageJson.h"

#include "core/song/CountInSchedule.h"
#include "core/song/GuideVoiceKeys.h"
#include "platform/json/MessageNumbers.h"
#include "platform/json/Utf8Text.h"

#include <algorithm>
#include <cmath>

namespace
{
/** The lock taken without waiting, or waited for when asked (an export renders every block). */
class TryOrWait
{
public:
    TryOrWait (juce::SpinLock& l, bool wait) noexcept : lock (l)
    {
        held = lock.tryEnter();
        if (! held && wait)
        {
            lock.enter();
            held = true;
        }
    }
    ~TryOrWait() { if (held) lock.exit(); }
    bool isLocked() const noexcept { return held; }

private:
    juce::SpinLock& lock;
    bool held = false;
};
} // namespace

CueAudioSource::CueAudioSource()
{
    claveDeNumero (0);   // the number table is built here, never on the audio thread
}
CueAudioSource::~CueAudioSource() = default;

void CueAudioSource::log (const juce::String& s) const
{
    if (logSink) logSink (s);
    else juce::Logger::writeToLog (s);
}

void CueAudioSource::post (EventoDeDiag::Formatter f, bool logOnly, const juce::String& text, double a, double b) const noexcept
{
    if (! diagSink)
        return;
    EventoDeDiag e;
    e.formatter = f;
    e.logOnly = logOnly;
    e.text = text;   // shares the table's string; the table outlives the record's copy here
    e.real[0] = a;
    e.real[1] = b;
    diagSink (e);
}

//==============================================================================
// Common quantities (lock held)

double CueAudioSource::songTimeOf (juce::int64 p) const noexcept
{
    return sampleRate > 0 ? (double) p / sampleRate * ratio() : 0.0;
}

double CueAudioSource::barLength() const noexcept
{
    const double bpm = baseBpm > 0 ? baseBpm : 120.0;
    return numerator * (4.0 / juce::jmax (1, denominator)) * (60.0 / bpm);
}

double CueAudioSource::announcementPoint (const Section& s) const noexcept
{
    return s.triggerTime > 0 ? s.triggerTime : s.startTime - barLength();
}

int CueAudioSource::firstPendingSection (double t) const noexcept
{
    for (size_t i = 0; i < sections.size(); ++i)
        if (announcementPoint (sections[i]) > t)
            return (int) i;
    return (int) sections.size();
}

int CueAudioSource::firstIndicationFrom (double t) const noexcept
{
    for (size_t i = 0; i < activeSchedule.size(); ++i)
        if (activeSchedule[i].playbackPositionSec >= t - 0.05)
            return (int) i;
    return (int) activeSchedule.size();
}

std::pair<int, int> CueAudioSource::metreAt (double t) const noexcept
{
    if (timeSignatureMap.empty())
        return { numerator, denominator };
    const TimeSignatureEntry* found = &timeSignatureMap.front();
    for (const auto& e : timeSignatureMap)
        if (e.time <= t)
            found = &e;
    return { found->numerator, found->denominator };
}

bool CueAudioSource::countRegionHolds (double x) const noexcept
{
    if (countRegionActiveView == nullptr || ! countRegionActiveView->load() || ! regionAnnouncementValid.load())
        return false;
    const double a = countRegionStart.load(), b = countRegionEnd.load();
    return a >= 0 && b > a && a - 0.05 <= x && x < b;
}

const juce::AudioBuffer<float>* CueAudioSource::cueBuffer (const juce::String& key) const noexcept
{
    if (key.isEmpty())
        return nullptr;
    const auto it = cueSamples.find (key);
    return it != cueSamples.end() && it->second != nullptr ? it->second.get() : nullptr;
}

//==============================================================================
// Block rendering (audio thread)

void CueAudioSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    info.clearActiveBufferRegion();
    if ((audioActiveView != nullptr && ! audioActiveView->load()) || (countingInView != nullptr && countingInView->load()))
        return;

    const bool offline = offlineRenderView != nullptr && offlineRenderView->load();
    const auto began = juce::Time::getHighResolutionTicks();
    TryOrWait held (lock, offline);
    const juce::int64 n = info.numSamples;

    if (! held.isLocked())
    {
        // counted under the current generations, repaid by the next locked block
        const int pg = positionGeneration.load();
        if (skippedRepositionGen != pg) { skippedSinceReposition = 0; skippedRepositionGen = pg; }
        skippedSinceReposition += n;
        const int sg = seekGeneration.load();
        if (skippedSeekGen != sg) { skippedSinceSeek = 0; skippedSeekGen = sg; }
        skippedSinceSeek += n;
        skippedBlocks.fetch_add (1);
        return;
    }

    const auto waited = (juce::int64) (juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - began) * 1000000.0);
    for (auto m = maxLockWaitMicros.load(); waited > m && ! maxLockWaitMicros.compare_exchange_weak (m, waited);) {}

    if (const double r = pendingReposition.exchange (-1.0); r >= 0 && sampleRate > 0)
    {
        posicionarBajoCandado (corvantix::json::toSamplePosition (sampleRate * r));   // a seek far past any song stays a position
        if (seekGeneration.load() == skippedSeekGen)
        {
            // blocks skipped after the seek still count from the new position
            skippedSinceReposition = skippedSinceSeek;
            skippedRepositionGen = positionGeneration.load();
            if (skippedSinceSeek > 0)
            {
                catchUpEvents.fetch_add (1);
                for (auto m = largestCatchUp.load(); skippedSinceSeek > m && ! largestCatchUp.compare_exchange_weak (m, skippedSinceSeek);) {}
            }
            skippedSinceSeek = 0;
        }
        else
        {
            skippedSinceReposition = skippedSinceSeek = 0;
            skippedRepositionGen = positionGeneration.load();
            skippedSeekGen = seekGeneration.load();
        }
    }
    if (const double landing = jumpLanding.exchange (-1.0); landing >= 0)
        takeJumpSchedule (landing);
    if (const int c = cancelRequest.exchange (0); c != 0 && c == exitPointGeneration.load() + 1)
    {
        exitPoint = 0.0;
        exitPointFired = false;
    }

    juce::int64 catchUp = 0;
    if (skippedSinceReposition > 0 && skippedRepositionGen == positionGeneration.load())
        catchUp = std::llround ((catchUpFactor > 0 && std::isfinite (catchUpFactor) ? catchUpFactor : 1.0) * (double) skippedSinceReposition);
    skippedSinceReposition = skippedSinceSeek = 0;
    catchUpFactor = 1.0;

    auto pos = position.load (std::memory_order_relaxed);
    const juce::int64 start = pos;
    if (! (sampleRate > 0) || ! (playbackBpm > 0))
    {
        position.store (pos + catchUp + n, std::memory_order_relaxed);
        return;
    }

    checkTriggers (catchUp + n);
    pos += catchUp;
    position.store (pos, std::memory_order_relaxed);

    while (queueSize > 0 && queue[(size_t) queueHead].startSample < pos + n)
    {
        const auto& front = queue[(size_t) queueHead];
        if (front.startSample >= start)
            cueVoice.start (front.buffer);   // a due cue starts at the block's start
        queueHead = (queueHead + 1) % maxScheduledCues;
        --queueSize;
    }

    mixVoice (announcement, info, (int) n);
    mixVoice (cueVoice, info, (int) n);

    const double l = songTimeOf (start), h = songTimeOf (pos + n);
    fireIndications (l, h);
    mixIndication (info, (int) n, l, h);

    position.store (pos + n, std::memory_order_relaxed);
}

void CueAudioSource::mixVoice (Voz& v, const juce::AudioSourceChannelInfo& info, int n) noexcept
{
    if (! v.playing || v.buffer == nullptr)
        return;
    const int k = juce::jmin (n, v.buffer->getNumSamples() - v.offset);
    const int channels = v.buffer->getNumChannels();
    if (k > 0 && channels > 0)
        for (int c = 0; c < info.buffer->getNumChannels(); ++c)
            info.buffer->addFrom (c, info.startSample, *v.buffer, juce::jmin (c, channels - 1), v.offset, k);
    v.offset += juce::jmax (k, 0);
    if (v.offset >= v.buffer->getNumSamples())
        v.stop();   // the table still owns the buffer: nothing is freed here
}

void CueAudioSource::posicionarBajoCandado (juce::int64 p) noexcept
{
    position.store (p, std::memory_order_relaxed);
    positionGeneration.fetch_add (1);
    const double t = songTimeOf (p);
    nextSection = firstPendingSection (t);
    exitPointFired = false;
    activeMarkers = pendingMarkers;
    pendingMarkers.count = 0;
    stopVoicesAndQueue();
    nextIndication = firstIndicationFrom (t);
}

void CueAudioSource::stopVoicesAndQueue() noexcept
{
    announcement.stop();
    cueVoice.stop();
    indication.stop();
    queueHead = queueSize = 0;
}

bool CueAudioSource::pushCue (const juce::AudioBuffer<float>* b, juce::int64 startSample) noexcept
{
    if (b == nullptr || queueSize >= maxScheduledCues)
        return false;
    queue[(size_t) ((queueHead + queueSize) % maxScheduledCues)] = { b, startSample };
    ++queueSize;
    return true;
}

void CueAudioSource::alSaltarEnElAudio (double songSeconds, bool isJump) noexcept
{
    pendingReposition.store (songSeconds);
    jumpLanding.store (isJump ? songSeconds : -1.0);
    if (songSeconds >= 0)
    {
        int expected = 0;
        cancelRequest.compare_exchange_strong (expected, exitPointGeneration.load() + 1);
    }
    seekGeneration.fetch_add (1);
}

bool CueAudioSource::trySuppressMarkers (const MarcadoresASuprimir& m) noexcept
{
    const juce::SpinLock::ScopedTryLockType tl (lock);
    if (! tl.isLocked())
        return false;
    activeMarkers = m;
    pendingMarkers = m;   // the start's reposition, taken in a later block, keeps them too
    return true;
}

void CueAudioSource::suppressMarkers (const MarcadoresASuprimir& m) noexcept
{
    const juce::SpinLock::ScopedLockType sl (lock);
    activeMarkers = m;
    pendingMarkers = m;
}

//==============================================================================
// Announcements (lock held)

void CueAudioSource::checkTriggers (juce::int64 m) noexcept
{
    if (clickSectionRunningView != nullptr && clickSectionRunningView->load())
        return;   // a running click section owns the guide
    const auto pos = position.load (std::memory_order_relaxed);
    const double t0 = songTimeOf (pos), t1 = songTimeOf (pos + m);

    bool suppressed = exitPointFired;
    if (exitPoint > 0 && (queuedPending || looping || repeating))
    {
        suppressed = true;
        const bool inBlock = t0 <= exitPoint && exitPoint < t1;
        if (exitPointFired)
        {
            if (inBlock && diagSink)
            {
                EventoDeDiag e;
                e.formatter = textosDeDiag::guideSalidaMudo;
                e.real[0] = exitPoint;
                e.text = queuedName;
                e.integer[0] = looping;
                e.integer[1] = repeating;
                diagSink (e);
            }
        }
        else if (inBlock)
        {
            exitPointFired = true;
            if (countRegionHolds (exitPoint))
                post (textosDeDiag::countMixSalidaCallado, false, {}, exitPoint);
            else
                fireAnnouncement (exitPoint, (size_t) nextSection, "HANDOFF");
        }
    }

    while (nextSection < (int) sections.size())
    {
        const auto index = (size_t) nextSection;
        const double x = announcementPoint (sections[index]);
        auto record = [&] (EventoDeDiag::Formatter f, double b)
        {
            if (! diagSink) return;
            EventoDeDiag e;
            e.formatter = f;
            e.integer[0] = (std::int64_t) index;
            e.real[0] = x;
            e.real[1] = b;
            diagSink (e);
        };
        if (t0 <= x && x < t1)
        {
            ++nextSection;
            if (countRegionHolds (x)) { record (textosDeDiag::countMixSeccionCallada, 0); return; }
            if (suppressed) { record (textosDeDiag::loopAuditSuprimido, exitPoint); return; }
            if (nothingFollows && ! queuedPending && ! looping && ! repeating) { record (textosDeDiag::guideSinProxima, 0); return; }
            if (! fireAnnouncement (x, index, "SECTION"))
                return;
            continue;   // a skipped section lets the next one be examined at once
        }
        if (t0 > sections[index].startTime)
        {
            ++nextSection;   // began unannounced (after a jump into it)
            continue;
        }
        return;
    }
}

bool CueAudioSource::fireAnnouncement (double x, size_t index, const char* origin) noexcept
{
    const bool inList = index < sections.size();
    const Section* section = inList ? &sections[index] : nullptr;
    juce::String name = inList ? section->name : juce::String();
    juce::String key = inList ? section->key : juce::String();
    const double sectionStart = inList ? section->startTime : -1.0;

    const char* mode = "";
    bool takenHasSetting = false, takenSilences = false, takenCounts = false;
    const bool jump = queuedPending;
    if (jump)
    {
        mode = "JUMP";
        name = queuedName;
        key = queuedKey;
        post (textosDeDiag::cueTriggerJump, true, name);
        queuedPending = false;   // consumed; the text stays until the message thread replaces it
        takenHasSetting = std::exchange (targetHasSetting, false);
        takenSilences = std::exchange (targetSilences, false);
        takenCounts = std::exchange (targetCounts, false);
    }
    else if (! looping && ! repeating)
    {
        mode = "NORMAL";
        post (textosDeDiag::cueTriggerNormal, true, name);
    }
    else if (index > 0 && index - 1 < sections.size())
    {
        name = sections[index - 1].name;
        key = sections[index - 1].key;
        section = &sections[index - 1];
        mode = looping ? "LOOP" : "REPEAT";
        post (textosDeDiag::cueTriggerLoopRepeat, true, name);
    }

    if (diagSink)
    {
        EventoDeDiag e;
        e.formatter = textosDeDiag::loopAuditCueTrigger;
        e.label[0] = mode;
        e.label[1] = origin;
        e.label[2] = ! takenHasSetting ? "-" : takenSilences ? "callar" : takenCounts ? "contar" : "sin-marcas";
        e.text = name;
        e.real[0] = x;
        e.real[1] = sectionStart;
        e.integer[0] = (std::int64_t) index;
        e.integer[1] = (looping ? 1 : 0) + (repeating ? 2 : 0) + (queuedPending ? 4 : 0);
        diagSink (e);
    }

    bool forceFullBar = false;
    const bool normal = ! jump && ! looping && ! repeating;
    if (normal || (jump && linearPlayback))
    {
        bool skip = false;
        if (jump && takenHasSetting)
        {
            forceFullBar = takenCounts;
            skip = takenSilences;
        }
        else if (inList)
        {
            const SectionOverride* hit = nullptr;
            for (const auto& o : overrides)
                if (std::abs (o.sectionStartTime - sectionStart) < 0.001) { hit = &o; break; }
            if (hit != nullptr)
            {
                if (diagSink)
                {
                    EventoDeDiag e;
                    e.formatter = textosDeDiag::cueOverrideHit;
                    e.text = name;
                    e.real[0] = sectionStart;
                    e.integer[0] = (hit->skip ? 1 : 0) + (hit->forceFullBar ? 2 : 0) + (announceFullBar.load() ? 4 : 0);
                    diagSink (e);
                }
                forceFullBar = hit->forceFullBar;
                skip = hit->skip;
            }
            else if (diagSink)
            {
                EventoDeDiag e;
                e.formatter = textosDeDiag::cueOverrideMiss;
                e.text = name;
                e.real[0] = sectionStart;
                e.integer[0] = (std::int64_t) overrides.size();
                e.integer[1] = announceFullBar.load();
                diagSink (e);
            }
        }
        if (skip)
        {
            post (textosDeDiag::cueOverrideSkip, false, name);
            post (textosDeDiag::cueSkipped, true, name);
            return true;
        }
    }

    post (textosDeDiag::cueTriggerAt, true, {}, songTimeOf (position.load (std::memory_order_relaxed)), sectionStart);
    if (const auto* voice = cueBuffer (key))
    {
        announcement.start (voice);
        post (textosDeDiag::playingCue, true, key);
    }
    else
    {
        post (textosDeDiag::cueFileNotFound, false, name);   // the lookup already logged what is missing
    }

    if (forceFullBar || announceFullBar.load())
        scheduleFullBar (x, section, name);
    return false;
}

void CueAudioSource::scheduleFullBar (double x, const Section*, const juce::String& name) noexcept
{
    // Beats in the bar: from the beat map when x sits on a beat and the map numbers its beats.
    int beats = 0;
    bool fromMap = false;
    size_t k = beatTimes.size();
    if (x >= 0 && ! beatTimes.empty())
    {
        k = (size_t) (std::lower_bound (beatTimes.begin(), beatTimes.end(), x - 0.001) - beatTimes.begin());
        if (k < beatTimes.size() && std::abs (beatTimes[k] - x) < 0.001 && ! beatNumbers.empty() && k + 1 < beatTimes.size())
            for (size_t i = k + 1; i < beatTimes.size(); ++i)
            {
                const int m = juce::jmax (metreAt (beatTimes[i]).first, 1);
                if (((beatNumbers[i] - 1) % m + m) % m == 0)
                {
                    beats = (int) (i - k);
                    fromMap = true;
                    break;
                }
            }
    }
    if (beats == 0)
        beats = juce::jmax (metreAt (x + 0.001).first, 1);
    const int d = juce::jmax (metreAt (x + 0.001).second, 1);
    if (! (sampleRate > 0) || ! (playbackBpm > 0) || beats < 2)
        return;

    const bool compound = d == 8 && beats % 3 == 0 && beats >= 7;
    const int count = compound ? beats / 3 : beats;
    const int step = compound ? 3 : 1;
    if (diagSink)
    {
        EventoDeDiag e;
        e.formatter = textosDeDiag::fullBarCompas;
        e.integer = { beats, fromMap, d, count, step, 0 };
        diagSink (e);
    }

    const auto pos = position.load (std::memory_order_relaxed);
    bool mapPath = false;
    if (x >= 0 && ! beatTimes.empty())
    {
        // count - 1 beats after the announced one, step beats apart (fixed room: numbers stop at 32)
        std::array<double, 32> times {};
        int found = 0;
        const size_t first = (size_t) (std::lower_bound (beatTimes.begin(), beatTimes.end(), x - 0.001) - beatTimes.begin());
        for (size_t i = first + (size_t) step; found < count - 1 && found < (int) times.size() && i < beatTimes.size(); i += (size_t) step)
            times[(size_t) found++] = beatTimes[i];
        const int wanted = juce::jmin (count - 1, (int) times.size());
        if (found < wanted)
        {
            if (diagSink)
            {
                EventoDeDiag e;
                e.formatter = textosDeDiag::fullBarWalkInsuficiente;
                e.integer[0] = found;
                e.integer[1] = count - 1;
                diagSink (e);
            }
        }
        else
        {
            mapPath = true;
            for (int j = 2; j <= count && j - 2 < found; ++j)
                pushCue (cueBuffer (claveDeNumero (j)), pos + (juce::int64) ((times[(size_t) (j - 2)] - x) / ratio() * sampleRate));
            if (diagSink)
            {
                EventoDeDiag e;
                e.formatter = textosDeDiag::fullBarBeatmapSync;
                e.text = name;
                e.real[0] = x;
                const int listed = juce::jmin (found, 15);
                for (int i = 0; i < listed; ++i)
                    e.real[(size_t) i + 1] = times[(size_t) i];
                e.integer[0] = count - 1;
                e.integer[1] = listed;
                diagSink (e);
            }
        }
    }
    if (! mapPath)
    {
        const auto pulse = (juce::int64) step * (juce::int64) ((4.0 / d) * (60.0 / playbackBpm) * sampleRate);
        for (int j = 2; j <= count; ++j)
            pushCue (cueBuffer (claveDeNumero (j)), pos + (j - 1) * pulse);
    }
    if (diagSink)
    {
        EventoDeDiag e;
        e.formatter = textosDeDiag::fullBarScheduled;
        e.text = name;
        e.integer[0] = queueSize;
        e.integer[1] = mapPath;
        diagSink (e);
    }
}

//==============================================================================
// Message thread: the song

std::vector<CueAudioSource::Section> CueAudioSource::resolveKeys (std::vector<Section> list) const
{
    for (auto& s : list)
        s.key = getFilenameForSection (s.name);
    return list;
}

juce::String CueAudioSource::getFilenameForSection (const juce::String& name) const
{
    const auto& keys = publishedKeys;
    const auto exists = [&keys] (const std::string& k) { return std::binary_search (keys.begin(), keys.end(), corvantix::json::textFromUtf8Checked (k)); };
    const auto key = corvantix::json::textFromUtf8Checked (corvantix::guia::claveDeVoz (name.toStdString(), exists));
    juce::Logger::writeToLog ("[COUNT-IN] getFilenameForSection(\"" + name + juce::String::fromUTF8 ("\") \xe2\x86\x92 key=\"") + key
                              + "\" | cueSamples has " + juce::String ((int) keys.size()) + " entries");
    if (key.isEmpty())
    {
        juce::String available;
        for (const auto& k : keys)
            available << "\"" << k << "\", ";
        juce::Logger::writeToLog (juce::String::fromUTF8 ("[COUNT-IN]   \xe2\x86\x92 NO MATCH for \"") + name + juce::String::fromUTF8 ("\" \xe2\x80\x94 available keys: ")
                                  + (keys.empty() ? juce::String ("(empty)") : available.dropLastCharacters (2)));
    }
    return key;
}

void CueAudioSource::setSections (const juce::String& json)
{
    std::vector<Section> next;
    const auto parsed = corvantix::json::decodePageJson (json).value;   // page text: read with the bridge's caps and exact numbers
    if (const auto* a = parsed.getArray())
        for (const auto& e : *a)
            next.push_back ({ e.getProperty ("name", "").toString(), e.getProperty ("type", "").toString(), corvantix::json::toDouble (e.getProperty ("startTime", 0.0), 0.0),
                              e.hasProperty ("triggerTime") ? corvantix::json::toDouble (e.getProperty ("triggerTime", 0.0), 0.0) : 0.0, {} });
    std::stable_sort (next.begin(), next.end(), [] (const Section& a, const Section& b) { return a.startTime < b.startTime; });
    next = resolveKeys (std::move (next));
    const auto count = next.size();
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        sections.swap (next);
        nextSection = firstPendingSection (songTimeOf (position.load()));
    }
    juce::Logger::writeToLog ("CueAudioSource: Sections set. Count: " + juce::String ((int) count));
}

corvantix::timing::AlcanceAlPausar CueAudioSource::alcanzarALaMusica (juce::int64 t)
{
    // Called while the followers are stopped: no block touches the slots meanwhile.
    const juce::SpinLock::ScopedLockType sl (lock);
    const double rate = sampleRate;
    const double jump = pendingReposition.load();
    const bool toJump = std::isfinite (jump) && jump >= 0 && rate > 0;
    // What the next blocks will already skip: the slot of the position, or of the pending jump.
    const int positionGen = positionGeneration.load(), seekGen = seekGeneration.load();
    const auto base = toJump ? corvantix::json::toSamplePosition (rate * jump) : position.load (std::memory_order_relaxed);
    const bool slotCurrent = toJump ? skippedSeekGen == seekGen : skippedRepositionGen == positionGen;
    const auto slot = toJump ? skippedSinceSeek : skippedSinceReposition;
    const double scale = catchUpFactor > 0 && std::isfinite (catchUpFactor) ? catchUpFactor : 1.0;
    const juce::int64 shift = slotCurrent && slot >= 1 ? std::llround ((double) slot * scale) : 0;
    if (t < 0 || ! (rate > 0))
        return { 2, 0 };
    if (t == base + shift)
        return { 0, 0 };
    const auto gap = t - base - shift;
    if ((double) std::abs (gap) > 0.25 * rate)
        return { 2, gap };
    if (gap >= 1)
    {
        // the music is ahead: the next blocks skip the difference
        if (skippedRepositionGen != positionGen) { skippedSinceReposition = 0; skippedRepositionGen = positionGen; }
        if (skippedSeekGen != seekGen) { skippedSinceSeek = 0; skippedSeekGen = seekGen; }
        skippedSinceReposition += gap;
        skippedSinceSeek += gap;
        return { 1, gap };
    }
    // the music is behind: what is still to be skipped goes first, then the position moves back
    juce::int64 taken = 0;
    if (slotCurrent)
        if (const auto w = std::llround ((double) slot * scale); w >= 1)
        {
            taken = std::min (-gap, (juce::int64) w);
            const auto kept = taken == w ? (juce::int64) 0 : (juce::int64) std::llround ((double) (w - taken) / scale);
            if (toJump)
            {
                const auto reduced = skippedSinceSeek - kept;
                skippedSinceSeek = kept;
                skippedSinceReposition = std::max ((juce::int64) 0, skippedSinceReposition - reduced);
            }
            else
            {
                skippedSinceReposition = kept;
                skippedSinceSeek = std::min (skippedSinceSeek, kept);
            }
        }
    if (! toJump)
        position.store (position.load (std::memory_order_relaxed) + gap + taken, std::memory_order_relaxed);
    return { 1, gap };
}

juce::String CueAudioSource::firstSongSectionName() const
{
    const juce::SpinLock::ScopedLockType sl (lock);
    for (const auto& s : sections)
        if (const auto name = s.name.trim().toLowerCase(); name != "cuenta inicial" && name != "cuenta_inicial")
            return s.name;
    return {};
}

void CueAudioSource::setBeatmap (const std::vector<double>& times, const std::vector<int>& numbers)
{
    std::vector<double> t (times);
    std::vector<int> b;
    if (numbers.size() == times.size())
        b = numbers;
    const bool kept = ! b.empty() || times.empty();
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        beatTimes.swap (t);
        beatNumbers.swap (b);
    }
    const auto line = "[CUE-CPP] setBeatmap: " + juce::String ((int) times.size()) + " entries" + (kept ? "" : " (sin beatNums)");
    if (logSink) logSink (line);
    else juce::Logger::writeToLog ("[CUE-CPP] setBeatmap: " + juce::String ((int) times.size()) + " entries");
}

void CueAudioSource::adoptarBeatmapPreparado (std::vector<double>& times, std::vector<int>& numbers)
{
    EventoDeDiag e;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        e = swapBeatmapLocked (times, numbers);
    }
    if (diagSink)
        diagSink (e);
}

bool CueAudioSource::tryAdoptarBeatmapPreparado (std::vector<double>& times, std::vector<int>& numbers) noexcept
{
    EventoDeDiag e;
    {
        const juce::SpinLock::ScopedTryLockType tl (lock);
        if (! tl.isLocked())
            return false;
        e = swapBeatmapLocked (times, numbers);
    }
    if (diagSink)
        diagSink (e);
    return true;
}

EventoDeDiag CueAudioSource::swapBeatmapLocked (std::vector<double>& times, std::vector<int>& numbers) noexcept
{
    beatTimes.swap (times);
    beatNumbers.swap (numbers);
    if (beatNumbers.size() != beatTimes.size())
        beatNumbers.clear();   // keeps its storage: nothing is freed here
    EventoDeDiag e;
    e.formatter = textosDeDiag::cueSetBeatmap;
    e.integer[0] = (std::int64_t) beatTimes.size();
    e.integer[1] = beatNumbers.empty() && ! beatTimes.empty() ? 0 : 1;
    return e;
}

void CueAudioSource::setBpm (double b)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    if (sampleRate > 0 && b > 0 && baseBpm > 0)
    {
        const double before = playbackBpm / baseBpm, after = b / baseBpm;
        position.store ((juce::int64) ((double) position.load() * before / after));
        catchUpFactor *= before / after;
    }
    playbackBpm = b;
}

void CueAudioSource::setSongTiming (double base, int num, int den)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    if (base > 0) baseBpm = base;
    if (num > 0) numerator = num;
    if (den > 0) denominator = den;
}

void CueAudioSource::setTimeSignatureMap (std::vector<TimeSignatureEntry> map)
{
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        timeSignatureMap.swap (map);
    }
}

void CueAudioSource::setAnnounceFullBar (bool on)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    announceFullBar = on;
    if (! on)
    {
        queueHead = queueSize = 0;
        cueVoice.stop();
    }
}

void CueAudioSource::clearClickCountVoices()
{
    const juce::SpinLock::ScopedLockType sl (lock);
    queueHead = queueSize = 0;
    cueVoice.stop();
}

void CueAudioSource::setSectionAnnouncementOverrides (const juce::String& json)
{
    const auto parsed = corvantix::json::decodePageJson (json).value;   // page text: read with the bridge's caps and exact numbers
    const auto list = parsed.isArray() ? parsed : parsed.getProperty ("overrides", {});
    std::vector<SectionOverride> next;
    if (const auto* a = list.getArray())
        for (const auto& e : *a)
            if (e.hasProperty ("sectionStartTime"))
                next.push_back ({ corvantix::json::toDouble (e.getProperty ("sectionStartTime", 0.0), 0.0), e.getProperty ("sectionName", "").toString(),
                                  (bool) e.getProperty ("skip", false), (bool) e.getProperty ("forceFullBar", false) });
    juce::String summary = "[SECTION-OVERRIDES] count=" + juce::String ((int) next.size());
    for (const auto& o : next)
        summary << " | \"" << o.sectionName << "\" @" << juce::String (o.sectionStartTime, 3) << "s skip=" << (o.skip ? "Y" : "N")
                << " fullBar=" << (o.forceFullBar ? "Y" : "N");
    const auto count = next.size();
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        overrides.swap (next);
    }
    juce::Logger::writeToLog ("[SECTION-OVERRIDES] CueAudioSource set, count=" + juce::String ((int) count));
    if (logSink) logSink (summary);
}

void CueAudioSource::setPlaybackState (bool loop, bool repeat, const juce::String& queued, bool nothingAfter)
{
    const auto key = queued.isNotEmpty() ? getFilenameForSection (queued) : juce::String();
    bool linear = false;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        if (queued != queuedName || (loop && ! looping) || (repeat && ! repeating))
            exitPointFired = false;
        looping = loop;
        repeating = repeat;
        // the old texts are released by the swap's other side, here on the message thread
        juce::String oldName (queued), oldKey (key);
        queuedName.swapWith (oldName);
        queuedKey.swapWith (oldKey);
        queuedPending = queued.isNotEmpty();
        nothingFollows = nothingAfter;
        linear = linearPlayback;
    }
    regionAnnouncementValid = corvantix::state::regionAnnouncementStillValid (loop, repeat, queued.isNotEmpty(), linear);
}

void CueAudioSource::setExitPoint (double t)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    if (std::abs (t - exitPoint) > 1e-9)
    {
        exitPointFired = false;
        exitPointGeneration.fetch_add (1);
    }
    exitPoint = t;
}

void CueAudioSource::setQueuedIsLinear (bool linear)
{
    bool loop = false, repeat = false, queued = false;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        linearPlayback = linear;
        loop = looping;
        repeat = repeating;
        queued = queuedPending;
    }
    regionAnnouncementValid = corvantix::state::regionAnnouncementStillValid (loop, repeat, queued, linear);
}

void CueAudioSource::setBoxMarks (bool present, bool silence, bool count)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    boxMarksPresent = present;
    boxMarksSilence = present && silence;
    boxMarksCount = present && count;
}

//==============================================================================
// Any thread

void CueAudioSource::setNextReadPosition (juce::int64 p)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    posicionarBajoCandado (p);
}

void CueAudioSource::prepareToPlay (int, double rate)
{
    NativeTable natives;
    CueTable oldCues;
    std::map<juce::String, Buffer> oldIndications;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        if (rate != sampleRate && rate > 0)
        {
            // Resampled off the audio thread: a device start runs no block meanwhile.
            CueTable cues;
            for (const auto& [k, s] : nativeSamples)
                cues[k] = resampleBufferToRate (s.buffer, s.sampleRate, rate);
            oldCues.swap (cueSamples);
            cueSamples.swap (cues);
            std::map<juce::String, Buffer> resampled;
            for (const auto& [id, b] : indicationBuffers)
            {
                const auto f = indicationFiles.find (id);
                resampled[id] = f != indicationFiles.end() ? resampleBufferToRate (b, f->second.sampleRate, rate) : b;
                if (f != indicationFiles.end()) f->second.sampleRate = rate;
            }
            oldIndications.swap (indicationBuffers);
            indicationBuffers.swap (resampled);
            if (! indicationBuffers.empty())
                needsReread = true;
        }
        sampleRate = rate;
        position.store (0);
        positionGeneration.fetch_add (1);
        stopVoicesAndQueue();
        nextIndication = 0;
        exitPoint = 0.0;
        exitPointFired = false;
    }
    juce::Logger::writeToLog ("CueAudioSource: Prepared. SR: " + juce::String (rate));
}

CueAudioSource::Buffer CueAudioSource::resampleBufferToRate (const Buffer& buffer, double from, double to)
{
    if (to <= 0 || from <= 0 || buffer == nullptr || from == to)
        return buffer;
    const int channels = buffer->getNumChannels();
    const int length = (int) ((double) buffer->getNumSamples() / (from / to)) + 16;
    auto out = std::make_shared<juce::AudioBuffer<float>> (channels, length);
    out->clear();
    if (channels > 0)
    {
        juce::MemoryAudioSource memory (const_cast<juce::AudioBuffer<float>&> (*buffer), false, false);
        juce::ResamplingAudioSource resampler (&memory, false, channels);
        resampler.setResamplingRatio (from / to);
        resampler.prepareToPlay (length, to);
        resampler.getNextAudioBlock (juce::AudioSourceChannelInfo (out.get(), 0, length));
    }
    return out;
}

//==============================================================================
// Message thread: the voice library

double CueAudioSource::getDeviceRate() const
{
    const juce::SpinLock::ScopedLockType sl (lock);
    return sampleRate;
}

void CueAudioSource::publicarCueSamples (BibliotecaDeVoces library)
{
    const double rate = getDeviceRate();
    if (rate > 0 && rate != library.rate)
    {
        CueTable cues;
        for (const auto& [k, s] : library.nativas)
            cues[k] = resampleBufferToRate (s.buffer, s.sampleRate, rate);
        library.aLaSalida.swap (cues);
        library.rate = rate;
    }
    std::vector<juce::String> keys;
    for (const auto& [k, b] : library.aLaSalida)
        keys.push_back (k);   // the map is ordered, so the list is sorted
    publishedKeys.swap (keys);

    // Section and queued names are resolved against the new keys before the exchange.
    std::vector<Section> current;
    juce::String queued;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        current = sections;
        queued = queuedName;
    }
    auto resolved = resolveKeys (std::move (current));
    const auto queuedResolved = queued.isNotEmpty() ? getFilenameForSection (queued) : juce::String();
    auto clickKeys = resolveClickSectionNames();
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        nativeSamples.swap (library.nativas);
        cueSamples.swap (library.aLaSalida);
        announcement.stop();
        cueVoice.stop();
        queueHead = queueSize = 0;
        if (resolved.size() == sections.size())
            sections.swap (resolved);
        if (queued == queuedName)
            queuedKey = queuedResolved;
        clickSectionKeys.swap (clickKeys);
    }
}   // the library, now holding the previous tables, is freed here

std::map<juce::String, juce::AudioBuffer<float>> CueAudioSource::copiarVocesParaLaCuenta() const
{
    CueTable shared;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        shared = cueSamples;   // only shared pointers are copied under the lock
    }
    std::map<juce::String, juce::AudioBuffer<float>> out;
    for (const auto& [k, b] : shared)
        if (b != nullptr)
            out[k] = *b;
    return out;
}

size_t CueAudioSource::getCueSampleCount() const
{
    const juce::SpinLock::ScopedLockType sl (lock);
    return cueSamples.size();
}

void CueAudioSource::soltarBuffersRetirados()
{
    if (retired.empty())
        return;
    const juce::AudioBuffer<float>* sounding = nullptr;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        sounding = indication.playing ? indication.buffer : nullptr;
    }
    // A retired buffer can no longer start, so one not sounding now is free to go.
    std::vector<Buffer> keep;
    for (auto& b : retired)
        if (b.get() == sounding)
            keep.push_back (std::move (b));
    retired.swap (keep);
}

juce::int64 CueAudioSource::getAuxAudioBytes() const
{
    std::vector<const juce::AudioBuffer<float>*> seen;
    juce::int64 bytes = 0;
    const juce::SpinLock::ScopedLockType sl (lock);
    auto add = [&] (const juce::AudioBuffer<float>* b)
    {
        if (b == nullptr || std::find (seen.begin(), seen.end(), b) != seen.end()) return;
        seen.push_back (b);
        bytes += (juce::int64) b->getNumChannels() * b->getNumSamples() * (juce::int64) sizeof (float);
    };
    for (const auto& [k, s] : nativeSamples) add (s.buffer.get());
    for (const auto& [k, b] : cueSamples) add (b.get());
    for (const auto& [k, b] : indicationBuffers) add (b.get());
    return bytes;
}
