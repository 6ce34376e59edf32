/*
 * Leaves a text report when a fatal signal strikes, and lists the reports found later.
 * Installation does the preparation ahead of the fault: it copies the folder and version into
 * static buffers, records the load address and warms up the unwinder, then registers alFallar for
 * the signals in senales. The handler reads that shared state, builds a file name and writes
 * through a raw descriptor with the small formatters here. The state must therefore be filled
 * before the first sigaction call.
 */
#include "app/shell/CrashHandler.h"

#include "storage/StorageRoot.h"

#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

namespace corvantix
{
namespace crash_mac
{
    // Filled by instalarEn and only read in the handler, where asking JUCE for a path could
    // allocate or take a lock.
    char carpeta[1024] = {};
    char version[64] = {};

    namespace
    {
        uintptr_t cargaDelEjecutable = 0;

        // Room for the handler itself when the fault was the thread's own stack running out.
        alignas (16) char pilaAlternativa[256 * 1024];

        constexpr int senales[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT };

        int primeraImagen (dl_phdr_info* info, size_t, void* data)
        {
            // The first object the loader lists is the main program; its dlpi_addr is the
            // difference between where it runs and its link address (0 for a non-PIE build).
            *static_cast<uintptr_t*> (data) = (uintptr_t) info->dlpi_addr;
            // A nonzero result stops dl_iterate_phdr, so the shared libraries listed later don't
            // overwrite the address.
            return 1;
        }

        /** Appends the decimal digits of value; returns the new end. */
        char* decimal (char* out, const char* end, unsigned long long value) noexcept
        {
            // Digits come out lowest first and are copied back in reverse: 305 fills scratch with
            // 5, 0, 3. The do loop gives 0 its one digit, and 24 places hold the 20 digits of the
            // largest 64-bit value.
            char scratch[24];
            int n = 0;
            do
            {
                scratch[n++] = (char) ('0' + (value % 10));
                value /= 10;
            } while (value != 0 && n < (int) sizeof (scratch));

            // Stops at end and drops the digits that don't fit; no terminator is added.
            while (n > 0 && out < end)
                *out++ = scratch[--n];
            return out;
        }

        /** "0x" and the lower-case hexadecimal digits, without leading zeros. */
        size_t hexadecimal (char* out, uintptr_t value) noexcept
        {
            // One digit per four bits, so 16 for a 64-bit address; out needs room for two more,
            // the prefix.
            char scratch[2 * sizeof (uintptr_t)];
            int n = 0;
            do
            {
                const auto digit = (int) (value & 0xf);
                scratch[n++] = (char) (digit < 10 ? '0' + digit : 'a' + digit - 10);
                value >>= 4;
            } while (value != 0);

            size_t length = 0;
            out[length++] = '0';
            out[length++] = 'x';
            while (n > 0)
                out[length++] = scratch[--n];
            return length;
        }

        void escribir (int fd, const char* text, size_t length) noexcept
        {
            // write may take only part of the text, so the loop goes on from the first unwritten
            // byte. An error or a zero result abandons this piece without a retry.
            while (length > 0)
            {
                const auto written = ::write (fd, text, length);
                if (written <= 0)
                    return;
                text += written;
                length -= (size_t) written;
            }
        }

        void escribirTexto (int fd, const char* text) noexcept { escribir (fd, text, std::strlen (text)); }

        void escribirHex (int fd, uintptr_t value) noexcept
        {
            char buffer[2 + 2 * sizeof (uintptr_t)];
            escribir (fd, buffer, hexadecimal (buffer, value));
        }
    } // namespace

    void alFallar (int signal, siginfo_t* info, void*)
    {
        // Holds the longest folder (1023 bytes) plus the file name; end keeps one byte back for
        // the terminator.
        char path[1024 + 64];
        char* out = path;
        const char* const end = path + sizeof (path) - 1;

        for (const char* c = carpeta; *c != 0 && out < end; ++c)
            *out++ = *c;
        for (const char* c = "/corvantix-"; *c != 0 && out < end; ++c)
            *out++ = *c;
        out = decimal (out, end, (unsigned long long) ::time (nullptr));
        if (out < end)
            *out++ = '-';
        out = decimal (out, end, (unsigned long long) ::getpid());
        for (const char* c = ".dmp"; *c != 0 && out < end; ++c)
            *out++ = *c;
        *out = 0;

        // open creates the file but no folders. If it fails, the report is skipped and the signal
        // still ends the process.
        const int fd = ::open (path, O_WRONLY | O_CREAT | O_TRUNC, 0644);

        if (fd >= 0)
        {
            escribirTexto (fd, "CORVANTIX-MAC-CRASH 1\nversion ");
            escribirTexto (fd, version);
            escribirTexto (fd, "\nsenal ");
            char number[24];
            escribir (fd, number, (size_t) (decimal (number, number + sizeof (number), (unsigned long long) signal) - number));
            escribirTexto (fd, "\ndireccion ");
            escribirHex (fd, info != nullptr ? (uintptr_t) info->si_addr : 0);
            escribirTexto (fd, "\nslide ");
            escribirHex (fd, cargaDelEjecutable);
            escribirTexto (fd, "\npila\n");

            // Innermost frames come first, at most 128, so a deep recursion loses its outer end.
            // For an address inside the main executable, subtracting the slide gives the link
            // address: 0x555555555139 - 0x555555554000 = 0x1139.
            void* frames[128];
            const int count = ::backtrace (frames, 128);
            for (int i = 0; i < count; ++i)
            {
                escribirHex (fd, (uintptr_t) frames[i]);
                escribirTexto (fd, "\n");
            }
            escribirTexto (fd, "simbolos\n");
            ::backtrace_symbols_fd (frames, count, fd);
            ::close (fd);
        }

        // SA_RESETHAND already put the default back; the pending signal ends the process as
        // soon as the handler returns (an abort raises its own again).
        ::signal (signal, SIG_DFL);
        ::raise (signal);
    }

    void instalarEn (const char* folder, const char* versionText)
    {
        // strncpy writes no terminator when the source fills the count, so the last byte is set by
        // hand.
        std::strncpy (carpeta, folder, sizeof (carpeta) - 1);
        carpeta[sizeof (carpeta) - 1] = 0;
        std::strncpy (version, versionText, sizeof (version) - 1);
        version[sizeof (version) - 1] = 0;

        dl_iterate_phdr (primeraImagen, &cargaDelEjecutable);

        // The first backtrace loads the unwinder (which allocates): done here, not in the handler.
        void* warmUp[4];
        ::backtrace (warmUp, 4);

        stack_t alternativa {};
        alternativa.ss_sp = pilaAlternativa;
        alternativa.ss_size = sizeof (pilaAlternativa);
        ::sigaltstack (&alternativa, nullptr);

        struct sigaction action {};
        action.sa_sigaction = alFallar;
        // SA_SIGINFO selects the three-argument handler, which receives the fault address;
        // SA_ONSTACK runs it on the stack registered above.
        action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
        sigemptyset (&action.sa_mask);
        for (const int s : senales)
            ::sigaction (s, &action, nullptr);
    }

    uintptr_t direccionDeCarga() noexcept { return cargaDelEjecutable; }
} // namespace crash_mac

void installCrashHandler()
{
    const auto folder = storage::getRoot().getChildFile ("crashes");
    // Made now because the handler can't create it.
    folder.createDirectory();
    // The temporary path string lives until this call returns, which is long enough because
    // instalarEn copies it.
    crash_mac::instalarEn (folder.getFullPathName().toRawUTF8(), "1.9.2");
}

juce::Array<juce::File> listPendingCrashDumps()
{
    const auto folder = storage::getRoot().getChildFile ("crashes");
    if (! folder.isDirectory())
        return {};
    return folder.findChildFiles (juce::File::findFiles, false, "*.dmp");
}
} // namespace corvantix
