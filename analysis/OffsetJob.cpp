/*
 * Measures the time shift between an original recording and the sum of its stems. A window from
 * the middle of the original is folded to mono, the same stretch of every usable stem is added
 * into a second window, and the two go to the estimator. Positions and lengths are counted in
 * frames at 44,100 Hz, whatever the files' own rates. The job function resolves the paths, turns
 * exceptions into an error result and builds the answer.
 */
#include "analysis/OffsetJob.h"

#include "media/PcmLength.h"
#include "analysis/ReaderWalk.h"
#include "analysis/StemPaths.h"
#include "analysis/TimelineOffset.h"
#include "media/AppAudioFormats.h"

#include <cmath>

namespace corvantix::stems
{
    juce::int64 largoA44k (const juce::AudioFormatReader& reader, const juce::File& file)
    {
        const auto frames = corvantix::sanePcmReaderLength (reader, file.getSize());
        // Adding 0.5 before the cast rounds to the nearest frame: 96,001 frames at 48,000 Hz
        // become 88,201.
        return (juce::int64) ((double) frames * 44100.0 / reader.sampleRate + 0.5);
    }

    // An empty string means success. The length is written only once the reader has opened, so
    // callers must test the text before they use it.
    juce::String abrirOriginal (juce::AudioFormatManager& formats, const juce::File& original,
                                std::unique_ptr<juce::AudioFormatReader>& reader, juce::int64& length44k)
    {
        if (! original.existsAsFile())
            return "original no encontrado: " + original.getFullPathName();
        reader = corvantix::analysis::abrirLector (formats, original);
        if (reader == nullptr)
            return "no se pudo leer el original";
        length44k = largoA44k (*reader, original);
        if (length44k < 1)
            return juce::String::fromUTF8 ("el original tiene duraci\xc3\xb3n 0");
        return {};
    }

    ResultadoDesfase medirDesfaseOriginalVsPistas (juce::AudioFormatManager& formats, const juce::File& original,
                                                    const std::vector<juce::File>& stems, double windowSeconds,
                                                    const std::function<void (const juce::String&)>& log, const std::function<bool()>& stop)
    {
        ResultadoDesfase r;
        if (stems.empty())
        {
            r.error = "sin pistas contra las que medir";
            return r;
        }
        std::unique_ptr<juce::AudioFormatReader> reader;
        juce::int64 L = 0;
        if (r.error = abrirOriginal (formats, original, reader, L); r.error.isNotEmpty())
            return r;
        // A window that is not finite or is under one second becomes one second; 30 seconds give
        // 1,323,000 frames.
        const auto W = (juce::int64) std::llround (juce::jmax (std::isfinite (windowSeconds) ? windowSeconds : 1.0, 1.0) * 44100.0);
        r.largoVentana = juce::jmin (W, L);
        // Centres the window: an original of 10,000,000 frames with a window of 1,323,000 starts
        // at 4,338,500. An original shorter than the window is used whole, from 0.
        r.inicioVentana = (L - r.largoVentana) / 2;

        // Both start silent, so frames a file does not deliver stay at zero and the two windows
        // keep equal length.
        std::vector<float> a ((size_t) r.largoVentana, 0.0f), b ((size_t) r.largoVentana, 0.0f);
        // The offset passed to the callback counts from the start of the window, so it indexes the
        // array directly.
        corvantix::analysis::recorrerReader (*reader, r.inicioVentana, r.largoVentana,
            [&] (const float* left, const float* right, int n, juce::int64 offset) {
                for (int i = 0; i < n; ++i)
                    a[(size_t) (offset + i)] = (left[i] + right[i]) * 0.5f;
            }, stop);
        // Only the samples in a are needed from here on, so the original is closed before the
        // stems are opened one at a time.
        reader.reset();

        for (const auto& f : stems)
        {
            if (! f.existsAsFile())
            {
                log ("MEASURE_TIMELINE_OFFSET: pista no encontrada, se omite: " + f.getFullPathName());
                continue;
            }
            auto stem = corvantix::analysis::abrirLector (formats, f);
            if (stem == nullptr)
            {
                log ("MEASURE_TIMELINE_OFFSET: pista ilegible, se omite: " + f.getFullPathName());
                continue;
            }
            // S is how much of the stem lies after the window's start. A stem of 4,000,000 frames
            // against a start of 4,338,500 gives a negative S; it is skipped without a log line
            // and not counted.
            const auto S = largoA44k (*stem, f) - r.inicioVentana;
            const auto count = juce::jmin (S, r.largoVentana);
            if (S < 0 || count <= 0)
                continue;
            // The stem is read from the same position as the original, so any shift between them
            // survives in the windows. The callback adds to b, where the original's assigned to a.
            corvantix::analysis::recorrerReader (*stem, r.inicioVentana, count,
                [&] (const float* left, const float* right, int n, juce::int64 offset) {
                    for (int i = 0; i < n; ++i)
                        b[(size_t) (offset + i)] += (left[i] + right[i]) * 0.5f;
                }, stop);
            ++r.pistas;
        }
        if (r.pistas == 0)
        {
            r.error = "ninguna pista se pudo leer";
            return r;
        }
        // The order matters: the original comes first and the stems' sum second, which fixes the
        // sign of the result.
        const auto e = corvantix::audio::estimarDesfase (a.data(), (std::int64_t) a.size(), b.data(), (std::int64_t) b.size(), {});
        r.ok = true;
        r.desfase = e.desfase;
        r.correlacion = e.correlacion;
        r.nitidez = e.nitidez;
        r.confiable = e.confiable;
        return r;
    }

    // A failed result is sent with its measured fields at zero or false, and the error text is
    // added only when there is one.
    juce::var respuestaDeDesfase (const juce::String& id, const ResultadoDesfase& r)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", "TIMELINE_OFFSET_RESULT");
        o->setProperty ("id", id);
        o->setProperty ("ok", r.ok);
        // Sent as a double, which holds whole numbers exactly up to 2^53.
        o->setProperty ("desfase", r.ok ? (double) r.desfase : 0.0);
        o->setProperty ("correlacion", r.ok ? r.correlacion : 0.0);
        o->setProperty ("nitidez", r.ok ? r.nitidez : 0.0);
        o->setProperty ("confiable", r.ok && r.confiable);
        o->setProperty ("sampleRate", 44100);
        o->setProperty ("pistas", r.ok ? r.pistas : 0);
        if (r.error.isNotEmpty())
            o->setProperty ("error", r.error);
        return juce::var (o);
    }

    juce::var trabajoDeDesfase (const juce::String& id, const juce::String& original, const juce::StringArray& stems, double window,
                                const std::function<bool()>& stop)
    {
        ResultadoDesfase r;
        // Whatever is thrown while opening or measuring ends here as an error answer, so the
        // requester still gets a reply under its id.
        try
        {
            juce::AudioFormatManager formats;
            corvantix::registerAppAudioFormats (formats);
            std::vector<juce::File> files;
            for (const auto& s : stems)
                files.push_back (resolverArchivo (s));
            r = medirDesfaseOriginalVsPistas (formats, resolverArchivo (original), files, window,
                                              [] (const juce::String& line) { juce::Logger::writeToLog (line); }, stop);
        }
        catch (const std::exception& e)
        {
            r = {};
            r.error = juce::String::fromUTF8 ("excepci\xc3\xb3n: ") + e.what();
        }
        catch (...)
        {
            r = {};
            r.error = juce::String::fromUTF8 ("excepci\xc3\xb3n desconocida");
        }
        // A stop can cut the walks short and leave the windows partly silent, so whatever was
        // measured is dropped, with no log line and no answer.
        if (stop())
            return juce::var();
        juce::Logger::writeToLog ("MEASURE_TIMELINE_OFFSET: ok=" + juce::String (r.ok ? 1 : 0) + " desfase=" + juce::String (r.desfase)
                                  + " corr=" + juce::String (r.correlacion, 3) + " nitidez=" + juce::String (r.nitidez, 1)
                                  + " confiable=" + juce::String (r.confiable ? 1 : 0) + (r.error.isNotEmpty() ? " error=" + r.error : juce::String()));
        return respuestaDeDesfase (id, r);
    }
}
