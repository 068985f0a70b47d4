#pragma once

#include "IOnlineContext.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

class IUser;

// The usage report of one plug-in instance: track() sends one record
// describing the plug-in format, the system, the screen, the machine, the
// product and version and the stored account token; a user who signs in
// later has their token attached to that record.
//
// GUI thread only.
class IAnalyticsManager : public QObject
{
    Q_OBJECT

public:
    enum Format
    {
        Standalone = 0,
        VST = 1,
        AU = 2,
        AUv3 = 3,
        AAX = 4,
    };
    Q_ENUM(Format)

    explicit IAnalyticsManager(QObject* parent = nullptr, IOnlineContext context = IOnlineContext());

    // Sends the report: every value is read now, the stored account token
    // when the credential store answers; the report goes out then.
    void track(Format format);
    // The record's id from the server, empty until it has answered.
    QString accessId() const { return m_accessId; }
    // The platform this process runs on: "mac" on macOS, "linux" here.
    static QString os();

public slots:
    // Attaches the signed-in user's token to the record.
    void userChanged(IUser* user);

private:
    void send(const QJsonObject& body);

    QString m_accessId;
    IOnlineContext m_context;
};
