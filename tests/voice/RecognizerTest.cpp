// The recogniser over stand-ins of the speech library (same C interface, scripted answers) and
// over the real library for what needs no model: every failure publishes its state and code,
// and a phrase spoken into the virtual microphone while listening becomes one result.
#include "tests/voice/VoiceTestSupport.h"
#include "tests/support/TestPump.h"

#include "platform/linux/audio/VirtualAudioDevice.h"
#include "platform/linux/audio/VirtualFaultScript.h"
#include "voice/VoiceInputDevice.h"
#include "voice/VoskRecognizer.h"

#include <gtest/gtest.h>

#include <mutex>

using corvantix::platform::VirtualAudioDevice;
using corvantix::platform::VirtualFaultScript;
using Estado = VoskRecognizer::Estado;

namespace
{
struct Published
{
    Estado estado;
    juce::String detalle, codigo, ruta;
};

struct Heard
{
    juce::String texto;
    // Both count samples of the same sound, capturadas at the microphone's rate and alReconocedor
    // at 16 kHz after conversion.
    std::uint64_t capturadas, alReconocedor;
    float pico;
    int frases;
};

// Connects a virtual microphone to a recogniser through the capture object that device owns. A
// test starts the recogniser, feeds sound through listen, and reads what the callbacks stored in
// states and heard.
class Recognizer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv ("CORVANTIX_AUDIO_DEVICE", "virtual", 1);
        // With the stepped pace the sound advances when a test calls step, so the test decides how
        // many blocks are captured.
        VirtualAudioDevice::setDefaultPace (VirtualAudioDevice::Pace::stepped);
        folder = uniqueTempFolder ("cx-recognizer");
        voz = folder.getChildFile ("voz");
        voz.createDirectory();
        device = std::make_unique<VoiceInputDevice> ([] (const juce::String&) {});
        recognizer = std::make_unique<VoskRecognizer> (device->getCaptura());
        recognizer->alCambiarEstado = [this] (Estado e, const juce::String& d, const juce::String& c, const juce::String& r)
        {
            states.push_back ({ e, d, c, r });
        };
        recognizer->alReconocer = [this] (const juce::String& t, std::uint64_t c, std::uint64_t f, float p, int n)
        {
            // Results arrive on the recogniser's thread while the test waits for them, hence the
            // lock.
            const std::scoped_lock sl (heardLock);
            heard.push_back ({ t, c, f, p, n });
        };
    }

    void TearDown() override
    {
        // The recogniser uses the capture inside device, so it has to go first. The fault script
        // and the microphone's WAV are process-wide and are put back for the next test.
        recognizer.reset();
        device.reset();
        VirtualFaultScript::reset();
        VirtualAudioDevice::setMicrophoneWav ({});
        folder.deleteRecursively();
    }

    /** Starts the recogniser and waits for the state it settles in (after the stop's "off"). */
    Published start (const juce::File& model, const juce::File& library, Estado wanted)
    {
        // A start publishes Apagado and then its outcome, so one new state is not enough. With 2
        // states stored, the wait ends at 4 or more. On a time-out the empty result keeps the
        // lookups below from going out of range.
        const auto before = states.size();
        recognizer->encender (model, library);
        EXPECT_TRUE (pumpUntil ([&] { return states.size() > before + 1; }, 10000));
        if (states.size() <= before + 1)
            return {};
        EXPECT_EQ (states[before].estado, Estado::Apagado);   // every start is a full stop first
        EXPECT_EQ (states.back().estado, wanted) << states.back().detalle;
        return states.back();
    }

    size_t heardCount()
    {
        const std::scoped_lock sl (heardLock);
        return heard.size();
    }

    /** One listening period with the microphone's phrase; returns what was heard. */
    Heard listen (double seconds = 1.5)
    {
        auto& capture = device->getCaptura();
        auto* mic = VirtualAudioDevice::getOpened ("Virtual Mic");
        EXPECT_NE (mic, nullptr);
        // Counted before the microphone opens, so that the wait at the end needs a new result and
        // is not satisfied by an earlier one.
        const auto before = heardCount();
        capture.abrirMicrofono();
        // At 48000 Hz with blocks of 480, 1.5 seconds come to 150 blocks; stepping by 8 makes that
        // 152.
        const int blocks = (int) std::ceil (seconds * mic->getCurrentSampleRate() / mic->getCurrentBufferSizeSamples());
        for (int i = 0; i < blocks; i += 8)
        {
            mic->step (8);
            pumpFor (2);
        }
        // Clearing escuchando ends the utterance, so the queue is first allowed to run empty;
        // otherwise the end of the phrase could still be waiting in it.
        EXPECT_TRUE (pumpUntil ([&] { return capture.getCola().disponible() == 0; }, 5000));
        capture.escuchando = false;
        EXPECT_TRUE (pumpUntil ([&] { return heardCount() > before; }, 5000));
        const std::scoped_lock sl (heardLock);
        return heard.empty() ? Heard {} : heard.back();
    }

    void openSpokenMicrophone()
    {
        const auto wav = folder.getChildFile ("frase.wav");
        if (! voicetest::speak ("siguiente canción", wav))
            GTEST_SKIP() << "espeak-ng is not available";
        // The WAV is chosen before the device opens. To change it later, as for silence, a test
        // closes the device and opens it again.
        VirtualAudioDevice::setMicrophoneWav (wav);
        device->elegirEntrada ("Virtual Mic");
        ASSERT_EQ (device->abrir(), "");
    }

    juce::File folder, voz;
    // Declared before the recogniser, whose thread reports into them.
    std::vector<Published> states;
    std::mutex heardLock;
    std::vector<Heard> heard;
    std::unique_ptr<VoiceInputDevice> device;
    std::unique_ptr<VoskRecognizer> recognizer;
};
} // namespace

TEST_F (Recognizer, EveryMissingPieceHasItsStateAndCode)
{
    // The model is good while the library cases run, and the library is good while the model cases
    // run, so each code has one possible cause.
    const auto model = voz.getChildFile ("es");
    voicetest::makeStandInModel (model, "hola");

    const auto none = folder.getChildFile ("sin-libreria");
    auto p = start (model, none, Estado::SinLibreria);
    EXPECT_EQ (p.codigo, "libreria-no-esta");
    EXPECT_EQ (p.ruta, none.getChildFile ("libvosk.so").getFullPathName());

    const auto junk = folder.getChildFile ("basura");
    // create also makes the missing parent folder, which has to exist before the text can be
    // written.
    junk.getChildFile ("libvosk.so").create();
    junk.getChildFile ("libvosk.so").replaceWithText ("no soy una biblioteca");
    p = start (model, junk, Estado::SinLibreria);
    EXPECT_EQ (p.codigo, "libreria-no-abrio");
    EXPECT_TRUE (p.detalle.startsWith ("No pude abrir "));

    // This library opens but is refused as incomplete. No path is reported, unlike the case where
    // the file is missing.
    p = start (model, juce::File (CORVANTIX_STUB_VOSK_INCOMPLETE_DIR), Estado::SinLibreria);
    EXPECT_EQ (p.codigo, "libreria-incompleta");
    EXPECT_EQ (p.ruta, "");

    p = start (voz.getChildFile ("fr"), juce::File (CORVANTIX_STUB_VOSK_DIR), Estado::SinModelo);
    EXPECT_EQ (p.codigo, "modelo-no-esta");
    EXPECT_EQ (p.ruta, voz.getChildFile ("fr").getFullPathName());

    const auto broken = voz.getChildFile ("roto");
    // The folder exists, so it passes the check for presence and fails on loading: the state is
    // Fallo and not SinModelo.
    broken.createDirectory();
    p = start (broken, juce::File (CORVANTIX_STUB_VOSK_DIR), Estado::Fallo);
    EXPECT_EQ (p.codigo, "modelo-no-cargo");

    recognizer->apagar();
    EXPECT_TRUE (pumpUntil ([&] { return states.back().estado == Estado::Apagado; }));
}

// The speech library itself, on a model folder that holds no model.
TEST_F (Recognizer, TheRealLibraryLoadsAndRefusesABrokenModel)
{
    const juce::File real (CORVANTIX_REAL_VOSK);
    if (! real.existsAsFile())
        GTEST_SKIP() << "the speech library is not installed (scripts/setup.sh)";
    const auto lib = folder.getChildFile ("lib");
    lib.createDirectory();
    // The recogniser is given a folder and looks for libvosk.so inside it, so the copy must have
    // exactly that name.
    ASSERT_TRUE (real.copyFileTo (lib.getChildFile ("libvosk.so")));
    const auto broken = voz.getChildFile ("es");
    broken.getChildFile ("conf").createDirectory();
    broken.getChildFile ("conf/model.conf").replaceWithText ("--basura\n");
    const auto p = start (broken, lib, Estado::Fallo);
    EXPECT_EQ (p.codigo, "modelo-no-cargo");
}

TEST_F (Recognizer, APhraseHeardWhileListeningIsOneResultAgainstTheGrammar)
{
    openSpokenMicrophone();
    const auto model = voz.getChildFile ("es");
    voicetest::makeStandInModel (model, "siguiente");
    voz.getChildFile ("diagnostico").create();
    // The numbers are padded to two digits so that name order is also age order. With 35 old files
    // and 30 kept, the first five go, and 00 is among them.
    for (int i = 0; i < 35; ++i)
        voz.getChildFile ("capturas/20000101-0000" + juce::String (i).paddedLeft ('0', 2) + "_viejo.wav").create();
    start (model, juce::File (CORVANTIX_STUB_VOSK_DIR), Estado::Listo);

    // No grammar yet: "[unk]" only, and 0 phrases.
    auto h = listen();
    EXPECT_EQ (h.texto, "siguiente");
    EXPECT_EQ (h.frases, 0);
    EXPECT_GT (h.pico, 0.05f);
    auto* mic = VirtualAudioDevice::getOpened ("Virtual Mic");
    ASSERT_NE (mic, nullptr);
    // At a device rate of 48000, 72000 captured samples should reach the recogniser as 72000 *
    // 16000 / 48000 = 24000. The tolerance of 4 allows for rounding at the ends.
    EXPECT_NEAR ((double) h.alReconocedor, (double) h.capturadas * 16000.0 / mic->getCurrentSampleRate(), 4.0);
    // The oldest captures go: 30 kept and the new one.
    EXPECT_EQ (voz.getChildFile ("capturas").findChildFiles (juce::File::findFiles, false, "*.wav").size(), 31);
    EXPECT_FALSE (voz.getChildFile ("capturas/20000101-000000_viejo.wav").exists());

    recognizer->ponerGramatica ({ "Siguiente", "coro dos" });
    // The written file shows the grammar as the library gets it: in lower case and with "[unk]"
    // added. That addition is not counted in frases, which stays at 2.
    ASSERT_TRUE (pumpUntil ([&] { return model.getSiblingFile ("capturas").getChildFile ("gramatica.txt").existsAsFile(); }));
    EXPECT_EQ (model.getSiblingFile ("capturas").getChildFile ("gramatica.txt").loadFileAsString(), "[\"siguiente\", \"coro dos\", \"[unk]\"]");
    h = listen();
    EXPECT_EQ (h.texto, "siguiente");
    EXPECT_EQ (h.frases, 2);

    // The captures: a 16 kHz WAV and the raw result, which shows the rebuilt recogniser's grammar.
    const auto capturas = voz.getChildFile ("capturas");
    const auto jsons = capturas.findChildFiles (juce::File::findFiles, false, "*siguiente*.json");
    ASSERT_FALSE (jsons.isEmpty());
    const auto saved = juce::JSON::parse (jsons.getLast().loadFileAsString());
    EXPECT_EQ (saved["appDijo"].toString(), "unk-siguiente-unk");   // the library's raw text, cleaned
    EXPECT_TRUE (saved["crudo"].toString().contains ("coro dos"));
    juce::WavAudioFormat wav;
    // The reader takes ownership of the stream, hence the release; the true makes JUCE delete the
    // stream also when no reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (jsons.getLast().withFileExtension ("wav").createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 16000.0);
    EXPECT_EQ (reader->numChannels, 1u);
    EXPECT_EQ ((juce::int64) reader->lengthInSamples, (juce::int64) saved["muestras"]);

    // Silence gives an empty text, reported all the same.
    VirtualAudioDevice::setMicrophoneWav ({});
    device->cerrar (true);
    ASSERT_EQ (device->abrir(), "");
    h = listen (0.5);
    EXPECT_EQ (h.texto, "");
}

TEST_F (Recognizer, AGrammarSetMidUtteranceWaitsAndARejectedOneKeepsThePrevious)
{
    openSpokenMicrophone();
    const auto model = voz.getChildFile ("es");
    voicetest::makeStandInModel (model, "coro");
    start (model, juce::File (CORVANTIX_STUB_VOSK_DIR), Estado::Listo);
    // Set while the microphone is closed, with time to be applied; once it is open a grammar has
    // to wait.
    recognizer->ponerGramatica ({ "coro" });
    pumpFor (100);

    auto& capture = device->getCaptura();
    auto* mic = VirtualAudioDevice::getOpened ("Virtual Mic");
    capture.abrirMicrofono();
    mic->step (40);
    ASSERT_TRUE (pumpUntil ([&] { return capture.getCola().disponible() == 0; }));
    pumpFor (50);
    // Sound has already been taken from the queue here, so both grammars arrive in the middle of
    // an utterance.
    recognizer->ponerGramatica ({ "uno" });
    recognizer->ponerGramatica ({ "uno", "dos", "tres" });
    ASSERT_TRUE (pumpUntil ([&] { return ! states.empty() && states.back().detalle == "gramatica en espera: el microfono esta abierto"; }));
    mic->step (20);
    pumpFor (100);
    // Two grammars came in during the utterance, yet the waiting is announced once.
    const auto notices = std::count_if (states.begin(), states.end(), [] (const Published& p) { return p.detalle.startsWith ("gramatica en espera"); });
    EXPECT_EQ (notices, 1);
    capture.escuchando = false;
    ASSERT_TRUE (pumpUntil ([&] { return heardCount() == 1; }));
    EXPECT_EQ (heard.back().frases, 1);   // the utterance ran on the grammar it started with

    ASSERT_TRUE (pumpUntil ([&] { return voz.getChildFile ("capturas/gramatica.txt").loadFileAsString().contains ("tres"); }));
    EXPECT_EQ (listen().frases, 3);   // only the last of the two waiting grammars was applied

    recognizer->ponerGramatica ({ "rechazar" });
    ASSERT_TRUE (pumpUntil ([&] { return states.back().detalle.startsWith ("Vosk rechazo la gramatica; sigue la anterior"); }));
    // The 21 bytes are the whole grammar text, ["rechazar", "[unk]"]: 10 and 7 for the quoted
    // words, 2 for the comma and space, 2 for the brackets.
    EXPECT_EQ (states.back().detalle, "Vosk rechazo la gramatica; sigue la anterior (frases=1 bytes=21 audioPendiente=no)");
    EXPECT_EQ (listen().frases, 3);
}

TEST_F (Recognizer, ALibraryThatChangesGrammarsInPlaceIsUsedSo)
{
    openSpokenMicrophone();
    const auto model = voz.getChildFile ("es");
    voicetest::makeStandInModel (model, "puente");
    voz.getChildFile ("diagnostico").create();
    start (model, juce::File (CORVANTIX_STUB_VOSK_SET_GRM_DIR), Estado::Listo);
    recognizer->ponerGramatica ({ "puente" });
    pumpFor (100);
    const auto h = listen();
    EXPECT_EQ (h.texto, "puente");
    EXPECT_EQ (h.frases, 1);
    const auto jsons = voz.getChildFile ("capturas").findChildFiles (juce::File::findFiles, false, "*.json");
    ASSERT_FALSE (jsons.isEmpty());
    EXPECT_TRUE (juce::JSON::parse (jsons.getLast().loadFileAsString())["crudo"].toString().contains ("puente"));
}

TEST (RecognizerNames, CaptureNamesKeepPlainLettersOnly)
{
    // Spaces become hyphens and empty text is named VACIO. A text made up only of dropped letters
    // gives an empty name, not VACIO.
    EXPECT_EQ (VoskRecognizer::nombreDeCaptura ("coro dos"), "coro-dos");
    EXPECT_EQ (VoskRecognizer::nombreDeCaptura (""), "VACIO");
    EXPECT_EQ (VoskRecognizer::nombreDeCaptura (juce::String::fromUTF8 ("\xc3\xb1")), "");
}
