/*
 * Forms paths under the documents and temporary locations, makes and recognises UUID text, and
 * supplies a device token. Both path functions check the name first and touch the file system only
 * once it has passed; a refusal is logged and gives an empty string. The device token comes from a
 * replaceable function pointer, the one piece of state shared between calls.
 */
#include "ISystem.h"

#include "DeviceToken.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUuid>

#include <atomic>

namespace {

// Null selects readProductSerial(). Atomic, so replacing the source on one thread while another
// reads it is not a data race.
std::atomic<ISystem::DeviceTokenSource> g_deviceTokenSource{nullptr};

QString firstLocation(QStandardPaths::StandardLocation location)
{
    const QStringList locations = QStandardPaths::standardLocations(location);
    return locations.isEmpty() ? QString() : locations.first();
}

QString dataFolder()
{
    const QString documents = firstLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        return {};
    return QStringLiteral("%1/%2/%3")
        .arg(documents, QCoreApplication::organizationName(), QCoreApplication::applicationName());
}

// True when folder/name, once "." and ".." are resolved, is the folder itself
// or lies inside it.
bool staysInside(const QString& folder, const QString& name)
{
    const QString root = QDir::cleanPath(folder);
    const QString target = QDir::cleanPath(folder + QLatin1Char('/') + name);
    // Comparing with the slash appended keeps siblings out: for folder /d/app, the name "../app2"
    // resolves to /d/app2, which starts with /d/app but not with /d/app/.
    return target == root || target.startsWith(root + QLatin1Char('/'));
}

bool isSingleFolderName(const QString& name)
{
    // The last test matters where the native separator is a backslash, as on Windows.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !QDir::isAbsolutePath(name) && !name.contains(QLatin1Char('/')) &&
           !name.contains(QDir::separator());
}

} // namespace

ISystem::ISystem(QObject* parent) : QObject(parent) {}

QString ISystem::path(const QString& name)
{
    const QString folder = dataFolder();
    if (folder.isEmpty()) {
        qWarning() << "No documents location: cannot form the data path of" << name;
        return {};
    }
    if (!staysInside(folder, name)) {
        qWarning() << "Refusing a data path outside the data folder:" << name;
        return {};
    }
    if (!QFileInfo::exists(folder))
        QDir().mkpath(folder);
    // The name is joined as it was given, so "a/../b" passes the check and comes back unresolved.
    return QStringLiteral("%1/%2").arg(folder, name);
}

QString ISystem::tmpPath(const QString& name)
{
    if (!isSingleFolderName(name)) {
        qWarning() << "Refusing a scratch folder name that is not a single folder name:" << name;
        return {};
    }
    const QString temp = firstLocation(QStandardPaths::TempLocation);
    if (temp.isEmpty()) {
        qWarning() << "No temporary location: cannot form the scratch folder" << name;
        return {};
    }
    const QString folder = QStringLiteral("%1/%2").arg(temp, name);

    // A link is removed itself, never followed: another user of a shared
    // temporary folder must not be able to point the removal elsewhere.
    const QFileInfo entry(folder);
    // The link test must come before isDir(), which is also true of a link to a directory.
    if (entry.isSymLink() || entry.isFile())
        QFile::remove(folder);
    else if (entry.isDir())
        QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return folder;
}

QString ISystem::uuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

bool ISystem::isUuid(const QString& text)
{
    // \A and \z are used because $ would also match before a final line feed.
    static const QRegularExpression form(
        QStringLiteral("\\A[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\\z"));
    return form.match(text).hasMatch();
}

QString ISystem::deviceToken()
{
    // Loaded once, so the null test and the call see the same pointer even if the source is
    // replaced in between.
    const DeviceTokenSource source = g_deviceTokenSource.load();
    return source ? source() : readProductSerial();
}

void ISystem::setDeviceTokenSource(DeviceTokenSource source)
{
    g_deviceTokenSource.store(source);
}
