#pragma once

#include "engine/DiagQueue.h"
#include "engine/output/MultiBusRouter.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <thread>

class AudioEventLog;

/** The engine's debug lines: the framework log, "DEBUG_LOG" and the audio event log, and the
    queues that carry the audio thread's lines to the message thread's tick. */
class EngineLog
{
public:
    struct Needs
    {
        std::function<bool()> listening;                 // an event callback is set
        std::function<void (const juce::var&)> emit;
        std::function<AudioEventLog*()> audioLog;        // built after the log
        const std::atomic<std::thread::id>& audioThread; // set by the output callback
    };

    explicit EngineLog (Needs needs) : needs (std::move (needs)) {}

    /** Any thread but the audio thread: framework log, "DEBUG_LOG", and the audio event log when
        the text passes its filter. */
    void sendDebugMessage (const juce::String& text);
    /** Audio thread: queues a literal line; never blocks, never allocates. */
    void logDesdeHiloDeAudio (const char* literal) noexcept;
    /** Audio thread: queues the record; any other: writes its line now. */
    void diagSegunElHilo (const corvantix::diag::EventoDeDiag& e);
    /** Audio thread: the router's record, queued. */
    void diagDelRouter (const corvantix::audio::DiagDelRouter& d) noexcept { routerDiagQueue.push (d); }
    bool isAudioThread() const noexcept;
    /** The audio thread's queue, for a part that pushes its records itself. */
    corvantix::diag::ColaDeEventos<corvantix::diag::EventoDeDiag, 128>& audioQueue() noexcept { return diagQueue; }
    /** Message thread (the tick): writes what the audio thread queued and what it dropped. */
    void drenarLogsDeAudio();

private:
    Needs needs;
    corvantix::diag::ColaDeEventos<corvantix::diag::EventoDeDiag, 128> diagQueue;
    corvantix::diag::ColaDeEventos<corvantix::audio::DiagDelRouter, 64> routerDiagQueue;
};
