// A marker list's "CORE_INVOKE" ("parseCSVSections") on the road the page drives it: the
// message text as the web view hands it over, read as the view reads it (decodePageMessage),
// the handler's work, and the script the page runs. Two lists of a million rows: the project's
// own shape (nine names over and over) and every name different (a list of takes).
//
// Beside it, in the same rounds and in turn: the general reader's road that the program took
// before (the message read into a var, its argument parsed after), and the JSON library doing
// the bare reading and writing of the same road: the message parsed, its argument parsed, and
// the same answer, built beforehand as a document, written as the event's JSON. The library does none of the
// list's analysis, so its figure is a floor, not a peer doing the same work.
//
// Each round times every road of every case once, the order turned about from round to round;
// the figures are the median of the rounds, with their min and max, and the ratios the median
// of each round's own ratio. Beside the time on the clock, the thread's CPU time, which a busy
// machine moves far less. Usage: corvantix-bench-marker-csv-road [rounds] (7 when not given).
#include "app/webview/PageBridgeScript.h"
#include "bench/PeakMemory.h"
#include "bridge/NativeBridge.h"
#include "bridge/PageJson.h"
#include "bridge/commands/CoreCommands.h"
#include "core/calls/Gateway.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace
{
    constexpr int kRows = 1000000;

    /** A DAW's region list of `rows` lines: nine names over and over, or (`distinct`) every
        name different. */
    std::string markerCsv (int rows, bool distinct)
    {
        static const char* const kNames[] = { "Intro", "Verse 1", "Pre-Chorus", "Chorus", "Verse 2", "Bridge", "Solo", "Chorus 2", "Outro" };
        std::string csv = "#,Name,Start,End,Length\r\n";
        csv.reserve ((std::size_t) rows * 48);
        for (int i = 0; i < rows; ++i)
        {
            csv.append ("R").append (std::to_string (i + 1)).append (",").append (kNames[i % 9]);
            if (distinct)
                csv.append (" take ").append (std::to_string (i));
            csv.append (",");
            csv.append (std::to_string (1 + i * 4)).append (".1.00,").append (std::to_string (5 + i * 4)).append (".1.00,4.0.00\r\n");
        }
        return csv;
    }

    /** The call as the page posts it: its argument through JSON.stringify, and the message
        around it through JSON.stringify again. */
    std::string postedText (const std::string& csv)
    {
        const auto argument = nlohmann::json ({ { "csvText", csv }, { "bpm", 120 }, { "timeSignature", { 4, 4 } } }).dump();
        return nlohmann::json ({ { "eventId", "toNative" },
                                 { "payload", { { "action", "CORE_INVOKE" }, { "messageId", 7 }, { "id", 1 },
                                                { "method", "parseCSVSections" }, { "payloadJson", argument } } } })
            .dump();
    }

    struct ScriptCounter : FrontendView
    {
        std::size_t bytes = 0;
        // The C library's count: the framework's walks the text a character at a time.
        void evaluarScript (const juce::String& script) override { bytes = std::strlen (script.toRawUTF8()); }
    };

    /** The handler as the program registers it, its reply handed to a view. */
    struct Program
    {
        ActionTable table;
        ScriptCounter view;
        Program()
        {
            registerCoreCommandHandlers (table, [this] (const juce::String& script) { emitirScriptAlFrontend (view, "CORE_INVOKE_RESPONSE", script); });
        }
        void run (const juce::var& payload)
        {
            if (const auto* handler = table.find ("CORE_INVOKE"); handler != nullptr && *handler)
                (*handler) (payload);
        }
    };

    struct Case
    {
        const char* name;
        std::string text;
        nlohmann::json envelope;   // the library's answer, built beforehand
    };

    struct Figures
    {
        std::vector<double> ms, cpuMs, peakMb;
    };

    /** The CPU time of this thread: on a machine shared with builds it moves far less than the
        time on the clock, which counts the turns the thread waited for a core. */
    double threadCpuMs()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec * 1e3 + (double) t.tv_nsec / 1e6;
    }

    double median (std::vector<double> v)
    {
        std::sort (v.begin(), v.end());
        const auto n = v.size();
        return n == 0 ? 0.0 : (n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0);
    }

    void printRow (const char* what, const std::vector<double>& v, const char* unit)
    {
        std::printf ("  %-34s median %9.3f %s  (min %9.3f, max %9.3f)\n", what, median (v), unit, *std::min_element (v.begin(), v.end()),
                     *std::max_element (v.begin(), v.end()));
    }

    /** Times one run of `work`, with the growth of peak memory over it. */
    void measure (Figures& into, const std::function<void()>& work)
    {
        const auto resident = benchmem::startPeak();
        const auto cpu = threadCpuMs();
        const auto start = std::chrono::steady_clock::now();
        work();
        const auto ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
        into.ms.push_back (ms);
        into.cpuMs.push_back (threadCpuMs() - cpu);
        into.peakMb.push_back (benchmem::peakGrowthBytes (resident) / 1e6);
    }
}

int main (int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max (1, std::atoi (argv[1])) : 7;

    std::vector<Case> cases;
    for (const bool distinct : { false, true })
    {
        Case c { distinct ? "every name different" : "project's shape", postedText (markerCsv (kRows, distinct)), {} };
        const auto message = nlohmann::json::parse (c.text);
        c.envelope = corvantix::cloud::invokeMethod ("parseCSVSections", nlohmann::json::parse (message["payload"]["payloadJson"].get<std::string>()));
        cases.push_back (std::move (c));
    }

    struct Roads
    {
        Figures road, general, library;
        std::size_t scriptBytes = 0;
    };
    std::vector<Roads> figures (cases.size());

    for (int round = 0; round < rounds; ++round)
        for (std::size_t k = 0; k < cases.size(); ++k)
        {
            const auto& c = cases[k];
            auto& f = figures[k];
            const std::function<void()> road = [&] {
                Program program;
                if (auto event = corvantix::web::decodePageMessage (std::string_view (c.text)))
                    program.run (event->payload);
                f.scriptBytes = program.view.bytes;
            };
            const std::function<void()> general = [&] {
                Program program;
                const auto decoded = corvantix::bridge::decodePageMessageJson (std::string_view (c.text));
                program.run (decoded.value.getProperty ("payload", {}));
            };
            const std::function<void()> library = [&] {
                const auto message = nlohmann::json::parse (c.text);
                const auto argument = nlohmann::json::parse (message["payload"]["payloadJson"].get_ref<const std::string&>());
                // The same answer as the page reads it: the envelope's text inside the event's.
                const auto reply = nlohmann::json ({ { "action", "CORE_INVOKE_RESPONSE" }, { "id", "1" }, { "responseJson", c.envelope.dump() } }).dump();
                if (argument.empty() || reply.empty())
                    std::abort();
            };
            // The order turned about each round: none of the three always runs on a warm cache.
            const std::vector<std::pair<Figures*, const std::function<void()>*>> order[] = {
                { { &f.road, &road }, { &f.general, &general }, { &f.library, &library } },
                { { &f.library, &library }, { &f.road, &road }, { &f.general, &general } },
                { { &f.general, &general }, { &f.library, &library }, { &f.road, &road } },
            };
            for (const auto& [into, work] : order[round % 3])
                measure (*into, *work);
            std::printf ("round %d, %-22s road %8.1f ms  general reader %8.1f ms  library %8.1f ms\n", round + 1, c.name, f.road.ms.back(),
                         f.general.ms.back(), f.library.ms.back());
            std::fflush (stdout);
        }

    std::printf ("\n%d rounds of %d rows each\n", rounds, kRows);
    for (std::size_t k = 0; k < cases.size(); ++k)
    {
        const auto& f = figures[k];
        std::vector<double> overGeneral, overLibrary;
        for (std::size_t r = 0; r < f.road.ms.size(); ++r)
        {
            overGeneral.push_back (f.road.ms[r] / f.general.ms[r]);
            overLibrary.push_back (f.road.ms[r] / f.library.ms[r]);
        }
        std::printf ("%s (message %.1f MB, script %.1f MB)\n", cases[k].name, (double) cases[k].text.size() / 1e6, (double) f.scriptBytes / 1e6);
        printRow ("road", f.road.ms, "ms");
        printRow ("general reader's road", f.general.ms, "ms");
        printRow ("library's reading and writing", f.library.ms, "ms");
        printRow ("road / general reader's road", overGeneral, "x ");
        printRow ("road / library", overLibrary, "x ");
        printRow ("road, thread CPU", f.road.cpuMs, "ms");
        printRow ("general reader's road, thread CPU", f.general.cpuMs, "ms");
        printRow ("library, thread CPU", f.library.cpuMs, "ms");
        printRow ("road, peak memory growth", f.road.peakMb, "MB");
        printRow ("general reader's road, peak growth", f.general.peakMb, "MB");
    }
    return 0;
}
