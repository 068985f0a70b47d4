#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QSslConfiguration>
#include <QString>

// Where the online services are and the keys they use. Nothing of it is
// built into the code: the values come from the configuration file that the
// build places in the plug-in bundle's resources (online.json, empty unless
// the build was configured with them), and environment variables override
// them:
//
//   ZELM_API_URL            the web API's address (https://host[:port]),
//                           instead of "https://api." + the base domain
//   ZELM_DASHBOARD_URL      the dashboard's address
//   ZELM_API_SIGNING_KEY    the request-signing key
//   ZELM_MAIL_MESSAGES_URL  the mail service's messages endpoint
//   ZELM_MAIL_API_KEY       the mail service's API key
//   ZELM_EXTRA_CA_FILE      a PEM file of certificates trusted besides the
//                           system's
//
// Only https addresses are taken; anything else leaves the service
// unconfigured, and an unconfigured service sends nothing. Certificate
// verification is never switched off.
//
// The values are secrets: nothing here logs them.
struct IOnlineConfiguration
{
    // The file's keys.
    static constexpr const char* kBaseUrl = "BASE_URL";
    static constexpr const char* kApiSigningKey = "API_SIGNING_KEY";
    static constexpr const char* kMailMessagesUrl = "MAIL_MESSAGES_URL";
    static constexpr const char* kMailApiKey = "MAIL_API_KEY";
    // The file's name in the bundle's resources.
    static constexpr const char* kFileName = "online.json";

    QString apiUrl;       // no trailing "/"; empty: the web API is off
    QString dashboardUrl; // may be empty
    QByteArray signingKey;
    QString mailMessagesUrl; // empty: mail is off
    QByteArray mailApiKey;
    QString extraCaFile; // empty: only the system's certificates

    // Builds the configuration from the file's object and the environment.
    static IOnlineConfiguration fromValues(const QJsonObject& file, const QProcessEnvironment& environment);
    // The configuration file next to the module holding this code (in a
    // bundle, Contents/Resources/online.json) read with the process's
    // environment. Empty values when there is no such file.
    static IOnlineConfiguration load();
    // The process's configuration: load() on first use, fixed afterwards.
    static const IOnlineConfiguration& process();
    // The bundle's configuration file, or an empty string when this code is
    // not inside a bundle.
    static QString bundledFilePath();

    // The TLS settings of every request: the defaults, plus the extra
    // certificates when a file is configured. A file that holds no
    // certificate is reported once and adds nothing.
    QSslConfiguration sslConfiguration() const;

    // True for an absolute https URL with a host.
    static bool isHttpsUrl(const QString& url);
};
