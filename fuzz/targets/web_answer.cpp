// Answers of the web API, as the account manager, the signed-in user, the
// usage report and the add-on manager handle them. A plain-HTTP stand-in on
// 127.0.0.1 inside the process answers every request with the next answer
// of the input; the client is pointed at it.
//
// Input: a first byte that picks the action (its remainder by 5) and how
// many bytes of piece sizes follow it (the quotient, 0 to 51), those bytes,
// then answers separated by kSeparator, each a byte that picks the HTTP
// status followed by the body; the last answer repeats. A status byte with
// its high bit set pads the body with blanks to one byte above the cap on
// answers read whole; one with bit 0x40 set sends the body labelled
// "Content-Encoding: gzip". With piece sizes (a byte each, 1 to 256 bytes),
// every body is sent in pieces of those sizes in turn, each once the client
// has taken the last, so its reader meets the body cut there; without, whole.
//
// What must hold: an account token is stored (and becomes the client's)
// only from a 2xx sign-in or sign-up answer with printable text as "access";
// a stored token is forgotten only when the server refuses it (401, 403);
// the usage report keeps only a record id of digits from a 2xx answer; an
// add-on is offered only when announced with a size (a whole number of
// bytes above zero) within the maximum, and stored under the identifier asked
// for only from a 200 answer that is a resource file no larger than
// announced, and nothing but that file is left in Addons/; nothing outside the data and
// settings folders changes; every request is answered and handled; an
// answer above the cap counts as a failed one (an add-on download, read as
// it arrives, is not held to that cap but to its own); a failed sign-in or
// sign-up says what happened, never "Unknown error"; every file of a stored
// add-on unpacks, as Qt itself reads its size, to at most the add-on bound. A
// gzip answer is read as what its members inflate to, and fails unless every
// member ends whole (an empty body is empty) and its bytes on the wire stay
// within the encoded limit. None of this depends on how a body is cut.

#include "FuzzSupport.h"

#include "IAnalyticsManager.h"
#include "IApiClient.h"
#include "IResourcesManager.h"
#include "ISettings.h"
#include "IUser.h"
#include "IUserManager.h"
#include "MemoryCredentialStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QResource>
#include <QTcpServer>
#include <QTcpSocket>

#include <zlib.h>

#include <cmath>
#include <memory>
#include <optional>

using fuzz::Sandbox;

namespace {

const QByteArray kSeparator = QByteArrayLiteral("\n--next--\n");
const int kStatuses[] = {200, 200, 201, 204, 302, 400, 401, 403, 404, 500, 503, 299};
const QString kStoredToken = QStringLiteral("stored-token-0");
const QString kAddon = QStringLiteral("pack-1");

// Inflated further than this, an answer is too large for any reader here.
constexpr int kInflateBound = 2 << 20;
// A body is sent in at most this many pieces; the rest goes in one.
constexpr int kMaxPieces = 512;

// What gzip data inflates to, member after member (a stop once past
// kInflateBound); nothing when a member does not end whole.
std::optional<QByteArray> gunzip(const QByteArray& data)
{
    QByteArray out;
    qint64 at = 0;
    while (at < data.size() && out.size() <= kInflateBound) {
        z_stream stream{};
        if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
            fuzz::fail("inflateInit2", QString());
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData())) + at;
        stream.avail_in = uInt(data.size() - at);
        int result = Z_OK;
        while (result == Z_OK && out.size() <= kInflateBound) {
            char buffer[16384];
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            result = inflate(&stream, Z_NO_FLUSH);
            out.append(buffer, int(sizeof buffer - stream.avail_out));
        }
        at = data.size() - stream.avail_in;
        inflateEnd(&stream);
        if (result != Z_STREAM_END && out.size() <= kInflateBound)
            return std::nullopt;
    }
    return out;
}

struct Answer
{
    int status = 200;
    QByteArray body;
    bool padded = false;
    bool gzip = false;

    // The body as it travels.
    QByteArray sent() const
    {
        if (!padded || body.size() > IApiClient::kMaxAnswerBytes)
            return body;
        return body + QByteArray(int(IApiClient::kMaxAnswerBytes + 1 - body.size()), ' ');
    }
    // The body as the client reads it: nothing when it cannot be.
    std::optional<QByteArray> content() const { return gzip ? gunzip(sent()) : sent(); }
    bool succeeded() const
    {
        const std::optional<QByteArray> read = content();
        const qint64 wire =
            gzip ? IApiClient::encodedLimit(IApiClient::kMaxAnswerBytes) : IApiClient::kMaxAnswerBytes;
        return status >= 200 && status < 300 && read && read->size() <= IApiClient::kMaxAnswerBytes &&
               sent().size() <= wire;
    }
};

// The web API stand-in: reads one request per connection and answers it
// with the next answer, then closes.
class Server : public QObject
{
public:
    Server()
    {
        if (!m_server.listen(QHostAddress::LocalHost, 0))
            fuzz::fail("listen", m_server.errorString());
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    // pieces: the sizes bodies are cut into, in turn; none to send them
    // whole. owner: the object whose replies the answers go to.
    void setAnswers(const QList<Answer>& answers, const QList<int>& pieces, QObject* owner)
    {
        m_answers = answers;
        m_pieces = pieces;
        m_owner = owner;
        m_answered.clear();
        m_next = 0;
        requests.clear();
    }
    QStringList requests;
    const QList<int>& pieces() const { return m_pieces; }

private:
    void serve(QTcpSocket* socket)
    {
        QByteArray& request = m_pending[socket];
        request += socket->readAll();
        const int end = request.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        qint64 length = 0;
        for (const QByteArray& line : request.left(end).split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        if (request.size() < end + 4 + length)
            return;
        const int pathAt = request.indexOf(' ') + 1;
        const QByteArray path = request.mid(pathAt, request.indexOf(' ', pathAt) - pathAt);
        requests.append(QString::fromLatin1(request.left(request.indexOf(' ', pathAt))));
        m_pending.remove(socket);
        const Answer answer = m_answers.value(qMin(m_next++, m_answers.size() - 1));
        const QByteArray body = answer.sent();
        const QByteArray head =
            QByteArrayLiteral("HTTP/1.1 ") + QByteArray::number(answer.status) +
            QByteArrayLiteral(" X\r\nContent-Type: application/json\r\n") +
            (answer.gzip ? QByteArrayLiteral("Content-Encoding: gzip\r\n") : QByteArray()) +
            QByteArrayLiteral("Content-Length: ") + QByteArray::number(body.size()) +
            QByteArrayLiteral("\r\nConnection: close\r\n\r\n");
        if (m_pieces.isEmpty()) {
            socket->write(head + body);
            socket->disconnectFromHost();
            return;
        }
        // Each piece leaves as it is written, not gathered with the next.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        socket->write(head);
        auto sending = std::make_shared<Sending>(Sending{body, 0, 0});
        // Qt reads the body of a 401 itself (it answers the authentication
        // request) and hands the reply none of it: those pieces go one after
        // another as they leave.
        QNetworkReply* reply = replyTo(path);
        if (reply && answer.status != 401) {
            // The next piece once all before it has reached the reply (its
            // reader, connected first, has taken what it takes): the reader
            // meets each piece alone.
            connect(reply, &QNetworkReply::readyRead, socket, [this, socket, reply, sending] {
                if (IApiClient::bodyBytesRead(reply) + reply->bytesAvailable() >= sending->at)
                    sendPiece(socket, *sending);
            });
        } else {
            connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket, sending] {
                if (socket->bytesToWrite() == 0)
                    sendPiece(socket, *sending);
            });
        }
        sendPiece(socket, *sending);
    }

    // The owner's reply that waits for the answer to path, if there is one
    // not yet answered.
    QNetworkReply* replyTo(const QByteArray& path)
    {
        if (!m_owner)
            return nullptr;
        for (QNetworkReply* reply : m_owner->findChildren<QNetworkReply*>()) {
            if (reply->isFinished() || reply->url().path(QUrl::FullyEncoded).toLatin1() != path ||
                m_answered.contains(reply))
                continue;
            m_answered.append(reply);
            return reply;
        }
        return nullptr;
    }

    // A body on its way in pieces.
    struct Sending
    {
        QByteArray body;
        int at;
        int pieces;
    };

    void sendPiece(QTcpSocket* socket, Sending& sending)
    {
        if (sending.at >= sending.body.size()) {
            socket->disconnectFromHost();
            return;
        }
        const int size = sending.pieces + 1 < kMaxPieces ? m_pieces.at(sending.pieces % m_pieces.size())
                                                         : sending.body.size() - sending.at;
        socket->write(sending.body.mid(sending.at, size));
        sending.at += size;
        ++sending.pieces;
    }

    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_pending;
    QList<Answer> m_answers;
    QList<int> m_pieces;
    QPointer<QObject> m_owner;
    QList<QPointer<QNetworkReply>> m_answered;
    int m_next = 0;
};

struct Fixture
{
    Fixture()
    {
        fuzz::makeApplication();
        server = std::make_unique<Server>();
        IOnlineConfiguration configuration;
        configuration.apiUrl = server->url();
        configuration.signingKey = QByteArrayLiteral("fuzz-signing-key");
        client = std::make_unique<IApiClient>(configuration);
        credentials = std::make_shared<MemoryCredentialStore>();
        settings = std::make_unique<ISettings>(nullptr, QString(), QString(), credentials);
    }
    std::unique_ptr<Server> server;
    std::unique_ptr<IApiClient> client;
    std::shared_ptr<MemoryCredentialStore> credentials;
    std::unique_ptr<ISettings> settings;
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// The token the settings deliver from the credential store; the memory store
// answers before the call returns.
QString storedToken(Fixture& f)
{
    QString token;
    f.settings->userToken(nullptr, [&token](const QString& delivered) { token = delivered; });
    return token;
}

bool isPrintable(const QString& token)
{
    for (const QChar c : token)
        if (c.unicode() < 0x21 || c.unicode() > 0x7e)
            return false;
    return true;
}

// Runs the event loop until every reply that owner (or one of its children)
// waits for has been handled and released.
void settle(QObject* owner, const Server& server)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!server.requests.isEmpty() && owner->findChildren<QNetworkReply*>().isEmpty())
            return;
        FUZZ_CHECK(timer.elapsed() < 10000, server.requests.join(QLatin1Char('\n')));
    }
}

QString describe(const QList<Answer>& answers, const Server& server)
{
    QString text = server.requests.join(QLatin1Char('\n')) + QLatin1Char('\n');
    if (!server.pieces().isEmpty()) {
        QStringList sizes;
        for (const int size : server.pieces())
            sizes.append(QString::number(size));
        text += QStringLiteral("bodies in pieces of %1\n").arg(sizes.join(QStringLiteral(", ")));
    }
    for (const Answer& answer : answers)
        text += QStringLiteral("%1 %2\n").arg(answer.status).arg(QString::fromUtf8(answer.body.left(300)));
    return text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::initialize(argc, argv);
    fixture();
    Sandbox::get().snapshot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    Fixture& f = fixture();
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));
    const int action = uchar(input.at(0)) % 5;
    const int pieceCount = uchar(input.at(0)) / 5;
    QList<int> pieces;
    for (int i = 1; i <= pieceCount && i < input.size(); ++i)
        pieces.append(uchar(input.at(i)) + 1);
    QList<Answer> answers;
    QByteArray rest = input.mid(1 + pieceCount);
    for (;;) {
        const int at = rest.indexOf(kSeparator);
        const QByteArray part = at < 0 ? rest : rest.left(at);
        Answer answer;
        if (!part.isEmpty()) {
            answer.status = kStatuses[(uchar(part.at(0)) & 0x3f) % (sizeof kStatuses / sizeof *kStatuses)];
            answer.padded = (uchar(part.at(0)) & 0x80) != 0;
            answer.gzip = (uchar(part.at(0)) & 0x40) != 0;
            // A 204 answer has no body, whatever follows it.
            if (answer.status != 204)
                answer.body = part.mid(1);
        }
        answers.append(answer);
        if (at < 0)
            break;
        rest = rest.mid(at + kSeparator.size());
    }
    auto owner = std::make_unique<QObject>();
    f.server->setAnswers(answers, pieces, owner.get());
    const Answer first = answers.first();
    const bool firstSucceeded = first.succeeded();
    const QJsonObject firstObject = QJsonDocument::fromJson(first.content().value_or(QByteArray())).object();

    f.settings->setUserToken(kStoredToken);
    f.client->setToken(kStoredToken);
    IOnlineContext context;
    ISettings* settings = f.settings.get();
    context.settings = [settings] { return settings; };
    context.deviceToken = [] { return QStringLiteral("device-0"); };
    context.version = [] { return QStringLiteral("2.0.3"); };

    if (action == 0 || action == 1) {
        // Sign-in or sign-up, then (after a sign-in) the profile with the new token.
        auto* users = new IUserManager(owner.get(), context);
        QStringList failures;
        QObject::connect(users, &IUserManager::loginFailed, users,
                         [&failures](const QString& error) { failures.append(error); });
        QObject::connect(users, &IUserManager::signupFailed, users,
                         [&failures](const QString& error) { failures.append(error); });
        if (action == 0)
            users->signin(QStringLiteral("user@example.org"), QStringLiteral("secret"));
        else
            users->signup(QStringLiteral("User"), QStringLiteral("user@example.org"),
                          QStringLiteral("secret"), QStringLiteral("secret"));
        settle(owner.get(), *f.server);
        for (const QString& error : qAsConst(failures))
            FUZZ_CHECK(!error.isEmpty() && error != QLatin1String("Unknown error"),
                       describe(answers, *f.server) + error);
        const QString access = firstObject.value(QStringLiteral("access")).toString();
        const bool takes = firstSucceeded && !access.isEmpty() && isPrintable(access);
        const QString expected = takes ? access : kStoredToken;
        // A refused profile after the sign-in forgets the new token again.
        const int profileStatus = answers.value(1, answers.last()).status;
        const bool forgotten = action == 0 && takes && (profileStatus == 401 || profileStatus == 403);
        FUZZ_CHECK(storedToken(f) == (forgotten ? QString() : expected),
                   describe(answers, *f.server) + storedToken(f));
        FUZZ_CHECK(f.client->token() == expected, describe(answers, *f.server) + f.client->token());
        if (IUser* user = users->user())
            FUZZ_CHECK(user->token() == expected, user->token());
    } else if (action == 2) {
        // The sign-in restored from the stored token, and the user's own refresh.
        auto* users = new IUserManager(owner.get(), context);
        users->start();
        settle(owner.get(), *f.server);
        const bool refused = first.status == 401 || first.status == 403;
        FUZZ_CHECK(storedToken(f) == (refused ? QString() : kStoredToken), describe(answers, *f.server));
        FUZZ_CHECK(f.client->token() == kStoredToken, f.client->token());
    } else if (action == 3) {
        auto* report = new IAnalyticsManager(owner.get(), context);
        report->track(IAnalyticsManager::Format(0));
        settle(owner.get(), *f.server);
        static const QRegularExpression digits(QStringLiteral("\\A[0-9]*\\z"));
        FUZZ_CHECK(digits.match(report->accessId()).hasMatch(), report->accessId());
        FUZZ_CHECK(firstSucceeded || report->accessId().isEmpty(), report->accessId());
        FUZZ_CHECK(storedToken(f) == kStoredToken, storedToken(f));
    } else {
        // An add-on: its description, the user's consent, the download.
        auto* addons = new IResourcesManager(owner.get(), context);
        addons->setMaximumSize(1 << 20);
        QStringList asked;
        QObject::connect(addons, &IResourcesManager::requestPermissionToDownload, addons,
                         [&asked, addons](const QString& identifier, const QString&, const QString& size) {
                             asked.append(identifier + QLatin1Char('|') + size);
                             addons->downloadResource(identifier);
                         });
        bool changed = false;
        QObject::connect(addons, &IResourcesManager::resourcesChanged, addons,
                         [&changed] { changed = true; });
        addons->requestResourceInfo(kAddon);
        settle(owner.get(), *f.server);
        static const QRegularExpression size(QStringLiteral("\\A[0-9]+ (MB|KB|bytes)\\z"));
        FUZZ_CHECK(asked.size() <= 1, asked.join(QLatin1Char('\n')));
        for (const QString& entry : asked) {
            const QStringList parts = entry.split(QLatin1Char('|'));
            FUZZ_CHECK(parts.first() == kAddon && size.match(parts.last()).hasMatch(), entry);
        }
        // Only an add-on announced with a size, a whole number of bytes
        // above zero within the maximum, is offered.
        const QJsonValue announcedValue = firstObject.value(QStringLiteral("size"));
        const double announced = announcedValue.toDouble(-1);
        const bool validSize = announcedValue.isDouble() && announced > 0 && announced <= (1 << 20) &&
                               announced == std::floor(announced);
        FUZZ_CHECK(asked.isEmpty() == (first.status != 200 || !firstSucceeded || !validSize),
                   describe(answers, *f.server));

        const QString folder = Sandbox::get().dataFolder() + QStringLiteral("/Addons");
        const QStringList stored =
            QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        FUZZ_CHECK(stored.isEmpty() || stored == QStringList{kAddon}, stored.join(QLatin1Char(',')));
        if (changed) {
            const Answer download = answers.value(1, answers.last());
            const QByteArray body = download.content().value_or(QByteArray());
            FUZZ_CHECK(download.status == 200 && body.startsWith("qres"), describe(answers, *f.server));
            FUZZ_CHECK(validSize && body.size() <= qint64(announced) &&
                           download.sent().size() <= IApiClient::encodedLimit(qint64(announced)),
                       describe(answers, *f.server));
            FUZZ_CHECK(Sandbox::readFile(folder + QLatin1Char('/') + kAddon) == body, QString());
            // A node named "" or ".." leads the walk back to the root: it
            // stops after more entries than any input can hold.
            QDirIterator files(QStringLiteral(":/"), QDir::Files | QDir::Hidden,
                               QDirIterator::Subdirectories);
            for (int entries = 0; entries < 4096 && files.hasNext(); ++entries) {
                const QResource file(files.next());
                if (!file.isValid() || file.compressionAlgorithm() == QResource::NoCompression)
                    continue;
                const qint64 unpacked = file.uncompressedSize();
                FUZZ_CHECK(unpacked <= IResourcesManager::kMaximumSize,
                           describe(answers, *f.server) + file.fileName());
            }
            while (QResource::unregisterResource(folder + QLatin1Char('/') + kAddon)) {
            }
        }
    }
    // Replies still on their way (the user's refresh) go with their owners.
    owner.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Sandbox::get().resetDataFolder();
    Sandbox::get().checkOutside();
    return 0;
}
