// The byte stream of a companion app, read by a Wired connection from one end
// of a local stream socket pair while the fuzzer writes the input into the
// other. What must hold: the connection delivers exactly the frames of the
// stream that are JSON objects, in order, up to the first length below zero,
// above the limit or too large for the receive budget that all connections
// share, where it closes the socket and reads nothing more; a stream without
// such a length stays open; a peer's device name up to the name cap (in
// characters as the user sees them) renames the connection, a longer one is
// ignored; the connection never holds more than the frame it assembles plus
// its read-ahead, nor does its socket, and of the shared budget never more
// than it has buffered beyond its read-ahead, all of it given back. (The
// frame time-out is off: what a stream makes must not depend on the clock.)

#include "FuzzSupport.h"

#include "IConnection.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTcpSocket>
#include <QTextBoundaryFinder>
#include <QTimerEvent>
#include <QtEndian>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

using fuzz::Sandbox;

namespace {

constexpr int kHeader = 4;
// Small enough that short inputs can announce frames beyond it.
constexpr qint64 kBudget = 1024 * 1024;
// Each connection's own share, taken before the budget.
constexpr qint64 kShare = 256 * 1024;
const QString kName = QStringLiteral("fuzz peer");

qint32 lengthAt(const QByteArray& bytes, qint64 offset)
{
    return qFromLittleEndian<qint32>(reinterpret_cast<const uchar*>(bytes.constData() + offset));
}

bool validLength(qint32 length)
{
    return length >= 0 && length <= IConnection::kMaxFrameLength &&
           kHeader + qint64(length) - IConnection::kReadAhead - kShare <= kBudget;
}

// A device name the connection takes: at most kMaxNameLength grapheme
// clusters in at most kMaxNameUnits UTF-16 units.
bool nameTaken(const QString& name)
{
    if (name.size() > IConnection::kMaxNameUnits)
        return false;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    int characters = 0;
    while (finder.toNextBoundary() != -1)
        ++characters;
    return characters <= IConnection::kMaxNameLength;
}

// What the connection must make of the whole stream.
struct Expected
{
    QList<QJsonObject> objects;
    QString name = kName;
    bool closed = false;
};

Expected expect(const QByteArray& bytes)
{
    Expected result;
    qint64 at = 0;
    while (bytes.size() - at >= kHeader) {
        const qint32 length = lengthAt(bytes, at);
        if (!validLength(length)) {
            result.closed = true;
            break;
        }
        if (bytes.size() - at - kHeader < length)
            break;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(bytes.mid(at + kHeader, length), &error);
        at += kHeader + length;
        if (error.error != QJsonParseError::NoError || !document.isObject())
            continue;
        const QJsonObject object = document.object();
        result.objects.append(object);
        const QJsonValue deviceName = object.value(QStringLiteral("device_name"));
        if (object.value(QStringLiteral("recipient")) == QJsonValue(QStringLiteral("app")) &&
            !object.contains(QStringLiteral("pong")) && deviceName.isString() &&
            nameTaken(deviceName.toString()))
            result.name = deviceName.toString();
    }
    return result;
}

int pending(int fd)
{
    int bytes = 0;
    return fd >= 0 && ::ioctl(fd, FIONREAD, &bytes) == 0 ? bytes : 0;
}

QString text(const QList<QJsonObject>& objects)
{
    QStringList rows;
    for (const QJsonObject& object : objects)
        rows.append(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    return rows.join(QLatin1Char('\n'));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::initialize(argc, argv);
    fuzz::makeApplication();
    IConnection::setReceiveBudget(kBudget);
    IConnection::setReceiveShare(kShare);
    Sandbox::get().snapshot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));
    const Expected expected = expect(input);

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        fuzz::fail("socketpair");
    const int peer = fds[1];
    ::fcntl(peer, F_SETFL, ::fcntl(peer, F_GETFL) | O_NONBLOCK);
    auto* socket = new QTcpSocket;
    if (!socket->setSocketDescriptor(fds[0]))
        fuzz::fail("setSocketDescriptor", socket->errorString());
    const int local = fds[0];

    QList<QJsonObject> received;
    auto* connection = new IConnection(kName, QString(), 0, socket, IConnection::Wired);
    connection->setFrameTimeout(0);
    QObject::connect(connection, &IConnection::incomingMidiMessage,
                     [&received](const QJsonObject& message) { received.append(message); });
    QObject::connect(connection, &IConnection::incomingLiveMessage,
                     [&received](const QJsonObject& message) { received.append(message); });

    // The read tick, driven here tick by tick instead of once a millisecond
    // while it runs (the connection starts it when there is work).
    const auto tickTimer = [connection] {
        for (const auto& timer : QAbstractEventDispatcher::instance()->registeredTimers(connection))
            if (timer.interval == 1)
                return timer.timerId;
        return 0;
    };

    qint64 written = 0;
    int idle = 0;
    for (int round = 0; idle < 3; ++round) {
        FUZZ_CHECK(round < 1000000, QStringLiteral("the connection stopped reading"));
        if (written < input.size()) {
            const ssize_t n = ::write(peer, input.constData() + written, size_t(input.size() - written));
            if (n > 0)
                written += n;
        }
        const bool open = socket->state() == QAbstractSocket::ConnectedState;
        const qint64 queued = open ? socket->bytesAvailable() + pending(local) : 0;
        const int before = received.size();
        const qint64 bufferedBefore = connection->bufferedBytes();
        QCoreApplication::processEvents();
        if (const int timerId = tickTimer()) {
            QTimerEvent tick(timerId);
            QCoreApplication::sendEvent(connection, &tick);
        }

        FUZZ_CHECK(IConnection::receiveBudgetInUse() <= kBudget,
                   QString::number(IConnection::receiveBudgetInUse()));
        FUZZ_CHECK(IConnection::receiveBudgetInUse() <=
                       qMax<qint64>(0, connection->bufferedBytes() - IConnection::kReadAhead - kShare),
                   QStringLiteral("%1 of the budget held for %2 bytes buffered")
                       .arg(IConnection::receiveBudgetInUse())
                       .arg(connection->bufferedBytes()));

        // The receive buffer starts where everything read so far ends.
        const bool stillOpen = socket->state() == QAbstractSocket::ConnectedState;
        const qint64 buffered = connection->bufferedBytes();
        if (stillOpen) {
            FUZZ_CHECK(socket->bytesAvailable() <= IConnection::kReadAhead,
                       QString::number(socket->bytesAvailable()));
            const qint64 taken = written - pending(local) - socket->bytesAvailable();
            const qint64 head = taken - buffered;
            FUZZ_CHECK(head >= 0, QString::number(head));
            qint64 bound = IConnection::kReadAhead;
            if (buffered >= kHeader && validLength(lengthAt(input, head)))
                bound = qMax<qint64>(bound, kHeader + qint64(lengthAt(input, head)));
            FUZZ_CHECK(buffered <= bound,
                       QStringLiteral("%1 bytes buffered, at most %2").arg(buffered).arg(bound));
        }
        const bool progress = received.size() != before || buffered != bufferedBefore || stillOpen != open ||
                              (stillOpen && socket->bytesAvailable() + pending(local) != queued);
        // Nothing is read after a close: the rest of the input need not go out.
        if (!stillOpen)
            break;
        idle = written == input.size() && !progress ? idle + 1 : 0;
    }

    const bool closed = socket->state() != QAbstractSocket::ConnectedState;
    FUZZ_CHECK(closed == expected.closed, QStringLiteral("closed: %1").arg(closed));
    FUZZ_CHECK(received == expected.objects,
               QStringLiteral("received:\n%1\nexpected:\n%2").arg(text(received), text(expected.objects)));
    FUZZ_CHECK(connection->name() == expected.name, connection->name());
    if (closed)
        FUZZ_CHECK(connection->bufferedBytes() == 0, QString::number(connection->bufferedBytes()));

    delete connection;
    FUZZ_CHECK(IConnection::receiveBudgetInUse() == 0, QString::number(IConnection::receiveBudgetInUse()));
    ::close(peer);
    Sandbox::get().checkOutside();
    return 0;
}
