/*
 * Checks how the main and projection web views are configured, through static functions of
 * MainComponent, so no instance is built. The first test reads the options as data: initialisation
 * values, bridge listener, allowed origin and resource provider. The second builds projection
 * browsers and injects page events to see them reach a callback. The third puts a file in the
 * storage root and requests it by its page path.
 */
#include "app/MainComponent.h"
#include "storage/StorageRoot.h"

#include <gtest/gtest.h>

namespace
{
// The var holds a counted reference to the DynamicObject and the last one frees it, so the raw new
// needs no delete.
juce::var action (const juce::String& name)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", name);
    return juce::var (o);
}
} // namespace

TEST (WebViewOptions, BothViewsGetTheInitialisationDataTheProviderAndTheBridge)
{
    const auto base = MainComponent::opcionesDelWebView();
    ASSERT_EQ (base.initialisationData.size(), 4u);
    EXPECT_EQ (base.initialisationData[0].first, "corvantixOrigenPropio");
    EXPECT_EQ (base.initialisationData[0].second.toString(), "juce://juce.backend");
    // isBool is checked as well because a void var also converts to false.
    for (size_t i = 1; i < 4; ++i)
        EXPECT_TRUE (base.initialisationData[i].second.isBool() && ! (bool) base.initialisationData[i].second) << i;
    EXPECT_EQ (base.initialisationData[3].first, "corvantixTiendaDeApple");

    const auto full = MainComponent::opcionesConProveedor ([] (const juce::var&) {});
    EXPECT_TRUE (full.nativeIntegration);
    EXPECT_EQ (full.allowedOrigin, "http://127.0.0.1:5173");
    EXPECT_EQ (full.listeners.count ("toNative"), 1u);
    ASSERT_TRUE (full.resourceProvider);
    // With no library yet the provider answers an empty one, never a missing one.
    const auto library = full.resourceProvider ("/library.json");
    ASSERT_TRUE (library.has_value());
    EXPECT_EQ (library->mimeType, "application/json");
}

TEST (WebViewOptions, ProjectionViewLoadsItsPageAndHandsMessagesOn)
{
    std::vector<juce::var> received;
    const auto factory = MainComponent::fabricaDelNavegadorDeProyeccion();
    // The callback holds received by reference, so the vector is declared first and outlives the
    // browser. Delivery is expected within injectPageEvent: the size is checked with no pumping in
    // between.
    auto projection = factory ([&received] (const juce::var& m) { received.push_back (m); });
    ASSERT_NE (projection, nullptr);

    // No front end beside this test program: the page comes from the development server.
    EXPECT_EQ (projection->getLastURL(), "http://127.0.0.1:5173/pantalla.html");
    projection->injectPageEvent ("toNative", action ("PROYECCION_LISTA"));
    ASSERT_EQ (received.size(), 1u);
    EXPECT_EQ (received[0].getProperty ("action", {}).toString(), "PROYECCION_LISTA");

    // An empty callback makes the listener do nothing.
    auto silent = MainComponent::crearElNavegadorDeLaVentanaDeProyeccion (nullptr);
    // Calling an empty std::function would throw std::bad_function_call, so getting past this line
    // is itself part of the check.
    silent->injectPageEvent ("toNative", action ("X"));
    EXPECT_EQ (silent->getLastURL(), "http://127.0.0.1:5173/pantalla.html");
}

TEST (WebViewOptions, LocalFilesOfTheStorageRootAreServedToThePage)
{
    const auto root = corvantix::storage::getRoot();
    root.getChildFile ("Covers").createDirectory();
    root.getChildFile ("Covers/a.png").replaceWithText ("png");
    const auto r = MainComponent::recursoDeLaApp ("/localfile/Covers/a.png");
    ASSERT_TRUE (r.has_value());
    EXPECT_EQ (r->mimeType, "image/png");
    // The raw variant carries a Cache-Control header after a newline in the type; for the same
    // request recursoDeLaApp gives the bare type.
    EXPECT_EQ (MainComponent::recursoDeLaAppEnCrudo ("/localfile/Covers/a.png")->mimeType, "image/png\nCache-Control: max-age=3600");
    EXPECT_FALSE (MainComponent::recursoDeLaApp ("/localfile/Covers/none.png").has_value()) << "a missing file is not found";
    root.getChildFile ("Covers").deleteRecursively();
}
