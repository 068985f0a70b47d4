#pragma once

#include "IOnlineConfiguration.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>

// The web API stand-in (api_service.py) in a process of its own, over HTTPS
// on 127.0.0.1 with a certificate only the tests trust. See the script for
// what it answers and what it records.
//
// beginTest() gives every test a space of its own: the addresses in
// configuration() then carry the test's key, and the records, accounts and
// scripts this object reads and writes are that test's. A request a client
// of an earlier test sends late never shows up in a later test's records,
// nor takes its scripted answers.
class ApiTestService
{
public:
    static constexpr const char* kSigningKey = "k3y-0f-TEST";
    static constexpr const char* kMailKey = "key-0123456789abcdef0123456789abcdef";
    // The path of the tests' own marker requests, left out of requests().
    static constexpr const char* kMarkerPath = "/_marker";

    ApiTestService() = default;
    ~ApiTestService();

    // Starts the service; false (with error()) when it could not start.
    bool start();
    QString error() const { return m_error; }

    // The service's root address (the empty test key's space).
    QString url() const { return QStringLiteral("https://127.0.0.1:%1").arg(m_port); }
    // The address of the current test's space.
    QString testUrl() const;
    int port() const { return m_port; }
    // The port serving the API with a faulty certificate: "expired",
    // "other_host" (both signed by the trusted one) or "untrusted".
    int tlsPort(const QString& fault) const { return m_tlsPorts.value(fault).toInt(); }
    QString caFile() const { return m_caFile; }
    // A client configuration that reaches the current test's space and
    // trusts the service.
    IOnlineConfiguration configuration() const;

    // One command (see the script); returns its answer.
    QJsonObject command(const QJsonObject& command);
    // The current test's records, marker requests left out.
    QJsonArray requests();
    // The recorded requests to method and path.
    QJsonArray requests(const QString& method, const QString& path);
    // Forgets every space's accounts, scripts and records and ends hung
    // requests.
    void clear() { command({{"cmd", "clear"}}); }
    // clear(), then a new space for the test about to run.
    void beginTest();
    void addAccount(const QString& email, const QString& password, const QString& token,
                    const QJsonObject& extra = QJsonObject());
    // The next `times` requests to method and path get this answer (unless
    // it names its own "times"; -1 for ever).
    void script(const QString& method, const QString& path, const QJsonObject& answer, int times = 1);
    void release() { command({{"cmd", "release"}}); }

    // A recorded request's raw body.
    static QByteArray body(const QJsonObject& record);
    static QString header(const QJsonObject& record, const QString& name);

private:
    QProcess m_process;
    int m_port = 0;
    QJsonObject m_tlsPorts;
    QString m_caFile;
    QString m_error;
    QString m_testKey; // empty before the first beginTest()
    int m_tests = 0;
};
