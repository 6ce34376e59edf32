/*
 * Sends MIDI cues in step with the song and with the click, and routes them through buses to
 * output ports. For song cues, each dispatch covers the time since the last one, and a consumed
 * mark keeps a cue from going out twice; jumps are announced through noteJump so the next dispatch
 * can tell them from normal progress. Click cues follow sample offsets within a repeating window,
 * which startClickWindow must set up before the steps. Both paths end in sendLocked, and the
 * shared lock guards the cues, buses and outputs.
 */
#include "engine/midi/MidiCueScheduler.h"
#include "platform/json/MessageNumbers.h"

#include <algorithm>
#include <limits>

namespace
{
    int intOf (const juce::var& o, const char* key) { return o.hasProperty (key) ? corvantix::json::toInt (o.getProperty (key, 0)) : 0; }

    // Anything that is not an array gives an empty list, which puts every cue in force.
    juce::StringArray idsOf (const juce::var& list)
    {
        juce::StringArray ids;
        if (const auto* a = list.getArray())
            for (const auto& v : *a)
                ids.add (v.toString());
        return ids;
    }
}

MidiCueScheduler::MidiCueScheduler (juce::CriticalSection& l, Buses& b, Outputs& o, std::function<void()> reconcile,
                                    std::function<void (const juce::var&)> post, std::function<void (const juce::String&)> lg)
    : lock (l), buses (b), outputs (o), reconcileLocked (std::move (reconcile)), postEvent (std::move (post)), log (std::move (lg)) {}

size_t MidiCueScheduler::numSongCues() const
{
    const juce::ScopedLock sl (lock);
    return cues.size();
}

bool MidiCueScheduler::isMasterEnabled() const
{
    const juce::ScopedLock sl (lock);
    return masterEnabled;
}

//==============================================================================
void MidiCueScheduler::setMidiCues (const juce::var& list)
{
    const juce::ScopedLock sl (lock);
    cues.clear();
    if (const auto* a = list.getArray())
        for (const auto& e : *a)
        {
            if (! e.isObject())
                continue;
            SongCue c;
            c.id = e.getProperty ("id", "").toString();
            c.busId = e.getProperty ("busId", "").toString();
            c.messageType = e.getProperty ("messageType", "").toString();
            c.time = e.hasProperty ("time") ? corvantix::json::toDouble (e.getProperty ("time", 0.0), 0.0) : 0.0;
            c.value = intOf (e, "value");
            c.velocity = intOf (e, "velocity");
            c.disableOnLoop = e.hasProperty ("disableOnLoop") && (bool) e.getProperty ("disableOnLoop", false);
            cues.push_back (c);
        }
    // Dispatch stops at the first cue in force that is later than the current time, so the list
    // must be sorted. The stable sort keeps cues of equal time in the order they were given.
    std::stable_sort (cues.begin(), cues.end(), [] (const SongCue& a, const SongCue& b) { return a.time < b.time; });
    // The ids not in force outlive a cue list, so the new cues take their state from them.
    recomputeInForceLocked();
    juce::Logger::writeToLog ("AudioEngine: Loaded " + juce::String ((int) cues.size()) + " Marcadores MIDI");
    for (auto& c : cues)
        c.consumed = false;
    // A negative value means nothing was dispatched yet; the next dispatch then starts 1 ms before
    // its own time.
    lastDispatch = -1.0;
}

void MidiCueScheduler::recomputeInForceLocked()
{
    for (auto& c : cues)
        c.inForce = ! notInForce.contains (c.id);
}

// Two lists arrive together: one applies at once, the other waits for a jump that lands on its
// destination. A missing destination becomes -1, which disables the second.
void MidiCueScheduler::setMidiCuesQueRigen (const juce::var& m)
{
    const auto now = idsOf (m.getProperty ("noRigen", {}));
    const auto at = m.getProperty ("alSaltar", {});
    const bool atIsObject = at.isObject();
    const double destination = atIsObject && at.hasProperty ("destinoSec") ? corvantix::json::toDouble (at.getProperty ("destinoSec", -1.0), -1.0) : -1.0;
    const auto atList = atIsObject ? idsOf (at.getProperty ("noRigen", {})) : juce::StringArray();
    const juce::ScopedLock sl (lock);
    notInForce = now;
    atJumpNotInForce = atList;
    atJumpDestination = destination;
    recomputeInForceLocked();
}

void MidiCueScheduler::noteJump (double targetSec)
{
    const juce::ScopedLock sl (lock);
    jumpTarget = targetSec;
    // A counter and not a comparison of targets, so a second jump to the same place is noticed
    // too. Several jumps between two dispatches count as one, with the last target.
    ++jumpNotices;
}

void MidiCueScheduler::aplicarSaltoAOtraAparicion (double landing)
{
    const juce::ScopedLock sl (lock);
    // With a destination of 42.0 s, a landing at 42.03 applies the waiting list and one at 42.1
    // leaves it waiting.
    if (atJumpDestination < 0 || std::abs (landing - atJumpDestination) > 0.05)
        return;
    notInForce = atJumpNotInForce;
    atJumpNotInForce.clear();
    // The waiting list is used once; a later landing on the same spot changes nothing until a new
    // one is set.
    atJumpDestination = -1.0;
    recomputeInForceLocked();
}

void MidiCueScheduler::dispatchMidiCuesAtTime (double t, bool send, bool clickSectionRunning)
{
    if (t < 0)
        return;
    const juce::ScopedLock sl (lock);
    const bool newNotice = jumpNotices != seenJumpNotice;
    seenJumpNotice = jumpNotices;
    const double noticeTarget = newNotice ? jumpTarget : -1.0;

    if (! gateOpen() || clickSectionRunning || cues.empty())
    {
        // The position still advances while nothing may be sent, so cues passed in that time do
        // not go out in a burst afterwards.
        lastDispatch = t;
        return;
    }

    // In normal progress the range is from the last dispatch to t, both ends included: after
    // 10.00, a call at 10.02 covers 10.00 to 10.02. The consumed mark stops a cue on the shared
    // edge from being sent twice.
    double from = newNotice && noticeTarget >= 0 ? noticeTarget : t;
    if (lastDispatch < 0)
        from = t - 0.001;
    else if (! newNotice && lastDispatch <= t && t - lastDispatch <= 3.0)
        from = lastDispatch;
    else
    {
        // The 1 ms margin keeps a cue exactly at the jump target: for a jump to 60.0 first seen at
        // 60.05, the range starts at 59.999.
        const double f = from - 0.001;
        const bool backward = lastDispatch > f;
        if (backward)
        {
            // Going back, as in a loop, makes the cues available again, except those that must
            // sound only once.
            for (auto& c : cues)
                if (! c.disableOnLoop)
                    c.consumed = false;
            lastDispatch = -1.0;
        }
        else
        {
            // Going forward, the cues jumped over are marked as consumed without being sent: from
            // 10 s to 60 s, one at 30 s is dropped. The list is sorted, so the loop can stop at
            // the landing point.
            for (auto& c : cues)
            {
                if (c.time >= f)
                    break;
                if (c.inForce)
                    c.consumed = true;
            }
            if (! newNotice)
                log ("[MIDI-CUES] paso de " + juce::String (t - lastDispatch, 2)
                     + juce::String::fromUTF8 ("s sin aviso de salto \xe2\x80\x94 tratado como salto y marcadores anteriores dados por consumidos (\xc2\xbf" "atoro del hilo de mensajes?)"));
        }
        from = f;
    }

    if (! send)
    {
        // Keeps the start of the range rather than t, so the cues held back now are still covered
        // when sending resumes in normal progress.
        lastDispatch = from;
        return;
    }
    lastDispatch = t;
    for (auto& c : cues)
    {
        if (c.inForce && c.time > t)
            break;
        if (! c.inForce || c.consumed || c.time < from || c.time > t)
            continue;
        c.consumed = true;
        sendLocked (c.busId, c.messageType, c.value, c.velocity);
    }
}

//==============================================================================
void MidiCueScheduler::startClickWindow (juce::int64 offset, juce::int64 iterationCounter, const std::vector<ClickMidiCue>& list)
{
    // Points at the first cue at or after the starting offset. If there is none the index equals
    // the list size, and nothing is sent until the next iteration.
    cursor = offset;
    seenIteration = iterationCounter;
    firstIteration = true;
    sent.assign (list.size(), false);
    nextClickCue = (int) list.size();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].offset >= offset) { nextClickCue = (int) i; break; }
}

void MidiCueScheduler::clickWindowStep (juce::int64 pos, juce::int64 iterationCounter, const std::vector<ClickMidiCue>& list)
{
    if (list.empty())
        return;
    if (sent.size() != list.size())
        sent.assign (list.size(), false);
    if (iterationCounter != seenIteration)
    {
        // The window has wrapped, so the rest of the old iteration is sent before the new one
        // starts at 0. With the cursor at 90000 and pos at 500, cues from 90000 on go first and
        // then those from 0 to 499.
        clickWindowLocked (cursor, std::numeric_limits<juce::int64>::max(), list);
        nextClickCue = 0;
        cursor = 0;
        seenIteration = iterationCounter;
        // Cleared only after the tail is sent, so the log covers the first iteration to its end.
        firstIteration = false;
        clickWindowLocked (0, pos, list);
    }
    else if (pos >= cursor)
        clickWindowLocked (cursor, pos, list);
    cursor = pos;
}

// Takes the lock itself, unlike sendLocked. The range excludes its end, so a cue exactly at to is
// left for the next step.
void MidiCueScheduler::clickWindowLocked (juce::int64 from, juce::int64 to, const std::vector<ClickMidiCue>& list)
{
    const juce::ScopedLock sl (lock);
    const bool open = gateOpen();
    int i = nextClickCue;
    for (; i < (int) list.size(); ++i)
    {
        const auto& c = list[(size_t) i];
        if (c.offset >= to)
            break;
        // Cues passed with the gate closed are skipped for good in this iteration but not marked
        // as sent, so one with disableOnLoop can still go out in a later iteration.
        if (! open || c.offset < from)
            continue;
        if (! (c.disableOnLoop && sent[(size_t) i]))
        {
            sendLocked (c.busId, c.messageType, c.value, c.velocity);
            if (firstIteration)
                log ("[CLICK-MIDI] " + c.messageType + " bus=" + c.busId + " v=" + juce::String (c.value) + "/" + juce::String (c.velocity) + " @"
                     + juce::String (c.offset) + "smp id=" + c.id.substring (0, 8));
        }
        sent[(size_t) i] = true;
    }
    nextClickCue = i;
}

//==============================================================================
std::optional<juce::MidiMessage> MidiCueScheduler::buildMessage (const juce::String& type, int channel, int value, int velocity)
{
    // A channel of 0, which a bus without that setting has, becomes 1. Numbers are masked to 7
    // bits, so 130 becomes 2, while a note's velocity is clamped, so 200 becomes 127.
    const int ch = juce::jlimit (1, 16, channel);
    const auto velocityByte = (juce::uint8) juce::jlimit (0, 127, velocity);
    if (type == "NOTE_ON")
        return juce::MidiMessage::noteOn (ch, value & 0x7F, velocityByte);
    if (type == "NOTE_OFF")
        return juce::MidiMessage::noteOff (ch, value & 0x7F, velocityByte);
    if (type == "CC")
        return juce::MidiMessage::controllerEvent (ch, value & 0x7F, velocity & 0x7F);
    if (type == "PC")
        return juce::MidiMessage::programChange (ch, value & 0x7F);
    // sendLocked sends nothing for a type it does not know.
    return std::nullopt;
}

// The caller must hold the lock, because this reads the buses and outputs and updates the notice
// records. The route is bus id, then the bus's port, then the open output; a disabled bus ends it
// silently, while a missing output is reported.
void MidiCueScheduler::sendLocked (const juce::String& busId, const juce::String& type, int value, int velocity)
{
    const auto bus = buses.find (busId);
    if (bus == buses.end())
    {
        // dropped, as a bus the front end never configured; said once per bus
        if (unknownBuses.insert (busId).second)
            juce::Logger::writeToLog ("[MIDI-CUES] bus desconocido \"" + busId + juce::String::fromUTF8 ("\": sus marcadores no se env\xc3\xad" "an"));
        return;
    }
    if (! bus->second.enabled)
        return;
    const auto out = outputs.find (bus->second.portId);
    if (out == outputs.end() || out->second == nullptr)
    {
        notifyBusDisconnectedLocked (busId, bus->second.portId.isEmpty() ? "unassigned" : "disconnected");
        return;
    }
    if (const auto message = buildMessage (type, bus->second.channel, value, velocity))
        out->second->sendMessageNow (*message);
}

void MidiCueScheduler::notifyBusDisconnectedLocked (const juce::String& busId, const juce::String& reason)
{
    const auto now = juce::Time::getMillisecondCounter();
    // At most one event per bus every 2 s, whatever the reason: failures at 0, 500 and 1900 ms
    // post only the first.
    if (const auto it = notices.find (busId); it != notices.end() && now - it->second < 2000)
        return;
    notices[busId] = now;
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "MIDI_BUS_DISCONNECTED");
    o->setProperty ("busId", busId);
    o->setProperty ("reason", reason);
    if (postEvent)
        postEvent (juce::var (o));
}

void MidiCueScheduler::setMidiBuses (const juce::var& object)
{
    auto* o = object.getDynamicObject();
    if (o == nullptr || object.isArray())
        return;
    const juce::ScopedLock sl (lock);
    // Forgetting earlier notices lets a bus that is still wrong after the new configuration be
    // reported again at once.
    notices.clear();
    unknownBuses.clear();
    for (const auto& p : o->getProperties())
    {
        if (! p.value.isObject())
            continue;
        MidiBusConfig b;
        b.portId = p.value.getProperty ("portId", "").toString();
        b.channel = p.value.hasProperty ("channel") ? (int) p.value.getProperty ("channel", 0) : 0;
        b.enabled = p.value.hasProperty ("enabled") && (bool) p.value.getProperty ("enabled", false);
        // Entries are merged: a bus absent from the message keeps its previous settings.
        buses[p.name.toString()] = b;
    }
    // Runs with the lock still held, after all the buses are updated, so it sees the complete new
    // table.
    if (reconcileLocked)
        reconcileLocked();
}

void MidiCueScheduler::setMidiMasterEnabled (bool enabled)
{
    const juce::ScopedLock sl (lock);
    // Stored before the early return, so a standby remembers the setting too. Turning MIDI off
    // then ends held notes on all 16 channels of each open output.
    masterEnabled = enabled;
    // A standby sends no MIDI at all: its All Notes Off would cut the notes the primary holds.
    if (enabled || isSilenced())
        return;
    for (auto& [id, out] : outputs)
        if (out != nullptr)
            for (int ch = 1; ch <= 16; ++ch)
                out->sendMessageNow (juce::MidiMessage::allNotesOff (ch));
}

// Goes to every open output and ignores the buses. The types here are lower case, unlike those of
// the cues, and any other type is dropped.
void MidiCueScheduler::sendImmediateMidiMessage (int channel, const juce::String& type, int value, int subValue)
{
    const juce::ScopedLock sl (lock);
    if (! gateOpen())
        return;
    const int ch = juce::jlimit (1, 16, channel);
    juce::MidiMessage m;
    if (type == "pc")
        m = juce::MidiMessage::programChange (ch, value & 0x7F);
    else if (type == "cc")
        m = juce::MidiMessage::controllerEvent (ch, value & 0x7F, subValue & 0x7F);
    else
        return;
    for (auto& [id, out] : outputs)
        if (out != nullptr)
            out->sendMessageNow (m);
}

// Follows the same bus route as a scheduled cue, including its disconnection notice, but neither
// reads nor changes the consumed marks.
void MidiCueScheduler::sendImmediateMidiCue (const juce::String& busId, const juce::String& type, int value, int velocity)
{
    const juce::ScopedLock sl (lock);
    if (gateOpen())
        sendLocked (busId, type, value, velocity);
}
