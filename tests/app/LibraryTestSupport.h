#pragma once

#include "tests/app/MainComponentTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPump.h"

#include "app/MainComponent.h"
#include "app/services/FileChoosers.h"
#include "storage/ChosenPaths.h"
#include "storage/RememberedMode.h"
#include "storage/StorageRoot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

/** The library's commands as the page sends them, on a main component whose storage root is a
    fresh folder "Corvantix" of this test. The engine stays on standby: none of these commands
    waits for it. */
class LibraryPage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        base = uniqueTempFolder ("library");
        root = base.getChildFile ("Corvantix");
        ASSERT_TRUE (root.createDirectory().wasOk());
        ASSERT_TRUE (corvantix::storage::setRoot (root));
        const bool withEngine = startMode() == "player";
        if (withEngine)
        {
            ASSERT_TRUE (maintest::saveVirtual8Setup (48000, 256));
        }
        corvantix::modo_recordado::guardar (startMode());
        main = std::make_unique<MainComponent>();
        main->quitApplication = [] {};
        if (withEngine)
        {
            ASSERT_TRUE (pumpUntil ([&] { return main->getAudioEngine().isEngineReady(); }));
        }
    }

    void TearDown() override
    {
        if (main != nullptr)
            main->joinEngineStart();
        main.reset();
        corvantix::modo_recordado::guardar ("player");
        corvantix::storage::olvidarElecciones();
        base.deleteRecursively();
    }

    /** "charts" leaves the engine on standby; "player" starts it on the 8-channel virtual device. */
    virtual juce::String startMode() const { return "charts"; }

    void send (const juce::String& action, std::initializer_list<std::pair<const char*, juce::var>> keys = {})
    {
        auto m = maintest::message (action, keys);
        m.getDynamicObject()->setProperty ("messageId", ++messageId);
        main->getWebBrowser().injectPageEvent ("toNative", m);
    }

    std::vector<juce::var> events (const juce::String& action) const { return maintest::eventsOf (main->getWebBrowser(), action); }

    /** The person picks this folder in the native dialog, as the page asks for one: what lies
        below it is theirs to hand the page from then on. */
    void chooseFolderInTheDialog (const juce::File& folder)
    {
        corvantix::selector::usarDialogoDePrueba ([folder] (const auto&, std::function<void (juce::Array<juce::File>)> answer)
        {
            juce::MessageManager::callAsync ([answer, folder] { answer ({ folder }); });
        });
        const auto id = "choose-" + juce::String (++messageId);
        send ("OPEN_AUDIO_FILE_PICKER", { { "id", id }, { "mode", "folder" }, { "multiple", false }, { "title", "" } });
        waitFor ("AUDIO_FILE_PICKER_RESULT", id);
        corvantix::selector::usarDialogoDePrueba ({});
    }

    /** The first event of the action whose "id" (or other key) is the value, waiting for it. */
    juce::var waitFor (const juce::String& action, const juce::var& id, const char* key = "id", int timeoutMs = 20000)
    {
        juce::var found;
        pumpUntil ([&]
        {
            for (const auto& e : events (action))
                if (e.getProperty (key, {}).toString() == id.toString())
                {
                    found = e;
                    return true;
                }
            return false;
        }, timeoutMs);
        return found;
    }

    /** The events of the action once there are at least this many, waiting for them (the
        library's file work answers from its own threads). */
    std::vector<juce::var> waitForCount (const juce::String& action, size_t count, int timeoutMs = 20000)
    {
        pumpUntil ([&] { return events (action).size() >= count; }, timeoutMs);
        return events (action);
    }

    static juce::String b64 (const juce::String& text)
    {
        const auto* u = text.toRawUTF8();
        return juce::Base64::toBase64 (u, std::strlen (u));
    }

    static juce::String b64 (const juce::MemoryBlock& bytes) { return juce::Base64::toBase64 (bytes.getData(), bytes.getSize()); }

    /** The standard output of a shell command, and its exit status. */
    static juce::String shell (const juce::String& command, int* status = nullptr)
    {
        juce::String out;
        if (auto* p = ::popen (command.toRawUTF8(), "r"))
        {
            char buffer[4096];
            size_t n = 0;
            while ((n = ::fread (buffer, 1, sizeof (buffer), p)) > 0)
                out += juce::String::fromUTF8 (buffer, (int) n);
            const int rc = ::pclose (p);
            if (status != nullptr)
                *status = WIFEXITED (rc) ? WEXITSTATUS (rc) : -1;
        }
        return out;
    }

    static juce::String quoted (const juce::File& f) { return "'" + f.getFullPathName().replace ("'", "'\\''") + "'"; }

    /** sha256sum's digest of a file. */
    static juce::String sha256sum (const juce::File& f) { return shell ("sha256sum " + quoted (f)).upToFirstOccurrenceOf (" ", false, false); }

    static juce::MemoryBlock bytesOf (const juce::String& text) { return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()); }

    juce::File base, root;
    std::unique_ptr<MainComponent> main;
    int messageId = 0;
};
