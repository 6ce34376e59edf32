// A path the page asks the program's own origin for, under "/localfile/" or anywhere, against
// a small storage root.
#include "app/web/ResourceProvider.h"
#include "platform/json/Utf8Text.h"

#include <cstdint>
#include <string_view>

namespace
{
struct Root
{
    Root()
    {
        folder.createDirectory();
        folder.getChildFile ("Songs/s1").createDirectory();
        folder.getChildFile ("Songs/s1/a.wav").replaceWithText ("RIFF");
    }
    ~Root() { folder.deleteRecursively(); }
    const juce::File folder = juce::File::createTempFile ("localfile-fuzz");
};

const corvantix::web::FuentesDeRecursos& sources()
{
    static const Root root;
    static const corvantix::web::FuentesDeRecursos fuentes { root.folder.getChildFile ("frontend"), root.folder, nullptr };
    return fuentes;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (data == nullptr || size == 0)
        return 0;
    // A first byte below a blank picks the form (0 the whole path, else under "/localfile/");
    // otherwise all of it is the part under "/localfile/".
    std::string_view bytes (reinterpret_cast<const char*> (data), size);
    bool whole = false;
    if ((unsigned char) bytes[0] < 0x20)
    {
        whole = bytes[0] == 0;
        bytes.remove_prefix (1);
    }
    const auto text = corvantix::json::textFromUtf8Checked (bytes);
    (void) corvantix::web::recursoEnCrudo (sources(), whole ? text : "/localfile/" + text);
    return 0;
}
