#include "IApiClient.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSet>
#include <QSslError>
#include <QTimer>
#include <QUrl>

#include <zlib.h>

#include <limits>
#include <memory>

IApiClient* IApiClient::_instance = nullptr;

namespace {
const QByteArray kJsonContentType = QByteArrayLiteral("application/json");
const QByteArray kAuthorization = QByteArrayLiteral("Authorization");
const QByteArray kSignature = QByteArrayLiteral("X-Signature");
const char* const kTooLargeProperty = "zelmAnswerTooLarge";
const char* const kTimedOutProperty = "zelmTimedOut";
const char* const kWatchName = "zelmTimeLimits";
const char* const kBodyName = "zelmAnswerBody";
const char* const kUnreadableProperty = "zelmAnswerUnreadable";
const char* const kSslErrorsProperty = "zelmSslErrors";
const char* const kNotSentProperty = "zelmNotSent";
const QByteArray kAcceptEncoding = QByteArrayLiteral("Accept-Encoding");
const QByteArray kContentEncoding = QByteArrayLiteral("Content-Encoding");
// The encodings the client asks for and undoes itself. Qt would undo them
// for a request without this header, but whole chunks at a time, beyond any
// limit the caller sets.
const QByteArray kEncodingsAccepted = QByteArrayLiteral("gzip, deflate");
// How much is read from the reply, and handed to the reader, at a time.
constexpr qint64 kBodyStep = 64 * 1024;

// The body of one reply as its reader takes it: a gzip or deflate answer
// (Content-Encoding) is inflated here with zlib, a step at a time, so the
// reader can count and refuse inflated bytes before more are made; any other
// answer passes as it is. A child of the reply, so it goes with it.
class IAnswerBody : public QObject
{
public:
    explicit IAnswerBody(QNetworkReply* reply) : QObject(reply), m_reply(reply)
    {
        setObjectName(QLatin1String(kBodyName));
    }
    ~IAnswerBody() override
    {
        if (m_inflating)
            inflateEnd(&m_stream);
    }

    static IAnswerBody* of(QNetworkReply* reply)
    {
        if (IAnswerBody* body = find(reply))
            return body;
        return new IAnswerBody(reply);
    }
    // The body's reader, if reading has begun.
    static IAnswerBody* find(const QNetworkReply* reply)
    {
        return dynamic_cast<IAnswerBody*>(
            reply->findChild<QObject*>(QLatin1String(kBodyName), Qt::FindDirectChildrenOnly));
    }

    // The answer declares an encoding that is undone here: one of a request
    // that asked for it itself (Qt undoes those it asked for).
    static bool encoded(const QNetworkReply* reply)
    {
        if (reply->request().rawHeader(kAcceptEncoding) != kEncodingsAccepted)
            return false;
        const QByteArray encoding = reply->rawHeader(kContentEncoding).trimmed().toLower();
        return !encoding.isEmpty() && encoding != "identity";
    }

    // Takes everything the reply holds now and hands it on, decoded, in
    // pieces of at most kBodyStep bytes. False when sink said stop or the
    // answer cannot be decoded (error() says why): zlib or bare deflate
    // data followed by more bytes, or, once the reply has finished,
    // compressed data that has not ended whole (cut short, or a gzip member
    // without its trailer). How the bytes arrive changes none of this.
    bool pump(const IApiClient::BodySink& sink)
    {
        if (!m_error.isEmpty())
            return false;
        // An aborted reply is closed and holds nothing more; its error says
        // why it ended.
        if (!m_reply->isOpen())
            return true;
        if (!m_started) {
            if (!begin())
                return false;
            if (!m_started)
                return true; // the head that decides is not here yet
        }
        while (true) {
            if (!m_inflating) {
                const QByteArray input = m_reply->read(kBodyStep);
                if (input.isEmpty())
                    return true;
                m_taken += input.size();
                if (!deliver(sink, input))
                    return false;
                continue;
            }
            // Inflating: first what is left of the last input and what zlib
            // still holds of the last output, then more input. Only zlib
            // moves through the input (next_in, avail_in): however the
            // answer's bytes were cut, they describe what is left of them.
            if (m_stream.avail_in == 0 && !m_outputFull) {
                // The used-up input goes first: one step of it is held at a
                // time.
                m_input.clear();
                m_input = m_reply->read(kBodyStep);
                m_stream.next_in = reinterpret_cast<Bytef*>(m_input.data());
                m_stream.avail_in = uInt(m_input.size());
                if (m_input.isEmpty())
                    return atEnd();
                m_taken += m_input.size();
            }
            if (m_ended) {
                // Bytes after the end of the data: a further gzip member,
                // or, after zlib or bare deflate data, bytes that make the
                // answer damaged.
                if (!m_gzip)
                    return fail();
                inflateReset(&m_stream);
                m_ended = false;
            }
            if (!inflateStep(sink))
                return false;
        }
    }

    // Body bytes taken from the reply (encoded ones, for an encoded answer)
    // and bytes handed to readers (inflated).
    qint64 taken() const { return m_taken; }
    qint64 delivered() const { return m_delivered; }

    QString error() const { return m_error; }

private:
    // Chooses the decoding once the answer's head is known.
    bool begin()
    {
        const QByteArray encoding = m_reply->rawHeader(kContentEncoding).trimmed().toLower();
        int windowBits = 0;
        if (!encoded(m_reply)) {
            m_started = true;
            return true;
        }
        if (encoding == "gzip" || encoding == "x-gzip") {
            windowBits = 16 + MAX_WBITS;
            m_gzip = true;
        } else if (encoding == "deflate") {
            // Meant as zlib data (RFC 1950), sent by some as bare deflate
            // data (RFC 1951): the zlib header's check decides.
            const QByteArray head = m_reply->peek(2);
            if (head.size() < 2) {
                if (!m_reply->isFinished())
                    return true; // decided once two bytes are here
                if (!head.isEmpty())
                    return fail();
                m_started = true; // no body: nothing to inflate
                return true;
            }
            const uint cmf = uchar(head[0]);
            const uint flg = uchar(head[1]);
            windowBits = ((cmf & 0x0f) == 8 && ((cmf << 8) | flg) % 31 == 0) ? MAX_WBITS : -MAX_WBITS;
        } else {
            m_error = QStringLiteral("The service answered in an encoding that cannot be read");
            return false;
        }
        m_stream = z_stream();
        if (inflateInit2(&m_stream, windowBits) != Z_OK)
            return fail();
        m_inflating = true;
        m_started = true;
        return true;
    }

    // Inflates what is left of m_input into one output step.
    bool inflateStep(const IApiClient::BodySink& sink)
    {
        if (m_output.size() != kBodyStep)
            m_output.resize(kBodyStep);
        m_stream.next_out = reinterpret_cast<Bytef*>(m_output.data());
        m_stream.avail_out = uInt(m_output.size());
        const int result = inflate(&m_stream, Z_NO_FLUSH);
        const qint64 made = m_output.size() - qint64(m_stream.avail_out);
        // A full step may leave output in zlib after the last input byte.
        m_outputFull = result != Z_STREAM_END && m_stream.avail_out == 0;
        if (result == Z_STREAM_END)
            m_ended = true;
        // No progress is possible only once zlib has taken all input and
        // given all output it held.
        else if (result != Z_OK && !(result == Z_BUF_ERROR && made == 0 && m_stream.avail_in == 0))
            return fail();
        if (made > 0 && !deliver(sink, QByteArray(m_output.constData(), int(made))))
            return false;
        return true;
    }

    bool deliver(const IApiClient::BodySink& sink, const QByteArray& piece)
    {
        m_delivered += piece.size();
        return sink(piece);
    }

    // Everything taken so far is decoded. Once the whole answer is in, its
    // compressed data must have ended: every gzip member with its check
    // value and length, zlib data with its check value, bare deflate data
    // with its last block. (An empty body holds no data to end; a transfer
    // that failed says so itself.)
    bool atEnd()
    {
        if (m_reply->isFinished() && m_reply->error() == QNetworkReply::NoError && !m_ended && m_taken > 0)
            return fail();
        return true;
    }

    bool fail()
    {
        m_error = QStringLiteral("The service's answer is damaged");
        return false;
    }

    QNetworkReply* m_reply;
    bool m_started = false;
    bool m_inflating = false;
    bool m_gzip = false;
    bool m_ended = false;
    bool m_outputFull = false;
    qint64 m_taken = 0;
    qint64 m_delivered = 0;
    z_stream m_stream{};
    // The last input read: its bytes from m_stream.next_in on, avail_in of
    // them, are still to be inflated.
    QByteArray m_input;
    QByteArray m_output;
    QString m_error;
};

// What onFinished() keeps of an answer read whole, taken from the reply as
// it arrives and capped.
class IWholeAnswer : public QObject
{
public:
    IWholeAnswer(QNetworkReply* reply, qint64 maxBytes) : QObject(reply), m_reply(reply), m_max(maxBytes)
    {
        setObjectName(QStringLiteral("zelmWholeAnswer"));
    }

    static IWholeAnswer* of(const QNetworkReply* reply)
    {
        QObject* child =
            reply->findChild<QObject*>(QStringLiteral("zelmWholeAnswer"), Qt::FindDirectChildrenOnly);
        return dynamic_cast<IWholeAnswer*>(child);
    }

    // Takes what has arrived; aborts the reply once the answer is too large
    // or cannot be read.
    void take()
    {
        if (m_stopped)
            return;
        bool tooLarge = false;
        IAnswerBody* body = IAnswerBody::of(m_reply);
        bool ok = body->pump([this, &tooLarge](const QByteArray& piece) {
            if (m_held.size() + piece.size() > m_max) {
                tooLarge = true;
                return false;
            }
            m_held += piece;
            return true;
        });
        // The bytes on the wire are capped too: compressed data that
        // inflates to little or nothing (endless empty gzip members) cannot
        // run on.
        if (ok && body->taken() > IApiClient::encodedLimit(m_max)) {
            ok = false;
            tooLarge = true;
        }
        if (ok)
            return;
        m_stopped = true;
        m_held.clear();
        if (tooLarge) {
            m_reply->setProperty(kTooLargeProperty, true);
            qWarning().noquote() << "IApiClient: the answer to" << m_reply->url().path() << "is larger than"
                                 << m_max << "bytes; dropped";
        } else {
            m_reply->setProperty(kUnreadableProperty, IAnswerBody::of(m_reply)->error());
        }
        if (!m_reply->isFinished())
            m_reply->abort();
    }

    QByteArray& held()
    {
        take();
        return m_held;
    }

private:
    QNetworkReply* m_reply;
    qint64 m_max;
    QByteArray m_held;
    bool m_stopped = false;
};

// The time limits of one reply: a child of the reply, so it goes with it.
// A limit reached aborts the reply from the event loop, never from inside
// one of the reply's own signals.
class IReplyWatch : public QObject
{
public:
    IReplyWatch(QNetworkReply* reply, const IApiClient::TimeLimits& limits)
        : QObject(reply), m_reply(reply), m_limits(limits)
    {
        setObjectName(QLatin1String(kWatchName));
        m_inactivity.setSingleShot(true);
        m_deadline.setSingleShot(true);
        connect(&m_inactivity, &QTimer::timeout, this, [this] { end(IApiClient::TimeOut::Inactivity); });
        connect(&m_deadline, &QTimer::timeout, this, [this] { end(IApiClient::TimeOut::Deadline); });
        // The rate counts the bytes on the wire and those handed to the
        // reader (inflated, for a compressed answer): an answer that moves
        // on the wire but inflates to nothing makes no progress either.
        connect(&m_window, &QTimer::timeout, this, [this] {
            const qint64 delivered = deliveredToReader();
            if (m_received - m_windowStart < m_limits.minimumBytes ||
                delivered - m_deliveredStart < m_limits.minimumBytes)
                end(IApiClient::TimeOut::Rate);
            m_windowStart = m_received;
            m_deliveredStart = delivered;
        });
        // Any data moving, either way, and the answer's head count as activity.
        // (Qt reports download progress at most every 100 ms; data that comes
        // in between still makes the reply ready to read.)
        connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
            m_received = received;
            restartInactivity();
        });
        connect(reply, &QNetworkReply::readyRead, this, [this] { restartInactivity(); });
        connect(reply, &QNetworkReply::uploadProgress, this, [this] { restartInactivity(); });
        connect(reply, &QNetworkReply::metaDataChanged, this, [this] { restartInactivity(); });
        connect(reply, &QNetworkReply::finished, this, [this] {
            m_inactivity.stop();
            m_deadline.stop();
            m_window.stop();
        });
        restartInactivity();
        if (m_limits.deadlineMs > 0)
            m_deadline.start(m_limits.deadlineMs);
    }

    // Read as it arrives: a minimum rate in place of the deadline.
    void stream()
    {
        m_deadline.stop();
        if (m_limits.windowMs > 0 && m_limits.minimumBytes > 0 && !m_reply->isFinished()) {
            m_windowStart = m_received;
            m_deliveredStart = deliveredToReader();
            m_window.start(m_limits.windowMs);
        }
    }

private:
    qint64 deliveredToReader() const
    {
        const IAnswerBody* body = IAnswerBody::find(m_reply);
        return body ? body->delivered() : 0;
    }

    void restartInactivity()
    {
        if (m_limits.inactivityMs > 0 && !m_reply->isFinished())
            m_inactivity.start(m_limits.inactivityMs);
    }

    void end(IApiClient::TimeOut reason)
    {
        m_inactivity.stop();
        m_deadline.stop();
        m_window.stop();
        QMetaObject::invokeMethod(
            m_reply,
            [reply = m_reply, reason] {
                if (reply->isFinished())
                    return;
                reply->setProperty(kTimedOutProperty, int(reason));
                reply->abort();
            },
            Qt::QueuedConnection);
    }

    QNetworkReply* m_reply;
    IApiClient::TimeLimits m_limits;
    QTimer m_inactivity;
    QTimer m_deadline;
    QTimer m_window;
    qint64 m_received = 0;
    qint64 m_windowStart = 0;
    qint64 m_deliveredStart = 0;
};

// Limits what Qt holds of reply's answer before the reader takes it. Qt
// hands the limit to its network thread only once the request has started,
// and a request with a body (POST, PATCH, PUT) starts from the event loop:
// a limit set before that would be lost, and the whole answer buffered. So
// it is set now and again once the request has started.
void limitReadBuffer(QNetworkReply* reply, qint64 bytes)
{
    reply->setReadBufferSize(bytes);
    QMetaObject::invokeMethod(
        reply, [reply, bytes] { reply->setReadBufferSize(bytes); }, Qt::QueuedConnection);
}

// The reply of a request that is not sent: it fails once control returns to
// the event loop, like a request that could not reach the server.
class IUnsentReply : public QNetworkReply
{
public:
    IUnsentReply(const QNetworkRequest& request, QNetworkAccessManager::Operation operation, QObject* parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(operation);
        open(QIODevice::ReadOnly);
        setProperty(kNotSentProperty, true);
        setError(QNetworkReply::UnknownNetworkError, IApiClient::notConfiguredError());
        QMetaObject::invokeMethod(
            this,
            [this] {
                setFinished(true);
                emit errorOccurred(error());
                emit finished();
            },
            Qt::QueuedConnection);
    }

    void abort() override {}

protected:
    qint64 readData(char*, qint64) override { return -1; }
};

// A header value must not carry line breaks or other control characters,
// which would end the header and start another.
bool isSafeHeaderValue(const QByteArray& value)
{
    for (const char c : value)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    return true;
}
} // namespace

IApiClient::IApiClient(const IOnlineConfiguration& configuration, QObject* parent)
    : QObject(parent), m_configuration(configuration)
{
    _instance = this;
    if (!isConfigured())
        qInfo() << "Online services are off: no web API address is configured";
}

IApiClient::~IApiClient()
{
    if (_instance == this)
        _instance = nullptr;
}

IApiClient* IApiClient::instance()
{
    if (!_instance)
        new IApiClient(IOnlineConfiguration::process());
    return _instance;
}

QByteArray IApiClient::compactJson(const QJsonObject& body)
{
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QString IApiClient::pathSegment(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString IApiClient::sign(const QJsonObject& body) const
{
    return QString::fromLatin1(QMessageAuthenticationCode::hash(compactJson(body), m_configuration.signingKey,
                                                                QCryptographicHash::Sha256)
                                   .toHex());
}

QNetworkReply* IApiClient::request(int kind, const QString& path, const QJsonObject& body, bool auth,
                                   const QString& signature)
{
    QNetworkAccessManager::Operation operation;
    switch (kind) {
    case Get:
        operation = QNetworkAccessManager::GetOperation;
        break;
    case Post:
        operation = QNetworkAccessManager::PostOperation;
        break;
    case Patch:
    case Put:
        operation = QNetworkAccessManager::CustomOperation;
        break;
    default:
        return nullptr;
    }

    // No QNetworkRequest::setTransferTimeout: it lifts the reply's read
    // buffer limit, and a download would then be held whole in memory. The
    // time limits are kept by timers of our own (limitTime()).
    QNetworkRequest request(QUrl(m_configuration.apiUrl + path, QUrl::TolerantMode));
    if (kind != Get)
        request.setHeader(QNetworkRequest::ContentTypeHeader, kJsonContentType);
    // Without a token nobody is signed in: no header at all.
    const QByteArray token = m_token.toUtf8();
    if (auth && !token.isEmpty() && isSafeHeaderValue(token))
        request.setRawHeader(kAuthorization, QByteArrayLiteral("Bearer ") + token);
    if (!signature.isEmpty() && isSafeHeaderValue(signature.toLatin1()))
        request.setRawHeader(kSignature, signature.toLatin1());
    // Set here, so that Qt leaves compressed answers to readBody().
    request.setRawHeader(kAcceptEncoding, kEncodingsAccepted);
    if (!isConfigured())
        return new IUnsentReply(request, operation, this);

    QNetworkAccessManager* manager = network();
    request.setSslConfiguration(m_ssl);
    const QByteArray data = compactJson(body);
    QNetworkReply* reply = nullptr;
    switch (kind) {
    case Get:
        reply = manager->get(request);
        break;
    case Post:
        reply = manager->post(request, data);
        break;
    case Patch:
        reply = manager->sendCustomRequest(request, QByteArrayLiteral("PATCH"), data);
        break;
    default:
        reply = manager->sendCustomRequest(request, QByteArrayLiteral("PUT"), data);
        break;
    }
    limitTime(reply, m_timeLimits);
    // Kept for errorText(): Qt's own text names no certificate fault.
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [reply](const QList<QSslError>& errors) {
        QVariantList codes;
        for (const QSslError& error : errors)
            codes.append(int(error.error()));
        reply->setProperty(kSslErrorsProperty, codes);
    });
    return reply;
}

QNetworkAccessManager* IApiClient::network()
{
    if (!m_network) {
        m_ssl = m_configuration.sslConfiguration();
        m_network = new QNetworkAccessManager(this);
    }
    return m_network;
}

void IApiClient::onFinished(QNetworkReply* reply, QObject* owner, std::function<void(QNetworkReply*)> handler)
{
    if (!reply)
        return;
    reply->setParent(owner);
    limitAnswer(reply, kMaxAnswerBytes);
    QObject::connect(reply, &QNetworkReply::finished, owner, [reply, handler = std::move(handler)] {
        // The rest of the answer is taken before the handler looks at it:
        // one cut short or damaged then fails (succeeded() is false) rather
        // than reading as an empty answer.
        if (IWholeAnswer* whole = IWholeAnswer::of(reply))
            whole->take();
        // A handler that destroys the owner takes the reply with it.
        QPointer<QNetworkReply> guard(reply);
        handler(reply);
        if (guard)
            guard->deleteLater();
    });
}

int IApiClient::status(const QNetworkReply* reply)
{
    return reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

bool IApiClient::succeeded(const QNetworkReply* reply)
{
    const int code = status(reply);
    return reply && reply->error() == QNetworkReply::NoError && code >= 200 && code < 300 &&
           !answerTooLarge(reply) && reply->property(kUnreadableProperty).toString().isEmpty();
}

QJsonObject IApiClient::answer(QNetworkReply* reply)
{
    if (!reply)
        return QJsonObject();
    return QJsonDocument::fromJson(answerBody(reply)).object();
}

QByteArray IApiClient::answerBody(QNetworkReply* reply)
{
    if (!reply)
        return QByteArray();
    if (!IWholeAnswer::of(reply))
        limitAnswer(reply, kMaxAnswerBytes);
    return IWholeAnswer::of(reply)->held();
}

bool IApiClient::readBody(QNetworkReply* reply, const BodySink& sink)
{
    if (!reply)
        return false;
    IAnswerBody* body = IAnswerBody::of(reply);
    if (body->pump(sink))
        return true;
    if (!body->error().isEmpty())
        reply->setProperty(kUnreadableProperty, body->error());
    return false;
}

qint64 IApiClient::bodyBytesRead(const QNetworkReply* reply)
{
    const IAnswerBody* body = reply ? IAnswerBody::find(reply) : nullptr;
    return body ? body->taken() : 0;
}

qint64 IApiClient::encodedLimit(qint64 inflatedLimit)
{
    const qint64 slack = inflatedLimit / 1024 + 64 * 1024;
    if (inflatedLimit > std::numeric_limits<qint64>::max() - slack)
        return std::numeric_limits<qint64>::max();
    return inflatedLimit + slack;
}

bool IApiClient::isEncoded(const QNetworkReply* reply)
{
    return reply && IAnswerBody::encoded(reply);
}

void IApiClient::limitAnswer(QNetworkReply* reply, qint64 maxBytes)
{
    if (!reply || IWholeAnswer::of(reply))
        return;
    // The answer is taken from the reply as it arrives; Qt holds little
    // before that.
    limitReadBuffer(reply, kStreamBufferBytes);
    auto* whole = new IWholeAnswer(reply, maxBytes);
    // A plain answer that announces more than the cap is refused at its head.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, whole, [reply, maxBytes] {
        bool ok = false;
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
        if (!ok || length <= maxBytes || IAnswerBody::encoded(reply) || reply->isFinished() ||
            answerTooLarge(reply))
            return;
        reply->setProperty(kTooLargeProperty, true);
        qWarning().noquote() << "IApiClient: the answer to" << reply->url().path() << "is larger than"
                             << maxBytes << "bytes; dropped";
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, whole, [whole] { whole->take(); });
}

bool IApiClient::answerTooLarge(const QNetworkReply* reply)
{
    return reply && reply->property(kTooLargeProperty).toBool();
}

void IApiClient::streamReply(QNetworkReply* reply)
{
    if (!reply)
        return;
    limitReadBuffer(reply, kStreamBufferBytes);
    QObject* child = reply->findChild<QObject*>(QLatin1String(kWatchName), Qt::FindDirectChildrenOnly);
    if (auto* watch = dynamic_cast<IReplyWatch*>(child))
        watch->stream();
}

void IApiClient::limitTime(QNetworkReply* reply, const TimeLimits& limits)
{
    if (reply && !reply->isFinished())
        new IReplyWatch(reply, limits);
}

IApiClient::TimeOut IApiClient::timedOut(const QNetworkReply* reply)
{
    return reply ? TimeOut(reply->property(kTimedOutProperty).toInt()) : TimeOut::None;
}

QString IApiClient::errorText(const QNetworkReply* reply)
{
    if (!reply)
        return QString();
    switch (timedOut(reply)) {
    case TimeOut::Inactivity:
    case TimeOut::Deadline:
        return QStringLiteral("The service did not answer in time");
    case TimeOut::Rate:
        return QStringLiteral("The service sent its answer too slowly");
    case TimeOut::None:
        break;
    }
    if (reply->property(kNotSentProperty).toBool())
        return notConfiguredError();
    if (answerTooLarge(reply))
        return QStringLiteral("The service's answer is too large");
    const QString unreadable = reply->property(kUnreadableProperty).toString();
    if (!unreadable.isEmpty())
        return unreadable;
    const int code = status(reply);
    if (code >= 300 && code < 400)
        return QStringLiteral("The service answered with a redirect (%1), which is not followed").arg(code);
    // An answer came: its status says what happened (unless a success
    // broke off on the way).
    if (code >= 400 || (code > 0 && reply->error() == QNetworkReply::NoError))
        return QStringLiteral("The service answered with status %1").arg(code);
    // No answer. Qt's own text names the address; these name the fault.
    switch (reply->error()) {
    case QNetworkReply::NoError:
        return QStringLiteral("The service sent no answer");
    case QNetworkReply::TimeoutError:
        return QStringLiteral("The service did not answer in time");
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("The service could not be reached: the connection was refused");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("The service could not be reached: its address is unknown");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("The service closed the connection before it answered");
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("The request was cancelled");
    case QNetworkReply::SslHandshakeFailedError:
        return certificateText(reply->property(kSslErrorsProperty).toList());
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return QStringLiteral("The service could not be reached through the proxy");
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::UnknownContentError:
        return QStringLiteral("The service's answer could not be read");
    default:
        return QStringLiteral("The service could not be reached");
    }
}

QString IApiClient::certificateText(const QVariantList& sslErrors)
{
    QSet<int> codes;
    for (const QVariant& code : sslErrors)
        codes.insert(code.toInt());
    auto any = [&codes](std::initializer_list<QSslError::SslError> errors) {
        for (const QSslError::SslError error : errors)
            if (codes.contains(int(error)))
                return true;
        return false;
    };
    // The first fault that alone would refuse the certificate.
    if (any({QSslError::SelfSignedCertificate, QSslError::SelfSignedCertificateInChain,
             QSslError::UnableToGetLocalIssuerCertificate, QSslError::UnableToGetIssuerCertificate,
             QSslError::UnableToVerifyFirstCertificate, QSslError::CertificateUntrusted,
             QSslError::CertificateRejected, QSslError::InvalidCaCertificate,
             QSslError::CertificateSignatureFailed, QSslError::UnableToDecryptCertificateSignature,
             QSslError::UnableToDecodeIssuerPublicKey}))
        return QStringLiteral("The service's certificate is not trusted");
    if (any({QSslError::CertificateRevoked}))
        return QStringLiteral("The service's certificate has been revoked");
    if (any({QSslError::CertificateExpired}))
        return QStringLiteral("The service's certificate has expired");
    if (any({QSslError::CertificateNotYetValid}))
        return QStringLiteral("The service's certificate is not valid yet");
    if (any({QSslError::HostNameMismatch}))
        return QStringLiteral("The service's certificate is for another host");
    return QStringLiteral("The secure connection to the service failed");
}

QString IApiClient::bodyExcerpt(QNetworkReply* reply)
{
    if (!reply)
        return QString();
    if (!IWholeAnswer::of(reply))
        limitAnswer(reply, kMaxAnswerBytes);
    QByteArray& held = IWholeAnswer::of(reply)->held();
    const QByteArray head = held.left(kLogExcerptBytes);
    held.remove(0, head.size());
    QString text;
    for (const QChar c : QString::fromUtf8(head)) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph)
            text += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            text += c;
    }
    const qint64 rest = held.size();
    if (rest > 0)
        text += QStringLiteral("... (%1 more bytes)").arg(rest);
    return text;
}
