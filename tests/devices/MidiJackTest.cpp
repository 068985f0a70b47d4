// The MIDI manager on RtMidi against a JACK server with the dummy driver and
// another client (midi_peer): its virtual ports are seen, messages travel
// both ways, MIDI clock in sets the audio host's tempo and MIDI clock out
// ticks at the tempo.

#include "IAudioHost.h"
#include "IMidiManager.h"
#include "JackProbe.h"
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

// Waits for a line that starts with `start` from the peer; the lines before
// it and it are appended to `lines`.
bool waitForLine(QProcess& peer, const QString& start, QStringList* lines = nullptr)
{
    for (;;) {
        while (peer.canReadLine()) {
            const QString line = QString::fromUtf8(peer.readLine()).trimmed();
            if (lines)
                lines->append(line);
            if (line.startsWith(start))
                return true;
        }
        if (!peer.waitForReadyRead(30000))
            return false;
    }
}

// A peer that stays until its standard input ends: ends it and waits.
bool finish(QProcess& peer)
{
    peer.closeWriteChannel();
    return peer.waitForFinished(30000) && peer.exitStatus() == QProcess::NormalExit && peer.exitCode() == 0;
}

// Why a peer gave up: its exit code and what it wrote to standard error.
QString failureOf(QProcess& peer)
{
    if (peer.state() != QProcess::NotRunning)
        return QStringLiteral("the peer did not answer in time");
    return QStringLiteral("the peer ended with exit code %1: %2")
        .arg(peer.exitCode())
        .arg(QString::fromUtf8(peer.readAllStandardError()).trimmed());
}

// A peer that has sent what its arguments say (still running); null, with
// the reason in `why`, when it did not.
std::unique_ptr<QProcess> startSender(const QStringList& arguments, QString* why)
{
    auto peer = std::make_unique<QProcess>();
    peer->start(kPeer, arguments);
    if (!waitForLine(*peer, QStringLiteral("sent"))) {
        *why = failureOf(*peer);
        return nullptr;
    }
    return peer;
}

} // namespace

class MidiJackTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<IMidiManager> m_manager;

    // A peer that receives from our output until finish(); returns once it listens.
    std::unique_ptr<QProcess> startReceiver()
    {
        auto peer = std::make_unique<QProcess>();
        peer->start(kPeer, QStringList{"receive", kPortName + " Input"});
        if (!waitForLine(*peer, QStringLiteral("ready")))
            return nullptr;
        return peer;
    }

    // Sends one message to our input through a peer until `spy` has
    // `expected` signals. A period the server drops (an xrun) can take the
    // message with it: then, and only then, it goes again. Returns what went
    // wrong, or nothing.
    QString deliver(const QStringList& hex, QSignalSpy& spy, int expected)
    {
        JackProbe server("zelm-xruns", 0, 0);
        if (!server.isOpen())
            return QStringLiteral("the JACK server refused the xrun probe");
        for (int attempt = 0; attempt < 10; ++attempt) {
            const int xruns = server.xruns();
            QString why;
            auto peer = startSender(QStringList{"send", kPortName + " Output"} + hex, &why);
            if (!peer)
                return why;
            const bool arrived = QTest::qWaitFor([&] { return spy.count() >= expected; }, 10000);
            if (!finish(*peer))
                return failureOf(*peer);
            if (arrived)
                return spy.count() == expected ? QString() : QStringLiteral("%1 messages").arg(spy.count());
            if (server.xruns() == xruns)
                return QStringLiteral("the message went missing without a dropped period");
            qInfo("A message went missing in an xrun; it goes again");
        }
        return QStringLiteral("the message went missing in xruns ten times");
    }

private slots:
    // Without a JACK server tests/isolate.sh skips this test before it starts.
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("JACK_DEFAULT_SERVER"), "run through tests/isolate.sh with JACK");
    }

    void init()
    {
        m_manager = std::make_unique<IMidiManager>(nullptr, IAudioHost::Standalone);
        m_manager->createVirtualPort(kPortName);
        // The ports of the manager before are gone: a peer finds these.
        JackProbe server("zelm-ports", 0, 0);
        QVERIFY(server.isOpen());
        for (const char* port : {"ZelmTest Output$", "ZelmTest Input$"})
            QTRY_COMPARE_WITH_TIMEOUT(server.portsOf(port, JACK_DEFAULT_MIDI_TYPE), 1, 30000);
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
        QVERIFY2(listing.contains(QRegularExpression(QStringLiteral("in: \\S.*:ZelmTest Input"))),
                 qPrintable(listing));
        QVERIFY2(listing.contains(QRegularExpression(QStringLiteral("out: \\S.*:ZelmTest Output"))),
                 qPrintable(listing));
    }

    void scanListsThePeersPorts()
    {
        QProcess peer;
        peer.start(kPeer, QStringList{"receive", kPortName + " Input"});
        QVERIFY(waitForLine(peer, QStringLiteral("ready")));
        m_manager->start();
        // The peer's own port is listed; our own ports are not.
        QTRY_VERIFY(std::any_of(m_manager->outputDeviceSelectList().cbegin(),
                                m_manager->outputDeviceSelectList().cend(),
                                [](const QString& name) { return name.contains(QLatin1String("peer in")); }));
        QCOMPARE(m_manager->outputDeviceSelectList().filter(kPortName).size(),
                 1); // only the virtual device itself
        peer.kill();
        peer.waitForFinished();
        QTRY_VERIFY_WITH_TIMEOUT(
            m_manager->outputDeviceSelectList().filter(QStringLiteral("peer in")).isEmpty(), 5000);
    }

    void messagesArriveFromThePeer()
    {
        QSignalSpy midiIn(m_manager.get(), &IMidiManager::midiIn);
        QSignalSpy cc(m_manager.get(), &IMidiManager::controlChange);
        QString lost = deliver(QStringList{"90", "3c", "64"}, midiIn, 1);
        QVERIFY2(lost.isEmpty(), qPrintable(lost));
        lost = deliver(QStringList{"b0", "07", "63"}, midiIn, 2);
        QVERIFY2(lost.isEmpty(), qPrintable(lost));
        QCOMPARE(midiIn.at(0).at(0).toString(), kPortName + " Input");
        QCOMPARE(midiIn.at(0).at(1).toInt(), 0x90);
        QCOMPARE(midiIn.at(0).at(2).toInt(), 60);
        QCOMPARE(midiIn.at(0).at(3).toInt(), 100);
        QTRY_COMPARE(cc.count(), 1);
        QCOMPARE(cc.at(0), (QList<QVariant>{7, 99}));
    }

    void messagesReachThePeer()
    {
        // A period the server drops (an xrun) can take a message with it:
        // then, and only then, both go again to a new listener.
        JackProbe server("zelm-xruns", 0, 0);
        QVERIFY(server.isOpen());
        QList<QStringList> received;
        for (int attempt = 0; attempt < 10; ++attempt) {
            const int xruns = server.xruns();
            auto peer = startReceiver();
            QVERIFY(peer);
            m_manager->midiOutAllDevices(QList<quint8>{0xB0, 7, 99});
            m_manager->midiOut(kPortName + " Output", QList<quint8>{0x90, 60, 100}, 0);
            QString output;
            const bool arrived = QTest::qWaitFor(
                [&] {
                    output += QString::fromUtf8(peer->readAllStandardOutput());
                    return messages(output).size() >= 2;
                },
                10000);
            QVERIFY(finish(*peer));
            output += QString::fromUtf8(peer->readAllStandardOutput());
            received = messages(output);
            if (arrived)
                break;
            QVERIFY2(server.xruns() > xruns, "a message went missing without a dropped period");
            qInfo("A message went missing in an xrun; both go again");
        }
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
        // The peer ticks at the start of every second period of the server,
        // however late a loaded machine wakes anyone: 24 ticks (a beat) are
        // 48 periods of frames apart. The manager reports a tempo every 24
        // ticks, measured from the times RtMidi gave the ticks; the first
        // report of its port from its own start. A period the server drops
        // (an xrun) can shift the frames against the clock, so each report is
        // kept with the xruns seen by then, and the tempo is checked on a beat
        // that no xrun came near (the count is read a little after each beat
        // ends, so the reports around it count the same).
        JackProbe xruns("zelm-xruns", 0, 0);
        QVERIFY(xruns.isOpen());
        QList<QPair<double, int>> reports;
        const QMetaObject::Connection recording =
            connect(m_manager.get(), &IMidiManager::midiTempoChanged, this, [&](double bpm) {
                reports.append({bpm, xruns.xruns()});
            });
        const auto stopRecording = qScopeGuard([&] { disconnect(recording); });
        QProcess peer;
        peer.start(kPeer, QStringList{"clock", kPortName + " Output", "2"});
        QStringList lines;
        QVERIFY(waitForLine(peer, QStringLiteral("tempo"), &lines));
        const QStringList sent = lines.last().split(QLatin1Char(' '));
        const double bpm = sent.value(1).toDouble();
        const double periodMs = sent.value(2).toDouble();
        QVERIFY2(bpm > 0.0 && periodMs > 0.0, qPrintable(lines.last()));

        int clean = -1;
        const auto cleanReport = [&] {
            for (int i = 2; i + 1 < reports.size() && clean < 0; ++i)
                if (reports[i - 2].second == reports[i + 1].second)
                    clean = i;
            return clean >= 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(cleanReport(), 200000);
        QVERIFY(finish(peer));
        QCOMPARE(tempo.count(), reports.size());

        // RtMidi stamps a tick when its cycle runs, less than a period after
        // the cycle's time when no xrun came of it: the beat is off by less
        // than a period (a tick too many or too few would be 2 periods).
        const double measuredMs = 60000.0 / reports[clean].first;
        const double sentMs = 60000.0 / bpm;
        QVERIFY2(qAbs(measuredMs - sentMs) < 1.5 * periodMs,
                 qPrintable(QStringLiteral("%1 bpm measured (a beat of %2 ms), %3 bpm sent (%4 ms)")
                                .arg(reports[clean].first)
                                .arg(measuredMs)
                                .arg(bpm)
                                .arg(sentMs)));
        // The host follows the reports.
        QTRY_COMPARE(host.tempo(), reports.last().first);
    }

    void clockOutTicksAtTheTempo()
    {
        IAudioHost host;
        host.setSampleRate(44100);
        host.setTempo(120.0);
        host.setMidiClockOutput(m_manager.get());
        host.setMidiClockOut(true);

        auto peer = startReceiver();
        QVERIFY(peer);
        // A period the server drops (an xrun) can take ticks with it.
        JackProbe server("zelm-xruns", 0, 0);
        QVERIFY(server.isOpen());
        const int xruns = server.xruns();
        // A render thread: 512-frame blocks at about real time for 1.2 s.
        constexpr int kBlocks = 103;
        std::thread render([&] {
            _IAudioHostTransportInfo info;
            info.frames = 512;
            const auto period = std::chrono::microseconds(512 * 1000000LL / 44100);
            auto next = std::chrono::steady_clock::now();
            for (int block = 0; block < kBlocks; ++block) {
                host.update(info);
                next += period;
                std::this_thread::sleep_until(next);
            }
        });
        render.join();
        host.setMidiClockOutput(nullptr);
        // A Stop on the clock's own way arrives after every tick.
        const std::uint8_t stop = 0xFC;
        m_manager->sendMidiClockMessage(&stop, 1);
        QString output;
        QTRY_VERIFY_WITH_TIMEOUT(
            (output += QString::fromUtf8(peer->readAllStandardOutput()), output.contains(" fc")), 30000);
        QVERIFY(finish(*peer));

        auto received = messages(output);
        QCOMPARE(received.takeLast().mid(1), QStringList{"fc"});
        QVERIFY2(received.size() > 30, qPrintable(QString::number(received.size())));
        for (const QStringList& message : received)
            QCOMPARE(message.mid(1), QStringList{"f8"});
        // 24 ticks per beat at 120 bpm: one every 918.75 frames of what was
        // rendered, however the render thread was scheduled (when the ticks
        // arrived depends on that thread, not on the clock).
        const double expected = kBlocks * 512 / 918.75;
        const QString counted = QStringLiteral("%1 ticks for %2 expected").arg(received.size()).arg(expected);
        QVERIFY2(received.size() <= expected + 1.5, qPrintable(counted));
        if (server.xruns() == xruns)
            QVERIFY2(received.size() >= expected - 1.5, qPrintable(counted));
    }
};

QTEST_GUILESS_MAIN(MidiJackTest)
#include "MidiJackTest.moc"
