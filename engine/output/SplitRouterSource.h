#pragma once

#include "engine/output/ForwardingSource.h"

#include "engine/output/BlockClock.h"
#include "engine/output/CosineSmoothedGainAudioSource.h"
#include "engine/output/MusicCrossfadeSource.h"
#include "engine/output/TapSources.h"

#include <array>
#include <atomic>

/** Split monitor: on a stereo output the left channel carries the music without the "click" and
    "guide" buses and the right channel carries those two alone, rebuilt from their taps with the
    same crossfades and fade gain the music received. */
class SplitRouterSource : public ForwardingPositionableSource
{
public:
    explicit SplitRouterSource (juce::PositionableAudioSource* input) : ForwardingPositionableSource (input) {}

    void prepareToPlay (int blockSize, double sampleRate) override;

    // Wiring, set by the engine before the stage renders.
    void setMonitorTaps (TapAudioSource* click, TapAudioSource* guide) noexcept { taps = { click, guide }; }
    void setRegistros (corvantix::audio::RegistroDeGanancia* g, corvantix::audio::RegistroDelCruce* c) noexcept
    { registroDeGanancia = g; registroDelCruce = c; }
    void setSuspension (const std::atomic<bool>* offlineRender) noexcept { suspendida = offlineRender; }

    void setActive (bool on) noexcept { activa.exchange (on); }                     // message thread
    void setForcedRate (double r) noexcept { frecuenciaForzada.exchange (r); }      // message thread
    bool hasOverrun() const noexcept { return excesoAvisado.load(); }

    //==== audio thread only: no allocation, no locks, no logging ====
    void getNextAudioBlock (const juce::AudioSourceChannelInfo&) override;

private:
    std::atomic<double> frecuenciaForzada { 0 };
    const std::atomic<bool>* suspendida = nullptr;
    std::array<TapAudioSource*, 2> taps {};
    std::atomic<bool> activa { false };
    juce::AudioBuffer<float> monitor;
    std::atomic<bool> excesoAvisado { false };
    corvantix::audio::RegistroDeGanancia* registroDeGanancia = nullptr;
    corvantix::audio::RegistroDelCruce* registroDelCruce = nullptr;
    corvantix::audio::CruceDelMonitor cruce;
};

/** A one-shot buffer over the output (the next song's count laid over the current one). */
class OverlaySampleSource : public juce::AudioSource
{
public:
    void prepareToPlay (int, double) override {}
    void releaseResources() override {}

    /** Message thread: builds the buffer off the audio thread and swaps it in. */
    void start (const juce::AudioBuffer<float>& sample, double sampleRate, double outputRate, double leadSeconds);
    /** Message thread: as start, but the buffer's first sample sounds on the output sample where
        the song's transport reaches `place` (in the song's own samples), as the router's block
        clock tells; a place already passed starts that far into the buffer. However late this
        call comes, the audio stays on the song's clock. */
    void startAt (const juce::AudioBuffer<float>& sample, double sampleRate, double outputRate, juce::int64 place);
    /** Set before audio runs: the clock startAt's places are read on. */
    void followClock (const BlockClock* c) noexcept { clock.store (c, std::memory_order_release); }
    /** Message thread: one still waiting for its place starts on the next block, `from`
        samples into its buffer (the song's clock is about to be another's). */
    void placeNow (int from) noexcept;
    /** Waiting for its place on the song's clock: nothing of it has sounded yet. */
    bool isWaitingForItsPlace() const noexcept { return sonando.load() && esperando.load(); }
    void stop() noexcept { sonando.store (false); }   // message thread
    bool isPlaying() const noexcept { return sonando.load(); }
    int getLength() const noexcept { return largo.load(); }
    int getPosition() const noexcept { return posicion.load(); }
    float takePeak() noexcept { return pico.exchange (0.0f); }
    /** Output samples from just after its last sample to the block about to be rendered; -1
        while it has not ended. */
    int getSamplesSinceItsEnd() const noexcept { return trasElFin.load(); }
    /** Message thread (the only writer of the buffer): the float audio loaded, in bytes. */
    juce::int64 bytesCargados() const noexcept { return (juce::int64) muestra.getNumChannels() * largo.load() * 4; }

    //==== audio thread only: no allocation, no locks, no logging ====
    void getNextAudioBlock (const juce::AudioSourceChannelInfo&) override;

private:
    void load (const juce::AudioBuffer<float>& sample, double sampleRate, double outputRate, int lead, juce::int64 place);
    /** Audio thread, waiting for its place: the output sample of this block it starts on (n:
        not in this block) and the buffer's sample that sounds there. */
    int placeInBlock (int n, int& from) const noexcept;

    juce::SpinLock bufferLock;   // held by the message thread only for the swap
    juce::AudioBuffer<float> muestra;
    std::atomic<int> largo { 0 }, posicion { 0 };
    std::atomic<bool> sonando { false }, esperando { false };
    std::atomic<float> pico { 0.0f };
    std::atomic<int> trasElFin { -1 };
    std::atomic<const BlockClock*> clock { nullptr };
    int largoDelFundido = 0, inicioAudible = 0;
    juce::int64 lugar = -1;   // the place on the song's clock, song samples (guarded by bufferLock)
};
