#pragma once

#include "bridge/BridgeDispatcher.h"
#include "bridge/commands/ClickCommands.h"
#include "bridge/commands/CountInCommands.h"
#include "bridge/commands/GuideCommands.h"
#include "bridge/commands/LoopCommands.h"
#include "app/storage/StorageRoot.h"
#include "bridge/commands/StretchCommands.h"
#include "engine/stretch/StretchCacheMaintenance.h"
#include "engine/AudioEngine.h"

#include <atomic>
#include <cmath>
#include <memory>

/** The count-in commands served by the engine. */
class EngineCountInHost : public CountInCommandsHost
{
public:
    EngineCountInHost (AudioEngine& e, BridgeDispatcher& d) : engine (e), dispatcher (d) {}
    void post (std::function<void()> task) override { dispatcher.post (std::move (task)); }
    CountInAudioSource* countInSource() override { return &engine.getCountInSource(); }
    std::atomic<bool>* countSoundingFlag() override { return &engine.countSoundingFlag(); }
    bool hasGuide() override { return engine.hasCountVoices(); }
    juce::String guideKeyForSection (const juce::String& name) override { return engine.countVoiceKeyFor (name); }
    void setCountInEnabled (bool enabled) override { engine.setCountInEnabled (enabled); }
    void startCountInStandalone (const StandaloneCountRequest& r) override { engine.startCountInStandalone (r, true, false, 0.0); }
    void setCountSourceWindow (double a, double b, bool click, bool guide) override { engine.setCountSourceWindow (a, b, click, guide); }
    void startCountRegionVoiceOverlay (const CountRegionVoiceRequest& r) override { engine.startCountRegionVoiceOverlay (r, -1.0); }
    void setUnidadDeCuentaSeRepite (bool repite) override { engine.getCountInSource().unitRepeats = repite; }
    void armCountPrelude (const CountPreludeRequest& r) override;
    void scheduleOverlapTransition (const OverlapTransitionRequest& r) override;
    void startCountOverlay (const OverlapTransitionRequest&) override {}
    void cancelOverlapTransition() override {}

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
    bool hasMetronome() override { return true; }
    bool hasGuide() override { return true; }
    void setClickLevel (float linear) override { clickLevel = linear; }
    void updateGains (ClickGainRamps) override
    {
        engine.setClickVolumeDb (clickLevel > 0 ? 20.0f * std::log10 (clickLevel) : -60.0f);
        engine.updateGains();
    }
    void setClickSound (const juce::String& sound) override { engine.getMetronome().setClickSound (sound); }
    void setMetronomeLayerVolumes (float a, float q, float e, float s) override;
    void setMetronomeNoAccents (bool noAccents) override { engine.getMetronome().accentOff = noAccents; }
    void setClickSourceInternal (bool internal) override { engine.setClickSourceInternal (internal); }
    void setGuideSourceInternal (bool internal) override { engine.setGuideSourceInternal (internal); }
    void setGuideState (bool l, bool r, const juce::String& q, bool n) override { engine.setGuideState (l, r, q, n); }
    bool setTimeSignature (int numerator, int denominator) override { return engine.setTimeSignature (numerator, denominator); }
    void setTimeSignatureMap (const juce::var& map) override { engine.setTimeSignatureMap (map); }
    void sendDebugMessage (const juce::String& text) override { engine.sendDebugMessage (text); }
    void setClickAccentSuppressRanges (const juce::String& json) override { engine.getClickMuteWindows().setClickAccentSuppressRanges (json); }
    void setGuideHandoffTrigger (double t) override { engine.getCueGuide().setExitPoint (t); }
    void setCueBeatmap (const std::vector<double>& times, const std::vector<int>& beatNums) override { engine.getCueGuide().setBeatmap (times, beatNums); }
    void updateLiveBeatmap (const std::vector<double>& times, const std::vector<int>& beatNums) override;

private:
    AudioEngine& engine;
    BridgeDispatcher& dispatcher;
    float clickLevel = 1.0f;
};

/** The spoken guide's voices, sections and recorded indications. */
class EngineGuideHost : public GuideCommandsHost
{
public:
    EngineGuideHost (AudioEngine& e, BridgeDispatcher& d, std::function<void (const juce::var&)> toFrontend)
        : engine (e), dispatcher (d), frontend (std::move (toFrontend)) {}
    void post (std::function<void()> task) override { dispatcher.post (std::move (task)); }
    bool hasGuide() override { return true; }
    void setCueLanguage (const juce::String& language) override { engine.setCueLanguage (language); }
    void setSections (const juce::String& json) override { engine.getCueGuide().setSections (json); }
    void setSectionAnnouncementOverrides (const juce::String& json) override { engine.getCueGuide().setSectionAnnouncementOverrides (json); }
    void setQueuedIsLinear (bool linear, bool present, bool silence, bool count) override
    {
        engine.getCueGuide().setQueuedIsLinear (linear);
        engine.getCueGuide().setBoxMarks (present, silence, count);
    }
    juce::File storageRoot() override { return corvantix::storage::getRoot(); }
    void sendToFrontend (const juce::var& message) override { if (frontend) frontend (message); }
    void loadIndicationToRam (const juce::String& id, const juce::String& path, const juce::File& fallback) override { engine.loadIndicationToRam (id, path, fallback); }
    void unloadIndicationFromRam (const juce::String& id) override { engine.unloadIndicationFromRam (id); }
    void clearIndications() override { engine.getCueGuide().clearAllIndications(); }
    void setIndicationSchedule (const juce::var& schedule) override { engine.getCueGuide().setIndicationSchedule (schedule); }
    void setHorarioAlSaltar (const juce::var& message) override { engine.getCueGuide().setHorarioAlSaltar (message); }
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
    void setBoundarySeekChain (const std::vector<SaltoDeLaCadenaFuente>& c) override { engine.getTransportJumps().setBoundarySeekChainSampleAccurate (c); }

private:
    AudioEngine& engine;
};

/** Tempo and key of the song, and the upkeep of the stretch cache on its own thread. */
class EngineStretchHost : public StretchCommandsHost
{
public:
    EngineStretchHost (AudioEngine& e, BridgeDispatcher& d) : engine (e), dispatcher (d) {}
    void startOfflineStretch (double bpm, float semitones, juce::uint32 job) override { engine.startOfflineStretch (bpm, semitones, job); }
    void sendDebugMessage (const juce::String& text) override { engine.sendDebugMessage (text); }
    void setPracticeStretch (const juce::String& songId, double speed, float semitones) override
    { engine.fijarEstiradoEnVivoDePractica (songId, speed, semitones); }
    void setTrackTransposeOverride (const juce::String& trackId, bool force) override { engine.setTrackTransposeOverride (trackId, force); }
    void post (std::function<void()> task) override { dispatcher.post (std::move (task)); }
    void collectStretchGarbage (juce::StringArray keep, juce::int64 maxBytes, juce::StringArray protectedIds) override
    { maintenance.collectGarbage (std::move (keep), maxBytes, std::move (protectedIds)); }
    void clearStretchCache() override { maintenance.clearAll(); }
    void clearSongStretchCache (const juce::String& songId) override { maintenance.clearSong (songId); }
    corvantix::stretch::StretchCacheMaintenance& getMaintenance() noexcept { return maintenance; }

private:
    AudioEngine& engine;
    BridgeDispatcher& dispatcher;
    corvantix::stretch::StretchCacheMaintenance maintenance { [this] (const juce::String& line) { engine.sendDebugMessage (line); } };
};
