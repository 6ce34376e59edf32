/*
 * Checks, mostly with tables of input and expected result, the functions that decide where an
 * address may go and those that handle resource headers. An address is reduced to its origin, and
 * that origin decides whether it stays in the page, leaves for the system browser or is blocked.
 * The header functions split a type from the lines after it, look up a value and write a content
 * policy into the HTML. Each result follows from the arguments alone, so the rows can be reordered
 * or extended freely.
 */
#include "app/webview/NavigationPolicy.h"

#include <gtest/gtest.h>

using namespace corvantix::net;

TEST (NavigationPolicy, OwnOriginsStayOutsideWebLinksLeaveOtherSchemesAreBlocked)
{
    // Expected values: 0 stays in the page, 1 goes out to the system browser, 2 is blocked.
    struct Row { const char* url; int expected; };
    for (const auto& r : {
             Row { "", 0 },
             Row { "about:blank", 0 },
             Row { "ABOUT:srcdoc", 0 },
             Row { "juce://juce.backend/index.html", 0 },
             Row { "JUCE://JUCE.Backend/pantalla.html?x=1", 0 },
             Row { "juce://juce.backend", 0 },
             Row { "juce://juce.backend#top", 0 },
             Row { "https://juce.backend/index.html", 0 },
             Row { "http://127.0.0.1:5173/", 0 },
             Row { "http://127.0.0.1:5173/pantalla.html", 0 },
             Row { "http://127.0.0.1:5174/", 1 },            // another port is another origin
             Row { "http://localhost:5173/", 1 },
             Row { "https://juce.backend.evil.example/", 1 },
             Row { "juce://juce.backend.evil/", 2 },
             Row { "juce://juce.backendx/", 2 },
             Row { "https://example.com/page", 1 },
             Row { "HTTP://Example.com", 1 },
             Row { "mailto:someone@example.com", 2 },
             Row { "file:///etc/passwd", 2 },
             Row { "javascript:alert(1)", 2 },
             Row { "data:text/html,hi", 2 },
             Row { "ftp://example.com/", 2 },
             Row { "example.com", 2 },
             Row { "//example.com/x", 2 },
             Row { "https://", 1 },
         })
        EXPECT_EQ (decidirNavegacion (r.url), r.expected) << r.url;
}

TEST (NavigationPolicy, OriginIsSchemeHostAndPortLowerCased)
{
    struct Row { const char* url; const char* origin; };
    // The host ends at the first slash, question mark or hash, and the port is kept. Without a
    // scheme, or with nothing between the slashes and the path, there is no origin and the result
    // is empty.
    for (const auto& r : { Row { "HTTPS://Example.COM:8443/a/b?c#d", "https://example.com:8443" },
                           Row { "juce://juce.backend/x", "juce://juce.backend" },
                           Row { "http://host?q", "http://host" },
                           Row { "http://host#f", "http://host" },
                           Row { "http:///path", "" },
                           Row { "no scheme", "" } })
        EXPECT_EQ (origenDe (r.url), r.origin) << r.url;

    EXPECT_STREQ (origenDelBundle(), "juce://juce.backend");
    EXPECT_TRUE (esOrigenPropio (urlBaseDeDesarrollo()));
}

TEST (NavigationPolicy, BundleOriginOnThisPlatformIsTheCustomScheme)
{
    EXPECT_STREQ (origenDelBundle(), "juce://juce.backend");
    // Family 0 serves the bundle from the https form, while this platform is family 1. The
    // navigation table above accepts both forms as own.
    EXPECT_STREQ (origenDelBundlePara (0), "https://juce.backend");
    EXPECT_EQ (familiaDeEstaPlataforma(), 1);
}

TEST (ResourceHeaders, TypeIsSplitAndHeadersFoundWhateverTheirCase)
{
    // The first line break divides the text: the type is trimmed, and the header lines after it
    // are kept as they are. With no line break everything is the type.
    const auto split = separarTipoYCabeceras ("  text/html \nContent-Security-Policy: a\nX: y");
    EXPECT_EQ (split.tipo, "text/html");
    EXPECT_EQ (split.cabeceras, "Content-Security-Policy: a\nX: y");
    EXPECT_EQ (separarTipoYCabeceras ("image/png").cabeceras, "");

    // Spaces around the name and the value are dropped, and so is the carriage return before the
    // line break.
    EXPECT_EQ (valorDeCabecera ("X: 1\n  content-SECURITY-policy   :  default-src 'self'  \r\nY: 2", "Content-Security-Policy"), "default-src 'self'");
    // A line without a colon is skipped, and of two headers with the same name the first wins.
    EXPECT_EQ (valorDeCabecera ("no colon here\nA: first\nA: second", "a"), "first");
    EXPECT_EQ (valorDeCabecera ("A: 1", "B"), "");
    EXPECT_EQ (valorDeCabecera ("", "A"), "");
}

TEST (ResourceHeaders, PolicyGoesRightAfterTheHeadTagOrInFront)
{
    const std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'\">";
    // The name is there to identify the row when it fails.
    struct Row { const char* name; std::string html, expected; };
    // The tag goes after the closing bracket of the head tag, past its attributes. Since "header"
    // begins with "head", the name must be matched to its end. An unclosed tag counts as no head,
    // and the policy then goes in front of everything.
    for (const auto& r : {
             Row { "plain head", "<html><head><title>t</title></head></html>", "<html><head>" + meta + "<title>t</title></head></html>" },
             Row { "capitals and attributes", "<HTML><HEAD lang=\"x\"><b>", "<HTML><HEAD lang=\"x\">" + meta + "<b>" },
             Row { "header element is not a head", "<body><header>h</header>", meta + "<body><header>h</header>" },
             Row { "header before the head", "<header></header><head>x", "<header></header><head>" + meta + "x" },
             Row { "no head at all", "<p>x</p>", meta + "<p>x</p>" },
             Row { "unclosed head tag", "<head", meta + "<head" },
         })
        EXPECT_EQ (insertarCspComoMeta (r.html, "  default-src 'self' "), r.expected) << r.name;

    // A policy of blanks alone leaves the page unchanged instead of adding an empty tag.
    EXPECT_EQ (insertarCspComoMeta ("<head>", " \t "), "<head>");
    // The policy sits in a double-quoted attribute, so a raw quote would end it early. The
    // apostrophes in the rows above need no escape there. An empty page yields the tag by itself.
    EXPECT_EQ (insertarCspComoMeta ("", "a\"b&c<d>"), "<meta http-equiv=\"Content-Security-Policy\" content=\"a&quot;b&amp;c&lt;d&gt;\">");
}
