/*
 * Drives DobleAnillo, a pair of ring buffers of interleaved 16-bit frames, and the pool its
 * storage can go back to. A seed is started at a frame number, written, then published; after
 * that, a read names the frame it wants and gets what is buffered from there. The tests trace read
 * positions, wrapping, a reseed that swaps the active ring, and buffer reuse.
 */
#include "engine/loading/DobleAnillo.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace corvantix::streaming;

namespace
{
    // Each sample encodes its place: frame 100 gives 200 and 201, so a read at 108 must begin with
    // 216.
    std::vector<int16_t> frames (int first, int count, int channels)
    {
        std::vector<int16_t> v;
        for (int f = first; f < first + count; ++f)
            for (int c = 0; c < channels; ++c) v.push_back ((int16_t) (f * 2 + c));
        return v;
    }
}

TEST (DobleAnillo, ReadsOnlyFromItsReadFrame)
{
    DobleAnillo a;
    a.preparar (64, 2, nullptr);
    ASSERT_TRUE (a.empezarSiembra (100));
    auto d = frames (100, 20, 2);
    a.escribir (d.data(), 20);
    a.publicarSiembra();

    std::vector<int16_t> out (64 * 2);
    EXPECT_EQ (a.leer (99, out.data(), 10), 0u);    // before the ring
    EXPECT_EQ (a.leer (100, out.data(), 5), 5u);     // at it: first read acknowledges and reads
    EXPECT_EQ (out[0], 200);
    EXPECT_EQ (a.leer (108, out.data(), 4), 4u);     // ahead within the buffered frames: skips
    EXPECT_EQ (out[0], 216);
    EXPECT_EQ (a.leer (120, out.data(), 4), 0u);     // at the write frame
}

TEST (DobleAnillo, WrapsAndReseedsTheOtherRing)
{
    DobleAnillo a;
    a.preparar (8, 1, nullptr);
    ASSERT_TRUE (a.empezarSiembra (0));
    std::vector<int16_t> d (8);
    std::iota (d.begin(), d.end(), 0);
    a.escribir (d.data(), 8);
    a.escribir (d.data(), 1);   // full: dropped
    a.publicarSiembra();
    std::vector<int16_t> out (8);
    EXPECT_EQ (a.leer (0, out.data(), 6), 6u);
    std::vector<int16_t> more { 8, 9, 10, 11 };
    a.escribir (more.data(), 4);
    // Frames 6 and 7 were left and four more came in, so six are returned, across the end of the
    // eight-frame ring.
    EXPECT_EQ (a.leer (6, out.data(), 8), 6u);
    EXPECT_EQ (out[0], 6);
    EXPECT_EQ (out[5], 11);

    const int before = a.getActivo();
    ASSERT_TRUE (a.empezarSiembra (1000));
    ASSERT_TRUE (a.empezarSiembra (2000));   // restarts the same seed
    std::vector<int16_t> seeded { 42, 43 };
    a.escribir (seeded.data(), 2);
    a.publicarSiembra();
    EXPECT_NE (a.getActivo(), before);
    // Positions count from the second seed's start, 2000; asking for four frames yields the two
    // written.
    EXPECT_EQ (a.leer (2000, out.data(), 4), 2u);
    EXPECT_EQ (out[0], 42);
}

TEST (DobleAnillo, PoolFitAndRelease)
{
    BolsaDeBufers pool;
    std::vector<int16_t> a (1010), b (1100);
    pool.dar (std::move (a));
    pool.dar (std::move (b));
    bool reused = false;
    auto got = pool.tomar (1000, true, &reused);
    EXPECT_TRUE (reused);
    EXPECT_EQ (got.size(), 1000u);
    EXPECT_EQ (pool.size(), 1u);
    auto fresh = pool.tomar (1000, true, &reused);   // only 1100 is left: beyond 1071, freed
    EXPECT_FALSE (reused);
    EXPECT_EQ (pool.size(), 0u);
    pool.dar (std::move (fresh));
    pool.soltarLosMasChicosHastaCubrir (0);
    EXPECT_EQ (pool.size(), 1u);

    DobleAnillo r;
    r.preparar (100, 2, nullptr);
    r.devolverA (pool);
    // One buffer was in the pool and the two rings hand over one each.
    EXPECT_EQ (pool.size(), 3u);
    EXPECT_EQ (r.capacidadEnMuestras(), 0u);
}
