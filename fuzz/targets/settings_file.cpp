// The settings file (INI text, read and written by ISettingsFile alone),
// first through that reader itself, then through the product's settings
// object. The same text also stands in every file QSettings could read as a
// fallback (the organisation's file and the system's configuration files).
//
// What must hold for the reader: it yields only the value types the product
// stores; what it yields, written and read again, reads without loss and
// writes the same text again; for a text whose values are all plain texts
// and lists of texts (no typed "@" form, which stock QSettings would hand to
// Qt's variant stream), it yields what stock QSettings (IniFormat) yields. For the settings: every property
// reads; after one setting is written (which rewrites the file) new settings read every other property as
// before; a file set aside is kept byte for byte; the fallback files are neither changed nor set aside; the
// account token never reaches the file; nothing outside the settings and data folders changes.

#include "FuzzSupport.h"

#include "ISettingsFile.h"
#include "MemoryCredentialStore.h"
#include "SettingsText.h"
#include "ZMSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaProperty>
#include <QStringList>

#include <algorithm>
#include <sys/stat.h>
#include <utime.h>

using fuzz::Sandbox;

namespace {

QString settingsFile()
{
    return Sandbox::get().configFolder() + QStringLiteral("/Corvessa/ZELM.conf");
}

// The system's configuration folder, set in XDG_CONFIG_DIRS.
QString systemConfigFolder()
{
    return Sandbox::get().configFolder() + QStringLiteral("/system");
}

QStringList fallbackFiles()
{
    return {Sandbox::get().configFolder() + QStringLiteral("/Corvessa.conf"),
            systemConfigFolder() + QStringLiteral("/Corvessa/ZELM.conf"),
            systemConfigFolder() + QStringLiteral("/Corvessa.conf")};
}

// Every readable property of the object as text, by name.
QStringList properties(ISettings& settings)
{
    QStringList rows;
    const QMetaObject* meta = settings.metaObject();
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        const QVariant value = property.read(&settings);
        QString shown;
        if (property.name() == QByteArray("colorScheme"))
            shown = settings.colorScheme() ? settings.colorScheme()->name() : QStringLiteral("<null>");
        else if (value.canConvert<QString>())
            shown = value.toString();
        else
            continue;
        rows.append(QString::fromLatin1(property.name()) + QLatin1String(": ") + shown);
    }
    rows.append(QStringLiteral("midi in x: %1").arg(settings.isMidiInputDeviceActive(QStringLiteral("x"))));
    rows.append(QStringLiteral("midi out x: %1").arg(settings.isMidiOutputDeviceActive(QStringLiteral("x"))));
    return rows;
}

// True when value and everything in it is of a type the product stores.
// Written out here apart from the reader's own list on purpose: the check
// must not trust the code it checks.
bool hasStoredTypes(const QVariant& value)
{
    switch (value.userType()) {
    case QMetaType::UnknownType:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::QChar:
    case QMetaType::QString:
    case QMetaType::QStringList:
    case QMetaType::QByteArray:
        return true;
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        return std::all_of(map.cbegin(), map.cend(), hasStoredTypes);
    }
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        return std::all_of(list.cbegin(), list.cend(), hasStoredTypes);
    }
    default:
        return false;
    }
}

QString lookupForm(const QString& key)
{
    return key.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

// The reader against stock QSettings' INI reader, for a text read into
// plain texts and lists of texts only. Keys QSettings stores with "/"
// doubled or at an end, which its lookups never find, are not compared.
void checkAgainstQSettings(const QByteArray& input, const QSettings::SettingsMap& ours)
{
    // One file for every input, with a time of its own each time: QSettings
    // keeps what it read of a path while the file's size and time stay, and
    // keeps a path's state for the life of the process.
    static long run = 0;
    const QString path = Sandbox::get().configFolder() + QStringLiteral("/oracle.ini");
    Sandbox::writeFile(path, input);
    ++run;
    const struct utimbuf times = {2000000000 + run, 2000000000 + run};
    ::utime(QFile::encodeName(path).constData(), &times);
    QSettings::SettingsMap mine = ours;
    QSettings::SettingsMap theirs;
    {
        QSettings qt(path, QSettings::IniFormat);
        QStringList unreachable;
        for (const QString& key : qt.allKeys()) {
            if (key.isEmpty())
                continue;
            if (lookupForm(key) != key)
                unreachable.append(lookupForm(key));
            else
                theirs.insert(key, qt.value(key));
        }
        for (const QString& key : unreachable)
            theirs.remove(key), mine.remove(key);
    }
    mine.remove(QString());
    QFile::remove(path);
    FUZZ_CHECK(mine.keys() == theirs.keys(),
               QStringLiteral("ours: %1\ntheirs: %2").arg(mine.keys().join('|'), theirs.keys().join('|')));
    for (auto it = theirs.cbegin(); it != theirs.cend(); ++it) {
        const QVariant value = mine.value(it.key());
        FUZZ_CHECK(value.userType() == it.value().userType() && value == it.value(), it.key());
    }
}

void checkReader(const QByteArray& input)
{
    QSettings::SettingsMap map;
    QStringList unreadable;
    const ISettingsFile::Result result = ISettingsFile::parse(input, map, &unreadable);
    if (result != ISettingsFile::Result::Read) {
        FUZZ_CHECK(map.isEmpty(), QStringLiteral("a refused file yielded values"));
        return;
    }
    bool plain = unreadable.isEmpty();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        FUZZ_CHECK(hasStoredTypes(it.value()), it.key());
        plain = plain && (it.value().userType() == QMetaType::QString ||
                          it.value().userType() == QMetaType::QStringList);
    }
    if (plain)
        checkAgainstQSettings(input, map);
    QStringList skipped;
    const QByteArray written = ISettingsFile::serialize(map, &skipped);
    FUZZ_CHECK(skipped.isEmpty(), skipped.join(QLatin1Char(' ')));
    if (written.size() > ISettingsFile::kMaxBytes)
        return;
    QSettings::SettingsMap again;
    QStringList unreadableAgain;
    FUZZ_CHECK(ISettingsFile::parse(written, again, &unreadableAgain) == ISettingsFile::Result::Read,
               QString::fromLatin1(written.left(200)));
    FUZZ_CHECK(unreadableAgain.isEmpty(), unreadableAgain.join(QLatin1Char(' ')));
    const QByteArray rewritten = ISettingsFile::serialize(again);
    FUZZ_CHECK(rewritten == written,
               QStringLiteral("written:\n%1\nwritten again:\n%2")
                   .arg(QString::fromLatin1(written.left(400)), QString::fromLatin1(rewritten.left(400))));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::initialize(argc, argv);
    qputenv("XDG_CONFIG_DIRS", systemConfigFolder().toLocal8Bit());
    fuzz::makeApplication();
    Sandbox::get().snapshot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static long run = 0;
    Sandbox& sandbox = Sandbox::get();
    Sandbox::writeFile(settingsFile(), data, size);
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    checkReader(input);
    for (const QString& fallback : fallbackFiles())
        Sandbox::writeFile(fallback, data, size);
    // QSettings keeps what it read while the file's size and time stay the same:
    // every input gets a time of its own.
    const struct utimbuf times = {1000000000 + ++run, 1000000000 + run};
    ::utime(settingsFile().toLocal8Bit().constData(), &times);

    auto credentials = std::make_shared<MemoryCredentialStore>();
    QStringList before;
    {
        ZMSettings settings(nullptr, QStringLiteral("Corvessa"), QStringLiteral("ZELM"), credentials);
        before = properties(settings);
        settings.setFavorite(QStringLiteral("fuzzed favourite"));
        settings.setUserToken(QStringLiteral("fuzz-token-5f3a"));
        settings.sync();
    }
    FUZZ_CHECK(!Sandbox::readFile(settingsFile()).contains("fuzz-token-5f3a"), settingsFile());
    {
        ZMSettings settings(nullptr, QStringLiteral("Corvessa"), QStringLiteral("ZELM"), credentials);
        QStringList after = properties(settings);
        FUZZ_CHECK(settings.favorite() == QStringLiteral("fuzzed favourite"), settings.favorite());
        const QString favourite = QStringLiteral("favorite: ");
        before.erase(std::remove_if(before.begin(), before.end(),
                                    [&](const QString& row) { return row.startsWith(favourite); }),
                     before.end());
        after.erase(std::remove_if(after.begin(), after.end(),
                                   [&](const QString& row) { return row.startsWith(favourite); }),
                    after.end());
        FUZZ_CHECK(
            after == before,
            QStringLiteral("loaded:\n%1\nafter a write:\n%2").arg(before.join('\n'), after.join('\n')));
    }
    // The fallback files are never touched.
    for (const QString& fallback : fallbackFiles()) {
        FUZZ_CHECK(Sandbox::readFile(fallback) == input, fallback);
        const QFileInfo file(fallback);
        FUZZ_CHECK(
            file.absoluteDir().entryList({file.fileName() + QStringLiteral(".unreadable-*")}).isEmpty(),
            fallback);
    }
    // A file set aside is kept as it was. A file kept when a write trimmed it
    // to the caps is the file as it stood then, which may be one a write of
    // this run made from the input: it holds every value the input held
    // (the favourite and the token aside, which the run changed).
    const QDir folder = QFileInfo(settingsFile()).absoluteDir();
    for (const QString& kept : folder.entryList({QStringLiteral("ZELM.conf.unreadable-*")}, QDir::Files)) {
        FUZZ_CHECK(Sandbox::readFile(folder.filePath(kept)) == input, kept);
        QFile::remove(folder.filePath(kept));
    }
    for (const QString& kept : folder.entryList({QStringLiteral("ZELM.conf.full-*")}, QDir::Files)) {
        const QByteArray text = Sandbox::readFile(folder.filePath(kept));
        if (text != input) {
            QSettings::SettingsMap read, held;
            SettingsText::read(input, read);
            SettingsText::read(text, held);
            read.remove(ISettings::hash(QStringLiteral("favorite")));
            read.remove(ISettings::hash(QStringLiteral("userToken")));
            for (auto it = read.cbegin(); it != read.cend(); ++it)
                FUZZ_CHECK(held.contains(it.key()) && SettingsText::valueText(held.value(it.key())) ==
                                                          SettingsText::valueText(it.value()),
                           kept + QStringLiteral(": ") + it.key());
        }
        QFile::remove(folder.filePath(kept));
    }
    sandbox.resetDataFolder();
    sandbox.checkOutside();
    return 0;
}
