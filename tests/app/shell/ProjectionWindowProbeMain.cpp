// Opens a window on the display and prepares it as the projection window (floating or not, as
// its argument says), then prints its X window id and waits to be ended.
#include "app/shell/WindowServices.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <iostream>

namespace
{
class Probe : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "cx-projection-probe"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override
    {
        window = std::make_unique<juce::DocumentWindow> ("cx-proyeccion", juce::Colours::black, 0, true);
        window->setUsingNativeTitleBar (true);
        window->setBounds (100, 100, 400, 300);
        window->setVisible (true);
        corvantix::mac::prepararVentanaDeProyeccion (window.get(), commandLine.trim() == "flotante");
        std::cout << "window " << (juce::pointer_sized_uint) window->getPeer()->getNativeHandle() << std::endl;
    }

    void shutdown() override { window = nullptr; }

private:
    std::unique_ptr<juce::DocumentWindow> window;
};
} // namespace

START_JUCE_APPLICATION (Probe)
