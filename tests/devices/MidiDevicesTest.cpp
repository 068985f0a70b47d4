// The MIDI device manager's lists on a fake back end: the port scan with its
// filters, virtual ports, announced and remote devices, the on/off states in
// the settings, and what a failing back end leaves behind.

#include "FakeMidiBackend.h"
#include "IConnection.h"
#include "IMidiManager.h"
#include "ISettings.h"
#include "MemoryCredentialStore.h"
#include "RtMidiBackend.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Host type for a manager that accepts only known device names. The other tests use 0, which has
// no such restriction.
constexpr int kHosted = 1;

// The select lists begin with this entry, so a device's position there is one higher than its
// index for inputDeviceAt() or outputDeviceAt().
const QStringList kNone{QStringLiteral("None")};

// Devices taken off the lists are deleted later, through the event queue. No event loop runs
// between the lines of a test, so the deletions are carried out here. The null receiver covers all
// objects of this thread.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

// The fake system stands for the machine's ports: tests set its names before a scan and read back
// what was opened and sent. QtTest uses one object of this class for all tests, so init() has to
// reset the shared members.
class MidiDevicesTest : public QObject
{
    Q_OBJECT

    FakeMidiSystem m_system;
    // Renewed for each test. Managers reach it through a plain pointer, so it must outlive them;
    // they are locals of the tests and are gone when cleanup() releases it.
    std::unique_ptr<ISettings> m_settings;

    std::unique_ptr<IMidiManager> makeManager(int hostType = 0, bool withSettings = true)
    {
        // Each manager gets its own back end, but all of them work on m_system, where the test can
        // watch the ports.
        auto manager =
            std::make_unique<IMidiManager>(nullptr, hostType, std::make_shared<FakeMidiBackend>(&m_system));
        // Leaving the source out shows how the manager behaves without stored states, which
        // withoutSettingsScannedPortsStayOff() needs.
        if (withSettings) {
            ISettings* settings = m_settings.get();
            manager->setSettingsSource([settings] { return settings; });
        }
        return manager;
    }

private slots:
    void initTestCase()
    {
        // The same two names as those of the settings store that init() clears.
        QCoreApplication::setOrganizationName(QStringLiteral("Corvessa"));
        QCoreApplication::setApplicationName(QStringLiteral("ZELM"));
    }

    void init()
    {
        // Device states persist between tests and runs, so a port switched off by one test would
        // stay off in the next. The store is cleared before the new ISettings is created.
        QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Corvessa"),
                  QStringLiteral("ZELM"))
            .clear();
        m_settings = std::make_unique<ISettings>(nullptr, QString(), QString(),
                                                 std::make_shared<MemoryCredentialStore>());
        // A field of the fake that a test changes must be reset here, or it leaks into the tests
        // that follow.
        m_system.inputs.clear();
        m_system.outputs.clear();
        m_system.refused.clear();
        m_system.noPortObjects = false;
        m_system.listings = 0;
        m_system.opened.clear();
    }

    void cleanup()
    {
        // Devices still waiting for deletion go while the settings exist; only then are the
        // settings released.
        flushDeletes();
        m_settings.reset();
    }

    void newManagerListsOnlyNone()
    {
        auto manager = makeManager();
        QCOMPARE(manager->inputDeviceSelectList(), kNone);
        QCOMPARE(manager->outputDeviceSelectList(), kNone);
        QCOMPARE(manager->inputDeviceCount(), 0);
        QCOMPARE(manager->indexOfMidiInputWithName(QString()), -1);
        // A name that is not listed gives 0, the same as the first device, and only the empty name
        // gives -1 here. An index of 0 therefore does not prove that the name is listed.
        QCOMPARE(manager->indexOfMidiInputWithName(QStringLiteral("Keys")), 0);
        // An index outside the list gives a null pointer, on an empty list as well as for a
        // negative value.
        QCOMPARE(manager->inputDeviceAt(0), nullptr);
        QCOMPARE(manager->outputDeviceAt(-1), nullptr);
        QCOMPARE(m_system.listings, 0); // nothing is scanned before start()
    }

    void startScansOnceAndStopBeforeStartDoesNothing()
    {
        m_system.inputs = QStringList{QStringLiteral("Keys")};
        auto manager = makeManager();
        QSignalSpy changed(manager.get(), &IMidiManager::devicesChanged);
        manager->stop();
        QCOMPARE(changed.count(), 0);
        manager->start();
        // Starting a running manager does not scan again, so the count of listings stays at 1 and
        // the change is announced once.
        manager->start();
        QCOMPARE(m_system.listings, 1);
        QCOMPARE(manager->inputDeviceSelectList(),
                 (QStringList{QStringLiteral("None"), QStringLiteral("Keys")}));
        QCOMPARE(changed.count(), 1);
    }

    void scanFollowsThePorts()
    {
        m_system.inputs = QStringList{QStringLiteral("Keys"), QStringLiteral("Pads")};
        m_system.outputs = QStringList{QStringLiteral("Synth")};
        auto manager = makeManager();
        manager->start();
        QCOMPARE(manager->inputDeviceCount(), 2);
        QCOMPARE(manager->outputDeviceSelectList(),
                 (QStringList{QStringLiteral("None"), QStringLiteral("Synth")}));
        // Direction 0 is an input and 1 an output. Index 1 is "Pads", because "None" is not
        // counted here.
        QCOMPARE(manager->inputDeviceAt(1)->direction(), 0);
        QCOMPARE(manager->outputDeviceAt(0)->direction(), 1);

        // An announced device of a port's name stops a second device for it
        // and survives the port's going away.
        manager->inputDeviceAdded(QStringLiteral("Pads"), IMidiManager::CoreMidi);
        // The QPointer turns null when the device is deleted, which a plain pointer could not
        // show.
        QPointer<IMidiDevice> keys = manager->inputDeviceWithName(QStringLiteral("Keys"));
        m_system.inputs = QStringList{QStringLiteral("Pads")};
        // Created after the announcement of "Pads", so its count holds only what the scan causes.
        QSignalSpy changed(manager.get(), &IMidiManager::devicesChanged);
        // wait() runs an event loop, without which the timer could not fire. It returns at the
        // first signal; the 30 seconds are only the upper bound.
        QVERIFY(changed.wait(30000)); // the timer's next scan
        flushDeletes();
        QVERIFY(keys.isNull());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(manager->inputDeviceSelectList(),
                 (QStringList{QStringLiteral("None"), QStringLiteral("Pads")}));
        QCOMPARE(manager->inputDeviceWithName(QStringLiteral("Pads"))->type(), int(IMidiManager::CoreMidi));

        // A scan that changes nothing says nothing.
        changed.clear();
        // search() is called by name through the meta-object, so it must stay a slot or invokable
        // under that name. Within one thread the call runs at once, so the count can be read
        // directly.
        QMetaObject::invokeMethod(manager.get(), "search");
        QCOMPARE(changed.count(), 0);
    }

    void filterIsACaseSensitiveSubstring()
    {
        m_system.inputs =
            QStringList{QStringLiteral("KeyStep"), QStringLiteral("keystep 2"), QStringLiteral("Pads")};
        auto manager = makeManager();
        // Set before start(), so the first scan already uses it. "Key" is found in "KeyStep" but
        // not in "keystep 2", which differs in case, nor in "Pads".
        manager->setDeviceFilterList(QStringList{QStringLiteral("Key")});
        QVERIFY(manager->deviceOfInterest(QStringLiteral("KeyStep")));
        QVERIFY(!manager->deviceOfInterest(QStringLiteral("keystep 2")));
        manager->start();
        QCOMPARE(manager->inputDeviceSelectList(),
                 (QStringList{QStringLiteral("None"), QStringLiteral("KeyStep")}));
    }

    void virtualPortsAreSwappedAndNeverScanned()
    {
        // The system lists the manager's own virtual ports too, with a client prefix. Scanned as
        // ordinary devices they would lead the manager's MIDI back to itself, so the lists
        // expected below do not contain the prefixed names.
        m_system.inputs = QStringList{QStringLiteral("client:App Output"), QStringLiteral("Keys")};
        m_system.outputs = QStringList{QStringLiteral("client:App Input")};
        auto manager = makeManager();
        // Created before start(), so the scan already knows which names to pass over.
        manager->createVirtualPort(QStringLiteral("App"));
        manager->start();
        QCOMPARE(manager->inputDeviceSelectList(),
                 (QStringList{QStringLiteral("None"), QStringLiteral("App Input"), QStringLiteral("Keys")}));
        QCOMPARE(manager->outputDeviceSelectList(),
                 (QStringList{QStringLiteral("None"), QStringLiteral("App Output")}));
        IMidiDevice* input = manager->virtualInputDevice();
        IMidiDevice* output = manager->virtualOutputDevice();
        QVERIFY(input->active() && input->isVirtual());
        QVERIFY(output->active() && output->isVirtual());
        // Others send to us through "App Output" and hear us on "App Input".
        QVERIFY(m_system.isOpen(QStringLiteral("virtual:App Output")));
        // The output device is listed as "App Output" but sends through the port called "App
        // Input", so the byte is looked for there.
        manager->midiOutAllDevices(QList<quint8>{0xF8});
        QCOMPARE(m_system.sentTo(QStringLiteral("virtual:App Input")), (QList<QList<quint8>>{{0xF8}}));
        QVERIFY(m_settings->isMidiInputDeviceActive(QStringLiteral("App Input")));

        // A second pair replaces the first.
        QPointer<IMidiDevice> first = input;
        manager->createVirtualPort(QStringLiteral("App"));
        flushDeletes();
        QVERIFY(first.isNull());
        // Two inputs are "App Input" and "Keys": the new pair took the place of the old one and
        // was not added to it.
        QCOMPARE(manager->inputDeviceCount(), 2);
    }

    void storedStateSwitchesScannedPorts()
    {
        // The state is stored before start() because the scan looks it up when it creates the
        // device.
        m_settings->setMidiInputDeviceActive(QStringLiteral("Keys"), false);
        m_system.inputs = QStringList{QStringLiteral("Keys"), QStringLiteral("Pads")};
        auto manager = makeManager();
        manager->start();
        IMidiDevice* keys = manager->inputDeviceWithName(QStringLiteral("Keys"));
        QVERIFY(!keys->active());
        // A port that is switched off is still listed, but it is not opened.
        QVERIFY(!m_system.isOpen(QStringLiteral("Keys")));
        QVERIFY(manager->inputDeviceWithName(QStringLiteral("Pads"))->active()); // unknown names count as on
        QVERIFY(m_system.isOpen(QStringLiteral("Pads")));

        keys->setActive(true);
        // Switching on has two effects, both checked: the port opens at once and the choice is
        // stored.
        QVERIFY(m_system.isOpen(QStringLiteral("Keys")));
        QVERIFY(m_settings->isMidiInputDeviceActive(QStringLiteral("Keys")));

        // An unchanged value is neither announced nor written.
        m_settings->setMidiInputDeviceActive(QStringLiteral("Keys"), false);
        QSignalSpy activeChanged(keys, &IMidiDevice::activeChanged);
        keys->setActive(true);
        QCOMPARE(activeChanged.count(), 0);
        // The stored value was set to false behind the device's back. It is still false after
        // setActive(true) on an active device, which proves that nothing was written.
        QVERIFY(!m_settings->isMidiInputDeviceActive(QStringLiteral("Keys")));
    }

    void withoutSettingsScannedPortsStayOff()
    {
        m_system.outputs = QStringList{QStringLiteral("Synth")};
        auto manager = makeManager(0, false);
        manager->start();
        // With no settings to ask, a scanned port stays off. The internal device announced below
        // does not depend on them and starts switched on.
        QVERIFY(!manager->outputDeviceAt(0)->active());
        manager->outputDeviceAdded(QStringLiteral("Loop"), IMidiManager::InternalMidi);
        QVERIFY(manager->outputDeviceWithName(QStringLiteral("Loop"))->active());
    }

    void portThatCannotOpenStaysListed()
    {
        m_system.outputs = QStringList{QStringLiteral("Busy")};
        // Must be set before start(), because the scan already tries to open the port.
        m_system.refused.insert(QStringLiteral("Busy"));
        auto manager = makeManager();
        manager->start();
        IMidiDevice* busy = manager->outputDeviceAt(0);
        QVERIFY(busy->active());
        // active() says that the device is switched on and isOutputOpen() whether it has a working
        // port. The two may differ, so code that sends cannot rely on active() alone.
        QVERIFY(!busy->isOutputOpen());
        manager->midiOutAllDevices(QList<quint8>{0xF8}); // no port: nothing, no crash
        QVERIFY(m_system.sentTo(QStringLiteral("Busy")).isEmpty());
    }

    void noBackEndListsNothing()
    {
        // A back end with no API (no ALSA sequencer, no JACK): no ports, no port objects.
        auto manager =
            std::make_unique<IMidiManager>(nullptr, 0, std::make_shared<RtMidiBackend>(std::nullopt));
        manager->start();
        QCOMPARE(manager->inputDeviceSelectList(), kNone);
        manager->createVirtualPort(QStringLiteral("App"));
        // The virtual input is listed even though the back end gave it no port. Sending and stop()
        // must cope with such devices.
        QCOMPARE(manager->inputDeviceCount(), 1);
        QVERIFY(!manager->virtualInputDevice()->hasInputPort());
        manager->midiOutAllDevices(QList<quint8>{0xF8});
        manager->stop();
    }

    void hostedAcceptsOnlyKnownNames()
    {
        auto manager = makeManager(kHosted);
        // Refused, because a hosted manager does not know this name until it is registered below.
        manager->inputDeviceAdded(QStringLiteral("Foo"), IMidiManager::CoreMidi);
        QCOMPARE(manager->inputDeviceCount(), 0);
        manager->registerMidiController(QStringLiteral("Foo"));
        manager->inputDeviceAdded(QStringLiteral("Foo"), IMidiManager::CoreMidi);
        manager->inputDeviceAdded(QStringLiteral("RV Input"), IMidiManager::CoreMidi);
        // The known names belong to one direction: "RV Input" was accepted as an input without
        // registration, but as an output it is refused and missing from the list below.
        manager->outputDeviceAdded(QStringLiteral("RV Input"), IMidiManager::CoreMidi); // an input name
        manager->outputDeviceAdded(QStringLiteral("MVQ Output"), IMidiManager::CoreMidi);
        QCOMPARE(manager->inputDeviceSelectList(),
                 (QStringList{QStringLiteral("None"), QStringLiteral("Foo"), QStringLiteral("RV Input")}));
        QCOMPARE(manager->outputDeviceSelectList(),
                 (QStringList{QStringLiteral("None"), QStringLiteral("MVQ Output")}));
        manager->outputDeviceRemoved(QStringLiteral("MVQ Output"));
        QCOMPARE(manager->outputDeviceSelectList(), kNone);
    }

    void announcingAListedNameReplacesTheDevice()
    {
        auto manager = makeManager();
        manager->outputDeviceAdded(QStringLiteral("Pad"), IMidiManager::CoreMidi);
        // Held to show that the second announcement deletes the old device and puts a new one in
        // its place, instead of changing the type of the existing one.
        QPointer<IMidiDevice> first = manager->outputDeviceAt(0);
        manager->outputDeviceAdded(QStringLiteral("Pad"), IMidiManager::AudioUnit);
        flushDeletes();
        QVERIFY(first.isNull());
        QCOMPARE(manager->outputDeviceCount(), 1);
        QCOMPARE(manager->outputDeviceAt(0)->type(), int(IMidiManager::AudioUnit));
        QCOMPARE(manager->indexOfMidiOutputWithName(QStringLiteral("Pad")), 0);
    }

    void registeredDevicesJoinOnce()
    {
        auto manager = makeManager();
        auto* device = new IMidiDevice(manager.get(), QStringLiteral("Own"), IMidiManager::InternalMidi,
                                       IMidiDevice::Input);
        QSignalSpy changed(manager.get(), &IMidiManager::devicesChanged);
        manager->registerInputMidiDevice(device);
        manager->registerInputMidiDevice(device);
        // The second registration of the same object is ignored and announces nothing. The list
        // holds the very object that was passed in.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(manager->inputDeviceWithName(QStringLiteral("Own")), device);
    }

    void remoteDevicesRideTheConnection()
    {
        auto manager = makeManager();
        IConnection connection;
        // One call lists two devices of the same name, an input and an output, which share the
        // connection.
        manager->remoteMidiAdded(QStringLiteral("Tablet"), &connection);
        QCOMPARE(manager->inputDeviceSelectList(),
                 (QStringList{QStringLiteral("None"), QStringLiteral("Tablet")}));
        QCOMPARE(manager->outputDeviceSelectList(),
                 (QStringList{QStringLiteral("None"), QStringLiteral("Tablet")}));
        QVERIFY(manager->outputDeviceAt(0)->active());
        // Remote devices are on from the start and leave the settings alone.
        QVERIFY(!m_settings->value(QStringLiteral("activeInputMidiDevices"), QVariant()).isValid());

        // Announcing it again replaces both devices; the old ones hear nothing more.
        manager->remoteMidiAdded(QStringLiteral("Tablet"), &connection);
        // The deletions are not flushed here, so the replaced devices may still exist when the
        // next message comes. They must already be cut off from the connection, or the message
        // would be counted twice.
        QCOMPARE(manager->inputDeviceCount(), 1);

        QSignalSpy midiIn(manager.get(), &IMidiManager::midiIn);
        // 144 is 0x90, a note on for channel 0; 60 is the note and 100 the velocity.
        emit connection.incomingMidiMessage(QJsonObject{{"status", 144}, {"data1", 60}, {"data2", 100}});
        QCoreApplication::processEvents();
        QCOMPARE(midiIn.count(), 1); // handled once, by the input device
        QCOMPARE(midiIn.at(0).at(0).toString(), QStringLiteral("Tablet"));
        QCOMPARE(midiIn.at(0).at(1).toInt(), 144);

        manager->remoteMidiRemoved(QStringLiteral("Tablet"));
        flushDeletes();
        QCOMPARE(manager->inputDeviceCount() + manager->outputDeviceCount(), 0);
        // The connection outlives the devices. With the pair gone, its messages reach no one and
        // the count stays at 1.
        emit connection.incomingMidiMessage(QJsonObject{{"status", 144}, {"data1", 60}, {"data2", 100}});
        QCoreApplication::processEvents();
        QCOMPARE(midiIn.count(), 1);
    }

    // A companion app chooses its own name. Whatever it picks, the devices
    // already listed (our virtual ports, scanned ports, announced devices)
    // stay, the remote pair is listed under a distinct name, and stop() and
    // the destructor never meet a deleted device.
    void remoteNameNeverEvictsALocalDevice_data()
    {
        QTest::addColumn<QString>("name");
        // The rows collide with each kind of local device. The two virtual names exist in one
        // direction only, "Keys" and "Pad" in both.
        QTest::newRow("virtual input") << QStringLiteral("ZELM Input");
        QTest::newRow("virtual output") << QStringLiteral("ZELM Output");
        QTest::newRow("scanned port") << QStringLiteral("Keys");
        QTest::newRow("announced device") << QStringLiteral("Pad");
    }

    void remoteNameNeverEvictsALocalDevice()
    {
        QFETCH(QString, name);
        m_system.inputs = QStringList{QStringLiteral("Keys")};
        m_system.outputs = QStringList{QStringLiteral("Keys")};
        auto manager = makeManager();
        manager->start();
        manager->createVirtualPort(QStringLiteral("ZELM"));
        manager->inputDeviceAdded(QStringLiteral("Pad"), IMidiManager::CoreMidi);
        manager->outputDeviceAdded(QStringLiteral("Pad"), IMidiManager::CoreMidi);
        // Taken once all local devices are listed, so that the lists can later be compared with
        // this state plus or minus the remote pair.
        const QStringList inputs = manager->inputDeviceSelectList();
        const QStringList outputs = manager->outputDeviceSelectList();
        QList<QPointer<IMidiDevice>> local;
        // Collects three inputs and three outputs: the scanned port, the virtual port and the
        // announced device in each direction.
        for (int i = 0; i < manager->inputDeviceCount(); ++i)
            local.append(manager->inputDeviceAt(i));
        for (int i = 0; i < manager->outputDeviceCount(); ++i)
            local.append(manager->outputDeviceAt(i));

        IConnection connection;
        manager->remoteMidiAdded(name, &connection);
        // The manager must find its earlier pair under the distinct name and replace it, or a
        // third name would appear in the lists.
        manager->remoteMidiAdded(name, &connection); // announced again: still one pair
        flushDeletes();
        for (const QPointer<IMidiDevice>& device : local)
            QVERIFY(!device.isNull());
        // Both devices of the pair get the suffix even if the name is taken in one direction only:
        // "ZELM Input" is no output, yet the remote output is called "ZELM Input (2)".
        const QString distinct = name + QStringLiteral(" (2)");
        QCOMPARE(manager->inputDeviceSelectList(), inputs + QStringList{distinct});
        QCOMPARE(manager->outputDeviceSelectList(), outputs + QStringList{distinct});
        QCOMPARE(manager->inputDeviceWithName(distinct)->type(), int(IMidiManager::RemoteMidi));

        // Its MIDI arrives under the distinct name.
        QSignalSpy midiIn(manager.get(), &IMidiManager::midiIn);
        emit connection.incomingMidiMessage(QJsonObject{{"status", 144}, {"data1", 60}, {"data2", 100}});
        // Keeps processing events until the message has arrived or the macro's time-out is
        // reached.
        QTRY_COMPARE(midiIn.count(), 1);
        QCOMPARE(midiIn.at(0).at(0).toString(), distinct);

        // Removing the announcement takes only the remote pair.
        manager->remoteMidiRemoved(name);
        // The removal was given the name the companion app chose, not the distinct one. It must
        // lead to the pair and not to the local device that bears that name.
        flushDeletes();
        QCOMPARE(manager->inputDeviceSelectList(), inputs);
        QCOMPARE(manager->outputDeviceSelectList(), outputs);
        for (const QPointer<IMidiDevice>& device : local)
            QVERIFY(!device.isNull());

        manager->remoteMidiAdded(name, &connection);
        manager->stop();
        manager->start();
        // The manager goes before flushDeletes() runs, so devices released by stop() may still be
        // waiting for their deletion at this point. Each must be deleted exactly once.
        manager.reset();
        flushDeletes();
        for (const QPointer<IMidiDevice>& device : local)
            QVERIFY(device.isNull());
    }

    void announcementNeverTakesTheVirtualPorts()
    {
        auto manager = makeManager();
        manager->createVirtualPort(QStringLiteral("ZELM"));
        QPointer<IMidiDevice> input = manager->virtualInputDevice();
        QPointer<IMidiDevice> output = manager->virtualOutputDevice();
        // For other listed names an announcement replaces the device. The virtual ports are the
        // exception: neither this call nor the removal below touches them.
        manager->inputDeviceAdded(QStringLiteral("ZELM Input"), IMidiManager::CoreMidi);
        manager->outputDeviceRemoved(QStringLiteral("ZELM Output"));
        flushDeletes();
        QVERIFY(!input.isNull() && !output.isNull());
        QCOMPARE(manager->inputDeviceCount(), 1);
        QCOMPARE(manager->outputDeviceCount(), 1);
        // It is the same object as before, not a new device under the old name.
        QCOMPARE(manager->virtualInputDevice(), input.data());
        manager->stop();
        manager.reset();
        flushDeletes();
        QVERIFY(input.isNull() && output.isNull());
    }

    // A device renamed through its property leaves no name behind that still
    // leads to it once it is gone.
    void renamedDeviceLeavesNoStaleName()
    {
        // Covers both directions, because output is found by name in midiOut() and input by name
        // in handleMidiIn().
        auto manager = makeManager();
        manager->outputDeviceAdded(QStringLiteral("Pad"), IMidiManager::AudioUnit);
        manager->inputDeviceAdded(QStringLiteral("Pad"), IMidiManager::CoreMidi);
        QPointer<IMidiDevice> output = manager->outputDeviceAt(0);
        QPointer<IMidiDevice> input = manager->inputDeviceAt(0);
        output->setName(QStringLiteral("Renamed"));
        input->setName(QStringLiteral("Renamed"));
        // The removal goes by the current name, so the devices are found although they were listed
        // as "Pad".
        manager->outputDeviceRemoved(QStringLiteral("Renamed"));
        manager->inputDeviceRemoved(QStringLiteral("Renamed"));
        flushDeletes();
        QVERIFY(output.isNull() && input.isNull());

        // MIDI for an AudioUnit output goes into the queue that nextQueuedMidiEvent() reads. The
        // empty queue shows that the old name no longer leads to the deleted device.
        manager->midiOut(QStringLiteral("Pad"), QList<quint8>{0x90, 60, 100}, 0);
        _IMidiQueuedEvent event;
        QVERIFY(!manager->nextQueuedMidiEvent(&event));
        QSignalSpy midiIn(manager.get(), &IMidiManager::midiIn);
        manager->handleMidiIn("Pad", 0x90, 60, 100, 0.0f);
        QTRY_COMPARE(midiIn.count(), 1); // a message under an unknown name still arrives
    }

    void longNamesAreCutOnACharacterBoundary_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("short") << QStringLiteral("Keys") << QByteArray("Keys");
        // Sets the limit that the other rows work against: 63 bytes of UTF-8, whatever the number
        // of characters.
        QTest::newRow("200 ASCII") << QString(200, QLatin1Char('a')) << QByteArray(63, 'a');
        // 31 two-byte characters fill 62 bytes; the 32nd does not fit whole.
        QTest::newRow("two-byte") << QString(40, QChar(0x00E9)) << QString(31, QChar(0x00E9)).toUtf8();
        // 62 ASCII then a three-byte character at bytes 63..65: left out.
        QTest::newRow("three-byte at the end")
            << QString(62, QLatin1Char('b')) + QString(QChar(0x20AC)) << QByteArray(62, 'b');
        // A four-byte character (surrogate pair in UTF-16) at bytes 61..64: left out.
        QTest::newRow("four-byte at the end")
            << QString(60, QLatin1Char('c')) + QString::fromUcs4(U"\U0001F3B9") + QStringLiteral("d")
            << QByteArray(60, 'c');
    }

    // The cut ends the name at the first character that does not fit. In the last row the "d"
    // after the four-byte character would fit into byte 61, but it is not moved up.
    void longNamesAreCutOnACharacterBoundary()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, expected);
        auto manager = makeManager();
        // No connection is needed to create the pair, since only its names are examined.
        manager->remoteMidiAdded(name, nullptr);
        IMidiDevice* device = manager->inputDeviceAt(0);
        // name() keeps the full text; only deviceName() returns the shortened bytes.
        QCOMPARE(device->name(), name);
        QCOMPARE(QByteArray(device->deviceName()), expected);
        // Decoding replaces a broken sequence with a substitute character, which encodes to other
        // bytes. Getting the same bytes back therefore proves that no character was cut in two.
        QVERIFY(QString::fromUtf8(device->deviceName()).toUtf8() == expected); // valid UTF-8
    }

    void stopEmptiesTheListsAndStartComesBack()
    {
        m_system.inputs = QStringList{QStringLiteral("Keys")};
        m_system.outputs = QStringList{QStringLiteral("Synth")};
        auto manager = makeManager();
        manager->start();
        manager->createVirtualPort(QStringLiteral("App"));
        manager->outputDeviceAdded(QStringLiteral("Loop"), IMidiManager::InternalMidi);
        // Held across stop() to tell two steps apart: the lists empty and the ports close
        // immediately, while the objects are deleted later.
        QPointer<IMidiDevice> keys = manager->inputDeviceAt(0);
        QPointer<IMidiDevice> virtualOut = manager->virtualOutputDevice();
        manager->stop();
        QCOMPARE(manager->inputDeviceSelectList(), kNone);
        QCOMPARE(manager->outputDeviceSelectList(), kNone);
        QVERIFY(!m_system.isOpen(QStringLiteral("Keys"))); // ports closed at once
        // The accessor forgets the device before its deletion, so no caller gets a pointer to an
        // object about to go.
        QCOMPARE(manager->virtualOutputDevice(), nullptr);
        flushDeletes();
        QVERIFY(keys.isNull() && virtualOut.isNull());

        manager->start();
        // Only "Keys" returns, because the new scan finds it. The virtual input is not restored
        // and would have to be created again.
        QCOMPARE(manager->inputDeviceCount(), 1);
        manager->midiOutAllDevices(QList<quint8>{0xF8});
        manager->stop();
        // A second stop() has nothing left to do, and sending to the emptied list below does
        // nothing either.
        manager->stop();
        flushDeletes();
        manager->midiOutAllDevices(QList<quint8>{0xF8});
        QCOMPARE(manager->outputDeviceCount(), 0);
    }

    void destroyingTheManagerClosesEveryPort()
    {
        m_system.inputs = QStringList{QStringLiteral("Keys")};
        auto manager = makeManager();
        manager->start();
        manager->createVirtualPort(QStringLiteral("App"));
        QVERIFY(m_system.isOpen(QStringLiteral("Keys")));
        manager.reset();
        // Checked before flushDeletes(): the ports must be closed by the manager's destructor
        // itself and not only when deferred deletions run.
        QVERIFY(m_system.inputPorts.empty());
        flushDeletes();
    }

    void qmlListsAreReadOnlyViews()
    {
        m_system.inputs = QStringList{QStringLiteral("Keys"), QStringLiteral("Pads")};
        auto manager = makeManager();
        manager->start();
        // The functions of a QQmlListProperty take the property itself as their argument, hence
        // the repeated &list.
        QQmlListProperty<IMidiDevice> list = manager->inputDevicesProperty();
        QCOMPARE(list.count(&list), 2);
        QCOMPARE(list.at(&list, 1)->name(), QStringLiteral("Pads"));
        // Without these two functions QML can read the list but neither add a device nor empty it.
        QVERIFY(!list.append && !list.clear);
    }
};

// Creates a QCoreApplication, which the scan timer and the deferred deletions need, but no
// display.
QTEST_GUILESS_MAIN(MidiDevicesTest)
#include "MidiDevicesTest.moc"
