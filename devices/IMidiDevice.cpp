/*
 * Connects one MIDI port, companion-app connection or in-process loop to the manager. The
 * constructor makes the port object, and setActive() then opens or closes it and stores the choice
 * in the settings. Incoming messages, whatever their source, are cut to a status and two data
 * bytes and handed to the manager's deviceInput(); outgoing messages pass through sendLocked(),
 * which either loops them back or writes them to the output port. The manager's mutex guards the
 * output port and the 8-bit name, so calls that may block are made after letting go of it.
 */
#include "IMidiDevice.h"

#include "IConnection.h"
#include "IMidiManager.h"
#include "ISettings.h"

#include <QDebug>
#include <QJsonValue>
#include <QQmlEngine>
#include <QTimerEvent>

#include <array>
#include <cmath>
#include <vector>

namespace {

const QString kStatus = QStringLiteral("status");
const QString kData1 = QStringLiteral("data1");
const QString kData2 = QStringLiteral("data2");
const QString kBpm = QStringLiteral("bpm");
const QString kInputLocalName = QStringLiteral("RtMidi Input");
const QString kOutputLocalName = QStringLiteral("RtMidi Output");

void registerQmlType()
{
    // The function-local static makes the registration run once, at the first construction,
    // however many devices follow.
    static const int typeId = qmlRegisterType<IMidiDevice>("Corvessa", 1, 0, "MidiDevice");
    Q_UNUSED(typeId)
}

// A JSON member as an integer; a missing or non-integral value gives 0.
int jsonInteger(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    // The 1e9 bound keeps the cast inside the range of int. 64.0 gives 64, while 64.5 and 3e9 both
    // give 0.
    if (!std::isfinite(number) || number != std::trunc(number) || std::fabs(number) > 1e9)
        return 0;
    return static_cast<int>(number);
}

} // namespace

QByteArray cutUtf8(const QByteArray& text, int maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    // Looks at the first byte that would be cut off, which exists because the text is longer than
    // maxBytes. With maxBytes 63 and a two-byte character at indexes 62 and 63, byte 63 is a
    // continuation byte, so end drops to 62 and the whole character goes.
    int end = maxBytes;
    // Step back over continuation bytes (10xxxxxx) to the start of the cut character.
    while (end > 0 && (static_cast<unsigned char>(text.at(end)) & 0xC0) == 0x80)
        --end;
    return text.left(end);
}

IConnection* IMidiDevice::connection() const
{
    return m_connection;
}

std::unique_lock<std::recursive_mutex> IMidiDevice::managerLock() const
{
    // The caller holds the lock for as long as it keeps the returned object. The mutex is
    // recursive, so a caller that already has it may come through here again.
    return m_manager ? std::unique_lock<std::recursive_mutex>(m_manager->mutex())
                     : std::unique_lock<std::recursive_mutex>();
}

IMidiDevice::IMidiDevice(QObject* parent) : QObject(parent)
{
    registerQmlType();
}

IMidiDevice::IMidiDevice(QObject* parent, const QString& name, int type, int direction,
                         IConnection* connection, bool isVirtual)
    : QObject(parent), m_connection(connection), m_direction(direction), m_isVirtual(isVirtual)
{
    registerQmlType();
    // Only the input device listens, so a message from the connection enters the manager once
    // although both directions share the connection.
    if (connection && direction == Input)
        connect(connection, &IConnection::incomingMidiMessage, this, &IMidiDevice::remoteMidiHandle);

    // Must come before setName(), which takes the manager's lock, and before the back end is asked
    // for a port. A parent of another class leaves this null, and the device then works without
    // lock, port object or settings.
    m_manager = qobject_cast<IMidiManager*>(parent);
    setName(name);
    m_type = type;

    switch (type) {
    case IMidiManager::RemoteMidi:
    case IMidiManager::InternalMidi:
        // These types have no port to open, so they start switched on. Storing the flag directly
        // avoids the settings write and the signal of setActive().
        m_active.store(true, std::memory_order_release);
        break;
    case IMidiManager::RtMidi:
        if (IMidiBackend* backend = m_manager ? m_manager->backend() : nullptr) {
            if (direction == Input) {
                m_inputPort = backend->createInputPort();
                // The port is still closed here, as setCallback() requires; openIn() or
                // openVirtual() opens it later.
                if (m_inputPort)
                    m_inputPort->setCallback(&IMidiDevice::portInput, this);
            } else if (direction == Output) {
                m_outputPort = backend->createOutputPort();
            }
        }
        break;
    default:
        break;
    }

    // The timer runs freely and is not restarted by input. A flag raised 30 ms into a period is
    // cleared about 10 ms later.
    startTimer(kActivityInterval, Qt::CoarseTimer);
}

IMidiDevice::~IMidiDevice()
{
    // The input port first: its destruction waits until the input thread has
    // left the callback, which uses this object.
    m_inputPort.reset();
    m_outputPort.reset();
}

void IMidiDevice::setName(const QString& name)
{
    // One byte less than the array, so that the terminating zero always fits.
    const QByteArray bytes = cutUtf8(name.toUtf8(), static_cast<int>(kDeviceNameSize) - 1);
    {
        const auto locker = managerLock();
        m_name = name;
        // Clearing the whole array supplies the terminator and removes the tail of a longer
        // earlier name.
        std::fill(std::begin(m_deviceName), std::end(m_deviceName), '\0');
        std::copy(bytes.cbegin(), bytes.cend(), m_deviceName);
    }
    emit nameChanged();
}

void IMidiDevice::setType(int type)
{
    // Makes no port object: the constructor chooses that by its own type argument. From here on
    // the new type decides the route in sendLocked().
    m_type = type;
    emit typeChanged();
}

void IMidiDevice::setActive(bool active)
{
    if (active == this->active())
        return;
    // Set before the port opens, so that a message arriving at once passes the check in
    // portInput(). When switching off, input is already dropped while the port is still closing.
    m_active.store(active, std::memory_order_release);
    ISettings* settings = m_manager ? m_manager->settings() : nullptr;
    if (m_direction == Output) {
        if (active)
            openOut();
        else if (!m_isVirtual) // our own ports stay open; the flag alone stops the traffic
            closeOut();
        if (settings)
            settings->setMidiOutputDeviceActive(m_name, active);
    } else if (m_direction == Input) {
        if (active)
            openIn();
        else if (!m_isVirtual)
            closeIn();
        if (settings)
            settings->setMidiInputDeviceActive(m_name, active);
    }
    emit activeChanged();
}

void IMidiDevice::setActivity(bool activity)
{
    // Relaxed order is enough because the flag publishes no other data.
    m_activity.store(activity, std::memory_order_relaxed);
    emit activityChanged();
}

bool IMidiDevice::isInputOpen() const
{
    return m_inputPort && m_inputPort->isOpen();
}

bool IMidiDevice::isOutputOpen() const
{
    if (!m_manager)
        return m_outputPort && m_outputPort->isOpen();
    // While openOut() or closeOut() has the port object in hand, the device reports its output as
    // closed.
    const auto locker = managerLock();
    return m_outputPort && m_outputPort->isOpen();
}

void IMidiDevice::openIn()
{
    if (m_isVirtual || !m_inputPort || m_inputPort->isOpen())
        return;
    QString error;
    if (!m_inputPort->open(m_name, kInputLocalName, &error))
        qDebug().noquote() << "Couldn't open input port" << m_name << error;
}

void IMidiDevice::closeIn()
{
    // Call this without the manager's lock: close() may wait for a callback that is itself waiting
    // for that lock.
    if (m_inputPort)
        m_inputPort->close();
}

// The output port is written under the manager's lock, but opening and
// closing may wait for the back end's thread, whose input callbacks take
// that lock. So the port object leaves the device under the lock (sends then
// skip it), is opened or closed without it, and comes back under the lock.
void IMidiDevice::openOut()
{
    if (m_isVirtual)
        return;
    std::unique_ptr<IMidiOutputPort> port;
    {
        const auto locker = managerLock();
        port = std::move(m_outputPort);
    }
    if (!port)
        return;
    QString error;
    if (!port->isOpen() && !port->open(m_name, kOutputLocalName, &error))
        qDebug().noquote() << "Couldn't open output port" << m_name << error;
    // The object comes back even when opening failed, so a later openOut() can try again with it.
    const auto locker = managerLock();
    m_outputPort = std::move(port);
}

void IMidiDevice::closeOut()
{
    std::unique_ptr<IMidiOutputPort> port;
    {
        const auto locker = managerLock();
        port = std::move(m_outputPort);
    }
    if (!port)
        return;
    port->close();
    const auto locker = managerLock();
    // The closed object is kept for reuse, since only the constructor asks the back end for one.
    m_outputPort = std::move(port);
}

bool IMidiDevice::openVirtual(const QString& portName)
{
    // Leaves the active flag alone: an opened virtual port carries no ordinary traffic until
    // setActive(true), which in turn skips the opening for a virtual device.
    QString error;
    bool opened = false;
    if (m_direction == Input && m_inputPort)
        opened = m_inputPort->openVirtual(portName, &error);
    else if (m_direction == Output && m_outputPort)
        opened = m_outputPort->openVirtual(portName, &error);
    else
        error = QStringLiteral("no port object");
    if (!opened)
        qDebug().noquote() << "Couldn't open virtual port" << portName << error;
    return opened;
}

void IMidiDevice::sendOneByte(int byte)
{
    // Only the low eight bits go out, so 0x1F8 is sent as 0xF8.
    const std::uint8_t message = static_cast<std::uint8_t>(byte & 0xFF);
    const auto locker = managerLock();
    if (m_outputPort)
        m_outputPort->send(&message, 1);
}

void IMidiDevice::send(QList<quint8> bytes, bool force)
{
    const auto locker = managerLock();
    sendLocked(bytes, force);
}

void IMidiDevice::sendLocked(const QList<quint8>& bytes, bool force)
{
    // The caller holds the manager's lock, which keeps the output port in place during the send.
    const bool active = this->active();
    if ((!active && !force) || bytes.isEmpty())
        return;
    if (m_type == IMidiManager::InternalMidi) {
        // value() gives 0 for a missing byte, so the two bytes C0 05 come back as C0, 05, 0. The
        // call re-enters the manager under the lock already held, which the recursive mutex
        // allows.
        if (active && m_manager)
            m_manager->deviceInput(this, bytes.value(0), bytes.value(1), bytes.value(2));
        return;
    }
    if (!m_outputPort)
        return;
    if (bytes.size() <= 3) {
        // Short messages are copied to the stack and need no heap allocation. The real size is
        // passed on, so a two-byte message is not padded to three.
        std::array<std::uint8_t, 3> message{};
        std::copy(bytes.cbegin(), bytes.cend(), message.begin());
        m_outputPort->send(message.data(), static_cast<std::size_t>(bytes.size()));
    } else {
        const std::vector<std::uint8_t> message(bytes.cbegin(), bytes.cend());
        m_outputPort->send(message.data(), message.size());
    }
}

void IMidiDevice::midiInCallbackHandle(uchar status, uchar data1, uchar data2, double timestamp)
{
    // With the timestamp unused, deviceInput() gets its default time on timeline 0, meaning no
    // back-end time.
    Q_UNUSED(timestamp)
    if (active() && m_manager)
        m_manager->deviceInput(this, status, data1, data2);
}

void IMidiDevice::portInput(const std::uint8_t* bytes, std::size_t size, MidiMessageTime time, void* user)
{
    // The callback is a plain function pointer, so the device travels as the user pointer that the
    // constructor registered.
    auto* device = static_cast<IMidiDevice*>(user);
    if (!device->active() || !device->m_manager || size == 0)
        return;
    // Passes on at most the first three bytes, with 0 for absent ones.
    device->m_manager->deviceInput(device, bytes[0], size > 1 ? bytes[1] : 0, size > 2 ? bytes[2] : 0, time);
}

void IMidiDevice::remoteMidiHandle(QJsonObject obj)
{
    if (!m_manager)
        return;
    // A bpm member makes the whole object a tempo message; any status or data beside it is
    // ignored, even when the tempo is rejected.
    if (obj.contains(kBpm)) {
        const QJsonValue bpm = obj.value(kBpm);
        const double tempo = bpm.isDouble() ? bpm.toDouble() : 0.0;
        // A peer's tempo of zero or less (or no number) would stop the clock.
        if (std::isfinite(tempo) && tempo > 0.0)
            emit m_manager->midiTempoChanged(tempo);
        return;
    }
    m_manager->deviceInput(this, jsonInteger(obj, kStatus), jsonInteger(obj, kData1),
                           jsonInteger(obj, kData2));
}

void IMidiDevice::timerEvent(QTimerEvent* event)
{
    // The constructor starts a single timer, so its id needs no check.
    Q_UNUSED(event)
    setActivity(false);
}
