#pragma once

#include "app/shell/SessionVerdict.h"
#include "platform/EventSink.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <optional>
#include <vector>

/**
    The session marker: a small record rewritten every 60 s while the program runs and
    removed when it closes normally, so that the next start can tell how this session ended
    (closed, abruptly, with a crash report, or with the machine going down). Owned by the main
    component from start-up to shutdown; message thread unless stated.
*/
class SesionViva : public ReportsThroughSink,
                   private juce::Timer
{
public:
    SesionViva();
    ~SesionViva() override;

    /** Forms the verdict on the previous session from the marker file left behind (with the
        crash reports and the machine's boot time), logs it, writes this session's marker and
        starts its renewal thread. Once per run. */
    void arrancar (const juce::File& markerFile, const juce::String& version, bool instalada);

    /** Answers at once, or once the verdict is formed. */
    void contestarALaInterfaz (const juce::String& requestId, std::function<void (juce::var)> callback);
    /** The "PREV_SESSION_END_RESULT" event; a verdict asks for a report at most once per run. */
    juce::var respuestaParaLaInterfaz (const juce::String& requestId);

    /** Rewrites the marker record. Renewal thread. */
    void renovarLaMarca();

    const corvantix::observability::JuicioDeSesion& juicio() const noexcept { return verdict; }
    /** The default marker file: "sesion-viva.json" of the app data folder. */
    static juce::File archivoDeLaMarca();
    /** When the machine booted (btime of /proc/stat), ms since 1970; 0 when unknown. */
    static int64_t arranqueDelEquipoMs();

    struct Pregunta
    {
        juce::String requestId;
        std::function<void (juce::var)> callback;
    };

private:
    void timerCallback() override {}

    struct HiloDeLaMarca : juce::Thread
    {
        explicit HiloDeLaMarca (SesionViva& s) : juce::Thread ("Marca de sesion viva"), owner (s) {}
        void run() override;
        SesionViva& owner;
    };

    juce::File markerFile;
    corvantix::observability::MarcaDeSesion marker;
    corvantix::observability::JuicioDeSesion verdict;
    bool informado = false;
    bool avisoDeEscritura = false;   // renewal thread only
    std::vector<Pregunta> preguntas;
    HiloDeLaMarca thread { *this };
};
