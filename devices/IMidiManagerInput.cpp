// IMidiManager: the input path, from a device or the back end to the
// signals and callbacks, with MIDI clock in.

#include "IMidiManager.h"
#include "IMidiManagerPrivate.h"

#include <QMetaObject>

#include <algorithm>
#include <cmath>
#include <iterator>

using namespace midi;

void IMidiManager::deviceInput(IMidiDevice* device, int status, int data1, int data2, MidiMessageTime time)
{
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    // Copied under the lock: a rename on the GUI thread writes it under the lock.
    char name8bit[IMidiDevice::kDeviceNameSize];
    std::copy(std::begin(device->m_deviceName), std::end(device->m_deviceName), name8bit);
    handleInput(device->m_name, name8bit, status, data1, data2, 0, time);
}

void IMidiManager::handleMidiIn(const char* name, int status, int data1, int data2, float deltatime)
{
    const char* name8bit = name ? name : "";
    const int delta = std::isfinite(deltatime) ? static_cast<int>(std::clamp(deltatime, -1e9f, 1e9f)) : 0;
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    handleInput(QString::fromUtf8(name8bit), name8bit, status, data1, data2, delta, MidiMessageTime());
}

// Under the lock.
void IMidiManager::handleInput(const QString& name, const char* name8bit, int status, int data1, int data2,
                               int delta, MidiMessageTime time)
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
            // The beat lasted from the tick of the last report to this one.
            // Where the back end stamped both on one timeline, their own times
            // say how long: the thread that hands ticks on runs late on a busy
            // machine, the ticks did not. Otherwise (the first report of a
            // port, input without times) it is measured here, in whole ms.
            const bool stamped = time.timeline != 0 && time.timeline == m_lastClockReportTime.timeline;
            const double ms = stamped ? (time.seconds - m_lastClockReportTime.seconds) * 1000.0
                                      : double(now - m_lastClockReport);
            m_lastClockReport = now;
            m_lastClockReportTime = time;
            // 24 ticks within no measurable time give no finite tempo: no report.
            if (ms > 0.0 && std::isfinite(ms))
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
