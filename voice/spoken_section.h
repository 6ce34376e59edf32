#pragma once

#include <string>
#include <unordered_set>
#include <vector>

/** Words of spoken commands: splitting text into words, checking them against the words a
    speech model knows, the grammar text the recogniser is given and the spoken forms of a
    song's section names. Plain UTF-8 bytes; accented Latin letters arrive as 0xC3 plus one
    continuation byte. An empty vocabulary stands for a model whose words are not listed. */
namespace corvantix::voice
{
using Vocabulario = std::unordered_set<std::string>;

struct AdaptacionFrase
{
    std::string frase;
    std::vector<std::string> divididas;
    std::vector<std::string> imposibles;
};

struct FormasHabladas
{
    std::vector<std::string> formas;
    std::vector<std::string> imposibles;
};

/** Blanks, tabs, carriage returns and line feeds removed from both ends. */
std::string recortar (const std::string& texto);

/** ASCII letters and digits (lower-cased) and two-byte accented letters; anything else splits. */
std::vector<std::string> palabrasDe (const std::string& texto);
std::vector<std::string> palabrasDesconocidas (const std::string& frase, const Vocabulario& vocabulario);
bool fraseReconocible (const std::string& frase, const Vocabulario& vocabulario);

/** The best split of an unknown word into known pieces (at most maxPartes), or empty. */
std::vector<std::string> descomponerPalabra (const std::string& palabra, const Vocabulario& vocabulario, int maxPartes);
AdaptacionFrase adaptarFraseAlModelo (const std::string& frase, const Vocabulario& vocabulario);

/** The JSON array of lower-cased phrases, always ending with "[unk]", entries separated by ", ". */
std::string construirGramaticaJson (const std::vector<std::string>& frases);

/** The spoken forms of a loanword, or null. */
const std::vector<std::string>* prestamoDe (const std::string& palabra);
/** Runs of one or two digits worth 0..20 become Spanish number words. */
std::string numerosAPalabras (const std::string& texto);
/** The trailing number 1..10 of a name, else 0. */
int numeroFinal (const std::string& texto);
FormasHabladas nombreHablado (const std::string& nombre, const Vocabulario& vocabulario);
} // namespace corvantix::voice
