// IMidiManager: construction, the settings source, and the channel,
// controller and callback properties. The devices and the port scan, the
// input path, the output path and MIDI clock out are in IMidiManagerDevices,
// IMidiManagerInput, IMidiManagerOutput and IMidiManagerClock.cpp.

#include "IMidiManager.h"

#include "RtMidiBackend.h"

#include <QSet>

#include <algorithm>

const QString IMidiManager::kNone = QStringLiteral("None");

IMidiManager::IMidiManager(QObject* parent, int hostType, std::shared_ptr<IMidiBackend> backend)
    : QObject(parent), m_backend(backend ? std::move(backend) : std::make_shared<RtMidiBackend>()),
      m_hostType(hostType)
{
    // Reserves the full limit at once, so the list need not grow while input is being handled.
    m_sustainedNotes.reserve(kMaxSustainedNotes);
    qRegisterMetaType<IMidiManager*>("IMidiManager*");
    qRegisterMetaType<IMidiDevice*>("MidiDevice*");
    // Starts at 0, so a wait blocks until the first sem_post().
    sem_init(&m_clockWake, 0, 0);
    connect(&m_scanTimer, &QTimer::timeout, this, &IMidiManager::search);
    updateDevicesSelectList();
    // Has to run before the first elapsed() call below, because an unstarted QElapsedTimer has no
    // defined reading.
    m_clockTimer.start();
    m_millisecondClock = [this] { return m_clockTimer.elapsed(); };
    m_lastClockReport = m_millisecondClock();
}

void IMidiManager::setMillisecondClock(MillisecondClock clock)
{
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    m_millisecondClock = std::move(clock);
    // The new clock may count from another zero, so the last report is stamped again with it.
    // Otherwise a change from a clock at 50000 to one at 0 would yield an interval of -50000 ms.
    // The clock is called right here and therefore must not be empty.
    m_lastClockReport = m_millisecondClock();
    m_lastClockReportTime = MidiMessageTime();
}

IMidiManager::~IMidiManager()
{
    if (m_clockThread.joinable()) {
        // The flag is set before the post, so the thread finds it when it wakes. The join must
        // finish before sem_destroy(), since the thread uses the semaphore.
        m_clockQuit.store(true, std::memory_order_release);
        sem_post(&m_clockWake);
        m_clockThread.join();
    }
    m_scanTimer.stop();

    // Every device goes now, its ports closed before the mutex goes.
    const QList<IMidiDevice*> devices = takeAllDevices();
    // Keeps a device that was taken out more than once from being deleted twice.
    QSet<IMidiDevice*> unique;
    for (IMidiDevice* device : devices)
        if (device && !unique.contains(device)) {
            unique.insert(device);
            // Runs without the mutex, because destroying the input port waits for a callback that
            // may need it.
            device->m_inputPort.reset();
            device->m_outputPort.reset();
            // From here the device no longer takes the manager's lock. Deleting it now also
            // removes it from the manager's children; QObject's own child cleanup would run only
            // after the mutex member is gone.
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
    // The source is asked on every call and nothing is cached, so callers must expect null now and
    // a valid object later.
    return m_settingsSource ? m_settingsSource() : nullptr;
}

IControllerInterface* IMidiManager::controller() const
{
    return qobject_cast<IControllerInterface*>(parent());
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
    // Emitted after the lock is released, so connected slots do not run under it; the other
    // setters here do the same.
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
        // Keeps the channel within the four bits a status byte has for it: 16 becomes 15 and -1
        // becomes 0.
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
    // Sends the argument, not the member, which another thread could change once the lock is gone.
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
    // Returns a copy, so the caller can walk it without the lock.
    return m_sustainedNotes;
}

void IMidiManager::setMidiCallback(MidiCallback callback, void* context)
{
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    // Callback and context change under one lock, so code holding it never sees a new callback
    // with the old context.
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
