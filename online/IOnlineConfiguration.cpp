/*
 * Merges a JSON file from the bundle with the environment into one set of service addresses and
 * keys. load() finds the file from the running module's own path, parses it and hands the object
 * to fromValues(), which lets the environment win and drops addresses that fail isHttpsUrl().
 * process() keeps the first result for the life of the process. sslConfiguration() later turns the
 * stored certificate path into TLS settings, reading that file anew on each call.
 */
#include "IOnlineConfiguration.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSslCertificate>
#include <QUrl>

#include <dlfcn.h>

namespace {
const char kApiUrlVariable[] = "ZELM_API_URL";
const char kDashboardUrlVariable[] = "ZELM_DASHBOARD_URL";
const char kSigningKeyVariable[] = "ZELM_API_SIGNING_KEY";
const char kMailMessagesUrlVariable[] = "ZELM_MAIL_MESSAGES_URL";
const char kMailApiKeyVariable[] = "ZELM_MAIL_API_KEY";
const char kExtraCaFileVariable[] = "ZELM_EXTRA_CA_FILE";

QString valueOf(const QJsonObject& file, const char* key, const QProcessEnvironment& environment,
                const char* variable)
{
    // Presence decides, not content: a variable set to an empty string still hides the file's
    // value.
    if (variable && environment.contains(QLatin1String(variable)))
        return environment.value(QLatin1String(variable));
    // A missing key or a value that is not a JSON string gives an empty string.
    return file.value(QLatin1String(key)).toString();
}

QString withoutTrailingSlash(QString url)
{
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

// An address that is not https would carry tokens in the clear: refused.
QString httpsOrEmpty(const QString& url, const char* what)
{
    // Empty means not configured and passes without a warning.
    if (url.isEmpty() || IOnlineConfiguration::isHttpsUrl(url))
        return url;
    // Only the service's label is logged, never the refused address, since that may hold a secret.
    qWarning().noquote()
        << QStringLiteral("The %1 address is not an https address; it is not used").arg(QLatin1String(what));
    return QString();
}
} // namespace

bool IOnlineConfiguration::isHttpsUrl(const QString& url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    return parsed.isValid() && parsed.scheme() == QLatin1String("https") && !parsed.host().isEmpty() &&
           parsed.userInfo().isEmpty();
}

IOnlineConfiguration IOnlineConfiguration::fromValues(const QJsonObject& file,
                                                      const QProcessEnvironment& environment)
{
    IOnlineConfiguration configuration;
    const QString base = file.value(QLatin1String(kBaseUrl)).toString().trimmed();

    QString api = environment.value(QLatin1String(kApiUrlVariable));
    if (!environment.contains(QLatin1String(kApiUrlVariable)) && !base.isEmpty())
        api = QStringLiteral("https://api.") + base;
    // Trimming comes first, as a trailing space would hide the slash from withoutTrailingSlash().
    configuration.apiUrl = httpsOrEmpty(withoutTrailingSlash(api.trimmed()), "web API");

    QString dashboard = environment.value(QLatin1String(kDashboardUrlVariable));
    if (!environment.contains(QLatin1String(kDashboardUrlVariable)) && !base.isEmpty())
        dashboard = QStringLiteral("https://dashboard.") + base;
    configuration.dashboardUrl = httpsOrEmpty(dashboard.trimmed(), "dashboard");

    // Keys are taken byte for byte, without the trimming the addresses get, so stray whitespace
    // becomes part of the key.
    configuration.signingKey = valueOf(file, kApiSigningKey, environment, kSigningKeyVariable).toUtf8();
    configuration.mailMessagesUrl = httpsOrEmpty(
        valueOf(file, kMailMessagesUrl, environment, kMailMessagesUrlVariable).trimmed(), "mail service");
    configuration.mailApiKey = valueOf(file, kMailApiKey, environment, kMailApiKeyVariable).toUtf8();
    configuration.extraCaFile = environment.value(QLatin1String(kExtraCaFileVariable));
    return configuration;
}

QString IOnlineConfiguration::bundledFilePath()
{
    // The module (or program) holding this function: in a bundle it lies in
    // Contents/<architecture>/, beside Contents/Resources/.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&IOnlineConfiguration::bundledFilePath), &info) || !info.dli_fname)
        return QString();
    const QDir architecture = QFileInfo(QFile::decodeName(info.dli_fname)).absoluteDir();
    // For /x/Contents/arch/module.so this starts at /x/Contents/arch, and cdUp() moves it to
    // /x/Contents; a parent of another name means no bundle.
    QDir contents = architecture;
    if (!contents.cdUp() || contents.dirName() != QLatin1String("Contents"))
        return QString();
    return contents.filePath(QStringLiteral("Resources/") + QLatin1String(kFileName));
}

IOnlineConfiguration IOnlineConfiguration::load()
{
    // Stays empty when the file is absent, unreadable or malformed, so the environment alone can
    // still configure everything.
    QJsonObject values;
    const QString path = bundledFilePath();
    if (!path.isEmpty()) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            QJsonParseError error{};
            // At most 65536 bytes are read; an object cut off there fails to parse and counts as
            // malformed.
            const QJsonDocument document = QJsonDocument::fromJson(file.read(64 * 1024), &error);
            if (document.isObject())
                values = document.object();
            else
                qWarning().noquote() << "The online configuration" << path
                                     << "is not a JSON object:" << error.errorString();
        }
    }
    return fromValues(values, QProcessEnvironment::systemEnvironment());
}

const IOnlineConfiguration& IOnlineConfiguration::process()
{
    // Initialised once, even with concurrent first callers; environment changes after that go
    // unnoticed.
    static const IOnlineConfiguration configuration = load();
    return configuration;
}

QSslConfiguration IOnlineConfiguration::sslConfiguration() const
{
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    if (extraCaFile.isEmpty())
        return ssl;
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(extraCaFile, QSsl::Pem);
    if (extra.isEmpty()) {
        qWarning().noquote() << "No certificate could be read from" << extraCaFile;
        return ssl;
    }
    // Adding certificates ends the on-demand loading of the system's, so
    // both are listed.
    ssl.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
    return ssl;
}
