/*
 * Decodes the page's count-jump messages and posts the values to the host, one task per message.
 * The handlers keep no state between messages; whatever is stored or armed lives in the host.
 * Values are captured by copy, so the tasks do not depend on the message.
 */
#include "bridge/commands/CountJumpCommands.h"

#include "bridge/MessageNumbers.h"
#include "platform/json/NumberDomains.h"
#include "platform/json/Utf8Text.h"

using corvantix::bridge::flagOr;
using corvantix::bridge::integerOr;
using corvantix::bridge::numberOr;

void registerCountJumpCommandHandlers (ActionTable& table, CountJumpCommandsHost& host)
{
    table.add ("SET_COUNT_JUMP_TEMPO", [&host] (const juce::var& m)
    {
        // Tempo and meter fall back to 0 rather than to a usable 120 or 4/4, and these zeros are
        // passed on unchanged.
        const double bpm = corvantix::json::tempoOrDefault (m, "bpm", 0.0), truncate = numberOr (m, "truncateSec", 0.0);
        const int n = integerOr (m, "numerator", 0), d = integerOr (m, "denominator", 0), bars = integerOr (m, "countInBars", 2);
        const bool own = flagOr (m, "countTempoPropio", false);
        auto key = m.getProperty ("sectionKey", "").toString();
        // Names that do not survive the trip as text come as base64 of their UTF-8 bytes.
        if (m.hasProperty ("sectionKeyB64"))
        {
            juce::MemoryOutputStream decoded (256);
            // If the base64 is malformed, the plain sectionKey read above stays in use. The
            // decoded length is passed along because the stream's bytes are not a terminated
            // string.
            if (juce::Base64::convertFromBase64 (decoded, m.getProperty ("sectionKeyB64", "").toString()))
                key = corvantix::json::textFromUtf8Checked (decoded.getData(), decoded.getDataSize());
        }
        host.post ([&host, bpm, n, d, truncate, key, own, bars]
        {
            // The description is stored before the count is primed, and both calls get the same
            // values within one task.
            host.setCountJumpTempo (bpm, n, d, truncate, key, own, bars);
            host.primeCountJump (bpm, n, d, truncate, key, bars);
        });
    });
    table.add ("SET_BOUNDARY_COUNT_JUMP", [&host] (const juce::var& m)
    {
        const bool active = flagOr (m, "active", false);
        host.post ([&host, active] { host.setBoundaryCountJump (active); });
    });
    table.add ("UPDATE_COUNT_JUMP_SEEK_TARGET", [&host] (const juce::var& m)
    {
        // 0 is a real position, so an absent time is sent as -1.
        const double t = numberOr (m, "timeSeconds", -1.0);
        host.post ([&host, t] { host.updateCountJumpSeekTarget (t); });
    });
    table.add ("CORTAR_CUENTA_DEL_SALTO", [&host] (const juce::var& m)
    {
        const double t = numberOr (m, "timeSeconds", -1.0);
        host.post ([&host, t] { host.cortarCuentaDelSaltoPorClic (t); });
    });
    table.add ("ARM_COUNT_END_JUMP", [&host] (const juce::var& m)
    {
        const double t = numberOr (m, "targetSec", -1.0);
        // The only flag here that defaults to true: a message without it arms a synthetic jump.
        const bool synthetic = flagOr (m, "synthetic", true);
        host.post ([&host, t, synthetic] { host.armCountEndJump (t, synthetic); });
    });
    table.add ("SET_BOUNDARY_CLICK_MUTE", [&host] (const juce::var& m)
    {
        const bool active = flagOr (m, "active", false);
        const double target = numberOr (m, "targetSeconds", -1.0);
        host.post ([&host, active, target] { host.setBoundaryClickMute (active, target); });
    });
}
