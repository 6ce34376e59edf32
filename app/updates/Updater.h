#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/**
    The program's own update framework. A check or an install reads the release feed only
    after its detached signature checked out (the very bytes checked are the ones used). An
    install downloads the package with progress into the temporary folder, checks the
    downloaded bytes against the feed's SHA-256 and size, writes those same bytes over the
    installed program through a temporary file and a rename, then quits; once the application
    loop has ended the new program is started in place of this process.

    The feed ("releases.osx.json") is one JSON object: "version" (dotted numbers), "url" (the
    package, absolute or relative to the feed's base), "sha256" (hexadecimal) and "size".
*/
namespace corvantix::updates
{
/** What a check or install tells the page: the events "UPDATE_DOWNLOAD_PROGRESS" and
    "UPDATE_ERROR". Called on the worker thread; the receiver posts. */
using Informe = std::function<void (const juce::var& event)>;

/** The feed's base address: the setting CORVANTIX_UPDATE_FEED_URL, or the built-in one. */
juce::String releaseFeedEndpoint();

/** Returns at once; on a new thread. When a newer release exists the callback gets its
    version text on the message thread. A refused feed is logged and reported. */
void checkForUpdatesAsync (juce::String baseAddress, std::function<void (juce::String)> callback, Informe informe = {});
/** Returns at once; on a new thread. Installs a newer release and quits the application. */
void applyUpdateAsync (juce::String baseAddress, Informe informe = {});

/** The start-up hook: removes what an interrupted download left in the temporary folder and what
    an interrupted install left beside the program. */
void alArrancar();

/** The running version ("1.9.2"). */
juce::String currentVersion();
/** Whether version a is newer than b, comparing dotted numbers. */
bool isNewerVersion (const juce::String& a, const juce::String& b);

/** The file an install replaces: the running executable unless a test set another. */
juce::File installTarget();
void setInstallTarget (const juce::File& target);

/** The program to start once the application loop has ended; empty when no install is armed. */
juce::File armedRestart();
/** Forgets an armed restart (tests). */
void disarmRestart();
/** Starts the armed program in place of this process (execv, same arguments); returns only
    when nothing is armed or the start failed. */
void restartIntoArmedUpdate (char** argv);
} // namespace corvantix::updates
