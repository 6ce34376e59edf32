#include "core/crypto/IntegridadDelBundle.h"
#include "core/crypto/Sha256.h"
#include "tests/support/RowNames.h"

#include <gtest/gtest.h>

using namespace corvantix::crypto;

namespace
{
std::array<uint8_t, 32> huella()
{
    std::array<uint8_t, 32> f {};
    for (size_t i = 0; i < f.size(); ++i)
        f[i] = uint8_t (i * 7 + 3);
    return f;
}

std::string entrada (const std::string& content, const std::string& path) { return aHex (sha256 (content)) + " " + path + "\n"; }

/** A manifest of these lines, sealed correctly whatever the lines say. */
std::string sellar (const std::string& lines, ModoDelSello mode = modoCifrado)
{
    const auto body = encabezadoDelManifiesto (mode) + lines;
    const auto key = llaveDeIntegridad (huella(), mode);
    return body + "hmac " + aHex (hmacSha256 (key.data(), key.size(), reinterpret_cast<const uint8_t*> (body.data()), body.size())) + "\n";
}
} // namespace

TEST (ManifiestoDeIntegridad, HeadersAndLabelsHaveTheirLengths)
{
    EXPECT_EQ (encabezadoDelManifiesto (modoCifrado).size(), 24u);
    EXPECT_EQ (encabezadoDelManifiesto (modoCifrado).back(), '\n');
    EXPECT_EQ (encabezadoDelManifiesto (modoClaro).size(), 30u);
    EXPECT_EQ (etiquetaDelSello (modoCifrado).size(), 20u);
    EXPECT_EQ (etiquetaDelSello (modoClaro).size(), 26u);
}

TEST (ManifiestoDeIntegridad, WrittenManifestReadsBackInBothModes)
{
    Tabla t { { "a.js", sha256 ("a") }, { "assets/b.css", sha256 ("b") }, { "index.html", sha256 ("i") } };
    for (const auto mode : { modoCifrado, modoClaro })
    {
        const auto text = escribirManifiestoDeIntegridad (t, huella(), mode);
        const auto read = leerManifiestoDeIntegridad (text, huella(), mode);
        ASSERT_TRUE (read.has_value());
        EXPECT_EQ (*read, t);
        // The other mode's header and key do not read it.
        EXPECT_FALSE (leerManifiestoDeIntegridad (text, huella(), mode == modoClaro ? modoCifrado : modoClaro).has_value());
    }
}

struct FilaDeManifiesto
{
    const char* name;
    std::string text;
    bool valid;
};

class ManifiestosLeidos : public ::testing::TestWithParam<FilaDeManifiesto> {};

TEST_P (ManifiestosLeidos, AcceptOnlyWellFormedSealedText)
{
    const auto& r = GetParam();
    EXPECT_EQ (leerManifiestoDeIntegridad (r.text, huella(), modoCifrado).has_value(), r.valid) << r.name;
}

namespace
{
std::string upper (std::string s)
{
    for (auto& c : s)
        c = char (std::toupper ((unsigned char) c));
    return s;
}

std::string otraHuella (const std::string& lines)
{
    auto f = huella();
    f[0] ^= 1;
    const auto body = encabezadoDelManifiesto (modoCifrado) + lines;
    const auto key = llaveDeIntegridad (f, modoCifrado);
    return body + "hmac " + aHex (hmacSha256 (key.data(), key.size(), reinterpret_cast<const uint8_t*> (body.data()), body.size())) + "\n";
}

std::string flipped (std::string s, size_t at)
{
    s[at] ^= 0x01;
    return s;
}
} // namespace

INSTANTIATE_TEST_SUITE_P (Rows, ManifiestosLeidos, ::testing::Values (
    FilaDeManifiesto { "two sorted entries", sellar (entrada ("a", "a") + entrada ("b", "b/c")), true },
    FilaDeManifiesto { "capital digits", sellar (upper (aHex (sha256 ("a"))) + " a\n"), false },
    FilaDeManifiesto { "prefix listed after longer path", sellar (entrada ("a", "ab") + entrada ("b", "a")), false },
    FilaDeManifiesto { "shorter prefix first is fine", sellar (entrada ("a", "a") + entrada ("b", "ab")), true },
    FilaDeManifiesto { "same path twice", sellar (entrada ("a", "a") + entrada ("b", "a")), false },
    FilaDeManifiesto { "no entries", sellar (""), false },
    FilaDeManifiesto { "last line without line feed", sellar (entrada ("a", "a")).substr (0, sellar (entrada ("a", "a")).size() - 1), false },
    FilaDeManifiesto { "text after the seal", sellar (entrada ("a", "a")) + "x", false },
    FilaDeManifiesto { "flipped byte in an entry", flipped (sellar (entrada ("a", "a")), 30), false },
    FilaDeManifiesto { "flipped byte in the seal", flipped (sellar (entrada ("a", "a")), sellar (entrada ("a", "a")).size() - 3), false },
    FilaDeManifiesto { "sealed with another key", otraHuella (entrada ("a", "a")), false },
    FilaDeManifiesto { "dot-dot piece", sellar (entrada ("a", "x/../y")), false },
    FilaDeManifiesto { "leading slash", sellar (entrada ("a", "/a")), false },
    FilaDeManifiesto { "trailing slash", sellar (entrada ("a", "a/")), false },
    FilaDeManifiesto { "empty piece", sellar (entrada ("a", "a//b")), false },
    FilaDeManifiesto { "backslash", sellar (entrada ("a", "a\\b")), false },
    FilaDeManifiesto { "lists the marker", sellar (entrada ("a", ".encrypted")), false },
    FilaDeManifiesto { "lists itself", sellar (entrada ("a", ".integridad")), false },
    FilaDeManifiesto { "empty path", sellar (aHex (sha256 ("a")) + " \n"), false },
    FilaDeManifiesto { "no blank after digits", sellar (aHex (sha256 ("a")) + "xa\n"), false },
    FilaDeManifiesto { "wrong header", "X" + sellar (entrada ("a", "a")).substr (1), false }),
                          corvantix::testing::RowName {});

TEST (DecisionDeCarga, FollowsTheTable)
{
    struct Fila { ModoDelSello modo; bool cifrado, exigir, rechazarClaro, manifiesto; CargaDelBundle esperado; };
    const Fila filas[] = {
        { modoClaro, true, true, true, true, rechazar },
        { modoClaro, false, false, true, false, sinComprobar },
        { modoClaro, false, true, true, true, comprobarClaro },
        { modoClaro, false, true, true, false, rechazar },
        { modoCifrado, true, false, true, true, rechazar },
        { modoCifrado, true, true, true, true, comprobarCifrado },
        { modoCifrado, true, true, true, false, rechazar },
        { modoCifrado, false, true, true, true, rechazar },
        { modoCifrado, false, true, false, true, sinComprobar },
        { modoCifrado, false, false, true, false, sinComprobar },
        { ModoDelSello (7), true, true, true, true, comprobarCifrado },
    };
    for (const auto& f : filas)
        EXPECT_EQ (decidirCargaDelBundle ({ f.exigir, f.rechazarClaro, f.cifrado, f.manifiesto, f.modo }), f.esperado)
            << int (f.modo) << f.cifrado << f.exigir << f.rechazarClaro << f.manifiesto;
}

TEST (ServirArchivo, OnlyListedUnchangedFilesUnderACheckingDecision)
{
    const std::string content = "console.log(1)";
    Tabla t { { "app.js", sha256 (content) } };
    const auto* d = reinterpret_cast<const uint8_t*> (content.data());
    EXPECT_TRUE (servirArchivoDelFrontend (comprobarCifrado, &t, "app.js", d, content.size()));
    EXPECT_TRUE (servirArchivoDelFrontend (comprobarClaro, &t, "app.js", d, content.size()));
    EXPECT_FALSE (servirArchivoDelFrontend (comprobarCifrado, &t, "other.js", d, content.size()));
    EXPECT_FALSE (servirArchivoDelFrontend (comprobarCifrado, &t, "app.js", d, content.size() - 1));
    EXPECT_FALSE (servirArchivoDelFrontend (comprobarCifrado, nullptr, "app.js", d, content.size()));
    EXPECT_FALSE (servirArchivoDelFrontend (rechazar, &t, "app.js", d, content.size()));
    EXPECT_TRUE (servirArchivoDelFrontend (sinComprobar, nullptr, "anything", d, 0));
}

TEST (CifradoDelBundle, BlocksFollowTheOffsetAndTwiceRestores)
{
    std::string data (33, 'x');
    const auto original = data;
    cifrarArchivoDelBundle (huella(), "js/app.js", reinterpret_cast<uint8_t*> (data.data()), data.size());

    auto blockOf = [] (uint32_t n)
    {
        std::string m (reinterpret_cast<const char*> (huella().data()), 32);
        m += "js/app.js";
        m += std::string { char (n >> 24), char (n >> 16), char (n >> 8), char (n) };
        return sha256 (m);
    };
    EXPECT_EQ (uint8_t (data[0]), uint8_t ('x' ^ blockOf (0)[0]));
    EXPECT_EQ (uint8_t (data[31]), uint8_t ('x' ^ blockOf (0)[31]));
    EXPECT_EQ (uint8_t (data[32]), uint8_t ('x' ^ blockOf (1)[0]));

    cifrarArchivoDelBundle (huella(), "js/app.js", reinterpret_cast<uint8_t*> (data.data()), data.size());
    EXPECT_EQ (data, original);
}

TEST (Huella, UnmasksByteWise)
{
    std::array<uint8_t, 32> a {}, b {};
    a.fill (0xf0);
    b.fill (0x0f);
    b[5] = 0xf0;
    const auto h = desenmascararHuella (a.data(), b.data());
    EXPECT_EQ (h[0], 0xff);
    EXPECT_EQ (h[5], 0x00);
}
