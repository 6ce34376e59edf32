// Voice commands as the front end drives them, through bridge messages only: a model installed
// from a loopback download server, the recogniser switched on (over a stand-in of the speech
// library), the grammar and section names, the microphone chosen and metered, and a phrase
// spoken by espeak-ng into the virtual microphone coming back as "VOICE_RECOGNIZED". Then what
// goes wrong: no model, no library, a language code that would leave the voice folder, and a
// microphone pulled out mid-command; the program keeps answering.
#include "tests/app/MainComponentTestSupport.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TestPump.h"
#include "tests/voice/VoiceTestSupport.h"

#include "app/MainComponent.h"
#include "storage/RememberedMode.h"
#include "storage/FileHash.h"
#include "storage/StorageRoot.h"
#include "platform/linux/audio/VirtualAudioDevice.h"
#include "platform/linux/audio/VirtualFaultScript.h"
#include "voice/VoiceInstaller.h"

#include <gtest/gtest.h>

using corvantix::platform::VirtualAudioDevice;
using corvantix::platform::VirtualFaultScript;
using maintest::message;

namespace
{
// sizeInBytes counts the terminating null, which must not be encoded: "dos" measures 4 bytes, 3
// are encoded and the result is "ZG9z".
juce::String b64 (const juce::String& s)
{
    const auto utf8 = s.toUTF8();
    return juce::Base64::toBase64 (utf8.getAddress(), utf8.sizeInBytes() - 1);
}

// A missing property arrives as a void var, whose text is empty, so it decodes to an empty string
// and shows up as a failed comparison.
juce::String unb64 (const juce::var& v)
{
    juce::MemoryOutputStream out;
    juce::Base64::convertFromBase64 (out, v.toString());
    return out.toUTF8();
}

juce::Array<juce::var> list (std::initializer_list<juce::var> items)
{
    juce::Array<juce::var> a;
    for (const auto& i : items)
        a.add (i);
    return a;
}

// Runs a whole MainComponent inside the test process over virtual audio. Messages go in as page
// events and answers are read from the record of what was sent to the page. That record is not
// emptied between steps, so a test tells a new answer from an old one by counting before it sends.
class VoiceEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        work = uniqueTempFolder ("cx-voice-e2e");
        work.createDirectory();
        wav = work.getChildFile ("frase.wav");
        // After a skip here the test body is left out but TearDown still runs, with main still
        // null.
        if (! voicetest::speak ("siguiente canción", wav))
            GTEST_SKIP() << "espeak-ng is not available";
        VirtualAudioDevice::setMicrophoneWav (wav);
        ::setenv ("CORVANTIX_AUDIO_DEVICE", "virtual", 1);
        VoiceInstaller::setCarpetaDeLaLibreria (juce::File (CORVANTIX_STUB_VOSK_DIR));
        // Models left by an earlier run would show up in "idiomas", which the first test expects
        // to start empty.
        VoiceInstaller::carpetaDeVoz().deleteRecursively();

        // The audio setup, the phrase, the library folder and the remembered mode live outside the
        // component, so they are in place before it is constructed.
        ASSERT_TRUE (maintest::saveVirtual8Setup (48000, 256));
        corvantix::modo_recordado::guardar ("charts");
        main = std::make_unique<MainComponent>();
        send (message ("SET_APP_MODE", { { "mode", "player" } }));
        ASSERT_TRUE (pumpUntil ([&] { return main->getAudioEngine().isEngineReady() && ! events ("BACKEND_READY").empty(); }, 20000));
    }

    void TearDown() override
    {
        // The program is closed first, while the virtual device, the library folder and the voice
        // folder it may be using are still there. What follows undoes settings that outlive the
        // fixture and would otherwise reach the next test.
        maintest::closeProgram (main);
        VirtualFaultScript::reset();
        VirtualAudioDevice::setMicrophoneWav ({});
        VoiceInstaller::setCarpetaDeLaLibreria ({});
        ::unsetenv ("CORVANTIX_AUDIO_DEVICE");
        corvantix::modo_recordado::guardar ("player");
        VoiceInstaller::carpetaDeVoz().deleteRecursively();
        work.deleteRecursively();
    }

    void send (const juce::var& m) { main->getWebBrowser().injectPageEvent ("toNative", m); }
    std::vector<juce::var> events (const juce::String& action) const { return maintest::eventsOf (main->getWebBrowser(), action); }

    /** Sends and waits for one more event of that action; returns it. */
    juce::var ask (const juce::var& m, const juce::String& answer, int timeoutMs = 5000)
    {
        // Counted before sending, so an older event of the same action is not taken for the
        // answer: with two already there, the wait is for a third. On a timeout the result is a
        // void var, and the caller's reads of its properties come back empty.
        const auto before = events (answer).size();
        send (m);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one.
        EXPECT_TRUE (pumpUntil ([&] { return events (answer).size() > before; }, timeoutMs)) << answer;
        const auto all = events (answer);
        return all.size() > before ? all.back() : juce::var();
    }

    /** Waits for a "VOICE_STATE" other than off after the given count; returns the last. */
    juce::var stateAfter (size_t before)
    {
        // The caller takes the count before sending. A last state of 0 keeps the wait going, so
        // this cannot confirm a switch-off; the "VOICE_DISABLE" step waits on the count itself.
        EXPECT_TRUE (pumpUntil ([&]
        {
            const auto s = events ("VOICE_STATE");
            return s.size() > before && (int) s.back()["estado"] != 0;
        }, 10000));
        const auto s = events ("VOICE_STATE");
        return s.empty() ? juce::var() : s.back();
    }

    // Looked up at each use instead of being kept, since the program opens and closes the device;
    // null is how the tests see that it is closed.
    VirtualAudioDevice* mic() { return VirtualAudioDevice::getOpened ("Virtual Mic"); }

    /** The microphone's callbacks for that many seconds, with the loop turning. */
    void speakFor (double seconds)
    {
        auto* m = mic();
        ASSERT_NE (m, nullptr);
        // At 48000 Hz and 256 samples, 2.0 s is 375 blocks. The loop goes in steps of 8, so it
        // makes 47 rounds and plays 376 blocks, a little more than asked.
        const int blocks = (int) std::ceil (seconds * m->getCurrentSampleRate() / m->getCurrentBufferSizeSamples());
        for (int i = 0; i < blocks; i += 8)
        {
            m->step (8);
            // Eight such blocks are about 43 ms of sound for 3 ms of pumping, so the phrase goes
            // in much faster than real time.
            pumpFor (3);
        }
    }

    /** A zip of a stand-in model that answers "siguiente", served by the loopback server. */
    juce::MemoryBlock modelZip()
    {
        const auto src = work.getChildFile ("pkg/modelo-es");
        voicetest::makeStandInModel (src, "siguiente", { "coro", "dos", "siguiente" });
        src.getChildFile ("am/final.mdl").replaceWithText ("x");
        const auto zip = work.getChildFile ("modelo.zip");
        // zip runs inside pkg so that the entries start with modelo-es/ and do not carry the path
        // of the temporary folder. The quotes keep paths with spaces whole.
        const auto r = runTool ({ "sh", "-c", "cd '" + work.getChildFile ("pkg").getFullPathName() + "' && zip -qr '" + zip.getFullPathName() + "' modelo-es" });
        EXPECT_EQ (r.exitCode, 0) << r.output;
        juce::MemoryBlock bytes;
        zip.loadFileAsData (bytes);
        return bytes;
    }

    // Size and hash are computed from the very bytes the server hands out, so the install passes
    // both checks. The model stays in the voice folder until TearDown, and later steps of the
    // calling test build on it.
    void installSpanish()
    {
        const auto zip = modelZip();
        server.set ("/es.zip", { 200, zip, 4096, 0 });
        const auto sha = juce::String (corvantix::storage::huellaDeLosBytes (zip.getData(), zip.getSize()));
        const auto done = ask (message ("VOICE_INSTALL", { { "codigo", "es" }, { "url", server.url ("/es.zip") }, { "bytes", (double) zip.getSize() },
                                                           { "sha256", sha } }),
                               "VOICE_INSTALL_COMPLETE", 20000);
        ASSERT_EQ (done["codigo"].toString(), "es");
    }

    // Members are destroyed in reverse order, so main, declared last, would go before the server
    // it downloads from.
    juce::File work, wav;
    LoopbackHttpServer server;
    std::unique_ptr<MainComponent> main;
};
} // namespace

// One long conversation in which the steps build on each other: the installed model lets the
// recogniser start, its words serve the section names, and the grammar and microphone chosen on
// the way are used when listening. Moving a step can break those after it.
TEST_F (VoiceEndToEnd, InstallEnableListenAndRecognise)
{
    auto state = ask (message ("GET_VOICE_INSTALL_STATE"), "VOICE_INSTALL_STATE");
    EXPECT_TRUE ((bool) state["libreriaPresente"]);
    EXPECT_EQ (state["idiomas"].size(), 0);

    installSpanish();
    ASSERT_FALSE (events ("VOICE_INSTALL_PROGRESS").empty());
    state = ask (message ("GET_VOICE_INSTALL_STATE"), "VOICE_INSTALL_STATE");
    ASSERT_EQ (state["idiomas"].size(), 1);
    EXPECT_EQ (state["idiomas"][0].toString(), "es");
    EXPECT_EQ (state["instalando"].toString(), "");

    // No "idioma": Spanish.
    const auto states = events ("VOICE_STATE").size();
    // "VOICE_ENABLE" leads to two events, the paths and the state. The states were counted before
    // sending, so a state that arrives ahead of the paths still counts as new.
    const auto paths = ask (message ("VOICE_ENABLE"), "VOICE_PATHS");
    const auto words = VoiceInstaller::carpetaDeVoz().getChildFile ("es/palabras.txt").getFullPathName();
    EXPECT_EQ (paths["listaPalabras"].toString(), words);
    EXPECT_EQ (unb64 (paths["listaPalabrasB64"]), words);
    // The states these tests meet: 0 after a disable, 1 with no library, 2 with no model, 3 with
    // the recogniser running, 4 when the model does not load.
    EXPECT_EQ ((int) stateAfter (states)["estado"], 3);

    // Section names against the model's words; an undecodable name is skipped.
    const auto adapted = ask (message ("VOICE_ADAPT_SECTIONS", { { "nombresB64", list ({ b64 ("Coro 2"), "%%%", b64 ("Puente") }) }, { "peticion", 7 } }),
                              "VOICE_SECTIONS_ADAPTED");
    EXPECT_EQ ((int) adapted["peticion"], 7);
    // Three names went in and "%%%" was dropped, so the results are indexed by the names that
    // could be decoded: 0 is "Coro 2" and 1 is "Puente".
    ASSERT_EQ (adapted["formasB64"].size(), 2);
    EXPECT_EQ (unb64 (adapted["formasB64"][0][0]), "coro dos");
    EXPECT_EQ (unb64 (adapted["formasB64"][0][1]), "segundo coro");
    EXPECT_EQ (unb64 (adapted["imposiblesB64"][1][0]), "puente");

    // An empty Base64 list: the plain phrases are the grammar.
    send (message ("VOICE_SET_GRAMMAR", { { "frasesB64", juce::Array<juce::var>() }, { "frases", list ({ "siguiente", "coro dos" }) } }));

    const auto inputs = ask (message ("VOICE_INPUTS"), "VOICE_INPUTS_LIST");
    EXPECT_TRUE (inputs["entradas"].getArray()->contains ("Virtual Mic"));
    EXPECT_EQ (inputs["tipoDriver"].toString(), "Virtual");
    const auto chosen = ask (message ("VOICE_SET_INPUT", { { "nombre", "Virtual Mic" } }), "VOICE_INPUTS_LIST");
    EXPECT_EQ (chosen["error"].toString(), "");
    EXPECT_EQ (chosen["actual"].toString(), "Virtual Mic");
    // The answer to a choice shares its action with the full list but carries no "entradas", so
    // the two are told apart by that property.
    EXPECT_FALSE (chosen.hasProperty ("entradas"));
    {
        // A second PropertiesFile on the same path reads what is on disk, which shows that the
        // choice was saved and not just held in memory.
        juce::PropertiesFile::Options o;
        o.storageFormat = juce::PropertiesFile::storeAsXML;
        juce::PropertiesFile settings (corvantix::storage::getRoot().getChildFile ("audio-settings.xml"), o);
        EXPECT_EQ (settings.getValue ("vozEntrada"), "Virtual Mic");
    }

    // The level meter while the phrase plays.
    send (message ("VOICE_MONITOR", { { "activo", true } }));
    // Gives the program time to open the microphone before it is looked up.
    pumpFor (20);
    ASSERT_NE (mic(), nullptr);
    const auto loud = [&] { for (const auto& e : events ("VOICE_LEVEL")) if ((double) e["pico"] > 0.05) return true; return false; };
    // At most 200 rounds of 8 blocks, about 8.5 s of sound at 48000 Hz and 256 samples. One loud
    // level anywhere in the record ends the loop, so a silent start of the phrase does no harm.
    for (int i = 0; i < 200 && ! loud(); ++i)
    {
        mic()->step (8);
        pumpFor (20);
    }
    ASSERT_TRUE (loud());
    send (message ("VOICE_MONITOR", { { "activo", false } }));
    pumpFor (20);
    EXPECT_FALSE (main->getVoiceHost().monitorEnMarcha());

    // Listening, then the result on the way out.
    const auto on = ask (message ("VOICE_LISTEN", { { "escuchando", true } }), "VOICE_LISTENING");
    EXPECT_TRUE ((bool) on["escuchando"]);
    EXPECT_EQ (on["error"].toString(), "");
    pumpFor (100);
    speakFor (2.0);
    // Listening is switched off once the capture queue has been drained, because the tally below
    // compares the samples captured with those the recogniser was given.
    ASSERT_TRUE (pumpUntil ([&] { return main->getMicrophone().getCaptura().getCola().disponible() == 0; }));
    const auto off = ask (message ("VOICE_LISTEN", { { "escuchando", false } }), "VOICE_LISTENING");
    EXPECT_FALSE ((bool) off["escuchando"]);
    // The result is a separate event and may come after the answer that listening is off, so it
    // gets its own wait.
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("VOICE_RECOGNIZED").empty(); }, 5000));
    const auto heard = events ("VOICE_RECOGNIZED").back();
    EXPECT_EQ (heard["texto"].toString(), "siguiente");
    EXPECT_EQ (unb64 (heard["textoB64"]), "siguiente");
    // The two plain phrases sent as the grammar.
    EXPECT_EQ ((int) heard["frases"], 2);
    EXPECT_GT ((double) heard["pico"], 0.05);
    // The recogniser is fed at 16000 Hz: 96000 samples captured at 48000 Hz should become 32000,
    // with 4 samples of slack for rounding. The microphone must still be open here, as its rate is
    // read.
    EXPECT_NEAR ((double) heard["alReconocedor"], (double) heard["capturadas"] * 16000.0 / mic()->getCurrentSampleRate(), 4.0);

    // One decodable Base64 phrase: the plain list is ignored.
    const auto grammar = VoiceInstaller::carpetaDeVoz().getChildFile ("capturas/gramatica.txt");
    send (message ("VOICE_SET_GRAMMAR", { { "frasesB64", list ({ b64 ("Coro Dos"), "%%%" }) }, { "frases", list ({ "ignorada" }) } }));
    // The phrase is lowered to "coro dos" and "[unk]" is added; neither "%%%" nor "ignorada" gets
    // in. The file is polled for its content because it may be written after the message has been
    // handled.
    ASSERT_TRUE (pumpUntil ([&] { return grammar.loadFileAsString() == "[\"coro dos\", \"[unk]\"]"; }));

    // Suspended and resumed: the recogniser runs again, the vocabulary stays empty until an enable.
    auto count = events ("VOICE_STATE").size();
    send (message ("VOICE_SUSPEND"));
    send (message ("VOICE_RESUME"));
    EXPECT_EQ ((int) stateAfter (count)["estado"], 3);
    // The same name gave "puente" as impossible earlier. With no vocabulary to compare against, no
    // word is reported.
    EXPECT_EQ (ask (message ("VOICE_ADAPT_SECTIONS", { { "nombresB64", list ({ b64 ("Puente") }) } }), "VOICE_SECTIONS_ADAPTED")["imposiblesB64"][0].size(), 0);

    // Still open for the grace; "VOICE_DISABLE" closes at once and switches the recogniser off.
    EXPECT_NE (mic(), nullptr);
    const auto before = events ("VOICE_STATE").size();
    send (message ("VOICE_DISABLE"));
    ASSERT_TRUE (pumpUntil ([&] { return events ("VOICE_STATE").size() > before; }));
    EXPECT_EQ ((int) events ("VOICE_STATE").back()["estado"], 0);
    // Checked without a further wait: by the time the state is seen as 0, the device has to be
    // closed already.
    EXPECT_EQ (mic(), nullptr);
}

// The failures run one after another on the same program, so each also shows that the one before
// left it able to answer.
TEST_F (VoiceEndToEnd, WhatGoesWrongIsReportedAndTheProgramGoesOn)
{
    // A refused install never reaches the folder.
    auto refused = ask (message ("VOICE_INSTALL", { { "codigo", "../../fuera" }, { "url", server.url ("/x.zip") }, { "sha256", "00" } }), "VOICE_INSTALL_ERROR");
    // Nothing was set up at /x.zip and "00" is no real hash, yet the reason names the code.
    EXPECT_EQ (refused["motivo"].toString(), "codigo-no-valido");
    refused = ask (message ("VOICE_INSTALL", { { "codigo", "es" } }), "VOICE_INSTALL_ERROR");
    EXPECT_EQ (refused["motivo"].toString(), "catalogo-incompleto");
    // The accented letter is written as its two UTF-8 bytes. The hex escape ends where it should
    // because the "l" after it is not a hex digit.
    EXPECT_EQ (refused["error"].toString(), juce::String::fromUTF8 ("faltan datos del cat\xc3\xa1logo"));
    // "bytes" is truncated: a body of 5 bytes against 123.9 is 5 of 123.
    server.set ("/short.zip", { 200, juce::MemoryBlock ("12345", 5), 4096, 0 });
    const auto shortDownload = ask (message ("VOICE_INSTALL", { { "codigo", "es" }, { "url", server.url ("/short.zip") }, { "bytes", 123.9 }, { "sha256", "00" } }),
                                    "VOICE_INSTALL_ERROR", 10000);
    // The hash "00" would not match either, but the missing bytes are what gets reported.
    EXPECT_EQ (shortDownload["motivo"].toString(), "descarga-incompleta");
    EXPECT_EQ ((int) shortDownload["total"], 123);

    // No model, a code that is no plain name, no library.
    auto states = events ("VOICE_STATE").size();
    send (message ("VOICE_ENABLE", { { "idioma", "fr" } }));
    auto s = stateAfter (states);
    EXPECT_EQ ((int) s["estado"], 2);
    EXPECT_EQ (s["codigo"].toString(), "modelo-no-esta");

    // A model folder whose model the library cannot load.
    VoiceInstaller::carpetaDeVoz().getChildFile ("de/conf").createDirectory();
    states = events ("VOICE_STATE").size();
    send (message ("VOICE_ENABLE", { { "idioma", "de" } }));
    s = stateAfter (states);
    // "fr" had no folder and gave 2; here de/conf exists, so the folder passes for a model and it
    // is the loading that fails.
    EXPECT_EQ ((int) s["estado"], 4);
    EXPECT_EQ (s["codigo"].toString(), "modelo-no-cargo");

    states = events ("VOICE_STATE").size();
    send (message ("VOICE_ENABLE", { { "idioma", "../../etc" } }));
    s = stateAfter (states);
    EXPECT_EQ (s["codigo"].toString(), "idioma-no-valido");

    installSpanish();
    // Moved away after Spanish is installed, so that the library is the one thing missing and the
    // state is 1 and not 2.
    VoiceInstaller::setCarpetaDeLaLibreria (work.getChildFile ("sin-libreria"));
    states = events ("VOICE_STATE").size();
    send (message ("VOICE_RESUME", { { "idioma", "es" } }));
    s = stateAfter (states);
    EXPECT_EQ ((int) s["estado"], 1);
    EXPECT_EQ (s["codigo"].toString(), "libreria-no-esta");
    EXPECT_EQ (unb64 (s["rutaB64"]), work.getChildFile ("sin-libreria/libvosk.so").getFullPathName());
    // Put back because the enable further down expects state 3.
    VoiceInstaller::setCarpetaDeLaLibreria (juce::File (CORVANTIX_STUB_VOSK_DIR));

    // No microphone opens: listening stays off with the device's error.
    for (const char* name : { "Virtual Stereo", "Virtual Mic" })
        VirtualFaultScript::setOpenFailure (name, "ocupado");
    // Both virtual devices are set to fail, so falling back from one to the other cannot make
    // listening succeed.
    const auto failed = ask (message ("VOICE_LISTEN", { { "escuchando", true } }), "VOICE_LISTENING");
    EXPECT_FALSE ((bool) failed["escuchando"]);
    EXPECT_NE (failed["error"].toString(), "");
    // The faults have to go before the next part, which needs the microphone to open.
    VirtualFaultScript::reset();

    // The microphone pulled out mid-command: listening ends with a reason, the utterance is
    // still reported, and the program answers the next message.
    states = events ("VOICE_STATE").size();
    send (message ("VOICE_ENABLE", { { "idioma", "es" } }));
    ASSERT_EQ ((int) stateAfter (states)["estado"], 3);
    ask (message ("VOICE_SET_INPUT", { { "nombre", "Virtual Mic" } }), "VOICE_INPUTS_LIST");
    // The request below adds one event for listening on, so the loss is the second after this
    // count. With 1 event here, switching on makes 2 and the unplugging makes 3, which is more
    // than 1 + 1.
    const auto listening = events ("VOICE_LISTENING").size();
    ASSERT_TRUE ((bool) ask (message ("VOICE_LISTEN", { { "escuchando", true } }), "VOICE_LISTENING")["escuchando"]);
    pumpFor (100);
    speakFor (1.0);
    VirtualFaultScript::unplug ("Virtual Mic");
    ASSERT_TRUE (pumpUntil ([&] { return events ("VOICE_LISTENING").size() > listening + 1; }));
    const auto lost = events ("VOICE_LISTENING").back();
    EXPECT_FALSE ((bool) lost["escuchando"]);
    EXPECT_TRUE (lost["error"].toString().contains ("dej"));
    // The earlier attempt in this test never started listening, so an event here belongs to the
    // interrupted command.
    EXPECT_TRUE (pumpUntil ([&] { return ! events ("VOICE_RECOGNIZED").empty(); }));
    EXPECT_TRUE ((bool) ask (message ("GET_VOICE_INSTALL_STATE"), "VOICE_INSTALL_STATE")["libreriaPresente"]);
}

// No model is installed or enabled: opening the microphone and its grace period do not depend on
// the recogniser.
TEST_F (VoiceEndToEnd, TheMicrophoneClosesTenSecondsAfterListeningStops)
{
    ask (message ("VOICE_SET_INPUT", { { "nombre", "Virtual Mic" } }), "VOICE_INPUTS_LIST");
    ASSERT_TRUE ((bool) ask (message ("VOICE_LISTEN", { { "escuchando", true } }), "VOICE_LISTENING")["escuchando"]);
    ask (message ("VOICE_LISTEN", { { "escuchando", false } }), "VOICE_LISTENING");
    // Runs in real time. Still open after 9 s and closed within 3 s more puts the closing between
    // about 9 and 12 s after listening stopped.
    pumpFor (9000);
    EXPECT_NE (mic(), nullptr);
    EXPECT_TRUE (pumpUntil ([&] { return mic() == nullptr; }, 3000));
    // The log line ties the closing to the end of the grace period; a null device alone would not
    // tell why it closed.
    EXPECT_TRUE (maintest::hasLogStartingWith (main->getWebBrowser(), "[VOZ-MIC] dispositivo CERRADO (gracia de 10 s vencida)"));
}
