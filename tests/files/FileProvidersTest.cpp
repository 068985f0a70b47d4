/*
 * Runs the file manager, its folder-backed provider and single file entries against real files
 * under a temporary root. init() replaces that root before each test function and each data row,
 * and path() maps names into it; the tests that need the prepared tree build it with makeTree().
 * Provider tests use root/base as the provider's base, with siblings beside it that have to stay
 * out of reach. Changes on disk are noticed through the event loop, so those checks wait with
 * QTRY_COMPARE or a signal spy.
 */
#include "IFile.h"
#include "IFileManager.h"
#include "IFileProviderSystem.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>
#include <memory>
#include <sys/stat.h>
#include <utility>

namespace {

// True only when the file opened and the whole of bytes was written; a failed write returns -1 and
// so compares unequal. An existing file is truncated.
bool writeFile(const QString& path, const QByteArray& bytes = "RIFF")
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Keeps the order of the entries, so comparing the result checks sorting as well as membership.
QStringList names(const QList<IFileManagerEntry*>& entries)
{
    QStringList result;
    for (const IFileManagerEntry* entry : entries)
        result.append(entry->name());
    return result;
}

QStringList names(const QList<IFileProvider*>& providers)
{
    QStringList result;
    for (const IFileProvider* provider : providers)
        result.append(provider->name());
    return result;
}

} // namespace

class FileProvidersTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_root;

    // Needs the root made by init(). A data function runs before init() makes its row's root, so
    // expected paths there are given relative to it.
    QString path(const QString& name) const { return m_root->filePath(name); }

    // root/base with files, folders and links in and out; root/base-evil and
    // root/outside beside it.
    void makeTree()
    {
        // mkpath() makes missing parents too: "base/sub/deeper" also yields base and base/sub.
        for (const char* folder : {"base/sub/deeper", "base-evil", "outside"})
            QVERIFY(QDir().mkpath(path(folder)));
        // Only a.wav of the files in base is expected in a listing: b.WAV differs in case, c.mp3
        // has an extension that is not allowed, and the last one is hidden.
        for (const char* file : {"base/a.wav", "base/b.WAV", "base/c.mp3", "base/.hidden.wav",
                                 "outside/x.wav", "base-evil/y.wav"})
            QVERIFY(writeFile(path(file)));
        // QFile::link() takes the target first and the link's name second. "in" leads to a folder
        // under the base; "out" and the link x.wav lead outside it.
        QVERIFY(QFile::link(path("base/sub"), path("base/in")));
        QVERIFY(QFile::link(path("outside"), path("base/out")));
        QVERIFY(QFile::link(path("outside/x.wav"), path("base/x.wav")));
    }

private slots:
    void init()
    {
        // Assigning the new folder deletes the previous one with its contents, so a row that
        // removes files cannot affect the next.
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
    }

    // Manager -------------------------------------------------------------------------

    // Every folder of the volumes' folder gets a provider, except "Recovery" and
    // links; a change replaces the volume providers and keeps the others. The
    // volumes' folder may appear only later.
    void volumesGetAProviderEachAndKeptProvidersStay()
    {
        // Only the parent "media" exists when the manager is built, so it has to notice both the
        // volumes' folder and what is in it later.
        const QString volumes = path("media/user");
        QVERIFY(QDir().mkpath(path("media")));
        IFileManager manager(nullptr, volumes);
        QCOMPARE(manager.volumesRoot(), volumes);
        auto keep = [&](const QString& name, const QString& category) {
            manager.registerProvider(new IFileProvider(&manager), name, category);
        };
        // "Home" and "Old volume" are registered alike, under "System", but only "Home" is
        // expected after the first rescan. The other plays a volume provider from an earlier scan.
        keep("Factory banks", "Banks");
        keep("Add-ons", "Downloaded");
        keep("Home", "System");
        keep("Old volume", "System");
        QVERIFY(manager.providers().at(0)->allowedExtensions().isEmpty());

        // Makes the volumes' folder and its first volume in one call.
        QVERIFY(QDir().mkpath(volumes + "/usb"));
        QTRY_COMPARE(names(manager.providers()), QStringList({"Factory banks", "Add-ons", "Home", "usb"}));

        // "Disk B" is made after "usb" but expected before it: volumes are listed by name, behind
        // "Home", not in order of arrival.
        for (const char* folder : {"Recovery", "Disk B"})
            QVERIFY(QDir().mkpath(volumes + '/' + folder));
        QVERIFY(QFile::link(QDir::rootPath(), volumes + "/escape"));
        QTRY_COMPARE(names(manager.providers()),
                     QStringList({"Factory banks", "Add-ons", "Home", "Disk B", "usb"}));
        // "usb" sorts last in the list just compared, so last() is the provider built for that
        // folder.
        IFileProvider* usb = manager.providers().last();
        QCOMPARE(usb->category(), QStringLiteral("System"));
        QCOMPARE(usb->currentPath(), volumes + "/usb");
        QVERIFY(usb->deletable());
    }

    // The volumes' folder given here does not exist, so the list holds just the two registered
    // providers and can become empty.
    void removingTheCurrentProviderMakesTheNextCurrent()
    {
        IFileManager manager(nullptr, path("no-volumes"));
        QVERIFY(QDir().mkpath(path("one/sub")) && QDir().mkpath(path("two")));
        auto* one = new IFileProviderSystem(&manager, path("one"), false);
        auto* two = new IFileProviderSystem(&manager, path("two"), false);
        manager.registerProvider(one, "One", "Banks");
        manager.registerProvider(two, "Two", "Banks");
        manager.setProvider(one);
        // Moves the current provider below its base, so that it is removed while in a subfolder.
        one->open("sub");

        // Made after setProvider(), so the count of 1 belongs to the removal alone. The test does
        // not use the removed provider again.
        QSignalSpy current(&manager, &IFileManager::providerChanged);
        manager.unregisterProvider(one);
        QCOMPARE(manager.provider(), two);
        QCOMPARE(current.count(), 1);
        manager.unregisterProvider(two);
        QCOMPARE(manager.provider(), nullptr);
        QCOMPARE(manager.providers().size(), 0);
    }

    // Provider --------------------------------------------------------------------------

    void openNeverLeavesTheBase_data()
    {
        // "from" is opened first unless it is empty; "name" is then opened from there and is the
        // step under test.
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected"); // below base; "-" when nothing changes
        QTest::newRow("a folder") << ""
                                  << "sub"
                                  << "sub";
        // The current path keeps the link's own name, base/in, and is not rewritten to base/sub.
        QTest::newRow("a link inside") << ""
                                       << "in"
                                       << "in";
        QTest::newRow("back up") << "sub"
                                 << ".."
                                 << "";
        QTest::newRow("two down") << ""
                                  << "sub/deeper"
                                  << "sub/deeper";
        QTest::newRow("above the base") << ""
                                        << ".."
                                        << "-";
        // root/base-evil begins with the text root/base, so a check by plain prefix would let it
        // in; the comparison has to end at a folder boundary.
        QTest::newRow("a sibling with the base's name as prefix") << ""
                                                                  << "../base-evil"
                                                                  << "-";
        QTest::newRow("out from below") << "sub"
                                        << "../../outside"
                                        << "-";
        // sub/.. is the base again, and the next ".." leaves it: the name ends at root/outside
        // although it starts inside.
        QTest::newRow("down and out") << ""
                                      << "sub/../../outside"
                                      << "-";
        QTest::newRow("an absolute name") << ""
                                          << "/etc"
                                          << "-";
        // The path base/out reads as lying under the base; only its resolved target shows that it
        // does not.
        QTest::newRow("a link out") << ""
                                    << "out"
                                    << "-";
        // Read as text, in/.. is the base; followed through the link, it is the parent of
        // base/sub, which is the base too. Both readings end at root/outside.
        QTest::newRow("a link in, then out") << ""
                                             << "in/../../outside"
                                             << "-";
        QTest::newRow("a file") << ""
                                << "a.wav"
                                << "-";
        QTest::newRow("missing") << ""
                                 << "missing"
                                 << "-";
    }

    void openNeverLeavesTheBase()
    {
        QFETCH(QString, from);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        makeTree();
        // The working directory belongs to the whole process, so a provider must not change it to
        // resolve names.
        const QString workingDirectory = QDir::currentPath();
        IFileProviderSystem provider(nullptr, path("base"), true);
        if (!from.isEmpty())
            provider.open(from);
        // Taken after the move to "from", so a refused name is expected to leave that folder open:
        // base/sub for "out from below", not the base.
        const QString before = provider.currentPath();
        QSignalSpy changed(&provider, &IFileProvider::currentPathChanged);

        provider.open(name);
        // cleanPath() drops the trailing slash left by an empty expectation, so "back up" wants
        // exactly root/base.
        const QString want = expected == "-" ? before : QDir::cleanPath(path("base") + '/' + expected);
        QCOMPARE(provider.currentPath(), want);
        QCOMPARE(changed.count(), expected == "-" ? 0 : 1);
        QCOMPARE(QDir::currentPath(), workingDirectory);
    }

    // Allowed extensions, exactly; folders; ".." only below the base; nothing
    // hidden and no link that leads out.
    void listing()
    {
        makeTree();
        IFileProviderSystem provider(nullptr, path("base"), true);
        // At the base there is no ".." entry. The link x.wav is missing because its target lies
        // outside, while "in" is listed because its target does not.
        QCOMPARE(names(provider.entries()), QStringList({"a.wav", "in", "sub"}));
        IFileManagerEntry* file = provider.entries().first();
        QVERIFY(file->isFile());
        QCOMPARE(file->path(), path("base/a.wav"));

        provider.open("sub");
        QCOMPARE(names(provider.entries()), QStringList({"..", "deeper"}));
        // The ".." entry carries the real path of the parent folder, here the base.
        QCOMPARE(provider.entries().first()->path(), path("base"));

        // The spy starts after open(), so only the relisting caused by the new file can satisfy
        // the wait.
        QSignalSpy relisted(&provider, &IFileProvider::entriesChanged);
        QVERIFY(writeFile(path("base/sub/new.aif")));
        QVERIFY(relisted.wait(5000));
        QCOMPARE(names(provider.entries()), QStringList({"..", "deeper", "new.aif"}));
    }

    void removeFileStaysUnderTheBase_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("file"); // below the test's root
        QTest::addColumn<bool>("removed");
        // "@" stands for the test's root, made only when the row runs.
        QTest::newRow("absolute, inside") << "@/base/a.wav"
                                          << "base/a.wav" << true;
        // A relative name is resolved against the provider's folder, not the working directory.
        QTest::newRow("relative, inside") << "a.wav"
                                          << "base/a.wav" << true;
        // The link lies under the base and may go, though it points outside; its target has to
        // survive.
        QTest::newRow("a link inside: the link goes") << "x.wav"
                                                      << "base/x.wav" << true;
        QTest::newRow("absolute, outside") << "@/outside/x.wav"
                                           << "outside/x.wav" << false;
        QTest::newRow("up and out") << "../outside/x.wav"
                                    << "outside/x.wav" << false;
        QTest::newRow("a sibling with the base's name as prefix") << "../base-evil/y.wav"
                                                                  << "base-evil/y.wav" << false;
        // The name lies under the base as text, but the file's folder resolves to root/outside.
        QTest::newRow("through a link out") << "out/x.wav"
                                            << "outside/x.wav" << false;
        // A folder is refused even though it lies under the base.
        QTest::newRow("a folder") << "sub"
                                  << "base/sub" << false;
    }

    // Only what lies under the base is removed, and no file's permissions are
    // touched (a refused or failed removal never leaves one world-writable).
    void removeFileStaysUnderTheBase()
    {
        QFETCH(QString, name);
        QFETCH(QString, file);
        QFETCH(bool, removed);
        makeTree();
        name.replace('@', m_root->path());
        const QString target = path(file);
        const QFile::Permissions permissions = QFileInfo(target).permissions();
        IFileProviderSystem provider(nullptr, path("base"), true);

        QCOMPARE(provider.removeFile(name), removed);
        // exists() follows links, so isSymLink() is needed as well: otherwise a link left behind
        // without its target would count as removed.
        QCOMPARE(QFileInfo(target).exists() || QFileInfo(target).isSymLink(), !removed);
        QVERIFY(QFileInfo::exists(path("outside/x.wav")));
        if (!removed)
            QCOMPARE(QFileInfo(target).permissions(), permissions);
    }

    // size() asks the file system: a FIFO would block a read for good (the
    // test's time-out), and a huge file is not read to be measured. size()
    // is always the length of data(): a file too large for data() (sparse
    // here, so it takes no disk) measures 0.
    void entrySizeAndData()
    {
        QVERIFY(writeFile(path("small.wav"), "hello"));
        QVERIFY(::mkfifo(QFile::encodeName(path("pipe.wav")).constData(), 0600) == 0);
        // 3 << 30 is 3,221,225,472 bytes, more than an int holds, hence the qint64. The second
        // length is one byte past the limit, the smallest file that is refused.
        for (const auto& [name, length] :
             {std::make_pair(QStringLiteral("huge.wav"), qint64(3) << 30),
              std::make_pair(QStringLiteral("over.wav"), IFile::kMaxReadBytes + 1)}) {
            QFile huge(path(name));
            QVERIFY(huge.open(QIODevice::WriteOnly));
            // Every file system a test folder lives on here holds sparse files.
            QVERIFY2(huge.resize(length), qPrintable(huge.errorString()));
        }

        // One entry is reused for all files, so setPath() must not let the 5 bytes of the first
        // show up for a later one.
        IFileManagerEntry entry;
        entry.setPath(path("small.wav"));
        QCOMPARE(entry.size(), 5);
        QCOMPARE(entry.data(), QByteArray("hello"));
        entry.setPath(path("pipe.wav"));
        QCOMPARE(entry.size(), 0);
        QCOMPARE(entry.data(), QByteArray());
        for (const char* name : {"huge.wav", "over.wav"}) {
            // Here data() is asked before size(), the reverse of the order above, so the agreement
            // of the two does not hang on which comes first.
            entry.setPath(path(name));
            QCOMPARE(entry.data(), QByteArray());
            QCOMPARE(entry.size(), 0);
        }
        // File systems may report a length for a folder; an entry for one has to measure 0 all the
        // same.
        entry.setPath(m_root->path());
        QCOMPARE(entry.size(), 0);
        entry.setPath(path("missing.wav"));
        QCOMPARE(entry.size(), 0);
    }
};

// Runs without a GUI but with a core application, whose event loop delivers the change notices.
// The moc include below is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(FileProvidersTest)
#include "FileProvidersTest.moc"
