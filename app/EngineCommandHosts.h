/*
 * Implements the command interfaces for counts, clicks, guide, loops, pads, MIDI, jumps, stretch,
 * import and export on top of the engine. A handler calls its host, which picks the engine part
 * and reshapes the arguments where the two sides differ; the playing state stays in the engine.
 * The little that hosts keep themselves is the click level and the stretch cache's upkeep. Hosts
 * with a dispatcher let handlers post a task for later, and tempo, pitch and practice changes also
 * take their turn in the transport's order.
 */
#pragma once

#include "bridge/BridgeDispatcher.h"
#include "bridge/commands/ClickCommands.h"
#include "bridge/commands/ClickSectionCommands.h"
#include "bridge/commands/MidiCommands.h"
#include "bridge/commands/CountInCommands.h"
#include "bridge/commands/CountJumpCommands.h"
#include "bridge/commands/GuideCommands.h"
#include "bridge/commands/ExportCommands.h"
#include "bridge/commands/ImportCommands.h"
#include "bridge/commands/LoopCommands.h"
#include "bridge/commands/PadCommands.h"
#include "storage/StorageRoot.h"
#include "bridge/commands/StretchCommands.h"
#include "engine/stretch/StretchCacheMaintenance.h"
#include "engine/AudioEngine.h"
#include "engine/click/ClickMuteWindows.h"
#include "engine/export/MixExport.h"
#include "engine/guide/SpokenGuide.h"
#include "engine/pads/Pads.h"
#include "engine/song/Song.h"
#include "engine/clicksections/BoundaryClickMute.h"
#include "engine/clicksections/ClickSections.h"
#include "engine/clicksections/CountJumps.h"
#include "engine/devices/MidiDevices.h"
#include "engine/import/Imports.h"
#include "engine/nextsong/Overlap.h"
#include "engine/tempokey/TempoKey.h"
#include "engine/transport/Counts.h"
#include "engine/transport/Transport.h"

#include <atomic>
#include <cmath>
#include <memory>

/** The count-in commands served by the engine. */
class EngineCountInHost : public CountInCommandsHost
{
public:
    /* Both references are borrowed: engine and dispatcher have to outlive the host and any task it
       has posted. */
    EngineCountInHost (AudioEngine& e, BridgeDispatcher& d) : engine (e), dispatcher (d) {}
    void post (std::function<void()> task) override { dispatcher.post (std::move (task)); }
    /* The address of an object inside the engine, so it is never null, but the caller must not
       delete it or keep it longer than the engine. */
    CountInAudioSource* countInSource() override { return &engine.getCounts().source(); }
    /* Handing out the atomic itself lets the caller read or set the flag from another thread
       without going through the dispatcher. */
    std::atomic<bool>* countSoundingFlag() override { return &engine.getCounts().countSoundingFlag(); }
    /* Depends on the count voices the engine has, unlike the click and guide hosts, which answer
       true whatever the state. */
    bool hasGuide() override { return engine.getCounts().hasCountVoices(); }
    juce::String guideKeyForSection (const juce::String& name) override { return engine.getCounts().countVoiceKeyFor (name); }
    void setCountInEnabled (bool enabled) override { engine.getSong().setCountInEnabled (enabled); }
    /* The last three arguments are fixed here because the request carries nothing for them; a
       command that needs other values has to extend the request or the interface. */
    void startCountInStandalone (const StandaloneCountRequest& r) override { engine.getCounts().startCountInStandalone (r, true, false, 0.0); }
    void stopCountInStandalone() override { engine.getCounts().stopCountInStandalone(); }
    void setCountSourceWindow (double a, double b, bool click, bool guide) override { engine.getCounts().setCountSourceWindow (a, b, click, guide); }
    /* The second argument is fixed here too, outside the request's reach. */
    void startCountRegionVoiceOverlay (const CountRegionVoiceRequest& r) override { engine.getCounts().startCountRegionVoiceOverlay (r, -1.0); }
    /* Writes the source's own field with no setter between, so nothing else is refreshed by this
       call. */
    void setUnidadDeCuentaSeRepite (bool repite) override { engine.getCounts().source().unitRepeats = repite; }
    void armCountPrelude (const CountPreludeRequest& r) override;
    void scheduleOverlapTransition (const OverlapTransitionRequest& r) override;
    /* Takes the overlay half of the request; scheduleOverlapTransition takes the song, position
       and fade half. Neither calls the other, so the handler decides whether and in which order
       both run. */
    void startCountOverlay (const OverlapTransitionRequest& r) override
    {
        engine.getOverlap().startCountOverlay (r.countOverlayStartSec, r.countOverlayEndSec, r.overlayDrivesHandoff, r.countOverlayDelaySec,
                                  r.countOverlaySuppressClick, r.countOverlaySuppressVoice, r.countOverlayAtSec);
    }
    void cancelOverlapTransition() override { engine.getOverlap().cancelOverlapTransition(); }

private:
    AudioEngine& engine;
    BridgeDispatcher& dispatcher;
};

/** The click, metronome and guide commands served by the engine. */
class EngineClickHost : public ClickCommandsHost
{
public:
    EngineClickHost (AudioEngine& e, BridgeDispatcher& d) : engine (e), dispatcher (d) {}
    void post (std::function<void()> task) override { dispatcher.post (std::move (task)); }
    /* The metronome is reached by reference, with no state in which it is absent, so the answer is
       constant. */
    bool hasMetronome() override { return true; }
    bool hasGuide() override { return true; }
    /* Keeps the level and no more: the engine hears of it at the next updateGains, so a change of
       level needs both calls, in this order. */
    void setClickLevel (float linear) override { clickLevel = linear; }
    /* The ramps argument is left unnamed because it is not used: the level goes to the song in
       decibels, and the song then updates its gains. */
    void updateGains (ClickGainRamps) override
    {
        /* Linear to decibels: 1.0 gives 0 dB and 0.5 about -6 dB. Zero and below have no
           logarithm, so they become -60 dB. */
        engine.getSong().setClickVolumeDb (clickLevel > 0 ? 20.0f * std::log10 (clickLevel) : -60.0f);
        engine.getSong().updateGains();
    }
    void setClickSound (const juce::String& sound) override { engine.getMetronome().setClickSound (sound); }
    void setMetronomeLayerVolumes (float a, float q, float e, float s) override;
    /* Sets the metronome's field directly; the layer volumes are a separate setting and stay as
       they are. */
    void setMetronomeNoAccents (bool noAccents) override { engine.getMetronome().accentOff = noAccents; }
    void setClickSourceInternal (bool internal) override { engine.getSong().setClickSourceInternal (internal); }
    void setGuideSourceInternal (bool internal) override { engine.getSong().setGuideSourceInternal (internal); }
    void setGuideState (bool l, bool r, const juce::String& q, bool n) override { engine.getSpokenGuide().setGuideState (l, r, q, n); }
    /* The engine's verdict goes back to the caller, who can tell a refused signature from an
       accepted one. */
    bool setTimeSignature (int numerator, int denominator) override { return engine.getSong().setTimeSignature (numerator, denominator); }
    void setTimeSignatureMap (const juce::var& map) override { engine.getSong().setTimeSignatureMap (map); }
    void sendDebugMessage (const juce::String& text) override { engine.getLog().sendDebugMessage (text); }
    void setClickAccentSuppressRanges (const juce::String& json) override { engine.getClickMuteWindows().setClickAccentSuppressRanges (json); }
    /* The handoff time becomes the exit point of the guide's source, under another name on that
       side. */
    void setGuideHandoffTrigger (double t) override { engine.getSpokenGuide().source().setExitPoint (t); }
    /* This beatmap reaches the spoken guide's source alone; updateLiveBeatmap below gives its
       beats to the engine as a whole. Updating one does not update the other. */
    void setCueBeatmap (const std::vector<double>& times, const std::vector<int>& beatNums) override { engine.getSpokenGuide().source().setBeatmap (times, beatNums); }
    void updateLiveBeatmap (const std::vector<double>& times, const std::vector<int>& beatNums) override;

private:
    AudioEngine& engine;
    BridgeDispatcher& dispatcher;
    /* Starts at unity, so an updateGains before any level is set gives the click 0 dB. */
    float clickLevel = 1.0f;
};

/** The spoken guide's voices, sections and recorded indications. */
class EngineGuideHost : public GuideCommandsHost
{
public:
    /* The front-end function may be left empty; messages are then dropped without a sign. */
    EngineGuideHost (AudioEngine& e, BridgeDispatcher& d, std::function<void (const juce::var&)> toFrontend)
        : engine (e), dispatcher (d), frontend (std::move (toFrontend)) {}
    void post (std::function<void()> task) override { dispatcher.post (std::move (task)); }
    bool hasGuide() override { return true; }
    void setCueLanguage (const juce::String& language) override { engine.getSpokenGuide().setCueLanguage (language); }
    void setSections (const juce::String& json) override { engine.getSpokenGuide().source().setSections (json); }
    void setSectionAnnouncementOverrides (const juce::String& json) override { engine.getSpokenGuide().source().setSectionAnnouncementOverrides (json); }
    /* One command feeds two settings of the source: linear goes alone, and the other three go
       together as box marks. All are bools passed by position, so a swapped pair would still
       compile. */
    void setQueuedIsLinear (bool linear, bool present, bool silence, bool count) override
    {
        engine.getSpokenGuide().source().setQueuedIsLinear (linear);
        engine.getSpokenGuide().source().setBoxMarks (present, silence, count);
    }
    juce::File storageRoot() override { return corvantix::storage::getRoot(); }
    void sendToFrontend (const juce::var& message) override { if (frontend) frontend (message); }
    /* Loading and unloading go through the spoken guide, while clearing and scheduling below go to
       its source; a change to how indications are kept has to look at both. */
    void loadIndicationToRam (const juce::String& id, const juce::String& path, const juce::File& fallback) override { engine.getSpokenGuide().loadIndicationToRam (id, path, fallback); }
    void unloadIndicationFromRam (const juce::String& id) override { engine.getSpokenGuide().unloadIndicationFromRam (id); }
    void clearIndications() override { engine.getSpokenGuide().source().clearAllIndications(); }
    void setIndicationSchedule (const juce::var& schedule) override { engine.getSpokenGuide().source().setIndicationSchedule (schedule); }
    void setHorarioAlSaltar (const juce::var& message) override { engine.getSpokenGuide().source().setHorarioAlSaltar (message); }
    void writeToLog (const juce::String& line) override { juce::Logger::writeToLog (line); }

private:
    AudioEngine& engine;
    BridgeDispatcher& dispatcher;
    std::function<void (const juce::var&)> frontend;
};

/** Loops and boundary jumps, armed on the exact sample. */
class EngineLoopHost : public LoopCommandsHost
{
public:
    explicit EngineLoopHost (AudioEngine& e) : engine (e) {}
    /* The whole chain is handed over in one call, to the engine's transport jumps and not to its
       transport. */
    void setBoundarySeekChain (const std::vector<SaltoDeLaCadenaFuente>& c) override { engine.getTransportJumps().setBoundarySeekChainSampleAccurate (c); }

private:
    AudioEngine& engine;
};

/** Click sections and the jump click, served by the engine. */
class EngineClickSectionHost : public ClickSectionCommandsHost
{
public:
    EngineClickSectionHost (AudioEngine& e, BridgeDispatcher& d) : engine (e), dispatcher (d) {}
    void post (std::function<void()> task) override { dispatcher.post (std::move (task)); }
    void sendDebugMessage (const juce::String& text) override { engine.getLog().sendDebugMessage (text); }
    void startClickSection (const ClickSectionStart& r) override { engine.getClickSections().startClickSection (r); }
    /* The engine takes the request wrapped in a struct whose first member is left at its default,
       hence the empty braces. The request has the same type as for startClickSection, but here the
       click section is armed for a jump and not started. */
    void armJumpClick (const ClickSectionStart& r) override { engine.getClickSections().armarClicDelSalto ({ {}, r }); }
    void cancelClickSection() override { engine.getClickSections().cancelClickSection(); }
    /* These two are a pair on the runner; neither takes an id, so they act on whatever the runner
       has in hand, unlike the repeat and loop settings below. */
    void deactivateClickSectionLoop() override { engine.getClickSections().runner().deactivateLoop(); }
    void reactivateClickSectionLoop() override { engine.getClickSections().runner().reactivateLoop(); }
    void setClickSectionRepeat (const juce::String& id, bool repeat) override { engine.getClickSections().runner().setRepeat (id, repeat); }
    void setClickSectionLoop (const juce::String& id, bool loopFixed) override { engine.getClickSections().runner().setLoopFixed (id, loopFixed); }
    /* The id travels with the values and is not checked here against the sections that exist. */
    void setClickSectionNextSeekTarget (const juce::String& id, double target, const juce::String& indication, const juce::String& section,
                                        bool count) override
    {
        engine.getClickSections().runner().setNextSeekTarget (id, target, indication, section, count);
    }
    /* Passed on by position: bpm, from and to are all doubles, and n, d and bars all ints, so a
       swapped pair would still compile. Keep the order in step with the runner's setNextIsClick. */
    void setClickNextIsClick (const juce::String& id, bool value, double bpm, int n, int d, int bars, bool noAccent, double from, double to) override
    {
        engine.getClickSections().runner().setNextIsClick (id, value, bpm, n, d, bars, noAccent, from, to);
    }

private:
    AudioEngine& engine;
    BridgeDispatcher& dispatcher;
};

/** The two pad slots and the pad cache, served by the engine. */
class EnginePadHost : public PadCommandsHost
{
public:
    EnginePadHost (AudioEngine& e, BridgeDispatcher& d) : engine (e), dispatcher (d) {}
    void post (std::function<void()> task) override { dispatcher.post (std::move (task)); }
    /* Opens the request into separate arguments; enabled travels with the file and volume, so
       switching a pad off uses this same call. */
    void updatePad (int slot, const PadRequest& r) override
    {
        engine.getPads().updatePad (slot, r.enabled, r.file, r.volume, r.fadeTime, r.ajustes);
    }
    void setContinuePads (bool pad1, bool pad2) override { engine.getPads().setContinuePads (pad1, pad2); }
    /* Preloading and releasing go by file and not by slot, so they do not say which pad is to play
       it. */
    void preloadPad (const juce::String& file) override { engine.getPads().preloadPad (file); }
    void releasePad (const juce::String& file) override { engine.getPads().releasePad (file); }
    void releaseAllPads() override { engine.getPads().releaseAllPads(); }

private:
    AudioEngine& engine;
    BridgeDispatcher& dispatcher;
};

/** The MIDI cues, buses and immediate messages, served by the engine. */
class EngineMidiHost : public MidiCommandsHost
{
public:
    /* This host has no dispatcher, so its calls run on the caller's thread. The send function may
       be empty. */
    EngineMidiHost (AudioEngine& e, std::function<void (const juce::var&)> send) : engine (e), sendToFrontend (std::move (send)) {}
    void setMidiCues (const juce::var& cues) override { engine.getMidiDevices().getCues().setMidiCues (cues); }
    void setMidiCuesQueRigen (const juce::var& m) override { engine.getMidiDevices().getCues().setMidiCuesQueRigen (m); }
    void setMidiMasterEnabled (bool enabled) override { engine.getMidiDevices().getCues().setMidiMasterEnabled (enabled); }
    void setMidiBuses (const juce::var& buses) override { engine.getMidiDevices().getCues().setMidiBuses (buses); }
    /* Addresses a MIDI channel by number; the method below addresses a bus by name. Both skip the
       cue list and go out on request. */
    void sendImmediateMidiMessage (int channel, const juce::String& type, int value, int subValue) override
    {
        engine.getMidiDevices().getCues().sendImmediateMidiMessage (channel, type, value, subValue);
    }
    void sendImmediateMidiCue (const juce::String& bus, const juce::String& type, int value, int velocity) override
    {
        engine.getMidiDevices().getCues().sendImmediateMidiCue (bus, type, value, velocity);
    }
    /* Without a function to send with, the event is dropped. */
    void sendEvent (const juce::var& message) override { if (sendToFrontend) sendToFrontend (message); }

private:
    AudioEngine& engine;
    std::function<void (const juce::var&)> sendToFrontend;
};

/** Count jumps and the count-end jump, served by the engine. */
class EngineCountJumpHost : public CountJumpCommandsHost
{
public:
    EngineCountJumpHost (AudioEngine& e, BridgeDispatcher& d) : engine (e), dispatcher (d) {}
    void post (std::function<void()> task) override { dispatcher.post (std::move (task)); }
    /* The struct wants own before key, while the parameters bring key first, so the braces below
       are not in parameter order. A new field in the struct has to be fitted in at the right place
       here. */
    void setCountJumpTempo (double bpm, int n, int d, double truncate, const juce::String& key, bool own, int bars) override
    {
        engine.getCountJumps().setCountJumpTempo ({ bpm, n, d, truncate, own, key, bars });
    }
    /* Carries no own flag, and hands its values one by one where setCountJumpTempo fills a struct. */
    void primeCountJump (double bpm, int n, int d, double truncate, const juce::String& key, int bars) override
    {
        engine.getCountJumps().primeCountJump (bpm, n, d, truncate, key, bars);
    }
    void setBoundaryCountJump (bool active) override { engine.getCountJumps().setBoundaryCountJump (active); }
    /* Goes to a part of the engine apart from the count jumps, so clearing the boundary count jump
       above does not lift this mute. */
    void setBoundaryClickMute (bool active, double target) override { engine.getBoundaryClickMute().set (active, target); }
    void updateCountJumpSeekTarget (double seconds) override { engine.getCountJumps().updateCountJumpSeekTarget (seconds); }
    void armCountEndJump (double target, bool synthetic) override { engine.getCountJumps().armCountEndJump (target, synthetic); }
    void cortarCuentaDelSaltoPorClic (double seconds) override { engine.getCountJumps().cortarCuentaDelSaltoPorClic (seconds); }

private:
    AudioEngine& engine;
    BridgeDispatcher& dispatcher;
};

/** Tempo and key of the song, and the upkeep of the stretch cache on its own thread. */
class EngineStretchHost : public StretchCommandsHost
{
public:
    /* The maintenance member is built from its own initialiser below, so the constructor has just
       the two references to bind. */
    EngineStretchHost (AudioEngine& e, BridgeDispatcher& d) : engine (e), dispatcher (d) {}
    /** Tempo and key in their turn among the transport commands: sent after a seek, they take effect after it. */
    void setBpm (double bpm) override
    {
        /* The tempo is captured by value because the task may run after this call has returned.
           For the same reason getCurrentBpm right after it may still give the old tempo. */
        engine.getTransport().runInOrder (dispatcher.guarded ([this, bpm] { engine.getTempoKey().setBpm (bpm); }));
    }
    double getCurrentBpm() const override { return engine.getCurrentBpm(); }
    double getOriginalBpm() const override { return engine.getOriginalBpm(); }
    /* Waits in the same order as the tempo, so a tempo and a pitch sent one after the other are
       applied in that order. */
    void setPitch (float semitones) override
    {
        engine.getTransport().runInOrder (dispatcher.guarded ([this, semitones] { engine.getTempoKey().setPitch (semitones); }));
    }
    /* Does not wait its turn: the tempo and pitch to render come as arguments, so it does not rely
       on a setBpm or setPitch still waiting. The job number is passed on untouched. */
    void startOfflineStretch (double bpm, float semitones, juce::uint32 job) override { engine.getTempoKey().startOfflineStretch (bpm, semitones, job); }
    void sendDebugMessage (const juce::String& text) override { engine.getLog().sendDebugMessage (text); }
    /** In its turn too: a practice change that lands its new tracks from the message loop holds the later commands. */
    void setPracticeStretch (const juce::String& songId, double speed, float semitones) override
    {
        /* The song id is copied into the task; a captured reference could point to a string
           already gone when the task runs. */
        engine.getTransport().runInOrder (dispatcher.guarded ([this, songId, speed, semitones]
                                                              { engine.getTempoKey().fijarEstiradoEnVivoDePractica (songId, speed, semitones); }));
    }
    /* Applied at once, so it can overtake a tempo or pitch change still waiting in the transport's
       order. */
    void setTrackTransposeOverride (const juce::String& trackId, bool force) override { engine.getTempoKey().setTrackTransposeOverride (trackId, force); }
    void post (std::function<void()> task) override { dispatcher.post (std::move (task)); }
    /* Both lists are taken by value and moved on, so the caller's copies stay untouched and the
       strings are not copied again. */
    void collectStretchGarbage (juce::StringArray keep, juce::int64 maxBytes, juce::StringArray protectedIds) override
    { maintenance.collectGarbage (std::move (keep), maxBytes, std::move (protectedIds)); }
    void clearStretchCache() override { maintenance.clearAll(); }
    void clearSongStretchCache (const juce::String& songId) override { maintenance.clearSong (songId); }
    /* A reference to this host's own member, good for as long as the host lives. */
    corvantix::stretch::StretchCacheMaintenance& getMaintenance() noexcept { return maintenance; }

private:
    AudioEngine& engine;
    BridgeDispatcher& dispatcher;
    /* Declared after engine, so the reference its log callback uses is bound before the
       maintenance is built and is still there while it is destroyed. */
    corvantix::stretch::StretchCacheMaintenance maintenance { [this] (const juce::String& line) { engine.getLog().sendDebugMessage (line); } };
};

/** Imports: the engine's transcoder, created on the first request. */
class EngineImportHost : public ImportCommandsHost
{
public:
    EngineImportHost (AudioEngine& e, std::function<void (const juce::var&)> send) : engine (e), sendToFrontend (std::move (send)) {}
    /* The whole file arrives as base64 text, which can be large, so it is moved all the way
       through. The caller must not count on its string afterwards. */
    void enqueueTranscodeBase64 (const juce::String& id, const juce::String& trackId, const juce::String& subfolder,
                                 const juce::String& filename, juce::String&& data) override
    {
        engine.getImports().enqueueTranscodeBase64 (id, trackId, subfolder, filename, std::move (data));
    }
    /* Works from a file on disk instead of text in memory. With deleteSource set, the caller gives
       up the source file; trims and fade are passed on as they come. */
    void enqueueTranscodeFromPath (const juce::String& id, const juce::String& trackId, const juce::String& subfolder,
                                   const juce::String& filename, const juce::String& sourcePath, bool deleteSource, double trimStart,
                                   double trimEnd, double fadeMs) override
    {
        engine.getImports().enqueueTranscodeFromPath (id, trackId, subfolder, filename, sourcePath, deleteSource, trimStart, trimEnd, fadeMs);
    }
    bool cancelTranscodes() override
    {
        /* No transcoder exists until a first import, and asking here does not make one. False
           means there was nothing to cancel; true means the cancel was passed on, not that a job
           was running. */
        auto* t = engine.getImports().getTranscoder();
        if (t == nullptr)
            return false;
        t->cancelAll();
        return true;
    }
    void sendEvent (const juce::var& message) override { if (sendToFrontend) sendToFrontend (message); }

private:
    AudioEngine& engine;
    std::function<void (const juce::var&)> sendToFrontend;
};

/** The mix export: the engine's offline renderer, and the page's two ways of hearing back. */
class EngineExportHost : public ExportCommandsHost
{
public:
    /* Two separate functions, either of which may be empty: the first carries events, the second
       messages for the page. An empty one drops what it is given, without falling back to the
       other. */
    EngineExportHost (AudioEngine& e, std::function<void (const juce::var&)> emitter, std::function<void (const juce::var&)> page)
        : engine (e), emit (std::move (emitter)), toPage (std::move (page)) {}
    double currentBpm() override { return engine.getCurrentBpm(); }
    /* The job is moved into the export, so the handler keeps nothing of it once this returns. */
    void startMixExport (corvantix::mixexport::Job job) override { engine.getMixExport().start (std::move (job)); }
    /* The same answer as for transcodes: false when no renderer has been made, true once the
       cancel has been passed on. True does not say that the export has already stopped. */
    bool cancelMixExport() override
    {
        auto* r = engine.getMixExport().getRenderer();
        if (r == nullptr)
            return false;
        r->cancel();
        return true;
    }
    void sendEvent (const juce::var& m) override { if (emit) emit (m); }
    void sendToPage (const juce::var& m) override { if (toPage) toPage (m); }
    void sendDebugMessage (const juce::String& text) override { engine.getLog().sendDebugMessage (text); }
    /* The user's own music folder as the system reports it, separate from the application's
       storage root below. */
    juce::File musicFolder() override { return juce::File::getSpecialLocation (juce::File::userMusicDirectory); }
    juce::File storageRoot() override { return corvantix::storage::getRoot(); }

private:
    AudioEngine& engine;
    std::function<void (const juce::var&)> emit, toPage;
};
