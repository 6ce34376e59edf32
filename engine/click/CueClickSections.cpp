// What a running click section asks of the spoken guide: its indications at once, the name of
// the section that follows, and the spoken count of its last bar.
#include "engine/click/CueAudioSource.h"

#include <cmath>

// Keeps the order of the names and pairs each with its voice key. A name without a voice still
// gets a row, with an empty key, which triggerCueByNameLocked later reports as result 0. The
// lookup writes to the log and builds strings, so it runs before the lock is taken.
std::vector<std::pair<juce::String, juce::String>> CueAudioSource::resolveClickSectionNames() const
{
    std::vector<std::pair<juce::String, juce::String>> keys;
    for (const auto& name : clickSectionNames)
        keys.emplace_back (name, getFilenameForSection (name));
    return keys;
}

// Does the slow key lookup ahead of time, so that triggerCueByNameLocked only has to compare names
// while the lock is held.
void CueAudioSource::prepareClickSectionNames (const juce::StringArray& names)
{
    juce::StringArray wanted;
    // Empty names and repeats are dropped: "A", "", "A", "B" leaves "A", "B".
    for (const auto& n : names)
        if (n.isNotEmpty())
            wanted.addIfNotAlreadyThere (n);
    clickSectionNames = wanted;
    auto keys = resolveClickSectionNames();
    const juce::SpinLock::ScopedLockType sl (lock);
    clickSectionKeys.swap (keys);
}   // the previous table is freed here, after the lock

// On false the lock is not held, and exitForClickSection must not be called.
bool CueAudioSource::tryEnterForClickSection() noexcept
{
    if (lock.tryEnter())
        return true;
    // An offline render can afford to wait, so it blocks until the lock is free instead of losing
    // the hold. Otherwise a busy lock returns false at once.
    if (offlineRenderView != nullptr && offlineRenderView->load())
    {
        lock.enter();
        return true;
    }
    return false;
}

void CueAudioSource::exitForClickSection() noexcept
{
    lock.exit();
}

// A marker is suppressed once: its hash is removed on the first match, so the same marker plays
// when it comes round again. Needs the lock held.
bool CueAudioSource::consumeSuppressedMarker (const juce::String& markerId) noexcept
{
    if (activeMarkers.count <= 0 || markerId.isEmpty())
        return false;
    const auto hash = (std::uint64_t) markerId.hashCode64();
    for (int i = 0; hash != 0 && i < activeMarkers.count; ++i)
        if (activeMarkers.hashes[(size_t) i] == hash)
        {
            // The last hash fills the gap, so nothing is shifted and order is not kept: a, b, c
            // with a match on a becomes c, b with a count of 2.
            activeMarkers.hashes[(size_t) i] = activeMarkers.hashes[(size_t) activeMarkers.count - 1];
            --activeMarkers.count;
            return true;
        }
    return false;
}

bool CueAudioSource::triggerIndicationImmediateLocked (const juce::String& id, const juce::String& markerId) noexcept
{
    if (consumeSuppressedMarker (markerId))
        return false;   // the count's prelude already played it
    const auto it = indicationBuffers.find (id);
    if (it == indicationBuffers.end() || it->second == nullptr)
        return false;
    indication.start (it->second.get());   // an indication still sounding is cut
    // Clears the cut point left by a scheduled entry, which would otherwise shorten this
    // indication. mixIndication cuts only at values above zero.
    indicationTruncateAt = -1.0;
    return true;
}

// The result is 0 when the name has no key, 1 when the key has no buffer and 2 when the voice was
// started.
void CueAudioSource::postTriggerCueByName (int result, const juce::String& name, const juce::String& key) const noexcept
{
    if (! diagSink)
        return;
    EventoDeDiag e;
    e.formatter = textosDeDiag::triggerCueByName;
    e.integer[0] = result;
    e.text = name;
    e.text2 = key;
    diagSink (e);
}

// Needs the lock held: key points into clickSectionKeys, which prepareClickSectionNames swaps
// under that lock.
bool CueAudioSource::triggerCueByNameLocked (const juce::String& name) noexcept
{
    const juce::String* key = nullptr;
    for (const auto& [n, k] : clickSectionKeys)
        if (n == name) { key = &k; break; }
    if (key == nullptr || key->isEmpty())
    {
        postTriggerCueByName (0, name, {});
        return false;
    }
    const auto* voice = cueBuffer (*key);
    if (voice == nullptr)
    {
        postTriggerCueByName (1, name, *key);
        return false;
    }
    cueVoice.start (voice);
    postTriggerCueByName (2, name, *key);
    return true;
}

void CueAudioSource::scheduleClickBarCountLocked (int n, int d, double beatSeconds, bool force, const corvantix::state::FormaDeClick* shape,
                                                  double offsetBeats) noexcept
{
    if (! (force || announceFullBar.load()) || n < 2 || d < 1 || ! (beatSeconds > 0) || ! (sampleRate > 0))
        return;
    // Bars in 9/8 or 12/8 are counted in dotted beats: 12/8 gives a step of 3 and a count of 4.
    // 6/8 is left out by n > 6 and counts all six.
    const bool compound = d == 8 && n % 3 == 0 && n > 6;
    const int step = compound ? 3 : 1;
    const int count = compound ? n / 3 : n;
    const auto start = position.load (std::memory_order_relaxed);
    // The shape measures from its own start, so the time of the offset beat is subtracted to get
    // seconds from the current position.
    const double base = shape != nullptr ? corvantix::state::segundosHastaElGolpe (*shape, offsetBeats) : 0.0;
    // Starts at two; the number one is not queued here. In 4/4 without a shape, at 0.5 s a beat
    // and 48000 Hz, two, three and four land 24000, 48000 and 72000 frames after the position.
    for (int i = 2; i <= count; ++i)
    {
        const double beats = (double) ((i - 1) * step);
        const double offset = shape != nullptr ? corvantix::state::segundosHastaElGolpe (*shape, beats + offsetBeats) - base : beats * beatSeconds;
        pushCue (cueBuffer (claveDeNumero (i)), start + (juce::int64) (offset * sampleRate));
    }
    if (diagSink)
    {
        EventoDeDiag e;
        e.formatter = textosDeDiag::clickBarCount;
        e.integer = { count, step, n, d, 0, 0 };
        diagSink (e);
    }
}

bool CueAudioSource::triggerIndicationImmediate (const juce::String& id, const juce::String& markerId)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    return triggerIndicationImmediateLocked (id, markerId);
}

bool CueAudioSource::triggerCueByName (const juce::String& name)
{
    // Away from the audio thread the name is looked up as it comes, with its log lines.
    const auto key = getFilenameForSection (name);
    if (key.isEmpty())
    {
        postTriggerCueByName (0, name, key);
        return false;
    }
    bool fired = false;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        if (const auto* voice = cueBuffer (key))
        {
            cueVoice.start (voice);
            fired = true;
        }
    }
    // Reported after the lock is released, so the sink does not run while the audio side may want
    // the lock.
    postTriggerCueByName (fired ? 2 : 1, name, key);
    return fired;
}

void CueAudioSource::scheduleClickBarCount (int n, int d, double beatSeconds, bool force, const corvantix::state::FormaDeClick* shape, double offsetBeats)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    scheduleClickBarCountLocked (n, d, beatSeconds, force, shape, offsetBeats);
}
