/*
 * Checks the path of a diagnostic from where it is raised to where it ends up: the fixed-size
 * queue, the formatter that turns an event into text, the debug event sent out and the log file on
 * disk. An event marked logOnly stays out of the debug events. Debug lines reach the file once it
 * is open and if they pass its filter, and those raised on another thread are written when the
 * message loop runs. The file tests get a folder each, with a current file and the one moved
 * aside.
 */
#include "tests/support/TempFolder.h"
#include "engine/diagnostics/AudioEventLog.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

TEST (DiagQueue, HoldsOneHundredTwentyEightThenDropsAndCountsUntilDrained)
{
    static const char* texts[] = { "a", "b" };
    corvantix::diag::ColaDeEventos<corvantix::diag::EventoDeDiag, 128> queue;
    for (int i = 0; i < 128; ++i)
    {
        corvantix::diag::EventoDeDiag e;
        e.label[0] = texts[i % 2];
        e.formatter = textosDeDiag::literal;
        // The number is the event's place in the sequence, which lets the drain show that order is
        // kept.
        e.real[0] = i;
        EXPECT_TRUE (queue.push (e));
    }
    // All 128 slots are usable; the push after them is refused and counted. Taking that count sets
    // it back to zero, so the second call gives 0.
    EXPECT_FALSE (queue.push ({}));
    std::vector<int> order;
    EXPECT_EQ (queue.drenar ([&] (const corvantix::diag::EventoDeDiag& e) { order.push_back ((int) e.real[0]); }), 128u);
    ASSERT_EQ (order.size(), size_t (128));
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ (order[(size_t) i], i);
    EXPECT_EQ (queue.tomarDescartados(), 1u);
    EXPECT_EQ (queue.tomarDescartados(), 0u);
    EXPECT_TRUE (queue.push ({}));
}

TEST (DiagQueue, NumberKeysComeFromOneTable)
{
    EXPECT_EQ (claveDeNumero (0), "0");
    EXPECT_EQ (claveDeNumero (32), "32");
    EXPECT_EQ (claveDeNumero (33), "");
    EXPECT_EQ (claveDeNumero (-1), "");
    // The same address twice shows that a reference to a stored string is returned, not a new
    // string for each call.
    EXPECT_EQ (&claveDeNumero (7), &claveDeNumero (7));
}

namespace
{
juce::String formatted (const corvantix::diag::EventoDeDiag& e) { return "[T] n=" + juce::String (e.real[0], 1); }
}

TEST (EngineDiagnostics, FormattedEventsOffTheAudioThreadGoToTheirSink)
{
    EventLog log;   // outlives the engine: its threads may still report while it stops
    AudioEngine engine { engineParts() };
    log.attach (engine);
    corvantix::diag::EventoDeDiag e;
    e.formatter = formatted;
    e.real[0] = 2.5;
    e.logOnly = true;
    engine.getLog().diagSegunElHilo (e);
    EXPECT_TRUE (log.of ("DEBUG_LOG").empty());
    e.logOnly = false;
    engine.getLog().diagSegunElHilo (e);
    EXPECT_TRUE (log.hasDebugLine ("[T] n=2.5"));
    log.clear();
    // An event without a formatter has no text and sends nothing.
    engine.getLog().diagSegunElHilo (corvantix::diag::EventoDeDiag {});
    EXPECT_TRUE (log.of ("DEBUG_LOG").empty());
}

class AudioLogFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = uniqueTempFolder ("cx-logs");
        folder.createDirectory();
    }
    void TearDown() override { folder.deleteRecursively(); }
    juce::File current() const { return folder.getChildFile ("audio-events.log"); }
    juce::File previous() const { return folder.getChildFile ("audio-events.1.log"); }
    juce::File folder;
};

TEST_F (AudioLogFiles, FilteredLinesHeartbeatAndRotation)
{
    AudioEngine engine { engineParts() };
    engine.getAudioLog().abrirElRegistroDeAudio (current(), "[INICIO] Corvantix test");
    // The line break becomes a space, so an entry stays on one line of the file, and the
    // [SR-DEBUG] line does not pass the filter. With the opening line and the heartbeat that makes
    // three.
    engine.getLog().sendDebugMessage ("[AUDIO-DEV] salida abierta\nsegunda");
    engine.getLog().sendDebugMessage ("[SR-DEBUG] nada que ver");
    engine.getAudioLog().escribirElLatidoDelRegistro();
    juce::StringArray lines;
    lines.addLines (current().loadFileAsString());
    lines.removeEmptyStrings();
    ASSERT_EQ (lines.size(), 3);
    EXPECT_TRUE (lines[0].endsWith (" [INICIO] Corvantix test"));
    EXPECT_TRUE (lines[1].endsWith (" [AUDIO-DEV] salida abierta segunda"));
    EXPECT_TRUE (lines[2].contains (" [LATIDO] salida (ninguna) | vueltas 0 | xruns ?"));
    // Local time with milliseconds and the UTC offset.
    EXPECT_EQ (lines[0][4], '-');
    // Date, separator and time to the second take 10 + 1 + 8 = 19 characters, so the point before
    // the milliseconds stands at index 19.
    EXPECT_EQ (lines[0].indexOfChar ('.'), 19);

    // A line from another thread keeps its time and is written on the message thread.
    std::thread ([&] { engine.getLog().sendDebugMessage ("[CFG-FIX] desde otro hilo"); }).join();
    ASSERT_TRUE (pumpUntil ([&] { return current().loadFileAsString().contains ("[CFG-FIX] desde otro hilo"); }));

    // Past 524,288 bytes the file moves aside; the front end gets both, older first.
    const auto before = current().loadFileAsString();
    // Fills the file to 4 bytes below the limit, so the next line would cross it and the file is
    // moved aside before that line is written. The null line ending keeps the line feed as a
    // single byte; a longer one would upset the count.
    current().appendText (juce::String::repeatedString ("x", 524288 - (int) current().getSize() - 5) + "\n", false, false, nullptr);
    engine.getLog().sendDebugMessage ("[ENERGIA] linea nueva");
    EXPECT_TRUE (previous().existsAsFile());
    EXPECT_EQ (previous().getSize(), (juce::int64) 524288 - 4);
    EXPECT_TRUE (current().loadFileAsString().endsWith ("[ENERGIA] linea nueva\n"));
    const auto bytes = engine.getAudioLog().bytesDelRegistroDeAudio();
    EXPECT_EQ ((juce::int64) bytes.getSize(), previous().getSize() + current().getSize());
    EXPECT_TRUE (bytes.toString().startsWith (before));
}

TEST_F (AudioLogFiles, ClosedLogWritesAndReadsNothingAndSleepNoticesAddAHeartbeat)
{
    AudioEngine engine { engineParts() };
    engine.getLog().sendDebugMessage ("[AUDIO-DEV] antes de abrir");
    EXPECT_EQ (engine.getAudioLog().bytesDelRegistroDeAudio().getSize(), size_t (0));
    engine.getAudioLog().abrirElRegistroDeAudio (current(), "[INICIO] x");
    engine.getAudioLog().anotarLaEnergiaDelEquipo (true);
    engine.getAudioLog().anotarLaEnergiaDelEquipo (true);
    const auto text = current().loadFileAsString();
    // A line sent before the log is opened is not kept for later.
    EXPECT_FALSE (text.contains ("antes de abrir"));
    // The second suspend notice adds no line, so the first and last positions are the same.
    EXPECT_EQ (text.indexOf ("[ENERGIA] el equipo se suspende"), text.lastIndexOf ("[ENERGIA] el equipo se suspende"));
    EXPECT_TRUE (text.contains ("[LATIDO]"));
}
