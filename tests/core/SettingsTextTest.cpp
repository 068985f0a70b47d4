// The settings text's reader and writer against stock QSettings (IniFormat)
// as the oracle, over many generated texts and maps: keys with special
// characters, sections, quotes, escapes, lists, Unicode, "\x" and octal
// escapes, comments, continued lines and empty values. For texts without
// the typed "@" forms, the reader must yield what QSettings yields; for
// maps of the stored types, the writer must write QSettings' bytes, and
// both readers must read them back alike.

#include "SettingsText.h"
#include "ISettingsFile.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <random>

namespace {

// The text with every byte outside printable ASCII shown as an escape.
QString shown(const QByteArray& text)
{
    QString out;
    for (const char c : text) {
        const uchar byte = uchar(c);
        if (byte >= 0x20 && byte < 0x7f && byte != '\\')
            out += QLatin1Char(c);
        else
            out += QStringLiteral("<%1>").arg(byte, 2, 16, QLatin1Char('0'));
    }
    return out;
}

QString shown(const QVariant& value)
{
    QString text;
    QDebug(&text) << value;
    return text;
}

// The generators' seed: fixed, unless ZELM_SETTINGS_TEXT_SEED gives another
// (for longer searches by hand).
quint32 seed(quint32 fixed)
{
    bool given = false;
    const uint value = qEnvironmentVariableIntValue("ZELM_SETTINGS_TEXT_SEED", &given);
    return given ? quint32(value) : fixed;
}

QString lookupForm(const QString& key)
{
    return key.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

// Fragments of hand-written settings text; every generated text is a random
// string of them.
class TextGenerator
{
public:
    explicit TextGenerator(quint32 seed) : m_random(seed) {}

    QByteArray text()
    {
        QByteArray out;
        if (chance(8))
            out += "\xef\xbb\xbf";
        const int lines = pick(1, 8);
        for (int i = 0; i < lines; ++i) {
            const int kind = pick(0, 9);
            if (kind == 0)
                out += blanks() + '[' + keyText() + (chance(8) ? "" : "]") + blanks();
            else if (kind == 1)
                out += blanks() + ";" + valueText();
            else if (kind == 2)
                out += oneOf({"[General]", "[%General]", "[general]", "[]", "[ s ]", "[a\\b]"});
            else
                out += blanks() + keyText() + blanks() + (chance(12) ? "" : "=") + valueText();
            out += oneOf({"\n", "\n", "\n", "\r\n", "\r", "\n\n", " \n"});
        }
        if (chance(6))
            out.chop(1);
        return out;
    }

private:
    bool chance(int oneIn) { return pick(0, oneIn - 1) == 0; }

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }

    QByteArray oneOf(std::initializer_list<const char*> fragments)
    {
        return QByteArray(*(fragments.begin() + pick(0, int(fragments.size()) - 1)));
    }

    QByteArray blanks() { return oneOf({"", "", "", " ", "\t", "  ", " \t "}); }

    QByteArray keyText()
    {
        QByteArray out;
        const int fragments = pick(1, 4);
        for (int i = 0; i < fragments; ++i)
            out += oneOf({"a",       "key", "B",    "x1", "_-.",  "%41", "%e9",  "%U00E9",   "%U4e2d",
                          "%zz",     "%4",  "%U12", "\\", "\\\\", "a b", "\xe9", "\xc3\xa9", "\"q\"",
                          "\"a=b\"", "\"",  "~!",   "#",  "[",    "]",   "%2F",  "\\;",      "\\="});
        return out;
    }

    QByteArray valueText()
    {
        QByteArray out;
        const int fragments = pick(0, 7);
        for (int i = 0; i < fragments; ++i)
            out += oneOf({"a",          "word",    "1",        "0.5",          "true",     " ",
                          "  ",         "\t",      ",",        ", ",           " , ",      "\"",
                          "\"x y\"",    "\" \"",   "\"a,b\"",  "\"a;b\"",      ";",        " ; c",
                          "=",          "\\n",     "\\t",      "\\a",          "\\\"",     "\\\\",
                          "\\'",        "\\?",     "\\x41",    "\\x",          "\\xe9a",   "\\x4e2d",
                          "\\x12345",   "\\xg",    "\\0",      "\\101",        "\\08",     "\\q",
                          "\\ ",        "\\\n",    "\\\r\n",   "\\\n\r",       "\\\r",     "\\,",
                          "\\;",        "\xe9",    "\xc3\xa9", "\xe4\xb8\xad", "\xe2\x82", "\xf0\x9f\x98\x80",
                          "\xc3",       "\x7f",    "\v",       "\f",           "@@",       "\"\n\"",
                          "\"a\r\nb\"", "b\"c\"d", "\\\n  "});
        return out;
    }

    std::mt19937 m_random;
};

// Maps of every stored value type, with keys of every character class.
class MapGenerator
{
public:
    explicit MapGenerator(quint32 seed) : m_random(seed) {}

    QSettings::SettingsMap map()
    {
        QSettings::SettingsMap out;
        const int entries = pick(1, 6);
        for (int i = 0; i < entries; ++i) {
            const QString key = lookupForm(keyText());
            if (!key.isEmpty())
                out.insert(key, value(0));
        }
        return out;
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }

    QString fragment(std::initializer_list<const char16_t*> fragments)
    {
        return QString::fromUtf16(*(fragments.begin() + pick(0, int(fragments.size()) - 1)));
    }

    QString keyText()
    {
        QString out;
        const int fragments = pick(1, 4);
        for (int i = 0; i < fragments; ++i)
            out += fragment({u"a",       u"Key", u"z9",   u"_-.", u"/", u"/",  u" ",          u"%",
                             u"=",       u";",   u"\\",   u"\"",  u"é", u"中", u"\U0001F600", u"General",
                             u"general", u"~",   u"\x7f", u"\t",  u"@", u"[x]"});
        return out;
    }

    QString text()
    {
        QString out;
        const int fragments = pick(0, 6);
        for (int i = 0; i < fragments; ++i) {
            out += fragment({u"a",    u"word", u" ",    u"  ", u",",   u";",      u"=",          u"\"", u"\\",
                             u"@",    u"@@",   u"\t",   u"\n", u"\r",  u"\a",     u"\b",         u"\f", u"\v",
                             u"\x1b", u"\x7f", u"\x80", u"é",  u"éa1", u"\u4e2d", u"\U0001F600", u"1",  u"f",
                             u"g",    u"'",    u"?",    u"#",  u"%",   u"(",      u")"});
            if (pick(0, 30) == 0)
                out += QChar(0);
        }
        return out;
    }

    QVariant value(int depth)
    {
        switch (pick(0, depth > 2 ? 9 : 13)) {
        case 0:
            return pick(-100000, 100000);
        case 1:
            return pick(0, 1) == 1;
        case 2:
            return std::uniform_real_distribution<double>(-1e6, 1e6)(m_random) * (pick(0, 1) ? 1e-9 : 1.0);
        case 3:
            return qlonglong(pick(-100000, 100000)) * (qlonglong(1) << pick(0, 40));
        case 4:
            return QVariant();
        case 5:
            return text().toLatin1();
        case 6:
        case 7:
        case 8:
        case 9:
            return text();
        case 10: {
            QStringList list;
            for (int i = pick(0, 4); i > 0; --i)
                list.append(text());
            return list;
        }
        case 11: {
            QVariantList list;
            for (int i = pick(0, 4); i > 0; --i)
                list.append(value(depth + 1));
            return list;
        }
        default: {
            QVariantMap map;
            for (int i = pick(0, 3); i > 0; --i)
                map.insert(text(), value(depth + 1));
            return map;
        }
        }
    }

    std::mt19937 m_random;
};

} // namespace

class SettingsTextTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_folder.isValid()); }

    // What the reader yields equals what QSettings yields for every key
    // QSettings can look up.
    void readsTextsAsQSettingsDoes()
    {
        TextGenerator generator(seed(20261217));
        for (int run = 0; run < 4000 && !QTest::currentTestFailed(); ++run)
            readsAsQSettings(generator.text());
    }

    // A key that two sections reach: QSettings takes the sections in the
    // order of their names (the keys of "[General]", and those before any
    // section, first; a section met twice as one) and the last value
    // stands, wherever the sections stand in the file. A key written with a
    // "/" doubled or at an end is one QSettings' lookups never reach.
    void readsAKeyOfTwoSectionsAsQSettingsDoes_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        const auto row = [](const char* name, const char* text, const char* key, const char* value) {
            QTest::newRow(name) << QByteArray(text) << QString::fromLatin1(key) << QString::fromLatin1(value);
        };
        row("[a] before [General]", "[a]\nx=2\n[General]\na\\x=1\n", "a/x", "2");
        row("[General] before [a]", "[General]\na\\x=1\n[a]\nx=2\n", "a/x", "2");
        row("[A], a name before General", "[A]\nx=2\n[General]\nA\\x=1\n", "A/x", "2");
        row("keys before any section, then [a]", "a\\x=1\n[a]\nx=2\n", "a/x", "2");
        row("a section and one within it", "[a\\b]\nx=2\n[a]\nb\\x=1\n", "a/b/x", "2");
        row("one name spelled two ways", "[a]\nx=2\n[%61]\nx=1\n", "a/x", "1");
        row("a section met twice", "[a]\nx=1\n[General]\na\\x=3\n[a]\nx=2\n", "a/x", "2");
        row("a key with a slash doubled after it", "[a]\nx=2\n[a\\]\nx=1\n", "a/x", "2");
    }

    void readsAKeyOfTwoSectionsAsQSettingsDoes()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, key);
        QFETCH(QString, value);
        readsAsQSettings(text);
        QSettings::SettingsMap ours;
        QCOMPARE(ISettingsFile::parse(text, ours), ISettingsFile::Result::Read);
        QCOMPARE(ours.value(key).toString(), value);
    }

    // The writer writes QSettings' bytes; QSettings and the reader read
    // them back alike, as the map written.
    void writesMapsAsQSettingsDoes()
    {
        MapGenerator generator(seed(17122026));
        for (int run = 0; run < 2000; ++run) {
            const QSettings::SettingsMap map = generator.map();
            if (map.isEmpty())
                continue;
            const QString path = m_folder.filePath(QStringLiteral("written-%1.ini").arg(++m_files));
            {
                QSettings qt(path, QSettings::IniFormat);
                // Written in place: no file system sync per map.
                qt.setAtomicSyncRequired(false);
                for (auto it = map.cbegin(); it != map.cend(); ++it)
                    qt.setValue(it.key(), it.value());
            }
            QFile file(path);
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(shown(QVariant(map))));
            const QByteArray theirs = file.readAll();
            file.close();
            QFile::remove(path);
            const QByteArray ours = ISettingsFile::serialize(map);
            QVERIFY2(ours == theirs,
                     qPrintable(QStringLiteral("ours:\n%1\ntheirs:\n%2").arg(shown(ours), shown(theirs))));

            QSettings::SettingsMap read;
            QCOMPARE(ISettingsFile::parse(ours, read), ISettingsFile::Result::Read);
            const QString copy = writeFile(ours);
            QSettings qt(copy, QSettings::IniFormat);
            QCOMPARE(read.keys(), qt.allKeys());
            for (auto it = read.cbegin(); it != read.cend(); ++it) {
                const QVariant qtValue = qt.value(it.key());
                QVERIFY2(it.value().userType() == qtValue.userType() && it.value() == qtValue,
                         qPrintable(QStringLiteral("%1\nkey %2: ours %3, theirs %4")
                                        .arg(shown(ours), it.key(), shown(it.value()), shown(qtValue))));
            }
            QFile::remove(copy);
        }
    }

private:
    // What the reader yields for text equals what QSettings yields for every
    // key QSettings can look up. (A key QSettings holds only with "/"
    // doubled or at an end, which its lookups never find, the reader holds
    // in the form looked up; it is not compared.)
    void readsAsQSettings(const QByteArray& text)
    {
        QSettings::SettingsMap ours;
        QCOMPARE(ISettingsFile::parse(text, ours), ISettingsFile::Result::Read);

        const QString path = writeFile(text);
        QSettings qt(path, QSettings::IniFormat);
        QSet<QString> unreachable;
        QSettings::SettingsMap theirs;
        for (const QString& key : qt.allKeys()) {
            if (key.isEmpty())
                continue;
            if (lookupForm(key) != key)
                unreachable.insert(lookupForm(key));
            else
                theirs.insert(key, qt.value(key));
        }
        for (const QString& key : unreachable) {
            if (!theirs.contains(key))
                ours.remove(key);
        }
        // QSettings' lookups never take the empty key.
        ours.remove(QString());
        QVERIFY2(ours.keys() == theirs.keys(),
                 qPrintable(QStringLiteral("%1\nours: %2\ntheirs: %3")
                                .arg(shown(text), ours.keys().join('|'), theirs.keys().join('|'))));
        for (auto it = theirs.cbegin(); it != theirs.cend(); ++it) {
            const QVariant mine = ours.value(it.key());
            QVERIFY2(mine.userType() == it.value().userType() && mine == it.value(),
                     qPrintable(QStringLiteral("%1\nkey %2: ours %3, theirs %4")
                                    .arg(shown(text), it.key(), shown(mine), shown(it.value()))));
        }
        QFile::remove(path);
    }

    QString writeFile(const QByteArray& text)
    {
        const QString path = m_folder.filePath(QStringLiteral("text-%1.ini").arg(++m_files));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(text);
        return path;
    }

    // Under the test's own temporary folder, as every file the test writes.
    QTemporaryDir m_folder{QDir::tempPath() + QStringLiteral("/zelm-settings-text-XXXXXX")};
    int m_files = 0;
};

QTEST_GUILESS_MAIN(SettingsTextTest)
#include "SettingsTextTest.moc"
