#pragma once

#include "media/ffmpeg/FfmpegDecoderApi.h"

#include <juce_core/juce_core.h>

namespace corvantix::ffmpeg
{
/** The module's file name; it lies in "lib" beside the program. */
inline constexpr const char* nombreDelModulo = "corvantix-ffmpeg-decoder.so";

/** Where the module is looked for, in order: "lib" beside the running program, then where this
    build put it (test programs and copies of the program run from other folders). */
juce::Array<juce::File> lugaresDelModulo();

/** The decoder's functions, the module loaded on the first call (from the thread opening the
    file; never call it from the audio thread). Null when the module is missing or unusable:
    the reason is logged once and every later call answers null at once. */
const CxFfmpegDecoderApi* decodificador();
} // namespace corvantix::ffmpeg
