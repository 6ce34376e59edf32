// Audio thread: the click audit's records of each click fired, queued as diagnostics.
#include "engine/click/MetronomeAudioSource.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr const char* layerNames[4] = { "ACC", "Q", "8th", "16th" };
}

// Measures the distance from the layer's previous click twice, in samples and in wall time, which
// tells clicks placed close together from blocks rendered close together.
void MetronomeAudioSource::logClickAuditFire (int layer, int offset, int beatNumber, double beatTime, bool accent, const char* source) noexcept
{
    const juce::int64 s = position + offset;
    auto& lastS = lastAuditSample[(size_t) layer];
    auto& lastW = lastAuditWallMs[(size_t) layer];
    // -1 means there is no earlier click on this layer. 24000 samples at 48000 Hz give 500 ms.
    const double gap = lastS >= 0 && sampleRate > 0 ? (double) (s - lastS) * 1000.0 / sampleRate : -1.0;
    const double w = juce::Time::getMillisecondCounterHiRes();
    const double wallGap = lastW >= 0 ? w - lastW : -1.0;
    lastS = s;
    lastW = w;
    if (auditClicksLeft.fetch_sub (1) - 1 < 0)
        auditClicksLeft = 0;
    if (diagSink)
    {
        EventoDeDiag e;
        e.integer[0] = layer;
        e.label[0] = layerNames[layer];
        e.label[1] = auditLabelText != nullptr ? auditLabelText : "audit";
        e.label[2] = source;
        e.integer[1] = beatNumber;
        e.real[0] = beatTime;
        e.integer[2] = s;
        e.integer[3] = offset;
        e.real[1] = gap;
        e.real[2] = wallGap;
        const bool near = gap >= 0 && gap < 50;
        // Bit 1 is the accent, 2 a sample gap under 50 ms, 4 a wall gap also under 50 ms. An
        // accented click 10 ms after the last, with a wall gap of 200 ms, gives 3.
        e.integer[4] = (accent ? 1 : 0) | (near ? 2 : 0) | (near && wallGap >= 0 && wallGap < 50 ? 4 : 0);
        e.formatter = textosDeDiag::clickAuditFire;
        post (e);
    }
    // Done after the event has taken the label, so the last counted click still carries it.
    if (auditClicksLeft.load() == 0)
        auditLabelText = nullptr;
}
