/*
 * Turns a follower's outcome and sample gap into one line of text for a pause or resume.
 */
#include "engine/click/AlcanceAlPausar.h"

juce::String corvantix::timing::describirAlcanceAlPausar (const AlcanceAlPausar& a, double rate)
{
    // Negative gaps bring their own sign: -2205 at 44100 reads -50.0 ms. Without a positive rate
    // the milliseconds show 0.0.
    const auto amount = (a.gap > 0 ? "+" : "") + juce::String ((juce::int64) a.gap) + " muestras ("
                      + juce::String (rate > 0 ? (double) a.gap * 1000.0 / rate : 0.0, 1) + " ms)";
    if (a.outcome == 0) return "0 muestras, ya estaba";
    if (a.outcome == 1) return amount + " alcanzado";
    return a.gap != 0 ? amount + " sin tocar: fuera del tope" : juce::String ("sin tocar: datos invalidos");
}
