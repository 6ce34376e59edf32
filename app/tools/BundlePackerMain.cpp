// corvantix-bundle-packer [--clear] [--key HEX64] SOURCE TARGET
// Seals a built front end (or any web folder) the way the program checks it.
#include "app/web/BundlePacker.h"
#include "storage/bundle/FrontendBundle.h"
#include "platform/json/Utf8Text.h"

#include <iostream>

// Exits with 0 when the folder was sealed, 1 when packing failed and 2 when the arguments were
// wrong.
int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (corvantix::json::textFromUtf8Checked (argv[i]));

    corvantix_bundle::OpcionesDelEmpaquetado options;
    options.huella = corvantix_bundle::huellaDeLaClave();   // CORVANTIX_BUNDLE_KEY, or the program's own

    juce::StringArray folders;
    for (int i = 0; i < args.size(); ++i)
    {
        if (args[i] == "--clear")
            options.cifrar = false;
        else if (args[i] == "--key" && i + 1 < args.size())
        {
            // ++i steps over the digits, which would otherwise be collected as a folder. A good
            // value replaces the fingerprint taken from the setting above.
            if (! corvantix_bundle::huellaDesdeHex (args[++i], options.huella))
            {
                std::cerr << "--key wants 64 hexadecimal digits\n";
                return 2;
            }
        }
        else
            folders.add (args[i]);
    }

    if (folders.size() != 2)
    {
        std::cerr << "usage: corvantix-bundle-packer [--clear] [--key HEX64] SOURCE TARGET\n";
        return 2;
    }

    // getChildFile returns an absolute path unchanged, so SOURCE and TARGET may each be absolute
    // or relative to the working directory.
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto result = corvantix_bundle::empaquetarCarpeta (cwd.getChildFile (folders[0]), cwd.getChildFile (folders[1]), options);
    // Cleared before the result is looked at, so success and failure both leave with the
    // fingerprint wiped.
    options.huella.fill (0);

    if (! result.ok)
    {
        std::cerr << "corvantix-bundle-packer: " << result.reason << "\n";
        return 1;
    }
    std::cout << "sealed " << result.archivos << " files\n";
    return 0;
}
