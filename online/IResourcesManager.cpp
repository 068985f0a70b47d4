#include "IResourcesManager.h"

#include "IApiClient.h"
#include "IFileWriter.h"
#include "ISettings.h"
#include "ISystem.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QResource>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {
const QString kInfo = QStringLiteral("/products/modules/resource/info");
const QString kResource = QStringLiteral("/products/modules/resource");
const QString kIdentifier = QStringLiteral("identifier");
const QString kName = QStringLiteral("name");
const QString kSize = QStringLiteral("size");
const QString kAddons = QStringLiteral("Addons");
const QString kSettingsKey = QStringLiteral("addon/%1");
const char kResourceMagic[] = {'q', 'r', 'e', 's'};
const QString kNotAResourceFile = QStringLiteral("The download is not a resource file");
const QString kDamaged = QStringLiteral("The add-on is damaged");
const QString kLargerThanAnnounced = QStringLiteral("The add-on is larger than announced");
constexpr qint64 kMegabyte = 1048576;

// A size as the user reads it: whole megabytes (of 1048576 bytes), or
// kilobytes or bytes below one.
QString sizeText(qint64 bytes)
{
    if (bytes >= kMegabyte)
        return QStringLiteral("%1 MB").arg(bytes / kMegabyte);
    if (bytes >= 1024)
        return QStringLiteral("%1 KB").arg(bytes / 1024);
    return QStringLiteral("%1 bytes").arg(bytes);
}

// An add-on over the largest size accepted.
QString tooLargeText(qint64 maximum)
{
    return QStringLiteral("The add-on is too large (the limit is %1)").arg(sizeText(maximum));
}

// A file in an add-on that would unpack beyond the bound.
const QString kFileTooLarge = QStringLiteral("The add-on is too large: a file in it unpacks to more than %1")
                                  .arg(sizeText(IResourcesManager::kMaximumSize));
// More mounts of one file than this are not made by anyone.
constexpr int kMaximumMounts = 64;

// An add-on whose description holds no size, or one that is not a whole,
// finite, non-negative number of bytes.
const QString kNoSize = QStringLiteral("The service gave no valid size for the add-on");

// The size the service announced in bytes, as a JSON number holds it; -1
// when it is absent or not a size.
double announcedBytes(const QJsonObject& description)
{
    const QJsonValue value = description.value(kSize);
    if (!value.isDouble())
        return -1;
    const double size = value.toDouble();
    if (!std::isfinite(size) || size < 0 || size != std::floor(size))
        return -1;
    return size;
}
} // namespace

struct IResourcesManager::Download
{
    QNetworkReply* reply = nullptr;
    // The add-on's file in the making (IFileWriter): removed with the
    // download unless it took the installed file's place.
    std::unique_ptr<IFileWriter> file;
    qint64 announced = -1; // -1: not known
    qint64 limit = 0;
    qint64 received = 0;
};

namespace {
// The compiled resource format: a header ("qres", version, then the offsets
// of the tree, the data and the names, big-endian; version 3 adds flags),
// a tree of fixed-size nodes (14 bytes; 22 from version 2, with a time
// stamp), names as a 16-bit length, a 32-bit hash and UTF-16 text, data as a
// 32-bit length and the bytes. A file node's flags name its compression:
// zlib data begins with its unpacked size (32 bits, big-endian), zstd data is
// one zstd frame. Qt reads a node with both flags as stored, uncompressed.
constexpr quint16 kCompressed = 0x01;
constexpr quint16 kDirectory = 0x02;
constexpr quint16 kCompressedZstd = 0x04;
constexpr quint32 kZstdMagic = 0xFD2FB528;

quint32 read32(const uchar* at)
{
    return qFromBigEndian<quint32>(at);
}

quint16 read16(const uchar* at)
{
    return qFromBigEndian<quint16>(at);
}

// The content size a zstd frame's header declares (what Qt allocates to
// unpack it); -1 when the data is not a zstd frame or declares no size.
qint64 zstdContentSize(const uchar* frame, qint64 length)
{
    // Magic (4), frame header descriptor (1), window descriptor (1, unless
    // single segment), dictionary id (0, 1, 2 or 4), content size (0, 1, 2,
    // 4 or 8; little-endian, the 2-byte form offset by 256).
    if (length < 5 || qFromLittleEndian<quint32>(frame) != kZstdMagic)
        return -1;
    const uchar descriptor = frame[4];
    const int sizeFlag = descriptor >> 6;
    const bool singleSegment = (descriptor & 0x20) != 0;
    if (descriptor & 0x08) // reserved
        return -1;
    const int dictionaryBytes = (descriptor & 0x03) == 3 ? 4 : (descriptor & 0x03);
    const int sizeBytes = sizeFlag == 0 ? (singleSegment ? 1 : 0) : (1 << sizeFlag);
    if (sizeBytes == 0)
        return -1;
    const qint64 at = 5 + (singleSegment ? 0 : 1) + dictionaryBytes;
    if (at + sizeBytes > length)
        return -1;
    const uchar* field = frame + at;
    switch (sizeBytes) {
    case 1:
        return field[0];
    case 2:
        return qint64(qFromLittleEndian<quint16>(field)) + 256;
    case 4:
        return qint64(qFromLittleEndian<quint32>(field));
    default: {
        const quint64 size = qFromLittleEndian<quint64>(field);
        return size > quint64(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                  : qint64(size);
    }
    }
}
} // namespace

QString IResourcesManager::checkResourceFile(const uchar* data, qint64 size)
{
    if (!data || size < 20 || std::memcmp(data, kResourceMagic, sizeof kResourceMagic) != 0)
        return kNotAResourceFile;
    const quint32 version = read32(data + 4);
    if (version < 1 || version > 3)
        return kNotAResourceFile;
    const qint64 header = version >= 3 ? 24 : 20;
    if (size < header)
        return kDamaged;
    const qint64 tree = read32(data + 8);
    const qint64 payload = read32(data + 12);
    const qint64 names = read32(data + 16);
    if (version >= 3 && (read32(data + 20) & ~quint32(kCompressed | kCompressedZstd)) != 0)
        return kDamaged;
    const qint64 nodeSize = version >= 2 ? 22 : 14;
    if (tree < header || tree + nodeSize > size || payload >= size || names >= size)
        return kDamaged;
    const qint64 nodes = (size - tree) / nodeSize;

    // Every node from the root down, each once: a node reached twice would
    // make a walk of the tree endless.
    std::vector<bool> seen(std::size_t(nodes), false);
    std::vector<qint64> pending{0};
    seen[0] = true;
    while (!pending.empty()) {
        const qint64 index = pending.back();
        pending.pop_back();
        const uchar* node = data + tree + index * nodeSize;
        const quint16 flags = read16(node + 4);
        if ((flags & ~(kCompressed | kDirectory | kCompressedZstd)) != 0)
            return kDamaged;
        if (index != 0) {
            const qint64 name = names + read32(node);
            if (name + 6 > size || name + 6 + 2 * qint64(read16(data + name)) > size)
                return kDamaged;
        }
        if (flags & kDirectory) {
            const qint64 count = read32(node + 6);
            const qint64 first = read32(node + 10);
            if (count > 0 && first + count > nodes)
                return kDamaged;
            for (qint64 child = first; child < first + count; ++child) {
                if (seen[std::size_t(child)])
                    return kDamaged;
                seen[std::size_t(child)] = true;
                pending.push_back(child);
            }
        } else {
            if (index == 0)
                return kDamaged; // the root is a directory
            const qint64 block = payload + read32(node + 10);
            if (block + 4 > size)
                return kDamaged;
            const qint64 length = read32(data + block);
            if (block + 4 + length > size)
                return kDamaged;
            // Unpacking allocates the size the compressed data declares: every
            // method's is bounded, and data that declares none is refused.
            const quint16 compression = flags & (kCompressed | kCompressedZstd);
            if (compression == kCompressed) {
                if (length < 4)
                    return kDamaged;
                if (read32(data + block + 4) > kMaximumSize)
                    return kFileTooLarge;
            }
            if (compression == kCompressedZstd) {
                const qint64 unpacked = zstdContentSize(data + block + 4, length);
                if (unpacked < 0)
                    return kDamaged;
                if (unpacked > kMaximumSize)
                    return kFileTooLarge;
            }
        }
    }
    return QString();
}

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
    return identifier != QLatin1String(".") && identifier != QLatin1String("..") &&
           plain.match(identifier).hasMatch();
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
    IApiClient::onFinished(
        client->request(IApiClient::Post, kInfo, body, false, client->sign(body)), this,
        [this, identifier](QNetworkReply* reply) { processResourceInfoReply(reply, identifier); });
}

void IResourcesManager::processResourceInfoReply(QNetworkReply* reply, const QString& identifier)
{
    if (reply->error() != QNetworkReply::NoError || IApiClient::status(reply) != 200)
        return;
    const QJsonObject description = IApiClient::answer(reply);
    // One that can never be installed is not offered, nor one whose size
    // the user cannot be told. (A size above the maximum, which is at most
    // kLargestSize, is refused before it is made an integer.)
    const double size = announcedBytes(description);
    if (size < 0) {
        emit downloadFailed(identifier, kNoSize);
        return;
    }
    if (size > double(m_maximumSize)) {
        emit downloadFailed(identifier, tooLargeText(m_maximumSize));
        return;
    }
    m_pending.insert(identifier, description);
    processPendingDownloadRequests();
}

void IResourcesManager::processPendingDownloadRequests()
{
    if (m_pending.isEmpty() || m_asking)
        return;
    const QString identifier = m_pending.firstKey();
    const QJsonObject description = m_pending.first();
    // Only descriptions with a size within the maximum are pending.
    const QString size = sizeText(qint64(announcedBytes(description)));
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
    const double announced = announcedBytes(m_pending.value(identifier));
    download->announced = announced >= 0 && announced <= double(m_maximumSize) ? qint64(announced) : -1;
    download->limit = download->announced >= 0 ? download->announced : m_maximumSize;
    QDir().mkpath(ISystem::path(kAddons));
    // Written as every file of the product is: beside the add-on's file,
    // under its lock, through a link to a regular file, never over anything
    // else, and in its place only once every byte is on the disk.
    download->file = std::make_unique<IFileWriter>(path);
    if (!download->file->open()) {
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
    connect(download->reply, &QNetworkReply::finished, this,
            [this, identifier] { processResourceReply(identifier); });
}

void IResourcesManager::receive(const QString& identifier)
{
    const std::shared_ptr<Download> download = m_downloads.value(identifier);
    if (!download)
        return;
    // The bytes are counted as they are stored, after any content encoding
    // is undone: a compressed answer meets the same limit as a plain one, a
    // piece at a time.
    bool tooLarge = false;
    bool notWritten = false;
    const bool read = IApiClient::readBody(download->reply, [&](const QByteArray& piece) {
        download->received += piece.size();
        if (download->received > download->limit) {
            tooLarge = true;
            return false;
        }
        if (download->file->write(piece) != piece.size()) {
            notWritten = true;
            return false;
        }
        return true;
    });
    // What crosses the wire is bounded as well: data that inflates to
    // little or nothing (endless empty gzip members) cannot run on.
    if (read && IApiClient::bodyBytesRead(download->reply) > IApiClient::encodedLimit(download->limit))
        tooLarge = true;
    else if (read)
        return;
    if (tooLarge)
        fail(identifier, tooLargeError(*download));
    else if (notWritten)
        fail(identifier, download->file->errorString());
    else
        fail(identifier, IApiClient::errorText(download->reply));
}

QString IResourcesManager::tooLargeError(const Download& download) const
{
    // Within the maximum, the announced size is the limit the add-on broke.
    if (download.announced >= 0 && download.announced <= m_maximumSize)
        return kLargerThanAnnounced;
    return tooLargeText(m_maximumSize);
}

void IResourcesManager::progress(const QString& identifier, qint64 bytesReceived, qint64 bytesTotal)
{
    const std::shared_ptr<Download> download = m_downloads.value(identifier);
    if (!download)
        return;
    // A plain answer's length is its size; an encoded one's only says how
    // much comes over the wire.
    const bool encoded = IApiClient::isEncoded(download->reply);
    if (bytesTotal > (encoded ? IApiClient::encodedLimit(download->limit) : download->limit)) {
        fail(identifier, tooLargeError(*download));
        return;
    }
    // Without a total from the transfer, the announced size stands in.
    const qint64 total = bytesTotal > 0 && !encoded ? bytesTotal : download->announced;
    const qint64 received = encoded ? download->received : bytesReceived;
    setProgress(total > 0 ? std::clamp(float(double(received) / double(total)), 0.0f, 1.0f) : 0.0f);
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
    if (!IApiClient::succeeded(reply)) {
        fail(identifier, IApiClient::errorText(reply));
        return;
    }
    if (IApiClient::status(reply) != 200) {
        fail(identifier,
             QStringLiteral("The service answered with status %1").arg(IApiClient::status(reply)));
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
    IFileWriter& file = *download.file;
    if (!file.seal())
        return file.errorString();
    const QString temporary = file.temporaryPath();
    QFile written(temporary);
    if (!written.open(QIODevice::ReadOnly))
        return written.errorString();
    const qint64 size = written.size();
    uchar* bytes = size > 0 ? written.map(0, size) : nullptr;
    const QString damaged = checkResourceFile(bytes, size);
    if (bytes)
        written.unmap(bytes);
    written.close();
    if (!damaged.isEmpty())
        return damaged;

    // The new file is mounted before the installed one is touched.
    if (!QResource::registerResource(temporary))
        return QStringLiteral("The add-on could not be mounted");
    // A mounted file must not change under its mapping: the installed one
    // is unmounted and replaced by a new file (a rename).
    const QString path = addonPath(identifier);
    int mounts = 0;
    while (mounts < kMaximumMounts && QResource::unregisterResource(path))
        ++mounts;
    if (!file.commit()) {
        if (mounts > 0)
            QResource::registerResource(path);
        QResource::unregisterResource(temporary);
        return file.errorString();
    }
    // The same bytes under the add-on's own name; the temporary mount goes.
    const bool mounted = QResource::registerResource(path);
    QResource::unregisterResource(temporary);
    return mounted ? QString() : QStringLiteral("The add-on could not be mounted");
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
    // A download not installed is discarded with its temporary file.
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
