// IMidiManager: the output path by device type, the event queue of the
// AudioUnit type, and the controller messages the QML sends.

#include "IMidiManager.h"
#include "IMidiManagerPrivate.h"

#include "IConnection.h"

#include <algorithm>
#include <cmath>

using namespace midi;

// Each caller below already holds m_mutex when it comes here, so the second lock needs the mutex
// to be recursive. A null device or an empty message ends here.
void IMidiManager::deviceMidiOut(IMidiDevice* device, const QList<quint8>& bytes, int offset, bool force)
{
    if (!device || bytes.isEmpty())
        return;
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    // An inactive device drops the message unless force is set; the RtMidi branch hands force on
    // as well.
    if (!device->active() && !force)
        return;
    switch (device->type()) {
    case RtMidi:
        device->sendLocked(bytes, force);
        break;
    case RemoteMidi:
        if (IConnection* remote = device->connection()) {
            // Lock-free and without allocation from any thread (the clock
            // thread included): the connection writes it on its own thread.
            remote->sendMidi(bytes.value(0), bytes.value(1), bytes.value(2));
        }
        break;
    case InternalMidi:
        // value() gives 0 past the end of the list, so the two-byte message C0 05 arrives as C0,
        // 05, 0. The callback runs with m_mutex held.
        if (m_midiCallback)
            m_midiCallback(m_callbackContext, bytes.value(0), bytes.value(1), bytes.value(2), offset);
        break;
    case AudioUnit: {
        _IMidiQueuedEvent event{};
        // The size is that of the whole message although at most three bytes are stored, so a
        // reader can tell an absent second data byte (size 2) from one that is 0 (size 3).
        event.size = bytes.size();
        event.status = bytes.value(0);
        event.data1 = bytes.size() >= 2 ? bytes.at(1) : 0;
        event.data2 = bytes.size() >= 3 ? bytes.at(2) : 0;
        event.offset = offset;
        // Full at kEventQueueSize - 1: the new event is dropped, the unread
        // ones stay.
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
    // A null event still takes the entry out of the queue, which discards it.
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
    // The loop runs over a copy, so a callback that re-enters the manager on this thread and
    // changes m_outputDevices does not disturb it.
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
    // NaN would pass through clamp and make the conversion to int undefined, so it counts as
    // centre, as do the infinities.
    const float v = std::isfinite(value) ? std::clamp(value, -1.0f, 1.0f) : 0.0f;
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    m_pitchBend = v;
    emit pitchBendChanged(v);
    // Maps -1 to 1 onto 14 bits around the centre 8192: 0 gives 8192 and 1 gives 16383. -1 gives
    // 1, which the extra step for negative values brings down to 0.
    int bend = static_cast<int>(8191.0f * v + 8192.0f);
    if (v < 0.0f)
        bend -= 1;
    bend = std::clamp(bend, 0, 0x3FFF);
    // The low seven bits go out before the high seven: 8192 is sent as 0 and 64.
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
    // The fraction is cut off, so 0.5 gives 63.5 and is sent as 63.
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
    // Works through the note-off callback alone; the devices in m_outputDevices get nothing from
    // here.
    if (!m_callbackContext || !m_noteOffCallback)
        return;
    for (int note = 0; note < 128; ++note)
        m_noteOffCallback(m_callbackContext, note, 0);
}
