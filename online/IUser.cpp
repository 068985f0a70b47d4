/*
 * Keeps one account's profile and cloud-sync figures current by polling. Timer ticks, setToken()
 * and resetInterval() lead into updateMe(), which sends two requests and restarts the timer; the
 * answers arrive later in profileAnswered() and cloudSyncAnswered(). setMeta() shows an edit at
 * once, and two counters decide whether a profile answer may replace it. The last finished edit
 * and a successful usage report go back through resetInterval(), so the server's state arrives by
 * an ordinary refresh.
 */
#include "IUser.h"

#include "IApiClient.h"

#include <QCoreApplication>
#include <QDebug>
#include <QNetworkReply>
#include <QTimerEvent>

#include <algorithm>

namespace {
const QString kMe = QStringLiteral("/me");
const QString kCloudSync = QStringLiteral("/me/cloud_sync");
const QString kId = QStringLiteral("id");
const QString kEmail = QStringLiteral("email");
const QString kMeta = QStringLiteral("meta");
const QString kMaxDocs = QStringLiteral("max_docs");
const QString kTotalDocs = QStringLiteral("total_docs");
const QString kTotalSize = QStringLiteral("total_size");
const QString kStatus = QStringLiteral("status");

QString productKey()
{
    return QCoreApplication::applicationName().toLower();
}
} // namespace

// The lower bound of 1 matters because restartTimer() doubles the value: 0 would stay 0 and the
// timer would fire without pause.
IUser::IUser(QObject* parent, int firstInterval)
    : QObject(parent), m_firstInterval(std::clamp(firstInterval, 1, int(kMaximumInterval))),
      m_interval(m_firstInterval)
{
    m_timerId = startTimer(m_interval, Qt::CoarseTimer);
}

void IUser::setId(const QString& id)
{
    m_id = id;
    emit idChanged();
}

void IUser::setEmail(const QString& email)
{
    m_email = email;
    emit emailChanged();
}

// The token kept here only decides whether updateMe() sends requests. It is not handed to
// IApiClient, so the caller sets it there as well, as IUserManager does.
void IUser::setToken(const QString& token)
{
    m_token = token;
    emit tokenChanged();
    resetInterval(m_firstInterval);
}

QString IUser::cloudSyncStatus() const
{
    return m_cloudSync.value(kStatus).toString();
}

void IUser::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_timerId)
        updateMe();
}

void IUser::updateMe()
{
    // Without a token nothing is sent, yet the interval still grows, which is why setToken() goes
    // back to the first interval.
    if (!m_token.isEmpty()) {
        IApiClient* client = IApiClient::instance();
        // Captured when the request is sent, so that profileAnswered() can tell whether an edit
        // was made while it was under way.
        const int metaEdit = m_metaEdits;
        IApiClient::onFinished(client->request(IApiClient::Get, kMe, QJsonObject(), true), this,
                               [this, metaEdit](QNetworkReply* reply) { profileAnswered(reply, metaEdit); });
        IApiClient::onFinished(client->request(IApiClient::Get, kCloudSync, QJsonObject(), true), this,
                               [this](QNetworkReply* reply) { cloudSyncAnswered(reply); });
    }
    if (m_profileReceived && !m_readyEmitted) {
        m_readyEmitted = true;
        emit ready();
    }
    restartTimer();
}

// Leaves one timer running, also when updateMe() was called between two ticks. From 500 ms the
// waits become 1000, 2000 and so on up to 256000, then stay at 300000.
void IUser::restartTimer()
{
    if (m_timerId)
        killTimer(m_timerId);
    // The interval never exceeds the maximum, so doubling cannot overflow.
    m_interval = std::min(m_interval * 2, kMaximumInterval);
    m_timerId = startTimer(m_interval, Qt::CoarseTimer);
}

// restartTimer() doubles the value before it is used as a wait: resetInterval(100) refreshes now
// and again after 200 ms.
void IUser::resetInterval(int ms)
{
    m_interval = std::clamp(ms, 1, kMaximumInterval);
    updateMe();
}

void IUser::profileAnswered(QNetworkReply* reply, int metaEdit)
{
    if (!IApiClient::succeeded(reply))
        return;
    const QJsonObject answer = IApiClient::answer(reply);
    // A field that is missing or not text reads as an empty string and replaces the earlier value.
    m_id = answer.value(kId).toString();
    emit idChanged();
    m_email = answer.value(kEmail).toString();
    emit emailChanged();
    // An answer asked for before the latest edit reached the server holds
    // the profile from before it.
    const QJsonObject meta = answer.value(kMeta).toObject();
    // A request sent at count 0 and answered after setMeta() raised it to 1 leaves the local meta
    // alone. The pending check covers a request sent after the edit but answered before the PATCH.
    if (metaEdit == m_metaEdits && m_metaEditsPending == 0) {
        if (meta != m_meta)
            m_meta = meta;
    }
    if (m_metaEditsPending == 0)
        m_savedMeta = meta;
    emit metaChanged();
    m_profileReceived = true;
}

void IUser::cloudSyncAnswered(QNetworkReply* reply)
{
    const int status = IApiClient::status(reply);
    if (!IApiClient::succeeded(reply)) {
        qDebug().noquote() << "Failed to get usage" << IApiClient::bodyExcerpt(reply) << status;
        return;
    }
    // Without an object for this product the figures fall to 0 and hasCloudSync() turns false,
    // whereas a failed request keeps the previous figures.
    const QJsonObject cloudSync = IApiClient::answer(reply).value(productKey()).toObject();
    if (cloudSync != m_cloudSync)
        m_cloudSync = cloudSync;
    m_maxDocs = m_cloudSync.value(kMaxDocs).toInt();
    m_totalDocs = m_cloudSync.value(kTotalDocs).toInt();
    emit cloudSyncChanged();
}

void IUser::setMeta(const QJsonObject& meta, bool push)
{
    if (meta == m_meta) {
        emit metaChanged();
        return;
    }
    m_meta = meta;
    if (push) {
        ++m_metaEdits;
        ++m_metaEditsPending;
        QNetworkReply* reply =
            IApiClient::instance()->request(IApiClient::Patch, kMe, QJsonObject{{kMeta, meta}}, true);
        // With edits A and B under way, an accepted A only updates m_savedMeta. If B is then
        // refused, the profile returns to A, not to the state before both.
        IApiClient::onFinished(reply, this, [this, meta](QNetworkReply* reply) {
            const bool saved = IApiClient::succeeded(reply);
            if (saved)
                m_savedMeta = meta;
            else
                qDebug().noquote() << "Failed to update me:" << reply->errorString();
            if (--m_metaEditsPending > 0)
                return;
            // A refused edit is not shown as saved: the profile goes back to
            // what the server last confirmed.
            if (!saved && m_meta != m_savedMeta) {
                m_meta = m_savedMeta;
                emit metaChanged();
            }
            // The server's copy, edit included, comes back with this refresh.
            resetInterval(kEditInterval);
        });
    }
    emit metaChanged();
}

void IUser::setUsage(const QString& product, int totalDocs, int totalSize)
{
    // The same body is sent and signed, so a change to its fields has to be made before both uses.
    const QJsonObject body{{kTotalDocs, totalDocs}, {kTotalSize, totalSize}};
    IApiClient* client = IApiClient::instance();
    QNetworkReply* reply = client->request(
        IApiClient::Put, kCloudSync + QLatin1Char('/') + IApiClient::pathSegment(product.toLower()), body,
        true, client->sign(body));
    IApiClient::onFinished(reply, this, [this](QNetworkReply* reply) {
        if (IApiClient::succeeded(reply))
            resetInterval(m_firstInterval);
        else
            qDebug().noquote() << "Failed to set usage" << IApiClient::bodyExcerpt(reply)
                               << IApiClient::status(reply);
    });
}
