// Audio thread, lock held: the announcements of the coming section, fired at their point in the
// bar, and the spoken count of a full bar.
#include "engine/click/CueAudioSource.h"

#include <algorithm>
#include <cmath>

// Compares the block's span of song time with the exit point first and then with the next
// sections. The span includes its start and excludes its end, so a point on a block border belongs
// to one block. nextSection only moves forward here.
void CueAudioSource::checkTriggers (juce::int64 m) noexcept
{
    if (clickSectionRunningView != nullptr && clickSectionRunningView->load())
        return;   // a running click section owns the guide
    const auto pos = position.load (std::memory_order_relaxed);
    const double t0 = songTimeOf (pos), t1 = songTimeOf (pos + m);

    bool suppressed = exitPointFired;
    // With a jump pending, a loop or a repeat, the exit point takes over the announcing, and the
    // sections' own points stay silent.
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
            // Set before firing and also when the count region keeps it quiet, so the exit point
            // speaks at most once until the flag is reset.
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
            // Moved on before any of the returns below, so a section that is silenced or
            // suppressed is not tried again in the next block.
            ++nextSection;
            if (countRegionHolds (x)) { record (textosDeDiag::countMixSeccionCallada, 0); return; }
            if (suppressed) { record (textosDeDiag::loopAuditSuprimido, exitPoint); return; }
            if (nothingFollows && ! queuedPending && ! looping && ! repeating) { record (textosDeDiag::guideSinProxima, 0); return; }
            if (! fireAnnouncement (x, index, "SECTION"))
                return;
            continue;   // a skipped section lets the next one be examined at once
        }
        // A section whose point was jumped over waits here until its start has passed. With a
        // point at 8.0 and a start at 10.0, landing on 9.0 announces nothing, and the cursor moves
        // on after 10.0.
        if (t0 > sections[index].startTime)
        {
            ++nextSection;   // began unannounced (after a jump into it)
            continue;
        }
        return;
    }
}

// Decides what to announce, starts its voice and may schedule the spoken bar. A pending jump wins
// over a loop or repeat, which wins over the plain next section. It returns true only when a
// setting skips the announcement, which lets checkTriggers look at the next section. An index past
// the list is accepted and means no section follows.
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
        // The target's settings are taken and cleared together with the jump, so they cannot apply
        // to a later one.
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
        // While looping or repeating, index points at the following section, so the one to
        // announce is the one before it: index 3 names section 2.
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
    // Loops and repeats ignore the skip and full-bar settings, as does a jump without
    // linearPlayback.
    if (normal || (jump && linearPlayback))
    {
        bool skip = false;
        // A jump that carries its own setting uses it in place of the list's overrides.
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
            // Leaves before the voice and the full bar, so a skipped section gets neither.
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
        // A missing voice does not stop the count: the full bar below is still scheduled.
        post (textosDeDiag::cueFileNotFound, false, name);   // the lookup already logged what is missing
    }

    if (forceFullBar || announceFullBar.load())
        scheduleFullBar (x, section, name);
    return false;
}

// Queues the numbers from 2 up to the bar's count; the announcement itself stands in the place of
// "one". Times come from the beat map when it reaches far enough, otherwise from the tempo.
void CueAudioSource::scheduleFullBar (double x, const Section*, const juce::String& name) noexcept
{
    // Beats in the bar: from the beat map when x sits on a beat and the map numbers its beats.
    int beats = 0;
    bool fromMap = false;
    size_t k = beatTimes.size();
    if (x >= 0 && ! beatTimes.empty())
    {
        // The search starts a millisecond early so that a beat stored just before x is still
        // found.
        k = (size_t) (std::lower_bound (beatTimes.begin(), beatTimes.end(), x - 0.001) - beatTimes.begin());
        if (k < beatTimes.size() && std::abs (beatTimes[k] - x) < 0.001 && ! beatNumbers.empty() && k + 1 < beatTimes.size())
            for (size_t i = k + 1; i < beatTimes.size(); ++i)
            {
                const int m = juce::jmax (metreAt (beatTimes[i]).first, 1);
                // Looks for the next beat that opens a bar. Adding m keeps the remainder positive
                // for numbers below 1: number 0 in a metre of 4 gives 3, not a bar start. Beats
                // numbered 1 2 3 4 1 from x give 4, and starting on the 3 gives 2. beatNumbers
                // must have an entry for each beat time.
                if (((beatNumbers[i] - 1) % m + m) % m == 0)
                {
                    beats = (int) (i - k);
                    fromMap = true;
                    break;
                }
            }
    }
    // No beat at x, no numbers or no later bar start: the metre just after x gives the count.
    if (beats == 0)
        beats = juce::jmax (metreAt (x + 0.001).first, 1);
    const int d = juce::jmax (metreAt (x + 0.001).second, 1);
    if (! (sampleRate > 0) || ! (playbackBpm > 0) || beats < 2)
        return;

    // Nine or twelve eighths are counted in groups of three, so 9/8 gives a count of 3 with a step
    // of 3. A 6/8 bar stays below the limit and is counted to six.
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
        // With too few beats left in the map, none of them is used and the whole bar falls back to
        // the tempo, so the two ways are never mixed.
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
            // Song seconds after x are divided by ratio() to get playing time: 0.5 s at ratio 1.25
            // and 48000 Hz is 19200 samples after pos. The number j uses slot j - 2, since the
            // slots begin with "two".
            for (int j = 2; j <= count && j - 2 < found; ++j)
                pushCue (cueBuffer (claveDeNumero (j)), pos + (juce::int64) ((times[(size_t) (j - 2)] - x) / ratio() * sampleRate));
            if (diagSink)
            {
                EventoDeDiag e;
                e.formatter = textosDeDiag::fullBarBeatmapSync;
                e.text = name;
                e.real[0] = x;
                // Slot 0 of the event holds x, so at most 15 times follow it.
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
        // The tempo is taken in quarter notes: at 120 and 48000 Hz an eighth lasts 12000 samples,
        // and a step of 3 makes the pulse 36000.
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
