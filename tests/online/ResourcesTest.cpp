// Add-on downloads against the HTTPS stand-in, with real resource files made
// by rcc: the offer, the download with progress, the file, the settings
// record and the mount; replacement while mounted, and a replacement whose
// sync or close fails; hostile identifiers; cancel; failed and oversized
// downloads.

#include "FailingCalls.h"
#include "IResourcesManager.h"
#include "ISystem.h"
#include "OnlineTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QResource>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>

#include <cerrno>
#include <limits>

namespace {
// Runs add-on installs through IResourcesManager against the local service and checks what they
// leave on disk, in the settings and in Qt's resource tree. A test builds a resource file with
// rcc, or damages one by hand, hands it to the service with publish() or a scripted answer, then
// asks, agrees and waits for resourcesChanged or downloadFailed. The resource tree belongs to the
// whole process, so a test that mounts an add-on unregisters it by its file path at the end.
// Checks that nothing further was sent or signalled come after roundTrip().
const QString kToken = "tok-addons";
const QString kInfo = "/products/modules/resource/info";
const QString kResource = "/products/modules/resource";

// A path that is not mounted gives an empty string, just as an empty file does, so the tests
// compare with texts that are not empty.
QString readResource(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// For comparing an installed file byte for byte; a file that cannot be opened gives an empty
// array.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

// Each test function runs between init() and cleanup(), with a client that is already signed in
// and an Addons folder that has been removed. Managers are locals of the test functions, so they
// are gone before cleanup() takes the client and the settings away.
class ResourcesTest : public OnlineTest
{
    Q_OBJECT

    // A compiled resource file holding :/<prefix>/hello.txt with text, and
    // padding bytes to make it larger; its files compressed by rcc with
    // algorithm ("none", "zlib", "zstd") where that makes them smaller.
    QByteArray addonFile(const QString& prefix, const QString& text, int padding = 0,
                         const QString& algorithm = "none")
    {
        // The folder and all that rcc reads and writes in it are deleted when this function
        // returns, so the result is returned as bytes, not as a path.
        QTemporaryDir dir;
        QFile hello(dir.filePath("hello.txt"));
        hello.open(QIODevice::WriteOnly);
        hello.write(text.toUtf8());
        hello.close();
        QFile pad(dir.filePath("pad.bin"));
        pad.open(QIODevice::WriteOnly);
        QByteArray noise(padding, '\0');
        // A fixed pattern, so two calls with the same padding write the same bytes. The product is
        // unsigned and may wrap; for i = 1 it is 7919, shifted to 989, of which the low byte 221
        // is kept. The pattern repeats after 2048 bytes.
        for (int i = 0; i < padding; ++i)
            noise[i] = char((quint32(i) * 7919u) >> 3);
        pad.write(noise);
        pad.close();
        QFile qrc(dir.filePath("addon.qrc"));
        qrc.open(QIODevice::WriteOnly);
        qrc.write(
            QString(
                "<RCC><qresource prefix=\"/%1\"><file>hello.txt</file><file>pad.bin</file></qresource></RCC>")
                .arg(prefix)
                .toUtf8());
        qrc.close();
        QProcess rcc;
        // With -binary, rcc writes a resource file that can be registered at run time instead of
        // C++ source. ZELM_RCC has to be defined by the build as the tool's path.
        rcc.start(ZELM_RCC, {"-binary", "--compress-algo", algorithm, dir.filePath("addon.qrc"), "-o",
                             dir.filePath("addon.rcc")});
        // An rcc that does not start, hangs or reports an error gives an empty array, which
        // callers can check before they publish it.
        if (!rcc.waitForFinished(30000) || rcc.exitCode() != 0)
            return QByteArray();
        QFile out(dir.filePath("addon.rcc"));
        out.open(QIODevice::ReadOnly);
        return out.readAll();
    }

    // A zstd frame: the magic, the frame header descriptor, a window
    // descriptor (none for a single segment), the content size field as
    // given, then one last block repeating "a" once. Qt allocates the
    // declared content size before it unpacks.
    static QByteArray zstdFrame(quint8 descriptor, const QByteArray& contentSize)
    {
        QByteArray frame = QByteArray::fromHex("28b52ffd");
        frame += char(descriptor);
        // Bit 0x20 marks a single segment, which goes without the window byte. The descriptors
        // used in this test program (0x80, 0xc0, 0x00 and 0x48) leave it clear, so their frames
        // have the byte.
        if (!(descriptor & 0x20))
            frame += char(0x00);
        frame += contentSize;
        // The block header is little-endian: 0x0b is 1 for the last block, plus 2 for the RLE
        // type, plus 8 for a size of 1 shifted by three bits.
        frame += QByteArray::fromHex("0b0000") + "a"; // last block, RLE, size 1
        return frame;
    }

    // Publishing an identifier again replaces what the service offers under it, which is how the
    // tests bring out a second version. The data goes as base64 because the command is JSON. With
    // a negative size none is passed on, and the service announces the length of the data itself.
    void publish(const QString& identifier, const QString& name, const QByteArray& data, qint64 size = -1)
    {
        QJsonObject addon{{"cmd", "addon"},
                          {"identifier", identifier},
                          {"name", name},
                          {"data_b64", QString::fromLatin1(data.toBase64())}};
        if (size >= 0)
            addon.insert("size", double(size));
        service.command(addon);
    }

    // The function captures the plain pointer, not the fixture, so a manager made with this
    // context must not outlive the settings or be used after resetClient() has replaced them.
    IOnlineContext context()
    {
        IOnlineContext online;
        ISettings* store = settings.get();
        online.settings = [store] { return store; };
        return online;
    }

    QString addonsFolder() { return ISystem::path("Addons"); }
    // Goes through subfolders and hidden entries too, so a stray temporary file or a newly made
    // folder anywhere below the data folder changes the list.
    QStringList dataFolderEntries()
    {
        QStringList entries;
        QDirIterator it(ISystem::path(""), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            entries << it.next();
        return entries;
    }

    // Asks about identifier and agrees at once; true once it is stored.
    bool downloadNow(IResourcesManager& manager, const QString& identifier)
    {
        // The spy has to exist before the request is made. False means that nothing was stored
        // within 30 seconds, whether the download failed or no offer came.
        QSignalSpy changed(&manager, &IResourcesManager::resourcesChanged);
        // Ties the automatic consent to this call: when agree is destroyed at the return, the
        // connection goes with it, and a later offer from the same manager is not accepted
        // unasked.
        QObject agree;
        connect(&manager, &IResourcesManager::requestPermissionToDownload, &agree,
                [&manager](const QString& id) { manager.downloadResource(id); });
        manager.requestResourceInfo(identifier);
        const bool stored = changed.wait(30000);
        // Closes the offer. The manager holds back further offers while one is open, so without
        // this the next downloadNow() on the same manager could wait in vain.
        manager.finishedDownload(identifier);
        return stored;
    }

private slots:
    void initTestCase() { QVERIFY2(startService(), "the web API stand-in did not start"); }
    void cleanup()
    {
        // Comes first, because a QVERIFY that fails returns from the test early and may leave the
        // calls armed; the teardown and the next test would then meet failing file calls.
        failing_calls::disarm();
        endTest();
    }
    void init()
    {
        // The order matters: resetClient() opens a new space at the service and makes a client
        // without a token, so the account and the token have to be set after it.
        resetClient();
        service.addAccount("ann@example.com", "pw", kToken);
        client->setToken(kToken);
        // The folder is on disk and outlasts a test, even a whole run; tests that count its files
        // need it to be gone.
        QDir(addonsFolder()).removeRecursively();
    }

    // Follows one add-on along the whole way: the offer, the consent, the stored file, the
    // settings record, the mount and the two requests as the service saw them.
    void downloadsStoresAndMounts()
    {
        const QByteArray data = addonFile("pack-one", "first", 300000);
        QVERIFY(!data.isEmpty());
        publish("pack.one", "Pack One", data);
        // The offer is answered from what was published, the download from this script. Four
        // chunks 50 ms apart give the manager several reads, and so more than one progress value.
        service.script("POST", kResource,
                       {{"status", 200},
                        {"raw_b64", QString::fromLatin1(data.toBase64())},
                        {"chunks", 4},
                        {"chunk_delay_ms", 50}});

        IResourcesManager manager(nullptr, context());
        QSignalSpy permission(&manager, &IResourcesManager::requestPermissionToDownload);
        QSignalSpy changed(&manager, &IResourcesManager::resourcesChanged);
        QSignalSpy failed(&manager, &IResourcesManager::downloadFailed);
        QList<float> progress;
        connect(&manager, &IResourcesManager::downloadProgressChanged, this,
                [&] { progress << manager.downloadProgress(); });
        bool flaggedFirst = false;
        // Looks from inside the signal: the record and the mount must both be in place when
        // resourcesChanged is emitted, since listeners may read the add-on at once. A check after
        // the wait could not tell the order.
        connect(&manager, &IResourcesManager::resourcesChanged, this, [&] {
            flaggedFirst =
                settings->value("addon/pack.one").toBool() && readResource(":/pack-one/hello.txt") == "first";
        });

        manager.requestResourceInfo("pack.one");
        QVERIFY(permission.wait(30000));
        // The division drops the remainder, as the offer does: 300500 bytes would be offered as
        // 293 KB.
        QCOMPARE(permission.at(0),
                 (QVariantList{"pack.one", "Pack One", QString("%1 KB").arg(data.size() / 1024)}));
        manager.downloadResource("pack.one");
        QVERIFY(changed.wait(30000));
        QCOMPARE(failed.count(), 0);
        QVERIFY(flaggedFirst);

        QFile stored(addonsFolder() + "/pack.one");
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), data);
        // The download's temporary file has a name that starts with a dot, so hidden files have to
        // be listed for a forgotten one to be counted.
        QCOMPARE(QDir(addonsFolder()).entryList(QDir::Files | QDir::Hidden).size(), 1); // no temporary left
        QVERIFY(progress.size() >= 2);
        for (float value : progress)
            QVERIFY(value >= 0.0f && value <= 1.0f);
        // The progress has to end at exactly 1, not merely close to it.
        QCOMPARE(progress.last(), 1.0f);

        const QJsonObject info = service.requests("POST", kInfo)[0].toObject();
        QCOMPARE(ApiTestService::body(info), QByteArray(R"({"identifier":"pack.one"})"));
        QCOMPARE(info["signature_ok"].toBool(), true);
        // Asking about an add-on is signed but does not carry the user's token; the download below
        // carries both the signature and the token.
        QVERIFY(!info["headers"].toObject().contains("authorization"));
        const QJsonObject download = service.requests("POST", kResource)[0].toObject();
        QCOMPARE(download["signature_ok"].toBool(), true);
        QCOMPARE(download["bearer_ok"].toBool(), true);
        // True when the file was mounted from this path and nothing refers to it any more, so this
        // is both the clean-up and a check of the mount.
        QVERIFY(QResource::unregisterResource(addonsFolder() + "/pack.one"));
    }

    // rcc's zstd files (this Qt's default method) declare their content
    // size: they install and read.
    void aZstdAddonInstalls()
    {
        // 27 characters repeated 2000 times make 54000, which zstd shrinks a good deal. rcc keeps
        // a file uncompressed where compression gains too little, and the test would then not
        // reach the zstd path.
        const QString text = QString("zstd packs this line well. ").repeated(2000);
        const QByteArray data = addonFile("pack-zstd", text, 0, "zstd");
        QVERIFY(!data.isEmpty());
        IResourcesManager manager(nullptr, context());
        publish("pack.zstd", "Pack Zstd", data);
        QVERIFY(downloadNow(manager, "pack.zstd"));
        // Makes sure that the mounted file really is a zstd one; reading the right text alone
        // would also succeed for a file stored plain.
        QCOMPARE(QResource(":/pack-zstd/hello.txt").compressionAlgorithm(), QResource::ZstdCompression);
        QCOMPARE(readResource(":/pack-zstd/hello.txt"), text);
        QVERIFY(QResource::unregisterResource(addonsFolder() + "/pack.zstd"));
    }

    // A gzip add-on that packs tightly (a few hundred bytes on the wire),
    // sent in TLS records of 64 bytes, installs: how its bytes come makes
    // no difference.
    void aCompressedAddonArrivingInPiecesInstalls()
    {
        // rcc is told not to compress, so the resource file holds 300000 equal letters and leaves
        // the packing to the gzip encoding of the answer.
        const QString text(300000, 'a');
        const QByteArray data = addonFile("pack-pieces", text);
        QVERIFY(!data.isEmpty());
        publish("pack.pieces", "Pack Pieces", data);
        service.script("POST", kResource,
                       {{"status", 200},
                        {"raw_b64", QString::fromLatin1(data.toBase64())},
                        {"compress", "gzip"},
                        {"piece_bytes", 64},
                        {"chunk_delay_ms", 5}});
        IResourcesManager manager(nullptr, context());
        QSignalSpy failed(&manager, &IResourcesManager::downloadFailed);
        // On failure this prints the manager's reason, the second argument of downloadFailed.
        // value() gives an empty default where no signal came, so the message can be built in
        // either case.
        QVERIFY2(downloadNow(manager, "pack.pieces"), qPrintable(failed.value(0).value(1).toString()));
        QCOMPARE(readResource(":/pack-pieces/hello.txt"), text);
        QVERIFY(QResource::unregisterResource(addonsFolder() + "/pack.pieces"));
    }

    // One manager installs both versions, so the second download finds the first one mounted and
    // in use.
    void replacingAMountedAddon()
    {
        IResourcesManager manager(nullptr, context());
        publish("pack.two", "Pack Two", addonFile("pack-two", "version 1", 100000));
        QVERIFY(downloadNow(manager, "pack.two"));
        QFile open(":/pack-two/hello.txt");
        // Opened here but read after the replacement, so that it still refers to the old mount
        // while the file on disk is exchanged.
        QVERIFY(open.open(QIODevice::ReadOnly));

        publish("pack.two", "Pack Two", addonFile("pack-two", "version 2", 50000));
        QVERIFY(downloadNow(manager, "pack.two"));
        QCOMPARE(readResource(":/pack-two/hello.txt"), QString("version 2"));
        // The file read before the replacement still reads as it was.
        QCOMPARE(QString::fromUtf8(open.readAll()), QString("version 1"));
        // Mounted once: the old mount went with the old file.
        const QString path = addonsFolder() + "/pack.two";
        // The first call takes the mount away and the second finds none. Had the replacement added
        // a mount beside the old one, the second call could succeed as well.
        QVERIFY(QResource::unregisterResource(path));
        QVERIFY(!QResource::unregisterResource(path));
    }

    // The new download arrives whole and is refused for its content; file, mount and text must be
    // those of the first install.
    void aFailedReplacementKeepsTheInstalledAddon()
    {
        IResourcesManager manager(nullptr, context());
        publish("pack.three", "Pack Three", addonFile("pack-three", "kept"));
        QVERIFY(downloadNow(manager, "pack.three"));
        const QString path = addonsFolder() + "/pack.three";
        // Taken before the second download, to compare the file byte for byte afterwards.
        const QByteArray installed = [&] {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();

        publish("pack.three", "Pack Three", "this is not a resource file");
        QSignalSpy failed(&manager, &IResourcesManager::downloadFailed);
        QSignalSpy changed(&manager, &IResourcesManager::resourcesChanged);
        // Started without an offer: downloadNow() waits for resourcesChanged, which must not come
        // here.
        manager.downloadResource("pack.three");
        QVERIFY(failed.wait(30000));
        QCOMPARE(changed.count(), 0);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), installed);
        QCOMPARE(readResource(":/pack-three/hello.txt"), QString("kept"));
        QVERIFY(QResource::unregisterResource(path));
    }

    // The download is synced and closed before it takes the installed
    // add-on's place. Where either fails (a disk that loses the write, a
    // network file system that reports it at the close), the installed
    // add-on stays as it was, mounted, the download's file goes, and the
    // failure says why; the next download installs.
    void aReplacementWhoseSyncOrCloseFailsKeepsTheInstalledAddon_data()
    {
        QTest::addColumn<unsigned>("calls");
        // Either call can serve to sync a file, so both are made to fail in one row and the test
        // does not depend on which one is used.
        QTest::newRow("fsync") << unsigned(failing_calls::Fsync | failing_calls::Fdatasync);
        QTest::newRow("close") << unsigned(failing_calls::Close);
    }

    void aReplacementWhoseSyncOrCloseFailsKeepsTheInstalledAddon()
    {
        QFETCH(unsigned, calls);
        IResourcesManager manager(nullptr, context());
        publish("pack.four", "Pack Four", addonFile("pack-four", "version 1", 20000));
        QVERIFY(downloadNow(manager, "pack.four"));
        const QString path = addonsFolder() + "/pack.four";
        const QByteArray installed = readBytes(path);
        // Listed after the first install and with hidden files, so a leftover of the failed
        // download makes the later list differ.
        const QStringList entries = QDir(addonsFolder()).entryList(QDir::Files | QDir::Hidden);

        publish("pack.four", "Pack Four", addonFile("pack-four", "version 2", 10000));
        QSignalSpy failed(&manager, &IResourcesManager::downloadFailed);
        QSignalSpy changed(&manager, &IResourcesManager::resourcesChanged);
        // The download's own file, and the add-on's, which it would become.
        failing_calls::arm(calls, {"/.pack.four.part", "/pack.four"});
        manager.downloadResource("pack.four");
        // Waits for either signal: a replacement that goes through despite the failing call ends
        // the wait too, and the checks below report it.
        QTRY_VERIFY_WITH_TIMEOUT(failed.count() + changed.count() > 0, 30000);
        // The count is read while the calls are still armed. They are disarmed before the checks,
        // because readBytes() opens and closes the add-on's own path, which is on the armed list.
        const int failures = failing_calls::failures();
        failing_calls::disarm();
        // Without this the test could pass for the wrong reason: if no armed call was reached,
        // nothing about a failing sync or close has been shown.
        QVERIFY2(failures > 0, "no call failed: the download's file was neither synced nor closed");
        QCOMPARE(failed.count(), 1);
        // The reason has to be the system's own text for the error that the failing call returned,
        // not a general message.
        QCOMPARE(failed.at(0).at(1).toString(), qt_error_string(EIO));
        QCOMPARE(changed.count(), 0);
        QVERIFY(readBytes(path) == installed);
        QCOMPARE(QDir(addonsFolder()).entryList(QDir::Files | QDir::Hidden), entries);
        QCOMPARE(readResource(":/pack-four/hello.txt"), QString("version 1"));

        // Ends the failed attempt before the same identifier is asked about again; the calls work
        // by now, so this install has to succeed.
        manager.finishedDownload("pack.four");
        QVERIFY(downloadNow(manager, "pack.four"));
        QCOMPARE(readResource(":/pack-four/hello.txt"), QString("version 2"));
        QVERIFY(QResource::unregisterResource(path));
        // A second mount left behind by the failed replacement would still be there for this call.
        QVERIFY(!QResource::unregisterResource(path));
    }

    // A damaged resource file is refused before anything is mounted, and the
    // installed add-on stays in place, mounted and recorded.
    void damagedAddonKeepsTheInstalledOne_data()
    {
        QTest::addColumn<QString>("damage");
        // The row's name is also its value, and the test chooses the damage by comparing that
        // text. A new row needs its own branch there: a name that starts with zstd and matches
        // none falls through to the data that is not a frame.
        for (const char* damage :
             {"truncated", "tree past the end", "names past the end", "version 4", "root child count",
              "root child range", "cycle to the root", "name offset", "data offset", "data length",
              "unknown node flags", "root is a file", "zlib unpacks beyond the bound",
              "zstd unpacks to 1.5 GiB", "zstd unpacks beyond the bound, 8-byte size",
              "zstd declares no size", "zstd, not a frame", "zstd, reserved bit set"})
            QTest::newRow(damage) << QString::fromLatin1(damage);
    }

    void damagedAddonKeepsTheInstalledOne()
    {
        QFETCH(QString, damage);
        IResourcesManager manager(nullptr, context());
        publish("pack.bad", "Pack Bad", addonFile("pack-bad", "kept"));
        QVERIFY(downloadNow(manager, "pack.bad"));
        const QString path = addonsFolder() + "/pack.bad";
        // The intact install to be kept; the damaged file is built under the same prefix, so
        // mounting it by mistake would change what hello.txt reads.
        const QByteArray installed = [&] {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();

        // Nodes: 0 the root, 1 the "pack-bad" folder, 2 and 3 its files.
        QByteArray data = addonFile("pack-bad", "damaged");
        QVERIFY(!data.isEmpty());
        // The numbers in a resource file are big-endian. The helpers hold a reference to data and
        // ask for its buffer at each call, so they stay valid after data has grown.
        auto at = [&data](int offset) { return qFromBigEndian<quint32>(data.constData() + offset); };
        auto put32 = [&data](int offset, quint32 value) { qToBigEndian(value, data.data() + offset); };
        auto put16 = [&data](int offset, quint16 value) { qToBigEndian(value, data.data() + offset); };
        // Header fields used here: the version at 4 and the offsets of the tree at 8, of the data
        // at 12 and of the names at 16.
        const int tree = int(at(8));
        // Nodes grew from 14 to 22 bytes with version 2. Node n starts at tree + n * nodeSize, so
        // the first file, node 2, is 44 bytes into the tree in the newer layout.
        const int nodeSize = at(4) >= 2 ? 22 : 14;
        const int file = tree + 2 * nodeSize;
        // Each branch spoils one thing and leaves the rest valid, so that a refusal can be traced
        // to it. Within a node the name offset is at 0, the flags at 4, a folder's child count at
        // 6, and at 10 its first child or a file's data offset. The cycle makes the root, node 0,
        // the first child of the folder. The data length is the 32-bit number in front of the
        // file's bytes.
        if (damage == "truncated")
            data.truncate(tree + 2);
        else if (damage == "tree past the end")
            put32(8, quint32(data.size()));
        else if (damage == "names past the end")
            put32(16, quint32(data.size()) + 10);
        else if (damage == "version 4")
            put32(4, 4);
        else if (damage == "root child count")
            put32(tree + 6, 0x00ffffff);
        else if (damage == "root child range")
            put32(tree + 10, 0x7fffffff);
        else if (damage == "cycle to the root")
            put32(tree + nodeSize + 10, 0);
        else if (damage == "name offset")
            put32(file, quint32(data.size()));
        else if (damage == "data offset")
            put32(file + 10, 0xfffffff0);
        else if (damage == "data length")
            put32(int(at(12) + at(file + 10)), 0x7fffffff);
        else if (damage == "unknown node flags")
            put16(file + 4, 0x80);
        else if (damage == "root is a file")
            put16(tree + 4, 0);
        else if (damage.startsWith("zlib") || damage.startsWith("zstd")) {
            // One file node now points at a compressed block appended to the
            // file: its 32-bit length, then the data.
            QByteArray compressed;
            // For zlib the unpacked size comes first, big-endian, so the prefix of qCompress() is
            // cut off and 0x60000000, 1.5 GiB, put in its place. The zstd sizes are little-endian:
            // 00000060 is the same 1.5 GiB, and the 8-byte one is 0x120000000, 4.5 GiB. Its lower
            // half alone is 0x20000000, exactly 512 MB, so a check that looked at 32 bits would
            // let it pass.
            if (damage.startsWith("zlib"))
                compressed = QByteArray::fromHex("60000000") + qCompress(QByteArray("x")).mid(4);
            else if (damage == "zstd unpacks to 1.5 GiB")
                compressed = zstdFrame(0x80, QByteArray::fromHex("00000060"));
            else if (damage == "zstd unpacks beyond the bound, 8-byte size")
                compressed = zstdFrame(0xc0, QByteArray::fromHex("0000002001000000"));
            else if (damage == "zstd declares no size")
                compressed = zstdFrame(0x00, QByteArray());
            else if (damage == "zstd, reserved bit set")
                compressed = zstdFrame(0x08 | 0x40, QByteArray::fromHex("0001"));
            else
                compressed = "not a zstd frame at all";
            put16(file + 4, damage.startsWith("zlib") ? 0x01 : 0x04);
            // Data offsets count from the start of the data section. With that section at 20 and a
            // file of 500 bytes, the offset is 480, which points just past the present end. It has
            // to be worked out before the block is appended.
            put32(file + 10, quint32(data.size()) - at(12));
            data += QByteArray(4, '\0') + compressed;
            // Fills in the four zero bytes. With 40 compressed bytes behind the 500, the file has
            // 544, and 544 - 40 - 4 is 500, where the node points.
            put32(data.size() - compressed.size() - 4, quint32(compressed.size()));
        }
        publish("pack.bad", "Pack Bad", data);

        QSignalSpy failed(&manager, &IResourcesManager::downloadFailed);
        QSignalSpy changed(&manager, &IResourcesManager::resourcesChanged);
        manager.downloadResource("pack.bad");
        QVERIFY(failed.wait(5000));
        // A file that would unpack beyond the bound makes the add-on too
        // large, not damaged.
        const bool tooLarge = damage.contains("beyond the bound") || damage.contains("GiB");
        // Compares in both directions: the rows beyond the bound must give this reason, and the
        // other rows must not.
        QCOMPARE(failed.at(0).at(1).toString().startsWith("The add-on is too large: a file in it unpacks to "
                                                          "more than 512 MB"),
                 tooLarge);
        QCOMPARE(changed.count(), 0);
        QFile stored(path);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), installed);
        QCOMPARE(QDir(addonsFolder()).entryList(QDir::Files | QDir::Hidden), QStringList{"pack.bad"});
        QCOMPARE(readResource(":/pack-bad/hello.txt"), QString("kept"));
        // The record dates from the first install; the refused download must not have cleared it.
        QVERIFY(settings->value("addon/pack.bad").toBool());
        QVERIFY(QResource::unregisterResource(path));
        QVERIFY(!QResource::unregisterResource(path));
    }

    // The user is asked with the size in the largest unit it fills; a size
    // that is not a whole, finite, positive number of bytes, or one over
    // the maximum, is refused with its reason before anyone is asked. The
    // size is the JSON text the service sends.
    void announcedSizes_data()
    {
        // The size is kept as raw text because the spelling matters: -0, -0.0 and a number past
        // 2^53 might not survive being built as a JSON value.
        QTest::addColumn<QByteArray>("size"); // empty: absent
        QTest::addColumn<qint64>("maximum");  // 0: the default
        QTest::addColumn<QString>("offered"); // empty: refused
        QTest::addColumn<QString>("refusal");
        const QString noSize = "The service gave no valid size for the add-on";
        const QString empty = "The service announced an empty add-on";
        // Stands for no maximum: the largest value that setMaximumSize() can be given.
        const qint64 any = std::numeric_limits<qint64>::max();
        QTest::newRow("5 MB") << QByteArray("5242880") << qint64(0) << "5 MB"
                              << "";
        // 1048575 / 1024 is just under 1024; the remainder is dropped, so the offer says 1023 KB
        // and does not round up to 1 MB.
        QTest::newRow("just under 1 MB") << QByteArray("1048575") << qint64(0) << "1023 KB"
                                         << "";
        QTest::newRow("1500 bytes") << QByteArray("1500") << qint64(0) << "1 KB"
                                    << "";
        QTest::newRow("300 bytes") << QByteArray("300") << qint64(0) << "300 bytes"
                                   << "";
        QTest::newRow("nothing") << QByteArray("0") << qint64(0) << "" << empty;
        QTest::newRow("-0") << QByteArray("-0") << qint64(0) << "" << empty;
        QTest::newRow("-0.0") << QByteArray("-0.0") << qint64(0) << "" << empty;
        // A negative size is no size at all, while zero in its three spellings above is a valid
        // number with a reason of its own.
        QTest::newRow("-1") << QByteArray("-1") << qint64(0) << "" << noSize;
        QTest::newRow("a fraction") << QByteArray("1.5") << qint64(0) << "" << noSize;
        QTest::newRow("a string") << QByteArray("\"5242880\"") << qint64(0) << "" << noSize;
        QTest::newRow("null") << QByteArray("null") << qint64(0) << "" << noSize;
        QTest::newRow("absent") << QByteArray() << qint64(0) << "" << noSize;
        // A whole and finite number, so it counts as a size and is refused for the limit, not as
        // invalid.
        QTest::newRow("1e300") << QByteArray("1e300") << qint64(0) << ""
                               << "The add-on is too large (the limit is 512 MB)";
        // The maximum goes no higher than the largest exact size (2^53).
        QTest::newRow("the largest exact size, no maximum")
            << QByteArray("9007199254740992") << any << "8589934592 MB"
            << "";
        // 2^53 + 2, the next number that a double can hold after 2^53. The limit in the text is
        // 2^53 / 2^20 = 2^33 = 8589934592 MB.
        QTest::newRow("past the largest exact size, no maximum")
            << QByteArray("9007199254740994") << any << ""
            << "The add-on is too large (the limit is 8589934592 MB)";
        // One more than a qint64 can hold; it must be refused for the limit and not turn into a
        // negative size on conversion.
        QTest::newRow("2^63, no maximum") << QByteArray("9223372036854775808") << any << ""
                                          << "The add-on is too large (the limit is 8589934592 MB)";
    }

    void announcedSizes()
    {
        QFETCH(QByteArray, size);
        QFETCH(qint64, maximum);
        QFETCH(QString, offered);
        QFETCH(QString, refusal);
        // An empty size leaves the key out of the answer altogether, which is the "absent" row.
        const QByteArray answer =
            "{\"name\": \"Big\"" + (size.isEmpty() ? QByteArray() : ", \"size\": " + size) + "}";
        service.script("POST", kInfo, {{"status", 200}, {"raw_b64", QString::fromLatin1(answer.toBase64())}});
        IResourcesManager manager(nullptr, context());
        if (maximum > 0)
            manager.setMaximumSize(maximum);
        QSignalSpy permission(&manager, &IResourcesManager::requestPermissionToDownload);
        QSignalSpy failed(&manager, &IResourcesManager::downloadFailed);
        manager.requestResourceInfo("big");
        // Waits for whichever signal comes; the round trip then gives a second, unwanted one time
        // to arrive before both are counted.
        QTRY_VERIFY_WITH_TIMEOUT(permission.count() + failed.count() > 0, 30000);
        QVERIFY(roundTrip());
        if (offered.isEmpty()) {
            QCOMPARE(permission.count(), 0);
            QCOMPARE(failed.count(), 1);
            QCOMPARE(failed.at(0), (QVariantList{"big", refusal}));
        } else {
            QCOMPARE(failed.count(), 0);
            QCOMPARE(permission.count(), 1);
            QCOMPARE(permission.at(0).at(2).toString(), offered);
        }
    }

    // Two add-ons are asked about while the first offer is still open. The second answer must be
    // kept, not shown and not lost.
    void oneOfferAtATime()
    {
        publish("a.first", "First", "x");
        publish("b.second", "Second", "y");
        IResourcesManager manager(nullptr, context());
        QSignalSpy permission(&manager, &IResourcesManager::requestPermissionToDownload);
        manager.requestResourceInfo("a.first");
        QVERIFY(permission.wait(30000));
        manager.requestResourceInfo("b.second");
        // Both questions reach the service at once; it is the offer to the user that waits, not
        // the request.
        QTRY_COMPARE_WITH_TIMEOUT(service.requests("POST", kInfo).size(), 2, 30000);
        QVERIFY(roundTrip());
        QCOMPARE(permission.count(), 1);

        manager.finishedDownload("a.first");
        // Checked without a wait: closing the first offer emits the next one before
        // finishedDownload() returns.
        QCOMPARE(permission.count(), 2);
        QCOMPARE(permission.at(1).at(0).toString(), QString("b.second"));
        // Refusing the second offers nothing more; nothing is left.
        manager.cancelDownload("b.second");
        QCOMPARE(permission.count(), 2);
        // Neither offer was accepted, so no add-on may have been fetched.
        QCOMPARE(service.requests("POST", kResource).size(), 0);
    }

    void hostileIdentifiersTouchNothing_data()
    {
        QTest::addColumn<QString>("identifier");
        // An accepted identifier becomes a file name in the Addons folder. These would name a
        // folder, lead out of it or reach below it; the later rows hold characters that an
        // identifier may not have.
        QTest::newRow("parent") << "..";
        QTest::newRow("current") << ".";
        QTest::newRow("climbing") << "../escape";
        QTest::newRow("folder") << "a/b";
        QTest::newRow("absolute") << "/tmp/x";
        QTest::newRow("empty") << "";
        QTest::newRow("blank") << "a b";
        QTest::newRow("backslash") << "a\\b";
        // The break is at the very end on purpose: in a regular expression $ also matches before a
        // final line break, so a pattern closed that way would accept this.
        QTest::newRow("line break") << "addon\n";
        QTest::newRow("non-ASCII") << QString::fromUtf8("caf\xc3\xa9");
    }

    void hostileIdentifiersTouchNothing()
    {
        QFETCH(QString, identifier);
        // Taken before the manager is made, so that whatever its constructor or the two calls
        // create would show in the later comparison.
        const QStringList before = dataFolderEntries();
        IResourcesManager manager(nullptr, context());
        QSignalSpy failed(&manager, &IResourcesManager::downloadFailed);
        // One call covers one message, so it is repeated before the download; the test fails if
        // either entry point refuses without the warning.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Not an add-on identifier"));
        manager.requestResourceInfo(identifier);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Not an add-on identifier"));
        manager.downloadResource(identifier);
        QVERIFY(roundTrip());
        QCOMPARE(service.requests().size(), 0);
        QCOMPARE(dataFolderEntries(), before);
        // The path function refuses by itself as well, so a caller that goes straight to it gets
        // an empty path and not one outside the folder.
        QCOMPARE(IResourcesManager::addonPath(identifier), QString());
    }

    // Cancelling is not a failure: the download ends without either signal, and leaves no reply,
    // file or record.
    void cancelARunningDownload()
    {
        const QByteArray data = addonFile("pack-cancel", "never", 200000);
        publish("pack.cancel", "Cancel", data);
        // The head and the start of the add-on come at once, the rest only
        // once the test releases it, after the cancel: the download runs
        // from the moment the service has the request until then.
        service.script(
            "POST", kResource,
            {{"status", 200}, {"raw_b64", QString::fromLatin1(data.toBase64())}, {"hold_after_bytes", 1000}});
        IResourcesManager manager(nullptr, context());
        QSignalSpy changed(&manager, &IResourcesManager::resourcesChanged);
        QSignalSpy failed(&manager, &IResourcesManager::downloadFailed);
        manager.downloadResource("pack.cancel");
        manager.downloadResource("pack.cancel"); // ignored while it runs
        QTRY_COMPARE_WITH_TIMEOUT(service.requests("POST", kResource).size(), 1, 30000);
        manager.cancelDownload("pack.cancel");
        // A second cancel finds nothing running and must have no effect.
        manager.cancelDownload("pack.cancel");
        service.release();
        QVERIFY(roundTrip());
        QCOMPARE(changed.count(), 0);
        QCOMPARE(failed.count(), 0);
        // Still one request: the second downloadResource() above did not start another.
        QCOMPARE(service.requests("POST", kResource).size(), 1);
        // Replies are children of the manager, so an empty list means that the cancelled one has
        // been deleted and not just aborted.
        QCOMPARE(manager.findChildren<QNetworkReply*>().size(), 0);
        QCOMPARE(QDir(addonsFolder()).entryList(QDir::Files | QDir::Hidden).size(), 0);
        QVERIFY(!settings->value("addon/pack.cancel").toBool());
    }

    void failedDownloadsStoreNothing_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<double>("announced"); // -1: not asked about
        QTest::addColumn<int>("maximum");      // 0: the default
        QTest::addColumn<QString>("text");

        // A little over 20000 bytes, so it exceeds both the announced 1000 and the maximum of 5000
        // used below.
        const QString data = QString::fromLatin1(addonFile("pack-fail", "no", 20000).toBase64());
        const QString larger = "The add-on is larger than announced";
        const QJsonObject bomb{{"encoded", "gzip"}, {"inflated_bytes", double(1 << 30)}};
        QTest::newRow("404") << QJsonObject{{"status", 404}, {"json", QJsonObject()}} << -1.0 << 0
                             << "The service answered with status 404";
        // Success has to be exactly 200: the body is a good add-on, and it is still not installed.
        QTest::newRow("201 is not 200") << QJsonObject{{"status", 201}, {"raw_b64", data}} << -1.0 << 0
                                        << "The service answered with status 201";
        QTest::newRow("connection closed") << QJsonObject{{"action", "close"}, {"times", -1}} << -1.0 << 0
                                           << "The service closed the connection before it answered";
        QTest::newRow("larger than announced")
            << QJsonObject{{"status", 200}, {"raw_b64", data}} << 1000.0 << 0 << larger;
        // Without a length in the head the excess cannot be seen in advance; it shows when the
        // received bytes are counted.
        QTest::newRow("larger than announced, no length")
            << QJsonObject{{"status", 200}, {"raw_b64", data}, {"no_length", true}} << 1000.0 << 0 << larger;
        // Announced at exactly the maximum, the add-on is still offered. The download then breaks
        // the announced size and the maximum together, and the announced size gives the reason.
        QTest::newRow("announced at the maximum, larger")
            << QJsonObject{{"status", 200}, {"raw_b64", data}} << 5000.0 << 5000 << larger;
        // The limit is shown in the same way as sizes are: 5000 / 1024 gives 4 KB.
        QTest::newRow("nothing announced, over the maximum")
            << QJsonObject{{"status", 200}, {"raw_b64", data}} << -1.0 << 5000
            << "The add-on is too large (the limit is 4 KB)";
        QTest::newRow("nothing announced, over the maximum, no length")
            << QJsonObject{{"status", 200}, {"raw_b64", data}, {"no_length", true}} << -1.0 << 5000
            << "The add-on is too large (the limit is 4 KB)";
        // The maximum of 2^20 bytes is checked against the inflated bytes: the answer is small on
        // the wire and unpacks to 1 GiB.
        QTest::newRow("gzip bomb, nothing announced")
            << bomb << -1.0 << (1 << 20) << "The add-on is too large (the limit is 1 MB)";
        QTest::newRow("deflate bomb, announced")
            << QJsonObject{{"encoded", "deflate"}, {"inflated_bytes", double(1 << 30)}} << 1000.0 << 0
            << larger;
        // Nothing inflated, without end on the wire: the bytes that cross it
        // are held to the limit as well.
        QTest::newRow("endless empty gzip members")
            << QJsonObject{{"filler_bytes", -1}, {"chunked", true}, {"empty_gzip_members", true}} << -1.0
            << (64 << 10) << "The add-on is too large (the limit is 64 KB)";
        // The whole content arrives and only the end of the gzip stream, with its checksum and
        // length, is cut off. That must count as damage, since a shortened answer could look the
        // same.
        QTest::newRow("gzip without its trailer")
            << QJsonObject{{"status", 200}, {"raw_b64", data}, {"compress", "gzip"}, {"cut", "trailer"}}
            << -1.0 << 0 << "The service's answer is damaged";
        // Here the service sends the bytes as they are and labels them gzip, where "compress"
        // makes it pack them: a gzip start, then text that cannot be inflated.
        QTest::newRow("damaged gzip")
            << QJsonObject{{"status", 200},
                           {"raw_b64", QString::fromLatin1((QByteArray::fromHex("1f8b0800000000000002ff") +
                                                            "not deflate data")
                                                               .toBase64())},
                           {"encoding", "gzip"}}
            << -1.0 << 0 << "The service's answer is damaged";
    }

    void failedDownloadsStoreNothing()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(double, announced);
        QFETCH(int, maximum);
        QFETCH(QString, text);

        IResourcesManager manager(nullptr, context());
        if (maximum > 0)
            manager.setMaximumSize(maximum);
        // Going through the offer is how the manager learns the announced size; the rows with -1
        // skip it and download with no size known.
        if (announced >= 0) {
            service.script("POST", kInfo,
                           {{"status", 200}, {"json", QJsonObject{{"name", "F"}, {"size", announced}}}});
            QSignalSpy permission(&manager, &IResourcesManager::requestPermissionToDownload);
            manager.requestResourceInfo("pack.fail");
            QVERIFY(permission.wait(30000));
        }
        service.script("POST", kResource, answer);
        QSignalSpy changed(&manager, &IResourcesManager::resourcesChanged);
        QSignalSpy failed(&manager, &IResourcesManager::downloadFailed);
        manager.downloadResource("pack.fail");
        QVERIFY(failed.wait(30000));
        QCOMPARE(failed.at(0).at(1).toString(), text);
        // The failure has been seen already; the round trip leaves room for a second one, which
        // the count of 1 rules out.
        QVERIFY(roundTrip());
        QCOMPARE(failed.count(), 1);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(QDir(addonsFolder()).entryList(QDir::Files | QDir::Hidden).size(), 0);
        QVERIFY(!settings->value("addon/pack.fail").toBool());
        // Holds also where more came than was announced: 20000 bytes of 1000 would be a progress
        // of 20 if it were not kept in range.
        QVERIFY(manager.downloadProgress() >= 0.0f && manager.downloadProgress() <= 1.0f);
    }

    // An add-on announced larger than the maximum can never be installed:
    // the user is not asked, and the failure names the limit. One of
    // exactly the maximum is offered.
    void anAddonAnnouncedOverTheMaximumIsNotOffered_data()
    {
        QTest::addColumn<double>("announced");
        QTest::addColumn<bool>("offered");
        // The limit is checked from both sides: kMaximumSize itself is offered, one byte more is
        // not. These values are well below 2^53, so a double holds them exactly.
        QTest::newRow("1024 MB") << 1024.0 * 1048576 << false;
        QTest::newRow("one byte over") << double(IResourcesManager::kMaximumSize + 1) << false;
        QTest::newRow("the maximum") << double(IResourcesManager::kMaximumSize) << true;
    }

    void anAddonAnnouncedOverTheMaximumIsNotOffered()
    {
        QFETCH(double, announced);
        QFETCH(bool, offered);
        service.script("POST", kInfo,
                       {{"status", 200}, {"json", QJsonObject{{"name", "Big"}, {"size", announced}}}});
        IResourcesManager manager(nullptr, context());
        QSignalSpy permission(&manager, &IResourcesManager::requestPermissionToDownload);
        QSignalSpy failed(&manager, &IResourcesManager::downloadFailed);
        manager.requestResourceInfo("pack.big");
        QTRY_VERIFY_WITH_TIMEOUT(permission.count() + failed.count() > 0, 30000);
        QVERIFY(roundTrip());
        QCOMPARE(permission.count(), offered ? 1 : 0);
        QCOMPARE(failed.count(), offered ? 0 : 1);
        if (!offered)
            QCOMPARE(failed.at(0).at(1).toString(), QString("The add-on is too large (the limit is 512 MB)"));
        // Holds for the offered row too: an offer alone does not start a download.
        QCOMPARE(service.requests("POST", kResource).size(), 0);
    }

    // A compressed add-on is inflated a piece at a time into its file: a
    // bomb (1 GiB from 1 MB) fails at the maximum without the process
    // holding more than a plain download does. The peak resident size is
    // measured from a reset (Linux: clear_refs 5).
    void aCompressionBombStaysAtThePlainDownloadsMemory()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer keeps freed memory in quarantine: the resident size says nothing here");
#endif
        QFile clear("/proc/self/clear_refs");
        if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
            QSKIP("the peak resident size cannot be reset here");
        // Closing flushes QFile's buffer, so the reset has reached the kernel before anything is
        // measured.
        clear.close();
        // The name includes its colon. From a line "VmRSS: 12345 kB" the first field is taken and
        // multiplied by 1024, giving 12641280 bytes; a name that is not found gives -1.
        auto statusValue = [](const char* name) {
            QFile status("/proc/self/status");
            status.open(QIODevice::ReadOnly);
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith(name))
                    return line.mid(qstrlen(name)).trimmed().split(' ').first().toLongLong() * 1024;
            return qint64(-1);
        };
        // Well above the growth of 24 MB allowed below, so a download that collected its data in
        // memory up to the maximum would not pass.
        constexpr qint64 kMaximum = 64 << 20;
        service.script("POST", kResource, {{"encoded", "gzip"}, {"inflated_bytes", double(1 << 30)}});
        IResourcesManager manager(nullptr, context());
        manager.setMaximumSize(kMaximum);
        QSignalSpy failed(&manager, &IResourcesManager::downloadFailed);
        // Read after the manager and the spy are made, so that the growth measured is the
        // download's own.
        const qint64 before = statusValue("VmRSS:");
        manager.downloadResource("pack.bomb");
        QVERIFY(failed.wait(60000));
        QCOMPARE(failed.at(0).at(1).toString(), QString("The add-on is too large (the limit is 64 MB)"));
        const qint64 peak = statusValue("VmHWM:");
        qInfo() << "the resident size grew by" << (peak - before) / 1024 << "KiB";
        // The first condition catches a status file without the value, where before would be -1
        // and the difference would mean nothing.
        QVERIFY2(before > 0 && peak - before < 24 << 20,
                 qPrintable(QString("the resident size grew by %1 bytes").arg(peak - before)));
    }

    // A download is read as it arrives, and Qt takes no more of it than the
    // read buffer holds while the reader is busy: with the event loop held
    // up, the service cannot send an add-on many times that size (and
    // the socket buffers), and stops once the client takes no more.
    void aDownloadIsHeldToItsReadBuffer()
    {
        // Far more than a read buffer and the sockets hold together, and below the default maximum
        // of 512 MB, so the size is not what ends this download.
        constexpr qint64 kSize = 48 << 20;
        service.script("POST", kResource, {{"filler_bytes", double(kSize)}});
        IResourcesManager manager(nullptr, context());
        QSignalSpy failed(&manager, &IResourcesManager::downloadFailed);
        manager.downloadResource("pack.big");
        QTRY_COMPARE_WITH_TIMEOUT(service.requests("POST", kResource).size(), 1, 30000);
        // A last turn of the event loop lets the client take up what has arrived so far; it does
        // not run again until the command below has returned.
        QCoreApplication::processEvents();
        // Nothing reads while the service sends.
        const QJsonObject sending = service.command({{"cmd", "wait_filler"}});
        // Both have to hold: the service had not finished, and what it got rid of is less than the
        // whole. Either alone could be met by a service that counts differently.
        QVERIFY2(!sending["done"].toBool() && sending["sent"].toDouble() < kSize,
                 qPrintable(QString("the client took %1 bytes unread").arg(sending["sent"].toDouble())));
        // Read, it comes whole (and is no resource file).
        QVERIFY(failed.wait(60000));
        QCOMPARE(failed.at(0).at(1).toString(), QString("The download is not a resource file"));
    }

    // A download is held to a minimum rate, not to the deadline of answers
    // read whole: one that stops moving, or brings too little in a window,
    // fails and says so; a slow one that keeps the rate completes past the
    // deadline. Each row leaves the other limits far out of reach.
    void downloadTimeLimits_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        // The two limits are given to the client in the test. 600000 puts a limit far beyond the
        // 30-second wait, which leaves the other one, or neither, to end the download.
        QTest::addColumn<int>("inactivity");
        QTest::addColumn<int>("window");
        QTest::addColumn<QString>("error"); // empty: it completes

        const QByteArray data = addonFile("pack-slow", "slow", 50000);
        QTest::newRow("nothing comes")
            << QJsonObject{{"action", "hang"}} << 300 << 600000 << "The service did not answer in time";
        // A byte every 10 ms keeps the connection active, so the inactivity limit does not apply,
        // but a window of 300 sees only about 30 bytes.
        QTest::newRow("a drip below the rate")
            << QJsonObject{{"filler_bytes", -1}, {"chunked", true}, {"drip_ms", 10}} << 600000 << 300
            << "The service sent its answer too slowly";
        // Far above the rate on the wire, nothing inflated: it ends as the
        // drip does.
        QTest::newRow("endless empty gzip members")
            << QJsonObject{{"filler_bytes", -1}, {"chunked", true}, {"empty_gzip_members", true}} << 600000
            << 300 << "The service sent its answer too slowly";
        // Four chunks with pauses of 20 ms take far longer than the deadline of 1 that the test
        // sets, and the download still has to complete.
        QTest::newRow("slow, past the deadline")
            << QJsonObject{{"status", 200},
                           {"raw_b64", QString::fromLatin1(data.toBase64())},
                           {"chunks", 4},
                           {"chunk_delay_ms", 20}}
            << 600000 << 600000 << "";
    }

    void downloadTimeLimits()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(int, inactivity);
        QFETCH(int, window);
        QFETCH(QString, error);
        // Set on the client that init() made for this row, so no limit carries over to the next
        // one.
        client->setTransferTimeout(inactivity);
        // Reached before the event loop runs again for any request held to it.
        client->setRequestDeadline(1);
        // Low enough that an answer sent as fast as it goes is always above
        // it on the wire (the drip sends about 30 bytes a window).
        client->setMinimumDownloadRate(1024, window);
        service.script("POST", kResource, answer);
        IResourcesManager manager(nullptr, context());
        QSignalSpy changed(&manager, &IResourcesManager::resourcesChanged);
        QSignalSpy failed(&manager, &IResourcesManager::downloadFailed);
        manager.downloadResource("pack.slow");
        QTRY_VERIFY_WITH_TIMEOUT(changed.count() + failed.count() > 0, 30000);
        // Lets go of an answer that the service still holds back in the "nothing comes" row.
        service.release();
        // Has to come before the round trip: its marker is an ordinary request, and the deadline
        // of 1 set above would end it before the answer came.
        client->setTimeLimits(IApiClient::defaultTimeLimits());
        QVERIFY(roundTrip());
        if (error.isEmpty()) {
            QCOMPARE(failed.count(), 0);
            QCOMPARE(readResource(":/pack-slow/hello.txt"), QString("slow"));
            QVERIFY(QResource::unregisterResource(addonsFolder() + "/pack.slow"));
            // The completed row is done here; the checks below are for the rows that name an
            // error.
            return;
        }
        QCOMPARE(failed.at(0).at(1).toString(), error);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(manager.findChildren<QNetworkReply*>().size(), 0);
        QCOMPARE(QDir(addonsFolder()).entryList(QDir::Files | QDir::Hidden).size(), 0);
    }

    void progressWithoutATotal()
    {
        const QByteArray data = addonFile("pack-stream", "streamed", 100000);
        publish("pack.stream", "Stream", data);
        // With no length in the head and no offer before it, the manager has no total to divide by
        // while the five chunks come in.
        service.script("POST", kResource,
                       {{"status", 200},
                        {"raw_b64", QString::fromLatin1(data.toBase64())},
                        {"no_length", true},
                        {"chunks", 5},
                        {"chunk_delay_ms", 30}});
        IResourcesManager manager(nullptr, context());
        QList<float> progress;
        connect(&manager, &IResourcesManager::downloadProgressChanged, this,
                [&] { progress << manager.downloadProgress(); });
        QSignalSpy changed(&manager, &IResourcesManager::resourcesChanged);
        manager.downloadResource("pack.stream"); // never asked about: no size known
        QVERIFY(changed.wait(30000));
        // The values must stay between 0 and 1 even so; a division by an unknown total would leave
        // that range or give no number.
        for (float value : progress)
            QVERIFY2(value >= 0.0f && value <= 1.0f, qPrintable(QString::number(value)));
        QCOMPARE(readResource(":/pack-stream/hello.txt"), QString("streamed"));
        QVERIFY(QResource::unregisterResource(addonsFolder() + "/pack.stream"));
    }

    void destroyedWhileDownloading()
    {
        publish("pack.gone", "Gone", addonFile("pack-gone", "x"));
        service.script("POST", kResource, {{"action", "hang"}});
        auto manager = std::make_unique<IResourcesManager>(nullptr, context());
        manager->downloadResource("pack.gone");
        // Makes sure that the download is under way when the manager is destroyed; destroyed
        // earlier, there might be no request to end.
        QTRY_COMPARE_WITH_TIMEOUT(service.requests("POST", kResource).size(), 1, 30000);
        manager.reset();
        service.release();
        QVERIFY(roundTrip());
        // The destroyed manager has to take its unfinished file with it, since nobody is left to
        // remove it.
        QCOMPARE(QDir(addonsFolder()).entryList(QDir::Files | QDir::Hidden).size(), 0);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed, while the event loop that the
// network replies depend on is there.
QTEST_GUILESS_MAIN(ResourcesTest)
#include "ResourcesTest.moc"
