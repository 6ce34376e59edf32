/*
 * Weaves annotations into an ordered list of songs and edits the combined order. An annotation
 * carries the song it followed, an index and a snapshot of the song list; from these construir
 * finds its place in the present list, sorts the annotations and rewrites their anchors. The
 * public operations start from that result, so stale anchors are resolved before anything is moved
 * or replaced. A place is the index of the song an annotation follows, with -1 for the head.
 * Annotation items and annotation records run in the same order, and the walks that pair them by a
 * counter depend on it.
 */
#include "core/song/EventRunningOrder.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>
#include <tuple>

namespace corvantix::planeacion
{
    namespace
    {
        // Past this many cells the common-subsequence table (one int per pair of songs) would
        // take gigabytes; such snapshots are mapped by equal ids alone.
        constexpr std::size_t kCeldasMaximas = 4'000'000;

        // Clamps instead of wrapping, so an oversized count never turns negative.
        std::int32_t aInt32 (std::size_t n) noexcept
        {
            return static_cast<std::int32_t> (std::min<std::size_t> (n, static_cast<std::size_t> (std::numeric_limits<std::int32_t>::max())));
        }

        /** For each snapshot song, the index of the current song it stands for, or -1. */
        std::vector<int> mapearInstantanea (const Canciones& antes, const Canciones& ahora)
        {
            // The first pass pairs songs that kept their relative order, the second finds those
            // that moved. Snapshot A B C against C A B: the first pairs A and B with 1 and 2, the
            // second pairs C with 0.
            const std::size_t n = antes.size(), m = ahora.size();
            std::vector<int> pareja (n, -1);
            // Keeps one current song from standing for two snapshot songs when ids repeat.
            std::vector<bool> usada (m, false);

            if (n > 0 && m > 0 && (n + 1) * (m + 1) <= kCeldasMaximas)
            {
                // Longest common subsequence by suffix lengths.
                std::vector<std::int32_t> L ((n + 1) * (m + 1), 0);
                // Row n and column m stay 0 and stand for an empty remainder, so the recurrence
                // needs no bounds tests.
                const auto at = [&] (std::size_t i, std::size_t j) -> std::int32_t& { return L[i * (m + 1) + j]; };
                // Filled from the end because each cell reads its neighbours at i + 1 and j + 1.
                for (std::size_t i = n; i-- > 0;)
                    for (std::size_t j = m; j-- > 0;)
                        at (i, j) = antes[i] == ahora[j] ? at (i + 1, j + 1) + 1 : std::max (at (i + 1, j), at (i, j + 1));

                // Recovers the pairs from the lengths by stepping to the side with the longer
                // remainder. A tie skips the current song, not the snapshot's.
                std::size_t i = 0, j = 0;
                while (i < n && j < m)
                {
                    if (antes[i] == ahora[j])
                    {
                        pareja[i] = static_cast<int> (j);
                        usada[j] = true;
                        ++i;
                        ++j;
                    }
                    else if (at (i, j + 1) >= at (i + 1, j))
                        ++j;
                    else
                        ++i;
                }
            }

            // When the table was skipped for its size, this pass does all the pairing, matching
            // repeated ids from first to last.
            for (std::size_t i = 0; i < n; ++i)
            {
                if (pareja[i] >= 0)
                    continue;
                for (std::size_t j = 0; j < m; ++j)
                    if (! usada[j] && ahora[j] == antes[i])
                    {
                        pareja[i] = static_cast<int> (j);
                        usada[j] = true;
                        break;
                    }
            }
            return pareja;
        }

        using Cache = std::map<Canciones, std::vector<int>>;

        // Tries the snapshot, then the anchor song's id, then the bare index. The cache spares
        // annotations with equal snapshots a second mapping; its key is the snapshot alone, so one
        // cache must serve a single `canciones`.
        int lugarDe (const AnotacionAnclada& a, const Canciones& canciones, Cache& cache)
        {
            const auto nSongs = static_cast<long long> (canciones.size());
            const long long idx = a.anchorIndex;

            // The snapshot is used only if it agrees with the record: the index lies within it and
            // a named anchor song stands right before that index. Index 2 in A B C requires B.
            if (a.anchorSongOrder && idx >= 0 && idx <= static_cast<long long> (a.anchorSongOrder->size())
                && (! a.anchorSongId || (idx > 0 && (*a.anchorSongOrder)[static_cast<std::size_t> (idx - 1)] == *a.anchorSongId)))
            {
                auto it = cache.find (*a.anchorSongOrder);
                if (it == cache.end())
                    it = cache.emplace (*a.anchorSongOrder, mapearInstantanea (*a.anchorSongOrder, canciones)).first;
                // Goes back to the nearest earlier song that still exists. Snapshot A B C with
                // index 3, current list A B: C has no partner, so the place of B, 1, is returned.
                for (long long k = idx - 1; k >= 0; --k)
                    if (const int j = it->second[static_cast<std::size_t> (k)]; j >= 0)
                        return j;
                // No song that stood before it remains, so it moves to the head even if later
                // songs survive.
                return -1;
            }

            if (a.anchorSongId)
            {
                int mejor = -1;
                long long distancia = 0;
                for (long long j = 0; j < nSongs; ++j)
                {
                    if (canciones[static_cast<std::size_t> (j)] != *a.anchorSongId)
                        continue;
                    // idx - 1 is where the anchor song used to stand. Among repeated ids the
                    // nearest to it wins, and a tie goes to the earlier one.
                    const long long d = std::llabs (j - (idx - 1));
                    if (mejor < 0 || d < distancia)
                    {
                        mejor = static_cast<int> (j);
                        distancia = d;
                    }
                }
                if (mejor >= 0)
                    return mejor;
            }

            // For the final return: index 4 meant the song at 3, so the result is 2. In a list of
            // two songs the clamp gives 1, and in an empty one -1.
            if (idx <= 0)
                return -1;
            // It followed a song that is gone: it goes after the song before that one.
            return static_cast<int> (std::min (idx - 1, nSongs) - 1);
        }

        // Copies the record and rewrites its four anchor fields so that they agree with one
        // another and pass the snapshot test in lugarDe. `lugar` must be -1 or a valid index of
        // `canciones`.
        AnotacionAnclada normalizada (const AnotacionAnclada& a, int lugar, std::int32_t orden, const Canciones& canciones)
        {
            AnotacionAnclada r = a;
            if (lugar >= 0)
                r.anchorSongId = canciones[static_cast<std::size_t> (lugar)];
            else
                r.anchorSongId.reset();
            // The index is the number of songs ahead of the annotation, so the head has 0.
            r.anchorIndex = lugar + 1;
            r.orderIndex = orden;
            r.anchorSongOrder = canciones;
            return r;
        }

        /** The running order plus, per annotation item, its place and re-anchored record. */
        struct Orden
        {
            OrdenDelEvento orden;
            std::vector<int> lugares;   // per annotation, in running order
        };

        Orden construir (const Canciones& canciones, const Anotaciones& anotaciones)
        {
            Cache cache;
            // Points at the caller's records, so sorting does not move whole snapshots about.
            struct Resuelta { int lugar; const AnotacionAnclada* a; };
            std::vector<Resuelta> resueltas;
            resueltas.reserve (anotaciones.size());
            for (const auto& a : anotaciones)
                resueltas.push_back ({ lugarDe (a, canciones, cache), &a });

            // When several old places collapse into one, the old index and then the old order keep
            // the annotations in their former sequence. The id settles what is left, so input
            // order matters only for full ties.
            std::stable_sort (resueltas.begin(), resueltas.end(), [] (const Resuelta& x, const Resuelta& y)
                              { return std::tie (x.lugar, x.a->anchorIndex, x.a->orderIndex, x.a->id)
                                       < std::tie (y.lugar, y.a->anchorIndex, y.a->orderIndex, y.a->id); });

            Orden o;
            std::size_t k = 0;
            // Emits the annotations of one place, going on from where k stopped. This works only
            // because places are requested in ascending order, as they were sorted; skipping one
            // would block those after it.
            const auto emitir = [&] (int lugar)
            {
                std::int32_t orden = 0;
                for (; k < resueltas.size() && resueltas[k].lugar == lugar; ++k)
                {
                    const auto& a = *resueltas[k].a;
                    o.orden.items.push_back ({ 1, -1, "", a.id });
                    auto r = normalizada (a, lugar, orden++, canciones);
                    // Compares just the fields that normalizada rewrites, so records already in
                    // that form do not set cambiado.
                    o.orden.cambiado = o.orden.cambiado || ! (r.anchorSongId == a.anchorSongId && r.anchorIndex == a.anchorIndex
                                                                && r.orderIndex == a.orderIndex && r.anchorSongOrder == a.anchorSongOrder);
                    o.orden.anotaciones.push_back (std::move (r));
                    o.lugares.push_back (lugar);
                }
            };

            emitir (-1);
            for (std::size_t i = 0; i < canciones.size() && i <= static_cast<std::size_t> (std::numeric_limits<int>::max()); ++i)
            {
                o.orden.items.push_back ({ 0, static_cast<std::int32_t> (i), canciones[i], "" });
                emitir (static_cast<int> (i));
            }
            return o;
        }
    }

    OrdenDelEvento ordenDelEvento (const Canciones& canciones, const Anotaciones& anotaciones)
    {
        return construir (canciones, anotaciones).orden;
    }

    Ancla anclaAlFinal (const Canciones& canciones, const Anotaciones& anotaciones)
    {
        Ancla a;
        if (! canciones.empty())
            a.anchorSongId = canciones.back();
        a.anchorIndex = aInt32 (canciones.size());
        const auto o = construir (canciones, anotaciones);
        // The rewritten records are numbered from 0 within a place, so their count is the next
        // free number: with two after the last song, the new one gets 2.
        a.orderIndex = aInt32 (static_cast<std::size_t> (std::count_if (o.orden.anotaciones.begin(), o.orden.anotaciones.end(),
                                                                        [&] (const AnotacionAnclada& x) { return x.anchorIndex == a.anchorIndex; })));
        a.anchorSongOrder = canciones;
        return a;
    }

    // `destino` is a position among songs and annotations together, counted once the moved item is
    // taken out: in A x B, moving x to 2 gives A B x.
    Anotaciones moverAnotacion (const Canciones& canciones, const Anotaciones& anotaciones, const std::string& id, std::int32_t destino)
    {
        const auto o = construir (canciones, anotaciones);

        // Items carry the index of their annotation so that repeated ids stay apart.
        struct Item { ItemDelOrden item; std::size_t anotacion; };
        std::vector<Item> items;
        items.reserve (o.orden.items.size());
        std::size_t k = 0;
        for (const auto& item : o.orden.items)
            items.push_back ({ item, item.tipo == 1 ? k++ : 0 });

        const auto it = std::find_if (items.begin(), items.end(), [&] (const Item& x) { return x.item.tipo == 1 && x.item.anotacionId == id; });
        // An unknown id moves nothing, but the list returned is still the sorted and re-anchored
        // one.
        if (it == items.end())
            return o.orden.anotaciones;

        // Copied first, because the erase invalidates the iterator.
        const Item movido = *it;
        items.erase (it);
        // Clamped against the shortened list, whose size is the position at the very end. A
        // negative target means the head.
        const auto donde = std::clamp<long long> (destino, 0, static_cast<long long> (items.size()));
        items.insert (items.begin() + donde, movido);

        Anotaciones resultado;
        // Places are derived anew from the sequence: each annotation belongs to the last song
        // passed, and numbering restarts at each song.
        int lugar = -1;
        std::int32_t orden = 0;
        for (const auto& x : items)
        {
            if (x.item.tipo == 0)
            {
                lugar = x.item.indice;
                orden = 0;
                continue;
            }
            resultado.push_back (normalizada (o.orden.anotaciones[x.anotacion], lugar, orden++, canciones));
        }
        return resultado;
    }

    // Annotations that came after the promoted one now follow the new song. With A x y, promoting
    // x to N gives A N y, and y gets index 2 and order 0.
    Promocion promoverAnotacion (const Canciones& canciones, const Anotaciones& anotaciones, const std::string& id,
                                 const std::string& nuevaCancion)
    {
        const auto o = construir (canciones, anotaciones);
        Promocion p;
        bool promovida = false;
        std::int32_t orden = 0;

        std::size_t k = 0;   // next annotation of the running order
        for (const auto& item : o.orden.items)
        {
            if (item.tipo == 0)
            {
                p.canciones.push_back (item.songId);
                orden = 0;
                continue;
            }
            const auto& a = o.orden.anotaciones[k++];
            // Only the first match becomes a song; a later annotation with the same id stays as it
            // is.
            if (! promovida && a.id == id)
            {
                promovida = true;
                p.indice = aInt32 (p.canciones.size());
                p.canciones.push_back (nuevaCancion);
                orden = 0;
                continue;
            }
            // The list is still growing, but the place depends only on the songs passed so far and
            // is already right. The snapshot written here is partial and is replaced after the
            // loop.
            p.anotaciones.push_back (normalizada (a, static_cast<int> (p.canciones.size()) - 1, orden++, p.canciones));
        }

        // If the id is not found, the song is still added, at the end of the list.
        if (! promovida)
        {
            p.indice = aInt32 (p.canciones.size());
            p.canciones.push_back (nuevaCancion);
        }
        // Each snapshot must hold the finished list; otherwise a later lookup would map against a
        // truncated one.
        for (auto& a : p.anotaciones)
            a.anchorSongOrder = p.canciones;
        return p;
    }

    // Removes each song with this id, but only the first leaves an annotation made from
    // `plantilla`. Annotations that followed a removed song pass to the song before it.
    Degradacion degradarCancion (const Canciones& canciones, const Anotaciones& anotaciones, const std::string& songId,
                                 const AnotacionAnclada& plantilla)
    {
        const auto o = construir (canciones, anotaciones);
        Degradacion d;
        std::int32_t orden = 0;

        std::size_t k = 0;
        for (const auto& item : o.orden.items)
        {
            if (item.tipo == 0)
            {
                // Numbering is not reset here, as no new song begins. In A x S y, degrading S
                // leaves x, the new annotation and y after A with orders 0, 1 and 2.
                if (item.songId == songId)
                {
                    // Its place goes to the annotation that replaces it; the count carries on.
                    if (! d.degradada)
                        d.anotaciones.push_back (normalizada (plantilla, static_cast<int> (d.canciones.size()) - 1, orden++, d.canciones));
                    d.degradada = true;
                    continue;
                }
                d.canciones.push_back (item.songId);
                orden = 0;
                continue;
            }
            d.anotaciones.push_back (normalizada (o.orden.anotaciones[k++], static_cast<int> (d.canciones.size()) - 1, orden++, d.canciones));
        }

        // Without a match the songs come back unchanged, the annotations re-anchored, and
        // degradada stays false.
        if (! d.degradada)
        {
            d.canciones = canciones;
            d.anotaciones = o.orden.anotaciones;
        }
        // As in a promotion, the anchors were written against a growing list and receive the
        // finished one here.
        for (auto& a : d.anotaciones)
            a.anchorSongOrder = d.canciones;
        return d;
    }
}
