/*
 * Checks the rules for voice models on plain values, without creating files: which entries make a
 * model complete, when digests match, which codes may name a folder, and how offered and installed
 * languages merge into rows.
 */
#include "voice/ModelFolders.h"

#include <gtest/gtest.h>

using namespace corvantix::voice;

TEST (ModelFolders, CompleteModelsNeedTheFourEntriesExactly)
{
    // Order does not matter and further entries are allowed, but names are compared with their
    // case.
    EXPECT_TRUE (modeloPareceCompleto ({ "conf", "am", "graph", "ivector", "palabras.txt" }));
    EXPECT_FALSE (modeloPareceCompleto ({ "am", "conf", "graph" }));
    EXPECT_FALSE (modeloPareceCompleto ({ "AM", "conf", "graph", "ivector" }));
}

TEST (ModelFolders, DigestsCompareWithoutCaseOrWhiteSpaceAndNeverEmpty)
{
    const std::string d = "ab12cd";
    EXPECT_TRUE (huellaCoincide ("AB12 CD\n", d));
    EXPECT_TRUE (huellaCoincide ("ab\t12\r\ncd", "AB12CD"));
    // Two empty digests are equal as text and still must not match.
    EXPECT_FALSE (huellaCoincide ("", ""));
    EXPECT_FALSE (huellaCoincide (" \n", d));
    EXPECT_FALSE (huellaCoincide ("ab12ce", d));
}

TEST (ModelFolders, OnlyPlainCodesMayNameAFolder)
{
    for (const char* ok : { "es", "en-us", "pt_BR", "model-small-es-042", "0" })
        EXPECT_TRUE (codigoDeIdiomaValido (ok)) << ok;
    // lib, capturas and diagnostico are plain words but reserved. The last code is refused at 33
    // characters.
    for (const char* bad : { "", ".", "..", "../es", "es/../../x", "/tmp", ".descargas", "-es", "lib", "capturas", "diagnostico", "es es",
                             "es\\x", "\xc3\xb1", "abcdefghijklmnopqrstuvwxyz0123456" })
        EXPECT_FALSE (codigoDeIdiomaValido (bad)) << bad;
}

TEST (ModelFolders, LanguageRowsMergeOfferedInstalledAndActive)
{
    EstadoLocal local { true, { "es", "fr" } };
    // State 1 is offered only, 2 is the active language, and 3 is installed but not active. fr has
    // no offer, so its size is 0.
    const auto rows = resolverIdiomas ({ { "es", "Espa\xc3\xb1ol", "", 10, "" }, { "en", "English", "", 20, "" }, { "de", "", "", 5, "" } },
                                       local, "es");
    ASSERT_EQ (rows.size(), 4u);
    EXPECT_EQ (rows[0].nombre, "English");
    EXPECT_EQ (rows[0].estado, 1);
    EXPECT_EQ (rows[0].tamano, 20);
    EXPECT_EQ (rows[1].nombre, "Espa\xc3\xb1ol");
    EXPECT_EQ (rows[1].estado, 2);
    EXPECT_EQ (rows[2].codigo, "de");   // a nameless offer is listed under its code
    EXPECT_EQ (rows[3].codigo, "fr");
    EXPECT_EQ (rows[3].estado, 3);
    EXPECT_EQ (rows[3].tamano, 0);

    EXPECT_TRUE (puedeUsarse (local, "es"));
    EXPECT_FALSE (puedeUsarse (local, "en"));
    EXPECT_FALSE (puedeUsarse (local, ""));
    local.libreriaPresente = false;
    EXPECT_FALSE (puedeUsarse (local, "es"));
}
