#pragma once

#include "core/song/ClickShape.h"
#include "engine/click/AlcanceAlPausar.h"
#include "engine/click/DiagRecord.h"
#include "engine/click/MarcadoresASuprimir.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

/** The spoken guide: names the coming section one bar ahead (optionally counting that bar),
    speaks the section a pending jump, loop or repeat leads to, and plays recorded indications on
    their schedule. Registered with the router behind the "cueTap" direct source.

    Everything it plays is a prepared buffer in memory. The message thread parses, resolves keys,
    resamples and allocates outside `lock`, swaps the result in under it and frees what it replaced
    after it. The audio thread only tries the lock (a busy block is silent and caught up in the next
    one), never allocates, never logs and never frees: a voice only points at a buffer that a table
    or the retired list owns, and buffers that stop sounding are let go on the message thread. */
class CueAudioSource : public juce::PositionableAudioSource
{
public:
    using Buffer = std::shared_ptr<const juce::AudioBuffer<float>>;
    struct SampleData { Buffer buffer; double sampleRate = 0.0; };
    using NativeTable = std::map<juce::String, SampleData>;
    using CueTable = std::map<juce::String, Buffer>;

    /** A voice library under construction or in transit: moved, never copied. */
    struct BibliotecaDeVoces
    {
        NativeTable nativas;      // key -> sample at its own rate
        CueTable aLaSalida;       // key -> sample at `rate`
        double rate = 0.0;        // 0 or less: the device had no rate, aLaSalida holds the native buffers
        BibliotecaDeVoces() = default;
        BibliotecaDeVoces (BibliotecaDeVoces&&) = default;
        BibliotecaDeVoces& operator= (BibliotecaDeVoces&&) = default;
    };

    struct Section { juce::String name, type; double startTime = 0.0, triggerTime = 0.0; juce::String key; };
    struct SectionOverride { double sectionStartTime = 0.0; juce::String sectionName; bool skip = false, forceFullBar = false; };
    struct IndicationEntry { juce::String markerId, indicationId; double playbackPositionSec = 0.0, truncateAtSec = -1.0; };
    struct DatosDeIndicacion { juce::File file; double sampleRate = 0.0; };
    struct TimeSignatureEntry { double time = 0.0; int numerator = 4, denominator = 4; };

    CueAudioSource();
    ~CueAudioSource() override;

    //==== hooks and views, set by the engine before audio runs ====
    std::function<void (const juce::String&)> logSink;      // message-thread lines
    std::function<void (const EventoDeDiag&)> diagSink;      // records (queued on the audio thread)
    const std::atomic<bool>* audioActiveView = nullptr;     // the transport's followers are audible
    const std::atomic<bool>* countingInView = nullptr;      // the music waits for a count
    const std::atomic<bool>* offlineRenderView = nullptr;   // an export renders every block
    const std::atomic<bool>* clickSectionRunningView = nullptr;
    const std::atomic<bool>* countRegionActiveView = nullptr;
    std::atomic<double> countRegionStart { -1.0 }, countRegionEnd { -1.0 };   // written: message (tick), read: audio

    //==== message thread: the song ====
    void setSections (const juce::String& json);
    void setBeatmap (const std::vector<double>& times, const std::vector<int>& numbers);
    /** Takes a beat map prepared ahead by exchanging the vectors (the old map is left in the
        caller's, to be freed there); numbers of another length are dropped. */
    void adoptarBeatmapPreparado (std::vector<double>& times, std::vector<int>& numbers);
    /** The same from the audio thread: only tries the lock, false when it was busy. */
    bool tryAdoptarBeatmapPreparado (std::vector<double>& times, std::vector<int>& numbers) noexcept;
    void setBpm (double playbackBpm);
    /** The tempo the beat map and sections were written in, and the song's metre. */
    void setSongTiming (double baseBpm, int numerator, int denominator);
    void setTimeSignatureMap (std::vector<TimeSignatureEntry> map);
    void setAnnounceFullBar (bool on);
    void setSectionAnnouncementOverrides (const juce::String& json);
    /** The song map's guide state; a queued name is resolved to its voice here. */
    void setPlaybackState (bool looping, bool repeating, const juce::String& queuedSection, bool nothingFollows);
    /** The moment the current song-map entry hands over (0 or less: none). */
    void setExitPoint (double songSeconds);
    void setQueuedIsLinear (bool linear);
    void setBoxMarks (bool present, bool silence, bool count);
    void clearClickCountVoices();
    /** A transport operation moved the song: taken by the next block, which puts the guide on
        that song time at the tempo then current. */
    void requestReposition (double songSeconds) noexcept { pendingReposition.store (songSeconds); }

    //==== message thread: the guide's state and tables, taken and put back around an export ====
    struct EstadoDeGuia
    {
        bool looping = false, repeating = false;
        juce::String queuedSection;
        bool linear = false;
        double triggerTime = 0.0;
        bool noNext = false, marksPresent = false, silence = false, count = false;
    };
    EstadoDeGuia tomarEstadoDeGuia() const;
    void aplicarEstadoDeGuia (const EstadoDeGuia& state);
    std::vector<SectionOverride> copiarTablaDeAnuncio() const;
    void restaurarTablaDeAnuncio (std::vector<SectionOverride> table);
    std::vector<IndicationEntry> copiarHorarioDeIndicaciones() const;
    /** The schedule goes back with its cursor on the first entry not before now less 50 ms. */
    void restaurarHorarioDeIndicaciones (std::vector<IndicationEntry> schedule);

    //==== message thread: the voice library ====
    /** Installs a library in one locked exchange; what it replaced is freed after the lock. */
    void publicarCueSamples (BibliotecaDeVoces library);
    /** The device rate the library should be made for (read under the lock). */
    double getDeviceRate() const;
    /** The keys of the published library (message thread copy, for key lookups). */
    const std::vector<juce::String>& getPublishedKeys() const noexcept { return publishedKeys; }
    /** The sample key for a section name, or "" (with the "NO MATCH" line). */
    juce::String getFilenameForSection (const juce::String& name) const;
    /** The name of the song's first section that is not its count-in ("" when there is none). */
    juce::String firstSongSectionName() const;
    /** Copies of the device-rate voices, for the count-in source. */
    std::map<juce::String, juce::AudioBuffer<float>> copiarVocesParaLaCuenta() const;
    size_t getCueSampleCount() const;
    /** Indication buffers that stopped sounding after they left their table: freed here. */
    void soltarBuffersRetirados();
    juce::int64 getAuxAudioBytes() const;

    //==== message thread: recorded indications ====
    /** 0 loaded, 1 no reader, 2 not registered under this file, 3 playing now. */
    int loadIndicationFromFile (const juce::String& indicationId, const juce::File& file, juce::AudioFormatManager& formats, bool onlyIfRegistered);
    void unloadIndication (const juce::String& indicationId);
    std::vector<std::pair<juce::String, juce::File>> archivosDeIndicacionesCargadas() const;
    Buffer getIndicationBuffer (const juce::String& indicationId) const;
    void clearAllIndications();
    void setIndicationSchedule (const juce::var& schedule);
    void setIndicationScheduleDesdeTexto (const juce::String& json);
    void setHorarioAlSaltar (const juce::var& message);
    static std::vector<IndicationEntry> leerHorario (const juce::var& schedule);
    /** Exchanged with false by the tick: the buffers should be read again from their files. */
    std::atomic<bool> needsReread { false };

    //==== click sections ====
    /** Message thread: the section names a click section may speak, resolved to their voices now
        (and again whenever a voice library is published), so the audio thread looks them up
        without building or logging anything. */
    void prepareClickSectionNames (const juce::StringArray& names);
    /** The lock for a click section's calls from its block step: never waits, except while an
        export renders every block. */
    bool tryEnterForClickSection() noexcept;
    void exitForClickSection() noexcept;
    // lock held (the click section's block step or an export)
    /** Plays a recorded indication at once; false when it is not loaded or its marker was already played. */
    bool triggerIndicationImmediateLocked (const juce::String& indicationId, const juce::String& markerId) noexcept;
    /** Speaks a prepared section name at once; false without its voice. */
    bool triggerCueByNameLocked (const juce::String& sectionName) noexcept;
    /** Counts the bar from "2" on, from the block after this one, following a ramp when given. */
    void scheduleClickBarCountLocked (int numerator, int denominator, double beatSeconds, bool force,
                                      const corvantix::state::FormaDeClick* shape, double offsetBeats) noexcept;
    // the same, taking the lock themselves (message thread or export)
    bool triggerIndicationImmediate (const juce::String& indicationId, const juce::String& markerId);
    bool triggerCueByName (const juce::String& sectionName);
    void scheduleClickBarCount (int numerator, int denominator, double beatSeconds, bool force,
                                const corvantix::state::FormaDeClick* shape, double offsetBeats);

    //==== audio thread (and the engine's seek callback) ====
    void getNextAudioBlock (const juce::AudioSourceChannelInfo&) override;
    /** The loop-region seek callback: a loop wrap or a jump landed at songSeconds. */
    void alSaltarEnElAudio (double songSeconds, bool isJump) noexcept;
    /** The count's played markers: their indications are skipped once (hand-off callback). */
    bool trySuppressMarkers (const MarcadoresASuprimir& m) noexcept;
    /** The same, waiting for the lock: off the audio thread only. */
    void suppressMarkers (const MarcadoresASuprimir& m) noexcept;

    //==== message thread: pause and resume ====
    /** Meets the heard music at song time `musicSeconds` (negative: unknown) within a quarter of
        a second of its own samples: a gap ahead is skipped by the next blocks, a gap behind moves
        the read position back; a larger gap is left alone. Holds the lock for its whole run. */
    corvantix::timing::AlcanceAlPausar alcanzarALaMusica (double musicSeconds);
    double getSampleRate() const noexcept { return sampleRate; }

    //==== any thread ====
    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override {}
    void setNextReadPosition (juce::int64 newPosition) override;
    juce::int64 getNextReadPosition() const override { return position.load (std::memory_order_relaxed); }
    juce::int64 getTotalLength() const override { return 0; }
    bool isLooping() const override { return false; }
    void setLooping (bool) override {}

    /** Region announcement still valid: read by the count-in source. */
    const std::atomic<bool>& regionAnnouncementValidFlag() const noexcept { return regionAnnouncementValid; }
    bool isAnnounceFullBar() const noexcept { return announceFullBar.load(); }

    /** Health figures, taken by exchange with 0. */
    std::atomic<juce::int64> maxLockWaitMicros { 0 }, largestCatchUp { 0 };
    std::atomic<int> skippedBlocks { 0 }, catchUpEvents { 0 };

    static constexpr int maxScheduledCues = 64;
    static Buffer resampleBufferToRate (const Buffer& buffer, double fromRate, double toRate);

private:
    struct Voz
    {
        const juce::AudioBuffer<float>* buffer = nullptr;   // owned by a table or the retired list
        int offset = 0;
        bool playing = false;
        void start (const juce::AudioBuffer<float>* b) noexcept { buffer = b; offset = 0; playing = b != nullptr; }
        void stop() noexcept { buffer = nullptr; offset = 0; playing = false; }
    };
    struct ScheduledCue { const juce::AudioBuffer<float>* buffer = nullptr; juce::int64 startSample = 0; };

    //==== lock held ====
    void posicionarBajoCandado (juce::int64 p) noexcept;
    EventoDeDiag swapBeatmapLocked (std::vector<double>& times, std::vector<int>& numbers) noexcept;
    void stopVoicesAndQueue() noexcept;
    double songTimeOf (juce::int64 p) const noexcept;
    juce::int64 positionOfSongTime (double songSeconds) const noexcept;
    double ratio() const noexcept { return baseBpm > 0 ? playbackBpm / baseBpm : 1.0; }
    double barLength() const noexcept;
    double announcementPoint (const Section& s) const noexcept;
    int firstPendingSection (double t) const noexcept;
    int firstIndicationFrom (double t) const noexcept;
    std::pair<int, int> metreAt (double t) const noexcept;
    bool countRegionHolds (double x) const noexcept;
    const juce::AudioBuffer<float>* cueBuffer (const juce::String& key) const noexcept;
    void checkTriggers (juce::int64 m) noexcept;
    bool fireAnnouncement (double x, size_t index, const char* origin) noexcept;
    void scheduleFullBar (double x, const Section* section, const juce::String& name) noexcept;
    bool pushCue (const juce::AudioBuffer<float>* b, juce::int64 start) noexcept;
    void mixVoice (Voz& v, const juce::AudioSourceChannelInfo& info, int n) noexcept;
    void fireIndications (double l, double h) noexcept;
    void mixIndication (const juce::AudioSourceChannelInfo& info, int n, double l, double h) noexcept;
    void takeJumpSchedule (double landing) noexcept;
    void post (EventoDeDiag::Formatter f, bool logOnly, const juce::String& text, double a = 0, double b = 0) const noexcept;

    //==== message thread ====
    std::vector<Section> resolveKeys (std::vector<Section> sections) const;
    void log (const juce::String& s) const;

    mutable juce::SpinLock lock;

    // voice tables
    NativeTable nativeSamples;
    CueTable cueSamples;
    std::vector<juce::String> publishedKeys;   // message thread only

    // the song
    std::vector<Section> sections;
    int nextSection = 0;
    double playbackBpm = 120.0, baseBpm = 120.0;
    int numerator = 4, denominator = 4;
    double sampleRate = 0.0;
    std::atomic<juce::int64> position { 0 };
    std::vector<double> beatTimes;
    std::vector<int> beatNumbers;
    std::vector<TimeSignatureEntry> timeSignatureMap;

    // guide state
    bool looping = false, repeating = false, linearPlayback = false, nothingFollows = false;
    juce::String queuedName, queuedKey;   // written only by the message thread
    bool queuedPending = false;           // the queued name still waits for its announcement
    double exitPoint = 0.0;
    bool exitPointFired = false;
    bool targetHasSetting = false, targetSilences = false, targetCounts = false;
    bool boxMarksPresent = false, boxMarksSilence = false, boxMarksCount = false;
    std::atomic<bool> regionAnnouncementValid { true };
    std::atomic<bool> announceFullBar { false };
    std::vector<SectionOverride> overrides;

    // voices
    Voz announcement, cueVoice, indication;
    double indicationTruncateAt = 0.0;   // of the sounding indication
    std::array<ScheduledCue, maxScheduledCues> queue {};
    int queueHead = 0, queueSize = 0;

    // cross-thread requests
    std::atomic<double> pendingReposition { -1.0 }, jumpLanding { -1.0 };
    std::atomic<int> exitPointGeneration { 0 }, cancelRequest { 0 }, seekGeneration { 0 }, positionGeneration { 0 };

    // catch-up after skipped blocks (audio thread only)
    juce::int64 skippedSinceReposition = 0, skippedSinceSeek = 0;
    int skippedRepositionGen = 0, skippedSeekGen = 0;
    double catchUpFactor = 1.0;

    // markers to suppress
    MarcadoresASuprimir activeMarkers, pendingMarkers;

    // click sections: names resolved on the message thread
    std::vector<std::pair<juce::String, juce::String>> clickSectionKeys;   // name -> voice key, under the lock
    juce::StringArray clickSectionNames;                                    // message thread only
    std::vector<std::pair<juce::String, juce::String>> resolveClickSectionNames() const;
    bool consumeSuppressedMarker (const juce::String& markerId) noexcept;
    void postTriggerCueByName (int result, const juce::String& name, const juce::String& key) const noexcept;

    // recorded indications
    std::map<juce::String, DatosDeIndicacion> indicationFiles;
    std::map<juce::String, Buffer> indicationBuffers;
    std::vector<IndicationEntry> activeSchedule, jumpSchedule;
    int nextIndication = 0;
    bool jumpArmed = false;
    double jumpDestination = -1.0;
    std::vector<Buffer> retired;   // message thread; may still be sounding

    friend struct CueAudioSourceLockForTests;   // holds the lock to make a block miss it
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CueAudioSource)
};
