#include "IColorScheme.h"
#include "ISettings.h"
#include "ISettingsFile.h"
#include "MemoryCredentialStore.h"
#include "ZMSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <limits>
#include <memory>
#include <sys/stat.h>
#include <utime.h>

namespace {

const QString kToken = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.legacy-token");

// The settings file as the platform stores it (named without a QSettings,
// which would open whatever stands there).
QString settingsFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Corvessa/ZELM.conf");
}

// The organisation's file in the user's configuration folder.
QString organisationFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Corvessa.conf");
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray settingsText()
{
    return readFile(settingsFile());
}

void writeFile(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(text), qint64(text.size()));
}

// Gives the file a time of its own: QSettings reads a file again only when
// its size or time changed.
void touch(const QString& path, int seconds)
{
    const struct utimbuf times = {1000000000 + seconds, 1000000000 + seconds};
    QCOMPARE(::utime(QFile::encodeName(path).constData(), &times), 0);
}

// The files that count the sign-outs: beside the settings file and in the
// data folder.
QStringList signOutFiles()
{
    return {QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                QStringLiteral("/Corvessa/ZELM.sign-outs"),
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
                QStringLiteral("/Corvessa/ZELM/.sign-outs")};
}

// The copies of the settings file set aside.
QStringList keptCopies()
{
    const QFileInfo file(settingsFile());
    return file.absoluteDir().entryList({file.fileName() + ".unreadable-*"}, QDir::System | QDir::Files);
}

// The copies of the settings file kept when a save trimmed it to the caps.
QStringList fullCopies()
{
    const QFileInfo file(settingsFile());
    return file.absoluteDir().entryList({file.fileName() + ".full-*"}, QDir::Files);
}

// Counts the warnings about the settings file while it lives.
class WarningCounter
{
public:
    WarningCounter() { s_count = 0, s_previous = qInstallMessageHandler(&WarningCounter::handle); }
    ~WarningCounter() { qInstallMessageHandler(s_previous); }
    int count() const { return s_count; }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (type == QtWarningMsg && message.contains(QLatin1String("settings file")))
            ++s_count;
        s_previous(type, context, message);
    }
    static inline int s_count = 0;
    static inline QtMessageHandler s_previous = nullptr;
};

// The store read as a plain INI file, without the hashing of ISettings.
QVariant rawValue(const QString& storedKey)
{
    QSettings::SettingsMap map;
    ISettingsFile::parse(settingsText(), map);
    return map.value(storedKey);
}

// A file of the settings' own INI form that the settings refuse: more keys
// than the cap, or more bytes (a favourite among them either way).
QByteArray overCapFile(const QString& kind)
{
    const QByteArray favourite = ISettings::hash(QStringLiteral("favorite")).toLatin1();
    QByteArray text = "[General]\n" + favourite + "=stored\n";
    if (kind == QLatin1String("keys")) {
        for (int i = 0; i < ISettingsFile::kMaxKeys; ++i)
            text += "k" + QByteArray::number(i) + "=1\n";
    } else {
        text += "x=" + QByteArray(int(ISettingsFile::kMaxBytes), 'a') + "\n";
    }
    return text;
}

} // namespace

class SettingsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Corvessa"));
        QCoreApplication::setApplicationName(QStringLiteral("ZELM"));
        QVERIFY2(!qEnvironmentVariableIsEmpty("ZELM_TEST_ROOT"), "run through tests/isolate.sh");
    }

    void init()
    {
        // What a failed test may have left where QSettings looks.
        qunsetenv("XDG_CONFIG_DIRS");
        QFile::remove(organisationFile());
        QFile::remove(settingsFile());
        for (const QString& file : signOutFiles())
            QFile::remove(file);
        const QDir folder = QFileInfo(settingsFile()).absoluteDir();
        for (const QString& kept : keptCopies() + fullCopies())
            QVERIFY(QFile::remove(folder.filePath(kept)));
        // The file is where the native format keeps it.
        QCOMPARE(QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Corvessa"),
                           QStringLiteral("ZELM"))
                     .fileName(),
                 settingsFile());
        // QSettings keeps what it read, and what it could not write, while
        // the process lives: an empty store on disk and in memory.
        QSettings store(settingsFile(), ISettingsFile::format());
        store.clear();
        store.sync();
        QCOMPARE(store.status(), QSettings::NoError);
        m_credentials = std::make_shared<MemoryCredentialStore>();
    }

    // Keys ------------------------------------------------------------------

    void keysAreStoredUnderTheirSha1()
    {
        ZMSettings settings(nullptr, QString(), QString(), m_credentials);
        settings.setFullscreen(true);

        QCOMPARE(ISettings::hash(QStringLiteral("fullscreen")),
                 QStringLiteral("59945073f63009c6e346575f6bed3b73e604919c"));
        QCOMPARE(rawValue(QStringLiteral("59945073f63009c6e346575f6bed3b73e604919c")).toBool(), true);
        QVERIFY(!rawValue(QStringLiteral("fullscreen")).isValid());
        QVERIFY(!settingsText().contains("fullscreen"));
        QCOMPARE(settings.value(QStringLiteral("fullscreen")).toBool(), true);

        // A value written by another instance is read at the next read.
        ZMSettings other(nullptr, QString(), QString(), m_credentials);
        QVERIFY(other.fullscreen());
    }

    void accessesCountGrowsPerInstance()
    {
        ZMSettings first(nullptr, QString(), QString(), m_credentials);
        QCOMPARE(first.accessesCount(), 1);
        ZMSettings second(nullptr, QString(), QString(), m_credentials);
        QCOMPARE(second.accessesCount(), 2);
        QCOMPARE(first.accessesCount(), 2);
    }

    void sessionsCountsEachRead()
    {
        ZMSettings settings(nullptr, QString(), QString(), m_credentials);
        QCOMPARE(settings.sessions(), 0);
        QCOMPARE(settings.sessions(), 1);
        QCOMPARE(settings.sessions(), 2);
    }

    void propertiesHaveTheirDefaultsAndAnnounceEveryWrite()
    {
        ZMSettings settings(nullptr, QString(), QString(), m_credentials);
        QCOMPARE(settings.favorite(), QString());
        QCOMPARE(settings.defaultModule(), 0);
        QCOMPARE(settings.backgroundAudio(), false);
        QCOMPARE(settings.mpeEnabled(), false);
        QCOMPARE(settings.mpePitchBendRange(), 48);
        QCOMPARE(settings.notifications(), true);
        QCOMPARE(settings.performanceMode(), 0);
        QCOMPARE(settings.performanceVisible(), true);
        QCOMPARE(settings.midiClockIn(), false);
        QCOMPARE(settings.midiClockOut(), false);
        QCOMPARE(settings.fullscreen(), false);
        QCOMPARE(settings.knobsSensitivity(), 0.5);

        // Setters do not compare with the old value.
        QSignalSpy fullscreen(&settings, &ISettings::fullscreenChanged);
        QSignalSpy sensitivity(&settings, &ISettings::knobsSensitivityChanged);
        settings.setFullscreen(true);
        settings.setFullscreen(true);
        settings.setKnobsSensitivity(0.8);
        QCOMPARE(fullscreen.count(), 2);
        QCOMPARE(fullscreen.at(1).at(0).toBool(), true);
        QCOMPARE(sensitivity.count(), 1);
        QCOMPARE(settings.knobsSensitivity(), 0.8);

        // QML's generic access shares the key space of the typed accessors.
        settings.setValue(QStringLiteral("mpePitchBendRange"), 24);
        QCOMPARE(settings.mpePitchBendRange(), 24);
    }

    // Colour schemes ---------------------------------------------------------

    void storedSchemeIndexSelectsTheScheme_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("storedMode");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("expectedMode");
        QTest::newRow("blue") << QVariant(3) << 1 << "blue" << 1;
        QTest::newRow("past the end") << QVariant(7) << 1 << "green" << 0;
        QTest::newRow("outside the list") << QVariant(-1) << 1 << "green" << 0;
        QTest::newRow("not a number") << QVariant(QStringLiteral("x")) << 0 << "green" << 0;
    }

    void storedSchemeIndexSelectsTheScheme()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, storedMode);
        QFETCH(QString, expected);
        QFETCH(int, expectedMode);
        {
            ISettings writer(nullptr, QString(), QString(), m_credentials);
            writer.setValue(QStringLiteral("colorScheme"), stored);
            writer.setValue(QStringLiteral("colorSchemeMode"), storedMode);
        }
        ISettings settings(nullptr, QString(), QString(), m_credentials);
        QCOMPARE(settings.colorScheme()->name(), expected);
        QCOMPARE(settings.colorSchemeMode(), expectedMode);

        // The product always shows its own scheme, in the stored mode.
        ZMSettings product(nullptr, QString(), QString(), m_credentials);
        QCOMPARE(product.colorScheme()->name(), QStringLiteral("custom"));
        QCOMPARE(product.colorSchemeMode(), storedMode);
        QCOMPARE(product.value(QStringLiteral("colorScheme")).toInt(), -1);
    }

    void schemeColoursFollowTheMode_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("background");
        QTest::addColumn<QString>("foreground");
        QTest::addColumn<QString>("highlight");
        // clang-format off
        QTest::newRow("custom night") << "custom" << 0 << "#262626" << "#ffffff" << "#ff6d50";
        QTest::newRow("custom day") << "custom" << 1 << "#ffffff" << "#262626" << "#0092af";
        QTest::newRow("green night") << "green" << 0 << "#222222" << "#dddddd" << "#17ffef";
        QTest::newRow("green day") << "green" << 1 << "#dddddd" << "#222222" << "#e80010";
        QTest::newRow("orange day") << "orange" << 1 << "#dddddd" << "#222222" << "#1245fe";
        // clang-format on
    }

    void schemeColoursFollowTheMode()
    {
        QFETCH(QString, scheme);
        QFETCH(int, mode);
        QFETCH(QString, background);
        QFETCH(QString, foreground);
        QFETCH(QString, highlight);

        ZMSettings settings(nullptr, QString(), QString(), m_credentials);
        if (scheme != QLatin1String("custom"))
            settings.setColorScheme(settings.colorSchemeWithName(scheme));
        settings.setColorSchemeMode(mode);

        QCOMPARE(settings.colorSchemeMode(), mode);
        QCOMPARE(settings.backgroundColor().name(), background);
        QCOMPARE(settings.foregroundColor().name(), foreground);
        QCOMPARE(settings.highlightColor().name(), highlight);
        QCOMPARE(settings.highlightColor().alpha(), 255);
    }

    void modeChangesReachEverySchemeAndAreAnnounced()
    {
        ZMSettings settings(nullptr, QString(), QString(), m_credentials);
        QSignalSpy changed(&settings, &ISettings::colorSchemeChanged);
        QSignalSpy blueHighlight(settings.colorSchemeWithName(QStringLiteral("blue")),
                                 &IColorScheme::highlightColorChanged);

        settings.setColorSchemeMode(ISettings::BrightnessModeDay);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(blueHighlight.count(), 1);
        for (IColorScheme* scheme : settings.availableColorSchemes())
            QCOMPARE(scheme->mode(), int(IColorScheme::Day));

        QSignalSpy listChanged(&settings, &ISettings::colorSchemesChanged);
        settings.setColorScheme(settings.colorSchemeWithName(QStringLiteral("red")));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(listChanged.count(), 1);
        QCOMPARE(settings.value(QStringLiteral("colorScheme")).toInt(), 2);
        QCOMPARE(settings.colorSchemeMode(), int(ISettings::BrightnessModeDay));

        settings.setColorScheme(nullptr);
        QCOMPARE(settings.colorScheme()->name(), QStringLiteral("red"));
        QCOMPARE(changed.count(), 2);
    }

    void aModeOutsideNightAndDayDoesNotOutliveTheSession()
    {
        {
            ZMSettings settings(nullptr, QString(), QString(), m_credentials);
            settings.setColorSchemeMode(2);
            QVERIFY(!settings.backgroundColor().isValid());
            QVERIFY(!settings.foregroundColor().isValid());
            QVERIFY(!settings.highlightColor().isValid());
        }
        ZMSettings next(nullptr, QString(), QString(), m_credentials);
        QCOMPARE(next.colorSchemeMode(), int(ISettings::BrightnessModeNight));
        QCOMPARE(next.backgroundColor().name(), QStringLiteral("#262626"));

        next.setValue(QStringLiteral("colorSchemeMode"), QStringLiteral("garbage"));
        ZMSettings damaged(nullptr, QString(), QString(), m_credentials);
        QCOMPARE(damaged.colorSchemeMode(), int(ISettings::BrightnessModeNight));
        QVERIFY(damaged.highlightColor().isValid());
    }

    void schemeListAndLookUp()
    {
        ZMSettings settings(nullptr, QString(), QString(), m_credentials);
        const QStringList expected = {"green", "yellow", "red", "blue", "violet", "orange"};
        QStringList names;
        for (IColorScheme* scheme : settings.availableColorSchemes())
            names << scheme->name();
        QCOMPARE(names, expected);

        QQmlListProperty<IColorScheme> list = settings.colorSchemes();
        QCOMPARE(list.count(&list), 6);
        QCOMPARE(list.at(&list, 3)->name(), QStringLiteral("blue"));
        QCOMPARE(list.at(&list, 6), nullptr);

        QVERIFY(settings.colorSchemeWithName(QStringLiteral("green")));
        QCOMPARE(settings.colorSchemeWithName(QStringLiteral("Green")), nullptr);
        QCOMPARE(settings.colorSchemeWithName(QStringLiteral("custom")), nullptr);
    }

    void colorSchemeIsAQmlType()
    {
        ZMSettings settings(nullptr, QString(), QString(), m_credentials);
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import Corvessa 1.0\nColorScheme {}", QUrl());
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        auto* scheme = qobject_cast<IColorScheme*>(object.get());
        QVERIFY(scheme);
        QCOMPARE(scheme->backgroundColor(), QColor(Qt::black));
        QCOMPARE(scheme->foregroundColor(), QColor(Qt::white));
        QCOMPARE(scheme->highlightColor(), QColor(Qt::darkGray));
    }

    // MIDI device activation ---------------------------------------------------

    void midiDevicesAreActiveUntilSwitchedOff()
    {
        ZMSettings settings(nullptr, QString(), QString(), m_credentials);
        const QString port = QStringLiteral("IAC Driver Bus 1");
        QVERIFY(settings.isMidiInputDeviceActive(port));

        settings.setMidiInputDeviceActive(port, false);
        QVERIFY(!settings.isMidiInputDeviceActive(port));
        QVERIFY(settings.isMidiOutputDeviceActive(port));
        settings.setMidiInputDeviceActive(port, true);
        QVERIFY(settings.isMidiInputDeviceActive(port));

        // Other members of a device's entry are kept.
        QVariantMap entry{{QStringLiteral("active"), false}, {QStringLiteral("channel"), 3}};
        settings.setValue(QStringLiteral("activeOutputMidiDevices"), QVariantMap{{port, entry}});
        settings.setMidiOutputDeviceActive(port, true);
        const QVariantMap stored = settings.value(QStringLiteral("activeOutputMidiDevices")).toMap();
        QCOMPARE(stored.value(port).toMap().value(QStringLiteral("channel")).toInt(), 3);
    }

    void damagedDeviceMapsReadAsTheirRulesSay_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("active");
        const QString port = QStringLiteral("port");
        QTest::newRow("entry without active") << QVariant(QVariantMap{{port, QVariantMap{}}}) << false;
        QTest::newRow("active not a bool")
            << QVariant(QVariantMap{{port, QVariantMap{{QStringLiteral("active"), QStringLiteral("yes")}}}})
            << false;
        QTest::newRow("map that is not a map") << QVariant(QStringLiteral("broken")) << true;
    }

    void damagedDeviceMapsReadAsTheirRulesSay()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, active);
        ZMSettings settings(nullptr, QString(), QString(), m_credentials);
        settings.setValue(QStringLiteral("activeInputMidiDevices"), stored);
        QCOMPARE(settings.isMidiInputDeviceActive(QStringLiteral("port")), active);
    }

    // A damaged or hostile file ---------------------------------------------------

    // A value of a form the product never stores is left out, the rest of
    // the file is read, and the file as it was is kept beside it, once.
    void aValueOfAnotherFormIsLeftOutAndTheFileKept_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("favourite");
        const QByteArray favourite = ISettings::hash(QStringLiteral("favorite")).toLatin1();
        // Read as UTF-8 (it starts with a byte-order mark) the list holds a
        // polygon of 0x47474747 points, read as Latin-1 two byte arrays.
        const QByteArray marked = QByteArray::fromBase64(
            "77u/W0dlbmVyYWxdCng9QFZhcmlhbnQoXDBcMFwwXDExXDBcMFwwXDJcMFwwXDBcMTRcMFwwXDBcMTDCgMKAwoDCgFwwXDBc"
            "MFwxNFwwXDBcMEdHR0dHQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFB"
            "QUFBQUFBQUFBQSkK");
        QCOMPARE(marked.size(), 156);
        // clang-format off
        QTest::newRow("byte-order mark, polygon in a list") << marked << "";
        QTest::newRow("byte-order mark, then a favourite") << marked + favourite + "=old\n" << "old";
        // Type 71 is a polygon, whose stream reader allocates the point count
        // it reads (here 0x47474747).
        QTest::newRow("polygon of a billion points")
            << "[General]\n" + favourite + "=old\nx=@Variant(\\0\\0\\0GGGGG)\n" << "old";
        QTest::newRow("inside a device map")
            << "[General]\n" + favourite + "=old\nx=@Variant(\\0\\0\\0\\b\\0\\0\\0\\x1\\0\\0\\0\\x2\\0p\\0\\0\\0GGGGG)\n" << "old";
        QTest::newRow("prefix spelled with an overlong escape")
            << "[General]\n" + favourite + "=old\nx=\\x4000000040Variant(\\0\\0\\0GGGGG)\n" << "old";
        QTest::newRow("in another section")
            << "[General]\n" + favourite + "=old\n[s]\nx=@Variant(\\0\\0\\0GGGGG)\n" << "old";
        QTest::newRow("the date form") << "[General]\n" + favourite + "=old\nx=@DateTime(\\0\\0\\0GGGGG)\n" << "old";
        // clang-format on
    }

    void aValueOfAnotherFormIsLeftOutAndTheFileKept()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, favourite);
        writeFile(settingsFile(), text);
        {
            WarningCounter warnings;
            ZMSettings settings(nullptr, QString(), QString(), m_credentials);
            QCOMPARE(settings.favorite(), favourite);
            QCOMPARE(settings.accessesCount(), 1);
            QCOMPARE(warnings.count(), 1);
        }
        QCOMPARE(keptCopies().size(), 1);
        const QDir folder = QFileInfo(settingsFile()).absoluteDir();
        QCOMPARE(readFile(folder.filePath(keptCopies().first())), text);
        // The next save wrote the file without the value: nothing more is
        // set aside.
        ZMSettings settings(nullptr, QString(), QString(), m_credentials);
        QCOMPARE(settings.favorite(), favourite);
        QCOMPARE(settings.accessesCount(), 2);
        QCOMPARE(keptCopies().size(), 1);
    }

    // A file changed by another process is read again at the next sync, by
    // the same reader.
    void aFileChangedWhileTheSettingsLiveIsReadTheSameWay()
    {
        const QByteArray favourite = ISettings::hash(QStringLiteral("favorite")).toLatin1();
        ZMSettings settings(nullptr, QString(), QString(), m_credentials);
        settings.setFavorite(QStringLiteral("mine"));
        const QByteArray text = "[General]\n" + favourite + "=theirs\nx=@Variant(\\0\\0\\0GGGGG)\n";
        writeFile(settingsFile(), text);
        touch(settingsFile(), 1);
        settings.sync();
        QCOMPARE(settings.favorite(), QStringLiteral("theirs"));
        QCOMPARE(keptCopies().size(), 1);
    }

    // A file over a cap is not read, stays as it is, and no save of the
    // session overwrites it, whether it was there at the start or came
    // while the settings lived; the session runs on the defaults (what it
    // had saved before is gone from the file it read).
    void aFileOverTheCapsIsLeftAsItIs_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("atStart");
        QTest::newRow("too many keys") << "keys" << true;
        QTest::newRow("too large") << "bytes" << true;
        QTest::newRow("too many keys, while the settings live") << "keys" << false;
        QTest::newRow("too large, while the settings live") << "bytes" << false;
    }

    void aFileOverTheCapsIsLeftAsItIs()
    {
        QFETCH(QString, kind);
        QFETCH(bool, atStart);
        const QByteArray text = overCapFile(kind);
        if (atStart)
            writeFile(settingsFile(), text);
        {
            WarningCounter warnings;
            ZMSettings settings(nullptr, QString(), QString(), m_credentials);
            if (!atStart) {
                settings.setFavorite(QStringLiteral("before"));
                writeFile(settingsFile(), text);
                touch(settingsFile(), 2);
                settings.sync();
            }
            QCOMPARE(settings.favorite(), QString());
            QCOMPARE(settings.knobsSensitivity(), 0.5);
            settings.setFavorite(QStringLiteral("session"));
            settings.setKnobsSensitivity(0.9);
            QCOMPARE(settings.favorite(), QStringLiteral("session"));
            QCOMPARE(settings.knobsSensitivity(), 0.9);
            QCOMPARE(warnings.count(), 1);
        }
        QVERIFY(settingsText() == text);
        QVERIFY(keptCopies().isEmpty());

        // Once the file is gone the settings are saved again.
        QVERIFY(QFile::remove(settingsFile()));
        {
            ZMSettings settings(nullptr, QString(), QString(), m_credentials);
            settings.setFavorite(QStringLiteral("fresh"));
        }
        QCOMPARE(rawValue(ISettings::hash(QStringLiteral("favorite"))).toString(), QStringLiteral("fresh"));
    }

    // A file the reader takes, at a cap or growing past one when written,
    // takes every change: the first save that would pass a cap keeps the file
    // as it stands beside it, says so once, and writes one within the caps
    // that holds the changes and the product's own keys (the sign-out count
    // among them, unchanged in that session), whatever keys sort before
    // them; later saves fit.
    void aFileAtTheCapsTakesEveryChange_data()
    {
        QTest::addColumn<QByteArray>("text");
        const QByteArray head = "[General]\n" + ISettings::hash(QStringLiteral("favorite")).toLatin1() +
                                "=stored\n" + ISettings::hash(QStringLiteral("colorSchemeMode")).toLatin1() +
                                "=1\n" + ISettings::hash(QStringLiteral("signOutEpoch")).toLatin1() + "=2\n";
        QByteArray keys = head;
        for (int i = 3; i < ISettingsFile::kMaxKeys; ++i)
            keys += "k" + QByteArray::number(i) + "=1\n";
        // "-" sorts before every digit and letter of a stored key.
        QByteArray keysFirst = head;
        for (int i = 3; i < ISettingsFile::kMaxKeys; ++i)
            keysFirst += "-" + QByteArray::number(i) + "=1\n";
        QByteArray large = head + "x=";
        large += QByteArray(int(ISettingsFile::kMaxBytes) - large.size() - 1, 'a') + "\n";
        // Written "a, a, a": half as long again.
        QByteArray list = head + "x=a";
        while (list.size() + 3 < ISettingsFile::kMaxBytes)
            list += ",a";
        list += "\n";
        // Written as "\xe9" each.
        const QByteArray latin = head + "x=" + QByteArray(400000, '\xe9') + "\n";
        QTest::newRow("10,000 keys") << keys;
        QTest::newRow("10,000 keys that sort before the product's") << keysFirst;
        QTest::newRow("1 MiB") << large;
        QTest::newRow("a list that grows when written") << list;
        QTest::newRow("characters that grow when written") << latin;
    }

    void aFileAtTheCapsTakesEveryChange()
    {
        QFETCH(QByteArray, text);
        QSettings::SettingsMap original;
        QCOMPARE(ISettingsFile::parse(text, original), ISettingsFile::Result::Read);
        writeFile(settingsFile(), text);
        {
            WarningCounter warnings;
            ZMSettings settings(nullptr, QString(), QString(), m_credentials);
            QCOMPARE(settings.favorite(), QStringLiteral("stored"));
            QCOMPARE(settings.colorSchemeMode(), 1);
            settings.setFavorite(QStringLiteral("session"));
            settings.setKnobsSensitivity(0.9);
            settings.setValue(QStringLiteral("addon/com.corvessa.pack"), true);
            QCOMPARE(warnings.count(), 1);
        }
        // The user's file is kept as it was; every key of it that the file
        // written now leaves out is in that copy.
        QCOMPARE(fullCopies().size(), 1);
        const QDir folder = QFileInfo(settingsFile()).absoluteDir();
        QVERIFY(readFile(folder.filePath(fullCopies().first())) == text);
        const QByteArray written = settingsText();
        QVERIFY(written.size() <= ISettingsFile::kMaxBytes);
        QSettings::SettingsMap now;
        QCOMPARE(ISettingsFile::parse(written, now), ISettingsFile::Result::Read);
        QVERIFY(ISettingsFile::serialize(now).size() <= ISettingsFile::kMaxBytes);

        // The next session reads every change and goes on saving without
        // another copy.
        {
            WarningCounter warnings;
            ZMSettings settings(nullptr, QString(), QString(), m_credentials);
            QCOMPARE(settings.favorite(), QStringLiteral("session"));
            QCOMPARE(settings.knobsSensitivity(), 0.9);
            QCOMPARE(settings.colorSchemeMode(), 1);
            QVERIFY(settings.value(QStringLiteral("addon/com.corvessa.pack")).toBool());
            QCOMPARE(settings.accessesCount(), 2);
            QCOMPARE(settings.signOutEpoch(), qint64(2));
            settings.setFavorite(QStringLiteral("later"));
            QCOMPARE(warnings.count(), 0);
        }
        QCOMPARE(rawValue(ISettings::hash(QStringLiteral("favorite"))).toString(), QStringLiteral("later"));
        QCOMPARE(fullCopies().size(), 1);
    }

    // A file in UTF-16 or UTF-32 (it starts with that byte-order mark) is
    // set aside with a copy kept, whether it was there at the start or came
    // while the settings lived, and the settings start afresh.
    void aWideTextFileIsSetAsideWithACopy_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("atStart");
        const QString plain = "[General]\n" + ISettings::hash(QStringLiteral("favorite")) + "=wide\n";
        QByteArray utf16le("\xff\xfe");
        QByteArray utf16be("\xfe\xff");
        QByteArray utf32le("\xff\xfe\0\0", 4);
        QByteArray utf32be("\0\0\xfe\xff", 4);
        for (const QChar ch : plain) {
            const char low = char(ch.unicode() & 0xff);
            utf16le += QByteArray(1, low) + QByteArray(1, '\0');
            utf16be += QByteArray(1, '\0') + QByteArray(1, low);
            utf32le += QByteArray(1, low) + QByteArray(3, '\0');
            utf32be += QByteArray(3, '\0') + QByteArray(1, low);
        }
        for (const bool atStart : {true, false}) {
            const char* when = atStart ? "" : ", while the settings live";
            QTest::addRow("UTF-16 little-endian%s", when) << utf16le << atStart;
            QTest::addRow("UTF-16 big-endian%s", when) << utf16be << atStart;
            QTest::addRow("UTF-32 little-endian%s", when) << utf32le << atStart;
            QTest::addRow("UTF-32 big-endian%s", when) << utf32be << atStart;
        }
    }

    void aWideTextFileIsSetAsideWithACopy()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, atStart);
        if (atStart)
            writeFile(settingsFile(), text);
        {
            ZMSettings settings(nullptr, QString(), QString(), m_credentials);
            if (!atStart) {
                settings.setFavorite(QStringLiteral("before"));
                writeFile(settingsFile(), text);
                touch(settingsFile(), 4);
                settings.sync();
            }
            QCOMPARE(settings.favorite(), QString());
            settings.setFavorite(QStringLiteral("after"));
        }
        const QStringList kept = keptCopies();
        QCOMPARE(kept.size(), 1);
        const QDir folder = QFileInfo(settingsFile()).absoluteDir();
        QVERIFY(readFile(folder.filePath(kept.first())) == text);
        ZMSettings settings(nullptr, QString(), QString(), m_credentials);
        QCOMPARE(settings.favorite(), QStringLiteral("after"));
    }

    // Files written by QSettings' INI writer (as earlier versions wrote
    // them) read the same, and QSettings reads the files written now.
    void filesOfQtsIniFormatReadTheSameBothWays()
    {
        const QString port = QStringLiteral("IAC Driver Bus 1");
        const QVariantMap devices{{port, QVariantMap{{QStringLiteral("active"), false}}}};
        const QString qtFile = QFileInfo(settingsFile()).absolutePath() + QStringLiteral("/qt-written.ini");
        {
            QSettings qt(qtFile, QSettings::IniFormat);
            qt.setValue(ISettings::hash(QStringLiteral("favorite")),
                        QStringLiteral("Slow, \"Ringer\" \u00e9"));
            qt.setValue(ISettings::hash(QStringLiteral("knobsSensitivity")), 0.75);
            qt.setValue(ISettings::hash(QStringLiteral("fullscreen")), true);
            qt.setValue(ISettings::hash(QStringLiteral("colorSchemeMode")), 1);
            qt.setValue(ISettings::hash(QStringLiteral("activeInputMidiDevices")), devices);
            qt.setValue(ISettings::hash(QStringLiteral("addon/com.corvessa.pack")), true);
        }
        writeFile(settingsFile(), readFile(qtFile));
        touch(settingsFile(), 3);
        {
            ZMSettings settings(nullptr, QString(), QString(), m_credentials);
            QCOMPARE(settings.favorite(), QStringLiteral("Slow, \"Ringer\" \u00e9"));
            QCOMPARE(settings.knobsSensitivity(), 0.75);
            QVERIFY(settings.fullscreen());
            QCOMPARE(settings.colorSchemeMode(), 1);
            QVERIFY(!settings.isMidiInputDeviceActive(port));
            QVERIFY(settings.isMidiOutputDeviceActive(port));
            QVERIFY(settings.value(QStringLiteral("addon/com.corvessa.pack")).toBool());
            settings.setMidiOutputDeviceActive(port, false);
        }
        QVERIFY(keptCopies().isEmpty());

        const QString copy =
            QFileInfo(settingsFile()).absolutePath() + QStringLiteral("/product-written.ini");
        writeFile(copy, settingsText());
        QSettings qt(copy, QSettings::IniFormat);
        QCOMPARE(qt.value(ISettings::hash(QStringLiteral("favorite"))).toString(),
                 QStringLiteral("Slow, \"Ringer\" \u00e9"));
        QCOMPARE(qt.value(ISettings::hash(QStringLiteral("knobsSensitivity"))).toDouble(), 0.75);
        QCOMPARE(qt.value(ISettings::hash(QStringLiteral("accessesCount"))).toInt(), 1);
        QCOMPARE(qt.value(ISettings::hash(QStringLiteral("activeInputMidiDevices"))), QVariant(devices));
        QCOMPARE(qt.value(ISettings::hash(QStringLiteral("activeOutputMidiDevices"))), QVariant(devices));
        QVERIFY(QFile::remove(qtFile));
        QVERIFY(QFile::remove(copy));
    }

    void theProductsOwnDeviceMapsAreNotSetAside()
    {
        const QString port = QStringLiteral("Port, \"quoted\" \\ 1");
        {
            ZMSettings settings(nullptr, QString(), QString(), m_credentials);
            settings.setMidiInputDeviceActive(port, false);
            settings.setValue(
                QStringLiteral("activeOutputMidiDevices"),
                QVariantMap{{port, QVariantMap{{QStringLiteral("active"), false},
                                               {QStringLiteral("list"), QVariantList{1, 2.5, "x"}},
                                               {QStringLiteral("names"), QStringList{"a"}}}}});
        }
        ZMSettings settings(nullptr, QString(), QString(), m_credentials);
        QVERIFY(!settings.isMidiInputDeviceActive(port));
        QVERIFY(!settings.isMidiOutputDeviceActive(port));
        QVERIFY(keptCopies().isEmpty());
    }

    // Only the product's own file is read: neither the organisation's file
    // nor the system's configuration files, which QSettings would read for
    // every key missing from it and which nothing checks, are ever opened.
    void noFallbackFileIsRead_data()
    {
        QTest::addColumn<QByteArray>("text");
        const QByteArray favourite = ISettings::hash(QStringLiteral("favorite")).toLatin1();
        QTest::newRow("plain values") << "[General]\n" + favourite + "=from a fallback\n";
        QTest::newRow("a hostile variant") << QByteArray("[General]\nx=@Variant(\\0\\0\\0GGGGG)\n");
        QTest::newRow("a FIFO") << QByteArray();
    }

    void noFallbackFileIsRead()
    {
        QFETCH(QByteArray, text);
        const QString system =
            QDir(qEnvironmentVariable("ZELM_TEST_ROOT")).filePath(QStringLiteral("xdg-system"));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(system));
        const QStringList fallbacks{organisationFile(), system + "/Corvessa/ZELM.conf",
                                    system + "/Corvessa.conf"};
        for (const QString& path : fallbacks) {
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            QFile::remove(path);
            if (text.isEmpty()) {
                QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
            } else {
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(text);
            }
        }
        {
            ZMSettings settings(nullptr, QString(), QString(), m_credentials);
            QCOMPARE(settings.favorite(), QString());
            QCOMPARE(settings.knobsSensitivity(), 0.5);
            settings.setFullscreen(true);
        }
        ZMSettings settings(nullptr, QString(), QString(), m_credentials);
        QVERIFY(settings.fullscreen());
        for (const QString& path : fallbacks)
            QVERIFY(QFile::remove(path));
        qunsetenv("XDG_CONFIG_DIRS");
    }

    // Whatever stands at the file's place that is not a regular file is set
    // aside unopened: a FIFO would block the settings' construction for good
    // (the test's time-out) and a link to an endless device would be read
    // without end. So is a property list (an earlier version's file on
    // macOS), which would be overwritten otherwise.
    void whatIsNoSettingsTextIsSetAsideUnopened_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("link to /dev/zero") << "zero";
        // Followed, it would take the settings out of their folder.
        QTest::newRow("link that leads nowhere") << "dangling";
        QTest::newRow("property list") << "plist";
    }

    void whatIsNoSettingsTextIsSetAsideUnopened()
    {
        QFETCH(QString, kind);
        const QString path = settingsFile();
        const QByteArray plist =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
            "\t<key>59945073f63009c6e346575f6bed3b73e604919c</key>\n\t<true/>\n</dict>\n</plist>\n";
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile::remove(path);
        const QString elsewhere =
            qEnvironmentVariable("ZELM_TEST_ROOT") + QStringLiteral("/elsewhere/ZELM.conf");
        QVERIFY(QDir().mkpath(QFileInfo(elsewhere).absolutePath()));
        if (kind == "fifo")
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        else if (kind == "zero")
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        else if (kind == "dangling")
            QVERIFY(QFile::link(elsewhere, path));
        else
            writeFile(path, plist);
        {
            ZMSettings settings(nullptr, QString(), QString(), m_credentials);
            QCOMPARE(settings.favorite(), QString());
            settings.setFavorite(QStringLiteral("written"));
        }
        QVERIFY(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());
        ZMSettings settings(nullptr, QString(), QString(), m_credentials);
        QCOMPARE(settings.favorite(), QStringLiteral("written"));
        const QDir folder = QFileInfo(path).absoluteDir();
        const QStringList kept = keptCopies();
        QCOMPARE(kept.size(), 1);
        if (kind == "plist")
            QCOMPARE(readFile(folder.filePath(kept.first())), plist);
        QVERIFY(!QFileInfo::exists(elsewhere));
    }

    // Account token -------------------------------------------------------------

    // The credential store's entry for a token: its sign-out epoch, its
    // length and the token.
    static QString secretOf(const QString& token, qint64 epoch = 0)
    {
        return QStringLiteral("epoch=%1 length=%2 token=").arg(epoch).arg(token.size()) + token;
    }

    // The token as the settings deliver it; the memory store answers before
    // the call returns.
    static QString tokenOf(ISettings& settings)
    {
        QString token = QStringLiteral("(no answer)");
        settings.userToken(nullptr, [&token](const QString& value) { token = value; });
        return token;
    }

    void aLegacyTokenMovesToTheCredentialStore()
    {
        ZMSettings settings(nullptr, QString(), QString(), m_credentials);
        settings.setValue(QStringLiteral("userToken"), kToken);

        QCOMPARE(tokenOf(settings), kToken);
        QCOMPARE(m_credentials->entry(QStringLiteral("token")), secretOf(kToken));
        QVERIFY(!settings.value(QStringLiteral("userToken")).isValid());
        QVERIFY(!settingsText().contains(kToken.toUtf8()));
        QCOMPARE(tokenOf(settings), kToken);

        settings.setUserToken(QString());
        QCOMPARE(tokenOf(settings), QString());
        QVERIFY(!m_credentials->contains(QStringLiteral("token")));
    }

    void aRefusingStoreLeavesTheLegacyTokenWhereItIs_data()
    {
        QTest::addColumn<bool>("refuseWrites");
        QTest::addColumn<bool>("refuseReads");
        QTest::newRow("write refused") << true << false;
        QTest::newRow("written but not read back") << false << true;
    }

    void aRefusingStoreLeavesTheLegacyTokenWhereItIs()
    {
        QFETCH(bool, refuseWrites);
        QFETCH(bool, refuseReads);
        ZMSettings settings(nullptr, QString(), QString(), m_credentials);
        settings.setValue(QStringLiteral("userToken"), kToken);
        m_credentials->setRefuseWrites(refuseWrites);
        m_credentials->setRefuseReads(refuseReads);

        QCOMPARE(tokenOf(settings), kToken);
        QCOMPARE(settings.value(QStringLiteral("userToken")).toString(), kToken);
        QCOMPARE(tokenOf(settings), kToken);

        // Once the store works again the token moves.
        m_credentials->setRefuseWrites(false);
        m_credentials->setRefuseReads(false);
        QCOMPARE(tokenOf(settings), kToken);
        QVERIFY(!settings.value(QStringLiteral("userToken")).isValid());
        QCOMPARE(m_credentials->entry(QStringLiteral("token")), secretOf(kToken));
    }

    void signingOutAlsoForgetsALegacyToken()
    {
        ZMSettings settings(nullptr, QString(), QString(), m_credentials);
        settings.setValue(QStringLiteral("userToken"), kToken);
        m_credentials->setRefuseWrites(true);

        settings.setUserToken(QString());
        m_credentials->setRefuseWrites(false);
        QCOMPARE(tokenOf(settings), QString());
    }

    void aNewTokenGoesToTheCredentialStoreOnly()
    {
        ZMSettings settings(nullptr, QString(), QString(), m_credentials);
        settings.setValue(QStringLiteral("userToken"), kToken);
        const QString fresh = QStringLiteral("fresh-token-after-sign-in");

        settings.setUserToken(fresh);
        QCOMPARE(tokenOf(settings), fresh);
        QCOMPARE(m_credentials->entry(QStringLiteral("token")), secretOf(fresh));
        QVERIFY(!settings.value(QStringLiteral("userToken")).isValid());
        QVERIFY(!settingsText().contains(fresh.toUtf8()));
        QVERIFY(!settingsText().contains(kToken.toUtf8()));

        m_credentials->setRefuseReads(true);
        QCOMPARE(tokenOf(settings), QString());
    }

    // A token whose sign-in began before the last sign-out (its write landed
    // late, or another process signed out) is refused and removed; one of the
    // current epoch, or of epoch 0 before any sign-out, is delivered.
    void aTokenFromBeforeASignOutIsRefusedAndRemoved_data()
    {
        QTest::addColumn<int>("signOuts");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("delivered");
        QTest::newRow("stored before epochs were counted") << 0 << "tok-a"
                                                           << "tok-a";
        QTest::newRow("stored before epochs were counted, then a sign-out") << 1 << "tok-a"
                                                                            << "";
        QTest::newRow("current epoch") << 2 << "2 tok-a"
                                       << "tok-a";
        QTest::newRow("earlier epoch") << 2 << "1 tok-a"
                                       << "";
        QTest::newRow("epoch not a number") << 1 << "x tok-a"
                                            << "";
        QTest::newRow("signed epoch") << 1 << "+1 tok-a"
                                      << "";
        QTest::newRow("epoch without a token") << 1 << "1 "
                                               << "";
        QTest::newRow("two blanks") << 1 << "1 tok a"
                                    << "";
        QTest::newRow("epoch with a leading zero") << 1 << "01 tok-a"
                                                   << "";
        QTest::newRow("later epoch than counted") << 1 << "2 tok-a"
                                                  << "";
        // This version's form.
        QTest::newRow("length-prefixed, current epoch") << 2 << "epoch=2 length=5 token=tok-a"
                                                        << "tok-a";
        QTest::newRow("length-prefixed, earlier epoch") << 2 << "epoch=1 length=5 token=tok-a"
                                                        << "";
        QTest::newRow("length-prefixed, later epoch than counted") << 1 << "epoch=2 length=5 token=tok-a"
                                                                   << "";
        QTest::newRow("length-prefixed, cut short") << 1 << "epoch=1 length=6 token=tok-a"
                                                    << "";
        QTest::newRow("length-prefixed, longer than said") << 1 << "epoch=1 length=4 token=tok-a"
                                                           << "";
        QTest::newRow("length-prefixed, signed epoch") << 1 << "epoch=+1 length=5 token=tok-a"
                                                       << "";
        QTest::newRow("length-prefixed, no length") << 1 << "epoch=1 token=tok-a"
                                                    << "";
        // No file records the count it belongs to: the sign-out after it may
        // have found no place to be recorded.
        QTest::newRow("length-prefixed, nothing recorded") << 0 << "epoch=0 length=5 token=tok-a"
                                                           << "";
    }

    void aTokenFromBeforeASignOutIsRefusedAndRemoved()
    {
        QFETCH(int, signOuts);
        QFETCH(QString, secret);
        QFETCH(QString, delivered);
        ZMSettings settings(nullptr, QString(), QString(), m_credentials);
        for (int i = 0; i < signOuts; ++i)
            QCOMPARE(settings.signOut(), qint64(i + 1));
        m_credentials->write(QStringLiteral("token"), secret, nullptr, {});

        QCOMPARE(tokenOf(settings), delivered);
        QCOMPARE(m_credentials->contains(QStringLiteral("token")), !delivered.isEmpty());
        // Another settings object on the same file (a later start) agrees,
        // also on a token stored again in this version's form.
        ZMSettings later(nullptr, QString(), QString(), m_credentials);
        QCOMPARE(later.signOutEpoch(), qint64(signOuts));
        if (!delivered.isEmpty()) {
            QCOMPARE(m_credentials->entry(QStringLiteral("token")), secretOf(delivered, signOuts));
            QCOMPARE(tokenOf(later), delivered);
        }
    }

    void aTokenIsStoredWithTheEpochItsSignInBeganIn()
    {
        ZMSettings settings(nullptr, QString(), QString(), m_credentials);
        settings.setUserToken(kToken);
        QCOMPARE(m_credentials->entry(QStringLiteral("token")), secretOf(kToken, 0));
        settings.signOut();
        QVERIFY(!m_credentials->contains(QStringLiteral("token")));

        settings.setUserToken(kToken, 1);
        QCOMPARE(m_credentials->entry(QStringLiteral("token")), secretOf(kToken, 1));
        QCOMPARE(tokenOf(settings), kToken);
        // A sign-in begun in epoch 0 whose token is written only now.
        settings.setUserToken(kToken, 0);
        QCOMPARE(tokenOf(settings), QString());
        QVERIFY(!m_credentials->contains(QStringLiteral("token")));
    }

    // Whatever the token holds, it reads back as it was stored, before and
    // after a sign-out, and at a later start.
    void anyTokenReadsBackExactly_data()
    {
        QTest::addColumn<QString>("token");
        QTest::newRow("blanks inside") << "tok with blanks";
        QTest::newRow("a number and a blank, as an earlier form") << "7 tok";
        QTest::newRow("this version's form inside") << "epoch=1 length=3 token=abc";
        QTest::newRow("leading and trailing blanks") << "  tok ";
        QTest::newRow("line breaks") << "a\nb\r\n";
        QTest::newRow("beyond ASCII") << QString::fromUtf8("t\xc3\xb6k \xe2\x82\xac \xf0\x9d\x84\x9e");
    }

    void anyTokenReadsBackExactly()
    {
        QFETCH(QString, token);
        ZMSettings settings(nullptr, QString(), QString(), m_credentials);
        settings.setUserToken(token);
        QCOMPARE(tokenOf(settings), token);
        settings.signOut();
        settings.setUserToken(token, settings.signOutEpoch());
        QCOMPARE(tokenOf(settings), token);
        ZMSettings later(nullptr, QString(), QString(), m_credentials);
        QCOMPARE(tokenOf(later), token);
    }

    // A count of sign-outs that does not read as one, in any place that
    // keeps it, trusts no token: the token is removed. The next sign-in puts
    // the count right, and its token is trusted again.
    void aDamagedCountTrustsNoToken_data()
    {
        QTest::addColumn<int>("place"); // the settings file, else the index in signOutFiles()
        QTest::addColumn<QVariant>("value");
        const QList<QPair<const char*, QVariant>> values{
            {"letters", QStringLiteral("abc")},
            {"negative", -1},
            {"negative text", QStringLiteral("-1")},
            {"too long", QStringLiteral("99999999999999999999")},
            {"one past the largest", QStringLiteral("9223372036854775808")},
            {"empty", QString()},
            {"leading zero", QStringLiteral("01")},
            {"blank inside", QStringLiteral("1 2")},
        };
        for (const auto& value : values) {
            QTest::addRow("settings file, %s", value.first) << -1 << value.second;
            QTest::addRow("file beside it, %s", value.first) << 0 << value.second;
            QTest::addRow("data folder, %s", value.first) << 1 << value.second;
        }
        // Read without waiting for a writer, and never replaced: no token
        // is trusted while it stands there.
        QTest::newRow("file beside it, a FIFO") << 0 << QVariant();
        QTest::newRow("data folder, a line too many") << 1 << QVariant(QStringLiteral("1\n\n"));
    }

    void aDamagedCountTrustsNoToken()
    {
        QFETCH(int, place);
        QFETCH(QVariant, value);
        ZMSettings settings(nullptr, QString(), QString(), m_credentials);
        QCOMPARE(settings.signOut(), qint64(1));
        settings.setUserToken(kToken, 1);
        QCOMPARE(tokenOf(settings), kToken);

        if (place < 0) {
            settings.setValue(QStringLiteral("signOutEpoch"), value);
        } else if (value.isValid()) {
            writeFile(signOutFiles().at(place), value.toString().toUtf8());
        } else {
            QVERIFY(QFile::remove(signOutFiles().at(place)));
            QCOMPARE(::mkfifo(QFile::encodeName(signOutFiles().at(place)).constData(), 0600), 0);
        }
        QCOMPARE(tokenOf(settings), QString());
        QVERIFY(!m_credentials->contains(QStringLiteral("token")));

        settings.setUserToken(kToken, settings.signOutEpoch());
        if (!value.isValid()) {
            QVERIFY(QFileInfo(signOutFiles().at(place)).isReadable());
            QVERIFY(!QFileInfo(signOutFiles().at(place)).isFile());
            QCOMPARE(tokenOf(settings), QString());
            QVERIFY(QFile::remove(signOutFiles().at(place)));
            settings.setUserToken(kToken, settings.signOutEpoch());
        }
        QCOMPARE(tokenOf(settings), kToken);
    }

    // The count files are the product's record, not the user's: a sign-out
    // writes them readable and writable by the user whatever the files it
    // replaces allowed (at mode 000 no later start could read them, and
    // every start would sign the user out).
    void countFilesAreWrittenReadableWhateverTheirMode()
    {
        ZMSettings settings(nullptr, QString(), QString(), m_credentials);
        QCOMPARE(settings.signOut(), qint64(1));
        for (const QString& file : signOutFiles())
            QVERIFY(QFile::setPermissions(file, {}));
        QCOMPARE(settings.signOut(), qint64(2));
        for (const QString& file : signOutFiles()) {
            QVERIFY(QFile::permissions(file).testFlag(QFileDevice::ReadOwner));
            QVERIFY(QFile::permissions(file).testFlag(QFileDevice::WriteOwner));
            QCOMPARE(readFile(file), QByteArray("2\n"));
        }
    }

    // The count stops at the largest 64-bit value: the sign-out there keeps
    // it (without overflowing), and no token is trusted at that count.
    void theCountStopsAtItsLimit()
    {
        const qint64 largest = std::numeric_limits<qint64>::max();
        ZMSettings settings(nullptr, QString(), QString(), m_credentials);
        for (const QString& file : signOutFiles())
            writeFile(file, QByteArray::number(largest - 1) + "\n");
        settings.setValue(QStringLiteral("signOutEpoch"), largest - 1);
        QCOMPARE(settings.signOutEpoch(), largest - 1);
        QCOMPARE(settings.signOut(), largest);
        QCOMPARE(settings.signOut(), largest);
        QCOMPARE(settings.signOutEpoch(), largest);
        for (const QString& file : signOutFiles())
            QCOMPARE(readFile(file), QByteArray::number(largest) + "\n");

        settings.setUserToken(kToken, largest);
        QCOMPARE(tokenOf(settings), QString());
    }

    // A token an earlier version left in the settings, found after a
    // sign-out was counted: the sign-out could not remove it from the file.
    void aLegacyTokenLeftAfterASignOutIsRemoved()
    {
        ZMSettings settings(nullptr, QString(), QString(), m_credentials);
        settings.signOut();
        settings.setValue(QStringLiteral("userToken"), kToken);

        QCOMPARE(tokenOf(settings), QString());
        QVERIFY(!settings.value(QStringLiteral("userToken")).isValid());
        QVERIFY(!m_credentials->contains(QStringLiteral("token")));
    }

private:
    std::shared_ptr<MemoryCredentialStore> m_credentials;
};

QTEST_GUILESS_MAIN(SettingsTest)
#include "SettingsTest.moc"
