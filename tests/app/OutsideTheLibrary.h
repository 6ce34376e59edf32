#pragma once

#include "storage/ChosenPaths.h"

#include <juce_core/juce_core.h>

#include <unistd.h>

/** A new folder where a person's own documents would be: outside the storage root and outside
    the system's temporary folder, whose leftovers from the page count as inside. The working
    folder or the home folder may lie in either (a checkout under /tmp), so the next place is
    tried then. An empty File when none is left. */
inline juce::File folderOutsideTheLibrary (const juce::String& prefix)
{
    for (const auto& base : { juce::File::getCurrentWorkingDirectory(), juce::File::getSpecialLocation (juce::File::userHomeDirectory),
                              juce::File ("/var/tmp"), juce::File ("/srv") })
    {
        const auto folder = base.getChildFile (prefix + "-" + juce::String ((int) ::getpid()) + "-" + juce::Uuid().toString().substring (0, 8));
        if (! folder.createDirectory().wasOk())
            continue;
        if (! corvantix::storage::rutaDeLaPaginaPermitida (folder.getChildFile ("probe")))
            return folder;
        folder.deleteRecursively();
    }
    return {};
}
