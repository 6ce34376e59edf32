#pragma once

#include "platform/linux/RealtimeThreads.h"

#include "engine/pads/PadCache.h"
#include "engine/pads/PadDisposer.h"
#include "engine/pads/PadTypes.h"
#include "engine/output/MixerSources.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace corvantix::pads
{
/** The two pad slots: each plays one looping pad from disk, crossfades to the next one asked
    for, and can let its pad ring on across a song change. Owns the pad cache, the "Pad Read
    Ahead" thread, the pads fading out and the pad bus that the output router plays as "pads".
    Every call is made on the message thread; the audio thread meets the pads only through the
    pad mixer. */
class PadSlots
{
public:
    /** What the pads need of the engine around them. */
    struct Entorno
    {
        std::function<void (const juce::String&)> debug;        // any thread: "DEBUG_LOG" and the log
        std::function<void (const juce::var&)> emit;            // message thread: a "fromNative" event
        std::function<std::pair<int, double>()> salida;         // block size and rate of the output now (0 when none)
        EsperaPermitida* espera = nullptr;                      // the one offline thread allowed to wait for the ring
        juce::String baseDeDesarrollo = "http://127.0.0.1:5173"; // where relative pad paths are fetched from
        juce::int64 limiteDeDescarga = 64 * 1024 * 1024;        // largest pad response read into memory
    };

    explicit PadSlots (Entorno entorno);
    ~PadSlots();

    //==== requests ("UPDATE_PAD", "UPDATE_PAD2", "SET_CONTINUE_PAD") ====
    void updatePad (int slot, bool enabled, const juce::String& file, float volumeDb, float fadeSeconds, const AjustesDePad& ajustes);
    void setContinuePads (bool pad1, bool pad2);

    //==== cache ("PRELOAD_PAD", "RELEASE_PAD", "RELEASE_ALL_PADS") ====
    void preloadPad (const juce::String& file);
    void acquirePadAsync (const juce::String& file, PadCache::Callback callback, bool preload) { cache->acquirePadAsync (file, std::move (callback), preload); }
    void releasePad (const juce::String& file) { cache->releasePad (file); }
    void releaseAllPads();
    /** A song load forgets the failed files. */
    void forgetFailedFiles() { failedPadFiles.clear(); }

    //==== what the engine's own steps do to the pads ====
    /** The song reset: each slot keeps its pad for a continue-pad crossfade or fades it out. */
    void onSongReset();
    /** "FULL_RESET": every pad silenced and dropped, the settings and the slot records cleared. */
    void fullReset();
    /** The gain recalculation: an active slot playing its current pad goes to its level. */
    void recalcularGanancias (float padRampSec);
    /** The planned advance that does not continue the pads: both slots fade out. */
    void fadeOutForAdvance();
    /** The "pad" bus level. */
    void setBusGain (float gain) { padOutputGain.setGain (gain, 0.05f); }

    //==== the pad bus, registered with the router ====
    juce::AudioSource& getOutput() noexcept { return padTap; }
    float takePeak() noexcept { return padTap.takePeak(); }
    juce::TimeSliceThread& getReadAheadThread() noexcept { return padReadAheadThread; }

    //==== state, for reports and tests ====
    bool hasPad (int slot) const { return slotOf (slot).stream != nullptr; }
    bool continuePadActive (int slot) const { return slotOf (slot).continuePad; }
    int padCacheSize() const { return cache->size(); }
    int usesOf (const juce::String& file) const { return cache->usesOf (file); }
    size_t retiring() const { return padsEnRetiro.size(); }
    juce::String currentPadFile (int slot) const { return slotOf (slot).currentPadFile; }
    /** The file of the slot's attached pad (empty when none). */
    juce::String playingPadFile (int slot) const { const auto& s = slotOf (slot); return s.stream != nullptr ? s.stream->id : juce::String(); }
    bool hasPreviousPad (int slot) const { return slotOf (slot).previousStream != nullptr; }
    bool isFailed (const juce::String& file) const { return failedPadFiles.count (file) > 0; }
    const AjustesDePad& settings() const noexcept { return padSettings; }
    bool cushionEnabled() const noexcept { return padColchonEnabled; }
    int mixerInputs() const { return padMixer.getNumInputs(); }
    /** For the engine's sounding flag: a slot or a retiring pad plays above 0.001. */
    bool suena() const;
    /** Reads that missed the cushion, over the playing pads. */
    juce::int64 directReads() const;
    /** The pad streams read through a disk cushion (each slot's current and outgoing pad). */
    struct Respaldo
    {
        int streams = 0;
        juce::int64 memoryBytes = 0, directReads = 0, laps = 0;
        double positionSeconds = 0;
    };
    Respaldo respaldo() const;
    /** The pads' stream counters, cumulative: short blocks, where the last one was, and the
        start-up gaps tolerated while a pad begins. */
    juce::int64 underruns() const noexcept { return faltas.load(); }
    juce::int64 lastUnderrunPosition() const noexcept { return ultimaFaltaEn.load(); }
    juce::int64 startGaps() const noexcept { return silenciosDeArranque.load(); }

    /** A reader for a pad path or URL, or null (any thread). */
    std::unique_ptr<juce::AudioFormatReader> createReaderForUrl (const juce::String& url);
    /** "PAD_LOAD_ERROR" for a file, posted to the message thread. */
    void sendPadLoadError (const juce::String& file, const juce::String& reason);

private:
    using Gain = std::unique_ptr<SimpleSmoothedGainAudioSource>;
    using Stream = std::shared_ptr<PadStream>;

    struct Request { bool enabled = false; juce::String file; float volume = -100.0f; float fade = -1.0f; };
    struct Slot
    {
        int numero = 1;
        Stream stream;
        Gain gain;
        Stream previousStream;
        Gain previousGain;
        int generation = 0;
        bool continuePad = false;
        bool padActive = false;
        float padTargetGain = 1.0f, padBaseGain = 1.0f;
        juce::String currentPadFile;
        Request lastPadRequest;
    };
    struct PadEnRetiro
    {
        Gain gain;
        Stream stream;
        int id = 0;
    };

    Slot& slotOf (int slot) { return slot == 1 ? slot1 : slot2; }
    const Slot& slotOf (int slot) const { return slot == 1 ? slot1 : slot2; }
    static juce::String etiqueta (const Slot& s, const char* pad1, const char* pad2) { return juce::String::fromUTF8 (s.numero == 1 ? pad1 : pad2); }

    void onPadLoaded (Slot& s, std::shared_ptr<LoadedPad> pad, const juce::String& file, float fade, bool c);
    void aplicarAjustesAlPad (PadStream& stream);
    void prepararPadParaEnganchar (juce::AudioSource& source);
    bool abrirPadConColchon (Stream& stream, const juce::String& file, const std::shared_ptr<LoadedPad>& pad);

    //==== retirement ====
    void retirarPadDelSlot (Slot& s, float fadeSeconds);
    void conservarPadHastaQueSeApague (Gain gain, Stream stream, float fadeSeconds, bool crossfade);
    void retirementDue (int id);
    void disposeSilent (Gain gain, Stream stream);
    void crossfadeCleanup (int slot, int generation);
    void resetCleanup (int slot, int generation, bool enCola);
    void resetSlot (Slot& s);
    void later (int ms, std::function<void()> task);

    Entorno entorno;
    juce::AudioFormatManager formatManager;
    bool padColchonEnabled = true;
    corvantix::mac::PedidoDeTiempoReal padReadAheadPriority { "Pad Read Ahead" };   // outlives the thread
    juce::TimeSliceThread padReadAheadThread { "Pad Read Ahead" };
    CompressedTrackSource::Contador faltas { 0 }, reSiembras { 0 }, marcaDeAguaMs { 0 }, peorLatenciaDeSaltoUs { 0 }, saltosServidos { 0 },
                                    audioDecodificadoUs { 0 }, tiempoDecodificandoUs { 0 }, anilloDesbordado { 0 }, ultimaFaltaEn { -1 },
                                    silenciosDeArranque { 0 };

    // The pad bus: the mixer of every pad, a filter, the pads' own level, the "pad" bus level, a tap.
    MezcladorQueConservaElBufer padMixer;
    FilteredAudioSource busFilter { &padMixer };
    SimpleSmoothedGainAudioSource padGain { &busFilter };
    SimpleSmoothedGainAudioSource padOutputGain { &padGain };
    SimpleTapAudioSource padTap { &padOutputGain };

    PadDisposer disposer;
    std::unique_ptr<PadCache> cache;
    AjustesDePad padSettings = AjustesDePad::porDefecto();
    std::set<juce::String> failedPadFiles;
    Slot slot1, slot2;
    std::vector<PadEnRetiro> padsEnRetiro;
    int nextRetiroId = 1;
    std::shared_ptr<bool> vivo = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE (PadSlots)
};
} // namespace corvantix::pads
