#include "IConnection.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTcpSocket>
#include <QTextBoundaryFinder>
#include <QTimerEvent>
#include <QtEndian>

namespace {
const QString kRecipient = QStringLiteral("recipient");
const QString kApp = QStringLiteral("app");
const QString kSender = QStringLiteral("sender");
const QString kPong = QStringLiteral("pong");
const QString kPing = QStringLiteral("ping");
const QString kDeviceName = QStringLiteral("device_name");
const QString kConnectionName = QStringLiteral("connection_name");
const QString kConnectionType = QStringLiteral("connection_type");
const QString kBpm = QStringLiteral("bpm");
const QString kStatus = QStringLiteral("status");
const QString kData1 = QStringLiteral("data1");
const QString kData2 = QStringLiteral("data2");
const QString kOperation = QStringLiteral("operation");
const QString kMidiRecipient = QStringLiteral("zazezer");
const QString kMidiOut = QStringLiteral("midi_out");

constexpr int kHeaderSize = 4;
// At most one log line a second about malformed frames, per connection.
constexpr int kMalformedLogIntervalMs = 1000;

std::atomic<qint64> g_receiveBudget{IConnection::kReceiveBudget};
std::atomic<qint64> g_receiveInUse{0};
std::atomic<qint64> g_receiveShare{IConnection::kReceiveShare};

qint32 frameLength(const QByteArray& buffer)
{
    return qFromLittleEndian<qint32>(reinterpret_cast<const uchar*>(buffer.constData()));
}

// Characters as the user sees them (grapheme clusters: a flag, an emoji with
// a skin tone or a letter with its accents counts once), counted up to limit + 1.
int characterCount(const QString& text, int limit)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (count <= limit && finder.toNextBoundary() != -1)
        ++count;
    return count;
}
} // namespace

IConnection::IConnection(const QString& name, const QString& address, int port, QTcpSocket* socket, Type type)
    : QObject(nullptr), m_name(name), m_address(address), m_type(type), m_port(port)
{
    if (socket && type == Wired) {
        m_socket = socket;
        // The connection owns the socket from now on, whoever accepted it.
        socket->setParent(this);
        wireSocket();
    }
    m_pingTimer.start();
    m_lastFrame.start();
    // Bytes that came with the socket announce no readyRead of their own.
    if (m_socket && m_socket->bytesAvailable() > 0)
        startTick();
}

IConnection::~IConnection()
{
    releaseReceive();
    if (m_socket) {
        unwireSocket();
        QTcpSocket* socket = m_socket;
        m_socket = nullptr;
        socket->close();
        // Still a child: deleted with the connection right after this.
    }
}

void IConnection::setReceiveBudget(qint64 bytes)
{
    g_receiveBudget.store(qMax<qint64>(0, bytes), std::memory_order_relaxed);
}

qint64 IConnection::receiveBudget()
{
    return g_receiveBudget.load(std::memory_order_relaxed);
}

qint64 IConnection::receiveBudgetInUse()
{
    return g_receiveInUse.load(std::memory_order_relaxed);
}

void IConnection::setReceiveShare(qint64 bytes)
{
    g_receiveShare.store(qMax<qint64>(0, bytes), std::memory_order_relaxed);
}

qint64 IConnection::receiveShare()
{
    return g_receiveShare.load(std::memory_order_relaxed);
}

bool IConnection::reserveReceive(qint64 buffered)
{
    // The connection's own share first; only the rest comes from the budget.
    const qint64 bytes = buffered - receiveShare();
    if (bytes <= m_reserved)
        return true;
    const qint64 more = bytes - m_reserved;
    qint64 inUse = g_receiveInUse.load(std::memory_order_relaxed);
    do {
        if (inUse + more > g_receiveBudget.load(std::memory_order_relaxed))
            return false;
    } while (!g_receiveInUse.compare_exchange_weak(inUse, inUse + more, std::memory_order_relaxed));
    m_reserved = bytes;
    return true;
}

void IConnection::releaseReceive()
{
    if (m_reserved > 0)
        g_receiveInUse.fetch_sub(m_reserved, std::memory_order_relaxed);
    m_reserved = 0;
}

void IConnection::clearBuffer()
{
    m_buffer.clear();
    stopFrameClock();
    releaseReceive();
}

void IConnection::stopFrameClock()
{
    m_frameBegun.invalidate();
    if (m_frameTimer) {
        killTimer(m_frameTimer);
        m_frameTimer = 0;
    }
}

bool IConnection::lengthAllowed(qint32 length)
{
    return length >= 0 && length <= kMaxFrameLength &&
           kHeaderSize + qint64(length) - kReadAhead - receiveShare() <= receiveBudget();
}

bool IConnection::nameFits(const QString& name)
{
    // Never more characters than code units.
    if (name.size() <= kMaxNameLength)
        return true;
    return name.size() <= kMaxNameUnits && characterCount(name, kMaxNameLength) <= kMaxNameLength;
}

void IConnection::setFrameTimeout(int milliseconds)
{
    m_frameTimeoutMs = qMax(0, milliseconds);
    if (m_frameTimer) {
        killTimer(m_frameTimer);
        m_frameTimer = 0;
    }
    watchFrame();
}

void IConnection::watchFrame()
{
    if (m_frameTimer || m_frameTimeoutMs <= 0 || !m_frameBegun.isValid())
        return;
    const qint64 remaining = m_frameTimeoutMs - m_frameBegun.elapsed();
    m_frameTimer = startTimer(int(qMax<qint64>(1, remaining)), Qt::CoarseTimer);
}

void IConnection::frameTimedOut()
{
    killTimer(m_frameTimer);
    m_frameTimer = 0;
    if (!m_frameBegun.isValid() || m_frameTimeoutMs <= 0)
        return;
    // The timer runs from the first frame begun; a later one gets the rest of its time.
    if (m_frameBegun.elapsed() < m_frameTimeoutMs) {
        watchFrame();
        return;
    }
    closeStream(qPrintable(QStringLiteral("no complete frame within %1 ms").arg(m_frameTimeoutMs)));
}

bool IConnection::frameWaiting() const
{
    if (m_buffer.size() < kHeaderSize)
        return false;
    const qint32 length = frameLength(m_buffer);
    return !lengthAllowed(length) || m_buffer.size() >= kHeaderSize + qint64(length);
}

bool IConnection::tickWanted() const
{
    return m_active || m_writeOverflow || frameWaiting() || (m_socket && m_socket->bytesAvailable() > 0);
}

void IConnection::startTick()
{
    if (!m_readTimer)
        m_readTimer = startTimer(1, Qt::CoarseTimer);
}

void IConnection::activate()
{
    if (!m_active) {
        // Written while inactive, these were never going out.
        MidiMessage stale{};
        while (m_midiOut.pop(stale)) {
        }
    }
    m_active = true;
    startTick();
}

void IConnection::setName(const QString& name)
{
    m_name = name;
    emit nameChanged();
}

void IConnection::setActive(bool active)
{
    if (active)
        activate();
    else
        m_active = false;
    emit activeChanged();
}

void IConnection::setVersion(float version)
{
    m_version = version;
    emit versionChanged();
}

void IConnection::setLatency(float milliseconds)
{
    m_latencySamples.append(int(milliseconds));
    while (m_latencySamples.size() > kLatencySamples)
        m_latencySamples.removeFirst();
    qint64 sum = 0;
    for (int sample : qAsConst(m_latencySamples))
        sum += sample;
    m_latency = float(sum) / float(m_latencySamples.size()) * 0.5f;
    emit latencyChanged();
}

void IConnection::wireSocket()
{
    // Qt's own buffer stays small; the rest waits in the kernel (TCP flow control).
    m_socket->setReadBufferSize(kReadAhead);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &IConnection::error, Qt::UniqueConnection);
    connect(m_socket, &QIODevice::readyRead, this, &IConnection::readyRead, Qt::UniqueConnection);
    connect(m_socket, &QAbstractSocket::connected, this, &IConnection::connected, Qt::UniqueConnection);
    connect(m_socket, &QAbstractSocket::disconnected, this, &IConnection::disconnected, Qt::UniqueConnection);
}

void IConnection::unwireSocket()
{
    disconnect(m_socket, nullptr, this, nullptr);
}

void IConnection::start()
{
    m_latency = 0.0f;
    m_latencySamples.clear();
    if (m_type == Wireless && !m_address.isEmpty() && m_port != 0) {
        // A socket that is already on its way keeps its stream; only a fresh
        // one starts with an empty buffer.
        if (!m_socket || m_socket->state() == QAbstractSocket::UnconnectedState) {
            clearBuffer();
            m_writeOverflow = false;
            if (!m_socket)
                m_socket = new QTcpSocket(this);
            wireSocket();
            m_socket->connectToHost(QHostAddress(m_address), quint16(m_port), QIODevice::ReadWrite);
        }
    }
    activate();
    emit activeChanged();
}

void IConnection::stop()
{
    if (m_type == Wireless && m_socket) {
        unwireSocket();
        QTcpSocket* socket = m_socket;
        m_socket = nullptr;
        socket->close();
        // Later: stop() may run inside one of the socket's own signals. It
        // stays a child, so it goes with the connection if that goes first.
        socket->deleteLater();
        clearBuffer();
        m_writeOverflow = false;
    }
    m_active = false;
    emit activeChanged();
}

void IConnection::terminate()
{
    if (m_socket)
        m_socket->close();
}

void IConnection::ping()
{
    QJsonObject message;
    message.insert(kRecipient, kApp);
    message.insert(kConnectionName, m_name);
    message.insert(kConnectionType, m_type == Wired ? QStringLiteral("wired") : QStringLiteral("wireless"));
    message.insert(kPing, QString(QLatin1String("")));
    write(message, false);
}

void IConnection::write(QJsonObject message, bool urgent)
{
    if (!m_active || !m_socket || m_socket->state() != QAbstractSocket::ConnectedState || m_writeOverflow)
        return;
    message.insert(kSender, QCoreApplication::applicationName());
    const QByteArray text = QJsonDocument(message).toJson(QJsonDocument::Indented);
    if (text.size() > kMaxFrameLength) {
        qWarning() << "IConnection: not writing a frame of" << text.size() << "bytes to" << m_name;
        return;
    }
    QByteArray frame(kHeaderSize, Qt::Uninitialized);
    qToLittleEndian<qint32>(qint32(text.size()), reinterpret_cast<uchar*>(frame.data()));
    frame.append(text);
    // What the peer has not taken yet waits in the socket; a peer that stops
    // reading is let go instead (on the next tick: this may run inside the
    // MIDI manager's output path).
    if (m_socket->bytesToWrite() + frame.size() > m_maxPendingWriteBytes) {
        m_writeOverflow = true;
        startTick();
        return;
    }
    m_socket->write(frame);
    if (urgent)
        m_socket->flush();
}

bool IConnection::sendMidi(quint8 status, quint8 data1, quint8 data2) noexcept
{
    if (m_midiOut.push(MidiMessage{status, data1, data2}))
        return true;
    m_droppedMidi.fetch_add(1, std::memory_order_relaxed);
    return false;
}

void IConnection::writeQueuedMidi()
{
    MidiMessage midi{};
    while (m_midiOut.pop(midi)) {
        QJsonObject message;
        message.insert(kRecipient, kMidiRecipient);
        message.insert(kOperation, kMidiOut);
        message.insert(kStatus, int(midi.status));
        message.insert(kData1, int(midi.data1));
        message.insert(kData2, int(midi.data2));
        write(message, false);
    }
}

void IConnection::readReceived()
{
    QPointer<IConnection> self(this);
    pullFromSocket();
    if (!self)
        return;
    for (int frame = 0; frame < kFramesPerTick; ++frame) {
        if (!takeFrame() || !self)
            break;
        pullFromSocket();
    }
    // Frames beyond these wait for the tick.
    if (self && tickWanted())
        startTick();
}

void IConnection::readyRead()
{
    pullFromSocket();
    if (tickWanted())
        startTick();
}

void IConnection::pullFromSocket()
{
    if (!m_socket)
        return;
    qint64 wanted = kReadAhead;
    if (m_buffer.size() >= kHeaderSize) {
        const qint32 length = frameLength(m_buffer);
        // A bad length is dealt with by the reader; it reads nothing more for it.
        if (!lengthAllowed(length))
            return;
        wanted = qMax(wanted, kHeaderSize + qint64(length));
    }
    const qint64 room = wanted - m_buffer.size();
    const qint64 available = m_socket->bytesAvailable();
    if (room <= 0 || available <= 0)
        return;
    const qint64 count = qMin(room, available);
    // The budget is held for bytes received, not for bytes announced: a peer
    // that announces a large frame and sends it slowly holds next to nothing.
    // A frame within the connection's share holds none of it.
    if (!reserveReceive(m_buffer.size() + count - kReadAhead)) {
        closeStream("a large frame does not fit the memory all connections share");
        return;
    }
    if (m_buffer.isEmpty())
        m_frameBegun.start();
    m_buffer.append(m_socket->read(count));
    watchFrame();
}

void IConnection::closeStream(const char* reason)
{
    qWarning().nospace() << "IConnection: closing " << m_name << ": " << reason;
    clearBuffer();
    if (m_socket)
        m_socket->abort();
}

bool IConnection::takeFrame()
{
    if (m_buffer.size() < kHeaderSize)
        return false;
    const qint32 length = frameLength(m_buffer);
    if (length < 0) {
        closeStream("negative frame length");
        return false;
    }
    if (length > kMaxFrameLength) {
        closeStream("frame length above the limit");
        return false;
    }
    // A frame that the whole budget cannot hold would never complete.
    if (!lengthAllowed(length)) {
        closeStream("a large frame does not fit the memory all connections share");
        return false;
    }
    if (m_buffer.size() < kHeaderSize + length)
        return false;

    const QByteArray text = m_buffer.mid(kHeaderSize, length);
    m_buffer.remove(0, kHeaderSize + length);
    releaseReceive();
    // What is left belongs to the next frame, which begins now.
    if (m_buffer.isEmpty())
        stopFrameClock();
    else
        m_frameBegun.start();

    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        ++m_malformedFrames;
        if (!m_malformedLog.isValid() || m_malformedLog.elapsed() >= kMalformedLogIntervalMs) {
            qWarning().nospace() << "IConnection: dropped " << m_malformedFrames << " frame(s) from "
                                 << m_name << " that are not a JSON object ("
                                 << (parseError.error != QJsonParseError::NoError
                                         ? parseError.errorString()
                                         : QStringLiteral("not an object"))
                                 << ")";
            m_malformedFrames = 0;
            m_malformedLog.start();
        }
        return true;
    }
    m_lastFrame.start();
    handleObject(document.object());
    return true;
}

void IConnection::handleObject(const QJsonObject& object)
{
    QPointer<IConnection> self(this);
    if (object.contains(kBpm) || (object.contains(kStatus) && object.contains(kData1)))
        emit incomingMidiMessage(object);
    else
        emit incomingLiveMessage(object);
    if (!self)
        return;

    if (object.value(kRecipient) != QJsonValue(kApp))
        return;
    if (object.contains(kPong)) {
        // A pong is measured against the ping it answers; one without an
        // outstanding ping (before the first, or a second answer) has nothing to measure.
        if (m_pingReplyTimer.isValid()) {
            const qint64 elapsed = m_pingReplyTimer.elapsed();
            m_pingReplyTimer.invalidate();
            setLatency(float(elapsed));
        }
    } else if (object.contains(kDeviceName)) {
        const QJsonValue deviceName = object.value(kDeviceName);
        if (!deviceName.isString()) {
            qWarning() << "IConnection: ignoring a device name that is not text from" << m_name;
            return;
        }
        const QString name = deviceName.toString();
        if (!nameFits(name)) {
            if (name.size() > kMaxNameUnits)
                qWarning() << "IConnection: ignoring a device name of" << name.size() << "UTF-16 units from"
                           << m_name;
            else
                qWarning() << "IConnection: ignoring a device name of" << characterCount(name, kMaxNameUnits)
                           << "characters from" << m_name;
            return;
        }
        m_namedByPeer = true;
        m_peerName = name;
        setName(name);
    }
}

void IConnection::timerEvent(QTimerEvent* event)
{
    if (m_frameTimer && event->timerId() == m_frameTimer) {
        frameTimedOut();
        return;
    }
    if (!m_readTimer || event->timerId() != m_readTimer) {
        QObject::timerEvent(event);
        return;
    }
    QPointer<IConnection> self(this);
    if (m_writeOverflow) {
        m_writeOverflow = false;
        closeStream("the peer does not read what is sent to it");
        if (!self)
            return;
    }
    writeQueuedMidi();

    readReceived();
    if (!self)
        return;

    if (m_pingTimer.elapsed() > kPingIntervalMs) {
        m_pingTimer.start();
        m_pingReplyTimer.start();
        ping();
    }
    if (!self)
        return;
    // Nothing left to do: the next readyRead, write overflow or activation starts the tick again.
    if (!tickWanted()) {
        killTimer(m_readTimer);
        m_readTimer = 0;
    }
}

void IConnection::error(QAbstractSocket::SocketError socketError)
{
    qDebug() << "IConnection::error" << socketError;
    if (m_active && socketError == QAbstractSocket::RemoteHostClosedError)
        emit disconnected();
    else if (!m_active && socketError == QAbstractSocket::SocketTimeoutError)
        emit socketTimeoutError();
}
