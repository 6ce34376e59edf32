// The projection window's plain rules: the dropout brake over time, the monitor order and
// ids, fingerprints, lookup, the page's form of the list and the base64 twin of a key.
#include "app/services/FrenoDeLaProyeccion.h"
#include "app/services/GestorDeLaVentanaDeProyeccion.h"

#include <gtest/gtest.h>

using corvantix::proyeccion::FrenoDeLaProyeccion;
using namespace corvantix::ventana_de_proyeccion;

// Checks rules that need no window, using plain values as input. The brake is fed times and
// dropout counts and carries its state from one call to the next. The monitor tests turn screen
// frames into a list, then pass that list on to the page's form, the fingerprint and the lookup.
// The last test reads a text from a message that may carry it twice, plain and in base64.
TEST (FrenoDeLaProyeccion, TwoDropoutsWithinAMinuteTripItOnce)
{
    struct Step { double at; int64_t n; bool trips; };
    struct Case { const char* what; std::vector<Step> steps; };
    // In the first row the dropouts at 0 and 59 fall within a minute, so the second trips the
    // brake, and the one at 70 reports nothing because it is already tripped. Readings of zero
    // record nothing, so in "nothing new" the dropout at 2 stands alone.
    const Case cases[] = {
        { "59 s apart", { { 0, 1, false }, { 59, 1, true }, { 70, 1, false } } },
        { "61 s apart", { { 0, 1, false }, { 61, 1, false } } },
        { "two in one reading", { { 5, 2, true } } },
        { "nothing new", { { 0, 0, false }, { 1, 0, false }, { 2, 1, false } } },
        { "time running backwards counts as the latest time", { { 100, 1, false }, { 10, 1, true } } },
    };
    for (const auto& c : cases)
    {
        FrenoDeLaProyeccion f;
        for (const auto& s : c.steps)
            EXPECT_EQ (f.registrar (s.at, s.n), s.trips) << c.what << " at " << s.at;
    }

    FrenoDeLaProyeccion f;
    EXPECT_TRUE (f.registrar (0, 2));
    EXPECT_FALSE (f.registrar (1, 5)); // tripped: neither recorded nor reported
    // Going back to normal also forgets the earlier dropouts: the one at 2 is less than a minute
    // after those at 0, yet it takes another at 3 to trip the brake.
    f.volverAlModoNormal();
    EXPECT_FALSE (f.registrar (2, 1));
    EXPECT_TRUE (f.registrar (3, 1));
}

TEST (MonitorList, MainFirstThenLeftToRightWithPhysicalAreas)
{
    const std::vector<PantallaDelMarco> displays = {
        { { 0, 0, 1440, 900 }, { 0, 0 }, 2.0, true },          // a laptop at scale 2
        { { -3840, 0, 1920, 1080 }, { -3840, 0 }, 1.0, false },
        { { -1920, 0, 1920, 1080 }, { -1920, 0 }, 1.0, false },
    };
    const auto list = monitoresDe (displays, {});
    ASSERT_EQ (list.size(), 3u);
    EXPECT_EQ (list[0].id, "juce:0,0");
    // The area is in physical pixels: 1440 x 900 at scale 2 gives 2880 x 1800.
    EXPECT_EQ (list[0].area, juce::Rectangle<int> (0, 0, 2880, 1800));
    EXPECT_EQ (list[1].id, "juce:-3840,0");
    EXPECT_EQ (list[2].id, "juce:-1920,0");
    EXPECT_TRUE (list[0].nombre.isEmpty());

    // A screen the system names with the same frame takes its id, name and connection.
    const auto named = monitoresDe (displays, { { "UUID-1", juce::String::fromUTF8 ("Pantalla integrada \xc3\xa9"), true, { 0, 0, 1440, 900 } },
                                                { "UUID-2", "Other", false, { 5, 5, 10, 10 } } });
    EXPECT_EQ (named[0].id, "mac:UUID-1");
    EXPECT_EQ (named[0].conexion, "interna");
    EXPECT_EQ (named[1].id, "juce:-3840,0");

    const auto v = listaDeMonitoresComoVar (named);
    EXPECT_EQ (v[0]["nombre"].toString(), named[0].nombre);
    juce::MemoryOutputStream decoded;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (decoded, v[0]["nombreB64"].toString()));
    EXPECT_EQ (decoded.toUTF8(), named[0].nombre);
    EXPECT_EQ ((int) v[0]["ancho"], 2880);
    EXPECT_EQ ((int) v[0]["alto"], 1800);
    EXPECT_TRUE ((bool) v[0]["principal"]);
    EXPECT_FALSE ((bool) v[1]["principal"]);
}

TEST (MonitorList, FingerprintsAndLookup)
{
    std::vector<PantallaDelMarco> displays = { { { 0, 0, 1280, 720 }, { 0, 0 }, 1.0, true }, { { 1280, 0, 1024, 768 }, { 1280, 0 }, 1.0, false } };
    const auto before = monitoresDe (displays, {});
    // Each monitor adds its id, "@", then x, y, width and height, and a closing ";".
    EXPECT_EQ (GestorDeLaVentanaDeProyeccion::huellaDe (before), "juce:0,0@0 0 1280 720;juce:1280,0@1280 0 1024 768;");
    displays[1].totalArea.setWidth (800);
    EXPECT_NE (GestorDeLaVentanaDeProyeccion::huellaDe (monitoresDe (displays, {})), GestorDeLaVentanaDeProyeccion::huellaDe (before));
    // The screen has a name but an empty id, so the monitor keeps its "juce:" id and the name
    // alone must not change the fingerprint. Both lists are made after the width was changed, so
    // they differ in nothing else.
    const auto renamed = monitoresDe (displays, { { "", "Name", false, { 0, 0, 1280, 720 } } });
    const auto unnamed = monitoresDe (displays, {});
    EXPECT_EQ (GestorDeLaVentanaDeProyeccion::huellaDe (renamed), GestorDeLaVentanaDeProyeccion::huellaDe (unnamed));

    EXPECT_EQ (GestorDeLaVentanaDeProyeccion::buscar (before, "juce:1280,0").area.getWidth(), 1024);
    // A lookup that finds nothing returns a monitor with an empty id, and so does an empty id
    // asked for.
    EXPECT_TRUE (GestorDeLaVentanaDeProyeccion::buscar (before, "juce:9,9").id.isEmpty());
    EXPECT_TRUE (GestorDeLaVentanaDeProyeccion::buscar (before, "").id.isEmpty());
}

TEST (ProjectionKeys, TheBase64TwinWinsWhenItDecodes)
{
    auto message = [] (std::initializer_list<std::pair<const char*, juce::var>> keys)
    {
        // The var returned below takes shared ownership of the object and frees it with the last
        // reference.
        auto* o = new juce::DynamicObject();
        for (const auto& [k, v] : keys)
            o->setProperty (k, v);
        return juce::var (o);
    };
    const auto id = juce::String::fromUTF8 ("mac:\xc3\xa9");
    const auto b64 = juce::Base64::toBase64 (id.toRawUTF8(), id.getNumBytesAsUTF8());
    EXPECT_EQ (textoDelJson (message ({ { "monitorIdB64", b64 }, { "monitorId", "plain" } }), "monitorId"), id);
    EXPECT_EQ (textoDelJson (message ({ { "monitorIdB64", "***" }, { "monitorId", "plain" } }), "monitorId"), "plain");
    // 2049 groups of four make 8196 characters of well-formed base64: the twin is passed over for
    // its length, not because it fails to decode.
    EXPECT_EQ (textoDelJson (message ({ { "monitorIdB64", juce::String::repeatedString ("QUFB", 2049) }, { "monitorId", "plain" } }), "monitorId"), "plain");
    EXPECT_EQ (textoDelJson (message ({ { "monitorId", "plain" } }), "monitorId"), "plain");
}
