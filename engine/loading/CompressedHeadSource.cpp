// A compressed source made from a preloaded head: it plays at once from the head in memory,
// with the song's other resident regions allocated and left for the body phase to decode.
#include "engine/loading/CompressedHeadSource.h"
#include "media/LeadPadReader.h"
#include "engine/loading/Preloader.h"
#include "engine/loading/SongLoader.h"
#include "engine/stretch/StreamingPlanners.h"

#include <algorithm>
#include <cmath>

namespace corvantix::streaming
{
// Subtracts one half-open range from each span. A span from 0 to 100 with a head from 40 to 60
// gives two pieces, 0 to 40 and 60 to 100; a span wholly inside the head gives none. The pieces
// are marked true whatever the flag of their span was, while untouched spans keep their own.
std::vector<TramoResidente> tramosFueraDeLaCabecita (const std::vector<TramoResidente>& tramos, TramoResidente cabecita)
{
    std::vector<TramoResidente> out;
    const auto a = cabecita.inicio, b = cabecita.largo;
    for (const auto& t : tramos)
    {
        const auto s = t.inicio, n = t.largo, e = s + n;
        if (n <= 0)
            continue;
        // Both comparisons are strict, so a span that merely touches the head passes whole: with a
        // head from 40 to 60, a span starting at 60 fails s < a + b. An empty head cuts nothing.
        if (b > 0 && a < e && s < a + b)
        {
            if (s < a) out.push_back ({ s, a - s, true });
            if (a + b < e) out.push_back ({ a + b, e - (a + b), true });
            continue;
        }
        out.push_back (t);
    }
    return out;
}
}

namespace corvantix::loading
{
// Works in two modes. With bytesEstimados set it returns null and just writes the memory the
// source would need, or 0 when the head cannot be used; without it, it builds the source. Null
// therefore means failure in the second mode alone.
std::unique_ptr<CompressedTrackSource> SongLoader::fuenteComprimidaDesdeCabecita (const PreloadedSession& sesion, const PreloadedTrack& pista,
                                                                                 juce::int64* bytesEstimados, bool discoElegido)
{
    if (bytesEstimados != nullptr)
        *bytesEstimados = 0;
    if (pista.int16Audio == nullptr)
        return nullptr;
    const auto& head = *pista.int16Audio;
    const int c = (int) head.size();
    const auto g = pista.headStartFrame, e = pista.headEndFrame, T = pista.totalFrames, B = pista.headOffsetFrame;
    // Positions are song frames, while the head's sample 0 stands for frame B. The head must start
    // at or after B and end within the song, or the index g - B + i used by the copy would leave
    // the buffer.
    if (c <= 0 || g < 0 || e <= g || T <= 0 || e > T || g < B)
        return nullptr;
    for (const auto& ch : head)
        if (ch.largo < e - B)
            return nullptr;

    const double r = sesion.sampleRate > 0 ? sesion.sampleRate : 44100.0;
    const double ratio = 1.0;   // heads of renders are not promoted: stretched preloads keep whole renders
    corvantix::streaming::ResidencyInput in;
    // Seconds become frames here: a section at 12.5 s and 44100 Hz starts at frame 551250.
    for (double s : iniciosResidentesDe (sesion.sectionsVar)) in.sectionStarts.push_back ((int64_t) (s * r / ratio));
    in.totalFrames = T;
    in.headStart = g;
    in.sampleRate = (int32_t) r;
    in.sectionSeconds = corvantix::streaming::colchonDeSeccionPorReSiembra (reSiembraEstimada);
    in.headSeconds = 4.0;
    std::vector<corvantix::streaming::TramoResidente> planned;
    for (const auto& reg : corvantix::streaming::computeResidencyPlan (in).regions)
        planned.push_back ({ reg.start, reg.length, true });
    // The head is cut out of the plan so that no frame gets memory twice and the regions cannot
    // overlap it.
    const auto spans = corvantix::streaming::tramosFueraDeLaCabecita (planned, { g, e - g, true });
    auto fits = [T] (const corvantix::streaming::TramoResidente& t) { return t.inicio >= 0 && t.largo > 0 && t.inicio + t.largo <= T; };

    if (bytesEstimados != nullptr)
    {
        juce::int64 samples = (juce::int64) c * (e - g);
        // Two bytes for each resident sample, plus four seconds of ring at four bytes per frame
        // and channel: for stereo at 44100 Hz the ring part is 4 * 2 * 176400 = 1411200 bytes.
        for (const auto& t : spans)
            if (fits (t)) samples += (juce::int64) c * t.largo;
        *bytesEstimados = 4 * (juce::int64) c * (juce::int64) std::floor (4.0 * r) + 2 * samples;
        return nullptr;
    }

    std::vector<CompressedTrackSource::Region> regions;
    regions.reserve (spans.size() + 1);
    CompressedTrackSource::Region first;
    first.inicio = g;
    first.largo = e - g;
    first.muestras.resize ((size_t) (c * (e - g)));
    // The head keeps one array per channel, but regions are interleaved: frame i of channel k goes
    // to i * c + k.
    for (juce::int64 i = 0; i < e - g; ++i)
        for (int k = 0; k < c; ++k)
            first.muestras[(size_t) (i * c + k)] = head[(size_t) k].datos[(size_t) (g - B + i)];
    first.lista = true;
    regions.push_back (std::move (first));
    for (const auto& t : spans)
        if (fits (t))
        {
            CompressedTrackSource::Region pending;
            pending.inicio = t.inicio;
            pending.largo = t.largo;
            pending.muestras.assign ((size_t) (c * t.largo), 0);
            regions.push_back (std::move (pending));
        }
    // The source finds a region by binary search on its start, so the head has to take its place
    // among the others.
    std::sort (regions.begin(), regions.end(), [] (const auto& x, const auto& y) { return x.inicio < y.inicio; });

    double cushion = 4.0;
    std::unique_ptr<juce::AudioFormatReader> reader;
    const juce::File file (pista.url.startsWith ("file://") ? pista.url.substring (7) : pista.url);
    // Without a reader the source still plays its resident regions, and instalarCuerpo can hand it
    // a body later. With one it counts as a disk body and refuses such a handover.
    if (discoElegido && juce::File::isAbsolutePath (file.getFullPathName()) && file.existsAsFile())
    {
        reader.reset (formatManager.createReaderFor (file));
        if (reader != nullptr)
            reader = wrapWithLeadPad (std::move (reader), sesion.audioLeadPadSec);
        else
            sendDebugMessage ("[E3.6] promocion: no se pudo abrir " + file.getFileName()
                              + juce::String::fromUTF8 (" para leer del disco \xe2\x80\x94 esta pista sube su cuerpo a RAM"));
    }
    return std::make_unique<CompressedTrackSource> (nullptr, std::move (reader), std::move (regions), readAhead, cushion, contadoresDeFuente(),
                                                    CompressedTrackSource::Formato { c, r, T });
}
}
