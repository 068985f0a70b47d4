/*
 * Holds the settings file reader and writer against QSettings' own INI format, then against
 * damaged text and oversized files. The round-trip tests let QSettings write a file, expect
 * serialize to give the same bytes, and expect parse to give what QSettings reads from a copy. The
 * reader tests pass hand-made text straight to parse and check both the map and the list of
 * unreadable keys. A slot ending in _data fills the table, and the slot of the same name then runs
 * once for each row. The tests share only a temporary folder and a counter for file names.
 */
#include "ISettingsFile.h"

#include <QColor>
#include <QDataStream>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

// Lets a Result be a column of a test table and be fetched back from it. It has to stand at global
// scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(ISettingsFile::Result)

namespace {

// A settings file of 156 bytes that starts with a byte-order mark: read as
// UTF-8 its "@Variant(...)" list holds a polygon of 0x47474747 points, read
// as Latin-1 two byte arrays.
const QByteArray kMarkedFile = QByteArray::fromBase64(
    "77u/"
    "W0dlbmVyYWxdCng9QFZhcmlhbnQoXDBcMFwwXDExXDBcMFwwXDJcMFwwXDBcMTRcMFwwXDBcMTDCgMKAwoDCgFwwXDBcMFwxNFwwXDBc"
    "MEdHR0dHQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQSkK");

// A variant's stream form, as the INI format writes it.
QByteArray streamed(const QVariant& value)
{
    // A four-byte type number comes first, then the value's own data.
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    // QSettings uses this stream version for "@Variant(...)". The default of the Qt library in use
    // could lay the bytes out differently, and the rows built from them would no longer match the
    // INI form.
    stream.setVersion(QDataStream::Qt_4_0);
    stream << value;
    return bytes;
}

// "x=@Variant(...)" with every byte of payload as a hex escape.
QByteArray variantLine(const QByteArray& payload)
{
    QByteArray line = "x=@Variant(";
    // The cast keeps bytes from 0x80 up from becoming negative numbers. A byte below 0x10 gets a
    // single digit, so 0x0a becomes \xa; that is unambiguous because a backslash or the closing
    // bracket follows it.
    for (const char byte : payload)
        line += "\\x" + QByteArray::number(uchar(byte), 16);
    return line + ")\n";
}

// A map nested levels deep around a truth value.
QVariant nested(int levels)
{
    // Built from the inside out: nested(2) is a map whose "a" is a map whose "a" is true, and
    // nested(0) is the bare truth value.
    QVariant value(true);
    for (int i = 0; i < levels; ++i)
        value = QVariantMap{{QStringLiteral("a"), value}};
    return value;
}

} // namespace

class SettingsFileTest : public QObject
{
    Q_OBJECT

private slots:
    // When this check fails QtTest runs none of the other tests, which would otherwise fail one by
    // one for want of a folder.
    void initTestCase() { QVERIFY(m_folder.isValid()); }

    // What QSettings' INI writer writes and reads: every form of value the
    // product stores, with the text's escapes, lists of one and of none, maps
    // of every member type, and keys in sections.
    void writesAndReadsAsQtsIniFormat_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        // Shared by the rows that vary the value, so that a difference there comes from the value;
        // the last three rows vary the key instead.
        const QString key = QStringLiteral("59945073f63009c6e346575f6bed3b73e604919c");
        const QVariantMap device{{QStringLiteral("active"), false}};
        // clang-format off
        QTest::newRow("int") << key << QVariant(7);
        QTest::newRow("negative int") << key << QVariant(-1);
        QTest::newRow("truth value") << key << QVariant(true);
        QTest::newRow("double") << key << QVariant(0.8);
        QTest::newRow("small double") << key << QVariant(1e-7);
        // 2 to the power of 40, too large for an int; the unsigned row below likewise lies above
        // the largest signed int, 2147483647.
        QTest::newRow("long long") << key << QVariant(qlonglong(1) << 40);
        QTest::newRow("unsigned") << key << QVariant(4000000000u);
        QTest::newRow("text") << key << QVariant(QStringLiteral("Slow Ringer"));
        QTest::newRow("empty text") << key << QVariant(QStringLiteral(""));
        QTest::newRow("separators") << key << QVariant(QStringLiteral("a;b,c=d"));
        QTest::newRow("spaces around") << key << QVariant(QStringLiteral(" padded "));
        QTest::newRow("quotes and backslashes") << key << QVariant(QStringLiteral("say \"hi\" \\ there"));
        QTest::newRow("control characters") << key << QVariant(QStringLiteral("tab\tline\nbell\a\x1f"));
        QTest::newRow("past ASCII") << key << QVariant(QStringLiteral("Gr\u00fc\u00dfe \u4e2d\U0001F600 \u007f"));
        // The hex escape for the first character has no fixed length, so a plain "a1" after \xe9
        // would be read as part of it. The writer has to escape those digits too.
        QTest::newRow("hex digit after an escape") << key << QVariant(QStringLiteral("\u00e9a1"));
        QTest::newRow("starts with @") << key << QVariant(QStringLiteral("@home"));
        QTest::newRow("looks like a variant") << key << QVariant(QStringLiteral("@Variant(\\0)"));
        // The octal escape takes three digits, so the four characters are a, zero, 1 and b. The
        // length is given because the zero would otherwise end the text.
        QTest::newRow("zero character") << key << QVariant(QString::fromUtf16(u"a\0001b", 4));
        QTest::newRow("byte array") << key << QVariant(QByteArray("\x00\x01\xff;x\"", 6));
        QTest::newRow("invalid") << key << QVariant();
        QTest::newRow("no strings") << key << QVariant(QStringList());
        // QSettings writes a list of one string as plain text, so it comes back as a string and
        // not as a list. The test expects this loss as well.
        QTest::newRow("one string") << key << QVariant(QStringList{"only"});
        QTest::newRow("strings") << key << QVariant(QStringList{"a", "b, c", "@d", "", " e"});
        QTest::newRow("no values") << key << QVariant(QVariantList());
        QTest::newRow("one value") << key << QVariant(QVariantList{5});
        QTest::newRow("values") << key << QVariant(QVariantList{1, "two", 2.5, true});
        QTest::newRow("values with a map") << key << QVariant(QVariantList{QVariantMap{{"a", 1}}, "x"});
        QTest::newRow("device map") << key << QVariant(QVariantMap{{"IAC Driver Bus 1", device}});
        QTest::newRow("map of every member type") << key << QVariant(QVariantMap{
            {"Port, \"quoted\" \\ \u00e9", QVariantMap{{"active", true}, {"channel", 3}}},
            {"list", QVariantList{1, 2.5, "x", QVariant()}}, {"names", QStringList{"a", QString()}},
            {"bytes", QByteArray("\0z", 2)}, {"big", qlonglong(-5)}, {"huge", qulonglong(1) << 63},
            {"unsigned", 3u}, {"char", QChar(0x263a)}, {"nothing", QVariant()}, {"text", QString()}});
        // The deepest nesting that is still written and read; 33 levels are refused in both
        // directions by the tests further down.
        QTest::newRow("nested 32 deep") << key << nested(32);
        QTest::newRow("add-on key in a section") << QStringLiteral("addon/com.corvessa.pack") << QVariant(true);
        QTest::newRow("odd key characters") << QStringLiteral("k\u00e9y =;\u4e2d") << QVariant(1);
        // [General] is the header for keys without a section, so a section really named General
        // needs another spelling, [%General].
        QTest::newRow("section named General") << QStringLiteral("General/x") << QVariant(1);
        // clang-format on
    }

    void writesAndReadsAsQtsIniFormat()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        // A new number for each row keeps QSettings from meeting a file name it already holds in
        // memory.
        const QString written = m_folder.filePath(QStringLiteral("written-%1.ini").arg(++m_files));
        {
            QSettings qt(written, QSettings::IniFormat);
            qt.setValue(key, value);
            qt.sync();
            QCOMPARE(qt.status(), QSettings::NoError);
        }
        QFile file(written);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();

        QStringList skipped;
        // Compared byte for byte, so escapes, quoting and line ends must agree with QSettings, not
        // just the values.
        QCOMPARE(ISettingsFile::serialize({{key, value}}, &skipped), text);
        QVERIFY(skipped.isEmpty());

        // Read back as Qt's reader reads it (from a file of another name, so
        // that QSettings parses the text instead of keeping what it wrote).
        const QString copy = m_folder.filePath(QStringLiteral("copy-%1.ini").arg(m_files));
        QVERIFY(file.copy(copy));
        // The default tells a missing key from one stored as an invalid value. What QSettings
        // reads is the measure, not the value set, because the format drops some types: the int 7
        // comes back as the text "7".
        const QVariant qtRead = QSettings(copy, QSettings::IniFormat).value(key, QStringLiteral("<none>"));
        QSettings::SettingsMap map;
        QStringList unreadable;
        QCOMPARE(ISettingsFile::parse(text, map, &unreadable), ISettingsFile::Result::Read);
        QVERIFY(unreadable.isEmpty());
        QCOMPARE(map.keys(), QStringList{key});
        // Checked apart from the value because comparing two QVariants can convert between types,
        // and a number could then pass for its text.
        QCOMPARE(map.value(key).userType(), qtRead.userType());
        QCOMPARE(map.value(key), qtRead);
        // Read and written again, the text stays as it is.
        QCOMPARE(ISettingsFile::serialize(map), text);
    }

    void writesKeysInQtsOrder()
    {
        // The map sorts its keys itself, so the order here has no effect. The keys mix capitals, a
        // character past ASCII, several sections and one named General, where a different sorting
        // or grouping would show.
        const QSettings::SettingsMap map{{"b", 1},      {"a", 2},          {"Z", 3},      {"zeta/b", 4},
                                         {"zeta/a", 5}, {"alpha/x", true}, {"\u00e9", 6}, {"General/y", 7}};
        const QString written = m_folder.filePath(QStringLiteral("order.ini"));
        {
            QSettings qt(written, QSettings::IniFormat);
            // Set in reverse: the order of the file is the keys', not the calls'.
            for (auto it = map.cend(); it != map.cbegin();) {
                --it;
                qt.setValue(it.key(), it.value());
            }
        }
        // The QSettings object is gone by now, and its destructor has written the pending changes
        // to the file.
        QFile file(written);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(ISettingsFile::serialize(map), file.readAll());
    }

    // A value the reader would refuse must not be written, but its key is reported. One
    // unsupported member, here a date and time, rules out the whole map around it, and the other
    // keys are still written.
    void leavesOutWhatTheReaderCannotRead()
    {
        QStringList skipped;
        const QByteArray text =
            ISettingsFile::serialize({{"colour", QColor(Qt::red)},
                                      {"map", QVariantMap{{"when", QDateTime::fromMSecsSinceEpoch(0)}}},
                                      {"deep", nested(33)},
                                      {"kept", 1}},
                                     &skipped);
        QCOMPARE(text, QByteArray("[General]\nkept=1\n"));
        // The keys are reported in sorted order, not in the order given above.
        QCOMPARE(skipped, (QStringList{"colour", "deep", "map"}));
    }

    // Lines the reader meets in damaged or hostile files, and odd ones that
    // QSettings' reader reads. Every row's file also holds "good=kept".
    void readsOnlyWhatTheProductStores_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QVariant>("expected");
        const QVariant none;
        const QByteArray good = "[General]\ngood=kept\n";
        // The stream ends with the four bytes of the int 1, so the cut leaves only two of them.
        QByteArray truncated = streamed(QVariantMap{{"a", QVariantMap{{"b", 1}}}});
        // Two bytes short: the ")" that closes the value is read as part of
        // the payload, as QSettings reads it.
        truncated.chop(2);

        // clang-format off
        QTest::newRow("byte-order mark and a polygon in a list") << kMarkedFile + "good=kept\n" << "x" << false << none;
        // The three \0 and the first G form the type number 71; the other four G form the count
        // 0x47474747, which is 1195853639 points with no data behind it. The value has to be
        // refused before memory is set aside for that count.
        QTest::newRow("polygon of a billion points") << good + "x=@Variant(\\0\\0\\0GGGGG)\n" << "x" << false << none;
        // Type 9 with a count of 2147483647 and no items after it. The next row does the same with
        // a map, whose count has all bits set.
        QTest::newRow("list longer than its bytes") << good + variantLine(QByteArray("\0\0\0\x09\x7f\xff\xff\xff", 8)) << "x" << false << none;
        QTest::newRow("map longer than its bytes") << good + variantLine(QByteArray("\0\0\0\x08\xff\xff\xff\xff", 8)) << "x" << false << none;
        // The length counts bytes, and a UTF-16 character takes two, so 3 cannot be right. The row
        // below claims 256 bytes where two follow.
        QTest::newRow("text of an odd length") << good + variantLine(QByteArray("\0\0\0\x0a\0\0\0\x03\0a\0", 11)) << "x" << false << none;
        QTest::newRow("text longer than its bytes") << good + variantLine(QByteArray("\0\0\0\x0a\0\0\1\0\0a", 10)) << "x" << false << none;
        // This stream is well formed and complete; it is refused for its type alone, as is the
        // date below.
        QTest::newRow("colour") << good + variantLine(streamed(QColor(Qt::red))) << "x" << false << none;
        QTest::newRow("date stream") << good + variantLine(streamed(QDate(2020, 1, 1))) << "x" << false << none;
        QTest::newRow("truncated map") << good + variantLine(truncated) << "x" << false << none;
        QTest::newRow("nested 33 deep") << good + variantLine(streamed(nested(33))) << "x" << false << none;
        QTest::newRow("empty payload") << good + "x=@Variant()\n" << "x" << false << none;
        QTest::newRow("date form") << good + "x=@DateTime(\\0\\0\\0GGGGG)\n" << "x" << false << none;
        QTest::newRow("rectangle") << good + "x=@Rect(1 2 3 4)\n" << "x" << false << none;
        // One refused item makes the whole key unreadable; the list is not kept without it.
        QTest::newRow("hostile item of a list") << good + "x=a, @Variant(\\0\\0\\0GGGGG)\n" << "x" << false << none;
        // Only the low 16 bits of an escape count, so 4000000040 becomes 0x0040, the "@". The
        // prefix must therefore be looked for after the escapes are resolved.
        QTest::newRow("prefix spelled with escapes") << good + "x=\\x4000000040Variant(\\0\\0\\0GGGGG)\n" << "x" << false << none;
        // The "=" inside the quotes does not end the key, and the quotes stay part of its name.
        QTest::newRow("hostile value in a quoted key") << good + "\"k=v\"=@Variant(\\0\\0\\0GGGGG)\n" << "\"k=v\"" << false << none;
        QTest::newRow("hostile value in another section") << good + "[s]\nx=@Variant(\\0\\0\\0GGGGG)\n" << "s/x" << false << none;
        // A later line for the same key wins even when it is unreadable, so the earlier 1 must not
        // remain in the map.
        QTest::newRow("hostile value after a readable one") << good + "x=1\nx=@Variant(\\0\\0\\0GGGGG)\n" << "x" << false << none;

        QTest::newRow("readable map") << good + variantLine(streamed(QVariantMap{{"p", QVariantMap{{"active", false}}}})) << "x" << true << QVariant(QVariantMap{{"p", QVariantMap{{"active", false}}}});
        QTest::newRow("truth value of 2") << good + variantLine(QByteArray("\0\0\0\x01\x02", 5)) << "x" << true << QVariant(true);
        QTest::newRow("doubled @") << good + "x=@@at\n" << "x" << true << QVariant(QStringLiteral("@at"));
        // Readable, unlike the rows above: the key is in the map and holds an invalid value.
        QTest::newRow("invalid") << good + "x=@Invalid()\n" << "x" << true << none;
        QTest::newRow("unknown @ form") << good + "x=@Foo(1)\n" << "x" << true << QVariant(QStringLiteral("@Foo(1)"));
        // The mark switches the reader to UTF-8, where c3 a9 is one character. Without it each
        // byte is one Latin-1 character, as e9 is in the next row.
        QTest::newRow("UTF-8 after a byte-order mark") << "\xef\xbb\xbf" + good + "x=\xc3\xa9t\xc3\xa9\n" << "x" << true << QVariant(QStringLiteral("\u00e9t\u00e9"));
        QTest::newRow("Latin-1 without one") << good + "x=\xe9t\xe9\n" << "x" << true << QVariant(QStringLiteral("\u00e9t\u00e9"));
        // 0x10041 cut to 16 bits is 0x0041, the letter A.
        QTest::newRow("overlong hex escape") << good + "x=\\x10041\n" << "x" << true << QVariant(QStringLiteral("A"));
        QTest::newRow("unknown escape dropped") << good + "x=a\\qb\n" << "x" << true << QVariant(QStringLiteral("ab"));
        // %U takes four hex digits and a bare % takes two, and both forms here give the same
        // character. Escapes that do not fit, as in the next row, stay in the key as they are.
        QTest::newRow("escaped key") << good + "%U00e9t%E9=1\n" << "\u00e9t\u00e9" << true << QVariant(QStringLiteral("1"));
        QTest::newRow("malformed key escapes") << good + "a%zz%U12=1\n" << "a%zz%U12" << true << QVariant(QStringLiteral("1"));
        QTest::newRow("slash in a key") << good + "a\\b=1\n" << "a/b" << true << QVariant(QStringLiteral("1"));
        // A backslash in a key or header stands for a slash; those at the outer ends fall away,
        // which leaves a/b.
        QTest::newRow("slashes around a key") << good + "[\\a\\]\n\\\\b\\\\=1\n" << "a/b" << true << QVariant(QStringLiteral("1"));
        QTest::newRow("quoted, then a comment") << good + "x=\"a;b\" ; comment\n" << "x" << true << QVariant(QStringLiteral("a;b"));
        QTest::newRow("quoted across a line break") << good + "x=\"a\nb\"\n" << "x" << true << QVariant(QStringLiteral("a\nb"));
        QTest::newRow("continued line") << good + "x=ab\\\ncd\n" << "x" << true << QVariant(QStringLiteral("abcd"));
        QTest::newRow("spaces around the key") << good + "  x \t= v \n" << "x" << true << QVariant(QStringLiteral("v"));
        QTest::newRow("list") << good + "x=a, b ,\"c, d\"\n" << "x" << true << QVariant(QStringList{"a", "b", "c, d"});
        QTest::newRow("list with a doubled @") << good + "x=@@a, b\n" << "x" << true << QVariant(QStringList{"@a", "b"});
        // Whatever its capitals, this header leads back to keys without a section, so the key is x
        // and not s/x.
        QTest::newRow("section header in any case") << good + "[s]\n[gEnErAl]\nx=1\n" << "x" << true << QVariant(QStringLiteral("1"));
        QTest::newRow("section named General") << good + "[%General]\nx=1\n" << "General/x" << true << QVariant(QStringLiteral("1"));
        QTest::newRow("header without its bracket") << good + "[s\nx=1\n" << "s/x" << true << QVariant(QStringLiteral("1"));
        QTest::newRow("line without =") << good + "just words\nx=1\n" << "x" << true << QVariant(QStringLiteral("1"));
        QTest::newRow("no line end") << good + "x=1" << "x" << true << QVariant(QStringLiteral("1"));
        // A carriage return ends a line with or without a line feed after it; otherwise y would
        // not be found as a key.
        QTest::newRow("carriage returns") << good + "x=1\r\ny=2\r" << "y" << true << QVariant(QStringLiteral("2"));
        // clang-format on
    }

    void readsOnlyWhatTheProductStores()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, key);
        QFETCH(bool, readable);
        QFETCH(QVariant, expected);

        QSettings::SettingsMap map;
        QStringList unreadable;
        // An unreadable value does not fail the file: the result is still Read, and the good key
        // next to it must survive.
        QCOMPARE(ISettingsFile::parse(text, map, &unreadable), ISettingsFile::Result::Read);
        QCOMPARE(map.value(QStringLiteral("good")).toString(), QStringLiteral("kept"));
        QCOMPARE(map.contains(key), readable);
        // Together with the check above, a key is either in the map or reported, never both and
        // never silently lost.
        QCOMPARE(unreadable.contains(key), !readable);
        if (readable) {
            QCOMPARE(map.value(key).userType(), expected.userType());
            QCOMPARE(map.value(key), expected);
        }
    }

    // The caps are checked before anything is parsed: a file over one reads
    // nothing at all.
    void refusesFilesOverTheCaps_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<ISettingsFile::Result>("result");
        // Holds exactly kMaxKeys short keys, from k0 up, so that one more line is enough to pass
        // the limit.
        QByteArray atKeyCap = "[General]\n";
        for (int i = 0; i < ISettingsFile::kMaxKeys; ++i)
            atKeyCap += "k" + QByteArray::number(i) + "=1\n";
        QByteArray atSizeCap = "[General]\nx=";
        // "[General]", the line break and "x=" take 12 bytes, and the filler makes up the rest to
        // exactly kMaxBytes.
        atSizeCap += QByteArray(int(ISettingsFile::kMaxBytes) - atSizeCap.size(), 'a');
        // clang-format off
        QTest::newRow("keys at the cap") << atKeyCap << ISettingsFile::Result::Read;
        QTest::newRow("one key more") << atKeyCap + "last=1\n" << ISettingsFile::Result::TooManyKeys;
        // Keys are counted over the whole file, not for each section.
        QTest::newRow("one key more, in a section") << atKeyCap + "[s]\nlast=1\n" << ISettingsFile::Result::TooManyKeys;
        QTest::newRow("size at the cap") << atSizeCap << ISettingsFile::Result::Read;
        QTest::newRow("one byte more") << atSizeCap + "a" << ISettingsFile::Result::TooLarge;
        // clang-format on
    }

    void refusesFilesOverTheCaps()
    {
        QFETCH(QByteArray, text);
        QFETCH(ISettingsFile::Result, result);
        // The old entry shows that parse replaces the map's contents instead of adding to them,
        // also when it refuses the text and leaves the map empty.
        QSettings::SettingsMap map{{"stale", 1}};
        QCOMPARE(ISettingsFile::parse(text, map), result);
        QCOMPARE(map.isEmpty(), result != ISettingsFile::Result::Read);
        QVERIFY(!map.contains(QStringLiteral("stale")));
    }

    // The writer never leaves a file that the reader would refuse: a save
    // over the caps keeps the file as it was.
    void aSaveOverTheCapsIsNotWritten()
    {
        const QString path = m_folder.filePath(QStringLiteral("capped.conf"));
        QSettings settings(path, ISettingsFile::format());
        settings.setValue(QStringLiteral("kept"), 1);
        settings.sync();
        QCOMPARE(settings.status(), QSettings::NoError);
        // The value alone has as many characters as the cap allows bytes, so the header and the
        // key name push the text over it.
        settings.setValue(QStringLiteral("big"), QString(int(ISettingsFile::kMaxBytes), QLatin1Char('a')));
        settings.sync();
        // The refused save shows up as this status after sync; setValue itself reports nothing.
        QCOMPARE(settings.status(), QSettings::AccessError);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The earlier save is still complete on disk, neither cut short nor emptied by the failed
        // one.
        QCOMPARE(file.readAll(), QByteArray("[General]\nkept=1\n"));
    }

private:
    // Deleted with its contents when the test object goes, so the tests need not remove their
    // files.
    QTemporaryDir m_folder;
    int m_files = 0;
};

// Starts without a GUI application, so no display is needed; QColor serves here only as a value.
QTEST_GUILESS_MAIN(SettingsFileTest)
#include "SettingsFileTest.moc"
