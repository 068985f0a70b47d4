// IMidiManager: the device lists, the port scan, the virtual ports and the
// devices other code announces, and the lists for the QML.

#include "IMidiManager.h"

#include "IConnection.h"
#include "ISettings.h"

#include <QDebug>
#include <QSet>

#include <algorithm>

namespace {

constexpr int kHosted = 1; // IAudioHost::Hosted

// The companion apps' port names, accepted by a hosted build.
const QStringList kCompanionInputs{QStringLiteral("RV Input")};
const QStringList kCompanionOutputs{QStringLiteral("RV Output"), QStringLiteral("MVQ Output")};

} // namespace

// The first search runs at once rather than after a whole kScanInterval, so the port devices are
// listed when this returns. A second call while running changes nothing.
void IMidiManager::start()
{
    if (m_started)
        return;
    search();
    m_scanTimer.start(kScanInterval);
    m_started = true;
}

// Undoes start() in a fixed order: the timer halts first so that no scan lists new devices, the
// lists are emptied under the lock, and the ports close after it is released. It removes the
// virtual pair and the announced devices too, not just what the scan found. Without a preceding
// start() it does nothing.
void IMidiManager::stop()
{
    if (!m_started)
        return;
    m_scanTimer.stop();
    const QList<IMidiDevice*> devices = takeAllDevices();
    m_started = false;
    // Closing waits for the input thread, which may be waiting for the lock.
    dispose(devices);
    // The lists are empty by now, so this leaves just the kNone row in each select list and tells
    // the listeners.
    updateDevicesSelectList();
}

// Empties the lists, the maps and the virtual pointers in one locked step, so another thread sees
// either the full state or none of it. The caller owns the result and has to pass it to dispose().
// m_virtualPortName stays set, so a later search() still skips ports whose names contain it.
QList<IMidiDevice*> IMidiManager::takeAllDevices()
{
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    QList<IMidiDevice*> devices = m_inputDevices + m_outputDevices;
    // The virtual devices normally sit in the lists as well, so they can appear twice here, and
    // either pointer may be null. dispose() copes with both.
    devices << m_virtualInputDevice << m_virtualOutputDevice;
    m_inputDevices.clear();
    m_outputDevices.clear();
    m_inputDeviceMap.clear();
    m_outputDeviceMap.clear();
    m_remoteDeviceNames.clear();
    m_virtualInputDevice = nullptr;
    m_virtualOutputDevice = nullptr;
    return devices;
}

// Closes and deletes devices that have already been taken out of the lists. Call it without
// holding m_mutex: closing an input port waits for its thread, and that thread may itself be
// waiting for m_mutex in deviceInput(), which would deadlock.
void IMidiManager::dispose(const QList<IMidiDevice*>& devices)
{
    // Remembers what has been handled, so a device listed twice is closed and scheduled for
    // deletion once.
    QSet<IMidiDevice*> done;
    for (IMidiDevice* device : devices) {
        if (!device || done.contains(device))
            continue;
        done.insert(device);
        // A replaced remote device must not hear its connection any more.
        if (QObject* connection = device->connection())
            QObject::disconnect(connection, nullptr, device, nullptr);
        // The output port is moved out under the lock, so code holding the lock finds either a
        // whole port or none. The port itself is destroyed further down, after the lock is
        // released, so a slow close holds nobody up.
        std::unique_ptr<IMidiOutputPort> output;
        {
            std::lock_guard<std::recursive_mutex> locker(m_mutex);
            output = std::move(device->m_outputPort);
        }
        device->m_inputPort.reset();
        output.reset();
        // Deletion waits for the event loop, so calls further up the stack that still use the
        // device can finish first.
        device->deleteLater();
    }
}

// Takes effect at the next search(): a port device whose name no longer passes the filter counts
// as gone there and is removed.
void IMidiManager::setDeviceFilterList(const QStringList& filters)
{
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    m_deviceFilterList = filters;
}

// A name passes when it contains at least one filter as a substring, with case respected: the
// filter "Key" lets "USB Key 1" through but not "keyboard". With no filters set, every name
// passes.
bool IMidiManager::deviceOfInterest(const QString& name) const
{
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    if (m_deviceFilterList.isEmpty())
        return true;
    return std::any_of(m_deviceFilterList.cbegin(), m_deviceFilterList.cend(),
                       [&](const QString& filter) { return name.contains(filter, Qt::CaseSensitive); });
}

// Brings the port devices in line with the ports the back end lists now. It works in stages, find
// what left, create what is new, add it, then close the old, and holds the lock just for the
// stages that touch the shared lists.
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
    // Keeps the names that pass the filter and drops those containing the virtual port name, so
    // the application does not connect to its own virtual ports. Duplicates stay, since two ports
    // may share a name.
    auto kept = [&](const QStringList& names) {
        QStringList result;
        for (const QString& name : names)
            if (deviceOfInterest(name) &&
                (virtualName.isEmpty() || !name.contains(virtualName, Qt::CaseSensitive)))
                result.append(name);
        return result;
    };
    QStringList keptOutputs = kept(outputNames);
    QStringList keptInputs = kept(inputNames);

    // Devices whose port went away leave; a listed name keeps its device.
    QList<IMidiDevice*> removed;
    // Strikes one name for each device already present, so what remains in names afterwards needs
    // a new device. With two ports "A" and one device "A", one "A" is struck and the other left
    // over for a second device. If one of two such ports goes away, the first device uses up the
    // name and the second is removed.
    auto sweep = [&](QList<IMidiDevice*>& list, QHash<QString, IMidiDevice*>& map, IMidiDevice* virtualDevice,
                     QStringList& names) {
        // The loop walks a copy because it removes entries from list on the way.
        const QList<IMidiDevice*> snapshot = list;
        for (IMidiDevice* device : snapshot) {
            // The virtual device's port was filtered out of names above, so without this test each
            // scan would take it for a vanished port.
            if (device == virtualDevice)
                continue;
            const QString name = device->name();
            // Just devices of type RtMidi depend on the scan. Announced and remote ones stay until
            // their own removal call, even though no port carries their name.
            if (!names.contains(name) && device->type() == RtMidi) {
                list.removeAll(device);
                forgetDevice(map, device);
                removed.append(device);
            }
            // Done for devices of other types too, so a port sharing its name with an announced
            // device does not get a second one.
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
        // The whole batch goes in under one lock, so other threads do not see it half added.
        std::lock_guard<std::recursive_mutex> locker(m_mutex);
        for (IMidiDevice* device : added)
            addDevice(device, device->name());
    }

    // The lock is free again here, as dispose() requires. The lists are rebuilt and the signal
    // sent just when something changed, so an uneventful scan leaves the QML alone.
    dispose(removed);
    if (!removed.isEmpty() || !added.isEmpty())
        updateDevicesSelectList();
}

// Creates the application's own pair of ports, with device and port names crossed. For the name
// "Synth", the device "Synth Output" opens a port called "Synth Input", and the device "Synth
// Input" opens one called "Synth Output".
void IMidiManager::createVirtualPort(const QString& name)
{
    const QString inputName = QStringLiteral("%1 Input").arg(name);
    const QString outputName = QStringLiteral("%1 Output").arg(name);

    // A second call replaces the first pair.
    QList<IMidiDevice*> earlier;
    {
        std::lock_guard<std::recursive_mutex> locker(m_mutex);
        // Set before the new ports open, so a later scan already knows which names to leave out.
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
    // The earlier pair is closed before the new one opens, so a repeated call with the same name
    // does not have both pairs open together.
    dispose(earlier);

    // Other clients see our output as a source with the input name and send
    // to us through a destination with the output name.
    auto* output = new IMidiDevice(this, outputName, RtMidi, IMidiDevice::Output, nullptr, true);
    output->openVirtual(inputName);
    // The virtual pair is switched on here without asking the settings, unlike the ports found by
    // search().
    output->setActive(true);
    auto* input = new IMidiDevice(this, inputName, RtMidi, IMidiDevice::Input, nullptr, true);
    input->openVirtual(outputName);
    input->setActive(true);
    {
        // Pointers and list entries change under the same lock. A virtual device listed before its
        // pointer was set would look to search() like a port that had gone away.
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
    // The direction decides the list, and a device already in it is not added again. If two
    // devices share a name, the later one takes over the map entry while both stay in the list.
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
    // erase() invalidates the current iterator and returns the next one, so the loop advances by
    // hand in the other branch alone.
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
    // Removes the matching devices from list and map but closes nothing. The caller passes the
    // result to dispose() after unlocking.
    QList<IMidiDevice*> taken;
    // The loop runs over a copy since removeAll() changes the list itself.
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
    // The null test matters: while no virtual pair exists both pointers are null, and a null
    // device would otherwise compare equal to them.
    return device && (device == m_virtualInputDevice || device == m_virtualOutputDevice);
}

// Under the lock.
bool IMidiManager::nameInUse(const QString& name) const
{
    // Looks at inputs and outputs alike, because a remote pair uses one name for both directions.
    auto named = [&name](const IMidiDevice* device) { return device->name() == name; };
    return std::any_of(m_inputDevices.cbegin(), m_inputDevices.cend(), named) ||
           std::any_of(m_outputDevices.cbegin(), m_outputDevices.cend(), named);
}

// Under the lock.
bool IMidiManager::clashesWithOwnPort(const QString& name) const
{
    // Both ports are checked whatever the direction of the newcomer, so an input named like the
    // application's own output is refused as well.
    return (m_virtualInputDevice && m_virtualInputDevice->name() == name) ||
           (m_virtualOutputDevice && m_virtualOutputDevice->name() == name);
}

// Adds a name that accepted() lets through in a hosted build, for either direction. accepted()
// just tests for membership, so registering a name twice makes no difference to it.
void IMidiManager::registerMidiController(const QString& name)
{
    m_midiControllers.append(name);
}

// Lists a device made by other code. From then on the manager treats it as its own: removal by
// name or stop() ends in deleteLater(), so it must live on the heap and not be deleted by the
// caller as well. If its type is RtMidi, the next search() drops it unless a port carries its
// name.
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

// The output counterpart, under the same ownership rule. It also starts the clock thread, which
// addDevice() does for devices that come in the other way.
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

// Outside a hosted build every name passes. In one, the name has to match exactly, and the
// companion names depend on direction: "RV Input" passes as an input, but as an output just if it
// was registered.
bool IMidiManager::accepted(const QString& name, bool input) const
{
    if (m_hostType != kHosted)
        return true;
    return m_midiControllers.contains(name) || (input ? kCompanionInputs : kCompanionOutputs).contains(name);
}

void IMidiManager::inputDeviceAdded(const QString& name, int type, IConnection* connection)
{
    deviceAdded(name, type, connection, IMidiDevice::Input);
}

void IMidiManager::outputDeviceAdded(const QString& name, int type, IConnection* connection)
{
    deviceAdded(name, type, connection, IMidiDevice::Output);
}

// Replaces whatever holds this name in the same direction, of any type, apart from the
// application's own ports. The old device is taken under the lock and closed outside it before the
// new one is created.
void IMidiManager::deviceAdded(const QString& name, int type, IConnection* connection,
                               IMidiDevice::Direction direction)
{
    const bool input = direction == IMidiDevice::Input;
    if (!accepted(name, input))
        return;
    QList<IMidiDevice*> replaced;
    {
        std::lock_guard<std::recursive_mutex> locker(m_mutex);
        // Our own port keeps its name; a second device beside it would shadow it.
        if (clashesWithOwnPort(name)) {
            qWarning() << "IMidiManager: refusing a device named like the application's own port:" << name;
            return;
        }
        replaced = input ? takeDevices(m_inputDevices, m_inputDeviceMap, name)
                         : takeDevices(m_outputDevices, m_outputDeviceMap, name);
    }
    dispose(replaced);
    auto* device = new IMidiDevice(this, name, type, direction, connection);
    ISettings* store = settings();
    // Without settings the device is switched on. search() differs: there it leaves a new device
    // in its initial state.
    device->setActive(!store ||
                      (input ? store->isMidiInputDeviceActive(name) : store->isMidiOutputDeviceActive(name)));
    {
        std::lock_guard<std::recursive_mutex> locker(m_mutex);
        addDevice(device, name);
    }
    updateDevicesSelectList();
}

// Removes inputs of this name whatever their type. If a real port of that name is still present
// and passes the filters, the next search() lists it again.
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

// Applies the same name test as the announcement, so in a hosted build a name refused then is
// ignored here too.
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
        // take() also deletes the entry, and gives an empty string if this name was not announced
        // before.
        const QString earlier = m_remoteDeviceNames.take(name);
        // An earlier announcement may have been listed under another name. If "Pad" became "Pad
        // (2)" last time, those two devices have to go under that name. The remote-only flag
        // spares a local device that happens to be called the same.
        if (!earlier.isEmpty() && earlier != name)
            replaced = takeDevices(m_inputDevices, m_inputDeviceMap, earlier, true) +
                       takeDevices(m_outputDevices, m_outputDeviceMap, earlier, true);
        replaced += takeDevices(m_inputDevices, m_inputDeviceMap, name, true) +
                    takeDevices(m_outputDevices, m_outputDeviceMap, name, true);
        // Runs after the old remote devices were taken, so they do not block their own name. With
        // a local "Pad" present the result is "Pad (2)", and if that is in use too, "Pad (3)".
        for (int n = 2; nameInUse(deviceName); ++n)
            deviceName = QStringLiteral("%1 (%2)").arg(name).arg(n);
        if (deviceName != name)
            qWarning() << "IMidiManager: a companion app named" << name
                       << "clashes with a device of this name;"
                       << "its devices are listed as" << deviceName;
        // Keyed by the announced name, since remoteMidiRemoved() is given that one and needs the
        // listed name to find the devices.
        m_remoteDeviceNames.insert(name, deviceName);
    }
    dispose(replaced);
    auto* input = new IMidiDevice(this, deviceName, RemoteMidi, IMidiDevice::Input, connection);
    auto* output = new IMidiDevice(this, deviceName, RemoteMidi, IMidiDevice::Output, connection);
    {
        // Both halves are added under one lock, so other threads see the pair or neither device.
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
        // A name without an entry is looked up as it stands. For a "Pad" listed as "Pad (2)", the
        // remote pair "Pad (2)" goes and the local "Pad" stays.
        const QString listed = deviceName.isEmpty() ? name : deviceName;
        removed = takeDevices(m_inputDevices, m_inputDeviceMap, listed, true) +
                  takeDevices(m_outputDevices, m_outputDeviceMap, listed, true);
    }
    dispose(removed);
    updateDevicesSelectList();
}

// Rebuilds both lists of names from the device lists. Call it after a change to the devices, since
// nothing else here refreshes them.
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
    // Emitted after the lock is released, so slots that run directly do not hold up threads
    // waiting for the device lists.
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

// The index is checked under the lock, so one that went stale after inputDeviceCount() gives null
// instead of reading past the end. The pointer is used after the lock is gone. The manager deletes
// through deleteLater(), so a caller on the device's own thread can use it until control returns
// to the event loop.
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

// Compares current names instead of using the map, whose keys date from when a device was added
// and may be out of date after a rename. Among devices of the same name the first in the list
// wins.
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

// The two member functions are template arguments, not captures, so the lambdas capture nothing
// and convert to the plain function pointers QQmlListProperty takes. No append or clear function
// is given, so QML can read the list but not change it.
template <IMidiDevice* (IMidiManager::*At)(int) const, int (IMidiManager::*Count)() const>
QQmlListProperty<IMidiDevice> readOnlyList(IMidiManager* manager)
{
    return QQmlListProperty<IMidiDevice>(
        manager, nullptr,
        [](QQmlListProperty<IMidiDevice>* list) {
            // The cast holds because the manager was passed as the list's object above.
            return (static_cast<IMidiManager*>(list->object)->*Count)();
        },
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

// Returns a copy of the names as of the last updateDevicesSelectList(), so a device renamed since
// then still shows its old name.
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
