/*
 * Runs the Python service as a child process and talks to it in lines of JSON: one object per
 * command on its standard input, one answer line back on its standard output. start() has to
 * succeed first, since it reads the opening line that gives the port and the CA file. The key set
 * by beginTest() goes both into the client's addresses and into each command, so the requests a
 * client sends and the records a test reads belong to the same space.
 */
#include "ApiTestService.h"

#include <QJsonDocument>

namespace {
// A bound on waiting for the service, never reached unless it is gone.
constexpr int kTimeout = 120000;
} // namespace

ApiTestService::~ApiTestService()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.write("{\"cmd\": \"quit\"}\n");
    m_process.closeWriteChannel();
    // The wait after kill() lets the process end before the QProcess member is destroyed.
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool ApiTestService::start()
{
    // Only standard error passes through to the test's output; standard output stays readable here
    // because it carries the answers.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(ZELM_PYTHON),
                    {QStringLiteral(ZELM_API_SERVICE), QStringLiteral("--signing-key"),
                     QLatin1String(kSigningKey), QStringLiteral("--mail-key"), QLatin1String(kMailKey)});
    if (!m_process.waitForStarted(kTimeout)) {
        m_error = QStringLiteral("the service did not start: ") + m_process.errorString();
        return false;
    }
    // waitForReadyRead() can return with part of a line, so the loop goes on until a whole one is
    // buffered.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(kTimeout)) {
            m_error = QStringLiteral("the service did not report its port");
            return false;
        }
    }
    const QJsonObject hello = QJsonDocument::fromJson(m_process.readLine()).object();
    m_port = hello.value("port").toInt();
    m_caFile = hello.value("ca").toString();
    m_tlsPorts = hello.value("tls").toObject();
    // A line that is not a JSON object gives port 0 and an empty path, so it ends here too.
    if (m_port <= 0 || m_caFile.isEmpty()) {
        m_error = QStringLiteral("the service's first line is not its address");
        return false;
    }
    return true;
}

QString ApiTestService::testUrl() const
{
    return m_testKey.isEmpty() ? url() : url() + QStringLiteral("/~") + m_testKey;
}

void ApiTestService::beginTest()
{
    clear();
    // The counter only grows, so a key is not reused within this object; the first is t1.
    m_testKey = QStringLiteral("t%1").arg(++m_tests);
}

IOnlineConfiguration ApiTestService::configuration() const
{
    IOnlineConfiguration configuration;
    configuration.apiUrl = testUrl();
    configuration.signingKey = kSigningKey;
    configuration.extraCaFile = m_caFile;
    configuration.mailMessagesUrl = testUrl() + QStringLiteral("/v3/mail.example/messages");
    configuration.mailApiKey = kMailKey;
    return configuration;
}

QJsonObject ApiTestService::command(const QJsonObject& command)
{
    QJsonObject keyed = command;
    if (!m_testKey.isEmpty())
        keyed.insert("test", m_testKey);
    m_process.write(QJsonDocument(keyed).toJson(QJsonDocument::Compact) + '\n');
    m_process.waitForBytesWritten(kTimeout);
    // The buffer is checked before waiting, because an answer that has already arrived would not
    // signal again.
    while (!m_process.canReadLine())
        if (!m_process.waitForReadyRead(kTimeout))
            return QJsonObject{{"error", "the service did not answer"}};
    return QJsonDocument::fromJson(m_process.readLine()).object();
}

QJsonArray ApiTestService::requests()
{
    QJsonArray records;
    // An error answer has no "requests", so it reads as an empty list.
    for (const QJsonValue& record : command({{"cmd", "requests"}}).value("requests").toArray())
        if (record["path"].toString() != QLatin1String(kMarkerPath))
            records.append(record);
    return records;
}

QJsonArray ApiTestService::requests(const QString& method, const QString& path)
{
    QJsonArray matching;
    for (const QJsonValue& record : requests())
        if (record["method"].toString() == method && record["path"].toString() == path)
            matching.append(record);
    return matching;
}

void ApiTestService::addAccount(const QString& email, const QString& password, const QString& token,
                                const QJsonObject& extra)
{
    // The named arguments are inserted last and replace equal keys in extra.
    QJsonObject account = extra;
    account.insert("cmd", "account");
    account.insert("email", email);
    account.insert("password", password);
    account.insert("token", token);
    command(account);
}

void ApiTestService::script(const QString& method, const QString& path, const QJsonObject& answer, int times)
{
    QJsonObject script = answer;
    script.insert("cmd", "script");
    script.insert("method", method);
    script.insert("path", path);
    if (!script.contains("times"))
        script.insert("times", times);
    command(script);
}

QByteArray ApiTestService::body(const QJsonObject& record)
{
    // Base64 carries bytes that a JSON string could not hold.
    return QByteArray::fromBase64(record.value("body_b64").toString().toLatin1());
}

QString ApiTestService::header(const QJsonObject& record, const QString& name)
{
    return record.value("headers").toObject().value(name.toLower()).toString();
}
