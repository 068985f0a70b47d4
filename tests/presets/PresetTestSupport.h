#pragma once

// Helpers shared by the preset tests: a private data folder per test, file
// helpers and a small controller that owns a real kernel and the product's
// patch manager with its Default patch.

#include "IController.h"
#include "IPatch.h"
#include "IPatchBank.h"
#include "ISystem.h"
#include "TreeSnapshot.h"
#include "ZMKernel.h"
#include "ZMPatchManager.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QtTest>

#include <algorithm>

namespace presets_test {

inline void setApplicationNames()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Corvessa"));
    QCoreApplication::setApplicationName(QStringLiteral("ZELM"));
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.3"));
}

// Empties the data folder (under the test's private home) and returns it.
inline QString freshDataFolder()
{
    const QString folder = ISystem::path(QString());
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return folder;
}

inline QString dataPath(const QString& name)
{
    return ISystem::path(name);
}

inline QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes in place, truncating first (the way a simple editor saves).
inline bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

// Writes a new file and renames it over path (the way most programs save).
inline bool replaceBytes(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(bytes);
    return file.commit();
}

inline QJsonArray readArray(const QString& path)
{
    return QJsonDocument::fromJson(readBytes(path)).array();
}

inline QByteArray arrayText(const QJsonArray& array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

inline QJsonObject preset(const QString& id, const QString& name, const QJsonObject& parameters = {},
                          const QStringList& tags = {})
{
    QJsonObject json;
    if (!id.isNull())
        json.insert(QStringLiteral("id"), id);
    json.insert(QStringLiteral("name"), name);
    json.insert(QStringLiteral("parameters"), parameters);
    json.insert(QStringLiteral("tags"), QJsonArray::fromStringList(tags));
    return json;
}

inline QStringList names(const QList<IPatch*>& patches)
{
    QStringList result;
    for (const IPatch* patch : patches)
        result.append(patch->name());
    return result;
}

inline QStringList bankNames(const QList<IPatchBank*>& banks)
{
    QStringList result;
    for (const IPatchBank* bank : banks)
        result.append(bank->name());
    return result;
}

// The controller as the product wires it, reduced to what presets need: a
// real kernel, the product's patch manager and the Default patch (every
// parameter at its table default), selected.
class TestController : public IController
{
public:
    TestController() : IController(nullptr, 1, QStringLiteral("Corvessa"), QStringLiteral("ZELM"))
    {
        setVersion(2, 0, 3);
        auto* kernel = new ZMKernel(this);
        auto* manager = new ZMPatchManager(this);
        setPresetsAndKernel(manager, kernel);

        auto* reference = new IPatch(manager);
        reference->setName(QStringLiteral("Default"));
        const auto table = kernel->parameters();
        for (auto it = table.cbegin(); it != table.cend(); ++it)
            reference->setParameter(it.key(), it.value().defaultValue, true);
        reference->save(false);

        manager->setDefaultPatch(reference);
        manager->setPatch(reference);
    }

    ZMPatchManager* manager() const { return static_cast<ZMPatchManager*>(m_patchManager); }
};

} // namespace presets_test

namespace presets_test {

// A small file of tests/presets/fixtures/, with "@SOURCE@" replaced by source.
inline QByteArray fixture(const QString& name, const QString& source = QString())
{
    QByteArray text = readBytes(QStringLiteral(ZELM_PRESET_FIXTURES) + QLatin1Char('/') + name);
    return text.replace("@SOURCE@", source.toUtf8());
}

using test_support::treeSnapshot;

} // namespace presets_test
