#pragma once

#include "ILockFreeQueue.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpSocket>

#include <atomic>
#include <cstdint>

// One connection to a companion app over TCP: a stream of frames in both
// directions, each the JSON text's byte length as a signed 32-bit
// little-endian integer followed by that text (UTF-8, one object).
//
// A Wireless connection is made from a discovered peer's address and port and
// opens its own socket in start(); a Wired connection is made around a socket
// that a server accepted and takes that socket over (it becomes the socket's
// QObject parent, so it outlives the server). Incoming frames are read on a
// 1 ms timer, at most 16 per tick, and sorted into MIDI messages and "live"
// messages; a ping goes out every 500 ms and the latency is half the mean
// reply time of the last 20 pongs. Frames are written only while the
// connection is active, with the application's name added as "sender".
//
// The 1 ms tick runs only while there is something to do: while the
// connection is active (MIDI from the render thread is queued without any
// wake-up, and the ping is due every 500 ms), or while received frames or a
// write overflow wait. An idle inactive connection has no timer at all.
//
// Incoming data is untrusted: a negative length or one above
// kMaxFrameLength closes the socket (nothing after it can be trusted), a
// frame that is not a JSON object is dropped with a log line, and the
// receive buffer holds at most one frame plus kReadAhead bytes; beyond that
// the data waits in the socket, whose own buffer is bounded too, so a peer
// that floods is slowed down by TCP rather than filling memory. A frame
// larger than kReadAhead is assembled in the connection's own share
// (kReceiveShare, which nobody else can take) and, beyond that, only within
// a receive budget that all connections of the process share
// (setReceiveBudget()): a connection holds only as much of the budget as it
// has received of the frame beyond its share, and a frame that does not fit
// closes the stream. So peers that fill the budget with large frames never
// close another peer's frame that fits its share. A frame begun must be
// complete within the frame time-out (setFrameTimeout()), so a peer that
// trickles a frame holds neither memory nor its connection for long. A peer's "device_name" longer than
// kMaxNameLength characters (as the user sees them) is ignored. Outgoing
// data waiting in the socket is capped per connection
// (setMaxPendingWriteBytes()): a peer that stops reading is disconnected on
// the next tick, with a log line, rather than queued for.
//
// Threads: the object lives on the GUI thread; its socket, timer and signals
// all run there. The one exception is sendMidi(), which any thread (the
// render thread included) may call: it only queues the message for the
// connection's thread.
class IConnection : public QObject
{
    Q_OBJECT
    /// The connection's name; a peer's "device_name" replaces the name given at construction.
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    /// Frames are written only while set.
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    /// Half the mean ping reply time of the last 20 pongs, in milliseconds (the one-way delay);
    /// writing it adds one reply-time sample.
    Q_PROPERTY(float latency READ latency WRITE setLatency NOTIFY latencyChanged)
    /// A version number for the QML; nothing here sets it.
    Q_PROPERTY(float version READ version WRITE setVersion NOTIFY versionChanged)
    /// Wireless (0) or Wired (1), fixed at construction.
    Q_PROPERTY(int type READ type CONSTANT)

public:
    enum Type
    {
        Wireless = 0,
        Wired = 1
    };
    Q_ENUM(Type)

    /// The largest JSON text a frame may announce (16 MiB).
    static constexpr qint32 kMaxFrameLength = 16 * 1024 * 1024;
    /// Bytes read from the socket ahead of the frame being assembled.
    static constexpr qint64 kReadAhead = 64 * 1024;
    /// The longest name a peer may give itself, in characters as the user sees them (grapheme
    /// clusters); it is repeated in every ping.
    static constexpr int kMaxNameLength = 256;
    /// However few characters it makes, a name longer than this (UTF-16 code units) is too long.
    static constexpr int kMaxNameUnits = 16 * kMaxNameLength;
    /// Outgoing bytes a connection lets wait for a peer that does not read (1 MiB).
    static constexpr qint64 kMaxPendingWriteBytes = 1024 * 1024;
    /// Bytes beyond kReadAhead that each connection may hold for a large frame of its own,
    /// whatever the others hold (2 MiB).
    static constexpr qint64 kReceiveShare = 2 * 1024 * 1024;
    /// Bytes beyond kReadAhead and kReceiveShare that all connections together may hold for
    /// large frames (32 MiB).
    static constexpr qint64 kReceiveBudget = 32 * 1024 * 1024;
    /// How long a peer may take to complete a frame it has begun, and how long a
    /// connection must go without a complete frame to count as idle (10 s).
    static constexpr int kFrameTimeoutMs = 10000;
    static constexpr int kFramesPerTick = 16;
    static constexpr int kPingIntervalMs = 500;
    static constexpr int kLatencySamples = 20;
    /// MIDI messages that sendMidi() can hold between two ticks.
    static constexpr std::size_t kMidiQueueSize = 512;

    // A Wired connection with a socket takes the socket over; a Wireless one
    // ignores the socket argument until start() (it makes its own).
    explicit IConnection(const QString& name = QString(), const QString& address = QString(), int port = 0,
                         QTcpSocket* socket = nullptr, Type type = Wired);
    ~IConnection() override;

    QString name() const { return m_name; }
    void setName(const QString& name);
    bool active() const { return m_active; }
    // Only sets the flag: start() and stop() open and close.
    void setActive(bool active);
    float latency() const { return m_latency; }
    // Adds one reply-time sample (truncated to whole milliseconds) and recomputes the latency.
    void setLatency(float milliseconds);
    float version() const { return m_version; }
    void setVersion(float version);
    int type() const { return m_type; }
    QString address() const { return m_address; }
    void setAddress(const QString& address) { m_address = address; }
    int port() const { return m_port; }
    void setPort(int port) { m_port = port; }
    QList<int> latencySamples() const { return m_latencySamples; }
    QTcpSocket* socket() const { return m_socket; }
    // Received bytes not yet taken as frames.
    qint64 bufferedBytes() const { return m_buffer.size(); }
    // The cap on outgoing bytes waiting in the socket (kMaxPendingWriteBytes
    // unless set); a write beyond it disconnects the peer.
    void setMaxPendingWriteBytes(qint64 bytes) { m_maxPendingWriteBytes = bytes; }
    qint64 maxPendingWriteBytes() const { return m_maxPendingWriteBytes; }
    // The frame time-out (kFrameTimeoutMs unless set; 0 turns it off): a
    // frame begun and not complete within it closes the stream.
    void setFrameTimeout(int milliseconds);
    int frameTimeout() const { return m_frameTimeoutMs; }
    // Milliseconds since the peer's last complete JSON object (since
    // construction before the first).
    qint64 sinceLastFrame() const { return m_lastFrame.elapsed(); }
    // No complete object within the frame time-out: the peer has sent nothing
    // of use for that long (never true while the time-out is off).
    bool idle() const { return m_frameTimeoutMs > 0 && sinceLastFrame() >= m_frameTimeoutMs; }
    // The peer has given this connection its name ("device_name").
    bool namedByPeer() const { return m_namedByPeer; }
    // The name the peer last gave (empty until it names the connection); the
    // connection's own name may differ from it (see IConnectionManager).
    QString peerName() const { return m_peerName; }
    // Whether a peer's device name fits the cap (kMaxNameLength characters).
    static bool nameFits(const QString& name);

    // Any thread. The receive budget shared by every connection of the
    // process (kReceiveBudget unless set), and how much of it is held now;
    // each connection's own share comes first (kReceiveShare unless set).
    static void setReceiveBudget(qint64 bytes);
    static qint64 receiveBudget();
    static qint64 receiveBudgetInUse();
    static void setReceiveShare(qint64 bytes);
    static qint64 receiveShare();

    // Opens a Wireless connection's socket (when it has an address and a
    // port) and marks the connection active. A socket that is already open
    // is kept with the bytes it has delivered.
    void start();
    // Closes and releases a Wireless connection's socket and marks the
    // connection inactive; a Wired connection's socket stays open.
    void stop();
    void ping();
    // Handles the complete frames already received now instead of on the
    // next tick (at most kFramesPerTick of them), so that a peer that has
    // named itself is known as such. Its signals may remove the connection.
    void readReceived();

    // Any thread, real time safe (no allocation, no lock, no waiting): queues
    // one MIDI message for the connection's thread, which writes it as
    // {"recipient": "zazezer", "operation": "midi_out", "status", "data1",
    // "data2"} on its next tick. Returns false when the queue is full (the
    // message is dropped and counted).
    bool sendMidi(quint8 status, quint8 data1, quint8 data2) noexcept;
    // MIDI messages sendMidi() had to drop since construction.
    quint64 droppedMidiMessages() const { return m_droppedMidi.load(std::memory_order_relaxed); }

public slots:
    // Writes one frame when the connection is active and its socket
    // connected; drops the message silently otherwise. urgent flushes at once.
    void write(QJsonObject message, bool urgent = false);
    // Closes the socket (the connection keeps it and stays active).
    void terminate();

signals:
    void connected();
    void disconnected();
    void incomingMidiMessage(QJsonObject message);
    void incomingLiveMessage(QJsonObject message);
    void nameChanged();
    void latencyChanged();
    void activeChanged();
    void versionChanged();
    void socketTimeoutError();

protected:
    void timerEvent(QTimerEvent* event) override;

private slots:
    void readyRead();
    void error(QAbstractSocket::SocketError socketError);

private:
    struct MidiMessage
    {
        quint8 status;
        quint8 data1;
        quint8 data2;
    };

    void wireSocket();
    void unwireSocket();
    // Moves bytes from the socket into the buffer, up to the current frame
    // plus kReadAhead.
    void pullFromSocket();
    // Takes one complete frame out of the buffer and handles it; false when
    // none is complete (or the stream was closed).
    bool takeFrame();
    // The next takeFrame() has a frame (or a bad length) to act on.
    bool frameWaiting() const;
    // Work for the tick: frames, a write overflow, or an active connection.
    bool tickWanted() const;
    void startTick();
    // Runs the frame time-out's timer while a frame is begun.
    void watchFrame();
    void frameTimedOut();
    // No frame is begun: the buffer is empty.
    void stopFrameClock();
    // A length the reader can take: not negative, within kMaxFrameLength,
    // and within what a connection's share and the receive budget could ever hold.
    static bool lengthAllowed(qint32 length);
    // Marks the connection active; MIDI queued while it was not is dropped.
    void activate();
    void handleObject(const QJsonObject& object);
    void closeStream(const char* reason);
    void writeQueuedMidi();
    // Holds bytes of the shared receive budget for the bytes buffered of the
    // frame being assembled (the part beyond kReadAhead and the connection's
    // share); false when the budget has no room.
    bool reserveReceive(qint64 buffered);
    void releaseReceive();
    void clearBuffer();

    QByteArray m_buffer;
    QPointer<QTcpSocket> m_socket;
    QString m_name;
    QString m_address;
    QElapsedTimer m_pingReplyTimer;
    QElapsedTimer m_pingTimer;
    QList<int> m_latencySamples;
    Type m_type = Wired;
    int m_port = 0;
    float m_latency = 0.0f;
    float m_version = 0.0f;
    bool m_active = false;
    // The 1 ms tick and the frame time-out's timer; 0 while not running.
    int m_readTimer = 0;
    int m_frameTimer = 0;
    int m_frameTimeoutMs = kFrameTimeoutMs;
    // Started when a frame begins (bytes in the buffer); invalid while the buffer is empty.
    QElapsedTimer m_frameBegun;
    QElapsedTimer m_lastFrame;

    qint64 m_maxPendingWriteBytes = kMaxPendingWriteBytes;
    // Set when a write found the peer not reading; the next tick disconnects.
    bool m_writeOverflow = false;
    // What this connection holds of the shared receive budget.
    qint64 m_reserved = 0;
    bool m_namedByPeer = false;
    QString m_peerName;

    // Frames dropped as malformed since the last log line, and when it was written.
    int m_malformedFrames = 0;
    QElapsedTimer m_malformedLog;

    IMpscQueue<MidiMessage, kMidiQueueSize> m_midiOut;
    std::atomic<quint64> m_droppedMidi{0};
};
