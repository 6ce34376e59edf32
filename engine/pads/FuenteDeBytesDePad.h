#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <vector>

/** A pad file read through a cushion: its first bytes held once (the head), a sliding window of
    the bytes after the play point refilled on the read-ahead thread, and the file itself only
    when a read misses both. The reader that owns it decodes on that same thread, so the window
    needs no lock; the sizes are published for reports read elsewhere. */
class FuenteDeBytesDePad : public juce::InputStream,
                           public juce::TimeSliceClient
{
public:
    FuenteDeBytesDePad (const juce::File& file, juce::int64 cabezaBytes, juce::int64 ventanaBytes, juce::TimeSliceThread& thread);
    ~FuenteDeBytesDePad() override;

    /** Once the reader has taken the stream: the window starts following the play point. */
    void registrar();
    bool estaAbierta() const noexcept { return abierta; }
    bool estaRegistrada() const noexcept { return registrada.load(); }

    juce::int64 getTotalLength() override { return largoTotal; }
    bool isExhausted() override { return posicion >= largoTotal; }
    juce::int64 getPosition() override { return posicion; }
    bool setPosition (juce::int64 p) override;
    int read (void* buffer, int bytes) override;

    int useTimeSlice() override;

    /** Any thread: counters and sizes for the health report. */
    juce::int64 getLecturasDirectas() const noexcept { return lecturasDirectas.load(); }
    juce::int64 bytesDeCabeza() const noexcept { return publicadaCabeza.load(); }
    juce::int64 bytesDeVentana() const noexcept { return publicadaVentana.load(); }
    juce::int64 getCapacidadDeVentana() const noexcept { return capacidadDeVentana; }

private:
    juce::TimeSliceThread& hilo;
    std::unique_ptr<juce::FileInputStream> archivo;
    juce::int64 largoTotal = 0;
    std::vector<char> cabeza;
    std::vector<char> ventana;
    juce::int64 inicioDeVentana = 0;
    juce::int64 capacidadDeVentana = 0;
    juce::int64 posicion = 0;
    bool abierta = false;
    std::atomic<bool> registrada { false };
    std::atomic<juce::int64> lecturasDirectas { 0 };
    std::atomic<juce::int64> publicadaCabeza { 0 }, publicadaVentana { 0 };

    JUCE_DECLARE_NON_COPYABLE (FuenteDeBytesDePad)
};
