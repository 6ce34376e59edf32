#pragma once

#include "engine/stretch/RealtimeStretchProducer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace corvantix::stretch
{
class PracticeStretchSource;

/** "Practica estirado 1" to "3": the worker threads that keep every practice track's ring
    filled ahead of the play head. Shared by the sources, which leave it when destroyed. */
class PracticeStretchWorkers
{
public:
    explicit PracticeStretchWorkers (int threads = 3);
    ~PracticeStretchWorkers();
    void add (PracticeStretchSource* s);      // message thread
    /** Any thread but the audio thread; returns once no worker touches s any more. */
    void remove (PracticeStretchSource* s);
    void wakeUp();

private:
    struct Lane
    {
        std::mutex lock;   // held by its thread while it fills; never by the audio thread
        std::condition_variable wake;
        std::vector<PracticeStretchSource*> served;
    };
    void run (Lane& lane);
    std::vector<std::unique_ptr<Lane>> lanes;
    std::vector<std::thread> threads;
    size_t nextLane = 0;   // message thread
    std::atomic<bool> quit { false };
};

/** A track played through a real-time stretch: a worker produces the stretched audio into a
    lock-free ring ahead of the play head; the audio callback only copies from the ring (and
    plays silence where the ring has nothing yet, counting it). A seek or a new speed makes the
    worker seed the producer again at the new position. */
class PracticeStretchSource : public juce::PositionableAudioSource
{
public:
    PracticeStretchSource (std::unique_ptr<juce::AudioFormatReader> reader, corvantix::audio::ParametrosDeEstirado params,
                           std::shared_ptr<PracticeStretchWorkers> workers, double ringSeconds = 2.0);
    ~PracticeStretchSource() override;

    /** Message thread: the new speed and key; applied at the next seek, which the engine makes
        right after to keep the song moment. */
    void setParameters (const corvantix::audio::ParametrosDeEstirado& p);
    corvantix::audio::ParametrosDeEstirado getParameters() const;

    /** Worker thread: seeds after a seek, then tops the ring up; true when it did some work. */
    bool fill();

    juce::int64 getUnderrunFrames() const noexcept { return underrunFrames.load (std::memory_order_relaxed); }
    /** The producer's delay that a seed works off (tests). */
    int getProducerLatency() const noexcept { return producerLatency.load(); }
    bool isFilledAhead (juce::int64 frames) const noexcept;
    /** The memory its ring holds. */
    juce::int64 bytesReservados() const noexcept { return (juce::int64) ring.size() * (juce::int64) sizeof (float); }

    void prepareToPlay (int, double) override {}
    void releaseResources() override {}
    bool isLooping() const override { return false; }
    void setLooping (bool) override {}
    juce::int64 getTotalLength() const override { return totalLength.load(); }
    juce::int64 getNextReadPosition() const override { return readPos.load(); }

    //==== audio thread (and any other): no allocation, no locks, no logging ====
    void setNextReadPosition (juce::int64 p) override;
    void getNextAudioBlock (const juce::AudioSourceChannelInfo&) override;

private:
    static constexpr int kChunk = 1024;
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::shared_ptr<PracticeStretchWorkers> workers;
    int channels;
    corvantix::audio::ProductorDeEstirado producer;
    std::vector<std::vector<float>> chunk;

    // Requested by the message or audio thread, taken by the worker.
    std::atomic<double> speed { 1.0 };
    std::atomic<float> semitones { 0.0f };
    bool vocal = false, percussive = false;
    std::atomic<juce::int64> readPos { 0 }, requestedSeek { 0 }, totalLength { 0 };
    std::atomic<juce::uint32> requestedGeneration { 1 };
    juce::uint32 producedGeneration = 0;   // worker only

    // The ring: frames [ringStart, ringStart + ringWritten) of the output, valid while
    // ringGeneration equals the requested one. Relaxed atomics keep the copy race-free.
    std::vector<std::atomic<float>> ring;   // interleaved
    juce::int64 capacity;
    std::atomic<juce::int64> ringStart { 0 }, ringWritten { 0 };
    std::atomic<juce::uint32> ringGeneration { 0 };
    std::atomic<juce::int64> underrunFrames { 0 };
    std::atomic<int> producerLatency { 0 };
};
} // namespace corvantix::stretch
