#pragma once

#include "bridge/ActionTable.h"
#include "engine/click/CountInAudioSource.h"
#include "engine/click/EngineCounts.h"

#include <atomic>
#include <functional>

struct OverlapTransitionRequest
{
    juce::String songId;
    double startPosition = 0.0, songEndTime = 0.0, fadeDuration = 5.0;
    bool fadeIn = false, startImmediately = false;
    bool playCountOverlay = false;
    double countOverlayStartSec = 0.0, countOverlayEndSec = 0.0, countOverlayDelaySec = 0.0;
    bool overlayDrivesHandoff = false, countOverlaySuppressClick = false, countOverlaySuppressVoice = false;
    double countOverlayAtSec = -1.0;   // where on A's transport the count starts; -1: the delay's
};

struct CountPreludeRequest { juce::StringArray indicationIds, markerIds; double gapSeconds = 0.2; };

/** What the count-in commands need of the engine. */
struct CountInCommandsHost
{
    virtual ~CountInCommandsHost() = default;
    /** Queues work on the message thread, after the current message (juce::MessageManager::callAsync). */
    virtual void post (std::function<void()> task) = 0;
    virtual CountInAudioSource* countInSource() = 0;       // null before the engine built it
    virtual std::atomic<bool>* countSoundingFlag() = 0;
    virtual bool hasGuide() = 0;
    /** The guide's voice key for a section; empty when none matches. */
    virtual juce::String guideKeyForSection (const juce::String& sectionName) = 0;
    virtual void setCountInEnabled (bool enabled) = 0;
    virtual void startCountInStandalone (const StandaloneCountRequest& r) = 0;
    /** Any count sounding, ringing or still waiting for its voices goes quiet. */
    virtual void stopCountInStandalone() = 0;
    virtual void setCountSourceWindow (double startSec, double endSec, bool click, bool guide) = 0;
    virtual void startCountRegionVoiceOverlay (const CountRegionVoiceRequest& r) = 0;
    virtual void setUnidadDeCuentaSeRepite (bool repite) = 0;
    virtual void armCountPrelude (const CountPreludeRequest& r) = 0;
    virtual void scheduleOverlapTransition (const OverlapTransitionRequest& r) = 0;
    virtual void startCountOverlay (const OverlapTransitionRequest& r) = 0;
    virtual void cancelOverlapTransition() = 0;
};

namespace corvantix::bridge
{
    StandaloneCountRequest parseStartCountIn (const juce::var& m);
    CountRegionVoiceRequest parseCountRegionVoice (const juce::var& m);
    OverlapTransitionRequest parseOverlapTransition (const juce::var& m);
    CountPreludeRequest parseCountPrelude (const juce::var& m);
}

/** SET_COUNT_IN, START_COUNT_IN, STOP_COUNT_IN, SET_COUNT_IN_LOOP, SET_COUNT_MUSIC_LEAD,
    SET_COUNT_SOURCE_WINDOW, START_COUNT_REGION_VOICE, UPDATE_COUNT_IN_SECTION, CUENTA_SE_REPITE,
    ARM_COUNT_PRELUDE, SCHEDULE_OVERLAP_TRANSITION and CANCEL_OVERLAP_TRANSITION. */
void registerCountInCommandHandlers (ActionTable& table, CountInCommandsHost& host);
