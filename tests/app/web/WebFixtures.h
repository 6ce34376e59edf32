/*
 * Gives the web tests a throwaway folder with a three-file front end, a way to pack and damage it,
 * and a log they can search. SetUp writes src before a test calls pack, which seals a copy beside
 * it; flipByte then alters files in place. The logger is installed for the length of one test.
 */
#pragma once

#include "tests/support/TempFolder.h"
#include "app/web/BundlePacker.h"
#include "storage/bundle/FrontendBundle.h"
#include "app/webview/WebViewBackend.h"

#include <gtest/gtest.h>

namespace corvantix::testing
{
struct CapturingLogger : juce::Logger
{
    void logMessage (const juce::String& m) override { lines.add (m); }
    // Matches the start of a line, among all lines since the test began: a code logged by an
    // earlier step still counts.
    bool has (const juce::String& start) const
    {
        for (const auto& l : lines)
            if (l.startsWith (start))
                return true;
        return false;
    }
    juce::StringArray lines;
};

/** A temporary folder with a clear front end ("src") and places to pack it. */
class WebFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = uniqueTempFolder ("cx-web");
        root.createDirectory();
        src = root.getChildFile ("src");
        src.getChildFile ("assets").createDirectory();
        // Tests compare this text exactly, also after the policy tag is inserted, so a change here
        // must be carried into them.
        src.getChildFile ("index.html").replaceWithText ("<html><head><title>t</title></head><body>hola</body></html>");
        src.getChildFile ("assets/app.js").replaceWithText ("console.log('app');");
        src.getChildFile ("pantalla.html").replaceWithText ("<p>pantalla</p>");
        juce::Logger::setCurrentLogger (&logger);
    }

    void TearDown() override
    {
        // The logger is a member and JUCE does not own it, so it is uninstalled before the fixture
        // is destroyed.
        juce::Logger::setCurrentLogger (nullptr);
        root.deleteRecursively();
    }

    // Use each name once per test, since the packer refuses a target that already has content.
    juce::File pack (const juce::String& name, bool cipher = true)
    {
        corvantix_bundle::OpcionesDelEmpaquetado o;
        o.cifrar = cipher;
        o.huella = corvantix_bundle::huellaDeLaClave();
        const auto target = root.getChildFile (name);
        const auto r = corvantix_bundle::empaquetarCarpeta (src, target, o);
        EXPECT_TRUE (r.ok) << r.reason;
        return target;
    }

    static void flipByte (const juce::File& f, size_t at)
    {
        juce::MemoryBlock b;
        f.loadFileAsData (b);
        // Flipping one bit always changes the byte and keeps the length. The position must lie
        // inside the file, as it is not checked.
        static_cast<char*> (b.getData())[at] ^= 0x01;
        f.replaceWithData (b.getData(), b.getSize());
    }

    static juce::String text (const corvantix::web::Resource& r)
    {
        // The length is passed because the bytes carry no terminator.
        return juce::String::fromUTF8 (reinterpret_cast<const char*> (r.data.data()), (int) r.data.size());
    }

    juce::File root, src;
    CapturingLogger logger;
};
} // namespace corvantix::testing
