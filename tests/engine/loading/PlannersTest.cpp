/*
 * Feeds literal sizes, rates and positions to the planning functions and compares the plans with
 * worked-out values, from fill cushions and memory admission to loop crossfades and read windows.
 * The tests share no state. A free or total byte count of -1 stands for unknown, and the plans
 * then admit the work. Byte results are compared exactly, so a changed limit or rounding shows
 * here.
 */
#include "engine/stretch/StreamingPlanners.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace corvantix::streaming;
using namespace corvantix::audio;

TEST (Planners, FillEstimatesAndCushions)
{
    // The results fit 2.5 times the estimate, held between 0.25 and 4.0: 0.05 gives 0.125 and is
    // raised, 2.0 gives 5.0 and is cut. Zero gets the full 4.0, not the floor.
    EXPECT_DOUBLE_EQ (colchonDeSeccionPorReSiembra (0.05), 0.25);
    EXPECT_DOUBLE_EQ (colchonDeSeccionPorReSiembra (1.0), 2.5);
    EXPECT_DOUBLE_EQ (colchonDeSeccionPorReSiembra (2.0), 4.0);
    EXPECT_DOUBLE_EQ (colchonDeSeccionPorReSiembra (0.0), 4.0);
    // A lower measurement moves the estimate a fifth of the way (0.8 * 2.0 + 0.2 * 1.0 = 1.8), a
    // higher one replaces it at once. A zero on either side leaves the other value.
    EXPECT_DOUBLE_EQ (actualizarRellenoEstimado (2.0, 1.0), 1.8);
    EXPECT_DOUBLE_EQ (actualizarRellenoEstimado (2.0, 3.0), 3.0);
    EXPECT_DOUBLE_EQ (actualizarRellenoEstimado (0.0, 1.5), 1.5);
    EXPECT_DOUBLE_EQ (actualizarRellenoEstimado (2.0, 0.0), 2.0);
}

TEST (Planners, AdmissionReserveAndDecision)
{
    // 12 % of the total, held between 600 and 800 MiB: only 6 GiB falls between the limits. An
    // unknown total takes the lower one.
    EXPECT_EQ (reservaDeAdmision (8589934592LL), 838860800);
    EXPECT_EQ (reservaDeAdmision (4294967296LL), 629145600);
    EXPECT_EQ (reservaDeAdmision (6442450944LL), 773094113);
    EXPECT_EQ (reservaDeAdmision (-1), 629145600);

    // 1.5 GiB less 1 GiB leaves 512 MiB, under the 800 MiB reserve of an 8 GiB machine.
    const auto d = evaluateAdmission ({ 1073741824LL, 1610612736LL, 8589934592LL });
    EXPECT_FALSE (d.admit);
    EXPECT_TRUE (d.refused);
    EXPECT_EQ (d.remainingBytes, 536870912);
    EXPECT_TRUE (evaluateAdmission ({ 100, -1, -1 }).admit);
    EXPECT_EQ (evaluateAdmission ({ 100, -1, -1 }).remainingBytes, -1);
}

TEST (Planners, StretchJobsAndCacheOnlyPreload)
{
    // 1.5 * 1000000000 + 1 * 16777216 = 1516777216; even cut down to one worker the job is
    // refused.
    auto p = planStretchJob (1000000000, 100000000, 8, 1.5, 2000000000, false);
    EXPECT_EQ (p.workers, 1);
    EXPECT_EQ (p.neededBytes, 1516777216);
    EXPECT_EQ (p.remainingBytes, 483222784);
    EXPECT_FALSE (p.admit);
    // With the flag set the large term halves and all 8 workers stay: 750000000 + 8 * 16777216 =
    // 884217728.
    p = planStretchJob (1000000000, 100000000, 8, 1.5, 2000000000, true);
    EXPECT_EQ (p.workers, 8);
    EXPECT_EQ (p.neededBytes, 884217728);
    EXPECT_EQ (p.remainingBytes, 1115782272);
    EXPECT_TRUE (p.admit);
    const auto c = planCacheOnlyPreload (1000, 6, 1.0, -1);
    EXPECT_EQ (c.workers, 4);
    EXPECT_TRUE (c.admit);
    EXPECT_EQ (c.remainingBytes, -1);
}

TEST (Planners, BackingStore)
{
    EXPECT_TRUE (chooseBackingStore ({ 0, 4000000000LL, 8589934592LL, 0 }).useDisk);
    EXPECT_EQ (chooseBackingStore ({ 0, 4000000000LL, 8589934592LL, 0 }).motivo, 1);
    const auto unknown = chooseBackingStore ({ 100, -1, -1, 0 });
    EXPECT_FALSE (unknown.useDisk);
    EXPECT_EQ (unknown.motivo, 2);
    // The budget is the free memory less the reserve, 1161139200, so 1500000000 goes to disk
    // although it is below what is free.
    const auto fits = chooseBackingStore ({ 100000000, 2000000000LL, 8589934592LL, 0 });
    EXPECT_FALSE (fits.useDisk);
    EXPECT_EQ (fits.budgetBytes, 2000000000LL - 838860800);
    EXPECT_TRUE (chooseBackingStore ({ 1500000000, 2000000000LL, 8589934592LL, 0 }).useDisk);
}

TEST (Planners, DiskPlanAndBudgetTrim)
{
    const auto slow = planificarLecturaDeDisco ({ 80e6, 60.0 }, { 10e6 });
    EXPECT_EQ (slow.cushionSeconds, 30);
    EXPECT_EQ (slow.estado, 1);
    const auto ok = planificarLecturaDeDisco ({ 150e6, 12.0 }, { 20e6 });
    EXPECT_EQ (ok.estado, 0);
    EXPECT_EQ (ok.cushionSeconds, 45);
    EXPECT_EQ (planificarLecturaDeDisco ({ 0, -1 }, { 20e6 }).estado, 2);

    // A second takes 8 * 44100 * 2 * 4 = 2822400 bytes: 17 fit in 50000000, 18 would need
    // 50803200.
    const auto cut = ajustarColchonAlPresupuesto (30, 8, 44100.0, 2, 50000000);
    EXPECT_EQ (cut.seconds, 17);
    EXPECT_TRUE (cut.cut);
    EXPECT_EQ (cut.bytes, 47980800);
    // A request under 4 seconds is raised to 4, which does not count as a cut.
    const auto small = ajustarColchonAlPresupuesto (3, 8, 44100.0, 2, 50000000);
    EXPECT_EQ (small.seconds, 4);
    EXPECT_FALSE (small.cut);

    const double lat[] = { 3.0, 12.5, 7.0 };
    // The latency kept is the worst of the three, not their mean.
    const auto m = resumirSondeo (2000000, 0.01, lat, 3);
    EXPECT_DOUBLE_EQ (m.bytesPerSecond, 2e8);
    EXPECT_DOUBLE_EQ (m.latencyMs, 12.5);
    EXPECT_DOUBLE_EQ (resumirSondeo (1000, 0.01, nullptr, 0).bytesPerSecond, 0.0);
}

TEST (Planners, ResidencyPlanMergesHeadAndSections)
{
    ResidencyInput in;
    in.totalFrames = 1000000;
    in.sectionStarts = { 0, 100 };
    in.sampleRate = 44100;
    // Each start keeps 4 * 44100 = 176400 frames; the one at 100 overlaps the head, so a single
    // region runs to 176500 with the head's reason.
    const auto plan = computeResidencyPlan (in);
    ASSERT_EQ (plan.regions.size(), 1u);
    EXPECT_EQ (plan.regions[0].start, 0);
    EXPECT_EQ (plan.regions[0].length, 176500);
    EXPECT_EQ (plan.regions[0].reason, ResidencyReason::Head);
    EXPECT_EQ (plan.regions[0].priority, 100);

    in.sectionStarts = { 500000, 2000000 };
    in.headStart = 5000000;   // past the end: the head is the last frame
    const auto clipped = computeResidencyPlan (in);
    ASSERT_EQ (clipped.regions.size(), 2u);
    EXPECT_EQ (clipped.regions[1].start, 999999);
    EXPECT_EQ (clipped.regions[1].length, 1);
}

TEST (Planners, LoopCrossfadeArithmetic)
{
    // A lap advances 1000 - 100 = 900 frames, because the crossfade has already played the first
    // 100 when the loop wraps.
    auto a = posicionEnElLoop (1000, 1000, 100);
    EXPECT_EQ (a.position, 100);
    EXPECT_EQ (a.partner, -1);
    // Halfway through the fade both gains are the square root of 0.5, which keeps the power
    // constant.
    auto b = posicionEnElLoop (950, 1000, 100);
    EXPECT_EQ (b.position, 50);
    EXPECT_EQ (b.partner, 950);
    EXPECT_NEAR (b.gainIn, 0.7071, 1e-4);
    EXPECT_NEAR (b.gainOut, 0.7071, 1e-4);
    auto c = posicionEnElLoop (850, 1000, 100);
    EXPECT_EQ (c.position, 850);
    EXPECT_EQ (c.partner, -1);
    // A crossfade is limited to half the loop: 8 becomes 5, leaving 10 - 5, and 3 s (132300
    // frames) becomes 50000.
    EXPECT_EQ (muestrasPorVuelta (10, 8), 5);
    EXPECT_EQ (cruceEnMuestras (100000, 3.0, 44100.0), 50000);
}

TEST (Planners, PadReadWindow)
{
    EstadoDelColchon e;
    e.fileBytes = 10000000; e.wantedAheadBytes = 3000000; e.windowStart = 0; e.windowBytes = 1000000; e.readPosition = 500000;
    // The window continues at its own end, so nothing restarts; one read brings 1 MiB although
    // 2500000 bytes are still wanted.
    const auto r = decidirSiguienteLectura (e);
    EXPECT_EQ (r.start, 1000000);
    EXPECT_EQ (r.length, 1048576);
    EXPECT_FALSE (r.restart);
    EXPECT_TRUE (estaResidente (e, 100, 0));
    EXPECT_FALSE (estaResidente (e, 999999, 2));
    EXPECT_EQ (bytesQueSePuedenSoltar (e), 500000);
}
