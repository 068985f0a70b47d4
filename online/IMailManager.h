#pragma once

#include "IApiClient.h"
#include "IOnlineConfiguration.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class QNetworkAccessManager;

// Sends one e-mail through the mail service's HTTP API: a multipart form
// (from, to, subject, text) posted to its messages endpoint with Basic
// authorisation from the service's API key. The outcome is not examined.
//
// Names and addresses cannot add recipients or headers: an address must pass
// the e-mail check, no field but the text may hold a line break or another
// control character, and a name is sent quoted. A message that fails these
// checks, or a sender without a configured service, sends nothing.
//
// Also carries the AWS Signature Version 4 signing-key derivation.
//
// GUI thread only.
class IMailManager : public QObject
{
    Q_OBJECT

public:
    // With the process's configuration.
    explicit IMailManager(QObject* parent = nullptr);
    IMailManager(const IOnlineConfiguration& configuration, QObject* parent);
    ~IMailManager() override;

    // Posts the form; false when nothing was sent (see the class comment).
    bool send(const QString& fromName, const QString& fromAddress, const QString& toName,
              const QString& toAddress, const QString& subject, const QString& text);

    // The AWS Signature Version 4 signing key (each text as UTF-8).
    static QByteArray getSignatureKey(const QString& key, const QString& dateStamp, const QString& regionName,
                                      const QString& serviceName);
    // The 32 raw bytes of HMAC-SHA256 of message under key.
    static QByteArray sign(const QByteArray& key, const QByteArray& message);

    // The time limits of messages sent from now on (the web API client's
    // defaults at first).
    void setTimeLimits(const IApiClient::TimeLimits& limits) { m_timeLimits = limits; }

    // "Name" <address>, or " <address>" without a name.
    static QString mailbox(const QString& name, const QString& address);

private:
    // Made by the first send: an idle sender starts no network machinery.
    std::unique_ptr<QNetworkAccessManager> m_network;
    IOnlineConfiguration m_configuration;
    IApiClient::TimeLimits m_timeLimits = IApiClient::defaultTimeLimits();
};
