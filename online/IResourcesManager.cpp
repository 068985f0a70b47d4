#include "IResourcesManager.h"

#include "IApiClient.h"
#include "ISettings.h"
#include "ISystem.h"

#include <QDebug>
#include <QDir>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QResource>
#include <QSaveFile>

#include <algorithm>

namespace {
const QString kInfo = QStringLiteral("/products/modules/resource/info");
const QString kResource = QStringLiteral("/products/modules/resource");
const QString kIdentifier = QStringLiteral("identifier");
const QString kName = QStringLiteral("name");
const QString kSize = QStringLiteral("size");
const QString kAddons = QStringLiteral("Addons");
const QString kSettingsKey = QStringLiteral("addon/%1");
const QByteArray kResourceMagic = QByteArrayLiteral("qres");
constexpr qint64 kMegabyte = 1048576;
// More mounts of one file than this are not made by anyone.
constexpr int kMaximumMounts = 64;

// The announced size in bytes; 0 when absent or not a size.
qint64 announcedSize(const QJsonObject& description)
{
    const double size = description.value(kSize).toDouble();
    if (!(size > 0) || size > 9.0e15)
        return 0;
    return static_cast<qint64>(size);
}
} // namespace

struct IResourcesManager::Download
{
    QNetworkReply* reply = nullptr;
    std::unique_ptr<QSaveFile> file;
    qint64 announced = 0;
    qint64 limit = 0;
    qint64 received = 0;
    QByteArray head; // the first bytes, for the resource file check
};

IResourcesManager::IResourcesManager(QObject* parent, IOnlineContext context)
    : QObject(parent), m_context(std::move(context))
{
}

IResourcesManager::~IResourcesManager()
{
    for (const auto& download : qAsConst(m_downloads)) {
        download->reply->disconnect(this);
        delete download->reply; // aborts it
    }
}

bool IResourcesManager::isValidIdentifier(const QString& identifier)
{
    static const QRegularExpression plain(QStringLiteral("\\A[A-Za-z0-9._-]+\\z"));
    return identifier != QLatin1String(".") && identifier != QLatin1String("..") && plain.match(identifier).hasMatch();
}

QString IResourcesManager::addonPath(const QString& identifier)
{
    if (!isValidIdentifier(identifier))
        return QString();
    return ISystem::path(kAddons + QLatin1Char('/') + identifier);
}

void IResourcesManager::requestResourceInfo(const QString& identifier)
{
    if (!isValidIdentifier(identifier)) {
        qWarning() << "Not an add-on identifier:" << identifier;
        return;
    }
    IApiClient* client = IApiClient::instance();
    const QJsonObject body{{kIdentifier, identifier}};
    IApiClient::onFinished(client->request(IApiClient::Post, kInfo, body, false, client->sign(body)), this,
                           [this, identifier](QNetworkReply* reply) { processResourceInfoReply(reply, identifier); });
}

void IResourcesManager::processResourceInfoReply(QNetworkReply* reply, const QString& identifier)
{
    if (reply->error() != QNetworkReply::NoError || IApiClient::status(reply) != 200)
        return;
    m_pending.insert(identifier, IApiClient::answer(reply));
    processPendingDownloadRequests();
}

void IResourcesManager::processPendingDownloadRequests()
{
    if (m_pending.isEmpty() || m_asking)
        return;
    const QString identifier = m_pending.firstKey();
    const QJsonObject description = m_pending.first();
    const QString size = QStringLiteral("%1 MB").arg(announcedSize(description) / kMegabyte);
    // Set first: a receiver may answer at once.
    m_asking = true;
    emit requestPermissionToDownload(identifier, description.value(kName).toString(), size);
}

void IResourcesManager::downloadResource(const QString& identifier)
{
    m_asking = false;
    if (m_downloads.contains(identifier))
        return;
    const QString path = addonPath(identifier);
    if (path.isEmpty()) {
        qWarning() << "Not an add-on identifier:" << identifier;
        return;
    }

    auto download = std::make_shared<Download>();
    download->announced = announcedSize(m_pending.value(identifier));
    download->limit = download->announced > 0 ? std::min(download->announced, m_maximumSize) : m_maximumSize;
    QDir().mkpath(ISystem::path(kAddons));
    download->file = std::make_unique<QSaveFile>(path);
    if (!download->file->open(QIODevice::WriteOnly)) {
        emit downloadFailed(identifier, download->file->errorString());
        return;
    }

    IApiClient* client = IApiClient::instance();
    const QJsonObject body{{kIdentifier, identifier}};
    download->reply = client->request(IApiClient::Post, kResource, body, true, client->sign(body));
    download->reply->setParent(this);
    // Read as it arrives into the file: nothing is held whole in memory.
    IApiClient::streamReply(download->reply);
    m_downloads.insert(identifier, download);
    connect(download->reply, &QNetworkReply::readyRead, this, [this, identifier] { receive(identifier); });
    connect(download->reply, &QNetworkReply::downloadProgress, this,
            [this, identifier](qint64 received, qint64 total) { progress(identifier, received, total); });
    connect(download->reply, &QNetworkReply::finished, this, [this, identifier] { processResourceReply(identifier); });
}

void IResourcesManager::receive(const QString& identifier)
{
    const std::shared_ptr<Download> download = m_downloads.value(identifier);
    if (!download)
        return;
    const QByteArray data = download->reply->readAll();
    download->received += data.size();
    if (download->received > download->limit) {
        fail(identifier, QStringLiteral("The add-on is larger than announced"));
        return;
    }
    if (download->head.size() < kResourceMagic.size())
        download->head += data.left(kResourceMagic.size() - download->head.size());
    if (download->file->write(data) != data.size())
        fail(identifier, download->file->errorString());
}

void IResourcesManager::progress(const QString& identifier, qint64 bytesReceived, qint64 bytesTotal)
{
    const std::shared_ptr<Download> download = m_downloads.value(identifier);
    if (!download)
        return;
    if (bytesTotal > download->limit) {
        fail(identifier, QStringLiteral("The add-on is larger than announced"));
        return;
    }
    // Without a total from the transfer, the announced size stands in.
    const qint64 total = bytesTotal > 0 ? bytesTotal : download->announced;
    setProgress(total > 0 ? std::clamp(float(double(bytesReceived) / double(total)), 0.0f, 1.0f) : 0.0f);
}

void IResourcesManager::setProgress(float progress)
{
    m_progress = progress;
    emit downloadProgressChanged();
}

void IResourcesManager::processResourceReply(const QString& identifier)
{
    const std::shared_ptr<Download> download = m_downloads.value(identifier);
    if (!download)
        return;
    QNetworkReply* reply = download->reply;
    if (reply->error() != QNetworkReply::NoError || IApiClient::status(reply) != 200) {
        fail(identifier, reply->error() != QNetworkReply::NoError
                             ? reply->errorString()
                             : QStringLiteral("The server answered %1").arg(IApiClient::status(reply)));
        return;
    }
    receive(identifier);
    if (!m_downloads.contains(identifier))
        return; // too large
    const QString error = install(identifier, *download);
    release(identifier);
    if (!error.isEmpty()) {
        emit downloadFailed(identifier, error);
        return;
    }
    if (ISettings* settings = m_context.settingsObject())
        settings->setValue(kSettingsKey.arg(identifier), true);
    setProgress(1.0f);
    emit resourcesChanged();
}

QString IResourcesManager::install(const QString& identifier, Download& download)
{
    if (download.head != kResourceMagic)
        return QStringLiteral("The download is not a resource file");
    const QString path = addonPath(identifier);
    // A mounted file must not change under its mapping: unmount it, then
    // replace the file (a new one, by rename).
    int mounts = 0;
    while (mounts < kMaximumMounts && QResource::unregisterResource(path))
        ++mounts;
    if (!download.file->commit()) {
        if (mounts > 0)
            QResource::registerResource(path);
        return download.file->errorString();
    }
    if (!QResource::registerResource(path))
        return QStringLiteral("The add-on could not be mounted");
    return QString();
}

void IResourcesManager::fail(const QString& identifier, const QString& error)
{
    release(identifier);
    emit downloadFailed(identifier, error);
}

void IResourcesManager::release(const QString& identifier)
{
    const std::shared_ptr<Download> download = m_downloads.take(identifier);
    if (!download)
        return;
    QNetworkReply* reply = download->reply;
    reply->disconnect(this);
    if (!reply->isFinished())
        reply->abort();
    reply->deleteLater();
    // A file not committed is discarded with its temporary file.
    download->file.reset();
}

void IResourcesManager::cancelDownload(const QString& identifier)
{
    m_asking = false;
    m_pending.remove(identifier);
    release(identifier);
    processPendingDownloadRequests();
}

void IResourcesManager::finishedDownload(const QString& identifier)
{
    m_asking = false;
    m_pending.remove(identifier);
    processPendingDownloadRequests();
}
