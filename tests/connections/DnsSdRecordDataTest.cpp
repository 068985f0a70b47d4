// The service record reader: what the responder hands over comes from the
// network, so every malformed form is refused.

#include "DnsSdRecordData.h"

#include <QtTest>

namespace {
// Builds one name label in wire form: a length byte, then the text. The length isn't checked, so
// the rows below can also build labels that are too long.
QByteArray label(const QByteArray& text)
{
    return char(text.size()) + text;
}

// Priority 1, weight 2, port 19002.
const QByteArray kHeader = QByteArray::fromHex("00010002 4a3a");
} // namespace

class DnsSdRecordDataTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this first, then calls readsServiceRecords() once for each row. Where valid is
    // false the host column is only a filler and is not compared.
    void readsServiceRecords_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("host");
        // Ends with the zero byte that closes a name, so rows that append local need no terminator
        // of their own.
        const QByteArray local = label("local") + '\0';
        QTest::newRow("host and port") << kHeader + label("zelm-mdns") + local << true << "zelm-mdns.local.";
        // The expected text, without C++ escaping, is a\.b\\c\032d.local. where 032 is the space
        // in decimal. Escaping keeps a dot inside a label distinct from the dots between labels.
        QTest::newRow("dot, backslash and space escaped")
            << kHeader + label("a.b\\c d") + local << true << "a\\.b\\\\c\\032d.local.";
        QTest::newRow("UTF-8 label") << kHeader + label("studi\xc3\xb6") + local << true
                                     << QString::fromUtf8("studi\xc3\xb6.local.");
        QTest::newRow("a label of 63 bytes") << kHeader + label(QByteArray(63, 'x')) + local << true
                                             << QString(63, QLatin1Char('x')) + QStringLiteral(".local.");
        QTest::newRow("root name") << kHeader + '\0' << false << "";
        QTest::newRow("no name") << kHeader << false << "";
        // Five bytes, one less than priority, weight and port take up.
        QTest::newRow("short header") << QByteArray::fromHex("0001000200") << false << "";
        // The length byte promises 5 bytes but 2 follow. The literal is split because \x05ab would
        // be read as a single hex escape.
        QTest::newRow("label past the end") << kHeader + QByteArray("\x05"
                                                                    "ab")
                                            << false << "";
        QTest::newRow("no terminating zero") << kHeader + label("host") << false << "";
        // A byte with its two top bits set is a pointer to an earlier name, not a length.
        QTest::newRow("compression pointer") << kHeader + QByteArray::fromHex("c00c") << false << "";
        QTest::newRow("a label of 64 bytes") << kHeader + label(QByteArray(64, 'x')) + local << false << "";
        QTest::newRow("bytes after the name") << kHeader + label("host") + local + 'x' << false << "";
        QByteArray longName;
        for (int i = 0; i < 4; ++i)
            longName += label(QByteArray(63, 'a' + char(i)));
        // Four labels of 1 + 63 bytes and the final zero: 4 * 64 + 1 = 257.
        QTest::newRow("name of 257 bytes") << kHeader + longName + '\0' << false << "";
        // The longest name accepted: 3 * 64 + 62 + 1 = 255, counting length bytes and the final
        // zero.
        QTest::newRow("name of 255 bytes")
            << kHeader + longName.left(3 * 64) + label(QByteArray(61, 'z')) + '\0' << true
            << QString(63, QLatin1Char('a')) + '.' + QString(63, QLatin1Char('b')) + '.' +
                   QString(63, QLatin1Char('c')) + '.' + QString(61, QLatin1Char('z')) + '.';
    }

    void readsServiceRecords()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, valid);
        QFETCH(QString, host);
        ServiceLocation location;
        QCOMPARE(readServiceRecord(data, &location), valid);
        if (valid) {
            QCOMPARE(location.host, host);
            QCOMPARE(location.port, quint16(19002));
        }
    }
};

QTEST_GUILESS_MAIN(DnsSdRecordDataTest)
#include "DnsSdRecordDataTest.moc"
