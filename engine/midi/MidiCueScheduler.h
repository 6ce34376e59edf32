#pragma once

#include "engine/click/ClickSectionRunner.h"
#include "engine/midi/MidiBackend.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

/** One MIDI bus: a port and a channel, switched on or off. */
struct MidiBusConfig
{
    juce::String portId;
    bool enabled = false;
    int channel = 1;
};

/** The MIDI the engine sends: the song's cues as the transport passes them (once per pass, with
    the rules for seeks and jumps to another appearance of a section), a click section's cues at
    every turn, and the front end's immediate messages, each addressed to a bus. A master switch
    and the redundancy hand-over gate everything.

    Everything runs on the message thread (the 16 ms tick and bridge commands) under the engine's
    MIDI lock, which also guards the buses and the open outputs the engine owns. Events for the
    front end are posted, never sent under the lock. */
class MidiCueScheduler
{
public:
    using Buses = std::map<juce::String, MidiBusConfig>;
    using Outputs = std::map<juce::String, std::unique_ptr<MidiOutputPort>>;

    struct SongCue
    {
        juce::String id;
        double time = 0;
        juce::String busId, messageType;
        int value = 0, velocity = 0;
        bool consumed = false, disableOnLoop = false, inForce = true;
    };

    MidiCueScheduler (juce::CriticalSection& lock, Buses& buses, Outputs& outputs, std::function<void()> reconcileLocked,
                      std::function<void (const juce::var&)> postEvent, std::function<void (const juce::String&)> log);

    void setMidiCues (const juce::var& cues);
    void setMidiCuesQueRigen (const juce::var& message);
    /** A jump the tick noticed, to the song time given. */
    void noteJump (double targetSec);
    /** The at-jump list takes over when a jump lands within 50 ms of its destination. */
    void aplicarSaltoAOtraAparicion (double landingSec);
    /** The song's cues up to song time t; sent only when `send` (the transport plays). */
    void dispatchMidiCuesAtTime (double t, bool send, bool clickSectionRunning);

    /** A click section started at offset with its cues (sorted by offset). */
    void startClickWindow (juce::int64 offset, juce::int64 iterationCounter, const std::vector<ClickMidiCue>& cues);
    /** The tick while a click section is active: the cues up to its position. */
    void clickWindowStep (juce::int64 position, juce::int64 iterationCounter, const std::vector<ClickMidiCue>& cues);

    /** "SET_MIDI_BUSES": adds or overwrites the buses of the object, then reconciles the ports. */
    void setMidiBuses (const juce::var& buses);
    void setMidiMasterEnabled (bool enabled);
    /** While this machine is the standby, every source is held back as by the master switch. */
    void setSilenced (bool silenced) noexcept { silencedFlag.store (silenced, std::memory_order_release); }
    bool isSilenced() const noexcept { return silencedFlag.load (std::memory_order_acquire); }
    void sendImmediateMidiMessage (int channel, const juce::String& type, int value, int subValue);
    void sendImmediateMidiCue (const juce::String& busId, const juce::String& type, int value, int velocity);

    /** The message a cue type makes on a channel (none for an unknown type). */
    static std::optional<juce::MidiMessage> buildMessage (const juce::String& type, int channel, int value, int velocity);

    size_t numSongCues() const;
    bool isMasterEnabled() const;

private:
    void sendLocked (const juce::String& busId, const juce::String& type, int value, int velocity);
    void notifyBusDisconnectedLocked (const juce::String& busId, const juce::String& reason);
    void recomputeInForceLocked();
    void clickWindowLocked (juce::int64 from, juce::int64 to, const std::vector<ClickMidiCue>& cues);
    bool gateOpen() const noexcept { return masterEnabled && ! isSilenced(); }

    juce::CriticalSection& lock;
    Buses& buses;
    Outputs& outputs;
    std::function<void()> reconcileLocked;
    std::function<void (const juce::var&)> postEvent;
    std::function<void (const juce::String&)> log;

    std::vector<SongCue> cues;
    juce::StringArray notInForce, atJumpNotInForce;
    double atJumpDestination = -1.0;
    bool masterEnabled = false;
    std::atomic<bool> silencedFlag { false };
    std::unordered_map<juce::String, juce::uint32> notices;
    std::set<juce::String> unknownBuses;
    double lastDispatch = -1.0;
    juce::uint64 jumpNotices = 0, seenJumpNotice = 0;
    double jumpTarget = -1.0;

    // the click section's window (message thread)
    int nextClickCue = 0;
    juce::int64 cursor = 0, seenIteration = 0;
    std::vector<bool> sent;
    bool firstIteration = false;
};
