/*
 * Wraps a JUCE device type so that an output can be created and opened ahead of time on one worker
 * thread, which also closes the devices given up. prepararLaSalida queues the open, and its result
 * comes back on the message thread and is parked in the type. createDevice hands the parked device
 * over when the names match, and the wrapper's open() accepts it as it is when the figures match
 * too. Otherwise both work on the calling thread, after waiting a limited time for the worker's
 * queue. A ticket number tells the current preparation from older ones.
 */
#include "AperturaEnUnHilo.h"

#include "DispositivoEnvuelto.h"
#include "platform/linux/TrabajadorEnOrden.h"

#include <future>
#include <optional>

namespace corvantix::platform
{
namespace
{
using Setup = juce::AudioDeviceManager::AudioDeviceSetup;
// Limits both the wait for queued closes and the time a preparation may take.
constexpr int kEsperaMs = 5000;

/** The figures an open was made with. */
struct Apertura
{
    juce::BigInteger ins, outs;
    double rate = 0;
    int block = 0;
    // Compared exactly, the rate included: one different figure and the device opened ahead is
    // opened again.
    bool operator== (const Apertura& o) const { return ins == o.ins && outs == o.outs && rate == o.rate && block == o.block; }
};

/** The figures the device manager opens the setup's device with (the setup's own where the
    device offers them): a device opened with them is taken as it is. */
Apertura aperturaPara (juce::AudioIODevice& d, const Setup& s)
{
    Apertura a;
    // Default input channels leave the set empty, so no input is opened, while default outputs
    // mean the first two, bits 0 and 1.
    if (s.inputDeviceName.isNotEmpty() && ! s.useDefaultInputChannels)
        a.ins = s.inputChannels;
    if (s.outputDeviceName.isNotEmpty())
    {
        if (s.useDefaultOutputChannels)
            a.outs.setRange (0, 2, true);
        else
            a.outs = s.outputChannels;
    }
    // A setup asking for 96000 on a device that offers 44100 and 48000 gets the device's current
    // rate; zero counts as no choice. The block size works the same way, with the device's
    // default.
    a.rate = s.sampleRate > 0 && d.getAvailableSampleRates().contains (s.sampleRate) ? s.sampleRate : d.getCurrentSampleRate();
    a.block = s.bufferSize > 0 && d.getAvailableBufferSizes().contains (s.bufferSize) ? s.bufferSize : d.getDefaultBufferSize();
    return a;
}

/** The inner type and the one worker every open and close of its devices runs on, in order. */
struct Trabajo
{
    explicit Trabajo (std::shared_ptr<juce::AudioIODeviceType> t) : tipo (std::move (t)) {}

    /** Detached from its callback here, closed and freed on the worker. */
    void cerrarLuego (std::unique_ptr<juce::AudioIODevice> d)
    {
        // Null is accepted, so callers can pass on an empty slot without checking.
        if (d == nullptr)
            return;
        d->stop();
        // std::function needs a copyable job, hence the shared_ptr around the sole owner. The
        // reset inside the job makes the device's destructor run on the worker as well.
        hilo.encargar ([held = std::shared_ptr<juce::AudioIODevice> (std::move (d))]() mutable
        {
            held->close();
            held.reset();
        });
    }

    /** Waits for the closes handed in before; false when the worker has not got there in ms. */
    bool esperarLosCierres (int ms)
    {
        // Jobs run in order, so once this marker job has run, every job queued before it is done,
        // a preparation included. The promise is shared because the job may still be queued after
        // the wait has given up.
        auto hecho = std::make_shared<std::promise<void>>();
        auto fin = hecho->get_future();
        hilo.encargar ([hecho] { hecho->set_value(); });
        return fin.wait_for (std::chrono::milliseconds (ms)) == std::future_status::ready;
    }

    // Shared with queued preparations, which may outlive this struct.
    std::shared_ptr<juce::AudioIODeviceType> tipo;
    // Declared last and so destroyed first: its destructor waits for queued jobs while tipo still
    // exists.
    corvantix::threads::TrabajadorEnOrden hilo { "Audio opens" };
};

class DispositivoDeUnHilo final : public juce::AudioIODevice, public DispositivoEnvuelto
{
public:
    // abierta holds the figures of a device already opened on the worker, and is empty for one
    // just created.
    DispositivoDeUnHilo (std::shared_ptr<Trabajo> t, std::unique_ptr<juce::AudioIODevice> d, std::optional<Apertura> abierta)
        : AudioIODevice (d->getName(), d->getTypeName()), trabajo (std::move (t)), dentro (std::move (d)), preparada (std::move (abierta))
    {
    }

    // Returns without waiting for the close. Sharing trabajo keeps the worker alive for devices
    // that outlive their type; if this was the last holder, the worker's destructor still waits up
    // to five seconds.
    ~DispositivoDeUnHilo() override { trabajo->cerrarLuego (std::move (dentro)); }

    juce::AudioIODevice* elDeDentro() const noexcept override { return dentro.get(); }

    juce::StringArray getOutputChannelNames() override { return dentro->getOutputChannelNames(); }
    juce::StringArray getInputChannelNames() override { return dentro->getInputChannelNames(); }
    juce::Array<double> getAvailableSampleRates() override { return dentro->getAvailableSampleRates(); }
    juce::Array<int> getAvailableBufferSizes() override { return dentro->getAvailableBufferSizes(); }
    int getDefaultBufferSize() override { return dentro->getDefaultBufferSize(); }

    juce::String open (const juce::BigInteger& ins, const juce::BigInteger& outs, double rate, int block) override
    {
        // Opened on the worker with these very figures: taken as it is.
        if (const auto p = std::exchange (preparada, std::nullopt); p.has_value() && *p == Apertura { ins, outs, rate, block } && dentro->isOpen())
            return {};
        // The prepared figures were used up above, match or not, so a later open() is a real one.
        // If the closes are not through in time, the open is tried all the same.
        trabajo->esperarLosCierres (kEsperaMs);
        return dentro->open (ins, outs, rate, block);
    }

    void close() override
    {
        // Once closed, the device no longer matches the figures it was prepared with, so the next
        // open() must be a real one.
        preparada.reset();
        dentro->close();
    }

    bool isOpen() override { return dentro->isOpen(); }
    void start (juce::AudioIODeviceCallback* callback) override { dentro->start (callback); }
    void stop() override { dentro->stop(); }
    bool isPlaying() override { return dentro->isPlaying(); }
    juce::String getLastError() override { return dentro->getLastError(); }
    int getCurrentBufferSizeSamples() override { return dentro->getCurrentBufferSizeSamples(); }
    double getCurrentSampleRate() override { return dentro->getCurrentSampleRate(); }
    int getCurrentBitDepth() override { return dentro->getCurrentBitDepth(); }
    juce::BigInteger getActiveOutputChannels() const override { return dentro->getActiveOutputChannels(); }
    juce::BigInteger getActiveInputChannels() const override { return dentro->getActiveInputChannels(); }
    int getOutputLatencyInSamples() override { return dentro->getOutputLatencyInSamples(); }
    int getInputLatencyInSamples() override { return dentro->getInputLatencyInSamples(); }
    int getXRunCount() const noexcept override { return dentro->getXRunCount(); }
    bool hasControlPanel() const override { return dentro->hasControlPanel(); }
    bool showControlPanel() override { return dentro->showControlPanel(); }
    bool setAudioPreprocessingEnabled (bool on) override { return dentro->setAudioPreprocessingEnabled (on); }

private:
    std::shared_ptr<Trabajo> trabajo;
    std::unique_ptr<juce::AudioIODevice> dentro;
    std::optional<Apertura> preparada;
};

class TipoQueAbreEnUnHilo final : public juce::AudioIODeviceType, public SalidaQueSePrepara, private juce::AudioIODeviceType::Listener
{
public:
    // The base class is built first, so the name is read before inner is moved into the Trabajo.
    explicit TipoQueAbreEnUnHilo (std::unique_ptr<juce::AudioIODeviceType> inner)
        : juce::AudioIODeviceType (inner->getTypeName()), trabajo (std::make_shared<Trabajo> (std::shared_ptr<juce::AudioIODeviceType> (std::move (inner))))
    {
        trabajo->tipo->addListener (this);
    }

    ~TipoQueAbreEnUnHilo() override
    {
        // Cleared first, so results and timers still pending find a null reference and do not
        // touch this object.
        masterReference.clear();
        // The inner type can live on in device wrappers and queued jobs, so it must not keep a
        // pointer to this listener.
        trabajo->tipo->removeListener (this);
        soltarLaPreparada();
    }

    // A preparation reads the list on the worker: it is not scanned again meanwhile.
    void scanForDevices() override
    {
        if (! preparando)
            trabajo->tipo->scanForDevices();
    }
    juce::StringArray getDeviceNames (bool wantInputNames) const override { return trabajo->tipo->getDeviceNames (wantInputNames); }
    int getDefaultDeviceIndex (bool forInput) const override { return trabajo->tipo->getDefaultDeviceIndex (forInput); }
    bool hasSeparateInputsAndOutputs() const override { return trabajo->tipo->hasSeparateInputsAndOutputs(); }
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
    {
        // The inner type knows only the devices it made itself, so the wrapper is taken off first.
        return trabajo->tipo->getIndexOfDevice (DispositivoEnvuelto::sinEnvolver (device), asInput);
    }

    juce::AudioIODevice* createDevice (const juce::String& output, const juce::String& input) override
    {
        // Both names must match; otherwise the prepared device stays parked and a new one is made.
        if (preparada != nullptr && preparadaPara == output && preparadaDe == input)
        {
            preparadaPara = preparadaDe = {};
            return new DispositivoDeUnHilo (trabajo, std::move (preparada), apertura);
        }
        // Making a device already asks the card for what it offers: the closes before go first.
        trabajo->esperarLosCierres (kEsperaMs);
        std::unique_ptr<juce::AudioIODevice> d (trabajo->tipo->createDevice (output, input));
        // Carries no figures, so its first open() goes the ordinary way.
        return d != nullptr ? new DispositivoDeUnHilo (trabajo, std::move (d), std::nullopt) : nullptr;
    }

    void prepararLaSalida (const Setup& setup, std::function<void (const juce::String&)> done) override
    {
        // Queues the close of the earlier device ahead of the new open, so the card is free by the
        // time the worker gets to it.
        soltarLaPreparada();
        // Makes any earlier request out of date; the done of a request replaced this way is not
        // called.
        const auto ticket = ++ultimoPedido;
        preparando = true;
        const auto weak = juce::WeakReference<TipoQueAbreEnUnHilo> (this);
        // The job holds the inner type but only a weak reference to the Trabajo, as a queue that
        // owned its own worker could keep it alive.
        trabajo->hilo.encargar ([tipo = trabajo->tipo, setup, ticket, done, weak, cierre = std::weak_ptr<Trabajo> (trabajo)]
        {
            // The box lets the copyable lambdas share one sole owner, from which the message
            // thread later moves the device out.
            auto caja = std::make_shared<std::unique_ptr<juce::AudioIODevice>> (tipo->createDevice (setup.outputDeviceName, setup.inputDeviceName));
            auto& d = *caja;
            juce::String error;
            Apertura a;
            if (d == nullptr)
                error = "'" + setup.outputDeviceName + "' no se pudo crear";
            else if (error = d->getLastError(); error.isEmpty())
            {
                a = aperturaPara (*d, setup);
                error = d->open (a.ins, a.outs, a.rate, a.block);
            }
            if (error.isNotEmpty())
                d.reset();   // closed here, on the worker
            // The type's fields are changed back on the message thread, not on the worker.
            juce::MessageManager::callAsync ([weak, ticket, caja, a, error, done, setup, cierre]
            {
                auto* type = weak.get();
                if (type == nullptr || ticket != type->ultimoPedido)
                {
                    // The late device is open and may hold the card, so it goes back to the worker
                    // to be closed.
                    if (auto t = cierre.lock())
                        t->cerrarLuego (std::move (*caja));
                    return;
                }
                type->preparando = false;
                type->soltarLaPreparada();
                type->preparada = std::move (*caja);
                type->apertura = a;
                type->preparadaPara = type->preparada != nullptr ? setup.outputDeviceName : juce::String();
                type->preparadaDe = type->preparada != nullptr ? setup.inputDeviceName : juce::String();
                // Called last, when the fields are settled, so that done can go straight on to
                // createDevice. An empty error means the device is ready.
                done (error);
            });
        });
        // A card that does not answer is given up; its late device is closed when it comes.
        juce::Timer::callAfterDelay (kEsperaMs, [weak, ticket, done, name = setup.outputDeviceName]
        {
            auto* type = weak.get();
            // Nothing to do if the type is gone, a newer request took over or this one has already
            // finished. The time runs from the request, so waiting behind queued closes counts
            // too.
            if (type == nullptr || ticket != type->ultimoPedido || ! type->preparando)
                return;
            // Makes the late result fail its ticket check: a request with ticket 4 moves the count
            // to 5 here, and a device arriving at eight seconds still carries 4 and is closed.
            ++type->ultimoPedido;
            type->preparando = false;
            done ("'" + name + "' no abrio en " + juce::String (kEsperaMs / 1000) + " s");
        });
    }

    void soltarLaPreparada() override
    {
        // Calling this with nothing parked does no harm. It leaves the ticket alone, so a
        // preparation still running will deliver its device.
        preparadaPara = preparadaDe = {};
        trabajo->cerrarLuego (std::move (preparada));
    }

    bool cierraLaPresenteAntes() const noexcept override { return true; }

private:
    void audioDeviceListChanged() override { callDeviceChangeListeners(); }

    std::shared_ptr<Trabajo> trabajo;
    // Open and waiting for createDevice; apertura and the two names below describe it and count
    // only while it is not null.
    std::unique_ptr<juce::AudioIODevice> preparada;
    Apertura apertura;
    juce::String preparadaPara, preparadaDe;
    std::uint64_t ultimoPedido = 0;
    bool preparando = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (TipoQueAbreEnUnHilo)
};
} // namespace

juce::AudioIODeviceType* abrirEnUnHilo (std::unique_ptr<juce::AudioIODeviceType> inner)
{
    // The caller owns the new type, which takes over inner; null in gives null out.
    return inner != nullptr ? new TipoQueAbreEnUnHilo (std::move (inner)) : nullptr;
}
} // namespace corvantix::platform
