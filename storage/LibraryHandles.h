#pragma once

#include "platform/linux/Beneath.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

/** Opening what the page names in the library through the storage root's handle, no link
    followed at any step: a path checked as text and opened again later is a race that a link
    swapped in between wins. Any thread; reads the root through corvantix::storage::getRoot. */
namespace corvantix::storage
{
/** The path of file below root as its text reads (under the root's path as given or as every
    link in it resolves); nothing when it lies elsewhere or steps through "..". "" is the root. */
std::optional<std::string> relativaALaRaiz (const juce::File& file, const juce::File& root);

/** The storage root's handle; with crear set the root is made when missing. */
files::Descriptor abrirLaRaiz (bool crear);

/** Opens a file under the storage root beneath its handle (flags as open(2) takes them).
    Invalid with errno EXDEV for a path that does not lie under the root, ELOOP or ENOTDIR for
    one that meets a link. */
files::Descriptor abrirEnLaBiblioteca (const juce::File& file, int flags);

/** The library's folder that the subfolder names (the pieces resolveSubfolderSanitized takes),
    made step by step when crear is set, never through a link. */
files::Descriptor abrirCarpetaDeLaBiblioteca (const juce::String& subfolder, bool crear);

/** A file the page names, opened for reading without waiting on a FIFO: beneath the root's
    handle when it lies under the root; with no link at its last step when the program itself
    wrote it this session (a blob); as it stands when the person chose it this session.
    Invalid with errno EXDEV for anything else. */
files::Descriptor abrirParaLaPagina (const juce::File& file);

/** The folder that holds file, for a job's write or removal there: beneath the root's handle
    (made step by step when crear is set) when file lies under the root; as it stands when file
    was chosen this session or the program itself wrote it. Invalid with errno EXDEV for any
    other path: another program's files in the system's temporary folder among them. */
files::Descriptor abrirCarpetaParaEscribir (const juce::File& file, bool crear);

/** The folder that holds an export's file, made step by step when crear is set and never
    through a link below its base: the storage root, the person's Music folder or what the person
    chose; as it stands when the program itself wrote the file. Invalid with errno EXDEV for any
    other path. */
files::Descriptor abrirCarpetaParaExportar (const juce::File& file, const juce::File& musicFolder, bool crear);

/** Whether a job may create, replace or remove the file, by the same rule on the path's text
    (the write itself then goes through abrirCarpetaParaEscribir). */
bool sePuedeEscribirPorLaPagina (const juce::File& file);

/** Removes the file through its folder's handle (a link is removed as a link). */
bool borrarPorLaPagina (const juce::File& file);

/** Whether an open failed because of where the path leads (a link, a step out, a path the page
    may not name) rather than because nothing is there. */
bool esFueraDeLaBiblioteca (int error);
} // namespace corvantix::storage
