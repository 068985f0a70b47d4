#pragma once

#include "IMidiBackend.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

class IConnection;
class IMidiManager;

// One MIDI port in one direction: a port the scan found, one of the
// application's virtual ports, one direction of a companion-app connection,
// an in-process loop-back device, or a device other code announced. It owns
// its port object, opens it when switched on and closes it when switched
// off, and raises its activity flag for about 40 ms when input arrives.
//
// Threads. The object lives on the GUI thread, where it is switched and
// renamed. Input arrives on the back end's thread through the port callback
// and goes to the manager under the manager's lock. The output port is
// opened, closed and written only under the manager's lock; the input port
// is opened and closed without it, because closing waits for the input
// thread, which may be waiting for that lock.
class IMidiDevice : public QObject
{
    Q_OBJECT
    /// The port's name, or the name the device was announced under.
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    /// An IMidiManager::IMidiDeviceType value.
    Q_PROPERTY(int type READ type WRITE setType NOTIFY typeChanged)
    /// Switched on: the port is open and the device is used.
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    /// Input arrived in the last ~40 ms.
    Q_PROPERTY(bool activity READ activity WRITE setActivity NOTIFY activityChanged)
    /// 0 input, 1 output.
    Q_PROPERTY(int direction READ direction CONSTANT)

public:
    enum Direction
    {
        Input = 0,
        Output = 1
    };

    // The size of the 8-bit name with its terminating zero.
    static constexpr std::size_t kDeviceNameSize = 64;
    // How long the activity flag stays up.
    static constexpr int kActivityInterval = 40;

    // The QML type's construction: no name, no manager, no port, inactive.
    explicit IMidiDevice(QObject* parent = nullptr);
    // The manager's construction. parent is the manager. connection is the
    // companion-app connection of a RemoteMidi device (not owned): the input
    // device takes its incomingMidiMessage signal, the output device sends
    // through its sendMidi(). An RtMidi device makes its port object here; a
    // virtual one is opened by openVirtual().
    IMidiDevice(QObject* parent, const QString& name, int type, int direction,
                IConnection* connection = nullptr, bool isVirtual = false);
    ~IMidiDevice() override;

    QString name() const { return m_name; }
    void setName(const QString& name);
    int type() const { return m_type; }
    void setType(int type);
    bool active() const { return m_active.load(std::memory_order_acquire); }
    // Opens or closes the port and stores the state in the settings; an
    // unchanged value does nothing.
    void setActive(bool active);
    bool activity() const { return m_activity.load(std::memory_order_relaxed); }
    // Any thread.
    void setActivity(bool activity);
    int direction() const { return m_direction; }

    // The name as UTF-8, zero-terminated, cut to at most 63 bytes on a
    // character boundary. Read it under the manager's lock.
    const char* deviceName() const { return m_deviceName; }
    IConnection* connection() const;
    IMidiManager* manager() const { return m_manager; }
    bool isVirtual() const { return m_isVirtual; }
    void setIsVirtual(bool isVirtual) { m_isVirtual = isVirtual; }
    bool hasInputPort() const { return m_inputPort != nullptr; }
    bool hasOutputPort() const { return m_outputPort != nullptr; }
    bool isInputOpen() const;
    bool isOutputOpen() const;

    // Open the system port of the device's name (nothing for a virtual
    // device or one without a port); a failure is logged and leaves the
    // port closed.
    void openIn();
    void closeIn();
    void openOut();
    void closeOut();
    // Opens the application's own port under portName; false when the back
    // end refuses (logged; the device stays without an open port).
    bool openVirtual(const QString& portName);

    // Sends b through the output port, whether or not the device is active.
    void sendOneByte(int byte);

public slots:
    // Output: nothing unless active or forced. An internal device loops the
    // message back as input (only while active); a device with an output
    // port sends the bytes as they are.
    void send(QList<quint8> bytes, bool force = false);
    // Input handed over by other code.
    void midiInCallbackHandle(uchar status, uchar data1, uchar data2, double timestamp);

signals:
    void nameChanged();
    void typeChanged();
    void activityChanged();
    void activeChanged();

protected:
    void timerEvent(QTimerEvent* event) override;

private slots:
    // The input device of a companion-app connection: a tempo or one message.
    void remoteMidiHandle(QJsonObject obj);

private:
    friend class IMidiManager;

    // The back end's input thread.
    static void portInput(const std::uint8_t* bytes, std::size_t size, MidiMessageTime time, void* user);
    void sendLocked(const QList<quint8>& bytes, bool force);
    // The manager's lock, or none for a device without a manager.
    std::unique_lock<std::recursive_mutex> managerLock() const;

    IMidiManager* m_manager = nullptr;
    QString m_name;
    QPointer<IConnection> m_connection;
    std::unique_ptr<IMidiInputPort> m_inputPort;
    std::unique_ptr<IMidiOutputPort> m_outputPort;
    char m_deviceName[kDeviceNameSize] = {};
    int m_type = 0;
    int m_direction = Input;
    std::atomic<bool> m_activity{false};
    std::atomic<bool> m_active{false};
    bool m_isVirtual = false;
};

// Cuts UTF-8 text to at most maxBytes bytes without splitting a character.
QByteArray cutUtf8(const QByteArray& text, int maxBytes);
