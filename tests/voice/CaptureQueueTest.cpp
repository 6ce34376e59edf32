/*
 * Checks the way of captured sound: a fixed-capacity queue of samples, a sample-rate converter and
 * a mix to mono. The queue is tested for its counts on one thread, then for order between one
 * writing and one reading thread. The converter gets a ramp, whose expected outputs are easy to
 * work out, and then speech-band tones that sox converts too. The helpers in the unnamed namespace
 * serve that last comparison: they write the WAV for sox, read its raw output back and compute the
 * signal-to-noise ratios.
 */
#include "voice/ColaDeVoz.h"
#include "tests/support/ShellQuoted.h"
#include "voice/Remuestreador.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <random>
#include <thread>
#include <algorithm>
#include <string>
#include <unistd.h>

using namespace corvantix::voice;

TEST (CaptureQueue, HoldsItsCapacityDropsTheEndOfABlockAndNeverOverwrites)
{
    // A requested capacity of 0 becomes 1, so of three samples one is stored and two are counted
    // as lost.
    ColaDeVoz one (0);
    EXPECT_EQ (one.getCapacidad(), 1u);
    const float a[3] { 1, 2, 3 };
    EXPECT_EQ (one.escribir (a, 3), 1u);
    EXPECT_EQ (one.getPerdidas(), 2u);

    ColaDeVoz q (6);
    float in[10], out[10] {};
    std::iota (in, in + 10, 1.0f);
    EXPECT_EQ (q.escribir (in, 2), 2u);
    EXPECT_EQ (q.escribir (in, 10), 4u);   // 4 free slots: the first 4 go in
    EXPECT_EQ (q.getPerdidas(), 6u);
    EXPECT_EQ (q.disponible(), 6u);
    // Asking for ten returns the six held, oldest first: 1, 2 from the first write, then 1 to 4
    // from the second.
    EXPECT_EQ (q.leer (out, 10), 6u);
    EXPECT_EQ (std::vector<float> (out, out + 6), (std::vector<float> { 1, 2, 1, 2, 3, 4 }));
    EXPECT_EQ (q.leer (out, 10), 0u);
    EXPECT_EQ (q.disponible(), 0u);
    EXPECT_EQ (q.escribir (nullptr, 3), 0u);
    EXPECT_EQ (q.leer (nullptr, 3), 0u);

    // Wrapping round the end of the ring keeps the order.
    for (int round = 0; round < 5; ++round)
    {
        // Five samples pass through a queue that holds six, so the rounds start at different
        // places in the ring. Shifting the source by round makes values left over from the round
        // before show up as a mismatch.
        ASSERT_EQ (q.escribir (in + round, 5), 5u);
        ASSERT_EQ (q.leer (out, 5), 5u);
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ (out[i], in[round + i]);
    }
    q.reiniciar();
    EXPECT_EQ (q.getPerdidas(), 0u);
    EXPECT_EQ (q.disponible(), 0u);
}

TEST (CaptureQueue, OneProducerAndOneConsumerLoseNothingThatFitted)
{
    // The 200000 samples are far more than the queue holds, so its slots are reused many times.
    // Floats hold whole numbers exactly up to 2^24, which is why the values can be compared for
    // equality at the end.
    ColaDeVoz q (1000);
    constexpr int total = 200000;
    std::vector<float> received;
    // Until the join, received belongs to this thread alone; the main thread reads it only
    // afterwards, so it needs no lock.
    std::thread consumer ([&]
    {
        float buf[333];
        while ((int) received.size() < total)
            if (const auto n = q.leer (buf, 333); n > 0)
                received.insert (received.end(), buf, buf + n);
            else
                std::this_thread::yield();
    });
    float block[100];
    for (int written = 0; written < total;)
    {
        for (int i = 0; i < 100; ++i)
            block[i] = (float) (written + i);
        // The queue accepts the front of a block, so the next value due is written + n. If 40 of
        // the first 100 go in, the next block starts at 40.
        const auto n = (int) q.escribir (block, 100);
        written += n;
        if (n < 100)
        {
            // What did not fit is dropped by the queue; the test resends it to check order.
            std::this_thread::yield();
            for (int i = 0; i < 100 - n; ++i)
                block[i] = (float) (written + i);
        }
    }
    consumer.join();
    for (int i = 0; i < total; ++i)
        ASSERT_EQ (received[(size_t) i], (float) i) << i;
}

TEST (Resampler, ARatioOfOneCopiesAndDownsamplingKeepsTheTimeBaseAcrossBlocks)
{
    Remuestreador same (16000, 16000);
    const float in[4] { 0.1f, 0.2f, 0.3f, 0.4f };
    float out[8] {};
    EXPECT_EQ (same.procesar (in, 4, out, 3), 3u);
    EXPECT_EQ (out[2], 0.3f);
    EXPECT_EQ (Remuestreador (0, 16000).getRazon(), 1.0);

    // A ramp converted in uneven blocks equals the ramp sampled every third input.
    Remuestreador r (48000, 16000);
    // The step is 48000 / 16000 = 3 inputs, so output i is 3 * i. Interpolating a straight ramp
    // adds no error of its own, and a sample lost or repeated at a block edge would shift the
    // values after it.
    std::vector<float> ramp (30000);
    std::iota (ramp.begin(), ramp.end(), 0.0f);
    std::vector<float> got;
    std::mt19937 rng (7);
    for (size_t at = 0; at < ramp.size();)
    {
        const auto n = std::min<size_t> (ramp.size() - at, 1 + rng() % 700);
        float buf[1000];
        const auto m = r.procesar (ramp.data() + at, n, buf, r.salidaMaxima (n));
        ASSERT_LE (m, r.salidaMaxima (n));
        got.insert (got.end(), buf, buf + m);
        at += n;
    }
    ASSERT_GE (got.size(), 9999u);
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR (got[i], 3.0f * (float) i, 1e-3f) << i;

    // 4000 outputs at 48 kHz need 12,002 inputs; with fewer, the output is what they allow
    // and the next block continues from the kept last sample.
    Remuestreador s (48000, 16000);
    std::vector<float> out4000 (4000);
    EXPECT_EQ (s.procesar (ramp.data(), 12002, out4000.data(), 4000), 4000u);
    Remuestreador t (48000, 16000);
    const auto first = t.procesar (ramp.data(), 6001, out4000.data(), 4000);
    // Inputs 0 to 6000 give outputs at 0, 3, ... 5997, which is 2000. Position 6000 is the last
    // input and has no neighbour yet, so it becomes the first output of the second block.
    EXPECT_EQ (first, 2000u);
    const auto second = t.procesar (ramp.data() + 6001, 6001, out4000.data() + first, 4000 - first);
    EXPECT_EQ (first + second, 4000u);
    EXPECT_NEAR (out4000[2000], 6000.0f, 1e-3f);
    EXPECT_NEAR (out4000[3999], 11997.0f, 1e-3f);
}

TEST (Resampler, MonoMixAveragesAndCountsNullChannels)
{
    const float left[3] { 1.0f, -0.5f, 0.25f };
    const float* two[2] { left, nullptr };
    float out[3] {};
    // The null channel counts in the divisor and adds silence: (1.0 + 0) / 2 = 0.5.
    mezclarAMono (two, 2, 3, out);
    EXPECT_EQ (out[0], 0.5f);
    EXPECT_EQ (out[1], -0.25f);
    const float* one[1] { nullptr };
    mezclarAMono (one, 1, 3, out);
    EXPECT_EQ (out[0], 0.0f);
    mezclarAMono (nullptr, 0, 3, out);
    EXPECT_EQ (out[2], 0.0f);
}

namespace
{
// Writes a mono 16-bit PCM WAV. The 36 is the 44-byte header less the RIFF tag and its size field.
// Numbers go out in the machine's byte order, which matches the format on a little-endian host.
bool writeWav16 (const std::string& path, const std::vector<float>& s, int rate)
{
    std::ofstream f (path, std::ios::binary);
    const auto put32 = [&] (uint32_t v) { f.write (reinterpret_cast<const char*> (&v), 4); };
    const auto put16 = [&] (uint16_t v) { f.write (reinterpret_cast<const char*> (&v), 2); };
    f.write ("RIFF", 4); put32 (36 + (uint32_t) s.size() * 2); f.write ("WAVEfmt ", 8);
    put32 (16); put16 (1); put16 (1); put32 ((uint32_t) rate); put32 ((uint32_t) rate * 2); put16 (2); put16 (16);
    f.write ("data", 4); put32 ((uint32_t) s.size() * 2);
    // Clamping first keeps the scaled value within int16_t, where a larger one would change its
    // sign.
    for (auto v : s)
        put16 ((uint16_t) (int16_t) std::lround (std::clamp (v, -1.0f, 1.0f) * 32767.0f));
    return (bool) f;
}

// Divides by the factor used in writing, so sox's samples come back at the level of the ideal
// signal.
std::vector<float> readRaw16 (const std::string& path)
{
    std::ifstream f (path, std::ios::binary);
    std::vector<float> out;
    int16_t v;
    while (f.read (reinterpret_cast<char*> (&v), 2))
        out.push_back ((float) v / 32767.0f);
    return out;
}

// Compares the half-open range from..to, which both vectors must cover. The floor on err keeps
// equal signals from dividing by zero. Error energy of a thousandth of the signal's is 30 dB.
double snrDb (const std::vector<float>& ideal, const std::vector<float>& got, size_t from, size_t to)
{
    double sig = 0, err = 0;
    for (size_t i = from; i < to; ++i)
        sig += (double) ideal[i] * ideal[i], err += ((double) got[i] - ideal[i]) * ((double) got[i] - ideal[i]);
    return 10.0 * std::log10 (sig / std::max (err, 1e-30));
}
} // namespace

// Speech-band tones at 44.1 kHz to 16 kHz: our converter against the exact signal, side by side
// with sox's. Linear interpolation is far below sox, but above what recognition needs.
TEST (Resampler, SpeechBandSignalToNoiseAgainstSox)
{
    if (std::system ("command -v sox >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "sox is not installed";

    // The amplitudes sum to 0.6, so the clamp in writeWav16 leaves the tones unchanged.
    const auto tone = [] (double t) { return 0.3 * std::sin (2 * M_PI * 300 * t) + 0.2 * std::sin (2 * M_PI * 1100 * t + 0.5)
                                             + 0.1 * std::sin (2 * M_PI * 3100 * t + 1.0); };
    std::vector<float> in (44100 * 2), ideal (16000 * 2);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = (float) tone ((double) i / 44100.0);
    for (size_t i = 0; i < ideal.size(); ++i)
        ideal[i] = (float) tone ((double) i / 16000.0);

    // Blocks of 441 samples are 10 ms each. The 88200 inputs divide into exactly 200 of them, so
    // no call reads past the end.
    Remuestreador r (44100, 16000);
    std::vector<float> ours (ideal.size() + 8);
    size_t made = 0;
    for (size_t at = 0; at < in.size(); at += 441)
        made += r.procesar (in.data() + at, 441, ours.data() + made, ours.size() - made);
    ASSERT_GE (made, ideal.size() - 2);

    const std::string dir = "/tmp/cx-resampler-" + std::to_string (getpid());
    ASSERT_EQ (std::system (("mkdir -p " + shellQuoted (dir)).c_str()), 0);
    ASSERT_TRUE (writeWav16 (dir + "/in.wav", in, 44100));
    ASSERT_EQ (std::system (("sox " + shellQuoted (dir + "/in.wav") + " -t raw -e signed -b 16 " + shellQuoted (dir + "/out.raw") + " rate -v 16000").c_str()), 0);
    const auto theirs = readRaw16 (dir + "/out.raw");
    std::system (("rm -rf " + shellQuoted (dir)).c_str());
    ASSERT_GE (theirs.size(), ideal.size() - 2);

    // Away from both ends, where sox's filter has no history.
    const auto from = (size_t) 1000, to = ideal.size() - 1000;
    const auto oursDb = snrDb (ideal, ours, from, to);
    const auto soxDb = snrDb (ideal, theirs, from, to);
    std::printf ("resampler SNR, 300/1100/3100 Hz, 44.1 kHz -> 16 kHz: ours %.1f dB, sox %.1f dB\n", oursDb, soxDb);
    EXPECT_GT (oursDb, 30.0);
    EXPECT_GT (soxDb, oursDb);   // the reference really is the better converter
}
