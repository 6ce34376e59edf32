#pragma once

#include "platform/linux/Beneath.h"
#include "storage/TemporaryNotes.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <string>

namespace corvantix::storage
{
/** A file written under a temporary name beside its target and moved over it only when
    complete; the temporary is removed when the write is abandoned. The target's folder is
    opened once (abrirCarpetaParaEscribir: beneath the root's handle for library content, made
    when missing) and the temporary is created, written and renamed through that handle: a link
    swapped into the path meanwhile leads nowhere. Any thread; one job's. */
class EscrituraPorTemporal
{
public:
    explicit EscrituraPorTemporal (const juce::File& target);
    /** The same in a folder the caller already opened (the handle is duplicated, not taken):
        target names the file in it. */
    EscrituraPorTemporal (int carpeta, const juce::File& target);
    ~EscrituraPorTemporal();
    EscrituraPorTemporal (const EscrituraPorTemporal&) = delete;
    EscrituraPorTemporal& operator= (const EscrituraPorTemporal&) = delete;

    bool opened() const { return stream != nullptr; }
    /** Ownership of the stream passes to a writer (or to the caller). */
    juce::FileOutputStream* release() { return stream.release(); }
    /** Flushes the temporary and renames it over the target; false when either fails. Every
        stream on the temporary must be gone first. */
    bool publish();

private:
    void abrirElTemporal();

    juce::File target;
    files::Descriptor folder;
    ApunteDeTemporal apunte;
    files::Descriptor temporal;
    std::string tempName;
    std::unique_ptr<juce::FileOutputStream> stream;
    bool done = false;
};
} // namespace corvantix::storage
