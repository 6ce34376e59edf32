#pragma once

#include "engine/KeepAliveOutputCallback.h"
#include "engine/output/AudioEventLogRules.h"
#include "engine/output/CosineSmoothedGainAudioSource.h"
#include "engine/output/MultiBusRouter.h"
#include "engine/output/MusicTransport.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

/** The audio event log: "audio-events.log" and its previous file, the minute's heartbeat line
    of the output, the system's sleep and wake notices, and the memory events file. Owns the
    files and what the heartbeat counts from. Needs the device, the output callback, the lost
    output flag, the transport and the music chain it reads, the router's heartbeat peak, the
    engine's alive flag and a log line sink. The files are written on the message thread only;
    a line noted on any other thread is posted there. */
class AudioEventLog
{
public:
    struct Needs
    {
        juce::AudioDeviceManager& devices;
        const KeepAliveOutputCallback& outputCallback;
        std::function<bool()> outputLost;
        MusicTransport& transport;
        const std::atomic<double>& songSampleRate;
        const std::unique_ptr<CosineSmoothedGainAudioSource>& musicFader;
        MultiBusRouter& router;
        std::shared_ptr<std::atomic<bool>> engineAlive;
        std::function<void (const juce::String&)> log;
    };

    static constexpr unsigned long limiteDelRegistro = 524288;

    explicit AudioEventLog (Needs needs);

    /** Message thread only: makes file the audio event log and writes its first line. */
    void abrirElRegistroDeAudio (const juce::File& file, const juce::String& firstLine);
    void escribirLineaDelRegistroDeAudio (const juce::Time& when, const juce::String& text);
    /** Any thread: the line is written on the message thread with the time of the call. */
    void anotarEnElRegistroDeAudio (const juce::String& text);
    /** The output has started: the heartbeat counts its calls and xruns from now. */
    void empezarElLatido();
    void escribirElLatidoDelRegistro();
    juce::MemoryBlock bytesDelRegistroDeAudio() const;
    bool isAudioLogOpen() const noexcept { return registroAbierto.load (std::memory_order_acquire); }
    void setMemoryEventsLog (const juce::File& file) { memoryEventsLog = file; }
    /** Message thread: one line (local time with milliseconds, a blank, the text) appended to the
        memory events file; the file is emptied first once past 256 KiB. Nothing without a file. */
    void appendMemoryBreadcrumb (const juce::String& text);
    /** Message thread only: a system sleep (true) or wake (false) notice. */
    void anotarLaEnergiaDelEquipo (bool goingToSleep);

private:
    /** The log's two files on disk. */
    struct DiscoDelRegistroDeAudio : corvantix::audio::DiscoDelRegistro
    {
        juce::File actual, anterior;
        long long tamanoDelActual() override { return actual.existsAsFile() ? (long long) actual.getSize() : -1; }
        bool pasarElActualAlAnterior() override { return actual.moveFileTo (anterior); }
        bool borrarElAnterior() override { return anterior.deleteFile(); }
        bool borrarElActual() override { return actual.deleteFile(); }
        bool agregarAlActual (std::string_view bytes) override
        {
            return actual.appendData (bytes.data(), bytes.size());
        }
    };

    Needs needs;
    mutable DiscoDelRegistroDeAudio registroDeAudio;
    std::atomic<bool> registroAbierto { false };
    bool falloDeRotacionAvisado = false;
    corvantix::audio::EnergiaDelEquipo energiaDelEquipo;
    std::uint32_t ultimasVueltas = 0;
    int ultimasXruns = -1;
    juce::File memoryEventsLog;

    juce::WeakReference<AudioEventLog>::Master masterReference;
    friend class juce::WeakReference<AudioEventLog>;
};
