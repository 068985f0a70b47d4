// The reader of web answers (IApiClient::readBody) fed an answer's bytes in
// pieces, through a reply that holds just what has arrived so far: a plain
// or compressed answer reads the same bytes, or meets the same refusal,
// whole, byte by byte and in pieces of every size up to 256 bytes.

#include "IApiClient.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QtTest>

#include <zlib.h>

#include <map>

namespace {
// The encodings the client asks for; only answers to such a request are
// inflated by the reader.
const QByteArray kAccepted = "gzip, deflate";
constexpr int kLargestPiece = 256;
constexpr qint64 kStep = 64 * 1024;

// A reply whose body arrives as the test hands it over.
class PieceReply : public QNetworkReply
{
public:
    explicit PieceReply(const QByteArray& encoding)
    {
        QNetworkRequest request(QUrl("https://127.0.0.1/answer"));
        request.setRawHeader("Accept-Encoding", kAccepted);
        setRequest(request);
        setUrl(request.url());
        setOperation(QNetworkAccessManager::GetOperation);
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, 200);
        if (!encoding.isEmpty())
            setRawHeader("Content-Encoding", encoding);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    void arrive(const QByteArray& piece) { m_data += piece; }
    void end() { setFinished(true); }
    void abort() override {}
    qint64 bytesAvailable() const override { return m_data.size() - m_at + QNetworkReply::bytesAvailable(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 count = qMin(maxSize, qint64(m_data.size()) - m_at);
        memcpy(data, m_data.constData() + m_at, size_t(count));
        m_at += count;
        return count;
    }

private:
    QByteArray m_data;
    qint64 m_at = 0;
};

// What the reader made of an answer: its bytes, or why it refused it.
struct Read
{
    bool ok = true;
    QByteArray bytes;
    QString error;

    bool operator==(const Read& other) const
    {
        return ok == other.ok && bytes == other.bytes && error == other.error;
    }
    QString describe() const
    {
        return ok ? QStringLiteral("%1 bytes (%2)")
                        .arg(bytes.size())
                        .arg(QString::fromLatin1(
                            QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().left(12)))
                  : QStringLiteral("refused: ") + error;
    }
};

// body read through a reply labelled with encoding, arriving in pieces of
// `piece` bytes (0: all at once), the reader called after each.
Read readAnswer(const QByteArray& body, const QByteArray& encoding, int piece)
{
    PieceReply reply(encoding);
    Read read;
    QString badPiece;
    const auto sink = [&read, &badPiece](const QByteArray& part) {
        // The reader's pieces are at most one step long.
        if (part.isEmpty() || part.size() > kStep)
            badPiece = QStringLiteral("the reader handed on a piece of %1 bytes").arg(part.size());
        read.bytes += part;
        return true;
    };
    const int step = piece > 0 ? piece : qMax(1, body.size());
    for (int at = 0; at < body.size() && read.ok; at += step) {
        reply.arrive(body.mid(at, step));
        read.ok = IApiClient::readBody(&reply, sink);
    }
    if (read.ok) {
        reply.end();
        read.ok = IApiClient::readBody(&reply, sink);
    }
    if (!read.ok) {
        read.bytes.clear();
        read.error = IApiClient::errorText(&reply);
    }
    if (!badPiece.isEmpty())
        read = Read{false, QByteArray(), badPiece};
    return read;
}

// body read whole; then in pieces of every size from 1 to kLargestPiece
// bytes, each of which must read the same. Returns the whole read; a cut
// that read otherwise goes to *disagreement.
Read readEveryWay(const QByteArray& body, const QByteArray& encoding, QString* disagreement)
{
    const Read whole = readAnswer(body, encoding, 0);
    for (int piece = 1; piece <= kLargestPiece; ++piece) {
        const Read cut = readAnswer(body, encoding, piece);
        if (!(cut == whole)) {
            *disagreement = QStringLiteral("in pieces of %1 bytes: %2; whole: %3")
                                .arg(piece)
                                .arg(cut.describe(), whole.describe());
            break;
        }
    }
    return whole;
}

enum class Format
{
    Gzip,
    Zlib,
    Raw,
};

// data compressed by zlib in format, at its best compression.
QByteArray compress(const QByteArray& data, Format format)
{
    const int windowBits = format == Format::Gzip   ? 16 + MAX_WBITS
                           : format == Format::Zlib ? MAX_WBITS
                                                    : -MAX_WBITS;
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : QByteArray();
}

QByteArray label(Format format)
{
    return format == Format::Gzip ? "gzip" : "deflate";
}

// The answers the web answer fuzz target serves from one of its inputs:
// after the first byte (the action, and the count of piece sizes after it:
// its quotient by 5) and the piece sizes, answers separated by a line, each
// a status byte (bit 0x40: gzip) and the body. The target pads some bodies
// past the cap of answers read whole; that is about the cap, not the
// reading, and left out here.
QList<QPair<QByteArray, bool>> seedAnswers(const QByteArray& input)
{
    QList<QPair<QByteArray, bool>> answers;
    if (input.isEmpty())
        return answers;
    const QByteArray separator = "\n--next--\n";
    QByteArray rest = input.mid(1 + uchar(input.at(0)) / 5);
    for (;;) {
        const int at = rest.indexOf(separator);
        const QByteArray part = at < 0 ? rest : rest.left(at);
        if (!part.isEmpty())
            answers.append({part.mid(1), (uchar(part.at(0)) & 0x40) != 0});
        if (at < 0)
            break;
        rest = rest.mid(at + separator.size());
    }
    return answers;
}

// A sign-in answer of 200,029 bytes that packs into a few hundred: its
// 64 KiB steps of inflated bytes end where its compressed bytes do when
// they come 64 at a time.
QByteArray largeAnswer()
{
    return QByteArray(R"({"access": "tok-ann", "padding": ")") + QByteArray(199993, 'a') + QByteArray("\"}");
}
} // namespace

class AnswerReaderTest : public QObject
{
    Q_OBJECT

private slots:
    // Every answer of the fuzz seeds, labelled as the target serves it, as
    // gzip and as deflate (most are not: each is refused the same however
    // it is cut), and compressed in each format (each reads as itself).
    void seedAnswersReadTheSameHoweverCut()
    {
        const QDir seeds(ZELM_WEB_ANSWER_SEEDS);
        const QStringList files = seeds.entryList(QDir::Files, QDir::Name);
        QVERIFY(files.size() > 10);
        // Many seeds share their answers: each is read once.
        std::map<std::pair<QByteArray, QByteArray>, QString> cases;
        for (const QString& name : files) {
            QFile file(seeds.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            for (const auto& answer : seedAnswers(file.readAll())) {
                const QByteArray& body = answer.first;
                cases.emplace(std::make_pair(body, answer.second ? QByteArray("gzip") : QByteArray()), name);
                cases.emplace(std::make_pair(body, QByteArray("gzip")), name);
                cases.emplace(std::make_pair(body, QByteArray("deflate")), name);
            }
        }
        int inflated = 0;
        for (const auto& [answer, seed] : cases) {
            const auto& [body, encoding] = answer;
            QString disagreement;
            const Read read = readEveryWay(body, encoding, &disagreement);
            QVERIFY2(
                disagreement.isEmpty(),
                qPrintable(
                    QStringLiteral("%1, %2: %3").arg(seed, QString::fromLatin1(encoding), disagreement)));
            if (encoding.isEmpty())
                QCOMPARE(read.bytes, body);
            if (!encoding.isEmpty() && read.ok)
                ++inflated;
            for (const Format format : {Format::Gzip, Format::Zlib, Format::Raw}) {
                const Read packed = readEveryWay(compress(body, format), label(format), &disagreement);
                QVERIFY2(disagreement.isEmpty(),
                         qPrintable(seed + QLatin1String(", packed: ") + disagreement));
                QVERIFY2(packed.ok && packed.bytes == body,
                         qPrintable(seed + QLatin1String(": ") + packed.describe()));
            }
        }
        // The seeds' own gzip answers are among them.
        QVERIFY(inflated > 0);
    }

    // A large answer that packs tightly: one compressed byte makes many
    // inflated ones, so the reader's steps end on every kind of cut.
    void aLargeCompressedAnswerReadsTheSameHoweverCut_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QByteArray>("encoding");
        const QByteArray answer = largeAnswer();
        QTest::newRow("gzip") << compress(answer, Format::Gzip) << QByteArray("gzip");
        QTest::newRow("gzip in three members")
            << compress(answer.left(70000), Format::Gzip) + compress(answer.mid(70000, 70000), Format::Gzip) +
                   compress(answer.mid(140000), Format::Gzip)
            << QByteArray("gzip");
        QTest::newRow("zlib") << compress(answer, Format::Zlib) << QByteArray("deflate");
        QTest::newRow("bare deflate") << compress(answer, Format::Raw) << QByteArray("deflate");
    }

    void aLargeCompressedAnswerReadsTheSameHoweverCut()
    {
        QFETCH(QByteArray, sent);
        QFETCH(QByteArray, encoding);
        QVERIFY(sent.size() < 1000);
        QString disagreement;
        const Read read = readEveryWay(sent, encoding, &disagreement);
        QVERIFY2(disagreement.isEmpty(), qPrintable(disagreement));
        QVERIFY2(read.ok, qPrintable(read.error));
        QCOMPARE(read.bytes, largeAnswer());
    }

    // Compressed data ends where its format says: anything after the end of
    // zlib or bare deflate data, or after a gzip member that does not begin
    // another one, makes the answer damaged, however it is cut.
    void bytesAfterTheDataMakeTheAnswerDamaged_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QByteArray>("encoding");
        QTest::addColumn<QByteArray>("inflated"); // null: damaged
        const QByteArray answer = R"({"access": "tok-ann", "id": 7})";
        const QByteArray large = largeAnswer();
        for (const Format format : {Format::Gzip, Format::Zlib, Format::Raw}) {
            const char* name = format == Format::Gzip   ? "gzip"
                               : format == Format::Zlib ? "zlib"
                                                        : "bare deflate";
            const QByteArray data = compress(answer, format);
            QTest::addRow("%s, one byte after", name) << data + "x" << label(format) << QByteArray();
            QTest::addRow("%s, a zero byte after", name)
                << data + QByteArray(1, '\0') << label(format) << QByteArray();
            QTest::addRow("%s, text after", name)
                << data + "<html>error</html>" << label(format) << QByteArray();
            // A second gzip member is more of the answer.
            QTest::addRow("%s, the data again", name)
                << data + data << label(format) << (format == Format::Gzip ? answer + answer : QByteArray());
            QTest::addRow("%s, large, then text", name)
                << compress(large, format) + answer << label(format) << QByteArray();
        }
    }

    void bytesAfterTheDataMakeTheAnswerDamaged()
    {
        QFETCH(QByteArray, sent);
        QFETCH(QByteArray, encoding);
        QFETCH(QByteArray, inflated);
        QString disagreement;
        const Read read = readEveryWay(sent, encoding, &disagreement);
        QVERIFY2(disagreement.isEmpty(), qPrintable(disagreement));
        if (inflated.isNull()) {
            QVERIFY(!read.ok);
            QCOMPARE(read.error, QString("The service's answer is damaged"));
        } else {
            QVERIFY2(read.ok, qPrintable(read.error));
            QCOMPARE(read.bytes, inflated);
        }
    }
};

QTEST_GUILESS_MAIN(AnswerReaderTest)
#include "AnswerReaderTest.moc"
