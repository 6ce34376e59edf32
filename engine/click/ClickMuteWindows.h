#pragma once

#include "engine/click/MetronomeAudioSource.h"

#include <functional>
#include <map>
#include <utility>
#include <vector>

/** The engine's side of the click's mute windows: the song-time window the automation gives (with
    the user's dismissal by unmuting), the click-box windows of a click section (disarmed when a
    mute or solo write contradicts the box's schedule) and the accent-free ranges. With no click
    every operation does nothing and logs nothing. */
class ClickMuteWindows
{
public:
    using Window = std::pair<double, double>;   // song seconds; start < 0 none, end < 0 open-ended
    /** What the tick needs of the engine's automation state. */
    struct Automation
    {
        bool inUse = false, inputsPending = false, exportRunning = false;
        std::function<Window (double songTime)> compute;   // the automation's window at a song time
    };

    /** `debug` sends a debug message on the message thread; other threads use the framework logger. */
    ClickMuteWindows (MetronomeAudioSource* click, std::function<void (const juce::String&)> debug);

    //==== message thread ====
    void publishClickAutomationMuteWindow (double songTime, const Automation& automation);
    /** Also runs on the offline exporter's thread (`onMessageThread` false: the line goes to the framework logger). */
    void storeClickAutomationMuteWindow (double start, double end, bool onMessageThread = true);
    /** Before the click's mute flag is stored. */
    void onMetronomeMute (bool mute, bool byUser, double songTimeNow, bool exportRunning);
    /** Core automation switched off, or a song activated: no window and no dismissal. */
    void clearForNewContext (bool exportRunning);
    void notarEscrituraDeMuteSoloParaVentanas (const juce::String& key, bool value, bool sectionActive, bool countingIn,
                                               const std::map<juce::String, bool>& assertedClickStates);
    /** The click section closed: logs the box's count when its automation ran, then disarms the box. */
    void limpiarEstadoDeAutomatizacionDeClick (bool boxAutomationRan);
    void setClickAccentSuppressRanges (const juce::String& json);

    static std::vector<std::pair<double, double>> parseAccentSuppressRanges (const juce::String& json);
    /** "clicQueVieneSinAcento" of the message: 1 true, 0 false, -1 absent (or not an object). */
    static int parseNextClickWithoutAccent (const juce::String& json);

    Window currentWindow() const;
    Window dismissedWindow() const { return dismissed; }
    std::atomic<int> restoreSeeds { 0 }, boxRestoreSeeds { 0 };   // counted by the audio thread when a window's end restores gains

private:
    MetronomeAudioSource* click;
    std::function<void (const juce::String&)> debug;
    Window stored { -1.0, -1.0 }, dismissed { -1.0, -1.0 };
    juce::CriticalSection storeLock;   // stores come from the message thread and the exporter's thread
};
