#include "storage/TemporaryNotes.h"

#include "platform/linux/FileWrite.h"
#include "storage/StorageRoot.h"

#include <atomic>
#include <utility>
#include <cerrno>
#include <csignal>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

namespace corvantix::storage
{
namespace
{
    constexpr const char* extensionDeNota = ".nota";

    // The writer's process id is the first part of the note's name: "<pid>-<n>.nota".
    int pidDeLaNota (const juce::String& nombre)
    {
        const auto pid = nombre.upToFirstOccurrenceOf ("-", false, false);
        return pid.containsOnly ("0123456789") && pid.length() >= 1 && pid.length() <= 9 ? pid.getIntValue() : -1;
    }

    bool anteriorAlArranque (const juce::File& f, juce::Time arranque)
    {
        return f.getLastModificationTime() < arranque && f.getCreationTime() < arranque;
    }

    bool borrar (const juce::File& f)
    {
        // A link is removed as a link; a folder is never what a job wrote as a temporary.
        return ! f.isDirectory() || f.isSymbolicLink() ? f.deleteFile() : false;
    }
}

juce::File carpetaDeApuntesDeTemporales()
{
    return datos::carpetaDeDatosDeLaApp().getChildFile ("temporales");
}

bool procesoVive (int pid)
{
    return pid > 0 && (::kill (pid, 0) == 0 || errno == EPERM);
}

namespace
{
    /** When the process started, from /proc/<pid>/stat (clock ticks after boot) and the boot time
        in /proc/stat; nothing when either cannot be read. */
    std::optional<double> inicioDelProceso (int pid)
    {
        std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
        std::string line;
        if (! std::getline (stat, line))
            return std::nullopt;
        // The command name in parentheses may hold blanks and parentheses itself: fields follow the last ')'.
        const auto close = line.rfind (')');
        if (close == std::string::npos)
            return std::nullopt;
        std::istringstream fields (line.substr (close + 1));
        std::string field;
        unsigned long long ticks = 0;
        for (int i = 3; i <= 22 && fields >> field; ++i)
            if (i == 22)
                ticks = std::strtoull (field.c_str(), nullptr, 10);
        std::ifstream system ("/proc/stat");
        long long boot = -1;
        for (std::string key; system >> key;)
            if (key == "btime")
            {
                system >> boot;
                break;
            }
        const long hz = ::sysconf (_SC_CLK_TCK);
        if (ticks == 0 || boot < 0 || hz <= 0)
            return std::nullopt;
        return (double) boot + (double) ticks / (double) hz;
    }
} // namespace

bool escritorVive (int pid, juce::Time escrito)
{
    if (! procesoVive (pid))
        return false;
    const auto inicio = inicioDelProceso (pid);
    // The boot time is in whole seconds: a second of slack keeps a writer that wrote at once.
    return ! inicio || *inicio <= (double) escrito.toMilliseconds() / 1000.0 + 1.0;
}

ApunteDeTemporal::ApunteDeTemporal (const juce::File& temporal, const juce::File& carpeta)
{
    static std::atomic<unsigned> contador { 0 };
    if (! carpeta.createDirectory())
        return;
    const auto candidata = carpeta.getChildFile (juce::String (::getpid()) + "-" + juce::String (contador.fetch_add (1)) + extensionDeNota);
    if (files::writeReplacing (candidata, temporal.getFullPathName()))
        nota = candidata;
}

ApunteDeTemporal::~ApunteDeTemporal()
{
    if (nota != juce::File())
        nota.deleteFile();
}

ApunteDeTemporal::ApunteDeTemporal (ApunteDeTemporal&& other) noexcept : nota (std::exchange (other.nota, juce::File())) {}

ApunteDeTemporal& ApunteDeTemporal::operator= (ApunteDeTemporal&& other) noexcept
{
    if (this != &other)
    {
        if (nota != juce::File())
            nota.deleteFile();
        nota = std::exchange (other.nota, juce::File());
    }
    return *this;
}

int barrerTemporalesApuntados (juce::Time arranque, const juce::File& carpeta)
{
    if (! carpeta.isDirectory() || carpeta.isSymbolicLink())
        return 0;
    int borrados = 0;
    for (const auto& entrada : juce::RangedDirectoryIterator (carpeta, false, juce::String ("*") + extensionDeNota))
    {
        const auto nota = entrada.getFile();
        const int pid = pidDeLaNota (nota.getFileName());
        if (pid < 0 || pid == (int) ::getpid() || escritorVive (pid, nota.getLastModificationTime()))
            continue;
        const auto ruta = nota.loadFileAsString();
        const juce::File temporal (juce::File::isAbsolutePath (ruta) ? ruta : juce::String());
        if (temporal != juce::File() && temporal.existsAsFile())
        {
            if (! anteriorAlArranque (temporal, arranque))
                continue;   // written since the start: someone else's now
            if (borrar (temporal))
                ++borrados;
        }
        else if (temporal != juce::File() && temporal.isDirectory())
        {
            // A noted folder: the atomic writes the dead writer had under way there.
            borrados += barrerEscriturasCortadas (temporal, arranque);
        }
        nota.deleteFile();
    }
    // The notes' own temporaries, from a writer killed while noting.
    barrerEscriturasCortadas (carpeta, arranque);
    return borrados;
}

int pidDeEscrituraCortada (const std::string& nombre)
{
    // ".<name>.<pid>-<n>.tmp", as the atomic write names its temporaries
    constexpr std::string_view fin = ".tmp";
    if (nombre.size() < 1 + 1 + 1 + 3 + fin.size() || nombre.front() != '.' || nombre.compare (nombre.size() - fin.size(), fin.size(), fin) != 0)
        return -1;
    const auto cuerpo = nombre.substr (0, nombre.size() - fin.size());
    const auto punto = cuerpo.find_last_of ('.');
    if (punto == std::string::npos || punto == 0)
        return -1;
    const auto numeros = cuerpo.substr (punto + 1);
    const auto guion = numeros.find ('-');
    if (guion == std::string::npos || guion == 0 || guion > 9 || guion + 1 >= numeros.size())
        return -1;
    for (size_t i = 0; i < numeros.size(); ++i)
        if (i != guion && (numeros[i] < '0' || numeros[i] > '9'))
            return -1;
    return std::stoi (numeros.substr (0, guion));
}

namespace
{
    // Only names that start with prefijo, exactly: the iterator reads a '*' or '?' of the name as a wildcard.
    int barrerEscriturasCortadasConNombre (const juce::File& carpeta, juce::Time arranque, const juce::String& prefijo)
    {
        if (! carpeta.isDirectory() || carpeta.isSymbolicLink())
            return 0;
        int borrados = 0;
        for (const auto& entrada : juce::RangedDirectoryIterator (carpeta, false, prefijo + "*.tmp", juce::File::findFiles))
        {
            const auto f = entrada.getFile();
            if (! f.getFileName().startsWith (prefijo))
                continue;
            const int pid = pidDeEscrituraCortada (f.getFileName().toStdString());
            if (pid < 0 || pid == (int) ::getpid() || escritorVive (pid, f.getLastModificationTime()) || ! anteriorAlArranque (f, arranque))
                continue;
            if (borrar (f))
                ++borrados;
        }
        return borrados;
    }
} // namespace

int barrerEscriturasCortadas (const juce::File& carpeta, juce::Time arranque)
{
    return barrerEscriturasCortadasConNombre (carpeta, arranque, ".");
}

int barrerEscriturasCortadasDe (const juce::File& destino, juce::Time arranque)
{
    if (destino.getFileName().isEmpty())
        return 0;
    return barrerEscriturasCortadasConNombre (destino.getParentDirectory(), arranque, "." + destino.getFileName() + ".");
}
} // namespace corvantix::storage
