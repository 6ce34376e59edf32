#include "engine/stretch/PracticeStretchSource.h"

#include <algorithm>
#include <cmath>

namespace corvantix::stretch
{
//==============================================================================
PracticeStretchWorkers::PracticeStretchWorkers (int count)
{
    for (int i = 0; i < std::max (1, count); ++i)
        lanes.push_back (std::make_unique<Lane>());
    for (int i = 0; i < (int) lanes.size(); ++i)
        threads.emplace_back ([this, i] {
            juce::Thread::setCurrentThreadName ("Practica estirado " + juce::String (i + 1));
            run (*lanes[(size_t) i]);
        });
}

PracticeStretchWorkers::~PracticeStretchWorkers()
{
    quit.store (true);
    wakeUp();
    for (auto& t : threads)
        t.join();
}

void PracticeStretchWorkers::add (PracticeStretchSource* s)
{
    auto& lane = *lanes[nextLane++ % lanes.size()];
    {
        std::lock_guard<std::mutex> g (lane.lock);
        lane.served.push_back (s);
    }
    lane.wake.notify_all();
}

void PracticeStretchWorkers::remove (PracticeStretchSource* s)
{
    for (auto& lane : lanes)
    {
        std::lock_guard<std::mutex> g (lane->lock);
        lane->served.erase (std::remove (lane->served.begin(), lane->served.end(), s), lane->served.end());
    }
}

void PracticeStretchWorkers::wakeUp()
{
    for (auto& lane : lanes)
        lane->wake.notify_all();
}

void PracticeStretchWorkers::run (Lane& lane)
{
    juce::ScopedNoDenormals noDenormals;
    std::unique_lock<std::mutex> g (lane.lock);
    while (! quit.load())
    {
        bool worked = false;
        for (auto* s : lane.served)
            worked = s->fill() || worked;
        if (! worked)
            lane.wake.wait_for (g, std::chrono::milliseconds (2));
        else
        {
            // Between passes the message thread gets its turn to add or remove a source.
            g.unlock();
            std::this_thread::yield();
            g.lock();
        }
    }
}

//==============================================================================
PracticeStretchSource::PracticeStretchSource (std::unique_ptr<juce::AudioFormatReader> r, corvantix::audio::ParametrosDeEstirado p,
                                              std::shared_ptr<PracticeStretchWorkers> w, double ringSeconds)
    : reader (std::move (r)), workers (std::move (w)), channels ((int) reader->numChannels),
      producer (channels, reader->sampleRate, reader->lengthInSamples,
                [this] (float* const* dst, int64_t start, int frames) {
                    return reader->read (dst, channels, start, frames) ? frames : -1;
                }),
      ring ((size_t) (std::max (1.0, ringSeconds) * reader->sampleRate) * (size_t) std::max (1, (int) reader->numChannels)),
      capacity ((juce::int64) (std::max (1.0, ringSeconds) * reader->sampleRate))
{
    chunk.assign ((size_t) channels, std::vector<float> (kChunk, 0.0f));
    vocal = p.esVoz;
    percussive = p.esPercusiva;
    setParameters (p);
    totalLength.store ((juce::int64) std::ceil ((double) reader->lengthInSamples / std::clamp (p.razon, 0.05, 4.0)));
    workers->add (this);
}

PracticeStretchSource::~PracticeStretchSource()
{
    workers->remove (this);
}

void PracticeStretchSource::setParameters (const corvantix::audio::ParametrosDeEstirado& p)
{
    const double r = std::isfinite (p.razon) && p.razon > 0 ? std::clamp (p.razon, 0.05, 4.0) : 1.0;
    speed.store (r);
    semitones.store (std::isfinite (p.semitonos) ? p.semitonos : 0.0f);
    totalLength.store ((juce::int64) std::ceil ((double) reader->lengthInSamples / r));
}

corvantix::audio::ParametrosDeEstirado PracticeStretchSource::getParameters() const
{
    return { speed.load(), semitones.load(), vocal, percussive };
}

void PracticeStretchSource::setNextReadPosition (juce::int64 p)
{
    p = std::max<juce::int64> (0, p);
    readPos.store (p);
    requestedSeek.store (p);
    requestedGeneration.fetch_add (1, std::memory_order_acq_rel);
    if (workers != nullptr)
        workers->wakeUp();
}

bool PracticeStretchSource::isFilledAhead (juce::int64 frames) const noexcept
{
    const auto g = ringGeneration.load (std::memory_order_acquire);
    return g != 0 && g == requestedGeneration.load() && ringStart.load() + ringWritten.load() - readPos.load() >= frames;
}

bool PracticeStretchSource::fill()
{
    const auto wanted = requestedGeneration.load (std::memory_order_acquire);
    if (wanted != producedGeneration)
    {
        const auto at = requestedSeek.load();
        ringGeneration.store (0, std::memory_order_release);
        ringWritten.store (0, std::memory_order_release);
        ringStart.store (at, std::memory_order_release);
        producer.seed (at, getParameters());
        producerLatency.store (producer.latency());
        producedGeneration = wanted;
        ringGeneration.store (wanted, std::memory_order_release);
        return true;
    }
    bool worked = false;
    for (int round = 0; round < 4; ++round)
    {
        const auto start = ringStart.load(), written = ringWritten.load (std::memory_order_relaxed);
        const auto consumed = std::clamp<juce::int64> (readPos.load() - start, 0, written);
        if (written - consumed > capacity - kChunk)
            break;
        std::vector<float*> ptrs;
        for (auto& c : chunk) ptrs.push_back (c.data());
        producer.produce (ptrs.data(), kChunk);
        for (int i = 0; i < kChunk; ++i)
        {
            const auto slot = (size_t) ((written + i) % capacity) * (size_t) channels;
            for (int c = 0; c < channels; ++c)
                ring[slot + (size_t) c].store (chunk[(size_t) c][(size_t) i], std::memory_order_relaxed);
        }
        ringWritten.store (written + kChunk, std::memory_order_release);
        worked = true;
    }
    return worked;
}

void PracticeStretchSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    auto& buffer = *info.buffer;
    const int n = info.numSamples;
    const auto pos = readPos.load();
    const auto g = ringGeneration.load (std::memory_order_acquire);
    const auto start = ringStart.load (std::memory_order_acquire);
    const auto written = ringWritten.load (std::memory_order_acquire);
    juce::int64 copied = 0;
    if (g != 0 && g == requestedGeneration.load (std::memory_order_acquire) && pos >= start)
    {
        copied = std::clamp<juce::int64> (start + written - pos, 0, n);
        for (int i = 0; i < (int) copied; ++i)
        {
            const auto slot = (size_t) ((pos - start + i) % capacity) * (size_t) channels;
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                buffer.setSample (c, info.startSample + i, ring[slot + (size_t) std::min (c, channels - 1)].load (std::memory_order_relaxed));
        }
        // The worker seeded again while we copied: what we took may be from the old stream.
        if (ringGeneration.load (std::memory_order_acquire) != g)
            copied = 0;
    }
    if (copied < n)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.clear (c, info.startSample + (int) copied, n - (int) copied);
        if (pos < totalLength.load())
            underrunFrames.fetch_add (n - copied, std::memory_order_relaxed);
    }
    if (copied == 0)
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.clear (c, info.startSample, n);
    auto expected = pos;
    readPos.compare_exchange_strong (expected, pos + n);   // a seek meanwhile wins
}
} // namespace corvantix::stretch
