// The MIDI manager's message handling on a fake back end: the input path
// (MIDI clock in, channel mask, callbacks, sustain, controllers, pitch bend,
// pressure), output by device type, the event queue and the range checks on
// bytes from ports and peers.

#include "FakeMidiBackend.h"
#include "IConnection.h"
#include "IMidiManager.h"
#include "LoopbackPeer.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>

namespace {

// What the callbacks saw, as text rows: "midi 144 60 100", "on 60 100", "off 60".
struct CallbackLog
{
    // One list serves all four callbacks, so a single comparison checks both which callbacks ran
    // and in what order.
    QStringList rows;
    // The callbacks take a plain function and a context pointer, so these are static members and
    // `context` must point to a live CallbackLog.
    static void midi(void* context, int status, int data1, int data2, int delta)
    {
        static_cast<CallbackLog*>(context)->rows
            << QStringLiteral("midi %1 %2 %3 %4").arg(status).arg(data1).arg(data2).arg(delta);
    }
    // Leaves the data bytes out of the row; only the name and the status tell these rows apart.
    static void named(void* context, const char* name, int status, int, int, int)
    {
        static_cast<CallbackLog*>(context)->rows
            << QStringLiteral("named %1 %2").arg(QString::fromUtf8(name)).arg(status);
    }
    static void noteOn(void* context, int note, int velocity, int)
    {
        static_cast<CallbackLog*>(context)->rows << QStringLiteral("on %1 %2").arg(note).arg(velocity);
    }
    static void noteOff(void* context, int note, int)
    {
        static_cast<CallbackLog*>(context)->rows << QStringLiteral("off %1").arg(note);
    }
};

} // namespace

// Qt Test runs init() before and cleanup() after each test slot, once per row where a `_data` slot
// supplies rows. Messages enter through in(), a fake port or a connection. What comes out is read
// from signal spies, the callback log, the event queue or the fake system's record of sent bytes.
class MidiMessagesTest : public QObject
{
    Q_OBJECT

    FakeMidiSystem m_system;
    // Declared after m_system because the fake back end is given that object's address: members
    // are destroyed in reverse order, so the manager goes first. m_system itself is not reset
    // between tests, so port names one test sets are still there in the next.
    std::unique_ptr<IMidiManager> m_manager;
    // The callbacks hold this member's address. init() clears it by assignment, which keeps the
    // address the same.
    CallbackLog m_log;
    // The manager's clock in milliseconds. It moves only when a test sets it, so measured tempos
    // are exact.
    qint64 m_now = 0;

    // Hands a message straight to the manager, with no port and no back end time. Most tests list
    // no device called "Keys", and input under an unlisted name is handled like that of an active
    // device.
    void in(int status, int data1 = 0, int data2 = 0, const char* name = "Keys")
    {
        m_manager->handleMidiIn(name, status, data1, data2, 0);
    }

    // Takes events until the manager reports none left. The queue is then empty, so the next
    // drain() returns only what was sent in between.
    QList<_IMidiQueuedEvent> drain()
    {
        QList<_IMidiQueuedEvent> events;
        _IMidiQueuedEvent event{};
        while (m_manager->nextQueuedMidiEvent(&event))
            events.append(event);
        return events;
    }

private slots:
    void init()
    {
        m_manager = std::make_unique<IMidiManager>(nullptr, 0, std::make_shared<FakeMidiBackend>(&m_system));
        // Time stands at 0 before the clock is installed, so the first beat of a test is measured
        // from 0: a first report at m_now = 500 spans 500 ms.
        m_now = 0;
        m_manager->setMillisecondClock([this] { return m_now; });
        m_log = CallbackLog();
        // Only the note callbacks are set for every test. The "midi" and "named" rows appear just
        // in tests that install those callbacks themselves.
        m_manager->setNoteOffCallback(&CallbackLog::noteOff, &m_log);
        m_manager->setNoteOnCallback(&CallbackLog::noteOn, &m_log);
    }

    void cleanup()
    {
        // The manager goes first, then the deferred deletions are flushed by hand, so that objects
        // left to deleteLater() do not live on into the next test.
        m_manager.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void clockInReportsEvery24Ticks()
    {
        QSignalSpy tempo(m_manager.get(), &IMidiManager::midiTempoChanged);
        m_manager->setInChannel(0); // clock is counted whatever the mask
        // All 24 ticks are handled at 500 ms, so the beat lasts 500 ms: 60000 / 500 = 120 bpm.
        m_now = 500;
        for (int i = 0; i < 23; ++i)
            in(0xF8);
        QCOMPARE(tempo.count(), 0);
        in(0xF8);
        QCOMPARE(tempo.count(), 1);
        QCOMPARE(tempo.at(0).at(0).toDouble(), 120.0);

        // The count starts again; 24 ticks within one millisecond give no tempo.
        for (int i = 0; i < 24; ++i)
            in(0xF8);
        // No time has passed since the last report, so there is no beat length to divide by, and
        // the manager stays silent instead of reporting an infinite tempo.
        QCOMPARE(tempo.count(), 1);
        m_now += 250;
        for (int i = 0; i < 24; ++i)
            in(0xF8);
        QCOMPARE(tempo.count(), 2);
        // The beat runs from 500 to 750 ms: 60000 / 250 = 240 bpm. The silent beat before it left
        // no ticks over, or this report would have come early.
        QCOMPARE(tempo.at(1).at(0).toDouble(), 240.0);
    }

    // Ticks from a port carry the back end's times: a beat is measured from
    // those, not from when the ticks were handled here (a busy machine hands
    // them on late, in bursts). Each opening of the port starts a timeline of
    // its own, whose first report is measured here.
    void clockInMeasuresTheTicksOwnTimes()
    {
        m_system.inputs = QStringList{QStringLiteral("Clock")};
        // The port has to be listed by the fake system, added to the manager and then activated.
        // Activating is what opens it, and ticks are delivered through the open port.
        m_manager->inputDeviceAdded(QStringLiteral("Clock"), IMidiManager::RtMidi);
        IMidiDevice* clock = m_manager->inputDeviceWithName(QStringLiteral("Clock"));
        QVERIFY(clock);
        clock->setActive(true);
        QVERIFY(m_system.isOpen(QStringLiteral("Clock")));
        QSignalSpy tempo(m_manager.get(), &IMidiManager::midiTempoChanged);
        // 24 ticks 25 ms apart on the port's timeline (100 bpm) from `first`
        // on, all handled here at `handled` ms.
        const auto beat = [&](double first, qint64 handled) {
            // One handling time for the whole burst, while the ticks' own times advance by 25 ms.
            // The two clocks therefore disagree, and the reported tempo shows which one was used.
            m_now = handled;
            for (int i = 0; i < 24; ++i)
                m_system.deliver(QStringLiteral("Clock"), QList<quint8>{0xF8}, first + 0.025 * i);
        };

        beat(0.0, 500); // the port's first report: 500 ms here since the start
        QCOMPARE(tempo.count(), 1);
        // There is no earlier report on this timeline to measure from, so the manager's clock
        // decides: 500 ms give 120 bpm, not the 100 bpm of the ticks' own times.
        QCOMPARE(tempo.last().at(0).toDouble(), 120.0);
        beat(0.6, 1400); // handled 900 ms later in a burst
        QCOMPARE(tempo.count(), 2);
        // The last ticks of the two beats are stamped 0.575 s and 1.175 s, 600 ms apart, which is
        // 100 bpm. The 900 ms between the handling times would have given about 67.
        QCOMPARE(tempo.last().at(0).toDouble(), 100.0);
        beat(1.2, 1410); // and 10 ms after that
        QCOMPARE(tempo.count(), 3);
        // Going by the handling times, 10 ms would have meant 6000 bpm.
        QCOMPARE(tempo.last().at(0).toDouble(), 100.0);

        // Input without times (a peer, the loop-back) is measured here.
        m_now = 1660;
        for (int i = 0; i < 24; ++i)
            in(0xF8, 0, 0, "Clock");
        QCOMPARE(tempo.count(), 4);
        // From 1410 to 1660 ms is 250 ms, so 240 bpm. This works only because the manager also
        // notes its own time at reports measured from the ticks' times.
        QCOMPARE(tempo.last().at(0).toDouble(), 240.0);

        // Opened again: the back end's times start anew.
        clock->setActive(false);
        clock->setActive(true);
        // The new timeline begins at 0 again, below the 1.775 s the old one reached, so the old
        // time must not be subtracted. The first report goes by the manager's clock: 2160 - 1660 =
        // 500 ms, 120 bpm.
        beat(0.0, 2160);
        QCOMPARE(tempo.count(), 5);
        QCOMPARE(tempo.last().at(0).toDouble(), 120.0);
        beat(0.6, 2170);
        QCOMPARE(tempo.count(), 6);
        QCOMPARE(tempo.last().at(0).toDouble(), 100.0);
    }

    void channelMaskStopsAfterMidiIn()
    {
        QSignalSpy midiIn(m_manager.get(), &IMidiManager::midiIn);
        QSignalSpy cc(m_manager.get(), &IMidiManager::controlChange);
        // The mask has one bit per channel, numbered from 0: bit 2 accepts statuses whose low four
        // bits are 2, such as 0xB2.
        m_manager->setInChannel(1 << 2);
        in(0xB0, 7, 100); // channel 0: not accepted
        in(0xB2, 7, 100); // channel 2
        // midiIn is posted rather than emitted at once, so the event loop has to run before the
        // spy is counted.
        QCoreApplication::processEvents();
        QCOMPARE(midiIn.count(), 2); // posted for both
        QCOMPARE(cc.count(), 1);
        QCOMPARE(cc.at(0).at(1).toInt(), 100);
    }

    void sustainHoldsNoteOffs()
    {
        // Controller 64 is the sustain pedal. While it is down, note-offs are collected in
        // sustainedNotes() instead of reaching the callback.
        in(0xB0, 64, 127);
        in(0x80, 60, 0);
        in(0x90, 62, 0);   // note-on with velocity 0 is a note-off
        in(0xB0, 64, 127); // a second "down" changes nothing
        QCOMPARE(m_log.rows, QStringList());
        QCOMPARE(m_manager->sustainedNotes(), (QList<int>{60, 62}));
        in(0xB0, 64, 100); // anything but 127 is up
        // Releasing the pedal sends the held note-offs in the order they came in and empties the
        // list.
        QCOMPARE(m_log.rows, (QStringList{"off 60", "off 62"}));
        QVERIFY(m_manager->sustainedNotes().isEmpty());
        in(0x90, 64, 90);
        in(0x90, 64, 0);
        // With the pedal up a note-off passes at once. mid(2) skips the two rows from the release
        // above.
        QCOMPARE(m_log.rows.mid(2), (QStringList{"on 64 90", "off 64"}));
    }

    void sustainedNotesAreBounded()
    {
        in(0xB0, 64, 127);
        // The modulo keeps the note within 0 to 127 whatever the limit is; a larger number would
        // be dropped as out of range and never reach the sustain list.
        for (int i = 0; i < IMidiManager::kMaxSustainedNotes + 10; ++i)
            in(0x80, i % 128, 0);
        QCOMPARE(m_manager->sustainedNotes().size(), IMidiManager::kMaxSustainedNotes);
        QCOMPARE(m_log.rows.size(), 10); // the rest end at once instead of hanging
        in(0xB0, 64, 0);
        // The release ends each held note, on top of the 10 that found no room, so no note-off is
        // lost.
        QCOMPARE(m_log.rows.size(), 10 + IMidiManager::kMaxSustainedNotes);
    }

    void controllersAndPressure()
    {
        QSignalSpy bank(m_manager.get(), &IMidiManager::bankChanged);
        QSignalSpy cc(m_manager.get(), &IMidiManager::controlChange);
        QSignalSpy wheel(m_manager.get(), &IMidiManager::modWheelChanged);
        QSignalSpy program(m_manager.get(), &IMidiManager::programChanged);
        QSignalSpy pressure(m_manager.get(), &IMidiManager::afterTouch);
        QSignalSpy poly(m_manager.get(), &IMidiManager::polyphonicAfterTouch);
        in(0xB0, 0, 5);
        in(0xB0, 1, 127);
        in(0xC3, 9);
        in(0xD0, 127);
        in(0xA0, 60, 127);
        QCOMPARE(bank.count(), 1);
        QCOMPARE(bank.at(0).at(0).toInt(), 5);
        // Bank select (controller 0) and the modulation wheel (controller 1) are reported twice:
        // by their own signal and as a plain controlChange.
        QCOMPARE(cc.count(), 2);
        QCOMPARE(cc.at(0), (QList<QVariant>{0, 5}));
        // Wheel and pressure values are scaled by 127, so a full data byte gives exactly 1.0.
        QCOMPARE(wheel.at(0).at(0).toFloat(), 1.0f);
        QCOMPARE(m_manager->modWheel(), 1.0f);
        QCOMPARE(program.at(0).at(0).toInt(), 9);
        QCOMPARE(pressure.at(0).at(0).toFloat(), 1.0f);
        QCOMPARE(poly.at(0).at(0).toInt(), 60);
    }

    void pitchBendIn_data()
    {
        QTest::addColumn<int>("lsb");
        QTest::addColumn<int>("msb");
        QTest::addColumn<float>("value");
        QTest::newRow("centre") << 0 << 64 << 0.0f;
        QTest::newRow("bottom") << 0 << 0 << -1.0f;
        // The 14-bit value is msb * 128 + lsb, and the result is (value - 8192) / 8192. The top is
        // 16383, giving 8191 / 8192, so an incoming bend reaches -1 but stays just short of +1.
        QTest::newRow("top") << 127 << 127 << 8191.0f / 8192.0f;
    }

    void pitchBendIn()
    {
        QFETCH(int, lsb);
        QFETCH(int, msb);
        QFETCH(float, value);
        QSignalSpy bend(m_manager.get(), &IMidiManager::pitchBendChanged);
        in(0xE0, lsb, msb);
        QCOMPARE(bend.at(0).at(0).toFloat(), value);
    }

    void callbacksGetTheMessageAndTheName()
    {
        m_manager->setMidiCallback(&CallbackLog::midi, &m_log);
        m_manager->setMidiCallbackWithName(&CallbackLog::named, &m_log);
        in(0x91, 60, 100, "Pads");
        // The general callback comes first, then the one with the name, then the note callback.
        // 145 is 0x91, a note-on on channel 1; the final 0 is the delta that in() passes.
        QCOMPARE(m_log.rows, (QStringList{"midi 145 60 100 0", "named Pads 145", "on 60 100"}));
    }

    // Bytes from ports and peers that are no MIDI never reach a receiver.
    void outOfRangeInputIsDropped_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("data1");
        QTest::addColumn<int>("data2");
        QTest::newRow("data byte as status") << 0x40 << 1 << 2;
        // The low byte of 0x1B0 is a valid control change, so this row fails if the status is cut
        // to a byte before it is checked.
        QTest::newRow("status above a byte") << 0x1B0 << 1 << 2;
        QTest::newRow("data1 above 127") << 0xB0 << 200 << 2;
        QTest::newRow("negative data2") << 0xB0 << 1 << -1;
    }

    void outOfRangeInputIsDropped()
    {
        QFETCH(int, status);
        QFETCH(int, data1);
        QFETCH(int, data2);
        QSignalSpy midiIn(m_manager.get(), &IMidiManager::midiIn);
        QSignalSpy cc(m_manager.get(), &IMidiManager::controlChange);
        in(status, data1, data2);
        // Without this the check on midiIn would pass even for accepted input, since the signal is
        // only posted.
        QCoreApplication::processEvents();
        QCOMPARE(midiIn.count() + cc.count(), 0);
    }

    void inactiveListedDeviceIsDropped()
    {
        // Listing a device under the default name of in() makes its active flag apply to the
        // messages below.
        m_manager->inputDeviceAdded(QStringLiteral("Keys"), IMidiManager::CoreMidi);
        IMidiDevice* keys = m_manager->inputDeviceAt(0);
        QSignalSpy midiIn(m_manager.get(), &IMidiManager::midiIn);
        QSignalSpy activity(keys, &IMidiDevice::activityChanged);
        in(0x90, 60, 100);
        QVERIFY(keys->activity());
        keys->setActive(false);
        in(0x90, 61, 100);
        in(0x90, 62, 100, "Nobody"); // a name no device has is handled
        QCoreApplication::processEvents();
        // Notes 60 and 62 came through; 61 was dropped because its device is listed but inactive.
        QCOMPARE(midiIn.count(), 2);
        QCOMPARE(midiIn.at(1).at(0).toString(), QStringLiteral("Nobody"));
        QTRY_VERIFY(!keys->activity()); // the 40 ms timer lowers it
    }

    void remoteInput_data()
    {
        QTest::addColumn<QJsonObject>("message");
        QTest::addColumn<int>("midiIns");
        QTest::addColumn<QVariantList>("tempos");
        // A tempo message sets the tempo only and counts as no MIDI input, hence 0 in the midiIns
        // column.
        QTest::newRow("bpm") << QJsonObject{{"bpm", 128}} << 0 << QVariantList{128.0};
        QTest::newRow("bpm no number") << QJsonObject{{"bpm", "fast"}} << 0 << QVariantList{};
        QTest::newRow("bpm zero") << QJsonObject{{"bpm", 0}} << 0 << QVariantList{};
        QTest::newRow("note") << QJsonObject{{"status", 144}, {"data1", 60}, {"data2", 100}} << 1
                              << QVariantList{};
        QTest::newRow("data out of range")
            << QJsonObject{{"status", 144}, {"data1", 300}, {"data2", 1}} << 0 << QVariantList{};
        // 144.5 must be refused, not rounded down to the note-on 144.
        QTest::newRow("status not integral")
            << QJsonObject{{"status", 144.5}, {"data1", 60}} << 0 << QVariantList{};
    }

    void remoteInput()
    {
        QFETCH(QJsonObject, message);
        QFETCH(int, midiIns);
        QFETCH(QVariantList, tempos);
        IConnection connection;
        m_manager->remoteMidiAdded(QStringLiteral("Tablet"), &connection);
        QSignalSpy midiIn(m_manager.get(), &IMidiManager::midiIn);
        QSignalSpy tempo(m_manager.get(), &IMidiManager::midiTempoChanged);
        // Emitting the connection's own signal stands for a message from the network, so no socket
        // is needed here.
        emit connection.incomingMidiMessage(message);
        QCoreApplication::processEvents();
        QCOMPARE(midiIn.count(), midiIns);
        QVariantList seen;
        // Collects each reported tempo in order, so a missing, extra or wrong report all fail the
        // one comparison.
        for (const auto& args : tempo)
            seen << args.at(0);
        QCOMPARE(seen, tempos);
    }

    void outputByDeviceType()
    {
        // A companion app on loopback.
        loopback::Pair companion;
        QVERIFY(companion.open());
        IConnection connection(QStringLiteral("Tablet"), QString(), 0, companion.accepted);
        connection.start();
        loopback::FrameReader received(&companion.peer);
        // One output of each of four types, all sent the same byte below; each type leaves its
        // trace in a different place.
        m_manager->remoteMidiAdded(QStringLiteral("Tablet"), &connection);
        m_manager->outputDeviceAdded(QStringLiteral("Core"), IMidiManager::CoreMidi);
        m_manager->outputDeviceAdded(QStringLiteral("Loop"), IMidiManager::InternalMidi);
        m_manager->outputDeviceAdded(QStringLiteral("Plug"), IMidiManager::AudioUnit);
        m_manager->setMidiCallback(&CallbackLog::midi, &m_log);

        m_manager->midiOutAllDevices(QList<quint8>{0xF8});
        // The frame crosses a real socket, so the lambda reads again on each retry until a whole
        // message has arrived.
        QTRY_COMPARE(
            [&received] {
                received.read();
                return received.messages().size();
            }(),
            1);
        QJsonObject sent = received.messages().at(0);
        sent.remove(QStringLiteral("sender"));
        // The single byte 0xF8 (248) is padded with zeros to the three fields of the JSON message.
        QCOMPARE(sent, (QJsonObject{{"recipient", "zazezer"},
                                    {"operation", "midi_out"},
                                    {"status", 248},
                                    {"data1", 0},
                                    {"data2", 0}}));
        // Exactly one row: only the internal device feeds its output back into the input path.
        QCOMPARE(m_log.rows, (QStringList{"midi 248 0 0 0"}));
        // Only the "Plug" device queues events. Draining here also keeps the clock byte out of the
        // next check.
        QCOMPARE(drain().size(), 1);

        m_manager->midiOut(QStringLiteral("Plug"), QList<quint8>{0x90, 60}, 12);
        const auto events = drain();
        QCOMPARE(events.size(), 1);
        // The size keeps the message's real length of 2, while the absent third byte reads as 0.
        QCOMPARE(events.at(0).size, 2);
        QCOMPARE(int(events.at(0).status), 0x90);
        QCOMPARE(int(events.at(0).data1), 60);
        QCOMPARE(int(events.at(0).data2), 0);
        QCOMPARE(events.at(0).offset, 12);
        _IMidiQueuedEvent none{};
        QVERIFY(!m_manager->nextQueuedMidiEvent(&none));

        m_manager->midiOut(QStringLiteral("Nobody"), QList<quint8>{0x90, 60, 1}, 0); // dropped silently
    }

    void fullEventQueueDropsTheNewestEvents()
    {
        m_manager->outputDeviceAdded(QStringLiteral("Plug"), IMidiManager::AudioUnit);
        // The offset doubles as a serial number, so the checks below can tell which events were
        // kept.
        for (int i = 0; i < IMidiManager::kEventQueueSize + 10; ++i)
            m_manager->midiOut(QStringLiteral("Plug"), QList<quint8>{0x90, 60, 1}, i);
        QList<_IMidiQueuedEvent> events = drain();
        // The queue holds one event fewer than kEventQueueSize, so the last 11 of these are
        // dropped.
        QCOMPARE(events.size(), IMidiManager::kEventQueueSize - 1);
        for (int i = 0; i < events.size(); ++i)
            QCOMPARE(events.at(i).offset, i);

        // A queue that has overflowed takes new events again once it is drained.
        m_manager->midiOut(QStringLiteral("Plug"), QList<quint8>{0x80, 60, 0}, 500);
        events = drain();
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.at(0).offset, 500);
    }

    void forceReachesAnInactiveDevice()
    {
        m_system.outputs = QStringList{QStringLiteral("Synth")};
        m_manager->outputDeviceAdded(QStringLiteral("Synth"), IMidiManager::RtMidi);
        IMidiDevice* synth = m_manager->outputDeviceAt(0);
        QVERIFY(synth->active());
        // An added output starts active, so it has to be switched off before the force flag can
        // make a difference.
        synth->setActive(false);
        m_manager->deviceMidiOut(synth, QList<quint8>{0x90, 60, 100}, 0, false);
        QVERIFY(m_system.sentTo(QStringLiteral("Synth")).isEmpty());
        // Opens the port without making the device active, so the forced send below has somewhere
        // to go and only the active flag stands against it.
        synth->openOut();
        m_manager->deviceMidiOut(synth, QList<quint8>{0x90, 60, 100}, 0, true);
        QCOMPARE(m_system.sentTo(QStringLiteral("Synth")), (QList<QList<quint8>>{{0x90, 60, 100}}));
        // SysEx passes whole to a port.
        synth->send(QList<quint8>{0xF0, 1, 2, 3, 4, 0xF7}, true);
        // All six bytes arrive as one message, including the 0xF0 and 0xF7 that frame it; nothing
        // is cut to the three bytes of a short message.
        QCOMPARE(m_system.sentTo(QStringLiteral("Synth")).last().size(), 6);
    }

    void internalDeviceLoopsBack()
    {
        m_manager->outputDeviceAdded(QStringLiteral("Loop"), IMidiManager::InternalMidi);
        QSignalSpy midiIn(m_manager.get(), &IMidiManager::midiIn);
        m_manager->outputDeviceAt(0)->send(QList<quint8>{0x90, 60, 100});
        // The note callback has already run when send() returns, whereas midiIn is posted and has
        // to be waited for.
        QCOMPARE(m_log.rows, (QStringList{"on 60 100"}));
        QTRY_COMPARE(midiIn.count(), 1);
        QCOMPARE(midiIn.at(0).at(0).toString(), QStringLiteral("Loop"));
    }

    void sentValuesAreSevenBits_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<float>("value");
        QTest::addColumn<int>("outChannel");
        QTest::addColumn<QList<int>>("message");
        // Full up is 16383, that is 127 * 128 + 127; the centre is 8192, which splits into 0 and
        // 64.
        QTest::newRow("bend up") << "bend" << 1.0f << 0 << QList<int>{0xE0, 127, 127};
        QTest::newRow("bend centre") << "bend" << 0.0f << 3 << QList<int>{0xE3, 0, 64};
        QTest::newRow("bend down") << "bend" << -1.0f << 0 << QList<int>{0xE0, 0, 0};
        QTest::newRow("bend beyond") << "bend" << 5.0f << 0 << QList<int>{0xE0, 127, 127};
        // NaN compares false with any limit, so clamping alone may let it through; it has to end
        // up at the centre.
        QTest::newRow("bend NaN") << "bend" << std::nanf("") << 0 << QList<int>{0xE0, 0, 64};
        // 0.5 * 127 = 63.5, cut down to 63.
        QTest::newRow("wheel half") << "wheel" << 0.5f << 0 << QList<int>{0xB0, 1, 63};
        QTest::newRow("wheel beyond") << "wheel" << 2.0f << 1 << QList<int>{0xB1, 1, 127};
        QTest::newRow("wheel negative") << "wheel" << -1.0f << 0 << QList<int>{0xB0, 1, 0};
        // Channel 20 is limited to 15. Added unchecked to 0xB0 it would give 0xC4, a program
        // change.
        QTest::newRow("channel beyond 15") << "wheel" << 1.0f << 20 << QList<int>{0xBF, 1, 127};
    }

    void sentValuesAreSevenBits()
    {
        QFETCH(QString, call);
        QFETCH(float, value);
        QFETCH(int, outChannel);
        QFETCH(QList<int>, message);
        // An AudioUnit output puts its messages in the event queue, where drain() can read the
        // exact bytes.
        m_manager->outputDeviceAdded(QStringLiteral("Plug"), IMidiManager::AudioUnit);
        m_manager->setOutChannel(outChannel);
        if (call == QLatin1String("bend"))
            m_manager->updatePitchBend(value);
        else
            m_manager->updateModWheel(value);
        const auto events = drain();
        // A value outside the range is still sent, as one limited message; it is neither dropped
        // nor repeated.
        QCOMPARE(events.size(), 1);
        QCOMPARE((QList<int>{events.at(0).status, events.at(0).data1, events.at(0).data2}), message);
    }

    void fullQueueKeepsTheUnreadEvents()
    {
        m_manager->outputDeviceAdded(QStringLiteral("Plug"), IMidiManager::AudioUnit);
        for (int i = 0; i < IMidiManager::kEventQueueSize + 5; ++i)
            m_manager->midiOut(QStringLiteral("Plug"), QList<quint8>{0x90, quint8(i % 128), 1}, i);
        const auto events = drain();
        QCOMPARE(events.size(), IMidiManager::kEventQueueSize - 1);
        for (int i = 0; i < events.size(); ++i)
            QCOMPARE(events.at(i).offset, i); // the oldest kept, in order
    }

    void panicSendsEveryNoteOff()
    {
        m_manager->panic();
        // One note-off for each note from 0 to 127, whether or not it was sounding: none was
        // started here.
        QCOMPARE(m_log.rows.size(), 128);
        QCOMPARE(m_log.rows.last(), QStringLiteral("off 127"));
        // init() sets callbacks on m_manager only, so this needs a second manager that has none.
        IMidiManager bare(nullptr, 0, std::make_shared<FakeMidiBackend>(&m_system));
        bare.panic(); // no callback: nothing
    }
};

// The guiless main still creates a QCoreApplication, which the posted signals, the activity timer
// and the sockets need for their events.
QTEST_GUILESS_MAIN(MidiMessagesTest)
#include "MidiMessagesTest.moc"
