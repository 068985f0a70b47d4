#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

class QNetworkReply;

// The signed-in account: id, e-mail address, access token, profile data
// ("meta") and the product's cloud-sync figures. It refreshes itself from the
// web API on a timer whose interval starts at 500 ms and doubles after every
// refresh up to kMaximumInterval, announces once that it is ready (on the
// refresh after its first profile answer) and sends profile changes.
//
// A profile edit is sent first and the profile is fetched again only once
// the server has answered it, so a refresh never brings back the copy from
// before the edit.
//
// GUI thread only. The account manager owns it.
class IUser : public QObject
{
    Q_OBJECT
    /// Account id from the profile.
    Q_PROPERTY(QString id READ id WRITE setId NOTIFY idChanged)
    /// Account e-mail address from the profile.
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    /// The account's access token.
    Q_PROPERTY(QString token READ token WRITE setToken NOTIFY tokenChanged)
    /// Profile data; a write from QML is sent to the server.
    Q_PROPERTY(QJsonObject meta READ meta WRITE setMetaFromQml NOTIFY metaChanged)
    /// Documents the product keeps in the cloud (0 before the first answer).
    Q_PROPERTY(int totalDocs READ totalDocs NOTIFY cloudSyncChanged)
    /// Documents the account may keep for the product (0 before the first answer).
    Q_PROPERTY(int maxDocs READ maxDocs NOTIFY cloudSyncChanged)
    /// The cloud-sync "status" text ("suspended" is shown), empty when absent.
    Q_PROPERTY(QString cloudSyncStatus READ cloudSyncStatus NOTIFY cloudSyncChanged)
    /// The server has described the product's cloud sync (its object is not empty).
    Q_PROPERTY(bool hasCloudSync READ hasCloudSync NOTIFY cloudSyncChanged)

public:
    static constexpr int kFirstInterval = 500;
    static constexpr int kEditInterval = 100;
    static constexpr int kMaximumInterval = 5 * 60 * 1000;

    // firstInterval replaces kFirstInterval (tests run the refreshes at
    // their own pace; the cap stays kMaximumInterval).
    explicit IUser(QObject* parent = nullptr, int firstInterval = kFirstInterval);

    QString id() const { return m_id; }
    void setId(const QString& id);
    QString email() const { return m_email; }
    void setEmail(const QString& email);
    QString token() const { return m_token; }
    // Stores the token, then refreshes at once and from the first interval
    // (500 ms) on.
    void setToken(const QString& token);
    QJsonObject meta() const { return m_meta; }
    // Stores meta; with push a changed profile is sent to the server.
    // metaChanged is emitted in any case.
    Q_INVOKABLE void setMeta(const QJsonObject& meta, bool push);
    int totalDocs() const { return m_totalDocs; }
    int maxDocs() const { return m_maxDocs; }
    QString cloudSyncStatus() const;
    bool hasCloudSync() const { return !m_cloudSync.isEmpty(); }
    QJsonObject cloudSync() const { return m_cloudSync; }

    // Reports the product's cloud usage (signed); a success refreshes.
    Q_INVOKABLE void setUsage(const QString& product, int totalDocs, int totalSize);

    // One refresh: fetches the profile and the cloud figures (with a token),
    // announces readiness after the first profile answer and doubles the
    // interval.
    void updateMe();
    // Restarts the timer with the doubled interval.
    void restartTimer();
    // Sets the interval and refreshes at once.
    void resetInterval(int ms);
    // The interval until the next refresh, in milliseconds.
    int interval() const { return m_interval; }

signals:
    void idChanged();
    void emailChanged();
    void metaChanged();
    void tokenChanged();
    void ready();
    // Declared for QML; the figures notify through cloudSyncChanged.
    void totalDocsChanged();
    void maxDocsChanged();
    void cloudSyncChanged();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void setMetaFromQml(const QJsonObject& meta) { setMeta(meta, true); }
    void profileAnswered(QNetworkReply* reply, int metaEdit);
    void cloudSyncAnswered(QNetworkReply* reply);

    bool m_readyEmitted = false;
    bool m_profileReceived = false;
    int m_timerId = 0;
    int m_firstInterval = kFirstInterval;
    int m_interval = kFirstInterval;
    int m_maxDocs = 0;
    int m_totalDocs = 0;
    QString m_id;
    QString m_email;
    QString m_token;
    QJsonObject m_meta;
    // The profile as the server last confirmed it (a profile answer or an
    // accepted edit); a refused edit goes back to it.
    QJsonObject m_savedMeta;
    QJsonObject m_cloudSync;
    // Profile edits made here, and those whose PATCH has not answered yet: a
    // profile answer asked for before the latest edit was answered carries
    // an older meta and does not replace it.
    int m_metaEdits = 0;
    int m_metaEditsPending = 0;
};
