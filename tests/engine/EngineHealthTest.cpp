// The CPU verdict and the task tally's description, exactly as the health lines print them.
#include "engine/health/EngineHealth.h"

#include <gtest/gtest.h>

TEST (EngineHealth, TheCpuVerdictTellsOurWorkFromAThreadKeptOffTheProcessor)
{
    const auto off = juce::String::fromUTF8 ("\xe2\x86\x92 el hilo NO estuvo corriendo: lo desalojaron o se bloque\xc3\xb3");
    const auto ours = juce::String::fromUTF8 ("\xe2\x86\x92 el trabajo es NUESTRO, corri\xc3\xb3 de verdad");
    struct Case { juce::int64 cpu, wall; juce::String text; };
    // The numbers are microseconds, so 500 prints as 0.5ms. The work counts as ours from exactly
    // 50 per cent of the elapsed time, decided on the unrounded share, and a share above 100 per
    // cent is printed as it is. A negative processor time or an elapsed time of 0 gives an empty
    // text instead of a verdict.
    const Case cases[] {
        { 0, 1000, " | cpu=0.0ms (0% del reloj) " + off },
        { 500, 1000, " | cpu=0.5ms (50% del reloj) " + ours },
        { 499, 1000, " | cpu=0.5ms (50% del reloj) " + off },   // 49.9% rounds to 50 but is below the line
        { 1500, 12000, " | cpu=1.5ms (12% del reloj) " + off },  // 12.5 rounds half to even
        { 2500, 1000, " | cpu=2.5ms (250% del reloj) " + ours },
        { -1, 1000, {} },
        { 10, 0, {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ (EngineHealth::veredictoDeCpu (c.cpu, c.wall), c.text) << c.cpu << "/" << c.wall;
}

TEST (EngineHealth, TheTaskTallyDescribesItsSlowestTask)
{
    EXPECT_EQ (EngineHealth::describirTareas ({}), " | tareas medidas: ninguna");
    corvantix::sonda::TareasDelHiloDeMensajes t;
    t.nombreDeLaMasLarga = "orden PLAY";
    t.msDeLaMasLarga = 12.34;
    t.msTotales = 20.0;
    t.cuenta = 3;
    // The longest task's 12.34 ms is printed with one decimal, as 12.3; the count and the sum come
    // straight from the tally.
    EXPECT_EQ (EngineHealth::describirTareas (t),
               juce::String::fromUTF8 (" | tareas medidas: 3, suman 20.0 ms, la que m\xc3\xa1s tiempo se llev\xc3\xb3 por s\xc3\xad sola: \xc2\xab" "orden PLAY\xc2\xbb 12.3 ms"));
}
