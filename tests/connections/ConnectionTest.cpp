// One companion-app connection against a raw loopback peer: the bytes of a
// frame, the reader's framing (split, batched, hostile), the sorting of
// incoming objects, ping and latency, renaming, and the socket's life.

#include "IConnection.h"
#include "LoopbackPeer.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QJsonArray>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <limits>
#include <memory>

using namespace loopback;

namespace {
// Set as the application name in initTestCase, then expected back as the "sender" of the frames a
// connection writes.
const QString kAppName = QStringLiteral("ConnectionTest");

// Counts the reader's ticks and what each one delivers.
class TickCountingConnection : public IConnection
{
public:
    using IConnection::IConnection;

    // Read by the tests after the event loop has run. The two byte counts are high-water marks
    // sampled at the end of each tick, so a peak that comes and goes inside one tick is not seen.
    int ticks = 0;
    int mostFramesInOneTick = 0;
    qint64 mostBuffered = 0;
    qint64 mostInSocket = 0;

protected:
    // The count is cleared before the base class runs, because the base handler emits its messages
    // synchronously and each emission calls countFrame(). Clearing it afterwards would mix the
    // frames of two ticks. The socket is checked because a connection can be without one.
    void timerEvent(QTimerEvent* event) override
    {
        ++ticks;
        m_framesThisTick = 0;
        IConnection::timerEvent(event);
        mostBuffered = qMax(mostBuffered, bufferedBytes());
        if (socket())
            mostInSocket = qMax(mostInSocket, socket()->bytesAvailable());
    }

public:
    // Has to be called from a directly connected slot of the message signal, so that it runs
    // inside the tick that delivered the frame.
    void countFrame()
    {
        ++m_framesThisTick;
        mostFramesInOneTick = qMax(mostFramesInOneTick, m_framesThisTick);
    }

private:
    int m_framesThisTick = 0;
};

// JSON text written with single quotes, for readability.
QByteArray q(const char* text)
{
    // One byte replaces one byte, so lengths can be counted from the source: q("{'x': '") is 7
    // bytes and q("'}") is 2. An apostrophe inside a value would be turned into a quote as well.
    return QByteArray(text).replace('\'', '"');
}

QJsonObject object(std::initializer_list<QPair<QString, QJsonValue>> members)
{
    return QJsonObject(members);
}

// Sends frames from the peer and waits until the sentinel {"end": n} comes
// out as a live message, so that everything sent before it has been read.
bool sendAndSettle(Pair& pair, IConnection& connection, const QByteArray& bytes)
{
    // Counts on across calls, so a sentinel left over from an earlier call cannot end a later
    // wait. The first mark is 1, which matters because toInt() gives 0 for a message without
    // "end".
    static int sentinel = 0;
    const int mark = ++sentinel;
    bool seen = false;
    const QMetaObject::Connection watch = QObject::connect(
        &connection, &IConnection::incomingLiveMessage, [&seen, mark](const QJsonObject& message) {
            if (message.value(QStringLiteral("end")).toInt() == mark)
                seen = true;
        });
    // The sentinel goes out behind the payload on the same stream, so its arrival proves the
    // payload was consumed. It is a live message itself: spies on incomingLiveMessage count one
    // more per call.
    pair.peer.write(bytes + frame(object({{QStringLiteral("end"), mark}})));
    pair.peer.flush();
    // Runs the event loop while waiting, which the reader needs in order to work. After 5 seconds
    // without the sentinel the result is false, as when the connection closed the stream.
    const bool ok = QTest::qWaitFor([&seen] { return seen; }, 5000);
    // The lambda holds a reference to the local flag, so it must be gone before this function
    // returns. Otherwise the next live message would write to a dead stack slot.
    QObject::disconnect(watch);
    return ok;
}
} // namespace

// QtTest runs each private slot as a test, once per row where a slot of the same name ending in
// _data supplies rows. Tests build their own sockets and connections. What they share is
// process-wide: the application name, the sentinel counter, and the receive budget and share,
// which a test that changes them must put back.
class ConnectionTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QCoreApplication::setApplicationName(kAppName); }

    void writesIndentedFrameWithSender()
    {
        // Declared before the connection so that it is destroyed after it: the connection works on
        // the accepted end and deletes that socket when it goes.
        Pair pair;
        QVERIFY(pair.open());
        IConnection connection(QStringLiteral("Peer"), QString(), 0, pair.accepted, IConnection::Wired);
        FrameReader reader(&pair.peer);

        // Inactive: dropped, not queued.
        connection.write(object({{QStringLiteral("dropped"), true}}));
        connection.setActive(true);
        connection.write(object({{QStringLiteral("a"), 1}}), true);
        // A "sender" given by the caller does not survive: the checks below expect the application
        // name in its place.
        connection.write(
            object({{QStringLiteral("sender"), QStringLiteral("someone else")}, {QStringLiteral("b"), 2}}));
        QVERIFY(reader.waitFor(2));

        // The expected text is serialized separately. QJsonObject keeps its keys sorted, so "a"
        // comes before "sender" whatever the order of insertion, and the bytes can be compared
        // exactly.
        const QByteArray text =
            QJsonDocument(object({{QStringLiteral("a"), 1}, {QStringLiteral("sender"), kAppName}}))
                .toJson(QJsonDocument::Indented);
        // The header is four bytes and counts only the text behind it, not itself. Cutting the
        // received bytes at 4 + text.size() leaves the second frame out of the comparison.
        QCOMPARE(reader.bytes().left(4 + text.size()), header(text.size()) + text);
        QCOMPARE(reader.frames().at(1).value(QStringLiteral("sender")).toString(), kAppName);
        QCOMPARE(reader.frames().at(1).value(QStringLiteral("b")).toInt(), 2);
        for (const QJsonObject& frame : reader.frames())
            QVERIFY(!frame.contains(QStringLiteral("dropped")));
    }

    void sortsIncomingObjects_data()
    {
        // The last two columns are the number of signals expected from the one frame, the sentinel
        // not included.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("midi");
        QTest::addColumn<int>("live");

        QTest::newRow("note") << QByteArray(q("{'status': 144, 'data1': 60, 'data2': 100}")) << 1 << 0;
        // A status without data bytes is not enough to count as MIDI, so the object falls through
        // to the live messages.
        QTest::newRow("status alone") << QByteArray(q("{'status': 144}")) << 0 << 1;
        QTest::newRow("tempo") << QByteArray(q("{'bpm': 120}")) << 1 << 0;
        QTest::newRow("pong is also live") << QByteArray(q("{'recipient': 'app', 'pong': 1}")) << 0 << 1;
        QTest::newRow("array dropped") << QByteArray("[1, 2]") << 0 << 0;
        QTest::newRow("broken JSON dropped") << QByteArray(q("{'status': 1")) << 0 << 0;
        // A frame of length zero: four header bytes and nothing behind them. It must be skipped
        // without stalling the reader on a text that never comes.
        QTest::newRow("empty text dropped") << QByteArray() << 0 << 0;
        // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, so the text fails as a whole
        // although its braces and quotes are in order.
        QTest::newRow("invalid UTF-8 dropped") << QByteArray("{\"a\": \"\xff\xfe\"}") << 0 << 0;
    }

    void sortsIncomingObjects()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, midi);
        QFETCH(int, live);

        Pair pair;
        QVERIFY(pair.open());
        IConnection connection(QStringLiteral("Peer"), QString(), 0, pair.accepted, IConnection::Wired);
        QSignalSpy midiSpy(&connection, &IConnection::incomingMidiMessage);
        QSignalSpy liveSpy(&connection, &IConnection::incomingLiveMessage);

        // Also the check that the reader stays in step: had it lost its place at a bad frame, the
        // sentinel behind it would not be recognized and the wait would fail.
        QVERIFY(sendAndSettle(pair, connection, frame(text)));
        QCOMPARE(midiSpy.count(), midi);
        QCOMPARE(liveSpy.count() - 1, live); // less the sentinel
        // A bad frame costs only itself: the stream goes on.
        QCOMPARE(pair.accepted->state(), QAbstractSocket::ConnectedState);
    }

    void assemblesSplitFrames()
    {
        Pair pair;
        QVERIFY(pair.open());
        IConnection connection(QStringLiteral("Peer"), QString(), 0, pair.accepted, IConnection::Wired);
        QSignalSpy liveSpy(&connection, &IConnection::incomingLiveMessage);

        // A length of 100 with 60 bytes behind it: nothing until the rest arrives.
        QByteArray text = q("{'x': '") + QByteArray(100 - 9, 'a') + q("'}");
        // 7 bytes of opening, 91 of filler and 2 of closing. The cuts below rely on this total,
        // the frame being 104 bytes with its header.
        QCOMPARE(text.size(), 100);
        // Each piece is read (the connection reads on readyRead, connected
        // before this spy) before the next is sent.
        const QByteArray bytes = frame(text);
        QSignalSpy arrived(pair.accepted, &QIODevice::readyRead);
        // Three bytes are less than a header, so the reader cannot even know the length yet.
        pair.peer.write(bytes.left(3));
        pair.peer.flush();
        QVERIFY(arrived.wait(30000));
        arrived.clear();
        // Bytes 3 to 63, which makes 64 sent in all: the complete header and 60 of the 100 bytes
        // of text.
        pair.peer.write(bytes.mid(3, 61));
        pair.peer.flush();
        QVERIFY(arrived.wait(30000));
        QCOMPARE(liveSpy.count(), 0);
        // The last 40 bytes. Only now may the message appear, and exactly once.
        pair.peer.write(bytes.mid(64));
        pair.peer.flush();
        QTRY_COMPARE(liveSpy.count(), 1);
        QCOMPARE(liveSpy.at(0).at(0).toJsonObject().value(QStringLiteral("x")).toString().size(), 91);

        // Many frames, trickled in pieces that cut across their boundaries.
        QByteArray stream;
        for (int i = 0; i < 30; ++i)
            stream += frame(object({{QStringLiteral("i"), i}}));
        // Seven bytes are fewer than the smallest of these frames, so the cuts fall inside headers
        // as well as inside texts. Processing events between the pieces lets the reader see them
        // in portions instead of as one block.
        for (int at = 0; at < stream.size(); at += 7) {
            pair.peer.write(stream.mid(at, 7));
            pair.peer.flush();
            QCoreApplication::processEvents();
        }
        // 30 messages on top of the one from the first half of the test, which is why the
        // comparison below starts at index 1.
        QTRY_COMPARE(liveSpy.count(), 31);
        for (int i = 0; i < 30; ++i)
            QCOMPARE(liveSpy.at(i + 1).at(0).toJsonObject().value(QStringLiteral("i")).toInt(), i);
    }

    void spreadsBatchedFramesOverTicks()
    {
        Pair pair;
        QVERIFY(pair.open());
        TickCountingConnection connection(QStringLiteral("Peer"), QString(), 0, pair.accepted,
                                          IConnection::Wired);
        QList<int> order;
        // Connected without a receiver object, so the lambda runs directly in the emission, inside
        // the timer event that countFrame() relies on.
        connect(&connection, &IConnection::incomingLiveMessage, [&](const QJsonObject& message) {
            connection.countFrame();
            order.append(message.value(QStringLiteral("i")).toInt());
        });

        QByteArray stream;
        for (int i = 0; i < 17; ++i)
            stream += frame(object({{QStringLiteral("i"), i}}));
        // All 17 frames in a single write, so that the reader has a backlog and its limit per tick
        // comes into play.
        pair.peer.write(stream);
        pair.peer.flush();
        QTRY_COMPARE(order.size(), 17);
        // Equality checks both sides: no tick delivers more than the limit, and at least one tick
        // reaches it, so a reader that took a single frame per tick would fail too. That needs a
        // batch at least as large as the limit; keep 17 above kFramesPerTick.
        QCOMPARE(connection.mostFramesInOneTick, IConnection::kFramesPerTick);
        for (int i = 0; i < 17; ++i)
            QCOMPARE(order.at(i), i);
    }

    void closesOnHostileLength_data()
    {
        // The length is a signed 32-bit number on the wire. The rows take both ends of the
        // negative range and both ends of the range above the limit; the limit itself is accepted,
        // as takesFrameOfLargestLength() shows.
        QTest::addColumn<qint32>("length");
        QTest::newRow("minus one") << qint32(-1);
        QTest::newRow("most negative") << std::numeric_limits<qint32>::min();
        QTest::newRow("one above the limit") << qint32(IConnection::kMaxFrameLength + 1);
        QTest::newRow("largest") << std::numeric_limits<qint32>::max();
    }

    void closesOnHostileLength()
    {
        QFETCH(qint32, length);
        Pair pair;
        QVERIFY(pair.open());
        IConnection connection(QStringLiteral("Peer"), QString(), 0, pair.accepted, IConnection::Wired);
        QSignalSpy liveSpy(&connection, &IConnection::incomingLiveMessage);

        // The frame before the bad header is still taken; nothing after it is.
        pair.peer.write(frame(object({{QStringLiteral("before"), 1}})) + header(length) +
                        QByteArray(64, '{') + frame(object({{QStringLiteral("after"), 1}})));
        pair.peer.flush();
        // Watched from the peer's end, so the close must really have reached the other side and
        // not just changed a flag in the connection.
        QTRY_COMPARE(pair.peer.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(liveSpy.count(), 1);
        QVERIFY(liveSpy.at(0).at(0).toJsonObject().contains(QStringLiteral("before")));
        // The 64 filler bytes and the frame after them arrived with the bad header. They must be
        // thrown away on closing, not kept for later parsing.
        QCOMPARE(connection.bufferedBytes(), 0);
    }

    void takesFrameOfLargestLength()
    {
        Pair pair;
        QVERIFY(pair.open());
        IConnection connection(QStringLiteral("Peer"), QString(), 0, pair.accepted, IConnection::Wired);
        QSignalSpy liveSpy(&connection, &IConnection::incomingLiveMessage);

        const QByteArray open = q("{'x': '");
        const QByteArray close = q("'}");
        // The filler takes whatever the 9 bytes of wrapping leave, so the text lands on the limit
        // exactly, whatever its value. One byte more is the refused case of
        // closesOnHostileLength().
        const QByteArray text =
            open + QByteArray(IConnection::kMaxFrameLength - open.size() - close.size(), 'a') + close;
        QCOMPARE(text.size(), IConnection::kMaxFrameLength);
        pair.peer.write(frame(text));
        // The frame crosses the loopback in many pieces and is assembled over many reads, hence a
        // longer wait than the default.
        QTRY_COMPARE_WITH_TIMEOUT(liveSpy.count(), 1, 20000);
        QCOMPARE(pair.accepted->state(), QAbstractSocket::ConnectedState);
        QCOMPARE(connection.bufferedBytes(), 0);
    }

    void floodStaysBounded()
    {
        Pair pair;
        QVERIFY(pair.open());
        TickCountingConnection connection(QStringLiteral("Peer"), QString(), 0, pair.accepted,
                                          IConnection::Wired);
        int received = 0;
        bool inOrder = true;
        connect(&connection, &IConnection::incomingLiveMessage, [&](const QJsonObject& message) {
            // Once false it stays false. A lost, repeated or swapped frame makes the number differ
            // from the count of frames received so far.
            inOrder = inOrder && message.value(QStringLiteral("i")).toInt() == received;
            ++received;
        });

        // About 4 MiB of valid frames written at once, far more than the reader holds.
        const QByteArray padding(1000, 'p');
        QByteArray stream;
        const int frames = 4096;
        for (int i = 0; i < frames; ++i)
            stream += frame(
                object({{QStringLiteral("i"), i}, {QStringLiteral("p"), QString::fromLatin1(padding)}}));
        pair.peer.write(stream);
        QTRY_COMPARE_WITH_TIMEOUT(received, frames, 60000);
        QVERIFY(inOrder);
        // The reader may hold its read-ahead plus a little: 2048 bytes is more than one of these
        // frames, which are 1000 characters of padding and a few bytes around them.
        QVERIFY2(connection.mostBuffered <= IConnection::kReadAhead + 2048,
                 qPrintable(QString::number(connection.mostBuffered)));
        // QTcpSocket buffers without limit by default, so a reader that merely took less would let
        // the flood pile up in the socket. Bounding both places is what makes the peer wait.
        QVERIFY2(connection.mostInSocket <= IConnection::kReadAhead,
                 qPrintable(QString::number(connection.mostInSocket)));
    }

    void pingsAndMeasuresLatency()
    {
        Pair pair;
        QVERIFY(pair.open());
        IConnection connection(QStringLiteral("Peer"), QString(), 0, pair.accepted, IConnection::Wired);
        FrameReader reader(&pair.peer);
        QSignalSpy latencySpy(&connection, &IConnection::latencyChanged);

        // A pong before any ping has nothing to measure.
        QVERIFY(sendAndSettle(pair, connection, frame(object({{"recipient", "app"}, {"pong", 1}}))));
        QCOMPARE(latencySpy.count(), 0);

        // Started before the connection becomes active, so it is running before the first ping can
        // go out. That makes it an upper bound for the sample taken later.
        QElapsedTimer sincePing;
        sincePing.start();
        connection.setActive(true);
        QVERIFY(reader.waitFor(1, 30000));
        const QJsonObject ping = reader.frames().first();
        QCOMPARE(ping.value(QStringLiteral("recipient")).toString(), QStringLiteral("app"));
        QCOMPARE(ping.value(QStringLiteral("connection_name")).toString(), QStringLiteral("Peer"));
        QCOMPARE(ping.value(QStringLiteral("connection_type")).toString(), QStringLiteral("wired"));
        QCOMPARE(ping.value(QStringLiteral("ping")), QJsonValue(QString()));
        QCOMPARE(ping.value(QStringLiteral("sender")).toString(), kAppName);

        QElapsedTimer pinged;
        // Started only once the ping has arrived at the peer, so 40 ms here are at least 40 ms
        // since it was sent: the lower bound for the sample.
        pinged.start();
        QVERIFY(QTest::qWaitFor([&pinged] { return pinged.elapsed() >= 40; }, 30000)); // the answer's delay
        // Answered twice: only the first answer is a sample.
        QVERIFY(sendAndSettle(pair, connection,
                              frame(object({{"recipient", "app"}, {"pong", 1}})) +
                                  frame(object({{"recipient", "app"}, {"pong", 1}}))));
        QCOMPARE(latencySpy.count(), 1);
        QCOMPARE(connection.latencySamples().size(), 1);
        const int sample = connection.latencySamples().first();
        // No less than the answer's delay, no more than the time since the ping.
        QVERIFY2(sample >= 40 && sample <= sincePing.elapsed(), qPrintable(QString::number(sample)));
        // The sample is a whole round trip and the latency is one way: a round trip of 40 ms gives
        // 20.
        QCOMPARE(connection.latency(), float(sample) * 0.5f);

        // Pings keep coming about every 500 ms.
        QVERIFY(reader.waitFor(3, 3000));
    }

    void latencyIsHalfTheMeanOfTheLastTwenty_data()
    {
        QTest::addColumn<QList<float>>("samples");
        QTest::addColumn<QList<int>>("kept");
        QTest::addColumn<float>("latency");

        // The mean of 40 and 60 is 50, and half of it is 25.
        QTest::newRow("two") << QList<float>{40, 60} << QList<int>{40, 60} << 25.0f;
        // Samples are kept as whole milliseconds and cut, not rounded: 40.9 becomes 40, which
        // gives 20 and not 20.45.
        QTest::newRow("truncated") << QList<float>{40.9f} << QList<int>{40} << 20.0f;
        QList<float> many;
        QList<int> last;
        for (int i = 1; i <= 21; ++i)
            many << float(i);
        for (int i = 2; i <= 21; ++i)
            last << i;
        // The oldest sample, 1, has been pushed out. The remaining 2 to 21 add up to 230, so the
        // mean is 11.5 and the latency 5.75. Averaging all 21 would give 5.5 instead.
        QTest::newRow("twenty-one") << many << last << 5.75f;
    }

    void latencyIsHalfTheMeanOfTheLastTwenty()
    {
        QFETCH(QList<float>, samples);
        QFETCH(QList<int>, kept);
        QFETCH(float, latency);
        // No socket is needed here: the samples go in through the property.
        IConnection connection;
        QSignalSpy spy(&connection, &IConnection::latencyChanged);
        // Writing the property adds a sample instead of replacing the value, and each write
        // signals latencyChanged, which the count below checks.
        for (float sample : samples)
            connection.setProperty("latency", sample);
        QCOMPARE(spy.count(), samples.size());
        QCOMPARE(connection.latencySamples(), kept);
        QCOMPARE(connection.latency(), latency);
    }

    void takesPeerDeviceName()
    {
        Pair pair;
        QVERIFY(pair.open());
        IConnection connection(QStringLiteral("Wired Connection"), QString(), 0, pair.accepted,
                               IConnection::Wired);
        QSignalSpy nameSpy(&connection, &IConnection::nameChanged);
        QSignalSpy liveSpy(&connection, &IConnection::incomingLiveMessage);

        // Three near misses: the recipient in the wrong case, a name that is not a string, and no
        // recipient at all. None may rename the connection.
        QVERIFY(sendAndSettle(pair, connection,
                              frame(object({{"recipient", "App"}, {"device_name", "Wrong"}})) +
                                  frame(object({{"recipient", "app"}, {"device_name", 5}})) +
                                  frame(object({{"device_name", "No recipient"}}))));
        QCOMPARE(nameSpy.count(), 0);
        QCOMPARE(connection.name(), QStringLiteral("Wired Connection"));
        // The three objects and the sentinel. Being refused as a name does not stop an object from
        // being passed on as a live message.
        QCOMPARE(liveSpy.count(), 4);
        // A name set from this side does not count as the peer's, and it does not block the peer
        // either: the next device name replaces it.
        connection.setName(QStringLiteral("Given"));
        QVERIFY(!connection.namedByPeer());

        QVERIFY(sendAndSettle(pair, connection,
                              frame(object({{"recipient", "app"}, {"device_name", "Tablet"}}))));
        // One signal for setName() and one for the peer's name.
        QCOMPARE(nameSpy.count(), 2);
        QCOMPARE(connection.name(), QStringLiteral("Tablet"));
        QVERIFY(connection.namedByPeer());
    }

    // The peer's name is repeated in every ping: a longer one than the cap is
    // ignored. The cap counts characters as the user sees them, not UTF-16
    // units; a name with very many units for its characters is too long all
    // the same.
    void peerNameIsCapped_data()
    {
        const QString emoji = QString::fromUcs4(U"\U0001F600");          // two UTF-16 units
        const QString flag = QString::fromUcs4(U"\U0001F1E9\U0001F1EA"); // two code points, one character
        const QString accented = QStringLiteral("e\u0301");              // e and a combining accent
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("ignored"); // the log line's pattern, empty when taken
        const int cap = IConnection::kMaxNameLength;
        QTest::newRow("letters at the cap") << QString(cap, QLatin1Char('n')) << QString();
        QTest::newRow("letters above")
            << QString(cap + 1, QLatin1Char('n')) << QStringLiteral("device name of 257 characters");
        // 400 UTF-16 units but only 200 characters: a cap that counted units would refuse this
        // name.
        QTest::newRow("200 emoji") << emoji.repeated(200) << QString();
        QTest::newRow("emoji at the cap") << emoji.repeated(cap) << QString();
        QTest::newRow("emoji above") << emoji.repeated(cap + 1)
                                     << QStringLiteral("device name of 257 characters");
        // The widest name that must pass. A flag takes four UTF-16 units, so 256 of them take
        // 1024, and kMaxNameUnits must not be set below that.
        QTest::newRow("flags at the cap") << flag.repeated(cap) << QString();
        QTest::newRow("accented letters at the cap") << accented.repeated(cap) << QString();
        // The accents all combine with the one letter, so by characters this name has length 1. It
        // has kMaxNameUnits + 1 units, one too many, and only the second limit stops it.
        QTest::newRow("one letter, endless accents")
            << QStringLiteral("a") + QString(IConnection::kMaxNameUnits, QChar(0x0301))
            << QStringLiteral("device name of %1 UTF-16 units").arg(IConnection::kMaxNameUnits + 1);
    }

    void peerNameIsCapped()
    {
        QFETCH(QString, name);
        QFETCH(QString, ignored);
        Pair pair;
        QVERIFY(pair.open());
        IConnection connection(QStringLiteral("Wired Connection"), QString(), 0, pair.accepted,
                               IConnection::Wired);
        // This does more than silence the log: QtTest fails the test if an announced message does
        // not appear, so the warning itself is checked.
        if (!ignored.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(ignored));
        QVERIFY(
            sendAndSettle(pair, connection, frame(object({{"recipient", "app"}, {"device_name", name}}))));
        // A name over a limit is ignored whole, not shortened: the old name stays.
        QCOMPARE(connection.name(), ignored.isEmpty() ? name : QStringLiteral("Wired Connection"));
    }

    // A peer that stops reading while we keep writing is let go once the
    // bytes waiting for it pass the cap, instead of holding them all.
    void peerThatDoesNotReadIsDisconnected()
    {
        Pair pair;
        QVERIFY(pair.open());
        // Small kernel buffers on both sides, and a peer that takes nothing more.
        pair.accepted->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 4096);
        pair.peer.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        // Without this the peer's socket would go on emptying the kernel's buffer into its own
        // memory, and the writer would not be held up.
        pair.peer.setReadBufferSize(4096);
        IConnection connection(QStringLiteral("Deaf"), QString(), 0, pair.accepted, IConnection::Wired);
        QSignalSpy disconnectedSpy(&connection, &IConnection::disconnected);
        constexpr qint64 kCap = 256 * 1024;
        connection.setMaxPendingWriteBytes(kCap);
        connection.setActive(true);

        // The dots in the pattern match whatever quotes are put around the name.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("closing .Deaf.: the peer does not read"));
        const QJsonObject chunk = object({{"p", QString(60 * 1024, QLatin1Char('p'))}});
        qint64 mostWaiting = 0;
        // The lambda is called on the spot, and the macro evaluates it again on each try, so every
        // try writes more until the connection gives up.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // Eight chunks are at least 480 KiB, well above the cap of 256 KiB, so one round
                // can be enough to pass it.
                for (int i = 0; i < 8; ++i) {
                    connection.write(chunk);
                    if (connection.socket())
                        mostWaiting = qMax(mostWaiting, connection.socket()->bytesToWrite());
                }
                return connection.socket()->state() == QAbstractSocket::UnconnectedState;
            }(),
            20000);
        // Sampled after every write, so the frame that would pass the cap must not be left waiting
        // in the socket: the excess has to be refused, not noticed afterwards.
        QVERIFY2(mostWaiting <= kCap, qPrintable(QString::number(mostWaiting)));
        // The loop may go on writing after the close. Those writes must not report the
        // disconnection again.
        QCOMPARE(disconnectedSpy.count(), 1);
    }

    // Frames above the read-ahead are assembled within one budget shared by
    // every connection, of which each holds what it has received: a second
    // large frame whose bytes no longer fit closes its stream, the first
    // completes, and the budget is whole again. A frame that the whole
    // budget could never hold is refused at its header.
    void largeFramesShareOneBudget()
    {
        const qint64 budget = IConnection::receiveBudget();
        IConnection::setReceiveBudget(256 * 1024);
        // No share of their own: all of it comes from the budget.
        IConnection::setReceiveShare(0);
        // Budget and share are static and would leak into the tests that follow. The guard also
        // runs when a failed check returns early, and since it is declared before the connections,
        // it runs after they are destroyed.
        const auto restore = qScopeGuard([budget] {
            IConnection::setReceiveBudget(budget);
            IConnection::setReceiveShare(IConnection::kReceiveShare);
        });
        Pair first;
        Pair second;
        Pair third;
        QVERIFY(first.open() && second.open() && third.open());
        IConnection a(QStringLiteral("A"), QString(), 0, first.accepted, IConnection::Wired);
        IConnection b(QStringLiteral("B"), QString(), 0, second.accepted, IConnection::Wired);
        IConnection c(QStringLiteral("C"), QString(), 0, third.accepted, IConnection::Wired);
        QSignalSpy aLive(&a, &IConnection::incomingLiveMessage);

        const QByteArray open = q("{'x': '");
        const QByteArray close = q("'}");
        const QByteArray text = open + QByteArray(200 * 1024, 'a') + close;
        const QByteArray bytes = frame(text);
        first.peer.write(bytes.left(190 * 1024));
        // Only the bytes that have arrived beyond the read-ahead are charged, not the length the
        // header announces. The 190 KiB include the four header bytes.
        QTRY_COMPARE(IConnection::receiveBudgetInUse(), 190 * 1024 - IConnection::kReadAhead);

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("closing .B.: a large frame does not fit"));
        // A and B together would need 389 KiB less two read-aheads, more than the 256 KiB there
        // are. This holds as long as kReadAhead stays below 66.5 KiB.
        second.peer.write(bytes.left(199 * 1024));
        QTRY_COMPARE(second.accepted->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(b.bufferedBytes(), 0);
        QCOMPARE(IConnection::receiveBudgetInUse(), 190 * 1024 - IConnection::kReadAhead);

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("closing .C.: a large frame does not fit"));
        // With its header this frame is 256 KiB + kReadAhead + 4 bytes, so it would need 4 bytes
        // more than the whole budget. No text is sent: the refusal must come from the header
        // alone.
        third.peer.write(header(qint32(256 * 1024 + IConnection::kReadAhead)));
        QTRY_COMPARE(third.accepted->state(), QAbstractSocket::UnconnectedState);

        // The remaining bytes still fit because B's closing left nothing charged. Once the frame
        // is delivered, its own charge must be returned too.
        first.peer.write(bytes.mid(190 * 1024));
        QTRY_COMPARE(aLive.count(), 1);
        QCOMPARE(first.accepted->state(), QAbstractSocket::ConnectedState);
        QCOMPARE(IConnection::receiveBudgetInUse(), 0);
    }

    // Two peers that fill the whole shared budget with large frames they
    // hold open cannot close another peer's frame that fits its own share;
    // a frame beyond its share still needs the budget.
    void budgetFillersLeaveEveryConnectionItsShare()
    {
        const qint64 budget = IConnection::receiveBudget();
        constexpr qint64 kShare = 128 * 1024;
        IConnection::setReceiveBudget(256 * 1024);
        IConnection::setReceiveShare(kShare);
        const auto restore = qScopeGuard([budget] {
            IConnection::setReceiveBudget(budget);
            IConnection::setReceiveShare(IConnection::kReceiveShare);
        });
        Pair fillers[2];
        Pair legit;
        Pair greedy;
        QVERIFY(fillers[0].open() && fillers[1].open() && legit.open() && greedy.open());
        IConnection a(QStringLiteral("A"), QString(), 0, fillers[0].accepted, IConnection::Wired);
        IConnection b(QStringLiteral("B"), QString(), 0, fillers[1].accepted, IConnection::Wired);
        IConnection c(QStringLiteral("Legit"), QString(), 0, legit.accepted, IConnection::Wired);
        IConnection d(QStringLiteral("Greedy"), QString(), 0, greedy.accepted, IConnection::Wired);
        QSignalSpy legitLive(&c, &IConnection::incomingLiveMessage);

        // Each filler holds its share and half the budget, short of its last byte.
        const qint64 body = IConnection::kReadAhead + kShare + 128 * 1024 - 4;
        for (Pair& filler : fillers)
            filler.peer.write(header(qint32(body + 1)) + QByteArray(body, ' '));
        QTRY_COMPARE(IConnection::receiveBudgetInUse(), 256 * 1024);

        // As large as a share allows, several times over.
        const QByteArray open = q("{'x': '");
        const QByteArray close = q("'}");
        // The 4 stands for the header: the whole frame is exactly kReadAhead + kShare and needs
        // nothing from the exhausted budget. Three in a row show that the share is free again
        // after each frame.
        const QByteArray text =
            open + QByteArray(IConnection::kReadAhead + kShare - 4 - open.size() - close.size(), 'a') + close;
        for (int i = 0; i < 3; ++i)
            legit.peer.write(frame(text));
        QTRY_COMPARE(legitLive.count(), 3);
        QCOMPARE(legit.accepted->state(), QAbstractSocket::ConnectedState);

        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("closing .Greedy.: a large frame does not fit"));
        // The trailing space is still valid JSON but makes the frame one byte larger than the
        // share allows. That byte would have to come from the budget, which is full.
        greedy.peer.write(frame(text + ' '));
        QTRY_COMPARE(greedy.accepted->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(fillers[0].accepted->state(), QAbstractSocket::ConnectedState);
        QCOMPARE(fillers[1].accepted->state(), QAbstractSocket::ConnectedState);
        QCOMPARE(IConnection::receiveBudgetInUse(), 256 * 1024);
    }

    // A frame begun must be complete within the frame time-out: a peer that
    // trickles one is let go and gives its share of the budget back. A peer
    // that is quiet between frames is not trickling: it stays, only counted
    // as idle.
    void frameNotCompletedInTimeClosesTheStream()
    {
        // With no share of its own, what the trickling peer has sent shows up in the budget and
        // can be watched there.
        IConnection::setReceiveShare(0);
        const auto restore = qScopeGuard([] { IConnection::setReceiveShare(IConnection::kReceiveShare); });
        Pair quiet;
        Pair trickling;
        QVERIFY(quiet.open() && trickling.open());
        IConnection a(QStringLiteral("Quiet"), QString(), 0, quiet.accepted, IConnection::Wired);
        IConnection b(QStringLiteral("Trickling"), QString(), 0, trickling.accepted, IConnection::Wired);
        a.setFrameTimeout(100);
        // An empty payload sends an empty frame and the sentinel; the sentinel gives this
        // connection a recent complete frame.
        QVERIFY(sendAndSettle(quiet, a, QByteArray()));
        QVERIFY(!a.idle());

        // A large frame, so that it holds some of the budget.
        trickling.peer.write(header(1024 * 1024) + QByteArray(IConnection::kReadAhead + 1000, ' '));
        // 1000 bytes of text beyond the read-ahead plus the 4 header bytes.
        QTRY_COMPARE(IConnection::receiveBudgetInUse(), 1004);
        // Shortened only now, so that the bytes can be seen in the budget first. The new time-out
        // has to apply to a frame that is already under way.
        b.setFrameTimeout(100);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("closing .Trickling.: no complete frame within 100 ms"));
        QTRY_COMPARE(trickling.peer.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(IConnection::receiveBudgetInUse(), 0);

        // The quiet one's last frame came before the trickling one began.
        QVERIFY(a.idle());
        QCOMPARE(quiet.accepted->state(), QAbstractSocket::ConnectedState);
        // A new frame ends the idle state, so idle is a condition and not a verdict.
        QVERIFY(sendAndSettle(quiet, a, QByteArray()));
        QVERIFY(!a.idle());
    }

    // The 1 ms tick runs only while there is work: an inactive connection
    // with nothing received holds no timer at all, a half-received frame
    // only its time-out, an active connection its tick.
    void idleConnectionHoldsNoTimer()
    {
        Pair pair;
        QVERIFY(pair.open());
        IConnection connection(QStringLiteral("Peer"), QString(), 0, pair.accepted, IConnection::Wired);
        // Asks the event dispatcher itself, so it sees what is really registered. Timers of child
        // objects are not listed, only those of the connection.
        const auto timers = [&connection] {
            QList<int> intervals;
            for (const auto& timer : QAbstractEventDispatcher::instance()->registeredTimers(&connection))
                intervals.append(timer.interval);
            return intervals;
        };
        QCOMPARE(timers(), QList<int>());

        QVERIFY(sendAndSettle(pair, connection, frame(object({{"a", 1}}))));
        // Waits instead of comparing at once, since the tick may still be registered at the moment
        // the last frame is delivered.
        QTRY_COMPARE(timers(), QList<int>());

        const QByteArray bytes = frame(object({{"half", true}}));
        // Four header bytes and two of text.
        pair.peer.write(bytes.left(6));
        QTRY_COMPARE(connection.bufferedBytes(), 6);
        QCOMPARE(timers(), QList<int>{IConnection::kFrameTimeoutMs});
        pair.peer.write(bytes.mid(6));
        QTRY_COMPARE(connection.bufferedBytes(), 0);

        connection.setActive(true);
        // Checks for the 1 ms tick alone, so an active connection is free to hold other timers
        // beside it.
        QVERIFY(timers().contains(1));
        connection.setActive(false);
        QTRY_VERIFY(!timers().contains(1));
    }

    void wirelessWithoutAddressOpensNothing()
    {
        IConnection connection(QStringLiteral("Lost"), QString(), 0, nullptr, IConnection::Wireless);
        QSignalSpy activeSpy(&connection, &IConnection::activeChanged);
        connection.start();
        // Being active is independent of having a socket: start() switches the state and signals
        // it once even though nothing could be opened.
        QVERIFY(connection.active());
        QCOMPARE(activeSpy.count(), 1);
        QVERIFY(!connection.socket());
        connection.write(object({{"a", 1}}), true); // dropped, no socket
        connection.stop();
        QVERIFY(!connection.active());
    }

    void wirelessRestartOpensFreshSocket()
    {
        QTcpServer server;
        // Port 0 lets the system choose a free one, so the test cannot clash with a service
        // already running.
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        IConnection connection(QStringLiteral("Tablet"), QStringLiteral("127.0.0.1"), server.serverPort(),
                               nullptr, IConnection::Wireless);
        QSignalSpy connectedSpy(&connection, &IConnection::connected);
        QSignalSpy disconnectedSpy(&connection, &IConnection::disconnected);

        connection.start();
        QVERIFY(connection.socket());
        QTRY_COMPARE(connectedSpy.count(), 1);
        QTRY_VERIFY(server.hasPendingConnections());
        std::unique_ptr<QTcpSocket> first(server.nextPendingConnection());
        // Becomes null when the socket is deleted, which is how the release after stop() is
        // observed.
        QPointer<QTcpSocket> firstSocket = connection.socket();

        // A second start while connected keeps the socket and its stream.
        connection.start();
        QCOMPARE(connection.socket(), firstSocket.data());

        connection.stop();
        // The connection lets go of the socket at once, while the object itself is deleted only
        // when the event loop runs again.
        QVERIFY(!connection.socket());
        QTRY_VERIFY(!firstSocket); // released later
        // Stopping from this side is not a lost connection and must not be reported as one.
        QCOMPARE(disconnectedSpy.count(), 0);

        connection.start();
        QTRY_COMPARE(connectedSpy.count(), 2);
        QTRY_VERIFY(server.hasPendingConnections());
        std::unique_ptr<QTcpSocket> second(server.nextPendingConnection());
        FrameReader reader(second.get());
        // Proves that the new socket carries data, not only that it connected.
        connection.write(object({{"fresh", true}}));
        QVERIFY(reader.waitFor(1));
        QVERIFY(reader.messages().first().value("fresh").toBool());

        // The peer going away while active is reported.
        second->disconnectFromHost();
        QTRY_VERIFY(disconnectedSpy.count() >= 1);
    }

    void wiredStartKeepsHalfReadFrame()
    {
        Pair pair;
        QVERIFY(pair.open());
        IConnection connection(QStringLiteral("Peer"), QString(), 0, pair.accepted, IConnection::Wired);
        QSignalSpy liveSpy(&connection, &IConnection::incomingLiveMessage);

        const QByteArray bytes = frame(object({{"whole", true}}));
        pair.peer.write(bytes.left(6));
        pair.peer.flush();
        QTRY_COMPARE(connection.bufferedBytes(), 6);
        // Starting a wired connection must keep the six bytes already read. If they were dropped,
        // the rest of the text would be taken for a header and the stream would be lost.
        connection.start();
        pair.peer.write(bytes.mid(6));
        pair.peer.flush();
        QTRY_COMPARE(liveSpy.count(), 1);
        QVERIFY(liveSpy.at(0).at(0).toJsonObject().value("whole").toBool());
    }

    void wiredSocketOutlivesItsServer()
    {
        // Held by pointer so that it can be destroyed in the middle of the test.
        auto server = std::make_unique<QTcpServer>();
        QVERIFY(server->listen(QHostAddress::LocalHost, 0));
        QTcpSocket peer;
        peer.connectToHost(QHostAddress::LocalHost, server->serverPort());
        QVERIFY(peer.waitForConnected(5000) && server->waitForNewConnection(5000));
        // A socket from nextPendingConnection() is a child of its server, so the connection has to
        // take over its ownership for it to survive the reset below.
        IConnection connection(QStringLiteral("Peer"), QString(), 0, server->nextPendingConnection(),
                               IConnection::Wired);
        // A server deletes the sockets it still owns when it goes.
        server.reset();
        QVERIFY(connection.socket());
        connection.setActive(true);
        connection.write(object({{"still", "here"}}));
        FrameReader reader(&peer);
        QVERIFY(reader.waitFor(1));
        QCOMPARE(reader.messages().first().value("still").toString(), QStringLiteral("here"));
    }

    void destroyingClosesTheSocket()
    {
        Pair pair;
        QVERIFY(pair.open());
        auto connection = std::make_unique<IConnection>(QStringLiteral("Peer"), QString(), 0, pair.accepted,
                                                        IConnection::Wired);
        QPointer<QTcpSocket> socket = pair.accepted;
        connection.reset();
        // Already null here, before any event is processed: the destructor deletes the socket
        // directly, unlike stop(), which leaves it to the event loop.
        QVERIFY(!socket);
        QTRY_COMPARE(pair.peer.state(), QAbstractSocket::UnconnectedState);
    }
};

// Gives the tests a QCoreApplication, whose event loop the sockets and timers need, without a GUI.
// The moc include below it is required because the Q_OBJECT class is defined in a source file and
// not in a header.
QTEST_GUILESS_MAIN(ConnectionTest)
#include "ConnectionTest.moc"
