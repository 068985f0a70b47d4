#pragma once

// A raw TCP peer on loopback for connection tests: it speaks the frame
// format by hand (4-byte little-endian length, then the text), so the tests
// see exactly the bytes that travel.

#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QtEndian>

#include <memory>

namespace loopback {

inline QByteArray header(qint32 length)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToLittleEndian<qint32>(length, reinterpret_cast<uchar*>(bytes.data()));
    return bytes;
}

inline QByteArray frame(const QByteArray& text)
{
    return header(qint32(text.size())) + text;
}

inline QByteArray frame(const QJsonObject& object)
{
    return frame(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A listening server on 127.0.0.1 and a raw client connected to it. The
// accepted socket is handed to the code under test (a Wired connection).
struct Pair
{
    QTcpServer server;
    QTcpSocket peer;
    QTcpSocket* accepted = nullptr;

    bool open()
    {
        if (!server.listen(QHostAddress::LocalHost, 0))
            return false;
        peer.connectToHost(QHostAddress::LocalHost, server.serverPort());
        if (!peer.waitForConnected(5000) || !server.waitForNewConnection(5000))
            return false;
        accepted = server.nextPendingConnection();
        return accepted != nullptr;
    }
};

// Collects the frames a raw socket receives.
class FrameReader
{
public:
    explicit FrameReader(QTcpSocket* socket) : m_socket(socket) {}

    // Waits (running the event loop) until count frames have arrived in total.
    bool waitFor(int count, int timeoutMs = 5000)
    {
        return QTest::qWaitFor(
            [this, count] {
                read();
                return m_frames.size() >= count;
            },
            timeoutMs);
    }

    // Reads whatever is there now.
    void read()
    {
        const QByteArray chunk = m_socket->readAll();
        m_all.append(chunk);
        m_raw.append(chunk);
        while (m_raw.size() >= 4) {
            const qint32 length =
                qFromLittleEndian<qint32>(reinterpret_cast<const uchar*>(m_raw.constData()));
            if (m_raw.size() < 4 + length)
                break;
            m_texts.append(m_raw.mid(4, length));
            m_frames.append(QJsonDocument::fromJson(m_raw.mid(4, length)).object());
            m_raw.remove(0, 4 + length);
        }
    }

    const QList<QJsonObject>& frames() const { return m_frames; }
    // Every byte received, headers included.
    const QByteArray& bytes() const { return m_all; }
    const QList<QByteArray>& texts() const { return m_texts; }
    // Frames other than pings.
    QList<QJsonObject> messages() const
    {
        QList<QJsonObject> result;
        for (const QJsonObject& object : m_frames)
            if (!object.contains(QStringLiteral("ping")))
                result.append(object);
        return result;
    }

private:
    QTcpSocket* m_socket;
    QByteArray m_raw;
    QByteArray m_all;
    QList<QJsonObject> m_frames;
    QList<QByteArray> m_texts;
};

} // namespace loopback
