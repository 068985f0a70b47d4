/*
 * Runs the account session: it turns credentials or a stored token into a signed-in IUser and
 * takes that user down again. A sign-in posts the credentials, stores the token, gives it to the
 * shared IApiClient and requests the profile; a stored token joins at the last two steps.
 * getUserReplyHandler() then creates the IUser, which is announced through userChanged once it
 * reports ready. The asynchronous sign-in steps carry the epoch taken at their start, and logout()
 * changes the epoch, so late answers can be recognised.
 */
#include "IUserManager.h"

#include "IApiClient.h"
#include "ISettings.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QtQml/qqml.h>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initOnlineResources()
{
    // Resources linked in from a static library may not register themselves, and loadCountries()
    // reads one of them.
    Q_INIT_RESOURCE(online_data);
}

namespace {
const QString kCountriesResource = QStringLiteral(":/data/countries.json");
const QString kSelect = QStringLiteral("Select...");
const QString kSignin = QStringLiteral("/auth/signin");
const QString kSignup = QStringLiteral("/auth/signup");
const QString kRecover = QStringLiteral("/auth/recover");
const QString kMe = QStringLiteral("/me");
const QString kEmail = QStringLiteral("email");
const QString kPassword = QStringLiteral("password");
const QString kAppName = QStringLiteral("appName");
const QString kMeta = QStringLiteral("meta");
const QString kName = QStringLiteral("name");
const QString kAccess = QStringLiteral("access");
const QString kStatus = QStringLiteral("status");
const QString kPending = QStringLiteral("pending");

const QString kEnterEmail = QStringLiteral("please enter your email");
const QString kEnterPassword = QStringLiteral("please enter your password");
const QString kEnterValidEmail = QStringLiteral("please enter a valid email");
const QString kConfirmPassword = QStringLiteral("please confirm your password");
const QString kPasswordsDiffer = QStringLiteral("passwords don't match");
const QString kInvalidLogin = QStringLiteral("Invalid username or password");
const QString kNoToken = QStringLiteral("the server sent no account token");
const QString kPendingConfirmation = QStringLiteral("Your account is pending confirmation");
const QString kResetEnterEmail = QStringLiteral("Please enter your email.");
const QString kResetEnterValidEmail = QStringLiteral("Please enter a valid email.");
const QString kSignedOutMeanwhile = QStringLiteral("You signed out before the sign-in was complete");

// Sign-outs of every manager in the process.
quint64 g_processSignOuts = 0;

// The server refused the credentials or the token (as opposed to not being
// reachable, or failing otherwise).
bool isRefused(const QNetworkReply* reply)
{
    // The status is checked as well because Qt reports 403 under a different error code than
    // AuthenticationRequiredError.
    const int status = IApiClient::status(reply);
    return reply->error() == QNetworkReply::AuthenticationRequiredError || status == 401 || status == 403;
}

// What a failed sign-in request tells the user.
QString signinError(const QNetworkReply* reply)
{
    return isRefused(reply) ? kInvalidLogin : IApiClient::errorText(reply);
}

// The account token of a sign-in or sign-up answer: printable text only.
QString accessToken(QNetworkReply* reply)
{
    // One character outside 0x21 to 0x7e rejects the whole token: "abc def" contains 0x20 and
    // gives an empty string. A missing field gives the same result, and callers treat both as no
    // token.
    const QString token = IApiClient::answer(reply).value(kAccess).toString();
    for (const QChar c : token)
        if (c.unicode() < 0x21 || c.unicode() > 0x7e)
            return QString();
    return token;
}

QJsonObject loadCountries()
{
    // A file that cannot be opened or parsed gives an empty object, so countries() then holds only
    // its first entry.
    QFile file(kCountriesResource);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}
} // namespace

IUserManager::IUserManager(QObject* parent, IOnlineContext context)
    : QObject(parent), m_context(std::move(context))
{
    // The static variable limits the QML registration to once per process, however many managers
    // are created.
    static const int registered = qmlRegisterType<IUserManager>("Corvessa", 1, 0, "IUserManager");
    Q_UNUSED(registered);
    // Has to come before loadCountries(), which could otherwise find no file to open.
    initOnlineResources();
    m_countries = loadCountries();
}

IUserManager::~IUserManager() = default;

// Only changes the pointer and announces it; the previous user is not deleted here. Deleting is
// left to releaseUser().
void IUserManager::setUser(IUser* user)
{
    m_user = user;
    emit userChanged(user);
}

QVariantList IUserManager::countries() const
{
    // The prompt takes index 0, so the first country is at index 1.
    QVariantList list{kSelect};
    // The object's keys (the codes) are in ascending order.
    for (auto it = m_countries.begin(); it != m_countries.end(); ++it)
        list.append(it.value().toString());
    return list;
}

QString IUserManager::dashboardUrl() const
{
    return IApiClient::instance()->dashboardUrl();
}

bool IUserManager::isDevelopment() const
{
    return IApiClient::instance()->isDevelopment();
}

QString IUserManager::notConfiguredError()
{
    return IApiClient::notConfiguredError();
}

bool IUserManager::validate(const QString& email)
{
    // The anchored pattern has to match the whole text, so a valid address followed by a space
    // fails. The part after the last dot needs at least two letters, and the leading word boundary
    // refuses an address that begins with a dot.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("\\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\\.[A-Z]{2,}\\b")),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(email).hasMatch();
}

QString IUserManager::signedOutMeanwhileError()
{
    return kSignedOutMeanwhile;
}

// Without settings the stored part stays 0 on both sides of a comparison, and only sign-outs of
// this process count.
IUserManager::Epoch IUserManager::epoch()
{
    Epoch now;
    now.process = g_processSignOuts;
    if (ISettings* settings = m_context.settingsObject())
        now.stored = settings->signOutEpoch();
    return now;
}

bool IUserManager::signedOutSince(const Epoch& since)
{
    const Epoch now = epoch();
    // Compares for difference rather than order: a change in either counter is enough.
    return now.process != since.process || now.stored != since.stored;
}

void IUserManager::start()
{
    if (m_started)
        return;
    // Set before the settings are looked up, so a first call that finds no settings or no token is
    // not repeated by later ones.
    m_started = true;
    ISettings* settings = m_context.settingsObject();
    if (!settings)
        return;
    const Epoch since = epoch();
    // The credential store answers through the event loop; the editor goes on
    // meanwhile.
    settings->userToken(this, [this, since](const QString& token) {
        // A sign-in, sign-up or logout answered first: the stored token is
        // older than the session the user has now.
        if (token.isEmpty() || m_tokenReplaced || signedOutSince(since))
            return;
        // The token is not passed through storeToken(): it is already stored, and setting
        // m_tokenReplaced would make getUserReplyHandler() drop the profile answer requested next.
        IApiClient::instance()->setToken(token);
        requestProfile(ProfileRequest::StoredToken, since);
    });
}

// The empty checks come before validate() so that a blank field gets its own message. Success is
// not reported here: loginSucceeded comes from getUserReplyHandler() once the profile has been
// answered.
void IUserManager::signin(const QString& email, const QString& password)
{
    if (email.isEmpty()) {
        emit loginFailed(kEnterEmail);
        return;
    }
    if (password.isEmpty()) {
        emit loginFailed(kEnterPassword);
        return;
    }
    if (!validate(email)) {
        emit loginFailed(kEnterValidEmail);
        return;
    }
    const QJsonObject body{
        {kEmail, email}, {kPassword, password}, {kAppName, QCoreApplication::applicationName()}};
    // Taken before the request is sent, so that a logout during the wait is noticed.
    const Epoch since = epoch();
    IApiClient::onFinished(IApiClient::instance()->request(IApiClient::Post, kSignin, body), this,
                           [this, since](QNetworkReply* reply) {
                               // Checked before the outcome, so a sign-out is reported as such
                               // even when the request itself failed.
                               if (signedOutSince(since)) {
                                   emit loginFailed(kSignedOutMeanwhile);
                                   return;
                               }
                               if (!IApiClient::succeeded(reply)) {
                                   emit loginFailed(signinError(reply));
                                   return;
                               }
                               const QString token = accessToken(reply);
                               if (token.isEmpty()) {
                                   emit loginFailed(kNoToken);
                                   return;
                               }
                               // Also marks the stored token as replaced, so a read begun by
                               // start() and still unanswered can no longer overwrite this
                               // session.
                               storeToken(token, since);
                               IApiClient::instance()->setToken(token);
                               requestProfile(ProfileRequest::SignIn, since);
                           });
}

void IUserManager::signup(const QString& name, const QString& email, const QString& password,
                          const QString& passwordConfirm)
{
    // The first failing check decides the message. The name is not checked; it is sent as it is
    // inside the meta object.
    QString error;
    if (email.isEmpty())
        error = kEnterEmail;
    else if (!validate(email))
        error = kEnterValidEmail;
    else if (password.isEmpty())
        error = kEnterPassword;
    else if (passwordConfirm.isEmpty())
        error = kConfirmPassword;
    else if (password != passwordConfirm)
        error = kPasswordsDiffer;
    if (!error.isEmpty()) {
        emit signupFailed(error);
        return;
    }
    const QJsonObject body{{kEmail, email}, {kPassword, password}, {kMeta, QJsonObject{{kName, name}}}};
    const Epoch since = epoch();
    IApiClient::onFinished(IApiClient::instance()->request(IApiClient::Post, kSignup, body), this,
                           [this, since](QNetworkReply* reply) {
                               if (!IApiClient::succeeded(reply)) {
                                   emit signupFailed(IApiClient::errorText(reply));
                                   return;
                               }
                               const QString token = accessToken(reply);
                               if (token.isEmpty()) {
                                   emit signupFailed(kNoToken);
                                   return;
                               }
                               // The account is made; after a sign-out its token is
                               // not kept.
                               if (!signedOutSince(since)) {
                                   storeToken(token, since);
                                   IApiClient::instance()->setToken(token);
                               }
                               // No profile is requested and no IUser is made here. The signal is
                               // sent even after a sign-out, because the account exists by then.
                               emit signupSucceeded();
                           });
}

// Takes no epoch: the outcome does not depend on who is signed in, so a logout in the meantime
// does not suppress it.
void IUserManager::passwordReset(const QString& email)
{
    if (email.isEmpty()) {
        emit passwordResetFailed(kResetEnterEmail);
        return;
    }
    if (!validate(email)) {
        emit passwordResetFailed(kResetEnterValidEmail);
        return;
    }
    IApiClient::onFinished(
        IApiClient::instance()->request(IApiClient::Post, kRecover, QJsonObject{{kEmail, email}}), this,
        [this](QNetworkReply* reply) {
            if (IApiClient::succeeded(reply))
                emit passwordResetSucceeded();
            else
                emit passwordResetFailed(IApiClient::errorText(reply));
        });
}

void IUserManager::logout()
{
    // Kept in a local because setUser(nullptr) clears m_user. Listeners learn that the user is
    // gone before releaseUser() deletes the object.
    IUser* user = m_user;
    // A sign-in that noted a count of 3 finds 4 when its answer arrives and gives up.
    ++g_processSignOuts;
    m_tokenReplaced = true;
    if (ISettings* settings = m_context.settingsObject())
        settings->signOut();
    setUser(nullptr);
    // The client's token stays: every plug-in instance of the process shares
    // it, and the others may still be signed in. The next sign-in replaces it.
    releaseUser(user);
}

// The epoch passed in is the one from the start of the sign-in. A fresh one taken here would hide
// a sign-out that happened before the profile request.
void IUserManager::requestProfile(ProfileRequest origin, const Epoch& since)
{
    IApiClient::onFinished(
        IApiClient::instance()->request(IApiClient::Get, kMe, QJsonObject(), true), this,
        [this, origin, since](QNetworkReply* reply) { getUserReplyHandler(reply, origin, since); });
}

void IUserManager::getUserReplyHandler(QNetworkReply* reply, ProfileRequest origin, const Epoch& since)
{
    // Has to precede the refusal handling: a refused old token would otherwise make forgetToken()
    // erase the newer one stored since.
    if (origin == ProfileRequest::StoredToken && m_tokenReplaced)
        return;
    if (signedOutSince(since)) {
        if (origin == ProfileRequest::SignIn)
            emit loginFailed(kSignedOutMeanwhile);
        return;
    }
    if (!IApiClient::succeeded(reply)) {
        // Only a refused token is forgotten: an unreachable server must not
        // sign the user out for good.
        if (isRefused(reply))
            forgetToken();
        if (origin == ProfileRequest::SignIn)
            emit loginFailed(IApiClient::errorText(reply));
        return;
    }
    const QJsonObject answer = IApiClient::answer(reply);
    // No user is created for a pending account, but its token stays stored.
    if (answer.value(kStatus).toString() == kPending) {
        emit loginFailed(kPendingConfirmation);
        return;
    }
    releaseUser(m_user);
    m_user = new IUser(this, m_userFirstInterval);
    // Starts the first refresh at once. With a first interval of 500 ms the next follows after
    // 1000 ms, and ready() comes then if the profile has been answered, otherwise on a later
    // refresh.
    m_user->setToken(IApiClient::instance()->token());
    connect(m_user, &IUser::ready, this, &IUserManager::ready);
    // Sent before the user is ready; userChanged follows from ready().
    emit loginSucceeded();
}

void IUserManager::ready()
{
    auto* user = qobject_cast<IUser*>(sender());
    // A user that has been replaced or released in the meantime must not be announced.
    if (!user || user != m_user)
        return;
    // The pointer is already m_user; the call is made for its userChanged signal.
    setUser(user);
}

// The flag is set even without settings, since the new token still outranks one read by start().
// The epoch's stored part goes along so that the write stays tied to the moment the sign-in began.
void IUserManager::storeToken(const QString& token, const Epoch& since)
{
    m_tokenReplaced = true;
    if (ISettings* settings = m_context.settingsObject())
        settings->setUserToken(token, since.stored);
}

// Overwrites the stored token with an empty one. The process's sign-out count stays as it is, and
// so does the token held by the client.
void IUserManager::forgetToken()
{
    m_tokenReplaced = true;
    if (ISettings* settings = m_context.settingsObject())
        settings->setUserToken(QString());
}

void IUserManager::releaseUser(IUser* user)
{
    if (!user)
        return;
    // Cuts the signals to this manager and clears m_user before the delete, so user() does not
    // return a dangling pointer. After logout() m_user is already null, hence the comparison.
    disconnect(user, nullptr, this, nullptr);
    if (m_user == user)
        m_user = nullptr;
    // Its timer and its requests in flight end with it.
    delete user;
}
