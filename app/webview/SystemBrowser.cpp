#include "app/webview/SystemBrowser.h"

#include "platform/json/Utf8Text.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>

namespace corvantix::web
{
namespace
{
    std::mutex openerLock;
    AbridorExterno customOpener;

    juce::String findOnPath (const juce::String& program)
    {
        for (auto& dir : juce::StringArray::fromTokens (corvantix::json::environmentText ("PATH", "/usr/bin:/bin"), ":", {}))
        {
            const auto candidate = juce::File::isAbsolutePath (dir) ? juce::File (dir).getChildFile (program) : juce::File();

            if (candidate.existsAsFile() && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
                return candidate.getFullPathName();
        }

        return {};
    }

    /** Runs xdg-open with the address as its only argument, detached from this process
        (double fork, so no child is left to reap). */
    bool runXdgOpen (const juce::String& url)
    {
        const auto program = findOnPath ("xdg-open");

        if (program.isEmpty())
        {
            juce::Logger::writeToLog ("[WEBVIEW] no hay xdg-open para abrir el navegador del sistema");
            return false;
        }

        // Everything the children need is prepared before fork: after it only
        // async-signal-safe calls are made.
        const std::string path = program.toStdString();
        const std::string arg = url.toStdString();
        char* const argv[] = { const_cast<char*> (path.c_str()), const_cast<char*> (arg.c_str()), nullptr };

        const auto child = ::fork();

        if (child < 0)
            return false;

        if (child == 0)
        {
            if (::fork() == 0)
            {
                ::setsid();
                const auto devNull = ::open ("/dev/null", O_RDWR);

                if (devNull >= 0)
                {
                    ::dup2 (devNull, 0);
                    ::dup2 (devNull, 1);
                    ::dup2 (devNull, 2);
                }

                ::execv (path.c_str(), argv);
            }

            ::_exit (0);
        }

        int status = 0;
        while (::waitpid (child, &status, 0) < 0 && errno == EINTR) {}
        return true;
    }
} // namespace

bool abrirEnElNavegadorDelSistema (const juce::String& url)
{
    const auto lower = url.toLowerCase();

    if (! (lower.startsWith ("http://") || lower.startsWith ("https://")))
        return false;

    return abrirConElAbridor (url);
}

namespace
{
    // Whether a lower-case mail address has a field whose name, once its escapes are read,
    // starts with "attach" ("attach", "attachment").
    bool pideAdjuntos (const juce::String& mailto)
    {
        const auto query = mailto.fromFirstOccurrenceOf ("?", false, false);
        for (const auto& field : juce::StringArray::fromTokens (query, "&", ""))
        {
            juce::String name;
            const auto raw = field.upToFirstOccurrenceOf ("=", false, false);
            for (int i = 0; i < raw.length(); ++i)
            {
                const int hi = i + 2 < raw.length() && raw[i] == '%' ? juce::CharacterFunctions::getHexDigitValue (raw[i + 1]) : -1;
                const int lo = hi >= 0 ? juce::CharacterFunctions::getHexDigitValue (raw[i + 2]) : -1;
                if (hi >= 0 && lo >= 0)
                {
                    name += juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) (hi * 16 + lo));
                    i += 2;
                }
                else
                    name += raw[i];
            }
            if (name.trim().startsWith ("attach"))
                return true;
        }
        return false;
    }
}

bool abrirEnlaceExterno (const juce::String& url)
{
    const auto lower = url.toLowerCase();

    // A file address or a desktop entry would make xdg-open run or show local things.
    if (! (lower.startsWith ("http://") || lower.startsWith ("https://") || lower.startsWith ("mailto:")))
        return false;

    // One argument, no option: a control character or a leading dash never reaches the opener.
    for (auto c : url)
        if (c < 0x20 || c == 0x7f)
            return false;

    // A mail client attaches the local files that a mail address's "attach" field names.
    if (lower.startsWith ("mailto:") && pideAdjuntos (lower))
        return false;

    return abrirConElAbridor (url);
}

bool abrirConElAbridor (const juce::String& url)
{
    AbridorExterno opener;
    {
        const std::scoped_lock sl (openerLock);
        opener = customOpener;
    }

    return opener ? opener (url) : runXdgOpen (url);
}

AbridorExterno ponerAbridorExterno (AbridorExterno opener)
{
    const std::scoped_lock sl (openerLock);
    return std::exchange (customOpener, std::move (opener));
}
} // namespace corvantix::web
