#pragma once

#include "platform/linux/RegularFile.h"

#include <juce_core/juce_core.h>

namespace corvantix::loading
{
    /** A track's URL as a path: a "file://" URL loses its scheme, anything else is kept. */
    inline juce::String rutaLocal (const juce::String& url)
    {
        return url.startsWith ("file://") ? url.substring (7) : url;
    }

    /** The existing regular local file a track's URL names, or a default File when the path is
        relative, nothing is there, or it is a FIFO, device or folder (which could block a reader). */
    inline juce::File archivoLocalExistente (const juce::String& url)
    {
        const auto path = rutaLocal (url);
        if (! juce::File::isAbsolutePath (path)) return {};
        const juce::File file (path);
        return files::isRegularFile (file) ? file : juce::File();
    }
}
