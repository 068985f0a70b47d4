/*
 * Stands between the user interface and one audio engine, which it owns: calls go down to the
 * engine and its state comes back as properties and signals. Device getters hold no copy but ask
 * the engine each time, and return null, zero or an empty list without one. Changes a running
 * stream must not meet halfway go through withEngineStopped(). A sample rate set here is passed to
 * the host, the input node and the engine, while one reported by the engine takes
 * adoptStreamSampleRate(). start() and stop() act only while the capabilities given to
 * initialize() are not zero.
 */
#include "IAudioManager.h"

#include "IAudioDevice.h"
#include "IAudioEngine.h"
#include "IAudioHost.h"
#include "IControllerInterface.h"
#include "ISettings.h"

#include <QQmlEngine>

namespace {
IAudioManager* s_instance = nullptr;
// Read once per manager, in the constructor, so a factory set later has no effect on an existing
// manager.
IAudioManager::EngineFactory s_engineFactory = nullptr;

// Turns an index outside the list into null, where QList::at() requires a valid one.
IAudioDevice* deviceAt(const QList<IAudioDevice*>& devices, int index)
{
    return index >= 0 && index < devices.size() ? devices.at(index) : nullptr;
}
} // namespace

IAudioManager::IAudioManager(QObject* parent, int hostType, int sampleRate, int bufferSize) : QObject(parent)
{
    // The static local makes the registration run once per process, however many managers are
    // created.
    static const int registered = qmlRegisterType<IAudioManager>("Corvessa", 1, 0, "IAudioManager");
    Q_UNUSED(registered);
    s_instance = this;

    auto* audioHost = new IAudioHost(this);
    IAudioObject::setHost(audioHost);
    audioHost->setType(hostType);

    // The stand-alone engine on the computer's audio devices takes the place
    // of the inert one when the application runs on its own.
    if (hostType != IAudioHost::Hosted && s_engineFactory)
        m_engine = s_engineFactory(this);
    // Also covers a factory that returns null, so later constructor steps can use m_engine
    // unchecked.
    if (!m_engine)
        m_engine = new IAudioEngine(this);
    // Connected before the first size and rate are set, so signals the engine emits during those
    // calls are already passed on.
    connect(m_engine, &IAudioEngine::streamSampleRateChanged, this, &IAudioManager::adoptStreamSampleRate);
    connect(m_engine, &IAudioEngine::streamBufferSizeChanged, this, &IAudioManager::bufferSizeChanged);
    m_engine->setBufferSize(bufferSize);
    m_engine->setSampleRate(sampleRate);
    // Repeats the rate through the full path, which also reaches the base class and the host
    // created above.
    setSampleRate(sampleRate);
}

IAudioManager::~IAudioManager()
{
    // A newer manager may have taken over the pointer; destroying an older one must not clear it.
    if (s_instance == this)
        s_instance = nullptr;
    if (m_capabilities != 0 && m_engine) {
        m_engine->stop();
        m_running = false;
    }
    // Deleted here because QObject removes remaining children only after this destructor has
    // finished, when the manager's own members are gone.
    delete m_engine;
    m_engine = nullptr;
}

IAudioManager* IAudioManager::instance()
{
    return s_instance;
}

void IAudioManager::setStandaloneEngineFactory(EngineFactory factory)
{
    s_engineFactory = factory;
}

// Null when the parent is missing or is of another type.
IControllerInterface* IAudioManager::controller() const
{
    return qobject_cast<IControllerInterface*>(parent());
}

IAudioHost* IAudioManager::host() const
{
    // The cast has no runtime check. It relies on the constructor having installed an IAudioHost
    // as the host.
    return static_cast<IAudioHost*>(IAudioObject::host());
}

// Runs the change exactly once and restarts only an engine that was running before. A nested call
// finds the engine stopped and leaves it so, which means the outermost call does the restart.
template <typename Change> void IAudioManager::withEngineStopped(Change change)
{
    if (!m_engine) {
        change();
        return;
    }
    const bool wasRunning = m_engine->running();
    if (wasRunning)
        m_engine->stop();
    change();
    if (wasRunning)
        m_engine->start();
}

void IAudioManager::initialize(int capabilities)
{
    m_capabilities = capabilities;
    if (m_engine)
        m_engine->updateAudioDevices();
    // Sent without comparing old and new, unlike in updateAudioDevices(), so that bindings read
    // the first scan's result.
    emit inputDevicesChanged();
    emit outputDevicesChanged();
    emit defaultOutputDeviceChanged();
    emit defaultInputDeviceChanged();
}

void IAudioManager::setSettings(ISettings* settings)
{
    m_settings = settings;
}

bool IAudioManager::backgroundAudio() const
{
    // Without settings the answer is false, so suspend() does suspend the engine.
    return m_settings && m_settings->backgroundAudio();
}

void IAudioManager::updateAudioDevices()
{
    // The old pointers are kept for comparing addresses only. The rescan can drop the devices
    // behind them, so they must not be dereferenced afterwards.
    const IAudioDevice* inputBefore = inputDevice();
    const IAudioDevice* outputBefore = outputDevice();
    const IAudioDevice* defaultInputBefore = defaultInputDevice();
    const IAudioDevice* defaultOutputBefore = defaultOutputDevice();
    if (m_engine)
        m_engine->updateAudioDevices();
    emit inputDevicesChanged();
    emit outputDevicesChanged();
    // A rescan drops devices that have gone, and with them a choice.
    if (defaultOutputDevice() != defaultOutputBefore)
        emit defaultOutputDeviceChanged();
    if (defaultInputDevice() != defaultInputBefore)
        emit defaultInputDeviceChanged();
    if (outputDevice() != outputBefore) {
        emit outputDeviceChanged();
        emit outputChannelsChanged();
    }
    if (inputDevice() != inputBefore) {
        emit inputDeviceChanged();
        emit inputChannelsChanged();
        emit inputChannelChanged();
    }
}

void IAudioManager::suspend()
{
    // With background audio on, the stream keeps playing; activate() has no such condition.
    if (!backgroundAudio() && m_engine)
        m_engine->suspend();
}

void IAudioManager::activate()
{
    if (m_engine)
        m_engine->activate();
}

bool IAudioManager::start()
{
    if (m_capabilities == 0 || !m_engine)
        return false;
    return m_engine->start();
}

void IAudioManager::stop()
{
    if (m_capabilities == 0 || !m_engine)
        return;
    m_engine->stop();
    m_running = false;
}

// Records and announces the state without starting or stopping the engine. The signal goes out
// even when the value is unchanged.
void IAudioManager::setRunning(bool running)
{
    m_running = running;
    emit runningChanged();
}

int IAudioManager::bufferSize() const
{
    return m_engine ? m_engine->bufferSize() : 0;
}

void IAudioManager::setBufferSize(int bufferSize)
{
    withEngineStopped([&] { m_engine->setBufferSize(bufferSize); });
    emit bufferSizeChanged();
}

void IAudioManager::setSampleRate(int sampleRate)
{
    // The input node retunes its DSP state directly: never while a stream
    // renders through it.
    withEngineStopped([&] {
        IAudioObject::setSampleRate(sampleRate);
        if (host())
            host()->setSampleRate(sampleRate);
        if (input())
            input()->setSampleRate(sampleRate);
        if (m_engine)
            m_engine->setSampleRate(sampleRate);
    });
    // Emitted once the engine has been restarted, so receivers find the new rate in place
    // everywhere.
    emit sampleRateChanged();
}

// The rate comes from the engine's own stream, so it is not sent back and the stream is not
// stopped. Using setSampleRate() here would stop and restart the engine that has just reported it.
void IAudioManager::adoptStreamSampleRate(int sampleRate)
{
    IAudioObject::setSampleRate(sampleRate);
    if (host())
        host()->setSampleRate(sampleRate);
    if (input())
        input()->setSampleRate(sampleRate);
    emit sampleRateChanged();
}

void IAudioManager::setInput(IAudioObject* node)
{
    withEngineStopped([&] {
        IAudioObject::setInput(node);
        // The node gets its host and rate while the engine is stopped, so the first block after
        // the restart already uses them. A null node just removes the input.
        if (node) {
            node->setHost(IAudioObject::host());
            node->setSampleRate(sampleRate());
        }
    });
}

IAudioDevice* IAudioManager::defaultInputDevice() const
{
    return m_engine ? m_engine->defaultInputDevice() : nullptr;
}

IAudioDevice* IAudioManager::defaultOutputDevice() const
{
    return m_engine ? m_engine->defaultOutputDevice() : nullptr;
}

IAudioDevice* IAudioManager::inputDevice() const
{
    return m_engine ? m_engine->inputDevice() : nullptr;
}

IAudioDevice* IAudioManager::outputDevice() const
{
    return m_engine ? m_engine->outputDevice() : nullptr;
}

void IAudioManager::setOutputDevice(IAudioDevice* device)
{
    withEngineStopped([&] { m_engine->setOutputDevice(device); });
    emit outputDeviceChanged();
    emit outputChannelsChanged();
}

void IAudioManager::setInputDevice(IAudioDevice* device)
{
    withEngineStopped([&] { m_engine->setInputDevice(device); });
    // The channel list and the chosen channel are read from the device, so a new device changes
    // all three properties.
    emit inputDeviceChanged();
    emit inputChannelsChanged();
    emit inputChannelChanged();
}

int IAudioManager::inputChannel() const
{
    return inputDevice() ? inputDevice()->inputChannel() : 0;
}

void IAudioManager::setInputChannel(int channel)
{
    // A device also proves there is an engine, as inputDevice() returns null without one; m_engine
    // needs no check below.
    IAudioDevice* device = inputDevice();
    if (!device)
        return;
    if (!backgroundAudio())
        m_engine->suspend();
    // The channel changes between suspend and activate, or on the live stream when background
    // audio is on. activate() is called in both cases.
    device->setInputChannel(channel);
    m_engine->activate();
}

// Names keep the order of the engine's list, so an index into them matches the same index in
// outputDevicesList().
QStringList IAudioManager::outputDevicesNames() const
{
    QStringList names;
    if (m_engine)
        for (IAudioDevice* device : m_engine->outputDevices())
            names << device->name();
    return names;
}

QStringList IAudioManager::inputDevicesNames() const
{
    QStringList names;
    if (m_engine)
        for (IAudioDevice* device : m_engine->inputDevices())
            names << device->name();
    return names;
}

QStringList IAudioManager::outputChannels() const
{
    return outputDevice() ? outputDevice()->outputChannels() : QStringList();
}

QStringList IAudioManager::inputChannels() const
{
    return inputDevice() ? inputDevice()->inputChannels() : QStringList();
}

QQmlListProperty<IAudioDevice> IAudioManager::outputDevicesList()
{
    // Only count and at are supplied, so QML can read the list but not change it. The lambdas
    // capture nothing, as they become plain function pointers, and reach the manager through
    // list->object. Each access asks the engine again, so a rescan shows without rebuilding the
    // property.
    return QQmlListProperty<IAudioDevice>(
        this, nullptr,
        [](QQmlListProperty<IAudioDevice>* list) -> int {
            auto* manager = static_cast<IAudioManager*>(list->object);
            return manager->m_engine ? manager->m_engine->outputDevices().size() : 0;
        },
        [](QQmlListProperty<IAudioDevice>* list, int index) -> IAudioDevice* {
            auto* manager = static_cast<IAudioManager*>(list->object);
            return manager->m_engine ? deviceAt(manager->m_engine->outputDevices(), index) : nullptr;
        });
}

QQmlListProperty<IAudioDevice> IAudioManager::inputDevicesList()
{
    return QQmlListProperty<IAudioDevice>(
        this, nullptr,
        [](QQmlListProperty<IAudioDevice>* list) -> int {
            auto* manager = static_cast<IAudioManager*>(list->object);
            return manager->m_engine ? manager->m_engine->inputDevices().size() : 0;
        },
        [](QQmlListProperty<IAudioDevice>* list, int index) -> IAudioDevice* {
            auto* manager = static_cast<IAudioManager*>(list->object);
            return manager->m_engine ? deviceAt(manager->m_engine->inputDevices(), index) : nullptr;
        });
}

void IAudioManager::updateAndroidAudioDevices(int id, QString name, bool input, QList<int> sampleRates,
                                              int channels)
{
    // Nothing is signalled per device; updateAudioDevicesFinished() does that for the whole list.
    if (m_engine)
        m_engine->updateAndroidAudioDevices(id, name, input, sampleRates, channels);
}

void IAudioManager::updateAudioDevicesFinished()
{
    // A false result from the engine ends the call without any signal.
    if (!m_engine || !m_engine->updateAudioDevicesFinished())
        return;
    // The default input is taken only when none is chosen, so an existing choice survives the
    // update.
    if (m_engine->defaultInputDevice() && !m_engine->inputDevice()) {
        withEngineStopped([&] { m_engine->setInputDevice(m_engine->defaultInputDevice()); });
        emit inputDeviceChanged();
        emit inputChannelsChanged();
        emit inputChannelChanged();
    }
    // Sent even when no default was adopted, since the lists may have changed while the chosen
    // device did not.
    emit inputDeviceChanged();
    emit inputDevicesChanged();
    emit outputDevicesChanged();
    emit inputChannelsChanged();
    emit outputChannelsChanged();
}
