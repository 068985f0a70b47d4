#pragma once

#include "IControllerInterface.h"
#include "ILockFreeQueue.h"
#include "IMidiBackend.h"
#include "IMidiClockOutput.h"
#include "IMidiDevice.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlListProperty>
#include <QStringList>
#include <QTimer>

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class ISettings;

// One record of the output event queue.
struct _IMidiQueuedEvent
{
    char name[64]; // reserved; never written or read
    std::uint8_t status;
    std::uint8_t data1; // 0 when the message has fewer than 2 bytes
    std::uint8_t data2; // 0 when the message has fewer than 3 bytes
    std::int32_t offset;
    std::int32_t size; // bytes of the message
};

// The MIDI device manager of one controller.
//
// Devices. Two ordered lists of IMidiDevice (inputs and outputs), each with
// an index by name, and the select lists of names for the QML, each led by
// "None". Devices come from the port scan (once a second after start()), the
// application's own pair of virtual ports (createVirtualPort()), names other
// code announces (the hosted build accepts only registered controllers and
// the companion apps' port names) and the two directions of a companion-app
// connection (remoteMidiAdded()). Each device's on/off state is kept in the
// settings. Every device in the lists is a child of the manager and is
// deleted by it (later, through the event loop) when it leaves them.
//
// Messages. Input from every device ends in handleMidiIn(): the channel
// mask, MIDI clock in (a tempo every 24 ticks), the callbacks, and signals
// for controllers, bank and program changes, sustain, modulation wheel,
// pitch bend and pressure. Output goes by device type: an RtMidi port, a
// companion-app connection, the in-process callback, or the event queue.
//
// Threads. The lists, maps, callbacks, channels and the queue's write side
// are guarded by one recursive mutex (an internal device and the callbacks
// may come back into the manager on the thread that holds it). Input runs
// on the back end's thread, the scan and the QML calls on the GUI thread.
// MIDI clock out (sendMidiClockMessage) runs on the render thread and never
// takes the mutex: ticks pass through a wait-free queue to the manager's
// clock thread, which sends them to every output. The event queue has one
// writer (under the mutex) and one lock-free reader (nextQueuedMidiEvent).
// Ports are opened and closed outside the mutex where closing can wait for
// the input thread.
class IMidiManager : public QObject, public IMidiClockOutput
{
    Q_OBJECT
    /// The input devices, in the order they were added (read-only for QML).
    Q_PROPERTY(QQmlListProperty<IMidiDevice> inputDevices READ inputDevicesProperty NOTIFY devicesChanged)
    /// The output devices, in the order they were added (read-only for QML).
    Q_PROPERTY(QQmlListProperty<IMidiDevice> outputDevices READ outputDevicesProperty NOTIFY devicesChanged)
    /// "None" followed by the input devices' names.
    Q_PROPERTY(QStringList inputDeviceSelectList READ inputDeviceSelectList NOTIFY devicesChanged)
    /// "None" followed by the output devices' names.
    Q_PROPERTY(QStringList outputDeviceSelectList READ outputDeviceSelectList NOTIFY devicesChanged)
    /// Accepted input channels as a bit mask, bit n = channel n (0-15).
    Q_PROPERTY(int inChannel READ inChannel WRITE setInChannel NOTIFY inChannelChanged)
    /// Channel 0-15 of the manager's own output messages.
    Q_PROPERTY(int outChannel READ outChannel WRITE setOutChannel NOTIFY outChannelChanged)
    /// Last modulation-wheel value, 0..1.
    Q_PROPERTY(float modWheel READ modWheel WRITE setModWheel NOTIFY modWheelChanged)
    /// Last pitch-bend value, -1..1.
    Q_PROPERTY(float pitchBend READ pitchBend WRITE setPitchBend NOTIFY pitchBendChanged)

public:
    enum IMidiDeviceType
    {
        RtMidi = 0,       // a port reached through the back end (scanned, virtual)
        CoreMidi = 1,     // announced; nothing is sent to it
        AndroidMidi = 2,  // announced; nothing is sent to it
        RemoteMidi = 3,   // one direction of a companion-app connection
        InternalMidi = 4, // output goes to the MIDI callback; a send loops back as input
        AudioUnit = 5     // output goes to the event queue
    };
    Q_ENUM(IMidiDeviceType)

    using MidiCallback = void (*)(void* context, int status, int data1, int data2, int delta);
    using MidiCallbackWithName = void (*)(void* context, const char* name, int status, int data1, int data2,
                                          int delta);
    using NoteOnCallback = void (*)(void* context, int note, int velocity, int delta);
    using NoteOffCallback = void (*)(void* context, int note, int delta);
    using SettingsSource = std::function<ISettings*()>;
    // A monotonic time in milliseconds; MIDI clock in measures with it.
    using MillisecondClock = std::function<qint64()>;

    static constexpr int kScanInterval = 1000;
    static constexpr int kEventQueueSize = 128;
    static constexpr int kClockTicksPerReport = 24;
    // Note-offs held by the sustain pedal; beyond this a note-off goes out at once.
    static constexpr int kMaxSustainedNotes = 256;
    // midiIn signals waiting for the manager's thread; beyond this they are dropped.
    static constexpr int kMaxPendingMidiIn = 4096;
    static const QString kNone;

    // parent is the controller; hostType is its audio host's type (Hosted
    // limits the names that announcements accept). Without a back end the
    // manager uses RtMidi.
    explicit IMidiManager(QObject* parent = nullptr, int hostType = 0,
                          std::shared_ptr<IMidiBackend> backend = nullptr);
    ~IMidiManager() override;

    // GUI thread. Where the device on/off states are kept (the controller's
    // settings, which may come later than the manager). Without it, scanned
    // devices stay off and announced ones are on.
    void setSettingsSource(SettingsSource source);
    ISettings* settings() const;

    // Before any input: replaces the monotonic clock of MIDI clock in (tests).
    void setMillisecondClock(MillisecondClock clock);

    // GUI thread.
    void start();
    void stop();
    bool isStarted() const { return m_started; }
    void setDeviceFilterList(const QStringList& filters);
    void createVirtualPort(const QString& name);
    void registerMidiController(const QString& name);
    void registerInputMidiDevice(IMidiDevice* device);
    void registerOutputMidiDevice(IMidiDevice* device);
    bool deviceOfInterest(const QString& name) const;
    int inputDeviceCount() const;
    int outputDeviceCount() const;
    void updateDevicesSelectList();
    QString virtualPortName() const;
    IMidiDevice* virtualInputDevice() const;
    IMidiDevice* virtualOutputDevice() const;

    QQmlListProperty<IMidiDevice> inputDevicesProperty();
    QQmlListProperty<IMidiDevice> outputDevicesProperty();
    QStringList inputDeviceSelectList() const;
    QStringList outputDeviceSelectList() const;
    int inChannel() const;
    void setInChannel(int mask);
    int outChannel() const;
    void setOutChannel(int channel);
    float modWheel() const;
    void setModWheel(float value);
    float pitchBend() const;
    void setPitchBend(float value);
    bool sustain() const;
    QList<int> sustainedNotes() const;

    // The callbacks; each setter also replaces the context of all four.
    void setMidiCallback(MidiCallback callback, void* context);
    void setMidiCallbackWithName(MidiCallbackWithName callback, void* context);
    void setNoteOnCallback(NoteOnCallback callback, void* context);
    void setNoteOffCallback(NoteOffCallback callback, void* context);

    // Under the lock (callers hold it): output to one device by its type.
    void deviceMidiOut(IMidiDevice* device, const QList<quint8>& bytes, int offset, bool force);
    // The one reader of the event queue; no lock, no allocation.
    bool nextQueuedMidiEvent(_IMidiQueuedEvent* event);

    // Render thread: MIDI clock out. Queues the message for the clock
    // thread, which sends it to every output; a full queue drops it. Before
    // any output device is listed there is no clock thread and the message
    // is dropped. The audio host must stop calling before the manager goes.
    void sendMidiClockMessage(const std::uint8_t* bytes, int size) noexcept override;

    std::recursive_mutex& mutex() const { return m_mutex; }
    IMidiBackend* backend() const { return m_backend.get(); }

signals:
    void devicesChanged();
    void midiTempoChanged(double tempo);
    void channelChanged();
    void midiIn(QString name, int status, int data1, int data2, float delta);
    void controlChange(int cc, int value);
    void bankChanged(int value);
    void programChanged(int value);
    void modWheelChanged(float value);
    void pitchBendChanged(float value);
    void afterTouch(float value);
    void polyphonicAfterTouch(int note, float value);
    void indexOn(int index);
    void indexOff(int index);
    void inActivityChanged();
    void outActivityChanged();
    void inChannelChanged();
    void outChannelChanged();

public slots:
    // Companion-app connections: both directions of the connection named name.
    void remoteMidiAdded(const QString& name, IConnection* connection);
    void remoteMidiRemoved(const QString& name);
    IMidiDevice* inputDeviceAt(int index) const;
    IMidiDevice* outputDeviceAt(int index) const;
    void inputDeviceAdded(const QString& name, int type, IConnection* connection = nullptr);
    void inputDeviceRemoved(const QString& name);
    void outputDeviceAdded(const QString& name, int type, IConnection* connection = nullptr);
    void outputDeviceRemoved(const QString& name);
    // Any thread: one incoming message under the name of its device. A
    // message with bytes outside MIDI ranges is dropped.
    void handleMidiIn(const char* name, int status, int data1, int data2, float deltatime);
    void updatePitchBend(float value);
    void updateModWheel(float value);
    void midiOutAllDevices(QList<quint8> bytes);
    void midiOut(QString name, QList<quint8> bytes, int offset, bool force = false);
    int indexOfMidiInputWithName(const QString& name) const;
    int indexOfMidiOutputWithName(const QString& name) const;
    void panic();
    // The controller that made this manager (its QObject parent), or null
    // when the parent is no controller.
    IControllerInterface* controller() const;
    IMidiDevice* inputDeviceWithName(const QString& name) const;
    IMidiDevice* outputDeviceWithName(const QString& name) const;

private slots:
    void search();
    // The manager's thread: emits midiIn for the messages the input path queued.
    void deliverMidiIn();

private:
    friend class IMidiDevice;

    struct PendingMidiIn
    {
        QString name;
        int status;
        int data1;
        int data2;
        int delta;
    };

    struct ClockMessage
    {
        std::uint8_t bytes[3];
        std::uint8_t size;
    };

    // Input from a device of the lists (or one about to leave them): looked
    // up under its full name, reported under its 8-bit name.
    // time: when the back end says the message arrived (MIDI clock in
    // measures with it), or none.
    void deviceInput(IMidiDevice* device, int status, int data1, int data2, MidiMessageTime time = {});
    void handleInput(const QString& name, const char* name8bit, int status, int data1, int data2, int delta,
                     MidiMessageTime time);
    bool accepted(const QString& name, bool input) const;
    // Take every device named name (only RemoteMidi ones when remoteOnly)
    // out of a list and its map; returns them. Never the own virtual ports.
    QList<IMidiDevice*> takeDevices(QList<IMidiDevice*>& list, QHash<QString, IMidiDevice*>& map,
                                    const QString& name, bool remoteOnly = false);
    static void forgetDevice(QHash<QString, IMidiDevice*>& map, IMidiDevice* device);
    bool isOwnVirtualDevice(const IMidiDevice* device) const;
    // Some device of either list has this name.
    bool nameInUse(const QString& name) const;
    bool clashesWithOwnPort(const QString& name) const;
    void addDevice(IMidiDevice* device, const QString& name);
    // A scanned or announced device of either direction; replaces one of its
    // name, never the application's own ports.
    void deviceAdded(const QString& name, int type, IConnection* connection,
                     IMidiDevice::Direction direction);
    // Empties both lists, their maps and the virtual ports under the lock;
    // returns every device that was in them, the caller's to close.
    QList<IMidiDevice*> takeAllDevices();
    void dispose(const QList<IMidiDevice*>& devices);
    void startClockThread();
    void clockThreadRun();

    SettingsSource m_settingsSource;
    std::shared_ptr<IMidiBackend> m_backend;

    QList<IMidiDevice*> m_inputDevices;
    QList<IMidiDevice*> m_outputDevices;
    QHash<QString, IMidiDevice*> m_inputDeviceMap;
    QHash<QString, IMidiDevice*> m_outputDeviceMap;
    // Remote devices: the name a connection announced -> the name its devices
    // are listed under (different when the announced one was taken).
    QHash<QString, QString> m_remoteDeviceNames;
    QList<int> m_sustainedNotes;
    QString m_virtualPortName;
    IMidiDevice* m_virtualOutputDevice = nullptr;
    IMidiDevice* m_virtualInputDevice = nullptr;
    QTimer m_scanTimer;
    int m_clockTicks = 0;
    QElapsedTimer m_clockTimer;
    MillisecondClock m_millisecondClock;
    qint64 m_lastClockReport = 0;
    // The back end's time of the tick that made the last report.
    MidiMessageTime m_lastClockReportTime;
    int m_inChannel = 0xFFFF;
    int m_outChannel = 0;
    int m_hostType = 0;
    bool m_sustain = false;
    bool m_started = false;
    float m_modWheel = 0.0f;
    float m_pitchBend = 0.0f;
    MidiCallback m_midiCallback = nullptr;
    MidiCallbackWithName m_midiCallbackWithName = nullptr;
    NoteOnCallback m_noteOnCallback = nullptr;
    NoteOffCallback m_noteOffCallback = nullptr;
    void* m_callbackContext = nullptr;
    QStringList m_inputDeviceSelectList;
    QStringList m_outputDeviceSelectList;
    QStringList m_deviceFilterList;
    mutable std::recursive_mutex m_mutex;
    QStringList m_midiControllers;

    // midiIn signals on their way from the input thread to the manager's thread.
    std::mutex m_pendingMutex;
    QList<PendingMidiIn> m_pendingMidiIn;

    // Output events of AudioUnit devices: the writer under m_mutex -> the one
    // reader of nextQueuedMidiEvent. It holds kEventQueueSize - 1 events, as
    // many as a ring of kEventQueueSize slots whose equal indices mean empty.
    ISpscQueue<_IMidiQueuedEvent, kEventQueueSize - 1> m_eventQueue;

    // MIDI clock out: render thread -> clock thread.
    ISpscQueue<ClockMessage, 256> m_clockQueue;
    sem_t m_clockWake;
    std::atomic<bool> m_clockQuit{false};
    std::thread m_clockThread;
    std::atomic<bool> m_clockThreadRunning{false};
};
