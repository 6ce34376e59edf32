/*
 * Connects the page's redundancy commands to the engine that the host owns. Most handlers copy the
 * texts or numbers they need out of the message and post a task that calls the engine, so the
 * engine is looked up when the task runs. Setting the LAN source and gathering facts for a
 * diagnosis happen directly in the dispatch. Replies are JSON objects sent through replyJson from
 * a posted task.
 */
#include "bridge/commands/RedundancyCommands.h"

#include "bridge/MessageNumbers.h"

namespace
{
// Reads a key as text. Numbers are converted, so a PIN sent as 1234 arrives as "1234", while an
// object or array counts as empty text instead of being turned into a string. A missing key is
// empty too.
juce::String text (const juce::var& m, const char* key)
{
    const auto v = m.getProperty (key, {});
    return v.isObject() || v.isArray() ? juce::String() : v.toString();
}
} // namespace

// Works out the verdict from the facts at once and posts only the sending. The task therefore
// needs nothing from the facts, which the caller may drop as soon as this returns.
void emitirDiagnosticoDeRedundancia (RedundancyCommandsHost& host, const corvantix::redundancy::HechosDeBusqueda& facts)
{
    using namespace corvantix::redundancy;
    const auto verdict = diagnosticar (facts);
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "REDUNDANCY_DIAGNOSIS");
    o->setProperty ("veredicto", textoDelVeredicto (verdict));
    o->setProperty ("tieneArregloAqui", tieneArregloAqui (verdict));
    // The cast picks juce::var's 64-bit constructor whatever integer type the field has.
    o->setProperty ("msBuscando", (juce::int64) facts.msBuscando);
    o->setProperty ("oimosUnAnuncio", facts.oimosUnAnuncio);
    o->setProperty ("interfacesDeRed", facts.interfacesDeRed);
    // The var takes ownership before posting. The task captures it by value, which keeps the
    // object alive until the reply is sent; a captured raw pointer would not.
    const juce::var message (o);
    host.post ([&host, message] { host.replyJson (message); });
}

void registerRedundancyCommandHandlers (ActionTable& table, RedundancyCommandsHost& host)
{
    table.add ("REDUNDANCY_ENABLE", [&host] (const juce::var& m)
    {
        // Only an absent "role" means "auto". A role that is present but empty goes to the engine
        // as empty text.
        const auto role = m.hasProperty ("role") ? text (m, "role") : juce::String ("auto");
        const auto pin = text (m, "pin"), workspace = text (m, "workspaceId"), user = text (m, "userId");
        host.post ([&host, role, pin, workspace, user] { host.redundancyEngine().enable (role, pin, workspace, user); });
    });
    // Without a PIN: the person accepts one of the machines the page listed ("peerKey" of
    // "REDUNDANCY_PEER_KEY_NEW" or of its "candidates"), in place of any approved before.
    table.add ("REDUNDANCY_APPROVE_PEER_KEY", [&host] (const juce::var& m)
    {
        const auto key = text (m, "key");
        host.post ([&host, key] { host.redundancyEngine().aprobarClaveDelPeer (key); });
    });
    table.add ("REDUNDANCY_DISABLE", [&host] (const juce::var&) { host.post ([&host] { host.redundancyEngine().disable(); }); });
    table.add ("REDUNDANCY_FORCE_TAKEOVER", [&host] (const juce::var&) { host.post ([&host] { host.redundancyEngine().forceTakeover(); }); });
    table.add ("REDUNDANCY_SIMULATE_LOSS", [&host] (const juce::var& m)
    {
        const int seconds = corvantix::bridge::integerOr (m, "seconds", 0);
        host.post ([&host, seconds] { host.redundancyEngine().simulateHeartbeatLoss (seconds); });
    });
    table.add ("REDUNDANCY_SEND_STATE", [&host] (const juce::var& m)
    {
        const auto state = text (m, "state");
        host.post ([&host, state] { host.redundancyEngine().sendState (state); });
    });
    table.add ("REDUNDANCY_SEND_DOCS", [&host] (const juce::var& m)
    {
        const auto docs = text (m, "docs");
        host.post ([&host, docs] { host.redundancyEngine().sendDocs (docs); });
    });
    // The manifest and the missing-song notice share one posted function.
    auto manifestOrNack = [&host] (bool manifest)
    {
        // The inner handler copies the flag and the host reference, because manifestOrNack is a
        // local that is gone once registration returns, while the table keeps what it produced.
        return [&host, manifest] (const juce::var& m)
        {
            // With the flag true, a is the manifest and b plays no part in the engine call. With
            // it false, a is the song id and b its title.
            const auto a = text (m, manifest ? "manifest" : "songId"), b = text (m, "title");
            host.post ([&host, manifest, a, b]
            {
                if (manifest)
                    host.redundancyEngine().sendManifest (a);
                else
                    host.redundancyEngine().sendSongNack (a, b);
            });
        };
    };
    table.add ("REDUNDANCY_SEND_MANIFEST", manifestOrNack (true));
    table.add ("REDUNDANCY_SONG_NACK", manifestOrNack (false));
    table.add ("REDUNDANCY_SET_LIBRARY_INDEX", [&host] (const juce::var& m)
    {
        // The index may be a nested structure shared with the message, so it is cloned before the
        // task captures it. Without "entries" the engine receives a void var.
        const auto entries = m.getProperty ("entries", {}).clone();
        host.post ([&host, entries] { host.redundancyEngine().setLibraryIndex (entries); });
    });
    table.add ("REDUNDANCY_SET_MOUNTED_IDENTITY", [&host] (const juce::var& m)
    {
        const auto setlist = text (m, "setlistId"), version = text (m, "versionId");
        host.post ([&host, setlist, version] { host.redundancyEngine().setMountedIdentity (setlist, version); });
    });
    table.add ("REDUNDANCY_SET_LAN_SOURCE", [&host] (const juce::var& m)
    {
        RedundancyEngine::FuenteLan source;
        source.activa = corvantix::bridge::flagOr (m, "activa", false);
        source.host = text (m, "host");
        // The order matters: the engine fills in the source first, and the host then passes the
        // result to the download worker. Swapped, the worker would get only what the page sent.
        host.redundancyEngine().completarFuenteLan (source);
        host.setLanSource (source);
    });
    table.add ("REDUNDANCY_DIAGNOSE", [&host] (const juce::var&)
    {
        // The facts are collected now, so the verdict describes the moment of the question even
        // though the reply is posted.
        emitirDiagnosticoDeRedundancia (host, host.redundancyEngine().hechosDeBusqueda());
    });
    table.add ("GET_REDUNDANCY_DIAGNOSTICS", [&host] (const juce::var& m)
    {
        const auto id = text (m, "id");
        host.post ([&host, id]
        {
            // Unlike the diagnosis above, the snapshot is taken inside the task, so it also
            // reflects engine tasks that were posted and run earlier. The id is echoed so the page
            // can match the answer to its request.
            auto* o = new juce::DynamicObject();
            o->setProperty ("action", "REDUNDANCY_DIAGNOSTICS");
            o->setProperty ("id", id);
            o->setProperty ("diagnostics", host.redundancyEngine().diagnosticsSnapshot());
            host.replyJson (juce::var (o));
        });
    });
}
