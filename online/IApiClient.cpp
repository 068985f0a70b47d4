#include "IApiClient.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

IApiClient* IApiClient::_instance = nullptr;

namespace {
const QByteArray kJsonContentType = QByteArrayLiteral("application/json");
const QByteArray kAuthorization = QByteArrayLiteral("Authorization");
const QByteArray kSignature = QByteArrayLiteral("X-Signature");
const char* const kTooLargeProperty = "zelmAnswerTooLarge";
const char* const kTimedOutProperty = "zelmTimedOut";
const char* const kWatchName = "zelmTimeLimits";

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
        connect(&m_window, &QTimer::timeout, this, [this] {
            if (m_received - m_windowStart < m_limits.minimumBytes)
                end(IApiClient::TimeOut::Rate);
            m_windowStart = m_received;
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
            m_window.start(m_limits.windowMs);
        }
    }

private:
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
    return reply && reply->error() == QNetworkReply::NoError && code >= 200 && code < 300;
}

QJsonObject IApiClient::answer(QNetworkReply* reply)
{
    if (!reply)
        return QJsonObject();
    return QJsonDocument::fromJson(reply->readAll()).object();
}

void IApiClient::limitAnswer(QNetworkReply* reply, qint64 maxBytes)
{
    if (!reply)
        return;
    // Qt holds at most one byte beyond the cap before the reader sees it.
    limitReadBuffer(reply, maxBytes + 1);
    auto check = [reply, maxBytes](qint64 bytes) {
        if (bytes <= maxBytes || reply->isFinished() || answerTooLarge(reply))
            return;
        reply->setProperty(kTooLargeProperty, true);
        qWarning().noquote() << "IApiClient: the answer to" << reply->url().path() << "is larger than"
                             << maxBytes << "bytes; dropped";
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, check] {
        bool ok = false;
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
        if (ok)
            check(length);
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply,
                     [reply, check] { check(reply->bytesAvailable()); });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [check](qint64 received, qint64) { check(received); });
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
    if (answerTooLarge(reply))
        return QStringLiteral("The service's answer is too large");
    if (reply->error() == QNetworkReply::TimeoutError)
        return QStringLiteral("The service did not answer in time");
    const int code = status(reply);
    if (code >= 300 && code < 400)
        return QStringLiteral("The service answered with a redirect (%1), which is not followed").arg(code);
    if (reply->error() == QNetworkReply::NoError)
        return QStringLiteral("The service answered with status %1").arg(code);
    return reply->errorString();
}

QString IApiClient::bodyExcerpt(QNetworkReply* reply)
{
    if (!reply)
        return QString();
    const QByteArray head = reply->read(kLogExcerptBytes);
    QString text;
    for (const QChar c : QString::fromUtf8(head)) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph)
            text += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            text += c;
    }
    const qint64 rest = reply->bytesAvailable();
    if (rest > 0)
        text += QStringLiteral("... (%1 more bytes)").arg(rest);
    return text;
}
