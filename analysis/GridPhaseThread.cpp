/*
 * Measures how a song's audio sits against its beat grid, or the pulse of its opening, on a worker
 * thread. Messages are first checked and turned into jobs, enqueue puts them in the queue
 * inherited from the base class, and atender runs medir and passes its result to reply. Jobs
 * dropped from the queue are answered by contestarDescartado instead. The queue and the generation
 * counter are changed under the lock, while answers are emitted after it is released.
 */
#include "analysis/GridPhaseThread.h"

#include "analysis/PeakGeneration.h"
#include "analysis/StemPaths.h"
#include "core/song/GridPhase.h"
#include "media/LeadPadReader.h"

#include <cmath>

namespace corvantix::analysis
{
    namespace
    {
        // Any kind other than headPulse is treated as a grid phase job, here and in tagOf.
        const char* actionOf (int kind) { return kind == GridPhaseThread::headPulse ? "HEAD_PULSE_RESULT" : "GRID_PHASE_RESULT"; }
        const char* tagOf (int kind) { return kind == GridPhaseThread::headPulse ? "[PULSO-CABECERA]" : "[GRID-PHASE]"; }

        // A missing key and a NaN or infinite value both give the fallback, so the range checks
        // that follow work on finite numbers.
        double numberIfPresent (const juce::var& m, const char* key, double fallback)
        {
            if (! m.hasProperty (key))
                return fallback;
            const double v = m.getProperty (key, fallback);
            return std::isfinite (v) ? v : fallback;
        }
    }

    // hooks.debug has to be set, because it is called without a test; emit may be left empty.
    GridPhaseThread::GridPhaseThread (juce::AudioFormatManager& f, Hooks h) : QueuedJobThread ("GridPhase"), formats (f), hooks (std::move (h)) {}

    // Closing happens here and not just in the base class, because the worker's atender uses hooks
    // and formats, which no longer exist once the base destructor runs.
    GridPhaseThread::~GridPhaseThread() { close(); }

    // Reduces each track to the two fields medir reads. Input that is not an array gives an empty
    // list, which medir rejects.
    juce::var GridPhaseThread::pistasDelPedidoDeMedicion (const juce::var& tracks)
    {
        juce::Array<juce::var> out;
        if (const auto* list = tracks.getArray())
            for (const auto& t : *list)
            {
                auto* o = new juce::DynamicObject();
                o->setProperty ("url", corvantix::stems::rutaDelGemelo (t, "urlB64", "url"));
                o->setProperty ("instrumentType", t.getProperty ("instrumentType", {}).toString());
                out.add (juce::var (o));
            }
        return out;
    }

    // Returns nullopt, after a debug line but without emitting an answer, when there are no tracks
    // or fewer than two beats.
    std::optional<GridPhaseThread::Job> GridPhaseThread::gridJobFromMessage (const juce::var& m) const
    {
        Job job;
        job.kind = gridPhase;
        job.id = m.getProperty ("id", {}).toString();
        job.songId = m.getProperty ("songId", {}).toString();
        // A negative lead pad counts as none.
        job.leadPadSec = juce::jmax (0.0, numberIfPresent (m, "leadPadSec", 0.0));
        job.ventanaSeg = numberIfPresent (m, "ventanaSeg", 90.0);
        if (const auto* g = m.getProperty ("golpes", {}).getArray())
            for (const auto& v : *g)
                job.golpes.push_back ((double) v);
        const auto* tracks = m.getProperty ("tracks", {}).getArray();
        if (tracks == nullptr || tracks->isEmpty() || job.golpes.size() < 2)
        {
            hooks.debug ("[GRID-PHASE] pedido invalido | songId=" + job.songId.substring (0, 8) + " | tracks="
                         + juce::String (tracks != nullptr ? tracks->size() : 0) + " | golpes=" + juce::String ((int) job.golpes.size()));
            return std::nullopt;
        }
        job.tracks = pistasDelPedidoDeMedicion (m.getProperty ("tracks", {}));
        return job;
    }

    // The anchor and the approximate pulse fall back to 0 when absent, and the check below refuses
    // 0, so both are in effect required.
    std::optional<GridPhaseThread::Job> GridPhaseThread::pulseJobFromMessage (const juce::var& m) const
    {
        Job job;
        job.kind = headPulse;
        job.id = m.getProperty ("id", {}).toString();
        job.songId = m.getProperty ("songId", {}).toString();
        job.leadPadSec = juce::jmax (0.0, numberIfPresent (m, "leadPadSec", 0.0));
        job.anclaSeg = numberIfPresent (m, "anclaSeg", 0.0);
        job.pulsoAproximadoSeg = numberIfPresent (m, "pulsoAproximadoSeg", 0.0);
        const auto* tracks = m.getProperty ("tracks", {}).getArray();
        if (tracks == nullptr || tracks->isEmpty() || ! (job.anclaSeg > 0) || ! (job.pulsoAproximadoSeg > 0))
        {
            hooks.debug ("[PULSO-CABECERA] pedido invalido | songId=" + job.songId.substring (0, 8) + " | tracks="
                         + juce::String (tracks != nullptr ? tracks->size() : 0) + " | ancla=" + juce::String (job.anclaSeg, 3)
                         + " | aprox=" + juce::String (job.pulsoAproximadoSeg, 4));
            return std::nullopt;
        }
        job.tracks = pistasDelPedidoDeMedicion (m.getProperty ("tracks", {}));
        return job;
    }

    // Keeps at most one waiting job of each kind. With grid A and pulse B queued, a new grid C
    // leaves B then C, and A is answered "superseded". The running job is not touched.
    void GridPhaseThread::enqueue (Job job)
    {
        // Replaced jobs are moved out under the lock and answered after it, so a hook that calls
        // back into this class does not run with the lock held.
        std::vector<Job> replaced;
        {
            const juce::ScopedLock sl (lock);
            // Once closing has begun the job is dropped without any answer.
            if (closing)
                return;
            for (auto it = queue.begin(); it != queue.end();)
                if (it->kind == job.kind)
                {
                    replaced.push_back (std::move (*it));
                    it = queue.erase (it);
                }
                else
                    ++it;
            queue.push_back (std::move (job));
            startIfIdle();
        }
        wake.signal();
        for (const auto& j : replaced)
            contestarDescartado (j, "superseded");
    }

    void GridPhaseThread::cancelAll()
    {
        // Emptying the queue and raising the generation under one lock puts a concurrent enqueue
        // wholly before or wholly after the cancel: before, its job is answered here; after, it
        // stays queued.
        std::deque<Job> taken;
        {
            const juce::ScopedLock sl (lock);
            taken.swap (queue);
            ++generation;
        }
        for (const auto& j : taken)
            contestarDescartado (j, "cancelled");
    }

    // Runs on the thread that called enqueue or cancelAll, not on the worker. Unlike an abort sent
    // by reply, this answer carries a reason.
    void GridPhaseThread::contestarDescartado (const Job& job, const juce::String& reason)
    {
        if (! hooks.emit)
            return;
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", actionOf (job.kind));
        o->setProperty ("id", job.id);
        o->setProperty ("songId", job.songId);
        o->setProperty ("status", "aborted");
        o->setProperty ("reason", reason);
        hooks.emit (juce::var (o));
    }

    void GridPhaseThread::atender (Job& job, const std::function<bool()>& stop, const std::function<bool()>& outdated)
    {
        const auto result = medir (job, stop);
        // On thread exit no answer is sent at all.
        if (threadShouldExit())
            return;
        // outdated is asked after the measurement, so a cancel that arrives meanwhile still
        // counts. It matters because a stopped medir returns a partial result with an empty
        // reason, which reply would otherwise send as "ok".
        reply (job, result, outdated());
    }

    // Picks the tracks that carry the pulse best, mixes them to mono over a limited window and
    // runs the measurement for the job's kind. A failure is told by a non-empty reason; a stop
    // leaves the reason empty, so the caller has to know about the stop itself.
    GridPhaseThread::Resultado GridPhaseThread::medir (const Job& job, const std::function<bool()>& stop)
    {
        Resultado r;
        const auto tag = juce::String (tagOf (job.kind));
        const auto* tracks = job.tracks.getArray();
        if (tracks == nullptr || tracks->isEmpty())
        {
            r.reason = "sin pistas";
            return r;
        }
        // The message parsers check this too, but medir is public and can be given a job built
        // elsewhere.
        if (job.kind == headPulse && (! (job.anclaSeg > 0) || ! (job.pulsoAproximadoSeg > 0)))
        {
            r.reason = "sin cabecera que medir";
            return r;
        }
        if (job.kind == gridPhase && job.golpes.size() < 2)
        {
            r.reason = "sin grilla";
            return r;
        }

        // Only tracks sharing the highest priority are used. With priorities 1, 2 and 2, best is
        // 2: the last two are mixed and the first is never opened.
        int best = 0;
        for (const auto& t : *tracks)
            best = juce::jmax (best, corvantix::timing::prioridadComoFuenteDePulso (t.getProperty ("instrumentType", {}).toString().toStdString()));
        if (best <= 0)
        {
            r.reason = "ninguna pista lleva pulso";
            return r;
        }
        r.fuente = best == 3 ? "CLICK" : best == 2 ? "DRUMS" : "MUSICA";

        std::vector<std::unique_ptr<juce::AudioFormatReader>> readers;
        for (const auto& t : *tracks)
        {
            if (stop())
                return r;
            if (corvantix::timing::prioridadComoFuenteDePulso (t.getProperty ("instrumentType", {}).toString().toStdString()) != best)
                continue;
            auto reader = corvantix::loading::wrapWithLeadPad (openReaderFromDisk (t.getProperty ("url", {}).toString(), formats), job.leadPadSec);
            // A track that can't be opened or is empty is passed over, and the measurement goes on
            // with the others.
            if (reader != nullptr && reader->lengthInSamples >= 1 && reader->sampleRate > 0)
                readers.push_back (std::move (reader));
        }
        if (readers.empty())
        {
            r.reason = "no se pudo abrir ninguna pista";
            return r;
        }

        // The first usable reader sets the rate for the whole mix.
        const double rate = readers.front()->sampleRate;
        // A head pulse needs audio just past its anchor: 12.5 s gives a 13.5 s window, while 75 s
        // is held to 60. A grid window of 5 s is raised to 10.
        const double window = job.kind == headPulse ? juce::jlimit (1.0, 60.0, job.anclaSeg + 1.0) : juce::jlimit (10.0, 180.0, job.ventanaSeg);
        const double minimum = job.kind == headPulse ? 1.0 : 5.0;
        juce::int64 longest = 0;
        for (const auto& rd : readers)
            longest = juce::jmax (longest, rd->lengthInSamples);
        // The longest track sets the length; a shorter one leaves its tail as zeros in the mix.
        const auto n = juce::jmin ((juce::int64) (window * rate), longest);
        if (n < (juce::int64) (minimum * rate))
        {
            r.reason = "audio demasiado corto";
            return r;
        }

        constexpr int block = 131072;
        std::vector<float> mono ((size_t) n, 0.0f);
        juce::AudioBuffer<float> buffer (2, block);
        for (const auto& rd : readers)
        {
            // Samples are added by index, so a track at another rate would drift against the rest.
            // A difference of up to 1 Hz is accepted.
            if (std::abs (rd->sampleRate - rate) > 1.0)
            {
                hooks.debug (tag + " pista salteada por tasa distinta: " + juce::String (rd->sampleRate, 0) + " vs " + juce::String (rate, 0));
                continue;
            }
            ++r.pistasUsadas;
            // The buffer has two channels, so only the first two of a track are read. Stereo is
            // averaged by the gain, while separate tracks are summed at full level.
            const int channels = juce::jmin ((int) rd->numChannels, 2);
            const float gain = channels == 2 ? 0.5f : 1.0f;
            const auto len = juce::jmin (rd->lengthInSamples, n);
            for (juce::int64 at = 0; at < len; at += block)
            {
                if (stop())
                    return r;
                const int count = (int) juce::jmin ((juce::int64) block, len - at);
                // A failed read ends this track only; the blocks already mixed stay.
                if (! rd->read (buffer.getArrayOfWritePointers(), channels, at, count))
                    break;
                for (int c = 0; c < channels; ++c)
                    juce::FloatVectorOperations::addWithMultiply (mono.data() + at, buffer.getReadPointer (c), gain, count);
            }
        }
        if (r.pistasUsadas == 0)
        {
            r.reason = "ninguna pista utilizable";
            return r;
        }
        if (stop())
            return r;

        if (job.kind == headPulse)
        {
            const auto env = corvantix::timing::envolventeDeAtaques (mono.data(), mono.size(), rate);
            // The beats count back from the anchor, which cannot lie past the window analysed.
            const double anchor = juce::jmin (job.anclaSeg, (double) n / rate);
            const auto p = corvantix::timing::medirPulsoDeLaCabecera (env, anchor, job.pulsoAproximadoSeg, { 0.12, 0.0005, 2, 3.0, 4 });
            r.pulsoSeg = p.pulsoSeg;
            r.contraste = p.contraste;
            r.confiable = p.confiable;
            r.golpesUsados = p.golpesUsados;
        }
        else
        {
            const auto g = corvantix::timing::medirDesfaseDeGrilla (mono.data(), mono.size(), rate, job.golpes, { 0.001, 2, 3.0, 20 });
            r.desfase = g.desfase;
            r.contraste = g.contraste;
            r.confiable = g.confiable;
            r.golpesUsados = (std::int64_t) g.golpesUsados;
        }
        return r;
    }

    // Sends one answer per call when emit is set. The abort test comes first, then the reason, and
    // only a result with neither is reported as "ok" with its figures.
    void GridPhaseThread::reply (const Job& job, const Resultado& r, bool aborted)
    {
        if (! hooks.emit)
            return;
        const auto tag = juce::String (tagOf (job.kind));
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", actionOf (job.kind));
        o->setProperty ("id", job.id);
        o->setProperty ("songId", job.songId);
        // The shortened id is for the log; the answer carries the whole one.
        const auto song = job.songId.substring (0, 8);
        if (aborted)
            o->setProperty ("status", "aborted");
        else if (r.reason.isNotEmpty())
        {
            o->setProperty ("status", "failed");
            o->setProperty ("reason", r.reason);
            hooks.debug (tag + " no se pudo medir songId=" + song + " | " + r.reason);
        }
        else
        {
            o->setProperty ("status", "ok");
            const auto tail = " | contraste=" + juce::String (r.contraste, 1) + "x | confiable=" + (r.confiable ? "SI" : "no") + " | fuente=" + r.fuente
                              + " (" + juce::String (r.pistasUsadas) + ") | golpes=" + juce::String (r.golpesUsados);
            if (job.kind == headPulse)
            {
                o->setProperty ("pulsoSeg", r.pulsoSeg);
                // The BPM figure is shown only for a positive pulse, which avoids a division by
                // zero. A pulse of 0.5 s reads as 120 BPM.
                hooks.debug (tag + " songId=" + song + " | pulso=" + juce::String (r.pulsoSeg, 4) + "s"
                             + (r.pulsoSeg > 0 ? " (" + juce::String (60.0 / r.pulsoSeg, 2) + " BPM)" : juce::String())
                             + " | aprox=" + juce::String (job.pulsoAproximadoSeg, 4) + "s" + tail);
            }
            else
            {
                o->setProperty ("desfase", r.desfase);
                // desfase is in seconds in the answer and in milliseconds in the log: 0.0125 is
                // logged as 12.5ms.
                hooks.debug (tag + " songId=" + song + " | desfase=" + juce::String (r.desfase * 1000.0, 1) + "ms" + tail);
            }
            o->setProperty ("contraste", r.contraste);
            o->setProperty ("confiable", r.confiable);
            // On 64-bit Linux std::int64_t is long while juce::int64 is long long, so the cast
            // selects the matching var constructor.
            o->setProperty ("golpesUsados", (juce::int64) r.golpesUsados);
            o->setProperty ("fuente", r.fuente);
            o->setProperty ("pistasUsadas", r.pistasUsadas);
        }
        hooks.emit (juce::var (o));
    }
}
