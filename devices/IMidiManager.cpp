#include "IMidiManager.h"

#include "IConnection.h"
#include "ISettings.h"
#include "RtMidiBackend.h"

#include <QDebug>
#include <QJsonObject>
#include <QMetaObject>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cmath>

const QString IMidiManager::kNone = QStringLiteral("None");

namespace {

constexpr int kHosted = 1; // IAudioHost::Hosted

constexpr quint8 kTimingClock = 0xF8;
constexpr int kControlChange = 0xB0;
constexpr int kProgramChange = 0xC0;
constexpr int kNoteOn = 0x90;
constexpr int kNoteOff = 0x80;
constexpr int kPitchBend = 0xE0;
constexpr int kChannelPressure = 0xD0;
constexpr int kPolyPressure = 0xA0;
constexpr int kBankSelect = 0;
constexpr int kModWheel = 1;
constexpr int kSustainPedal = 64;

// The companion apps' port names, accepted by a hosted build.
const QStringList kCompanionInputs{QStringLiteral("RV Input")};
const QStringList kCompanionOutputs{QStringLiteral("RV Output"), QStringLiteral("MVQ Output")};

bool isDataByte(int value)
{
    return value >= 0 && value <= 0x7F;
}

bool isStatusByte(int value)
{
    return value >= 0x80 && value <= 0xFF;
}

int sevenBits(float value)
{
    return std::clamp(static_cast<int>(value), 0, 0x7F);
}

} // namespace

IMidiManager::IMidiManager(QObject* parent, int hostType, std::shared_ptr<IMidiBackend> backend)
    : QObject(parent), m_backend(backend ? std::move(backend) : std::make_shared<RtMidiBackend>()),
      m_hostType(hostType)
{
    m_sustainedNotes.reserve(kMaxSustainedNotes);
    qRegisterMetaType<IMidiManager*>("IMidiManager*");
    qRegisterMetaType<IMidiDevice*>("MidiDevice*");
    sem_init(&m_clockWake, 0, 0);
    connect(&m_scanTimer, &QTimer::timeout, this, &IMidiManager::search);
    updateDevicesSelectList();
    m_clockTimer.start();
    m_millisecondClock = [this] { return m_clockTimer.elapsed(); };
    m_lastClockReport = m_millisecondClock();
}

void IMidiManager::setMillisecondClock(MillisecondClock clock)
{
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    m_millisecondClock = std::move(clock);
    m_lastClockReport = m_millisecondClock();
}

IMidiManager::~IMidiManager()
{
    if (m_clockThread.joinable()) {
        m_clockQuit.store(true, std::memory_order_release);
        sem_post(&m_clockWake);
        m_clockThread.join();
    }
    m_scanTimer.stop();

    // Every device goes now, its ports closed before the mutex goes.
    QList<IMidiDevice*> devices;
    {
        std::lock_guard<std::recursive_mutex> locker(m_mutex);
        devices = m_inputDevices + m_outputDevices;
        devices << m_virtualInputDevice << m_virtualOutputDevice;
        m_inputDevices.clear();
        m_outputDevices.clear();
        m_inputDeviceMap.clear();
        m_outputDeviceMap.clear();
        m_remoteDeviceNames.clear();
        m_virtualInputDevice = nullptr;
        m_virtualOutputDevice = nullptr;
    }
    QSet<IMidiDevice*> unique;
    for (IMidiDevice* device : devices)
        if (device && !unique.contains(device)) {
            unique.insert(device);
            device->m_inputPort.reset();
            device->m_outputPort.reset();
            device->m_manager = nullptr;
            delete device;
        }
    sem_destroy(&m_clockWake);
}

void IMidiManager::setSettingsSource(SettingsSource source)
{
    m_settingsSource = std::move(source);
}

ISettings* IMidiManager::settings() const
{
    return m_settingsSource ? m_settingsSource() : nullptr;
}

// ---------------------------------------------------------------------------
// Devices

void IMidiManager::start()
{
    if (m_started)
        return;
    search();
    m_scanTimer.start(kScanInterval);
    m_started = true;
}

void IMidiManager::stop()
{
    if (!m_started)
        return;
    m_scanTimer.stop();
    QList<IMidiDevice*> devices;
    {
        std::lock_guard<std::recursive_mutex> locker(m_mutex);
        devices = m_inputDevices + m_outputDevices;
        devices << m_virtualInputDevice << m_virtualOutputDevice;
        m_inputDevices.clear();
        m_outputDevices.clear();
        m_inputDeviceMap.clear();
        m_outputDeviceMap.clear();
        m_remoteDeviceNames.clear();
        m_virtualInputDevice = nullptr;
        m_virtualOutputDevice = nullptr;
        m_started = false;
    }
    // Closing waits for the input thread, which may be waiting for the lock.
    dispose(devices);
    updateDevicesSelectList();
}

void IMidiManager::dispose(const QList<IMidiDevice*>& devices)
{
    QSet<IMidiDevice*> done;
    for (IMidiDevice* device : devices) {
        if (!device || done.contains(device))
            continue;
        done.insert(device);
        // A replaced remote device must not hear its connection any more.
        if (QObject* connection = device->connection())
            QObject::disconnect(connection, nullptr, device, nullptr);
        std::unique_ptr<IMidiOutputPort> output;
        {
            std::lock_guard<std::recursive_mutex> locker(m_mutex);
            output = std::move(device->m_outputPort);
        }
        device->m_inputPort.reset();
        output.reset();
        device->deleteLater();
    }
}

void IMidiManager::setDeviceFilterList(const QStringList& filters)
{
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    m_deviceFilterList = filters;
}

bool IMidiManager::deviceOfInterest(const QString& name) const
{
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    if (m_deviceFilterList.isEmpty())
        return true;
    return std::any_of(m_deviceFilterList.cbegin(), m_deviceFilterList.cend(),
                       [&](const QString& filter) { return name.contains(filter, Qt::CaseSensitive); });
}

void IMidiManager::search()
{
    // Listing the ports can take a while and needs no lock.
    const QStringList inputNames = m_backend->inputPortNames();
    const QStringList outputNames = m_backend->outputPortNames();

    QString virtualName;
    {
        std::lock_guard<std::recursive_mutex> locker(m_mutex);
        virtualName = m_virtualPortName;
    }
    auto kept = [&](const QStringList& names) {
        QStringList result;
        for (const QString& name : names)
            if (deviceOfInterest(name) && (virtualName.isEmpty() || !name.contains(virtualName, Qt::CaseSensitive)))
                result.append(name);
        return result;
    };
    QStringList keptOutputs = kept(outputNames);
    QStringList keptInputs = kept(inputNames);

    // Devices whose port went away leave; a listed name keeps its device.
    QList<IMidiDevice*> removed;
    auto sweep = [&](QList<IMidiDevice*>& list, QHash<QString, IMidiDevice*>& map, IMidiDevice* virtualDevice,
                     QStringList& names) {
        const QList<IMidiDevice*> snapshot = list;
        for (IMidiDevice* device : snapshot) {
            if (device == virtualDevice)
                continue;
            const QString name = device->name();
            if (!names.contains(name) && device->type() == RtMidi) {
                list.removeAll(device);
                forgetDevice(map, device);
                removed.append(device);
            }
            names.removeOne(name);
        }
    };
    {
        std::lock_guard<std::recursive_mutex> locker(m_mutex);
        sweep(m_outputDevices, m_outputDeviceMap, m_virtualOutputDevice, keptOutputs);
        sweep(m_inputDevices, m_inputDeviceMap, m_virtualInputDevice, keptInputs);
    }

    // New ports get a device each, switched as the settings say; opening
    // them happens without the lock.
    ISettings* store = settings();
    QList<IMidiDevice*> added;
    for (const QString& name : keptOutputs) {
        auto* device = new IMidiDevice(this, name, RtMidi, IMidiDevice::Output);
        if (store)
            device->setActive(store->isMidiOutputDeviceActive(name));
        added.append(device);
    }
    for (const QString& name : keptInputs) {
        auto* device = new IMidiDevice(this, name, RtMidi, IMidiDevice::Input);
        if (store)
            device->setActive(store->isMidiInputDeviceActive(name));
        added.append(device);
    }
    {
        std::lock_guard<std::recursive_mutex> locker(m_mutex);
        for (IMidiDevice* device : added)
            addDevice(device, device->name());
    }

    dispose(removed);
    if (!removed.isEmpty() || !added.isEmpty())
        updateDevicesSelectList();
}

void IMidiManager::createVirtualPort(const QString& name)
{
    const QString inputName = QStringLiteral("%1 Input").arg(name);
    const QString outputName = QStringLiteral("%1 Output").arg(name);

    // A second call replaces the first pair.
    QList<IMidiDevice*> earlier;
    {
        std::lock_guard<std::recursive_mutex> locker(m_mutex);
        m_virtualPortName = name;
        for (IMidiDevice* device : {m_virtualOutputDevice, m_virtualInputDevice}) {
            if (!device)
                continue;
            m_inputDevices.removeAll(device);
            m_outputDevices.removeAll(device);
            forgetDevice(m_inputDeviceMap, device);
            forgetDevice(m_outputDeviceMap, device);
            earlier.append(device);
        }
        m_virtualOutputDevice = nullptr;
        m_virtualInputDevice = nullptr;
    }
    dispose(earlier);

    // Other clients see our output as a source with the input name and send
    // to us through a destination with the output name.
    auto* output = new IMidiDevice(this, outputName, RtMidi, IMidiDevice::Output, nullptr, true);
    output->openVirtual(inputName);
    output->setActive(true);
    auto* input = new IMidiDevice(this, inputName, RtMidi, IMidiDevice::Input, nullptr, true);
    input->openVirtual(outputName);
    input->setActive(true);
    {
        std::lock_guard<std::recursive_mutex> locker(m_mutex);
        m_virtualOutputDevice = output;
        m_virtualInputDevice = input;
        addDevice(output, outputName);
        addDevice(input, inputName);
    }
    updateDevicesSelectList();
}

QString IMidiManager::virtualPortName() const
{
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    return m_virtualPortName;
}

IMidiDevice* IMidiManager::virtualInputDevice() const
{
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    return m_virtualInputDevice;
}

IMidiDevice* IMidiManager::virtualOutputDevice() const
{
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    return m_virtualOutputDevice;
}

// Under the lock.
void IMidiManager::addDevice(IMidiDevice* device, const QString& name)
{
    if (device->direction() == IMidiDevice::Input) {
        if (!m_inputDevices.contains(device)) {
            m_inputDevices.append(device);
            m_inputDeviceMap.insert(name, device);
        }
    } else if (device->direction() == IMidiDevice::Output) {
        if (!m_outputDevices.contains(device)) {
            m_outputDevices.append(device);
            m_outputDeviceMap.insert(name, device);
        }
        // MIDI clock out needs the clock thread once there is an output.
        startClockThread();
    }
}

// Under the lock. A device may have been renamed since it was added: every
// key that still leads to it goes.
void IMidiManager::forgetDevice(QHash<QString, IMidiDevice*>& map, IMidiDevice* device)
{
    for (auto it = map.begin(); it != map.end();) {
        if (it.value() == device)
            it = map.erase(it);
        else
            ++it;
    }
}

// Under the lock. The application's own virtual ports are never taken: only
// createVirtualPort() and stop() replace or remove them.
QList<IMidiDevice*> IMidiManager::takeDevices(QList<IMidiDevice*>& list, QHash<QString, IMidiDevice*>& map,
                                              const QString& name, bool remoteOnly)
{
    QList<IMidiDevice*> taken;
    for (IMidiDevice* device : QList<IMidiDevice*>(list)) {
        if (device->name() != name || isOwnVirtualDevice(device))
            continue;
        if (remoteOnly && device->type() != RemoteMidi)
            continue;
        list.removeAll(device);
        forgetDevice(map, device);
        taken.append(device);
    }
    return taken;
}

// Under the lock.
bool IMidiManager::isOwnVirtualDevice(const IMidiDevice* device) const
{
    return device && (device == m_virtualInputDevice || device == m_virtualOutputDevice);
}

// Under the lock.
bool IMidiManager::nameInUse(const QString& name) const
{
    auto named = [&name](const IMidiDevice* device) { return device->name() == name; };
    return std::any_of(m_inputDevices.cbegin(), m_inputDevices.cend(), named) ||
           std::any_of(m_outputDevices.cbegin(), m_outputDevices.cend(), named);
}

// Under the lock.
bool IMidiManager::clashesWithOwnPort(const QString& name) const
{
    return (m_virtualInputDevice && m_virtualInputDevice->name() == name) ||
           (m_virtualOutputDevice && m_virtualOutputDevice->name() == name);
}

void IMidiManager::registerMidiController(const QString& name)
{
    m_midiControllers.append(name);
}

void IMidiManager::registerInputMidiDevice(IMidiDevice* device)
{
    if (!device)
        return;
    {
        std::lock_guard<std::recursive_mutex> locker(m_mutex);
        if (m_inputDevices.contains(device))
            return;
        m_inputDevices.append(device);
        m_inputDeviceMap.insert(device->name(), device);
    }
    updateDevicesSelectList();
}

void IMidiManager::registerOutputMidiDevice(IMidiDevice* device)
{
    if (!device)
        return;
    {
        std::lock_guard<std::recursive_mutex> locker(m_mutex);
        if (m_outputDevices.contains(device))
            return;
        m_outputDevices.append(device);
        m_outputDeviceMap.insert(device->name(), device);
        startClockThread();
    }
    updateDevicesSelectList();
}

bool IMidiManager::accepted(const QString& name, bool input) const
{
    if (m_hostType != kHosted)
        return true;
    return m_midiControllers.contains(name) || (input ? kCompanionInputs : kCompanionOutputs).contains(name);
}

void IMidiManager::inputDeviceAdded(const QString& name, int type, IConnection* connection)
{
    if (!accepted(name, true))
        return;
    QList<IMidiDevice*> replaced;
    {
        std::lock_guard<std::recursive_mutex> locker(m_mutex);
        // Our own port keeps its name; a second device beside it would shadow it.
        if (clashesWithOwnPort(name)) {
            qWarning() << "IMidiManager: refusing a device named like the application's own port:" << name;
            return;
        }
        replaced = takeDevices(m_inputDevices, m_inputDeviceMap, name);
    }
    dispose(replaced);
    auto* device = new IMidiDevice(this, name, type, IMidiDevice::Input, connection);
    ISettings* store = settings();
    device->setActive(store ? store->isMidiInputDeviceActive(name) : true);
    {
        std::lock_guard<std::recursive_mutex> locker(m_mutex);
        addDevice(device, name);
    }
    updateDevicesSelectList();
}

void IMidiManager::outputDeviceAdded(const QString& name, int type, IConnection* connection)
{
    if (!accepted(name, false))
        return;
    QList<IMidiDevice*> replaced;
    {
        std::lock_guard<std::recursive_mutex> locker(m_mutex);
        // Our own port keeps its name; a second device beside it would shadow it.
        if (clashesWithOwnPort(name)) {
            qWarning() << "IMidiManager: refusing a device named like the application's own port:" << name;
            return;
        }
        replaced = takeDevices(m_outputDevices, m_outputDeviceMap, name);
    }
    dispose(replaced);
    auto* device = new IMidiDevice(this, name, type, IMidiDevice::Output, connection);
    ISettings* store = settings();
    device->setActive(store ? store->isMidiOutputDeviceActive(name) : true);
    {
        std::lock_guard<std::recursive_mutex> locker(m_mutex);
        addDevice(device, name);
    }
    updateDevicesSelectList();
}

void IMidiManager::inputDeviceRemoved(const QString& name)
{
    if (!accepted(name, true))
        return;
    QList<IMidiDevice*> removed;
    {
        std::lock_guard<std::recursive_mutex> locker(m_mutex);
        removed = takeDevices(m_inputDevices, m_inputDeviceMap, name);
    }
    dispose(removed);
    updateDevicesSelectList();
}

void IMidiManager::outputDeviceRemoved(const QString& name)
{
    if (!accepted(name, false))
        return;
    QList<IMidiDevice*> removed;
    {
        std::lock_guard<std::recursive_mutex> locker(m_mutex);
        removed = takeDevices(m_outputDevices, m_outputDeviceMap, name);
    }
    dispose(removed);
    updateDevicesSelectList();
}

void IMidiManager::remoteMidiAdded(const QString& name, IConnection* connection)
{
    // The name comes from the peer. It replaces only the remote devices of an
    // earlier announcement; a local port, a virtual port or an announced
    // device keeps its name and the remote pair gets a distinct one.
    QList<IMidiDevice*> replaced;
    QString deviceName = name;
    {
        std::lock_guard<std::recursive_mutex> locker(m_mutex);
        const QString earlier = m_remoteDeviceNames.take(name);
        if (!earlier.isEmpty() && earlier != name)
            replaced = takeDevices(m_inputDevices, m_inputDeviceMap, earlier, true) +
                       takeDevices(m_outputDevices, m_outputDeviceMap, earlier, true);
        replaced += takeDevices(m_inputDevices, m_inputDeviceMap, name, true) +
                    takeDevices(m_outputDevices, m_outputDeviceMap, name, true);
        for (int n = 2; nameInUse(deviceName); ++n)
            deviceName = QStringLiteral("%1 (%2)").arg(name).arg(n);
        if (deviceName != name)
            qWarning() << "IMidiManager: a companion app named" << name << "clashes with a device of this name;"
                       << "its devices are listed as" << deviceName;
        m_remoteDeviceNames.insert(name, deviceName);
    }
    dispose(replaced);
    auto* input = new IMidiDevice(this, deviceName, RemoteMidi, IMidiDevice::Input, connection);
    auto* output = new IMidiDevice(this, deviceName, RemoteMidi, IMidiDevice::Output, connection);
    {
        std::lock_guard<std::recursive_mutex> locker(m_mutex);
        addDevice(input, deviceName);
        addDevice(output, deviceName);
    }
    updateDevicesSelectList();
}

void IMidiManager::remoteMidiRemoved(const QString& name)
{
    // Only the remote devices announced under this name go.
    QList<IMidiDevice*> removed;
    {
        std::lock_guard<std::recursive_mutex> locker(m_mutex);
        const QString deviceName = m_remoteDeviceNames.take(name);
        const QString listed = deviceName.isEmpty() ? name : deviceName;
        removed = takeDevices(m_inputDevices, m_inputDeviceMap, listed, true) +
                  takeDevices(m_outputDevices, m_outputDeviceMap, listed, true);
    }
    dispose(removed);
    updateDevicesSelectList();
}

void IMidiManager::updateDevicesSelectList()
{
    {
        std::lock_guard<std::recursive_mutex> locker(m_mutex);
        m_inputDeviceSelectList = QStringList{kNone};
        for (IMidiDevice* device : qAsConst(m_inputDevices))
            m_inputDeviceSelectList.append(device->name());
        m_outputDeviceSelectList = QStringList{kNone};
        for (IMidiDevice* device : qAsConst(m_outputDevices))
            m_outputDeviceSelectList.append(device->name());
    }
    emit devicesChanged();
}

int IMidiManager::inputDeviceCount() const
{
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    return m_inputDevices.size();
}

int IMidiManager::outputDeviceCount() const
{
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    return m_outputDevices.size();
}

IMidiDevice* IMidiManager::inputDeviceAt(int index) const
{
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    return index >= 0 && index < m_inputDevices.size() ? m_inputDevices.at(index) : nullptr;
}

IMidiDevice* IMidiManager::outputDeviceAt(int index) const
{
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    return index >= 0 && index < m_outputDevices.size() ? m_outputDevices.at(index) : nullptr;
}

IMidiDevice* IMidiManager::inputDeviceWithName(const QString& name) const
{
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    for (IMidiDevice* device : m_inputDevices)
        if (device->name() == name)
            return device;
    return nullptr;
}

IMidiDevice* IMidiManager::outputDeviceWithName(const QString& name) const
{
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    for (IMidiDevice* device : m_outputDevices)
        if (device->name() == name)
            return device;
    return nullptr;
}

// -1 for an empty name, 0 (the "None" row's index) for an unknown one.
int IMidiManager::indexOfMidiInputWithName(const QString& name) const
{
    if (name.isEmpty())
        return -1;
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    for (int i = 0; i < m_inputDevices.size(); ++i)
        if (m_inputDevices.at(i)->name() == name)
            return i;
    return 0;
}

int IMidiManager::indexOfMidiOutputWithName(const QString& name) const
{
    if (name.isEmpty())
        return -1;
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    for (int i = 0; i < m_outputDevices.size(); ++i)
        if (m_outputDevices.at(i)->name() == name)
            return i;
    return 0;
}

namespace {

template <IMidiDevice* (IMidiManager::*At)(int) const, int (IMidiManager::*Count)() const>
QQmlListProperty<IMidiDevice> readOnlyList(IMidiManager* manager)
{
    return QQmlListProperty<IMidiDevice>(
        manager, nullptr,
        [](QQmlListProperty<IMidiDevice>* list) { return (static_cast<IMidiManager*>(list->object)->*Count)(); },
        [](QQmlListProperty<IMidiDevice>* list, int index) {
            return (static_cast<IMidiManager*>(list->object)->*At)(index);
        });
}

} // namespace

QQmlListProperty<IMidiDevice> IMidiManager::inputDevicesProperty()
{
    return readOnlyList<&IMidiManager::inputDeviceAt, &IMidiManager::inputDeviceCount>(this);
}

QQmlListProperty<IMidiDevice> IMidiManager::outputDevicesProperty()
{
    return readOnlyList<&IMidiManager::outputDeviceAt, &IMidiManager::outputDeviceCount>(this);
}

QStringList IMidiManager::inputDeviceSelectList() const
{
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    return m_inputDeviceSelectList;
}

QStringList IMidiManager::outputDeviceSelectList() const
{
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    return m_outputDeviceSelectList;
}

// ---------------------------------------------------------------------------
// Properties and callbacks

int IMidiManager::inChannel() const
{
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    return m_inChannel;
}

void IMidiManager::setInChannel(int mask)
{
    {
        std::lock_guard<std::recursive_mutex> locker(m_mutex);
        m_inChannel = mask;
    }
    emit inChannelChanged();
}

int IMidiManager::outChannel() const
{
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    return m_outChannel;
}

void IMidiManager::setOutChannel(int channel)
{
    {
        std::lock_guard<std::recursive_mutex> locker(m_mutex);
        m_outChannel = std::clamp(channel, 0, 15);
    }
    emit outChannelChanged();
}

float IMidiManager::modWheel() const
{
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    return m_modWheel;
}

void IMidiManager::setModWheel(float value)
{
    {
        std::lock_guard<std::recursive_mutex> locker(m_mutex);
        m_modWheel = value;
    }
    emit modWheelChanged(value);
}

float IMidiManager::pitchBend() const
{
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    return m_pitchBend;
}

void IMidiManager::setPitchBend(float value)
{
    {
        std::lock_guard<std::recursive_mutex> locker(m_mutex);
        m_pitchBend = value;
    }
    emit pitchBendChanged(value);
}

bool IMidiManager::sustain() const
{
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    return m_sustain;
}

QList<int> IMidiManager::sustainedNotes() const
{
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    return m_sustainedNotes;
}

void IMidiManager::setMidiCallback(MidiCallback callback, void* context)
{
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    m_midiCallback = callback;
    m_callbackContext = context;
}

void IMidiManager::setMidiCallbackWithName(MidiCallbackWithName callback, void* context)
{
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    m_midiCallbackWithName = callback;
    m_callbackContext = context;
}

void IMidiManager::setNoteOnCallback(NoteOnCallback callback, void* context)
{
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    m_noteOnCallback = callback;
    m_callbackContext = context;
}

void IMidiManager::setNoteOffCallback(NoteOffCallback callback, void* context)
{
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    m_noteOffCallback = callback;
    m_callbackContext = context;
}

// ---------------------------------------------------------------------------
// Input

void IMidiManager::deviceInput(IMidiDevice* device, int status, int data1, int data2)
{
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    // Copied under the lock: a rename on the GUI thread writes it under the lock.
    char name8bit[IMidiDevice::kDeviceNameSize];
    std::copy(std::begin(device->m_deviceName), std::end(device->m_deviceName), name8bit);
    handleInput(device->m_name, name8bit, status, data1, data2, 0);
}

void IMidiManager::handleMidiIn(const char* name, int status, int data1, int data2, float deltatime)
{
    const char* name8bit = name ? name : "";
    const int delta = std::isfinite(deltatime) ? static_cast<int>(std::clamp(deltatime, -1e9f, 1e9f)) : 0;
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    handleInput(QString::fromUtf8(name8bit), name8bit, status, data1, data2, delta);
}

// Under the lock.
void IMidiManager::handleInput(const QString& name, const char* name8bit, int status, int data1, int data2,
                               int delta)
{
    // A message from a port or a peer with bytes outside MIDI ranges is no MIDI.
    if (!isStatusByte(status) || !isDataByte(data1) || !isDataByte(data2))
        return;

    if (IMidiDevice* device = m_inputDeviceMap.value(name)) {
        if (!device->active())
            return;
        device->setActivity(true);
    }

    // midiIn always reaches receivers on the manager's thread, in order; one
    // posted call delivers every message queued until it runs.
    bool post = false;
    {
        std::lock_guard<std::mutex> pending(m_pendingMutex);
        post = m_pendingMidiIn.isEmpty();
        if (m_pendingMidiIn.size() < kMaxPendingMidiIn)
            m_pendingMidiIn.append(PendingMidiIn{name, status, data1, data2, delta});
    }
    if (post)
        QMetaObject::invokeMethod(this, &IMidiManager::deliverMidiIn, Qt::QueuedConnection);

    if (status == kTimingClock) {
        if (++m_clockTicks >= kClockTicksPerReport) {
            m_clockTicks = 0;
            const qint64 now = m_millisecondClock();
            const qint64 ms = now - m_lastClockReport;
            m_lastClockReport = now;
            // 24 ticks within one millisecond give no finite tempo: no report.
            if (ms > 0)
                emit midiTempoChanged(double(1000.0f / float(ms) * 60.0f));
        }
        return;
    }

    if (!(m_inChannel & (1 << (status & 0x0F))))
        return;

    if (m_callbackContext) {
        if (m_midiCallback)
            m_midiCallback(m_callbackContext, status, data1, data2, delta);
        if (m_midiCallbackWithName)
            m_midiCallbackWithName(m_callbackContext, name8bit, status, data1, data2, delta);
    }

    const int type = status & 0xF0;
    const bool noteOffs = m_callbackContext && m_noteOffCallback;
    if (type == kControlChange) {
        if (data1 == kBankSelect) {
            emit bankChanged(data2);
        } else if (data1 == kSustainPedal) {
            const bool down = data2 == 127;
            if (down != m_sustain) {
                m_sustain = down;
                if (!down) {
                    const QList<int> notes = m_sustainedNotes;
                    m_sustainedNotes.clear();
                    if (noteOffs)
                        for (int note : notes)
                            m_noteOffCallback(m_callbackContext, note, delta);
                }
            }
        } else if (data1 == kModWheel) {
            m_modWheel = data2 / 127.0f;
            emit modWheelChanged(m_modWheel);
        }
        emit controlChange(data1, data2);
    } else if (type == kProgramChange) {
        emit programChanged(data1);
    } else if (type == kNoteOn && data2 > 0) {
        if (m_callbackContext && m_noteOnCallback)
            m_noteOnCallback(m_callbackContext, data1, data2, delta);
    } else if (type == kNoteOff || type == kNoteOn) {
        if (m_sustain && m_sustainedNotes.size() < kMaxSustainedNotes)
            m_sustainedNotes.append(data1);
        else if (noteOffs) // no pedal, or too many held: the note ends now
            m_noteOffCallback(m_callbackContext, data1, delta);
    } else if (type == kPitchBend) {
        m_pitchBend = float(((data2 << 7) | data1) - 8192) / 8192.0f;
        emit pitchBendChanged(m_pitchBend);
    } else if (type == kChannelPressure) {
        emit afterTouch(data1 / 127.0f);
    } else if (type == kPolyPressure) {
        emit polyphonicAfterTouch(data1, data2 / 127.0f);
    }
}

void IMidiManager::deliverMidiIn()
{
    QList<PendingMidiIn> messages;
    {
        std::lock_guard<std::mutex> pending(m_pendingMutex);
        messages.swap(m_pendingMidiIn);
    }
    for (const PendingMidiIn& message : qAsConst(messages))
        emit midiIn(message.name, message.status, message.data1, message.data2, float(message.delta));
}

// ---------------------------------------------------------------------------
// Output

void IMidiManager::deviceMidiOut(IMidiDevice* device, const QList<quint8>& bytes, int offset, bool force)
{
    if (!device || bytes.isEmpty())
        return;
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    if (!device->active() && !force)
        return;
    switch (device->type()) {
    case RtMidi:
        device->sendLocked(bytes, force);
        break;
    case RemoteMidi:
        if (IConnection* remote = device->connection()) {
            // Wait-free and without allocation from any thread (the clock
            // thread included): the connection writes it on its own thread.
            remote->sendMidi(bytes.value(0), bytes.value(1), bytes.value(2));
        }
        break;
    case InternalMidi:
        if (m_midiCallback)
            m_midiCallback(m_callbackContext, bytes.value(0), bytes.value(1), bytes.value(2), offset);
        break;
    case AudioUnit: {
        // Full at kEventQueueSize - 1: the new event is dropped, the unread
        // ones stay. On the writer's side the size is never too small.
        if (m_eventQueue.size() >= std::size_t(kEventQueueSize - 1))
            break;
        _IMidiQueuedEvent event{};
        event.size = bytes.size();
        event.status = bytes.value(0);
        event.data1 = bytes.size() >= 2 ? bytes.at(1) : 0;
        event.data2 = bytes.size() >= 3 ? bytes.at(2) : 0;
        event.offset = offset;
        m_eventQueue.push(event);
        break;
    }
    default: // CoreMidi, AndroidMidi and unknown types get nothing
        break;
    }
}

bool IMidiManager::nextQueuedMidiEvent(_IMidiQueuedEvent* event)
{
    _IMidiQueuedEvent queued;
    if (!m_eventQueue.pop(queued))
        return false;
    if (event) {
        // The reserved name of the caller's record is left as it is.
        event->status = queued.status;
        event->data1 = queued.data1;
        event->data2 = queued.data2;
        event->offset = queued.offset;
        event->size = queued.size;
    }
    return true;
}

void IMidiManager::midiOutAllDevices(QList<quint8> bytes)
{
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    const QList<IMidiDevice*> devices = m_outputDevices;
    for (IMidiDevice* device : devices)
        deviceMidiOut(device, bytes, 0, false);
}

void IMidiManager::midiOut(QString name, QList<quint8> bytes, int offset, bool force)
{
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    if (IMidiDevice* device = m_outputDeviceMap.value(name))
        deviceMidiOut(device, bytes, offset, force);
}

void IMidiManager::updatePitchBend(float value)
{
    const float v = std::isfinite(value) ? std::clamp(value, -1.0f, 1.0f) : 0.0f;
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    m_pitchBend = v;
    emit pitchBendChanged(v);
    int bend = static_cast<int>(8191.0f * v + 8192.0f);
    if (v < 0.0f)
        bend -= 1;
    bend = std::clamp(bend, 0, 0x3FFF);
    const int lsb = bend & 0x7F;
    const int msb = (bend >> 7) & 0x7F;
    if (m_midiCallback)
        m_midiCallback(m_callbackContext, kPitchBend, lsb, msb, 0);
    const QList<quint8> message{quint8(kPitchBend | m_outChannel), quint8(lsb), quint8(msb)};
    const QList<IMidiDevice*> devices = m_outputDevices;
    for (IMidiDevice* device : devices)
        deviceMidiOut(device, message, 0, false);
}

void IMidiManager::updateModWheel(float value)
{
    const float v = std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.0f;
    const int cc = sevenBits(127.0f * v);
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    if (m_midiCallback)
        m_midiCallback(m_callbackContext, kControlChange, kModWheel, cc, 0);
    m_modWheel = v;
    emit modWheelChanged(v);
    const QList<quint8> message{quint8(kControlChange | m_outChannel), quint8(kModWheel), quint8(cc)};
    const QList<IMidiDevice*> devices = m_outputDevices;
    for (IMidiDevice* device : devices)
        deviceMidiOut(device, message, 0, false);
}

void IMidiManager::panic()
{
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    if (!m_callbackContext || !m_noteOffCallback)
        return;
    for (int note = 0; note < 128; ++note)
        m_noteOffCallback(m_callbackContext, note, 0);
}

// ---------------------------------------------------------------------------
// MIDI clock out

void IMidiManager::sendMidiClockMessage(const std::uint8_t* bytes, int size) noexcept
{
    if (!bytes || size <= 0 || size > 3)
        return;
    ClockMessage message{};
    std::copy(bytes, bytes + size, message.bytes);
    message.size = static_cast<std::uint8_t>(size);
    // Without the clock thread there is no output to send to, and ticks
    // kept until it starts would leave in a burst.
    if (!m_clockThreadRunning.load(std::memory_order_acquire))
        return;
    if (m_clockQueue.push(message))
        sem_post(&m_clockWake); // wakes the clock thread; never blocks
}

// GUI thread, once the first output device is listed.
void IMidiManager::startClockThread()
{
    if (m_clockThread.joinable())
        return;
    m_clockThread = std::thread(&IMidiManager::clockThreadRun, this);
    m_clockThreadRunning.store(true, std::memory_order_release);
}

void IMidiManager::clockThreadRun()
{
    for (;;) {
        while (sem_wait(&m_clockWake) != 0 && errno == EINTR) {
        }
        if (m_clockQuit.load(std::memory_order_acquire))
            return;
        ClockMessage message;
        while (m_clockQueue.pop(message)) {
            QList<quint8> bytes;
            for (int i = 0; i < message.size; ++i)
                bytes.append(message.bytes[i]);
            midiOutAllDevices(bytes);
        }
    }
}
