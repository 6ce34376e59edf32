#pragma once

#include "engine/loading/DobleAnillo.h"
#include "engine/loading/SeekLanding.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

/** The one thread (an offline render) that may wait for the read-ahead; the real-time audio
    thread never does. Shared by all sources of one owner. */
struct EsperaPermitida
{
    std::atomic<juce::Thread::ThreadID> hiloQueEspera { nullptr };
    std::atomic<juce::int64> esperas { 0 }, esperaUs { 0 }, abandonos { 0 };
};

/** Plays a track from its compressed body (in memory or on disk): decoded resident regions where
    they cover the play position, a double 16-bit ring filled by a read-ahead thread elsewhere.
    The audio thread only copies 16-bit samples; every decode happens in useTimeSlice. */
class CompressedTrackSource : public juce::PositionableAudioSource,
                              public juce::TimeSliceClient
{
public:
    struct Region
    {
        juce::int64 inicio = 0;
        juce::int64 largo = 0;
        std::vector<int16_t> muestras;   // interleaved, channels x largo
        bool lista = false;
    };

    struct Formato
    {
        int canales = 2;
        double frecuencia = 44100.0;
        juce::int64 largo = 0;
    };

    using Contador = std::atomic<juce::int64>;
    struct Contadores
    {
        Contador* faltas = nullptr;
        Contador* reSiembras = nullptr;
        Contador* marcaDeAguaMs = nullptr;
        Contador* peorLatenciaDeSaltoUs = nullptr;
        Contador* saltosServidos = nullptr;
        Contador* audioDecodificadoUs = nullptr;
        Contador* tiempoDecodificandoUs = nullptr;
        Contador* anilloDesbordado = nullptr;
        Contador* ultimaFaltaEn = nullptr;
        Contador* silenciosDeArranque = nullptr;
        EsperaPermitida* espera = nullptr;
        corvantix::streaming::BolsaDeBufers* bolsa = nullptr;
    };

    CompressedTrackSource (std::unique_ptr<juce::MemoryBlock> body, std::unique_ptr<juce::AudioFormatReader> reader,
                           std::vector<Region> regions, juce::TimeSliceThread& thread, double ringSeconds,
                           Contadores counters, Formato format, bool looping = false);
    ~CompressedTrackSource() override;

    /** Loader thread: a body loaded after construction; refused (arguments left with the caller)
        for a disk source or when a body is installed or pending. */
    void instalarCuerpo (std::unique_ptr<juce::MemoryBlock>& body, std::unique_ptr<juce::AudioFormatReader>& reader);
    static bool decodificarEnRegion (juce::AudioFormatReader& reader, Region& region);
    /** Loader thread: the region's samples are complete. */
    void marcarRegionLista (size_t index) noexcept;
    /** Loader thread: decodes, in list order, every region not ready yet with the caller's own
        reader and marks each one ready once its samples are complete. Stops between regions when
        the thread is asked to exit. Returns how many regions it decoded. */
    int decodificarRegionesPendientes (juce::AudioFormatReader& reader, juce::Thread* thread);
    bool regionLista (size_t index) const noexcept;

    void prepareToPlay (int, double) override {}
    void releaseResources() override {}
    //==== audio thread only: no allocation, no locks, no logging (the permitted offline thread may wait) ====
    void getNextAudioBlock (const juce::AudioSourceChannelInfo&) override;
    void setNextReadPosition (juce::int64 p) override;
    juce::int64 getNextReadPosition() const override { return posicion.load(); }
    juce::int64 getTotalLength() const override { return largoTotal; }
    bool isLooping() const override { return enBucle; }
    void setLooping (bool) override {}

    int useTimeSlice() override;

    /** Message thread, before a quick song drop: leaves the read-ahead thread and gives every
        region and ring buffer to the pool. */
    void devolverBufersA (corvantix::streaming::BolsaDeBufers& pool);
    void quitarDelHilo();

    bool esCuerpoEnDisco() const noexcept { return cuerpoEnDisco; }

    /** Message thread, before a seek while playing: decodes the first frames at each source's
        target on the read-ahead thread and waits, at most maxMs, until every source has them,
        so that the audio thread lands on the target's first frame instead of an empty ring.
        False when a source did not answer in time (the seek then goes ahead as before). */
    static bool prepararAterrizajes (const std::vector<CompressedTrackSource*>& sources, juce::int64 frame, int maxMs);
    /** Message thread: asks what prepararAterrizajes asks, without waiting for the answer. */
    static void pedirAterrizajes (const std::vector<CompressedTrackSource*>& sources, juce::int64 frame);
    /** Message thread: whether every source asked above has answered for frame (it asks nothing). */
    static bool aterrizajesRespondidos (const std::vector<CompressedTrackSource*>& sources, juce::int64 frame);
    /** After a jump: served by the read-ahead thread before its other clients. */
    void pasarAlFrenteDeLaCola() { hilo.moveToFrontOfQueue (this); }
    juce::int64 bytesDelCuerpoEnMemoria() const noexcept { return bytesDelCuerpo.load(); }
    const std::vector<Region>& getRegiones() const noexcept { return regiones; }
    juce::int64 bytesDeAnillos() const noexcept { return (juce::int64) anillo.capacidadEnMuestras() * 2 * 2; }
    int getCanales() const noexcept { return canales; }
    double getFrecuencia() const noexcept { return frecuencia; }
    bool estaRegistrado() const noexcept { return registrado.load(); }
    juce::int64 getFaltasPropias() const noexcept { return faltasPropias.load(); }

    /** Laps of a looping stream decoded so far, for the health report. */
    std::atomic<juce::int64> vueltasDecodificadas { 0 };
    std::atomic<juce::int64> reSiembrasLentas { 0 }, reSiembrasLentasConSilencio { 0 }, peorReSiembraUs { 0 },
                             colchonDeLaPeorUs { 0 }, reSiembrasSinPreparar { 0 }, reSiembrasSinPrepararConSilencio { 0 };

private:
    /** Whether this source can land on frame: its landing has storage and its body holds the frame. */
    bool puedeAterrizarEn (juce::int64 frame) const noexcept;
    struct EsperaEnCurso { bool activa = false; int intentos = 0; juce::int64 ultimoTick = 0; juce::int64 totalUs = 0; };

    void decodificarAterrizaje (juce::int64 frame);
    juce::int64 finDeCobertura (const std::vector<corvantix::streaming::TramoResidente>& spans, juce::int64 p) const noexcept;
    int regionEn (juce::int64 p) const noexcept;
    bool esperarAlProductor (juce::int64 p, EsperaEnCurso& w);
    bool decodificarEnAnillo (juce::int64 frame, int frames);
    bool decodificarVueltaEnAnillo (juce::int64 frame, int frames);
    void convertir (const int* const* scratch, int frames, int16_t* out) const noexcept;
    void copiarAlBloque (const int16_t* interleaved, juce::AudioBuffer<float>& b, int start, int frames) noexcept;
    void aplicarEntrada (juce::AudioBuffer<float>& b, int start, int frames) noexcept;
    void contarEspera (EsperaEnCurso& w, bool abandono) noexcept;
    void estadisticasDelSalto();
    static bool recargaPorUrgenciaApagada();

    std::unique_ptr<juce::MemoryBlock> cuerpo;
    std::unique_ptr<juce::AudioFormatReader> lector;
    bool lectorDaFlotantes = false;
    std::vector<Region> regiones;
    std::unique_ptr<std::atomic<uint8_t>[]> regionesListas;
    std::vector<corvantix::streaming::TramoResidente> tramos;
    juce::TimeSliceThread& hilo;
    Contadores contadores;
    int canales = 1;
    double frecuencia = 44100.0;
    juce::int64 largoTotal = 0;
    bool cuerpoEnDisco = false;
    bool enBucle = false;
    juce::int64 cruce = 0, vuelta = 0, vueltaActual = 0;
    corvantix::streaming::DobleAnillo anillo;

    std::atomic<juce::int64> posicion { 0 };
    bool yaSono = false;
    juce::int64 silencioDeArranque = 0;
    int largoDeEntrada = 0;
    int posDeEntrada = -1;

    std::atomic<juce::int64> saltoPedidoEn { 0 };
    juce::int64 saltoPendiente = 0, saltoEnServicio = 0;
    std::atomic<juce::int64> faltasPropias { 0 };
    std::atomic<juce::int64> destinoDelSalto { 0 }, faltasAlSaltar { 0 };
    juce::int64 destinoEnSiembra = 0, faltasEnSiembra = 0, colchonDelSaltoUs = 0;
    std::atomic<juce::int64> posicionUrgente { -1 };

    std::mutex candado;
    std::unique_ptr<juce::MemoryBlock> cuerpoPendiente;
    std::unique_ptr<juce::AudioFormatReader> lectorPendiente;
    std::atomic<bool> hayCuerpoPendiente { false };
    std::atomic<bool> tieneLector { false };
    std::atomic<juce::int64> bytesDelCuerpo { 0 };

    juce::HeapBlock<int> scratch, scratchPareja;
    std::vector<int*> punteros, punterosPareja;
    std::vector<int16_t> intercalado, intercaladoPareja;
    std::vector<int16_t> lecturaDelAudio;
    SeekLanding aterrizaje;
    std::atomic<bool> registrado { false };

    static constexpr int pasoDeDecodificacion = 4096;
    static constexpr int maxLecturaDelAudio = 8192;
};
