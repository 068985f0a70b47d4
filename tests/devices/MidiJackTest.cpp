// The MIDI manager on RtMidi against a JACK server with the dummy driver and
// another client (midi_peer): its virtual ports are seen, messages travel
// both ways, MIDI clock in sets the audio host's tempo and MIDI clock out
// ticks at the tempo.

#include "IAudioHost.h"
#include "IMidiManager.h"
#include "RtMidiBackend.h"

#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

const QString kPeer = QStringLiteral(ZELM_MIDI_PEER);
const QString kPortName = QStringLiteral("ZelmTest");

QString runPeer(const QStringList& arguments)
{
    QProcess peer;
    peer.start(kPeer, arguments);
    if (!peer.waitForFinished(15000))
        return QStringLiteral("timed out");
    return QString::fromUtf8(peer.readAllStandardOutput());
}

// The lines "MS HEX..." a receiving peer printed.
QList<QStringList> messages(const QString& output)
{
    QList<QStringList> result;
    for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (line != QLatin1String("ready"))
            result.append(line.split(QLatin1Char(' ')));
    return result;
}

} // namespace

class MidiJackTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<IMidiManager> m_manager;

    // A peer that receives from our output for the given seconds; returns once it listens.
    std::unique_ptr<QProcess> startReceiver(double seconds)
    {
        auto peer = std::make_unique<QProcess>();
        peer->start(kPeer, QStringList{"receive", kPortName + " Input", QString::number(seconds)});
        if (!peer->waitForReadyRead(10000) || !peer->readLine().startsWith("ready"))
            return nullptr;
        return peer;
    }

private slots:
    void initTestCase()
    {
        const QByteArray unavailable = qgetenv("ZELM_JACK_UNAVAILABLE");
        if (!unavailable.isEmpty())
            QSKIP(unavailable.constData());
        QVERIFY2(qEnvironmentVariableIsSet("JACK_DEFAULT_SERVER"), "run through tests/isolate.sh with JACK");
    }

    void init()
    {
        m_manager = std::make_unique<IMidiManager>(nullptr, IAudioHost::Standalone);
        m_manager->createVirtualPort(kPortName);
    }

    void cleanup()
    {
        m_manager.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void backEndFallsBackToJack()
    {
        // No ALSA sequencer here: the manager runs on JACK.
        RtMidiBackend backend;
        QVERIFY(backend.api().has_value());
        QVERIFY(m_manager->virtualInputDevice()->isInputOpen());
        QVERIFY(m_manager->virtualOutputDevice()->isOutputOpen());
    }

    void virtualPortsAreSeenSwapped()
    {
        const QString listing = runPeer(QStringList{"list"});
        // The peer reads our output from "ZelmTest Input" and writes to us through "ZelmTest Output".
        QVERIFY2(listing.contains(QRegularExpression(QStringLiteral("in: \\S.*:ZelmTest Input"))), qPrintable(listing));
        QVERIFY2(listing.contains(QRegularExpression(QStringLiteral("out: \\S.*:ZelmTest Output"))), qPrintable(listing));
    }

    void scanListsThePeersPorts()
    {
        QProcess peer;
        peer.start(kPeer, QStringList{"receive", kPortName + " Input", "5"});
        QVERIFY(peer.waitForReadyRead(10000));
        m_manager->start();
        // The peer's own port is listed; our own ports are not.
        QTRY_VERIFY(std::any_of(m_manager->outputDeviceSelectList().cbegin(), m_manager->outputDeviceSelectList().cend(),
                                [](const QString& name) { return name.contains(QLatin1String("peer in")); }));
        QCOMPARE(m_manager->outputDeviceSelectList().filter(kPortName).size(), 1); // only the virtual device itself
        peer.kill();
        peer.waitForFinished();
        QTRY_VERIFY_WITH_TIMEOUT(m_manager->outputDeviceSelectList().filter(QStringLiteral("peer in")).isEmpty(), 5000);
    }

    void messagesArriveFromThePeer()
    {
        QSignalSpy midiIn(m_manager.get(), &IMidiManager::midiIn);
        QSignalSpy cc(m_manager.get(), &IMidiManager::controlChange);
        QCOMPARE(runPeer(QStringList{"send", kPortName + " Output", "90", "3c", "64"}), QString());
        QCOMPARE(runPeer(QStringList{"send", kPortName + " Output", "b0", "07", "63"}), QString());
        QTRY_COMPARE(midiIn.count(), 2);
        QCOMPARE(midiIn.at(0).at(0).toString(), kPortName + " Input");
        QCOMPARE(midiIn.at(0).at(1).toInt(), 0x90);
        QCOMPARE(midiIn.at(0).at(2).toInt(), 60);
        QCOMPARE(midiIn.at(0).at(3).toInt(), 100);
        QTRY_COMPARE(cc.count(), 1);
        QCOMPARE(cc.at(0), (QList<QVariant>{7, 99}));
    }

    void messagesReachThePeer()
    {
        auto peer = startReceiver(1.5);
        QVERIFY(peer);
        m_manager->midiOutAllDevices(QList<quint8>{0xB0, 7, 99});
        m_manager->midiOut(kPortName + " Output", QList<quint8>{0x90, 60, 100}, 0);
        QVERIFY(peer->waitForFinished(10000));
        const auto received = messages(QString::fromUtf8(peer->readAllStandardOutput()));
        QCOMPARE(received.size(), 2);
        QCOMPARE(received.at(0).mid(1), (QStringList{"b0", "07", "63"}));
        QCOMPARE(received.at(1).mid(1), (QStringList{"90", "3c", "64"}));
    }

    void clockInSetsTheAudioHostsTempo()
    {
        IAudioHost host;
        host.setClockSource(IAudioHost::MidiClock);
        connect(m_manager.get(), &IMidiManager::midiTempoChanged, &host, &IAudioHost::midiTempoChanged);
        QSignalSpy tempo(m_manager.get(), &IMidiManager::midiTempoChanged);
        // Three beats at 100 bpm: the first report measures from the manager's
        // start, the next two from one beat to the next.
        QProcess peer;
        peer.start(kPeer, QStringList{"clock", kPortName + " Output", "100", "73"});
        QVERIFY(peer.waitForFinished(15000));
        QTRY_COMPARE(tempo.count(), 3);
        // JACK hands MIDI over once per 512-frame cycle (11.6 ms) of a 600 ms beat.
        QTRY_VERIFY2(qAbs(host.tempo() - 100.0) < 4.0, qPrintable(QString::number(host.tempo())));
    }

    void clockOutTicksAtTheTempo()
    {
        IAudioHost host;
        host.setSampleRate(44100);
        host.setTempo(120.0);
        host.setMidiClockOutput(m_manager.get());
        host.setMidiClockOut(true);

        auto peer = startReceiver(1.5);
        QVERIFY(peer);
        // A render thread: 512-frame blocks in real time for about 1.2 s.
        std::thread render([&] {
            _IAudioHostTransportInfo info;
            info.frames = 512;
            const auto period = std::chrono::microseconds(512 * 1000000LL / 44100);
            auto next = std::chrono::steady_clock::now();
            for (int block = 0; block < 103; ++block) {
                host.update(info);
                next += period;
                std::this_thread::sleep_until(next);
            }
        });
        render.join();
        host.setMidiClockOutput(nullptr);
        QVERIFY(peer->waitForFinished(10000));

        const auto received = messages(QString::fromUtf8(peer->readAllStandardOutput()));
        QVERIFY2(received.size() > 30, qPrintable(QString::number(received.size())));
        for (const QStringList& message : received)
            QCOMPARE(message.mid(1), QStringList{"f8"});
        // 24 ticks per beat at 120 bpm: 20.8 ms apart on average.
        const double span = received.last().first().toDouble() - received.first().first().toDouble();
        const double interval = span / (received.size() - 1);
        QVERIFY2(qAbs(interval - 20.83) < 2.5, qPrintable(QString::number(interval)));
    }
};

QTEST_GUILESS_MAIN(MidiJackTest)
#include "MidiJackTest.moc"
