// The one writer of the product's files, where its own rules decide: names
// at the system's limits, and the lock that makes writers of one file take
// turns (another process holding it, one that died holding it, two threads
// of this one).

#include "IFileLock.h"
#include "IFileWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

constexpr char kHoldArgument[] = "--hold-lock";

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// A process that takes path's lock, says so and holds it until its input
// ends (or it is killed).
int holdLock(const char* path)
{
    QCoreApplication::setApplicationName(QStringLiteral("holder"));
    IFileLock lock(QFile::decodeName(path));
    if (!lock.lock())
        return 2;
    std::puts("held");
    std::fflush(stdout);
    char line[16];
    while (std::fgets(line, sizeof line, stdin)) {
    }
    return 0;
}

} // namespace

class FileWriterTest : public QObject
{
    Q_OBJECT

    QString m_folder;

    // Starts a holder of path's lock; true once it holds it.
    static bool startHolder(QProcess& holder, const QString& path)
    {
        holder.start(QCoreApplication::applicationFilePath(), {QLatin1String(kHoldArgument), path});
        return holder.waitForReadyRead(30000) && holder.readAll().startsWith("held");
    }

private slots:
    void init()
    {
        m_folder = qEnvironmentVariable("ZELM_TEST_ROOT") + QStringLiteral("/files");
        QDir(m_folder).removeRecursively();
        QVERIFY(QDir().mkpath(m_folder));
    }

    // Whatever the writer puts beside the file (its lock, its temporary
    // file) fits wherever the file's own name fits.
    void namesAtTheLimitsAreWritten_data()
    {
        QTest::addColumn<QString>("path");
        const QString root = qEnvironmentVariable("ZELM_TEST_ROOT") + QStringLiteral("/files");
        QTest::newRow("a name of the longest length") << root + QLatin1Char('/') + QString(NAME_MAX, 'n');
        // Folders of the longest names, to a path one byte short of the
        // system's limit (which counts the closing zero).
        QString deep = root;
        const QString name = QStringLiteral("/local.json");
        while (deep.size() + name.size() < PATH_MAX - 1)
            deep += QLatin1Char('/') + QString(qMin(NAME_MAX, PATH_MAX - 2 - deep.size() - name.size()), 'd');
        QTest::newRow("a path of the longest length") << deep + name;
    }

    void namesAtTheLimitsAreWritten()
    {
        QFETCH(QString, path);
        QCOMPARE(QFile::encodeName(path).size() == PATH_MAX - 1 ||
                     QFile::encodeName(QFileInfo(path).fileName()).size() == NAME_MAX,
                 true);
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        for (const QByteArray& text : {QByteArray("first\n"), QByteArray("second\n")}) {
            QString reason;
            QVERIFY2(IFileWriter::replace(path, text, &reason), qPrintable(reason));
            QCOMPARE(readBytes(path), text);
            QCOMPARE(entries(QFileInfo(path).absolutePath()), QStringList{QFileInfo(path).fileName()});
        }
        QVERIFY(QFile::remove(path));
        QString reason;
        QVERIFY2(IFileWriter::createNew(path, "new\n", &reason), qPrintable(reason));
        QCOMPARE(readBytes(path), QByteArray("new\n"));
    }

    // Another process holds the file's lock: the writer waits a few seconds,
    // then gives up, says why and leaves the file; once the other lets go,
    // the write goes through.
    void aWriterWaitsItsTurnAndThenGivesUpWithTheReason()
    {
        const QString path = m_folder + QStringLiteral("/local.json");
        QVERIFY(IFileWriter::replace(path, "before\n"));
        QProcess holder;
        QVERIFY(startHolder(holder, path));

        QString reason;
        QVERIFY(!IFileWriter::replace(path, "after\n", &reason));
        QVERIFY2(reason.contains(QLatin1String("another writer")), qPrintable(reason));
        QCOMPARE(readBytes(path), QByteArray("before\n"));

        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(30000));
        QCOMPARE(holder.exitCode(), 0);
        QVERIFY2(IFileWriter::replace(path, "after\n", &reason), qPrintable(reason));
        QCOMPARE(readBytes(path), QByteArray("after\n"));
        QCOMPARE(entries(m_folder), QStringList{"local.json"});
    }

    // A writer killed while it held the lock: the lock is free at once, and
    // what the dead one left is taken over and goes with the next write.
    void theLockOfAWriterThatDiedIsTakenOver()
    {
        const QString path = m_folder + QStringLiteral("/local.json");
        QProcess holder;
        QVERIFY(startHolder(holder, path));
        holder.kill();
        QVERIFY(holder.waitForFinished(30000));
        QCOMPARE(entries(m_folder), QStringList{".local.json.lock"});

        QString reason;
        QVERIFY2(IFileWriter::replace(path, "written\n", &reason), qPrintable(reason));
        QCOMPARE(readBytes(path), QByteArray("written\n"));
        QCOMPARE(entries(m_folder), QStringList{"local.json"});
    }

    // Two threads writing one file at once take turns: each write is whole,
    // none fails.
    void threadsOfOneProcessTakeTurns()
    {
        const QString path = m_folder + QStringLiteral("/shared.json");
        std::atomic<int> failures{0};
        const auto writer = [&](char letter) {
            for (int i = 0; i < 200; ++i) {
                if (!IFileWriter::replace(path, QByteArray(4096, letter)))
                    ++failures;
            }
        };
        std::thread first(writer, 'a');
        std::thread second(writer, 'b');
        first.join();
        second.join();
        QCOMPARE(failures.load(), 0);
        const QByteArray last = readBytes(path);
        QVERIFY(last == QByteArray(4096, 'a') || last == QByteArray(4096, 'b'));
        QCOMPARE(entries(m_folder), QStringList{"shared.json"});
    }
};

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], kHoldArgument) == 0)
        return holdLock(argv[2]);
    QCoreApplication app(argc, argv);
    FileWriterTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "FileWriterTest.moc"
