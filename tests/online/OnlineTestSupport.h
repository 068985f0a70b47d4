#pragma once

// A fixture for the online services' tests: the web API stand-in for the
// whole test program, a fresh process-wide client trusting it for every test
// function, and settings whose token store is memory.

#include "ApiTestService.h"
#include "IApiClient.h"
#include "ISettings.h"
#include "MemoryCredentialStore.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QSignalSpy>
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

    // Call from init(): a space of the service's own for this test, and a
    // new client (empty token) reaching it.
    void resetClient()
    {
        service.beginTest();
        resetClient(service.configuration());
    }

    // A new client for this configuration, new settings, no token.
    void resetClient(const IOnlineConfiguration& configuration)
    {
        client.reset();
        client = std::make_unique<IApiClient>(configuration);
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

    // Call from cleanup(): the client goes with the test that made it, so
    // nothing of one test is still sending during the next.
    void endTest()
    {
        client.reset();
        settings.reset();
        credentials.reset();
    }

    // Sends a marker request through the client and waits for its answer:
    // the requests the code under test sent before it have reached the
    // service and their answers have been handled by then. A check that
    // something was not sent, or had no effect, comes after this.
    // A marker that met a connection the service closed on purpose goes
    // again.
    bool roundTrip()
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            QNetworkReply* reply =
                client->request(IApiClient::Get, QLatin1String(ApiTestService::kMarkerPath));
            if (!reply)
                return false;
            if (!reply->isFinished()) {
                QSignalSpy finished(reply, &QNetworkReply::finished);
                if (!finished.wait(30000))
                    return false;
            }
            const bool answered = IApiClient::status(reply) == 404;
            delete reply;
            // Answers queued before the marker's are delivered now.
            QCoreApplication::processEvents();
            if (answered)
                return true;
        }
        return false;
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
