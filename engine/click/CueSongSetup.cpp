// Message thread: the song the guide follows (sections, beat map, tempo, metre, playback state).
#include "engine/click/CueAudioSource.h"

#include "platform/json/PageJson.h"

#include "core/song/CountInSchedule.h"
#include "core/song/GuideVoiceKeys.h"
#include "platform/json/MessageNumbers.h"
#include "platform/json/Utf8Text.h"

#include <algorithm>
#include <cmath>

// Works on its own copy of the list, so setSections can run it before taking the lock.
std::vector<CueAudioSource::Section> CueAudioSource::resolveKeys (std::vector<Section> list) const
{
    for (auto& s : list)
        s.key = getFilenameForSection (s.name);
    return list;
}

// Asks claveDeVoz for the key that suits the name, given a test of which keys exist, and returns
// empty when there is none. It logs on each call and builds strings, so callers run it before they
// take the lock.
juce::String CueAudioSource::getFilenameForSection (const juce::String& name) const
{
    const auto& keys = publishedKeys;
    // The binary search needs publishedKeys in sorted order; otherwise existing voices could be
    // missed.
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

// Replaces the whole section list. JSON that is not an array gives an empty list, which clears the
// sections.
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
        // nextSection is an index into the list just swapped in, so it is found again under the
        // same hold of the lock.
        nextSection = firstPendingSection (songTimeOf (position.load()));
    }
    juce::Logger::writeToLog ("CueAudioSource: Sections set. Count: " + juce::String ((int) count));
}

// Skips the count-in section in both spellings, whatever its case or outer spaces, but returns the
// first other name exactly as stored. Empty if there is none.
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
    // Beat numbers are kept only if there is one for each time. With 8 times and 7 numbers the
    // times are still used and the numbers are left empty.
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

// Swaps instead of copying: the caller's vectors come back holding the previous tables, so it is
// the caller who decides where they are freed.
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

// For callers that must not wait. On false both vectors are untouched and can be offered again; on
// true they hold the previous tables.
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

// Needs the lock held. The event is returned instead of sent, so that both callers run the sink
// after unlocking.
EventoDeDiag CueAudioSource::swapBeatmapLocked (std::vector<double>& times, std::vector<int>& numbers) noexcept
{
    beatTimes.swap (times);
    beatNumbers.swap (numbers);
    if (beatNumbers.size() != beatTimes.size())
        beatNumbers.clear();   // keeps its storage: nothing is freed here
    EventoDeDiag e;
    e.formatter = textosDeDiag::cueSetBeatmap;
    e.integer[0] = (std::int64_t) beatTimes.size();
    // 0 marks a beat map that has times but no usable numbers; an empty map counts as 1.
    e.integer[1] = beatNumbers.empty() && ! beatTimes.empty() ? 0 : 1;
    return e;
}

void CueAudioSource::setBpm (double b)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    if (sampleRate > 0 && b > 0 && baseBpm > 0)
    {
        const double before = playbackBpm / baseBpm, after = b / baseBpm;
        // The position counts device frames, so a tempo change has to rescale it to stay at the
        // same song time. With a base of 120, going from 120 to 60 makes before 1 and after 0.5,
        // and frame 48000 becomes 96000.
        position.store ((juce::int64) ((double) position.load() * before / after));
        // Frames counted for skipping before the change are in the old scale; alcanzarALaMusica
        // multiplies them by this factor.
        catchUpFactor *= before / after;
    }
    playbackBpm = b;
}

// A zero or negative argument leaves that value as it was, so a caller can change one without
// knowing the others.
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
        // The previous map ends up in the parameter and is freed after the lock is released.
        timeSignatureMap.swap (map);
    }
}

void CueAudioSource::setAnnounceFullBar (bool on)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    announceFullBar = on;
    // Turning the count off also silences what is under way: the queued numbers are dropped and
    // the sounding cue is cut. Turning it on queues nothing by itself.
    if (! on)
    {
        queueHead = queueSize = 0;
        cueVoice.stop();
    }
}

// The same silencing without touching announceFullBar, so later bars are still counted. It takes
// the lock itself and must not be called by a holder.
void CueAudioSource::clearClickCountVoices()
{
    const juce::SpinLock::ScopedLockType sl (lock);
    queueHead = queueSize = 0;
    cueVoice.stop();
}

void CueAudioSource::setSectionAnnouncementOverrides (const juce::String& json)
{
    const auto parsed = corvantix::json::decodePageJson (json).value;   // page text: read with the bridge's caps and exact numbers
    // Accepts a bare array or an object with "overrides". Anything else gives an empty list, which
    // still replaces the table.
    const auto list = parsed.isArray() ? parsed : parsed.getProperty ("overrides", {});
    std::vector<SectionOverride> next;
    if (const auto* a = list.getArray())
        for (const auto& e : *a)
            if (e.hasProperty ("sectionStartTime"))
                next.push_back ({ corvantix::json::toDouble (e.getProperty ("sectionStartTime", 0.0), 0.0), e.getProperty ("sectionName", "").toString(),
                                  (bool) e.getProperty ("skip", false), (bool) e.getProperty ("forceFullBar", false) });
    // The summary and the count are taken before the swap, because afterwards next holds the
    // previous table.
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
        // The exit point may fire again when the queued section changes or when looping or
        // repeating is switched on. Switching them off, or sending the same state again, does not
        // re-arm it.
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
    // Uses the linear flag copied under the lock, as setQueuedIsLinear does with its own copies,
    // so the check itself runs unlocked.
    regionAnnouncementValid = corvantix::state::regionAnnouncementStillValid (loop, repeat, queued.isNotEmpty(), linear);
}

void CueAudioSource::setExitPoint (double t)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    // Sending the same time again must not re-arm an exit point that has already fired. Only a
    // real move clears the flag and raises the generation.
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
    // Silence and count have no meaning without marks, so present = false stores all three as
    // false whatever the other arguments say.
    boxMarksSilence = present && silence;
    boxMarksCount = present && count;
}
