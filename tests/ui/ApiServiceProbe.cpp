/*
 * Lets QML tests script and inspect a test web service, converting between variant maps and JSON
 * on the way. start() comes first, since it publishes the service's address, CA file and signing
 * key as environment variables. The two time limit setters act on the process's own API client,
 * not on the service.
 */
#include "ApiServiceProbe.h"

#include "IApiClient.h"

#include <QJsonDocument>
#include <QJsonObject>

ApiServiceProbe::ApiServiceProbe(QObject* parent) : QObject(parent) {}

bool ApiServiceProbe::start()
{
    // A failed start returns before the environment is touched, so the variables keep their
    // earlier values.
    m_running = m_service.start();
    if (!m_running)
        return false;
    qputenv("ZELM_API_URL", m_service.url().toUtf8());
    qputenv("ZELM_EXTRA_CA_FILE", m_service.caFile().toUtf8());
    qputenv("ZELM_API_SIGNING_KEY", ApiTestService::kSigningKey);
    // No mail service and no dashboard: the tests reach nothing else.
    qunsetenv("ZELM_MAIL_MESSAGES_URL");
    qunsetenv("ZELM_DASHBOARD_URL");
    return true;
}

void ApiServiceProbe::clear()
{
    m_service.clear();
}

void ApiServiceProbe::addAccount(const QString& email, const QString& password, const QString& token,
                                 const QVariantMap& extra)
{
    m_service.addAccount(email, password, token, QJsonObject::fromVariantMap(extra));
}

void ApiServiceProbe::script(const QString& method, const QString& path, const QVariantMap& answer, int times)
{
    m_service.script(method, path, QJsonObject::fromVariantMap(answer), times);
}

void ApiServiceProbe::release()
{
    m_service.release();
}

QVariantList ApiServiceProbe::requests(const QString& method, const QString& path)
{
    QVariantList list;
    for (const QJsonValue& value : m_service.requests(method, path)) {
        QVariantMap record = value.toObject().toVariantMap();
        const QJsonDocument body = QJsonDocument::fromJson(ApiTestService::body(value.toObject()));
        // The key is present in every record: a body that is not a JSON object, an array included,
        // gives an invalid QVariant.
        record.insert(QStringLiteral("json"), body.isObject() ? body.object().toVariantMap() : QVariant());
        list << record;
    }
    return list;
}

void ApiServiceProbe::setRequestTimeout(int milliseconds)
{
    // Zero and negative values both select the default, so passing 0 undoes an earlier 250.
    IApiClient::instance()->setTransferTimeout(milliseconds > 0 ? milliseconds
                                                                : IApiClient::kDefaultTransferTimeoutMs);
}

void ApiServiceProbe::setRequestDeadline(int milliseconds)
{
    IApiClient::instance()->setRequestDeadline(milliseconds > 0 ? milliseconds
                                                                : IApiClient::kDefaultRequestDeadlineMs);
}
