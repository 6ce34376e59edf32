#pragma once

#include "app/ThreadedWaveformAnalysis.h"
#include "app/VoiceMicrophone.h"
#include "engine/AudioEngine.h"

/** The parts the app hands the engine, for tests and benchmarks that build an engine without
    the app: the same concrete objects through the same hand-over. */
inline AudioEngine::Parts engineParts()
{
    return AudioEngine::Parts { VoiceMicrophone::factory(), ThreadedWaveformAnalysis::factory() };
}
