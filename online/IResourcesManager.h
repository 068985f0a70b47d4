#pragma once

#include "IOnlineContext.h"

#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>

#include <algorithm>
#include <memory>

class QNetworkReply;

// Add-ons: extra content delivered as compiled Qt resource files. The
// manager asks the server about an add-on, asks the user's permission (one
// add-on at a time, with its size), downloads it with progress, stores it as
// Addons/<identifier> in the data folder, records it in the settings
// ("addon/<identifier>") and mounts it into the resource tree.
//
// Identifiers name files: only plain names of letters, digits, ".", "_" and
// "-" (not "." or "..") are accepted, so nothing is written outside Addons/.
// An add-on announced larger than the maximum (kMaximumSize unless set) is
// refused as too large before the user is asked, and so is one announced
// without a size that is a whole, finite, non-negative number of bytes, or
// at 0 bytes (no resource file is empty). A
// download streams into a temporary file beside the add-on's, counted after
// any content encoding is undone (and its bytes on the wire bounded too),
// and is checked before it replaces anything: no larger than the size the
// server announced (and the maximum), and a resource file whose whole tree
// (every offset and length) lies inside it and whose compressed files, zlib
// or zstd, each unpack to no more than kMaximumSize (checkResourceFile()). A
// download that stops moving, or brings less than the web API client's
// minimum rate (on the wire or into the file), ends as a failed one. The new
// file is mounted first; only then is the installed one unmounted and
// replaced (atomically, by rename), so a download that fails at any step
// leaves the installed add-on in place and mounted. The settings flag and
// resourcesChanged follow only once the new file is in place and mounted.
//
// GUI thread only.
class IResourcesManager : public QObject
{
    Q_OBJECT
    /// Fraction of the current download, 0 to 1.
    Q_PROPERTY(float downloadProgress READ downloadProgress NOTIFY downloadProgressChanged)

public:
    static constexpr qint64 kMaximumSize = 512LL * 1024 * 1024;
    // The largest maximum that can be set: 2^53 bytes, the largest size a
    // JSON number announces exactly.
    static constexpr qint64 kLargestSize = 1LL << 53;

    explicit IResourcesManager(QObject* parent = nullptr, IOnlineContext context = IOnlineContext());
    ~IResourcesManager() override;

    float downloadProgress() const { return m_progress; }

    // Asks the server about an add-on; a described add-on is offered to the
    // user through requestPermissionToDownload.
    void requestResourceInfo(const QString& identifier);

    // True for a plain file name: [A-Za-z0-9._-]+, not "." or "..".
    static bool isValidIdentifier(const QString& identifier);
    // The add-on's file in the data folder; empty for an invalid identifier.
    static QString addonPath(const QString& identifier);
    // The largest add-on accepted (kMaximumSize unless set), from 0 to
    // kLargestSize.
    void setMaximumSize(qint64 bytes) { m_maximumSize = std::clamp<qint64>(bytes, 0, kLargestSize); }
    // Empty when data (size bytes) is a compiled resource file that Qt can
    // mount and read without leaving it: the header, every tree node, name
    // and data block inside the file, each node reached once, and every
    // compressed node declaring its unpacked size (zlib's prefix, the zstd
    // frame's content size), at most kMaximumSize. Otherwise the reason.
    static QString checkResourceFile(const uchar* data, qint64 size);

public slots:
    // The user agreed: download the add-on (ignored while it downloads).
    void downloadResource(const QString& identifier);
    // The user refused, or a running download is to stop.
    void cancelDownload(const QString& identifier);
    // The caller is done with the add-on.
    void finishedDownload(const QString& identifier);

signals:
    // size as the user reads it: "%1 MB" in whole megabytes (of 1048576
    // bytes, rounded down), under one megabyte "%1 KB" (of 1024 bytes), under
    // one kilobyte "%1 bytes".
    void requestPermissionToDownload(QString identifier, QString name, QString size);
    void resourcesChanged();
    void downloadProgressChanged();
    // A download that did not end in a stored, mounted add-on (not sent for
    // a cancelled one), or an add-on not offered: announced too large, empty
    // or without a valid size.
    void downloadFailed(QString identifier, QString error);

private:
    struct Download;

    void processResourceInfoReply(QNetworkReply* reply, const QString& identifier);
    void processResourceReply(const QString& identifier);
    void processPendingDownloadRequests();
    void receive(const QString& identifier);
    void progress(const QString& identifier, qint64 bytesReceived, qint64 bytesTotal);
    void fail(const QString& identifier, const QString& error);
    // What a download over its limit tells the user.
    QString tooLargeError(const Download& download) const;
    // Ends a download: its reply and temporary file go.
    void release(const QString& identifier);
    QString install(const QString& identifier, Download& download);
    void setProgress(float progress);

    IOnlineContext m_context;
    QMap<QString, QJsonObject> m_pending;
    QHash<QString, std::shared_ptr<Download>> m_downloads;
    bool m_asking = false;
    float m_progress = 0.0f;
    qint64 m_maximumSize = kMaximumSize;
};
