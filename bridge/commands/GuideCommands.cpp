/*
 * Turns the page's guide commands into calls on GuideCommandsHost. Each handler reads its fields
 * from the message. The section, override and linearity commands queue their work through
 * host.post and test hasGuide when the task runs, while the others act within the handler.
 * Recorded indications are found by id under the storage root. A path sent by the page is used
 * only when it resolves to a place below that root, otherwise the file named by the id is offered
 * as the fallback.
 */
#include "bridge/commands/GuideCommands.h"
#include "platform/json/JsonWriter.h"

#include <filesystem>

namespace corvantix::indications
{
    // For id "a7" this gives indications/a7.wav below the root. An empty File is the refusal, and
    // callers compare against juce::File() to notice it.
    juce::File archivoDelWav (const juce::File& root, const juce::String& id)
    {
        // getChildFile follows separators and parent steps, so an id holding them could name a
        // file elsewhere; they are refused before any path is built.
        if (id.isEmpty() || id == "." || id == ".." || id.containsAnyOf ("/\\") || root == juce::File())
            return {};
        for (auto p = id.getCharPointer(); ! p.isEmpty(); ++p)
            if (*p < 0x20 || *p == 0x7f)
                return {};
        return root.getChildFile ("indications").getChildFile (id + ".wav");
    }

    // Compares whole path components, not text: with root /lib, /lib/indications/a.wav is inside,
    // while /library2/a.wav fails because "lib" and "library2" differ.
    bool dentroDeLaRaiz (const juce::File& root, const juce::String& path)
    {
        namespace fs = std::filesystem;
        if (root == juce::File() || ! juce::File::isAbsolutePath (path))
            return false;
        // The error_code overloads report failure without throwing, and weakly_canonical accepts a
        // path whose last parts do not exist yet. If either path cannot be resolved, the answer is
        // false.
        std::error_code ea, eb;
        const auto base = fs::weakly_canonical (fs::path (root.getFullPathName().toStdString()), ea);
        const auto target = fs::weakly_canonical (fs::path (path.toStdString()), eb);
        if (ea || eb)
            return false;
        auto b = base.begin();
        auto t = target.begin();
        for (; b != base.end(); ++b, ++t)
            if (t == target.end() || *b != *t)
                return false;
        // Something must be left after the root's components, so the root itself does not count as
        // inside.
        return t != target.end();
    }
}

void registerGuideCommandHandlers (ActionTable& table, GuideCommandsHost& host)
{
    using corvantix::indications::archivoDelWav;

    table.add ("SET_CUE_LANGUAGE", [&host] (const juce::var& m)
    {
        const auto language = m.hasProperty ("idioma") ? m.getProperty ("idioma", "es").toString() : juce::String ("es");
        host.setCueLanguage (language.isEmpty() ? juce::String ("es") : language);
    });

    table.add ("UPDATE_SECTIONS", [&host] (const juce::var& m)
    {
        // The sections are turned into text before posting, so the task owns its JSON and does not
        // need the message.
        host.post ([&host, json = corvantix::json::jsonText (m.getProperty ("sections", {}), true)]
        {
            if (! host.hasGuide())
                return;
            host.setSections (json);
            host.writeToLog ("AudioEngine: Cue sections updated at runtime.");
        });
    });

    table.add ("SET_SECTION_ANNOUNCEMENT_OVERRIDES", [&host] (const juce::var& m)
    {
        // Here the whole message is serialised, not a single field of it.
        host.post ([&host, json = corvantix::json::jsonText (m, true)]
        {
            if (! host.hasGuide())
                return;
            host.setSectionAnnouncementOverrides (json);
            host.writeToLog ("AudioEngine: Section announcement overrides updated.");
        });
    });

    table.add ("SET_QUEUED_IS_LINEAR_SONGMAP", [&host] (const juce::var& m)
    {
        const bool linear = m.getProperty ("value", false);
        // The marks are optional. present lets the host tell a message without them from one that
        // sends both as false: {callar: true} gives present and silence true, count false.
        const auto marks = m.getProperty ("marcasDelRecuadro", {});
        const bool present = marks.isObject();
        const bool silence = present && marks.hasProperty ("callar") && (bool) marks.getProperty ("callar", false);
        const bool count = present && marks.hasProperty ("contar") && (bool) marks.getProperty ("contar", false);
        host.post ([&host, linear, present, silence, count]
        {
            if (host.hasGuide())
                host.setQueuedIsLinear (linear, present, silence, count);
        });
    });

    table.add ("CHECK_INDICATION_AUDIO", [&host] (const juce::var& m)
    {
        juce::Array<juce::var> found;
        // Without an array of ids the loop is skipped, and the page still gets an answer with an
        // empty list.
        if (const auto* ids = m.getProperty ("indicationIds", {}).getArray())
        {
            const auto root = host.storageRoot();
            for (const auto& v : *ids)
            {
                const auto id = v.toString();
                if (id.isEmpty())
                    continue;
                const auto file = archivoDelWav (root, id);
                // An id refused as a file name, a missing file and a file of zero bytes are all
                // left out, so the page learns what is missing by absence from the list.
                if (file == juce::File() || ! file.existsAsFile() || file.getSize() < 1)
                    continue;
                auto* entry = new juce::DynamicObject();
                entry->setProperty ("indicationId", id);
                entry->setProperty ("path", file.getFullPathName());
                // The same path again as base64 of its UTF-8 bytes: "/a" becomes "L2E=".
                const auto utf8 = file.getFullPathName().toStdString();
                entry->setProperty ("pathB64", juce::Base64::toBase64 (utf8.data(), utf8.size()));
                found.add (juce::var (entry));
            }
        }
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", "INDICATION_AUDIO_STATUS");
        o->setProperty ("id", m.getProperty ("id", "").toString());
        o->setProperty ("encontradas", found);
        host.sendToFrontend (juce::var (o));
    });

    table.add ("LOAD_INDICATION_TO_RAM", [&host] (const juce::var& m)
    {
        const auto id = m.getProperty ("indicationId", "").toString();
        auto path = m.getProperty ("filePath", "").toString();
        const auto root = host.storageRoot();
        // the page names library content: with symbolic links resolved it stays in the library
        if (path.isNotEmpty() && ! corvantix::indications::dentroDeLaRaiz (root, path))
        {
            host.writeToLog ("Indication load: path outside the library, using id fallback: " + path);
            path = {};
        }
        // The fallback goes along even when the path was accepted, and is an empty File when the
        // id cannot be a file name.
        host.loadIndicationToRam (id, path, archivoDelWav (root, id));
    });

    table.add ("UNLOAD_INDICATION_FROM_RAM", [&host] (const juce::var& m) { host.unloadIndicationFromRam (m.getProperty ("indicationId", "").toString()); });
    table.add ("CLEAR_INDICATIONS", [&host] (const juce::var&) { if (host.hasGuide()) host.clearIndications(); });

    table.add ("SET_INDICATION_SCHEDULE", [&host] (const juce::var& m)
    {
        // A message without "schedule" leaves the current schedule alone; it does not clear it.
        if (m.hasProperty ("schedule") && host.hasGuide())
            host.setIndicationSchedule (m.getProperty ("schedule", {}));
    });

    table.add ("SET_INDICATION_SCHEDULE_AL_SALTAR", [&host] (const juce::var& m)
    {
        if (host.hasGuide())
            host.setHorarioAlSaltar (m);
    });
}
