#pragma once

#include "IOnlineContext.h"
#include "IUser.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QVariantList>

class QNetworkReply;

// The account side of the application: sign in, sign up, password recovery,
// sign out, the sign-in restored from the stored token when the application
// becomes active, and the signed-in user object. The QML account pages reach
// it as controller.userManager.
//
// The stored token lives behind the settings' token accessors. It is
// forgotten when the server refuses it (401 or 403) or at logout, never
// because the server could not be reached.
//
// A sign-out wins over every sign-in begun before it, in this manager or in
// any other of the process or of another process sharing the settings: each
// sign-in (from the form, a sign-up or the stored token) notes the sign-out
// epoch it began in, and an answer that arrives after a sign-out is dropped
// (a sign-in from the form then fails with signedOutMeanwhileError()). The
// token is stored with that epoch, so a write the credential store carries
// out late never signs the user in at a later start (see
// ISettings::signOut()).
//
// Messages of the three failure signals are shown to the user: the fixed
// texts below, or IApiClient::errorText().
//
// GUI thread only.
class IUserManager : public QObject
{
    Q_OBJECT
    /// The signed-in user once ready, or null.
    Q_PROPERTY(IUser* user READ user WRITE setUser NOTIFY userChanged)
    /// "Select..." followed by every country name, ordered by country code.
    Q_PROPERTY(QVariantList countries READ countries CONSTANT)
    /// The web dashboard's address.
    Q_PROPERTY(QString dashboardUrl READ dashboardUrl CONSTANT)
    /// A development server is in use (never here).
    Q_PROPERTY(bool isDevelopment READ isDevelopment CONSTANT)
    /// The error every request fails with while the online service is not
    /// configured (no web API address).
    Q_PROPERTY(QString notConfiguredError READ notConfiguredError CONSTANT)

public:
    explicit IUserManager(QObject* parent = nullptr, IOnlineContext context = IOnlineContext());
    ~IUserManager() override;

    IUser* user() const { return m_user; }
    void setUser(IUser* user);
    QVariantList countries() const;
    QString dashboardUrl() const;
    bool isDevelopment() const;
    static QString notConfiguredError();

    // Called each time the application becomes active; the first call signs
    // in with the stored token, if there is one.
    void start();

    // The first refresh interval of the users made from now on
    // (IUser::kFirstInterval unless changed; tests set their own pace).
    void setUserFirstInterval(int ms) { m_userFirstInterval = ms; }

    // The e-mail check of every form: the whole text, any letter case.
    static bool validate(const QString& email);

    // What a sign-in from the form reports when the user signed out (here
    // or in another instance) before its answers arrived.
    static QString signedOutMeanwhileError();

public slots:
    void signup(const QString& name, const QString& email, const QString& password,
                const QString& passwordConfirm);
    void signin(const QString& email, const QString& password);
    void passwordReset(const QString& email);
    void logout();

signals:
    void userChanged(IUser* user);
    void signupSucceeded();
    void signupFailed(QString error);
    void loginSucceeded();
    void loginFailed(QString error);
    void passwordResetSucceeded();
    void passwordResetFailed(QString error);

private slots:
    void ready();

private:
    enum class ProfileRequest
    {
        StoredToken, // from start(): failures are silent
        SignIn,      // right after a sign-in: failures are reported
    };

    // The sign-outs so far: those recorded in the settings (every process)
    // and those of this process (also of managers without settings).
    struct Epoch
    {
        qint64 stored = 0;
        quint64 process = 0;
    };
    Epoch epoch();
    // A sign-out came after `since`.
    bool signedOutSince(const Epoch& since);

    void requestProfile(ProfileRequest origin, const Epoch& since);
    void getUserReplyHandler(QNetworkReply* reply, ProfileRequest origin, const Epoch& since);
    void storeToken(const QString& token, const Epoch& since);
    void forgetToken();
    void releaseUser(IUser* user);

    bool m_started = false;
    // A token was stored or forgotten since start(): the stored one read at
    // start, and its profile, no longer count.
    bool m_tokenReplaced = false;
    int m_userFirstInterval = IUser::kFirstInterval;
    IOnlineContext m_context;
    IUser* m_user = nullptr;
    QJsonObject m_countries;
};
