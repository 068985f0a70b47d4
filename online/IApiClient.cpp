#include "IApiClient.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

IApiClient* IApiClient::_instance = nullptr;

namespace {
const QByteArray kJsonContentType = QByteArrayLiteral("application/json");
const QByteArray kAuthorization = QByteArrayLiteral("Authorization");
const QByteArray kSignature = QByteArrayLiteral("X-Signature");
const char* const kTooLargeProperty = "zelmAnswerTooLarge";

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

    QNetworkRequest request(QUrl(m_configuration.apiUrl + path, QUrl::TolerantMode));
    request.setTransferTimeout(m_transferTimeoutMs);
    if (kind != Get)
        request.setHeader(QNetworkRequest::ContentTypeHeader, kJsonContentType);
    if (auth) {
        const QByteArray token = m_token.toUtf8();
        request.setRawHeader(kAuthorization, QByteArrayLiteral("Bearer ") +
                                                 (isSafeHeaderValue(token) ? token : QByteArray()));
    }
    if (!signature.isEmpty() && isSafeHeaderValue(signature.toLatin1()))
        request.setRawHeader(kSignature, signature.toLatin1());
    if (!isConfigured())
        return new IUnsentReply(request, operation, this);

    QNetworkAccessManager* manager = network();
    request.setSslConfiguration(m_ssl);
    const QByteArray data = compactJson(body);
    switch (kind) {
    case Get:
        return manager->get(request);
    case Post:
        return manager->post(request, data);
    case Patch:
        return manager->sendCustomRequest(request, QByteArrayLiteral("PATCH"), data);
    default:
        return manager->sendCustomRequest(request, QByteArrayLiteral("PUT"), data);
    }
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
    reply->setReadBufferSize(maxBytes + 1);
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
    if (reply)
        reply->setReadBufferSize(kStreamBufferBytes);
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
