/*
 * Renders a mix to a file on a thread of its own, faster or slower than real time, by pulling
 * blocks from the engine while it is off the device. startJob() leaves the job in a slot guarded
 * by a lock, run() takes it, has render() fill a partial file and then renames that into place or
 * deletes it. Engine state is changed through runOnMessageThread() while the blocks are rendered
 * on the export thread. Failures travel as exceptions up to run(), which ends a job it has taken
 * with one event: complete, cancelled or error.
 */
#include "engine/export/OfflineMixRenderer.h"

#include "engine/export/ClickBoxSchedule.h"
#include "engine/export/Mp3EncoderThread.h"
#include "platform/json/Utf8Text.h"
#include "platform/linux/Beneath.h"
#include "storage/ChosenPaths.h"
#include "storage/LibraryHandles.h"
#include "storage/TemporaryNotes.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace corvantix::mixexport
{
namespace
{
// The literal is split because a hex escape takes in every hex digit that follows: the "d" of
// "disco" would become part of it.
const char* const kWriteFailed = "Error de escritura al archivo (\xc2\xbf" "disco lleno?)";

juce::String utf8 (const char* s) { return juce::String::fromUTF8 (s); }

/** The output: an MP3 encoder (on its own thread, beside the render) or a WAV writer, never both. */
struct Output
{
    std::unique_ptr<Mp3EncoderThread> mp3;
    std::unique_ptr<juce::AudioFormatWriter> wav;

    // Throws instead of returning false, so a full disk leaves the nested render loops at once. A
    // mono buffer feeds its one channel to both sides of the MP3.
    void write (const juce::AudioBuffer<float>& b, int n)
    {
        bool ok;
        if (mp3 != nullptr)
            ok = mp3->write (b.getReadPointer (0), b.getReadPointer (b.getNumChannels() > 1 ? 1 : 0), n);
        else
            ok = wav != nullptr && wav->writeFromAudioSampleBuffer (b, 0, n);
        if (! ok)
            throw std::runtime_error (utf8 (kWriteFailed).toStdString());
    }
    void close()
    {
        // A block the encoder failed on surfaces here at the latest, before the rename.
        if (mp3 != nullptr && ! mp3->finish())
            throw std::runtime_error (utf8 (kWriteFailed).toStdString());
        if (wav != nullptr)
            wav->flush();
        mp3.reset();
        wav.reset();
    }
};
} // namespace

OfflineMixRenderer::OfflineMixRenderer (ExportEngine& e) : juce::Thread ("ExportMix"), engine (e) {}

// Waits without a limit, logging every 5 seconds, because the thread works on this object's
// members and on the engine until it returns.
OfflineMixRenderer::~OfflineMixRenderer()
{
    cancelFlag.store (true);
    engine.clearExportReader();
    signalThreadShouldExit();
    while (! waitForThreadToExit (5000))
        juce::Logger::writeToLog ("[EXPORT] waiting for the export thread to stop");
}

bool OfflineMixRenderer::startJob (Job job)
{
    // A job that has reported its end is only returning: a page that starts the next export on
    // that report waits for it here, not refused as if the last were still rendering.
    if (! busy.load() && isThreadRunning())
        waitForThreadToExit (2000);
    {
        // The pending slot is shared with run(), so testing and filling it happen under one lock.
        // The cancel flag is cleared here and not in run(): a cancel that comes between the two
        // would be lost there. busy is set before the thread exists, so isBusy() is already true
        // when this returns.
        const juce::SpinLock::ScopedLockType l (lock);
        if (hasPending || isThreadRunning())
        {
            juce::Logger::writeToLog (utf8 ("[EXPORT] startJob rejected \xe2\x80\x94 already running"));
            return false;
        }
        pending = std::move (job);
        hasPending = true;
        cancelFlag.store (false);
        busy.store (true);
    }
    // With no thread to take the job, both marks are undone; otherwise every later job would be
    // rejected as already running.
    if (! startThread())
    {
        busy.store (false);
        const juce::SpinLock::ScopedLockType l (lock);
        hasPending = false;
        return false;
    }
    return true;
}

// Only asks for the stop and does not wait; the end is reported by run() as an event.
void OfflineMixRenderer::cancel()
{
    cancelFlag.store (true);
    engine.clearExportReader();
}

// Three outcomes are kept apart by two variables: an error text means failure, finished means
// success, and neither means that the render was stopped.
void OfflineMixRenderer::run()
{
    Job job;
    {
        const juce::SpinLock::ScopedLockType l (lock);
        if (! hasPending)
            return;
        job = std::move (pending);
        hasPending = false;
    }
    const juce::File destination (job.destinationPath);
    const auto name = destination.getFileName().toStdString();
    const auto partialName = name + ".parcial";
    // The person's export folder is no folder the start-up sweep knows: a killed export's
    // partial file is found again through its note.
    const corvantix::storage::ApunteDeTemporal apunte (destination.getSiblingFile (juce::String (partialName)));
    // Declared outside the try so that the clean-up below can still reach the folder after an
    // exception.
    juce::String error;
    bool finished = false;
    corvantix::files::Descriptor folder;
    try
    {
        // Opened once, never through a link below its base: a folder swapped for a link after
        // the request was checked leads nowhere.
        folder = corvantix::storage::abrirCarpetaParaExportar (destination, juce::File (job.musicFolderPath), true);
        // The message depends on errno, so no other call may come between opening the folder and
        // this test.
        if (! folder)
            throw std::runtime_error (corvantix::storage::esFueraDeLaBiblioteca (errno) ? corvantix::storage::rutaFueraDeLaBiblioteca
                                                                                    : "No se pudo crear el archivo de destino");
        // A stale partial (or a link in its place) goes as itself; the new one is made afresh.
        ::unlinkat (folder.get(), partialName.c_str(), 0);
        // O_EXCL makes the open fail if something has taken the name again since the unlink. From
        // here on the file is written through this handle's path and not through its name.
        const auto partial = corvantix::files::openBeneath (folder.get(), partialName, O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (! partial)
            throw std::runtime_error ("No se pudo crear el archivo de destino");
        finished = render (job, juce::File (juce::String (partial.procPath())));
        // One rename through the folder's handle: the old file stays whole until the new one
        // replaces it.
        if (finished && (::fsync (partial.get()) != 0 || corvantix::files::renameIn (folder.get(), partialName, name) != 0))
            throw std::runtime_error ("No se pudo guardar el archivo final");
    }
    catch (const std::exception& e)
    {
        error = corvantix::json::textFromUtf8Checked (e.what());
    }
    catch (...)
    {
        // Nothing may end the process with the device closed.
        error = "export: error desconocido";
    }
    // Covers a stop, a render that threw and a rename that failed. Without a folder handle nothing
    // was created, so there is nothing to remove.
    if ((! error.isEmpty() || ! finished) && folder)
        ::unlinkat (folder.get(), partialName.c_str(), 0);
    if (error.isEmpty() && finished)
        emitProgress (100.0f);
    // Cleared before the final event: a listener that starts the next export on hearing it finds
    // busy false, and startJob() then waits for this thread to return.
    busy.store (false);
    if (error.isNotEmpty())
    {
        juce::Logger::writeToLog ("[EXPORT] ERROR: " + error);
        emitError (error);
    }
    else if (cancelFlag.load() || threadShouldExit())
        emitSimple ("EXPORT_MIX_CANCELLED");
    else
        emitComplete (destination.getFullPathName());
}

// Takes the engine offline, opens the output, then writes the prelude and the steps in order.
// Returns true for a complete file and false when it was stopped, and throws on failure; in all
// three cases the guard below hands the engine back.
bool OfflineMixRenderer::render (const Job& job, const juce::File& partial)
{
    double rate = 0;
    int block = 0;
    engine.runOnMessageThread ([&] { rate = engine.deviceRate(); block = engine.deviceBlock(); });
    // Written as a negation so that NaN also falls back to 44100.
    if (! (rate > 0))
        rate = 44100.0;
    if (block < 1)
        block = 512;
    // Without cues there is nothing to apply along the song, which saves a trip to the message
    // thread for every block.
    const bool automationActive = job.automation.enabled && ! job.automation.cues.empty();

    // Everything taken offline is put back however the render ends.
    struct Offline
    {
        ExportEngine& e;
        bool graphPrepared = false;
        // The graph is released first and only if it was prepared, since an exception may come
        // before that. Automation, transport and device follow in one message-thread call.
        ~Offline()
        {
            if (graphPrepared)
                e.releaseGraph();
            e.runOnMessageThread ([this] { e.restoreAutomation(); e.stopTransport(); e.bringOnline(); });
        }
    };
    const auto exportThread = juce::Thread::getCurrentThreadId();
    engine.runOnMessageThread ([&] { engine.takeOffline (cancelFlag.load() ? nullptr : exportThread, job.automation); });
    // Made right after takeOffline(), so whatever throws later is covered. The output is declared
    // further down and is therefore destroyed before the engine goes back online.
    Offline offline { engine };
    {
        bool hasGuide = false, hasTables = false;
        // One step with a guide or a table is enough to set the flag for the whole export.
        for (const auto& st : job.steps)
        {
            hasGuide = hasGuide || st.hasGuide;
            hasTables = hasTables || st.tablaDeAnuncio.isNotEmpty() || st.tablaSinAcento.isNotEmpty() || st.horarioDeIndicaciones.isNotEmpty();
        }
        engine.runOnMessageThread ([&] { engine.guardGuide (hasGuide, hasTables); });
    }
    engine.prepareGraph (block, rate);
    offline.graphPrepared = true;
    // The counter is compared with this value at the end, so gaps from before the export do not
    // count against it.
    const auto gapsAtStart = engine.gapCount();

    Output out;
    if (job.isMp3())
    {
        auto writer = std::make_unique<Mp3Writer> (partial, rate, 2, 320);
        if (! writer->isUsable())
            throw std::runtime_error ("No se pudo crear el MP3 writer");
        out.mp3 = std::make_unique<Mp3EncoderThread> (std::move (writer));
    }
    else
    {
        auto stream = std::make_unique<juce::FileOutputStream> (partial, 32768);
        if (! stream->openedOk())
            throw std::runtime_error ("No se pudo crear el archivo de destino");
        out.wav.reset (juce::WavAudioFormat().createWriterFor (stream.get(), rate, 2, 16, {}, 0));
        if (out.wav == nullptr)
            throw std::runtime_error ("No se pudo crear el WAV writer");
        // The WAV writer owns the stream once it has been created. Releasing it only after the
        // null test means a failed creation still frees it.
        stream.release();
    }

    double ratio = 1.0;
    engine.runOnMessageThread ([&] { ratio = engine.tempoRatio(); });
    // The ratio is a divisor below, so zero, negative and tiny values are replaced by 1.
    if (ratio <= 0.0001)
        ratio = 1.0;

    // Music and counts are added up apart because the tempo ratio shortens or stretches only the
    // music.
    double musicSeconds = 0, countSeconds = 0;
    if (job.steps.empty())
        musicSeconds = job.sourceEnd - job.sourceStart;
    for (const auto& s : job.steps)
    {
        (s.kind == 1 ? countSeconds : musicSeconds) += s.durationSec;
        if (s.frenteDeCuenta.present)
            countSeconds += juce::jmax (0.0, s.frenteDeCuenta.truncateSec);
    }
    // 120 s of music at ratio 1.25 become 96 s; with 2 s of count at 48000 that is 4608000 + 96000
    // = 4704000 frames. The figure serves the progress report alone and does not limit the render.
    auto expected = (juce::int64) (musicSeconds / ratio * rate) + (juce::int64) (countSeconds * rate);
    // One hour of output. The loops test it before a block, and reaching it ends the file there
    // without an error.
    const auto limit = (juce::int64) (rate * 60 * 60);
    const auto progressStep = (juce::int64) (0.25 * rate);
    juce::int64 written = 0, lastMark = 0;
    juce::AudioBuffer<float> buffer (2, block);

    const auto writeBlock = [&] (int n) {
        out.write (buffer, n);
        written += n;
        if (written - lastMark >= progressStep)
        {
            // Clamped because the total is an estimate and the render may run past it; a total
            // below one frame reports 100 instead of dividing by zero.
            emitProgress (expected < 1 ? 100.0f : juce::jlimit (0.0f, 100.0f, (float) ((double) written / (double) expected * 100.0)));
            lastMark = written;
        }
    };

    // Sets the state for the first position before a frame is rendered. This call passes true as
    // its last argument, the ones for each block pass false.
    if (automationActive)
    {
        const double at = job.steps.empty() ? job.sourceStart : job.steps.front().sourceStart;
        const int entry = job.steps.empty() ? -1 : job.steps.front().entryIndex;
        engine.runOnMessageThread ([&] { engine.applyAutomationAt (at, entry, true); });
    }
    /** Frames with the music stopped: a count or a click box. */
    const auto renderAlone = [&] (juce::int64 frames, const std::function<void (juce::int64)>& beforeBlock = {}) {
        // The last block is cut to fit: 1300 frames in blocks of 512 are rendered as 512, 512 and
        // 276. The optional callback gets the position within this stretch, not within the file.
        for (juce::int64 sum = 0; sum < frames && written < limit && ! stopRequested();)
        {
            const int n = (int) juce::jmin<juce::int64> (block, frames - sum);
            if (beforeBlock)
                beforeBlock (sum);
            buffer.clear();
            engine.renderBlock (buffer, n);
            writeBlock (n);
            sum += n;
        }
    };
    // Stops the transport and starts the count in one message-thread call, so the music cannot run
    // on under it. Returns the count's length in frames, which the caller still has to render.
    const auto armCount = [&] (double bpm, int num, int den, const juce::String& key, bool clicks, bool voice, double truncate, int bars,
                               const ExportCountInPrelude* prelude = nullptr) {
        juce::int64 frames = 0;
        engine.runOnMessageThread ([&] {
            engine.stopTransport();
            frames = engine.startCount (bpm, num, den, key, clicks, voice, truncate, bars, prelude);
        });
        return frames;
    };
    const auto logCount = [&] (juce::int64 frames, double bpm, int num, int den, double truncate, const char* what) {
        if (frames > 0)
            engine.debugLine ("[EXPORT] " + juce::String::fromUTF8 (what) + " | " + juce::String (frames) + " samples ("
                              + juce::String ((double) frames / rate, 2) + "s) | bpm=" + juce::String (bpm, 1) + " ts=" + juce::String (num) + "/"
                              + juce::String (den) + (truncate > 0 ? " (frente C2)" : ""));
    };
    const auto renderArmedCount = [&] (juce::int64 frames, double bpm, int num, int den, double truncate, const char* what) {
        logCount (frames, bpm, num, den, truncate, what);
        renderAlone (frames);
        engine.runOnMessageThread ([&] { engine.stopCount(); });
    };

    // The prelude is armed first: its length belongs to the expected total of the first report.
    juce::int64 preludeFrames = 0;
    if (job.prelude.enabled)
    {
        const auto& p = job.prelude;
        preludeFrames = armCount (p.bpm, p.numerator, p.denominator, p.sectionKey, p.renderClicks, p.renderVoice, p.truncateSec, p.countInBars, &p);
        expected += preludeFrames;
    }
    emitProgress (0.0f);

    // Renders one stretch of the song with the transport running. Start and end are song seconds,
    // while the frames written are output time.
    const auto renderSegment = [&] (double start, double end, int entryIndex, const std::function<void()>& alongsideStart,
                                    const GuiaDelPaso* guia = nullptr, const juce::String& nextSection = {}) {
        double songLength = 0;
        engine.runOnMessageThread ([&] { songLength = engine.songLengthSeconds(); });
        // A range past the end of the song is cut to its length; a length of 0 leaves the range as
        // requested.
        if (songLength > 0 && songLength < end)
            end = songLength;
        const double span = end - start;
        // Nothing is started for an empty range, so alongsideStart is not called either.
        if (span <= 0)
            return;
        // Ten seconds of song at ratio 2 and 48000 Hz give 240000 frames, which is five seconds of
        // file.
        const auto frames = (juce::int64) (span / ratio * rate);
        // Guide, transport and whatever starts alongside are set in one call with no block
        // rendered between them, so they begin on the same frame.
        engine.runOnMessageThread ([&] {
            engine.applyStepGuide (guia, nextSection);
            engine.startSegmentAt (start);
            if (alongsideStart)
                alongsideStart();
        });
        for (juce::int64 sum = 0; sum < frames && written < limit && ! stopRequested();)
        {
            const int n = (int) juce::jmin<juce::int64> (block, frames - sum);
            if (automationActive)
            {
                // Converts output frames back to song time: 24000 frames at 48000 Hz and ratio 2
                // lie 1 s after the start.
                const double t = start + (double) sum / rate * ratio;
                engine.runOnMessageThread ([&] { engine.applyAutomationAt (t, entryIndex, false); });
            }
            buffer.clear();
            engine.renderBlock (buffer, n);
            writeBlock (n);
            sum += n;
        }
    };

    // The prelude: the count alone, then the music's lead under its last frames. The count is not
    // cut where the music starts: it sounds on over the first stretch of music (its last voice
    // rings out, or the whole count at its own tempo) and stops when that stretch ends.
    bool countCarried = false;
    if (preludeFrames > 0)
    {
        const auto& p = job.prelude;
        logCount (preludeFrames, p.bpm, p.numerator, p.denominator, p.truncateSec, "count-in prelude");
        juce::int64 lead = 0;
        // The lead is at most 0.1 s, rounded to a frame: 0.05 s at 44100 Hz gives 2205. The upper
        // limit keeps at least one frame of count ahead of the music. A truncated count gets no
        // lead.
        if (p.truncateSec <= 0)
            lead = juce::jlimit<juce::int64> (0, preludeFrames - 1, (juce::int64) (juce::jmin (0.1, p.adelantoSec) * rate + 0.5));
        if (lead > 0)
            engine.debugLine ("[EXPORT] adelanto de la musica | " + juce::String (lead) + " samples (" + juce::String ((double) lead * 1000.0 / rate, 1)
                              + " ms)");
        renderAlone (preludeFrames - lead);
        countCarried = true;
        if (p.countTempoPropio && p.truncateSec > 0)
            engine.runOnMessageThread ([&] { engine.continueCountAtOwnTempo(); });
    }
    // The flag is cleared as it is read, so this can be called at every place where the carried
    // count may end and stops it once.
    const auto endCarriedCount = [&] {
        if (std::exchange (countCarried, false))
            engine.runOnMessageThread ([&] { engine.stopCount(); });
    };
    if (job.steps.empty())
    {
        renderSegment (job.sourceStart, job.sourceEnd, -1, {});
        endCarriedCount();
    }
    for (size_t i = 0; i < job.steps.size() && ! stopRequested(); ++i)
    {
        const auto& step = job.steps[i];
        const auto& rc = job.regionCount;
        // The region count is laid over the first step only, and only over audio that starts
        // within 0.05 s of the region: 12.03 against 12.00 matches, 12.10 does not.
        const bool regionCount = i == 0 && step.kind != 1 && rc.enabled && rc.duracionSec > 0 && std::abs (step.sourceStart - rc.regionStartSec) <= 0.05;
        // Another count takes the count source over.
        if (step.frenteDeCuenta.present || step.kind == 1 || regionCount)
            endCarriedCount();
        engine.runOnMessageThread ([&] { engine.applyStepTables (step); });
        // The added count is rendered to its end before the step's own content, so it lengthens
        // the file.
        if (const auto& f = step.frenteDeCuenta; f.present)
            renderArmedCount (armCount (f.bpm, f.numerator, f.denominator, f.sectionKey, f.renderClicks, f.renderVoice, f.truncateSec, f.countInBars),
                              f.bpm, f.numerator, f.denominator, f.truncateSec, "compás agregado de la cuenta al pasar por ella");
        if (step.kind == 1)
        {
            if (i == 0 && job.regionCount.enabled)
                engine.debugLine ("[EXPORT] cuentaSobreLaRegion NO montada: el archivo sale sin la cuenta manual ni la voz de la parte grabada | paso 0: audio=N inicio="
                                  + juce::String (step.sourceStart, 3) + "s region=" + juce::String (job.regionCount.regionStartSec, 3) + "s");
            bool started = false;
            engine.runOnMessageThread ([&] { engine.stopTransport(); started = engine.startClickBox (step); });
            // A box that did not start still takes up its full duration below, so the steps after
            // it keep their place in the file.
            if (! started)
                engine.debugLine ("[EXPORT] recuadro de click sin clic | " + juce::String (step.durationSec, 3) + "s");
            // The box's own automation points, on the box's time, before every block.
            const auto boxAutomation = scheduleClickBoxAutomation (step, rate);
            // Holds references to boxAutomation and step, which is fine because renderAlone() has
            // finished with it before this iteration ends.
            std::function<void (juce::int64)> beforeBlock;
            if (! boxAutomation.cues.empty())
                beforeBlock = [&] (juce::int64 p) {
                    const auto state = corvantix::automation::resolveAutomationAtTime (boxAutomation.cues, (double) p / rate, boxAutomation.bpm,
                                                                                      job.automation.baseState, job.automation.overrides, {});
                    engine.runOnMessageThread ([&] { engine.applyBoxAutomation (state, boxAutomation.allowed); });
                };
            // No tempo ratio here: a box's duration is already output time, as it was in the
            // expected total.
            renderAlone ((juce::int64) (step.durationSec * rate), beforeBlock);
            engine.runOnMessageThread ([&] { engine.stopClickBox(); });
            continue;
        }
        // The count the song holds over its own music: only at the start of the first step.
        if (i == 0 && rc.enabled && ! regionCount)
            engine.debugLine ("[EXPORT] cuentaSobreLaRegion NO montada: el archivo sale sin la cuenta manual ni la voz de la parte grabada | paso 0: audio=Y inicio="
                              + juce::String (step.sourceStart, 3) + "s region=" + juce::String (rc.regionStartSec, 3) + "s");
        const auto& v = job.regionVoice;
        // The region voice stays out while a region count or a carried prelude is in use for this
        // step. It follows the same 0.05 s tolerance but may match any audio step, not just the
        // first.
        const bool voice = ! regionCount && ! countCarried && v.enabled && std::abs (step.sourceStart - v.regionStartSec) <= 0.05;
        if (voice)
            engine.runOnMessageThread ([&] { engine.startRegionVoice (v, rate); });
        std::function<void()> alongside;
        // Calls the engine directly because renderSegment() runs this inside its own
        // message-thread call.
        if (regionCount)
            alongside = [&] { engine.startCount (rc.bpm, rc.numerator, rc.denominator, rc.sectionKey, rc.renderClicks, rc.renderVoice, rc.duracionSec, rc.countInBars,
                                                        nullptr); };
        // The name of the section that follows goes along with the guide; it is empty on the last
        // step.
        const auto next = i + 1 < job.steps.size() ? job.steps[i + 1].sectionName : juce::String();
        renderSegment (step.sourceStart, step.sourceEnd, step.entryIndex, alongside, step.guia.present ? &step.guia : nullptr, next);
        if (voice)
            engine.runOnMessageThread ([&] { engine.stopRegionVoice(); });
        if (regionCount)
            engine.runOnMessageThread ([&] { engine.stopCount(); });
        endCarriedCount();
    }
    // Needed when a stop request ended the loop before the first step could end the carried count.
    endCarriedCount();

    const auto gaps = engine.gapCount() - gapsAtStart;
    const auto w = engine.readWaits();
    engine.debugLine ("[EXPORT] lectura de pistas | esperas=" + juce::String (w.waits) + " (" + juce::String ((double) w.waitedMicros / 1000.0, 1)
                      + " ms) | rendidas=" + juce::String (w.givenUp) + " | huecos=" + juce::String (gaps)
                      + (gaps > 0 ? " (el archivo habria salido con cortes: se descarta)" : ""));
    // Audio that was not ready in time leaves holes in the mix, so the whole file is refused.
    // After a stop the test is skipped, and the export is reported as cancelled and not as an
    // error.
    if (gaps > 0 && ! stopRequested())
        throw std::runtime_error ("export-audio-incompleto");
    // Also runs after a stop; the false returned then makes run() delete the closed partial.
    out.close();
    return ! stopRequested();
}

// Like the other emit methods, this runs on the export thread, so the engine's emitEvent() is
// called from there. The var takes over the new object, which needs no delete.
void OfflineMixRenderer::emitProgress (float percent)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "EXPORT_MIX_PROGRESS");
    o->setProperty ("percent", percent);
    engine.emitEvent (juce::var (o));
}

void OfflineMixRenderer::emitError (const juce::String& message)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "EXPORT_MIX_ERROR");
    o->setProperty ("message", message);
    engine.emitEvent (juce::var (o));
}

void OfflineMixRenderer::emitSimple (const char* action)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", action);
    engine.emitEvent (juce::var (o));
}

// The path is sent twice, as text and as base64 of its UTF-8 bytes without the terminator, the
// same pairing that readB64First() accepts on the way in.
void OfflineMixRenderer::emitComplete (const juce::String& path)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "EXPORT_MIX_COMPLETE");
    o->setProperty ("filePath", path);
    const auto* bytes = path.toRawUTF8();
    o->setProperty ("filePathB64", juce::Base64::toBase64 (bytes, std::strlen (bytes)));
    engine.emitEvent (juce::var (o));
}
} // namespace corvantix::mixexport
