/*
 * Runs a reverb in which eight delay lines feed each other through a Hadamard mix, with decay,
 * delay lengths, predelay and wet level all derived from one space value. Once preparar has sized
 * the delays and carved them out of one shared buffer, fijarObjetivos only stores targets.
 * procesar picks them up every 32 samples through avanzarElControl, which sets start and end
 * values for delays and gains, and procesarMuestra interpolates between them. Each sample passes
 * the input filters, predelay, diffusers and feedback loop before it is mixed with the dry signal.
 * Lengths and coefficients depend on the prepared rate, so preparar must succeed before procesar
 * does anything.
 */
#include "engine/output/ReverbDePad.h"

#include <algorithm>
#include <cmath>

namespace corvantix::audio
{
    namespace
    {
        using namespace DisenoDelReverbDePad;
        constexpr double pi = 3.14159265358979323846;
        // Control block length in samples. The ramps, the LFO step, the per-block smoothing
        // factors and the countdown in procesar all use it, so they must change together.
        constexpr int periodo = 32;

        bool esPrimo (long long v) noexcept
        {
            if (v < 2) return false;
            if (v == 2) return true;
            if (v % 2 == 0) return false;
            for (long long d = 3; d * d <= v; d += 2)
                if (v % d == 0) return false;
            return true;
        }

        // Returns zero for values too small to matter, for huge ones and for NaN. The negated
        // comparison is what catches NaN, since NaN < 1e30 is false.
        double limpio (double v) noexcept
        {
            const double a = std::abs (v);
            return (a < 1e-18 || ! (a < 1e30)) ? 0.0 : v;
        }

    }

    ReverbDePad::ReverbDePad() = default;

    // Searches outwards from the rounded value and tests the lower candidate first, so a tie goes
    // to the smaller prime: 9 gives 7, not 11. Anything that rounds below 3 gives 2.
    int ReverbDePad::primoCercano (double x) noexcept
    {
        long long r = (long long) std::nearbyint (x);   // default rounding: ties to even
        if (r < 3)
            return 2;
        for (long long i = 0; i < 10000; ++i)
        {
            if (r - i > 1 && esPrimo (r - i)) return (int) (r - i);
            if (esPrimo (r + i)) return (int) (r + i);
        }
        return (int) r;
    }

    // Interpolates between the two zones around the given space. Decay times and delay scale blend
    // on a logarithmic curve, the rest linearly. At 0.5, halfway between the middle zones, the 250
    // Hz decay is about 6.29 s, near the geometric mean of 4.79 and 8.26, and the predelay about
    // 28.5 ms. NaN counts as 0.5 and values outside 0 to 1 are clamped.
    ReverbDePad::Parametros ReverbDePad::parametros (double espacio) noexcept
    {
        const double s = std::isnan (espacio) ? 0.5 : std::clamp (espacio, 0.0, 1.0);
        // Stops at 2 so that lo + 1 stays inside the four-entry table even when s is 1.
        const int lo = s >= 0.6667 ? 2 : (s >= 0.3333 ? 1 : 0);
        const auto& a = kZona[lo];
        const auto& b = kZona[lo + 1];
        const double t = std::clamp ((s - a.posicion) / (b.posicion - a.posicion), 0.0, 1.0);
        auto geo = [t] (double x, double y) { return std::exp ((1 - t) * std::log (x) + t * std::log (y)); };
        auto lin = [t] (double x, double y) { return x + (y - x) * t; };
        Parametros p;
        p.decaimiento250 = geo (a.decaimiento250, b.decaimiento250);
        p.decaimiento4k = geo (a.decaimiento4k, b.decaimiento4k);
        p.escala = geo (a.escala, b.escala);
        p.predelayMs = lin (a.predelayMs, b.predelayMs);
        p.correccionGraves = lin (a.correccionGraves, b.correccionGraves);
        p.correccionAgudos = lin (a.correccionAgudos, b.correccionAgudos);
        p.humedoDb = lin (a.humedoDb, b.humedoDb);
        return p;
    }

    double ReverbDePad::gananciaHumeda (double espacio) noexcept
    {
        return std::pow (10.0, parametros (espacio).humedoDb / 20.0);
    }

    // Finds one one-pole section that, run twice per trip round a loop of L samples, loses 60 dB
    // in t250 seconds at 250 Hz and in t4k seconds at 4 kHz.
    void ReverbDePad::coeficientesAbsorcion (double L, double t250, double t4k, double rate, double& polo, double& ganancia) noexcept
    {
        // The factor 2 splits the loss over two sections. With L = 4800, a rate of 48000 and a
        // decay of 1 s, sound makes ten trips per second and loses 6 dB on each, so one section
        // takes 3 dB and g is about 0.708.
        const double g = std::pow (10.0, -3.0 * L / (2.0 * t250 * rate));
        const double h = std::pow (10.0, -3.0 * L / (2.0 * t4k * rate));
        const double c1 = std::cos (2 * pi * 250 / rate), c2 = std::cos (2 * pi * 4000 / rate);
        // Power ratio wanted between 250 Hz and 4 kHz. If it is not above 1, no low-pass is needed
        // and the pole stays at 0, a flat gain.
        const double H = (g / h) * (g / h);
        const double m = H - 1;
        double p = 0;
        if (m > 1e-12)
        {
            const double r = 2 * (c2 - H * c1);
            // The two roots multiply to 1, so the smaller one is taken: it lies inside the unit
            // circle and gives a stable filter.
            p = (-r - std::sqrt (std::max (0.0, r * r - 4 * m * m))) / (2 * std::max (m, 1e-300));
        }
        polo = std::clamp (p, 0.0, 0.999);
        // Undoes the pole's own gain at 250 Hz, so the section hits g there even when the pole was
        // clamped.
        ganancia = g * std::sqrt (polo * polo - 2 * polo * c1 + 1);
    }

    // Gives the squared magnitude of one section, which is also the plain magnitude of the two
    // equal sections in series.
    double ReverbDePad::magnitudAbsorcion (double polo, double ganancia, double omega) noexcept
    {
        return ganancia * ganancia / (polo * polo - 2 * polo * std::cos (omega) + 1);
    }

    // Works in place and without scaling, so the energy grows eightfold; procesarMuestra divides
    // by the square root of 8 afterwards.
    void ReverbDePad::hadamard (double* x) noexcept
    {
        // Sylvester order: butterflies of span 1, 2, 4
        for (int span = 1; span < 8; span <<= 1)
            for (int i = 0; i < 8; i += 2 * span)
                for (int j = i; j < i + span; ++j)
                {
                    const double a = x[j], b = x[j + span];
                    x[j] = a + b;
                    x[j + span] = a - b;
                }
    }

    // Computes the loop settings for a space without touching any state. It reads frecuencia and
    // largoPasaTodo, so preparar has to set both first.
    ReverbDePad::Lazo ReverbDePad::calcularObjetivos (double espacio) const noexcept
    {
        const auto p = parametros (espacio);
        Lazo l;
        for (int k = 0; k < 8; ++k)
        {
            const int d = largoMs (kRetardosMs[k] * p.escala);
            l.retardo[(size_t) k] = d;
            // The all-pass inside the loop lengthens each trip, so its samples count towards the
            // loss; leaving them out would make the decay too long.
            coeficientesAbsorcion (d + largoPasaTodo[(size_t) k], p.decaimiento250 * p.correccionGraves,
                                   p.decaimiento4k * p.correccionAgudos, frecuencia, l.polo[(size_t) k], l.ganancia[(size_t) k]);
        }
        l.predelay = std::nearbyint (frecuencia * p.predelayMs / 1000.0);
        return l;
    }

    bool ReverbDePad::retardosEn (double espacio, int* ocho) const noexcept
    {
        if (! preparado || ocho == nullptr)
            return false;
        const auto l = calcularObjetivos (espacio);
        for (int k = 0; k < 8; ++k)
            ocho[k] = (int) l.retardo[(size_t) k];
        return true;
    }

    bool ReverbDePad::coeficientesEn (double espacio, double* polos, double* ganancias) const noexcept
    {
        if (! preparado || polos == nullptr || ganancias == nullptr)
            return false;
        const auto l = calcularObjetivos (espacio);
        for (int k = 0; k < 8; ++k)
        {
            polos[k] = l.polo[(size_t) k];
            ganancias[k] = l.ganancia[(size_t) k];
        }
        return true;
    }

    namespace
    {
        using detalleReverb::Biquad;

        // Second-order high-pass with every coefficient already divided by a0. The divisor is
        // twice the Q of the section.
        Biquad pasaAltosCookbook (double rate, double hz, double divisor) noexcept
        {
            const double w = 2 * pi * hz / rate;
            const double alpha = std::sin (w) / divisor;
            const double cw = std::cos (w);
            const double a0 = 1 + alpha;
            Biquad b;
            b.b0 = (1 + cw) / 2 / a0;
            b.b1 = -(1 + cw) / a0;
            b.b2 = (1 + cw) / 2 / a0;
            b.a1 = -2 * cw / a0;
            b.a2 = (1 - alpha) / a0;
            return b;
        }

        // Transposed direct form II. z1 must be updated before z2, because it needs the z2 of the
        // previous sample.
        double procesarBiquad (Biquad& f, double x) noexcept
        {
            const double y = f.b0 * x + f.z1;
            f.z1 = f.b1 * x - f.a1 * y + f.z2;
            f.z2 = f.b2 * x - f.a2 * y;
            return y;
        }
    }

    // Derives everything that depends on the sample rate and ends with cleared state. The object
    // stays unprepared, and procesar leaves the audio untouched, when the rate is NaN, not
    // positive or above 96000, when a delay is too short or when the memory does not suffice.
    void ReverbDePad::preparar (double rate) noexcept
    {
        preparado = false;
        if (! (rate > 0 && rate <= 96000))
        {
            frecuencia = 0;
            return;
        }
        frecuencia = rate;
        profundidad = 0.5 * rate / 1000.0;
        const double hz[4] = { 0.13, 0.19, 0.27, 0.37 };
        for (int i = 0; i < 4; ++i)
            incremento[(size_t) i] = 2 * pi * hz[i] / rate;

        for (int k = 0; k < 8; ++k)
            largoPasaTodo[(size_t) k] = largoMs (kPasaTodoEnLazoMs[k]);
        for (int k = 0; k < 6; ++k)
            largoDifusor[(size_t) k] = largoMs (kDifusoresMs[k]);

        // Largest swing of the delay modulation, 0.5 ms rounded up: 24 samples at 48000.
        const int margenMod = (int) std::ceil (0.5 * rate / 1000.0);
        int minimo = 1 << 30;
        std::array<int, 23> tam {};
        for (int k = 0; k < 8; ++k)
        {
            int mayor = 0;
            for (const auto& z : kZona)
            {
                const int d = largoMs (kRetardosMs[k] * z.escala);
                mayor = std::max (mayor, d);
                minimo = std::min (minimo, d - (margenMod + 1));
            }
            // The extra samples cover the modulation swing plus the second sample that leer needs
            // to interpolate, so the oldest read never wraps onto newer data.
            tam[(size_t) k] = mayor + margenMod + 3;
            tam[(size_t) (8 + k)] = largoPasaTodo[(size_t) k] + 2;
            minimo = std::min (minimo, largoPasaTodo[(size_t) k]);
        }
        for (int k = 0; k < 6; ++k)
        {
            tam[(size_t) (16 + k)] = largoDifusor[(size_t) k] + 2;
            minimo = std::min (minimo, largoDifusor[(size_t) k]);
        }
        int mayorPredelay = 0;
        for (const auto& z : kZona)
        {
            const int p = (int) std::nearbyint (rate * z.predelayMs / 1000.0);
            mayorPredelay = std::max (mayorPredelay, p);
            minimo = std::min (minimo, p);
        }
        tam[22] = mayorPredelay + 3;
        // Every delay must span at least one control block. At 16000 the 1.9 ms diffuser rounds to
        // 30 samples, becomes the prime 29 and the rate is refused.
        if (minimo < periodo)
        {
            frecuencia = 0;
            return;
        }
        int inicio = 0;
        // Lays the 23 buffers end to end in memoria. The order is fixed, since procesarMuestra
        // finds them by index: lines from 0, loop all-passes from 8, diffusers from 16, predelay
        // at 22.
        for (size_t i = 0; i < tam.size(); ++i)
        {
            regiones[i] = { inicio, tam[i], 0 };
            inicio += tam[i];
        }
        if (inicio > kMemoria)
        {
            frecuencia = 0;
            totalEnUso = 0;
            return;
        }
        totalEnUso = inicio;

        // The space glides with a time constant of 0.3 s and the mix with 20 ms. Raised to 32
        // samples at 48000, the factors are about 0.9978 and 0.9672 per block.
        kPorMuestra = std::exp (-1.0 / (0.3 * rate));
        kPorBloque = std::pow (kPorMuestra, periodo);
        kMezclaPorBloque = std::pow (std::exp (-1.0 / (0.02 * rate)), periodo);

        // Two sections with Q of 0.5412 and 1.3066 make a fourth-order Butterworth high-pass at
        // 200 Hz.
        pasaAltos1 = pasaAltosCookbook (rate, 200, 1.0824);
        pasaAltos2 = pasaAltosCookbook (rate, 200, 2.6132);
        coefPasaBajos = 1 - std::exp (-2 * pi * 7000 / rate);
        polaDc = std::exp (-2 * pi * 130 / rate);

        preparado = true;
        // Has to come before limpiar, which takes the dry and wet gains from mezclaActual.
        mezclaActual = mezclaObjetivo;
        limpiar();
    }

    // Only stores the targets; the audio moves towards them from the next control block on. NaN
    // and infinities are ignored and leave the previous target in place.
    void ReverbDePad::fijarObjetivos (double mezcla, double espacio) noexcept
    {
        if (std::isfinite (mezcla)) mezclaObjetivo = std::clamp (mezcla, 0.0, 1.0);
        if (std::isfinite (espacio)) espacioObjetivo = std::clamp (espacio, 0.0, 1.0);
    }

    void ReverbDePad::reiniciarEstado() noexcept
    {
        mezclaActual = mezclaObjetivo;
        if (preparado)
            limpiar();
    }

    // Empties the delays and filters and drops any glide in progress, jumping to the target space.
    // The mix is not moved: its gains follow mezclaActual as it stands.
    void ReverbDePad::limpiar() noexcept
    {
        std::fill (memoria.begin(), memoria.begin() + totalEnUso, 0.0f);
        for (auto& r : regiones) r.escritura = 0;
        for (auto* b : { &pasaAltos1, &pasaAltos2 }) b->z1 = b->z2 = 0;
        estadoPasaBajos = 0;
        dcEntrada = {}; dcSalida = {};
        absorcion1 = {}; absorcion2 = {};

        for (int i = 0; i < 4; ++i)
        {
            // The four LFOs start a quarter turn apart, so the modulated lines do not move
            // together.
            fase[(size_t) i] = i * pi / 2;
            valorLfo[(size_t) i] = profundidad * std::sin (fase[(size_t) i]);
        }
        espacioDelObjetivo = espacioObjetivo;
        objetivo = calcularObjetivos (espacioObjetivo);
        desde = aplicado = objetivo;
        espacioDesde = espacioAplicado = espacioObjetivo;
        posicionDelDeslizamiento = 1.0;
        deslizando = false;

        gananciaHumedaLineal = std::pow (10.0, parametros (espacioObjetivo).humedoDb / 20.0);
        // The exact zero at full mix avoids the tiny residue that cos (pi / 2) leaves in floating
        // point.
        secoFin = mezclaActual >= 1 ? 0.0 : std::cos (mezclaActual * pi / 2);
        humedoFin = gananciaHumedaLineal * std::sin (std::min (mezclaActual, 1.0) * pi / 2);
        secoInicio = secoFin;
        humedoInicio = humedoFin;
        ultimaMezclaDeRampa = mezclaActual;
        ultimoEspacioDeRampa = espacioAplicado;
        for (int k = 0; k < 8; ++k)
            retardoInicio[(size_t) k] = retardoFin[(size_t) k] = aplicado.retardo[(size_t) k];
        predelayInicio = predelayFin = aplicado.predelay;
        for (int i = 0; i < 4; ++i)
            modInicio[(size_t) i] = modFin[(size_t) i] = valorLfo[(size_t) i];
        limpiarAntes = false;
        // Forces a new control block before the next sample.
        cuentaAtras = 0;
    }

    // Starts a glide towards the new space. When one is already running it continues from the
    // applied values, so a space that changes repeatedly causes no jump in the delays.
    void ReverbDePad::reobjetivar() noexcept
    {
        const Lazo nuevo = calcularObjetivos (espacioObjetivo);
        const Lazo base = deslizando ? aplicado : objetivo;
        bool igual = std::abs (nuevo.predelay - base.predelay) == 0;
        for (int k = 0; k < 8 && igual; ++k)
            igual = nuevo.retardo[(size_t) k] == base.retardo[(size_t) k] && nuevo.polo[(size_t) k] == base.polo[(size_t) k]
                 && nuevo.ganancia[(size_t) k] == base.ganancia[(size_t) k];
        const double espacioBase = espacioAplicado;
        espacioDelObjetivo = espacioObjetivo;
        objetivo = nuevo;
        // Equal delays are not enough to skip the glide: they are rounded to primes, so two spaces
        // can share them and still differ in wet level.
        if (igual && std::abs (espacioObjetivo - espacioBase) <= 1e-9)
        {
            aplicado = objetivo;
            espacioAplicado = espacioObjetivo;
            deslizando = false;
            return;
        }
        desde = base;
        espacioDesde = espacioBase;
        posicionDelDeslizamiento = 1.0;
        deslizando = true;
    }

    // Runs once per control block. Clearing and retargeting come first, because the ramps set
    // below must start from the resulting state.
    void ReverbDePad::avanzarElControl() noexcept
    {
        if (limpiarAntes)
            limpiar();
        if (espacioObjetivo != espacioDelObjetivo)
            reobjetivar();

        if (mezclaActual != mezclaObjetivo)
        {
            // Closes a fixed share of the gap per block and snaps at the end, so the mix does
            // reach its target. procesar relies on that, testing for exactly 0.
            mezclaActual = mezclaObjetivo + (mezclaActual - mezclaObjetivo) * kMezclaPorBloque;
            if (std::abs (mezclaActual - mezclaObjetivo) <= 1e-7)
                mezclaActual = mezclaObjetivo;
        }

        if (deslizando)
        {
            const double antes = posicionDelDeslizamiento;
            const double A = antes * kPorBloque;
            posicionDelDeslizamiento = A;
            bool cerca = true;
            for (size_t k = 0; k < 8; ++k)
            {
                // Delays take the value for the end of the block, which procesarMuestra reaches by
                // ramp. At 48000 a gap of 1000 samples is about 997.8 after the first block.
                aplicado.retardo[k] = objetivo.retardo[k] + (desde.retardo[k] - objetivo.retardo[k]) * A;
                // Poles and gains are not ramped: they hold for the whole block, at the value the
                // glide has one sample into it.
                aplicado.polo[k] = objetivo.polo[k] + (desde.polo[k] - objetivo.polo[k]) * kPorMuestra * antes;
                aplicado.ganancia[k] = objetivo.ganancia[k] + (desde.ganancia[k] - objetivo.ganancia[k]) * kPorMuestra * antes;
                cerca = cerca && std::abs (aplicado.retardo[k] - objetivo.retardo[k]) <= 0.001;
            }
            aplicado.predelay = objetivo.predelay + (desde.predelay - objetivo.predelay) * A;
            espacioAplicado = espacioDelObjetivo + (espacioDesde - espacioDelObjetivo) * A;
            cerca = cerca && std::abs (aplicado.predelay - objetivo.predelay) <= 0.001
                          && std::abs (espacioAplicado - espacioDelObjetivo) <= 1e-6;
            if (cerca)
            {
                aplicado = objetivo;
                espacioAplicado = espacioDelObjetivo;
                deslizando = false;
            }
            gananciaHumedaLineal = std::pow (10.0, parametros (espacioAplicado).humedoDb / 20.0);
        }

        for (size_t k = 0; k < 8; ++k)
        {
            // Each ramp starts where the last one ended, which keeps the read positions continuous
            // across blocks.
            retardoInicio[k] = retardoFin[k];
            retardoFin[k] = aplicado.retardo[k];
        }
        predelayInicio = predelayFin;
        predelayFin = aplicado.predelay;
        secoInicio = secoFin;
        humedoInicio = humedoFin;
        if (mezclaActual != ultimaMezclaDeRampa || espacioAplicado != ultimoEspacioDeRampa)
        {
            secoFin = mezclaActual >= 1 ? 0.0 : std::cos (mezclaActual * pi / 2);
            humedoFin = gananciaHumedaLineal * std::sin (std::min (mezclaActual, 1.0) * pi / 2);
            ultimaMezclaDeRampa = mezclaActual;
            ultimoEspacioDeRampa = espacioAplicado;
        }

        for (size_t i = 0; i < 4; ++i)
        {
            fase[i] += periodo * incremento[i];
            // One subtraction is enough, as a block advances the phase by far less than a full
            // turn.
            if (fase[i] >= 2 * pi) fase[i] -= 2 * pi;
            modInicio[i] = valorLfo[i];
            valorLfo[i] = profundidad * std::sin (fase[i]);
            modFin[i] = valorLfo[i];
        }
    }

    // Counts back from the slot about to be written and wraps round: with 10 slots, position 3 and
    // 5 back, -2 becomes 8. A negative distance could run past the region.
    float ReverbDePad::leerEntero (const Region& r, int atras) const noexcept
    {
        int i = r.escritura - atras;
        while (i < 0) i += r.largo;
        return memoria[(size_t) (r.inicio + i)];
    }

    // Interpolates linearly: 10.25 back takes three quarters of the sample at 10 and one quarter
    // of the one at 11.
    float ReverbDePad::leer (const Region& r, double atras) const noexcept
    {
        const int entero = (int) std::floor (atras);
        const double frac = atras - entero;
        const float a = leerEntero (r, entero);
        if (frac == 0)
            return a;
        const float b = leerEntero (r, entero + 1);
        return (float) (a + (b - a) * frac);
    }

    // Zeroes tiny values, which would otherwise decay into slow subnormal numbers. It does not
    // advance the position; procesarMuestra does that for all regions at once.
    void ReverbDePad::escribir (Region& r, float v) noexcept
    {
        memoria[(size_t) (r.inicio + r.escritura)] = std::abs (v) < 1e-20f ? 0.0f : v;
    }

    // All-pass that reads its old sample before writing the new one. With g = 0.75 an impulse of 1
    // comes out as -0.75 at once and as 0.4375 after largo samples.
    double ReverbDePad::pasaTodo (Region& r, int largo, double g, double x) noexcept
    {
        const double d = leerEntero (r, largo);
        const double v = x + g * d;
        escribir (r, (float) v);
        return d - g * v;
    }

    // Handles sample i in place, k being its position in the control block from 1 to 32. Delay and
    // gain ramps hit their end value on the last sample, while modulation begins exactly at its
    // start value.
    void ReverbDePad::procesarMuestra (float* izq, float* der, int i, int k) noexcept
    {
        const double t = (double) k / periodo;          // delays, predelay, gains
        const double tm = (double) (k - 1) / periodo;    // modulation offsets

        const double l = izq[i];
        const double rr = der != nullptr ? der[i] : l;
        double x = (l + rr) / 2;
        x = procesarBiquad (pasaAltos1, x);
        x = procesarBiquad (pasaAltos2, x);
        estadoPasaBajos += (x - estadoPasaBajos) * coefPasaBajos;
        auto& pre = regiones[22];
        {
            const double a = std::abs (estadoPasaBajos);
            // A NaN or huge value is stored as zero here, before it can enter the feedback loop
            // and circulate there.
            memoria[(size_t) (pre.inicio + pre.escritura)] = (a < 1e-20 || ! (a < 1e30)) ? 0.0f : (float) estadoPasaBajos;
        }
        double s = leer (pre, predelayInicio + (predelayFin - predelayInicio) * t);

        for (int d = 0; d < 4; ++d)
            s = pasaTodo (regiones[(size_t) (16 + d)], largoDifusor[(size_t) d], 0.75, s);
        const double eL = pasaTodo (regiones[20], largoDifusor[4], 0.625, s);
        const double eR = pasaTodo (regiones[21], largoDifusor[5], 0.625, s);

        double o[8];
        for (size_t n = 0; n < 8; ++n)
        {
            double atras = retardoInicio[n] + (retardoFin[n] - retardoInicio[n]) * t;
            // Only odd lines are modulated: 1, 3, 5 and 7 use LFOs 0 to 3.
            if ((n & 1) != 0)
            {
                const size_t m = n / 2;
                atras += modInicio[m] + (modFin[m] - modInicio[m]) * tm;
            }
            const double dn = leer (regiones[n], atras);
            const double y = pasaTodo (regiones[8 + n], largoPasaTodo[n], 0.4, dn);
            absorcion1[n] = aplicado.ganancia[n] * y + aplicado.polo[n] * absorcion1[n];
            absorcion2[n] = aplicado.ganancia[n] * absorcion1[n] + aplicado.polo[n] * absorcion2[n];
            o[n] = absorcion2[n];
        }
        hadamard (o);
        // Makes the mix orthonormal, so it neither adds nor removes energy and the decay is left
        // to the absorption filters.
        const double escala = 1.0 / std::sqrt (8.0);
        const double inyeccion[8] = { eL, -eL, eL, -eL, eR, eR, -eR, -eR };
        for (size_t n = 0; n < 8; ++n)
        {
            o[n] *= escala;
            escribir (regiones[n], (float) (o[n] + inyeccion[n]));
        }

        // The two sides tap different mixed outputs, whose sign patterns are orthogonal, which
        // widens the stereo image.
        double wet[2] = { 0.15 * eL + o[1], 0.15 * eR + o[2] };
        for (int c = 0; c < 2; ++c)
        {
            const double y = wet[c] - dcEntrada[(size_t) c] + polaDc * dcSalida[(size_t) c];
            dcEntrada[(size_t) c] = wet[c];
            dcSalida[(size_t) c] = y;
            wet[c] = y;
        }
        const double seco = secoInicio + (secoFin - secoInicio) * t;
        const double humedo = humedoInicio + (humedoFin - humedoInicio) * t;
        izq[i] = (float) (l * seco + wet[0] * humedo);
        if (der != nullptr)
            der[i] = (float) (rr * seco + wet[1] * humedo);

        // All positions advance together and last, so every read and write above refers to the
        // same sample time.
        for (auto& r : regiones)
            if (++r.escritura >= r.largo) r.escritura = 0;
    }

    void ReverbDePad::aplanar() noexcept
    {
        for (auto* b : { &pasaAltos1, &pasaAltos2 }) { b->z1 = limpio (b->z1); b->z2 = limpio (b->z2); }
        estadoPasaBajos = limpio (estadoPasaBajos);
        for (auto& v : dcEntrada) v = limpio (v);
        for (auto& v : dcSalida) v = limpio (v);
        for (auto& v : absorcion1) v = limpio (v);
        for (auto& v : absorcion2) v = limpio (v);
    }

    // Works in place on one or two channels and ignores any further ones. A null second channel is
    // treated as mono. Block sizes are free, because cuentaAtras carries an unfinished control
    // block over to the next call.
    void ReverbDePad::procesar (float* const* canales, int numCanales, int muestras) noexcept
    {
        if (! preparado || muestras <= 0 || numCanales <= 0 || canales == nullptr || canales[0] == nullptr)
            return;
        float* izq = canales[0];
        float* der = (numCanales > 1 && canales[1] != nullptr) ? canales[1] : nullptr;

        for (int i = 0; i < muestras;)
        {
            if (cuentaAtras == 0)
            {
                // With the mix settled at zero the dry gain is 1, so the rest of the buffer can
                // stay as it is. The flag makes the next active block clear the old tail, which
                // would otherwise be heard on return.
                if (mezclaObjetivo == 0 && mezclaActual == 0)
                {
                    limpiarAntes = true;
                    break;
                }
                avanzarElControl();
                cuentaAtras = periodo;
            }
            // Stops at the end of the control block or of the buffer. After a call of 48 samples,
            // 16 remain in the block and the next call starts at k = 17.
            const int run = std::min (cuentaAtras, muestras - i);
            for (int j = 0; j < run; ++j)
                procesarMuestra (izq, der, i + j, periodo - cuentaAtras + j + 1);
            cuentaAtras -= run;
            i += run;
        }
        aplanar();
    }
}
