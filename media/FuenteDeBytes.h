#pragma once

#include <cstddef>
#include <cstdint>

// The codec layer reads compressed audio through this: read from the current position and
// jump to an absolute byte offset. No size, no seek from the end.
namespace corvantix::audio
{
class FuenteDeBytes
{
public:
    virtual ~FuenteDeBytes() = default;

    /** Copies at most `bytes` from the current position; 0 means end of data or failure. */
    virtual size_t leer (void* destino, size_t bytes) = 0;

    /** Moves to the absolute byte offset; false when the source cannot go there. */
    virtual bool posicionar (uint64_t posicion) = 0;
};

/** A byte source over memory it does not own. */
class FuenteEnMemoria final : public FuenteDeBytes
{
public:
    FuenteEnMemoria (const void* datos, size_t tamano) noexcept
        : datos_ (static_cast<const uint8_t*> (datos)), tamano_ (tamano) {}

    size_t leer (void* destino, size_t bytes) override;
    bool posicionar (uint64_t posicion) override;

private:
    const uint8_t* datos_ = nullptr;
    size_t tamano_ = 0;
    size_t posicion_ = 0;
};
} // namespace corvantix::audio
