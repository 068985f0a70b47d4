#pragma once

// A fixture for the online services' tests: the web API stand-in for the
// whole test program, a fresh process-wide client trusting it for every test
// function, and settings whose token store is memory.

#include "ApiTestService.h"
#include "IApiClient.h"
#include "ISettings.h"
#include "MemoryCredentialStore.h"

#include <QCoreApplication>
#include <QtTest>

#include <memory>

class OnlineTest : public QObject
{
protected:
    // Call from initTestCase(); skips or fails when the service cannot run.
    bool startService()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Corvessa"));
        QCoreApplication::setApplicationName(QStringLiteral("ZELM"));
        if (!service.start()) {
            qWarning().noquote() << service.error();
            return false;
        }
        return true;
    }

    // Call from init(): a new client (empty token) and no records.
    void resetClient(const IOnlineConfiguration& configuration)
    {
        client.reset();
        client = std::make_unique<IApiClient>(configuration);
        service.clear();
        credentials = std::make_shared<MemoryCredentialStore>();
        settings = std::make_unique<ISettings>(nullptr, QString(), QString(), credentials);
    }

    // The stored token as the settings deliver it; the memory store answers
    // before the call returns.
    QString storedToken() const
    {
        QString token = QStringLiteral("(no answer)");
        settings->userToken(nullptr, [&token](const QString& value) { token = value; });
        return token;
    }

    // A port on 127.0.0.1 where nothing listens.
    static int closedPort();

    ApiTestService service;
    std::unique_ptr<IApiClient> client;
    std::shared_ptr<MemoryCredentialStore> credentials;
    std::unique_ptr<ISettings> settings;
};

#include <QTcpServer>

inline int OnlineTest::closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const int port = server.serverPort();
    server.close();
    return port;
}
