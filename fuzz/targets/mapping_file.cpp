// mapping.json, read by IMappingManager. What must hold: controller changes
// reach the parameters as values in 0..1; after one more mapping is set (which
// rewrites the file) a new manager reads every mapping the first one had; a
// file over the limits gives an empty table and is never written; nothing
// outside the data folder changes. An input that begins with one of the
// markers below puts something other than a regular file (or a file larger
// than the limit) in the file's place: the load must neither block nor read
// it, and gives an empty table.

#include "FuzzSupport.h"

#include "IMappingManager.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

using fuzz::Sandbox;

namespace {

constexpr int kAddedId = 4;
constexpr int kAddedCc = 77;

// Every parameter id mapped to each controller number.
QStringList table(const IMappingManager& mapping)
{
    QStringList rows;
    for (int cc = 0; cc < 128; ++cc) {
        QStringList ids;
        for (const int id : mapping.operators(cc))
            ids.append(QString::number(id));
        if (!ids.isEmpty())
            rows.append(QStringLiteral("%1: %2").arg(cc).arg(ids.join(QLatin1Char(' '))));
    }
    return rows;
}

// Builds the entry the input's marker asks for; false for an ordinary input.
bool makeSpecialEntry(const QByteArray& input, const QString& path)
{
    const QByteArray local = QFile::encodeName(path);
    int made = 0;
    if (input.startsWith("#fifo")) {
        made = ::mkfifo(local.constData(), 0600);
    } else if (input.startsWith("#zero")) {
        made = ::symlink("/dev/zero", local.constData());
    } else if (input.startsWith("#huge")) {
        // Sparse: larger than any file is read, without using the disk.
        Sandbox::writeFile(path, input);
        made = ::truncate(local.constData(), IMappingManager::kMaxFileBytes + 1);
    } else {
        return false;
    }
    if (made != 0)
        fuzz::fail("cannot make the special entry", path);
    return true;
}

// Whether the file breaks a limit of mapping.json: its size, or more
// entries (elements, or members of all objects) than a table may hold.
bool overLimit(const QByteArray& text)
{
    if (text.size() > IMappingManager::kMaxFileBytes)
        return true;
    const QJsonArray elements = QJsonDocument::fromJson(text).array();
    int members = 0;
    for (const QJsonValue& element : elements)
        members += element.toObject().size();
    return elements.size() > IMappingManager::kMaxEntries || members > IMappingManager::kMaxEntries;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::initialize(argc, argv);
    fuzz::makeApplication();
    FUZZ_CHECK(IMappingManager::filePath() == Sandbox::get().dataFolder() + QStringLiteral("/mapping.json"),
               IMappingManager::filePath());
    Sandbox::get().snapshot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Sandbox& sandbox = Sandbox::get();
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    if (makeSpecialEntry(input, IMappingManager::filePath())) {
        IMappingManager mapping;
        FUZZ_CHECK(table(mapping).isEmpty(), table(mapping).join('\n'));
        if (input.startsWith("#huge")) {
            mapping.set(kAddedId, kAddedCc);
            FUZZ_CHECK(QFileInfo(IMappingManager::filePath()).size() == IMappingManager::kMaxFileBytes + 1,
                       QString());
        }
        sandbox.resetDataFolder();
        sandbox.checkOutside();
        return 0;
    }
    Sandbox::writeFile(IMappingManager::filePath(), data, size);
    if (overLimit(input)) {
        IMappingManager first;
        FUZZ_CHECK(table(first).isEmpty(), table(first).join('\n'));
        first.set(kAddedId, kAddedCc);
        FUZZ_CHECK(Sandbox::readFile(IMappingManager::filePath()) == input, QString());
        IMappingManager second;
        FUZZ_CHECK(table(second).isEmpty(), table(second).join('\n'));
    } else {
        IMappingManager first;
        QObject::connect(&first, &IMappingManager::parameterChanged, [](int id, QVariant value, bool) {
            const float v = value.toFloat();
            FUZZ_CHECK(std::isfinite(v) && v >= 0.0f && v <= 1.0f, value.toString());
        });
        for (int cc = 0; cc < 128; cc += 9)
            first.controlChange(cc, 127);

        QStringList expected = table(first);
        first.set(kAddedId, kAddedCc);
        expected = table(first);

        IMappingManager second;
        FUZZ_CHECK(
            table(second) == expected,
            QStringLiteral("set:\n%1\nread back:\n%2").arg(expected.join('\n'), table(second).join('\n')));
        FUZZ_CHECK(second.get(kAddedId) == kAddedCc, QString::number(second.get(kAddedId)));
    }
    sandbox.resetDataFolder();
    sandbox.checkOutside();
    return 0;
}
