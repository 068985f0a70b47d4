#pragma once

#include "ApiTestService.h"

#include <QObject>
#include <QVariantList>
#include <QVariantMap>

// The web API stand-in for the account pages' tests: started before the
// controller, whose online services then reach it (and nothing else) through
// ZELM_API_URL and trust it through ZELM_EXTRA_CA_FILE. The QML drives it as
// `api`.
class ApiServiceProbe : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool running READ running CONSTANT)
    Q_PROPERTY(QString error READ error CONSTANT)

public:
    explicit ApiServiceProbe(QObject* parent = nullptr);

    // Starts the service and points this process's online configuration at
    // it; call before anything reads that configuration.
    bool start();
    bool running() const { return m_running; }
    QString error() const { return m_service.error(); }

    // Forgets accounts, scripts and records.
    Q_INVOKABLE void clear();
    // An account; extra may hold "meta", "status", "id", "cloud".
    Q_INVOKABLE void addAccount(const QString& email, const QString& password, const QString& token,
                                const QVariantMap& extra = QVariantMap());
    // The next `times` requests to method and path get this answer
    // ("status", "json", "delay_ms", "action": see api_service.py).
    Q_INVOKABLE void script(const QString& method, const QString& path, const QVariantMap& answer,
                            int times = 1);
    // Hung requests end without an answer.
    Q_INVOKABLE void release();
    // How long the process's web API client lets a request go without data
    // moving (0 for its default).
    Q_INVOKABLE void setRequestTimeout(int milliseconds);
    // How long an answer of the process's web API client may take from the
    // start (0 for its default).
    Q_INVOKABLE void setRequestDeadline(int milliseconds);
    // The recorded requests to method and path, each with its JSON body as
    // "json" (null when the body is not JSON).
    Q_INVOKABLE QVariantList requests(const QString& method, const QString& path);

private:
    ApiTestService m_service;
    bool m_running = false;
};
