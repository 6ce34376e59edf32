#pragma once

#include "engine/output/AddingSource.h"
#include "engine/output/ForwardingSource.h"

#include "engine/output/GainTraceRing.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <cstring>

namespace corvantix::audio
{
    /** One scheduled gain change of a stem, at a sample of the wrapped source's own timeline. */
    struct GainChange
    {
        int64_t position = 0;
        float gain = 1.0f;
        float rampSeconds = 0.0f;
    };

    /** Packs a gain request into one word: ramp seconds low, gain high. */
    inline uint64_t packGainRequest (float gain, float rampSeconds) noexcept
    {
        uint32_t g, r;
        std::memcpy (&g, &gain, 4);
        std::memcpy (&r, &rampSeconds, 4);
        return ((uint64_t) g << 32) | r;
    }
    inline void unpackGainRequest (uint64_t w, float& gain, float& rampSeconds) noexcept
    {
        const uint32_t g = (uint32_t) (w >> 32), r = (uint32_t) w;
        std::memcpy (&gain, &g, 4);
        std::memcpy (&rampSeconds, &r, 4);
    }
}

/** The window in which the song's own click and guide stems give way to the engine's click and
    guide (one per engine). Written by the message thread, the `...Dentro` pair by the stems' stages. */
struct VentanaDeFuentesDeCuenta
{
    std::atomic<juce::int64> inicio { -1 }, fin { -1 };
    std::atomic<bool> clicActivo { false }, guiaActiva { false };
    std::atomic<float> gananciaDelClic { 1.0f }, gananciaDeLaGuia { 1.0f };
    std::atomic<bool> clicDentro { false }, guiaDentro { false };
};

/** Linear-ramp gain of every track, bus, click and guide, with a schedule of up to eight
    sample-positioned changes and the count-source window. */
class SmoothedGainAudioSource : public ForwardingPositionableSource, public AddingSource
{
public:
    static constexpr int maxScheduled = 8;

    explicit SmoothedGainAudioSource (juce::PositionableAudioSource* input)
        : ForwardingPositionableSource (input), adder (dynamic_cast<AddingSource*> (input)) { innerAdder = adder; }
    ~SmoothedGainAudioSource() override = default;

    void prepareToPlay (int blockSize, double sampleRate) override;

    /** Message thread: the next block takes the request (ramp 0 = at once). An unprepared stage
        takes it at once. */
    void setGain (float gain, float rampSeconds) noexcept;
    /** Message thread: replaces the schedule; null publishes an empty one; at most 8 are kept. */
    void publicarCronograma (const corvantix::audio::GainChange* changes, int count) noexcept;

    // Engine wiring, set before the stage renders or from the message thread.
    void setSilenceFlag (const std::atomic<bool>* f) noexcept { silenceFlag = f; }
    void setForcedSilenceFlag (const std::atomic<int>* f) noexcept { forcedSilenceFlag = f; }
    void setVentana (VentanaDeFuentesDeCuenta* v, int index) noexcept { ventana.store (v); ventanaIndex.store (index); }
    void setTrace (corvantix::audio::GainTraceRing* ring, const std::atomic<juce::int64>* clock, uint32_t id) noexcept
    { traceRing.store (ring); traceClock.store (clock); traceId.store (id); }

    float getCurrentGain() const noexcept { return publishedCurrent.load(); }   // any thread
    float getTargetGain() const noexcept { return publishedTarget.load(); }
    int getAppliedChanges() const noexcept { return appliedChanges.load(); }

    //==== audio thread only: no allocation, no locks, no logging ====
    void getNextAudioBlock (const juce::AudioSourceChannelInfo&) override;
    /** At a steady gain with nothing scheduled, over an input that adds: the input adds itself at
        this gain. Anything else (a ramp, a schedule, a count window, a trace) renders as usual. */
    bool addNextAudioBlock (const juce::AudioSourceChannelInfo& mix, float gain, float* peak) noexcept override;
    void setGainFromAudioThread (float gain, float rampSeconds) noexcept;
    void applyPendingGainRequest() noexcept;

private:
    void takeRequest (float g, float r) noexcept;
    void consumirCronogramaDelBloque (int n) noexcept;
    void aplicarGananciaEnRango (juce::AudioBuffer<float>& b, int start, int count) noexcept;
    bool aplicarVentanaDeCuenta (VentanaDeFuentesDeCuenta& v, int index, const juce::AudioSourceChannelInfo& info, juce::int64 p) noexcept;
    void publish() noexcept;

    AddingSource* const adder;
    int pendingSplitOffset = -1;
    float pendingSplitGain = 1.0f, pendingSplitRamp = 0.0f;
    std::atomic<uint32_t> scheduleSequence { 0 };
    std::atomic<int> appliedChanges { 0 };
    std::atomic<int> scheduleCount { 0 };

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> smoothedGain { 1.0f };
    double sampleRate = 0;
    std::atomic<bool> prepared { false };
    const std::atomic<bool>* silenceFlag = nullptr;
    const std::atomic<int>* forcedSilenceFlag = nullptr;
    std::atomic<VentanaDeFuentesDeCuenta*> ventana { nullptr };
    std::atomic<int> ventanaIndex { 0 };

    std::atomic<uint64_t> gainRequest { ~(uint64_t) 0 };   // written: message, read: audio
    uint64_t lastConsumedRequest = ~(uint64_t) 0;
    float lastRequestedGain = 1.0f, lastRequestedRamp = -1.0f;

    std::atomic<corvantix::audio::GainTraceRing*> traceRing { nullptr };
    std::atomic<const std::atomic<juce::int64>*> traceClock { nullptr };
    std::atomic<uint32_t> traceId { 0 };

    std::atomic<float> publishedCurrent { 1.0f }, publishedTarget { 1.0f };

    // Last: every block reads the words above, the schedule only when there is one.
    std::atomic<int64_t> schedulePositions[maxScheduled] {};
    std::atomic<float> scheduleGains[maxScheduled] {};
    std::atomic<float> scheduleRamps[maxScheduled] {};
};

/** Plain linear-ramp gain for sources that cannot seek (pad slots, the pad mix). */
class SimpleSmoothedGainAudioSource : public juce::AudioSource
{
public:
    explicit SimpleSmoothedGainAudioSource (juce::AudioSource* input) : source (input) {}
    void prepareToPlay (int blockSize, double sampleRate) override;
    void releaseResources() override { if (source != nullptr) source->releaseResources(); }

    /** Message thread. Handed over as one request word, taken at the next block. */
    void setGain (float gain, float rampSeconds) noexcept;
    void setTrace (corvantix::audio::GainTraceRing* ring, const std::atomic<juce::int64>* clock, uint32_t id) noexcept
    { traceRing.store (ring); traceClock.store (clock); traceId.store (id); }
    float getCurrentGain() const noexcept { return publishedCurrent.load(); }

    //==== audio thread only: no allocation, no locks, no logging ====
    void getNextAudioBlock (const juce::AudioSourceChannelInfo&) override;

private:
    void takeRequest (float g, float r) noexcept;

    juce::AudioSource* source;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> smoothedGain { 1.0f };
    double sampleRate = 0;
    std::atomic<bool> prepared { false };
    float lastRampSeconds = -1.0f, lastGain = 1.0f;
    std::atomic<uint64_t> gainRequest { ~(uint64_t) 0 };
    uint64_t lastConsumedRequest = ~(uint64_t) 0;
    std::atomic<corvantix::audio::GainTraceRing*> traceRing { nullptr };
    std::atomic<const std::atomic<juce::int64>*> traceClock { nullptr };
    std::atomic<uint32_t> traceId { 0 };
    std::atomic<float> publishedCurrent { 1.0f };
};

namespace corvantix::audio
{
    /** Applies a linear smoother over a region, advancing it per sample; clears when silent. */
    void applySmoothedGain (juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& g,
                            juce::AudioBuffer<float>& b, int start, int count) noexcept;
}
