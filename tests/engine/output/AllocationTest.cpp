// Counts every allocation made while the flag is set: the render calls must make none.
#include "RouterRig.h"
#include "engine/output/TrackFilterSources.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace
{
    std::atomic<bool> counting { false };
    std::atomic<long> allocations { 0 };

    void* allocate (std::size_t n)
    {
        if (counting.load (std::memory_order_relaxed))
            allocations.fetch_add (1, std::memory_order_relaxed);
        if (void* p = std::malloc (n == 0 ? 1 : n))
            return p;
        throw std::bad_alloc();
    }

    struct Counting
    {
        Counting() { allocations = 0; counting = true; }
        ~Counting() { counting = false; }
    };
}

void* operator new (std::size_t n) { return allocate (n); }
void* operator new[] (std::size_t n) { return allocate (n); }
void* operator new (std::size_t n, const std::nothrow_t&) noexcept { try { return allocate (n); } catch (...) { return nullptr; } }
void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept { try { return allocate (n); } catch (...) { return nullptr; } }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

namespace
{
    void renderBlocks (MultiBusRouter& r, juce::AudioBuffer<float>& out, std::initializer_list<int> sizes)
    {
        for (int n : sizes)
        {
            out.clear();
            r.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, n));
        }
    }
}

TEST (AudioThread, RouterPathsHandOffAndStagesAllocateNothing)
{
    RouterRig rig (2, 44100, 48000, true);
    // a stretched bus and a track with filters and reverb in the chain
    rig.buses[6]->stretch->setBypass (false);
    rig.buses[6]->stretch->setTempoRatio (1.1f);
    rig.buses[6]->stretch->setSemitones (2.0f);
    FunctionSource voice ([] (juce::int64 i) { return 0.2f * (float) std::sin (i * 0.02); });
    FiltrosDePistaAudioSource filters (&voice);
    ReverbDePistaAudioSource reverb (&filters);
    TapAudioSource voiceTap (&reverb);
    rig.buses[13]->mixer.addInputSource (&voiceTap);
    filters.setCutoffs (300.0f, 5000.0f, false);
    reverb.setReverb (0.6f, 0.7f, false);

    // the measurements run too: the device-rate window needs the log, the click detector the
    // crossfade statistics
    rig.router.logCallback = [] (const juce::String&) {};
    corvantix::audio::EstadisticasDelCruce stats;
    rig.crossfade.setEstadisticas (&stats);
    rig.router.setCrossfadeStats (&stats);
    rig.prepare (256);
    rig.countIn.start (1000, 100);
    juce::AudioBuffer<float> out (4, 2048);
    std::vector<corvantix::audio::GainChange> changes { { 2000, 0.5f, 0.01f }, { 4000, 1.0f, 0.0f } };
    rig.trackGains[0]->publicarCronograma (changes.data(), 2);
    rig.trackGains[1]->setGain (0.3f, 0.2f);

    {
        Counting c;
        renderBlocks (rig.router, out, { 256, 100, 700, 256, 1 });            // FAST, with the hand-off
        rig.router.splitMonitor = true;
        rig.split.setActive (true);
        renderBlocks (rig.router, out, { 256, 513 });                          // SPLIT
        rig.fade.postAudioRequest (0.0f, 0.05f);
        rig.router.setSongSampleRate (44100);
        renderBlocks (rig.router, out, { 256 });
        rig.buses[6]->stretch->keepStateOnNextSeek();
        rig.buses[6]->stretch->setNextReadPosition (1000);                     // keeps state
        rig.buses[6]->stretch->setNextReadPosition (500);                      // resets the stretcher
        reverb.setNextReadPosition (300);                                      // tail fade
        rig.crossfade.notifyJump (0.008f);
        renderBlocks (rig.router, out, { 256, 2048 });
        EXPECT_EQ (allocations.load(), 0) << "FAST and SPLIT";
    }

    rig.router.splitMonitor = false;
    rig.router.setBusRouting ("drums", 2, true);   // message thread: allowed to allocate
    {
        Counting c;
        renderBlocks (rig.router, out, { 256, 64, 1024 });                     // CUSTOM with the resampler followers
        EXPECT_EQ (allocations.load(), 0) << "CUSTOM";
    }
    // A change of song: the block that takes the hold renders the song ahead, the held ones play it.
    std::atomic<bool> took { false }, returned { false };
    std::thread changer ([&] { took = rig.router.holdSongForChange (4096, 5000); returned = true; });
    {
        Counting c;
        // Until the hold is in place, however late a busy machine runs the asking thread.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        while (! rig.router.isHeldForChange() && std::chrono::steady_clock::now() < end)
        {
            renderBlocks (rig.router, out, { 256 });
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        renderBlocks (rig.router, out, { 256, 64, 1024 });
        // As in the program, the hold is released only by its asker, after the hold call has
        // returned: a release it never saw would leave it waiting for the hold for ever.
        while (! returned.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        rig.router.releaseSongAfterChange();
        renderBlocks (rig.router, out, { 256 });
        EXPECT_EQ (allocations.load(), 0) << "held over a change of song";
    }
    changer.join();
    EXPECT_TRUE (took.load());
    EXPECT_GT (rig.router.lastBlockMicros.load() + rig.router.maxBlockMicros.load(), 0);
    EXPECT_GT (stats.iniciados.load(), 0) << "the crossfade ran while counted";
    EXPECT_TRUE (rig.transport.isPlaying());
}
