#pragma once

#include "bridge/ActionTable.h"

#include <functional>

/** What the count-jump commands need of the engine. */
struct CountJumpCommandsHost
{
    virtual ~CountJumpCommandsHost() = default;
    virtual void post (std::function<void()> task) = 0;
    /** Stores the jump count's description (the bars normalised, the key trimmed). */
    virtual void setCountJumpTempo (double bpm, int numerator, int denominator, double truncateSec, const juce::String& sectionKey,
                                    bool countTempoPropio, int bars) = 0;
    virtual void primeCountJump (double bpm, int numerator, int denominator, double truncateSec, const juce::String& sectionKey, int bars) = 0;
    virtual void setBoundaryCountJump (bool active) = 0;
    virtual void updateCountJumpSeekTarget (double seconds) = 0;
    virtual void armCountEndJump (double target, bool synthetic) = 0;
    virtual void cortarCuentaDelSaltoPorClic (double seconds) = 0;
    /** Arms (or disarms) the music's mute at the next boundary jump, the one into a click section. */
    virtual void setBoundaryClickMute (bool active, double targetSeconds) = 0;
};

/** SET_COUNT_JUMP_TEMPO, SET_BOUNDARY_COUNT_JUMP, UPDATE_COUNT_JUMP_SEEK_TARGET, CORTAR_CUENTA_DEL_SALTO, ARM_COUNT_END_JUMP
    and SET_BOUNDARY_CLICK_MUTE. */
void registerCountJumpCommandHandlers (ActionTable& table, CountJumpCommandsHost& host);
