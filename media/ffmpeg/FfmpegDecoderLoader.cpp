/*
 * Finds the decoder module, loads it and hands out its function table. The first decodificador()
 * call runs cargar(), which walks the paths from lugaresDelModulo() and takes the first whose
 * table passes the checks. Each rejected path leaves its reason in porQue, logged together only if
 * none works.
 */
#include "media/ffmpeg/FfmpegDecoderLoader.h"

#include <dlfcn.h>

namespace corvantix::ffmpeg
{
juce::Array<juce::File> lugaresDelModulo()
{
    juce::Array<juce::File> lugares;
    lugares.add (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getChildFile ("lib").getChildFile (nombreDelModulo));
#ifdef CORVANTIX_FFMPEG_DECODER_BUILT
    // When both paths are the same, a failing file is tried and reported once, not twice.
    lugares.addIfNotAlreadyThere (juce::File (CORVANTIX_FFMPEG_DECODER_BUILT));
#endif
    return lugares;
}

namespace
{
const CxFfmpegDecoderApi* cargar()
{
    juce::StringArray porQue;
    for (const auto& f : lugaresDelModulo())
    {
        if (! f.existsAsFile())
        {
            porQue.add (f.getFullPathName() + ": not found");
            continue;
        }
        // A full path, so the loader never searches; kept loaded for the life of the process.
        void* modulo = ::dlopen (f.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (modulo == nullptr)
        {
            // dlerror() clears its message when read, so one call is kept and tested for null.
            const char* error = ::dlerror();
            porQue.add (f.getFullPathName() + ": " + juce::String (error != nullptr ? error : "cannot be loaded"));
            continue;
        }
        auto entrada = reinterpret_cast<CxFfmpegDecoderEntry> (::dlsym (modulo, CX_FFMPEG_DECODER_ENTRY));
        const CxFfmpegDecoderApi* api = entrada != nullptr ? entrada() : nullptr;
        // The version is compared before the function pointers, because a table of another version
        // may be laid out differently.
        if (api == nullptr || api->version != CX_FFMPEG_DECODER_VERSION || api->open == nullptr || api->decode == nullptr || api->close == nullptr)
        {
            porQue.add (f.getFullPathName() + ": not a decoder module of this version");
            ::dlclose (modulo);
            continue;
        }
        return api;
    }
    juce::Logger::writeToLog ("FFmpeg decoder unavailable, m4a/aac/mp4/wma files cannot be read (" + porQue.joinIntoString ("; ") + ")");
    return nullptr;
}
} // namespace

const CxFfmpegDecoderApi* decodificador()
{
    // Loaded once, whichever thread asks first; the others wait for that answer.
    static const CxFfmpegDecoderApi* const api = cargar();
    return api;
}
} // namespace corvantix::ffmpeg
