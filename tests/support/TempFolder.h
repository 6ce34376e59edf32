#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <unistd.h>

/** A folder name no other test process can pick: CTest starts many at the same
    moment, and the framework's temporary names alone can then meet. */
inline juce::File uniqueTempFolder (const juce::String& name)
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .getNonexistentChildFile (name + "-" + juce::String ((int) getpid()) + "-" + juce::Uuid().toString().substring (0, 8), {}, false);
}

/** For its lifetime the system's temporary folder (TMPDIR) is a fresh folder of this test, so
    what a test counts there is its own and not that of tests running beside it. */
class ScopedTemporaryFolder
{
public:
    explicit ScopedTemporaryFolder (const juce::String& name) : folder (uniqueTempFolder (name))
    {
        folder.createDirectory();
        if (const char* old = ::getenv ("TMPDIR"))
            previous = old, hadPrevious = true;
        ::setenv ("TMPDIR", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedTemporaryFolder()
    {
        if (hadPrevious)
            ::setenv ("TMPDIR", previous.toRawUTF8(), 1);
        else
            ::unsetenv ("TMPDIR");
        folder.deleteRecursively();
    }

    const juce::File folder;

private:
    juce::String previous;
    bool hadPrevious = false;
};
