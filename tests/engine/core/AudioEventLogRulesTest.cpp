/*
 * Checks the rules of the audio event log without touching a real disk: which messages belong in
 * it, how a line is appended and when the file rotates, and how the heartbeat and power notices
 * read. The append rules work through a small disk interface, replaced here by two strings whose
 * moves, deletes and appends can be made to fail. The heartbeat text depends on the state struct
 * passed in, while the power notices depend on earlier calls, so their order within a test
 * matters.
 */
#include "engine/output/AudioEventLogRules.h"

#include <gtest/gtest.h>

#include <map>

using namespace corvantix::audio;

namespace
{
/** The two files in memory, with switchable failures. */
struct MemoryDisk : DiscoDelRegistro
{
    // The presence flags are kept apart from the text because an empty file and a missing one are
    // different cases.
    std::string actual, anterior;
    bool hayActual = false, hayAnterior = false;
    bool moveFails = false, moveFailsOnce = false, deleteFails = false, appendFails = false;

    // A missing file reports -1, not 0.
    long long tamanoDelActual() override { return hayActual ? (long long) actual.size() : -1; }
    bool pasarElActualAlAnterior() override
    {
        if (moveFails) return false;
        // The flag clears itself, so the first move fails and a second attempt succeeds.
        if (moveFailsOnce) { moveFailsOnce = false; return false; }
        // As with a real rename over the old file, the previous contents are replaced and the
        // current file ceases to exist.
        anterior = actual; hayAnterior = true;
        actual.clear(); hayActual = false;
        return true;
    }
    bool borrarElAnterior() override { anterior.clear(); hayAnterior = false; return true; }
    bool borrarElActual() override
    {
        if (deleteFails) return false;
        actual.clear(); hayActual = false;
        return true;
    }
    bool agregarAlActual (std::string_view b) override
    {
        if (appendFails) return false;
        actual.append (b); hayActual = true;
        return true;
    }
};
} // namespace

TEST (AudioEventLogFilter, AcceptsExactlyTheDeviceTagsAndTransportCommands)
{
    // A tag must match in exact case and with its closing bracket, but needs no blank after it.
    // Transport commands are compared whole, so PLAYX and "PLAY now" are both refused, and
    // [SR-DEBUG] alone is not enough to get in.
    const std::map<std::string, bool> cases {
        { "[AUDIO-DEV] x", true }, { "[AUDIO-DEV]x", true }, { "[audio-dev] x", false },
        { "[CFG-FIX] a", true }, { "[DEVICE-REBUILD] a", true }, { "[CHANGE-LISTENER] a", true }, { "[ENERGIA] a", true },
        { "[SR-DEBUG] CALLBACK TIMING *** CLOCK MISMATCH ***", true }, { "[SR-DEBUG] sendAudioDeviceList", false },
        { "Native: TRANSPORT_CONTROL PLAY", true }, { "Native: TRANSPORT_CONTROL FADE_OUT", true },
        { "Native: TRANSPORT_CONTROL PLAYX", false }, { "Native: TRANSPORT_CONTROL PLAY now", false },
        { "Native: TRANSPORT_CONTROL SEEK", false }, { "[ENERGIA]", true }, { "[ENERGIA", false }, { "", false },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ (vaAlRegistroDeAudio (text), expected) << text;
}

TEST (AudioEventLogAppend, BreaksBecomeBlanksAndTheLimitRotatesOnlyWhenPassed)
{
    MemoryDisk disk;
    auto r = agregarAlRegistro (disk, "one\r\ntwo", 100);
    EXPECT_TRUE (r.escrita);
    EXPECT_FALSE (r.rotado);
    // Carriage return and line feed each become one blank, hence two blanks; the only line feed
    // left is the one that ends the entry.
    EXPECT_EQ (disk.actual, "one  two\n");

    // 524,280 bytes and a 10-byte line (9 + line feed): over the limit, so the file rotates first.
    disk.actual.assign (524280, 'x');
    // 524280 + 10 = 524290, two bytes past the limit of 524288.
    r = agregarAlRegistro (disk, "123456789", 524288);
    EXPECT_TRUE (r.rotado);
    EXPECT_EQ (disk.anterior.size(), size_t (524280));
    EXPECT_EQ (disk.actual, "123456789\n");

    // A line that fills the file exactly up to the limit stays in it.
    disk.actual.assign (524278, 'x');
    // 524278 + 10 = 524288, equal to the limit, which does not count as passing it.
    r = agregarAlRegistro (disk, "123456789", 524288);
    EXPECT_FALSE (r.rotado);
    EXPECT_EQ (disk.actual.size(), size_t (524288));

    // A first line longer than the limit still goes into an empty file.
    MemoryDisk empty;
    // 601 bytes against a limit of 100: rotating would not help, as there is no current file to
    // move away.
    r = agregarAlRegistro (empty, std::string (600, 'y'), 100);
    EXPECT_TRUE (r.escrita);
    EXPECT_FALSE (r.rotado);
}

TEST (AudioEventLogAppend, FailedRotationsStartAgainOrDropTheLine)
{
    MemoryDisk once;
    once.actual.assign (90, 'x'); once.hayActual = true;
    once.moveFailsOnce = true;
    // 90 + 13 + 1 = 104 bytes, over the limit of 100, so a rotation is needed in all three cases.
    // Here the move is tried again and works, which counts as a normal rotation.
    auto r = agregarAlRegistro (once, "0123456789abc", 100);
    EXPECT_TRUE (r.rotado);
    EXPECT_FALSE (r.rotacionFallida);
    EXPECT_EQ (once.anterior.size(), size_t (90));

    MemoryDisk stuck;
    stuck.actual.assign (90, 'x'); stuck.hayActual = true;
    stuck.moveFails = true;
    r = agregarAlRegistro (stuck, "0123456789abc", 100);
    // When the move keeps failing, the current file is deleted and started again: the 90 old bytes
    // are lost, but the log stays within its limit and the new line is kept.
    EXPECT_TRUE (r.rotacionFallida);
    EXPECT_TRUE (r.escrita);
    EXPECT_EQ (stuck.actual, "0123456789abc\n");

    MemoryDisk locked;
    locked.actual.assign (90, 'x'); locked.hayActual = true;
    locked.moveFails = locked.deleteFails = true;
    r = agregarAlRegistro (locked, "0123456789abc", 100);
    EXPECT_TRUE (r.rotacionFallida);
    // With neither move nor delete possible, the new line is dropped, because writing it would let
    // the file grow past its limit.
    EXPECT_FALSE (r.escrita);
    EXPECT_EQ (locked.actual.size(), size_t (90));
}

TEST (AudioEventLogHeartbeat, LineShowsDeviceCountersAndLevels)
{
    EstadoDelLatido e;
    // A default state must still give a full line: the unknown xrun count shows as a question mark
    // and a zero peak as silence, not as a decibel figure.
    EXPECT_EQ (lineaDelLatido (e), "[LATIDO] salida (ninguna) | vueltas 0 | xruns ? | cadena=N | perdida=N prueba=N turno=0"
                                   " | sonando=N pos 0.0 s | musica (ninguna) | pico silencio");
    e.hayDispositivo = true; e.nombre = "Virtual 8"; e.tipo = "Virtual"; e.abierta = e.arrancada = true;
    e.frecuencia = 44100.5; e.bufer = 256; e.vueltas = 3750; e.xruns = 2; e.cadena = true;
    e.sonando = true; e.posicion = 12.34; e.hayMusica = true; e.gananciaActual = 0.5f; e.pico = 0.5f;
    // The gain shows the current value and then its target, still at the default of 1. The peak is
    // 20 * log10 (0.5) = -6.02, printed as -6.0, and 12.34 s is cut to one decimal.
    EXPECT_EQ (lineaDelLatido (e), "[LATIDO] salida 'Virtual 8' (Virtual) abierta=S arrancada=S 44100.5 Hz buffer 256 | vueltas 3750"
                                   " | xruns 2 | cadena=S | perdida=N prueba=N turno=0 | sonando=S pos 12.3 s | musica 0.500 -> 1.000 | pico -6.0 dBFS");
    e.frecuencia = 48000;
    // A whole rate is printed without decimals, unlike the 44100.5 above.
    EXPECT_NE (lineaDelLatido (e).find ("arrancada=S 48000 Hz"), std::string::npos);
}

TEST (AudioEventLogEnergy, SleepAndWakeNotices)
{
    EnergiaDelEquipo a;
    EXPECT_EQ (a.alSuspenderse (1000), "[ENERGIA] el equipo se suspende");
    // A repeated suspend notice gives an empty text, meaning nothing to log.
    EXPECT_EQ (a.alSuspenderse (1500), "");
    // 4999 ms is reported as 4 whole seconds and falls under the 5 s needed to count as a real
    // sleep; the 5000 ms further down just reaches it.
    EXPECT_EQ (a.alVolver (1000 + 4999), "[ENERGIA] el sistema aviso la vuelta 4 s despues de avisar la suspension: no llego a dormir o durmio menos de 5 s");
    EXPECT_EQ (a.alSuspenderse (10000), "[ENERGIA] el equipo se suspende");
    EXPECT_EQ (a.alVolver (15000), "[ENERGIA] el equipo volvio de la suspension tras 5 s");

    EnergiaDelEquipo b;
    EXPECT_NE (b.alVolver (100000).find ("aviso de vuelta sin aviso de suspension"), std::string::npos);
    EXPECT_EQ (b.alVolver (120000), "");   // within 30 s
    EXPECT_EQ (b.alSuspenderse (121000), "[ENERGIA] el equipo se suspende");
    // The wake time lies before the suspend time, so no duration can be worked out and the notice
    // says the clock went back.
    EXPECT_NE (b.alVolver (50).find ("retrocedio"), std::string::npos);
}
