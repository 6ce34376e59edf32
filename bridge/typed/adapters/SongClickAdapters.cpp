/*
 * Turns the metronome, count-in, song loading, section, indication and stretch commands from typed
 * tables into the JSON messages the host's dispatcher takes. Most go through a small builder that
 * reads the native form of the table and returns a finished juce::var. Song loading is the
 * exception: its handler reads the table in place and chooses between typed fields and JSON text,
 * and it can refuse a song before dispatch. Other commands that carry JSON text are passed on
 * under their action name. Handlers keep nothing but a reference to the host.
 */
#include "bridge/typed/adapters/AdapterSupport.h"
#include "bridge/typed/adapters/SongFields.h"
#include "bridge/typed/TypedCommands.h"

using namespace corvantix::typed;

namespace
{
namespace cb = corvantix::bridge;

// Volume goes out on each update, even at 0, so a sender must fill it in whichever group it means
// to change.
juce::var updateMetronome (const cb::UpdateMetronomeT& a)
{
    Message m ("UPDATE_METRONOME");
    m.number ("volume", a.volume).nonEmpty ("sound", a.sound);
    // The two presence flags say whether the later groups are meant at all.
    if (a.hasVolumes)
        m.number ("accentVol", a.accentVol).number ("quarterVol", a.quarterVol).number ("eighthVol", a.eighthVol).number ("sixteenthVol", a.sixteenthVol);
    // The flag lets an explicit false through: hasNoAccents with noAccents false writes false,
    // while without the flag the key is missing.
    if (a.hasNoAccents)
        m.boolean ("noAccents", a.noAccents);
    return m.release();
}

juce::var startCountIn (const cb::StartCountInT& a)
{
    Message m ("START_COUNT_IN");
    m.number ("bpm", a.bpm).integer ("numerator", a.numerator).integer ("denominator", a.denominator).nonEmpty ("sectionKey", a.sectionKey);
    // Only a count of one bar is written. A value of 0 or 2 leaves the key out, and the receiver's
    // default decides.
    if (a.countInBars == 1)
        m.integer ("countInBars", 1);
    return m.release();
}

juce::var timeSignatureMap (const cb::SetTimeSignatureMapT& a)
{
    juce::Array<juce::var> map;
    // Points keep the order of the table; nothing here sorts them or drops repeated times.
    for (const auto& p : a.map)
        map.add (Message::group().number ("time", p->time).integer ("numerator", p->numerator).integer ("denominator", p->denominator).release());
    return Message ("SET_TIME_SIGNATURE_MAP").set ("map", map).release();
}

juce::var nextSeekTarget (const cb::SetClickSectionNextSeekTargetT& a)
{
    return Message ("SET_CLICK_SECTION_NEXT_SEEK_TARGET")
        .text ("entryId", a.entryId)
        .number ("target", a.target)
        .nonEmpty ("warningIndicationId", a.warningIndicationId)
        .nonEmpty ("warningSectionName", a.warningSectionName)
        .flag ("warningCount", a.warningCount)
        .release();
}

juce::var sections (const cb::UpdateSectionsT& a)
{
    juce::Array<juce::var> list;
    // A triggerTime of 0 counts as not given, so a section cannot ask for a trigger at exactly 0
    // through this form.
    for (const auto& s : a.sections)
        list.add (Message::group()
                      .text ("name", s->name).number ("startTime", s->startTime).text ("type", s->type)
                      .numberIf (s->triggerTime > 0, "triggerTime", s->triggerTime)
                      .release());
    return Message ("UPDATE_SECTIONS").set ("sections", list).release();
}

juce::var indicationSchedule (const cb::SetIndicationScheduleT& a)
{
    juce::Array<juce::var> list;
    // Here 0 is a real time and a negative value means no cut: truncateAtSec 0 is written, -1 is
    // left out. This is unlike triggerTime in the sections above.
    for (const auto& e : a.schedule)
        list.add (Message::group()
                      .text ("markerId", e->markerId).text ("indicationId", e->indicationId).number ("playbackPositionSec", e->playbackPositionSec)
                      .numberIf (e->truncateAtSec >= 0, "truncateAtSec", e->truncateAtSec)
                      .release());
    return Message ("SET_INDICATION_SCHEDULE").set ("schedule", list).release();
}

juce::var applyStretch (const cb::ApplyStretchT& a)
{
    // A negative bpm means not given, so the key is left out; semitones is written even at 0,
    // which is how a pitch change is undone.
    return Message ("APPLY_STRETCH")
        .numberIf (a.bpm >= 0, "bpm", a.bpm)
        .number ("semitones", a.semitones)
        .set ("trabajo", (juce::int64) a.trabajo) // unsigned: never negative in the message
        .release();
}

juce::var activatePreloaded (const cb::ActivatePreloadedT& a)
{
    // A typed start of 0 means "not given": the engine's own default applies.
    return Message ("ACTIVATE_PRELOADED")
        .text ("songId", a.songId)
        .flag ("autoPlay", a.autoPlay)
        .numberIf (a.startPosition != 0, "startPosition", a.startPosition)
        .flag ("fastReset", a.fastReset)
        .release();
}
} // namespace

void installSongClickAdapters (TypedBridge& bridge, TypedAdapterHost& host)
{
    // The handlers outlive this call but not the host: h names the host object itself, which must
    // stay alive as long as they can run.
    auto& h = host;
    on<cb::UpdateMetronome> (bridge) = [&h] (const cb::UpdateMetronomeT& a) { h.handleBridgeCommand (updateMetronome (a)); };
    on<cb::StartCountIn> (bridge) = [&h] (const cb::StartCountInT& a) { h.handleBridgeCommand (startCountIn (a)); };
    on<cb::SetTimeSignatureMap> (bridge) = [&h] (const cb::SetTimeSignatureMapT& a) { h.handleBridgeCommand (timeSignatureMap (a)); };

    // A page that sends the song as typed fields is read from them; one that sends its JSON text, from that.
    bridge.setCommandHandler (cb::ToNativePayload_LoadSong, [&h] (const void* table)
    {
        // The handler gets an untyped pointer. The cast holds because the handler is registered
        // under LoadSong's own payload type, so the two must be changed together.
        const auto& load = *static_cast<const cb::LoadSong*> (table);
        if (load.song() == nullptr)
            return dispatchJsonText (h, textOf (load.json()), "LOAD_SONG");
        auto song = readSongFields (*load.song());
        // A refused song is reported with its reason and never dispatched, not even in part.
        if (! song.ok())
            return h.reportRefusedCommand ("LOAD_SONG", song.error);
        // Only an object can carry the action name. Fields that read as anything else, or an empty
        // set of fields, which reads as a void value without an error, end here with no dispatch.
        if (auto* object = song.value.getDynamicObject())
        {
            // Set after the song has been read, so it replaces an "action" member the song itself
            // may hold and the command cannot change its name.
            object->setProperty ("action", "LOAD_SONG");
            h.handleBridgeCommand (song.value);
        }
    });
    onJsonText<cb::PreloadSong> (bridge, h, "PRELOAD_SONG");
    on<cb::ActivatePreloaded> (bridge) = [&h] (const cb::ActivatePreloadedT& a) { h.handleBridgeCommand (activatePreloaded (a)); };
    on<cb::CancelPreload> (bridge) = [&h] (const cb::CancelPreloadT& a)
    { h.handleBridgeCommand (Message ("CANCEL_PRELOAD").flag ("soloSiEsCacheOnly", a.soloSiEsCacheOnly).release()); };

    onJsonText<cb::StartClickSection> (bridge, h, "START_CLICK_SECTION");
    on<cb::SetClickSectionNextSeekTarget> (bridge) = [&h] (const cb::SetClickSectionNextSeekTargetT& a) { h.handleBridgeCommand (nextSeekTarget (a)); };

    on<cb::UpdateSections> (bridge) = [&h] (const cb::UpdateSectionsT& a) { h.handleBridgeCommand (sections (a)); };
    on<cb::SetIndicationSchedule> (bridge) = [&h] (const cb::SetIndicationScheduleT& a) { h.handleBridgeCommand (indicationSchedule (a)); };

    on<cb::ApplyStretch> (bridge) = [&h] (const cb::ApplyStretchT& a) { h.handleBridgeCommand (applyStretch (a)); };
}
