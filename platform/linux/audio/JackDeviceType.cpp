// The JACK device type. JACK calls back on threads of its own, and a stalled server makes every
// request wait for as long as it stays stopped: so JACK's threads only touch a connection object
// that lives until its client is closed, and every close (and a prepared open) runs on a worker.
#include "JackDeviceType.h"

#include "platform/json/Utf8Text.h"
#include "platform/linux/TrabajadorEnOrden.h"

#include <jack/jack.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <dlfcn.h>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace corvantix::platform
{
namespace
{
// The framework's names: connections other programs make to these clients by name keep working.
constexpr const char* nombreDelCliente = "JUCEJack";
constexpr const char* nombreDelSondeo = "JuceJackDummy";

/** libjack's functions, looked up once by name, so the program runs where JACK is not installed. */
struct Jack
{
    decltype (&::jack_client_open) client_open = nullptr;
    decltype (&::jack_client_close) client_close = nullptr;
    decltype (&::jack_activate) activate = nullptr;
    decltype (&::jack_get_buffer_size) get_buffer_size = nullptr;
    decltype (&::jack_get_sample_rate) get_sample_rate = nullptr;
    decltype (&::jack_on_info_shutdown) on_info_shutdown = nullptr;
    decltype (&::jack_port_get_buffer) port_get_buffer = nullptr;
    decltype (&::jack_port_register) port_register = nullptr;
    decltype (&::jack_port_name) port_name = nullptr;
    decltype (&::jack_port_get_latency_range) port_get_latency_range = nullptr;
    decltype (&::jack_set_process_callback) set_process_callback = nullptr;
    decltype (&::jack_set_xrun_callback) set_xrun_callback = nullptr;
    decltype (&::jack_set_buffer_size_callback) set_buffer_size_callback = nullptr;
    decltype (&::jack_get_ports) get_ports = nullptr;
    decltype (&::jack_connect) connect = nullptr;
    decltype (&::jack_free) free = nullptr;

    static const Jack* get()
    {
        static const Jack jack = load();
        return jack.complete ? &jack : nullptr;
    }

private:
    bool complete = false;

    static Jack load()
    {
        Jack j;
        void* library = ::dlopen ("libjack.so.0", RTLD_LAZY);
        if (library == nullptr)
            library = ::dlopen ("libjack.so", RTLD_LAZY);
        if (library == nullptr)
            return j;
        bool all = true;
        auto find = [&] (auto& fn, const char* name)
        {
            fn = reinterpret_cast<std::remove_reference_t<decltype (fn)>> (::dlsym (library, name));
            all = all && fn != nullptr;
        };
        find (j.client_open, "jack_client_open");
        find (j.client_close, "jack_client_close");
        find (j.activate, "jack_activate");
        find (j.get_buffer_size, "jack_get_buffer_size");
        find (j.get_sample_rate, "jack_get_sample_rate");
        find (j.on_info_shutdown, "jack_on_info_shutdown");
        find (j.port_get_buffer, "jack_port_get_buffer");
        find (j.port_register, "jack_port_register");
        find (j.port_name, "jack_port_name");
        find (j.port_get_latency_range, "jack_port_get_latency_range");
        find (j.set_process_callback, "jack_set_process_callback");
        find (j.set_xrun_callback, "jack_set_xrun_callback");
        find (j.set_buffer_size_callback, "jack_set_buffer_size_callback");
        find (j.get_ports, "jack_get_ports");
        find (j.connect, "jack_connect");
        find (j.free, "jack_free");
        j.complete = all;
        return j;   // the library stays loaded for the life of the process
    }
};

/** One client of the server and all that JACK's callbacks touch. They get it as their argument,
    so it lives until the client is closed, whoever let go of it first. */
struct Conexion
{
    explicit Conexion (const Jack& j) : jack (j) {}

    const Jack& jack;
    jack_client_t* client = nullptr;               // the requests thread's
    std::vector<jack_port_t*> entradas, salidas;   // fixed once the client is active
    std::atomic<bool> perdida { false };           // the server shut the client down
    std::atomic<int> xruns { 0 }, bloque { 0 }, latenciaDeSalida { 0 }, latenciaDeEntrada { 0 };
    double frecuencia = 0;                         // fixed once the client is active

    // The audio thread only tries this lock: a caller swapping the callback never holds up a block.
    juce::CriticalSection lock;
    juce::AudioIODeviceCallback* callback = nullptr;
    std::vector<int> activasEntrada, activasSalida;
    std::vector<const float*> bufEntradas;
    std::vector<float*> bufSalidas;

    /** Afterwards JACK calls nothing of this object. */
    void cerrar()
    {
        if (client != nullptr)
            jack.client_close (client);
        client = nullptr;
    }

    static int alProcesar (jack_nframes_t frames, void* arg)
    {
        auto& c = *static_cast<Conexion*> (arg);
        for (auto* port : c.salidas)
            if (auto* out = static_cast<float*> (c.jack.port_get_buffer (port, frames)))
                juce::FloatVectorOperations::clear (out, (int) frames);
        const juce::ScopedTryLock sl (c.lock);
        if (! sl.isLocked() || c.callback == nullptr)
            return 0;
        int ins = 0, outs = 0;
        for (const int i : c.activasEntrada)
            if (auto* in = static_cast<const float*> (c.jack.port_get_buffer (c.entradas[(size_t) i], frames)))
                c.bufEntradas[(size_t) ins++] = in;
        for (const int i : c.activasSalida)
            if (auto* out = static_cast<float*> (c.jack.port_get_buffer (c.salidas[(size_t) i], frames)))
                c.bufSalidas[(size_t) outs++] = out;
        if (ins + outs > 0)
            c.callback->audioDeviceIOCallbackWithContext (c.bufEntradas.data(), ins, c.bufSalidas.data(), outs, (int) frames, {});
        return 0;
    }

    // JACK's own thread: nothing but a mark; whoever owns the device sees it closed.
    static void alApagarElServidor (jack_status_t, const char*, void* arg) { static_cast<Conexion*> (arg)->perdida.store (true); }
    static int alPerderUnBloque (void* arg)
    {
        static_cast<Conexion*> (arg)->xruns.fetch_add (1, std::memory_order_relaxed);
        return 0;
    }
    static int alCambiarElBloque (jack_nframes_t frames, void* arg)
    {
        static_cast<Conexion*> (arg)->bloque.store ((int) frames, std::memory_order_relaxed);
        return 0;
    }
};

/** What the server lists: devices by client, the channels of each, its rate and block. */
struct Catalogo
{
    juce::StringArray entradas, salidas;
    std::map<juce::String, juce::StringArray> canalesDeEntrada, canalesDeSalida;
    double frecuencia = 0;
    int bloque = 0;
};

bool esNuestro (const juce::String& client)
{
    // The server renames a second client of ours "JUCEJack-01" and so on.
    return client == nombreDelCliente || client.startsWith (juce::String (nombreDelCliente) + "-") || client.startsWith (nombreDelSondeo);
}

/** A link from a port of ours to another client's, or from another client's to ours. */
struct Enlace
{
    bool salida = true;
    int puerto = 0;
    std::string otro;
};

/** Every request to the server, made on one thread and in order. libjack shares one view of the
    server among a process's clients until the last of them is closed: a client of a server that
    died, left open while a new one connects to the server that came back, gives the new one that
    dead view, and closing either then faults inside libjack. So each open first closes every
    client whose server shut it down, and no two requests touch one client at once. */
class Peticiones : public std::enable_shared_from_this<Peticiones>
{
public:
    explicit Peticiones (const Jack& j) : jack (j) {}

    const Jack& jack;

    void encargar (std::function<void()> job) { hilo.encargar (std::move (job)); }

    void cerrarLuego (std::shared_ptr<Conexion> c)
    {
        if (c != nullptr)
            encargar ([c] { c->cerrar(); });
    }

    void conectarLuego (std::shared_ptr<Conexion> c, std::vector<Enlace> enlaces)
    {
        encargar ([c, enlaces = std::move (enlaces)] {
            for (const auto& e : enlaces)
            {
                if (c->perdida.load() || c->client == nullptr)
                    return;
                const char* nuestro = c->jack.port_name ((e.salida ? c->salidas : c->entradas)[(size_t) e.puerto]);
                if (e.salida)
                    c->jack.connect (c->client, nuestro, e.otro.c_str());
                else
                    c->jack.connect (c->client, e.otro.c_str(), nuestro);
            }
            c->latenciaDeSalida.store (latenciaDe (*c, c->salidas, JackPlaybackLatency));
            c->latenciaDeEntrada.store (latenciaDe (*c, c->entradas, JackCaptureLatency));
        });
    }

    //==== the requests thread only ====
    /** A new active client with ins and outs ports, or nullptr and the reason. */
    std::shared_ptr<Conexion> abrir (int ins, int outs, juce::String& error)
    {
        cerrarLasPerdidas();
        auto c = abrirCliente (ins, outs, error);
        if (c != nullptr)
            abiertas.push_back (c);
        return c;
    }

    Catalogo sondear()
    {
        cerrarLasPerdidas();
        Catalogo cat;
        jack_status_t status {};
        auto* client = jack.client_open (nombreDelSondeo, JackNoStartServer, &status);
        if (client == nullptr)
            return cat;
        // Playback channels are other clients' input ports; capture channels their output ports.
        for (const bool playback : { true, false })
        {
            const char** ports = jack.get_ports (client, nullptr, JACK_DEFAULT_AUDIO_TYPE, playback ? JackPortIsInput : JackPortIsOutput);
            for (auto** p = ports; p != nullptr && *p != nullptr; ++p)
            {
                const auto full = corvantix::json::textFromUtf8Checked (*p);
                const auto owner = full.upToFirstOccurrenceOf (":", false, false);
                if (esNuestro (owner))
                    continue;
                (playback ? cat.salidas : cat.entradas).addIfNotAlreadyThere (owner);
                (playback ? cat.canalesDeSalida : cat.canalesDeEntrada)[owner].add (full.fromFirstOccurrenceOf (":", false, false));
            }
            if (ports != nullptr)
                jack.free (ports);
        }
        cat.frecuencia = (double) jack.get_sample_rate (client);
        cat.bloque = (int) jack.get_buffer_size (client);
        jack.client_close (client);
        return cat;
    }

    //==== any other thread: waits for the requests thread, up to a bound ====
    /** Past the bound the open fails here; a client that still comes is closed as it comes. */
    std::shared_ptr<Conexion> abrirEsperando (int ins, int outs, juce::String& error, int ms)
    {
        auto r = std::make_shared<Respuesta<std::shared_ptr<Conexion>>>();
        encargar ([self = shared_from_this(), r, ins, outs] {
            juce::String e;
            auto c = self->abrir (ins, outs, e);
            if (! r->dar (c, e) && c != nullptr)
                c->cerrar();
        });
        if (! r->esperar (ms))
        {
            error = "the JACK server does not answer";
            return {};
        }
        error = r->error;
        return r->valor;
    }

    /** False when the server did not answer within the bound (the list is then left as it was). */
    bool sondearEsperando (Catalogo& cat, int ms)
    {
        auto r = std::make_shared<Respuesta<Catalogo>>();
        encargar ([self = shared_from_this(), r] { r->dar (self->sondear(), {}); });
        if (! r->esperar (ms))
            return false;
        cat = r->valor;
        return true;
    }

private:
    template <typename T>
    struct Respuesta
    {
        std::mutex m;
        std::condition_variable listo;
        bool hecha = false, abandonada = false;
        T valor {};
        juce::String error;

        bool dar (T v, const juce::String& e)
        {
            const std::lock_guard<std::mutex> g (m);
            if (abandonada)
                return false;
            valor = std::move (v);
            error = e;
            hecha = true;
            listo.notify_all();
            return true;
        }

        bool esperar (int ms)
        {
            std::unique_lock<std::mutex> l (m);
            if (! listo.wait_for (l, std::chrono::milliseconds (ms), [this] { return hecha; }))
                abandonada = true;
            return hecha;
        }
    };

    static int latenciaDe (const Conexion& c, const std::vector<jack_port_t*>& ports, jack_latency_callback_mode_t mode)
    {
        int most = 0;
        for (auto* port : ports)
        {
            jack_latency_range_t range {};
            c.jack.port_get_latency_range (port, mode, &range);
            most = juce::jmax (most, (int) range.max);
        }
        return most;
    }

    void cerrarLasPerdidas()
    {
        for (auto it = abiertas.begin(); it != abiertas.end();)
        {
            auto c = it->lock();
            if (c != nullptr && c->perdida.load())
                c->cerrar();
            it = c == nullptr || c->client == nullptr ? abiertas.erase (it) : it + 1;
        }
    }

    std::shared_ptr<Conexion> abrirCliente (int ins, int outs, juce::String& error)
    {
        jack_status_t status {};
        auto* client = jack.client_open (nombreDelCliente, JackNoStartServer, &status);
        if (client == nullptr)
        {
            error = "No JACK client running";
            return {};
        }
        auto c = std::make_shared<Conexion> (jack);
        c->client = client;
        for (int i = 0; i < ins + outs; ++i)
        {
            const bool isIn = i < ins;
            const auto portName = (isIn ? "in_" : "out_") + juce::String ((isIn ? i : i - ins) + 1);
            auto* port = jack.port_register (client, portName.toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE,
                                             isIn ? JackPortIsInput : JackPortIsOutput, 0);
            if (port == nullptr)
            {
                error = "JACK refused the client's ports";
                c->cerrar();
                return {};
            }
            (isIn ? c->entradas : c->salidas).push_back (port);
        }
        c->bufEntradas.resize ((size_t) ins);
        c->bufSalidas.resize ((size_t) outs);
        jack.set_process_callback (client, Conexion::alProcesar, c.get());
        jack.on_info_shutdown (client, Conexion::alApagarElServidor, c.get());
        jack.set_xrun_callback (client, Conexion::alPerderUnBloque, c.get());
        jack.set_buffer_size_callback (client, Conexion::alCambiarElBloque, c.get());
        c->bloque.store ((int) jack.get_buffer_size (client));
        c->frecuencia = (double) jack.get_sample_rate (client);
        if (jack.activate (client) != 0)
        {
            error = "JACK did not activate the client";
            c->cerrar();
            return {};
        }
        return c;
    }

    std::vector<std::weak_ptr<Conexion>> abiertas;   // the requests thread's
    corvantix::threads::TrabajadorEnOrden hilo { "JACK requests" };
};

using Servidor = std::shared_ptr<Peticiones>;

/** One for the whole process, shared by every JACK type while any lives (the engine's output and
    the microphone each have one): libjack's view of the server is the process's, so closing dead
    clients before an open only helps when every open goes through the same thread. */
Servidor elServidor (const Jack& jack)
{
    static std::mutex lock;
    static std::weak_ptr<Peticiones> shared;
    const std::lock_guard<std::mutex> g (lock);
    if (auto s = shared.lock())
        return s;
    auto s = std::make_shared<Peticiones> (jack);
    shared = s;
    return s;
}

// How long a caller that must have an answer (a device action, the start) waits for the server.
constexpr int esperaDelSondeoMs = 5000, esperaDeLaAperturaMs = 5000;

class JackDevice : public juce::AudioIODevice
{
public:
    using TomarLaPreparada = std::function<std::shared_ptr<Conexion> (const juce::String& output)>;

    JackDevice (Servidor s, const juce::String& out, const juce::String& in, const Catalogo& cat, TomarLaPreparada take)
        : AudioIODevice (out.isEmpty() ? in : out, "JACK"), outputName (out), inputName (in), servidor (std::move (s)),
          tomarLaPreparada (std::move (take)), canalesDeSalida (lookup (cat.canalesDeSalida, out)),
          canalesDeEntrada (lookup (cat.canalesDeEntrada, in)), frecuencia (cat.frecuencia), bloque (cat.bloque)
    {
    }

    ~JackDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override { return canalesDeSalida; }
    juce::StringArray getInputChannelNames() override { return canalesDeEntrada; }
    juce::Array<double> getAvailableSampleRates() override { return frecuencia > 0 ? juce::Array<double> { frecuencia } : juce::Array<double>(); }
    juce::Array<int> getAvailableBufferSizes() override { return bloque > 0 ? juce::Array<int> { bloque } : juce::Array<int>(); }
    int getDefaultBufferSize() override { return getCurrentBufferSizeSamples(); }
    int getCurrentBufferSizeSamples() override { return conexion != nullptr ? conexion->bloque.load (std::memory_order_relaxed) : bloque; }
    double getCurrentSampleRate() override { return frecuencia; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activasSalida; }
    juce::BigInteger getActiveInputChannels() const override { return activasEntrada; }
    int getOutputLatencyInSamples() override { return conexion != nullptr ? conexion->latenciaDeSalida.load() : 0; }
    int getInputLatencyInSamples() override { return conexion != nullptr ? conexion->latenciaDeEntrada.load() : 0; }
    int getXRunCount() const noexcept override { return conexion != nullptr ? conexion->xruns.load (std::memory_order_relaxed) : 0; }
    juce::String getLastError() override { return lastError; }

    bool isOpen() override { return conexion != nullptr && ! conexion->perdida.load(); }
    bool isPlaying() override { return isOpen() && callback != nullptr; }

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double, int) override
    {
        close();
        lastError.clear();
        const int ins = canalesDeEntrada.size(), outs = canalesDeSalida.size();

        // A connection prepared beforehand opens without a word to the server.
        auto c = tomarLaPreparada != nullptr ? tomarLaPreparada (outputName) : nullptr;
        if (c == nullptr || c->perdida.load() || (int) c->entradas.size() != ins || (int) c->salidas.size() != outs)
        {
            servidor->cerrarLuego (std::move (c));
            c = servidor->abrirEsperando (ins, outs, lastError, esperaDeLaAperturaMs);
            if (c == nullptr)
                return lastError;
        }

        activasEntrada.clear();
        activasSalida.clear();
        std::vector<int> ent, sal;
        std::vector<Enlace> enlaces;
        for (int i = 0; i < ins; ++i)
            if (inputChannels[i])
            {
                activasEntrada.setBit (i);
                ent.push_back (i);
                enlaces.push_back ({ false, i, (inputName + ":" + canalesDeEntrada[i]).toStdString() });
            }
        for (int i = 0; i < outs; ++i)
            if (outputChannels[i])
            {
                activasSalida.setBit (i);
                sal.push_back (i);
                enlaces.push_back ({ true, i, (outputName + ":" + canalesDeSalida[i]).toStdString() });
            }
        {
            const juce::ScopedLock sl (c->lock);
            c->activasEntrada = std::move (ent);
            c->activasSalida = std::move (sal);
        }
        // The ports sound once the server has linked them, a moment later.
        servidor->conectarLuego (c, std::move (enlaces));
        if (c->frecuencia > 0)
            frecuencia = c->frecuencia;
        conexion = std::move (c);
        return {};
    }

    void close() override
    {
        stop();
        servidor->cerrarLuego (std::move (conexion));
        conexion = nullptr;
    }

    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        if (conexion == nullptr || newCallback == callback)
            return;
        if (newCallback != nullptr)
            newCallback->audioDeviceAboutToStart (this);
        auto* old = callback;
        {
            const juce::ScopedLock sl (conexion->lock);
            conexion->callback = newCallback;
        }
        callback = newCallback;
        if (old != nullptr)
            old->audioDeviceStopped();
    }

    void stop() override { start (nullptr); }

    const juce::String outputName, inputName;

private:
    static juce::StringArray lookup (const std::map<juce::String, juce::StringArray>& m, const juce::String& key)
    {
        const auto it = m.find (key);
        return it != m.end() ? it->second : juce::StringArray();
    }

    Servidor servidor;
    TomarLaPreparada tomarLaPreparada;
    const juce::StringArray canalesDeSalida, canalesDeEntrada;
    double frecuencia;
    int bloque;
    std::shared_ptr<Conexion> conexion;
    juce::AudioIODeviceCallback* callback = nullptr;   // the caller's copy of the connection's
    juce::BigInteger activasEntrada, activasSalida;
    juce::String lastError;
};

class JackDeviceType : public juce::AudioIODeviceType, public SalidaQueSePrepara
{
public:
    explicit JackDeviceType (const Jack& j) : juce::AudioIODeviceType ("JACK"), servidor (elServidor (j)) {}

    ~JackDeviceType() override
    {
        masterReference.clear();
        servidor->cerrarLuego (std::move (preparada));
    }

    void scanForDevices() override { servidor->sondearEsperando (catalogo, esperaDelSondeoMs); }

    juce::StringArray getDeviceNames (bool wantInputNames) const override { return wantInputNames ? catalogo.entradas : catalogo.salidas; }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    bool hasSeparateInputsAndOutputs() const override { return true; }

    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
    {
        if (auto* d = dynamic_cast<JackDevice*> (device))
            return asInput ? catalogo.entradas.indexOf (d->inputName) : catalogo.salidas.indexOf (d->outputName);
        return -1;
    }

    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override
    {
        if (! catalogo.salidas.contains (outputDeviceName) && ! catalogo.entradas.contains (inputDeviceName))
            return nullptr;
        return new JackDevice (servidor, outputDeviceName, inputDeviceName, catalogo,
                               [weak = juce::WeakReference<JackDeviceType> (this)] (const juce::String& output) -> std::shared_ptr<Conexion>
                               {
                                   auto* type = weak.get();
                                   if (type == nullptr || type->preparadaPara != output)
                                       return nullptr;
                                   type->preparadaPara = {};
                                   return std::move (type->preparada);
                               });
    }

    void prepararLaSalida (const juce::AudioDeviceManager::AudioDeviceSetup& setup, std::function<void (const juce::String&)> done) override
    {
        const auto output = setup.outputDeviceName;
        const auto ticket = ++ultimoPedido;
        servidor->encargar ([s = std::weak_ptr<Peticiones> (servidor), output, ticket, done = std::move (done),
                             weak = juce::WeakReference<JackDeviceType> (this)]
        {
            // Held only for the answer: a job never holds the last reference to its own thread.
            auto self = s.lock();
            if (self == nullptr)
                return;
            auto cat = std::make_shared<Catalogo> (self->sondear());
            juce::String error;
            std::shared_ptr<Conexion> c;
            if (cat->salidas.contains (output))
                c = self->abrir (0, cat->canalesDeSalida[output].size(), error);
            juce::MessageManager::callAsync ([weak, ticket, cat, c, error, done, self, output]
            {
                auto* type = weak.get();
                if (type == nullptr || ticket != type->ultimoPedido)
                {
                    self->cerrarLuego (c);
                    return;
                }
                type->catalogo = *cat;
                type->soltarLaPreparada();
                type->preparada = c;
                type->preparadaPara = c != nullptr ? output : juce::String();
                done (error);
            });
        });
    }

    void soltarLaPreparada() override
    {
        preparadaPara = {};
        servidor->cerrarLuego (std::move (preparada));
        preparada = nullptr;
    }

private:
    Servidor servidor;
    Catalogo catalogo;
    std::shared_ptr<Conexion> preparada;
    juce::String preparadaPara;
    std::uint64_t ultimoPedido = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (JackDeviceType)
};
} // namespace

juce::AudioIODeviceType* createJackDeviceType()
{
    if (const auto* jack = Jack::get())
        return new JackDeviceType (*jack);
    return nullptr;
}
} // namespace corvantix::platform
