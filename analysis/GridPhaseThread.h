#pragma once

#include "analysis/QueuedJobThread.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace corvantix::analysis
{
    /** Grid phase and head pulse of a song against its beat grid, one job at a time; a new
        request replaces a queued one of its kind (answered "superseded"), a cancel answers
        every queued job "cancelled" and stops the running one. */
    struct MeasurementJob
    {
        int kind = 0;  // 0 grid phase, 1 head pulse
        juce::String id, songId;
        juce::var tracks;
        std::vector<double> golpes;
        double leadPadSec = 0, ventanaSeg = 90, anclaSeg = 0, pulsoAproximadoSeg = 0;
    };

    class GridPhaseThread : private QueuedJobThread<MeasurementJob>
    {
    public:
        enum Kind { gridPhase = 0, headPulse = 1 };
        using Job = MeasurementJob;

        struct Resultado
        {
            double desfase = 0, pulsoSeg = 0, contraste = 0;
            bool confiable = false;
            std::int64_t golpesUsados = 0;
            juce::String fuente, reason;
            int pistasUsadas = 0;
        };

        struct Hooks
        {
            std::function<void (const juce::String&)> debug;  // any thread
            std::function<void (const juce::var&)> emit;      // any thread; unset: no answers
        };

        GridPhaseThread (juce::AudioFormatManager& formats, Hooks hooks);
        ~GridPhaseThread() override;

        /** Jobs waiting behind the running one (any thread). */
        size_t waitingJobs() const
        {
            const juce::ScopedLock sl (lock);
            return queue.size();
        }

        std::optional<Job> gridJobFromMessage (const juce::var& message) const;
        std::optional<Job> pulseJobFromMessage (const juce::var& message) const;
        /** Each entry as {"url" (the decoded "urlB64", else "url"), "instrumentType"}. */
        static juce::var pistasDelPedidoDeMedicion (const juce::var& tracks);

        void enqueue (Job job);
        void cancelAll();
        using QueuedJobThread<MeasurementJob>::close;

        /** The measurement itself (on the calling thread). */
        Resultado medir (const Job& job, const std::function<bool()>& stop);

    private:
        void atender (Job& job, const std::function<bool()>& stop, const std::function<bool()>& outdated) override;
        void reply (const Job& job, const Resultado& r, bool aborted);
        void contestarDescartado (const Job& job, const juce::String& reason);

        juce::AudioFormatManager& formats;
        Hooks hooks;
    };
}
