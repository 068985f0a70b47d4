/*
 * Reports one use of the product to the web API and later ties a signed-in user to that report.
 * track() gathers the values and hands them to send(), either at once or when the stored token
 * arrives. The id in the server's answer is kept in m_accessId, which userChanged() needs to
 * address the record, so it has an effect only after a report has been answered.
 */
#include "IAnalyticsManager.h"

#include "IApiClient.h"
#include "ISettings.h"
#include "IUser.h"

#include <QCoreApplication>
#include <QJsonValue>
#include <QMetaEnum>
#include <QNetworkReply>
#include <QSysInfo>

#include <cmath>

namespace {
const QString kEnter = QStringLiteral("/accesses/enter");
const QString kId = QStringLiteral("id");
const QString kUserToken = QStringLiteral("user_token");

// The record id of the report's answer: a non-negative integer, else empty.
QString recordId(const QJsonValue& value)
{
    if (!value.isDouble())
        return QString();
    const double id = value.toDouble();
    // The negated comparison also refuses NaN. Up to 2^53 a double holds each integer exactly, so
    // the cast below loses nothing: 12 gives "12", while 12.5 and -1 give an empty id.
    if (!(id >= 0) || id > 9007199254740992.0 || std::floor(id) != id)
        return QString();
    return QString::number(static_cast<qint64>(id));
}
} // namespace

IAnalyticsManager::IAnalyticsManager(QObject* parent, IOnlineContext context)
    : QObject(parent), m_context(std::move(context))
{
}

QString IAnalyticsManager::os()
{
#if defined(Q_OS_MACOS)
    return QStringLiteral("mac");
#elif defined(Q_OS_WIN)
    return QStringLiteral("windows");
#else
    // Every platform other than macOS and Windows ends up here.
    return QStringLiteral("linux");
#endif
}

void IAnalyticsManager::track(Format format)
{
    const QSize screen = m_context.screen();
    // The token starts empty, so a report sent without settings still carries the key.
    QJsonObject body{
        {QStringLiteral("format"), QString::fromLatin1(QMetaEnum::fromType<Format>().valueToKey(format))},
        {QStringLiteral("operating_system"), os()},
        {QStringLiteral("operating_system_version"), QSysInfo::productVersion()},
        {QStringLiteral("screen_resolution"),
         QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height())},
        {QStringLiteral("architecture"), QSysInfo::currentCpuArchitecture()},
        {QStringLiteral("machine_identifier"), m_context.deviceTokenText()},
        {QStringLiteral("product"), QCoreApplication::applicationName()},
        {QStringLiteral("product_version"), m_context.versionText()},
        {kUserToken, QString()},
    };
    ISettings* settings = m_context.settingsObject();
    if (!settings)
        return send(body);
    // The stored token arrives from the credential store through the event
    // loop; the report goes out then.
    settings->userToken(this, [this, body](const QString& token) mutable {
        // Replaces the empty value in the lambda's own copy of the body, hence mutable.
        body.insert(kUserToken, token);
        send(body);
    });
}

void IAnalyticsManager::send(const QJsonObject& body)
{
    // onFinished() makes this object the reply's parent, so destroying the manager also drops a
    // pending answer.
    IApiClient::onFinished(IApiClient::instance()->request(IApiClient::Post, kEnter, body), this,
                           [this](QNetworkReply* reply) {
                               // A failed request leaves the earlier id in place; a success
                               // without a usable id clears it.
                               if (IApiClient::succeeded(reply))
                                   m_accessId = recordId(IApiClient::answer(reply).value(kId));
                           });
}

void IAnalyticsManager::userChanged(IUser* user)
{
    if (!user || m_accessId.isEmpty())
        return;
    const QString token = user->token();
    if (token.isEmpty())
        return;
    // Encoding keeps each value within one path segment: a token "a/b" becomes "a%2Fb". The
    // two-argument arg() fills both places in one pass, so such escapes are not mistaken for place
    // markers.
    const QString path = QStringLiteral("/accesses/%1/user_token/%2")
                             .arg(IApiClient::pathSegment(m_accessId), IApiClient::pathSegment(token));
    // The answer is not used.
    IApiClient::onFinished(IApiClient::instance()->request(IApiClient::Patch, path), this,
                           [](QNetworkReply*) {});
}
