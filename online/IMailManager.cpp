/*
 * Turns one message into a multipart HTTP POST, checking the configuration and the fields before
 * anything is built, and separately derives AWS signing keys through a chain of HMACs. A message
 * passes from those checks through quoted mailboxes and form parts to a network manager kept for
 * later sends. Time limits and reply ownership come from static functions of IApiClient, but the
 * request bypasses its request(), so the bearer token plays no part here. The key derivation
 * shares no state with sending.
 */
#include "IMailManager.h"

#include "IApiClient.h"
#include "IUserManager.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QHttpMultiPart>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {
// Any control character (C0, DEL and C1, NEL among them) or line or
// paragraph separator could end a header line somewhere down the way.
bool hasControlCharacters(const QString& text)
{
    // A tab is a control character too and is refused, while the halves of a surrogate pair have a
    // category of their own and pass.
    for (const QChar c : text) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph)
            return true;
    }
    return false;
}

QHttpPart formPart(const char* name, const QString& value)
{
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"%1\"").arg(QLatin1String(name)));
    part.setBody(value.toUtf8());
    return part;
}
} // namespace

IMailManager::IMailManager(QObject* parent) : IMailManager(IOnlineConfiguration::process(), parent) {}

IMailManager::IMailManager(const IOnlineConfiguration& configuration, QObject* parent)
    : QObject(parent), m_configuration(configuration)
{
}

// Members, m_network among them, are destroyed after this body but before QObject deletes its
// remaining children, so replies left to QObject would go too late.
IMailManager::~IMailManager()
{
    // Replies in flight (children of this object) go before their network
    // manager.
    qDeleteAll(findChildren<QNetworkReply*>(QString(), Qt::FindDirectChildrenOnly));
}

QString IMailManager::mailbox(const QString& name, const QString& address)
{
    if (name.isEmpty())
        return QStringLiteral(" <%1>").arg(address);
    QString quoted = name;
    // Backslashes must be doubled before quotes are escaped, or the backslash added for a quote
    // would be doubled as well and the quote would end the name early. The name A"B\C becomes
    // "A\"B\\C".
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    quoted.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QStringLiteral("\"%1\" <%2>").arg(quoted, address);
}

bool IMailManager::send(const QString& fromName, const QString& fromAddress, const QString& toName,
                        const QString& toAddress, const QString& subject, const QString& text)
{
    if (m_configuration.mailMessagesUrl.isEmpty() || m_configuration.mailApiKey.isEmpty()) {
        qInfo() << "No mail is sent: the mail service is not configured";
        return false;
    }
    // The text is left out of this check because line breaks are ordinary in a message body.
    if (!IUserManager::validate(fromAddress) || !IUserManager::validate(toAddress) ||
        hasControlCharacters(fromName) || hasControlCharacters(toName) || hasControlCharacters(subject)) {
        qWarning() << "No mail is sent: a name, an address or the subject is not acceptable";
        return false;
    }

    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    form->append(formPart("from", mailbox(fromName, fromAddress)));
    form->append(formPart("to", mailbox(toName, toAddress)));
    form->append(formPart("subject", subject));
    form->append(formPart("text", text));

    QNetworkRequest request{QUrl(m_configuration.mailMessagesUrl)};
    request.setRawHeader(
        QByteArrayLiteral("Authorization"),
        QByteArrayLiteral("Basic ") +
            (QByteArrayLiteral("api:") + QString::fromUtf8(m_configuration.mailApiKey).toLatin1())
                .toBase64());
    request.setSslConfiguration(m_configuration.sslConfiguration());
    if (!m_network)
        m_network = std::make_unique<QNetworkAccessManager>();
    QNetworkReply* reply = m_network->post(request, form);
    // The upload reads from the form after this function returns, so the form must live as long as
    // the reply and is deleted with it.
    form->setParent(reply);
    IApiClient::limitTime(reply, m_timeLimits);
    // The answer is not examined; the reply and its form are released.
    IApiClient::onFinished(reply, this, [](QNetworkReply*) {});
    // True means only that the request was handed to the network; a later failure is not reported
    // to the caller.
    return true;
}

QByteArray IMailManager::sign(const QByteArray& key, const QByteArray& message)
{
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
}

QByteArray IMailManager::getSignatureKey(const QString& key, const QString& dateStamp,
                                         const QString& regionName, const QString& serviceName)
{
    // Each HMAC result is the key of the next step, so the order date, region, service, terminator
    // is part of the result.
    const QByteArray date = sign(QByteArrayLiteral("AWS4") + key.toUtf8(), dateStamp.toUtf8());
    const QByteArray region = sign(date, regionName.toUtf8());
    const QByteArray service = sign(region, serviceName.toUtf8());
    return sign(service, QByteArrayLiteral("aws4_request"));
}
