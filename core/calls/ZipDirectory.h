#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

/** The central directory of a ZIP archive, read through a callback, with entry names in
    UTF-8 or in code page 850 as DOS-era and Windows tools write them. No decompression and
    no file access of its own. ZIP64 archives are not read.
*/
namespace corvantix::storage
{
    /** Copy exactly `length` bytes from `offset` into `destination`; false when it cannot. */
    using LectorDeZip = std::function<bool (std::uint64_t offset, std::size_t length, std::uint8_t* destination)>;

    struct EntradaDelZip
    {
        std::string nombre;   // UTF-8
        bool banderaUtf8 = false;
        std::uint16_t metodo = 0;
        std::uint32_t tamanoComprimido = 0;
        std::uint32_t tamano = 0;
        std::uint32_t desplazamientoLocal = 0;
        std::uint32_t atributosExternos = 0;
    };

    /** The end record is looked for in the last 1 MiB; the directory is walked from its
        start, a stored offset 4 bytes too high tolerated. Nothing when the archive cannot be
        read as ZIP; records that run past the end are dropped. The directory is read in
        bounded chunks as the walk needs it, and never more than `kMaxDirectoryBytes`, so a
        crafted offset cannot make one call read gigabytes. */
    std::optional<std::vector<EntradaDelZip>> entradasDelZip (const LectorDeZip& leer, std::int64_t tamanoDelArchivo);

    inline constexpr std::uint64_t kMaxDirectoryBytes = 64u * 1024u * 1024u;

    /** The name up to its first zero byte: kept when it is well-formed UTF-8, else read as
        code page 850. The flag does not change the result. */
    std::string nombreDeEntradaDelZip (const std::vector<std::uint8_t>& bytes, bool banderaUtf8);
}
