/*
 * Holds at most one early page in a function-local slot, which starting fills and which taking or
 * closing empties.
 */
#include "app/webview/EarlyPage.h"

#include "app/webview/WebKitGtkView.h"

namespace corvantix::web
{
namespace
{
    std::unique_ptr<WebKitGtkView>& waiting()
    {
        static std::unique_ptr<WebKitGtkView> page;
        return page;
    }
} // namespace

bool empezarLaPaginaPronto (const BackendSetup& setup, const juce::String& url)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (waiting() != nullptr)
        return false;
    auto page = std::make_unique<WebKitGtkView>();
    page->startEarly (setup, url);
    // Stored only once startEarly has returned, so an exception there leaves the slot empty.
    waiting() = std::move (page);
    return true;
}

bool hayUnaPaginaTemprana() { return waiting() != nullptr; }

std::unique_ptr<WebViewBackend> tomarLaPaginaTemprana (const BackendSetup& setup)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto page = std::move (waiting());
    // The slot is already empty here; on a different setup, returning destroys the page.
    if (page == nullptr || ! page->startedOn (setup))
        return nullptr;
    return page;
}

void cerrarLaPaginaTemprana() { waiting() = nullptr; }
} // namespace corvantix::web
